// The audio step of the main loop.
#include "frontend.h"

void ton_pumpe(TonStand* s, const TonGeraet& g, ton_lesen_fn lesen, void* quelle, int16_t* abuf,
               bool stats) {
    for (;;) {
        int n = lesen(quelle, abuf, ABUF_FRAMES);
        if (n <= 0) break;
        if (s->muted) continue; // drained and dropped: the ring stays empty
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
