// Results and side effects: reset, decimal arithmetic, interrupts, WAI/STP,
// mode switching, block moves and the order of bus accesses.
#include "hilfe.h"

namespace {

using Addrs = std::vector<uint32_t>;

TEST_F(CpuT, ResetState) {
    bus.put(0xFFFC, {0x00, 0xE0});
    c.irq_line = 1;
    c.stopped = c.waiting = c.nmi_pending = 1;
    c.A = c.X = c.Y = 0x1234;
    c.D = 0x55;
    c.DBR = c.PBR = 9;
    c.E = 0;
    cpu_reset(&c);
    EXPECT_EQ(c.PC, 0xE000);
    EXPECT_EQ(c.S, 0x01FF);
    EXPECT_EQ(c.P, 0x34);
    EXPECT_EQ(c.E, 1);
    EXPECT_EQ(c.cycles, 2u);
    EXPECT_EQ(c.A | c.X | c.Y | c.D | c.DBR | c.PBR, 0);
    EXPECT_EQ(c.stopped | c.waiting | c.nmi_pending, 0);
    EXPECT_EQ(c.irq_line, 1); // left to the machine
    EXPECT_EQ(addrs_from(0), (Addrs{0xFFFC, 0xFFFD}));
    EXPECT_EQ(bus.log[0].cyc, 1u);
    EXPECT_EQ(bus.log[1].cyc, 2u);
}

// ---- decimal mode -------------------------------------------------------------

struct DecCase {
    bool wide;
    bool sub;
    uint16_t a, b;
    bool cin;
    uint16_t r;
    bool c, z, n, v;
};

const DecCase dec_cases[] = {
    // ADC 8-bit
    {false, false, 0x09, 0x05, 0, 0x14, 0, 0, 0, 0},
    {false, false, 0x99, 0x01, 0, 0x00, 1, 1, 0, 0}, // Z from the decimal result
    {false, false, 0x0F, 0x0F, 0, 0x14, 0, 0, 0, 0}, // invalid digits run through the same steps
    {false, false, 0x0A, 0x00, 0, 0x10, 0, 0, 0, 0},
    {false, false, 0xFF, 0xFF, 1, 0x55, 1, 0, 0, 0},
    {false, false, 0x50, 0x50, 0, 0x00, 1, 1, 0, 1}, // V from the binary sum $A0
    {false, false, 0x58, 0x46, 1, 0x05, 1, 0, 0, 1}, // binary $9F overflows
    {false, false, 0x79, 0x00, 1, 0x80, 0, 0, 1, 0},
    {false, false, 0x12, 0x34, 0, 0x46, 0, 0, 0, 0},
    // SBC 8-bit
    {false, true, 0x00, 0x01, 1, 0x99, 0, 0, 1, 0},
    {false, true, 0x46, 0x12, 1, 0x34, 1, 0, 0, 0},
    {false, true, 0x40, 0x13, 1, 0x27, 1, 0, 0, 0},
    {false, true, 0x21, 0x34, 1, 0x87, 0, 0, 1, 0},
    {false, true, 0x00, 0x00, 0, 0x99, 0, 0, 1, 0}, // borrow in
    {false, true, 0x50, 0x50, 1, 0x00, 1, 1, 0, 0},
    {false, true, 0x80, 0x01, 1, 0x79, 1, 0, 0, 1}, // binary $80-$01 overflows
    {false, true, 0x0F, 0x01, 1, 0x0E, 1, 0, 0, 0}, // no borrow: the digit stays above 9
    // 16-bit
    {true, false, 0x0999, 0x0001, 0, 0x1000, 0, 0, 0, 0},
    {true, false, 0x9999, 0x0001, 0, 0x0000, 1, 1, 0, 0},
    {true, false, 0x1234, 0x5678, 1, 0x6913, 0, 0, 0, 0},
    {true, false, 0x5000, 0x5000, 0, 0x0000, 1, 1, 0, 1},
    {true, true, 0x1000, 0x0001, 1, 0x0999, 1, 0, 0, 0},
    {true, true, 0x0000, 0x0001, 1, 0x9999, 0, 0, 1, 0},
    {true, true, 0x4321, 0x1234, 0, 0x3086, 1, 0, 0, 0},
};

TEST_F(CpuT, DecimalAdcSbc) {
    for (const DecCase& t : dec_cases) {
        SetUp();
        mode(t.wide ? N16 : EMU);
        c.P |= P_D | (t.cin ? P_C : 0);
        c.A = t.wide ? t.a : uint16_t(0xAB00 | t.a);
        uint8_t opc = t.sub ? 0xE9 : 0x69;
        if (t.wide)
            code(0x8000, {opc, uint8_t(t.b), uint8_t(t.b >> 8)});
        else
            code(0x8000, {opc, uint8_t(t.b)});
        EXPECT_EQ(step(), t.wide ? 3u : 2u);
        SCOPED_TRACE(::testing::Message() << std::hex << (t.sub ? "SBC " : "ADC ") << t.a << ", "
                                          << t.b << " c=" << t.cin);
        EXPECT_EQ(c.A, t.wide ? t.r : uint16_t(0xAB00 | t.r));
        EXPECT_EQ(bool(c.P & P_C), t.c);
        EXPECT_EQ(bool(c.P & P_Z), t.z);
        EXPECT_EQ(bool(c.P & P_N), t.n);
        EXPECT_EQ(bool(c.P & P_V), t.v);
    }
}

TEST_F(CpuT, BinaryAdcSbcFlags) {
    struct {
        bool wide, sub;
        uint16_t a, b;
        bool cin;
        uint16_t r;
        bool c, v;
    } cases[] = {
        {false, false, 0x7F, 0x01, 0, 0x80, 0, 1},
        {false, false, 0xFF, 0x01, 0, 0x00, 1, 0},
        {false, false, 0x80, 0x80, 1, 0x01, 1, 1},
        {false, true, 0x00, 0x01, 1, 0xFF, 0, 0},
        {false, true, 0x80, 0x01, 1, 0x7F, 1, 1},
        {true, false, 0x7FFF, 0x0001, 0, 0x8000, 0, 1},
        {true, false, 0xFFFF, 0x0000, 1, 0x0000, 1, 0},
        {true, true, 0x8000, 0x0001, 1, 0x7FFF, 1, 1},
        {true, true, 0x1234, 0x1234, 0, 0xFFFF, 0, 0},
    };
    for (auto& t : cases) {
        SetUp();
        mode(t.wide ? N16 : EMU);
        if (t.cin) c.P |= P_C;
        c.A = t.a;
        uint8_t opc = t.sub ? 0xE9 : 0x69;
        code(0x8000, {opc, uint8_t(t.b), uint8_t(t.b >> 8)});
        step();
        EXPECT_EQ(c.A & (t.wide ? 0xFFFF : 0xFF), t.r) << std::hex << t.a << " " << t.b;
        EXPECT_EQ(bool(c.P & P_C), t.c) << std::hex << t.a << " " << t.b;
        EXPECT_EQ(bool(c.P & P_V), t.v) << std::hex << t.a << " " << t.b;
    }
}

// ---- interrupts ---------------------------------------------------------------

enum Kind { IRQ, NMI, BRK, COP };

struct IntCase {
    bool native;
    Kind kind;
    uint16_t vector;
    std::vector<Access> pushes; // address and value; cyc unused
    uint32_t cycles;
};

const IntCase int_cases[] = {
    {false, IRQ, 0xFFFE, {{0x1FF, true, 0x34}, {0x1FE, true, 0x56}, {0x1FD, true, 0xEB}}, 5},
    {false, NMI, 0xFFFA, {{0x1FF, true, 0x34}, {0x1FE, true, 0x56}, {0x1FD, true, 0xEB}}, 5},
    {false, BRK, 0xFFFE, {{0x1FF, true, 0x34}, {0x1FE, true, 0x58}, {0x1FD, true, 0xFB}}, 7},
    {false, COP, 0xFFF4, {{0x1FF, true, 0x34}, {0x1FE, true, 0x58}, {0x1FD, true, 0xEB}}, 7},
    {true,
     IRQ,
     0xFFEE,
     {{0x1FF0, true, 0x12}, {0x1FEF, true, 0x34}, {0x1FEE, true, 0x56}, {0x1FED, true, 0xC9}},
     6},
    {true,
     NMI,
     0xFFEA,
     {{0x1FF0, true, 0x12}, {0x1FEF, true, 0x34}, {0x1FEE, true, 0x56}, {0x1FED, true, 0xC9}},
     6},
    {true,
     BRK,
     0xFFE6,
     {{0x1FF0, true, 0x12}, {0x1FEF, true, 0x34}, {0x1FEE, true, 0x58}, {0x1FED, true, 0xC9}},
     8},
    {true,
     COP,
     0xFFE4,
     {{0x1FF0, true, 0x12}, {0x1FEF, true, 0x34}, {0x1FEE, true, 0x58}, {0x1FED, true, 0xC9}},
     8},
};

TEST_F(CpuT, InterruptEntry) {
    // Every vector points somewhere different.
    for (uint32_t v = 0xFFE4; v < 0x10000; v += 2) bus.put16(v, uint16_t(0x9000 + v - 0xFFE0));
    for (const IntCase& t : int_cases) {
        SCOPED_TRACE(::testing::Message() << "native=" << t.native << " kind=" << t.kind);
        c.stopped = c.waiting = c.nmi_pending = c.irq_line = 0;
        if (t.native) {
            mode(N16);
            c.P = 0xC9; // N V D C, 16-bit registers
            code(0x123456, {uint8_t(t.kind == BRK ? 0x00 : 0x02), 0xEE});
        } else {
            c.E = 1;
            c.S = 0x01FF;
            c.P = 0xFB; // N V M X D Z C, I clear
            code(0x003456, {uint8_t(t.kind == BRK ? 0x00 : 0x02), 0xEE});
        }
        if (t.kind == IRQ) c.irq_line = 1;
        if (t.kind == NMI) c.nmi_pending = 1;
        uint8_t p0 = c.P;
        EXPECT_EQ(step(), t.cycles);
        size_t first = (t.kind == BRK || t.kind == COP) ? 2 : 0;
        ASSERT_EQ(bus.log.size(), first + t.pushes.size() + 2);
        for (size_t k = 0; k < t.pushes.size(); k++) {
            EXPECT_EQ(bus.log[first + k].addr, t.pushes[k].addr) << k;
            EXPECT_TRUE(bus.log[first + k].write) << k;
            EXPECT_EQ(bus.log[first + k].v, t.pushes[k].v) << k;
        }
        EXPECT_EQ(addrs_from(first + t.pushes.size()), (Addrs{t.vector, uint32_t(t.vector + 1)}));
        EXPECT_EQ(c.PC, 0x9000 + t.vector - 0xFFE0);
        EXPECT_EQ(c.PBR, 0);
        EXPECT_EQ(c.P, uint8_t((p0 & ~P_D) | P_I));
        EXPECT_EQ(c.nmi_pending, 0);
    }
}

TEST_F(CpuT, RtiRestoresModeRules) {
    // Native: P with X set drops the index high bytes; PBR is pulled last.
    mode(N16);
    c.S = 0x1FF0;
    c.X = c.Y = 0x1234;
    bus.put(0x1FF1, {0x10, 0x78, 0x56, 0x04});
    code(0x8000, {0x40});
    step();
    EXPECT_EQ(addrs_from(1), (Addrs{0x1FF1, 0x1FF2, 0x1FF3, 0x1FF4}));
    EXPECT_EQ(c.P, 0x10);
    EXPECT_EQ(c.X, 0x34);
    EXPECT_EQ(c.Y, 0x34);
    EXPECT_EQ(c.PC, 0x5678);
    EXPECT_EQ(c.PBR, 0x04);
    EXPECT_EQ(c.S, 0x1FF4);

    // Emulation: M and X forced on, no PBR.
    SetUp();
    c.S = 0x01FC;
    bus.put(0x01FD, {0x00, 0x78, 0x56});
    code(0x028000, {0x40});
    step();
    EXPECT_EQ(c.P, 0x30);
    EXPECT_EQ(c.PC, 0x5678);
    EXPECT_EQ(c.PBR, 0x02);
    EXPECT_EQ(c.S, 0x01FF);
}

TEST_F(CpuT, IrqIsLevelSensitive) {
    bus.put16(0xFFFE, 0x9000);
    bus.put(0x9000, {0x58, 0xEA}); // CLI, NOP
    c.P &= ~P_I;
    code(0x8000, {0xEA});
    c.irq_line = 1;
    EXPECT_EQ(step(), 5u); // taken
    EXPECT_EQ(c.PC, 0x9000);
    EXPECT_EQ(step(), 2u); // CLI runs: I was set by the entry
    EXPECT_EQ(c.PC, 0x9001);
    EXPECT_EQ(step(), 5u); // the line is still high: taken again
    EXPECT_EQ(c.PC, 0x9000);
    c.irq_line = 0;
    EXPECT_EQ(step(), 2u);
    EXPECT_EQ(step(), 2u); // NOP, nothing taken
    EXPECT_EQ(c.PC, 0x9002);
}

TEST_F(CpuT, IrqMaskedRunsInstruction) {
    c.irq_line = 1; // I = 1 after reset
    code(0x8000, {0xE8});
    EXPECT_EQ(step(), 2u);
    EXPECT_EQ(c.X, 1);
}

// ---- WAI, STP and NMI ------------------------------------------------------------

TEST_F(CpuT, WaiIdlesWithoutBusAccess) {
    code(0x8000, {0xCB, 0xE8});
    EXPECT_EQ(step(), 2u);
    EXPECT_EQ(c.waiting, 1);
    for (int i = 0; i < 5; i++) {
        uint64_t before = c.cycles;
        EXPECT_EQ(step(), 1u);
        EXPECT_EQ(c.cycles, before + 1);
        EXPECT_TRUE(bus.log.empty());
    }
    EXPECT_EQ(c.PC, 0x8001);
}

TEST_F(CpuT, WaiWithIrqMaskedResumesWithNextInstruction) {
    code(0x8000, {0xCB, 0xE8}); // WAI, INX; I = 1 after reset
    step();
    c.irq_line = 1;
    EXPECT_EQ(step(), 2u); // wakes and runs INX in the same step
    EXPECT_EQ(c.waiting, 0);
    EXPECT_EQ(c.X, 1);
    EXPECT_EQ(c.PC, 0x8002);
}

TEST_F(CpuT, WaiWithIrqEnabledTakesInterrupt) {
    bus.put16(0xFFFE, 0x9000);
    c.P &= ~P_I;
    code(0x8000, {0xCB, 0xE8});
    step();
    step(); // still waiting
    c.irq_line = 1;
    EXPECT_EQ(step(), 5u);
    EXPECT_EQ(c.waiting, 0);
    EXPECT_EQ(c.PC, 0x9000);
    // The pushed return address is the instruction after WAI.
    EXPECT_EQ(bus.mem[0x1FF], 0x80);
    EXPECT_EQ(bus.mem[0x1FE], 0x01);
}

TEST_F(CpuT, NmiTakenWithIrqMaskedAndWakesWai) {
    bus.put16(0xFFFA, 0x9100);
    code(0x8000, {0xCB});
    step();
    EXPECT_EQ(c.P & P_I, P_I);
    c.nmi_pending = 1;
    EXPECT_EQ(step(), 5u);
    EXPECT_EQ(c.waiting, 0);
    EXPECT_EQ(c.nmi_pending, 0);
    EXPECT_EQ(c.PC, 0x9100);
}

TEST_F(CpuT, NmiBeforeIrq) {
    bus.put16(0xFFFA, 0x9100);
    bus.put16(0xFFFE, 0x9200);
    c.P &= ~P_I;
    c.irq_line = 1;
    c.nmi_pending = 1;
    code(0x8000, {0xEA});
    step();
    EXPECT_EQ(c.PC, 0x9100);
}

TEST_F(CpuT, StoppedCoreIgnoresIrqAndNmi) {
    code(0x8000, {0xDB, 0xE8});
    EXPECT_EQ(step(), 2u);
    EXPECT_EQ(c.stopped, 1);
    c.P &= ~P_I;
    c.irq_line = 1;
    c.nmi_pending = 1;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(step(), 1u);
        EXPECT_TRUE(bus.log.empty());
    }
    EXPECT_EQ(c.PC, 0x8001);
    EXPECT_EQ(c.X, 0);
    cpu_reset(&c);
    EXPECT_EQ(c.stopped, 0);
    EXPECT_EQ(c.PC, 0x8000);
}

