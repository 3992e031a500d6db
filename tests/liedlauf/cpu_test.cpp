// The core's edge cases that single-step vectors cannot see (I/O side
// effects of dummy cycles, interrupt latency, the return trap, idle loops,
// the trace) and the memory map.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "hilfe.h"

namespace {

// The bytes go straight into RAM, past the page maps and the I/O decoder, so a program can be
// placed under any banking without touching a chip. The address is a u16 and wraps from $FFFF to
// $0000.
void code(C64* m, u16 at, std::initializer_list<u8> bytes) {
    for (u8 b : bytes) m->mem.ram[at++] = b;
}

// Clearing the whole CPU state also zeroes the cycle counter, which lets the tests state cycle
// numbers counted from 0. Registers, flags, trace_left and idle therefore have to be set after
// this call. cpu_regs_clear must follow the memset, because S=$FF and P=$20, which the trace test
// expects, are not zero bytes.
void start_at(C64* m, u16 pc) {
    memset(&m->cpu, 0, sizeof m->cpu);
    cpu_regs_clear(m);
    m->cpu.pc = pc;
}

struct Schreibe {
    u64 t;
    int chip, reg;
    u8 value;
};
// Filled by merken through the SID hook. The list outlives a single test, so a test clears it just
// before the accesses it wants to count.
std::vector<Schreibe> erfasst;
void merken(C64*, u64 t, int chip, int reg, u8 value) { erfasst.push_back({t, chip, reg, value}); }

TEST(Kern, IndiziertUeberSeiteLiestUngetragenHochbyte) {
    Rechner m;
    machine_reset(m, 0, 0);
    start_at(m, 0x1000);
    code(m, 0x1000, {0xBD, 0xFF, 0x20}); // LDA $20FF,X
    m->cpu.x = 1;
    m->mem.ram[0x2100] = 0x42;
    // With the counter at 0, a limit of 1 runs exactly one instruction, since an instruction once
    // begun is finished even past the limit. This LDA takes 4 cycles plus 1, because $20FF + 1
    // carries into page $21.
    cpu_run(m, 1);
    EXPECT_EQ(m->cpu.cycle, 5u);
    EXPECT_EQ(m->cpu.a, 0x42);
}

// The 6502 first adds X to the low byte alone, so cycle 3 reads $DC0D and cycle 4 the corrected
// $DD0D. Both are interrupt control registers, and a read clears their flags. The dummy cycle thus
// changes CIA1 although its value is thrown away.
TEST(Kern, DummyLeseDC0DLoeschtCia1VorDD0D) {
    Rechner m;
    machine_reset(m, 0, 0);
    start_at(m, 0x1000);
    code(m, 0x1000, {0xBD, 0xFF, 0xDC}); // LDA $DCFF,X with X=$0E reads $DD0D
    m->cpu.x = 0x0E;
    m->cia1.flags = 1;
    m->cia2.flags = 2;
    cpu_run(m, 1);
    EXPECT_EQ(m->cpu.cycle, 5u);
    EXPECT_EQ(m->cia1.flags, 0);
    EXPECT_EQ(m->cia1.last_icr_read, 3u); // the un-carried dummy cycle
    EXPECT_EQ(m->cpu.a, 0x02);
    EXPECT_EQ(m->cia2.last_icr_read, 4u);
}

// A read-modify-write instruction writes the old value back in cycle 4 and the new one in cycle 5.
// The hook has to report both writes with their own times, here $0E and then $0F.
TEST(Kern, IncAufSidErfasstAltenUndNeuenWert) {
    Rechner m;
    machine_reset(m, 0, 0);
    m->sid.hook = merken;
    erfasst.clear();
    start_at(m, 0x1000);
    code(m, 0x1000, {0xEE, 0x18, 0xD4}); // INC $D418
    sid_write(m, 0xD418, 0x0E, 0);       // the read of a write-only register sees the bus value
    // Drops the capture of the preparing write, so that the two entries checked below come from
    // INC alone.
    erfasst.clear();
    cpu_run(m, 1);
    m->sid.hook = nullptr;
    ASSERT_EQ(erfasst.size(), 2u);
    EXPECT_EQ(erfasst[0].t, 4u);
    EXPECT_EQ(erfasst[0].value, 0x0E);
    EXPECT_EQ(erfasst[1].t, 5u);
    EXPECT_EQ(erfasst[1].value, 0x0F);
    EXPECT_EQ(erfasst[1].reg, 24);
    EXPECT_EQ(m->cpu.cycle, 6u);
}

// Flat memory with an IRQ vector in RAM and the IRQ line held active.
void irq_bereit(C64* m, u16 pc, u8 i) {
    machine_reset(m, 0, 1);
    start_at(m, pc);
    m->mem.ram[0xFFFE] = 0x00;
    m->mem.ram[0xFFFF] = 0x80;
    m->cpu.i = m->cpu.i_poll = i;
    m->ev.irq_asserted = 1;
    m->ev.irq_time = 0;
}

// Interrupt entry pushes the high byte, the low byte and then P, leaving S one below P. P is thus
// at S+1, the low byte at S+2 and the high byte at S+3. The u8 casts keep the sum inside the stack
// page: S=$FD finds the high byte at $100.
u16 pushed_pc(C64* m) {
    return (u16)(m->mem.ram[0x100 | (u8)(m->cpu.s + 2)] |
                 (m->mem.ram[0x100 | (u8)(m->cpu.s + 3)] << 8));
}

TEST(Kern, InterruptLatenzVonCliSeiPlp) {
    Rechner m;
    struct Fall {
        const char* name;
        std::initializer_list<u8> prog;
        u8 i;
        u16 expect_return; // where the interrupt returns to
    } faelle[] = {
        {"CLI nimmt erst nach dem folgenden Befehl an", {0x58, 0xEA, 0xEA}, 1, 0x1002},
        {"SEI laesst ein anstehendes IRQ noch durch", {0x78, 0xEA, 0xEA}, 0, 0x1001},
        {"PLP mit I=0 wirkt erst nach dem folgenden Befehl", {0x28, 0xEA, 0xEA}, 1, 0x1002},
    };
    for (auto& f : faelle) {
        irq_bereit(m, 0x1000, f.i);
        code(m, 0x1000, f.prog);
        // PLP raises S to $FF before it pulls, so it finds the byte placed at $1FF.
        m->cpu.s = 0xFE;
        m->mem.ram[0x1FF] = 0x20; // P for PLP: I clear
        // Interrupt entry takes a step of its own, so CLI, NOP and entry use up the three.
        // Stopping at $8000 before a handler opcode runs keeps S and the pushed bytes as the entry
        // left them.
        for (int k = 0; k < 3 && m->cpu.pc != 0x8000; k++) cpu_run(m, m->cpu.cycle + 1);
        EXPECT_EQ(m->cpu.pc, 0x8000) << f.name;
        EXPECT_EQ(pushed_pc(m), f.expect_return) << f.name;
        EXPECT_EQ(m->cpu.i, 1) << f.name;
    }
}

TEST(Kern, IrqEintrittFruehestensZweiZyklenNachDerLeitung) {
    Rechner m;
    irq_bereit(m, 0x1000, 0);
    m->ev.irq_time = 5;
    code(m, 0x1000, {0xEA, 0xEA, 0xEA, 0xEA, 0xEA});
    // NOPs at 0, 2, 4, 6: the boundary at 6 is below 7, at 8 the IRQ enters.
    std::vector<u64> grenzen;
    // Records the cycle before each step, so the last entry is the boundary at which the IRQ was
    // taken. With the line active from 5, entry is possible from 7 on, and the first boundary that
    // meets this is 8.
    while (m->cpu.pc != 0x8000) {
        grenzen.push_back(m->cpu.cycle);
        cpu_run(m, m->cpu.cycle + 1);
    }
    EXPECT_EQ(grenzen.back(), 8u);
    EXPECT_EQ(m->cpu.cycle, 15u); // seven cycles of interrupt entry
    EXPECT_EQ(pushed_pc(m), 0x1004);
    EXPECT_EQ(m->mem.ram[0x100 | (u8)(m->cpu.s + 1)] & 0x10, 0); // B clear
    EXPECT_EQ(m->cpu.i_poll, 1);
}

TEST(Kern, RuecksprungFalleUndWarten) {
    Rechner m;
    machine_reset(m, 0, 1);
    start_at(m, 0x2000);
    code(m, 0x2000, {0xA9, 0x01, 0x60}); // LDA #1; RTS
    // RTS adds one to the address it pulls, so reaching the trap at $FFFF takes a pushed $FFFE.
    // The 2 cycles of LDA and 6 of RTS make the 8 checked below, and S returns to $FF.
    call_push(m, 1);
    EXPECT_EQ(cpu_run(m, 1000), RUN_RETURNED);
    EXPECT_EQ(m->cpu.pc, 0xFFFF);
    EXPECT_EQ(m->cpu.s, 0xFF);
    EXPECT_EQ(m->cpu.cycle, 8u);
    m->cpu.depth--;
    // Idle at the trap: the counter jumps to the limit.
    m->cpu.idle = 1;
    EXPECT_EQ(cpu_run(m, 1000), RUN_LIMIT);
    EXPECT_EQ(m->cpu.cycle, 1000u);
    // An asserted IRQ bounds the jump to its entry cycle.
    m->ev.irq_asserted = 1;
    // Entry is due at 1500 + 2, then come 7 cycles of entry and 1 for the JAM at $3000, which
    // makes 1510. The limit of 5000 lies well beyond, so an idle jump that missed the IRQ would
    // show as RUN_LIMIT.
    m->ev.irq_time = 1500;
    m->mem.ram[0xFFFE] = 0x00;
    m->mem.ram[0xFFFF] = 0x30;
    code(m, 0x3000, {0x02});
    EXPECT_EQ(cpu_run(m, 5000), RUN_JAM);
    EXPECT_EQ(m->cpu.cycle, 1502u + 7 + 1);
}

TEST(Kern, SchleifeAufSichSelbstSpringtInPerioden) {
    Rechner m;
    struct Fall {
        u16 at;
        std::initializer_list<u8> prog;
        u64 erster, periode;
    } faelle[] = {
        {0x1000, {0x4C, 0x00, 0x10}, 3, 3}, // JMP $1000
        {0x1000, {0xD0, 0xFE}, 3, 3},       // BNE * within the page
        {0x10FF, {0xD0, 0xFE}, 4, 4},       // BNE * across the page
    };
    for (auto& f : faelle) {
        machine_reset(m, 0, 1);
        start_at(m, f.at);
        code(m, f.at, f.prog);
        // Z is set when z_val is zero, so 1 means Z clear and BNE is taken.
        m->cpu.z_val = 1;
        EXPECT_EQ(cpu_run(m, 1000), RUN_LIMIT);
        // Rounds up the passes still needed after the first one, since the core stops at the first
        // pass that ends at or beyond the limit. Period 3 gives (997 + 2) / 3 = 333 and ends at
        // 1002; period 4 gives (996 + 3) / 4 = 249 and ends at exactly 1000.
        u64 n = (1000 - f.erster + f.periode - 1) / f.periode;
        EXPECT_EQ(m->cpu.cycle, f.erster + n * f.periode) << f.at;
        EXPECT_EQ(m->cpu.pc, f.at);
    }
}

// The core on a bus of the test's own, without machine_reset: whatever it
// reached other than through m->bus would land in the machine's RAM.
struct Zugriff {
    u16 adr;
    bool schreiben;
    u8 wert;
};
std::vector<Zugriff> bus_zugriffe;
// The answer $33 occurs nowhere in the test program, so finding it at $10 later proves that LDA
// $D012 was served by this hook.
u8 bus_lesen(C64*, u16 a, u64) {
    bus_zugriffe.push_back({a, false, 0x33});
    return 0x33;
}
void bus_schreiben(C64*, u16 a, u8 v, u64) { bus_zugriffe.push_back({a, true, v}); }

TEST(Kern, LaeuftAufEinemEigenenBus) {
    Rechner m;
    std::vector<u8> ram(65536, 0);
    for (int p = 0; p < 256; p++)
        m->bus.read_map[p] = m->bus.fetch_map[p] = m->bus.write_map[p] = ram.data() + p * 256;
    // A null entry sends the page to io_rd and io_wr. Page 0 stays mapped, so it is port_io that
    // diverts the write to $01.
    m->bus.read_map[0xD0] = m->bus.fetch_map[0xD0] = m->bus.write_map[0xD0] = nullptr;
    m->bus.ram = ram.data();
    m->bus.port_io = 1;
    m->bus.io_rd = bus_lesen;
    m->bus.io_wr = bus_schreiben;
    // No reset fills in the schedule here. NIE keeps events and bus stalls from coming due, so the
    // run depends on the bus alone.
    m->ev.next_event = m->ev.stall_start = m->ev.stall_end = NIE;
    bus_zugriffe.clear();
    // LDA #$5A; STA $01; STA $D020; PHA; LDA $D012; STA $10; JAM
    const u8 prog[] = {0xA9, 0x5A, 0x85, 0x01, 0x8D, 0x20, 0xD0,
                       0x48, 0xAD, 0x12, 0xD0, 0x85, 0x10, 0x02};
    memcpy(ram.data() + 0x0400, prog, sizeof prog);
    m->cpu.pc = 0x0400;
    m->cpu.s = 0xFF;
    EXPECT_EQ(cpu_run(m, 100), RUN_JAM);
    EXPECT_EQ(ram[0x10], 0x33);
    EXPECT_EQ(ram[0x1FF], 0x5A);
    ASSERT_EQ(bus_zugriffe.size(), 3u);
    EXPECT_EQ(bus_zugriffe[0].adr, 0x0001); // the port goes through the hook
    EXPECT_TRUE(bus_zugriffe[0].schreiben);
    EXPECT_EQ(bus_zugriffe[1].adr, 0xD020);
    EXPECT_EQ(bus_zugriffe[1].wert, 0x5A);
    EXPECT_EQ(bus_zugriffe[2].adr, 0xD012);
    EXPECT_FALSE(bus_zugriffe[2].schreiben);
    // This relies on the RAM of a fresh Rechner being zero, because no reset runs before it.
    for (int a = 0; a < 65536; a++) ASSERT_EQ(m->mem.ram[a], 0) << a;
}

// PC stays on the opcode instead of moving past it, and the halt costs one cycle. Other tests use
// this to tell where and when a program ended.
TEST(Kern, JamHaeltAufDemOpcode) {
    Rechner m;
    machine_reset(m, 0, 1);
    start_at(m, 0x1234);
    code(m, 0x1234, {0x92});
    EXPECT_EQ(cpu_run(m, 100), RUN_JAM);
    EXPECT_EQ(m->cpu.pc, 0x1234);
    EXPECT_EQ(m->cpu.cycle, 1u);
    EXPECT_EQ(m->cpu.jammed, 1);
}

TEST(Kern, SpurZeigtGenauDieErstenBefehle) {
    Rechner m;
    machine_reset(m, 0, 1);
    start_at(m, 0x0400);
    code(m, 0x0400, {0xA9, 0x12, 0xAA, 0xE8, 0xE8, 0x4C, 0x05, 0x04});
    // Set after start_at, whose memset would clear it. A trace line shows the state before its
    // instruction and three bytes regardless of the instruction's length, so TAX at $0402 still
    // has A=$12 and X=$00. The run to cycle 50 goes on in silence after the third line.
    m->cpu.trace_left = 3;
    testing::internal::CaptureStderr();
    cpu_run(m, 50);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out,
              "         0 0400  A9 12 AA  A=00 X=00 Y=00 S=FF P=20 $01=37\n"
              "         2 0402  AA E8 E8  A=12 X=00 Y=00 S=FF P=20 $01=37\n"
              "         4 0403  E8 E8 4C  A=12 X=12 Y=00 S=FF P=20 $01=37\n");
    EXPECT_EQ(m->cpu.trace_left, 0);
}

