// The Orgel's fast form (idle tick and lanes) against its plain form: random
// register writes, reads, memory changes and ticks, with both output samples
// compared after every tick, the whole record at sync points, and the echo
// buffers at the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "orgel.h"

namespace {

struct Rng {
    uint64_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return uint32_t(s >> 16);
    }
    uint32_t below(uint32_t n) { return next() % n; }
    bool chance(uint32_t n) { return below(n) == 0; }
};

// First differing field of the two records, or an empty string.
// clang-format off
std::string differs(const Orgel& a, const Orgel& b) {
    char buf[96];
#define SAME(f, name, ...)                                                                   \
    if ((long long)(a.f) != (long long)(b.f)) {                                              \
        std::snprintf(buf, sizeof buf, name " %lld != %lld", __VA_ARGS__, (long long)(a.f), \
                      (long long)(b.f));                                                     \
        return buf;                                                                          \
    }
    for (int k = 0; k < 4; k++) {
#define V(x) SAME(v[k].x, "v[%d]." #x, k)
        V(freq) V(pw) V(ctrl) V(ad) V(sr) V(level) V(pan) V(acc) V(lfsr) V(msb) V(bit19) V(wave)
        V(env) V(env_state) V(rate_count) V(exp_count) V(prev_gate)
#undef V
    }
    for (int j = 0; j < 8; j++) {
#define P(x) SAME(p[j].x, "p[%d]." #x, j)
        P(start) P(length) P(loop_start) P(rate) P(volume) P(pan) P(loop) P(crush) P(hold)
        P(drive) P(echo_send) P(to_filter) P(playing) P(pos) P(frac) P(raw) P(held)
        P(hold_count) P(out)
#undef P
    }
#define G(x) SAME(x, #x "%s", "")
    G(cutoff) G(res_route) G(mode_vol) G(pcm_level) G(synth_send) G(synth_drive) G(lp) G(bp)
    G(hp) G(echo_len) G(echo_fb) G(echo_level) G(echo_bank) G(echo_phase) G(echo_restart)
    G(echo_index) G(echo_fill) G(echo_out) G(echo_in) G(out_left) G(out_right)
#undef G
#undef SAME
    return std::string();
}
// clang-format on

// Register values that reach the interesting corners more often than plain
// random bytes do.
uint8_t value(Rng& g) {
    static const uint8_t special[] = {0x00, 0x01, 0x02, 0x03, 0x07, 0x08, 0x0F, 0x10,
                                      0x11, 0x21, 0x41, 0x81, 0x15, 0x43, 0x85, 0x09,
                                      0x7F, 0x80, 0xF0, 0xFD, 0xFE, 0xFF};
    return g.chance(2) ? uint8_t(g.next()) : special[g.below(sizeof special)];
}

struct Scene {
    bool sdram, window;
    uint32_t ticks;
    uint32_t write_every; // mean ticks between register writes
    bool quiet;           // mostly zero writes and direct record changes,
                          // so that the chip falls idle and is woken
    bool swap;            // SD-RAM and window now and then come and go
                          // between ticks
};

// Direct changes of the fields that ticks move, on both records alike. Most
// of them leave an idle chip idle-looking (sync and ring bits, envelope,
// noise register) or change only what the idle check has to notice.
template <class R>
void poke(R& o, uint32_t what, uint32_t x) {
    const int k = int(x & 3), j = int(x & 7);
    const bool wild = (what >> 28) == 0;
    switch (what % 8) {
        case 0: o.v[k].ctrl = uint8_t((x >> 8) & (wild ? 0xFF : 0x06)); break;
        case 1: o.v[k].acc = (x >> 4) & 0xFFFFFF; break;
        case 2: o.v[k].wave = uint16_t(x >> 20); break;
        case 3: o.p[j].playing = wild; break;
        case 4: o.lp = wild ? int32_t(x >> 8) - 0x800000 : 0; break;
        case 5: o.v[k].env = uint8_t(x >> 8); break;
        case 6: o.echo_bank = wild ? uint8_t(x >> 8) : 0; break;
        default: o.v[k].lfsr = (x >> 8) & 0x7FFFFF; break;
    }
}

class OrgelDiff : public ::testing::TestWithParam<int> {};

