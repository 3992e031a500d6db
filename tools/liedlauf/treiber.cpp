// Tune driver: prepares the machine as a player would leave it, calls init,
// and turns interrupts that would reach the untouched KERNAL handler into
// calls of the play routine.
#include "liedlauf.h"

#include <cstring>

Treiber drv;

u8 bank_of(u16 addr) {
    if (addr < 0xA000) return 0x37;
    if (addr < 0xD000) return 0x36;
    if (addr < 0xE000) return 0x34;
    return 0x35;
}

void cycle_pattern(const char* pattern) {
    for (const char* p = pattern; *p; p++) {
        if (*p == 'R')
            cpu_read_cycle();
        else
            cpu.cycle++;
    }
}

static inline void push(u8 v) {
    mem.ram[0x100 | cpu.s] = v;
    cpu.s--;
}

static inline u8 pull() {
    cpu.s++;
    return mem.ram[0x100 | cpu.s];
}

// The acknowledge of a KERNAL-style handler: raster flags written back, CIA1
// interrupt flags read.
static void acknowledge() {
    u8 v = io_read(0xD019, cpu.cycle);
    io_write(0xD019, v, cpu.cycle);
    io_read(0xDC0D, cpu.cycle);
}

void tune_setup(const SidFile* f, const RunConfig* rc) {
    machine_reset(rc->ntsc, 0);
    sid.bus_hold = rc->model8580 ? 0xA2000 : 7424;
    for (int j = 1; j < f->sid_count; j++) sid_add(j, f->sid_addr[j]);
    sid.hook = sid_hook;

    ram_init(f->rsid, rc->ntsc);
    memcpy(mem.ram + f->load, f->data, f->data_len);

    const u16 latch = rc->ntsc ? 0x4295 : 0x4025;
    cia1.ta.latch = latch;
    cia1.ta.counter = (u16)(latch - (f->rsid ? 39 : 36));
    cia1.ta.time = 0;
    cia1.ta.control = 0x01;
    cia1.mask = (f->rsid || rc->cia) ? 1 : 0;

    const int clock = psid_clock(f);
    const bool compatible = clock == 0 || clock == 3 || (clock == 1 && !rc->ntsc) || (clock == 2 && rc->ntsc);

    memset(&cpu, 0, sizeof cpu);
    cpu_regs_clear();
    call_push(1);
    cpu.pc = f->init;
    cpu.a = (u8)(rc->song - 1);
    u8 d011 = 0x1B, d012 = 0x00, vmask = 0;
    cpu.x = 0x01;
    cpu.y = 0x00;
    if (f->rsid) {
        if (compatible) {
            d011 = 0x9B;
            d012 = 0x37;
            cpu.y = 0x37;
        }
    } else if (!rc->cia) {
        vmask = 1;
        cpu.x = f->play ? 0xA8 : 0x1B;
    }
    if (f->rsid) {
        cpu_set_p(0x20);
    } else {
        cpu_set_p(0x24);
        port_write(1, bank_of(f->init));
    }
    cpu.i_poll = cpu.i;
    vic_setup(d011, d012, vmask);

    drv.play_bank = bank_of(f->play);
    drv.play_calls = 0;
    drv.init_return = NIE;
    drv.jammed = 0;
    cpu.kernal_irq_check = (!f->rsid && f->play) ? 1 : 0;
    cpu.idle = 0;
    events_run(0);
}

static void play_returned(const SidFile* f) {
    (void)f;
    port_write(1, pull());
    acknowledge();
    cpu.y = pull();
    cpu.x = pull();
    cpu.a = pull();
    cpu_set_p(pull());
    u8 lo = pull();
    u8 hi = pull();
    cpu.pc = (u16)(lo | (hi << 8));
    cpu.i_poll = cpu.i;
    cycle_pattern("RRRRRRWRRRRWWRRRRRRRRRRRRRRRRRRRRRRRRRR");
}

static void play_call(u16 play) {
    if (cpu.depth > 15) {
        acknowledge();
        return;
    }
    push(cpu.pc >> 8);
    push(cpu.pc & 0xFF);
    push(cpu_get_p(0));
    cpu.i = 1;
    push(cpu.a);
    push(cpu.x);
    push(cpu.y);
    push(port_read(1));
    port_write(1, drv.play_bank);
    cpu.a = 0;
    call_push(2);
    cpu.i_poll = 1;
    cpu.pc = play;
    cycle_pattern("RRWWWRRRRWRRRRWRRRRWRRRRRRRRRRWRRRRRRWRRRRRWWR");
    drv.play_calls++;
}

void tune_loop(const SidFile* f) {
    while (cpu.cycle < drv.end) {
        int r = cpu_run(drv.end);
        if (r == RUN_LIMIT) break;
        if (r == RUN_JAM) {
            drv.end = cpu.cycle > drv.start ? cpu.cycle : drv.start;
            drv.jammed = 1;
            break;
        }
        if (r == RUN_RETURNED) {
            cpu.depth--;
            if (cpu.calls[cpu.depth].kind == 1) {
                if (!f->rsid) {
                    if (f->play) port_write(1, 0x37);
                    cpu.i = 0;
                }
                cpu.idle = 1;
                cpu.i_poll = cpu.i;
                if (drv.init_return == NIE) drv.init_return = cpu.cycle;
            } else {
                play_returned(f);
            }
        } else if (r == RUN_KERNAL_IRQ) {
            play_call(f->play);
        }
    }
}
