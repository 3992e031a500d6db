// Video chip state and the functions the machine's scheduler and I/O page
// call. Internal to the machine library; talviren.h embeds `Video` in the
// Machine record. Owned by the video code (video.cpp, sprites.cpp).
#pragma once
#include <cstdint>

struct Machine;

struct ColourRamp {
    uint8_t index, first, last;
    uint8_t r0, g0, b0;
    int16_t dr, dg, db;
    uint16_t ar, ag, ab;
};

struct Video {
    uint8_t vregs[256];
    uint32_t palette[256];            // 0x00RRGGBB
    uint8_t pal_index_a, pal_latch_a, pal_index_b, pal_latch_b;
    uint8_t vid_irq_enable, vid_irq_flags;
    int32_t raster_line;
    int32_t lines_per_frame;          // 262 or 312
    uint8_t frame_count;
    // Colour ramps and glow.
    ColourRamp ramps[16];
    uint8_t ramp_select;
    uint16_t ramp_enable;
    uint8_t glow_mask[32];
    uint8_t glow_index;
    // Line buffers: the line composed ahead and the line being shown.
    uint8_t next_index[640], next_shadow[640];
    uint8_t cur_index[640], cur_shadow[640];
    uint32_t line_rgb[640], glow_src[640];
    uint8_t glow_flag[640];
    int32_t conv_pos;
    int32_t disp_line;
    // Sprites.
    uint8_t sprite_mem[16384];
    uint16_t sprite_ptr;
    uint8_t sprite_enable;
    uint32_t sprite_hits;
    // Video owners add further state here.
};

// Reset part of m_reset that belongs to the video chip and sprites.
void video_reset(Machine* m);
// Register page $C000-$C0FF (a = low byte).
uint8_t video_rd(Machine* m, uint8_t a);
void video_wr(Machine* m, uint8_t a, uint8_t v);
// Sprite port block $C400-$C4FF (a = low byte).
uint8_t sprite_rd(Machine* m, uint8_t a);
void sprite_wr(Machine* m, uint8_t a, uint8_t v);
// Line start, video side (steps 1 and 2 of the frame loop, except the
// Copper frame start, which the scheduler calls itself at line 240).
void video_line_start(Machine* m, int y);
// Converts the rest of line disp_line into framebuf (with glow).
void finish_line(Machine* m, int line);
// Composes visible line `line` into next_index / next_shadow.
void prerender(Machine* m, int line, uint8_t* next_index, uint8_t* next_shadow);
// Palette port B write path with catch-up (used by the Copper's PALETTE).
void video_wr_port_b(Machine* m, uint8_t index, uint8_t latch, uint32_t rgb);
// Video interrupt request: vid_irq_flags & vid_irq_enable != 0.
bool video_irq(const Machine* m);
