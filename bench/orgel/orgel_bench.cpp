// One emulated second (1,000,000 ticks) of the Orgel with all four voices
// gated, all eight PCM channels playing with effects, the filter and the echo
// running, and the 48 kHz averaging into a 16384-frame ring. Goal: at most
// 25 ms per emulated second. Each case reports the median of its seven
// repetitions; --benchmark_filter=BM_OrgelSecond/ runs the AVX2 (or, without
// it, SSE2) form alone, BM_OrgelSecondPlain the plain form.
#include "orgel.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr uint32_t RING = 16384;

struct Host {
    int64_t sum_l = 0, sum_r = 0;
    int32_t count = 0;
    uint32_t phase = 0;
    int16_t ring[RING][2];
    uint32_t wr = 0, rd = 0;
};

// The machine's resampler step after each tick.
inline void average(Host& h, const Orgel& o) {
    h.sum_l += o.out_left;
    h.sum_r += o.out_right;
    h.count++;
    h.phase += 48000;
    if (h.phase >= 1000000) {
        h.phase -= 1000000;
        int16_t* f = h.ring[h.wr & (RING - 1)];
        f[0] = (int16_t)(h.sum_l / h.count);
        f[1] = (int16_t)(h.sum_r / h.count);
        h.wr++;
        h.sum_l = h.sum_r = 0;
        h.count = 0;
        if (h.wr - h.rd > RING) h.rd = h.wr - RING;
    }
}

void busy(Orgel& o, std::vector<uint8_t>& ram, std::vector<uint8_t>& sdram,
          std::vector<uint8_t>& win) {
    orgel_reset(&o);
    uint32_t x = 12345;
    for (auto* mem : {&ram, &sdram, &win})
        for (uint8_t& b : *mem) b = (uint8_t)((x = x * 1103515245u + 12345u) >> 24);
    static const uint8_t ctrl[4] = {0x11, 0x21, 0x43, 0x85}; // tri, saw, pulse+sync, noise+ring
    for (int k = 0; k < 4; k++) {
        uint8_t b = (uint8_t)(k * 16);
        orgel_wr(&o, 0, b + 0, 0x34);
        orgel_wr(&o, 0, b + 1, (uint8_t)(0x10 + 0x20 * k));
        orgel_wr(&o, 0, b + 2, 0x00);
        orgel_wr(&o, 0, b + 3, 0x08);
        orgel_wr(&o, 0, b + 5, 0x22);
        orgel_wr(&o, 0, b + 6, 0x84);
        orgel_wr(&o, 0, b + 8, 0x9C);
        orgel_wr(&o, 0, b + 4, ctrl[k]);
    }
    orgel_wr(&o, 0, 0x40, 0x00);
    orgel_wr(&o, 0, 0x41, 0x03);
    orgel_wr(&o, 0, 0x42, 0x85); // voices 0 and 2 filtered, resonance 8
    orgel_wr(&o, 0, 0x43, 0x7F); // all three outputs, volume 15
    orgel_wr(&o, 0, 0x44, 10);
    orgel_wr(&o, 0, 0x45, 5);
    orgel_wr(&o, 0, 0x46, 3);
    orgel_wr(&o, 0, 0x50, 0x00);
    orgel_wr(&o, 0, 0x51, 0x30); // 12288 echo samples
    orgel_wr(&o, 0, 0x52, 9);
    orgel_wr(&o, 0, 0x53, 8);
    orgel_wr(&o, 0, 0x54, 0x20);
    // Channels from RAM, window and SD-RAM, each with its own effects.
    static const uint32_t start[8] = {0x001000, 0x020000, 0xFD0100, 0x100000,
                                      0x034000, 0xFD8000, 0x800000, 0x003000};
    for (int j = 0; j < 8; j++) {
        int page = j >= 4;
        uint8_t b = (uint8_t)(0x80 + 0x10 * (j & 3));
        uint8_t e = (uint8_t)(0xC0 + 0x10 * (j & 3));
        orgel_wr(&o, page, b + 0, (uint8_t)start[j]);
        orgel_wr(&o, page, b + 1, (uint8_t)(start[j] >> 8));
        orgel_wr(&o, page, b + 2, (uint8_t)(start[j] >> 16));
        orgel_wr(&o, page, b + 3, 0x00);
        orgel_wr(&o, page, b + 4, 0x20); // 8192 samples
        orgel_wr(&o, page, b + 5, 0x00);
        orgel_wr(&o, page, b + 6, 0x04);
        orgel_wr(&o, page, b + 7, 0x00);
        orgel_wr(&o, page, b + 8, (uint8_t)(0x20 + 0x10 * j));
        orgel_wr(&o, page, b + 9, 40);
        orgel_wr(&o, page, b + 0xA, (uint8_t)(0x1F + 0x20 * j));
        orgel_wr(&o, page, e + 0, (uint8_t)(j & 7));
        orgel_wr(&o, page, e + 1, (uint8_t)(j & 3));
        orgel_wr(&o, page, e + 2, (uint8_t)(j * 2));
        orgel_wr(&o, page, e + 3, (uint8_t)(j + 4));
        orgel_wr(&o, page, e + 4, (uint8_t)(j & 1));
        orgel_wr(&o, page, b + 0xB, 0x03); // play, loop
    }
}

