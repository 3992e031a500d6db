// Orgel, fast form: the lanes. A busy tick runs the four voices and the
// eight channels side by side in 128-bit lanes, in two builds of the same
// code (SSE2, and AVX2 where the processor has it), on a working copy of
// the record's moving state (see OrgelLanes and orgel_sync in orgel.h).
// Everything here gives, tick by tick, what the plain form gives.
#include "orgel_lanes.h"
#include "orgel_plain.h"

#if ORGEL_LANES

#include <emmintrin.h>
#include <immintrin.h> // for the builtins of the wide forms (see lane_clear)

#include <cstddef>
#include <cstring>

// Lane constants. Writable and visible outside, so that the compiler reads
// them as memory operands instead of building each one from immediates at
// every tick; hidden from other shared objects, so that code built as
// position independent addresses them directly instead of holding their
// address in a register through the whole tick.
struct alignas(16) OrgelLaneConsts {
    int16_t h1[8], lim[8];
};
__attribute__((visibility("hidden"))) OrgelLaneConsts orgel_lk = {
    {1, 1, 1, 1, 1, 1, 1, 1}, {-32767, -32767, -32767, -32767, -32767, -32767, -32767, -32767}};

namespace {

inline __m128i ld(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
inline void st(void* p, __m128i x) { _mm_store_si128(static_cast<__m128i*>(p), x); }
// m ? a : b lane by lane, m all ones or all zeros in each lane. The wide
// form (code built for AVX2) takes one byte blend, which picks by the top
// bit of each byte; it is written out, as the blend intrinsic may not
// appear in code also built for SSE2, and the generic vector form makes
// the compiler test the mask's sign once more before the blend.
template <bool Wide = false>
inline __m128i blend(__m128i m, __m128i a, __m128i b) {
    if constexpr (Wide) {
        __m128i r;
        asm("vpblendvb %3, %2, %1, %0" : "=x"(r) : "x"(b), "xm"(a), "x"(m));
        return r;
    } else {
        return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
    }
}

inline int32_t iabs(int32_t x) { return x < 0 ? -x : x; }
// x in a 64-bit register for uses that read only its low 32 bits: the
// upper half is left as it is, so that no zero or sign extension is spent.
inline uint64_t low_bits(int32_t x) {
    uint64_t r;
    asm("" : "=r"(r) : "0"(x));
    return r;
}

// A channel's sample position from its lanes.
inline uint32_t lane_pos(const OrgelLanes& L, int j) {
    if (!L.playing[j]) return (uint32_t)L.rest_pos[j];
    return (((uint32_t)L.bank[j] << 16 | (uint16_t)L.idx[j]) - (uint32_t)L.start[j]) & 0xFFFFFF;
}

// Voice k's waveform at the last tick, which the lane tick does not keep:
// the same terms from the accumulators it saw (prev) and the noise output
// it used, which stays until the next tick. Valid from the first lane tick
// on (the lanes never run without one).
inline uint32_t lane_wave(const OrgelLanes& L, int k) {
    const uint32_t A = (uint32_t)L.prev[k], M = (uint32_t)L.prev[(k + 3) & 3];
    const uint32_t inv = (A ^ (M & (uint32_t)L.ring[k])) & 0x80000000u ? ~0u : 0u;
    const uint32_t hi = A >> 20;
    const uint32_t tri = ((A ^ inv) >> 19) | (uint32_t)L.o_tri[k];
    const uint32_t pulse = (int32_t)hi > (int16_t)L.pw[k] ? ~0u : 0u;
    return tri & (hi | (uint32_t)L.o_saw[k]) & pulse & (uint32_t)L.noise[k] & 0xFFF;
}

// The rest of the echo part of a tick: the phase moves on, and the echo's
// share of the output, which changes only at a step, is renewed.
inline void echo_next(Orgel* o) {
    if (o->echo_bank == 0) o->echo_out = 0;
    o->echo_phase = (o->echo_phase + 1) & 31;
    const int32_t e = (o->echo_out * o->echo_gain) >> 6;
    for (int32_t& x : o->echo_e) x = e;
}

// Filter, synth drive, mix and limit, with the echo part of the tick done.
// lre holds in lanes 0 and 1 the left and the right sum of the unfiltered
// voices and channels and the echo: (synth >> 4) + (pcm >> 8) + echo_e.
// Wide is set where the code is built for AVX2 (see lane_tick).
template <bool Wide = false>
inline void filter_mix(Orgel* o, int32_t in, int32_t send, __m128i lre) {
    // State-variable filter, 28-bit wrapping state. Each sum is taken in 64
    // bits with the value v as v << 36, so that the 64-bit overflow is the
    // wrapping and one arithmetic shift by 36 gives the value back (the
    // filter input wrapped to 20 bits times 256 is in << 44). A product
    // w x h >> 16 joins such a sum as (w << 20) x h: its fraction falls into
    // the low 36 bits, below the value, which the shift drops; this is the
    // floor of the product, negative ones included. Everything but the input
    // is worked out first, so that the chain from the input is short. The
    // products are taken unsigned where only their value modulo 2^64
    // counts.
    const int64_t bp0 = o->bp;
    const int64_t lps =
        (int64_t)(((uint64_t)(uint32_t)o->lp << 36) + (uint64_t)o->filt_w20 * (uint64_t)bp0);
    const int32_t lp = (int32_t)(lps >> 36);
    const uint64_t sub = (uint64_t)(lp + ((o->filt_d * bp0) >> 16)) << 36;
    const int64_t hp = (int64_t)((low_bits(in) << 44) - sub) >> 36;
    const int32_t bp =
        (int32_t)((int64_t)(((uint64_t)bp0 << 36) + (uint64_t)(o->filt_w20 * hp)) >> 36);
    o->lp = lp;
    o->hp = (int32_t)hp;
    o->bp = bp;
    // bp comes last, the other two are ready before it.
    const int32_t s = ((lp & o->out_lp) + ((int32_t)hp & o->out_hp)) + (bp & o->out_bp);
    int32_t f = s >> 8;

    // Synth drive on the filter output. Above 1536 the knee (a >> 2) + 1152
    // lies below a, and up to 1536 not below, so the curve is the smallest
    // of a, the knee and the cap 2560 (no branch on the signal). The
    // curve's value then takes the sign of x (that of s and of f) back, so
    // that the mix and the echo send take f with the same factors as
    // without the drive.
    if (o->synth_drive) {
        const int32_t x = (o->drive_k * f) >> 2;
        const int32_t sg = f >> 31; // the sign of s
        int32_t a = iabs(x);
        const int32_t knee = (a + 4608) >> 2; // (a >> 2) + 1152
        a = a < 2560 ? a : 2560;
        a = a < knee ? a : knee;
        f = (a ^ sg) - sg;
    }

    // Mix and limit of both sides at once: 3 x vol times the sum, taken in
    // 32 bits with wrapping, >> 4, limited to -32767 ... 32767 (the pack
    // saturates to -32768 ... 32767, the max takes the last step). The
    // filter output joins each side before the one multiply (the product
    // wraps alike). The sides' products: a 32-bit lane multiply where there
    // is one (written as a vector product, so that the compiler picks it in
    // the AVX2 form), else from the even lanes, the only ones the SSE2
    // multiply has.
    const __m128i sum = _mm_add_epi32(lre, _mm_set1_epi32(f));
    __m128i m;
    if constexpr (Wide) {
        typedef uint32_t u32x4 __attribute__((vector_size(16)));
        m = (__m128i)((u32x4)sum * (u32x4)ld(o->vol3));
    } else {
        m = _mm_mul_epu32(_mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 1, 0, 0)), ld(o->vol3));
        m = _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 0, 2, 0));
    }
    m = _mm_srai_epi32(m, 4);
    m = _mm_max_epi16(_mm_packs_epi32(m, m), ld(orgel_lk.lim));
    const uint32_t both = (uint32_t)_mm_cvtsi128_si32(m);
    static_assert(offsetof(Orgel, out_right) == offsetof(Orgel, out_left) + 2,
                  "out_left, out_right");
    std::memcpy(reinterpret_cast<char*>(o) + offsetof(Orgel, out_left), &both, sizeof both);

    // Echo send for the next step; wraps to 16 bits.
    o->echo_in = (int16_t)(uint16_t)(uint32_t)((int32_t)((uint32_t)send +
                                                         (uint32_t)o->send4 * (uint32_t)f) >>
                                               6);
}

