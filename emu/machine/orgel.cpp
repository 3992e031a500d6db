// Orgel sound chip: the register interface, the record, and the choice
// between the tick forms. The plain form (orgel_plain.cpp) works every tick
// on the record step by step; the fast form, the default, lets a quiet chip
// only move its envelopes (the idle tick, here) and runs a busy one on the
// lanes (orgel_lanes.cpp), taking a tick with a gate edge on the plain form.
#include "orgel.h"

#include "orgel_lanes.h"
#include "orgel_plain.h"

#include <cstring>

namespace {

// Channel j's mix weights: its output times these gives its share of the
// two panned sums, the filter input (before the >> 4) and the echo send.
void pcm_weights(Orgel* o, int j) {
    const OrgelPcm& p = o->p[j];
    const int vol = p.volume & 63, f = p.to_filter != 0, lv = o->pcm_level & 15;
    o->pcm_w[PCMW_LEFT][j] = (int16_t)(f ? 0 : lv * vol * (p.pan >> 4));
    o->pcm_w[PCMW_RIGHT][j] = (int16_t)(f ? 0 : lv * vol * (p.pan & 15));
    o->pcm_w[PCMW_FILTER][j] = (int16_t)(f ? lv * vol * 16 : 0);
    o->pcm_w[PCMW_SEND][j] = (int16_t)((p.echo_send & 15) * vol);
}

void filter_coeffs(Orgel* o) {
    o->filt_w20 = (int64_t)orgel_cutoff_w(o->cutoff) << 20;
    o->filt_d = 92680 - (o->res_route >> 4) * 5570;
    const uint8_t mv = o->mode_vol;
    o->out_lp = mv & 0x10 ? -1 : 0;
    o->out_bp = mv & 0x20 ? -1 : 0;
    o->out_hp = mv & 0x40 ? -1 : 0;
    for (int32_t& v : o->vol3) v = 3 * (mv & 15);
    // Register writes keep the levels to 4 bits; values set on the record
    // directly count as they stand.
    o->echo_gain = o->echo_level * o->pcm_level;
    o->send4 = 4 * o->synth_send;
    o->drive_k = 2 * o->synth_drive + 4;
}

void voice_wr(OrgelVoice& v, unsigned r, uint8_t x) {
    switch (r) {
        case 0x0: v.freq = (uint16_t)((v.freq & 0xFF00) | x); break;
        case 0x1: v.freq = (uint16_t)((v.freq & 0x00FF) | (x << 8)); break;
        case 0x2: v.pw = (uint16_t)((v.pw & 0xF00) | x); break;
        case 0x3: v.pw = (uint16_t)((v.pw & 0x0FF) | ((x & 15) << 8)); break;
        case 0x4: v.ctrl = x; break;
        case 0x5:
            v.ad = x;
            v.period = orgel_env_period(v);
            break;
        case 0x6:
            v.sr = x;
            v.period = orgel_env_period(v);
            break;
        case 0x7: v.level = x & 15; break;
        case 0x8: v.pan = x; break;
        default: break;
    }
}

void global_wr(Orgel* o, unsigned r, uint8_t x) {
    switch (r) {
        case 0x40: o->cutoff = (uint16_t)((o->cutoff & 0x700) | x); break;
        case 0x41: o->cutoff = (uint16_t)((o->cutoff & 0x0FF) | ((x & 7) << 8)); break;
        case 0x42: o->res_route = x; break;
        case 0x43: o->mode_vol = x; break;
        case 0x44:
            o->pcm_level = x & 15;
            for (int j = 0; j < 8; j++) pcm_weights(o, j);
            break;
        case 0x45: o->synth_send = x & 15; break;
        case 0x46: o->synth_drive = x & 15; break;
        case 0x50:
            o->echo_len = (uint16_t)((o->echo_len & 0x7F00) | x);
            o->echo_restart = 1;
            break;
        case 0x51:
            o->echo_len = (uint16_t)((o->echo_len & 0x00FF) | ((x & 127) << 8));
            o->echo_restart = 1;
            break;
        case 0x52: o->echo_fb = x & 15; break;
        case 0x53: o->echo_level = x & 15; break;
        case 0x54:
            o->echo_bank = x;
            o->echo_restart = 1;
            break;
        default: break;
    }
    filter_coeffs(o);
}

inline uint32_t set_byte(uint32_t word, int byte, uint8_t x) {
    return (word & ~(0xFFu << (8 * byte))) | ((uint32_t)x << (8 * byte));
}

void pcm_wr(OrgelPcm& p, unsigned r, uint8_t x) {
    switch (r) {
        case 0x0: p.start = set_byte(p.start, 0, x); break;
        case 0x1: p.start = set_byte(p.start, 1, x); break;
        case 0x2: p.start = set_byte(p.start, 2, x); break;
        case 0x3: p.length = x; break; // the low byte clears the upper bytes
        case 0x4: p.length = set_byte(p.length, 1, x); break;
        case 0xE: p.length = set_byte(p.length, 2, x); break;
        case 0x5: p.loop_start = x; break;
        case 0x6: p.loop_start = set_byte(p.loop_start, 1, x); break;
        case 0xF: p.loop_start = set_byte(p.loop_start, 2, x); break;
        case 0x7: p.rate = (uint16_t)((p.rate & 0xFF00) | x); break;
        case 0x8: p.rate = (uint16_t)((p.rate & 0x00FF) | (x << 8)); break;
        case 0x9: p.volume = x & 63; break;
        case 0xA: p.pan = x; break;
        case 0xB:
            p.loop = (x >> 1) & 1;
            if (x & 1) {
                p.playing = p.length != 0;
                p.pos = 0;
                p.frac = 0;
            } else {
                p.playing = 0;
            }
            break;
        default: break;
    }
}

void effect_wr(OrgelPcm& p, unsigned r, uint8_t x) {
    switch (r) {
        case 0x0: p.crush = x < 8 ? x : 0; break;
        case 0x1: p.hold = x; break;
        case 0x2: p.drive = x & 15; break;
        case 0x3: p.echo_send = x & 15; break;
        case 0x4: p.to_filter = x & 1; break;
        default: break;
    }
}

uint8_t pcm_rd(const OrgelPcm& p, unsigned r) {
    switch (r) {
        case 0xB: return p.playing;
        case 0xC: return (uint8_t)p.pos;
        case 0xD: return (uint8_t)(p.pos >> 8);
        case 0xE: return (uint8_t)(p.pos >> 16);
        default: return 0xFF;
    }
}

// Where sample bytes come from: main RAM in banks 0-3, the window in bank
// $FD, SD-RAM everywhere else; a bank without memory reads as 0.
constexpr uint8_t ZERO_BANK[0x10000] = {};

void bank_map(Orgel* o, const uint8_t* ram, const uint8_t* sdram, const uint8_t* window) {
    o->mem_ram = ram;
    o->mem_sdram = sdram;
    o->mem_window = window;
    for (uint32_t b = 0; b < 256; b++) {
        const uint8_t* base = b < 4 ? ram : b == 0xFD ? window : sdram;
        o->bank[b] = base ? base + (b == 0xFD ? 0 : b << 16) : ZERO_BANK;
    }
}

// The derived fields from the register fields of the record.
void derive(Orgel* o) {
    for (OrgelVoice& v : o->v) v.period = orgel_env_period(v);
    for (int j = 0; j < 8; j++) pcm_weights(o, j);
    filter_coeffs(o);
}

// An envelope at rest: one whose steps leave its level as it is (in the
// release at 0, in the decay at or below the sustain level). Its steps go
// on all the same, and move its rate and divider counters.
inline bool env_rests(const OrgelVoice& v) {
    return v.env_state == ENV_RELEASE
               ? v.env == 0
               : v.env_state == ENV_DECAY_SUSTAIN && v.env <= (v.sr >> 4) * 17u;
}

// n ticks of an envelope at rest, worked out at once: the counters as n
// ticks of env_count (see below) leave them. The first step comes after
// period - rate_count + 1 ticks (at once for a count at or past the
// period), then one every period + 1; each step moves exp_count on by one,
// back to 0 at the divider.
void env_skip(OrgelVoice& v, uint32_t n) {
    const uint32_t period = v.period, rc = v.rate_count;
    const uint32_t first = rc >= period ? 1 : period - rc + 1;
    if (n < first) {
        v.rate_count = (uint16_t)(rc + n);
        return;
    }
    const uint32_t after = n - first;
    const uint32_t steps = 1 + after / (period + 1);
    v.rate_count = (uint16_t)(after % (period + 1));
    const uint32_t d = ORGEL_DIVIDER.d[v.env];
    const uint32_t e = v.exp_count + 1u >= d ? 0 : v.exp_count + 1u;
    v.exp_count = (uint8_t)((e + (steps - 1)) % d);
}

// Works the ticks counted while resting into the record.
void rest_fold(Orgel* o) {
    if (o->idle != IDLE_RESTING || o->rest == 0) return;
    for (OrgelVoice& v : o->v) env_skip(v, o->rest);
    o->echo_phase = (uint8_t)((o->echo_phase + o->rest) & 31);
    o->rest = 0;
}

// Writes the lanes back and hands the record over (see orgel_sync).
void lanes_leave(Orgel* o) {
    if constexpr (ORGEL_LANES) {
        if (o->live) {
            lanes_store(o);
            o->live = 0;
        }
    }
}

} // namespace

