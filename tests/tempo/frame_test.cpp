// The machine's frame output with a busy program: framebuffer and 48 kHz
// audio of several frames, checked against a checksum stored from the plain
// scheduler and against a reference copy of that scheduler run side by side.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "geraete.h"
#include "talviren.h"

namespace {

// FNV-1a over bytes.
struct Fnv {
    uint64_t h = 1469598103934665603ull;
    void add(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 1099511628211ull;
    }
};

std::vector<uint8_t> program_image(const char* path) {
    std::vector<uint8_t> d;
    FILE* f = std::fopen(path, "rb");
    if (!f) return d;
    int c;
    while ((c = std::fgetc(f)) != EOF) d.push_back(uint8_t(c));
    std::fclose(f);
    return d;
}

struct Free {
    void operator()(Machine* m) const { m_free(m); }
};
using MachinePtr = std::unique_ptr<Machine, Free>;

// A machine from the test kernel running the program at $1000, audio on.
MachinePtr program_machine(const char* path, bool pal) {
    MachinePtr m(m_new(TEST_ROMS, true));
    if (!m) return m;
    const std::vector<uint8_t> img = program_image(path);
    if (img.empty()) return MachinePtr();
    std::memcpy(m->ram + 0x1000, img.data(), img.size());
    m->ram[0x0010] = 0x00;
    m->ram[0x0011] = 0x10;
    m_set_pal(m.get(), pal);
    m->audio_on = 1;
    return m;
}

MachinePtr busy_machine(bool pal) { return program_machine(BUSY_BIN, pal); }

// ---- the plain scheduler, as it was before it was tuned -----------------

void ref_modul_fix(Machine* m) {
    Cpu& c = m->cpu;
    if (m->module_fix && m->kernel_match && !c.E && c.PBR == 0 && c.PC == 0xDDBB) {
        if (m->fix_active) return;
        m->fix_active = 1;
        bus_wr(m, c.S, 0xDD);
        c.S = uint16_t(c.S - 1);
        bus_wr(m, c.S, 0xBA);
        c.S = uint16_t(c.S - 1);
        c.PC = 0xDE82;
    } else if (c.PC == 0xE489) {
        m->fix_active = 0;
    }
}

void ref_resample(Machine* m) {
    m->audio_sum_l += m->orgel.out_left;
    m->audio_sum_r += m->orgel.out_right;
    ++m->audio_count;
    m->audio_phase += 48000;
    if (m->audio_phase < 1000000) return;
    m->audio_phase -= 1000000;
    int16_t* f = m->audio_ring[m->audio_wr & (AUDIO_RING - 1)];
    f[0] = int16_t(m->audio_sum_l / m->audio_count);
    f[1] = int16_t(m->audio_sum_r / m->audio_count);
    ++m->audio_wr;
    m->audio_sum_l = m->audio_sum_r = m->audio_count = 0;
    if (m->audio_wr - m->audio_rd > AUDIO_RING) m->audio_rd = m->audio_wr - AUDIO_RING;
}

void ref_copper_turn(Machine* m, int line) {
    if (m->cop.control & 1)
        copper_run(m, line, m->line_phase);
    else if (m->cop.state != COP_STOPPED)
        copper_stop(m);
}

void ref_run_cpu_until(Machine* m, int32_t target) {
    Cpu& c = m->cpu;
    while (m->line_phase < target) {
        c.irq_line = m_irq(m) ? 1 : 0;
        m->step_start = c.cycles;
        ref_modul_fix(m);
        const uint32_t k = cpu_step(&c);
        m->line_phase += int32_t(3 * k);
        m->step_start = c.cycles;
        m->tick_rest += int32_t(k);
        while (m->tick_rest > 7) {
            m->tick_rest -= 8;
            ++m->usec_count;
            orgel_tick(&m->orgel, m->ram, m->sdram, m->window);
            if (m->audio_on) ref_resample(m);
            timer_tick(m);
        }
        ref_copper_turn(m, m->vid.raster_line);
    }
}

void ref_frame(Machine* m) {
    for (int y = 0; y < m->vid.lines_per_frame; ++y) {
        video_line_start(m, y);
        if (y == VISIBLE_LINES) copper_frame_start(m);
        ref_copper_turn(m, y);
        ref_run_cpu_until(m, COMPOSE_PHASE);
        const int n = (y + 1) % m->vid.lines_per_frame;
        if (n < VISIBLE_LINES) prerender(m, n, m->vid.next_index, m->vid.next_shadow);
        ref_run_cpu_until(m, LINE_PHASE);
        m->line_phase -= LINE_PHASE;
    }
}

// Frames, audio and the machine state that programs and the front end see.
void add_frame(Fnv& f, Machine* m) {
    f.add(m->framebuf, sizeof m->framebuf);
    int16_t buf[2 * 4096];
    int n;
    while ((n = m_audio_read(m, buf, 4096)) > 0) f.add(buf, size_t(n) * 4);
}

constexpr int FRAMES = 8;

// The sums were taken with the plain scheduler and the plain Orgel. A
// deliberate change of what the video chip draws or the processor does
// changes them too; the reference comparison below then still guards the
// scheduler, and the sums are taken anew from a build of the plain code.
TEST(TempoFrame, BusyProgramMatchesStoredChecksum) {
    struct Case {
        bool pal;
        uint64_t sum;
    };
    static const Case cases[] = {{false, 0x9b0b8d41d44b8bf1ull}, {true, 0x8e57aeadc8d2f814ull}};
    for (const Case& c : cases) {
        MachinePtr m = busy_machine(c.pal);
        ASSERT_TRUE(m) << "Test-ROMs oder Programm fehlen";
        Fnv f;
        for (int i = 0; i < FRAMES; i++) {
            m_frame(m.get());
            add_frame(f, m.get());
        }
        f.add(m->ram, RAM_SIZE);
        EXPECT_EQ(f.h, c.sum) << (c.pal ? "PAL" : "NTSC") << std::hex << " 0x" << f.h;
    }
}

TEST(TempoFrame, SchedulerMatchesPlainReference) {
    for (bool pal : {false, true}) {
        MachinePtr a = busy_machine(pal), b = busy_machine(pal);
        ASSERT_TRUE(a && b);
        for (int i = 0; i < FRAMES; i++) {
            m_frame(a.get());
            ref_frame(b.get());
            ASSERT_EQ(std::memcmp(a->framebuf, b->framebuf, sizeof a->framebuf), 0)
                << "frame " << i;
            ASSERT_EQ(a->audio_wr, b->audio_wr) << "frame " << i;
            ASSERT_EQ(std::memcmp(a->audio_ring, b->audio_ring, sizeof a->audio_ring), 0)
                << "frame " << i;
            ASSERT_EQ(std::memcmp(a->ram, b->ram, RAM_SIZE), 0) << "frame " << i;
            ASSERT_EQ(std::memcmp(&a->cpu.cycles, &b->cpu.cycles, sizeof a->cpu.cycles), 0);
            ASSERT_EQ(a->usec_count, b->usec_count);
            ASSERT_EQ(a->tick_rest, b->tick_rest);
            ASSERT_EQ(a->line_phase, b->line_phase);
            ASSERT_EQ(a->cpu.PC, b->cpu.PC);
            ASSERT_EQ(a->timer_a.counter, b->timer_a.counter);
            ASSERT_EQ(a->sys_flags, b->sys_flags);
            ASSERT_EQ(a->audio_sum_l, b->audio_sum_l);
            ASSERT_EQ(a->audio_count, b->audio_count);
            orgel_stand(&b->orgel); // as the machine does at the end of a frame
            ASSERT_EQ(a->orgel.out_left, b->orgel.out_left);
            ASSERT_EQ(a->orgel.v[1].env, b->orgel.v[1].env);
            ASSERT_EQ(a->orgel.p[3].pos, b->orgel.p[3].pos);
        }
    }
}

// Every interrupt source raised in turn while the processor waits in WAI
// with interrupts disabled: it wakes at the first instruction boundary at
// which the IRQ input is high, so the scheduler must see each change of the
// level (I/O writes, timer ticks, the Copper, the Kran, a key between
// frames) exactly where the plain one does.
TEST(TempoFrame, InterruptLevelFollowsEverySource) {
    constexpr int WAKE_LOG = 0x21; // next log slot of the program
    for (bool pal : {false, true}) {
        MachinePtr a = program_machine(IRQS_BIN, pal), b = program_machine(IRQS_BIN, pal);
        ASSERT_TRUE(a && b) << "Test-ROMs oder Programm fehlen";
        for (int i = 0; i < 16; i++) {
            m_frame(a.get());
            ref_frame(b.get());
            ASSERT_EQ(std::memcmp(a->ram, b->ram, RAM_SIZE), 0) << "frame " << i;
            ASSERT_EQ(a->cpu.cycles, b->cpu.cycles) << "frame " << i;
            ASSERT_EQ(a->cpu.PC, b->cpu.PC) << "frame " << i;
            ASSERT_EQ(a->line_phase, b->line_phase) << "frame " << i;
            ASSERT_EQ(a->cpu.irq_line, b->cpu.irq_line) << "frame " << i;
            if (i % 2 == 1) {
                m_key(a.get(), false, 0x1C, 0);
                m_key(b.get(), false, 0x1C, 0);
            }
        }
        // Six wake-ups per pass: the program went round several times.
        EXPECT_GE(a->ram[WAKE_LOG], 6 * 4) << (pal ? "PAL" : "NTSC");
    }
}

// A Copper program under the busy program: WAITs for mid-line positions,
// for line starts, for a line the frame does not have and for a position
// past the line's end, PALETTE and MOVE writes between them, a HALT. The
// scheduler skips the turns of a waiting Copper until its target; the
// colour changes land on the pixel and the register writes on the tick
// where the plain scheduler puts them.
TEST(TempoFrame, CopperWaitsMatchPlainReference) {
    auto copper = [](Machine* m) {
        uint32_t a = 0x30000;
        auto op = [&](uint8_t o, uint8_t b1, uint8_t b2, uint8_t b3) {
            for (uint8_t b : {o, b1, b2, b3}) m->ram[a++] = b;
        };
        auto wait = [&](int line, int x) {
            op(COP_WAIT, uint8_t(line), uint8_t(((line >> 8) & 1) | ((x >> 7) & 2)), uint8_t(x));
        };
        for (int y = 0; y < 240; y += 3) {
            wait(y, (y * 37) % 320); // somewhere in the line
            op(COP_PALETTE, uint8_t(y * 7), uint8_t(y), uint8_t(255 - y));
            op(COP_MOVE, 0x20, 0xC5, uint8_t(y * 13)); // voice 2 frequency: the
                                                       // tick of the write is heard
            wait(y + 1, 0x1FF);                        // the start of the next line
            op(COP_PALETTE, uint8_t(y * 7 + 1), uint8_t(255 - y), uint8_t(y));
            if (y % 30 == 0) op(COP_MOVE, 0x52, 0xC0, uint8_t(y & 15)); // glow strength
        }
        wait(262, 10); // after the last NTSC line: PAL frames only
        op(COP_PALETTE, 3, 0x40, 0x40);
        wait(20, 400); // past the end of a line: waits for the next frame
        op(COP_HALT, 0, 0, 0);
        bus_wr(m, 0xC700, 0x00);
        bus_wr(m, 0xC701, 0x00);
        bus_wr(m, 0xC702, 0x03);
        bus_wr(m, 0xC703, 0x01);
    };
    for (bool pal : {false, true}) {
        MachinePtr a = busy_machine(pal), b = busy_machine(pal);
        ASSERT_TRUE(a && b);
        copper(a.get());
        copper(b.get());
        for (int i = 0; i < FRAMES; i++) {
            m_frame(a.get());
            ref_frame(b.get());
            ASSERT_EQ(std::memcmp(a->framebuf, b->framebuf, sizeof a->framebuf), 0)
                << "frame " << i;
            ASSERT_EQ(a->cop.state, b->cop.state) << "frame " << i;
            ASSERT_EQ(a->cop.pc, b->cop.pc) << "frame " << i;
            ASSERT_EQ(a->cop.count, b->cop.count) << "frame " << i;
            ASSERT_EQ(a->cop.last_count, b->cop.last_count) << "frame " << i;
            ASSERT_EQ(a->cpu.cycles, b->cpu.cycles) << "frame " << i;
            ASSERT_EQ(a->audio_wr, b->audio_wr) << "frame " << i;
            ASSERT_EQ(std::memcmp(a->audio_ring, b->audio_ring, sizeof a->audio_ring), 0)
                << "frame " << i;
        }
        EXPECT_GT(a->cop.last_count, 300) << "the Copper program did not run";
    }
}

// A Copper that runs longer than one turn (COPPER_STEPS instructions) while
// the processor waits in WAI: it goes on at the next cycle, as it goes on
// after the next step of a busy processor, so the stretches of the waiting
// processor must end there; and a timer runs free with a short reload
// throughout (its interrupt masked), so that the stretches also end at its
// every run-out. Compared with the processor stepped cycle by cycle.
TEST(TempoFrame, LongCopperAndFreeTimerWhileWaiting) {
    auto bauen = [](uint8_t einzeln) {
        MachinePtr m(m_new(TEST_ROMS, true));
        if (!m) return m;
        const uint8_t warten[] = {0x78, 0xCB, 0x80, 0xFD}; // SEI; WAI; BRA to the WAI
        std::memcpy(m->ram + 0x1000, warten, sizeof warten);
        m->ram[0x0010] = 0x00;
        m->ram[0x0011] = 0x10;
        m->audio_on = 1;
        m->warten_einzeln = einzeln;
        uint32_t a = 0x30000;
        for (int i = 0; i < 3 * COPPER_STEPS; i++) {
            const uint8_t op[4] = {COP_PALETTE, uint8_t(i), uint8_t(i * 5), uint8_t(255 - i)};
            for (uint8_t b : op) m->ram[a++] = b;
        }
        m->ram[a] = COP_HALT;
        bus_wr(m.get(), 0xC700, 0x00);
        bus_wr(m.get(), 0xC701, 0x00);
        bus_wr(m.get(), 0xC702, 0x03);
        bus_wr(m.get(), 0xC703, 0x01);
        bus_wr(m.get(), 0xC118, 37); // timer B: reload 37, free-running
        bus_wr(m.get(), 0xC119, 0);
        bus_wr(m.get(), 0xC11A, 1);
        return m;
    };
    MachinePtr a = bauen(1), b = bauen(0);
    ASSERT_TRUE(a && b) << "Test-ROMs fehlen";
    for (int i = 0; i < 4; i++) {
        m_frame(a.get());
        m_frame(b.get());
        ASSERT_EQ(a->cpu.cycles, b->cpu.cycles) << "frame " << i;
        ASSERT_EQ(a->cop.pc, b->cop.pc) << "frame " << i;
        ASSERT_EQ(a->cop.last_count, b->cop.last_count) << "frame " << i;
        ASSERT_EQ(a->timer_b.counter, b->timer_b.counter) << "frame " << i;
        ASSERT_EQ(a->sys_flags, b->sys_flags) << "frame " << i;
        ASSERT_EQ(a->usec_count, b->usec_count) << "frame " << i;
        ASSERT_EQ(a->audio_phase, b->audio_phase) << "frame " << i;
        ASSERT_EQ(std::memcmp(a->framebuf, b->framebuf, sizeof a->framebuf), 0) << "frame " << i;
    }
    EXPECT_TRUE(b->cpu.waiting);
    EXPECT_EQ(b->cop.last_count, 3 * COPPER_STEPS + 1);
}

} // namespace
