// The Orgel inside the running machine: what comes out of the 48 kHz ring.
// The kernel image is a single branch-to-itself, so the processor only
// spends cycles; the chip is programmed through the I/O page.
#include "talviren.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// clang-format off
constexpr int PER[16] = {9,    32,   63,   95,   149,   220,   267,   313,
                         392,  977,  1954, 3126, 3907, 11720, 19532, 31251};
// clang-format on
constexpr double FRAMES_PER_TICK = 48000.0 / 1000000.0;

// Number of envelope periods that one decay step from level e takes. Low levels take longer, so
// the fall is roughly exponential: levels 255 to 94 take one period each, 93 takes two, and 6 down
// to 1 take 30. Summed over 255 to 1 this gives 162 + 78 + 112 + 96 + 128 + 180 = 756 periods.
int divider(int e) {
    return e > 93 ? 1 : e >= 55 ? 2 : e >= 27 ? 4 : e >= 15 ? 8 : e >= 7 ? 16 : 30;
}

struct Ring : ::testing::Test {
    static std::string rom_dir;
    Machine* m = nullptr;
    std::vector<int16_t> left, right; // every frame read so far

    static void SetUpTestSuite() {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/orgel-rom-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        rom_dir = buf.data();
        // Kernel: BRA to itself everywhere; the reset vector ($80 $FE) lands
        // on such a branch at $FE80.
        std::vector<uint8_t> kern(0x4000), other(0x4000, 0);
        // $FE is a displacement of -2, counted from the byte after the two-byte branch, so each
        // branch leads back to its own opcode at an even address.
        for (size_t i = 0; i < kern.size(); i += 2) {
            kern[i] = 0x80;
            kern[i + 1] = 0xFE;
        }
        for (const char* name : {"kern.rom", "basic.rom", "dos.rom", "song.rom", "werkstatt.rom"}) {
            FILE* f = std::fopen((rom_dir + "/" + name).c_str(), "wb");
            ASSERT_NE(f, nullptr);
            const std::vector<uint8_t>& img = std::string(name) == "kern.rom" ? kern : other;
            ASSERT_EQ(std::fwrite(img.data(), 1, img.size(), f), img.size());
            std::fclose(f);
        }
    }
    static void TearDownTestSuite() {
        for (const char* name : {"kern.rom", "basic.rom", "dos.rom", "song.rom", "werkstatt.rom"})
            std::remove((rom_dir + "/" + name).c_str());
        rmdir(rom_dir.c_str());
    }

    void SetUp() override {
        m = m_new(rom_dir.c_str(), true);
        ASSERT_NE(m, nullptr);
        // run() waits until enough frames have come out of the ring, so with audio off it would
        // not return.
        m->audio_on = 1;
    }
    void TearDown() override { m_free(m); }

