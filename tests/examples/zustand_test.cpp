// A machine state saved at frame 150 and loaded into a fresh machine: from
// there on both give the same picture frame by frame and the same sound
// sample by sample, for every example program and for a machine with a
// module and disks in use.
#include "talviren.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Ordner {
    std::string pfad;
    Ordner() {
        const char* t = std::getenv("TMPDIR");
        std::string muster = std::string(t && *t ? t : "/tmp") + "/talviren-zustand-XXXXXX";
        std::vector<char> b(muster.begin(), muster.end());
        b.push_back(0);
        if (mkdtemp(b.data())) pfad = b.data();
    }
    ~Ordner() {
        if (!pfad.empty()) std::system(("rm -rf '" + pfad + "'").c_str());
    }
    std::string operator/(const char* n) const { return pfad + "/" + n; }
};

// Runs the saved machine a and the loaded machine b side by side; the frame
// number where they part, or -1. `vorher` runs on both before each frame.
template <class F>
int vergleiche(Machine* a, Machine* b, int bilder, F vorher) {
    std::vector<int16_t> ta(4096 * 2), tb(4096 * 2);
    for (int f = 0; f < bilder; ++f) {
        vorher(a, f);
        vorher(b, f);
        m_frame(a);
        m_frame(b);
        if (std::memcmp(a->framebuf, b->framebuf, sizeof a->framebuf) != 0) return f;
        for (;;) {
            const int na = m_audio_read(a, ta.data(), 4096), nb = m_audio_read(b, tb.data(), 4096);
            if (na != nb || std::memcmp(ta.data(), tb.data(), size_t(na) * 4) != 0) return f;
            if (na == 0) break;
        }
    }
    return -1;
}

Machine* frisch() {
    Machine* m = m_new(ROM_DIR, true);
    if (m) m->audio_on = 1;
    return m;
}

// Saves a in d/z.tzs and loads it into a fresh machine.
Machine* uebernehmen(Machine* a, const Ordner& d) {
    char err[400];
    const std::string z = d / "z.tzs";
    EXPECT_TRUE(m_save_state(a, z.c_str(), err, sizeof err)) << err;
    Machine* b = frisch();
    if (b && !m_load_state(b, z.c_str(), err, sizeof err)) {
        ADD_FAILURE() << err;
        m_free(b);
        return nullptr;
    }
    return b;
}

class Beispiel : public ::testing::TestWithParam<const char*> {};

TEST_P(Beispiel, LoadedAtFrame150RunsOnIdentically) {
    Ordner d;
    Machine* a = frisch();
    ASSERT_NE(a, nullptr);
    const std::string prog = std::string(BEISPIEL_DIR) + "/" + GetParam() + ".tal";
    std::vector<int16_t> ton(4096 * 2);
    for (int f = 0; f < 150; ++f) {
        if (f == 30) {
            ASSERT_TRUE(m_load_program(a, prog.c_str()));
        }
        m_frame(a);
        while (m_audio_read(a, ton.data(), 4096) > 0) {}
    }
    Machine* b = uebernehmen(a, d);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(vergleiche(a, b, 150, [](Machine*, int) {}), -1);
    m_free(a);
    m_free(b);
}

INSTANTIATE_TEST_SUITE_P(Beispiele, Beispiel,
                         ::testing::Values("text", "kacheln", "bitmap", "sprites", "copper", "kran",
                                           "orgel"),
                         [](const testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param);
                         });

TEST(Zustand, ModuleAndDisksInUse) {
    Ordner d;
    // The module image is a TAL program without its header, for bank $40;
    // its save file beside it becomes drive 0.
    size_t n = 0;
    uint8_t* tal = fread_all(FIX_DIR "/modul.tal", &n);
    ASSERT_NE(tal, nullptr);
    const std::string mod = d / "m.mod", img = d / "d.img";
    FILE* f = std::fopen(mod.c_str(), "wb");
    std::fwrite(tal + 16, 1, n - 16, f);
    std::fclose(f);
    std::free(tal);
    f = std::fopen(img.c_str(), "wb");
    std::vector<char> null(512 * 20);
    std::fwrite(null.data(), 1, null.size(), f);
    std::fclose(f);

    Machine* a = frisch();
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(m_mount(a, 1, img.c_str()));
    ASSERT_TRUE(m_insert_module(a, mod.c_str()));
    ASSERT_GE(a->drive[0].fd, 0);
    std::vector<int16_t> ton(4096 * 2);
    for (int fr = 0; fr < 150; ++fr) {
        m_frame(a);
        while (m_audio_read(a, ton.data(), 4096) > 0) {}
    }
    Machine* b = uebernehmen(a, d);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->module_present);
    EXPECT_STREQ(b->module_name, "m.mod");
    // After the load the program writes and reads drive 1 in both machines.
    EXPECT_EQ(vergleiche(a, b, 120,
                         [](Machine* m, int fr) {
                             if (fr == 20) {
                                 ASSERT_TRUE(m_load_program(m, FIX_DIR "/dos.tal"));
                             }
                         }),
              -1);
    EXPECT_EQ(a->ram[0x7010], 0) << "the disk calls failed";
    EXPECT_EQ(b->ram[0x7010], 0) << "the disk calls failed";
    EXPECT_EQ(b->ram[0x7000], 0x4D) << "the module did not run";
    m_free(a);
    m_free(b);
}

} // namespace
