// Orgel, fast form: the lanes (see OrgelLanes in orgel.h), a working copy
// of the moving state that a tick runs on four voices and eight channels
// side by side. Private to orgel*.cpp.
//
// The lanes exist where the compiler builds for SSE2 (every x86-64 target
// unless told otherwise); elsewhere, and with TALVIREN_GENERISCH (which
// builds the machine library with -mno-sse -mno-sse2), ORGEL_LANES is 0 and
// a busy chip runs on the plain form.
#pragma once
#include "orgel.h"

#include <cstdint>

#if defined(__SSE2__)
#define ORGEL_LANES 1
#else
#define ORGEL_LANES 0
#endif

// While the lanes run, the echo phase is kept as the countdown due to the
// next tick with phase 0, that tick included.
inline uint32_t orgel_due_of(uint32_t phase) { return ((32u - phase) & 31u) + 1u; }
inline uint8_t orgel_phase_of(uint32_t due) { return (uint8_t)((33u - due) & 31u); }

// The copy protocol. lanes_load fills the lanes from the record (whose
// derived fields are current); lanes_store writes the moving state back.
void lanes_load(Orgel* o);
void lanes_store(Orgel* o);
// After the sample banks were mapped anew: the playing channels' bases.
void lanes_rebase(Orgel* o);
// Whether any channel plays.
bool lanes_playing(const Orgel* o);
// A channel's sample position and a voice's last waveform, from the lanes.
uint32_t lanes_pos(const Orgel* o, int j);
uint32_t lanes_wave(const Orgel* o, int k);

// A lane tick with the echo part on the record, at every tick with echo
// phase 0 and the first one after lanes_load; it sets o->due.
void lanes_echo_tick(Orgel* o, uint8_t* sdram);
// The lane tick of the form in use (see orgel_lanes), for every other tick.
extern __attribute__((visibility("hidden"))) void (*orgel_lane_tick)(Orgel* o);
