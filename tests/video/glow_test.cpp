// Glow: the running-sum blur against the direct 31-tap filter, and whole
// lines against a straightforward computation of the conversion and mix.
#include "vidtest.h"

#include <random>

namespace {

// The shift binds tighter than the mask, so this is (c >> sh) & 255, with sh 0, 8 or 16.
uint32_t comp(uint32_t c, int sh) { return c >> sh & 255; }

// The filter as written: 31 taps with weights 16 - |d|, 0 outside the line.
void blur_direct(const uint32_t* src, uint32_t* out) {
    for (int x = 0; x < VID_W; ++x) {
        uint32_t px = 0;
        for (int sh = 0; sh <= 16; sh += 8) {
            uint32_t sum = 0;
            for (int d = -15; d <= 15; ++d) {
                const int i = x + d;
                // Taps beyond either end are dropped and the rest are not scaled up, so a white
                // line fades towards its edges.
                if (i >= 0 && i < VID_W) sum += uint32_t(16 - (d < 0 ? -d : d)) * comp(src[i], sh);
            }
            // The weights add up to 16 + 2 * (1 + … + 15) = 256, hence the shift by 8. One full
            // pixel alone gives 16 * 255 >> 8 = 15 at its own place.
            px |= std::min<uint32_t>(255, sum >> 8) << sh;
        }
        out[x] = px;
    }
}

TEST(GlowBlur, RunningSumsEqualTheDirectFilter) {
    std::mt19937 rng(99);
    uint32_t src[VID_W], fast[VID_W], ref[VID_W];
    for (int round = 0; round < 200; ++round) {
        // Densities from a few isolated pixels to a full line, edges included.
        const unsigned density = round % 5 == 0 ? 100 : (round % 5) * 5;
        // Every fifth round lights the whole line, the others 5 to 20 percent of it. The colour is
        // drawn only for lit pixels.
        for (int x = 0; x < VID_W; ++x) src[x] = (rng() % 100 < density) ? (rng() & 0xFFFFFF) : 0;
        if (round == 1)
            for (auto& p : src) p = 0xFFFFFF;
        // Only the two end pixels are lit, so half of each one's spread falls outside the line.
        if (round == 2) {
            std::fill(src, src + VID_W, 0u);
            src[0] = src[639] = 0xFFFFFF;
        }
        glow_blur(src, fast);
        blur_direct(src, ref);
        for (int x = 0; x < VID_W; ++x)
            ASSERT_EQ(fast[x], ref[x]) << "round " << round << " x " << x;
    }
}

// Reference of conversion + finishing for one line, from the formulas.
struct RefGlow {
    // Blurs of the last line and the one before, not the mixed output. They carry over between
    // calls, so line() must run once per visible line, in order.
    uint32_t prev1[VID_W] = {}, prev2[VID_W] = {};
    void line(const Video& v, uint32_t* out) {
        const int s = v.vregs[0x52] & 15;
        uint32_t rgb[VID_W], src[VID_W], B[VID_W] = {};
        uint8_t flag[VID_W];
        for (int x = 0; x < VID_W; ++x) {
            const int i = v.cur_index[x];
            const uint32_t col = v.palette[i];
            // The mask drops the bit each component shifts into the one below: 0xFF0000 >> 1 is
            // 0x7F8000, kept as 0x7F0000.
            rgb[x] = v.cur_shadow[x] ? (col >> 1) & 0x7F7F7F : col;
            flag[x] = (v.glow_mask[i / 8] >> (i % 8)) & 1;
            // Takes the unhalved colour, so a shadow does not weaken the glow.
            src[x] = flag[x] && s ? col : 0;
        }
        if (s) blur_direct(src, B);
        for (int x = 0; x < VID_W; ++x) {
            // A glowing pixel gets no halo, not even from its neighbours.
            const uint32_t k = flag[x] ? 0 : uint32_t(s);
            uint32_t px = 0xFF000000u;
            for (int sh = 0; sh <= 16; sh += 8) {
                const uint32_t t =
                    (comp(B[x], sh) + comp(prev2[x], sh) + 2 * comp(prev1[x], sh)) >> 2;
                // Strength 8 adds the average as it is. Strength 15 can add 255 * 15 >> 3 = 478,
                // so the sum must be capped before it is shifted into place.
                px |= std::min<uint32_t>(255, comp(rgb[x], sh) + ((t * k) >> 3)) << sh;
            }
            out[x] = px;
        }
        // prev2 has to take the old prev1 before the new blur overwrites it. With strength 0, B is
        // all zero, so two such lines empty the history.
        std::copy(prev1, prev1 + VID_W, prev2);
        std::copy(B, B + VID_W, prev1);
    }
};

using Glow = VidFixture;

TEST_F(Glow, LinesMatchTheFormulaAcrossStrengthsAndFrames) {
    std::mt19937 rng(4242);
    RefGlow ref;
    uint32_t want[VID_W];
    for (int i = 0; i < 256; ++i) v->palette[i] = rng() & 0xFFFFFF;
    for (int frame = 0; frame < 3; ++frame) {
        for (int y = 0; y < 262; ++y) {
            if (y < VID_H) {
                // Runs of colours so that halos overlap their neighbours.
                for (int x = 0; x < VID_W;) {
                    const int len = 1 + int(rng() % 40);
                    const uint8_t idx = uint8_t(rng());
                    const uint8_t sh = rng() % 4 == 0;
                    for (int j = 0; j < len && x < VID_W; ++j, ++x) {
                        v->next_index[x] = idx;
                        v->next_shadow[x] = sh;
                    }
                }
                if (y % 16 == 0) {
                    reg(0x50, 0);
                    // ANDing three random bytes leaves each bit set one time in eight, so about 32
                    // of the 256 indexes glow.
                    for (int i = 0; i < 32; ++i) reg(0x51, uint8_t(rng() & rng() & rng()));
                }
                // Strength changes between lines, including 0 (off) for a while.
                if (y % 7 == 0) reg(0x52, (y / 7) % 5 == 3 ? 0 : uint8_t(rng()));
            }
            vid_begin_line(v.get(), y);
            // The reference drops its history at the first line below the picture, so each frame
            // must start without a halo from the one before.
            if (y == VID_H)
                std::fill(ref.prev1, ref.prev1 + VID_W, 0u),
                    std::fill(ref.prev2, ref.prev2 + VID_W, 0u);
            if (y < VID_H) {
                // Reads cur_index and the registers as they stand, so it has to follow
                // vid_begin_line. One mask and strength serve the whole line, because all writes
                // come before it.
                ref.line(*v, want);
                vid_finish(v.get(), row);
                for (int x = 0; x < VID_W; ++x)
                    ASSERT_EQ(row[x], want[x]) << "frame " << frame << " line " << y << " x " << x;
            }
        }
    }
}

TEST_F(Glow, OffGivesExactPaletteColours) {
    reg(0x50, 0);
    for (int i = 0; i < 32; ++i) reg(0x51, 0xFF);
    reg(0x52, 15);
    for (int y = 0; y < 4; ++y) { // glowing lines leave a history behind
        std::memset(v->next_index, 0x30, VID_W);
        vid_begin_line(v.get(), y);
        vid_finish(v.get(), row);
    }
    reg(0x52, 0);
    for (int y = 4; y < 8; ++y) {
        for (int x = 0; x < VID_W; ++x) {
            // 7 is odd, so any 256 neighbouring pixels run through every index.
            v->next_index[x] = uint8_t(x * 7 + y);
            v->next_shadow[x] = (x / 3) & 1;
        }
        vid_begin_line(v.get(), y);
        vid_finish(v.get(), row);
        for (int x = 0; x < VID_W; ++x) ASSERT_EQ(row[x], px(uint8_t(x * 7 + y), (x / 3) & 1)) << x;
    }
}

TEST_F(Glow, ShadowedGlowingPixelFeedsItsFullColour) {
    v->palette[0] = 0;
    v->palette[1] = 0xFF0000;
    reg(0x50, 0);
    reg(0x51, 0x02); // index 1 glows
    reg(0x52, 8);
    v->next_index[100] = 1;
    v->next_shadow[100] = 1;
    vid_begin_line(v.get(), 0);
    vid_finish(v.get(), row);
    EXPECT_EQ(row[100], 0xFF7F0000u); // own colour in the mask: no halo, halved
    // B(101) = 15 * 255 >> 8 = 14; halo = (14 >> 2) * 8 >> 3 = 3.
    EXPECT_EQ(row[101], 0xFF030000u);
    EXPECT_EQ(row[99], 0xFF030000u);
    // At distance 15 the weight is 1, and 255 >> 8 leaves nothing.
    EXPECT_EQ(row[115], 0xFF000000u);
    // The next line carries the blur as the previous-line term:
    // B(100) = 15, halo = ((0 + 0 + 2 * 15) >> 2) * 8 >> 3 = 7.
    std::memset(v->next_index, 0, VID_W);
    std::memset(v->next_shadow, 0, VID_W);
    vid_begin_line(v.get(), 1);
    vid_finish(v.get(), row);
    EXPECT_EQ(row[100], 0xFF070000u);
}

TEST_F(Glow, StrengthAndMaskWritesActAtTheBeam) {
    v->palette[1] = 0x00FF00;
    std::memset(v->next_index, 1, VID_W);
    vid_begin_line(v.get(), 0);
    reg(0x50, 0);
    vid_wr(v.get(), 0x51, 0x02, 0);
    vid_wr(v.get(), 0x52, 4, 320); // glow from pixel 320
    // Writes to 0x51 step through the mask bytes, so the position must go back to 0 to reach index
    // 1 again.
    vid_wr(v.get(), 0x50, 0, 500);
    vid_wr(v.get(), 0x51, 0x00, 500); // index 1 leaves the mask at 500
    vid_conv(v.get(), VID_W);
    EXPECT_EQ(v->glow_src[319], 0u);
    EXPECT_EQ(v->glow_src[320], 0x00FF00u);
    EXPECT_EQ(v->glow_src[499], 0x00FF00u);
    EXPECT_EQ(v->glow_src[500], 0u);
    EXPECT_EQ(v->glow_flag[499], 1);
    EXPECT_EQ(v->glow_flag[500], 0);
}

} // namespace
