// Machine frames per host second with a Copper program that sets palette
// entry 0 on every visible line (WAIT + PALETTE, 240 times) and starts a
// full-screen Kran fill (640 × 240 bytes) with a MOVE to $C610 once per
// frame, while the CPU idles in a tight loop. The variants with only one of
// the two, and with neither, give the cost of each as a ratio.
// Run with --benchmark_repetitions=N and read the median.
#include <benchmark/benchmark.h>

#include "kran.h"
#include "talviren.h"

namespace {

constexpr uint32_t PROG = 0x8000;
constexpr uint32_t BITMAP = 0x10000;

void put(Machine* m, uint32_t& a, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    m->ram[a++] = b0;
    m->ram[a++] = b1;
    m->ram[a++] = b2;
    m->ram[a++] = b3;
}

void frames(benchmark::State& st, bool palette, bool fill) {
    Machine* m = m_new(BENCH_ROMS, true);
    if (!m) {
        st.SkipWithError("Test-ROMs fehlen");
        return;
    }
    // Fill job in the registers: 640 × 240 bytes from BITMAP, stride 640.
    const uint8_t job[16] = {0,
                             0,
                             0,
                             uint8_t(BITMAP),
                             uint8_t(BITMAP >> 8),
                             uint8_t(BITMAP >> 16),
                             0x80,
                             0x02,
                             240,
                             0,
                             0,
                             0,
                             0x80,
                             0x02,
                             0x11,
                             KRAN_FILL};
    for (int i = 0; i < 16; ++i) bus_wr(m, 0xC600 + i, job[i]);
    uint32_t a = PROG;
    if (fill) put(m, a, COP_MOVE, 0x10, 0xC6, 0x01);
    if (palette)
        for (int y = 0; y < 240; ++y) {
            put(m, a, COP_WAIT, uint8_t(y), 0x02, 0xFF);
            put(m, a, COP_PALETTE, 0, uint8_t(y), uint8_t(y >> 4));
        }
    put(m, a, COP_HALT, 0, 0, 0);
    bus_wr(m, 0xC700, uint8_t(PROG));
    bus_wr(m, 0xC701, uint8_t(PROG >> 8));
    bus_wr(m, 0xC703, 1);
    m_frame(m);
    for (auto _ : st) m_frame(m);
    st.counters["frames/s"] =
        benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
    if (m->cop.last_count == 0 || (fill && m->ram[BITMAP + 640 * 240 - 1] != 0x11))
        st.SkipWithError("Copper-Programm lief nicht");
    m_free(m);
}

} // namespace

// Synthetic: the test ROMs' kernel spins on one instruction.
BENCHMARK_CAPTURE(frames, palette_and_fill, true, true)
    ->Name("synthetisch/frames/palette_and_fill")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frames, palette_only, true, false)
    ->Name("synthetisch/frames/palette_only")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frames, fill_only, false, true)
    ->Name("synthetisch/frames/fill_only")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frames, neither, false, false)
    ->Name("synthetisch/frames/neither")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
