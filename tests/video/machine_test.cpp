// The video chip inside the machine: CPU programs on the test kernel write
// the palette at known cycles, in the vertical blank, and set up sprites
// through the I/O page; m_frame runs them.
#include "hilfe.h"

namespace {

constexpr uint16_t PROG = 0x0400;

// The test kernel's reset path runs 25 cycles in emulation and native mode
// (LDA abs, BNE not taken, CLC, XCE, LDA abs, ORA abs, BEQ not taken,
// JMP (abs)) before the program's first instruction: line phase 75.
constexpr int PROG_PHASE = 25 * 3;

uint32_t beam(int phase) { return uint32_t((phase >> 1) - 124); }

class VideoMachine : public MachineTest {};

// Palette entry 0 turns green at one cycle and yellow 10 cycles later on
// line 0; every pixel left of each write keeps the colour it had.
TEST_F(VideoMachine, PaletteWriteTakesEffectAtTheBeam) {
    constexpr uint8_t N = 40;
    // clang-format off
    code(PROG, {
        0x9C, 0x08, 0xC0,        // stz $C008       4
        0xA9, 0xF0,              // lda #$F0        2
        0x8D, 0x09, 0xC0,        // sta $C009       4
        0xA2, N,                 // ldx #N          2
        0xCA,                    // dex             2
        0xD0, 0xFD,              // bne -3          3 (2 at the end)
        0xA9, 0x00,              // lda #$00        2
        0x8D, 0x0A, 0xC0,        // sta $C00A       4: green
        0x9C, 0x08, 0xC0,        // stz $C008       4
        0xA9, 0x0F,              // lda #$0F        2
        0x8D, 0x0A, 0xC0,        // sta $C00A       4: yellow
        0x80, 0xFE,              // bra *
    });
    // Each store writes in its last (4th) cycle.
    const int loop_end = PROG_PHASE + 3 * (4 + 2 + 4 + 2 + (5 * N - 1));
    const int green = loop_end + 3 * (2 + 4);
    const int yellow = green + 3 * (4 + 2 + 4);
    const uint32_t xg = beam(green), xy = beam(yellow);
    ASSERT_EQ(xg, 239u);
    ASSERT_EQ(xy, 254u);
    m_frame(m);
    const uint32_t* row0 = m->framebuf;
    for (uint32_t x = 0; x < VID_W; ++x) {
        const uint32_t want = x < xg ? 0xFF000000u : x < xy ? 0xFF00FF00u : 0xFFFFFF00u;
        ASSERT_EQ(row0[x], want) << "x " << x;
    }
    // clang-format on
    // The next line is converted with the last colour from its start.
    for (int y = 1; y < VID_H; ++y)
        for (int x = 0; x < VID_W; x += 97) ASSERT_EQ(m->framebuf[y * VID_W + x], 0xFFFFFF00u) << y;
}

// A write in the vertical blank converts nothing and shows from line 0 of
// the next picture on.
TEST_F(VideoMachine, PaletteWriteInTheVerticalBlank) {
    code(PROG, {
                   0xAD, 0x0D, 0xC0, // wait: lda $C00D (raster line, low byte)
                   0xC9, 0xF0,       // cmp #240
                   0x90, 0xF9,       // bcc wait
                   0x9C, 0x08, 0xC0, // stz $C008
                   0xA9, 0x00,       // lda #$00
                   0x8D, 0x09, 0xC0, // sta $C009
                   0xA9, 0x0F,       // lda #$0F
                   0x8D, 0x0A, 0xC0, // sta $C00A: red
                   0x80, 0xFE,       // bra *
               });
    m_frame(m);
    EXPECT_EQ(m->vid.palette[0], 0xFF0000u);
    for (int i = 0; i < VID_W * VID_H; i += 331) ASSERT_EQ(m->framebuf[i], 0xFF000000u) << i;
    m_frame(m);
    for (int i = 0; i < VID_W * VID_H; ++i) ASSERT_EQ(m->framebuf[i], 0xFFFF0000u) << i;
}

// Sprite attributes in the plain table at $C300, the pattern through the
// sprite memory port, the enable at $C403: the sprite appears in the frame.
TEST_F(VideoMachine, SpriteThroughTheIoPage) {
    io(0xC400, 0x80); // pattern 1 starts at $0080
    io(0xC401, 0x00);
    for (int i = 0; i < 128; ++i) io(0xC402, i < 8 ? 0x12 : 0x00); // row 0: 1,2,1,2,…
    EXPECT_EQ(io(0xC400), 0x00);
    EXPECT_EQ(io(0xC401), 0x01);
    const uint8_t a[8] = {40, 0, 35, 0, 1, 0x03, 0x01, 0};      // grid (8, 3), bank 3
    for (int i = 0; i < 8; ++i) io(uint16_t(0xC308 + i), a[i]); // sprite 1
    io(0xC403, 1);
    for (int i = 0; i < 3; ++i) { // palette 0x31 red, 0x32 blue
        io(0xC008, uint8_t(0x31 + i));
        io(0xC009, i == 0 ? 0x00 : 0x0F);
        io(0xC00A, i == 0 ? 0x0F : 0x00);
    }
    m_frame(m);
    m_frame(m);
    const uint32_t* r = m->framebuf + 3 * VID_W;
    EXPECT_EQ(r[15], 0xFF000000u);
    EXPECT_EQ(r[16], 0xFFFF0000u);
    EXPECT_EQ(r[17], 0xFFFF0000u);
    EXPECT_EQ(r[18], 0xFF0000FFu);
    EXPECT_EQ(r[47], 0xFF0000FFu);
    EXPECT_EQ(r[48], 0xFF000000u);
    EXPECT_EQ(m->framebuf[4 * VID_W + 16], 0xFF000000u); // row 1 of the pattern is empty
}

TEST_F(VideoMachine, SpritePortRegisters) {
    io(0xC401, 0xFF);
    EXPECT_EQ(io(0xC401), 0x3F);
    io(0xC400, 0x34);
    for (int i = 0; i < 16384; ++i) io(0xC402, uint8_t(i));
    EXPECT_EQ(io(0xC400), 0x34);
    EXPECT_EQ(io(0xC401), 0x3F);
    EXPECT_EQ(m->vid.sprite_mem[0x3F34], 0);
    EXPECT_EQ(m->vid.sprite_mem[0x3F33], uint8_t(16383));
    EXPECT_EQ(io(0xC402), 0xFF);
    EXPECT_EQ(io(0xC408), 0xFF);
    EXPECT_EQ(io(0xC4FF), 0xFF);
    io(0xC403, 0xFE);
    EXPECT_EQ(io(0xC403), 0);
    io(0xC403, 0x03);
    EXPECT_EQ(io(0xC403), 1);
}

// Every visible row is written each frame, and the vertical-blank interrupt
// reaches the processor through the video flag.
TEST_F(VideoMachine, FrameWritesEveryRowAndRaisesTheBlankInterrupt) {
    std::fill(m->framebuf, m->framebuf + VID_W * VID_H, 0x12345678u);
    code(PROG, {
                   0xA9, 0x01,       // lda #1
                   0x8D, 0x0B, 0xC0, // sta $C00B: vertical blank enabled
                   0x58,             // cli
                   0x80, 0xFE,       // bra *
               });
    m_frame(m);
    for (int i = 0; i < VID_W * VID_H; ++i) ASSERT_EQ(m->framebuf[i], 0xFF000000u) << i;
    EXPECT_EQ(io(0xC00C) & 1, 1);
    EXPECT_GT(m->ram[K_IRQ], 0);
    EXPECT_EQ(io(0xC00F), 1); // frame counter
}

} // namespace
