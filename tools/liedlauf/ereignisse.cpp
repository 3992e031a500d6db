// The interrupt and event schedule above the devices: the CIAs' and the
// VIC's interrupt outputs combined into the processor's IRQ line and NMI
// edge, and the next cycle at which a device has something to do. The
// devices know nothing of it; the I/O decoder, the driver and the
// processor call it.
#include "liedlauf.h"

Ereignisse ev;

static inline u64 mn(u64 a, u64 b) { return a < b ? a : b; }

void irq_lines() {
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

void events_recompute() {
    irq_lines();
    if (flat) {
        ev.next_event = NIE;
        return;
    }
    u64 m = mn(cia_next_event(&cia1), cia_next_event(&cia2));
    if ((vic.mask & 1) && !vic.asserted) m = mn(m, vic.next_match);
    ev.next_event = m;
}

void events_run(u64 t) {
    cia_update(&cia1, t);
    cia_update(&cia2, t);
    raster_update(t);
    events_recompute();
}
