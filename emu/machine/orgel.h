// Orgel sound chip: four synthesizer voices, eight PCM channels, filter and
// echo, mixed to one stereo sample per tick (1,000,000 ticks per second).
// The record lives inside Machine; the machine calls orgel_tick once every
// 8 CPU cycles and averages out_left/out_right down to 48 kHz itself.
#pragma once
#include <cstdint>

enum OrgelEnvState : uint8_t { ENV_ATTACK = 0, ENV_DECAY_SUSTAIN = 1, ENV_RELEASE = 2 };

struct OrgelVoice {
    uint16_t freq;
    uint16_t pw;  // 12-bit
    uint8_t ctrl; // bit 0 gate, 1 sync, 2 ring, 3 test, 4 tri, 5 saw, 6 pulse, 7 noise
    uint8_t ad, sr;
    uint8_t level;      // 4-bit
    uint8_t pan;        // bits 4-7 left, bits 0-3 right
    uint32_t acc;       // 24-bit phase accumulator
    uint32_t lfsr;      // 23-bit noise shift register
    uint8_t msb, bit19; // accumulator bits 23 and 19 as seen at the last tick
    uint16_t wave;      // 12-bit
    uint8_t env, env_state;
    uint16_t rate_count;
    uint8_t exp_count, prev_gate;
    // Derived, kept by the fast form (see orgel_sync): the envelope period
    // for env_state with ad/sr.
    uint16_t period;
};

struct OrgelPcm {
    uint32_t start, length, loop_start; // 24-bit; loop_start is relative to start
    uint16_t rate;                      // step in 1/65536 samples per tick
    uint8_t volume;                     // 6-bit
    uint8_t pan;
    uint8_t loop;  // bit
    uint8_t crush; // 0-7
    uint8_t hold;
    uint8_t drive, echo_send; // 4-bit each
    uint8_t to_filter;        // bit
    uint8_t playing;          // bit
    uint32_t pos;             // 24-bit
    uint16_t frac;
    uint8_t raw, held, hold_count;
    int8_t out;
};

// Values of Orgel::idle.
enum OrgelIdle : uint8_t { IDLE_OFF = 0, IDLE_ENVELOPES = 1, IDLE_RESTING = 2 };

// Rows of Orgel::pcm_w.
enum OrgelPcmWeight { PCMW_LEFT = 0, PCMW_RIGHT = 1, PCMW_FILTER = 2, PCMW_SEND = 3 };