void orgel_reset(Orgel* o) {
    const uint8_t form = o->form;
    std::memset(o, 0, sizeof *o);
    o->form = form == ORGEL_PLAIN ? ORGEL_PLAIN : ORGEL_FAST;
    for (OrgelVoice& v : o->v) {
        v.level = 15;
        v.pan = 0xFF;
        v.env_state = ENV_RELEASE;
        v.lfsr = 0x7FFFF8;
    }
    o->mode_vol = 0x0F;
    o->pcm_level = 4;
    for (OrgelPcm& p : o->p) {
        p.volume = 63;
        p.pan = 0xFF;
    }
    o->echo_restart = 1;
    bank_map(o, nullptr, nullptr, nullptr);
    orgel_sync(o);
}

void orgel_sync(Orgel* o) {
    lanes_leave(o);
    rest_fold(o);
    o->idle = IDLE_OFF;
    derive(o);
}

void orgel_stand(Orgel* o) {
    if constexpr (ORGEL_LANES) {
        if (o->live) lanes_store(o);
    }
    rest_fold(o);
}

void orgel_form(Orgel* o, OrgelForm form) {
    orgel_sync(o);
    o->form = form;
}

void orgel_wr(Orgel* o, int page_cc, uint8_t reg, uint8_t v) {
    unsigned r = reg & 15;
    lanes_leave(o);
    rest_fold(o);
    o->idle = IDLE_OFF;
    if (reg >= 0xC0) {
        const int j = (page_cc ? 4 : 0) + ((reg - 0xC0) >> 4);
        effect_wr(o->p[j], r, v);
        if (r == 0x3 || r == 0x4) pcm_weights(o, j);
    } else if (reg >= 0x80) {
        const int j = (page_cc ? 4 : 0) + ((reg - 0x80) >> 4);
        pcm_wr(o->p[j], r, v);
        if (r == 0x9 || r == 0xA) pcm_weights(o, j);
    } else if (!page_cc) {
        if (reg < 0x40)
            voice_wr(o->v[reg >> 4], r, v);
        else
            global_wr(o, reg, v);
    }
}

