// Orgel chip tests on a bare record with its own RAM, window and SD-RAM.
#include "orgel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Envelope periods and decay dividers as the chip documents them, used to
// predict durations.
// clang-format off
constexpr int PER[16] = {9,    32,   63,   95,   149,   220,   267,   313,
                         392,  977,  1954, 3126, 3907, 11720, 19532, 31251};
// clang-format on

struct Chip : ::testing::Test {
    Orgel o;
    // RAM answers sample addresses from $000000 to $03FFFF, the window answers bank $FD, and
    // SD-RAM spans the whole 24-bit space. The vectors start zeroed for each test, but orgel_reset
    // does not touch them, so bytes planted in one loop pass are still there in the next.
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x40000);
    std::vector<uint8_t> win = std::vector<uint8_t>(0x10000);
    std::vector<uint8_t> sd = std::vector<uint8_t>(0x1000000);
    // When false, tick() passes a null pointer for the SD-RAM, which is how the chip is told that
    // none is fitted.
    bool with_sdram = true;

    void SetUp() override { orgel_reset(&o); }
    // Register access by I/O address ($C5xx or $CCxx).
    void w(uint16_t a, uint8_t v) { orgel_wr(&o, (a >> 8) == 0xCC, uint8_t(a), v); }
    uint8_t r(uint16_t a) const { return orgel_rd(&o, (a >> 8) == 0xCC, uint8_t(a)); }
    // Ticks, then the record is brought up to date for the checks (and for
    // direct changes before the next tick).
    void tick(int n = 1) {
        // The sync below runs once after all n ticks, so states in between are not visible. A test
        // that has to watch each tick calls tick() in its own loop.
        for (int i = 0; i < n; i++)
            orgel_tick(&o, ram.data(), with_sdram ? sd.data() : nullptr, win.data());
        orgel_sync(&o);
    }
    // Registers of voice k start at $C500 + $10 x k, so voice(2, 9) is $C529.
    static uint16_t voice(int k, int reg) { return uint16_t(0xC500 + 0x10 * k + reg); }
    // Channels 0-3 sit on page $C5 and 4-7 on page $CC, both from $80. For j = 5 the low two bits
    // give 1, so pcm(5, 0) is $CC90.
    static uint16_t pcm(int j, int reg) {
        return uint16_t((j < 4 ? 0xC580 : 0xCC80) + 0x10 * (j & 3) + reg);
    }
    // Effect registers use the same split by page, starting at $C0: fx(5, 0) is $CCD0.
    static uint16_t fx(int j, int reg) {
        return uint16_t((j < 4 ? 0xC5C0 : 0xCCC0) + 0x10 * (j & 3) + reg);
    }
    // Programs a whole channel and starts it. The order matters twice: the low bytes of length and
    // loop start clear their upper bytes, so they go first, and the control write goes last
    // because a start with length zero is refused.
    void set_pcm(int j, uint32_t start, uint32_t len, uint16_t rate, bool loop = false,
                 uint32_t loop_start = 0) {
        w(pcm(j, 0), uint8_t(start));
        w(pcm(j, 1), uint8_t(start >> 8));
        w(pcm(j, 2), uint8_t(start >> 16));
        w(pcm(j, 3), uint8_t(len));
        w(pcm(j, 4), uint8_t(len >> 8));
        w(pcm(j, 0xE), uint8_t(len >> 16));
        w(pcm(j, 5), uint8_t(loop_start));
        w(pcm(j, 6), uint8_t(loop_start >> 8));
        w(pcm(j, 0xF), uint8_t(loop_start >> 16));
        w(pcm(j, 7), uint8_t(rate));
        w(pcm(j, 8), uint8_t(rate >> 8));
        // Bit 0 starts the channel and bit 1 makes it loop.
        w(pcm(j, 0xB), loop ? 3 : 1);
    }
    // Reads the position back through the registers. Offset +$E has two roles: written, it takes
    // the top byte of the length; read, it gives the top byte of the position.
    uint32_t pos(int j) const {
        return r(pcm(j, 0xC)) | r(pcm(j, 0xD)) << 8 | uint32_t(r(pcm(j, 0xE))) << 16;
    }
    // A voice whose output is its envelope alone: pulse with width 0 is $FFF.
    void dc_voice(int k, uint8_t ad, uint8_t sr) {
        w(voice(k, 2), 0);
        w(voice(k, 3), 0);
        w(voice(k, 5), ad);
        w(voice(k, 6), sr);
        // Pulse plus gate, written after the rates so that the attack runs with them from its
        // first tick.
        w(voice(k, 4), 0x41);
    }
};

// ---------------------------------------------------------------- registers

struct MaskCase {
    uint16_t addr;
    uint8_t value;
    // Reads the record itself, since few registers can be read back through the chip.
    std::function<uint32_t(const Orgel&)> field;
    uint32_t expect;
};

