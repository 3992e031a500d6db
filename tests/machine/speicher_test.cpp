// Storage: disk controller, module slot with its save file, TAL loader and
// fread_all.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "hilfe.h"

namespace {

// Image with sector i filled with the byte i + 1.
std::vector<uint8_t> bild(int sectors, int rest = 0) {
    // The extra bytes in rest form an incomplete last sector, which goes on with the next fill
    // value.
    std::vector<uint8_t> d(size_t(sectors) * 512 + size_t(rest));
    for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(i / 512 + 1);
    return d;
}

class Disk : public MachineTest {
protected:
    TempDir t;
    // Sets all parameters first, because the write to $C900 is what runs the command. The sector
    // number goes out low byte first. In these tests command 1 reads and command 2 writes.
    void befehl(uint8_t drive, uint32_t sector, uint8_t buf, uint8_t count, uint8_t cmd) {
        io(0xC901, drive);
        for (int i = 0; i < 4; ++i) io(uint16_t(0xC902 + i), uint8_t(sector >> (8 * i)));
        io(0xC90C, buf);
        io(0xC90D, count);
        io(0xC900, cmd);
    }
    // Bit 1 of the status tells how the latest command ended, so read it before sending another
    // one.
    bool fehler() { return (io(0xC900) & 2) != 0; }
    // Selects the drive as a side effect and leaves it selected. Tests can mix this with befehl
    // because befehl writes the drive register anew each time.
    uint32_t sektoren(uint8_t drive) {
        io(0xC901, drive);
        return uint32_t(io(0xC908)) | uint32_t(io(0xC909)) << 8 | uint32_t(io(0xC90A)) << 16 |
               uint32_t(io(0xC90B)) << 24;
    }
    std::string platte(const std::string& name, int sectors, int rest = 0) {
        write_file(t / name, bild(sectors, rest));
        return t / name;
    }
};

// ---- buffer range ---------------------------------------------------------------------

struct Bereich {
    uint8_t buf, count;
    // Where clamping must cut the transfer: with buf 14 and count 5, buffers 14 and 15 get data,
    // so first is 14 and n is 2.
    int first, n; // buffers that receive sectors
};

class DiskRange : public Disk, public ::testing::WithParamInterface<Bereich> {};

TEST_P(DiskRange, ClampsToSixteenBuffers) {
    const Bereich& b = GetParam();
    // The largest transfer reads sectors 4 to 19, well inside 32, so the end of the disk plays no
    // part here.
    ASSERT_TRUE(m_mount(m, 1, platte("d.img", 32).c_str()));
    // The marker 0xEE cannot be mistaken for data, since the sectors read here hold values from 5
    // to 20.
    std::memset(m->sector_buf, 0xEE, sizeof m->sector_buf);
    befehl(1, 4, b.buf, b.count, 1);
    EXPECT_FALSE(fehler());
    for (int i = 0; i < SECTOR_BUFS; ++i) {
        const bool drin = i >= b.first && i < b.first + b.n;
        // Sector s is filled with s + 1 and reading starts at sector 4, so buffer first + k must
        // hold 5 + k.
        const uint8_t soll = drin ? uint8_t(4 + (i - b.first) + 1) : 0xEE;
        EXPECT_EQ(m->sector_buf[i][0], soll) << "buffer " << i;
        EXPECT_EQ(m->sector_buf[i][511], soll) << "buffer " << i;
    }
}

// The rows cover both ends of the rule: a count of 0 acts as 1, a count of 255 is cut to the 16
// buffers, and buffer number 0x1F counts as 15 because the upper bits are dropped.
INSTANTIATE_TEST_SUITE_P(Disk, DiskRange,
                         ::testing::Values(Bereich{15, 4, 15, 1}, Bereich{0, 0, 0, 1},
                                           Bereich{14, 5, 14, 2}, Bereich{0, 16, 0, 16},
                                           Bereich{3, 2, 3, 2}, Bereich{0x1F, 1, 15, 1},
                                           Bereich{0, 255, 0, 16}),
                         [](const auto& i) {
                             // The names are built from buf and count, so two rows with the same
                             // pair would collide.
                             return "buf" + std::to_string(i.param.buf) + "_n" +
                                    std::to_string(i.param.count);
                         });

TEST_F(Disk, WindowShowsSelectedBuffer) {
    m->sector_buf[3][0] = 0x11;
    m->sector_buf[3][511] = 0x22;
    io(0xC90C, 0x13); // only bits 0-3 count
    EXPECT_EQ(io(0xCA00), 0x11);
    // The window is 512 bytes long, $CA00 to $CBFF, and so shows one whole sector buffer.
    EXPECT_EQ(io(0xCBFF), 0x22);
    io(0xCA10, 0x33);
    EXPECT_EQ(m->sector_buf[3][0x10], 0x33);
}

// ---- reading and writing ---------------------------------------------------------------

TEST_F(Disk, ReadPastEndFails) {
    ASSERT_TRUE(m_mount(m, 0, platte("d.img", 10, 100).c_str())); // partial sector ignored
    EXPECT_EQ(sektoren(0), 10u);
    // With 10 sectors, numbers 0 to 9 are valid. Sector 10 is where the 100 spare bytes lie, and
    // it must fail like any other sector past the end.
    befehl(0, 10, 0, 1, 1);
    EXPECT_TRUE(fehler());
    befehl(0, 9, 0, 1, 1);
    EXPECT_FALSE(fehler());
    EXPECT_EQ(m->sector_buf[0][0], 10);
    befehl(0, 9, 0, 2, 1); // second sector past the end
    EXPECT_TRUE(fehler());
    // In 32 bits 0xFFFFFFFF + 2 would wrap to 1, which looks like a range inside the disk.
    befehl(0, 0xFFFFFFFF, 0, 2, 1); // no wrap of sector + count
    EXPECT_TRUE(fehler());
}

TEST_F(Disk, BadCommandsSetError) {
    ASSERT_TRUE(m_mount(m, 1, platte("d.img", 4).c_str()));
    befehl(1, 0, 0, 1, 3); // unknown command
    EXPECT_TRUE(fehler());
    // A good command clears the error bit. Without this step the next check could be seeing the
    // error of the unknown command.
    befehl(1, 0, 0, 1, 1);
    EXPECT_FALSE(fehler());
    befehl(2, 0, 0, 1, 1); // empty drive
    EXPECT_TRUE(fehler());
    befehl(3, 0, 0, 1, 1); // no such drive
    EXPECT_TRUE(fehler());
    befehl(0xFF, 0, 0, 1, 2);
    EXPECT_TRUE(fehler());
}

TEST_F(Disk, WriteReachesFileBeforeCommandReturns) {
    const std::string p = platte("d.img", 8);
    ASSERT_TRUE(m_mount(m, 2, p.c_str()));
    for (int i = 0; i < 512; ++i) {
        // The two buffers get different patterns, so swapped or repeated sectors would show.
        m->sector_buf[5][i] = uint8_t(i * 7);
        m->sector_buf[6][i] = uint8_t(i * 3);
    }
    befehl(2, 3, 5, 2, 2);
    ASSERT_FALSE(fehler());
    // A separate handle sees the data at once.
    const std::vector<uint8_t> d = read_file(p);
    ASSERT_EQ(d.size(), 8u * 512);
    for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(d[3 * 512 + i], uint8_t(i * 7)) << i;
        ASSERT_EQ(d[4 * 512 + i], uint8_t(i * 3)) << i;
    }
    // The neighbours of the written range keep their fill values, 3 in sector 2 and 6 in sector 5.
    EXPECT_EQ(d[2 * 512], 3);
    EXPECT_EQ(d[5 * 512], 6);
    // Sector 7 is the last one, so a count of 2 runs past the end. The file must keep its size,
    // unlike a growable save file.
    befehl(2, 7, 0, 2, 2); // not growable: past the end
    EXPECT_TRUE(fehler());
    EXPECT_EQ(file_size(p), 8 * 512);
}