// ------------------------------------------------------------ memory map

u8 lese(C64* m, u16 a) {
    u8* p = m->bus.read_map[a >> 8];
    return p ? p[a & 0xFF] : io_read(m, a, 0);
}

TEST(Speicher, KernalStubsUndFuellbytes) {
    Rechner m;
    machine_reset(m, 0, 0);
    EXPECT_EQ(lese(m, 0xE000), 0xEA);
    EXPECT_EQ(m->bus.fetch_map[0xE0][0], 0x60);
    EXPECT_EQ(lese(m, 0xA000), 0x00);
    EXPECT_EQ(m->bus.fetch_map[0xA0][0], 0x60);
    // LDA $DC0D, PLA, TAY, PLA, TAX, PLA, RTI: acknowledges CIA1, restores Y, X and A and leaves
    // the interrupt. Data and fetch image must agree here, because the code is really executed.
    const u8 irq_exit[] = {0xAD, 0x0D, 0xDC, 0x68, 0xA8, 0x68, 0xAA, 0x68, 0x40};
    for (int k = 0; k < 9; k++) {
        EXPECT_EQ(lese(m, 0xEA7E + k), irq_exit[k]);
        EXPECT_EQ(m->bus.fetch_map[0xEA][0x7E + k], irq_exit[k]);
    }
    EXPECT_EQ(lese(m, 0xEA31), 0x4C);
    // An RTS fill at this address would take the saved registers on the stack for a return
    // address, so handlers that enter here need NOPs to run on.
    EXPECT_EQ(m->bus.fetch_map[0xEA][0x50], 0xEA); // NOP slide in the fetch image too
    EXPECT_EQ(m->bus.fetch_map[0xFE][0x60], 0xEA);
    // $02 is a JAM opcode, so a program that goes through the reset vector halts the core.
    EXPECT_EQ(lese(m, 0xFCE2), 0x02);
    EXPECT_EQ(lese(m, 0xFFD2), 0x60);
    EXPECT_EQ(lese(m, 0xFFD3), 0xEA); // the bytes after a jump-table entry keep the fill
    EXPECT_EQ(m->bus.fetch_map[0xFF][0xD3], 0x60);
    EXPECT_EQ(lese(m, 0xFFFA) | lese(m, 0xFFFB) << 8, 0xFE43);
    EXPECT_EQ(lese(m, 0xFFFC) | lese(m, 0xFFFD) << 8, 0xFCE2);
    EXPECT_EQ(lese(m, 0xFFFE) | lese(m, 0xFFFF) << 8, 0xFF48);
    EXPECT_EQ(lese(m, 0xFF48 + 18), 0x03);
}

