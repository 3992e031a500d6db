// Stand-in for the video chip while video.cpp is absent from the tree: the
// reset state, plain register storage and the line counters, no picture.
// The build drops this file as soon as video.cpp exists.
#include <cstring>

#include "talviren.h"

void video_reset(Machine* m) {
    Video& v = m->vid;
    std::memset(v.vregs, 0, sizeof v.vregs);
    v.vregs[0x36] = v.vregs[0x37] = 2;
    std::memset(v.palette, 0, sizeof v.palette);
    v.vid_irq_enable = v.vid_irq_flags = 0;
    v.raster_line = 0;
    v.disp_line = -1;
    v.conv_pos = 0;
    std::memset(v.glow_mask, 0, sizeof v.glow_mask);
    v.glow_index = v.ramp_select = 0;
    v.ramp_enable = 0;
    std::memset(v.next_index, 0, sizeof v.next_index);
    std::memset(v.next_shadow, 0, sizeof v.next_shadow);
    std::memset(v.sprite_mem, 0, sizeof v.sprite_mem);
    v.sprite_ptr = 0;
    v.sprite_enable = 0;
    v.sprite_hits = 0;
}

uint8_t video_rd(Machine* m, uint8_t a) { return m->vid.vregs[a]; }
void video_wr(Machine* m, uint8_t a, uint8_t v) { m->vid.vregs[a] = v; }
uint8_t sprite_rd(Machine*, uint8_t) { return 0xFF; }
void sprite_wr(Machine*, uint8_t, uint8_t) {}

void video_line_start(Machine* m, int y) {
    Video& v = m->vid;
    v.raster_line = y;
    v.disp_line = y;
    v.conv_pos = 0;
    if (y == VISIBLE_LINES) {
        if (v.vid_irq_enable & 1) v.vid_irq_flags |= 1;
        ++v.frame_count;
    }
    if (y == (v.vregs[0x0D] | v.vregs[0x0E] << 8) && (v.vid_irq_enable & 2)) v.vid_irq_flags |= 2;
}

void finish_line(Machine*, int) {}
void prerender(Machine*, int, uint8_t*, uint8_t*) {}
void video_wr_port_b(Machine*, uint8_t, uint8_t, uint32_t) {}
bool video_irq(const Machine* m) { return (m->vid.vid_irq_flags & m->vid.vid_irq_enable) != 0; }
