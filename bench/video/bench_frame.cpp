// Composes and finishes all 240 visible lines of a busy frame: tiles on
// layer 0, 80-column text on layer 1, 32 outlined sprites casting shadows,
// sprite and layer 1 shadows, glow on for a quarter of the palette.
// Reported per frame; the goal is well below 1 ms on one core. Hosts with
// AVX2 take the 256-bit paths; the last case runs the 128-bit ones.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "video.h"

namespace {

struct BusyFrame {
    std::unique_ptr<Video> v{new Video()};
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x40000);
    uint8_t attr[256] = {};
    std::vector<uint32_t> frame = std::vector<uint32_t>(VID_W * VID_H);

    void reg(uint8_t a, uint8_t val) { vid_wr(v.get(), a, val, 0); }

    BusyFrame() {
        std::mt19937 rng(2024);
        v->lines_per_frame = 262;
        vid_reset(v.get());
        for (auto& b : ram) b = uint8_t(rng());
        for (auto& b : v->sprite_mem) b = uint8_t(rng() & rng()); // mostly opaque-ish, some holes
        for (int i = 0; i < 256; ++i) {
            reg(0x08, uint8_t(i));
            reg(0x09, uint8_t(rng()));
            reg(0x0A, uint8_t(rng()));
        }
        // Layer 0: tiles with map at $10000, graphics at $20000, scrolled.
        reg(0x00, 2);
        reg(0x02, 0x00);
        reg(0x03, 0x00);
        reg(0x04, 0x01);
        reg(0x05, 0x00);
        reg(0x06, 0x00);
        reg(0x07, 0x02);
        reg(0x10, 37);
        reg(0x11, 1);
        reg(0x12, 91);
        // Layer 1: 80-column text at $30000 with the font at $38000; text
        // cells with background 0 for half of them so layer 0 shows through.
        reg(0x20, 1);
        reg(0x21, 1);
        reg(0x22, 0x00);
        reg(0x23, 0x00);
        reg(0x24, 0x03);
        reg(0x25, 0x00);
        reg(0x26, 0x80);
        reg(0x27, 0x03);
        for (int i = 0; i < 80 * 30; ++i)
            ram[0x30000 + 2 * i + 1] = uint8_t((i & 1 ? 0 : 0x30) | (1 + i % 15));
        // 32 sprites over the screen, half of them double size, all outlined
        // and casting shadows.
        for (int s = 0; s < 32; ++s) {
            uint8_t* a = attr + 8 * s;
            const int x = 32 + (s * 37) % 300, y = 32 + (s * 53) % 220;
            a[0] = uint8_t(x);
            a[1] = uint8_t(x >> 8);
            a[2] = uint8_t(y);
            a[3] = uint8_t(y >> 8);
            a[4] = uint8_t(s * 3);
            a[5] = uint8_t((s & 15) | (s & 1 ? 0x80 : 0) | (s & 4 ? 0x40 : 0) | (s & 2 ? 0x10 : 0));
            a[6] = 0x07;
        }
        vid_sprite_wr(v.get(), 3, 1);
        reg(0x34, 7);
        reg(0x35, 0xFE);
        // Glow: a quarter of the palette glows, strength 10.
        reg(0x50, 0);
        for (int i = 0; i < 32; ++i) reg(0x51, uint8_t(rng() & rng()));
        reg(0x52, 10);
    }

    void run() {
        for (int y = 0; y < VID_H; ++y) {
            vid_compose(v.get(), ram.data(), attr, y, v->next_index, v->next_shadow);
            vid_begin_line(v.get(), y);
            vid_finish(v.get(), frame.data() + y * VID_W);
        }
        vid_begin_line(v.get(), VID_H);
    }
};

void busy_frame(benchmark::State& state) {
    BusyFrame f;
    for (auto _ : state) {
        f.run();
        benchmark::DoNotOptimize(f.frame.data());
        benchmark::ClobberMemory();
    }
    state.counters["hits"] = double(f.v->sprite_hits != 0);
}
// Median over 15 runs (the figure to quote) and the fastest run (the least
// disturbed by other work on a shared machine).
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
BENCHMARK(busy_frame)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", fastest);

// The same frame with the glow strength at 0, for comparison.
void busy_frame_no_glow(benchmark::State& state) {
    BusyFrame f;
    f.reg(0x52, 0);
    for (auto _ : state) {
        f.run();
        benchmark::DoNotOptimize(f.frame.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(busy_frame_no_glow)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", fastest);

// The same frame on the 128-bit paths (what a host without AVX2 runs).
void busy_frame_narrow(benchmark::State& state) {
    const bool wide = vid_avx2;
    vid_avx2 = false;
    BusyFrame f;
    for (auto _ : state) {
        f.run();
        benchmark::DoNotOptimize(f.frame.data());
        benchmark::ClobberMemory();
    }
    vid_avx2 = wide;
}
BENCHMARK(busy_frame_narrow)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", fastest);

} // namespace

BENCHMARK_MAIN();