TEST(Speicher, JsrInDenKernalKehrtSofortZurueck) {
    Rechner m;
    for (u16 ziel : {0xE000, 0xFFD2}) {
        machine_reset(m, 0, 0);
        start_at(m, 0x1000);
        code(m, 0x1000, {0x20, (u8)ziel, (u8)(ziel >> 8), 0x02});
        EXPECT_EQ(cpu_run(m, 1000), RUN_JAM);
        EXPECT_EQ(m->cpu.pc, 0x1003);
        // JSR takes 6 cycles, the RTS from the fetch image 6 and the JAM 1. At $E000 the data
        // image holds $EA, so fetching from the wrong image would run on instead of returning.
        EXPECT_EQ(m->cpu.cycle, 13u);
    }
}

// With the data direction register at 0 the port lines are inputs that are pulled high, so port
// $00 selects the same map as $37. $33 differs from $37 in bit 2, which swaps the I/O area for the
// character ROM.
TEST(Speicher, BankingWerte) {
    Rechner m;
    struct Fall {
        u8 ddr, port;
        bool basic, io, kernal, chargen;
    } faelle[] = {
        {0x2F, 0x37, true, true, true, false},    {0x2F, 0x35, false, true, false, false},
        {0x2F, 0x34, false, false, false, false}, {0x2F, 0x33, true, false, true, true},
        {0x2F, 0x30, false, false, false, false}, {0x00, 0x00, true, true, true, false},
        {0x2F, 0x36, false, true, true, false},
    };
    for (auto& f : faelle) {
        machine_reset(m, 0, 0);
        port_write(m, 0, f.ddr);
        port_write(m, 1, f.port);
        SCOPED_TRACE(testing::Message() << "ddr " << (int)f.ddr << " port " << (int)f.port);
        EXPECT_EQ(m->bus.read_map[0xA0] == m->mem.basic_data, f.basic);
        EXPECT_EQ(m->bus.read_map[0xD0] == nullptr && m->bus.write_map[0xD0] == nullptr, f.io);
        EXPECT_EQ(m->bus.read_map[0xE0] == m->mem.kern_data, f.kernal);
        EXPECT_EQ(m->bus.read_map[0xD0] == m->mem.chargen, f.chargen);
        if (!f.io) {
            EXPECT_EQ(m->bus.write_map[0xD0], m->mem.ram + 0xD000); // writes land in RAM underneath
        }
        // Page 0 goes through the I/O decoder in each of these banks, because $00 and $01 are the
        // port's registers.
        EXPECT_EQ(m->bus.read_map[0], nullptr);
    }
}