TEST_P(OrgelDiff, SameStateAndSamplesAsPlainForm) {
    // clang-format off
    static const Scene scenes[] = {
        {true, true, 300000, 40, false, false},   {true, true, 300000, 400, false, true},
        {false, true, 200000, 60, false, false},  {true, false, 200000, 60, false, false},
        {false, false, 200000, 200, false, true}, {true, true, 300000, 5, false, false},
        {true, true, 300000, 3000, true, false},  {false, true, 300000, 800, true, true},
    };
    // clang-format on
    const Scene sc = scenes[GetParam() % 8];
    Rng g{0x9E3779B97F4A7C15ull * uint64_t(GetParam() + 1)};
    // Each scene once with each form of the lane code.
    const int wide = orgel_lanes(GetParam() >= 8);
    if (GetParam() >= 8 && !wide) std::printf("AVX2 fehlt: zweimal die SSE2-Form\n");
    const uint32_t sync_every = 1 + g.below(1000);

    std::vector<uint8_t> ram(0x40000), win(0x10000), sd_a(0x1000000), sd_b;
    for (uint8_t& b : ram) b = uint8_t(g.next());
    for (uint8_t& b : win) b = uint8_t(g.next());
    for (size_t i = 0; i < sd_a.size(); i += 4) {
        const uint32_t x = g.next();
        std::memcpy(&sd_a[i], &x, 4);
    }
    sd_b = sd_a;

    Orgel a, b;
    std::memset(&a, 0xA5, sizeof a); // reset must set everything
    std::memset(&b, 0x5A, sizeof b);
    orgel_reset(&a);
    orgel_reset(&b);
    orgel_form(&b, ORGEL_PLAIN);
    ASSERT_EQ(differs(a, b), "");

    // Sample starts near the region edges as well as anywhere.
    static const uint32_t edges[] = {0x000000, 0x03FFF0, 0x040000, 0xFCFFF8, 0xFD0000,
                                     0xFDFFF0, 0xFE0000, 0xFFFFF8, 0x3FFFFF};
    uint32_t idle_ticks = 0, rest_ticks = 0;
    bool use_sd = sc.sdram, use_win = sc.window;
    for (uint32_t t = 0; t < sc.ticks; t++) {
        if (sc.swap && g.chance(2000)) {
            if (g.chance(2))
                use_sd = !use_sd;
            else
                use_win = !use_win;
        }
        while (g.chance(sc.write_every)) {
            const int page = int(g.below(2));
            uint8_t reg = uint8_t(g.next());
            uint8_t v = sc.quiet && !g.chance(8) ? 0 : value(g);
            if (g.chance(4)) {
                // A whole start address near an edge, or a short length.
                const int j = int(g.below(4));
                const uint32_t s = edges[g.below(sizeof edges / 4)] + g.below(32);
                for (int i = 0; i < 3; i++) {
                    orgel_wr(&a, page, uint8_t(0x80 + 16 * j + i), uint8_t(s >> (8 * i)));
                    orgel_wr(&b, page, uint8_t(0x80 + 16 * j + i), uint8_t(s >> (8 * i)));
                }
                reg = uint8_t(0x80 + 16 * j + 3);
                v = uint8_t(g.below(24));
            }
            orgel_wr(&a, page, reg, v);
            orgel_wr(&b, page, reg, v);
            const uint8_t rr = uint8_t(g.next());
            ASSERT_EQ(orgel_rd(&a, page, rr), orgel_rd(&b, page, rr))
                << "tick " << t << " page " << page << " reg " << int(rr);
        }
        if (sc.quiet && g.chance(1000)) {
            const uint32_t what = g.next(), x = g.next();
            orgel_sync(&a); // the record is the caller's until the next tick
            poke(a, what, x);
            poke(b, what, x);
        }
        if (g.chance(64)) {
            // The processor changes memory between ticks.
            const uint8_t x = uint8_t(g.next());
            ram[g.below(0x40000)] = x;
            win[g.below(0x10000)] = x;
            const uint32_t s = g.below(0x1000000);
            sd_a[s] = sd_b[s] = x;
        }
        orgel_tick(&a, ram.data(), use_sd ? sd_a.data() : nullptr, use_win ? win.data() : nullptr);
        orgel_tick(&b, ram.data(), use_sd ? sd_b.data() : nullptr, use_win ? win.data() : nullptr);
        ASSERT_EQ(a.out_left, b.out_left) << "tick " << t;
        ASSERT_EQ(a.out_right, b.out_right) << "tick " << t;
        idle_ticks += a.idle != IDLE_OFF;
        rest_ticks += a.idle == IDLE_RESTING;
        ASSERT_FALSE(b.live || b.idle) << "the plain form takes no shortcut";
        // The live state answers reads at any tick; the whole record is
        // compared at sync points, now and then, so that the chip also runs
        // long stretches without one.
        const uint8_t rr = uint8_t(g.next());
        const int rp = int(rr & 1);
        ASSERT_EQ(orgel_rd(&a, rp, rr), orgel_rd(&b, rp, rr))
            << "tick " << t << " page " << rp << " reg " << int(rr);
        if (g.chance(sync_every) || t + 1 == sc.ticks) {
            orgel_sync(&a);
            const std::string d = differs(a, b);
            ASSERT_EQ(d, "") << "tick " << t;
        } else if (t % 997 == 500) {
            // The machine's end of frame: the chip shows its record and
            // runs on as it was (on the lanes, idle or resting).
            orgel_stand(&a);
            ASSERT_EQ(differs(a, b), "") << "tick " << t;
        }
    }
    ASSERT_TRUE(sd_a == sd_b) << "echo buffer in SD-RAM";
    if (sc.quiet) {
        EXPECT_GT(idle_ticks, 1000u) << "the chip hardly fell idle";
        EXPECT_GT(rest_ticks, 1000u) << "the envelopes hardly came to rest";
    }
    orgel_lanes(1);
}

