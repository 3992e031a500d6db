// The sprite evaluation (which works on runs of cells at a time) against a
// cell-by-cell evaluation written from the rules, on random sprite tables,
// patterns and lines: every field of every cell, the collision bits and
// whether any sprite touched the line.
#include "vidtest.h"

#include <random>

namespace {

// Computes one line's sprite result in a simple, slow form and compares it with vid_sprites over
// 400 random rounds. RefLine holds the per-cell result and starts all zero; reference() fills it
// from the sprite table, the pattern memory and registers $34 and $35. The test randomises that
// same state in the Video object, runs both evaluations on it and compares them cell by cell.
struct RefLine {
    uint8_t occupied[VID_CELLS] = {}, colour[VID_CELLS] = {}, behind[VID_CELLS] = {};
    uint8_t casts[VID_CELLS] = {}, outline[VID_CELLS] = {}, owner[VID_CELLS] = {};
    uint32_t hits = 0;
    bool any = false;
};

// Sprites 0 … 31 in order, one column at a time, pattern pixels from
// vid_spr_nib.
RefLine reference(const Video* v, const uint8_t* attr, int y) {
    RefLine L;
    const bool outlines = v->vregs[0x34] & 1;
    for (int s = 0; s < 32; ++s) {
        const uint8_t* a = attr + 8 * s;
        const int X = a[0] | (a[1] & 1) << 8, Y = a[2] | (a[3] & 1) << 8;
        if (!(a[6] & 1)) continue;
        const int size = (a[5] & 0x80) ? 32 : 16;
        auto nib = [&](int row, int col) { return vid_spr_nib(v, attr, s, row, col); };
        auto occupy = [&](int k, uint8_t colour, uint8_t outline) {
            L.occupied[k] = 1;
            L.colour[k] = colour;
            L.behind[k] = (a[5] >> 6) & 1;
            L.casts[k] = (a[6] >> 2) & 1;
            L.outline[k] = outline;
            L.owner[k] = uint8_t(s);
        };
        auto draw = [&](int k, int n) {
            // The first sprite to take a cell keeps it, so the lower number wins. A later opaque
            // pixel marks itself and the owner only: with sprites 3, 7 and 9 on one cell, bits 3,
            // 7 and 9 are set through the pairs 3/7 and 3/9.
            if (!L.occupied[k])
                occupy(k, uint8_t((a[5] & 15) * 16 + n), 0);
            else if (!L.outline[k])
                L.hits |= (1u << s) | (1u << L.owner[k]);
        };
        if (!(outlines && (a[6] & 2))) {
            const int row = (y + 32 - Y) & 0x1FF;
            if (row >= size) continue;
            // Set before any pixel is looked at, so a fully transparent or horizontally off-screen
            // sprite counts too.
            L.any = true;
            for (int col = 0; col < size; ++col) {
                const int k = (X - 32 + col) & 0x3FF;
                const int n = nib(row, col);
                if (k <= 319 && n) draw(k, n);
            }
            continue;
        }
        const int r = (y + 33 - Y) & 0x3FF;
        if (r > size + 1) continue;
        L.any = true;
        const int row = r - 1;
        for (int col = -1; col <= size; ++col) {
            const int k = (X - 32 + col) & 0x3FF;
            if (k > 319) continue;
            const int n = nib(row, col);
            if (n)
                draw(k, n);
            else if ((nib(row, col - 1) || nib(row, col + 1) || nib(row - 1, col) ||
                      nib(row + 1, col)) &&
                     !L.occupied[k])
                occupy(k, v->vregs[0x35], 1);
        }
    }
    return L;
}

using SpriteEval = VidFixture;

TEST_F(SpriteEval, RunsMatchTheCellByCellRules) {
    std::mt19937 rng(816);
    for (int round = 0; round < 400; ++round) {
        // Patterns from nearly empty to nearly solid, so that outlines,
        // holes and collisions all occur.
        const int sparse = round % 4;
        // Each extra AND halves the chance of a set bit, from 1/2 down to 1/16.
        for (auto& b : v->sprite_mem) {
            uint8_t p = uint8_t(rng());
            for (int i = 0; i < sparse; ++i) p &= uint8_t(rng());
            b = p;
        }
        // Sprites gathered around the line, with edges, wrap-around values
        // and every attribute bit in play.
        const int y = int(rng() % VID_H);
        for (int s = 0; s < 32; ++s) {
            uint8_t* a = attr + 8 * s;
            const int x = (round & 1) ? int(rng() % 512) : int(rng() % 400);
            // Seven times in eight the top lies from y - 2 to y + 33, which puts the line on rows
            // 34 down to -1, both outline rows included.
            const int top =
                (rng() % 8 == 0) ? int(rng() % 512) : (y + 32 - 34 + int(rng() % 36)) & 0x1FF;
            a[0] = uint8_t(x);
            a[1] = uint8_t((x >> 8) | (rng() & 0xFE));
            a[2] = uint8_t(top);
            a[3] = uint8_t((top >> 8) | (rng() & 0xFE));
            a[4] = uint8_t(rng());
            a[5] = uint8_t(rng());
            // Leaves about a third of the sprites enabled.
            a[6] = uint8_t(rng() % 3 == 0 ? rng() & 0xFE : rng());
            a[7] = uint8_t(rng());
        }
        v->vregs[0x34] = uint8_t(rng());
        v->vregs[0x35] = uint8_t(rng());
        // Hits accumulate across calls, while the reference starts from zero.
        v->sprite_hits = 0;

        const RefLine want = reference(v.get(), attr, y);
        const bool any = vid_sprites(v.get(), attr, y);
        const SpriteLine& L = v->sprite_line;
        ASSERT_EQ(any, want.any) << "round " << round;
        ASSERT_EQ(v->sprite_hits, want.hits) << "round " << round;
        // Empty cells are compared as well, so values left over from an earlier round would fail.
        for (int k = 0; k < VID_CELLS; ++k) {
            const auto at = [&] {
                return ::testing::Message() << "round " << round << " line " << y << " cell " << k;
            };
            ASSERT_EQ(L.occupied[k], want.occupied[k]) << at();
            ASSERT_EQ(L.colour[k], want.colour[k]) << at();
            ASSERT_EQ(L.behind[k], want.behind[k]) << at();
            ASSERT_EQ(L.casts_shadow[k], want.casts[k]) << at();
            ASSERT_EQ(L.outline[k], want.outline[k]) << at();
            ASSERT_EQ(L.owner[k], want.owner[k]) << at();
        }
    }
}

} // namespace