// ---- block moves -----------------------------------------------------------------

TEST_F(CpuT, MvnOneBytePerStep) {
    mode(N16);
    c.A = 2; // three bytes
    c.X = 0x1000;
    c.Y = 0x2000;
    bus.put(0x121000, {0xA1, 0xA2, 0xA3});
    code(0x8000, {0x54, 0x7E, 0x12, 0xEA});
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(step(), 7u);
        EXPECT_EQ(bus.mem[0x7E2000 + k], 0xA1 + k);
        EXPECT_EQ(c.PC, k < 2 ? 0x8000 : 0x8003) << k;
    }
    EXPECT_EQ(c.A, 0xFFFF);
    EXPECT_EQ(c.X, 0x1003);
    EXPECT_EQ(c.Y, 0x2003);
    EXPECT_EQ(c.DBR, 0x7E);
}

TEST_F(CpuT, MvpMovesDownwards) {
    mode(N16);
    c.A = 1;
    c.X = 0x1001;
    c.Y = 0x2001;
    bus.put(0x001000, {0xB1, 0xB2});
    code(0x8000, {0x44, 0x00, 0x00});
    step();
    step();
    EXPECT_EQ(bus.mem[0x2001], 0xB2);
    EXPECT_EQ(bus.mem[0x2000], 0xB1);
    EXPECT_EQ(c.X, 0x0FFF);
    EXPECT_EQ(c.Y, 0x1FFF);
    EXPECT_EQ(c.PC, 0x8003);
}

