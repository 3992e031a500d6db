// Machine record: creation, ROM loading, resets, the frame scheduler, the
// module start fix and the audio ring.
#include <sys/stat.h>

#include <cstring>

#include "hilfe.h"

namespace {

// m_new needs the whole set, as the tests below show by spoiling one image at a time, so a name
// left out here would make those tests pass for the wrong reason.
const char* const ROMS[5] = {"kern.rom", "basic.rom", "dos.rom", "song.rom", "werkstatt.rom"};

// Copies the test ROM set into a temporary folder so a test can spoil it.
void copy_roms(const TempDir& t) {
    for (const char* r : ROMS) write_file(t / r, read_file(std::string(TEST_ROMS) + "/" + r));
}

// ---- m_new and m_load_rom -------------------------------------------------

struct RomFehler {
    // Becomes the suffix of the generated test name, so it must be unique and made of letters,
    // digits and underscores.
    const char* name;
    const char* file;
    long size; // -1: remove the file
};

class NewFails : public ::testing::TestWithParam<RomFehler> {};

// Starts from a complete copy of the ROM set and spoils exactly one file, so a null result can
// come from that file alone. The row with 16383 bytes is the tightest case, one byte short of 16
// KiB.
TEST_P(NewFails, ReturnsNone) {
    TempDir t;
    copy_roms(t);
    const RomFehler& f = GetParam();
    // A negative size deletes the file. Zero goes to truncate instead, which leaves an existing
    // but empty file, a different failure from a missing one.
    if (f.size < 0)
        ASSERT_EQ(std::remove((t / f.file).c_str()), 0);
    else
        ASSERT_EQ(truncate((t / f.file).c_str(), f.size), 0);
    EXPECT_EQ(m_new(t.path.c_str(), true), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Roms, NewFails,
                         ::testing::Values(RomFehler{"kern_missing", "kern.rom", -1},
                                           RomFehler{"werkstatt_missing", "werkstatt.rom", -1},
                                           RomFehler{"basic_short", "basic.rom", 16383},
                                           RomFehler{"song_empty", "song.rom", 0},
                                           RomFehler{"kern_short", "kern.rom", 100}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(New, MissingFolderAndDirectoryInPlaceOfImage) {
    EXPECT_EQ(m_new("/nonexistent/talviren", true), nullptr);
    TempDir t;
    copy_roms(t);
    ASSERT_EQ(std::remove((t / "dos.rom").c_str()), 0);
    // The file has to be removed first, or mkdir would fail on the existing name. On Linux a
    // directory can be opened for reading and fails when it is read, so this case differs from a
    // missing file.
    ASSERT_EQ(mkdir((t / "dos.rom").c_str(), 0700), 0);
    EXPECT_EQ(m_new(t.path.c_str(), false), nullptr);
}

TEST(New, LongerImageUsesFirst16K) {
    TempDir t;
    copy_roms(t);
    std::vector<uint8_t> dos = read_file(t / "dos.rom");
    // Appends 0x99 behind the 16,384 image bytes. The window $FF4000 to $FF7FFF is exactly 16 KiB,
    // so 0xD2 at both ends shows that nothing of the tail got in.
    dos.resize(20000, 0x99);
    write_file(t / "dos.rom", dos);
    Machine* m = m_new(t.path.c_str(), false);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(bus_rd(m, 0xFF4000), 0xD2);
    EXPECT_EQ(bus_rd(m, 0xFF7FFF), 0xD2);
    m_free(m);
}

// Loading is all or nothing. The kernel in the folder is valid and differs from the current one,
// so a loader that replaced images one by one would already have swapped it before finding the
// short file.
TEST(New, FailedReloadKeepsImages) {
    Machine* m = m_new(TEST_ROMS, false);
    ASSERT_NE(m, nullptr);
    TempDir t;
    copy_roms(t);
    std::vector<uint8_t> k(ROM_SIZE, 0x11);
    write_file(t / "kern.rom", k);                             // a readable, different kernel...
    ASSERT_EQ(truncate((t / "werkstatt.rom").c_str(), 10), 0); // ...but a short last image
    EXPECT_FALSE(m_load_rom(m, t.path.c_str()));
    // The vector is stored low byte first: 0x00 and 0xE0 give $E000. The new kernel would show
    // 0x11 in both places.
    EXPECT_EQ(bus_rd(m, 0xFFFC), 0x00); // reset vector $E000 still there
    EXPECT_EQ(bus_rd(m, 0xFFFD), 0xE0);
    EXPECT_EQ(bus_rd(m, 0xFFC000), 0x77);
    m_free(m);
}

TEST_F(MachineTest, NewMachineState) {
    EXPECT_EQ(m->vid.lines_per_frame, 262);
    EXPECT_EQ(m->cpu.E, 1);
    EXPECT_EQ(m->cpu.PC, K_RESET_VEC);
    EXPECT_EQ(m->vid.frame_count, 0);
    EXPECT_EQ(m->module_fix, 1);
    EXPECT_EQ(m->kernel_match, 1);
    EXPECT_EQ(m->window, m->window_buf);
    ASSERT_NE(m->sdram, nullptr);
    // ASSERT stops at the first wrong byte, where EXPECT could print a message for each address.
    for (uint32_t a = 0; a < RAM_SIZE; ++a) ASSERT_EQ(m->ram[a], 0) << a;
    // The sdram array is indexed by the full bus address, not by an offset from its first used
    // bank. These two bytes are samples from its low and high ends.
    EXPECT_EQ(m->sdram[0x040000], 0);
    EXPECT_EQ(m->sdram[0xFEFFFF], 0);
    for (const Laufwerk& d : m->drive) EXPECT_LT(d.fd, 0);

    // From here on m has the other ROM set and no SD-RAM, so kernel_match must be 0 and sdram
    // null.
    neu(TEST_ROMS_OHNE, false);
    EXPECT_EQ(m->kernel_match, 0);
    EXPECT_EQ(m->sdram, nullptr);
}

// ---- resets ----------------------------------------------------------------

class ResetTest : public MachineTest {
protected:
    TempDir t;
    // Gives every field that a reset may or may not touch a non-reset value.
    void verstellen() {
        write_file(t / "disk.img", std::vector<uint8_t>(4 * 512, 0));
        // The length of 1000 lets the cold reset test tell the last module byte, offset 999, from
        // the first cleared one, offset 1000.
        write_file(t / "spiel.mod", std::vector<uint8_t>(1000, 0x5A));
        // Inserting a module does a warm reset itself, so it has to come before the assignments
        // below, or it would wipe many of them again. It also opens the save file in drive 0,
        // which is why the disk goes into drive 2.
        ASSERT_TRUE(m_insert_module(m, (t / "spiel.mod").c_str()));
        ASSERT_TRUE(m_mount(m, 2, (t / "disk.img").c_str()));
        m->ram[0x1234] = 0x42;
        m->sdram[0x050000] = 0x43;
        m->sdram[MODULE_BASE] = 0x00; // spoil the module copy in SD-RAM
        m->window_buf[0x10] = 0x44;
        // Seven bytes, then the length 99, then three flags, all set. A reset must clear loaded
        // and start but leave ever and the length.
        m->post = Postfach{{1, 2, 3, 4, 5, 6, 7}, 99, 1, 1, 1};
        std::memset(m->io_regs, 0x55, IO_SIZE);
        m->mem_ctrl = 1;
        m->kran_status = 2;
        m->vid.vregs[0x13] = 9;
        m->vid.palette[3] = 0x123456;
        m->vid.pal_index_a = 7;
        m->vid.pal_latch_b = 8;
        m->vid.vid_irq_enable = 3;
        m->vid.vid_irq_flags = 3;
        m->vid.raster_line = 100;
        m->vid.disp_line = 100;
        m->vid.frame_count = 5;
        m->vid.sprite_mem[10] = 1;
        m->cop.start = 0x123456;
        m->cop.control = 3;
        m->cop.state = COP_WAITING;
        m->cop.irq_flag = 1;
        m->cop.pc = 0x1000;
        m->cop.count = m->cop.last_count = 7;
        // Going through m_key stores the bytes and raises key_count together, so the check can
        // tell a cleared count from cleared bytes.
        m_key(m, false, 0x1C, 0);
        m->sys_mask = 7;
        m->joy1 = 0x1111;
        m->joy2 = 0x2222;
        m->usec_count = 1000;
        m->usec_latch = 77;
        m->usec_latched = 1;
        m->tick_rest = 5;
        m->timer_a = Timer{10, 5, 1};
        m->timer_b = Timer{20, 6, 3};
        m->mouse_x = 5;
        m->mouse_y = 6;
        m->mouse_buttons = 1;
        m->mouse_wheel = 2;
        m->mouse_lx = 7;
        m->mouse_lwheel = 3;
        m->mouse_max_x = 10;
        m->mouse_max_y = 10;
        m->rtc_offset = 3600;
        m->disk_error = 1;
        m->sector_buf[15][511] = 0x66;
        m->step_start = 123;
        m->audio_on = 1;
        m->audio_wr = 10;
        m->audio_rd = 5;
        m->audio_sum_l = 100;
        m->audio_count = 3;
        m->audio_phase = 999;
        m->line_phase = 700;
        m->fix_active = 1;
        m->no_module_start = 1;
        m->framebuf[0] = 0xFF112233;
        // A new machine has 262 lines, so the 312 set here shows whether a reset keeps the choice.
        m_set_pal(m, true);
        m->cpu.PC = 0x1234;
        m->cpu.E = 0;
    }

    // Covers what warm and cold resets have in common; RAM and SD-RAM are left to the two tests.
    // It needs verstellen to have run before the reset, since the values expected to survive are
    // the ones set there.
    void pruefen_gemeinsam() {
        // cleared by every reset
        EXPECT_EQ(m->post.loaded, 0);
        EXPECT_EQ(m->post.start, 0);
        for (uint32_t i = 0; i < IO_SIZE; ++i) ASSERT_EQ(m->io_regs[i], 0) << i;
        EXPECT_EQ(m->mem_ctrl, 0);
        EXPECT_EQ(m->kran_status, 0);
        EXPECT_EQ(m->vid.vregs[0x13], 0);
        // The video registers are not simply zeroed: these two hold 2 after a reset.
        EXPECT_EQ(m->vid.vregs[0x36], 2);
        EXPECT_EQ(m->vid.vregs[0x37], 2);
        EXPECT_EQ(m->vid.palette[3], 0u);
        EXPECT_EQ(m->vid.vid_irq_enable, 0);
        EXPECT_EQ(m->vid.vid_irq_flags, 0);
        EXPECT_EQ(m->vid.raster_line, 0);
        // The reset value is -1, not 0, unlike raster_line.
        EXPECT_EQ(m->vid.disp_line, -1);
        EXPECT_EQ(m->vid.sprite_mem[10], 0);
        EXPECT_EQ(m->cop.start, 0u);
        EXPECT_EQ(m->cop.control, 0);
        EXPECT_EQ(m->cop.state, COP_STOPPED);
        EXPECT_EQ(m->cop.irq_flag, 0);
        EXPECT_EQ(m->cop.count, 0);
        EXPECT_EQ(m->cop.last_count, 0);
        EXPECT_EQ(m->key_count, 0);
        EXPECT_EQ(m->sys_flags, 0);
        EXPECT_EQ(m->sys_mask, 0);
        EXPECT_EQ(m->usec_count, 0u);
        EXPECT_EQ(m->usec_latched, 0);
        EXPECT_EQ(m->tick_rest, 0);
        EXPECT_EQ(m->timer_a.control, 0);
        EXPECT_EQ(m->timer_b.control, 0);
        // The limits go back to a 320 by 240 range, not to zero.
        EXPECT_EQ(m->mouse_max_x, 319);
        EXPECT_EQ(m->mouse_max_y, 239);
        EXPECT_EQ(m->rtc_offset, 0);
        EXPECT_EQ(m->step_start, 0u);
        EXPECT_EQ(m->audio_wr, 0u);
        EXPECT_EQ(m->audio_rd, 0u);
        EXPECT_EQ(m->audio_sum_l, 0);
        EXPECT_EQ(m->audio_count, 0);
        EXPECT_EQ(m->audio_phase, 0);
        EXPECT_EQ(m->line_phase, 0);
        EXPECT_EQ(m->cpu.PC, K_RESET_VEC);
        EXPECT_EQ(m->cpu.E, 1);
        // kept by every reset
        EXPECT_EQ(m->window_buf[0x10], 0x44);
        EXPECT_EQ(m->module_present, 1);
        EXPECT_STREQ(m->module_name, "spiel.mod");
        EXPECT_GE(m->drive[0].fd, 0);
        EXPECT_GE(m->drive[2].fd, 0);
        // One bit for each drive: bit 0 for the save file in drive 0 and bit 2 for the disk in
        // drive 2, 1 + 4 = 5.
        EXPECT_EQ(m->disk_status, 0x05);
        EXPECT_EQ(m->disk_error, 1);
        EXPECT_EQ(m->sector_buf[15][511], 0x66);
        EXPECT_EQ(m->post.ever, 1);
        EXPECT_EQ(m->post.length, 99u);
        EXPECT_EQ(m->vid.frame_count, 5);
        EXPECT_EQ(m->vid.pal_index_a, 7);
        EXPECT_EQ(m->vid.pal_latch_b, 8);
        EXPECT_EQ(m->cop.pc, 0x1000u);
        EXPECT_EQ(m->keys[0][0], 0x1C); // the bytes stay, only the count goes
        EXPECT_EQ(m->joy1, 0x1111);
        EXPECT_EQ(m->joy2, 0x2222);
        EXPECT_EQ(m->usec_latch, 77u);
        // Of the timer fields checked here, control is the one that is cleared; reload and counter
        // keep their values.
        EXPECT_EQ(m->timer_a.reload, 10);
        EXPECT_EQ(m->timer_a.counter, 5);
        EXPECT_EQ(m->timer_b.reload, 20);
        EXPECT_EQ(m->timer_b.counter, 6);
        EXPECT_EQ(m->mouse_x, 5);
        EXPECT_EQ(m->mouse_y, 6);
        EXPECT_EQ(m->mouse_buttons, 1);
        EXPECT_EQ(m->mouse_wheel, 2);
        EXPECT_EQ(m->mouse_lx, 7);
        EXPECT_EQ(m->mouse_lwheel, 3);
        EXPECT_EQ(m->vid.lines_per_frame, 312);
        EXPECT_EQ(m->module_fix, 1);
        EXPECT_EQ(m->kernel_match, 1);
        EXPECT_EQ(m->fix_active, 1);
        EXPECT_EQ(m->no_module_start, 1);
        EXPECT_EQ(m->audio_on, 1);
        EXPECT_EQ(m->framebuf[0], 0xFF112233u);
    }
};

TEST_F(ResetTest, WarmKeepsMemory) {
    verstellen();
    m_reset(m, false);
    pruefen_gemeinsam();
    EXPECT_EQ(m->ram[0x1234], 0x42);
    EXPECT_EQ(m->sdram[0x050000], 0x43);
    // The spoiled byte stays, so a warm reset does not copy the module again.
    EXPECT_EQ(m->sdram[MODULE_BASE], 0x00);
}

TEST_F(ResetTest, ColdClearsMemoryAndRecopiesModule) {
    verstellen();
    m_reset(m, true);
    pruefen_gemeinsam();
    EXPECT_EQ(m->ram[0x1234], 0);
    EXPECT_EQ(m->sdram[0x050000], 0);
    // The copy has to follow the clearing of SD-RAM, or the module would be wiped along with the
    // rest. The 0x5A replaces the 0x00 that verstellen put there.
    EXPECT_EQ(m->sdram[MODULE_BASE], 0x5A);
    EXPECT_EQ(m->sdram[MODULE_BASE + 999], 0x5A);
    EXPECT_EQ(m->sdram[MODULE_BASE + 1000], 0);
}

// ---- frame scheduler ---------------------------------------------------------

TEST_F(MachineTest, FrameRunsLinesTimesPhaseWithCarry) {
    for (bool pal : {false, true, false}) {
        m_set_pal(m, pal);
        const int lines = pal ? 312 : 262;
        for (int f = 0; f < 3; ++f) {
            const uint64_t c0 = m->cpu.cycles;
            const int32_t p0 = m->line_phase;
            m_frame(m);
            const uint64_t dc = m->cpu.cycles - c0;
            // Every phase unit of the frame was run; the fraction carries.
            EXPECT_EQ(int64_t(3 * dc), int64_t(lines) * 1528 + m->line_phase - p0);
            EXPECT_GE(m->line_phase, 0);
            // What is left over is less than one instruction, taken as at most 8 cycles of 3 units
            // each.
            EXPECT_LT(m->line_phase, 3 * 8);
            if (pal) {
                EXPECT_NEAR(double(dc), 158912.0, 8.0);
            } else {
                EXPECT_NEAR(double(dc), 133445.0, 8.0);
            }
        }
    }
    // Ticks: one per 8 cycles since the reset, with the remainder kept.
    EXPECT_EQ(m->usec_count * 8 + uint64_t(m->tick_rest), m->cpu.cycles - 2);
    EXPECT_LT(m->tick_rest, 8);
}

TEST_F(MachineTest, FrameWalksEveryLineOnce) {
    m->vid.vid_irq_enable = 3;       // vertical blank and raster compare
    // 300 is 0x12C, so the low register gets 0x2C and the high one 1.
    m->vid.vregs[0x0D] = 300 & 0xFF; // compare line 300
    m->vid.vregs[0x0E] = 300 >> 8;
    m_frame(m);
    EXPECT_EQ(m->vid.frame_count, 1);
    EXPECT_EQ(m->vid.vid_irq_flags, 1); // line 300 does not exist with 262
    EXPECT_EQ(m->vid.raster_line, 261);
    // The flags stay set until something clears them. Without this line the vertical blank bit
    // checked below could be left from the first frame.
    m->vid.vid_irq_flags = 0;
    m_set_pal(m, true);
    m_frame(m);
    EXPECT_EQ(m->vid.frame_count, 2);
    EXPECT_EQ(m->vid.vid_irq_flags, 3);
    EXPECT_EQ(m->vid.raster_line, 311);
}

TEST_F(MachineTest, OvershootCarriesIntoNextLine) {
    m_frame(m); // reach the idle loop
    // An instruction is never split: the line ends past 1528 by less than
    // one instruction, and what is over counts for the next line.
    m->line_phase = 0;
    run_cpu_until(m, LINE_PHASE);
    const int32_t over = m->line_phase - LINE_PHASE;
    EXPECT_GE(over, 0);
    EXPECT_LT(over, 3 * 8);

    // Already past the target: nothing runs.
    m->line_phase = 250;
    uint64_t c0 = m->cpu.cycles;
    run_cpu_until(m, COMPOSE_PHASE);
    EXPECT_EQ(m->cpu.cycles, c0);
    EXPECT_EQ(m->line_phase, 250);
    // Short of it: at least one instruction runs.
    m->line_phase = 247;
    run_cpu_until(m, COMPOSE_PHASE);
    EXPECT_GT(m->cpu.cycles, c0);
    EXPECT_GE(m->line_phase, 248);
}

TEST_F(MachineTest, StepStartIsCycleCountBetweenInstructions) {
    m_frame(m);
    // step_start must also be brought up to date after the last instruction of the frame. Left at
    // that instruction's start, it would be smaller than the cycle count.
    EXPECT_EQ(m->step_start, m->cpu.cycles);
}

// ---- module start fix ------------------------------------------------------------

struct FixFall {
    const char* name;
    const char* roms;
    bool fix, emulation;
    // Expected result. The fix needs the matching kernel, the switch on and K_EMU at 0; each of
    // the three false rows breaks exactly one of these conditions.
    bool wirkt;
};

class ModuleFix : public MachineTest, public ::testing::WithParamInterface<FixFall> {};

// Reset jumps to $DDBB (JMP $E489); $E489 counts and jumps back to $DDBB.
TEST_P(ModuleFix, RunsOncePerPassThroughE489) {
    const FixFall& f = GetParam();
    neu(f.roms, true);
    // Must follow neu, because a new machine starts with module_fix set to 1.
    m->module_fix = f.fix;
    m->ram[K_START] = 0xBB;
    m->ram[K_START + 1] = 0xDD;
    m->ram[K_EMU] = f.emulation;
    m->line_phase = 0;
    run_cpu_until(m, LINE_PHASE); // one line: a few dozen loops
    // Byte counters in RAM. One line is about 509 cycles, too few for enough passes to make them
    // wrap.
    const int sub = m->ram[K_FIX_SUB], end = m->ram[K_FIX_END];
    EXPECT_GT(end, 5);
    // The line can end after the fix has run but before $E489 has counted, so sub may be one
    // ahead.
    if (f.wirkt) {
        // Each pass: $DDBB -> $DE82 (once) -> back to $DDBB -> $E489.
        EXPECT_TRUE(sub == end || sub == end + 1) << sub << " " << end;
        EXPECT_LE(m->cpu.S, 0x01FF); // every fix push was returned from
        // One open push of two bytes is allowed for when the line ends inside the fix: 0x01FF - 2
        // = 0x01FD. Pushes left behind on each pass would have moved S far below this.
        EXPECT_GE(m->cpu.S, 0x01FD);
    } else {
        // The loop itself did run, since end is above 5, so zero means the fix was held back.
        EXPECT_EQ(sub, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Fix, ModuleFix,
                         ::testing::Values(FixFall{"known_kernel", TEST_ROMS, true, false, true},
                                           FixFall{"switched_off", TEST_ROMS, false, false, false},
                                           FixFall{"other_kernel", TEST_ROMS_OHNE, true, false,
                                                   false},
                                           FixFall{"emulation_mode", TEST_ROMS, true, true, false}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(MachineTest, ModuleFixWaitsForE489) {
    // Already active (as after a pass that never reached $E489): the first
    // arrival at $DDBB runs the kernel's own jump, the next one the fix.
    m->fix_active = 1;
    m->ram[K_START] = 0xBB;
    m->ram[K_START + 1] = 0xDD;
    m->line_phase = 0;
    run_cpu_until(m, LINE_PHASE);
    const int sub = m->ram[K_FIX_SUB], end = m->ram[K_FIX_END];
    // The first pass counts at $E489 without the fix, so sub trails by one. It is level when the
    // line ends between the fix and $E489.
    EXPECT_TRUE(sub == end - 1 || sub == end) << sub << " " << end;
    EXPECT_GT(sub, 0);
}

// ---- audio ring ---------------------------------------------------------------------

TEST_F(MachineTest, AudioReadCounts) {
    // Each frame takes two values in the buffer, while m_audio_read takes and returns counts of
    // frames.
    int16_t buf[2 * 1024];
    EXPECT_EQ(m_audio_read(m, buf, 0), 0);
    EXPECT_EQ(m_audio_read(m, buf, 1024), 0);
    m_frame(m); // audio_on clear: nothing
    EXPECT_EQ(m_audio_read(m, buf, 1024), 0);
    EXPECT_EQ(m->audio_wr, 0u);

    m->audio_on = 1;
    m_frame(m);
    // 133,445 cycles = 16,680 ticks = 800.6 frames at 48 kHz
    const uint32_t n = m->audio_wr - m->audio_rd;
    // The ring gets whole frames, so the fraction in 800.6 makes the count 800 or 801.
    EXPECT_TRUE(n == 800 || n == 801) << n;
    EXPECT_EQ(m_audio_read(m, buf, 0), 0);
    EXPECT_EQ(m_audio_read(m, buf, 300), 300);
    EXPECT_EQ(m->audio_wr - m->audio_rd, n - 300);
    // Asking for more than is stored returns just the rest, here 500 or 501 frames.
    EXPECT_EQ(m_audio_read(m, buf, 1024), int(n - 300));
    EXPECT_EQ(m_audio_read(m, buf, 1024), 0);
}

TEST_F(MachineTest, AudioRingDropsOldest) {
    m->audio_on = 1;
    for (int i = 0; i < 25; ++i) m_frame(m); // about 20,000 frames
    // The write index runs on past the ring size and is not wrapped, so write minus read is the
    // fill level. Once the ring is full, that difference stays at AUDIO_RING because the read
    // index is pushed along.
    EXPECT_GT(m->audio_wr, AUDIO_RING);
    EXPECT_EQ(m->audio_wr - m->audio_rd, AUDIO_RING);
    std::vector<int16_t> buf(2 * 20000);
    EXPECT_EQ(m_audio_read(m, buf.data(), 20000), int(AUDIO_RING));
}

} // namespace
