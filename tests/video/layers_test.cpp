// Layer modes of the line composer on small hand-made video memory.
#include "vidtest.h"

#include <random>

namespace {

struct Layers : VidFixture {
    // Layer n registers: mode, flags, base, aux.
    void set_layer(int n, uint8_t mode, uint8_t flags, uint32_t base, uint32_t aux = 0) {
        const uint8_t o = uint8_t(0x20 * n);
        reg(o, mode);
        reg(o + 1, flags);
        reg24(o + 2, base);
        reg24(o + 5, aux);
    }
    void scroll(int n, uint16_t x, uint8_t y) {
        const uint8_t o = uint8_t(0x20 * n + 0x10);
        reg(o, uint8_t(x));
        reg(o + 1, uint8_t(x >> 8));
        reg(o + 2, y);
    }
    // Tile graphics: 8 x 8 pixels of 4 bits, 32 bytes a tile.
    void tile_px(uint32_t gfx, int tile, int r, int c, int n) {
        uint8_t& b = ram[gfx + tile * 32 + r * 4 + c / 2];
        b = (c & 1) ? uint8_t((b & 0xF0) | n) : uint8_t((b & 0x0F) | n << 4);
    }
    void fill_tile(uint32_t gfx, int tile, int (*f)(int r, int c)) {
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) tile_px(gfx, tile, r, c, f(r, c));
    }
    void map_entry(uint32_t map, int row, int col, uint16_t e) {
        ram[map + 2 * (row * 64 + col)] = uint8_t(e);
        ram[map + 2 * (row * 64 + col) + 1] = uint8_t(e >> 8);
    }
    // Logical pixel i of a composed line (both screen pixels must agree).
    int logical(const uint8_t* line, int i) {
        EXPECT_EQ(line[2 * i], line[2 * i + 1]) << "logical pixel " << i;
        return line[2 * i];
    }
};

constexpr uint32_t TEXT = 0x1000, FONT = 0x2000, MAP = 0x4000, GFX = 0x8000;

TEST_F(Layers, Text40GlyphAndColoursInTheFrameBuffer) {
    set_layer(0, 1, 0, TEXT, FONT);
    // Line 9: text row 1, glyph row 1; cell 3 holds 'A' in 3 on 5.
    ram[TEXT + 2 * (40 + 3)] = 0x41;
    ram[TEXT + 2 * (40 + 3) + 1] = 0x53;
    ram[FONT + 0x41 * 8 + 1] = 0xB1; // 1011 0001
    // Cell 39 with a glyph whose last pixel is set.
    ram[TEXT + 2 * (40 + 39)] = 0x7F;
    ram[TEXT + 2 * (40 + 39) + 1] = 0x29;
    ram[FONT + 0x7F * 8 + 1] = 0x01;
    const uint32_t* r = show(9);
    const int want[8] = {3, 5, 3, 3, 5, 5, 5, 3};
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(r[48 + 2 * k], px(want[k])) << k;
        EXPECT_EQ(r[48 + 2 * k + 1], px(want[k])) << k;
    }
    EXPECT_EQ(r[47], px(0)); // cell 2: char 0, colours 0
    EXPECT_EQ(r[639], px(9));
    EXPECT_EQ(r[638], px(9));
    EXPECT_EQ(r[637], px(2));
}

TEST_F(Layers, Text80PixelPerGlyphBit) {
    set_layer(0, 1, 1, TEXT, FONT);
    ram[TEXT + 2 * (80 + 3)] = 0x41;
    ram[TEXT + 2 * (80 + 3) + 1] = 0x53;
    ram[FONT + 0x41 * 8 + 1] = 0xB1;
    ram[TEXT + 2 * (80 + 79)] = 0x7F;
    ram[TEXT + 2 * (80 + 79) + 1] = 0x29;
    ram[FONT + 0x7F * 8 + 1] = 0x01;
    const uint8_t* l = indexes(9);
    const int want[8] = {3, 5, 3, 3, 5, 5, 5, 3};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(l[24 + k], want[k]) << k;
    EXPECT_EQ(l[639], 9);
    EXPECT_EQ(l[638], 2);
}