TEST_F(CpuT, MvnWithAZeroAndEightBitIndex) {
    mode(N8);
    c.A = 0;
    c.X = c.Y = 0xFF;
    code(0x8000, {0x54, 0x01, 0x02});
    step();
    EXPECT_EQ(c.A, 0xFFFF);
    EXPECT_EQ(c.X, 0x00);
    EXPECT_EQ(c.Y, 0x00);
    EXPECT_EQ(c.PC, 0x8003);
    EXPECT_EQ(addrs_from(3), (Addrs{0x0200FF, 0x0100FF}));
}

TEST_F(CpuT, InterruptBetweenBlockMoveBytes) {
    bus.put16(0xFFEE, 0x9000);
    mode(N16);
    c.A = 5;
    code(0x8000, {0x54, 0x00, 0x00});
    step();
    c.irq_line = 1;
    c.P &= ~P_I;
    EXPECT_EQ(step(), 6u);
    EXPECT_EQ(c.PC, 0x9000);
    // The return address is the move instruction itself.
    EXPECT_EQ(bus.mem[0x1FEF], 0x80);
    EXPECT_EQ(bus.mem[0x1FEE], 0x00);
    EXPECT_EQ(c.A, 4);
}

// ---- mode switching -----------------------------------------------------------------

TEST_F(CpuT, XceIntoEmulation) {
    mode(N16);
    c.P = P_C; // 16-bit registers, carry set: XCE enters emulation
    c.X = 0x1234;
    c.Y = 0x5678;
    c.A = 0xABCD;
    c.S = 0x1F80;
    code(0x8000, {0xFB});
    step();
    EXPECT_EQ(c.E, 1);
    EXPECT_EQ(c.P, P_M | P_X); // C now holds the old E = 0
    EXPECT_EQ(c.X, 0x34);
    EXPECT_EQ(c.Y, 0x78);
    EXPECT_EQ(c.A, 0xABCD);
    EXPECT_EQ(c.S, 0x0180);
}

