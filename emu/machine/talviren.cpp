// The machine record: creation, ROM loading, reset and the frame scheduler
// that interleaves the processor with the raster, the Copper, the Orgel and
// the timers.
#include "talviren.h"

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "geraete.h"

namespace {

const char* const rom_names[5] = {"kern.rom", "basic.rom", "dos.rom", "song.rom", "werkstatt.rom"};

// Reads the first ROM_SIZE bytes of dir/name into dst.
bool rom_lesen(const char* dir, const char* name, uint8_t* dst) {
    char pfad[1024];
    std::snprintf(pfad, sizeof pfad, "%s/%s", dir, name);
    FILE* f = std::fopen(pfad, "rb");
    if (!f) return false;
    const size_t n = std::fread(dst, 1, ROM_SIZE, f);
    std::fclose(f);
    return n == ROM_SIZE;
}

// The kernel whose start-up jump the module start fix patches.
bool kernel_erkannt(const uint8_t* k) {
    static const uint8_t sprung[3] = {0x4C, 0x89, 0xE4};
    static const uint8_t ziel[5] = {0xE2, 0x20, 0x9C, 0x03, 0xC7};
    return std::memcmp(k + 0x1DBB, sprung, 3) == 0 && std::memcmp(k + 0x1E82, ziel, 5) == 0;
}

constexpr uint16_t FIX_AT = 0xDDBB, FIX_SUB = 0xDE82, FIX_END = 0xE489;

// Before each instruction: the known kernel, on reaching its jump at $DDBB,
// first runs its subroutine at $DE82 once and comes back to $DDBB.
// Programs in RAM run below both addresses: one compare tells them apart.
static_assert(FIX_AT < FIX_END, "the lower address first");
inline bool fix_stelle(const Cpu& c) {
    return c.PC >= FIX_AT && (c.PC == FIX_AT || c.PC == FIX_END);
}

void modul_fix(Machine* m) {
    Cpu& c = m->cpu;
    if (m->module_fix && m->kernel_match && !c.E && c.PBR == 0 && c.PC == FIX_AT) {
        if (m->fix_active) return;
        m->fix_active = 1;
        // Return address $DDBA, pushed as JSR does: high byte first.
        bus_wr(m, c.S, 0xDD);
        c.S = uint16_t(c.S - 1);
        bus_wr(m, c.S, 0xBA);
        c.S = uint16_t(c.S - 1);
        c.PC = FIX_SUB;
    } else if (c.PC == FIX_END) {
        m->fix_active = 0;
    }
}

// One 48 kHz frame into the ring: the plain average of the n ticks since
// the previous one.
inline void ton_ausgeben(Machine* m, int32_t sum_l, int32_t sum_r, int32_t n) {
    int16_t* f = m->audio_ring[m->audio_wr & (AUDIO_RING - 1)];
    // 1,000,000 / 48,000 = 20.83: a frame averages 20 or 21 ticks, and a
    // division by a constant is a multiplication.
    if (n == 21) {
        f[0] = int16_t(sum_l / 21);
        f[1] = int16_t(sum_r / 21);
    } else if (n == 20) {
        f[0] = int16_t(sum_l / 20);
        f[1] = int16_t(sum_r / 20);
    } else {
        f[0] = int16_t(sum_l / n);
        f[1] = int16_t(sum_r / n);
    }
    ++m->audio_wr;
    if (m->audio_wr - m->audio_rd > AUDIO_RING) m->audio_rd = m->audio_wr - AUDIO_RING;
}

// 48 kHz output after one tick.
inline void resample(Machine* m) {
    m->audio_sum_l += m->orgel.out_left;
    m->audio_sum_r += m->orgel.out_right;
    ++m->audio_count;
    m->audio_phase += 48000;
    if (m->audio_phase < 1000000) return;
    m->audio_phase -= 1000000;
    ton_ausgeben(m, m->audio_sum_l, m->audio_sum_r, m->audio_count);
    m->audio_sum_l = m->audio_sum_r = m->audio_count = 0;
}

// n ticks of the Orgel with the 48 kHz output: the ticks up to the next
// output frame are summed in registers (nothing else touches the sums
// meanwhile), then the frame is put out as single ticks would.
inline void ton_ticks(Machine* m, int32_t n) {
    do {
        const int32_t bis = (1000000 - m->audio_phase + 47999) / 48000; // >= 1
        const int32_t k = bis < n ? bis : n;
        int32_t sum_l = m->audio_sum_l, sum_r = m->audio_sum_r;
        for (int32_t i = 0; i < k; ++i) {
            orgel_tick(&m->orgel, m->ram, m->sdram, m->window);
            sum_l += m->orgel.out_left;
            sum_r += m->orgel.out_right;
        }
        n -= k;
        m->audio_count += k;
        m->audio_phase += 48000 * k;
        if (m->audio_phase >= 1000000) {
            m->audio_phase -= 1000000;
            ton_ausgeben(m, sum_l, sum_r, m->audio_count);
            sum_l = sum_r = m->audio_count = 0;
        }
        m->audio_sum_l = sum_l;
        m->audio_sum_r = sum_r;
    } while (n);
}

// One tick: microsecond counter, Orgel with the 48 kHz output, timers
// (nothing to do while both are stopped).
inline void tick(Machine* m) {
    ++m->usec_count;
    orgel_tick(&m->orgel, m->ram, m->sdram, m->window);
    if (const uint8_t extra = m->tick_extra) {
        if (extra & 1) resample(m);
        if ((extra & 2) && ((m->timer_a.control | m->timer_b.control) & 1)) {
            const uint8_t vor = m->sys_flags;
            timer_tick(m);
            if (m->sys_flags != vor) irq_neu(m); // a timer ran out
        }
    }
}

// n ticks of one timer at once: it counts down, runs out at the tick after
// it reached 0 (its flag set, the reload taken, a one-shot timer stopped),
// as n single ticks leave it.
inline void timer_ticks(Machine* m, Timer& t, uint8_t flag, int32_t n) {
    while (n > 0 && (t.control & 1)) {
        if (t.counter >= n) {
            t.counter = uint16_t(t.counter - n);
            return;
        }
        n -= int32_t(t.counter) + 1;
        m->sys_flags |= flag;
        t.counter = t.reload;
        if (t.control & 2) t.control &= uint8_t(~1);
    }
}

// Ticks from now up to the one at which the first running timer runs out
// (the counter counts down to 0 and runs out at the tick after); 0 when
// both are stopped.
inline uint32_t timer_bis(const Machine* m) {
    const uint32_t a = (m->timer_a.control & 1) ? uint32_t(m->timer_a.counter) + 1 : 0;
    const uint32_t b = (m->timer_b.control & 1) ? uint32_t(m->timer_b.counter) + 1 : 0;
    return a && (!b || a < b) ? a : b;
}

// n > 1 ticks in a row (the stretch of a waiting processor, or a long step).
// Nothing in a tick looks at another device, and the processor sees a
// timer's interrupt only at its next step: the counter advances once for
// all of them, the Orgel with the output runs them back to back and each
// timer takes them at once (a waiting processor's stretch ends at the tick
// where a timer runs out). Out of line: the step loop keeps its registers.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void ticks_lauf(Machine* m, int32_t n) {
    m->usec_count += uint64_t(n);
    if (m->tick_extra & 1) {
        ton_ticks(m, n);
    } else {
        for (int32_t i = 0; i < n; ++i) orgel_tick(&m->orgel, m->ram, m->sdram, m->window);
    }
    if ((m->tick_extra & 2) && ((m->timer_a.control | m->timer_b.control) & 1)) {
        const uint8_t vor = m->sys_flags;
        timer_ticks(m, m->timer_a, 2, n);
        timer_ticks(m, m->timer_b, 4, n);
        if (m->sys_flags != vor) irq_neu(m); // a timer ran out
    }
}