INSTANTIATE_TEST_SUITE_P(Random, OrgelDiff, ::testing::Range(0, 16));

// Channels that run for long stretches between register writes: past the
// chip's step countdown (more than $7FFF samples), across bank and memory
// boundaries (RAM into SD-RAM, into and out of the window, the top of the
// 24-bit space) and through loops, with the whole record compared at
// sync points in between.
TEST(OrgelDiffLong, LongSamplesAcrossBanksAndLoops) {
    struct Ch {
        uint32_t start, length, loop_start;
        uint16_t rate;
        uint8_t ctl; // +$B: 3 play with loop, 1 play once
    };
    static const Ch chans[8] = {
        {0x03F000, 0x030000, 0x000100, 0xFFFF, 3}, {0xFCF800, 0x012000, 0x000000, 0xF000, 3},
        {0xFFF000, 0x020000, 0x008000, 0xFFFF, 3}, {0x000000, 0x009000, 0x008FFF, 0x8000, 3},
        {0x01FFFE, 0x000004, 0x000001, 0xFFFF, 3}, {0xFDFF00, 0x00A000, 0x000000, 0xC000, 1},
        {0x123456, 0x100000, 0x0FFFFF, 0x4321, 3}, {0x3FFFF0, 0x008800, 0x000000, 0xFFFF, 1},
    };
    std::vector<uint8_t> ram(0x40000), win(0x10000), sd(0x1000000);
    Rng g{12345};
    for (uint8_t& b : ram) b = uint8_t(g.next());
    for (uint8_t& b : win) b = uint8_t(g.next());
    for (uint8_t& b : sd) b = uint8_t(g.next());
    for (int wide = 0; wide < 2; wide++) {
        orgel_lanes(wide);
        Orgel a, b;
        orgel_reset(&a);
        orgel_reset(&b);
        orgel_form(&b, ORGEL_PLAIN);
        auto w = [&](int page, uint8_t reg, uint8_t v) {
            orgel_wr(&a, page, reg, v);
            orgel_wr(&b, page, reg, v);
        };
        for (int j = 0; j < 8; j++) {
            const Ch& c = chans[j];
            const int page = j >= 4;
            const uint8_t r = uint8_t(0x80 + 0x10 * (j & 3)), e = uint8_t(0xC0 + 0x10 * (j & 3));
            // clang-format off
            const uint8_t regs[][2] = {
                {0x0, uint8_t(c.start)},       {0x1, uint8_t(c.start >> 8)},
                {0x2, uint8_t(c.start >> 16)}, {0x3, uint8_t(c.length)},
                {0x4, uint8_t(c.length >> 8)}, {0xE, uint8_t(c.length >> 16)},
                {0x5, uint8_t(c.loop_start)},  {0x6, uint8_t(c.loop_start >> 8)},
                {0xF, uint8_t(c.loop_start >> 16)}, {0x7, uint8_t(c.rate)},
                {0x8, uint8_t(c.rate >> 8)},   {0xA, uint8_t(0x1F + 0x22 * j)},
            };
            // clang-format on
            for (const auto& rv : regs) w(page, uint8_t(r + rv[0]), rv[1]);
            w(page, uint8_t(e + 0), uint8_t(j));     // crush
            w(page, uint8_t(e + 1), uint8_t(j & 3)); // hold
            w(page, uint8_t(e + 2), uint8_t(2 * j)); // drive
            w(page, uint8_t(e + 4), uint8_t(j & 1)); // to the filter
            w(page, uint8_t(r + 0xB), c.ctl);
        }
        w(0, 0x43, 0x7F);
        for (uint32_t t = 0; t < 200000; t++) {
            if (t % 5000 == 0) sd[g.below(0x1000000)] = uint8_t(t >> 3); // memory changes too
            orgel_tick(&a, ram.data(), sd.data(), win.data());
            orgel_tick(&b, ram.data(), sd.data(), win.data());
            ASSERT_EQ(a.out_left, b.out_left) << "tick " << t << " lanes " << wide;
            ASSERT_EQ(a.out_right, b.out_right) << "tick " << t << " lanes " << wide;
            if (t % 9973 == 0) {
                orgel_sync(&a);
                ASSERT_EQ(differs(a, b), "") << "tick " << t << " lanes " << wide;
            }
        }
        orgel_sync(&a);
        ASSERT_EQ(differs(a, b), "") << "lanes " << wide;
    }
    orgel_lanes(1);
}

} // namespace

