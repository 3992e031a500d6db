// Machine state files: a loaded machine runs on as the saved one would, and
// every file that cannot be taken as it stands is refused with the running
// machine left exactly as it was.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "hilfe.h"

namespace {

constexpr size_t HEADER = 40;

// The checksum of the file format (FNV-1a over 8-byte words, then bytes),
// so that a test can make a file whose only fault is the one it plants.
uint64_t summe(const uint8_t* p, size_t n) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (; n >= 8; n -= 8, p += 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0x100000001B3ull;
    }
    for (; n; --n, ++p) h = (h ^ *p) * 0x100000001B3ull;
    return h;
}
void neu_summieren(std::vector<uint8_t>& f) {
    const uint64_t h = summe(f.data() + HEADER, f.size() - HEADER);
    for (int i = 0; i < 8; ++i) f[32 + i] = uint8_t(h >> (8 * i));
}

// The whole machine as bytes: the record and the SD-RAM behind it.
std::vector<uint8_t> abbild(const Machine* m) {
    std::vector<uint8_t> b(sizeof(Machine) + (m->sdram ? SDRAM_SIZE : 0));
    std::memcpy(b.data(), m, sizeof(Machine));
    if (m->sdram) std::memcpy(b.data() + sizeof(Machine), m->sdram, SDRAM_SIZE);
    return b;
}

// A busy machine on the test kernel: a timer interrupt every 700 ticks that
// the kernel counts, a sounding Orgel voice, keys waiting, a disk in drive 1.
class Zustand : public MachineTest {
protected:
    TempDir t;
    std::string platte, datei;
    void SetUp() override {
        MachineTest::SetUp();
        platte = t / "d.img";
        datei = t / "z.tzs";
        write_file(platte, std::vector<uint8_t>(64 * 512, 0x5A));
        ASSERT_TRUE(m_mount(m, 1, platte.c_str()));
        beleben(m);
    }
    void beleben(Machine* x) {
        for (uint32_t i = 0; i < 3; ++i)
            x->ram[0x1000 + i] = std::vector<uint8_t>{0x58, 0x80, 0xFE}[i];
        x->ram[K_START] = 0x00;
        x->ram[K_START + 1] = 0x10; // cli; bra *
        x->audio_on = 1;
        bus_wr(x, 0xC114, 0xBC);
        bus_wr(x, 0xC115, 0x02);
        bus_wr(x, 0xC116, 1);
        bus_wr(x, 0xC105, 2);
        bus_wr(x, 0xC500, 0x00);
        bus_wr(x, 0xC501, 0x20);
        bus_wr(x, 0xC505, 0x22);
        bus_wr(x, 0xC506, 0xA8);
        bus_wr(x, 0xC504, 0x21);
        m_key(x, false, 0x1C, 0);
        for (int i = 0; i < 10; ++i) m_frame(x);
    }
    bool speichern(Machine* x) {
        char err[300];
        const bool ok = m_save_state(x, datei.c_str(), err, sizeof err);
        EXPECT_TRUE(ok) << err;
        return ok;
    }
};

TEST_F(Zustand, LoadedMachineRunsOnLikeTheSavedOne) {
    ASSERT_TRUE(speichern(m));
    Machine* b = m_new(TEST_ROMS, false); // even without SD-RAM of its own
    ASSERT_NE(b, nullptr);
    b->audio_on = 1; // the host's choice, which a load keeps
    char err[300];
    ASSERT_TRUE(m_load_state(b, datei.c_str(), err, sizeof err)) << err;
    ASSERT_NE(b->sdram, nullptr);
    EXPECT_EQ(b->drive[1].sectors, 64u);
    int16_t ta[4096 * 2], tb[4096 * 2];
    for (int f = 0; f < 40; ++f) {
        m_frame(m);
        m_frame(b);
        ASSERT_EQ(std::memcmp(m->framebuf, b->framebuf, sizeof m->framebuf), 0) << "frame " << f;
        ASSERT_EQ(std::memcmp(m->ram, b->ram, RAM_SIZE), 0) << "frame " << f;
        const int na = m_audio_read(m, ta, 4096), nb = m_audio_read(b, tb, 4096);
        ASSERT_EQ(na, nb) << "frame " << f;
        ASSERT_EQ(std::memcmp(ta, tb, size_t(na) * 4), 0) << "frame " << f;
        ASSERT_EQ(m->cpu.cycles, b->cpu.cycles);
    }
    EXPECT_GT(m->ram[K_IRQ], 10); // the timer interrupt really ran
    m_free(b);
}