TEST_F(CpuT, XceOutOfEmulationKeepsP) {
    c.P = 0x34 & ~P_C;
    code(0x8000, {0xFB});
    step();
    EXPECT_EQ(c.E, 0);
    EXPECT_EQ(c.P, 0x34 | P_C);
    EXPECT_EQ(c.S, 0x01FF);
}

TEST_F(CpuT, StatusLoadsKeepInvariants) {
    struct {
        Md mode;
        std::vector<uint8_t> code;
        uint8_t pulled; // byte on the stack for PLP
        uint8_t p;
        uint16_t xy;
    } cases[] = {
        {EMU, {0xC2, 0x30}, 0, 0x34, 0x12}, // REP cannot clear M/X in emulation
        {EMU, {0x28}, 0x00, 0x30, 0x12},    // PLP in emulation
        {N16, {0xE2, 0x10}, 0, 0x14, 0x12}, // SEP #X drops the high bytes
        {N16, {0x28}, 0x10, 0x10, 0x12},    // PLP with X set
        {N16, {0xC2, 0x20}, 0, 0x04, 0x1212},
    };
    for (auto& t : cases) {
        SetUp();
        mode(t.mode);
        c.X = c.Y = t.mode == EMU ? 0x12 : 0x1212;
        bus.mem[c.E ? 0x100 | ((c.S + 1) & 0xFF) : uint16_t(c.S + 1)] = t.pulled;
        code(0x8000, t.code);
        step();
        EXPECT_EQ(c.P, t.p) << int(t.code[0]);
        EXPECT_EQ(c.X, t.xy) << int(t.code[0]);
        EXPECT_EQ(c.Y, t.xy) << int(t.code[0]);
    }
}