// The chip in its fast and in its plain form from reset, written and ticked
// alike on the same memories.
struct Both {
    Orgel a;
    Orgel b;
    std::vector<uint8_t>&ram, &sd, &win;
    Both(std::vector<uint8_t>& r, std::vector<uint8_t>& s, std::vector<uint8_t>& w)
        : ram(r), sd(s), win(w) {
        orgel_reset(&a);
        orgel_reset(&b);
        orgel_form(&b, ORGEL_PLAIN);
    }
    void wr(int page, uint8_t reg, uint8_t v) {
        orgel_wr(&a, page, reg, v);
        orgel_wr(&b, page, reg, v);
    }
    void tick() {
        orgel_tick(&a, ram.data(), sd.data(), win.data());
        orgel_tick(&b, ram.data(), sd.data(), win.data());
    }
};

// Pulse widths set on the record directly, where nothing masks them to 12
// bits: from 0 (always high) past $FFF (never high) to the top of the
// field, on a pulse voice and on a pulse and sawtooth voice swept through
// a whole cycle, in both lane forms. Register writes only reach the
// widths up to $FFF.
TEST(OrgelDiffVoice, PulseWidthsSetOnTheRecordAsPlainForm) {
    static const uint16_t widths[] = {0x0000, 0x0001, 0x07FF, 0x0FFF, 0x1000,
                                      0x1001, 0x7FFF, 0x8000, 0x8001, 0xFFFF};
    std::vector<uint8_t> ram(0x40000), win(0x10000), sd(0x1000000);
    for (int wide = 0; wide < 2; wide++) {
        orgel_lanes(wide);
        for (const uint16_t pw : widths) {
            Both p(ram, sd, win);
            for (int k = 0; k < 2; k++) {
                const uint8_t r = uint8_t(0x10 * k);
                p.wr(0, r + 0x1, 0x40);                 // a cycle in 1024 ticks
                p.wr(0, r + 0x5, 0x00);                 // fastest attack
                p.wr(0, r + 0x6, 0xF0);                 // full sustain
                p.wr(0, r + 0x4, k == 0 ? 0x41 : 0x61); // pulse; pulse and sawtooth
            }
            p.tick();
            orgel_sync(&p.a); // the record is the caller's until the next tick
            p.a.v[0].pw = p.b.v[0].pw = pw;
            p.a.v[1].pw = p.b.v[1].pw = pw;
            for (int t = 0; t < 1100; t++) {
                p.tick();
                ASSERT_EQ(p.a.out_left, p.b.out_left)
                    << "tick " << t << " pw " << pw << " lanes " << wide;
                ASSERT_EQ(p.a.out_right, p.b.out_right) << "tick " << t << " pw " << pw;
                ASSERT_EQ(orgel_rd(&p.a, 0, 0x0A), orgel_rd(&p.b, 0, 0x0A)) << "tick " << t;
                ASSERT_EQ(orgel_rd(&p.a, 0, 0x1A), orgel_rd(&p.b, 0, 0x1A)) << "tick " << t;
            }
            orgel_sync(&p.a);
            ASSERT_EQ(differs(p.a, p.b), "") << "pw " << pw << " lanes " << wide;
        }
    }
    orgel_lanes(1);
}