// The ticks that the cycles of one step completed (rest > 7); returns the
// cycles left over. A busy processor completes one tick every few steps.
inline int32_t ticks(Machine* m, int32_t rest) {
    if (rest < 16) {
        tick(m);
        return rest - 8;
    }
    ticks_lauf(m, rest >> 3);
    return rest & 7;
}

// The processor waits (WAI) with no interrupt to wake it, or has stopped
// (STP, which nothing but a reset ends): its steps are single idle cycles.
inline bool ruht(const Cpu& c) { return c.stopped || (c.waiting && !c.irq_line && !c.nmi_pending); }

inline void copper_turn(Machine* m, int line, int32_t phase) {
    if (m->cop.control & 1) {
        // Only an executed instruction (an IRQ, or a MOVE that starts the
        // Kran) can change the IRQ level; each one advances the count, and
        // a call runs far fewer than 65536.
        const uint16_t vor = m->cop.count;
        copper_run(m, line, phase);
        if (m->cop.count != vor) irq_neu(m);
    } else if (m->cop.state != COP_STOPPED) {
        copper_stop(m);
    }
}

// The page table is rebuilt when what it was built from has changed behind
// the bus's back (a copied record, fields set directly between runs).
inline void karte_pruefen(Machine* m) {
    const BusKarte& k = m->karte;
    if (k.built_for != m || k.sdram != m->sdram || k.mirror != (m->mem_ctrl & 1) ||
        k.module != m->module_present)
        bus_karte_bauen(m);
}

