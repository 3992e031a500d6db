// Device entry points inside the machine library that the I/O decoder and
// the scheduler call. Not part of the public API.
#pragma once
#include <cstdint>

#include "talviren.h"

// Level of the IRQ input: system flags under their mask, the Copper, the
// Kran when its interrupt is enabled, the video chip's flags under its
// enable (the video chip's own test, video_irq, spelled out here so that the
// per-access refresh needs no call).
inline uint8_t irq_pegel(const Machine* m) {
    const unsigned own = (m->sys_flags & m->sys_mask) | m->cop.irq_flag |
                         ((m->kran_status & 2) & ((m->io_regs[0x614] & 1) << 1)) |
                         (m->vid.vid_irq_flags & m->vid.vid_irq_enable);
    return own != 0;
}

// The processor's IRQ input is set at the events that can change the level
// (an I/O access, a timer running out, a Copper instruction, the start of
// run_cpu_until) instead of before every instruction; the core samples it
// only at the start of a step, so it sees what a fresh computation there
// would give. Written only on a change, so that most steps start without a
// fresh store to the byte the core tests first.
inline void irq_neu(Machine* m) {
    const uint8_t l = irq_pegel(m);
    if (m->cpu.irq_line != l) m->cpu.irq_line = l;
}

// Processor bus hooks (context = the machine).
uint8_t bus_hook_rd(void* ctx, uint32_t addr);
void bus_hook_wr(void* ctx, uint32_t addr, uint8_t v);

// System devices $C100-$C1FF (a = low byte).
uint8_t sys_rd(Machine* m, uint8_t a);
void sys_wr(Machine* m, uint8_t a, uint8_t v);
// One tick of one timer; flag is its bit in the system interrupt flags.
inline void timer_tick_one(Machine* m, Timer& t, uint8_t flag) {
    if (!(t.control & 1)) return;
    if (t.counter) {
        --t.counter;
        return;
    }
    m->sys_flags |= flag;
    t.counter = t.reload;
    if (t.control & 2) t.control &= uint8_t(~1);
}

// Machine::tick_extra from audio_on and the timer controls.
inline void tick_extra_neu(Machine* m) {
    m->tick_extra =
        uint8_t((m->audio_on ? 1 : 0) | (((m->timer_a.control | m->timer_b.control) & 1) << 1));
}

// Timers A then B, one tick (inline for the scheduler's tick loop).
inline void timer_tick(Machine* m) {
    timer_tick_one(m, m->timer_a, 2);
    timer_tick_one(m, m->timer_b, 4);
}
// Resets the system devices' part of the machine (keys, flags, timers'
// controls, mouse limits, clock).
void sys_reset(Machine* m);

// Program loader mailbox $C200-$C2FF.
uint8_t post_rd(Machine* m, uint8_t a);
void post_wr(Machine* m, uint8_t a, uint8_t v);

// Disk controller $C900-$C9FF and the sector buffer window $CA00-$CBFF
// (off = address - $C000).
uint8_t disk_rd(Machine* m, uint16_t off);
void disk_wr(Machine* m, uint16_t off, uint8_t v);