TEST_F(Disk, ReadOnlyImage) {
    // The running test program cannot be opened for writing (even by root),
    // so it mounts read-only.
    char exe[PATH_MAX];
    // readlink adds no terminating zero, so one byte is kept free for the one set below.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    const std::vector<uint8_t> vor = read_file(exe);
    ASSERT_TRUE(m_mount(m, 1, exe));
    // Bit 1 says that drive 1 holds an image, and bit 5, four places higher, that it is read-only.
    EXPECT_EQ(io(0xC906), 0x22);
    EXPECT_EQ(sektoren(1), uint32_t(vor.size() / 512));
    befehl(1, 0, 0, 1, 1);
    EXPECT_FALSE(fehler());
    EXPECT_EQ(0, std::memcmp(m->sector_buf[0], vor.data(), 512));
    // Changes the buffer first, so a write that got through would make the file differ from the
    // copy taken at the start.
    m->sector_buf[0][0] ^= 0xFF;
    befehl(1, 0, 0, 1, 2);
    EXPECT_TRUE(fehler());
    EXPECT_EQ(read_file(exe), vor);
}

TEST_F(Disk, StatusAndMediaChangedBits) {
    ASSERT_TRUE(m_mount(m, 1, platte("d.img", 2).c_str()));
    EXPECT_EQ(io(0xC906), 0x02);
    EXPECT_EQ(io(0xC907), 0x02);
    io(0xC906, 0xFF); // status is read-only
    EXPECT_EQ(io(0xC906), 0x02);
    // Writing a 1 to a change bit clears it. The tests write 0xFF to clear the bits of all drives.
    io(0xC907, 0x02);
    EXPECT_EQ(io(0xC907), 0x00);
    m_eject(m, 1);
    EXPECT_EQ(io(0xC907), 0x02);
    EXPECT_EQ(io(0xC906), 0x00);
    EXPECT_EQ(sektoren(1), 0u);
    io(0xC907, 0xFF);
    m_eject(m, 1); // empty drive: no change bit
    EXPECT_EQ(io(0xC907), 0x00);
    // A drive number that does not exist reads as zero sectors.
    EXPECT_EQ(sektoren(5), 0u);
    // Replacing an image: the new one counts, the change bit is set again.
    ASSERT_TRUE(m_mount(m, 1, platte("e.img", 2).c_str()));
    io(0xC907, 0xFF);
    ASSERT_TRUE(m_mount(m, 1, platte("f.img", 7).c_str()));
    EXPECT_EQ(sektoren(1), 7u);
    EXPECT_EQ(io(0xC907), 0x02);
}