// The processor takes plain memory straight from the page table while the
// machine's own hooks are in place; a debugger's watching hooks, a record
// whose hooks serve another machine or the plain setting keep every access
// on the hooks. Outside run_cpu_until the pointers are null, so that a copy
// of the record never reaches into its original's table.
inline void seiten_setzen(Machine* m) {
    Cpu& c = m->cpu;
    const bool eigen = !m->bus_einzeln && c.ctx == m;
    c.rd_pages = eigen && c.rd == bus_hook_rd ? m->karte.rd : nullptr;
    c.wr_pages = eigen && c.wr == bus_hook_wr ? m->karte.wr : nullptr;
}

} // namespace

// ---- interrupt line ----------------------------------------------------

bool m_irq(const Machine* m) { return irq_pegel(m) != 0; }

bool m_load_rom(Machine* m, const char* rom_dir) {
    // Read everything first so that a failure leaves the old images.
    uint8_t* neu = static_cast<uint8_t*>(std::malloc(5 * ROM_SIZE));
    if (!neu) return false;
    bool ok = true;
    for (int i = 0; i < 5 && ok; ++i) ok = rom_lesen(rom_dir, rom_names[i], neu + i * ROM_SIZE);
    if (ok) {
        std::memcpy(m->kern_rom, neu, ROM_SIZE);
        std::memcpy(m->rom_ff, neu + ROM_SIZE, 4 * ROM_SIZE);
    }
    std::free(neu);
    return ok;
}

Machine* m_new(const char* rom_dir, bool sdram) {
    Machine* m = static_cast<Machine*>(std::calloc(1, sizeof(Machine)));
    if (!m) return nullptr;
    if (!m_load_rom(m, rom_dir)) {
        std::free(m);
        return nullptr;
    }
    if (sdram) m->sdram = static_cast<uint8_t*>(std::calloc(1, SDRAM_SIZE));
    for (Laufwerk& d : m->drive) d.fd = -1;
    m->cpu.ctx = m;
    m->cpu.rd = bus_hook_rd;
    m->cpu.wr = bus_hook_wr;
    m->module_fix = 1;
    m->window = m->window_buf;
    m->kernel_match = kernel_erkannt(m->kern_rom);
    m->vid.lines_per_frame = LINES_NTSC;
    m_reset(m, true);
    return m;
}

void m_free(Machine* m) {
    if (!m) return;
    for (Laufwerk& d : m->drive)
        if (d.fd >= 0) close(d.fd);
    std::free(m->module_data);
    std::free(m->sdram);
    std::free(m);
}

void m_reset(Machine* m, bool cold) {
    if (cold) {
        std::memset(m->ram, 0, RAM_SIZE);
        if (m->sdram) {
            std::memset(m->sdram, 0, SDRAM_SIZE);
            if (m->module_present)
                std::memcpy(m->sdram + MODULE_BASE, m->module_data, size_t(m->module_len));
        }
    }
    m->post.loaded = m->post.start = 0;
    std::memset(m->io_regs, 0, IO_SIZE);
    video_reset(m); // registers, palette, sprites, ramps, glow, line buffers
    orgel_reset(&m->orgel);
    copper_reset(m);
    sys_reset(m); // keys, flags, timers, counter, mouse limits, clock
    m->audio_wr = m->audio_rd = 0;
    m->audio_sum_l = m->audio_sum_r = m->audio_count = 0;
    m->audio_phase = 0;
    m->mem_ctrl = 0;
    m->kran_status = 0;
    m->line_phase = 0;
    m->step_start = 0;
    bus_karte_bauen(m);
    cpu_reset(&m->cpu);
}

void m_set_pal(Machine* m, bool pal) { m->vid.lines_per_frame = pal ? LINES_PAL : LINES_NTSC; }