TEST(Speicher, PortLeseregelUndFarbRam) {
    Rechner m;
    machine_reset(m, 0, 0);
    port_write(m, 1, 0x00);
    // With direction $2F, bits 4, 6 and 7 are inputs. Bit 4 reads high and the other two low,
    // which gives $10, while the RAM cell below keeps the $00 that was written.
    EXPECT_EQ(io_read(m, 0x0001, 0), 0x10);
    EXPECT_EQ(io_read(m, 0x0000, 0), 0x2F);
    EXPECT_EQ(m->mem.ram[1], 0x00);
    port_write(m, 1, 0x37);
    io_write(m, 0xD800, 0xFF, 0);
    EXPECT_EQ(io_read(m, 0xD800, 0), 0x0F);
    EXPECT_EQ(io_read(m, 0xDBFF + 0x0000, 0), 0x00);
    EXPECT_EQ(io_read(m, 0xDE00, 0), 0xFF); // no chip mapped there
}

TEST(Speicher, FlacherModusIstNurRam) {
    Rechner m;
    machine_reset(m, 0, 1);
    for (int p = 0; p < 256; p++) {
        EXPECT_EQ(m->bus.read_map[p], m->mem.ram + p * 256);
        EXPECT_EQ(m->bus.fetch_map[p], m->mem.ram + p * 256);
    }
    start_at(m, 0x1000);
    code(m, 0x1000, {0xA9, 0x30, 0x85, 0x01, 0x8D, 0x00, 0xD4, 0xAD, 0x00, 0xE0});
    // The first three instructions end at 2 + 3 + 4 = 9. The last LDA starts below the limit of 12
    // and is completed. Storing $30 at $01 would switch the ROMs out in the banked machine; here
    // it is a plain RAM write.
    cpu_run(m, 12);
    EXPECT_EQ(m->mem.ram[0x0001], 0x30);
    EXPECT_EQ(m->mem.ram[0xD400], 0x30);
    EXPECT_EQ(m->bus.read_map[0xE0], m->mem.ram + 0xE000);
    EXPECT_EQ(m->ev.next_event, NIE);
}