TEST_F(CpuT, StackPointerTransfers) {
    c.X = 0x42;
    code(0x8000, {0x9A}); // TXS in emulation
    step();
    EXPECT_EQ(c.S, 0x0142);
    c.A = 0x3377;
    code(0x8000, {0x1B}); // TCS in emulation
    step();
    EXPECT_EQ(c.S, 0x0177);
    mode(N16);
    c.A = 0x3377;
    code(0x8000, {0x1B});
    step();
    EXPECT_EQ(c.S, 0x3377);
    mode(N8);
    c.X = 0x42;
    code(0x8000, {0x9A});
    step();
    EXPECT_EQ(c.S, 0x0042);
    code(0x8000, {0xBA}); // TSX with 8-bit index
    c.S = 0x1280;
    step();
    EXPECT_EQ(c.X, 0x80);
    EXPECT_EQ(c.P & P_N, P_N);
}

// ---- bus access order -----------------------------------------------------------------

TEST_F(CpuT, IncOnDataPortReadsOnceWritesOnce) {
    bus.mem[0xC402] = 0x41;
    code(0x8000, {0xEE, 0x02, 0xC4});
    step();
    ASSERT_EQ(bus.log.size(), 5u);
    EXPECT_EQ(bus.log[3].addr, 0xC402u);
    EXPECT_FALSE(bus.log[3].write);
    EXPECT_EQ(bus.log[4].addr, 0xC402u);
    EXPECT_TRUE(bus.log[4].write);
    EXPECT_EQ(bus.log[4].v, 0x42);
}

