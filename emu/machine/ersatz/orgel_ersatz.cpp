// Stand-in for the Orgel while orgel.cpp is absent from the tree: reset
// state only, silent output. The build drops this file as soon as orgel.cpp
// exists.
#include <cstring>

#include "orgel.h"

void orgel_reset(Orgel* o) {
    std::memset(o, 0, sizeof *o);
    for (OrgelVoice& v : o->v) {
        v.level = 15;
        v.pan = 0xFF;
        v.env_state = 3;   // release
        v.lfsr = 0x7FFFF8;
    }
    o->mode_vol = 0x0F;
    o->pcm_level = 4;
    for (OrgelPcm& p : o->p) {
        p.volume = 63;
        p.pan = 0xFF;
    }
    o->echo_restart = 1;
}

void orgel_wr(Orgel*, int, uint8_t, uint8_t) {}
uint8_t orgel_rd(Orgel*, int, uint8_t) { return 0xFF; }
void orgel_tick(Orgel* o, const uint8_t*, uint8_t*, const uint8_t*) { o->out_left = o->out_right = 0; }