// The working copy. A tick loads the lanes from the record when the record
// was handed out (live clear), runs on the lanes from then on, and the sync
// points write them back. The lane tick assumes what holds between two
// register writes: ctrl does not change, so no gate edge is pending (a tick
// with one runs on the record first) and the test and sync bits stay put.

// The ticks to the next envelope step of any voice, counted down by the lane
// tick; the tick where it reaches 0 takes the steps (see lane_env_steps).
// A voice steps on the tick its count in env_left would go below 0, at
// once for a count already below.
void lane_env_wait(OrgelLanes& L) {
    int32_t n = INT32_MAX;
    for (int k = 0; k < 4; k++) {
        const int32_t t = L.env_left[k] < 0 ? 1 : L.env_left[k] + 1;
        n = t < n ? t : n;
    }
    L.env_span = L.env_wait = (uint32_t)n;
}

// Marks the moment from which lane_edges counts the ticks.
inline void lane_edges_mark(OrgelLanes& L) {
    for (int k = 0; k < 4; k++) {
        L.edge_acc[k] = L.acc[k];
        L.edge_prev[k] = L.prev[k];
    }
    L.edge_w = L.env_wait;
}

// Shifts the noise registers of the voices the tick leaves alone (see
// OrgelLanes::edge_on) by the rises of bit 19 their ticks saw since the
// mark, and marks anew. Each of the n ticks compares its accumulator with
// the one of the tick before (the first with prev as marked); the
// accumulators run from edge_acc in steps of freq, less than half of bit
// 19's period, so each crossing of a point where bit 19 goes high is one
// rise.
void lane_edges(OrgelLanes& L) {
    const uint32_t n = L.edge_w - L.env_wait;
    if (n != 0) {
        for (int k = 0; k < 4; k++) {
            if (L.edge_on[k]) continue;
            const uint64_t u1 = (uint32_t)L.edge_acc[k];
            const uint64_t un = u1 + (uint64_t)(n - 1) * (uint32_t)L.freq[k];
            uint64_t rises = ((un + (1u << 27)) >> 28) - ((u1 + (1u << 27)) >> 28);
            rises += (u1 >> 27 & 1) & ~((uint32_t)L.edge_prev[k] >> 27) & 1;
            uint32_t r = (uint32_t)L.lfsr[k];
            for (; rises != 0; rises--) r = orgel_lfsr_step(r);
            L.lfsr[k] = (int32_t)r;
        }
    }
    lane_edges_mark(L);
}

