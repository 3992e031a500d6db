// Sprites: edges, priority, collisions, outlines, double size, flips, the
// behind-layer-1 flag, shadows and the sprite port state.
#include "vidtest.h"

namespace {

struct Sprites : VidFixture {
    void SetUp() override {
        VidFixture::SetUp();
        v->sprite_enable = 1;
    }
    // Pattern p filled with colour n in every pixel.
    void solid(int p, int n) {
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) pat_px(p, r, c, n);
    }
    // Sprite cells covered on line y (by any sprite).
    std::vector<int> cells(int y) {
        compose(y);
        std::vector<int> out;
        for (int s = 0; s < VID_CELLS; ++s)
            if (v->sprite_line.occupied[s]) out.push_back(s);
        return out;
    }
    static std::vector<int> span(int a, int b) {
        std::vector<int> out;
        for (int i = a; i <= b; ++i) out.push_back(i);
        return out;
    }
};

TEST_F(Sprites, PositionsAndScreenEdges) {
    solid(0, 3);
    struct {
        int x, y, line;
        std::vector<int> want;
    } cases[] = {
        {32, 32, 0, span(0, 15)}, // top-left corner of the screen
        {32, 32, 15, span(0, 15)},
        {32, 32, 16, {}},
        {32, 250, 217, {}},
        {32, 250, 218, span(0, 15)}, // Y = 250 covers lines 218-233
        {32, 250, 233, span(0, 15)},
        {32, 250, 234, {}},
        {20, 32, 0, span(0, 3)},      // columns 12-15 at the left edge
        {345, 32, 0, span(313, 319)}, // columns 0-6 at the right edge
        {511, 32, 0, {}},
        {0, 32, 0, {}},
        {40, 20, 3, span(8, 23)}, // partly above the top edge: rows 12-15
        {40, 20, 4, {}},
        {40, 0x1FF, 0, {}},
    };
    for (auto& c : cases) {
        sprite(0, c.x, c.y, 0, 0x00, 1);
        EXPECT_EQ(cells(c.line), c.want) << "x " << c.x << " y " << c.y << " line " << c.line;
    }
    // Screen pixels: sprite pixel s covers 2s and 2s + 1, colour bank * 16 + n.
    sprite(0, 32, 32, 0, 0x05, 1);
    const uint32_t* r = show(0);
    EXPECT_EQ(r[0], px(0x53));
    EXPECT_EQ(r[31], px(0x53));
    EXPECT_EQ(r[32], px(0));
    // Only the pixel with the sprite's left-edge columns 12-15.
    pat_px(1, 0, 12, 9);
    pat_px(1, 0, 11, 8);
    sprite(0, 20, 32, 1, 0x00, 1);
    EXPECT_EQ(indexes(0)[0], 9);
}

TEST_F(Sprites, IgnoredWithoutEnableBits) {
    solid(0, 3);
    sprite(0, 32, 32, 0, 0, 0x06); // byte 6 without bit 0
    sprite(1, 32, 32, 0, 0, 0x00);
    EXPECT_TRUE(cells(0).empty());
    sprite(0, 32, 32, 0, 0, 1);
    sprite(1, 32, 32, 0, 0, 1);
    v->sprite_enable = 0;
    EXPECT_TRUE(cells(0).empty());
    EXPECT_EQ(v->sprite_hits, 0u);
}