TEST_F(Disk, MountFailuresChangeNothing) {
    ASSERT_TRUE(m_mount(m, 1, platte("d.img", 3).c_str()));
    // Starts with the change bit clear, so a failed mount that set it would be noticed.
    io(0xC907, 0xFF);
    // Comparing the descriptor shows that the old image was not closed and replaced along the way.
    const int fd = m->drive[1].fd;
    EXPECT_FALSE(m_mount(m, 1, (t / "fehlt.img").c_str()));
    EXPECT_FALSE(m_mount(m, 1, t.path.c_str())); // a folder
    // The file itself is good here, so the refusal comes from the drive number. m_eject must
    // ignore the same two numbers.
    EXPECT_FALSE(m_mount(m, 3, (t / "d.img").c_str()));
    EXPECT_FALSE(m_mount(m, -1, (t / "d.img").c_str()));
    m_eject(m, 3);
    m_eject(m, -1);
    EXPECT_EQ(m->drive[1].fd, fd);
    EXPECT_EQ(sektoren(1), 3u);
    EXPECT_EQ(io(0xC906), 0x02);
    EXPECT_EQ(io(0xC907), 0x00);
}

TEST_F(Disk, EmptyImageMountsWithNoSectors) {
    write_file(t / "leer.img", {});
    // An empty file is a valid image with no sectors. The mount succeeds, and the error appears
    // when a command asks for sector 0.
    ASSERT_TRUE(m_mount(m, 0, (t / "leer.img").c_str()));
    EXPECT_EQ(sektoren(0), 0u);
    befehl(0, 0, 0, 1, 1);
    EXPECT_TRUE(fehler());
}

// ---- module slot -----------------------------------------------------------------------

class Modul : public Disk {};

