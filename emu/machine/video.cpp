// The video chip as the machine sees it: register and sprite port decode,
// the beam position of a write, and the line-start, compose and finish steps
// of the frame schedule. The work itself is done on the Video record by the
// vid_ functions (video_core, video_glow, video_layers, sprites).
#include "talviren.h"

namespace {

// Offset of the sprite attribute table in the I/O register file ($C300).
constexpr uint32_t SPRITE_ATTR = 0x300;

} // namespace

int video_beam_x(const Machine* m) {
    // The phase stood at line_phase at cycle count step_start and moves
    // three units per cycle; inside an instruction the counter is that of
    // the access (the core counts a cycle before each hooked access).
    const int64_t phase = int64_t(m->cpu.cycles - m->step_start) * 3 + m->line_phase;
    const int64_t x = (phase >> 1) - 124;
    if (x < 0) return 0;
    return x > 100000 ? 100000 : int(x);
}

void video_reset(Machine* m) { vid_reset(&m->vid); }

uint8_t video_rd(Machine* m, uint8_t a) { return vid_rd(&m->vid, a); }

void video_wr(Machine* m, uint8_t a, uint8_t v) { vid_wr(&m->vid, a, v, video_beam_x(m)); }

uint8_t sprite_rd(Machine* m, uint8_t a) { return vid_sprite_rd(&m->vid, a); }

void sprite_wr(Machine* m, uint8_t a, uint8_t v) { vid_sprite_wr(&m->vid, a, v); }

void video_line_start(Machine* m, int y) {
    Video& v = m->vid;
    if (v.disp_line >= 0 && v.disp_line < VID_H) finish_line(m, v.disp_line);
    vid_begin_line(&v, y);
}

void finish_line(Machine* m, int line) {
    if (line < 0 || line >= VID_H) return;
    vid_finish(&m->vid, m->framebuf + line * VID_W);
}

void prerender(Machine* m, int line, uint8_t* next_index, uint8_t* next_shadow) {
    vid_compose(&m->vid, m->ram, m->io_regs + SPRITE_ATTR, line, next_index, next_shadow);
}

void layer(Machine* m, int n, int line, uint8_t* dst, uint8_t* mask) {
    if (line < 0 || line >= VID_H) return;
    vid_layer(&m->vid, m->ram, n, line, dst, mask);
}

void conv_to(Machine* m, int x) { vid_conv(&m->vid, x); }

void pal_commit(Machine* m, uint8_t index, uint8_t latch, uint8_t value) {
    vid_pal_commit(&m->vid, index, latch, value, video_beam_x(m));
}

void video_wr_port_b(Machine* m, uint8_t index, uint8_t latch, uint8_t red) {
    vid_port_b(&m->vid, index, latch, red, video_beam_x(m));
}

bool video_irq(const Machine* m) { return (m->vid.vid_irq_flags & m->vid.vid_irq_enable) != 0; }

uint8_t spr_nib(const Machine* m, int s, int row, int col) {
    return vid_spr_nib(&m->vid, m->io_regs + SPRITE_ATTR, s, row, col);
}