// Noise registers of voices run for long stretches without a register
// write: the machine's end of frame (orgel_stand) and the final sync must
// show them as the plain form has them, for voices whose noise is heard and
// for those whose noise is not (with and without sync, the fastest and the
// slowest envelope, the test bit), in both lane forms.
TEST(OrgelDiffVoice, NoiseRegistersOverLongStretchesAsPlainForm) {
    struct Case {
        uint8_t ctrl[4], freq_hi[4], ad[4];
    };
    static const Case cases[] = {
        {{0x11, 0x21, 0x43, 0x81}, {0xFF, 0x30, 0x50, 0x70}, {0xF0, 0xF0, 0xF0, 0xF0}},
        {{0x11, 0x21, 0x43, 0x85}, {0x10, 0xFF, 0x01, 0x70}, {0x00, 0x00, 0x00, 0x00}},
        {{0x41, 0x23, 0x08, 0x13}, {0xFF, 0xFF, 0xFF, 0xFF}, {0xD0, 0x90, 0x00, 0xF0}},
        {{0x00, 0x81, 0x10, 0x80}, {0x80, 0x08, 0x00, 0x7F}, {0x50, 0xF0, 0xF0, 0x10}},
    };
    std::vector<uint8_t> ram(0x40000), win(0x10000), sd(0x1000000);
    for (int wide = 0; wide < 2; wide++) {
        orgel_lanes(wide);
        for (size_t c = 0; c < sizeof cases / sizeof cases[0]; c++) {
            const Case& cs = cases[c];
            Both p(ram, sd, win);
            for (int k = 0; k < 4; k++) {
                const uint8_t r = uint8_t(0x10 * k);
                p.wr(0, r + 0x0, uint8_t(0x35 + 16 * k));
                p.wr(0, r + 0x1, cs.freq_hi[k]);
                p.wr(0, r + 0x5, cs.ad[k]);
                p.wr(0, r + 0x6, 0xF4);
                p.wr(0, r + 0x4, cs.ctrl[k]);
            }
            for (int t = 0; t < 100000; t++) {
                p.tick();
                ASSERT_EQ(p.a.out_left, p.b.out_left)
                    << "tick " << t << " case " << c << " lanes " << wide;
                if (t % 16667 == 16666) {
                    orgel_stand(&p.a);
                    ASSERT_EQ(differs(p.a, p.b), "")
                        << "tick " << t << " case " << c << " lanes " << wide;
                }
            }
            orgel_sync(&p.a);
            ASSERT_EQ(differs(p.a, p.b), "") << "case " << c << " lanes " << wide;
        }
    }
    orgel_lanes(1);
}