TEST_F(Modul, SaveFileIsGrowableDriveZero) {
    // A folder of its own shows that the save file is put next to the module, while module_name
    // keeps just the last part of the path.
    ASSERT_EQ(mkdir((t / "spiele").c_str(), 0700), 0);
    write_file(t / "spiele/held.mod", std::vector<uint8_t>(300, 0x42));
    ASSERT_TRUE(m_insert_module(m, (t / "spiele/held.mod").c_str()));
    const std::string sav = t / "spiele/held.sav";
    EXPECT_EQ(file_size(sav), 0);
    EXPECT_STREQ(m->module_name, "held.mod");
    EXPECT_TRUE(m->drive[0].growable);
    EXPECT_EQ(sektoren(0), 0u);
    // Bit 2 of the mailbox status tells the program that a module is present.
    EXPECT_EQ(io(0xC200) & 4, 4);
    EXPECT_EQ(bus_rd(m, 0x400000), 0x42);
    // 0x12B is 299, the last of the 300 module bytes.
    EXPECT_EQ(bus_rd(m, 0x40012B), 0x42);

    for (int i = 0; i < 512; ++i) m->sector_buf[2][i] = uint8_t(i ^ 0x5A);
    // The save file is still empty here. Writing sector 100 must extend it to 101 sectors, or
    // 51,712 bytes.
    befehl(0, 100, 2, 1, 2);
    ASSERT_FALSE(fehler());
    EXPECT_EQ(sektoren(0), 101u);
    EXPECT_EQ(file_size(sav), 101 * 512);
    // Empties the buffers, so the pattern checked next can have come from the file alone.
    std::memset(m->sector_buf, 0, sizeof m->sector_buf);
    befehl(0, 100, 0, 1, 1);
    EXPECT_FALSE(fehler());
    EXPECT_EQ(m->sector_buf[0][1], 1 ^ 0x5A);
    // Marks the buffer, so the zeros below prove that the read filled it and did not just skip it.
    std::memset(m->sector_buf[1], 0xEE, 512);
    befehl(0, 200, 1, 1, 1); // beyond the end: zeros, no error
    EXPECT_FALSE(fehler());
    EXPECT_EQ(m->sector_buf[1][0], 0);
    EXPECT_EQ(m->sector_buf[1][511], 0);

    befehl(0, 0xFFFFFFFF, 1, 1, 1); // the last sector number reads as zeros
    EXPECT_FALSE(fehler());
    // The sector count would have to become 0x100000000, which does not fit, so the write fails
    // and the size stays at 101.
    befehl(0, 0xFFFFFFFF, 1, 1, 2); // but the count cannot pass 32 bits
    EXPECT_TRUE(fehler());
    EXPECT_EQ(sektoren(0), 101u);

    // A second insert keeps the existing save file as it is.
    ASSERT_TRUE(m_insert_module(m, (t / "spiele/held.mod").c_str()));
    EXPECT_EQ(file_size(sav), 101 * 512);
    EXPECT_EQ(sektoren(0), 101u);
}

TEST_F(Modul, InsertResetsWarmAndEjectEmptiesDriveZero) {
    m->ram[0x4000] = 0x77;
    m->cpu.PC = 0x1234;
    // Puts a plain disk into drive 0 first. Inserting the module has to push it out in favour of
    // the save file.
    ASSERT_TRUE(m_mount(m, 0, platte("d.img", 2).c_str()));
    write_file(t / "a.mod", {1, 2, 3});
    ASSERT_TRUE(m_insert_module(m, (t / "a.mod").c_str()));
    EXPECT_EQ(m->cpu.PC, K_RESET_VEC);
    EXPECT_EQ(m->ram[0x4000], 0x77);
    io(0xC907, 0xFF);

    m_eject_module(m);
    EXPECT_EQ(m->module_present, 0);
    EXPECT_EQ(m->module_data, nullptr);
    EXPECT_STREQ(m->module_name, "");
    // Mask 0x11 takes the two status bits of drive 0, image present and read-only.
    EXPECT_EQ(io(0xC906) & 0x11, 0);
    EXPECT_EQ(io(0xC907), 0x01);
    EXPECT_EQ(io(0xC200) & 4, 0);
    // No module: eject does nothing, not even a reset.
    m->cpu.PC = 0x1234;
    m_eject_module(m);
    EXPECT_EQ(m->cpu.PC, 0x1234);
}

