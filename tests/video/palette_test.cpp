// Register page: palette ports and their catch-up, ramps, interrupts, glow
// registers, read-back rules and masking.
#include "vidtest.h"

namespace {

using Palette = VidFixture;

TEST_F(Palette, PortCommitBuildsTwelveBitColour) {
    reg(0x08, 5);
    reg(0x09, 0x3C);
    reg(0x0A, 0xF2);
    EXPECT_EQ(v->palette[5], 0x2233CCu);
    EXPECT_EQ(v->pal_index_a, 6);
    // Port B is independent of port A.
    reg(0x28, 255);
    reg(0x29, 0xF0);
    reg(0x2A, 0x0F);
    EXPECT_EQ(v->palette[255], 0xFFFF00u);
    EXPECT_EQ(v->pal_index_b, 0);
    EXPECT_EQ(v->pal_index_a, 6);
    // Committing again through A continues at 6 with the same latch.
    reg(0x0A, 0x01);
    EXPECT_EQ(v->palette[6], 0x1133CCu);
    reg(0x08, 255);
    reg(0x0A, 0);
    EXPECT_EQ(v->pal_index_a, 0);
}

TEST_F(Palette, CopperPortBPathSetsIndexPlusOne) {
    vid_port_b(v.get(), 0x40, 0x12, 0xA, 0);
    EXPECT_EQ(v->palette[0x40], 0xAA1122u);
    EXPECT_EQ(v->pal_index_b, 0x41);
    EXPECT_EQ(v->pal_latch_b, 0x12);
}

TEST_F(Palette, ReadBackRules) {
    struct {
        uint8_t a, val, back;
    } cases[] = {
        {0x08, 0x12, 0},    {0x09, 0x34, 0},    {0x0A, 0x56, 0},
        {0x0B, 0x03, 0},    {0x28, 0x12, 0},    {0x29, 0x34, 0},
        {0x2A, 0x56, 0},    {0x0F, 0x99, 0}, // frame counter: write ignored
        {0x36, 0xFF, 7},    {0x37, 0x0A, 2},    {0x40, 0x37, 7},
        {0x50, 0xFF, 31},   {0x52, 0xFF, 15},   {0x00, 0xA5, 0xA5},
        {0x13, 0x11, 0x11}, {0x34, 0xFF, 0xFF}, {0x35, 0x80, 0x80},
        {0x4F, 0x42, 0x42}, {0x53, 0x77, 0x77}, {0xFF, 0x01, 0x01},
    };
    for (auto& c : cases) {
        reg(c.a, c.val);
        EXPECT_EQ(vid_rd(v.get(), c.a), c.back) << std::hex << int(c.a);
    }
}

TEST_F(Palette, RasterRegistersReadTheBeamLine) {
    reg(0x0D, 0x2C);
    reg(0x0E, 0x01);
    vid_begin_line(v.get(), 0x105);
    EXPECT_EQ(vid_rd(v.get(), 0x0D), 0x05);
    EXPECT_EQ(vid_rd(v.get(), 0x0E), 0x01);
    EXPECT_EQ(v->vregs[0x0D], 0x2C);
}

TEST_F(Palette, VideoInterruptsAndFrameCounter) {
    auto frame = [&](int lines) {
        for (int y = 0; y < lines; ++y) vid_begin_line(v.get(), y);
    };
    const uint8_t fc = v->frame_count;
    frame(262);
    EXPECT_EQ(v->frame_count, uint8_t(fc + 1));
    EXPECT_EQ(v->vid_irq_flags, 0); // not enabled: never raised
    reg(0x0B, 1);
    frame(262);
    EXPECT_EQ(v->vid_irq_flags, 1);
    EXPECT_EQ(vid_rd(v.get(), 0x0C), 1);
    reg(0x0C, 0xFE);
    EXPECT_EQ(v->vid_irq_flags, 1); // only the 1 bits clear
    reg(0x0C, 0x01);
    EXPECT_EQ(v->vid_irq_flags, 0);

    // Raster compare 300: never in a 262-line frame, once in a 312-line one.
    reg(0x0B, 2);
    reg(0x0D, 300 & 255);
    reg(0x0E, 300 >> 8);
    frame(262);
    EXPECT_EQ(v->vid_irq_flags, 0);
    frame(312);
    EXPECT_EQ(v->vid_irq_flags, 2);
    // Compare at 240 is tested on the vertical-blank line as well.
    reg(0x0C, 3);
    reg(0x0B, 3);
    reg(0x0D, 240);
    reg(0x0E, 0);
    frame(241);
    EXPECT_EQ(v->vid_irq_flags, 3);
    // The frame counter wraps at 256.
    v->frame_count = 255;
    frame(262);
    EXPECT_EQ(v->frame_count, 0);
}

TEST_F(Palette, ResetKeepsPortsStartColoursAndFrameCount) {
    reg(0x08, 9);
    reg(0x09, 0x77);
    reg(0x28, 3);
    reg(0x29, 0x44);
    reg(0x40, 4);
    reg(0x44, 10);
    reg(0x45, 20);
    reg(0x46, 30);
    reg(0x41, 8);
    reg(0x47, 1);
    reg(0x4D, 0xFF);
    reg(0x51, 0xFF);
    v->frame_count = 77;
    vid_reset(v.get());
    EXPECT_EQ(v->pal_index_a, 9);
    EXPECT_EQ(v->pal_latch_a, 0x77);
    EXPECT_EQ(v->pal_index_b, 3);
    EXPECT_EQ(v->pal_latch_b, 0x44);
    EXPECT_EQ(v->frame_count, 77);
    EXPECT_EQ(v->ramps[4].r0, 10);
    EXPECT_EQ(v->ramps[4].g0, 20);
    EXPECT_EQ(v->ramps[4].b0, 30);
    EXPECT_EQ(v->ramps[4].index, 0);
    EXPECT_EQ(v->ramps[4].dr, 0);
    EXPECT_EQ(v->ramp_enable, 0);
    EXPECT_EQ(v->glow_mask[0], 0);
    EXPECT_EQ(v->vregs[0x36], 2);
    EXPECT_EQ(v->vregs[0x37], 2);
    EXPECT_EQ(v->disp_line, -1);
    EXPECT_EQ(v->palette[1], 0u);
}

// Pixels left of the beam keep the old colour, pixels from the beam on take
// the new one; writes outside a visible line convert nothing.
TEST_F(Palette, CommitCatchesUpToTheBeam) {
    show(0); // next line content: all index 0
    vid_begin_line(v.get(), 1);
    v->palette[0] = 0x101010;
    reg(0x08, 0);
    reg(0x09, 0x00);
    vid_wr(v.get(), 0x0A, 0x0F, 200); // red from pixel 200
    vid_wr(v.get(), 0x08, 0, 300);
    vid_wr(v.get(), 0x09, 0xF0, 300);
    vid_wr(v.get(), 0x0A, 0x00, 300); // green from pixel 300
    vid_finish(v.get(), row);
    EXPECT_EQ(row[0], 0xFF101010u);
    EXPECT_EQ(row[199], 0xFF101010u);
    EXPECT_EQ(row[200], 0xFFFF0000u);
    EXPECT_EQ(row[299], 0xFFFF0000u);
    EXPECT_EQ(row[300], 0xFF00FF00u);
    EXPECT_EQ(row[639], 0xFF00FF00u);

    // During the vertical blank nothing is converted; line 0 of the next
    // picture shows the colour written last.
    vid_begin_line(v.get(), 250);
    reg(0x08, 0);
    reg(0x09, 0x0F);
    vid_wr(v.get(), 0x0A, 0, 400);
    EXPECT_EQ(v->conv_pos, 0);
    vid_begin_line(v.get(), 0);
    vid_finish(v.get(), row);
    EXPECT_EQ(row[0], 0xFF0000FFu);
    EXPECT_EQ(row[639], 0xFF0000FFu);
}

TEST_F(Palette, GlowMaskPortAndRead) {
    reg(0x50, 30);
    reg(0x51, 0xAA);
    reg(0x51, 0xBB);
    EXPECT_EQ(v->glow_mask[30], 0xAA);
    EXPECT_EQ(v->glow_mask[31], 0xBB);
    EXPECT_EQ(v->glow_index, 0); // wrapped at 32
    reg(0x50, 31);
    EXPECT_EQ(vid_rd(v.get(), 0x51), 0xBB);
    EXPECT_EQ(vid_rd(v.get(), 0x51), 0xBB); // reading does not advance
    EXPECT_EQ(v->glow_index, 31);
}

struct Ramps : VidFixture {
    void ramp(int n, uint8_t index, uint8_t first, uint8_t last, uint8_t r0, uint8_t g0, uint8_t b0,
              int16_t dr, int16_t dg, int16_t db) {
        reg(0x40, uint8_t(n));
        reg(0x41, index);
        reg(0x42, first);
        reg(0x43, last);
        reg(0x44, r0);
        reg(0x45, g0);
        reg(0x46, b0);
        reg(0x47, uint8_t(dr));
        reg(0x48, uint8_t(uint16_t(dr) >> 8));
        reg(0x49, uint8_t(dg));
        reg(0x4A, uint8_t(uint16_t(dg) >> 8));
        reg(0x4B, uint8_t(db));
        reg(0x4C, uint8_t(uint16_t(db) >> 8));
    }
    void enable(uint16_t m) {
        reg(0x4D, uint8_t(m));
        reg(0x4E, uint8_t(m >> 8));
    }
    // Colour of palette entry `index` as line y shows it (frame buffer).
    uint32_t seen(int y, uint8_t index) {
        std::memset(v->next_index, index, VID_W);
        std::memset(v->next_shadow, 0, VID_W);
        vid_begin_line(v.get(), y);
        vid_finish(v.get(), row);
        return row[320] & 0xFFFFFF;
    }
};

// The ramp registers read back the fields of the selected ramp (steps byte
// by byte); reset clears all but the start colours.
TEST_F(Ramps, RegistersReadBackTheSelectedRamp) {
    ramp(3, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, int16_t(0x8877), int16_t(0xAA99), int16_t(0xCCBB));
    ramp(9, 1, 2, 3, 4, 5, 6, 7, 8, 9);
    enable(0xDEEF);
    reg(0x40, 0xF3); // only the low four bits select
    const uint8_t want[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xEF, 0xDE};
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(vid_rd(v.get(), uint8_t(0x41 + i)), want[i]) << std::hex << 0x41 + i;
    reg(0x40, 9);
    EXPECT_EQ(vid_rd(v.get(), 0x41), 1);
    EXPECT_EQ(vid_rd(v.get(), 0x48), 0);
    EXPECT_EQ(vid_rd(v.get(), 0x4B), 9);
    vid_reset(v.get());
    reg(0x40, 3);
    const uint8_t after[] = {0, 0, 0, 0x44, 0x55, 0x66, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(vid_rd(v.get(), uint8_t(0x41 + i)), after[i]) << std::hex << 0x41 + i;
    EXPECT_EQ(v->ramps[3].ar, 0);
    EXPECT_EQ(v->ramps[3].ag, 0);
    EXPECT_EQ(v->ramps[3].ab, 0);
}

TEST_F(Ramps, StartStepsAndClamping) {
    ramp(0, 7, 10, 14, 0, 200, 250, 0x0100, -0x0180, 0x0200);
    enable(1);
    v->palette[7] = 0x123456;
    EXPECT_EQ(seen(9, 7), 0x123456u); // before the first line: untouched
    struct {
        int y;
        uint32_t rgb;
    } want[] = {
        {10, 0x00C8FA}, {11, 0x01C7FC}, {12, 0x02C5FE}, {13, 0x03C4FF}, {14, 0x04C2FF},
    };
    for (auto& w : want) EXPECT_EQ(seen(w.y, 7), w.rgb) << w.y;
    EXPECT_EQ(seen(15, 7), 0x04C2FFu); // after the last line the entry stays

    // A step of $8000 clamps to 0 on the next line and restarts from 0.
    ramp(1, 8, 20, 22, 100, 0, 0, int16_t(0x8000), 0, 0);
    enable(3);
    EXPECT_EQ(seen(20, 8) >> 16, 100u);
    EXPECT_EQ(seen(21, 8) >> 16, 0u);
    EXPECT_EQ(v->ramps[1].ar, 0);
    EXPECT_EQ(seen(22, 8) >> 16, 0u);
}

TEST_F(Ramps, LaterRampWinsAndFirstLineAbove239NeverStarts) {
    ramp(2, 9, 0, 239, 10, 10, 10, 0, 0, 0);
    ramp(5, 9, 0, 239, 50, 60, 70, 0, 0, 0);
    ramp(6, 10, 240, 255, 1, 2, 3, 0, 0, 0);
    enable(1 << 2 | 1 << 5 | 1 << 6);
    EXPECT_EQ(seen(0, 9), 0x323C46u);
    v->palette[10] = 0xABCDEF;
    for (int y = 0; y < 240; ++y) ASSERT_EQ(seen(y, 10), 0xABCDEFu) << y;
}

TEST_F(Ramps, SwitchedOnBelowTheFirstLineContinuesTheAccumulator) {
    ramp(3, 4, 5, 100, 16, 0, 0, 0x0100, 0, 0);
    enable(1 << 3);
    for (int y = 5; y <= 8; ++y) seen(y, 4); // red 16..19
    enable(0);
    for (int y = 9; y <= 20; ++y) seen(y, 4); // off: accumulator stays
    enable(1 << 3);
    EXPECT_EQ(seen(21, 4) >> 16, 20u);
}

} // namespace