// ---- refused files -------------------------------------------------------

struct Verdorben {
    const char* name;
    void (*aendern)(std::vector<uint8_t>&);
    const char* meldung; // part of the message
};

const Verdorben verdorben[] = {
    {"second_version", [](std::vector<uint8_t>& f) { f[8] = 2; }, "hat Version 2"},
    {"flipped_record_byte", [](std::vector<uint8_t>& f) { f[HEADER + 5000] ^= 0x01; },
     "Pruefsumme"},
    {"flipped_last_byte", [](std::vector<uint8_t>& f) { f.back() ^= 0x80; }, "Pruefsumme"},
    {"flipped_checksum", [](std::vector<uint8_t>& f) { f[35] ^= 0x10; }, "Pruefsumme"},
    {"other_machine_size", [](std::vector<uint8_t>& f) { f[17] ^= 0x01; }, "Maschine von"},
    {"other_byte_order", [](std::vector<uint8_t>& f) { std::swap(f[12], f[15]); }, "Bytefolge"},
    {"truncated", [](std::vector<uint8_t>& f) { f.resize(f.size() - 1); }, "abgeschnitten"},
    {"truncated_header", [](std::vector<uint8_t>& f) { f.resize(20); }, "abgeschnitten"},
    {"byte_appended", [](std::vector<uint8_t>& f) { f.push_back(0); }, "zu viel"},
    {"foreign",
     [](std::vector<uint8_t>& f) {
         f.assign({0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0});
     },
     "keine Zustandsdatei"},
    {"empty", [](std::vector<uint8_t>& f) { f.clear(); }, "keine Zustandsdatei"},
    // Valid checksums over fields a device would run off with.
    {"key_queue_overrun",
     [](std::vector<uint8_t>& f) {
         const int32_t n = 1000;
         std::memcpy(&f[HEADER + offsetof(Machine, key_count)], &n, 4);
         neu_summieren(f);
     },
     "Tastenpuffer"},
    {"audio_divisor",
     [](std::vector<uint8_t>& f) {
         const int32_t n = -1;
         std::memcpy(&f[HEADER + offsetof(Machine, audio_count)], &n, 4);
         neu_summieren(f);
     },
     "Tonmittel"},
    {"section_cut_short",
     [](std::vector<uint8_t>& f) {
         f.resize(f.size() - 1);
         const uint64_t n = f.size();
         for (int i = 0; i < 8; ++i) f[24 + i] = uint8_t(n >> (8 * i));
         neu_summieren(f);
     },
     "beschaedigt"},
};

class Verweigert : public Zustand, public ::testing::WithParamInterface<Verdorben> {};

TEST_P(Verweigert, MachineStaysAsItWas) {
    ASSERT_TRUE(speichern(m));
    std::vector<uint8_t> f = read_file(datei);
    GetParam().aendern(f);
    write_file(datei, f);
    m_frame(m);
    const std::vector<uint8_t> vorher = abbild(m);
    char err[300] = "";
    EXPECT_FALSE(m_load_state(m, datei.c_str(), err, sizeof err));
    EXPECT_NE(std::strstr(err, GetParam().meldung), nullptr) << err;
    EXPECT_TRUE(abbild(m) == vorher) << "the machine changed";
}

INSTANTIATE_TEST_SUITE_P(Dateien, Verweigert, ::testing::ValuesIn(verdorben),
                         [](const auto& i) { return std::string(i.param.name); });

// The disk a state names must be the very file, unchanged.
struct PlattenFall {
    const char* name;
    void (*aendern)(const std::string& pfad);
    const char* meldung;
};

const PlattenFall platten_faelle[] = {
    {"byte_changed",
     [](const std::string& p) {
         FILE* f = std::fopen(p.c_str(), "r+b");
         std::fseek(f, 700, SEEK_SET);
         std::fputc(0x11, f);
         std::fclose(f);
     },
     "geaendert"},
    {"grown", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 65 * 512), 0); },
     "geaendert"},
    {"replaced_by_a_copy",
     [](const std::string& p) {
         const std::vector<uint8_t> d = read_file(p);
         ASSERT_EQ(std::remove(p.c_str()), 0);
         write_file(p, d);
     },
     "nicht mehr die Datei"},
    {"removed", [](const std::string& p) { ASSERT_EQ(std::remove(p.c_str()), 0); },
     "nicht beschreibbar"},
    {"made_read_only", [](const std::string& p) { ASSERT_EQ(chmod(p.c_str(), 0444), 0); },
     "nicht beschreibbar"},
};

