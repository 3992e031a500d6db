// Orgel sound chip: four synthesizer voices, eight PCM channels, filter and
// echo, mixed to one stereo sample per tick (1,000,000 ticks per second).
#pragma once
#include <cstdint>

struct OrgelVoice {
    uint16_t freq, pw;
    uint8_t ctrl, ad, sr, level, pan;
    uint32_t acc;        // 24-bit
    uint32_t lfsr;       // 23-bit
    uint8_t msb, bit19;
    uint16_t wave;       // 12-bit
    uint8_t env, env_state;
    uint16_t rate_count;
    uint8_t exp_count, prev_gate;
};

struct OrgelPcm {
    uint32_t start, length, loop_start;   // 24-bit
    uint16_t rate;
    uint8_t volume, pan, loop, crush, hold, drive, echo_send, to_filter;
    uint8_t playing;
    uint32_t pos;                         // 24-bit
    uint16_t frac;
    uint8_t raw, held, hold_count;
    int8_t out;
};

struct Orgel {
    OrgelVoice v[4];
    uint16_t cutoff;
    uint8_t res_route, mode_vol, pcm_level, synth_send, synth_drive;
    int32_t lp, bp, hp;                   // 28-bit wrapping
    OrgelPcm p[8];
    uint16_t echo_len;
    uint8_t echo_fb, echo_level, echo_bank, echo_phase, echo_restart;
    uint16_t echo_index, echo_fill;
    int16_t echo_out, echo_in;
    int16_t out_left, out_right;
};

void orgel_reset(Orgel* o);
void orgel_wr(Orgel* o, int page_cc, uint8_t reg, uint8_t v);
uint8_t orgel_rd(Orgel* o, int page_cc, uint8_t reg);
// One tick. sdram may be null (no expansion); window is the 64 KB of bank $FD.
void orgel_tick(Orgel* o, const uint8_t* ram, uint8_t* sdram, const uint8_t* window);