// The filter, the synth drive and the limit at the edges of their ranges:
// states next to the 28-bit wrap with a full-scale input, through each
// output selection, with and without the drive, in both lane forms. Random
// writes seldom bring the state there, nor the sums to the upper limit.
TEST(OrgelDiffFilter, StatesAtTheWrapAsPlainForm) {
    // clang-format off
    static const int32_t states[][3] = {
        // lp, bp, hp
        {0x7FFFFFF, 0x7FFFFFF, 0x7FFFFFF},  {-0x8000000, -0x8000000, -0x8000000},
        {0x7FFFFFF, -0x8000000, 0},         {-0x8000000, 0x7FFFFFF, 0x1234567},
        {0x7FFF000, 0x7FFFFF0, -0x7FFFFFF}, {-0x7FFF000, -0x7FFFFF0, 0x7FFFFFF},
        {0x4000000, 0x3FFFFFF, -0x4000000}, {1, -1, 0},
    };
    // clang-format on
    struct Setup {
        uint16_t cutoff;
        uint8_t res_route, mode_vol, drive;
        uint8_t sample; // every channel's constant byte
        uint8_t direct; // synth drive and send set on the record beyond 4 bits (0: not)
    };
    static const Setup setups[] = {
        {0x7FF, 0xF0, 0x7F, 0, 0x7F, 0},    // the wrapped coefficient, most resonance, all outputs
        {0x000, 0x00, 0x1F, 15, 0x80, 0},   // the smallest coefficient, low pass, most drive
        {0x67B, 0x80, 0x2F, 3, 0x7F, 0},    // the top coefficient before the wrap, band pass
        {0x400, 0x40, 0x4F, 1, 0x80, 0},    // high pass, least drive
        {0x233, 0x20, 0x78, 7, 0x64, 0},    // all outputs at volume 8
        {0x233, 0x20, 0x7F, 0, 0x80, 0x30}, // a drive of 16 and more on the record
        {0x7FF, 0xA0, 0x3F, 0, 0x7F, 0xFF},
    };
    std::vector<uint8_t> ram(0x40000), win(0x10000), sd(0x1000000);
    for (int wide = 0; wide < 2; wide++) {
        orgel_lanes(wide);
        for (const Setup& s : setups) {
            for (const auto& st : states) {
                Both p(ram, sd, win);
                Orgel& a = p.a;
                Orgel& b = p.b;
                for (int j = 0; j < 8; j++) {
                    const int page = j >= 4;
                    const uint8_t r = uint8_t(0x80 + 0x10 * (j & 3)),
                                  e = uint8_t(0xC0 + 0x10 * (j & 3));
                    ram[0x100 + j] = s.sample;
                    p.wr(page, r + 0x0, uint8_t(0x100 + j));
                    p.wr(page, r + 0x1, 0x01);
                    p.wr(page, r + 0x3, 1);     // length 1, looping: the byte stays
                    p.wr(page, e + 0x4, j < 6); // six channels into the filter, two past it
                    p.wr(page, e + 0x3, 15);
                    p.wr(page, r + 0xB, 0x03);
                }
                p.wr(0, 0x40, uint8_t(s.cutoff));
                p.wr(0, 0x41, uint8_t(s.cutoff >> 8));
                p.wr(0, 0x42, s.res_route);
                p.wr(0, 0x43, s.mode_vol);
                p.wr(0, 0x44, 15);
                p.wr(0, 0x45, 15);
                p.wr(0, 0x46, s.drive);
                p.tick();
                orgel_sync(&a); // the record is the caller's until the next tick
                a.lp = b.lp = st[0];
                a.bp = b.bp = st[1];
                a.hp = b.hp = st[2];
                if (s.direct) {
                    a.synth_drive = b.synth_drive = s.direct;
                    a.synth_send = b.synth_send = uint8_t(s.direct - 0x10);
                }
                for (int t = 0; t < 64; t++) {
                    p.tick();
                    ASSERT_EQ(a.out_left, b.out_left) << "tick " << t << " lanes " << wide;
                    ASSERT_EQ(a.out_right, b.out_right) << "tick " << t << " lanes " << wide;
                }
                orgel_sync(&a);
                ASSERT_EQ(differs(a, b), "") << "lanes " << wide << " lp " << st[0];
            }
        }
    }
    orgel_lanes(1);
}

