// CIA timers and interrupt output, VIC raster and bad lines, SID read
// model: the timing cases that decide what a tune sees.
#include <gtest/gtest.h>

#include <vector>

#include "hilfe.h"

namespace {

// Register accesses as the processor makes them: through the I/O decoder,
// which brings the interrupt lines and the next event up to date after each.
u8 cia_lesen(C64* m, Cia* c, int reg, u64 t) {
    return io_read(m, (u16)((c == &m->cia1 ? 0xDC00 : 0xDD00) + reg), t);
}
void cia_schreiben(C64* m, Cia* c, int reg, u8 v, u64 t) {
    io_write(m, (u16)((c == &m->cia1 ? 0xDC00 : 0xDD00) + reg), v, t);
}
u8 vic_lesen(C64* m, int reg, u64 t) { return io_read(m, (u16)(0xD000 + reg), t); }
void vic_schreiben(C64* m, int reg, u8 v, u64 t) { io_write(m, (u16)(0xD000 + reg), v, t); }
// The VIC set up as the driver does it, with the schedule brought up to date.
void vic_einrichten(C64* m, u8 d011, u8 d012, u8 mask) {
    vic_setup(m, d011, d012, mask);
    events_run(m, 0);
}

// ------------------------------------------------------------ CIA

// Timer A of CIA1 with the given latch, started at cycle t with mask bit 0.
void timer_a_start(C64* m, u16 latch, u64 t, u8 cr = 0x01) {
    machine_reset(m, 0, 0);
    cia_schreiben(m, &m->cia1, 4, (u8)latch, 0);
    cia_schreiben(m, &m->cia1, 5, (u8)(latch >> 8), 0);
    cia_schreiben(m, &m->cia1, 13, 0x81, 0);
    cia_schreiben(m, &m->cia1, 14, cr, t);
}

TEST(Cia, UnterlaufUndInterruptZyklen) {
    Rechner m;
    timer_a_start(m, 100, 10);
    // The event is the cycle of the interrupt output, one after the underflow: the timer started
    // at 10 underflows at 112 and the output follows at 113.
    EXPECT_EQ(cia_next_event(&m->cia1), 10u + 2 + 100 + 1);
    cia_update(&m->cia1, 111);
    EXPECT_EQ(m->cia1.flags, 0);
    cia_update(&m->cia1, 112); // underflow at t + 2 + counter
    EXPECT_EQ(m->cia1.flags, 1);
    EXPECT_EQ(m->cia1.asserted, 0);
    events_run(m, 113);
    EXPECT_EQ(m->cia1.asserted, 1);
    EXPECT_EQ(m->cia1.assert_time, 113u);
    EXPECT_EQ(m->ev.irq_asserted, 1);
    EXPECT_EQ(m->ev.irq_time, 113u);
    // Reading the interrupt control register returns the flag with bit 7 set, clears it and
    // releases the IRQ line. Without this read the flag check at cycle 212 would still find the
    // old flag.
    EXPECT_EQ(cia_lesen(m, &m->cia1, 13, 150), 0x81);
    EXPECT_EQ(m->ev.irq_asserted, 0);
    EXPECT_EQ(cia_next_event(&m->cia1), 112u + 101 + 1); // every latch + 1 cycles
    cia_update(&m->cia1, 212);
    EXPECT_EQ(m->cia1.flags, 0);
    cia_update(&m->cia1, 213);
    EXPECT_EQ(m->cia1.flags, 1);
    // Counter reads follow the reloads.
    EXPECT_EQ(cia_lesen(m, &m->cia1, 4, 214), 100);
    // The counter was reloaded at 213 and still shows 100 one cycle later, so cycle 224 reads ten
    // less.
    EXPECT_EQ(cia_lesen(m, &m->cia1, 4, 224), 90);
}

TEST(Cia, EinmalTimerLaedtStopptUndMeldetEinmal) {
    Rechner m;
    // The one-shot timer underflows once at 2 + 50 = 52, reloads its latch and clears its own
    // start bit. Running on to 5000 must therefore raise no second flag.
    timer_a_start(m, 50, 0, 0x09);
    cia_update(&m->cia1, 1000);
    EXPECT_EQ(m->cia1.ta.control & 1, 0);
    EXPECT_EQ(m->cia1.ta.counter, 50);
    EXPECT_EQ(cia_lesen(m, &m->cia1, 13, 1000), 0x81);
    EXPECT_EQ(cia_lesen(m, &m->cia1, 13, 1001), 0x00); // flags read once
    cia_update(&m->cia1, 5000);
    EXPECT_EQ(m->cia1.flags, 0);
}

// A flag that is already set raises the output one cycle after the mask enables it, here at 101.
// If the interrupt control register was read in the cycle just before the mask write, at 99, the
// output stays low.
TEST(Cia, MaskenschreibenBeiGesetztemFlag) {
    Rechner m;
    for (int gleich_nach_lesen = 0; gleich_nach_lesen < 2; gleich_nach_lesen++) {
        machine_reset(m, 0, 0);
        m->cia1.flags = 1;
        if (gleich_nach_lesen) {
            m->cia1.last_icr_read = 99;
        }
        cia_schreiben(m, &m->cia1, 13, 0x81, 100);
        events_run(m, 101);
        EXPECT_EQ(m->cia1.asserted, gleich_nach_lesen ? 0 : 1);
        if (!gleich_nach_lesen) {
            EXPECT_EQ(m->cia1.assert_time, 101u);
        }
    }
}

TEST(Cia, KaskadeTimerBZaehltUnterlaeufeVonA) {
    Rechner m;
    machine_reset(m, 0, 0);
    cia_schreiben(m, &m->cia1, 4, 9, 0);
    cia_schreiben(m, &m->cia1, 5, 0, 0);
    cia_schreiben(m, &m->cia1, 6, 2, 0);
    cia_schreiben(m, &m->cia1, 7, 0, 0);
    cia_schreiben(m, &m->cia1, 13, 0x82, 0);
    cia_schreiben(m, &m->cia1, 15, 0x41, 0); // timer B counts timer A underflows
    cia_schreiben(m, &m->cia1, 14, 0x01, 0); // A underflows at 11, 21, 31
    u64 ev_b = cia_next_event(&m->cia1);
    // Timer A first underflows at 2 + 9 = 11. B starts at 2 and needs three of these underflows,
    // the third at 31. The output of the cascaded timer comes two cycles after that, at 33,
    // against one cycle for a timer that counts clock cycles.
    EXPECT_EQ(ev_b, 2u + 9 + 2 + 2 * 10);
    cia_update(&m->cia1, 30);
    EXPECT_EQ(m->cia1.flags & 2, 0);
    cia_update(&m->cia1, 31);
    EXPECT_EQ(m->cia1.flags & 2, 2);
    events_run(m, ev_b);
    EXPECT_EQ(m->cia1.asserted, 1);
    EXPECT_EQ(m->cia1.assert_time, 33u);
}

TEST(Cia, LatchSchreibenUndCntModus) {
    Rechner m;
    timer_a_start(m, 1000, 0);
    cia_schreiben(m, &m->cia1, 5, 0x10, 100); // running: counter stays
    // Counting begins two cycles after the start, so at 102 the counter has lost 100. Writing the
    // high byte while the timer runs changes the latch alone: $03E8 becomes $10E8.
    EXPECT_EQ(cia_lesen(m, &m->cia1, 4, 102) | cia_lesen(m, &m->cia1, 5, 102) << 8, 1000 - 100);
    EXPECT_EQ(m->cia1.ta.latch, 0x10E8);

    timer_a_start(m, 10, 0, 0x21); // counts CNT, which nothing drives
    cia_update(&m->cia1, 100000);
    EXPECT_EQ(m->cia1.flags, 0);
    EXPECT_EQ(cia_next_event(&m->cia1), NIE);
}

TEST(Cia, StoppZaehltZweiZyklenWeiter) {
    Rechner m;
    timer_a_start(m, 100, 0); // underflow at 102
    // A stop takes effect two cycles late, so the underflow due at 102 still happens. The model
    // settles those cycles during the write, which is why the flag is already visible, while the
    // output keeps its proper time of 103. The reloaded counter then stands still.
    cia_schreiben(m, &m->cia1, 14, 0x00, 100);
    EXPECT_EQ(m->cia1.flags, 1);
    events_run(m, 103);
    EXPECT_EQ(m->cia1.asserted, 1);
    cia_update(&m->cia1, 10000);
    EXPECT_EQ(m->cia1.ta.counter, 100);
}

TEST(Cia, Tageszeit) {
    Rechner m;
    machine_reset(m, 0, 0);
    EXPECT_EQ(cia_lesen(m, &m->cia1, 8, 0), 0);
    EXPECT_EQ(cia_lesen(m, &m->cia1, 9, 0), 0);
    EXPECT_EQ(cia_lesen(m, &m->cia1, 10, 0), 0);
    EXPECT_EQ(cia_lesen(m, &m->cia1, 11, 0), 0x01);
    // Clock cycles in one PAL second. The clock starts at 1:00:00.0 and its registers hold BCD, so
    // 59 seconds read as $59 and eleven hours later the hour reads $12.
    const u64 s = 985248;
    EXPECT_EQ(cia_lesen(m, &m->cia1, 11, 3600 * s), 0x02);
    EXPECT_EQ(cia_lesen(m, &m->cia2, 9, 59 * s), 0x59);
    EXPECT_EQ(cia_lesen(m, &m->cia2, 10, 600 * s), 0x10);
    // One cycle is added because s * 7 / 10 rounds down, to 689673, just short of seven tenths.
    // This read also lies before the previous one in time, so the time has to follow from the
    // cycle passed in.
    EXPECT_EQ(cia_lesen(m, &m->cia2, 8, s * 7 / 10 + 1), 7);
    EXPECT_EQ(cia_lesen(m, &m->cia1, 11, 11 * 3600 * s), 0x12);
}

// The NMI reacts to the edge and not to the level. Clearing nmi_pending does not bring it back
// while the output stays asserted; reading register 13 releases the output, and the underflow at
// 64 gives a new edge at 65.
TEST(Cia, Cia2GibtNmiFlanke) {
    Rechner m;
    machine_reset(m, 0, 0);
    cia_schreiben(m, &m->cia2, 4, 20, 0);
    cia_schreiben(m, &m->cia2, 5, 0, 0);
    cia_schreiben(m, &m->cia2, 13, 0x81, 0);
    cia_schreiben(m, &m->cia2, 14, 0x01, 0); // underflow 22, output 23
    events_run(m, 23);
    EXPECT_EQ(m->ev.nmi_pending, 1);
    EXPECT_EQ(m->ev.nmi_time, 23u);
    m->ev.nmi_pending = 0;
    events_run(m, 50); // still asserted, no new edge
    EXPECT_EQ(m->ev.nmi_pending, 0);
    cia_lesen(m, &m->cia2, 13, 50);
    events_run(m, cia_next_event(&m->cia2));
    EXPECT_EQ(m->ev.nmi_pending, 1);
}

// ------------------------------------------------------------ VIC

std::vector<u32> badlines_of_frame(C64* m, u8 d011) {
    machine_reset(m, 0, 0);
    vic_schreiben(m, 0x11, d011, 0);
    std::vector<u32> lines;
    // A frame has 312 * 63 = 19656 cycles, and cycle 0 of the machine lies 10672 cycles into frame
    // 0. Adding 10672 to a time thus gives its raster position.
    const u64 f1 = 19656 - 10672; // start of frame 1
    u64 t = f1;
    while (t < f1 + 19656) {
        // Each call finds the next stall from t on, and moving t to its end steps to the following
        // bad line. The search ends at the frame's end or when no stall is left. A stall begins in
        // cycle 11 of its line and lasts 43 cycles.
        badline_window(m, t);
        if (m->ev.stall_start == NIE || m->ev.stall_start >= f1 + 19656) break;
        lines.push_back(raster_line(m, m->ev.stall_start));
        EXPECT_EQ((m->ev.stall_start + 10672) % 63, 11u);
        EXPECT_EQ(m->ev.stall_end - m->ev.stall_start, 43u);
        t = m->ev.stall_end;
    }
    return lines;
}

TEST(Vic, BadLinesEinesRahmens) {
    Rechner m;
    std::vector<u32> l = badlines_of_frame(m, 0x1B);
    ASSERT_EQ(l.size(), 25u);
    EXPECT_EQ(l.front(), 51u);
    EXPECT_EQ(l.back(), 243u);
    EXPECT_TRUE(badlines_of_frame(m, 0x0B).empty());
    std::vector<u32> y0 = badlines_of_frame(m, 0x18);
    ASSERT_FALSE(y0.empty());
    EXPECT_EQ(y0.front(), 48u);
}

TEST(Vic, LesenWartetSchreibenNicht) {
    Rechner m;
    machine_reset(m, 0, 0);
    vic_schreiben(m, 0x11, 0x1B, 0);
    const u64 ls = 19656 - 10672 + 51 * 63; // line 51 of frame 1
    m->mem.ram[0x1000] = 0xAD;              // LDA $1234
    m->mem.ram[0x1001] = 0x34;
    m->mem.ram[0x1002] = 0x12;
    m->mem.ram[0x1010] = 0x8D; // STA $1234
    m->mem.ram[0x1011] = 0x34;
    m->mem.ram[0x1012] = 0x12;
    memset(&m->cpu, 0, sizeof m->cpu);
    m->cpu.pc = 0x1000;
    // The three instruction bytes are fetched in cycles 8 to 10, so the data access falls on cycle
    // 11, the first of the stall. The read waits until 54 and the instruction ends at 55, whereas
    // the write goes through and ends at 12.
    m->cpu.cycle = ls + 8; // data read at cycle 11
    m->ev.next_event = NIE;
    cpu_run(m, m->cpu.cycle + 1);
    EXPECT_EQ(m->cpu.cycle, ls + 55);
    m->cpu.pc = 0x1010;
    m->cpu.cycle = ls + 8; // write at cycle 11 inside the window
    cpu_run(m, m->cpu.cycle + 1);
    EXPECT_EQ(m->cpu.cycle, ls + 12);
}

TEST(Vic, RasterInterruptZeileNullEinenZyklusSpaet) {
    Rechner m;
    machine_reset(m, 0, 0);
    vic_einrichten(m, 0x1B, 0x00, 1);
    const u64 treffer = 19656 + 1 - 10672;
    EXPECT_EQ(m->vic.next_match, treffer);
    EXPECT_EQ(raster_line(m, treffer), 0u);
    EXPECT_EQ((treffer + 10672) % 63, 1u);
    EXPECT_EQ(m->ev.next_event, treffer);
    events_run(m, treffer);
    EXPECT_EQ(m->vic.asserted, 1);
    EXPECT_EQ(m->vic.assert_time, treffer);
    EXPECT_EQ(m->ev.irq_asserted, 1);
    // Bit 7 reports the active interrupt, bit 0 the raster match, and the unused bits 4 to 6 read
    // as 1. Writing a 1 to bit 0 acknowledges it; the next match is then a full frame away.
    EXPECT_EQ(vic_lesen(m, 0x19, treffer + 5), 0xF1);
    vic_schreiben(m, 0x19, 0x01, treffer + 10);
    EXPECT_EQ(m->vic.asserted, 0);
    EXPECT_EQ(m->ev.next_event, treffer + 19656);
}

TEST(Vic, D012MitAktuellerZeileSetztFlagSofort) {
    Rechner m;
    machine_reset(m, 0, 0);
    vic_einrichten(m, 0x1B, 0x00, 1);
    const u64 t = 100;
    // Cycle 100 lies in line (100 + 10672) / 63 = 170. Writing the current line to the compare
    // register raises the interrupt in that same cycle instead of waiting for the next frame.
    vic_schreiben(m, 0x12, (u8)raster_line(m, t), t);
    EXPECT_EQ(m->vic.flags & 1, 1);
    EXPECT_EQ(m->vic.asserted, 1);
    EXPECT_EQ(m->vic.assert_time, t);
}

TEST(Vic, DenLatch) {
    Rechner m;
    const u64 f1 = 19656 - 10672;
    struct Fall {
        u32 line;
        bool remaining;
    } faelle[] = {{49, true}, {47, false}, {100, true}};
    for (auto& f : faelle) {
        machine_reset(m, 0, 0);
        vic_schreiben(m, 0x11, 0x1B, 0);
        const u64 t = f1 + f.line * 63 + 20;
        vic_schreiben(m, 0x11, 0x0B, t); // DEN off
        badline_window(m, t);
        const bool has =
            m->ev.stall_start != NIE && raster_frame(m, m->ev.stall_start) == raster_frame(m, t);
        EXPECT_EQ(has, f.remaining) << f.line;
    }
}

TEST(Vic, RasterLeseUndNieTreffendeZeile) {
    Rechner m;
    machine_reset(m, 0, 0);
    EXPECT_EQ(vic_lesen(m, 0x12, 0), 0xA9);
    EXPECT_EQ(vic_lesen(m, 0x11, 0) & 0x80, 0);
    EXPECT_EQ(vic_lesen(m, 0x11, 19656 - 10672 + 300 * 63) & 0x80, 0x80);
    EXPECT_EQ(vic_lesen(m, 0x2F, 0), 0xFF);
    EXPECT_EQ(vic_lesen(m, 0x16, 0), 0xC0);
    machine_reset(m, 1, 0);
    EXPECT_EQ(vic_lesen(m, 0x12, 0), 32);
    // Bit 7 of $9B supplies 256 and the second register 55, so the compare is 311. The model
    // chosen by this reset has fewer lines, so the compare can have no match.
    vic_einrichten(m, 0x9B, 311 - 256, 1);
    EXPECT_EQ(m->vic.compare, 311);
    EXPECT_EQ(m->vic.next_match, NIE);
}

// ------------------------------------------------------------ SID

TEST(Sid, Osc3Saegezahn8580) {
    Rechner m;
    machine_reset(m, 0, 0);
    m->sid.bus_hold = 0xA2000;
    sid_write(m, 0xD40E, 0x00, 0);
    sid_write(m, 0xD40F, 0x10, 0);
    sid_write(m, 0xD412, 0x20, 0);
    u8 a = sid_read(m, 0xD41B, 1000);
    u8 b = sid_read(m, 0xD41B, 1256);
    // The frequency is $1000, so 256 cycles add $100000 to the 24-bit accumulator, and its top
    // byte moves by $10. The cast to u8 keeps the difference right if the byte wraps between the
    // reads.
    EXPECT_EQ((u8)(b - a), 0x10);
    EXPECT_EQ(m->sid.reads_counted, 2u);
}

TEST(Sid, Osc3MitTestbitUndRauschen) {
    Rechner m;
    struct Fall {
        u8 ctrl;
        u8 expect;
    } faelle[] = {{0x18, 0x00}, {0x28, 0x00}, {0x48, 0xFF}, {0x80, 0xFE}, {0x88, 0xFF}};
    for (auto& f : faelle) {
        machine_reset(m, 0, 0);
        // Frequency 0 keeps the noise register from being clocked, so its reading depends on the
        // control writes alone. Triangle, sawtooth and pulse run at $1000, which makes a frozen
        // accumulator visible under the test bit.
        sid_write(m, 0xD40F, (f.ctrl & 0x80) ? 0x00 : 0x10, 0);
        sid_write(m, 0xD412, f.ctrl, 10);
        EXPECT_EQ(sid_read(m, 0xD41B, 500), f.expect) << (int)f.ctrl;
    }
    machine_reset(m, 0, 0);
    sid_write(m, 0xD412, 0x88, 10);
    sid_write(m, 0xD412, 0x80, 20);
    EXPECT_EQ(sid_read(m, 0xD41B, 30), 0xFF);
}

TEST(Sid, Env3AttackDecayRelease) {
    Rechner m;
    machine_reset(m, 0, 0);
    sid_write(m, 0xD413, 0x00, 0);
    sid_write(m, 0xD414, 0x00, 0);
    sid_write(m, 0xD412, 0x01, 0); // gate on
    // Attack rate 0 takes 9 cycles a step, so 255 is reached at 255 * 9 and the cycle before still
    // reads 254. Decay starts right from the peak, one step of 9 cycles later.
    EXPECT_EQ(sid_read(m, 0xD41C, 255 * 9 - 1), 254);
    EXPECT_EQ(sid_read(m, 0xD41C, 255 * 9), 255);
    EXPECT_EQ(sid_read(m, 0xD41C, 256 * 9), 254); // decaying towards sustain 0

    machine_reset(m, 0, 0);
    sid_write(m, 0xD413, 0x00, 0);
    sid_write(m, 0xD414, 0xF0, 0); // sustain 15: attack then hold at 255
    sid_write(m, 0xD412, 0x01, 0);
    sid_write(m, 0xD412, 0x00, 100 * 9); // gate off at counter 100
    EXPECT_EQ(sid_read(m, 0xD41C, 100 * 9), 100);
    EXPECT_EQ(sid_read(m, 0xD41C, 101 * 9), 99); // release from the current counter
    EXPECT_EQ(sid_read(m, 0xD41C, 10000000), 0);
}

TEST(Sid, DatenbusVerblasst) {
    Rechner m;
    for (int m8580 = 0; m8580 < 2; m8580++) {
        machine_reset(m, 0, 0);
        // The write is 8100 cycles old at the last read. That exceeds a hold time of 7424, so the
        // bus reads 0, but is far below $A2000, where the value survives.
        m->sid.bus_hold = m8580 ? 0xA2000 : 7424;
        sid_write(m, 0xD400, 0x55, 1000);
        EXPECT_EQ(sid_read(m, 0xD400, 1100), 0x55);
        EXPECT_EQ(sid_read(m, 0xD400, 9100), m8580 ? 0x55 : 0x00);
    }
}

std::vector<int> regs_seen;
// Packs chip and register into one number, so register 0 of chip 1 appears as 32.
void reg_merken(C64*, u64, int chip, int reg, u8) { regs_seen.push_back(chip * 32 + reg); }

TEST(Sid, SlotsUndNichtErfassteRegister) {
    Rechner m;
    machine_reset(m, 0, 0);
    m->sid.hook = reg_merken;
    regs_seen.clear();
    sid_add(m, 1, 0xD420);
    EXPECT_EQ(m->sid.chip_count, 2);
    sid_write(m, 0xD420, 1, 0); // chip 1
    sid_write(m, 0xD440, 2, 0); // mirror of chip 0
    // Register 29 has no function and does not reach the hook, but its value stays on the data
    // bus. The later read of the write-only $D402 returns that 3, which also shows that the write
    // to $DE00 did not reach the SID bus.
    sid_write(m, 0xD41D, 3, 5); // register 29: bus only
    sid_write(m, 0xDE00, 4, 0); // nothing mapped
    EXPECT_EQ(sid_read(m, 0xDE00, 0), 0xFF);
    EXPECT_EQ(sid_read(m, 0xD402, 6), 0x03); // bus value of the register-29 write
    m->sid.hook = nullptr;
    ASSERT_EQ(regs_seen.size(), 2u);
    EXPECT_EQ(regs_seen[0], 32);
    EXPECT_EQ(regs_seen[1], 0);
    EXPECT_EQ(m->sid.chip[0].regs[0], 2);
    EXPECT_EQ(m->sid.chip[1].regs[0], 1);
}

TEST(Sid, IncAufSteuerregisterSiehtAltenWertFuerBeide) {
    Rechner m;
    machine_reset(m, 0, 0);
    regs_seen.clear();
    m->sid.hook = reg_merken;
    // Puts the envelope in a state other than attack, so that the change to 0 can be seen. INC
    // writes $00 and then $01; the first leaves the gate closed, and the second, compared with
    // that $00, opens it.
    m->sid.chip[0].env_state = 2;
    m->mem.ram[0x1000] = 0xEE; // INC $D412: $00 then $01
    m->mem.ram[0x1001] = 0x12;
    m->mem.ram[0x1002] = 0xD4;
    memset(&m->cpu, 0, sizeof m->cpu);
    m->cpu.pc = 0x1000;
    cpu_run(m, 1);
    m->sid.hook = nullptr;
    EXPECT_EQ(regs_seen.size(), 2u);
    EXPECT_EQ(m->sid.chip[0].env_state, 0); // the gate edge of the second write
    EXPECT_EQ(m->sid.chip[0].regs[18], 1);
}

} // namespace