TEST_F(Layers, Layer1TextBackgroundZeroLetsLayer0Through) {
    set_layer(0, 4, 0, 0x20000);
    for (int i = 0; i < 320; ++i) ram[0x20000 + i] = 0xE0;
    set_layer(1, 1, 0, TEXT, FONT);
    ram[TEXT] = 0x41;
    ram[TEXT + 1] = 0x07; // foreground 7 on background 0
    ram[FONT + 0x41 * 8] = 0x81;
    const uint8_t* l = indexes(0);
    EXPECT_EQ(l[0], 7);
    EXPECT_EQ(l[1], 7);
    EXPECT_EQ(l[2], 0xE0);
    EXPECT_EQ(l[13], 0xE0);
    EXPECT_EQ(l[14], 7);
    EXPECT_EQ(l[16], 0xE0); // cell 1: char 0, all background
    EXPECT_EQ(v->layer1_mask[0], 1);
    EXPECT_EQ(v->layer1_mask[2], 0);
}

TEST_F(Layers, ModesThatDrawNothing) {
    for (int i = 0; i < 320; ++i) ram[0x20000 + i] = uint8_t(i | 1);
    for (uint8_t mode : {0, 5, 6, 7, 8 | 0}) {
        set_layer(0, mode, 0, 0x20000);
        set_layer(1, 0, 0, 0);
        const uint8_t* l = indexes(0);
        for (int x = 0; x < VID_W; ++x) ASSERT_EQ(l[x], 0) << "mode " << int(mode) << " x " << x;
    }
    // Layer 1 switched off (mode 0 or 5-7) leaves layer 0 alone; bits 3-7 of
    // the mode are ignored.
    set_layer(0, 4 | 0xF8, 0, 0x20000);
    for (uint8_t mode : {0, 5, 7}) {
        set_layer(1, mode, 0, 0x20000);
        const uint8_t* l = indexes(0);
        for (int i = 0; i < 320; ++i) ASSERT_EQ(logical(l, i), uint8_t(i | 1)) << int(mode);
    }
}

int tile_pattern(int r, int c) { return (r * 8 + c) % 15 + 1; }

TEST_F(Layers, TileFlipsBanksAndTransparency) {
    set_layer(0, 2, 0, MAP, GFX);
    fill_tile(GFX, 5, tile_pattern);
    tile_px(GFX, 5, 1, 7, 0);
    tile_px(GFX, 5, 6, 0, 0);
    map_entry(MAP, 0, 0, 5 | 3 << 12);
    map_entry(MAP, 0, 1, 5 | 0x400 | 2 << 12);  // horizontal flip
    map_entry(MAP, 0, 2, 5 | 0x800);            // vertical flip, bank 0
    map_entry(MAP, 0, 3, 5 | 0xC00 | 15 << 12); // both
    const uint8_t* l = indexes(1);
    auto nib = [&](int r, int c) {
        return (r == 1 && c == 7) || (r == 6 && c == 0) ? 0 : tile_pattern(r, c);
    };
    auto idx = [&](int bank, int n) { return n ? bank * 16 + n : 0; };
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(logical(l, c), idx(3, nib(1, c))) << c;
        EXPECT_EQ(logical(l, 8 + c), idx(2, nib(1, 7 - c))) << c;
        EXPECT_EQ(logical(l, 16 + c), idx(0, nib(6, c))) << c;
        EXPECT_EQ(logical(l, 24 + c), idx(15, nib(6, 7 - c))) << c;
    }
    EXPECT_EQ(logical(l, 7), 0); // colour 0 is transparent even with a bank
    EXPECT_EQ(logical(l, 16), 0);
}

TEST_F(Layers, TileScrollWraps) {
    set_layer(0, 2, 0, MAP, GFX);
    for (int t = 1; t < 4; ++t) {
        const int n = t;
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) tile_px(GFX, t, r, c, n);
    }
    map_entry(MAP, 0, 63, 1);
    map_entry(MAP, 0, 0, 2);
    map_entry(MAP, 0, 1, 3);
    // X = 508: the last half tile of column 63, then column 0.
    scroll(0, 508, 0);
    const uint8_t* l = indexes(0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(logical(l, i), 1) << i;
    for (int i = 4; i < 12; ++i) EXPECT_EQ(logical(l, i), 2) << i;
    EXPECT_EQ(logical(l, 12), 3);

    // Scroll Y + line wraps at 256: Y = 250, line 10 is fine row 4 of map row 0.
    for (int c = 0; c < 8; ++c) tile_px(GFX, 2, 4, c, 9);
    scroll(0, 512 + 508, 250);
    l = indexes(10);
    for (int i = 4; i < 12; ++i) EXPECT_EQ(logical(l, i), 9) << i;
    EXPECT_EQ(logical(l, 0), 1);
}

