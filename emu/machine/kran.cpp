// Kran registers and reset state. The block mover itself (jobs and lists)
// is still to come; until then a start command only clears or keeps the
// done flag as bit 3 asks.
#include "kran.h"
#include "talviren.h"

uint8_t kran_rd(Machine* m, uint8_t a) {
    if (a == 0x10) return m->kran_status;
    return m->io_regs[0x600 + a];
}

void kran_wr(Machine* m, uint8_t a, uint8_t v) {
    if (a != 0x10) {
        m->io_regs[0x600 + a] = v;
        return;
    }
    if (v & 8) m->kran_status &= uint8_t(~2);
}

// Placeholder for the block mover.
void kran_job(Machine*, const uint8_t*) {}