// A channel that does not play: rate 0, so that frac never carries.
inline void lane_stop(OrgelLanes& L, int j) {
    L.playing[j] = 0;
    L.rate[j] = 0;
    L.nrate[j] = 0x7FFF;
    for (int16_t* w : L.w) w[j] = 0;
    L.act &= ~(1u << j);
}

// A channel that does not play reads its last byte from the stash from
// now on, so that raw stays put whatever the memory does, and keeps its
// position in rest_pos.
inline void lane_park(OrgelLanes& L, int j, uint32_t pos, uint8_t byte) {
    L.rest_pos[j] = (int32_t)pos;
    L.stash[j] = byte;
    L.base[j] = &L.stash[j];
    L.idx[j] = 0;
    L.last[j] = 0;
}

// Puts channel j at sample position pos.
void lane_place(Orgel* o, int j, uint32_t pos) {
    OrgelLanes& L = o->ln;
    const uint32_t a = ((uint32_t)L.start[j] + pos) & 0xFFFFFF;
    L.bank[j] = (int32_t)(a >> 16);
    L.base[j] = o->bank[a >> 16];
    L.idx[j] = (int16_t)(uint16_t)a;
    int32_t c = L.length[j] - 1 - (int32_t)pos;
    if (c < 0) c = 0;
    const int32_t room = 0xFFFF - (int32_t)(a & 0xFFFF);
    if (c > room) c = room;
    L.last[j] = (int16_t)(uint16_t)(a + (uint32_t)c);
}

// Whether the channels rest (see OrgelLanes::pcm_rest). A channel that
// does not play reads its stash and has rate 0, so with hold 0 a tick
// refreshes held from the same raw, which leaves it as it is when it
// already is the refresh of raw; its mix weights and filter share are 0.
bool pcm_rests(const OrgelLanes& L) {
    unsigned busy = 0;
    for (int j = 0; j < 8; j++)
        busy |= (uint16_t)(L.playing[j] | L.hold[j] | L.hold_count[j] |
                           ((L.raw[j] & L.crush[j]) ^ L.held[j]));
    return busy == 0;
}

} // namespace