    void w(uint16_t a, uint8_t v) { bus_wr(m, a, v); }
    static uint16_t voice(int k, int reg) { return uint16_t(0xC500 + 0x10 * k + reg); }
    // Channels 0 to 3 and 4 to 7 sit in two separate blocks, 16 bytes per channel: pcm(5, 1) is
    // $CC80 + $10 + 1 = $CC91. fx() splits in the same way.
    static uint16_t pcm(int j, int reg) {
        return uint16_t((j < 4 ? 0xC580 : 0xCC80) + 0x10 * (j & 3) + reg);
    }
    static uint16_t fx(int j, int reg) {
        return uint16_t((j < 4 ? 0xC5C0 : 0xCCC0) + 0x10 * (j & 3) + reg);
    }
    void drain() {
        int16_t buf[2 * 1024];
        int n;
        // The count is in stereo frames, so 1024 of them fill the 2048 values of buf. One read may
        // leave more behind, hence the loop until 0.
        while ((n = m_audio_read(m, buf, 1024)) > 0)
            for (int i = 0; i < n; i++) {
                left.push_back(buf[2 * i]);
                right.push_back(buf[2 * i + 1]);
            }
    }
    // Runs whole frames until at least n more stereo frames were read.
    void run(size_t n) {
        // A machine frame brings many samples at once, so the vectors can end past the goal. A
        // position for later use has to come from left.size(), not from n.
        const size_t goal = left.size() + n;
        while (left.size() < goal) {
            m_frame(m);
            drain();
        }
    }
    // rate counts in 65536ths of a sample per tick: $8000 moves on half a sample per tick, $4000 a
    // quarter. The start is spread over registers 0 to 2, the length over 3, 4 and $E.
    void set_pcm(int j, uint32_t start, uint32_t len, uint16_t rate, bool loop) {
        const uint8_t b[] = {uint8_t(start), uint8_t(start >> 8), uint8_t(start >> 16),
                             uint8_t(len), uint8_t(len >> 8)};
        for (int i = 0; i < 5; i++) w(pcm(j, i), b[i]);
        w(pcm(j, 0xE), uint8_t(len >> 16));
        w(pcm(j, 5), 0);
        w(pcm(j, 7), uint8_t(rate));
        w(pcm(j, 8), uint8_t(rate >> 8));
        // Written last because it starts the channel: address, length and rate have to be in place
        // by then. Bit 1 adds the loop.
        w(pcm(j, 0xB), loop ? 3 : 1);
    }
    // A voice whose output is its envelope alone (pulse of width 0).
    void dc_voice(int k, uint8_t ad, uint8_t sr) {
        w(voice(k, 2), 0);
        w(voice(k, 3), 0);
        w(voice(k, 5), ad);
        w(voice(k, 6), sr);
        w(voice(k, 4), 0x41);
    }
};
std::string Ring::rom_dir;

// Frequency from the rising zero crossings of s[from, to), each placed
// between its two frames by linear interpolation.
double frequency(const std::vector<int16_t>& s, size_t from, size_t to, int* crossings) {
    double first = -1, last = -1;
    int n = 0;
    for (size_t i = from + 1; i < to; i++) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            // A step from -100 to 300 puts the crossing a quarter of the way, at i - 1 + 0.25. The
            // divisor is at least 1, since one sample is negative and the next is not.
            const double t = double(i - 1) + double(-s[i - 1]) / double(s[i] - s[i - 1]);
            if (first < 0) first = t;
            last = t;
            n++;
        }
    }
    if (crossings) *crossings = n;
    // n crossings enclose n - 1 periods: 11 crossings over 480 frames are 10 * 48000 / 480 = 1000
    // Hz. With fewer than two there is no period to measure, and the result is 0.
    return n > 1 ? (n - 1) * 48000.0 / (last - first) : 0;
}

TEST_F(Ring, SawtoothFrequencyIsFreqTimesAMillionOver2To24) {
    for (uint16_t freq : {0x6000, 0x0400, 0xFFFF}) {
        m_reset(m, true);
        left.clear();
        right.clear();
        w(voice(0, 0), uint8_t(freq));
        w(voice(0, 1), uint8_t(freq >> 8));
        w(voice(0, 5), 0x00);
        w(voice(0, 6), 0xF0);
        w(voice(0, 4), 0x21);
        run(2400 + 48000); // settle the envelope, then one second
        const double expect = freq * 1000000.0 / 16777216.0;
        int n = 0;
        const double f = frequency(left, 2400, 2400 + 48000, &n);
        EXPECT_NEAR(f, expect, expect * 0.001) << "freq $" << std::hex << freq;
        EXPECT_NEAR(n, expect, 1.5) << "crossings in one second, freq $" << std::hex << freq;
    }
}