uint8_t orgel_rd(const Orgel* o, int page_cc, uint8_t reg) {
    // While the lanes run, the moving fields are read from them.
    bool live = false;
    if constexpr (ORGEL_LANES) live = o->live;
    if (reg >= 0xC0) return 0xFF;
    if (reg >= 0x80) {
        const int j = (page_cc ? 4 : 0) + ((reg - 0x80) >> 4);
        if (!live) return pcm_rd(o->p[j], reg & 15);
        OrgelPcm p{};
        if constexpr (ORGEL_LANES) {
            p.playing = o->ln.playing[j] & 1;
            p.pos = lanes_pos(o, j);
        }
        return pcm_rd(p, reg & 15);
    }
    if (page_cc || reg >= 0x40) return 0xFF;
    const int k = reg >> 4;
    uint8_t env = o->v[k].env;
    uint32_t wave = o->v[k].wave;
    if constexpr (ORGEL_LANES) {
        if (live) {
            env = (uint8_t)o->ln.env[k];
            wave = lanes_wave(o, k);
        }
    }
    switch (reg & 15) {
        case 0x9: return env;
        case 0xA: return (uint8_t)(wave >> 4);
        default: return 0xFF;
    }
}

namespace {

// The envelope's rate counter on a tick without a gate edge, with the
// period kept in the record (see derive).
inline bool env_count(OrgelVoice& v) {
    const uint16_t rc = v.rate_count;
    if (rc < v.period) {
        v.rate_count = rc + 1;
        return false;
    }
    v.rate_count = 0;
    const uint8_t state = v.env_state;
    orgel_envelope_step(v);
    if (v.env_state != state) v.period = orgel_env_period(v); // the attack's end
    return true;
}

// The idle chip. A voice is still when it has no waveform and no test bit,
// its gate has not changed and its accumulator shows no edge; a channel when
// it does not play. With all of them still, the filter at rest and the echo
// off, a tick only moves the envelopes and the echo phase, and every output
// is 0. chip_still covers the fields that ticks can move; chip_settled the
// rest, which only register writes change: no voice advances (freq 0) and
// every channel's held and out already are what its next tick would make
// them. Nothing else can move the record while the chip is idle: register
// writes and orgel_sync clear `idle`, and the record is the caller's only
// after orgel_sync. So the idle tick checks nothing.
bool chip_still(const Orgel* o) {
    for (const OrgelVoice& v : o->v) {
        const uint32_t a = v.acc;
        if ((((v.ctrl ^ v.prev_gate) & 0xF9) | (v.wave ^ 0x800) | (a >> 24) |
             (((a >> 23) & 1) ^ v.msb) | (((a >> 19) & 1) ^ v.bit19)) != 0)
            return false;
    }
    unsigned playing = 0;
    for (const OrgelPcm& p : o->p) playing |= p.playing;
    return (playing | (uint32_t)o->lp | (uint32_t)o->bp | o->echo_bank) == 0;
}

bool chip_settled(const Orgel* o) {
    for (const OrgelVoice& v : o->v)
        if (v.freq != 0) return false;
    for (const OrgelPcm& p : o->p) {
        if (p.hold != 0 || p.hold_count != 0) return false;
        const uint8_t held = p.raw & ORGEL_CRUSH_MASK[p.crush & 7];
        if (p.held != held || p.out != ORGEL_DRIVE.t[p.drive & 15][held]) return false;
    }
    return true;
}

// Whether every envelope has come to rest: the idle chip then only counts
// its ticks.
__attribute__((noinline)) void rest_check(Orgel* o) {
    for (const OrgelVoice& v : o->v)
        if (!env_rests(v)) return;
    o->idle = IDLE_RESTING;
    o->rest = 0;
}

// One idle tick; the outputs were set to 0 on entry (idle_enter). An
// envelope can come to rest only at a step.
inline void idle_tick(Orgel* o) {
    bool stepped = false;
#pragma GCC unroll 4
    for (OrgelVoice& v : o->v) stepped |= env_count(v);
    o->echo_phase = (o->echo_phase + 1) & 31;
    if (stepped) rest_check(o);
}

// A resting tick. The count is worked into the record long before it could
// wrap.
inline void rest_tick(Orgel* o) {
    if (++o->rest >= (1u << 30)) rest_fold(o);
}

// The chip falls idle with this tick. The record may have been changed
// directly since it was handed out, so the envelope periods are renewed.
void idle_enter(Orgel* o) {
    derive(o);
    o->idle = IDLE_ENVELOPES;
    o->echo_out = 0;
    o->hp = 0;
    o->out_left = o->out_right = 0;
    o->echo_in = 0;
    idle_tick(o);
    if (o->idle != IDLE_RESTING) rest_check(o);
}

// Any voice whose gate changed since its last tick, or with the test bit
// and an accumulator not yet cleared: the lanes take neither.
inline bool gate_edge(const Orgel* o) {
    unsigned d = 0;
    for (const OrgelVoice& v : o->v)
        d |= ((v.ctrl ^ v.prev_gate) & 1) | ((v.ctrl >> 3) & (v.acc != 0));
    return d != 0;
}

// Every tick but the usual one (see orgel_tick).
__attribute__((noinline)) void tick_rest(Orgel* o, const uint8_t* ram, uint8_t* sdram,
                                         const uint8_t* window) {
    if (o->form == ORGEL_PLAIN) {
        orgel_plain_tick(o, ram, sdram, window);
        return;
    }
    if (ram != o->mem_ram || sdram != o->mem_sdram || window != o->mem_window) {
        bank_map(o, ram, sdram, window);
        if constexpr (ORGEL_LANES) {
            if (o->live) lanes_rebase(o);
        }
    }
    if constexpr (ORGEL_LANES) {
        if (o->live) {
            // Every other of these ticks (so every 64th tick at the most): a
            // chip without a playing channel may have come to rest; the idle
            // check runs on the record.
            o->echo_phase = orgel_phase_of(o->due);
            if ((++o->idle_probe & 1) == 0 && !lanes_playing(o)) {
                lanes_store(o);
                if (chip_settled(o) && chip_still(o)) {
                    o->live = 0;
                    idle_enter(o);
                    return;
                }
            }
            lanes_echo_tick(o, sdram);
            return;
        }
    }
    if ((++o->idle_probe & 63) == 0 && chip_settled(o) && chip_still(o)) {
        // Looked for every 64th tick.
        idle_enter(o);
        return;
    }
    if constexpr (ORGEL_LANES) {
        if (!gate_edge(o)) {
            // The record may have been changed directly since it was
            // handed out.
            derive(o);
            lanes_load(o);
            o->live = 1;
            lanes_echo_tick(o, sdram);
            return;
        }
    }
    // Gate edges and the test bit's clearing are taken on the record, the
    // lanes start at the next tick; without lanes every busy tick is.
    orgel_plain_tick(o, ram, sdram, window);
}

} // namespace

void orgel_tick(Orgel* o, const uint8_t* ram, uint8_t* sdram, const uint8_t* window) {
    if constexpr (ORGEL_LANES) {
        if (o->live) {
            // The usual busy tick: the same memories, echo phase not 0.
            if (ram == o->mem_ram && sdram == o->mem_sdram && window == o->mem_window) {
                if (--o->due != 0) {
                    orgel_lane_tick(o);
                    return;
                }
                o->due = 1;
            }
            tick_rest(o, ram, sdram, window);
            return;
        }
    }
    if (o->idle) {
        // The usual quiet tick (no memory is read).
        if (o->idle == IDLE_RESTING)
            rest_tick(o);
        else
            idle_tick(o);
        return;
    }
    tick_rest(o, ram, sdram, window);
}