void lanes_load(Orgel* o) {
    OrgelLanes& L = o->ln;
    L.ring_any = 0;
    for (int k = 0; k < 4; k++) {
        const OrgelVoice& v = o->v[k];
        const uint32_t c = v.ctrl;
        L.acc[k] = (int32_t)(v.acc << 8);
        L.prev[k] = (int32_t)((uint32_t)(v.msb & 1) << 31 | (uint32_t)(v.bit19 & 1) << 27);
        // A voice with the test bit comes with its accumulator cleared (see
        // gate_edge), which a frequency of 0 keeps so; it has no edges.
        L.freq[k] = c & 0x08 ? 0 : (int32_t)((uint32_t)v.freq << 8);
        L.ring[k] = (c & 0x14) == 0x14 ? -1 : 0;
        L.sync[k] = c & 0x02 ? INT32_MIN : 0;
        L.ring_any |= (c & 0x14) == 0x14;
        // A tick with the test bit sets the register first, so the lane
        // can hold that value from the start.
        const uint32_t lfsr = c & 0x08 ? 0x7FFFF8u : v.lfsr;
        L.lfsr[k] = (int32_t)lfsr;
        L.noise_on[k] = c & 0x80 ? -1 : 0;
        L.edge_on[k] = c & 0x82 ? 1 << 27 : 0;
        L.noise[k] = (int32_t)(0xFFFF0000u | (c & 0x80   ? orgel_noise_of(lfsr)
                                              : c & 0x70 ? 0xFFFu
                                                         : 0x800u));
        L.o_tri[k] = (int32_t)(0xF8000000u | (c & 0x10 ? 0u : 0xFFFu));
        L.o_saw[k] = (int32_t)(0xFFFF0000u | (c & 0x20 ? 0u : 0xFFFu));
        // (pw is 12 bits; a larger value set on the record directly never
        // lets the pulse go high, and is kept from the sign of the lane.)
        const uint32_t pw = v.pw < 0x1000 ? v.pw : 0x1000;
        L.pw[k] = (int32_t)(0xFFFF0000u | (c & 0x40 ? (pw - 1) & 0xFFFFu : 0xFFFFu));
        L.env[k] = (int32_t)(v.env * 0x10001u);
        L.period[k] = orgel_env_period(v);
        // Negative for a count at or past the period: it steps at the next
        // tick.
        L.env_left[k] = L.period[k] - v.rate_count;
        L.level[k] = v.level & 15;
        L.env_state[k] = v.env_state;
        L.exp_count[k] = v.exp_count;
        L.ad[k] = v.ad;
        L.sr[k] = v.sr;
        const bool routed = (o->res_route >> k) & 1;
        int16_t* w = k < 2 ? L.wv_lo : L.wv_hi;
        w[k & 1] = (int16_t)(routed ? 0 : v.pan >> 4);
        w[2 + (k & 1)] = (int16_t)(routed ? 0 : v.pan & 15);
        w[4 + (k & 1)] = (int16_t)routed;
        w[6 + (k & 1)] = 0;
    }
    lane_env_wait(L);
    lane_edges_mark(L);
    L.act = 0;
    for (int j = 0; j < 8; j++) {
        const OrgelPcm& p = o->p[j];
        L.frac[j] = (int16_t)(p.frac ^ 0x8000);
        if (p.playing) {
            L.playing[j] = -1;
            L.rate[j] = (int16_t)p.rate;
            L.nrate[j] = (int16_t)(~p.rate ^ 0x8000);
        } else {
            lane_stop(L, j);
        }
        L.hold_count[j] = p.hold_count;
        L.hold[j] = p.hold;
        // With hold 0 the first tick refreshes and the count stays 0 from
        // then on, so a count left from an earlier hold can go at once.
        if (p.hold == 0) L.hold_count[j] = 0;
        L.crush[j] = (int16_t)(0xFF00 | ORGEL_CRUSH_MASK[p.crush & 7]);
        // The table follows crush and drive; out becomes the driven value
        // of held, as the next tick makes it whether or not it refreshes.
        const unsigned drive = p.drive & 15;
        const int32_t fw = p.to_filter ? (o->pcm_level & 15) * (p.volume & 63) : 0;
        const uint32_t key = 0x80000000u | (uint32_t)fw << 8 | (p.crush & 7) | drive << 3;
        if (L.tab_key[j] != key) {
            L.tab_key[j] = key;
            const uint8_t crush = ORGEL_CRUSH_MASK[p.crush & 7];
            for (unsigned b = 0; b < 256; b++) {
                const int8_t d = ORGEL_DRIVE.t[drive][b & crush];
                L.tab[j][b] = (uint16_t)((uint8_t)d << 8 | b);
                L.ftab[j][b] = (d * fw) >> 4;
            }
        }
        // held may come from an earlier crush, so its share is taken from
        // its driven value as it stands.
        L.fc[j] = (ORGEL_DRIVE.t[drive][p.held] * fw) >> 4;
        if (fw && p.playing) L.act |= 1u << j;
        L.raw[j] = (int16_t)L.tab[j][p.raw];
        for (int r = 0; r < 3; r++) L.w[r][j] = p.playing ? o->pcm_w[r == 2 ? PCMW_SEND : r][j] : 0;
        L.held[j] = (int16_t)((uint8_t)ORGEL_DRIVE.t[drive][p.held] << 8 | p.held);
        L.length[j] = (int32_t)(p.length & 0xFFFFFF);
        L.start[j] = (int32_t)(p.start & 0xFFFFFF);
        L.loop_start[j] = (int32_t)p.loop_start;
        L.loop[j] = p.loop;
        lane_place(o, j, p.pos);
        if (!p.playing) lane_park(L, j, p.pos, p.raw);
    }
    L.pcm_rest = pcm_rests(L);
}