// The module goes in, but drive 0 is emptied (media-changed bit set) when
// the new save file cannot be used: neither a disk nor the previous
// module's save file may take the new module's saves.
TEST_F(Modul, UnusableSaveFileStillInsertsModule) {
    ASSERT_EQ(mkdir((t / "x.sav").c_str(), 0700), 0); // in the way of the save file
    write_file(t / "x.mod", {1});
    // A save path that would have to be cut is not used at all.
    std::string lang;
    while (lang.size() < SAVE_PATH_MAX) lang += "./";
    // Each "./" lengthens the path without leaving the folder. The file therefore lies in the
    // temporary folder as y.mod, and a save file, if one were made, would be y.sav beside it.
    const std::string modul_lang = t.path + "/" + lang + "y.mod";
    write_file(modul_lang, {2});
    write_file(t / "alt.mod", {3});
    const std::string alt_sav = t / "alt.sav";

    // Runs four cases: two modules whose save file cannot be used, each with a plain disk and with
    // the save file of another module in drive 0 beforehand.
    for (const std::string& modul : {std::string(t / "x.mod"), modul_lang}) {
        for (bool vorher_modul : {false, true}) {
            if (vorher_modul) {
                ASSERT_TRUE(m_insert_module(m, (t / "alt.mod").c_str()));
                ASSERT_TRUE(m->drive[0].growable);
            } else {
                ASSERT_TRUE(m_mount(m, 0, platte("d.img", 2).c_str()));
            }
            io(0xC907, 0xFF);
            ASSERT_TRUE(m_insert_module(m, modul.c_str())) << modul;
            EXPECT_EQ(m->module_present, 1);
            EXPECT_EQ(m->drive[0].growable, 0) << modul;
            EXPECT_EQ(sektoren(0), 0u) << modul;
            EXPECT_EQ(io(0xC906) & 0x11, 0) << modul;
            EXPECT_EQ(io(0xC907) & 1, 1) << modul;
            // A save written now fails and reaches no file.
            befehl(0, 0, 0, 1, 2);
            EXPECT_TRUE(fehler()) << modul;
            // file_size gives -1 for a missing file and 0 for an empty one. alt.sav does not exist
            // until alt.mod goes in for the first time.
            EXPECT_LE(file_size(alt_sav), 0) << modul; // absent or still empty
        }
    }
    // These checks see the state after the last pass, which inserted the module with the long
    // path.
    EXPECT_STREQ(m->module_name, "y.mod");
    EXPECT_STREQ(m->save_path, "");
    EXPECT_EQ(file_size(t / "y.sav"), -1);
}

TEST_F(Modul, NoModuleStartFlagShowsInMailbox) {
    m->no_module_start = 1;
    // Comparing the whole byte with 8 also shows that no loaded, start or module bit is set.
    EXPECT_EQ(io(0xC200), 8);
}

TEST_F(Modul, SizeLimits) {
    write_file(t / "voll.mod", std::vector<uint8_t>(MODULE_MAX, 0x01));
    // One byte over the limit is refused as a whole, not cut to fit.
    write_file(t / "gross.mod", std::vector<uint8_t>(MODULE_MAX + 1, 0x02));
    write_file(t / "leer.mod", {});
    ASSERT_TRUE(m_insert_module(m, (t / "voll.mod").c_str()));
    EXPECT_EQ(bus_rd(m, 0x7FFFFF), 0x01);
    EXPECT_FALSE(m_insert_module(m, (t / "gross.mod").c_str()));
    EXPECT_FALSE(m_insert_module(m, (t / "leer.mod").c_str()));
    EXPECT_FALSE(m_insert_module(m, (t / "fehlt.mod").c_str()));
    EXPECT_FALSE(m_insert_module(m, t.path.c_str()));
    // The refused files must leave the module in the slot and its data untouched; gross.mod would
    // have shown 0x02.
    EXPECT_STREQ(m->module_name, "voll.mod"); // the first one stays
    EXPECT_EQ(m->module_len, int32_t(MODULE_MAX));
    EXPECT_EQ(bus_rd(m, 0x400000), 0x01);

    neu(TEST_ROMS, false); // no SD-RAM: no modules
    EXPECT_FALSE(m_insert_module(m, (t / "voll.mod").c_str()));
    EXPECT_EQ(m->module_present, 0);
}

