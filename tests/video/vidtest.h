// Fixture for the video tests: a Video of its own with 256 KB of video
// memory and a sprite attribute table, and helpers that compose, show and
// finish lines the way the frame schedule does.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "video.h"

struct VidFixture : ::testing::Test {
    std::unique_ptr<Video> v{new Video()};
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x40000, 0);
    uint8_t attr[256] = {};
    uint32_t row[VID_W] = {};

    void SetUp() override {
        v->lines_per_frame = 262;
        vid_reset(v.get());
        // A palette where every entry is distinct and its index can be read
        // back from the colour: entry i = 0x00i0i0 + i-dependent blue.
        for (int i = 0; i < 256; ++i) v->palette[i] = colour(i);
    }
    static uint32_t colour(int i) {
        return uint32_t(i) << 16 | uint32_t(255 - i) << 8 | uint32_t(i ^ 0x5A);
    }
    // Expected frame buffer pixel of palette index i (optionally shadowed).
    uint32_t px(int i, bool shadow = false) const {
        uint32_t c = v->palette[i];
        if (shadow) c = (c >> 1) & 0x7F7F7F;
        return 0xFF000000u | c;
    }
    void reg(uint8_t a, uint8_t val) { vid_wr(v.get(), a, val, 0); }
    void reg24(uint8_t a, uint32_t val) {
        reg(a, uint8_t(val));
        reg(a + 1, uint8_t(val >> 8));
        reg(a + 2, uint8_t(val >> 16));
    }
    void compose(int y) {
        vid_compose(v.get(), ram.data(), attr, y, v->next_index, v->next_shadow);
    }
    // Composes line y, makes it the current line and finishes it into row.
    const uint32_t* show(int y) {
        compose(y);
        vid_begin_line(v.get(), y);
        vid_finish(v.get(), row);
        return row;
    }
    // Composed indexes of line y (no conversion).
    const uint8_t* indexes(int y) {
        compose(y);
        return v->next_index;
    }
    void sprite(int s, int x, int y, int pattern, uint8_t flags, uint8_t ctrl) {
        uint8_t* a = attr + 8 * s;
        a[0] = uint8_t(x);
        a[1] = uint8_t(x >> 8);
        a[2] = uint8_t(y);
        a[3] = uint8_t(y >> 8);
        a[4] = uint8_t(pattern);
        a[5] = flags;
        a[6] = ctrl;
    }
    // Sets pattern pixel (row, col) of a 16 x 16 pattern.
    void pat_px(int pattern, int r, int c, int n) {
        uint8_t& b = v->sprite_mem[pattern * 128 + r * 8 + c / 2];
        b = (c & 1) ? uint8_t((b & 0xF0) | n) : uint8_t((b & 0x0F) | n << 4);
    }
};