void lanes_store(Orgel* o) {
    lane_edges(o->ln);
    const OrgelLanes& L = o->ln;
    o->echo_phase = orgel_phase_of(o->due);
    for (int k = 0; k < 4; k++) {
        OrgelVoice& v = o->v[k];
        v.acc = (uint32_t)L.acc[k] >> 8;
        v.msb = (uint8_t)(((uint32_t)L.prev[k] >> 31) & 1);
        v.bit19 = (uint8_t)(((uint32_t)L.prev[k] >> 27) & 1);
        v.lfsr = (uint32_t)L.lfsr[k];
        v.wave = (uint16_t)lane_wave(L, k);
        v.env = (uint8_t)L.env[k];
        v.env_state = L.env_state[k];
        v.rate_count =
            (uint16_t)(L.period[k] - (L.env_left[k] - (int32_t)(L.env_span - L.env_wait)));
        v.exp_count = L.exp_count[k];
        v.period = (uint16_t)L.period[k];
    }
    for (int j = 0; j < 8; j++) {
        OrgelPcm& p = o->p[j];
        p.playing = L.playing[j] & 1;
        p.pos = lane_pos(L, j);
        p.frac = (uint16_t)(L.frac[j] ^ 0x8000);
        p.raw = (uint8_t)L.raw[j];
        p.held = (uint8_t)L.held[j];
        p.hold_count = (uint8_t)L.hold_count[j];
        p.out = (int8_t)(L.held[j] >> 8);
    }
}

namespace {

// Envelope steps, at the tick where the first of the voices' counts runs
// out (rare: one every period + 1 ticks per voice). The counts in env_left
// stand as of env_span ticks ago; each steps where it runs out now, and
// starts again from the period in force after the step. (The rare calls
// of the lane tick take the record, whose address the tick holds anyway.)
__attribute__((noinline)) void lane_env_steps(Orgel* o) {
    OrgelLanes& L = o->ln;
    lane_edges(L);
    for (int k = 0; k < 4; k++) {
        if ((L.env_left[k] -= (int32_t)L.env_span) >= 0) continue;
        int32_t env = L.env[k] & 0xFF;
        if (L.env_state[k] == ENV_ATTACK) {
            if (env < 255) env++;
            if (env == 255) {
                L.env_state[k] = ENV_DECAY_SUSTAIN;
                L.period[k] = orgel_period_of(ENV_DECAY_SUSTAIN, L.ad[k], L.sr[k]);
            }
            L.exp_count[k] = 0;
        } else if (++L.exp_count[k] >= ORGEL_DIVIDER.d[env]) {
            L.exp_count[k] = 0;
            const int32_t floor = L.env_state[k] == ENV_DECAY_SUSTAIN ? (L.sr[k] >> 4) * 17 : 0;
            if (env > floor) env--;
        }
        L.env[k] = env * 0x10001;
        L.env_left[k] = L.period[k];
    }
    lane_env_wait(L);
    L.edge_w = L.env_wait;
}

// Noise register shifts of the voices in the bit mask (on a rising bit 19),
// and the noise output of those with the noise waveform. Lane by lane
// without branches: which voices shift varies from call to call.
__attribute__((noinline)) void lane_noise_shifts(Orgel* o, unsigned mask) {
    OrgelLanes& L = o->ln;
    const __m128i bits = _mm_setr_epi32(1, 2, 4, 8);
    const __m128i m = _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32((int)mask), bits), bits);
    const __m128i r = ld(L.lfsr);
    const __m128i fb = _mm_and_si128(_mm_xor_si128(_mm_srli_epi32(r, 22), _mm_srli_epi32(r, 17)),
                                     _mm_set1_epi32(1));
    const __m128i n =
        _mm_and_si128(_mm_or_si128(_mm_slli_epi32(r, 1), fb), _mm_set1_epi32(0x7FFFFF));
    st(L.lfsr, blend(m, n, r));
    // noise_of, lane by lane.
    auto bit = [&](__m128i x, int mask_) { return _mm_and_si128(x, _mm_set1_epi32(mask_)); };
    const __m128i out = _mm_or_si128(
        _mm_or_si128(
            _mm_or_si128(bit(_mm_srli_epi32(n, 9), 0x800), bit(_mm_srli_epi32(n, 8), 0x400)),
            _mm_or_si128(bit(_mm_srli_epi32(n, 5), 0x200), bit(_mm_srli_epi32(n, 3), 0x100))),
        _mm_or_si128(
            _mm_or_si128(bit(_mm_srli_epi32(n, 2), 0x080), bit(_mm_slli_epi32(n, 1), 0x040)),
            _mm_or_si128(bit(_mm_slli_epi32(n, 3), 0x020), bit(_mm_slli_epi32(n, 4), 0x010))));
    st(L.noise, blend(_mm_and_si128(m, ld(L.noise_on)),
                      _mm_or_si128(out, _mm_set1_epi32((int)0xFFFF0000u)), ld(L.noise)));
}