struct Namen {
    const char* pfad; // relative to the temporary folder (the working directory)
    const char* name;
    const char* sav;
};

class ModulNamen : public Disk, public ::testing::WithParamInterface<Namen> {
protected:
    char alt[PATH_MAX] = {};
    void SetUp() override {
        Disk::SetUp();
        // The working directory belongs to the whole process, so TearDown has to restore it for
        // the tests that follow.
        ASSERT_NE(getcwd(alt, sizeof alt), nullptr);
        ASSERT_EQ(chdir(t.path.c_str()), 0);
        // The dot in the folder name checks that the search for an extension stops at the last
        // separator.
        ASSERT_EQ(mkdir("ordner.x", 0700), 0);
    }
    void TearDown() override {
        ASSERT_EQ(chdir(alt), 0);
        Disk::TearDown();
    }
};

TEST_P(ModulNamen, NameAndSaveFile) {
    const Namen& n = GetParam();
    write_file(n.pfad, {9});
    ASSERT_TRUE(m_insert_module(m, n.pfad));
    EXPECT_STREQ(m->module_name, n.name);
    EXPECT_STREQ(m->save_path, n.sav);
    EXPECT_EQ(file_size(n.sav), 0);
    EXPECT_TRUE(m->drive[0].growable);
}

// Only the last extension is replaced, so spiel.v2.mod becomes spiel.v2.sav. A dot at the very
// start of the path is not an extension, and .mod becomes .mod.sav, but after a folder it is one,
// and ordner.x/.mod becomes ordner.x/.sav.
INSTANTIATE_TEST_SUITE_P(Modul, ModulNamen,
                         ::testing::Values(Namen{"modul", "modul", "modul.sav"},
                                           Namen{".mod", ".mod", ".mod.sav"},
                                           Namen{"spiel.v2.mod", "spiel.v2.mod", "spiel.v2.sav"},
                                           Namen{"ordner.x/spiel", "spiel", "ordner.x/spiel.sav"},
                                           Namen{"ordner.x/.mod", ".mod", "ordner.x/.sav"},
                                           Namen{"ordner.x/a.mod", "a.mod", "ordner.x/a.sav"}),
                         [](const auto& i) { return "fall" + std::to_string(i.index); });

TEST_F(Modul, BackslashCountsAsSeparator) {
    // On this host a backslash is an ordinary file name character; the
    // name and the save file are still cut at it.
    write_file(t / "x\\y.mod", {1});
    ASSERT_TRUE(m_insert_module(m, (t / "x\\y.mod").c_str()));
    EXPECT_STREQ(m->module_name, "y.mod");
    EXPECT_EQ(file_size(t / "x\\y.sav"), 0);
}

// ---- TAL loader ------------------------------------------------------------------------------

std::vector<uint8_t> tal(uint32_t addr, uint8_t flags, uint32_t len, size_t data,
                         uint8_t fill = 0xC3) {
    // The 16 byte header: three letters, version 1, a 24 bit address, the flags, three bytes that
    // come back through the mailbox, one more byte, and a 32 bit length. Address and length are
    // stored low byte first.
    std::vector<uint8_t> f = {'T',
                              'A',
                              'L',
                              1,
                              uint8_t(addr),
                              uint8_t(addr >> 8),
                              uint8_t(addr >> 16),
                              flags,
                              0xA1,
                              0xA2,
                              0xA3,
                              0xEE,
                              uint8_t(len),
                              uint8_t(len >> 8),
                              uint8_t(len >> 16),
                              uint8_t(len >> 24)};
    // The number of data bytes is separate from the length in the header, so tests can build files
    // that are too short or too long. The values count up from fill and wrap at 256.
    for (size_t i = 0; i < data; ++i) f.push_back(uint8_t(fill + i));
    return f;
}

class Loader : public Disk {
protected:
    bool laden(const std::vector<uint8_t>& f) {
        write_file(t / "p.tal", f);
        return m_load_program(m, (t / "p.tal").c_str());
    }
    uint32_t laenge() {
        return uint32_t(io(0xC208)) | uint32_t(io(0xC209)) << 8 | uint32_t(io(0xC20A)) << 16;
    }
};

