// The tune driver in-process: play calls follow the CIA timer a tune
// programs, init and play registers, the stack frame of a play call.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "hilfe.h"

namespace {

// A tune on a machine of its own.
struct Lauf {
    Rechner m;
    std::vector<u8> datei;
    SidFile f{};
    RunConfig rc{};
    FILE* out = tmpfile();
    ~Lauf() { fclose(out); }
    bool laden(const std::vector<u8>& d) {
        datei = d;
        const char* msg = "";
        return psid_parse(datei.data(), datei.size(), &f, &msg) == 0;
    }
    void starten(double sekunden, int song = 0) {
        rc.song = song ? song : f.start_song;
        rc.ntsc = psid_clock(&f) == 2;
        rc.model8580 = psid_model(&f) == 2;
        rc.cia = psid_speed(&f, rc.song);
        const double cps = rc.ntsc ? 1022727.0 : 985248.0;
        m->drv.start = 0;
        m->drv.end = (u64)(sekunden * cps + 0.5);
        tre_begin(m, out, 0, 0, m->drv.end, 0);
        tune_setup(m, &f, &rc);
    }
};

TEST(Treiber, CiaLiederSpielenImTaktIhresTimers) {
    const std::string pfad = std::string(LL_TESTDATA) + "/tunes/drumndrum.sid";
    std::string d = datei_lesen(pfad);
    if (d.empty()) GTEST_SKIP() << "Testdaten fehlen: " << pfad;
    Lauf l;
    C64* m = l.m;
    ASSERT_TRUE(l.laden(std::vector<u8>(d.begin(), d.end())));
    l.starten(20);
    ASSERT_EQ(l.rc.cia, 1);
    tune_loop(m, &l.f);
    const double periode = (double)m->cia1.ta.latch + 1;
    EXPECT_NEAR((double)m->drv.play_calls, (double)m->drv.end / periode, 2.0)
        << "latch " << m->cia1.ta.latch;
    EXPECT_NE(m->drv.init_return, NIE);
}

TEST(Treiber, StartregisterUndSpielaufruf) {
    // init: stores A, X, Y, P and $01 at $0340..; play: stores its A and
    // S and the stack frame below it, then returns.
    Kopf k;
    k.songs = 3;
    k.load = 0x1000;
    k.init = 0x1000;
    k.play = 0x1020;
    k.data = std::vector<u8>(0x40, 0xEA);
    const u8 init[] = {0x8D, 0x40, 0x03, 0x8E, 0x41, 0x03, 0x8C, 0x42, 0x03, 0x08,
                       0x68, 0x8D, 0x43, 0x03, 0xA5, 0x01, 0x8D, 0x44, 0x03, 0x60};
    const u8 play[] = {0x8D, 0x50, 0x03, 0xBA, 0x8E, 0x51, 0x03, 0xA5,
                       0x01, 0x8D, 0x52, 0x03, 0x8D, 0x01, 0xD4, 0x60};
    memcpy(k.data.data(), init, sizeof init);
    memcpy(k.data.data() + 0x20, play, sizeof play);
    Lauf l;
    C64* m = l.m;
    ASSERT_TRUE(l.laden(psid_bauen(k)));
    l.starten(0.1, 3);
    EXPECT_EQ(m->cpu.s, 0xFD);
    tune_loop(m, &l.f);
    EXPECT_EQ(m->mem.ram[0x0340], 2);    // A = song - 1
    EXPECT_EQ(m->mem.ram[0x0341], 0xA8); // X for a vertical-blank PSID with play
    EXPECT_EQ(m->mem.ram[0x0342], 0x00);
    EXPECT_EQ(m->mem.ram[0x0343] & 0x04, 0x04); // interrupts disabled
    EXPECT_EQ(m->mem.ram[0x0344], 0x37);        // bank of $1000
    EXPECT_EQ(m->mem.ram[0x0350], 0x00);        // play gets A = 0
    // Below play's S: return trap, $01, Y, X, A, P, PC low, PC high.
    const u8 s = m->mem.ram[0x0351];
    EXPECT_EQ(m->mem.ram[0x100 + (u8)(s + 1)], 0xFE);
    EXPECT_EQ(m->mem.ram[0x100 + (u8)(s + 2)], 0xFF);
    EXPECT_EQ(m->mem.ram[0x100 + (u8)(s + 3)], 0x37);
    EXPECT_EQ(m->mem.ram[0x100 + (u8)(s + 8)] | m->mem.ram[0x100 + (u8)(s + 9)] << 8, 0xFFFF);
    EXPECT_EQ(m->drv.play_calls, 5u); // raster line 0 five times in 0.1 s
    EXPECT_EQ(m->cpu.s, 0xFF);
    EXPECT_EQ(m->cpu.depth, 0);
}

} // namespace
