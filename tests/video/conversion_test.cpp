// The colour conversion (blocks of one index, blocks of mixed indexes and
// single pixels take different paths) against the conversion rules applied
// pixel by pixel, on lines of long and short runs with palette, glow mask
// and strength writes at random beam positions.
#include "vidtest.h"

#include <algorithm>
#include <random>

namespace {

struct Conversion : VidFixture {
    uint32_t rgb[VID_W], src[VID_W];
    uint8_t flag[VID_W];

    // Pixels from … to - 1 by the rules, with the palette, mask and
    // strength as they are now.
    void reference(int from, int to) {
        const bool on = (v->vregs[0x52] & 15) != 0;
        for (int x = from; x < to; ++x) {
            const int i = v->cur_index[x];
            const uint32_t col = v->palette[i];
            rgb[x] = v->cur_shadow[x] ? (col >> 1) & 0x7F7F7F : col;
            flag[x] = (v->glow_mask[i / 8] >> (i % 8)) & 1;
            src[x] = flag[x] && on ? col : 0;
        }
    }
};

TEST_F(Conversion, EveryPathMatchesTheRulesAcrossWritesAtTheBeam) {
    std::mt19937 rng(640);
    for (int round = 0; round < 300; ++round) {
        // Runs from 1 to 100 pixels; shadows per run or per pixel.
        for (int x = 0; x < VID_W;) {
            const int len = 1 + int(rng() % (round % 3 == 0 ? 8 : 100));
            const uint8_t idx = uint8_t(rng() % 24); // few indexes: runs meet again
            const int shade = int(rng() % 4);
            for (int j = 0; j < len && x < VID_W; ++j, ++x) {
                v->next_index[x] = idx;
                v->next_shadow[x] = shade == 3 ? uint8_t(rng() & 1) : uint8_t(shade == 2);
            }
        }
        reg(0x50, 0);
        for (int i = 0; i < 32; ++i) reg(0x51, uint8_t(rng()));
        reg(0x52, uint8_t(rng() % 3 ? rng() : 0));
        vid_begin_line(v.get(), int(rng() % VID_H));
        // Writes at rising beam positions, each converting up to itself.
        int at = 0;
        while (at < VID_W) {
            const int next = std::min(int(VID_W), at + int(rng() % 200));
            reference(at, next);
            switch (rng() % 4) {
                case 0:
                    vid_pal_commit(v.get(), uint8_t(rng() % 24), uint8_t(rng()), uint8_t(rng()),
                                   next);
                    break;
                case 1:
                    vid_wr(v.get(), 0x50, uint8_t(rng() % 4), next);
                    vid_wr(v.get(), 0x51, uint8_t(rng()), next);
                    break;
                case 2: vid_wr(v.get(), 0x52, uint8_t(rng() % 2 ? rng() : 0), next); break;
                default: vid_conv(v.get(), next); break;
            }
            at = next;
        }
        vid_conv(v.get(), VID_W);
        for (int x = 0; x < VID_W; ++x) {
            ASSERT_EQ(v->line_rgb[x], rgb[x]) << "round " << round << " x " << x;
            ASSERT_EQ(v->glow_src[x], src[x]) << "round " << round << " x " << x;
            ASSERT_EQ(v->glow_flag[x], flag[x]) << "round " << round << " x " << x;
        }
    }
}

} // namespace