TEST_F(Sprites, LowerNumberWinsAndCollisionsAreMarked) {
    solid(0, 3);
    solid(1, 4);
    pat_px(1, 0, 0, 0); // a transparent pixel of sprite 7
    sprite(3, 40, 32, 0, 0x01, 1);
    sprite(7, 48, 32, 1, 0x02, 1);
    const uint8_t* l = indexes(0);
    EXPECT_EQ(l[2 * 8], 0x13);  // cell 8: sprite 3 only
    EXPECT_EQ(l[2 * 16], 0x13); // overlap: sprite 3 is shown
    EXPECT_EQ(l[2 * 23], 0x13);
    EXPECT_EQ(l[2 * 24], 0x24);
    EXPECT_EQ(v->sprite_hits, (1u << 3) | (1u << 7));
    // The hits collect until cleared; a transparent pixel never collides.
    v->sprite_hits = 0;
    solid(0, 0);
    pat_px(0, 0, 15, 5);
    sprite(3, 32 + 16 - 15, 32, 0, 0x00, 1); // its only pixel on sprite 7's column 0
    EXPECT_EQ(indexes(0)[32], 5);
    EXPECT_EQ(v->sprite_hits, 0u);
    sprite(3, 32 + 17 - 15, 32, 0, 0x00, 1); // on sprite 7's column 1
    EXPECT_EQ(indexes(0)[34], 5);
    EXPECT_EQ(v->sprite_hits, (1u << 3) | (1u << 7));
    // Sprite ports: hits readable per byte and cleared by $C404.
    v->sprite_hits = 0x80402010;
    EXPECT_EQ(vid_sprite_rd(v.get(), 4), 0x10);
    EXPECT_EQ(vid_sprite_rd(v.get(), 5), 0x20);
    EXPECT_EQ(vid_sprite_rd(v.get(), 6), 0x40);
    EXPECT_EQ(vid_sprite_rd(v.get(), 7), 0x80);
    vid_sprite_wr(v.get(), 5, 0); // ignored
    EXPECT_EQ(v->sprite_hits, 0x80402010u);
    vid_sprite_wr(v.get(), 4, 0x5A);
    EXPECT_EQ(v->sprite_hits, 0u);
}

TEST_F(Sprites, OutlineIsACrossAroundOnePixel) {
    pat_px(2, 0, 0, 6);               // a single opaque pixel at the pattern's top-left
    sprite(0, 42, 42, 2, 0x01, 0x03); // grid position (10, 10)
    reg(0x34, 1);
    reg(0x35, 0xEE);
    EXPECT_EQ(cells(9), std::vector<int>{10});
    EXPECT_EQ(cells(10), (std::vector<int>{9, 10, 11}));
    EXPECT_EQ(v->sprite_line.outline[9], 1);
    EXPECT_EQ(v->sprite_line.outline[10], 0);
    EXPECT_EQ(v->sprite_line.colour[10], 0x16);
    EXPECT_EQ(v->sprite_line.colour[11], 0xEE);
    EXPECT_EQ(cells(11), std::vector<int>{10});
    EXPECT_TRUE(cells(12).empty());
    const uint8_t* l = indexes(10);
    EXPECT_EQ(l[18], 0xEE);
    EXPECT_EQ(l[19], 0xEE);
    EXPECT_EQ(l[20], 0x16);
    EXPECT_EQ(l[22], 0xEE);
    // Outline bit set but outlines switched off: the plain sprite.
    reg(0x34, 0);
    EXPECT_EQ(cells(10), std::vector<int>{10});
    EXPECT_TRUE(cells(9).empty());
}

TEST_F(Sprites, OutlinePixelsHideHigherSpritesAndNeverCollide) {
    reg(0x34, 1);
    reg(0x35, 0xEE);
    pat_px(2, 0, 0, 6);
    sprite(0, 42, 42, 2, 0x00, 0x03);
    solid(3, 5);
    sprite(1, 43, 42, 3, 0x00, 1); // covers cells 11-26 on line 10
    const uint8_t* l = indexes(10);
    EXPECT_EQ(l[22], 0xEE); // the outline keeps cell 11
    EXPECT_EQ(l[24], 5);
    EXPECT_EQ(v->sprite_hits, 0u);
    // An outline of a higher sprite does not cover a lower sprite's pixel,
    // and an opaque pixel landing on an outline pixel does not collide.
    sprite(0, 43, 42, 3, 0x00, 1);
    sprite(1, 42, 42, 2, 0x00, 0x03);
    l = indexes(10);
    EXPECT_EQ(l[22], 5);
    EXPECT_EQ(l[18], 0xEE);
    EXPECT_EQ(l[20], 6);
    EXPECT_EQ(v->sprite_hits, 0u);
}