TEST(Speicher, RamInitMusterUndTabellen) {
    Rechner m;
    machine_reset(m, 0, 0);
    ram_init(m, 0, 0);
    // The pattern has a period of eight bytes, so $C008 starts it afresh just as $4000 does, while
    // the block at $0800 holds it inverted.
    const u8 muster[8] = {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF};
    for (int k = 0; k < 8; k++) {
        EXPECT_EQ(m->mem.ram[0x4000 + k], muster[k]);
        EXPECT_EQ(m->mem.ram[0x0800 + k], (u8)~muster[k]);
        EXPECT_EQ(m->mem.ram[0xC008 + k], muster[k]);
    }
    EXPECT_EQ(m->mem.ram[0x0000], 0x2F);
    EXPECT_EQ(m->mem.ram[0x0001], 0x37);
    EXPECT_EQ(m->mem.ram[0x0300] | m->mem.ram[0x0301] << 8, 0xE38B);
    EXPECT_EQ(m->mem.ram[0x030A] | m->mem.ram[0x030B] << 8, 0xAE86);
    EXPECT_EQ(m->mem.ram[0x0314] | m->mem.ram[0x0315] << 8, 0xEA31);
    EXPECT_EQ(m->mem.ram[0x0332] | m->mem.ram[0x0333] << 8, 0xF5ED);
    EXPECT_EQ(m->mem.ram[0x02A6], 1);
    EXPECT_EQ(m->mem.ram[0x00D9], 0x00); // PSID: no BASIC zero page
    EXPECT_EQ(m->mem.ram[0x03FF], 0x00);

    // Both options change together: $02A6, the KERNAL's PAL flag, goes from 1 to 0, and the BASIC
    // zero page appears. The bytes from $D9 on follow $84 + (row * 40 >> 8), so row 25 gives $84 +
    // 3 = $87.
    ram_init(m, 1, 1);
    EXPECT_EQ(m->mem.ram[0x02A6], 0);
    EXPECT_EQ(m->mem.ram[0x0003], 0xAA);
    EXPECT_EQ(m->mem.ram[0x002B], 0x01);
    EXPECT_EQ(m->mem.ram[0x0032], 0x08);
    EXPECT_EQ(m->mem.ram[0x00D9], 0x84);
    EXPECT_EQ(m->mem.ram[0x00D9 + 7], 0x85); // 280 >> 8 = 1
    EXPECT_EQ(m->mem.ram[0x00D9 + 25], 0x87);
    EXPECT_EQ(m->mem.ram[0x00F6], 0xEB);
    EXPECT_EQ(m->mem.ram[0x0312], 0xB2);
}

} // namespace