TEST_F(CpuT, AccessOrder) {
    struct {
        const char* name;
        Md mode;
        std::vector<uint8_t> code;
        std::vector<Access> after; // accesses after the instruction bytes (cyc unused)
    } cases[] = {
        {"INC dp 16: low, high, low, high",
         N16,
         {0xE6, 0x10},
         {{0x10, false, 0xFF}, {0x11, false, 0x12}, {0x10, true, 0x00}, {0x11, true, 0x13}}},
        {"ROR abs 16",
         N16,
         {0x6E, 0x00, 0x30},
         {{0x3000, false, 0x03},
          {0x3001, false, 0x80},
          {0x3000, true, 0x01},
          {0x3001, true, 0x40}}},
        {"TSB dp 16",
         N16,
         {0x04, 0x20},
         {{0x20, false, 0x00}, {0x21, false, 0x00}, {0x20, true, 0x34}, {0x21, true, 0x12}}},
        {"STA abs 16: low first",
         N16,
         {0x8D, 0x00, 0x40},
         {{0x4000, true, 0x34}, {0x4001, true, 0x12}}},
        {"LDA abs 16: low first",
         N16,
         {0xAD, 0x00, 0x30},
         {{0x3000, false, 0x03}, {0x3001, false, 0x80}}},
        {"PHA 16: high first", N16, {0x48}, {{0x1FF0, true, 0x12}, {0x1FEF, true, 0x34}}},
        {"PLA 16: low first", N16, {0x68}, {{0x1FF1, false, 0xAA}, {0x1FF2, false, 0xBB}}},
        {"PEA: high first", EMU, {0xF4, 0xCD, 0xAB}, {{0x1FF, true, 0xAB}, {0x1FE, true, 0xCD}}},
        {"JSR: return address high first",
         EMU,
         {0x20, 0x00, 0x90},
         {{0x1FF, true, 0x80}, {0x1FE, true, 0x02}}},
        {"JSL: bank, high, low",
         N8,
         {0x22, 0x00, 0x90, 0x05},
         {{0x1FF0, true, 0x00}, {0x1FEF, true, 0x80}, {0x1FEE, true, 0x03}}},
        {"PER: PC after the instruction plus offset",
         EMU,
         {0x62, 0x10, 0x00},
         {{0x1FF, true, 0x80}, {0x1FE, true, 0x13}}},
        {"PHP in emulation pushes bits 4 and 5", EMU, {0x08}, {{0x1FF, true, 0x34}}},
    };
    for (auto& t : cases) {
        SetUp();
        mode(t.mode);
        c.A = 0x1234;
        bus.put(0x10, {0xFF, 0x12});
        bus.put(0x3000, {0x03, 0x80});
        bus.put(0x1FF1, {0xAA, 0xBB});
        code(0x8000, t.code);
        uint64_t start = c.cycles;
        step();
        expect_consecutive(start);
        ASSERT_EQ(bus.log.size(), t.code.size() + t.after.size()) << t.name;
        for (size_t k = 0; k < t.after.size(); k++) {
            const Access& a = bus.log[t.code.size() + k];
            EXPECT_EQ(a.addr, t.after[k].addr) << t.name << " #" << k;
            EXPECT_EQ(a.write, t.after[k].write) << t.name << " #" << k;
            EXPECT_EQ(a.v, t.after[k].v) << t.name << " #" << k;
        }
    }
}

