// Video chip state and the functions the machine's scheduler and I/O page
// call. Internal to the machine library; talviren.h embeds `Video` in the
// Machine record. Owned by the video code (video*.cpp, sprites.cpp).
//
// The chip works in two halves:
//  - the composer builds the next visible line as 640 palette indexes plus
//    shadow flags (layers, sprites, shadows), sampled at phase 248 of the
//    line before it;
//  - the converter turns the current line into colours while the CPU runs,
//    catching up to the beam before every colour-affecting write, and at
//    the end of the line adds the glow and writes the frame buffer row.
// The `vid_` functions below work on a `Video` and plain memory pointers, so
// that tests and benchmarks can drive them without a whole machine; the
// machine-level functions are thin wrappers that also know the beam.
#pragma once
#include <cstdint>

struct Machine;

enum : int {
    VID_W = 640,         // visible pixels per line
    VID_H = 240,         // visible lines
    VID_CELLS = 320,     // sprite grid cells per line (2 screen pixels each)
    VRAM_MASK = 0x3FFFF, // video addresses wrap at 256 KB
    SPRITE_MEM = 16384,
};

struct ColourRamp {
    uint8_t index, first, last;
    uint8_t r0, g0, b0;
    int16_t dr, dg, db;
    uint16_t ar, ag, ab;
};

// The sprite line: one cell per sprite pixel (cell s covers screen pixels 2s
// and 2s + 1), each field an array over the 320 cells so that the overlay
// and shadow passes run over plain byte rows.
struct SpriteLine {
    uint8_t occupied[320];     // 0/1
    uint8_t colour[320];       // palette index
    uint8_t behind[320];       // 0/1: stays behind layer 1
    uint8_t casts_shadow[320]; // 0/1
    uint8_t outline[320];      // 0/1: an outline pixel
    uint8_t owner[320];        // sprite number 0-31
};

struct Video {
    uint8_t vregs[256];
    uint32_t palette[256]; // 0x00RRGGBB
    uint8_t pal_index_a, pal_latch_a, pal_index_b, pal_latch_b;
    uint8_t vid_irq_enable, vid_irq_flags;
    int32_t raster_line;
    int32_t lines_per_frame; // 262 or 312
    uint8_t frame_count;
    // Colour ramps and glow.
    ColourRamp ramps[16];
    uint8_t ramp_select;
    uint16_t ramp_enable;
    uint8_t glow_mask[32];
    uint8_t glow_index;
    // glow_mask as one 0/1 byte per palette index, kept in step by the
    // $C051 write and reset (change the mask only through vid_wr).
    uint8_t glow_bit[256];
    // Line buffers: the line composed ahead and the line being shown.
    uint8_t next_index[640], next_shadow[640];
    uint8_t cur_index[640], cur_shadow[640];
    alignas(16) uint32_t line_rgb[640];
    alignas(16) uint32_t glow_src[640];
    alignas(16) uint8_t glow_flag[640];
    int32_t conv_pos;
    int32_t disp_line;
    // Blurred glow of the last visible lines, 0x00RRGGBB per pixel, as a
    // ring of three rows: glow_hist[glow_head] is the previous line's blur
    // (glow_prev1), the row before it in the ring the line before that
    // (glow_prev2), and the third row takes the blur of the line being
    // finished. Cleared at the start of the vertical blank.
    alignas(16) uint32_t glow_hist[3][640];
    uint8_t glow_head;
    uint8_t hist_live[3]; // the row may hold non-zero values
    uint8_t glow_live;    // a glow source was converted this line
    // Composer: shadow history (row y & 7 for composed line y; bit 0 a
    // shadow-casting sprite pixel, bit 1 a layer 1 pixel) and the working
    // data of one composition.
    uint8_t shadow_hist[8][320];
    uint8_t layer1_mask[640];
    uint8_t sprite_shown[640];
    uint8_t scratch[640];
    SpriteLine sprite_line;
    // Sprites.
    uint8_t sprite_mem[16384];
    uint16_t sprite_ptr;
    uint8_t sprite_enable;
    uint32_t sprite_hits;
};

// ---- Machine-level functions (the scheduler, the I/O decode, the Copper) ----