TEST_F(Ring, EnvelopeAttackAndDecayTakeTheTabledTimes) {
    struct Case {
        int attack, decay;
    } cases[] = {{2, 4}, {8, 1}};
    for (const Case& c : cases) {
        m_reset(m, true);
        left.clear();
        right.clear();
        run(100);
        const size_t gate = left.size();
        dc_voice(0, uint8_t(c.attack << 4 | c.decay), 0x00);
        // An attack step takes PER + 1 ticks and there are 255 of them. For attack 2 that is 1 +
        // 255 * 64 = 16321 ticks, or 783.4 frames of the ring.
        const long attack = 1 + 255L * (PER[c.attack] + 1);
        long decay = 0;
        // For decay 4 the 756 periods of 150 ticks are 113400 ticks, about 5443 frames.
        for (int e = 255; e > 0; e--) decay += divider(e) * (PER[c.decay] + 1L);
        run(size_t((attack + decay) * FRAMES_PER_TICK) + 500);

        const int16_t top = *std::max_element(left.begin(), left.end());
        // Step by step this is 2039, 1911, 1791 and then 3 * 1791 * 15 >> 4 = 5037. Every shift
        // drops its remainder, so the order counts: with one shift at the end the result would be
        // 5040.
        EXPECT_EQ(top, (3 * ((((2047 * 255 >> 8) * 15 >> 4) * 15) >> 4) * 15) >> 4);
        const size_t peak = size_t(std::find(left.begin(), left.end(), top) - left.begin());
        size_t silent = peak;
        while (silent < left.size() && left[silent] != 0) silent++;
        ASSERT_LT(silent, left.size());
        EXPECT_NEAR(double(peak - gate), attack * FRAMES_PER_TICK, 2.0) << "attack " << c.attack;
        EXPECT_NEAR(double(silent - gate), (attack + decay) * FRAMES_PER_TICK, 2.0)
            << "decay " << c.decay;
    }
}

TEST_F(Ring, PcmAtRate8000PlaysAtHalfTheTickRate) {
    // 100 samples per period at 500,000 samples per second: 5000 Hz.
    for (int i = 0; i < 100; i++) m->ram[0x8000 + i] = uint8_t(i < 50 ? 100 : -100);
    set_pcm(4, 0x8000, 100, 0x8000, true);
    run(48000 / 5);
    int n = 0;
    EXPECT_NEAR(frequency(left, 100, left.size(), &n), 5000.0, 5.0);
    EXPECT_GT(n, 900);
    // Without loop the 100 samples last 200 ticks, under ten frames.
    m_reset(m, true);
    left.clear();
    for (int i = 0; i < 100; i++) m->ram[0x8000 + i] = 100;
    run(10);
    const size_t start = left.size();
    set_pcm(1, 0x8000, 100, 0x8000, false);
    run(200);
    size_t loud = 0;
    for (size_t i = start; i < left.size(); i++) loud += left[i] != 0;
    EXPECT_NEAR(double(loud), 200 * FRAMES_PER_TICK, 1.5);
}

TEST_F(Ring, EchoReturnsTheSendsEchoLenTimes32TicksLater) {
    // 1000 * 32 ticks are 32 ms or 1536 frames; a length of 300 gives 460.8 frames.
    for (uint16_t len : {1000, 300}) {
        m_reset(m, true);
        left.clear();
        w(0xC550, uint8_t(len));
        w(0xC551, uint8_t(len >> 8));
        w(0xC553, 15);
        w(0xC544, 15);
        w(0xC554, 0x20);
        run(2000); // the line fills with silence
        // The values run from 90 to 105 and are never zero, so the first echoed sample already
        // stands out from the silence.
        for (int i = 0; i < 4096; i++) m->ram[0x9000 + i] = uint8_t(90 + (i & 15));
        w(pcm(2, 0xA), 0x00); // heard only through the echo
        w(fx(2, 3), 15);
        const size_t start = left.size();
        set_pcm(2, 0x9000, 4096, 0x4000, true);
        run(size_t(len * 32 * FRAMES_PER_TICK) + 200);
        size_t first = start;
        while (first < left.size() && left[first] == 0) first++;
        ASSERT_LT(first, left.size());
        EXPECT_NEAR(double(first - start), len * 32 * FRAMES_PER_TICK, 2.0) << "echo_len " << len;
    }
}

