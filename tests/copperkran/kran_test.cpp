// Kran: the four operations with overlap, row order and strides in every
// kind of memory, the 24-bit wrap, lists, the done flag and its interrupt,
// and jobs whose bytes reach devices through the bus.
#include <cstring>

#include "hilfe.h"

namespace {

// ---- operations, in several memory areas ----------------------------------
// Each case works inside 96 bytes at a base address; before the job byte i
// holds init(i), afterwards it must hold want(i).

struct Fall {
    const char* name;
    int src, dst; // offsets from the base (src < 0: absolute $FFFFFF)
    uint16_t w, rows;
    int16_t ss, ds;
    uint8_t value, mode;
    int (*init)(int);
    int (*want)(int);
};

int rising(int i) { return i + 1; }
int keyed(int i) { return i < 16 ? (i % 3 == 0 ? 0 : 0x80 + i) : 0x11; }
int nibbles(int i) {
    static const int src[4] = {0x5A, 0x55, 0xA5, 0xAB};
    return i < 4 ? src[i] : 0x33;
}

const Fall faelle[] = {
    // Ascending order inside a row: the first byte runs through.
    {"copy_up_by_one", 0, 1, 16, 1, 0, 0, 0, KRAN_COPY, rising,
     [](int i) { return i >= 1 && i <= 16 ? 1 : i + 1; }},
    {"copy_down_by_one", 1, 0, 16, 1, 0, 0, 0, KRAN_COPY, rising,
     [](int i) { return i < 16 ? i + 2 : i + 1; }},
    // Overlapping rows moved one row down: right only from the last row up.
    {"rows_down_reverse", 0, 16, 16, 4, 16, 16, 0, KRAN_COPY | 4, rising,
     [](int i) { return i >= 16 && i < 80 ? i - 15 : i + 1; }},
    {"rows_down_forward_smears", 0, 16, 16, 4, 16, 16, 0, KRAN_COPY, rising,
     [](int i) { return i >= 16 && i < 80 ? i % 16 + 1 : i + 1; }},
    {"negative_dst_stride", 0, 64, 4, 3, 4, -16, 0, KRAN_COPY, rising,
     [](int i) {
         if (i >= 64 && i < 68) return i - 63;
         if (i >= 48 && i < 52) return i - 48 + 5;
         if (i >= 32 && i < 36) return i - 32 + 9;
         return i + 1;
     }},
    {"negative_src_stride", 32, 64, 4, 3, -16, 4, 0, KRAN_COPY, rising,
     [](int i) { return i >= 64 && i < 76 ? 33 - 16 * ((i - 64) / 4) + (i - 64) % 4 : i + 1; }},
    {"fill_ignores_source", -1, 8, 8, 2, 0, 16, 0x77, KRAN_FILL, rising,
     [](int i) { return (i >= 8 && i < 16) || (i >= 24 && i < 32) ? 0x77 : i + 1; }},
    {"key_copy_zero", 0, 32, 16, 1, 0, 0, 0, KRAN_KEY, keyed,
     [](int i) {
         return i >= 32 && i < 48 ? keyed(i - 32) == 0 ? 0x11 : keyed(i - 32) : keyed(i);
     }},
    // $5A into $33 with key 5 gives $3A.
    {"nibble_key", 0, 32, 4, 1, 0, 0, 0x05, KRAN_NIBBLE_KEY, nibbles,
     [](int i) {
         static const int out[4] = {0x3A, 0x33, 0xA3, 0xAB};
         return i >= 32 && i < 36 ? out[i - 32] : nibbles(i);
     }},
    {"nibble_key_high_value_bits_ignored", 0, 32, 4, 1, 0, 0, 0xF5, KRAN_NIBBLE_KEY | 0x78, nibbles,
     [](int i) {
         static const int out[4] = {0x3A, 0x33, 0xA3, 0xAB};
         return i >= 32 && i < 36 ? out[i - 32] : nibbles(i);
     }},
    {"zero_rows", 0, 32, 16, 0, 0, 0, 0, KRAN_COPY, rising, rising},
    {"zero_width", 0, 32, 0, 5, 0, 0, 0, KRAN_FILL, rising, rising},
};

struct Ort {
    const char* name;
    uint32_t base;
};

// Main RAM, a row crossing from bank 1 into bank 2, plain I/O registers (the
// sprite attribute table), the window bank and SD-RAM.
const Ort orte[] = {
    {"ram", 0x001000},    {"ram_bank_cross", 0x01FFD8}, {"io_plain", 0x00C300},
    {"window", 0xFD1000}, {"sdram", 0x100000},          {"sdram_top", 0xFCFFA0},
};

void PrintTo(const Fall& f, std::ostream* os) { *os << f.name; }
void PrintTo(const Ort& o, std::ostream* os) { *os << o.name; }

class KranOp : public KK, public ::testing::WithParamInterface<std::tuple<Fall, Ort>> {};

TEST_P(KranOp, GivesTheBytesOfTheTable) {
    const Fall& f = std::get<0>(GetParam());
    const uint32_t b = std::get<1>(GetParam()).base;
    for (int i = 0; i < 96; ++i) wr(b + i, uint8_t(f.init(i)));
    const uint32_t src = f.src < 0 ? 0xFFFFFF : b + f.src;
    kran(job(src, b + f.dst, f.w, f.rows, f.ss, f.ds, f.value, f.mode));
    for (int i = 0; i < 96; ++i) EXPECT_EQ(rd(b + i), f.want(i)) << "byte " << i;
    EXPECT_EQ(rd(0xC610), KRAN_DONE);
}

INSTANTIATE_TEST_SUITE_P(Cases, KranOp,
                         ::testing::Combine(::testing::ValuesIn(faelle), ::testing::ValuesIn(orte)),
                         [](const auto& i) {
                             return std::string(std::get<0>(i.param).name) + "_" +
                                    std::get<1>(i.param).name;
                         });

// ---- whole jobs ------------------------------------------------------------

TEST_F(KK, FillsABitmap) {
    m->ram[0x10000 + 320 * 240] = 0x42;
    kran(job(0, 0x10000, 320, 240, 320, 320, 0x0E, KRAN_FILL));
    EXPECT_EQ(m->ram[0x10000], 0x0E);
    EXPECT_EQ(m->ram[0x10000 + 320 * 240 - 1], 0x0E);
    EXPECT_EQ(m->ram[0x10000 + 320 * 240], 0x42);
    EXPECT_EQ(m->ram[0xFFFF], 0);
}

TEST_F(KK, AddressesWrapAt24Bits) {
    // A row from $FFFFF8 runs through ROM (dropped) into bank 0 $0000.
    const uint8_t rom = m->rom_ff[3][0x3FFF];
    kran(job(0, 0xFFFFF8, 16, 1, 0, 0, 0x5C, KRAN_FILL));
    EXPECT_EQ(m->rom_ff[3][0x3FFF], rom);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(m->ram[i], 0x5C) << i;
    EXPECT_EQ(m->ram[8], 0);
    // A source row read across the top: ROM bytes, then RAM.
    kran(job(0xFFFFFE, 0x3000, 4, 1, 0, 0, 0, KRAN_COPY));
    EXPECT_EQ(m->ram[0x3000], m->rom_ff[3][0x3FFE]);
    EXPECT_EQ(m->ram[0x3001], m->rom_ff[3][0x3FFF]);
    EXPECT_EQ(m->ram[0x3002], 0x5C);
    // A negative stride from row 0 at $000010 wraps to $FFFFF0 and $FFFFD0
    // (ROM, dropped).
    const uint8_t top = m->rom_ff[3][0x3FF0];
    kran(job(0, 0x000010, 4, 3, 0, -32, 0x66, KRAN_FILL));
    EXPECT_EQ(m->ram[0x10], 0x66);
    EXPECT_EQ(m->ram[0x13], 0x66);
    EXPECT_EQ(m->rom_ff[3][0x3FF0], top);
    // Row 2 of $FF2000 with stride $7FF8 lies past the top: $001FF0.
    kran(job(0, 0xFF2000, 1, 3, 0, 0x7FF8, 0x99, KRAN_FILL));
    EXPECT_EQ(m->ram[0x1FF0], 0x99);
}

TEST_F(KK, ReachesDevicesThroughTheBus) {
    // Sprite data port: one byte per row into $C402 (stride 0) advances the
    // port address each time.
    for (int i = 0; i < 8; ++i) m->ram[0x2000 + i] = uint8_t(0x10 + i);
    wr(0xC400, 0x20);
    wr(0xC401, 0x01);
    kran(job(0x2000, 0xC402, 1, 8, 1, 0, 0, KRAN_COPY));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(m->vid.sprite_mem[0x120 + i], 0x10 + i) << i;
    EXPECT_EQ(rd(0xC400), 0x28);
    // Window bank.
    kran(job(0, 0xFD0000, 256, 2, 0, 0x100, 0xAB, KRAN_FILL));
    EXPECT_EQ(m->window[0], 0xAB);
    EXPECT_EQ(m->window[0x1FF], 0xAB);
    EXPECT_EQ(m->window[0x200], 0);
    // ROM writes are dropped: kernel ROM in bank 0 and the bank $FF images.
    const uint8_t k = m->kern_rom[0x1000], f = m->rom_ff[1][0x123];
    kran(job(0, 0x00D000, 16, 1, 0, 0, 0x00, KRAN_FILL));
    kran(job(0, 0xFF4123, 1, 1, 0, 0, 0x00, KRAN_FILL));
    EXPECT_EQ(m->kern_rom[0x1000], k);
    EXPECT_EQ(m->rom_ff[1][0x123], f);
    // Video registers take the job's bytes as CPU writes: a palette commit
    // through port A, three times.
    m->ram[0x2100] = 0x08; // red 8
    wr(0xC008, 10);
    wr(0xC009, 0x00);
    kran(job(0x2100, 0xC00A, 1, 3, 0, 0, 0, KRAN_COPY));
    EXPECT_EQ(m->vid.palette[12], 0x880000u);
    EXPECT_EQ(m->vid.pal_index_a, 13);
}

TEST_F(KK, WithoutSdramReadsFFAndDropsWrites) {
    m_free(m);
    m = m_new(TEST_ROMS, false);
    ASSERT_NE(m, nullptr);
    kran(job(0x100000, 0x3000, 4, 1, 0, 0, 0, KRAN_COPY));
    kran(job(0x3000, 0x100000, 4, 1, 0, 0, 0, KRAN_COPY));
    EXPECT_EQ(m->ram[0x3000], 0xFF);
    EXPECT_EQ(m->ram[0x3003], 0xFF);
    EXPECT_EQ(rd(0x100000), 0xFF);
}

// ---- control, done flag and interrupt ---------------------------------------

TEST_F(KK, ControlBitsAndDoneFlag) {
    EXPECT_EQ(rd(0xC610), 0);
    kran_regs(job(0, 0x3000, 1, 1, 0, 0, 0x01, KRAN_FILL));
    wr(0xC611, {0x00, 0x40, 0x00}); // list at $4000
    wr(0x4000, job(0, 0x3000, 1, 1, 0, 0, 0x02, KRAN_FILL | 0x80));
    EXPECT_EQ(rd(0xC611), 0x00);
    EXPECT_EQ(rd(0xC612), 0x40);

    wr(0xC610, 0x08); // clears only
    EXPECT_EQ(rd(0xC610), 0);
    EXPECT_EQ(m->ram[0x3000], 0);
    wr(0xC610, 0x01);
    EXPECT_EQ(m->ram[0x3000], 1);
    EXPECT_EQ(rd(0xC610), 2);
    wr(0xC610, 0x00); // nothing
    EXPECT_EQ(rd(0xC610), 2);
    wr(0xC610, 0x08);
    EXPECT_EQ(rd(0xC610), 0);
    m->ram[0x3000] = 0;
    wr(0xC610, 0x09); // clear, then job, then set
    EXPECT_EQ(m->ram[0x3000], 1);
    EXPECT_EQ(rd(0xC610), 2);
    wr(0xC610, 0x03); // register job, then the list
    EXPECT_EQ(m->ram[0x3000], 2);
    // The write is not stored: the job registers read back unchanged.
    EXPECT_EQ(rd(0xC60E), 0x01);
    EXPECT_EQ(rd(0xC60F), KRAN_FILL);
    m_reset(m, false);
    EXPECT_EQ(rd(0xC610), 0);
    EXPECT_EQ(rd(0xC60E), 0);
    // A job that moves nothing still sets done.
    wr(0xC610, 0x01);
    EXPECT_EQ(rd(0xC610), 2);
}

TEST_F(KK, DoneRaisesTheInterruptWhenEnabled) {
    kran(job(0, 0x3000, 1, 1, 0, 0, 0, KRAN_FILL));
    EXPECT_FALSE(m_irq(m));
    wr(0xC614, 0x01);
    EXPECT_TRUE(m_irq(m));
    wr(0xC610, 0x08);
    EXPECT_FALSE(m_irq(m));
    // End to end: the CPU starts the job and takes the interrupt.
    wr(0xC610, 0x08);
    code(0x0400, {0x58, 0xA9, 0x01, 0x8D, 0x10, 0xC6, 0x80, 0xFE}); // cli; lda #1; sta $C610; bra *
    m_frame(m);
    EXPECT_GT(m->ram[K_IRQ], 0);
    EXPECT_EQ(rd(0xC610), 2);
}

// ---- lists ---------------------------------------------------------------

TEST_F(KK, ListStopsAtTheEndMark) {
    wr(0xC611, {0x00, 0x00, 0x01}); // $010000
    wr(0x10000, job(0, 0x3000, 1, 1, 0, 0, 0xE1, KRAN_FILL | 0x80));
    wr(0x10010, job(0, 0x3001, 1, 1, 0, 0, 0xE2, KRAN_FILL | 0x80));
    wr(0xC610, 0x02);
    EXPECT_EQ(m->ram[0x3000], 0xE1);
    EXPECT_EQ(m->ram[0x3001], 0);
    EXPECT_EQ(rd(0xC610), 2);
}

TEST_F(KK, ListWithoutEndMarkStopsAfter4096Records) {
    // 4097 records at $10000 (one more than the limit), record n setting
    // byte $30000 + n.
    for (uint32_t n = 0; n < 4097; ++n)
        wr(0x10000 + 16 * n, job(0, 0x30000 + n, 1, 1, 0, 0, 1, KRAN_FILL));
    wr(0xC611, {0x00, 0x00, 0x01});
    wr(0xC610, 0x02);
    EXPECT_EQ(m->ram[0x30000], 1);
    EXPECT_EQ(m->ram[0x30000 + 4095], 1);
    EXPECT_EQ(m->ram[0x30000 + 4096], 0);
}

TEST_F(KK, ListIsReadThroughTheBus) {
    // Records in SD-RAM and in the window bank, beyond main RAM.
    wr(0x123450, job(0, 0x3000, 2, 1, 0, 0, 0x71, KRAN_FILL));
    wr(0x123460, job(0, 0x3002, 1, 1, 0, 0, 0x72, KRAN_FILL | 0x80));
    wr(0xC611, {0x50, 0x34, 0x12});
    wr(0xC610, 0x02);
    EXPECT_EQ(m->ram[0x3000], 0x71);
    EXPECT_EQ(m->ram[0x3001], 0x71);
    EXPECT_EQ(m->ram[0x3002], 0x72);
    wr(0xFD0100, job(0, 0x3003, 1, 1, 0, 0, 0x73, KRAN_FILL | 0x80));
    wr(0xC611, {0x00, 0x01, 0xFD});
    wr(0xC610, 0x02);
    EXPECT_EQ(m->ram[0x3003], 0x73);
}

TEST_F(KK, ListAddressWrapsAt24Bits) {
    // The list at $FFFFF0: the first record is ROM (a job of the ROM's
    // bytes, whatever it does), the second comes from bank 0 $0000.
    for (int i = 0; i < 16; ++i) m->rom_ff[3][0x3FF0 + i] = 0; // an empty copy job, no end mark
    wr(0x0000, job(0, 0x3000, 1, 1, 0, 0, 0x3C, KRAN_FILL | 0x80));
    wr(0xC611, {0xF0, 0xFF, 0xFF});
    wr(0xC610, 0x02);
    EXPECT_EQ(m->ram[0x3000], 0x3C);
}

TEST_F(KK, JobWritingTheControlRegisterStartsNothing) {
    // The register job fills $C60E-$C610 with 3: the job value and mode
    // registers change under it and the $C610 write from inside the job
    // must not start it again.
    kran(job(0, 0xC60E, 3, 1, 0, 0, 0x03, KRAN_FILL));
    EXPECT_EQ(rd(0xC60E), 0x03);
    EXPECT_EQ(rd(0xC60F), 0x03);
    EXPECT_EQ(rd(0xC610), 2);
    // A list that points at itself through $C611 and writes $C610 = $0A
    // from its record: the done flag is cleared inside, set at the end.
    wr(0xC611, {0x00, 0x50, 0x00});
    wr(0x5000, job(0x5100, 0xC610, 1, 1, 0, 0, 0x0A, KRAN_FILL | 0x80));
    wr(0xC610, 0x02);
    EXPECT_EQ(rd(0xC610), 2);
    // A job that writes "run the register job" into $C610 runs once; it
    // does not start itself again without end.
    kran(job(0, 0xC610, 1, 4, 0, 0, 0x03, KRAN_FILL));
    EXPECT_EQ(rd(0xC610), 2);
}

TEST_F(KK, AnyJobRecordsAreSafe) {
    // Random records (kept to small blocks so the test is quick) at random
    // 24-bit addresses, including I/O, ROM and the wrap at the top, as a
    // register job and as a list of 4096 records. The list sits in the bank
    // $FF ROM so that no job can rewrite a later record into a huge one.
    uint32_t s = 777;
    auto zufall = [&s]() {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    };
    uint8_t* liste = &m->rom_ff[0][0]; // $FF0000-$FFFFFF, 4096 records
    for (uint32_t n = 0; n < 4096; ++n) {
        uint8_t* r = liste + 16 * n;
        for (int i = 0; i < 16; ++i) r[i] = uint8_t(zufall());
        r[7] = 0;
        r[6] &= 63; // width < 64
        r[9] = 0;
        r[8] &= 15;               // rows < 16
        r[15] &= 0x7F;            // no end mark
        if (n % 7 == 0) r[5] = 0; // often bank 0: I/O page and RAM
    }
    kran_regs(std::vector<uint8_t>(liste + 16, liste + 32));
    wr(0xC611, {0x00, 0x00, 0xFF});
    wr(0xC610, 0x03);
    EXPECT_EQ(rd(0xC610) & ~KRAN_DONE, 0);
    m_frame(m); // the machine still runs
}

} // namespace