// Working copy of the state that every tick moves, one lane per voice or
// channel, so that a tick processes the four voices and the eight channels
// side by side. It is in use while Orgel::live is set; the record fields it
// mirrors are then written back at the sync points (see orgel_sync).
struct OrgelLanes {
    // Voices, 32-bit lanes. acc and freq are kept << 8, so that the
    // accumulator wraps with the lane and its bit 23 is the sign bit; prev
    // holds acc as seen at the last tick (its bits 31 and 27 are msb and
    // bit19); freq is 0 for a voice with the test bit. ring is all ones
    // where the voice has ring modulation on a triangle, ring_any set when
    // any voice has, and sync the top bit where the ctrl bit is set.
    alignas(16) int32_t acc[4], prev[4], freq[4], ring[4], sync[4];
    uint8_t ring_any;
    // Set while no channel plays and every one has settled (hold 0, held
    // and out what a refresh of raw makes them): the channels' part of a
    // tick then changes nothing and adds nothing, and is left out.
    uint8_t pcm_rest;
    // The waveform is the AND of four terms, each all ones (in its low 12
    // bits) where its ctrl bit is clear: o_tri and o_saw are ORed into the
    // triangle and the sawtooth; pw is compared with the sawtooth in 16-bit
    // lanes (low half pw - 1 for a pulse voice, else -1, high half -1);
    // noise is the noise output for a noise voice, $FFF for one without
    // noise, $800 for one without any waveform. The high half of o_tri is
    // -2048 and that of the other terms all ones, so that the AND holds the
    // 12-bit waveform with -2048 in its high half, and env (the envelope
    // in both halves) times it in one madd gives (wave - 2048) x env. The
    // waveform itself is not kept (see lane_wave).
    alignas(16) int32_t o_tri[4], o_saw[4], pw[4], noise[4], lfsr[4];
    alignas(16) int32_t noise_on[4]; // all ones for a voice with the noise waveform
    // The noise register of a voice whose output is not heard (no noise
    // waveform) and whose accumulator only adds freq (no sync) is not
    // shifted tick by tick: its rises of bit 19 follow from the accumulator
    // and the ticks run, and are shifted in at the envelope steps and the
    // sync points (see lane_edges). edge_on has bit 27 set for the other
    // voices, which the tick shifts at once; edge_acc and edge_prev are acc
    // and prev as they stood when env_wait was edge_w.
    alignas(16) int32_t edge_on[4];
    int32_t edge_acc[4], edge_prev[4];
    uint32_t edge_w;
    // env_left is period - rate_count as of env_span ticks before the
    // step tick env_wait counts down to (the first of any voice).
    alignas(16) int32_t env[4], env_left[4], period[4], level[4];
    uint32_t env_wait, env_span;
    // Voice weights of the voice sums, so that wv_lo times voices 0-1 plus
    // wv_hi times voices 2-3 gives the left, the right and the filter sum in
    // lanes 0-2: the left and right pan levels (0 when routed to the
    // filter) and 1 when routed.
    alignas(16) int16_t wv_lo[8], wv_hi[8];
    uint8_t env_state[4], exp_count[4], ad[4], sr[4];
    // Channels. A channel's place is the byte base[j][idx[j]], base being
    // the memory of bank bank[j] (so pos is bank:idx minus start). Carries
    // only move idx on by one up to last, the place before the end, the
    // loop or the top of the bank comes; a carry at last takes the exact
    // step. rate is 0 and nrate $7FFF while a channel does not play
    // (which reads its stash then). frac is kept with its top bit flipped
    // and nrate is ~rate flipped alike, so that a signed compare finds the
    // carry of frac + rate. playing is all ones where true. tab holds, per
    // channel, for each byte b the overdriven value of b after bit
    // reduction in the high byte and b in the low byte (tab_key records the
    // crush, drive and filter weight it was built for; 0 for none); raw is
    // the entry of the channel's last byte, so that its driven value is at
    // hand on a refresh whether or not the channel read.
    alignas(16) int16_t frac[8], rate[8], nrate[8], playing[8], idx[8], last[8];
    // held has the held byte in its low byte and out, its driven value,
    // above it, so that a refresh takes both from raw in one; crush keeps
    // the high byte.
    alignas(16) int16_t raw[8], held[8], hold_count[8], hold[8], crush[8];
    // The mix weights of Orgel::pcm_w for left, right and echo send, 0 where
    // a channel does not play.
    alignas(16) int16_t w[3][8];
    int32_t bank[8], length[8], start[8], loop_start[8];
    uint8_t loop[8];
    const uint8_t* base[8]; // o->bank[bank[j]]; for a channel that does not play, &stash[j]
    uint8_t stash[8];
    int32_t rest_pos[8]; // pos of a channel that does not play
    uint32_t tab_key[8];
    alignas(16) uint16_t tab[8][256];
    // Per channel, each byte's share of the filter input (driven value of
    // the byte after bit reduction times pcm_level times volume, >> 4; 0
    // when not routed to the filter), and fc the share of held.
    int32_t fc[8];
    uint32_t act; // bit j: channel j plays and is routed to the filter
    alignas(16) int32_t ftab[8][256];
};