TEST_F(Sprites, DoubleSizeAndFlips) {
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) pat_px(4, r, c, (r * 3 + c) % 15 + 1);
    auto nib = [](int r, int c) { return (r * 3 + c) % 15 + 1; };
    struct {
        uint8_t flags;
    } cases[] = {{0x80}, {0x90}, {0xA0}, {0xB0}};
    for (auto& k : cases) {
        sprite(0, 32, 32, 4, k.flags, 1);
        for (int line = 0; line < 34; ++line) {
            const uint8_t* l = indexes(line);
            for (int x = 0; x < 2 * 34; ++x) {
                const int gx = x >> 1;
                int want = 0;
                if (line < 32 && gx < 32) {
                    int r = line >> 1, c = gx >> 1;
                    if (k.flags & 0x20) r = 15 - r;
                    if (k.flags & 0x10) c = 15 - c;
                    want = nib(r, c);
                }
                ASSERT_EQ(l[x], want) << "flags " << std::hex << int(k.flags) << std::dec
                                      << " line " << line << " x " << x;
            }
        }
    }
    // spr_nib outside the sprite is 0 for both sizes.
    EXPECT_EQ(vid_spr_nib(v.get(), attr, 0, 31, 31), nib(0, 0));
    EXPECT_EQ(vid_spr_nib(v.get(), attr, 0, 32, 0), 0);
    EXPECT_EQ(vid_spr_nib(v.get(), attr, 0, -1, 0), 0);
    sprite(0, 32, 32, 4, 0x00, 1);
    EXPECT_EQ(vid_spr_nib(v.get(), attr, 0, 15, 15), nib(15, 15));
    EXPECT_EQ(vid_spr_nib(v.get(), attr, 0, 16, 3), 0);
    EXPECT_EQ(vid_spr_nib(v.get(), attr, 0, 3, -1), 0);
    // Pattern numbers use bits 0-6 only.
    sprite(0, 32, 32, 4 | 0x80, 0x00, 1);
    EXPECT_EQ(vid_spr_nib(v.get(), attr, 0, 2, 2), nib(2, 2));
}

TEST_F(Sprites, BehindLayer1) {
    reg(0x20, 4); // layer 1: 8-bit bitmap at $10000, pixels only at 0-7
    reg24(0x22, 0x10000);
    std::memset(&ram[0x10000], 0x44, 4);
    solid(0, 3);
    sprite(0, 32, 32, 0, 0x40, 1);
    const uint8_t* l = indexes(0);
    EXPECT_EQ(l[0], 0x44);
    EXPECT_EQ(l[7], 0x44);
    EXPECT_EQ(l[8], 3);
    EXPECT_EQ(v->sprite_shown[0], 0);
    EXPECT_EQ(v->sprite_shown[8], 1);
    sprite(0, 32, 32, 0, 0x00, 1);
    EXPECT_EQ(indexes(0)[0], 3);
}

struct Shadows : Sprites {
    // Composes lines 0 … y in order (the history needs the lines above) and
    // returns the sprite cells of line y whose two screen pixels are shadowed.
    std::vector<int> shadowed(int y) {
        for (int l = 0; l <= y; ++l) compose(l);
        std::vector<int> out;
        for (int s = 0; s < VID_CELLS; ++s) {
            EXPECT_EQ(v->next_shadow[2 * s], v->next_shadow[2 * s + 1]) << s;
            if (v->next_shadow[2 * s]) out.push_back(s);
        }
        return out;
    }
    void layer1_columns(int from, int to) { // layer 1 pixels at cells from..to of every line
        reg(0x20, 4);
        reg24(0x22, 0x10000);
        for (int y = 0; y < VID_H; ++y)
            for (int s = from; s <= to; ++s) ram[0x10000 + 320 * y + s] = 0x44;
    }
};

