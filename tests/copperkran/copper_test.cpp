// Copper: registers, Copper time and WAIT targets, the opcodes, the step
// limit, and whole frames in which the Copper changes the picture.
#include <cstring>

#include "hilfe.h"

namespace {

constexpr uint32_t PROG = 0x8000; // Copper programs live here
constexpr uint16_t IDLE = 0x0400; // CPU code

class Copper : public KK {
protected:
    // Enables the Copper and starts its frame as line 240 would.
    void starten(uint8_t control = 1) {
        wr(0xC703, control);
        copper_frame_start(m);
    }
    // Runs one Copper call for each line of a whole Copper frame (240 ... 239)
    // at the given phase.
    void ganzer_frame(int32_t phase) {
        const int lines = m->vid.lines_per_frame;
        for (int k = 0; k < lines; ++k) copper_run(m, (240 + k) % lines, phase);
    }
};

// ---- registers ---------------------------------------------------------

TEST_F(Copper, StatusBitsFollowTheState) {
    programm(PROG, {wait(10, 0x1FF), halt()});
    EXPECT_EQ(rd(0xC704), 0);
    starten();
    EXPECT_EQ(rd(0xC704), 2); // Running
    copper_run(m, 240, 0);
    EXPECT_EQ(rd(0xC704), 6); // Waiting
    copper_run(m, 10, 0);
    EXPECT_EQ(m->cop.state, COP_HALTED);
    EXPECT_EQ(rd(0xC704), 0);
    EXPECT_EQ(rd(0xC707), 0xFF);
    EXPECT_EQ(rd(0xC7FF), 0xFF);
    wr(0xC705, 0x12); // read-only counter
    EXPECT_EQ(rd(0xC705), 0);
}

TEST_F(Copper, ControlAndCountRegistersReadBack) {
    wr(0xC703, 0xFE); // control = value & 3, bit 0 clear
    EXPECT_EQ(rd(0xC703), 2);
    EXPECT_EQ(m->cop.state, COP_STOPPED);
    wr(0xC703, 0xFF);
    EXPECT_EQ(rd(0xC703), 3);
    m->cop.count = 0x1234;
    copper_frame_start(m);
    EXPECT_EQ(rd(0xC705), 0x34);
    EXPECT_EQ(rd(0xC706), 0x12);
    wr(0xC706, 0); // ignored
    EXPECT_EQ(rd(0xC706), 0x12);
    m_reset(m, false);
    for (uint32_t a = 0xC700; a <= 0xC706; ++a) EXPECT_EQ(rd(a), 0) << std::hex << a;
}

TEST_F(Copper, FrameStartTakesStartAddressInVideoSpace) {
    programm(0x040100, {nop(), halt()}); // bank 4 wraps to $00100
    EXPECT_EQ(rd(0xC702), 0x04);
    starten();
    EXPECT_EQ(m->cop.pc, 0x00100u);
    copper_run(m, 240, 0);
    EXPECT_EQ(m->cop.count, 2);
    copper_frame_start(m);
    EXPECT_EQ(m->cop.last_count, 2);
    EXPECT_EQ(m->cop.count, 0);
    EXPECT_EQ(rd(0xC705), 2);
    EXPECT_EQ(rd(0xC706), 0);
    wr(0xC703, 0);
    copper_frame_start(m); // control bit 0 clear: Stopped
    EXPECT_EQ(m->cop.state, COP_STOPPED);
}

TEST_F(Copper, ProgramWrapsAtTheEndOfVideoMemory) {
    // A NOP at $3FFFC, then the fetch continues at $00000.
    programm(0x3FFFC, {nop(), palette(1, 15, 0, 0), halt()});
    starten();
    copper_run(m, 240, 0);
    EXPECT_EQ(m->vid.palette[1], 0xFF0000u);
    EXPECT_EQ(m->cop.state, COP_HALTED);
    EXPECT_EQ(m->cop.count, 3);
}

// ---- WAIT in Copper time --------------------------------------------------

struct Warten {
    const char* name;
    int wait_line, wait_xv; // the WAIT operands
    int line;               // raster line of the call
    int32_t phase;          // line phase of the call
    bool ends;
};

void PrintTo(const Warten& w, std::ostream* os) { *os << w.name; }

class CopperWait : public Copper, public ::testing::WithParamInterface<Warten> {};

TEST_P(CopperWait, EndsWhenTheBeamReachesTheTarget) {
    const Warten& w = GetParam();
    programm(PROG, {wait(w.wait_line, w.wait_xv), palette(2, 1, 2, 3), halt()});
    starten();
    copper_run(m, 240, 0); // fetches the WAIT
    if (w.line != 240)
        copper_run(m, w.line, w.phase);
    else
        copper_run(m, 240, w.phase);
    EXPECT_EQ(m->cop.state, w.ends ? COP_HALTED : COP_WAITING);
    EXPECT_EQ(m->vid.palette[2], w.ends ? 0x112233u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Targets, CopperWait,
                         ::testing::Values(
                             // X = 160 is screen pixel 320, pos 444, phase 888.
                             Warten{"x_not_yet", 100, 160, 100, 887, false},
                             Warten{"x_reached", 100, 160, 100, 888, true},
                             Warten{"x_passed", 100, 160, 100, 1500, true},
                             Warten{"earlier_line", 100, 160, 99, 1528, false},
                             Warten{"later_line_any_pos", 100, 160, 101, 0, true},
                             Warten{"line_start_x1ff", 50, 0x1FF, 50, 0, true},
                             Warten{"line_start_before", 50, 0x1FF, 49, 1527, false},
                             Warten{"x0_is_pos_124", 50, 0, 50, 247, false},
                             Warten{"x0_at_pixel_0", 50, 0, 50, 248, true},
                             // Copper time: the blank lines come before the visible ones.
                             Warten{"blank_line_first", 0, 0x1FF, 261, 1528, false},
                             Warten{"line_245_from_250", 245, 0x1FF, 250, 0, true},
                             Warten{"line_250_from_245", 250, 0x1FF, 245, 0, false},
                             Warten{"line_239_at_end", 239, 0x1FF, 239, 0, true},
                             Warten{"line_240_passed_at_once", 240, 0x1FF, 240, 0, true},
                             // A line the frame does not have never comes.
                             Warten{"line_300_ntsc", 300, 0x1FF, 239, 1528, false},
                             Warten{"line_511_ntsc", 511, 0x1FF, 100, 0, false},
                             // Nor does a position past the end of a line, even on later lines.
                             Warten{"x_319_last_pos", 100, 319, 100, 1526, true},
                             Warten{"x_320_never", 100, 320, 101, 0, false},
                             Warten{"x_510_never", 100, 510, 239, 1528, false}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Copper, LineBeyondTheFrameWaitsUntilFrameStart) {
    programm(PROG, {wait(300, 0x1FF), palette(3, 15, 15, 15), halt()});
    starten();
    ganzer_frame(1528);
    EXPECT_EQ(m->cop.state, COP_WAITING);
    EXPECT_EQ(m->vid.palette[3], 0u);
    copper_frame_start(m); // the next frame starts it again
    EXPECT_EQ(m->cop.state, COP_RUNNING);
    // With 312 lines the same line exists.
    m_set_pal(m, true);
    copper_frame_start(m);
    ganzer_frame(0);
    EXPECT_EQ(m->cop.state, COP_HALTED);
    EXPECT_EQ(m->vid.palette[3], 0xFFFFFFu);
}

// ---- opcodes --------------------------------------------------------------

TEST_F(Copper, PaletteGoesThroughPortB) {
    m->vid.pal_index_a = 9;
    programm(PROG, {palette(5, 0xF2, 0x3, 0xC), halt()});
    starten();
    copper_run(m, 240, 0);
    EXPECT_EQ(m->vid.palette[5], 0x2233CCu); // only the low nibble of the red byte
    EXPECT_EQ(m->vid.pal_index_b, 6);
    EXPECT_EQ(m->vid.pal_latch_b, 0x3C);
    EXPECT_EQ(m->vid.pal_index_a, 9);
    programm(PROG, {palette(255, 1, 1, 1), halt()});
    copper_frame_start(m);
    copper_run(m, 240, 0);
    EXPECT_EQ(m->vid.pal_index_b, 0); // wraps
}

TEST_F(Copper, MoveReachesOnlyTheDevicePages) {
    kran_regs(job(0, 0x3000, 8, 1, 0, 0, 0xA5, KRAN_FILL));
    programm(PROG, {move(0xC013, 0x5A), move(0xC300, 7), move(0xC105, 2), move(0xC800, 1),
                    move(0xC203, 0x44), move(0xCC00, 0x77), move(0xC900, 0x11), move(0x2000, 0x99),
                    move(0xC610, 0x01), halt()});
    starten();
    Postfach post;
    std::memcpy(&post, &m->post, sizeof post);
    const uint8_t cc = rd(0xCC00);
    copper_run(m, 240, 0);
    EXPECT_EQ(m->vid.vregs[0x13], 0x5A);
    EXPECT_EQ(m->io_regs[0x300], 7);
    EXPECT_EQ(m->sys_mask, 2);
    EXPECT_EQ(m->mem_ctrl, 0);                                            // $C8xx: nothing
    EXPECT_EQ(std::memcmp(&post, &m->post, sizeof post), 0);              // $C2xx: nothing
    EXPECT_EQ(rd(0xCC00), cc);                                            // $CCxx: nothing
    EXPECT_EQ(m->io_regs[0x900], 0);                                      // $C9xx: nothing
    EXPECT_EQ(m->ram[0x2000], 0);                                         // RAM: nothing
    for (int i = 0; i < 8; ++i) EXPECT_EQ(m->ram[0x3000 + i], 0xA5) << i; // $C610 ran the job
    EXPECT_EQ(m->kran_status, KRAN_DONE);
    EXPECT_EQ(m->cop.count, 10);
}

TEST_F(Copper, MoveToOwnControlStopsIt) {
    programm(PROG, {move(0xC703, 0), palette(1, 15, 15, 15), halt()});
    starten();
    copper_run(m, 240, 0);
    EXPECT_EQ(m->cop.state, COP_STOPPED);
    EXPECT_EQ(m->cop.count, 1);
    EXPECT_EQ(m->vid.palette[1], 0u);
}

TEST_F(Copper, JumpAndUndefinedOpcodes) {
    programm(PROG, {jump(0x4C0010 + PROG),
                    halt(),
                    halt(),
                    halt(), // bank $4C wraps to bank 0
                    {{7, 1, 2, 3}},
                    {{0xFF, 0xFF, 0xFF, 0xFF}},
                    nop(),
                    palette(4, 1, 1, 1),
                    halt()});
    starten();
    copper_run(m, 240, 0);
    EXPECT_EQ(m->vid.palette[4], 0x111111u);
    EXPECT_EQ(m->cop.count, 6); // JUMP, 7, FF, NOP, PALETTE, HALT
}

TEST_F(Copper, IrqNeedsEnableAndStaysUntilCleared) {
    programm(PROG, {irq(), halt()});
    starten(1);
    copper_run(m, 240, 0);
    EXPECT_EQ(m->cop.irq_flag, 0);
    EXPECT_FALSE(m_irq(m));
    starten(3);
    copper_run(m, 240, 0);
    EXPECT_EQ(m->cop.irq_flag, 1);
    EXPECT_EQ(rd(0xC704) & 1, 1);
    EXPECT_TRUE(m_irq(m));
    wr(0xC704, 2); // bit 0 clear: no effect
    EXPECT_TRUE(m_irq(m));
    wr(0xC704, 1);
    EXPECT_FALSE(m_irq(m));
}

TEST_F(Copper, StepLimitPerCall) {
    // 300 NOPs, then a PALETTE: one call fetches 256, the next the rest.
    for (uint32_t i = 0; i < 300; ++i) m->ram[PROG + 4 * i] = COP_NOP;
    const Cop tail[2] = {palette(6, 15, 0, 0), halt()};
    std::memcpy(m->ram + PROG + 1200, tail, sizeof tail);
    programm(PROG, {});
    starten();
    copper_run(m, 240, 0);
    EXPECT_EQ(m->cop.count, 256);
    EXPECT_EQ(m->cop.state, COP_RUNNING);
    copper_run(m, 240, 6);
    EXPECT_EQ(m->cop.count, 302);
    EXPECT_EQ(m->vid.palette[6], 0xFF0000u);
}

TEST_F(Copper, CountWrapsAt65536) {
    programm(PROG, {jump(PROG)});
    starten();
    for (int i = 0; i < 257; ++i) copper_run(m, 240, 0);
    EXPECT_EQ(m->cop.count, 256); // 257 × 256 mod 65536
}

TEST_F(Copper, StoppedAndHaltedDoNothing) {
    programm(PROG, {palette(1, 15, 0, 0), halt()});
    copper_run(m, 240, 0); // Stopped after reset
    EXPECT_EQ(m->cop.count, 0);
    starten();
    copper_run(m, 240, 0);
    m->vid.palette[1] = 0;
    copper_run(m, 241, 0); // Halted until the next frame start
    EXPECT_EQ(m->vid.palette[1], 0u);
    EXPECT_EQ(m->cop.count, 2);
}

// ---- whole frames -----------------------------------------------------

class CopperFrame : public Copper {
protected:
    void SetUp() override {
        Copper::SetUp();
        code(IDLE, {0x58, 0x80, 0xFE}); // cli; bra *
    }
};

TEST_F(CopperFrame, HaltedProgramMakesEntryRedFromNextPicture) {
    programm(PROG, {wait(0, 0x1FF), palette(0, 15, 0, 0), halt()});
    wr(0xC703, 1);
    m_frame(m); // starts at line 240, waits for line 0
    EXPECT_EQ(m->cop.state, COP_WAITING);
    EXPECT_EQ(px(0, 0), 0xFF000000u);
    EXPECT_EQ(px(639, 239), 0xFF000000u);
    m_frame(m);
    EXPECT_EQ(px(0, 0), 0xFFFF0000u);
    EXPECT_EQ(px(639, 239), 0xFFFF0000u);
    EXPECT_EQ(m->cop.last_count, 3);
}

TEST_F(CopperFrame, OneColourPerLine) {
    std::vector<Cop> p;
    for (int y = 0; y < 240; ++y) {
        p.push_back(wait(y, 0x1FF));
        p.push_back(palette(0, y & 15, y >> 4, 15 - (y & 15)));
    }
    p.push_back(halt());
    for (size_t i = 0; i < p.size(); ++i) std::memcpy(m->ram + PROG + 4 * i, p[i].b, 4);
    programm(PROG, {});
    wr(0xC703, 1);
    m_frame(m);
    m_frame(m);
    for (int y = 0; y < 240; ++y) {
        const uint32_t want = rgb12(y & 15, y >> 4, 15 - (y & 15));
        for (int x = 0; x < 640; x += 71) ASSERT_EQ(px(x, y), want) << "x " << x << " y " << y;
        ASSERT_EQ(px(639, y), want) << y;
    }
    EXPECT_EQ(m->cop.last_count, 481);
}

TEST_F(CopperFrame, WaitChangesPixelsFromTheBeamOn) {
    programm(PROG, {wait(100, 160), palette(0, 15, 15, 15), halt()});
    wr(0xC703, 1);
    m_frame(m);
    m_frame(m);
    const uint32_t black = 0xFF000000u, white = 0xFFFFFFFFu;
    EXPECT_EQ(px(639, 99), black);
    EXPECT_EQ(px(0, 101), white);
    int first = -1;
    for (int x = 0; x < 640; ++x)
        if (px(x, 100) == white) {
            first = x;
            break;
        }
    // The change comes at the end of the instruction (bra: 3 cycles, 4.5
    // pixels) during which the beam passed pixel 320.
    ASSERT_GE(first, 320);
    EXPECT_LT(first, 325);
    for (int x = first; x < 640; ++x) ASSERT_EQ(px(x, 100), white) << x;
}

TEST_F(CopperFrame, JumpToItselfDoesNotHangTheMachine) {
    code(IDLE, {0xC2, 0x20, 0xEE, 0x00, 0x20, 0x80, 0xFB}); // rep #$20; loop: inc $2000; bra loop
    programm(PROG, {jump(PROG)});
    wr(0xC703, 1);
    m_frame(m);
    m_frame(m);
    const unsigned runs = m->ram[0x2000] | m->ram[0x2001] << 8;
    EXPECT_GT(runs, 10000u); // the CPU kept running
    EXPECT_EQ(m->cop.state, COP_RUNNING);
    EXPECT_EQ(m->cop.last_count % 256, 0); // 256 fetches per call, wrapped
    EXPECT_EQ(m->vid.frame_count, 2);
}

TEST_F(CopperFrame, ControlOffMidFrameStopsUntilLine240) {
    programm(PROG, {wait(10, 0x1FF), palette(0, 15, 0, 0), halt()});
    wr(0xC703, 1);
    m_frame(m);
    EXPECT_EQ(m->cop.state, COP_WAITING);
    wr(0xC703, 0);
    wr(0xC703, 1);
    EXPECT_EQ(m->cop.state, COP_STOPPED);
    m_frame(m); // line 10 comes and goes
    EXPECT_EQ(px(0, 239), 0xFF000000u);
    EXPECT_EQ(m->cop.state, COP_WAITING); // restarted at line 240
    m_frame(m);
    EXPECT_EQ(px(0, 9), 0xFF000000u);
    EXPECT_EQ(px(0, 10), 0xFFFF0000u);
}

TEST_F(CopperFrame, IrqReachesTheCpu) {
    // The test kernel's handler does not clear the Copper flag, so the CPU
    // keeps taking the interrupt until the Copper clears it at line 250.
    programm(PROG, {irq(), wait(250, 0x1FF), move(0xC704, 1), halt()});
    wr(0xC703, 3);
    m_frame(m);
    EXPECT_GT(m->ram[K_IRQ], 0);
    EXPECT_EQ(m->cop.irq_flag, 0);
    EXPECT_FALSE(m_irq(m));
}

TEST_F(CopperFrame, AnyProgramBytesAreSafe) {
    // Random program bytes everywhere, so every fetch is some instruction,
    // including JUMPs into the middle of others. Page $C6 is kept out of
    // the MOVE targets: random Kran registers would make jobs of up to four
    // thousand million bytes, correct but far too slow for a test.
    uint32_t s = 12345;
    for (uint32_t i = 0; i < RAM_SIZE; ++i) {
        s = s * 1103515245u + 12345u;
        uint8_t b = uint8_t(s >> 16);
        if (b == 0xC6) b = 0xC5;
        if (i >= IDLE && i < IDLE + 3) continue;
        if (i < 0x20) continue; // the test kernel's start word
        m->ram[i] = b;
    }
    for (uint32_t start : {0x00000u, 0x12345u, 0x3FFFEu}) {
        programm(start, {});
        wr(0xC703, 3);
        for (int f = 0; f < 3; ++f) m_frame(m);
        wr(0xC704, 1);
    }
    EXPECT_EQ(m->vid.frame_count, 9);
}

} // namespace
