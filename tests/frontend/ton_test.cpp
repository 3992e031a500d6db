#include "frontend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A host queue that plays nothing by itself, and a machine ring that holds
// a given number of frames.
struct Warteschlange {
    uint32_t bytes = 0;
    bool pausiert = true;
    int geleert = 0;
    std::vector<uint32_t> bloecke;
    uint32_t erstes_sample_wert = 0;
};
TonGeraet geraet(Warteschlange* w) {
    TonGeraet g;
    g.ctx = w;
    g.queued = [](void* c) { return ((Warteschlange*)c)->bytes; };
    g.clear = [](void* c) {
        ((Warteschlange*)c)->bytes = 0;
        ((Warteschlange*)c)->geleert++;
    };
    g.pause = [](void* c, int on) { ((Warteschlange*)c)->pausiert = on != 0; };
    g.queue = [](void* c, const void* d, uint32_t n) {
        auto* w = (Warteschlange*)c;
        w->bytes += n;
        w->bloecke.push_back(n);
        w->erstes_sample_wert = (uint16_t)((const int16_t*)d)[0];
    };
    return g;
}
struct Ring {
    int frames = 0;
    int16_t wert = 0;
    int lesungen = 0;
};
int lesen(void* c, int16_t* dst, int max) {
    auto* r = (Ring*)c;
    r->lesungen++;
    int n = r->frames < max ? r->frames : max;
    for (int i = 0; i < 2 * n; i++) dst[i] = r->wert;
    r->frames -= n;
    return n;
}

int16_t abuf[ABUF_FRAMES * 2];

TEST(Ton, DrainsInBlocksAndStartsAbove100ms) {
    Warteschlange w;
    Ring r;
    TonStand s = {};
    r.frames = 801; // one NTSC frame of sound: 3204 bytes
    r.wert = 1234;
    ton_pumpe(&s, geraet(&w), lesen, &r, abuf, false);
    EXPECT_EQ(r.frames, 0);
    EXPECT_EQ(w.bloecke, std::vector<uint32_t>({3204}));
    EXPECT_EQ(w.erstes_sample_wert, 1234u);
    EXPECT_FALSE(s.playing);
    EXPECT_TRUE(w.pausiert);
    // 19199 bytes are not yet more than 100 ms; 19200 are.
    w.bytes = 19199 - 4;
    r.frames = 1;
    ton_pumpe(&s, geraet(&w), lesen, &r, abuf, false);
    EXPECT_FALSE(s.playing);
    r.frames = 1;
    ton_pumpe(&s, geraet(&w), lesen, &r, abuf, false);
    EXPECT_TRUE(s.playing);
    EXPECT_FALSE(w.pausiert);
    // A ring of 10000 frames goes in blocks of at most 4096.
    w.bloecke.clear();
    r.frames = 10000;
    ton_pumpe(&s, geraet(&w), lesen, &r, abuf, false);
    EXPECT_EQ(w.bloecke, std::vector<uint32_t>({4096 * 4, 4096 * 4, 1808 * 4}));
}

TEST(Ton, ClearsAndPausesAbove300msBeforeABlock) {
    Warteschlange w;
    Ring r;
    TonStand s = {};
    s.playing = true;
    w.pausiert = false;
    w.bytes = 57600; // exactly 300 ms: kept
    r.frames = 800;
    ton_pumpe(&s, geraet(&w), lesen, &r, abuf, false);
    EXPECT_EQ(w.geleert, 0);
    EXPECT_EQ(w.bytes, 57600u + 3200);
    r.frames = 800; // now above: cleared, paused, then the block
    ton_pumpe(&s, geraet(&w), lesen, &r, abuf, false);
    EXPECT_EQ(w.geleert, 1);
    EXPECT_EQ(w.bytes, 3200u);
    EXPECT_FALSE(s.playing);
    EXPECT_TRUE(w.pausiert);
}

TEST(Ton, MuteDrainsTheRingAndQueuesNothing) {
    Warteschlange w;
    Ring r;
    TonStand s = {};
    s.muted = true;
    s.playing = true;
    w.pausiert = false;
    w.bytes = 8000;
    r.frames = 9000;
    ton_pumpe(&s, geraet(&w), lesen, &r, abuf, false);
    EXPECT_EQ(r.frames, 0);
    EXPECT_TRUE(w.bloecke.empty());
    EXPECT_EQ(w.bytes, 8000u); // what was queued plays out
    EXPECT_TRUE(s.playing);
}

TEST(Ton, StatsLineEverySixtiethPass) {
    Warteschlange w;
    Ring r;
    TonStand s = {};
    w.bytes = 19391; // 100.99 ms, printed truncated
    testing::internal::CaptureStderr();
    for (int i = 0; i < 120; i++) ton_pumpe(&s, geraet(&w), lesen, &r, abuf, true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Ton-Warteschlange: 100 ms\nTon-Warteschlange: 100 ms\n");
    testing::internal::CaptureStderr();
    for (int i = 0; i < 120; i++) ton_pumpe(&s, geraet(&w), lesen, &r, abuf, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Takt, PeriodsAndSleeps) {
    const uint64_t f = 1000000000; // nanosecond counter
    EXPECT_EQ(takt_periode(f, false), 16680567u);
    EXPECT_EQ(takt_periode(f, true), 19880715u);
    EXPECT_EQ(takt_periode(10000000, false), 166805u);
    Takt t = {f, 0};
    // A frame that took 2 ms sleeps the rest of its period, truncated to ms.
    EXPECT_EQ(takt_schritt(&t, 2000000, false), 14u);
    EXPECT_EQ(t.deadline, 16680567u);
}

TEST(Takt, LateFramesCatchUpOrResynchronise) {
    const uint64_t f = 1000000000;
    const uint64_t p = takt_periode(f, false);
    // 200 ms late: no sleep until the deadline is ahead of the counter again.
    Takt t = {f, 0};
    uint64_t jetzt = 200000000 + p;
    EXPECT_EQ(takt_schritt(&t, jetzt, false), 0u);
    EXPECT_EQ(t.deadline, p);
    int ohne_schlaf = 1;
    while (t.deadline <= jetzt) {
        EXPECT_EQ(takt_schritt(&t, jetzt, false), 0u);
        ohne_schlaf++;
    }
    EXPECT_EQ(ohne_schlaf, 13); // 12 frames catch up 200 ms, the 13th is ahead
    // 300 ms late: the deadline moves to now, no catching up.
    Takt u = {f, 0};
    jetzt = 300000000 + p;
    EXPECT_EQ(takt_schritt(&u, jetzt, false), 0u);
    EXPECT_EQ(u.deadline, jetzt);
    EXPECT_EQ(takt_schritt(&u, jetzt + 1000000, false), 15u);
}

TEST(Takt, AverageRateHoldsDespiteMillisecondSleeps) {
    // A simulated loop whose work takes 3 ms and whose sleeps last exactly
    // as long as asked: after 600 frames the counter is on the deadline.
    for (bool pal : {false, true}) {
        const uint64_t f = 1000000000;
        Takt t = {f, 0};
        uint64_t jetzt = 0;
        for (int i = 0; i < 600; i++) {
            jetzt += 3000000;
            jetzt += (uint64_t)takt_schritt(&t, jetzt, pal) * 1000000;
        }
        double rate = 600.0 * f / (double)t.deadline;
        EXPECT_NEAR(rate, pal ? 50.3 : 59.95, 0.001);
        EXPECT_LT(t.deadline - jetzt, takt_periode(f, pal));
    }
}

} // namespace
