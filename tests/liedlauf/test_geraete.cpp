// CIA timers and interrupt output, VIC raster and bad lines, SID read
// model: the timing cases that decide what a tune sees.
#include <gtest/gtest.h>

#include <vector>

#include "liedlauf.h"

namespace {

// Register accesses as the processor makes them: through the I/O decoder,
// which brings the interrupt lines and the next event up to date after each.
u8 cia_lesen(Cia* c, int reg, u64 t) { return io_read((u16)((c == &cia1 ? 0xDC00 : 0xDD00) + reg), t); }
void cia_schreiben(Cia* c, int reg, u8 v, u64 t) {
    io_write((u16)((c == &cia1 ? 0xDC00 : 0xDD00) + reg), v, t);
}
u8 vic_lesen(int reg, u64 t) { return io_read((u16)(0xD000 + reg), t); }
void vic_schreiben(int reg, u8 v, u64 t) { io_write((u16)(0xD000 + reg), v, t); }
// The VIC set up as the driver does it, with the schedule brought up to date.
void vic_einrichten(u8 d011, u8 d012, u8 mask) {
    vic_setup(d011, d012, mask);
    events_run(0);
}

// ------------------------------------------------------------ CIA

// Timer A of CIA1 with the given latch, started at cycle t with mask bit 0.
void timer_a_start(u16 latch, u64 t, u8 cr = 0x01) {
    machine_reset(0, 0);
    cia_schreiben(&cia1, 4, (u8)latch, 0);
    cia_schreiben(&cia1, 5, (u8)(latch >> 8), 0);
    cia_schreiben(&cia1, 13, 0x81, 0);
    cia_schreiben(&cia1, 14, cr, t);
}

TEST(Cia, UnterlaufUndInterruptZyklen) {
    timer_a_start(100, 10);
    // Two cycles until counting begins, 100 counts, and one more until the interrupt output: 113.
    EXPECT_EQ(cia_next_event(&cia1), 10u + 2 + 100 + 1);
    // cia_update brings the timer and its flags up to the given cycle. The interrupt line follows
    // only in events_run, one cycle after the flag.
    cia_update(&cia1, 111);
    EXPECT_EQ(cia1.flags, 0);
    cia_update(&cia1, 112);  // underflow at t + 2 + counter
    EXPECT_EQ(cia1.flags, 1);
    EXPECT_EQ(cia1.asserted, 0);
    events_run(113);
    EXPECT_EQ(cia1.asserted, 1);
    EXPECT_EQ(cia1.assert_time, 113u);
    EXPECT_EQ(ev.irq_asserted, 1);
    EXPECT_EQ(ev.irq_time, 113u);
    // Bit 7 reports that the interrupt was active. The read also clears the flags and releases the
    // line, which the next checks rely on.
    EXPECT_EQ(cia_lesen(&cia1, 13, 150), 0x81);
    EXPECT_EQ(ev.irq_asserted, 0);
    EXPECT_EQ(cia_next_event(&cia1), 112u + 101 + 1);  // every latch + 1 cycles
    // The period is 101, so the second underflow comes at 112 + 101 = 213 and not at 212.
    cia_update(&cia1, 212);
    EXPECT_EQ(cia1.flags, 0);
    cia_update(&cia1, 213);
    EXPECT_EQ(cia1.flags, 1);
    // Counter reads follow the reloads.
    EXPECT_EQ(cia_lesen(&cia1, 4, 214), 100);
    EXPECT_EQ(cia_lesen(&cia1, 4, 224), 90);
}

TEST(Cia, EinmalTimerLaedtStopptUndMeldetEinmal) {
    // 0x09 is start plus one-shot. The timer underflows at 0 + 2 + 50 = 52, reloads 50 and clears
    // its own start bit, so the long updates below must not add a second underflow.
    timer_a_start(50, 0, 0x09);
    cia_update(&cia1, 1000);
    EXPECT_EQ(cia1.ta.control & 1, 0);
    EXPECT_EQ(cia1.ta.counter, 50);
    EXPECT_EQ(cia_lesen(&cia1, 13, 1000), 0x81);
    EXPECT_EQ(cia_lesen(&cia1, 13, 1001), 0x00);  // flags read once
    cia_update(&cia1, 5000);
    EXPECT_EQ(cia1.flags, 0);
}

TEST(Cia, MaskenschreibenBeiGesetztemFlag) {
    for (int gleich_nach_lesen = 0; gleich_nach_lesen < 2; gleich_nach_lesen++) {
        machine_reset(0, 0);
        // The flag is set while its interrupt is still masked. Enabling the mask at cycle 100 then
        // raises the line one cycle later.
        cia1.flags = 1;
        if (gleich_nach_lesen) {
            // An interrupt register read in the cycle just before the mask write suppresses the
            // interrupt. The field is set by hand because a real read would also clear the flag
            // under test.
            cia1.last_icr_read = 99;
        }
        cia_schreiben(&cia1, 13, 0x81, 100);
        events_run(101);
        EXPECT_EQ(cia1.asserted, gleich_nach_lesen ? 0 : 1);
        if (!gleich_nach_lesen) {
            EXPECT_EQ(cia1.assert_time, 101u);
        }
    }
}

TEST(Cia, KaskadeTimerBZaehltUnterlaeufeVonA) {
    machine_reset(0, 0);
    cia_schreiben(&cia1, 4, 9, 0);
    cia_schreiben(&cia1, 5, 0, 0);
    cia_schreiben(&cia1, 6, 2, 0);
    cia_schreiben(&cia1, 7, 0, 0);
    // 0x82 enables timer B alone, so the underflows of timer A before it are not reported as the
    // next event.
    cia_schreiben(&cia1, 13, 0x82, 0);
    cia_schreiben(&cia1, 15, 0x41, 0);  // timer B counts timer A underflows
    cia_schreiben(&cia1, 14, 0x01, 0);  // A underflows at 11, 21, 31
    u64 ev_b = cia_next_event(&cia1);
    // B holds 2 and therefore underflows on the third underflow of A, at 2 + 9 + 2 * 10 = 31. In
    // the cascade the output follows two cycles later, at 33, instead of one.
    EXPECT_EQ(ev_b, 2u + 9 + 2 + 2 * 10);
    cia_update(&cia1, 30);
    // Masked with 2 because timer A has set its own flag bit by now.
    EXPECT_EQ(cia1.flags & 2, 0);
    cia_update(&cia1, 31);
    EXPECT_EQ(cia1.flags & 2, 2);
    events_run(ev_b);
    EXPECT_EQ(cia1.asserted, 1);
    EXPECT_EQ(cia1.assert_time, 33u);
}

TEST(Cia, LatchSchreibenUndCntModus) {
    timer_a_start(1000, 0);
    cia_schreiben(&cia1, 5, 0x10, 100);  // running: counter stays
    // Both halves are read at the same cycle so that they belong to one counter value. Counting
    // began at cycle 2, hence 1000 - (102 - 2) = 900. The new high byte affects only the latch.
    EXPECT_EQ(cia_lesen(&cia1, 4, 102) | cia_lesen(&cia1, 5, 102) << 8, 1000 - 100);
    EXPECT_EQ(cia1.ta.latch, 0x10E8);

    timer_a_start(10, 0, 0x21);  // counts CNT, which nothing drives
    cia_update(&cia1, 100000);
    EXPECT_EQ(cia1.flags, 0);
    EXPECT_EQ(cia_next_event(&cia1), NIE);
}

TEST(Cia, StoppZaehltZweiZyklenWeiter) {
    timer_a_start(100, 0);  // underflow at 102
    cia_schreiben(&cia1, 14, 0x00, 100);
    // The stop takes effect two cycles after the write, just long enough for the underflow at 102.
    // The write already accounts for those cycles, so the flag is visible at once, while the line
    // still waits for 103.
    EXPECT_EQ(cia1.flags, 1);
    events_run(103);
    EXPECT_EQ(cia1.asserted, 1);
    cia_update(&cia1, 10000);
    // The underflow reloaded the latch value, and the stopped timer stays there.
    EXPECT_EQ(cia1.ta.counter, 100);
}

TEST(Cia, Tageszeit) {
    machine_reset(0, 0);
    EXPECT_EQ(cia_lesen(&cia1, 8, 0), 0);
    EXPECT_EQ(cia_lesen(&cia1, 9, 0), 0);
    EXPECT_EQ(cia_lesen(&cia1, 10, 0), 0);
    EXPECT_EQ(cia_lesen(&cia1, 11, 0), 0x01);
    // The clock starts at one o'clock, not at zero. Registers 8 to 11 are tenths, seconds, minutes
    // and hours.
    const u64 s = 985248;
    // One second is 985248 cycles. The values are BCD, so 59 seconds read 0x59 and ten minutes
    // 0x10.
    EXPECT_EQ(cia_lesen(&cia1, 11, 3600 * s), 0x02);
    EXPECT_EQ(cia_lesen(&cia2, 9, 59 * s), 0x59);
    EXPECT_EQ(cia_lesen(&cia2, 10, 600 * s), 0x10);
    // The division rounds 689673.6 down, just short of the seventh tenth, and the extra cycle
    // steps over it.
    EXPECT_EQ(cia_lesen(&cia2, 8, s * 7 / 10 + 1), 7);
    EXPECT_EQ(cia_lesen(&cia1, 11, 11 * 3600 * s), 0x12);
}

TEST(Cia, Cia2GibtNmiFlanke) {
    machine_reset(0, 0);
    cia_schreiben(&cia2, 4, 20, 0);
    cia_schreiben(&cia2, 5, 0, 0);
    cia_schreiben(&cia2, 13, 0x81, 0);
    cia_schreiben(&cia2, 14, 0x01, 0);  // underflow 22, output 23
    events_run(23);
    EXPECT_EQ(ev.nmi_pending, 1);
    EXPECT_EQ(ev.nmi_time, 23u);
    // Cleared by hand, as if the processor had taken the NMI. The NMI follows the edge, so a line
    // that stays active must not set it again.
    ev.nmi_pending = 0;
    events_run(50);  // still asserted, no new edge
    EXPECT_EQ(ev.nmi_pending, 0);
    // Reading the interrupt register releases the line. Only then can a later underflow, here at
    // 64 with output at 65, make a new edge.
    cia_lesen(&cia2, 13, 50);
    events_run(cia_next_event(&cia2));
    EXPECT_EQ(ev.nmi_pending, 1);
}

// ------------------------------------------------------------ VIC

std::vector<u32> badlines_of_frame(u8 d011) {
    machine_reset(0, 0);
    vic_schreiben(0x11, d011, 0);
    std::vector<u32> lines;
    // Cycle 0 lies 10672 cycles into a frame of 312 * 63 = 19656 cycles, so frame 1 starts at
    // 8984.
    const u64 f1 = 19656 - 10672;  // start of frame 1
    u64 t = f1;
    while (t < f1 + 19656) {
        badline_window(t);
        if (ev.stall_start == NIE || ev.stall_start >= f1 + 19656) break;
        lines.push_back(raster_line(ev.stall_start));
        // The stall begins at cycle 11 of its line and lasts 43 cycles, up to cycle 54.
        EXPECT_EQ((ev.stall_start + 10672) % 63, 11u);
        EXPECT_EQ(ev.stall_end - ev.stall_start, 43u);
        t = ev.stall_end;
    }
    return lines;
}

TEST(Vic, BadLinesEinesRahmens) {
    std::vector<u32> l = badlines_of_frame(0x1B);
    ASSERT_EQ(l.size(), 25u);
    EXPECT_EQ(l.front(), 51u);
    EXPECT_EQ(l.back(), 243u);
    EXPECT_TRUE(badlines_of_frame(0x0B).empty());
    std::vector<u32> y0 = badlines_of_frame(0x18);
    ASSERT_FALSE(y0.empty());
    EXPECT_EQ(y0.front(), 48u);
}

TEST(Vic, LesenWartetSchreibenNicht) {
    machine_reset(0, 0);
    vic_schreiben(0x11, 0x1B, 0);
    const u64 ls = 19656 - 10672 + 51 * 63;  // line 51 of frame 1
    mem.ram[0x1000] = 0xAD;                   // LDA $1234
    mem.ram[0x1001] = 0x34;
    mem.ram[0x1002] = 0x12;
    mem.ram[0x1010] = 0x8D;  // STA $1234
    mem.ram[0x1011] = 0x34;
    mem.ram[0x1012] = 0x12;
    memset(&cpu, 0, sizeof cpu);
    cpu.pc = 0x1000;
    cpu.cycle = ls + 8;  // data read at cycle 11
    // Keeps other events from cutting into the single instruction. A limit one cycle ahead lets
    // cpu_run finish exactly one.
    ev.next_event = NIE;
    cpu_run(cpu.cycle + 1);
    // Three fetches take cycles 8 to 10. The data read waits from 11 until the stall ends at 54,
    // so the instruction is done at 55.
    EXPECT_EQ(cpu.cycle, ls + 55);
    cpu.pc = 0x1010;
    cpu.cycle = ls + 8;  // write at cycle 11 inside the window
    cpu_run(cpu.cycle + 1);
    // A write is not held up, so STA needs its usual four cycles.
    EXPECT_EQ(cpu.cycle, ls + 12);
}

TEST(Vic, RasterInterruptZeileNullEinenZyklusSpaet) {
    machine_reset(0, 0);
    vic_einrichten(0x1B, 0x00, 1);
    const u64 m = 19656 + 1 - 10672;
    EXPECT_EQ(vic.next_match, m);
    EXPECT_EQ(raster_line(m), 0u);
    EXPECT_EQ((m + 10672) % 63, 1u);
    EXPECT_EQ(ev.next_event, m);
    events_run(m);
    EXPECT_EQ(vic.asserted, 1);
    EXPECT_EQ(vic.assert_time, m);
    EXPECT_EQ(ev.irq_asserted, 1);
    // Bit 7 for the active interrupt, bit 0 for the raster source, and the unused bits 4 to 6,
    // which read as 1.
    EXPECT_EQ(vic_lesen(0x19, m + 5), 0xF1);
    // Writing a 1 clears that flag and releases the line. The next match is a full frame away.
    vic_schreiben(0x19, 0x01, m + 10);
    EXPECT_EQ(vic.asserted, 0);
    EXPECT_EQ(ev.next_event, m + 19656);
}

TEST(Vic, D012MitAktuellerZeileSetztFlagSofort) {
    machine_reset(0, 0);
    vic_einrichten(0x1B, 0x00, 1);
    const u64 t = 100;
    // Cycle 100 is in line (10672 + 100) / 63 = 170, which fits in eight bits. Writing the current
    // line as the compare value must trigger in the same cycle, not in the next frame.
    vic_schreiben(0x12, (u8)raster_line(t), t);
    EXPECT_EQ(vic.flags & 1, 1);
    EXPECT_EQ(vic.asserted, 1);
    EXPECT_EQ(vic.assert_time, t);
}

TEST(Vic, DenLatch) {
    const u64 f1 = 19656 - 10672;
    struct Fall {
        u32 line;
        bool remaining;
    } faelle[] = {{49, true}, {47, false}, {100, true}};
    for (auto& f : faelle) {
        machine_reset(0, 0);
        vic_schreiben(0x11, 0x1B, 0);
        const u64 t = f1 + f.line * 63 + 20;
        vic_schreiben(0x11, 0x0B, t);  // DEN off
        badline_window(t);
        // Only a stall in the same frame as t counts as remaining.
        const bool has = ev.stall_start != NIE && raster_frame(ev.stall_start) == raster_frame(t);
        EXPECT_EQ(has, f.remaining) << f.line;
    }
}

TEST(Vic, RasterLeseUndNieTreffendeZeile) {
    machine_reset(0, 0);
    EXPECT_EQ(vic_lesen(0x12, 0), 0xA9);
    EXPECT_EQ(vic_lesen(0x11, 0) & 0x80, 0);
    EXPECT_EQ(vic_lesen(0x11, 19656 - 10672 + 300 * 63) & 0x80, 0x80);
    EXPECT_EQ(vic_lesen(0x2F, 0), 0xFF);
    EXPECT_EQ(vic_lesen(0x16, 0), 0xC0);
    machine_reset(1, 0);
    EXPECT_EQ(vic_lesen(0x12, 0), 32);
    // Bit 7 of 0x9B adds 256 to the compare value, giving 311. The frame chosen by the reset above
    // never gets that far, so no match may be scheduled.
    vic_einrichten(0x9B, 311 - 256, 1);
    EXPECT_EQ(vic.compare, 311);
    EXPECT_EQ(vic.next_match, NIE);
}

// ------------------------------------------------------------ SID

TEST(Sid, Osc3Saegezahn8580) {
    machine_reset(0, 0);
    sid.bus_hold = 0xA2000;
    sid_write(0xD40E, 0x00, 0);
    sid_write(0xD40F, 0x10, 0);
    sid_write(0xD412, 0x20, 0);
    u8 a = sid_read(0xD41B, 1000);
    u8 b = sid_read(0xD41B, 1256);
    // The frequency 0x1000 is added each cycle and $D41B shows the top 8 of 24 bits: 256 * 0x1000
    // = 0x100000, or 0x10 in the register. Comparing two reads leaves the starting phase out.
    EXPECT_EQ((u8)(b - a), 0x10);
    EXPECT_EQ(sid.reads_counted, 2u);
}

TEST(Sid, Osc3MitTestbitUndRauschen) {
    struct Fall {
        u8 ctrl;
        u8 expect;
    } faelle[] = {{0x18, 0x00}, {0x28, 0x00}, {0x48, 0xFF}, {0x80, 0xFE}, {0x88, 0xFF}};
    for (auto& f : faelle) {
        machine_reset(0, 0);
        sid_write(0xD40F, (f.ctrl & 0x80) ? 0x00 : 0x10, 0);
        sid_write(0xD412, f.ctrl, 10);
        EXPECT_EQ(sid_read(0xD41B, 500), f.expect) << (int)f.ctrl;
    }
    machine_reset(0, 0);
    sid_write(0xD412, 0x88, 10);
    sid_write(0xD412, 0x80, 20);
    // Clearing the test bit does not bring back the 0xFE seen after reset.
    EXPECT_EQ(sid_read(0xD41B, 30), 0xFF);
}

TEST(Sid, Env3AttackDecayRelease) {
    machine_reset(0, 0);
    sid_write(0xD413, 0x00, 0);
    sid_write(0xD414, 0x00, 0);
    sid_write(0xD412, 0x01, 0);  // gate on
    // Attack 0 takes 9 cycles per step, so the counter reaches 255 at 2295 and is still at 254 one
    // cycle earlier.
    EXPECT_EQ(sid_read(0xD41C, 255 * 9 - 1), 254);
    EXPECT_EQ(sid_read(0xD41C, 255 * 9), 255);
    EXPECT_EQ(sid_read(0xD41C, 256 * 9), 254);  // decaying towards sustain 0

    machine_reset(0, 0);
    sid_write(0xD413, 0x00, 0);
    sid_write(0xD414, 0xF0, 0);           // sustain 15: attack then hold at 255
    sid_write(0xD412, 0x01, 0);
    sid_write(0xD412, 0x00, 100 * 9);     // gate off at counter 100
    EXPECT_EQ(sid_read(0xD41C, 100 * 9), 100);
    EXPECT_EQ(sid_read(0xD41C, 101 * 9), 99);  // release from the current counter
    // The release ends at zero and stays there instead of wrapping to 255.
    EXPECT_EQ(sid_read(0xD41C, 10000000), 0);
}

TEST(Sid, DatenbusVerblasst) {
    for (int m8580 = 0; m8580 < 2; m8580++) {
        machine_reset(0, 0);
        // The two hold times lie on either side of the test. The last read comes 8100 cycles after
        // the write, longer than 7424 but far shorter than 0xA2000.
        sid.bus_hold = m8580 ? 0xA2000 : 7424;
        sid_write(0xD400, 0x55, 1000);
        // $D400 cannot be read back, so the result is the last value left on the data bus.
        EXPECT_EQ(sid_read(0xD400, 1100), 0x55);
        EXPECT_EQ(sid_read(0xD400, 9100), m8580 ? 0x55 : 0x00);
    }
}

std::vector<int> regs_seen;
// Packs chip and register into one number, so chip 1 register 0 becomes 32. The list is global and
// outlives a test, so each user clears it first.
void reg_merken(u64, int chip, int reg, u8) { regs_seen.push_back(chip * 32 + reg); }

TEST(Sid, SlotsUndNichtErfassteRegister) {
    machine_reset(0, 0);
    sid.hook = reg_merken;
    regs_seen.clear();
    // Must come before the writes, since without a second chip $D420 is just another mirror of
    // chip 0.
    sid_add(1, 0xD420);
    EXPECT_EQ(sid.chip_count, 2);
    sid_write(0xD420, 1, 0);   // chip 1
    sid_write(0xD440, 2, 0);   // mirror of chip 0
    sid_write(0xD41D, 3, 5);   // register 29: bus only
    sid_write(0xDE00, 4, 0);   // nothing mapped
    EXPECT_EQ(sid_read(0xDE00, 0), 0xFF);
    EXPECT_EQ(sid_read(0xD402, 6), 0x03);  // bus value of the register-29 write
    sid.hook = nullptr;
    // Only the writes to $D420 and $D440 reach the hook. Register 29 and the unmapped address are
    // not recorded.
    ASSERT_EQ(regs_seen.size(), 2u);
    EXPECT_EQ(regs_seen[0], 32);
    EXPECT_EQ(regs_seen[1], 0);
    EXPECT_EQ(sid.chip[0].regs[0], 2);
    EXPECT_EQ(sid.chip[1].regs[0], 1);
}

TEST(Sid, IncAufSteuerregisterSiehtAltenWertFuerBeide) {
    machine_reset(0, 0);
    regs_seen.clear();
    sid.hook = reg_merken;
    // A state other than the expected 0, so the check below passes only if the gate edge really
    // restarts the envelope.
    sid.chip[0].env_state = 2;
    // INC writes the old value back before the new one. Both writes must reach the hook, and the
    // step from 0 to 1 between them switches the gate on.
    mem.ram[0x1000] = 0xEE;  // INC $D412: $00 then $01
    mem.ram[0x1001] = 0x12;
    mem.ram[0x1002] = 0xD4;
    memset(&cpu, 0, sizeof cpu);
    cpu.pc = 0x1000;
    cpu_run(1);
    sid.hook = nullptr;
    EXPECT_EQ(regs_seen.size(), 2u);
    EXPECT_EQ(sid.chip[0].env_state, 0);  // the gate edge of the second write
    EXPECT_EQ(sid.chip[0].regs[18], 1);
}

}  // namespace