TEST_F(Shadows, SpriteShadowFallsRightAndDown) {
    solid(0, 3);
    sprite(0, 42, 42, 0, 0x00, 0x05); // cells 10-25 on lines 10-25, casts a shadow
    reg(0x34, 2);
    struct {
        uint8_t dx, dy;
        int line;
        std::vector<int> want;
    } cases[] = {
        {2, 2, 11, {}},
        {2, 2, 12, {26, 27}}, // shown sprite pixels are never shadowed
        {2, 2, 26, span(12, 27)},
        {2, 2, 27, span(12, 27)},
        {2, 2, 28, {}},
        {0, 0, 26, span(10, 25)}, // dy 0 acts as 1: the line below
        {0, 1, 26, span(10, 25)},
        {0, 1, 25, {}},
        {3, 0, 26, span(13, 28)},
        {3, 0, 11, {26, 27, 28}}, // dy 0: line 10 above, not line 9
        {7, 7, 32, span(17, 32)},
        {0x0F, 0x0F, 32, span(17, 32)}, // stored as value & 7
        {0x02, 0x0A, 27, span(12, 27)},
    };
    for (auto& c : cases) {
        reg(0x36, c.dx);
        reg(0x37, c.dy);
        EXPECT_EQ(shadowed(c.line), c.want)
            << "dx " << int(c.dx) << " dy " << int(c.dy) << " line " << c.line;
    }
    // Without the casts-a-shadow bit, or with sprite shadows off, nothing.
    reg(0x36, 2);
    reg(0x37, 2);
    sprite(0, 42, 42, 0, 0x00, 0x01);
    EXPECT_TRUE(shadowed(26).empty());
    sprite(0, 42, 42, 0, 0x00, 0x05);
    reg(0x34, 4);
    EXPECT_TRUE(shadowed(26).empty());
    // In the frame buffer a shadowed pixel is the colour halved.
    reg(0x34, 2);
    reg(0x00, 4);
    reg24(0x02, 0x20000);
    std::memset(&ram[0x20000], 0x77, 320 * VID_H);
    shadowed(26);
    vid_begin_line(v.get(), 26);
    vid_finish(v.get(), row);
    EXPECT_EQ(row[23], px(0x77));
    EXPECT_EQ(row[24], px(0x77, true));
    EXPECT_EQ(row[55], px(0x77, true));
    EXPECT_EQ(row[56], px(0x77));
}

TEST_F(Shadows, FirstLinesOfTheFrameGetNone) {
    solid(0, 3);
    sprite(0, 32, 32, 0, 0x00, 0x05); // lines 0-15
    reg(0x34, 2);
    reg(0x36, 0);
    reg(0x37, 3);
    // History rows from the end of the last frame must not leak in.
    for (int y = 232; y < VID_H; ++y) {
        sprite(0, 32, 32 + 232, 0, 0x00, 0x05);
        compose(y);
    }
    sprite(0, 100, 32, 0, 0x00, 0x05); // cells 68-83 on lines 0-15
    reg(0x36, 2);
    EXPECT_TRUE(shadowed(2).empty());
    EXPECT_EQ(shadowed(3), (std::vector<int>{84, 85}));
}

TEST_F(Shadows, Layer1ShadowOnlyWhereLayer1IsEmpty) {
    layer1_columns(0, 3);
    reg(0x34, 4);
    EXPECT_EQ(shadowed(5), (std::vector<int>{4, 5}));
    EXPECT_TRUE(shadowed(1).empty());
    reg(0x36, 0);
    EXPECT_TRUE(shadowed(5).empty()); // straight down lands on layer 1 itself
}

TEST_F(Shadows, SpriteShadowDarkensLayer1AndBehindPixels) {
    layer1_columns(20, 26);
    solid(0, 3);
    sprite(0, 42, 42, 0, 0x00, 0x05); // in front, cells 10-25, lines 10-25
    reg(0x34, 2);
    EXPECT_EQ(shadowed(26), span(12, 27)); // covers layer 1 cells 20-27 too
    // Sprite 1 behind layer 1 at cells 20-35: where layer 1 hides it (cell
    // 26), the pixel shows no sprite and takes sprite 0's shadow; where it
    // shows (cell 27), it is never shadowed.
    sprite(0, 42, 40, 0, 0x00, 0x05); // lines 8-23, cells 10-25, in front
    sprite(1, 52, 42, 0, 0x40, 0x01); // cells 20-35, lines 10-25, behind
    EXPECT_EQ(shadowed(20), std::vector<int>{26});
    // A sprite hidden behind layer 1 still casts its shadow.
    sprite(0, 0, 0, 0, 0, 0x00);
    sprite(1, 52, 42, 0, 0x40, 0x05); // lines 10-25, cells 20-35
    EXPECT_EQ(shadowed(26), span(22, 37));
}

} // namespace