// ---- other settled details ------------------------------------------------------------

TEST_F(CpuT, BitImmediateChangesOnlyZ) {
    c.P |= P_N | P_V;
    c.A = 0x01;
    code(0x8000, {0x89, 0xC0});
    step();
    EXPECT_EQ(c.P & (P_N | P_V | P_Z), P_N | P_V | P_Z);

    bus.mem[0x10] = 0x41; // BIT dp copies N and V from memory
    code(0x8000, {0x24, 0x10});
    step();
    EXPECT_EQ(c.P & (P_N | P_V | P_Z), P_V);
}

TEST_F(CpuT, TsbTrbZeroFlag) {
    c.A = 0x0F;
    bus.mem[0x10] = 0xF0;
    code(0x8000, {0x04, 0x10}); // TSB: no common bits
    step();
    EXPECT_EQ(bus.mem[0x10], 0xFF);
    EXPECT_EQ(c.P & P_Z, P_Z);
    code(0x8000, {0x14, 0x10}); // TRB: now all of A's bits are set
    step();
    EXPECT_EQ(bus.mem[0x10], 0xF0);
    EXPECT_EQ(c.P & P_Z, 0);
}

TEST_F(CpuT, XbaSetsFlagsFromNewLowByte) {
    c.A = 0x8000;
    code(0x8000, {0xEB});
    step();
    EXPECT_EQ(c.A, 0x0080);
    EXPECT_EQ(c.P & (P_N | P_Z), P_N);
    c.A = 0x0012;
    code(0x8000, {0xEB});
    step();
    EXPECT_EQ(c.P & (P_N | P_Z), P_Z);
}