namespace {

// The processor-test loop inside the core must count and stop exactly as
// single steps of cpu_run (cycle + 1) do.
TEST(Kern, TestlaufGleichEinzelschritten) {
    Rechner m;
    // LDX #$30; loop: JSR sub; DEX; BNE loop; JMP *; sub: INC $20; LDA ($20),Y;
    // ADC $2000,X; PHA; PLA; RTS
    const std::initializer_list<u8> prog = {0xA2, 0x30, 0x20, 0x0B, 0x04, 0xCA, 0xD0,
                                            0xFA, 0x4C, 0x08, 0x04, 0xE6, 0x20, 0xB1,
                                            0x20, 0x7D, 0x00, 0x20, 0x48, 0x68, 0x60};
    unsigned long long schritte = 0;
    machine_reset(m, 0, 1);
    start_at(m, 0x0400);
    code(m, 0x0400, prog);
    for (;;) {
        u16 pc = m->cpu.pc;
        ASSERT_NE(cpu_run(m, m->cpu.cycle + 1), RUN_JAM);
        schritte++;
        // An unchanged PC means that JMP * has been reached. The count includes that jump once:
        // LDX, 48 rounds of 9 instructions and JMP make 434.
        if (m->cpu.pc == pc) break;
    }
    // Copied before the reset below. RAM has to be set up again too, since INC has changed the
    // pointer at $20 that LDA ($20),Y reads.
    const Cpu6502 einzeln = m->cpu;

    machine_reset(m, 0, 1);
    start_at(m, 0x0400);
    code(m, 0x0400, prog);
    unsigned long long befehle = 0;
    // The limit is far out of reach, so RUN_LIMIT here reports the jump to itself; the equal cycle
    // count proves that the run ended there.
    EXPECT_EQ(cpu_test_run(m, 20000000000ull, &befehle), RUN_LIMIT);
    EXPECT_EQ(befehle, schritte);
    EXPECT_EQ(m->cpu.cycle, einzeln.cycle);
    EXPECT_EQ(m->cpu.pc, 0x0408);
    EXPECT_EQ(m->cpu.a, einzeln.a);
    EXPECT_EQ(m->cpu.s, einzeln.s);
    EXPECT_EQ(m->mem.ram[0x20], 0x30);

    machine_reset(m, 0, 1);
    start_at(m, 0x0400);
    code(m, 0x0400, {0xEA, 0x02});
    befehle = 0;
    EXPECT_EQ(cpu_test_run(m, 100, &befehle), RUN_JAM);
    // The JAM adds its cycle, 2 + 1 = 3, but is not counted as an instruction.
    EXPECT_EQ(befehle, 1u);
    EXPECT_EQ(m->cpu.cycle, 3u);
}

} // namespace