// The exact step of the channels in the mask (two bits each), whose carry
// moved idx on from last: on to the next byte, back to the loop start, or
// stopped where they were.
__attribute__((noinline)) void lane_steps(Orgel* o, unsigned mask) {
    OrgelLanes& L = o->ln;
    for (int j = 0; j < 8; j++) {
        if (!((mask >> 2 * j) & 1)) continue;
        L.idx[j]--; // undo the simple step
        const uint32_t pos = lane_pos(L, j), next = pos + 1;
        if (next < (uint32_t)L.length[j]) {
            lane_place(o, j, next);
        } else if (L.loop[j]) {
            lane_place(o, j, (uint32_t)L.loop_start[j]);
        } else {
            // It reads at pos once more, at this tick.
            lane_stop(L, j);
            lane_place(o, j, pos);
            lane_park(L, j, pos, L.base[j][(uint16_t)L.idx[j]]);
        }
    }
}

// Channel J's sample byte at its place in idx, with its driven value above
// it (see OrgelLanes::tab).
template <int J>
__attribute__((always_inline)) inline unsigned byte_at(const OrgelLanes& L, __m128i idx) {
    return L.base[J][(uint16_t)_mm_extract_epi16(idx, J)];
}

// Adds channel J's share of the filter input for its byte b to sum where
// it plays and is routed to the filter (bit J of act): the share of b where
// the channel refreshes (bit 2J of fresh), else that of its held byte, kept
// in fc (which only counts while the channel plays and is routed). Both
// tests are branches: act stays put between register writes, and fresh
// follows the hold count's short cycle.
template <int J>
__attribute__((always_inline)) inline void filter_share(OrgelLanes& L, unsigned b, unsigned fresh,
                                                        unsigned act, int32_t& sum) {
    if (!((act >> J) & 1)) return;
    if ((fresh >> 2 * J) & 1)
        sum += L.fc[J] = L.ftab[J][b];
    else
        sum += L.fc[J];
}

// The left, right and send sums of the channel outputs x in lanes 0-2 (and
// the send again in lane 3).
inline __m128i lane_sums(const OrgelLanes& L, __m128i x) {
    const __m128i l = _mm_madd_epi16(x, ld(L.w[0]));
    const __m128i r = _mm_madd_epi16(x, ld(L.w[1]));
    const __m128i s = _mm_madd_epi16(x, ld(L.w[2]));
    const __m128i lr = _mm_add_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r));
    const __m128i ss = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_add_epi32(_mm_unpacklo_epi64(lr, ss), _mm_unpackhi_epi64(lr, ss));
}

inline unsigned mask32(__m128i m) { return (unsigned)_mm_movemask_ps(_mm_castsi128_ps(m)); }

// x, or 0 in the lanes where c has its top bit set (c has no other bits
// set). The wide form is one variable shift, which gives 0 for any count
// above 31. The wide forms are written out, as their intrinsics (and the
// builtins behind them, for some compilers) may not appear in code also
// built for SSE2; they are only assembled in the AVX2 build of the lane
// tick.
template <bool Wide>
inline __m128i lane_clear(__m128i x, __m128i c) {
    if constexpr (Wide) {
        __m128i r;
        asm("vpsrlvd %2, %1, %0" : "=x"(r) : "x"(x), "x"(c));
        return r;
    } else
        return _mm_andnot_si128(_mm_srai_epi32(c, 31), x);
}

// Whether any lane of v has bit 27 set where the lane of mask has (mask
// has no other bits set).
template <bool Wide>
inline bool lane_any27(__m128i v, const int32_t (&mask)[4]) {
    if constexpr (Wide) {
        bool none;
        asm("vptest %2, %1" : "=@ccz"(none) : "x"(v), "m"(mask));
        return !none;
    } else
        return _mm_movemask_ps(_mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(v, ld(mask)), 4))) !=
               0;
}