TEST_F(CpuT, TransferWidths) {
    struct {
        Md mode;
        uint8_t op;
        uint16_t a, x;
        uint16_t ra, rx;
    } cases[] = {
        {NX16, 0xAA, 0x1234, 0, 0x1234, 0x1234},      // TAX: 16-bit index takes B too
        {NM16, 0xAA, 0x1234, 0, 0x1234, 0x0034},      // TAX: 8-bit index
        {NX16, 0x8A, 0x1234, 0x5678, 0x1278, 0x5678}, // TXA: 8-bit A keeps B
        {NM16, 0x8A, 0x1234, 0x0078, 0x0078, 0x0078}, // TXA: 16-bit A from 8-bit X
        {N8, 0x3B, 0xFFFF, 0, 0x1FF0, 0},             // TSC is always 16 bits
        {EMU, 0x7B, 0xFFFF, 0, 0x0000, 0},            // TDC is always 16 bits
    };
    for (auto& t : cases) {
        SetUp();
        mode(t.mode);
        c.A = t.a;
        c.X = t.x;
        code(0x8000, {t.op});
        step();
        EXPECT_EQ(c.A, t.ra) << int(t.op);
        EXPECT_EQ(c.X, t.rx) << int(t.op);
    }
}

TEST_F(CpuT, WdmSkipsOneByte) {
    code(0x8000, {0x42, 0xFF, 0xE8});
    step();
    EXPECT_EQ(c.PC, 0x8002);
    EXPECT_EQ(c.X, 0);
}

// No opcode in any mode makes a step without a bus access or reaches
// outside 24 bits, whatever the registers hold.
TEST_F(CpuT, EveryOpcodeTerminates) {
    for (int op = 0; op < 256; op++) {
        for (Md m : {EMU, N8, N16}) {
            SetUp();
            mode(m);
            c.A = 0xFFFF;
            c.X = c.Y = (m == N16) ? 0xFFFF : 0xFF;
            c.D = 0xFFFF;
            c.DBR = 0xFF;
            for (uint32_t a = 0xFFF0; a < 0x10000; a++) bus.mem[a] = 0xFF;
            code(0xFFFFFE, {uint8_t(op), 0xFF});
            uint32_t n = step();
            EXPECT_GE(n, 2u) << op;
            EXPECT_LE(n, 8u) << op;
            EXPECT_FALSE(bus.out_of_range) << op;
        }
    }
}

} // namespace