TEST_F(Chip, RegisterWritesAreMaskedToTheirFields) {
    // The expected value is the whole field, not just the byte written. Writing $FF to $C541
    // leaves the cutoff at $700: three bits survive the mask and the low byte is still zero from
    // the reset. Crush is not a plain mask, as 8 and $FF both store 0, and the filter switch takes
    // bit 0 alone.
    const MaskCase cases[] = {
        {0xC500, 0x34, [](const Orgel& o) { return o.v[0].freq; }, 0x0034},
        {0xC511, 0xAB, [](const Orgel& o) { return o.v[1].freq; }, 0xAB00},
        {0xC522, 0xFF, [](const Orgel& o) { return o.v[2].pw; }, 0x0FF},
        {0xC533, 0xFF, [](const Orgel& o) { return o.v[3].pw; }, 0xF00},
        {0xC504, 0xFF, [](const Orgel& o) { return o.v[0].ctrl; }, 0xFF},
        {0xC505, 0xA7, [](const Orgel& o) { return o.v[0].ad; }, 0xA7},
        {0xC506, 0x5C, [](const Orgel& o) { return o.v[0].sr; }, 0x5C},
        {0xC507, 0xF3, [](const Orgel& o) { return o.v[0].level; }, 3},
        {0xC508, 0x2E, [](const Orgel& o) { return o.v[0].pan; }, 0x2E},
        {0xC540, 0xFF, [](const Orgel& o) { return o.cutoff; }, 0x0FF},
        {0xC541, 0xFF, [](const Orgel& o) { return o.cutoff; }, 0x700},
        {0xC542, 0xF5, [](const Orgel& o) { return o.res_route; }, 0xF5},
        {0xC543, 0xFF, [](const Orgel& o) { return o.mode_vol; }, 0xFF},
        {0xC544, 0xFF, [](const Orgel& o) { return o.pcm_level; }, 15},
        {0xC545, 0x37, [](const Orgel& o) { return o.synth_send; }, 7},
        {0xC546, 0xF9, [](const Orgel& o) { return o.synth_drive; }, 9},
        {0xC550, 0xFF, [](const Orgel& o) { return o.echo_len; }, 0x00FF},
        {0xC551, 0xFF, [](const Orgel& o) { return o.echo_len; }, 0x7F00},
        {0xC552, 0xFF, [](const Orgel& o) { return o.echo_fb; }, 15},
        {0xC553, 0xF4, [](const Orgel& o) { return o.echo_level; }, 4},
        {0xC554, 0xFE, [](const Orgel& o) { return o.echo_bank; }, 0xFE},
        {0xC582, 0xFF, [](const Orgel& o) { return o.p[0].start; }, 0xFF0000},
        {0xC597, 0x12, [](const Orgel& o) { return o.p[1].rate; }, 0x0012},
        {0xC5A8, 0x34, [](const Orgel& o) { return o.p[2].rate; }, 0x3400},
        {0xC5B9, 0xFF, [](const Orgel& o) { return o.p[3].volume; }, 63},
        {0xCC8A, 0x5A, [](const Orgel& o) { return o.p[4].pan; }, 0x5A},
        {0xCCF0, 0x07, [](const Orgel& o) { return o.p[7].crush; }, 7},
        {0xCCF0, 0x08, [](const Orgel& o) { return o.p[7].crush; }, 0},
        {0xC5C0, 0xFF, [](const Orgel& o) { return o.p[0].crush; }, 0},
        {0xC5D1, 0xC8, [](const Orgel& o) { return o.p[1].hold; }, 0xC8},
        {0xCCC2, 0xFF, [](const Orgel& o) { return o.p[4].drive; }, 15},
        {0xCCD3, 0x3B, [](const Orgel& o) { return o.p[5].echo_send; }, 11},
        {0xCCE4, 0xFE, [](const Orgel& o) { return o.p[6].to_filter; }, 0},
        {0xCCE4, 0x03, [](const Orgel& o) { return o.p[6].to_filter; }, 1},
    };
    for (const MaskCase& c : cases) {
        // Without a fresh reset the other byte of a two-byte field would carry over from an
        // earlier case.
        orgel_reset(&o);
        w(c.addr, c.value);
        EXPECT_EQ(c.field(o), c.expect) << std::hex << "$" << c.addr << " <- $" << int(c.value);
    }
}

TEST_F(Chip, EchoLengthAndBankWritesRestartTheEcho) {
    for (uint16_t a : {0xC550, 0xC551, 0xC554}) {
        // The reset leaves this flag set, so it has to be cleared before a write can be seen to
        // raise it.
        o.echo_restart = 0;
        w(a, 1);
        EXPECT_EQ(o.echo_restart, 1) << std::hex << a;
    }
    // Feedback and level may change while the echo runs; neither write raises the flag.
    o.echo_restart = 0;
    w(0xC552, 1);
    w(0xC553, 1);
    EXPECT_EQ(o.echo_restart, 0);
}

TEST_F(Chip, LengthAndLoopLowBytesClearTheUpperBytes) {
    w(pcm(0, 3), 0x11);
    w(pcm(0, 4), 0x22);
    w(pcm(0, 0xE), 0x33);
    EXPECT_EQ(o.p[0].length, 0x332211u);
    w(pcm(0, 3), 0x44); // after +$4: the middle byte is lost
    // The top byte $33 is lost as well, so a length has to be written from its low byte upwards.
    EXPECT_EQ(o.p[0].length, 0x000044u);

    w(pcm(0, 5), 0x55);
    w(pcm(0, 6), 0x66);
    w(pcm(0, 0xF), 0x77);
    EXPECT_EQ(o.p[0].loop_start, 0x776655u);
    w(pcm(0, 5), 0x88);
    EXPECT_EQ(o.p[0].loop_start, 0x000088u);
}

TEST_F(Chip, ReadableRegistersAndEverythingElseReadsFF) {
    o.v[2].env = 0x9C;
    // The register shows the top eight of the twelve bits, so $ABC reads as $AB.
    o.v[2].wave = 0xABC;
    o.p[1].playing = 1;
    o.p[1].pos = 0x123456;
    o.p[6].pos = 0xFEDCBA;
    // Sweeps both pages with $FF as the default answer and then carves out the readable registers:
    // envelope and wave of the four voices on the first page, and four registers per PCM channel
    // on both.
    for (int page = 0; page < 2; page++) {
        for (int reg = 0; reg < 256; reg++) {
            uint16_t a = uint16_t((page ? 0xCC00 : 0xC500) + reg);
            uint8_t expect = 0xFF;
            if (a == voice(2, 9)) expect = 0x9C;
            if (a == voice(2, 0xA)) expect = 0xAB;
            if (!page && reg < 0x40 && (reg & 15) == 9) expect = reg == 0x29 ? 0x9C : 0;
            if (!page && reg < 0x40 && (reg & 15) == 0xA) expect = reg == 0x2A ? 0xAB : 0;
            if (reg >= 0x80 && reg < 0xC0) {
                // The channel comes from the page and the high digit: $B2 on the second page gives
                // 4 + 3 = 7.
                int j = (page ? 4 : 0) + ((reg - 0x80) >> 4);
                const OrgelPcm& p = o.p[j];
                switch (reg & 15) {
                    case 0xB: expect = p.playing; break;
                    case 0xC: expect = uint8_t(p.pos); break;
                    case 0xD: expect = uint8_t(p.pos >> 8); break;
                    case 0xE: expect = uint8_t(p.pos >> 16); break;
                }
            }
            EXPECT_EQ(r(a), expect) << std::hex << "$" << a;
        }
    }
    // Literal values, independent of the expectations computed from the record in the loop above.
    EXPECT_EQ(r(pcm(1, 0xC)), 0x56);
    EXPECT_EQ(r(pcm(6, 0xE)), 0xFE);
}

TEST_F(Chip, SecondPageVoiceAndGlobalAreaIsIgnored) {
    Orgel before = o;
    // Offsets $00-$7F carry voices, filter and echo on the first page. On the second page they
    // must leave the whole record unchanged, byte for byte.
    for (int reg = 0; reg < 0x80; reg++) orgel_wr(&o, 1, uint8_t(reg), 0xFF);
    EXPECT_EQ(std::memcmp(&before, &o, sizeof o), 0);
}