void second(benchmark::State& state, OrgelForm form, bool channels = true) {
    std::vector<uint8_t> ram(0x40000), sdram(0x1000000), win(0x10000);
    Orgel o;
    busy(o, ram, sdram, win);
    if (!channels)
        for (int j = 0; j < 8; j++) {
            orgel_wr(&o, j >= 4, (uint8_t)(0xC1 + 0x10 * (j & 3)), 0); // hold 0
            orgel_wr(&o, j >= 4, (uint8_t)(0x8B + 0x10 * (j & 3)), 0); // stopped
        }
    orgel_form(&o, form);
    Host* h = new Host();
    int64_t check = 0;
    for (auto _ : state) {
        for (int t = 0; t < 1000000; t++) {
            orgel_tick(&o, ram.data(), sdram.data(), win.data());
            average(*h, o);
        }
        check += h->ring[(h->wr - 1) & (RING - 1)][0];
    }
    benchmark::DoNotOptimize(check);
    int playing = 0;
    for (const OrgelPcm& p : o.p) playing += p.playing;
    state.counters["playing"] = playing;
    delete h;
}

void BM_OrgelSecond(benchmark::State& state) { second(state, ORGEL_FAST); }
BENCHMARK(BM_OrgelSecond)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
// The same second with the chip held to its SSE2 lane code, as on a
// processor without AVX2.
void BM_OrgelSecondSse2(benchmark::State& state) {
    orgel_lanes(0);
    BM_OrgelSecond(state);
    orgel_lanes(1);
}
BENCHMARK(BM_OrgelSecondSse2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
// The same second with every channel stopped (the voices, the filter and the
// echo busy), as between two notes of a sample: the lanes leave the
// channels out.
void BM_OrgelSecondVoices(benchmark::State& state) { second(state, ORGEL_FAST, false); }
BENCHMARK(BM_OrgelSecondVoices)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
// The same second on the plain form, which the fast form is tested against:
// what the lanes and the idle tick save.
void BM_OrgelSecondPlain(benchmark::State& state) { second(state, ORGEL_PLAIN); }
BENCHMARK(BM_OrgelSecondPlain)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
// The same second once, for instruction counts under callgrind
// (--benchmark_filter=Once).
BENCHMARK(BM_OrgelSecond)
    ->Name("BM_OrgelSecondOnce")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(1);
BENCHMARK(BM_OrgelSecondVoices)
    ->Name("BM_OrgelSecondVoicesOnce")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(1);

} // namespace

BENCHMARK_MAIN();