TEST_F(Loader, MailboxFields) {
    EXPECT_EQ(io(0xC20B), 0);
    ASSERT_TRUE(laden(tal(0x021234, 0xFE, 4, 4)));
    // Address 0x021234 comes back as 0x34, 0x12, 0x02. Flags 0xFE have all bits but bit 0, the
    // start flag, so the load must not raise an NMI.
    const uint8_t soll[11] = {0x01, 0x34, 0x12, 0x02, 0xA1, 0xA2, 0xA3, 0xFE, 4, 0, 0};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(io(uint16_t(0xC200 + i)), soll[i]) << i;
    EXPECT_EQ(io(0xC20B), 1);
    EXPECT_EQ(m->ram[0x021234], 0xC3);
    EXPECT_EQ(m->ram[0x021237], 0xC6);
    EXPECT_EQ(m->cpu.nmi_pending, 0); // no start flag
    // Writing the loaded bit back acknowledges the program. $C20B is a separate mark that outlasts
    // this and the reset.
    io(0xC200, 1);
    EXPECT_EQ(io(0xC200), 0);
    m_reset(m, false);
    EXPECT_EQ(io(0xC20B), 1); // survives resets
}

TEST_F(Loader, ShortDataLoadsWhatIsThere) {
    ASSERT_TRUE(laden(tal(0x001000, 0, 1000, 600)));
    // The mailbox reports the 600 bytes that were loaded, not the 1000 the header promised.
    EXPECT_EQ(laenge(), 600u);
    EXPECT_EQ(m->ram[0x1000 + 599], uint8_t(0xC3 + 599));
    EXPECT_EQ(m->ram[0x1000 + 600], 0);
    ASSERT_TRUE(laden(tal(0x001000, 0, 10, 600, 0))); // longer file: length counts
    EXPECT_EQ(laenge(), 10u);
    // The second load stops after 10 bytes, so offset 10 still has 0xCD from the first one; going
    // on would have put 10 there.
    EXPECT_EQ(m->ram[0x1000 + 10], uint8_t(0xC3 + 10));
}

TEST_F(Loader, PlacesEveryByteByItsRules) {
    TempDir tm;
    write_file(tm / "m.mod", {0x10, 0x20});
    ASSERT_TRUE(m_insert_module(m, (tm / "m.mod").c_str()));
    ASSERT_TRUE(laden(tal(0x00C000, 0, 0x1000, 0x1000, 0))); // RAM under I/O and ROM
    EXPECT_EQ(m->ram[0xC000], 0);
    EXPECT_EQ(m->ram[0xCFFF], uint8_t(0xFFF));
    EXPECT_EQ(m->vid.vregs[0], 0);                 // not through the bus
    ASSERT_TRUE(laden(tal(0x03FFFE, 0, 4, 4, 1))); // RAM into SD-RAM
    // The block starts two bytes below the boundary: values 1 and 2 end up in RAM, 3 and 4 in
    // SD-RAM.
    EXPECT_EQ(m->ram[0x03FFFF], 2);
    EXPECT_EQ(m->sdram[0x040000], 3);
    ASSERT_TRUE(laden(tal(0xFF0000, 0, 16, 16, 1))); // ROM bank: nothing
    EXPECT_EQ(m->sdram[0xFF0000], 0);
    EXPECT_EQ(bus_rd(m, 0xFF0000), 0xB1);
    // The length counts bytes taken from the file, even when none of them could be stored.
    EXPECT_EQ(laenge(), 16u);
    ASSERT_TRUE(laden(tal(0xFD0000, 0, 2, 2, 1))); // bank $FD: SD-RAM
    EXPECT_EQ(m->sdram[0xFD0000], 1);
    EXPECT_EQ(m->window[0], 0);
    ASSERT_TRUE(laden(tal(0x400000, 0, 2, 2, 0x55))); // module bank protected
    EXPECT_EQ(m->sdram[0x400000], 0x10);
    // Byte 0 goes to $FEFFFF, the next 0x10000 bytes fall on bank $FF and are dropped, and byte
    // 0x10001, with the value 1, lands at $000000.
    ASSERT_TRUE(laden(tal(0xFEFFFF, 0, 0x10002, 0x10002, 0))); // through $FF to bank 0
    EXPECT_EQ(m->sdram[0xFEFFFF], 0);
    EXPECT_EQ(m->ram[0x0000], 1); // byte 0x10001 wraps to $000000
}

