// The audio step of the main loop and the frame pacing.
#include "frontend.h"

void ton_pumpe(TonStand* s, const TonGeraet& g, ton_lesen_fn lesen, void* quelle,
               int16_t* abuf, bool stats) {
    for (;;) {
        int n = lesen(quelle, abuf, ABUF_FRAMES);
        if (n <= 0) break;
        if (s->muted) continue;   // drained and dropped: the ring stays empty
        if (g.queued(g.ctx) > TON_MAX_BYTES) {
            // Too far behind (a stall): start over instead of lagging.
            g.clear(g.ctx);
            g.pause(g.ctx, 1);
            s->playing = false;
        }
        g.queue(g.ctx, abuf, (uint32_t)n * 4);
    }
    if (!s->playing && g.queued(g.ctx) > TON_START_BYTES) {
        g.pause(g.ctx, 0);
        s->playing = true;
    }
    if (stats && ++s->stats_n % 60 == 0)
        fprintf(stderr, "Ton-Warteschlange: %u ms\n", (unsigned)(g.queued(g.ctx) / 192));
}

uint64_t takt_periode(uint64_t freq, bool pal) {
    return (uint64_t)((double)freq / (pal ? 50.3 : 59.95));
}

uint32_t takt_schritt(Takt* t, uint64_t now, bool pal) {
    t->deadline += takt_periode(t->freq, pal);
    if (now < t->deadline) return (uint32_t)((t->deadline - now) * 1000 / t->freq);
    if (now - t->deadline > t->freq / 4) t->deadline = now;
    return 0;
}