struct Orgel {
    OrgelVoice v[4];
    uint16_t cutoff;                            // 11-bit
    uint8_t res_route;                          // bits 0-3 filter routing, 4-7 resonance
    uint8_t mode_vol;                           // bits 0-3 volume, 4 LP, 5 BP, 6 HP
    uint8_t pcm_level, synth_send, synth_drive; // 4-bit each
    int32_t lp, bp, hp;                         // 28-bit wrapping
    OrgelPcm p[8];
    uint16_t echo_len;           // 15-bit, in echo samples
    uint8_t echo_fb, echo_level; // 4-bit each
    uint8_t echo_bank;           // 0 = off
    uint8_t echo_phase;          // 5-bit
    uint8_t echo_restart;        // bit
    uint16_t echo_index, echo_fill;
    int16_t echo_out, echo_in;
    int16_t out_left, out_right;
    // Derived filter coefficients from cutoff and res_route (the cutoff's
    // one as w << 20, the form the filter's sums take it in), and mix
    // factors: masks of the filter outputs that mode_vol selects, 3 x the
    // master volume, echo_level x pcm_level, 4 x synth_send, the synth
    // drive factor 2 x synth_drive + 4 (see orgel_sync), and the echo's
    // share of the output, (echo_out x echo_gain) >> 6 in every lane,
    // renewed by the chip at every echo step.
    int64_t filt_w20;
    int32_t filt_d;
    int32_t out_lp, out_bp, out_hp, echo_gain, send4, drive_k;
    alignas(16) int32_t echo_e[4];
    alignas(16) int32_t vol3[4];
    // Derived mix weights of the eight channels, one row each for the
    // columns of OrgelPcmWeight (see orgel_sync): pcm_level times volume
    // times the left and the right pan level (0 when routed to the filter),
    // pcm_level times volume times 16 when routed to the filter (else 0),
    // and echo_send times volume. Every weight fits 16 bits, so that a tick
    // mixes the eight channels side by side in 16-bit lanes.
    alignas(16) int16_t pcm_w[4][8];
    // Idle chip: set while every voice, channel, the filter and the echo
    // rest, so that a tick only moves the envelopes (cleared by orgel_wr and
    // orgel_sync); idle_probe spaces out the checks for it. IDLE_RESTING
    // while every envelope has come to rest as well: then a tick only counts
    // itself in rest, and the sync points work out the envelopes' counters
    // and the echo phase for the ticks counted.
    uint8_t idle, idle_probe;
    uint32_t rest;
    // Sample memory: the three memories last passed to orgel_tick and the
    // base of each 64 KB bank of the 24-bit space in them (a bank of zeros
    // where there is no memory), rebuilt when the memories change.
    const uint8_t* mem_ram;
    const uint8_t* mem_sdram;
    const uint8_t* mem_window;
    const uint8_t* bank[256];
    // Set while the lanes hold the moving state (see orgel_sync); due then
    // counts the ticks to the next one with echo phase 0, which takes the
    // echo step and the idle check.
    uint8_t live;
    uint8_t form; // OrgelForm, set with orgel_form
    uint32_t due;
    alignas(16) OrgelLanes ln;
};

// Sets the whole record to its state after reset; the form stays.
void orgel_reset(Orgel* o);
// While the chip runs on the lanes, the fields that ticks move (a voice's
// acc, lfsr, msb, bit19, wave, env, env_state, rate_count, exp_count; a
// channel's playing, pos, frac, raw, held, hold_count, out; echo_phase) live
// in a working copy, and the record shows them as of the last sync point:
// orgel_reset, every orgel_wr, orgel_sync and orgel_stand (the machine's end
// of frame). out_left/out_right, the filter fields and the echo fields but
// echo_phase are always current, and orgel_rd always answers from the live
// state. orgel_sync writes the working copy back and hands the record to the
// caller: until the next tick the caller may read it and change fields
// directly, and the next tick takes the changes up. It also renews the
// derived fields (envelope period, mix weights, filter coefficients).
void orgel_sync(Orgel* o);
// Writes the working copy back so that the record can be read; the chip
// keeps running on it (the machine calls this at the end of every frame).
void orgel_stand(Orgel* o);
// How a chip ticks. ORGEL_FAST, the form after the first orgel_reset of a
// zeroed record: a quiet chip only moves its envelopes, a busy one runs on
// the lanes where the build has them, else on the plain form. ORGEL_PLAIN:
// every tick on the record, step by step as the chip is described, with no
// working copy and no shortcut; the fast form gives the same samples,
// record and register reads, and is tested against it. orgel_form syncs
// the chip (see orgel_sync) and sets the form, which orgel_reset keeps.
enum OrgelForm : uint8_t { ORGEL_FAST = 0, ORGEL_PLAIN = 1 };
void orgel_form(Orgel* o, OrgelForm form);
// Lane code of the fast form, for all chips: 0 for the SSE2 baseline, 1 for
// the same code built for AVX2 (used only where the processor has it).
// Returns the form in use afterwards, -1 in a build without lanes (no
// SSE2); the chip picks AVX2 on its own where it can. Tests and benchmarks
// use this to compare both.
int orgel_lanes(int wide);
// reg is the low address byte; page_cc is 1 for $CCxx, 0 for $C5xx.
void orgel_wr(Orgel* o, int page_cc, uint8_t reg, uint8_t v);
uint8_t orgel_rd(const Orgel* o, int page_cc, uint8_t reg);
// One tick. ram is the 256 KB main RAM; sdram the 16 MB expansion or null;
// window the 64 KB of bank $FD (null reads as 0).
void orgel_tick(Orgel* o, const uint8_t* ram, uint8_t* sdram, const uint8_t* window);