// One tick on the lanes; the same steps as the plain tick. Wide: built for
// AVX2.
template <bool Wide>
__attribute__((always_inline)) inline void lane_tick(Orgel* o) {
    OrgelLanes& L = o->ln;
    const __m128i zero = _mm_setzero_si128();

    // Voices: accumulator, sync, test, noise edges.
    const __m128i A = ld(L.acc);
    const __m128i rose = _mm_andnot_si128(ld(L.prev), A); // bits that went 0 -> 1
    st(L.prev, A);
    // Lane k sees its modulator, voice k - 1 (voice 0 sees voice 3).
    const __m128i mrose = _mm_shuffle_epi32(rose, _MM_SHUFFLE(2, 1, 0, 3));
    const __m128i next = _mm_add_epi32(A, ld(L.freq));
    st(L.acc, lane_clear<Wide>(next, _mm_and_si128(mrose, ld(L.sync))));
    // Noise edges (bit 19 rose: bit 27 of rose) of the voices the tick
    // shifts (see OrgelLanes::edge_on) and envelope steps, both rare and
    // before the waveform and the output of this tick.
    if (lane_any27<Wide>(rose, L.edge_on))
        lane_noise_shifts(o, mask32(_mm_slli_epi32(_mm_and_si128(rose, ld(L.edge_on)), 4)));
    if (--L.env_wait == 0) lane_env_steps(o);

    // Waveforms from A: the triangle is bits 22-11 inverted by bit 23
    // (xor the modulator's bit 23 with ring modulation), the sawtooth bits
    // 23-12, the pulse high where the sawtooth reaches pw.
    const __m128i hi = _mm_srli_epi32(A, 20);
    // Ring modulation only counts for a triangle; without any, the
    // modulators' bits are not needed (a branch on the configuration).
    __m128i inv;
    if (L.ring_any)
        inv = _mm_srai_epi32(
            _mm_xor_si128(A,
                          _mm_and_si128(_mm_shuffle_epi32(A, _MM_SHUFFLE(2, 1, 0, 3)), ld(L.ring))),
            31);
    else
        inv = _mm_srai_epi32(A, 31);
    // (Bit 12 of the triangle is left over; the sawtooth term clears it.)
    const __m128i tri = _mm_srli_epi32(_mm_xor_si128(A, inv), 19);
    const __m128i pulse = _mm_cmpgt_epi16(hi, ld(L.pw));
    __m128i wave = _mm_and_si128(_mm_or_si128(tri, ld(L.o_tri)), _mm_or_si128(hi, ld(L.o_saw)));
    wave = _mm_and_si128(wave, _mm_and_si128(pulse, ld(L.noise)));

    // Voice outputs: (wave - 2048) x env in one madd (see OrgelLanes), then
    // the level; both factors fit 16 bits.
    const __m128i y = _mm_srai_epi32(_mm_madd_epi16(wave, ld(L.env)), 8);
    const __m128i vo = _mm_srai_epi32(_mm_madd_epi16(y, ld(L.level)), 4);
    // The left, right and filter sums of the voices in lanes 0-2: voices
    // 0-1 and 2-3 each spread over the lanes, times their weights.
    const __m128i v16 = _mm_packs_epi32(vo, vo);
    const __m128i syn = _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi32(v16, 0x00), ld(L.wv_lo)),
                                      _mm_madd_epi16(_mm_shuffle_epi32(v16, 0x55), ld(L.wv_hi)));

    if (L.pcm_rest) {
        // Resting channels: the voices alone feed the filter and the mix.
        filter_mix<Wide>(o, _mm_cvtsi128_si32(_mm_shuffle_epi32(syn, 2)), 0,
                         _mm_add_epi32(_mm_srai_epi32(syn, 4), ld(o->echo_e)));
        return;
    }

    // Channels: frac and its carry, which moves idx on by one; where idx
    // was at last the exact step runs instead.
    const __m128i fr = ld(L.frac);
    const __m128i carry = _mm_cmpgt_epi16(fr, ld(L.nrate));
    st(L.frac, _mm_add_epi16(fr, ld(L.rate)));
    const __m128i was = ld(L.idx);
    __m128i idx = _mm_sub_epi16(was, carry);
    st(L.idx, idx);
    // Two mask bits per channel.
    if (const unsigned m =
            (unsigned)_mm_movemask_epi8(_mm_and_si128(carry, _mm_cmpeq_epi16(was, ld(L.last))))) {
        lane_steps(o, m);
        idx = ld(L.idx);
    }

    // The bytes with their driven values (a channel that does not play
    // reads its stash, so raw needs no blend), in two chains of inserts.
    // The places come from the register, not from L.idx just stored: the
    // processor cannot pass a vector store on to narrow loads, which would
    // wait for it.
    const unsigned b0 = byte_at<0>(L, idx), b1 = byte_at<1>(L, idx), b2 = byte_at<2>(L, idx),
                   b3 = byte_at<3>(L, idx), b4 = byte_at<4>(L, idx), b5 = byte_at<5>(L, idx),
                   b6 = byte_at<6>(L, idx), b7 = byte_at<7>(L, idx);
    __m128i g0 = _mm_insert_epi16(zero, L.tab[0][b0], 0);
    __m128i g1 = _mm_insert_epi16(zero, L.tab[4][b4], 4);
    g0 = _mm_insert_epi16(g0, L.tab[1][b1], 1);
    g1 = _mm_insert_epi16(g1, L.tab[5][b5], 5);
    g0 = _mm_insert_epi16(g0, L.tab[2][b2], 2);
    g1 = _mm_insert_epi16(g1, L.tab[6][b6], 6);
    g0 = _mm_insert_epi16(g0, L.tab[3][b3], 3);
    g1 = _mm_insert_epi16(g1, L.tab[7][b7], 7);
    const __m128i got = _mm_or_si128(g0, g1);

    // The filter input in general registers, straight from the bytes: it
    // heads the longest chain of the tick (filter, drive, mix).
    const unsigned fm = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi16(ld(L.hold_count), zero));
    const unsigned act = L.act;
    const int32_t vs = _mm_cvtsi128_si32(_mm_shuffle_epi32(syn, 2));
    // Two sums, so that the shares that come in at once are added side by
    // side.
    int32_t s03 = 0, s47 = 0;
    filter_share<0>(L, b0, fm, act, s03);
    filter_share<4>(L, b4, fm, act, s47);
    filter_share<1>(L, b1, fm, act, s03);
    filter_share<5>(L, b5, fm, act, s47);
    filter_share<2>(L, b2, fm, act, s03);
    filter_share<6>(L, b6, fm, act, s47);
    filter_share<3>(L, b3, fm, act, s03);
    filter_share<7>(L, b7, fm, act, s47);
    const int32_t in = vs + (s03 + s47);
    const __m128i raw = got;
    st(L.raw, raw);

    // Bit reduction and hold.
    const __m128i hc = ld(L.hold_count);
    const __m128i fresh = _mm_cmpeq_epi16(hc, zero);
    const __m128i kept = ld(L.held);
    st(L.held, blend<Wide>(fresh, _mm_and_si128(raw, ld(L.crush)), kept));
    // Overdrive: out is the driven value of held (see OrgelLanes::held),
    // the high byte, which the bit reduction keeps; taken apart from held,
    // so that only one blend and the shift follow the fetch.
    const __m128i out = _mm_srai_epi16(blend<Wide>(fresh, raw, kept), 8);
    st(L.hold_count, blend<Wide>(fresh, ld(L.hold), _mm_sub_epi16(hc, ld(orgel_lk.h1))));

    // Sums: the channels' weights (0 where a channel does not play), and
    // the voices.
    const __m128i t = lane_sums(L, out);
    const int32_t send = _mm_cvtsi128_si32(_mm_shuffle_epi32(t, 2));
    // The echo's share joins the voices' sums, which are ready early.
    __m128i sv = _mm_add_epi32(_mm_srai_epi32(syn, 4), ld(o->echo_e));
    asm("" : "+x"(sv)); // keeps the compiler from moving this sum behind the channels' one
    filter_mix<Wide>(o, in, send, _mm_add_epi32(sv, _mm_srai_epi32(t, 8)));
}