// After orgel_sync the record may be changed directly: the next tick
// takes the change up, derived mix factors included, just as it takes up
// the same change made through the registers.
TEST_F(Chip, DirectChangesAfterSyncActLikeRegisterWrites) {
    for (uint32_t i = 0; i < 0x1000; i++) ram[0x2000 + i] = uint8_t(i * 7);
    // A second chip that receives all its settings through registers and is never synced, to be
    // compared with the fixture's chip.
    Orgel viaw;
    orgel_reset(&viaw);
    // clang-format off
    auto both = [&](uint16_t a, uint8_t v) {
        w(a, v);
        orgel_wr(&viaw, (a >> 8) == 0xCC, uint8_t(a), v);
    };
    // Voice 0 plays a gated sawtooth at frequency $3000. Channel 5 loops $1000 bytes from $2000 at
    // rate $4000, a quarter of a byte per tick.
    const uint16_t setup[][2] = {{voice(0, 1), 0x30}, {voice(0, 5), 0x22}, {voice(0, 6), 0x84},
                                 {voice(0, 4), 0x21}, {pcm(5, 1), 0x20},   {pcm(5, 3), 0x00},
                                 {pcm(5, 4), 0x10},   {pcm(5, 8), 0x40},   {pcm(5, 0xB), 3}};
    // clang-format on
    for (const auto& rv : setup) both(rv[0], uint8_t(rv[1]));
    // Calls orgel_tick directly, without a sync, so the outputs must be right even while other
    // state is pending. The ASSERT lines return from this lambda only; the test body carries on
    // after a failure.
    auto run = [&](int n) {
        for (int t = 0; t < n; t++) {
            orgel_tick(&o, ram.data(), sd.data(), win.data());
            orgel_tick(&viaw, ram.data(), sd.data(), win.data());
            ASSERT_EQ(o.out_left, viaw.out_left) << "tick " << t;
            ASSERT_EQ(o.out_right, viaw.out_right) << "tick " << t;
        }
    };
    run(3000);
    // Must come before the field changes below: the record has to be up to date before it is
    // edited by hand.
    orgel_sync(&o);
    o.p[5].volume = 21;
    o.p[5].pan = 0x3C;
    o.pcm_level = 9;
    o.v[0].level = 7;
    o.v[0].ad = 0x00;
    o.mode_vol = 0x0B;
    // The same six changes as the assignments above, written as registers for the second chip.
    const uint16_t same[][2] = {{pcm(5, 9), 21},  {pcm(5, 0xA), 0x3C}, {0xC544, 9},
                                {voice(0, 7), 7}, {voice(0, 5), 0x00}, {0xC543, 0x0B}};
    for (const auto& rv : same)
        orgel_wr(&viaw, (rv[0] >> 8) == 0xCC, uint8_t(rv[0]), uint8_t(rv[1]));
    run(3000);
}

TEST_F(Chip, ResetSetsDocumentedState) {
    // Fills the record with a value none of the checked fields expects, so a field that the reset
    // skips shows up.
    std::memset(&o, 0xAB, sizeof o);
    orgel_reset(&o);
    for (const OrgelVoice& v : o.v) {
        EXPECT_EQ(v.level, 15);
        EXPECT_EQ(v.pan, 0xFF);
        EXPECT_EQ(v.env_state, ENV_RELEASE);
        EXPECT_EQ(v.lfsr, 0x7FFFF8u);
        EXPECT_EQ(v.acc, 0u);
        EXPECT_EQ(v.env, 0);
    }
    EXPECT_EQ(o.mode_vol, 0x0F);
    EXPECT_EQ(o.pcm_level, 4);
    EXPECT_EQ(o.echo_restart, 1);
    // The three filter states are tested as one: the OR is zero only when all of them are.
    EXPECT_EQ(o.lp | o.bp | o.hp, 0);
    for (const OrgelPcm& p : o.p) {
        EXPECT_EQ(p.volume, 63);
        EXPECT_EQ(p.pan, 0xFF);
        EXPECT_EQ(p.playing, 0);
    }
}

// ---------------------------------------------------------------- voices

TEST_F(Chip, AccumulatorAdvancesByFreqAndWrapsAt24Bits) {
    w(voice(0, 0), 0xFF);
    w(voice(0, 1), 0xFF);
    w(voice(0, 4), 0x20);
    // 300 x $FFFF is 19660500, past 2^24 = 16777216, so the accumulator wraps once and ends at
    // 2883284.
    tick(300);
    EXPECT_EQ(o.v[0].acc, (300u * 0xFFFF) & 0xFFFFFF);
    // The wave of a tick comes from the accumulator before its addition.
    EXPECT_EQ(o.v[0].wave, ((299u * 0xFFFF) & 0xFFFFFF) >> 12);
    EXPECT_EQ(r(voice(0, 0xA)), o.v[0].wave >> 4);
}

TEST_F(Chip, WaveformsFromTheAccumulator) {
    struct Case {
        // Bit 4 selects triangle, bit 5 sawtooth, bit 6 pulse and bit 7 noise. Selected waveforms
        // are combined by AND, so $30 gives $123 & $246.
        uint8_t ctrl;
        uint32_t acc;
        uint16_t pw;
        uint16_t wave;
    } cases[] = {
        {0x20, 0x123456, 0, 0x123},         // sawtooth: top 12 bits
        {0x10, 0x123456, 0, 0x246},         // triangle rising: bits 11-22
        {0x10, 0x923456, 0, 0x246 ^ 0xFFF}, // falling half is inverted
        {0x40, 0x7FF000, 0x7FF, 0xFFF},     // pulse high from pw on
        {0x40, 0x7FEFFF, 0x7FF, 0x000},     {0x60, 0xABC000, 0x100, 0xABC}, // saw AND pulse
        {0x30, 0x123456, 0, 0x123 & 0x246}, {0x01, 0x123456, 0, 0x800},     // no waveform bit
        {0x00, 0xFFFFFF, 0, 0x800},
    };
    for (const Case& c : cases) {
        orgel_reset(&o);
        // State is set in the record directly. One tick is enough, since the wave is formed from
        // this accumulator before the frequency is added.
        o.v[1].acc = c.acc;
        o.v[1].pw = c.pw;
        o.v[1].ctrl = c.ctrl;
        tick();
        EXPECT_EQ(o.v[1].wave, c.wave) << std::hex << "ctrl $" << int(c.ctrl) << " acc $" << c.acc;
    }
}

TEST_F(Chip, GateWithoutWaveformContributesNothing) {
    w(voice(0, 5), 0x00);
    w(voice(0, 6), 0xF0);
    w(voice(0, 4), 0x01);
    // Longer than the 2551 ticks a full attack takes at rate 0, so the envelope is wide open.
    // Silence then comes from the wave: $800 is the midpoint and counts as zero in the mix.
    tick(5000);
    EXPECT_EQ(o.v[0].env, 255);
    EXPECT_EQ(o.v[0].wave, 0x800);
    EXPECT_EQ(o.out_left, 0);
    EXPECT_EQ(o.out_right, 0);
}