TEST_F(Layers, ScrollXZeroAnd512AreTheSamePicture) {
    std::mt19937 rng(7);
    for (uint32_t a = MAP; a < MAP + 64 * 32 * 2; ++a) ram[a] = uint8_t(rng());
    for (uint32_t a = GFX; a < GFX + 1024 * 32; ++a) ram[a] = uint8_t(rng());
    set_layer(0, 2, 0, MAP, GFX);
    for (int y : {0, 7, 100, 239}) {
        scroll(0, 0, 3);
        std::vector<uint8_t> a(indexes(y), indexes(y) + VID_W);
        scroll(0, 512, 3);
        std::vector<uint8_t> b(indexes(y), indexes(y) + VID_W);
        scroll(0, 0xFE00, 3); // 16-bit scroll: 65024 = 127 * 512
        std::vector<uint8_t> c(indexes(y), indexes(y) + VID_W);
        EXPECT_EQ(a, b) << y;
        EXPECT_EQ(a, c) << y;
    }
}

TEST_F(Layers, Bitmap4NibbleOrderAndBank) {
    set_layer(0, 3, 0x70, 0x10000);
    ram[0x10000 + 160 * 2] = 0x1F;
    ram[0x10000 + 160 * 2 + 159] = 0x02;
    const uint32_t* r = show(2);
    EXPECT_EQ(r[0], px(0x71));
    EXPECT_EQ(r[1], px(0x71));
    EXPECT_EQ(r[2], px(0x7F));
    EXPECT_EQ(r[3], px(0x7F));
    EXPECT_EQ(r[4], px(0x70));
    EXPECT_EQ(r[637], px(0x70));
    EXPECT_EQ(r[638], px(0x72));
    EXPECT_EQ(r[639], px(0x72));

    // On layer 1 a zero nibble with a non-zero bank is not transparent.
    set_layer(0, 4, 0, 0x20000);
    std::memset(&ram[0x20000 + 320 * 2], 0x33, 320);
    set_layer(1, 3, 0x70, 0x10000);
    const uint8_t* l = indexes(2);
    EXPECT_EQ(l[4], 0x70);
    set_layer(1, 3, 0x00, 0x10000);
    l = indexes(2);
    EXPECT_EQ(l[4], 0x33);
    EXPECT_EQ(l[0], 0x01);
}

TEST_F(Layers, Bitmap8AndTheVideoAddressWrap) {
    set_layer(0, 4, 0, 0x03FFF0);
    for (int i = 0; i < 16; ++i) ram[0x3FFF0 + i] = uint8_t(i + 1);
    for (int i = 0; i < 320 * 2; ++i) ram[i] = uint8_t(0x80 + (i & 0x3F));
    const uint32_t* r = show(0);
    EXPECT_EQ(r[0], px(1));
    EXPECT_EQ(r[31], px(16));
    EXPECT_EQ(r[32], px(0x80));
    EXPECT_EQ(r[639], px(0x80 + 303 % 64));
    // Line 1 starts at $03FFF0 + 320, which is $000130 after the wrap.
    const uint8_t* l = indexes(1);
    EXPECT_EQ(l[0], uint8_t(0x80 + 0x130 % 64));
    // A group of bytes that straddles the end of video memory.
    set_layer(0, 4, 0, 0x03FFFE);
    l = indexes(0);
    EXPECT_EQ(l[0], 15);
    EXPECT_EQ(l[2], 16);
    EXPECT_EQ(l[4], 0x80);
    EXPECT_EQ(l[6], 0x81);
    // The bank byte of a base address above 256 KB wraps too.
    set_layer(0, 4, 0, 0xFFFFF0);
    l = indexes(0);
    EXPECT_EQ(l[0], 1);
    EXPECT_EQ(l[32], 0x80);
}

// Any register contents and any memory contents: the composer stays inside
// video memory and sprite memory (checked by the sanitizer build) and every
// line is written whole.
TEST_F(Layers, RandomRegistersStayInsideMemory) {
    std::mt19937 rng(12345);
    for (auto& b : ram) b = uint8_t(rng());
    for (auto& b : v->sprite_mem) b = uint8_t(rng());
    uint32_t frame[VID_W * VID_H];
    for (int round = 0; round < 40; ++round) {
        for (int a = 0; a < 256; ++a) vid_wr(v.get(), uint8_t(a), uint8_t(rng()), int(rng() % 900));
        for (auto& b : attr) b = uint8_t(rng());
        v->sprite_enable = 1;
        for (int y = 0; y < VID_H; ++y) {
            compose(y);
            vid_begin_line(v.get(), y);
            vid_wr(v.get(), 0x0A, uint8_t(rng()), int(rng() % 2000) - 500);
            vid_finish(v.get(), frame + y * VID_W);
        }
        for (uint32_t p : frame) ASSERT_EQ(p >> 24, 0xFFu);
    }
}

} // namespace
