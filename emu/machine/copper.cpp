// Copper: registers, frame start and the program interpreter.
#include "talviren.h"

namespace {

// Copper line of raster line y: the Copper's frame begins at line 240.
inline int32_t copper_line(int32_t y, int32_t lines) {
    return y >= COPPER_FRAME_LINE ? y - COPPER_FRAME_LINE : y + lines - COPPER_FRAME_LINE;
}

// Never reached by any cline: the WAIT lasts until the next frame start.
constexpr int32_t NIE = INT32_MAX;

void warten(Machine* m, const uint8_t* op) {
    Copper& c = m->cop;
    const int32_t lines = m->vid.lines_per_frame;
    const int32_t l = op[1] | (op[2] & 1) << 8;
    const int32_t x = op[3] | (op[2] & 2) << 7;
    c.wait_x = x == COPPER_X_LINE_START ? 0 : 2 * x + 124;
    // A target the frame does not have never comes, and the Copper waits
    // until the next frame start: a line beyond the frame (line 300 with 262
    // lines, which Copper time would otherwise alias onto a visible line),
    // or a position past the last one of a line (X 320-510: the beam is at
    // pos 763 when the line ends).
    c.wait_line = l < lines && c.wait_x < LINE_PHASE / 2 ? copper_line(l, lines) : NIE;
    c.state = COP_WAITING;
}

// The I/O pages a MOVE reaches: $C0-$C7 except the loader mailbox at $C2.
inline bool move_erlaubt(uint8_t page) { return page >= 0xC0 && page <= 0xC7 && page != 0xC2; }

void ausfuehren(Machine* m, const uint8_t* op) {
    Copper& c = m->cop;
    switch (op[0]) {
        case COP_HALT: c.state = COP_HALTED; break;
        case COP_WAIT: warten(m, op); break;
        case COP_MOVE:
            if (move_erlaubt(op[2])) io_wr(m, uint16_t((op[2] - 0xC0) << 8 | op[1]), op[3]);
            break;
        case COP_JUMP: c.pc = (op[1] | op[2] << 8 | uint32_t(op[3]) << 16) & VRAM_MASK; break;
        case COP_IRQ:
            if (c.control & 2) c.irq_flag = 1;
            break;
        case COP_PALETTE: video_wr_port_b(m, op[1], op[2], op[3]); break;
        default: break; // NOP and the undefined opcodes 7-255
    }
}

} // namespace

void copper_reset(Machine* m) {
    Copper& c = m->cop;
    c.start = 0;
    c.control = 0;
    c.state = COP_STOPPED;
    c.irq_flag = 0;
    c.count = c.last_count = 0;
}

uint8_t copper_rd(Machine* m, uint8_t a) {
    const Copper& c = m->cop;
    switch (a) {
        case 0:
        case 1:
        case 2: return uint8_t(c.start >> (8 * a));
        case 3: return c.control;
        case 4:
            return uint8_t(c.irq_flag |
                           ((c.state == COP_RUNNING || c.state == COP_WAITING) ? 2 : 0) |
                           (c.state == COP_WAITING ? 4 : 0));
        case 5: return uint8_t(c.last_count);
        case 6: return uint8_t(c.last_count >> 8);
        default: return 0xFF;
    }
}

void copper_wr(Machine* m, uint8_t a, uint8_t v) {
    Copper& c = m->cop;
    switch (a) {
        case 0:
        case 1:
        case 2: {
            const uint32_t sh = 8u * a;
            c.start = (c.start & ~(0xFFu << sh)) | uint32_t(v) << sh;
            break;
        }
        case 3:
            c.control = v & 3;
            if (!(v & 1)) c.state = COP_STOPPED;
            break;
        case 4:
            if (v & 1) c.irq_flag = 0;
            break;
        default: break;
    }
}

void copper_stop(Machine* m) { m->cop.state = COP_STOPPED; }

void copper_frame_start(Machine* m) {
    Copper& c = m->cop;
    c.last_count = c.count;
    c.count = 0;
    if (c.control & 1) {
        c.state = COP_RUNNING;
        c.pc = c.start & VRAM_MASK;
    } else {
        c.state = COP_STOPPED;
    }
}

int32_t copper_wach(const Machine* m, int line) {
    const Copper& c = m->cop;
    // A stopped Copper stays so until the frame start: no turn starts it.
    if (c.state == COP_STOPPED) return NIE;
    // With the run bit clear the scheduler's turn stops the Copper.
    if (!(c.control & 1)) return INT32_MIN;
    switch (c.state) {
        case COP_RUNNING: return INT32_MIN;
        case COP_WAITING: {
            // copper_run wakes at pos = phase / 2 >= wait_x on the target line.
            const int32_t cline = copper_line(line, m->vid.lines_per_frame);
            if (c.wait_line > cline) return NIE;
            return c.wait_line == cline ? 2 * c.wait_x : INT32_MIN;
        }
        default: return NIE; // stopped or halted until the next frame start
    }
}

void copper_run(Machine* m, int line, int32_t phase) {
    Copper& c = m->cop;
    const int32_t cline = copper_line(line, m->vid.lines_per_frame);
    const int32_t pos = phase >> 1;
    for (int step = 0; step < COPPER_STEPS; ++step) {
        if (c.state == COP_STOPPED || c.state == COP_HALTED) return;
        if (c.state == COP_WAITING) {
            if (c.wait_line > cline || (c.wait_line == cline && pos < c.wait_x)) return;
            c.state = COP_RUNNING;
        }
        uint8_t op[4];
        for (uint32_t i = 0; i < 4; ++i) op[i] = m->ram[(c.pc + i) & VRAM_MASK];
        c.pc = (c.pc + 4) & VRAM_MASK;
        ++c.count;
        ausfuehren(m, op);
    }
}