// Reset part of m_reset that belongs to the video chip and sprites.
void video_reset(Machine* m);
// Register page $C000-$C0FF (a = low byte).
uint8_t video_rd(Machine* m, uint8_t a);
void video_wr(Machine* m, uint8_t a, uint8_t v);
// Sprite port block $C400-$C4FF (a = low byte).
uint8_t sprite_rd(Machine* m, uint8_t a);
void sprite_wr(Machine* m, uint8_t a, uint8_t v);
// Line start, video side: finishes the previous visible line into framebuf,
// sets raster_line/disp_line, raises the video interrupts and counts frames
// (line 240), clears the glow history (line 240), takes over the composed
// line and applies the colour ramps (lines 0-239). The Copper frame start and
// the Copper run for the line are the scheduler's.
void video_line_start(Machine* m, int y);
// Completes visible line `line` (0-239) and writes its framebuf row.
void finish_line(Machine* m, int line);
// Composes visible line `line` (0-239) into next_index / next_shadow.
void prerender(Machine* m, int line, uint8_t* next_index, uint8_t* next_shadow);
// Draws layer n (0 or 1) of `line` into dst (Part of prerender; see vid_layer).
void layer(Machine* m, int n, int line, uint8_t* dst, uint8_t* mask);
// Converts the current line up to pixel x (exclusive).
void conv_to(Machine* m, int x);
// Catch-up, then sets palette[index] from a 12-bit colour: red = value & 15,
// green = latch >> 4, blue = latch & 15, each times 17.
void pal_commit(Machine* m, uint8_t index, uint8_t latch, uint8_t value);
// The Copper's PALETTE through port B: index and latch of port B are set,
// the colour is committed with catch-up, then the port index is index + 1.
void video_wr_port_b(Machine* m, uint8_t index, uint8_t latch, uint8_t red);
// Video interrupt request: vid_irq_flags & vid_irq_enable != 0.
bool video_irq(const Machine* m);
// 4-bit pattern pixel of sprite s at sprite-relative row and column, 0
// outside the sprite.
uint8_t spr_nib(const Machine* m, int s, int row, int col);
// The beam position of the write being made now (0 … 640 and beyond).
int video_beam_x(const Machine* m);

// ---- The same work on a Video alone (tests, benchmarks) ----

// True when the host has AVX2 (found once at start-up): the conversion and
// the glow then take 256-bit paths. Tests clear it to check the 128-bit
// paths on the same host.
extern bool vid_avx2;

// Reset of the video state (the reset column of the register tables).
void vid_reset(Video* v);
// conv_to on v (x is clamped to 640).
void vid_conv(Video* v, int x);
// Line start steps without finishing (finish first with vid_finish).
void vid_begin_line(Video* v, int y);
// Converts the rest of the line, adds the glow and writes row (640 pixels).
void vid_finish(Video* v, uint32_t* row);
// Composes `line` into dst/shadow. ram: 256 KB video memory; attr: the
// 256-byte sprite attribute table.
void vid_compose(Video* v, const uint8_t* ram, const uint8_t* attr, int line, uint8_t* dst,
                 uint8_t* shadow);
void vid_layer(Video* v, const uint8_t* ram, int n, int line, uint8_t* dst, uint8_t* mask);
// Evaluates the sprites for `line` into v->sprite_line (cleared first);
// false when no sprite touches the line (the sprite line is then empty).
bool vid_sprites(Video* v, const uint8_t* attr, int line);
uint8_t vid_spr_nib(const Video* v, const uint8_t* attr, int s, int row, int col);
// Sprite port registers $C400-$C4FF (a = low byte).
void vid_sprite_wr(Video* v, uint8_t a, uint8_t val);
uint8_t vid_sprite_rd(const Video* v, uint8_t a);
// Register writes and reads that need no beam (the beam-dependent ones
// convert first with vid_conv(v, beam_x)).
void vid_wr(Video* v, uint8_t a, uint8_t val, int beam_x);
uint8_t vid_rd(const Video* v, uint8_t a);
void vid_pal_commit(Video* v, uint8_t index, uint8_t latch, uint8_t value, int beam_x);
// The Copper's PALETTE on v (see video_wr_port_b).
void vid_port_b(Video* v, uint8_t index, uint8_t latch, uint8_t red, int beam_x);
void vid_apply_ramps(Video* v, int y);
// Triangular 31-tap blur of one line of glow sources (0x00RRGGBB each) with
// running sums: out[x] = min(255, sum (16 - |d|) * src[x + d] >> 8) per
// component, src counting 0 outside 0-639.
void glow_blur(const uint32_t* src, uint32_t* out);

static_assert(sizeof(SpriteLine) % 64 == 0, "the sprite line is cleared 64 bytes at a time");