namespace {

// Decimal-mode ADC and SBC for every A, operand and carry, against the NMOS
// rules written out on their own: the sum's low digit is adjusted first, N
// and V come from the partly adjusted sum (ADC) or from the binary result
// (SBC), Z always from the binary result; invalid BCD digits included.
struct Bcd {
    u8 a;
    bool n, v, z, c;
};

Bcd adc_bcd(int a, int m, int c) {
    Bcd r;
    r.z = ((a + m + c) & 0xFF) == 0;
    int lo = (a & 0x0F) + (m & 0x0F) + c;
    // A low digit of ten or more is folded into one digit plus a single carry of $10, even for
    // invalid input: $F + $F + 1 = 31 becomes $15.
    if (lo >= 0x0A) lo = ((lo + 6) & 0x0F) + 0x10;
    // The signed sum is taken before the high digit is corrected. $50 + $50 gives 160, so N and V
    // are set, although the correction below then turns A into $00 with carry.
    const int s = (int)(int8_t)(a & 0xF0) + (int)(int8_t)(m & 0xF0) + lo;
    r.n = (s & 0x80) != 0;
    r.v = s < -128 || s > 127;
    int hi = (a & 0xF0) + (m & 0xF0) + lo;
    if (hi >= 0xA0) hi += 0x60;
    r.a = (u8)hi;
    r.c = hi >= 0x100;
    return r;
}

// Here c = 1 means no borrow. $00 - $01 with c = 1 has lo = -1, which becomes 9 - 16 = -7; t is
// negative, so $60 comes off as well and gives -103, which is $99 as a byte. C is clear because
// the binary result is below 0.
Bcd sbc_bcd(int a, int m, int c) {
    Bcd r;
    const int bin = a - m - (1 - c);
    r.z = (bin & 0xFF) == 0;
    r.n = (bin & 0x80) != 0;
    r.v = ((a ^ m) & (a ^ bin) & 0x80) != 0;
    r.c = bin >= 0;
    int lo = (a & 0x0F) - (m & 0x0F) - (1 - c);
    if (lo < 0) lo = ((lo - 6) & 0x0F) - 0x10;
    int t = (a & 0xF0) - (m & 0xF0) + lo;
    if (t < 0) t -= 0x60;
    r.a = (u8)t;
    return r;
}

} // namespace

