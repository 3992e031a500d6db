// Address space: the memory map with its edges, the I/O page block table
// and the interrupt line.
#include <cstring>

#include "geraete.h"
#include "hilfe.h"

namespace {

enum Ort { RAM, SDRAM, WINDOW, NIRGENDS };

struct MapFall {
    const char* name;
    uint32_t addr;
    uint8_t mem_ctrl;
    bool modul;
    Ort ort;        // where a write lands
    uint32_t index; // index in that memory
};

class BusMap : public MachineTest, public ::testing::WithParamInterface<MapFall> {};

TEST_P(BusMap, WriteLandsWhereReadFindsIt) {
    const MapFall& f = GetParam();
    if (f.modul) {
        TempDir t;
        write_file(t / "m.mod", std::vector<uint8_t>(16, 0x01));
        ASSERT_TRUE(m_insert_module(m, (t / "m.mod").c_str()));
    }
    m->mem_ctrl = f.mem_ctrl;
    const uint8_t vor_ram = m->ram[f.index & (RAM_SIZE - 1)];
    const uint8_t vor_sd = m->sdram[f.index & 0xFFFFFF];
    bus_wr(m, f.addr, 0xA7);
    switch (f.ort) {
        case RAM:
            EXPECT_EQ(m->ram[f.index], 0xA7);
            EXPECT_EQ(bus_rd(m, f.addr), 0xA7);
            break;
        case SDRAM:
            EXPECT_EQ(m->sdram[f.index], 0xA7);
            EXPECT_EQ(bus_rd(m, f.addr), 0xA7);
            break;
        case WINDOW:
            EXPECT_EQ(m->window[f.index], 0xA7);
            EXPECT_EQ(bus_rd(m, f.addr), 0xA7);
            break;
        case NIRGENDS:
            EXPECT_EQ(m->ram[f.index & (RAM_SIZE - 1)], vor_ram);
            EXPECT_EQ(m->sdram[f.index & 0xFFFFFF], vor_sd);
            EXPECT_NE(bus_rd(m, f.addr), 0xA7);
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Map, BusMap,
    ::testing::Values(MapFall{"bank0_low", 0x000000, 0, false, RAM, 0x0000},
                      MapFall{"bank0_below_io", 0x00BFFF, 0, false, RAM, 0xBFFF},
                      MapFall{"bank0_rom_dropped", 0x00E000, 0, false, NIRGENDS, 0xE000},
                      MapFall{"bank1_mirror_on", 0x010123, 1, false, RAM, 0x000123},
                      MapFall{"bank1_mirror_off", 0x010123, 0, false, RAM, 0x010123},
                      MapFall{"bank1_mirror_last", 0x011FFF, 1, false, RAM, 0x001FFF},
                      MapFall{"bank1_past_mirror", 0x012000, 1, false, RAM, 0x012000},
                      MapFall{"mem_ctrl_bit1_only", 0x010123, 2, false, RAM, 0x010123},
                      MapFall{"bank1_c000_is_ram", 0x01C000, 0, false, RAM, 0x01C000},
                      MapFall{"bank3_c000_is_ram", 0x03C800, 0, false, RAM, 0x03C800},
                      MapFall{"bank3_last", 0x03FFFF, 0, false, RAM, 0x03FFFF},
                      MapFall{"bank4_sdram", 0x040000, 0, false, SDRAM, 0x040000},
                      MapFall{"bank3f_with_module", 0x3FFFFF, 0, true, SDRAM, 0x3FFFFF},
                      MapFall{"bank40_module_dropped", 0x400000, 0, true, NIRGENDS, 0x400000},
                      MapFall{"bank7f_module_dropped", 0x7FFFFF, 0, true, NIRGENDS, 0x7FFFFF},
                      MapFall{"bank80_with_module", 0x800000, 0, true, SDRAM, 0x800000},
                      MapFall{"bank40_no_module", 0x400000, 0, false, SDRAM, 0x400000},
                      MapFall{"bankfc", 0xFCFFFF, 0, false, SDRAM, 0xFCFFFF},
                      MapFall{"bankfe", 0xFE0000, 0, false, SDRAM, 0xFE0000},
                      MapFall{"window", 0xFD1234, 0, false, WINDOW, 0x1234},
                      MapFall{"bankff_dropped", 0xFF0000, 0, false, NIRGENDS, 0xFF0000},
                      MapFall{"above_24_bits", 0x01000005, 0, false, RAM, 0x000005}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(MachineTest, RomsAppearWhereTheMapPutsThem) {
    EXPECT_EQ(bus_rd(m, 0x00FFFC), m->kern_rom[0x3FFC]);
    EXPECT_EQ(bus_rd(m, 0x00D000), m->kern_rom[0x1000]);
    EXPECT_EQ(bus_rd(m, 0x00DDBB), 0x4C);
    const struct {
        uint32_t a;
        uint8_t v;
    } ff[] = {
        {0xFF0000, 0xB1}, {0xFF3FFF, 0xB1}, {0xFF4000, 0xD2}, {0xFF8000, 0x53},
        {0xFFBFFF, 0x53}, {0xFFC000, 0x77}, {0xFFFFFF, 0x77}, {0xFF0001, 0x00},
    };
    for (const auto& c : ff) EXPECT_EQ(bus_rd(m, c.a), c.v) << std::hex << c.a;
}

TEST_F(MachineTest, NoSdramReadsFFAndDropsWrites) {
    neu(TEST_ROMS, false);
    for (uint32_t a : {0x040000u, 0x400000u, 0xFE0000u}) {
        bus_wr(m, a, 0x12);
        EXPECT_EQ(bus_rd(m, a), 0xFF);
    }
    bus_wr(m, 0xFD0000, 0x12); // the window is always there
    EXPECT_EQ(bus_rd(m, 0xFD0000), 0x12);
}

TEST_F(MachineTest, WindowFollowsThePointer) {
    std::vector<uint8_t> geteilt(WINDOW_SIZE, 0);
    m->window_buf[5] = 1;
    m->window = geteilt.data();
    bus_wr(m, 0xFD0005, 9);
    EXPECT_EQ(geteilt[5], 9);
    EXPECT_EQ(m->window_buf[5], 1);
    m->window = m->window_buf;
    EXPECT_EQ(bus_rd(m, 0xFD0005), 1);
}

TEST_F(MachineTest, ModuleBanksWritableAfterEject) {
    TempDir t;
    write_file(t / "m.mod", std::vector<uint8_t>(4, 0x33));
    ASSERT_TRUE(m_insert_module(m, (t / "m.mod").c_str()));
    EXPECT_EQ(bus_rd(m, 0x400000), 0x33);
    m_eject_module(m);
    EXPECT_EQ(bus_rd(m, 0x400000), 0x33); // the image stays until a cold reset
    bus_wr(m, 0x400000, 0x44);
    EXPECT_EQ(bus_rd(m, 0x400000), 0x44);
}

// The processor's hooks take plain memory from a page table: on every page
// edge of the map, in each configuration that changes the map, they must
// read what bus_rd reads and write where bus_wr writes.
struct HookFall {
    const char* name;
    bool sdram, modul;
    uint8_t mem_ctrl;
};

class HookMap : public MachineTest, public ::testing::WithParamInterface<HookFall> {};

TEST_P(HookMap, HooksAgreeWithTheMap) {
    const HookFall& f = GetParam();
    TempDir t;
    Machine* zwei[2];
    for (Machine*& z : zwei) {
        z = m_new(TEST_ROMS, f.sdram);
        ASSERT_NE(z, nullptr);
        if (f.modul) {
            write_file(t / "m.mod", std::vector<uint8_t>(0x2000, 0x61));
            ASSERT_TRUE(m_insert_module(z, (t / "m.mod").c_str()));
        }
        for (uint32_t i = 0; i < RAM_SIZE; ++i) z->ram[i] = uint8_t(i * 7 + (i >> 12));
        for (uint32_t i = 0; i < WINDOW_SIZE; ++i) z->window[i] = uint8_t(i * 3 + 1);
        if (z->sdram)
            for (uint32_t i = 0; i < SDRAM_SIZE; i += 0x800) z->sdram[i] = uint8_t(i >> 11);
        bus_wr(z, 0xC800, f.mem_ctrl); // the way a program sets the mirror
    }
    Machine* hook = zwei[0];
    Machine* plain = zwei[1];
    std::vector<uint32_t> addrs;
    for (uint32_t bank : {0x00u, 0x01u, 0x02u, 0x03u, 0x04u, 0x3Fu, 0x40u, 0x7Fu, 0x80u, 0xFCu,
                          0xFDu, 0xFEu, 0xFFu})
        for (uint32_t off = 0; off < 0x10000; off += 0x800) {
            if (bank == 0 && off >= 0xC000 && off < 0xD000) continue; // devices: their own tests
            addrs.push_back(bank << 16 | off);
            addrs.push_back(bank << 16 | (off + 0x7FF));
        }
    for (uint32_t a : addrs) ASSERT_EQ(bus_hook_rd(hook, a), bus_rd(plain, a)) << std::hex << a;
    for (uint32_t a : addrs) {
        bus_hook_wr(hook, a, uint8_t(a ^ 0x5A));
        bus_wr(plain, a, uint8_t(a ^ 0x5A));
    }
    EXPECT_EQ(std::memcmp(hook->ram, plain->ram, RAM_SIZE), 0);
    EXPECT_EQ(std::memcmp(hook->window, plain->window, WINDOW_SIZE), 0);
    if (f.sdram) {
        EXPECT_EQ(std::memcmp(hook->sdram, plain->sdram, SDRAM_SIZE), 0);
    }
    EXPECT_EQ(std::memcmp(hook->kern_rom, plain->kern_rom, ROM_SIZE), 0);
    for (uint32_t a : addrs) ASSERT_EQ(bus_hook_rd(hook, a), bus_rd(plain, a)) << std::hex << a;
    for (Machine* z : zwei) m_free(z);
}

INSTANTIATE_TEST_SUITE_P(Map, HookMap,
                         ::testing::Values(HookFall{"plain", true, false, 0},
                                           HookFall{"mirror", true, false, 1},
                                           HookFall{"module", true, true, 0},
                                           HookFall{"module_mirror", true, true, 3},
                                           HookFall{"no_sdram", false, false, 0},
                                           HookFall{"no_sdram_mirror", false, false, 1}),
                         [](const auto& i) { return std::string(i.param.name); });

// The processor takes plain memory straight from the page table while it
// runs: a program that remaps bank $01 reaches the new map with its very
// next access, also when the remapping write is the second half of a 16-bit
// store, and an access split between RAM and the I/O page takes each half
// from its own place. Both ways, direct and through the hooks.
TEST_F(MachineTest, DirectPagesFollowTheMapMidRun) {
    for (uint8_t einzeln : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(einzeln ? "ueber die Haken" : "direkt");
        neu(TEST_ROMS, true);
        m->bus_einzeln = einzeln;
        code(0x0400, {
                         0x18, 0xFB,             // CLC; XCE: native
                         0xA9, 0x01,             // LDA #$01
                         0x8D, 0x00, 0xC8,       // STA $C800: mirror on
                         0xAF, 0x23, 0x01, 0x01, // LDA $01:0123
                         0x8D, 0x00, 0x02,       // STA $0200
                         0x9C, 0x00, 0xC8,       // STZ $C800: mirror off
                         0xAF, 0x23, 0x01, 0x01, // LDA $01:0123
                         0x8D, 0x01, 0x02,       // STA $0201
                         0xC2, 0x20,             // REP #$20
                         0xA9, 0x00, 0x01,       // LDA #$0100
                         0x8D, 0xFF, 0xC7,       // STA $C7FF: $C800 gets the high byte, mirror on
                         0xAF, 0x23, 0x01, 0x01, // LDA $01:0123 (16 bits)
                         0x8D, 0x02, 0x02,       // STA $0202
                         0xAD, 0xFF, 0xBF,       // LDA $BFFF: RAM, then the I/O page's first byte
                         0x8D, 0x04, 0x02,       // STA $0204
                         0xE2, 0x20,             // SEP #$20
                         0x80, 0xFE,             // BRA *
                     });
        m->ram[0x000123] = 0x11;
        m->ram[0x000124] = 0x33;
        m->ram[0x010123] = 0x22;
        m->ram[0x010124] = 0x44;
        m->ram[0x00BFFF] = 0x77;
        m->ram[0x00C000] = 0xA5; // under the I/O page: never seen by the processor
        run_cpu_until(m, LINE_PHASE);
        run_cpu_until(m, 2 * LINE_PHASE);
        EXPECT_EQ(m->ram[0x0200], 0x11);
        EXPECT_EQ(m->ram[0x0201], 0x22);
        EXPECT_EQ(m->ram[0x0202], 0x11);
        EXPECT_EQ(m->ram[0x0203], 0x33);
        EXPECT_EQ(m->ram[0x0204], 0x77);
        EXPECT_NE(bus_rd(m, 0x00C000), 0xA5);
        EXPECT_EQ(m->ram[0x0205], bus_rd(m, 0x00C000));
        EXPECT_EQ(m->mem_ctrl, 1);
    }
}

// Fields set directly between runs (as the tests and a copied record do)
// reach the processor's next access all the same.
TEST_F(MachineTest, HooksFollowFieldsSetBetweenRuns) {
    // LDA $01:0123; STA $0200; BRA *
    code(0x0400, {0xAF, 0x23, 0x01, 0x01, 0x8D, 0x00, 0x02, 0x80, 0xFE});
    m->ram[0x000123] = 0x11;
    m->ram[0x010123] = 0x22;
    m->mem_ctrl = 1;
    run_cpu_until(m, LINE_PHASE);
    EXPECT_EQ(m->ram[0x0200], 0x11);

    // A copy of the record must use its own memory, not the original's.
    Machine* kopie = static_cast<Machine*>(std::malloc(sizeof(Machine)));
    ASSERT_NE(kopie, nullptr);
    std::memcpy(kopie, m, sizeof(Machine));
    kopie->cpu.ctx = kopie;
    kopie->window = kopie->window_buf;
    kopie->cpu.PC = 0x0400;
    kopie->ram[0x000123] = 0x33;
    kopie->line_phase = 0;
    run_cpu_until(kopie, LINE_PHASE);
    EXPECT_EQ(kopie->ram[0x0200], 0x33);
    EXPECT_EQ(m->ram[0x0200], 0x11);
    std::free(kopie);
}

// ---- I/O page --------------------------------------------------------------

struct IoFall {
    uint16_t addr;
    uint8_t gelesen;
};

// Unlisted and unused addresses: what a read gives after a write of $5A.
class IoOpen : public MachineTest, public ::testing::WithParamInterface<IoFall> {};

TEST_P(IoOpen, ReadValueAndIgnoredWrite) {
    const IoFall& f = GetParam();
    bus_wr(m, f.addr, 0x5A);
    EXPECT_EQ(bus_rd(m, f.addr), f.gelesen) << std::hex << f.addr;
    EXPECT_EQ(m->io_regs[f.addr - 0xC000], 0);
}

INSTANTIATE_TEST_SUITE_P(Io, IoOpen,
                         ::testing::Values(IoFall{0xC103, 0}, IoFall{0xC106, 0}, IoFall{0xC107, 0},
                                           IoFall{0xC10C, 0}, IoFall{0xC10F, 0}, IoFall{0xC117, 0},
                                           IoFall{0xC11B, 0}, IoFall{0xC11F, 0}, IoFall{0xC12B, 0},
                                           IoFall{0xC12F, 0}, IoFall{0xC138, 0}, IoFall{0xC1FF, 0},
                                           IoFall{0xC108, 0}, IoFall{0xC20C, 0xFF},
                                           IoFall{0xC2FF, 0xFF}, IoFall{0xC801, 0xFF},
                                           IoFall{0xC8FF, 0xFF}, IoFall{0xCD00, 0xFF},
                                           IoFall{0xCEAA, 0xFF}, IoFall{0xCFFF, 0xFF},
                                           IoFall{0xC707, 0xFF}, IoFall{0xC137, 1}),
                         [](const auto& i) {
                             char b[8];
                             std::snprintf(b, sizeof b, "C%03X", unsigned(i.param.addr - 0xC000));
                             return std::string(b);
                         });

// Plain register blocks store the byte and read it back.
TEST_F(MachineTest, PlainBlocksReadBack) {
    for (uint16_t a : {0xC300, 0xC3FF, 0xC600, 0xC60F, 0xC611, 0xC6FF, 0xC901, 0xC905, 0xC90C,
                       0xC90D, 0xC90E, 0xC9FF}) {
        bus_wr(m, a, uint8_t(a));
        EXPECT_EQ(bus_rd(m, a), uint8_t(a)) << std::hex << a;
        EXPECT_EQ(m->io_regs[a - 0xC000], uint8_t(a));
    }
}

TEST_F(MachineTest, BlocksGoToTheirDevices) {
    bus_wr(m, 0xC800, 0xA5); // memory control: whole byte
    EXPECT_EQ(m->mem_ctrl, 0xA5);
    EXPECT_EQ(bus_rd(m, 0xC800), 0xA5);
    bus_wr(m, 0xC013, 0x21); // video register file
    EXPECT_EQ(m->vid.vregs[0x13], 0x21);
    bus_wr(m, 0xC701, 0x34); // Copper start, middle byte
    EXPECT_EQ(m->cop.start, 0x3400u);
    m->kran_status = 2;
    EXPECT_EQ(bus_rd(m, 0xC610), 2);
    bus_wr(m, 0xC580, 0x11); // Orgel PCM channel 0 start
    bus_wr(m, 0xCC80, 0x22); // second page: channel 4
    EXPECT_EQ(m->orgel.p[0].start & 0xFF, 0x11u);
    EXPECT_EQ(m->orgel.p[4].start & 0xFF, 0x22u);
    bus_wr(m, 0xCC00, 0x99); // second page has no voices
    EXPECT_EQ(m->orgel.v[0].freq, 0);
    // Banks other than 0 have no I/O page.
    bus_wr(m, 0x01C800, 0x01);
    EXPECT_EQ(m->mem_ctrl, 0xA5);
}

// ---- interrupt line ----------------------------------------------------------

TEST_F(MachineTest, IrqFromEachOfFourSources) {
    EXPECT_FALSE(m_irq(m));
    m->sys_flags = 2;
    EXPECT_FALSE(m_irq(m)); // flag without mask
    m->sys_mask = 2;
    EXPECT_TRUE(m_irq(m));
    m->sys_flags = 0;
    m->vid.vid_irq_flags = 1;
    EXPECT_FALSE(m_irq(m));
    m->vid.vid_irq_enable = 1;
    EXPECT_TRUE(m_irq(m));
    m->vid.vid_irq_flags = 0;
    m->cop.irq_flag = 1;
    EXPECT_TRUE(m_irq(m));
    m->cop.irq_flag = 0;
    m->kran_status = 2;
    EXPECT_FALSE(m_irq(m));
    m->io_regs[0x614] = 1;
    EXPECT_TRUE(m_irq(m));
    m->kran_status = 0;
    EXPECT_FALSE(m_irq(m));
}

TEST_F(MachineTest, MaskRaisesIrqAtNextInstruction) {
    code(0x0200, {0x58, 0x80, 0xFE}); // CLI; BRA *
    m->line_phase = 0;
    run_cpu_until(m, 200);
    EXPECT_EQ(m->cpu.irq_line, 0);
    m->sys_flags = 2; // timer A flag, not yet enabled
    run_cpu_until(m, 400);
    EXPECT_EQ(m->ram[K_IRQ], 0);
    bus_wr(m, 0xC105, 2);
    m->line_phase = 0;
    run_cpu_until(m, 1); // exactly one step: the IRQ entry
    EXPECT_EQ(m->cpu.irq_line, 1);
    EXPECT_EQ(m->cpu.PC, m->kern_rom[0x3FEE] | m->kern_rom[0x3FEF] << 8);
    run_cpu_until(m, 1000);
    EXPECT_EQ(m->ram[K_IRQ], 1); // taken once, then acknowledged
    EXPECT_EQ(m->ram[K_IRQ_FLAGS], 2);
    EXPECT_EQ(m->sys_flags, 0);
}

} // namespace