// Between the events that call irq_neu (geraete.h), the IRQ level cannot
// change, so the scheduler refreshes the processor's input only there.
void run_cpu_until(Machine* m, int32_t target) {
    if (m->line_phase >= target) return;
    Cpu& c = m->cpu;
    karte_pruefen(m);
    seiten_setzen(m);
    irq_neu(m); // devices and fields may have changed since the last run
    tick_extra_neu(m);
    // Only the scheduler writes the line phase, the tick remainder and the
    // cycle count between steps, so they live in registers here. A device
    // that computes the beam during the run takes it from the processor's
    // cycle counter against the pair stored at the run's start (line_phase
    // at step_start, see video_beam_x): the phase moves three units with
    // every cycle, in steps and stretches alike, so the pair is stored
    // again only at the end of the run (and for the debugger). The IRQ
    // input is already the level for the next step (see irq_neu).
    int32_t phase = m->line_phase;
    int32_t rest = m->tick_rest;
    m->step_start = c.cycles;
    // The raster line stays the same for the whole run; a waiting, halted
    // or stopped Copper's turns do nothing before phase `wach` (INT32_MAX:
    // not in this run), and only a turn can change that (register writes
    // can only stop the Copper), so the test after a step is one compare.
    const int line = m->vid.raster_line;
    int32_t wach = copper_wach(m, line);
    do {
        uint32_t k;
        if (m->vor_befehl) {
            m->line_phase = phase; // the debugger sees the machine as it stands
            m->step_start = c.cycles;
            m->vor_befehl(m);
            seiten_setzen(m); // the debugger may have set or cleared its watches
        }
        if (ruht(c) && !m->warten_einzeln && !fix_stelle(c)) {
            // A waiting (or stopped) processor spends single cycles without
            // a bus access, and nothing can wake it but an interrupt; the
            // level changes only at a tick at which a timer runs out or at
            // a Copper turn (the Orgel and the counter raise no interrupt).
            // So the cycles up to that tick, the end of the run or the
            // Copper's next turn are taken at once: no event lies between.
            // ticks() then takes the ticks of the stretch, each as it would
            // have come.
            k = uint32_t(target - phase + 2) / 3;
            if (m->tick_extra & 2) {
                // Up to the tick at which the first running timer runs out.
                const uint32_t t = timer_bis(m);
                if (t && uint64_t(8 - rest) + 8ull * (t - 1) < k)
                    k = uint32_t(8 - rest) + 8 * (t - 1);
            }
            if (wach != INT32_MAX) {
                const uint32_t bis_copper = wach <= phase ? 1u : (uint32_t(wach - phase) + 2) / 3;
                if (bis_copper < k) k = bis_copper;
            }
            c.cycles += k;
        } else if (fix_stelle(c)) {
            // The fix's pushes may reach the I/O page; the step still sees
            // the level from before them, as the level is taken first.
            const uint8_t vorher = c.irq_line;
            modul_fix(m);
            c.irq_line = vorher;
            k = cpu_step(&c);
            irq_neu(m);
        } else {
            k = cpu_step(&c);
        }
        phase += int32_t(3 * k);
        rest += int32_t(k);
        if (rest > 7) rest = ticks(m, rest);
        if (phase >= wach) {
            copper_turn(m, line, phase);
            wach = copper_wach(m, line);
        }
    } while (phase < target);
    m->line_phase = phase;
    m->step_start = c.cycles;
    m->tick_rest = rest;
    c.rd_pages = nullptr;
    c.wr_pages = nullptr;
}

void m_frame(Machine* m) {
    for (int y = 0; y < m->vid.lines_per_frame; ++y) {
        video_line_start(m, y);
        if (y == VISIBLE_LINES) copper_frame_start(m);
        copper_turn(m, y, m->line_phase);
        run_cpu_until(m, COMPOSE_PHASE);
        const int n = (y + 1) % m->vid.lines_per_frame;
        if (n < VISIBLE_LINES) prerender(m, n, m->vid.next_index, m->vid.next_shadow);
        run_cpu_until(m, LINE_PHASE);
        m->line_phase -= LINE_PHASE;
    }
    orgel_stand(&m->orgel); // the record shows the chip as of this frame's end
}

int m_audio_read(Machine* m, int16_t* frames, int max) {
    if (max <= 0) return 0;
    uint32_t n = m->audio_wr - m->audio_rd;
    if (n > uint32_t(max)) n = uint32_t(max);
    for (uint32_t i = 0; i < n; ++i) {
        const int16_t* f = m->audio_ring[(m->audio_rd + i) & (AUDIO_RING - 1)];
        frames[2 * i] = f[0];
        frames[2 * i + 1] = f[1];
    }
    m->audio_rd += n;
    return int(n);
}