TEST(Kern, DezimalmodusAlleOperandenUndUebertraege) {
    Rechner m;
    machine_reset(m, 0, 1);
    long falsch = 0;
    for (int op : {0x69, 0xE9}) {
        for (int c = 0; c < 2; c++)
            for (int a = 0; a < 256; a++)
                for (int w = 0; w < 256; w++) {
                    // Starts over for each of the 262144 cases, which puts the cycle counter back
                    // to 0 so that a limit of 1 runs one instruction and the total of 2 can be
                    // checked.
                    start_at(m, 0x0400);
                    code(m, 0x0400, {(u8)op, (u8)w});
                    m->cpu.a = (u8)a;
                    cpu_set_p(m, (u8)(0x28 | c)); // D set, I clear
                    cpu_run(m, 1);
                    const Bcd soll = op == 0x69 ? adc_bcd(a, w, c) : sbc_bcd(a, w, c);
                    const u8 p = cpu_get_p(m, 0);
                    const bool ok = m->cpu.a == soll.a && ((p & 0x80) != 0) == soll.n &&
                                    ((p & 0x40) != 0) == soll.v && ((p & 0x02) != 0) == soll.z &&
                                    ((p & 0x01) != 0) == soll.c && m->cpu.cycle == 2;
                    // The increment runs for each mismatch, so falsch holds the full count while
                    // just the first ten are printed.
                    if (!ok && falsch++ < 10)
                        ADD_FAILURE()
                            << std::hex << "op " << op << " A " << a << " M " << w << " C " << c
                            << ": A " << (int)m->cpu.a << "/" << (int)soll.a << " P " << (int)p;
                }
    }
    EXPECT_EQ(falsch, 0);
    // The example of the rules: $99 + $01 gives $00 with carry and Z clear.
    const Bcd b = adc_bcd(0x99, 0x01, 0);
    EXPECT_EQ(b.a, 0x00);
    EXPECT_TRUE(b.c);
    EXPECT_FALSE(b.z);
}