TEST_F(Chip, RingModulationInvertsTriangleWithTheModulatorsTopBit) {
    // Voice 0 is modulated by voice 3, voice 1 by voice 0.
    for (int ring = 0; ring < 2; ring++) {
        orgel_reset(&o);
        // Only the modulator's top bit matters here. With the ring bit set it turns the rising
        // triangle value $246 into $DB9, as if voice 0 were in its falling half.
        o.v[3].acc = 0x800000;
        o.v[0].acc = 0x123456;
        o.v[0].ctrl = uint8_t(0x10 | (ring ? 0x04 : 0));
        tick();
        EXPECT_EQ(o.v[0].wave, ring ? (0x246 ^ 0xFFF) : 0x246);
    }
}

TEST_F(Chip, HardSyncResetsOnTheModulatorsRisingTopBit) {
    // Voice 0 crosses bit 23 at its 256th tick; voice 1 is synced to it.
    w(voice(0, 1), 0x80); // freq $8000
    w(voice(1, 0), 0x01); // freq 1
    w(voice(1, 4), 0x22); // saw + sync
    tick(256);
    // 256 x $8000 is $800000, so voice 0 has just raised its top bit. Voice 1 looks at the state
    // from before the tick, so it still counts normally here and reacts one tick later.
    EXPECT_EQ(o.v[1].acc, 256u);
    tick(); // sees voice 0 at $800000, msb was 0
    // The reset wins over the addition: the result is 0, not 1.
    EXPECT_EQ(o.v[1].acc, 0u);
    tick(); // no new edge while the bit stays high
    EXPECT_EQ(o.v[1].acc, 1u);
    // Without the sync bit the same edge does nothing.
    orgel_reset(&o);
    w(voice(0, 1), 0x80);
    w(voice(1, 0), 0x01);
    w(voice(1, 4), 0x20);
    tick(257);
    EXPECT_EQ(o.v[1].acc, 257u);
}

TEST_F(Chip, NoiseShiftsOnRisingBit19AndTapsEightBits) {
    // clang-format off
    struct Case {
        uint32_t lfsr;
        uint16_t noise;
    } taps[] = {{1u << 20, 0x800}, {1u << 18, 0x400}, {1u << 14, 0x200}, {1u << 11, 0x100},
                {1u << 9, 0x080},  {1u << 5, 0x040},  {1u << 2, 0x020},  {1u << 0, 0x010},
                {0x7FFFF8, 0xFC0}, {0x3FFFFF & ~(1u << 20 | 1u << 5), 0x7B0}};
    // clang-format on
    for (const Case& c : taps) {
        orgel_reset(&o);
        o.v[0].ctrl = 0x80;
        o.v[0].lfsr = c.lfsr;
        tick(); // bit 19 does not rise: no shift
        EXPECT_EQ(o.v[0].lfsr, c.lfsr);
        EXPECT_EQ(o.v[0].wave, c.noise) << std::hex << c.lfsr;
    }
    // Feedback is bit 22 XOR bit 17, shifted in at bit 0.
    struct Shift {
        uint32_t before, after;
    } shifts[] = {{1u << 22, 1},
                  {1u << 17, (1u << 18) | 1},
                  {(1u << 22) | (1u << 17), 1u << 18},
                  {0x7FFFF8, 0x7FFFF0}};
    for (const Shift& s : shifts) {
        orgel_reset(&o);
        o.v[0].ctrl = 0x80;
        o.v[0].lfsr = s.before;
        o.v[0].acc = 0x080000; // bit 19 set, stored bit19 0: an edge
        tick();
        EXPECT_EQ(o.v[0].lfsr, s.after) << std::hex << s.before;
        tick(); // bit still set, no second shift
        EXPECT_EQ(o.v[0].lfsr, s.after);
    }
}

TEST_F(Chip, TestBitHoldsAccumulatorAndNoiseRegister) {
    w(voice(0, 0), 0x00);
    w(voice(0, 1), 0x40);
    w(voice(0, 4), 0x20);
    // 1000 x $4000 gives $FA0000 without a wrap, so the first test tick below still shows $FA0.
    tick(1000);
    const uint32_t acc = o.v[0].acc;
    ASSERT_NE(acc, 0u);
    // An arbitrary pattern, so that the return to the start value can be told from a register that
    // was never touched.
    o.v[0].lfsr = 0x123456;
    w(voice(0, 4), 0x28); // test + sawtooth
    tick();
    EXPECT_EQ(o.v[0].wave, acc >> 12); // first test tick: the old accumulator
    EXPECT_EQ(o.v[0].acc, 0u);
    EXPECT_EQ(o.v[0].lfsr, 0x7FFFF8u);
    // The frequency is still $4000; the test bit alone keeps the accumulator at zero.
    tick(500);
    EXPECT_EQ(o.v[0].acc, 0u);
    EXPECT_EQ(o.v[0].wave, 0);
    w(voice(0, 4), 0x88); // test + noise: the held register gives $FC0
    tick();
    EXPECT_EQ(o.v[0].wave, 0xFC0);
}

// ---------------------------------------------------------------- envelope

TEST_F(Chip, AttackTakesTheTabledPeriodsAndSwitchesToDecayOnTheTopStep) {
    for (int rate : {0, 1, 5, 9}) {
        orgel_reset(&o);
        dc_voice(0, uint8_t(rate << 4), 0xF0);
        // A step takes the tabled period plus one tick. At rate 0 that is 1 + 255 x 10 = 2551
        // ticks, and after 2550 the envelope stands at 254.
        const int ticks = 1 + 255 * (PER[rate] + 1); // the edge tick, then 255 steps
        tick(ticks - 1);
        EXPECT_EQ(o.v[0].env, 254) << "rate " << rate;
        EXPECT_EQ(o.v[0].env_state, ENV_ATTACK);
        tick();
        EXPECT_EQ(o.v[0].env, 255) << "rate " << rate;
        EXPECT_EQ(o.v[0].env_state, ENV_DECAY_SUSTAIN);
        EXPECT_EQ(r(voice(0, 9)), 255);
    }
}

TEST_F(Chip, DecayFollowsTheExponentialDividerToSustain) {
    // From 255 down to sustain level 8 x 17 = 136 every step is divider 1.
    dc_voice(0, 0x03, 0x80); // attack 0, decay 3, sustain 8
    tick(1 + 255 * 10);
    ASSERT_EQ(o.v[0].env, 255);
    // 255 - 136 = 119 steps of 95 + 1 ticks each, 11424 in all. The slower dividers start at level
    // 93, below this sustain level, so they play no part.
    tick(119 * (PER[3] + 1));
    EXPECT_EQ(o.v[0].env, 136);
    // Once the sustain level is reached the envelope stays there, and the state does not change.
    tick(100000);
    EXPECT_EQ(o.v[0].env, 136);
    EXPECT_EQ(o.v[0].env_state, ENV_DECAY_SUSTAIN);
}

