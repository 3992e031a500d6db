// Tune driver: prepares the machine as a player would leave it, calls init,
// and turns interrupts that would reach the untouched KERNAL handler into
// calls of the play routine.
#include "liedlauf.h"

#include <cstring>

// Chooses the port value that leaves RAM visible at addr: 0x36 removes BASIC, 0x34 also KERNAL and
// I/O, and 0x35 keeps I/O but removes both ROMs.
u8 bank_of(u16 addr) {
    if (addr < 0xA000) return 0x37;
    if (addr < 0xD000) return 0x36;
    if (addr < 0xE000) return 0x34;
    return 0x35;
}

// Spends one cycle per letter. R goes through cpu_read_cycle, so it can be treated as a read; any
// other letter just advances the clock.
void cycle_pattern(C64* m, const char* pattern) {
    for (const char* p = pattern; *p; p++) {
        if (*p == 'R')
            cpu_read_cycle(m);
        else
            m->cpu.cycle++;
    }
}

static inline void push(C64* m, u8 v) {
    m->mem.ram[0x100 | m->cpu.s] = v;
    m->cpu.s--;
}

static inline u8 pull(C64* m) {
    m->cpu.s++;
    return m->mem.ram[0x100 | m->cpu.s];
}

// The acknowledge of a KERNAL-style handler: raster flags written back, CIA1
// interrupt flags read.
static void acknowledge(C64* m) {
    // All three accesses use the same cycle; their time is part of the callers' cycle patterns.
    // They bypass the page tables and so work under any banking.
    const u64 t = m->cpu.cycle;
    u8 v = io_read(m, 0xD019, t);
    io_write(m, 0xD019, v, t);
    io_read(m, 0xDC0D, t);
}

// Order matters: the reset comes first because it sets the default bus_hold, the slots and RAM,
// and the tune data comes after ram_init so that it is not overwritten.
void tune_setup(C64* m, const SidFile* f, const RunConfig* rc) {
    machine_reset(m, rc->ntsc, 0);
    m->sid.bus_hold = rc->model8580 ? 0xA2000 : 7424;
    for (int j = 1; j < f->sid_count; j++) sid_add(m, j, f->sid_addr[j]);
    m->sid.hook = sid_hook;

    ram_init(m, f->rsid, rc->ntsc);
    memcpy(m->mem.ram + f->load, f->data, f->data_len);

    Cia& cia1 = m->cia1;
    // The timer period is latch + 1: 16422 cycles on PAL and 17046 on NTSC, both about 60 per
    // second.
    const u16 latch = rc->ntsc ? 0x4295 : 0x4025;
    cia1.ta.latch = latch;
    cia1.ta.counter = (u16)(latch - (f->rsid ? 39 : 36));
    cia1.ta.time = 0;
    cia1.ta.control = 0x01;
    // A PSID tune gets either this timer interrupt or the raster interrupt set by vmask below, not
    // both.
    cia1.mask = (f->rsid || rc->cia) ? 1 : 0;

    const int clock = psid_clock(f);
    // Clock values 0 and 3 fit either system; 1 asks for PAL and 2 for NTSC.
    const bool compatible =
        clock == 0 || clock == 3 || (clock == 1 && !rc->ntsc) || (clock == 2 && rc->ntsc);

    Cpu6502& cpu = m->cpu;
    memset(&cpu, 0, sizeof cpu);
    cpu_regs_clear(m);
    // Kind 1 marks the init call and kind 2 a play call; tune_loop tells returns apart by it.
    call_push(m, 1);
    cpu.pc = f->init;
    cpu.a = (u8)(rc->song - 1);
    u8 d011 = 0x1B, d012 = 0x00, vmask = 0;
    cpu.x = 0x01;
    cpu.y = 0x00;
    if (f->rsid) {
        if (compatible) {
            // Together these set raster compare 0x137 = 311, the last PAL line.
            d011 = 0x9B;
            d012 = 0x37;
            cpu.y = 0x37;
        }
    } else if (!rc->cia) {
        vmask = 1;
        cpu.x = f->play ? 0xA8 : 0x1B;
    }
    if (f->rsid) {
        cpu_set_p(m, 0x20);
    } else {
        // PSID init runs with interrupts masked until tune_loop clears the flag on its return;
        // RSID init starts with them allowed.
        cpu_set_p(m, 0x24);
        port_write(m, 1, bank_of(f->init));
    }
    cpu.i_poll = cpu.i;
    vic_setup(m, d011, d012, vmask);

    Treiber& drv = m->drv;
    drv.play_bank = bank_of(f->play);
    drv.play_calls = 0;
    drv.init_return = NIE;
    drv.jammed = 0;
    cpu.kernal_irq_check = (!f->rsid && f->play) ? 1 : 0;
    cpu.idle = 0;
    events_run(m, 0);
}