// A chip whose form changes while it runs (on the lanes, idle, or between
// register writes) goes on as one that ran on the plain form throughout,
// and orgel_reset keeps the form.
TEST(OrgelDiffForm, SwitchedWhileRunningAsPlainForm) {
    std::vector<uint8_t> ram(0x40000), win(0x10000), sd_a(0x1000000), sd_b(0x1000000);
    Rng g{77};
    for (uint8_t& b : ram) b = uint8_t(g.next());
    Orgel a, b;
    orgel_reset(&a);
    orgel_reset(&b);
    orgel_form(&b, ORGEL_PLAIN);
    uint32_t switches = 0, live_switches = 0, idle_switches = 0;
    for (uint32_t t = 0; t < 200000; t++) {
        // Bursts of writes (the chip busy) and pauses after a reset, in
        // which the chip falls idle.
        if ((t / 20000) % 2 == 0) {
            if (g.chance(50)) {
                const int page = int(g.below(2));
                const uint8_t reg = uint8_t(g.next()), v = value(g);
                orgel_wr(&a, page, reg, v);
                orgel_wr(&b, page, reg, v);
            }
        } else if (t % 20000 == 0) {
            orgel_reset(&a);
            orgel_reset(&b);
            ASSERT_EQ(b.form, ORGEL_PLAIN);
        }
        if (g.chance(3000)) {
            live_switches += a.live;
            idle_switches += a.idle;
            switches++;
            orgel_form(&a, a.form == ORGEL_PLAIN ? ORGEL_FAST : ORGEL_PLAIN);
        }
        orgel_tick(&a, ram.data(), sd_a.data(), win.data());
        orgel_tick(&b, ram.data(), sd_b.data(), win.data());
        ASSERT_EQ(a.out_left, b.out_left) << "tick " << t << " form " << int(a.form);
        ASSERT_EQ(a.out_right, b.out_right) << "tick " << t;
        const uint8_t rr = uint8_t(g.next());
        ASSERT_EQ(orgel_rd(&a, rr & 1, rr), orgel_rd(&b, rr & 1, rr)) << "tick " << t;
    }
    orgel_sync(&a);
    ASSERT_EQ(differs(a, b), "");
    ASSERT_TRUE(sd_a == sd_b);
    if (orgel_lanes(1) >= 0) {
        EXPECT_GT(live_switches, 0u) << "never switched on the lanes";
    }
    EXPECT_GT(idle_switches, 0u) << "never switched while idle";
    std::printf("%u Wechsel, %u auf den Bahnen, %u im Leerlauf\n", switches, live_switches,
                idle_switches);
}

// Channels that have stopped, with a voice still sounding so that the chip
// stays on the lanes: a change of crush, drive or hold on a stopped channel
// moves held and out at the next tick (the lanes leave the channels out
// only while they are settled), in both lane forms.
TEST(OrgelDiffPcm, StoppedChannelsTakeEffectChangesAsPlainForm) {
    struct Change {
        uint8_t reg, value; // effect register of channel 2, value
    };
    static const Change changes[] = {{0x0, 3}, {0x0, 7}, {0x2, 15}, {0x2, 1}, {0x1, 2}, {0x1, 0}};
    std::vector<uint8_t> ram(0x40000), win(0x10000), sd(0x1000000);
    for (int i = 0; i < 64; i++) ram[0x3000 + i] = uint8_t(0x37 + 29 * i);
    for (int wide = 0; wide < 2; wide++) {
        orgel_lanes(wide);
        for (const Change& c : changes) {
            Both p(ram, sd, win);
            p.wr(0, 0x01, 0x20); // voice 0: a gated sawtooth
            p.wr(0, 0x05, 0x00);
            p.wr(0, 0x06, 0xF0);
            p.wr(0, 0x04, 0x21);
            p.wr(0, 0xA0, 0x00); // channel 2: 64 bytes at $3000, once
            p.wr(0, 0xA1, 0x30);
            p.wr(0, 0xA3, 64);
            p.wr(0, 0xA8, 0x80);
            p.wr(0, 0xAB, 0x01);
            for (int t = 0; t < 400; t++) p.tick(); // played out, at rest
            p.wr(0, uint8_t(0xE0 + c.reg), c.value);
            for (int t = 0; t < 100; t++) {
                p.tick();
                ASSERT_EQ(p.a.out_left, p.b.out_left) << "tick " << t;
                if (t % 10 == 9) {
                    orgel_stand(&p.a);
                    ASSERT_EQ(differs(p.a, p.b), "")
                        << "tick " << t << " reg " << int(c.reg) << " lanes " << wide;
                }
            }
        }
    }
    orgel_lanes(1);
}