TEST_F(Chip, ReleaseSlowsDownByTheDividerAndEndsAtZero) {
    dc_voice(0, 0x00, 0xF0);
    tick(1 + 255 * 10);
    ASSERT_EQ(o.v[0].env, 255);
    w(voice(0, 4), 0x40); // gate off; release rate 0
    tick();               // the edge tick
    EXPECT_EQ(o.v[0].env_state, ENV_RELEASE);
    // Steps needed per level from 255 down to 0.
    auto divider = [](int e) {
        // The number of rate periods needed to leave level e. The fall gets slower as the level
        // drops, which approximates an exponential curve.
        return e > 93 ? 1 : e >= 55 ? 2 : e >= 27 ? 4 : e >= 15 ? 8 : e >= 7 ? 16 : 30;
    };
    // By range the sum is 162 + 78 + 112 + 96 + 128 + 180 = 756 periods, or 7560 ticks at rate 0.
    // The last step lands exactly on the final tick.
    long steps = 0;
    for (int e = 255; e > 0; e--) steps += divider(e);
    tick(int(steps * (PER[0] + 1)) - 1);
    EXPECT_EQ(o.v[0].env, 1);
    tick();
    EXPECT_EQ(o.v[0].env, 0);
    // The envelope must not wrap from 0 to 255.
    tick(100000);
    EXPECT_EQ(o.v[0].env, 0);
}

// The chip compares the gate bit once per tick with the one it saw before, so two writes between
// ticks cancel out, in either direction.
TEST_F(Chip, GatePulsesShorterThanATickAreNotSeen) {
    dc_voice(0, 0x00, 0xF0);
    tick(3000);
    ASSERT_EQ(o.v[0].env, 255);
    w(voice(0, 4), 0x40); // off and on again between two ticks
    w(voice(0, 4), 0x41);
    tick();
    EXPECT_EQ(o.v[0].env_state, ENV_DECAY_SUSTAIN);
    w(voice(0, 4), 0x40);
    tick();
    EXPECT_EQ(o.v[0].env_state, ENV_RELEASE);
    w(voice(0, 4), 0x41); // on and off again
    w(voice(0, 4), 0x40);
    tick();
    EXPECT_EQ(o.v[0].env_state, ENV_RELEASE);
    w(voice(0, 4), 0x41);
    tick();
    EXPECT_EQ(o.v[0].env_state, ENV_ATTACK);
}

// ---------------------------------------------------------------- PCM

TEST_F(Chip, RateSetsThePlaybackSpeed) {
    for (uint32_t i = 0; i < 0x10000; i++) ram[0x1000 + i] = uint8_t(i);
    struct Case {
        uint16_t rate;
        int ticks;
        uint32_t pos;
    } cases[] = {
        {0x8000, 1000, 500}, {0xFFFF, 65536, 65535}, {0x0000, 5000, 0}, {0x0100, 2560, 10}};
    for (const Case& c : cases) {
        orgel_reset(&o);
        set_pcm(0, 0x1000, 0x10000, c.rate);
        tick(c.ticks);
        EXPECT_EQ(pos(0), c.pos) << "rate " << c.rate;
        // The byte is fetched after the position has moved: at position 500 the raw value is
        // already 500 & $FF = $F4.
        EXPECT_EQ(o.p[0].raw, uint8_t(c.pos)) << "rate " << c.rate;
        EXPECT_EQ(r(pcm(0, 0xB)), 1);
    }
}

TEST_F(Chip, LengthOneLoopsForeverOrStopsAtTheFirstCarry) {
    ram[0x2000] = 0x40;
    // A different value just past the end, so reading one byte too far would show.
    ram[0x2001] = 0x7F;
    set_pcm(2, 0x2000, 1, 0x4000, true);
    tick(100000);
    EXPECT_EQ(o.p[2].playing, 1);
    EXPECT_EQ(pos(2), 0u);
    EXPECT_EQ(o.p[2].out, 0x40);

    set_pcm(2, 0x2000, 1, 0x4000, false);
    // Three ticks add up to $C000 with no carry. The fourth carries, reaches the length and stops
    // the channel, while the position stays at 0.
    tick(3);
    EXPECT_EQ(r(pcm(2, 0xB)), 1);
    tick();
    EXPECT_EQ(r(pcm(2, 0xB)), 0);
    EXPECT_EQ(pos(2), 0u);
    EXPECT_EQ(o.p[2].raw, 0x40); // fetched on the stopping tick too
}

TEST_F(Chip, LoopRestartsAtLoopStartRelativeToStart) {
    for (int i = 0; i < 16; i++) ram[0x3000 + i] = uint8_t(i);
    set_pcm(0, 0x3000, 8, 0xFFFF, true, 5);
    std::vector<int> seen;
    for (int t = 0; t < 40; t++) {
        tick();
        // Rate $FFFF falls just short of one byte per tick, so a byte can repeat. Equal neighbours
        // are merged to leave the order of the bytes alone.
        if (seen.empty() || seen.back() != o.p[0].raw) seen.push_back(o.p[0].raw);
    }
    const std::vector<int> expect = {0, 1, 2, 3, 4, 5, 6, 7, 5, 6, 7, 5, 6, 7, 5, 6, 7, 5};
    // Checked before the resize, which would otherwise pad a short result with zeros.
    ASSERT_GE(seen.size(), expect.size());
    seen.resize(expect.size());
    EXPECT_EQ(seen, expect);
}

TEST_F(Chip, StartWithLengthZeroStaysSilent) {
    // A loud byte at the channel's start address after reset, so a channel that did start would be
    // heard.
    ram[0] = 0x7F;
    w(pcm(0, 3), 0);
    w(pcm(0, 9), 63);
    w(pcm(0, 0xB), 1);
    EXPECT_EQ(r(pcm(0, 0xB)), 0);
    tick(100);
    EXPECT_EQ(o.out_left, 0);
    EXPECT_EQ(o.out_right, 0);
}

TEST_F(Chip, StopClearsPlayingAndKeepsPosition) {
    set_pcm(0, 0x100, 1000, 0x8000);
    // 101 half steps make 50.5, and the position shows the whole part, 50.
    tick(101);
    w(pcm(0, 0xB), 0);
    EXPECT_EQ(r(pcm(0, 0xB)), 0);
    EXPECT_EQ(pos(0), 50u);
    tick(100);
    EXPECT_EQ(pos(0), 50u);
}

