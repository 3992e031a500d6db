// The frame pacing of a run in real time.
#include "start.h"

uint64_t takt_periode(uint64_t freq, bool pal) {
    return (uint64_t)((double)freq / (pal ? 50.3 : 59.95));
}

uint32_t takt_schritt(Takt* t, uint64_t now, bool pal) {
    t->deadline += takt_periode(t->freq, pal);
    if (now < t->deadline) return (uint32_t)((t->deadline - now) * 1000 / t->freq);
    if (now - t->deadline > t->freq / 4) t->deadline = now;
    return 0;
}