TEST_F(Loader, NoSdramSkipsHighBanks) {
    neu(TEST_ROMS, false);
    // The first byte goes to the top of RAM. The second would need SD-RAM and is dropped without
    // an error, but still counts in the length.
    ASSERT_TRUE(laden(tal(0x03FFFF, 0, 2, 2, 7)));
    EXPECT_EQ(m->ram[0x03FFFF], 7);
    EXPECT_EQ(laenge(), 2u);
}

TEST_F(Loader, ZeroLengthStillFillsMailbox) {
    ASSERT_TRUE(laden(tal(0x001000, 0, 0, 0)));
    EXPECT_EQ(io(0xC200) & 1, 1);
    EXPECT_EQ(laenge(), 0u);
}

TEST_F(Loader, BadFilesLoadNothing) {
    struct {
        const char* name;
        std::vector<uint8_t> f;
    } faelle[] = {
        {"empty", {}},
        {"15 bytes",
         [] {
             // The start flag is set in the three cases below that have a header, so a loader that
             // acted on it before checking the file would leave an NMI pending.
             auto f = tal(0x1000, 1, 0, 0);
             f.resize(15);
             return f;
         }()},
        {"magic",
         [] {
             auto f = tal(0x1000, 1, 4, 4);
             f[0] = 't';
             return f;
         }()},
        {"version",
         [] {
             auto f = tal(0x1000, 1, 4, 4);
             f[3] = 2;
             return f;
         }()},
    };
    for (const auto& c : faelle) {
        // All cases share one machine, so whatever a rejected file left behind would also show up
        // in the cases after it.
        EXPECT_FALSE(laden(c.f)) << c.name;
        EXPECT_EQ(m->ram[0x1000], 0) << c.name;
        EXPECT_EQ(io(0xC200), 0) << c.name;
        EXPECT_EQ(io(0xC20B), 0) << c.name;
        EXPECT_EQ(m->cpu.nmi_pending, 0) << c.name;
    }
    EXPECT_FALSE(m_load_program(m, (t / "fehlt.tal").c_str()));
    EXPECT_FALSE(m_load_program(m, t.path.c_str()));
}

TEST_F(Loader, StartFlagRaisesNmi) {
    m_frame(m); // the kernel idles
    ASSERT_TRUE(laden(tal(0x002000, 1, 1, 1)));
    EXPECT_EQ(m->cpu.nmi_pending, 1);
    m->line_phase = 0;
    run_cpu_until(m, 1); // the very next step is the NMI entry
    // The kernel image covers $C000 to $FFFF, so offset 0x3FEA is $FFEA, the NMI vector of the
    // 65816 in native mode, low byte first.
    EXPECT_EQ(m->cpu.PC, m->kern_rom[0x3FEA] | m->kern_rom[0x3FEB] << 8);
    m_frame(m);
    EXPECT_EQ(m->ram[K_NMI], 1);
    EXPECT_EQ(m->ram[K_NMI_POST], 3);
    // 3 is the loaded bit 1 plus the start bit 2. Each is cleared by writing it back as 1, so
    // writing 2 leaves 1.
    EXPECT_EQ(io(0xC200), 3); // until the program acknowledges
    io(0xC200, 2);
    EXPECT_EQ(io(0xC200), 1);
    io(0xC200, 0xFC); // other bits do nothing
    EXPECT_EQ(io(0xC200), 1);
}

// ---- fread_all ---------------------------------------------------------------------------------

TEST_F(Disk, FreadAll) {
    size_t n = 99;
    write_file(t / "a", {1, 2, 3});
    uint8_t* b = fread_all((t / "a").c_str(), &n);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(b[2], 3);
    // The buffer belongs to the caller and is released with free, not delete.
    std::free(b);
    write_file(t / "leer", {});
    // An empty file gives null just like a missing one, so a caller cannot tell the two apart.
    EXPECT_EQ(fread_all((t / "leer").c_str(), &n), nullptr);
    EXPECT_EQ(fread_all((t / "fehlt").c_str(), &n), nullptr);
    EXPECT_EQ(fread_all(t.path.c_str(), &n), nullptr);
}

} // namespace