// Pulls in the exact reverse of the pushes in play_call; a change to one needs the same change in
// the other. The interrupt sources are acknowledged only now, after play has run.
static void play_returned(C64* m) {
    Cpu6502& cpu = m->cpu;
    port_write(m, 1, pull(m));
    acknowledge(m);
    cpu.y = pull(m);
    cpu.x = pull(m);
    cpu.a = pull(m);
    cpu_set_p(m, pull(m));
    u8 lo = pull(m);
    u8 hi = pull(m);
    cpu.pc = (u16)(lo | (hi << 8));
    cpu.i_poll = cpu.i;
    cycle_pattern(m, "RRRRRRWRRRRWWRRRRRRRRRRRRRRRRRRRRRRRRRR");
}

static void play_call(C64* m, u16 play) {
    Cpu6502& cpu = m->cpu;
    // Limits nested calls: at depth 16 the interrupt is acknowledged but play is not called.
    if (cpu.depth > 15) {
        acknowledge(m);
        return;
    }
    push(m, cpu.pc >> 8);
    push(m, cpu.pc & 0xFF);
    // The status is saved before the interrupt flag is set, so the return restores the interrupted
    // code's flag.
    push(m, cpu_get_p(m, 0));
    cpu.i = 1;
    push(m, cpu.a);
    push(m, cpu.x);
    push(m, cpu.y);
    push(m, port_read(m, 1));
    port_write(m, 1, m->drv.play_bank);
    cpu.a = 0;
    call_push(m, 2);
    cpu.i_poll = 1;
    cpu.pc = play;
    cycle_pattern(m, "RRWWWRRRRWRRRRWRRRRWRRRRRRRRRRWRRRRRRWRRRRRWWR");
    m->drv.play_calls++;
}

void tune_loop(C64* m, const SidFile* f) {
    Cpu6502& cpu = m->cpu;
    Treiber& drv = m->drv;
    while (cpu.cycle < drv.end) {
        int r = cpu_run(m, drv.end);
        if (r == RUN_LIMIT) break;
        if (r == RUN_JAM) {
            // The end is moved to the jam, but not before start, so the output window cannot
            // become negative.
            drv.end = cpu.cycle > drv.start ? cpu.cycle : drv.start;
            drv.jammed = 1;
            break;
        }
        if (r == RUN_RETURNED) {
            cpu.depth--;
            if (cpu.calls[cpu.depth].kind == 1) {
                if (!f->rsid) {
                    // With a play address, the standard banking returns after init, so I/O and
                    // KERNAL are visible again when interrupts are allowed.
                    if (f->play) port_write(m, 1, 0x37);
                    cpu.i = 0;
                }
                cpu.idle = 1;
                cpu.i_poll = cpu.i;
                // Only the first return from init is recorded; NIE means it has not returned yet.
                if (drv.init_return == NIE) drv.init_return = cpu.cycle;
            } else {
                play_returned(m);
            }
        } else if (r == RUN_KERNAL_IRQ) {
            play_call(m, f->play);
        }
    }
}