TEST_F(Chip, CrushKeepsTheTopBits) {
    // Crush n keeps the top n bits, and 0 keeps them all. $B7 at crush 3 becomes $A0. Settings 8
    // and 9 are stored as 0 and so leave the sample whole.
    const uint8_t masks[8] = {0xFF, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
    ram[0x500] = 0xB7;
    for (int c = 0; c < 10; c++) {
        orgel_reset(&o);
        set_pcm(0, 0x500, 1, 0, true);
        w(fx(0, 0), uint8_t(c));
        tick();
        EXPECT_EQ(o.p[0].held, uint8_t(0xB7 & masks[c < 8 ? c : 0])) << "crush " << c;
    }
}

TEST_F(Chip, HoldRefreshesEveryHoldPlusOneTicks) {
    for (int i = 0; i < 64; i++) ram[0x600 + i] = uint8_t(i);
    set_pcm(0, 0x600, 64, 0xFFFF);
    // With hold 3 the output is refreshed on ticks 1, 5 and 9 and stays fixed in between.
    w(fx(0, 1), 3);
    std::vector<int> held;
    for (int t = 0; t < 12; t++) {
        tick();
        held.push_back(o.p[0].held);
    }
    // rate $FFFF: pos is t - 1 at tick t (counting from 1).
    EXPECT_EQ(held, (std::vector<int>{0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8}));
}

TEST_F(Chip, DriveSaturatesTheSample) {
    struct Case {
        uint8_t drive;
        int8_t in, out;
    } cases[] = {{15, 100, 127}, {1, 40, 60}, {15, -100, -127}, {1, -40, -60}, {0, -128, -128},
                 {2, 32, 64},    {2, 33, 64}, {6, 20, 68},      {1, 1, 1}};
    for (const Case& c : cases) {
        orgel_reset(&o);
        ram[0x700] = uint8_t(c.in);
        set_pcm(0, 0x700, 1, 0, true);
        w(fx(0, 2), c.drive);
        tick();
        EXPECT_EQ(o.p[0].out, c.out) << "drive " << int(c.drive) << " in " << int(c.in);
    }
}

TEST_F(Chip, SamplesComeFromRamWindowAndSdram) {
    ram[0x3FFFF] = 0x11;
    win[0x1234] = 0x22;
    sd[0x040000] = 0x33;
    sd[0xFF0010] = 0x44;
    sd[0xFD1234] = 0x99; // hidden behind the window
    struct Case {
        uint32_t addr;
        bool sdram;
        uint8_t raw;
    } cases[] = {{0x03FFFF, true, 0x11}, {0xFD1234, true, 0x22},  {0x040000, true, 0x33},
                 {0xFF0010, true, 0x44}, {0x040000, false, 0x00}, {0xFD1234, false, 0x22}};
    for (const Case& c : cases) {
        orgel_reset(&o);
        with_sdram = c.sdram;
        set_pcm(5, c.addr, 1, 0, true);
        tick();
        EXPECT_EQ(o.p[5].raw, c.raw) << std::hex << c.addr;
    }
}

TEST_F(Chip, SampleAddressWrapsAt24Bits) {
    ram[0x000001] = 0x5A;
    // Position 2 from $FFFFFF is $1000001; dropping the carry leaves $000001, which lies in RAM.
    set_pcm(0, 0xFFFFFF, 4, 0xFFFF);
    tick(3); // pos 2: address $000001
    EXPECT_EQ(o.p[0].raw, 0x5A);
}

// ---------------------------------------------------------------- mixing

TEST_F(Chip, PcmChannelLevelPanAndMasterVolume) {
    ram[0x800] = 64;
    set_pcm(0, 0x800, 1, 0, true);
    w(pcm(0, 0xA), 0xF0); // left only
    tick();
    // 64 x 63 x 15, times pcm_level 4 / 256, times 3 x 15 / 16.
    EXPECT_EQ(o.out_left, ((64 * 63 * 15 * 4 >> 8) * 3 * 15) >> 4);
    EXPECT_EQ(o.out_right, 0);
    w(0xC543, 0x05); // master volume 5
    tick();
    EXPECT_EQ(o.out_left, ((64 * 63 * 15 * 4 >> 8) * 3 * 5) >> 4);
}

TEST_F(Chip, VoicePanSplitsUnfilteredVoices) {
    dc_voice(0, 0x00, 0xF0);
    // The high digit of pan is the left gain and the low digit the right.
    w(voice(0, 8), 0xF3);
    tick(1 + 255 * 10);
    ASSERT_EQ(o.v[0].env, 255);
    // 2047 is the pulse's $FFF less the midpoint $800. Envelope and level bring it to 2039 and
    // then 1911; the outputs are 5037 on the left and 1006 on the right.
    const int v = ((2047 * 255 >> 8) * 15) >> 4;
    EXPECT_EQ(o.out_left, (((v * 15) >> 4) * 45) >> 4);
    EXPECT_EQ(o.out_right, (((v * 3) >> 4) * 45) >> 4);
}

TEST_F(Chip, MasterVolumeZeroIsSilentEvenWithTheEcho) {
    for (int k = 0; k < 4; k++) dc_voice(k, 0x00, 0xF0);
    for (int j = 0; j < 8; j++) {
        ram[0x900 + j] = uint8_t(0x70 - j);
        set_pcm(j, 0x900 + j, 1, 0, true);
        w(fx(j, 3), 15);
    }
    // 20 steps of 32 ticks: the first returns arrive after 640 ticks, well within the loop below.
    w(0xC550, 20);
    w(0xC553, 15);
    w(0xC554, 0x10);
    w(0xC543, 0x70); // all filter outputs, volume 0
    w(0xC542, 0x03);
    bool echo_seen = false;
    for (int t = 0; t < 20000; t++) {
        tick();
        ASSERT_EQ(o.out_left, 0) << t;
        ASSERT_EQ(o.out_right, 0) << t;
        echo_seen |= o.echo_out != 0;
    }
    // Shows that the echo was really sounding, so the silence above comes from the master volume.
    EXPECT_TRUE(echo_seen);
}

TEST_F(Chip, OutputsStayWithinTheLimits) {
    for (int s = 0; s < 2; s++) {
        orgel_reset(&o);
        // As signed samples these are +127 and -128. All eight channels push the same way, so the
        // sum runs far into the limiter.
        const uint8_t b = s ? 0x80 : 0x7F; // full scale, positive then negative
        for (int k = 0; k < 4; k++) {
            w(voice(k, 0), uint8_t(0x35 * (k + 1)));
            w(voice(k, 1), uint8_t(0x10 * (k + 1)));
            w(voice(k, 5), 0x00);
            w(voice(k, 6), 0xF0);
            w(voice(k, 4), k == 3 ? 0x81 : 0x41);
        }
        for (int j = 0; j < 8; j++) {
            ram[0xA00 + j] = b;
            set_pcm(j, 0xA00 + j, 1, 0, true);
            w(fx(j, 2), 15);
            w(fx(j, 3), 15);
            w(fx(j, 4), j & 1);
        }
        w(0xC540, 0xFF);
        w(0xC541, 0x03);
        w(0xC542, 0xF5);
        w(0xC543, 0x7F);
        w(0xC544, 15);
        w(0xC545, 15);
        w(0xC550, 3);
        w(0xC552, 15);
        w(0xC553, 15);
        w(0xC554, 1);
        int lo = 0, hi = 0;
        for (int t = 0; t < 200000; t++) {
            tick();
            for (int x : {int(o.out_left), int(o.out_right)}) {
                ASSERT_GE(x, -32767);
                ASSERT_LE(x, 32767);
                lo = std::min(lo, x);
                hi = std::max(hi, x);
            }
        }
        // The limit has to be reached exactly, or the range checks above would prove nothing about
        // the limiter. It is symmetric: -32768 never appears.
        EXPECT_EQ(s ? lo : hi, s ? -32767 : 32767);
    }
}

// ---------------------------------------------------------------- filter

TEST_F(Chip, FilterCoefficientFromCutoffWrapsAboveTheTop) {
    // One tick from rest with input I: lp = 0, hp = I x 256, bp = w x hp >> 16.
    struct Case {
        uint16_t cutoff;
        int w;
    } cases[] = {{0, 12}, {1, 14}, {1000, 2480}, {1659, 4107}, {1660, 14}, {2047, 969}};
    for (const Case& c : cases) {
        orgel_reset(&o);
        ram[0xB00] = 100;
        set_pcm(0, 0xB00, 1, 0, true);
        w(fx(0, 4), 1);
        w(0xC540, uint8_t(c.cutoff));
        w(0xC541, uint8_t(c.cutoff >> 8));
        tick();
        // The input is 1575, scaled by 256 to 403200. At cutoff 0 the band-pass gets 12 x 403200
        // >> 16 = 73. The low-pass is fed by the band-pass from before the tick, so it is still 0.
        const int32_t vi = ((4 * 100 * 63) >> 4) * 256;
        EXPECT_EQ(o.lp, 0);
        EXPECT_EQ(o.hp, vi);
        EXPECT_EQ(o.bp, int32_t((int64_t(c.w) * vi) >> 16)) << "cutoff " << c.cutoff;
    }
}

TEST_F(Chip, LowPassPassesAndHighPassBlocksASteadyInput) {
    ram[0xC00] = 100;
    set_pcm(0, 0xC00, 1, 0, true);
    w(fx(0, 4), 1);
    w(0xC540, 0x00);
    w(0xC541, 0x02); // cutoff 512
    const int in = (4 * 100 * 63) >> 4;
    // 3 x 1575 x 15 >> 4 is 4429, so the tolerance below is 44.
    const int full = (3 * in * 15) >> 4;
    w(0xC543, 0x1F);
    tick(20000);
    EXPECT_NEAR(o.out_left, full, full / 100);
    EXPECT_EQ(o.out_left, o.out_right);
    // Switches from low-pass to high-pass without a reset; the filter state carries on from the
    // settled input.
    w(0xC543, 0x4F);
    tick(20000);
    EXPECT_NEAR(o.out_left, 0, 3);
}

TEST_F(Chip, ResonanceMakesTheBandPassRing) {
    // A step into the band-pass: damped at resonance 0, ringing at 15.
    int peak[2], swings[2];
    for (int res = 0; res < 2; res++) {
        orgel_reset(&o);
        ram[0xC00] = 100;
        set_pcm(0, 0xC00, 1, 0, true);
        w(fx(0, 4), 1);
        w(0xC540, 0x00);
        w(0xC541, 0x02);
        w(0xC542, res ? 0xF0 : 0x00);
        w(0xC543, 0x2F);
        peak[res] = swings[res] = 0;
        int sign = 1;
        for (int t = 0; t < 5000; t++) {
            tick();
            peak[res] = std::max(peak[res], int(o.out_left));
            // A swing counts once the output passes 100 on the side opposite to the last one, so
            // small ripple around zero is ignored.
            if (o.out_left * sign < -100) {
                sign = -sign;
                swings[res]++;
            }
        }
    }
    EXPECT_GT(peak[1], 3 * peak[0] / 2);
    EXPECT_LE(swings[0], 1);
    EXPECT_GE(swings[1], 6);
}

TEST_F(Chip, SynthDriveShapesTheFilterOutput) {
    // With the low-pass state set and bp = 0, F is lp >> 8 on the next tick.
    struct Case {
        uint8_t drive;
        // The figures fit a gain of (2 + drive) / 2, a quarter slope above 1536 and a limit at
        // 2560. Drive 1 gives 1500, below the bend. Drive 2 gives 2000, which becomes 2000 / 4 +
        // 1152 = 1652.
        int f, driven;
    } cases[] = {{0, 1000, 1000},
                 {1, 1000, 1500},
                 {15, 1000, 2560},
                 {2, 1000, 1652},
                 {3, 1000, (2500 >> 2) + 1152},
                 {15, -1000, -2560}};
    for (const Case& c : cases) {
        orgel_reset(&o);
        w(0xC543, 0x1F);
        w(0xC546, c.drive);
        o.lp = c.f * 256;
        tick();
        EXPECT_EQ(o.out_left, (3 * c.driven * 15) >> 4) << "drive " << int(c.drive);
    }
}

// ---------------------------------------------------------------- echo

TEST_F(Chip, EchoReturnsTheSendsOfEchoLenStepsEarlier) {
    // A channel whose sample changes every few ticks feeds the send.
    for (int i = 0; i < 4096; i++) ram[0x4000 + i] = uint8_t((i * 37) ^ (i >> 3));
    // Rate $0400 takes 64 ticks per byte, so the send changes about every second echo step.
    set_pcm(0, 0x4000, 4096, 0x0400, true);
    // Pan 0 removes the channel from both outputs. The echo send does not depend on pan, so the
    // line is still fed.
    w(pcm(0, 0xA), 0x00);
    w(fx(0, 3), 15);
    w(0xC550, 100);
    w(0xC554, 0x21);
    std::vector<int> sent, got;
    for (int t = 0; t < 32 * 400; t++) {
        // The echo moves once in 32 ticks, when the phase is 0. Phase and send are read before the
        // tick, because that tick stores the send left by the previous one.
        const bool step = o.echo_phase == 0;
        const int in = o.echo_in;
        tick();
        if (step) {
            sent.push_back(in);
            got.push_back(o.echo_out);
        }
    }
    ASSERT_EQ(got.size(), 400u);
    // Until the line has been filled once, the echo returns 0 instead of what the SD-RAM happens
    // to hold.
    for (int s = 0; s < 100; s++) ASSERT_EQ(got[s], 0) << s;
    int nonzero = 0;
    for (size_t s = 100; s < got.size(); s++) {
        ASSERT_EQ(got[s], sent[s - 100]) << s;
        nonzero += got[s] != 0;
    }
    // Guards against a pass in which both lists hold little but zeros.
    EXPECT_GT(nonzero, 200);
    // The line sits at SD-RAM offset bank x $10000, low byte first.
    EXPECT_EQ(int16_t(sd[0x210000] | sd[0x210001] << 8), sent[300]);
}

TEST_F(Chip, EchoFeedbackAddsTheScaledReturn) {
    o.echo_bank = 1;
    o.echo_len = 2;
    o.echo_fb = 8;
    tick(32 * 2); // restart, then one empty step: buffer [0, 0]
    // Set just before the tick at phase 0 that consumes it; the mix of that tick then computes a
    // new send from the silent channels.
    o.echo_in = 1000;
    tick(32); // reads slot 0 (0), writes 1000
    o.echo_in = 0;
    tick(32); // slot 1
    o.echo_in = 0;
    tick(32); // slot 0 returns 1000, writes 500
    EXPECT_EQ(o.echo_out, 1000);
    // Two steps: slot 1, then slot 0 again. Feedback 8 means 8 / 16, so the 1000 comes back as 500
    // and is written as 250.
    tick(64);
    EXPECT_EQ(o.echo_out, 500);
    EXPECT_EQ(int16_t(sd[0x10000] | sd[0x10001] << 8), 250);
}

TEST_F(Chip, EchoWritesAreLimited) {
    o.echo_bank = 1;
    o.echo_len = 1;
    o.echo_fb = 15;
    // Skips the restart and marks the single slot as filled, so the bytes planted below are
    // returned and not suppressed.
    o.echo_restart = 0;
    o.echo_fill = 1;
    sd[0x10000] = 0xFF;
    sd[0x10001] = 0x7F; // 32767 in the line
    o.echo_in = 32767;
    tick();
    EXPECT_EQ(o.echo_out, 32767);
    EXPECT_EQ(int16_t(sd[0x10000] | sd[0x10001] << 8), 32767);
    // Makes the next tick an echo step at once; otherwise it would come 31 ticks later.
    o.echo_phase = 0;
    sd[0x10000] = 0x00;
    sd[0x10001] = 0x80; // -32768
    o.echo_in = -32768;
    tick();
    // The sum is cut to -32767, one short of the lowest 16-bit value, even though both inputs are
    // -32768.
    EXPECT_EQ(int16_t(sd[0x10000] | sd[0x10001] << 8), -32767);
}

TEST_F(Chip, EchoStopsWithoutSdramOrLengthAndIsOffWithBankZero) {
    o.echo_bank = 1;
    o.echo_len = 1;
    o.echo_restart = 0;
    o.echo_fill = 1;
    sd[0x10000] = 0x34;
    sd[0x10001] = 0x12;
    tick(32);
    EXPECT_EQ(o.echo_out, 0x1234);
    with_sdram = false;
    tick(320);
    EXPECT_EQ(o.echo_out, 0x1234); // keeps its last value
    with_sdram = true;
    o.echo_len = 0;
    tick(320);
    EXPECT_EQ(o.echo_out, 0x1234);
    // Bank 0 turns the echo off and clears the return, unlike the two cases above, which freeze
    // it.
    o.echo_bank = 0;
    tick();
    EXPECT_EQ(o.echo_out, 0);
    // The phase counts on while the echo is stopped: 673 ticks leave 1.
    EXPECT_EQ(o.echo_phase, (32 + 320 + 320 + 1) & 31);
}

TEST_F(Chip, EchoSendWrapsInsteadOfSaturating) {
    w(0xC543, 0x1F);
    w(0xC545, 15);
    o.lp = 1 << 26; // F = 262144
    tick();
    // 4 x 15 x 262144 >> 6 is 245760. Its low 16 bits are 49152, which reads as -16384 when
    // signed.
    EXPECT_EQ(o.echo_in, int16_t(uint16_t((4 * 15 * 262144) >> 6)));
    EXPECT_EQ(o.echo_in, -16384);
}

// ---------------------------------------------------------------- bad input

TEST_F(Chip, EveryRegisterValueIsAcceptedAndMasked) {
    // A null SD-RAM pointer adds to the strain: any bank or address the sweep sets must be handled
    // without it.
    with_sdram = false;
    for (int page = 0; page < 2; page++)
        for (int reg = 0; reg < 256; reg++)
            for (int v = 0; v < 256; v += 7) {
                orgel_wr(&o, page, uint8_t(reg), uint8_t(v));
                (void)orgel_rd(&o, page, uint8_t(reg));
                // Ticks between the writes, so the chip also runs with the half-finished settings
                // the sweep passes through.
                if ((reg & 31) == 0) tick();
            }
    for (const OrgelVoice& v : o.v) {
        EXPECT_LE(v.pw, 0xFFF);
        EXPECT_LE(v.level, 15);
        EXPECT_LE(v.acc, 0xFFFFFFu);
        EXPECT_LE(v.lfsr, 0x7FFFFFu);
        EXPECT_LE(v.wave, 0xFFF);
        EXPECT_LE(v.env_state, 2);
    }
    EXPECT_LE(o.cutoff, 0x7FF);
    // One check for several fields: a bit above the low four in any of them would survive the OR
    // and push the result past 15.
    EXPECT_LE(o.pcm_level | o.synth_send | o.synth_drive | o.echo_fb | o.echo_level, 15);
    EXPECT_LE(o.echo_len, 0x7FFF);
    EXPECT_LE(o.echo_phase, 31);
    for (const OrgelPcm& p : o.p) {
        EXPECT_LE(p.start | p.length | p.loop_start | p.pos, 0xFFFFFFu);
        EXPECT_LE(p.volume, 63);
        EXPECT_LE(p.crush, 7);
        EXPECT_LE(p.drive | p.echo_send, 15);
        EXPECT_LE(p.to_filter | p.loop | p.playing, 1);
    }
}

TEST_F(Chip, SampleAndEchoAddressesAnywhereAreSafe) {
    // Exactly sized memories: any stray index trips the address sanitizer.
    for (int sdram = 0; sdram < 2; sdram++) {
        with_sdram = sdram;
        for (int bank = 0; bank < 256; bank++) {
            for (uint32_t off : {0x0000u, 0xFFFEu}) {
                orgel_reset(&o);
                const uint32_t a = uint32_t(bank) << 16 | off;
                // The start lies at the edge of a bank and 70 ticks move 69 bytes on, so the
                // second offset crosses into the next bank, and from bank $FF past the 24-bit end.
                set_pcm(bank & 7, a, 0xFFFFFF, 0xFFFF, true, 0xFFFFF0);
                w(0xC550, 0xFF);
                w(0xC551, 0x7F);
                w(0xC554, uint8_t(bank));
                // The last slot of a line of $7FFF steps. The 70 ticks hold three echo steps, so
                // the index also wraps to the start of the line.
                o.echo_index = 0x7FFE;
                o.echo_restart = 0;
                tick(70);
                // Banks 0-3 are RAM and $FD is the window. A run that crosses into one of them
                // still reads 0, because this test leaves both zeroed.
                if (!sdram && bank >= 4 && bank != 0xFD) {
                    EXPECT_EQ(o.p[bank & 7].raw, 0);
                }
            }
        }
    }
}

} // namespace
