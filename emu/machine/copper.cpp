// Copper registers and reset state. The program interpreter (frame start and
// run) is still to come; until then the Copper never leaves Stopped.
#include "talviren.h"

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
    case 0: case 1: case 2: return uint8_t(c.start >> (8 * a));
    case 3: return c.control;
    case 4:
        return uint8_t(c.irq_flag | ((c.state == COP_RUNNING || c.state == COP_WAITING) ? 2 : 0) |
                       (c.state == COP_WAITING ? 4 : 0));
    case 5: return uint8_t(c.last_count);
    case 6: return uint8_t(c.last_count >> 8);
    default: return 0xFF;
    }
}

void copper_wr(Machine* m, uint8_t a, uint8_t v) {
    Copper& c = m->cop;
    switch (a) {
    case 0: case 1: case 2: {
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

// Placeholders for the interpreter.
void copper_frame_start(Machine*) {}
void copper_run(Machine*, int, int32_t) {}