TEST_F(Ring, MasterVolumeZeroIsSilentWithEverythingRunning) {
    // Full volume is the control: without it, silence at 0 could just as well come from voices
    // that never started.
    for (int vol : {15, 0}) {
        m_reset(m, true);
        left.clear();
        right.clear();
        for (int k = 0; k < 4; k++) dc_voice(k, 0x00, 0xF0);
        for (int j = 0; j < 8; j++) {
            m->ram[0xA000 + j] = uint8_t(0x60 + j);
            // A one-byte loop at rate 0 stays on its sample, so the channel puts out a constant
            // level.
            set_pcm(j, 0xA000 + j, 1, 0, true);
            w(fx(j, 3), 15);
        }
        w(0xC542, 0x05);
        w(0xC550, 50);
        w(0xC553, 15);
        w(0xC554, 0x30);
        w(0xC543, uint8_t(0x70 | vol));
        run(9600);
        int loud = 0;
        for (size_t i = 0; i < left.size(); i++) loud += left[i] != 0 || right[i] != 0;
        if (vol)
            EXPECT_GT(loud, 9000);
        else
            EXPECT_EQ(loud, 0);
    }
}

TEST_F(Ring, FramesStayWithinTheLimits) {
    for (int k = 0; k < 4; k++) {
        w(voice(k, 1), uint8_t(0x11 * (k + 1)));
        w(voice(k, 5), 0x00);
        w(voice(k, 6), 0xF0);
        w(voice(k, 4), 0x11);
    }
    for (int j = 0; j < 8; j++) {
        m->ram[0xB000 + j] = 0x80;
        set_pcm(j, 0xB000 + j, 1, 0, true);
        w(fx(j, 2), 15);
        w(fx(j, 3), 15);
    }
    w(0xC542, 0xF3);
    w(0xC543, 0x7F);
    w(0xC544, 15);
    w(0xC545, 15);
    w(0xC546, 15);
    w(0xC550, 7);
    w(0xC552, 15);
    w(0xC553, 15);
    w(0xC554, 1);
    run(24000);
    const auto lo = std::min_element(left.begin(), left.end());
    const auto hi = std::max_element(left.begin(), left.end());
    // Equality shows two things: the mix was driven into its limit, and that limit is -32767, not
    // the -32768 that int16_t could hold.
    EXPECT_EQ(*lo, -32767);
    EXPECT_LE(*hi, 32767);
    EXPECT_GE(*std::min_element(right.begin(), right.end()), -32767);
}

TEST_F(Ring, UndrainedRingKeepsTheNewest16384Frames) {
    Machine* other = m_new(rom_dir.c_str(), true);
    ASSERT_NE(other, nullptr);
    other->audio_on = 1;
    // Both machines get the same writes and run the same number of frames. m is drained after each
    // one and serves as the full record against which the ring of the other is compared.
    for (Machine* x : {m, other}) {
        bus_wr(x, voice(0, 1), 0x03); // slow saw: every frame differs
        bus_wr(x, voice(0, 5), 0x00);
        bus_wr(x, voice(0, 6), 0xF0);
        bus_wr(x, voice(0, 4), 0x21);
    }
    for (int f = 0; f < 30; f++) {
        m_frame(m);
        drain();
        m_frame(other);
    }
    ASSERT_GT(left.size(), 20000u);
    std::vector<int16_t> got(2 * 20000);
    // Asking for nothing must take nothing: the next read still finds all 16384 frames.
    EXPECT_EQ(m_audio_read(other, got.data(), 0), 0);
    ASSERT_EQ(m_audio_read(other, got.data(), 20000), 16384);
    const size_t base = left.size() - 16384;
    for (size_t i = 0; i < 16384; i++) {
        ASSERT_EQ(got[2 * i], left[base + i]) << i;
        ASSERT_EQ(got[2 * i + 1], right[base + i]) << i;
    }
    EXPECT_EQ(m_audio_read(other, got.data(), 20000), 0);
    m_free(other);
}

TEST_F(Ring, RingStaysEmptyWithAudioOff) {
    m->audio_on = 0;
    // A constant level, so out_left is nonzero at whatever moment the loop below ends.
    dc_voice(0, 0x00, 0xF0);
    for (int f = 0; f < 5; f++) m_frame(m);
    int16_t buf[64];
    EXPECT_EQ(m_audio_read(m, buf, 32), 0);
    EXPECT_NE(m->orgel.out_left, 0); // the chip itself still runs
}

} // namespace
