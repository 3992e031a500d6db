// Orgel, inside the chip: the tables and small pieces every tick form uses,
// the halves of an echo step, and the plain tick. Private to orgel*.cpp.
#pragma once
#include "orgel.h"

#include <cstdint>

// Envelope rate periods: a step happens every period + 1 ticks.
inline constexpr uint16_t ORGEL_PER[16] = {9,   32,  63,   95,   149,  220,   267,   313,
                                           392, 977, 1954, 3126, 3907, 11720, 19532, 31251};

// Bit reduction: crush c keeps the top c bits of the byte, 0 keeps all.
inline constexpr uint8_t ORGEL_CRUSH_MASK[8] = {0xFF, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};

// Exponential decay divider by envelope level.
struct OrgelDividerTable {
    uint8_t d[256];
    constexpr OrgelDividerTable() : d() {
        for (int e = 0; e < 256; e++)
            d[e] = e > 93 ? 1 : e >= 55 ? 2 : e >= 27 ? 4 : e >= 15 ? 8 : e >= 7 ? 16 : 30;
    }
};
inline constexpr OrgelDividerTable ORGEL_DIVIDER;

// Overdrive curve per drive setting (1-15) and signed sample; drive 0 is the
// identity. Soft knee above 64, hard limit at 127.
constexpr int orgel_drive_curve(int drive, int v) {
    if (drive == 0) return v;
    int x = ((drive + 2) * v) >> 1;
    int a = x < 0 ? -x : x;
    if (a > 64) {
        a = (a >> 2) + 48;
        if (a > 127) a = 127;
    }
    return x < 0 ? -a : a;
}
struct OrgelDriveTable {
    int8_t t[16][256]; // [drive][byte], byte read as signed 8-bit
    constexpr OrgelDriveTable() : t() {
        for (int d = 0; d < 16; d++)
            for (int b = 0; b < 256; b++) t[d][b] = (int8_t)orgel_drive_curve(d, (int8_t)b);
    }
};
inline constexpr OrgelDriveTable ORGEL_DRIVE;

inline int32_t orgel_clamp16(int32_t x) { return x > 32767 ? 32767 : x < -32767 ? -32767 : x; }

// The 12-bit noise output taken from eight bits of the shift register.
inline uint32_t orgel_noise_of(uint32_t r) {
    return ((r >> 9) & 0x800) | ((r >> 8) & 0x400) | ((r >> 5) & 0x200) | ((r >> 3) & 0x100) |
           ((r >> 2) & 0x080) | ((r << 1) & 0x040) | ((r << 3) & 0x020) | ((r << 4) & 0x010);
}

// One step of a voice's noise register.
inline uint32_t orgel_lfsr_step(uint32_t r) {
    return ((r << 1) | (((r >> 22) ^ (r >> 17)) & 1)) & 0x7FFFFF;
}

// Filter coefficient from the 11-bit cutoff. Above 1659 the 12-bit product
// wraps, as the chip's coefficient register does, so 2047 gives 969.
inline int32_t orgel_cutoff_w(uint32_t cutoff) {
    return (int32_t)(((cutoff * 632) >> 8) & 0xFFF) + 12;
}

// Envelope period for an envelope state and the rates.
inline uint16_t orgel_period_of(unsigned state, uint8_t ad, uint8_t sr) {
    return ORGEL_PER[state == ENV_ATTACK ? ad >> 4 : (state == ENV_DECAY_SUSTAIN ? ad : sr) & 15];
}
inline uint16_t orgel_env_period(const OrgelVoice& v) {
    return orgel_period_of(v.env_state, v.ad, v.sr);
}

// Whether the delay line steps at this tick: the echo is on, at phase 0,
// with a length, and the machine has SD-RAM.
inline bool orgel_echo_due(const Orgel* o, const uint8_t* sdram) {
    return o->echo_bank != 0 && o->echo_phase == 0 && o->echo_len != 0 && sdram;
}

// The envelope's step, every period + 1 ticks: up by one in the attack,
// which turns to decay at 255; down by one in decay (to the sustain level)
// and release (to 0) every D-th step, D growing as the level falls. (The
// derived period is not renewed.)
inline void orgel_envelope_step(OrgelVoice& v) {
    if (v.env_state == ENV_ATTACK) {
        if (v.env < 255) v.env++;
        if (v.env == 255) v.env_state = ENV_DECAY_SUSTAIN;
        v.exp_count = 0;
        return;
    }
    if (++v.exp_count < ORGEL_DIVIDER.d[v.env]) return;
    v.exp_count = 0;
    const unsigned floor = v.env_state == ENV_DECAY_SUSTAIN ? (v.sr >> 4) * 17u : 0u;
    if (v.env > floor) v.env--;
}

// One step of the delay line, every 32nd tick, in two halves: the read
// (which sets echo_out and returns the value read) and the write of
// feedback plus in, the send of the tick before. The lanes put their sample
// fetches between the two, as a tick reads its samples before the delay
// line writes.
int32_t orgel_echo_read(Orgel* o, const uint8_t* sdram);
void orgel_echo_write(Orgel* o, uint8_t* sdram, int32_t value, int32_t in);

// One tick of the plain form, on the record alone (see orgel_form).
void orgel_plain_tick(Orgel* o, const uint8_t* ram, uint8_t* sdram, const uint8_t* window);