class PlatteGeaendert : public Zustand, public ::testing::WithParamInterface<PlattenFall> {};

TEST_P(PlatteGeaendert, IsRefused) {
    if (GetParam().aendern == platten_faelle[4].aendern && geteuid() == 0)
        GTEST_SKIP() << "root may write a read-only file";
    ASSERT_TRUE(speichern(m));
    Machine* b = m_new(TEST_ROMS, true);
    ASSERT_NE(b, nullptr);
    GetParam().aendern(platte);
    const std::vector<uint8_t> vorher = abbild(b);
    char err[300] = "";
    EXPECT_FALSE(m_load_state(b, datei.c_str(), err, sizeof err));
    EXPECT_NE(std::strstr(err, GetParam().meldung), nullptr) << err;
    EXPECT_TRUE(abbild(b) == vorher);
    m_free(b);
}

INSTANTIATE_TEST_SUITE_P(Laufwerk, PlatteGeaendert, ::testing::ValuesIn(platten_faelle),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Zustand, LoadReplacesWhatTheMachineHeld) {
    ASSERT_TRUE(speichern(m));
    // Another disk and a module in the running machine: after the load the
    // drives and the slot are those of the state, and the old disk is closed.
    const std::string andere = t / "e.img";
    write_file(andere, std::vector<uint8_t>(8 * 512, 1));
    write_file(t / "m.mod", std::vector<uint8_t>(100, 0xEA));
    Machine* b = m_new(TEST_ROMS, true);
    ASSERT_TRUE(m_mount(b, 2, andere.c_str()));
    ASSERT_TRUE(m_insert_module(b, (t / "m.mod").c_str()));
    char err[300];
    ASSERT_TRUE(m_load_state(b, datei.c_str(), err, sizeof err)) << err;
    EXPECT_LT(b->drive[2].fd, 0);
    EXPECT_LT(b->drive[0].fd, 0);
    EXPECT_FALSE(b->module_present);
    EXPECT_EQ(b->disk_status, m->disk_status);
    char voll[PATH_MAX];
    ASSERT_NE(realpath(platte.c_str(), voll), nullptr);
    EXPECT_STREQ(b->drive[1].path, voll);
    m_free(b);
}

TEST_F(Zustand, FailedSaveLeavesTheOldFile) {
    ASSERT_TRUE(speichern(m));
    const std::vector<uint8_t> alt = read_file(datei);
    char err[300] = "";
    EXPECT_FALSE(m_save_state(m, (t / "fehlt/z.tzs").c_str(), err, sizeof err));
    EXPECT_NE(std::strstr(err, "nicht schreibbar"), nullptr) << err;
    // A pipe under the name is refused, not replaced by a file.
    const std::string rohr = t / "rohr";
    ASSERT_EQ(mkfifo(rohr.c_str(), 0600), 0);
    EXPECT_FALSE(m_save_state(m, rohr.c_str(), err, sizeof err));
    EXPECT_NE(std::strstr(err, "keine gewoehnliche Datei"), nullptr) << err;
    struct stat st;
    ASSERT_EQ(stat(rohr.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(std::remove(rohr.c_str()), 0);
    // A drive whose file was replaced since it was mounted cannot be named.
    const std::vector<uint8_t> d = read_file(platte);
    ASSERT_EQ(std::remove(platte.c_str()), 0);
    write_file(platte, d);
    EXPECT_FALSE(m_save_state(m, datei.c_str(), err, sizeof err));
    EXPECT_NE(std::strstr(err, "verschoben oder ersetzt"), nullptr) << err;
    EXPECT_TRUE(read_file(datei) == alt);
    // No temporary file stays behind.
    std::vector<std::string> namen;
    if (DIR* d = opendir(t.path.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') namen.push_back(e->d_name);
        closedir(d);
    }
    EXPECT_EQ(namen.size(), 2u);
}

} // namespace