void lane_tick_sse2(Orgel* o) { lane_tick<false>(o); }
__attribute__((target("avx2"))) void lane_tick_avx2(Orgel* o) { lane_tick<true>(o); }

bool have_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

} // namespace

void (*orgel_lane_tick)(Orgel*) = have_avx2() ? lane_tick_avx2 : lane_tick_sse2;

int orgel_lanes(int wide) {
    orgel_lane_tick = wide && have_avx2() ? lane_tick_avx2 : lane_tick_sse2;
    return orgel_lane_tick == lane_tick_avx2;
}

// The delay line read before and its write after the lane tick, whose
// sample fetches come first; the countdown to the next tick with echo phase
// 0 set.
void lanes_echo_tick(Orgel* o, uint8_t* sdram) {
    const int32_t in = o->echo_in;
    const bool step = orgel_echo_due(o, sdram);
    const int32_t value = step ? orgel_echo_read(o, sdram) : 0;
    echo_next(o);
    o->due = orgel_due_of(o->echo_phase);
    // Channels that stopped since come to rest here, a few ticks later.
    if (!o->ln.pcm_rest && !lanes_playing(o)) o->ln.pcm_rest = pcm_rests(o->ln);
    orgel_lane_tick(o);
    if (step) orgel_echo_write(o, sdram, value, in);
}

void lanes_rebase(Orgel* o) {
    for (int j = 0; j < 8; j++)
        if (o->ln.playing[j]) o->ln.base[j] = o->bank[o->ln.bank[j]];
}

bool lanes_playing(const Orgel* o) { return _mm_movemask_epi8(ld(o->ln.playing)) != 0; }

uint32_t lanes_pos(const Orgel* o, int j) { return lane_pos(o->ln, j); }
uint32_t lanes_wave(const Orgel* o, int k) { return lane_wave(o->ln, k); }

#else

// No lanes: a busy chip runs on the plain form.
int orgel_lanes(int wide) { return -1; }

#endif
