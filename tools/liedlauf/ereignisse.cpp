// The interrupt and event schedule above the devices: the CIAs' and the
// VIC's interrupt outputs combined into the processor's IRQ line and NMI
// edge, and the next cycle at which a device has something to do. The
// devices know nothing of it; the I/O decoder, the driver and the
// processor call it.
#include "liedlauf.h"

static inline u64 mn(u64 a, u64 b) { return a < b ? a : b; }

void irq_lines(C64* m) {
    Ereignisse& ev = m->ev;
    const Cia &cia1 = m->cia1, &cia2 = m->cia2;
    const Vic& vic = m->vic;
    const bool c1 = cia1.asserted, v = vic.asserted;
    ev.irq_asserted = c1 || v;
    if (c1 && v)
        ev.irq_time = mn(cia1.assert_time, vic.assert_time);
    else if (c1)
        ev.irq_time = cia1.assert_time;
    else if (v)
        ev.irq_time = vic.assert_time;
    const int c2 = cia2.asserted;
    if (c2 && !ev.cia2_prev) {
        ev.nmi_pending = 1;
        ev.nmi_time = cia2.assert_time;
    }
    ev.cia2_prev = c2;
}

void events_recompute(C64* m) {
    irq_lines(m);
    if (m->flat) {
        m->ev.next_event = NIE;
        return;
    }
    u64 next = mn(cia_next_event(&m->cia1), cia_next_event(&m->cia2));
    if ((m->vic.mask & 1) && !m->vic.asserted) next = mn(next, m->vic.next_match);
    m->ev.next_event = next;
}

void events_run(C64* m, u64 t) {
    cia_update(&m->cia1, t);
    cia_update(&m->cia2, t);
    raster_update(m, t);
    events_recompute(m);
}
