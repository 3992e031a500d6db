// Synthetic (test ROMs, not the shipped kernel; bench/produkt measures the
// machine as shipped). Frames per host second of m_frame with the CPU in a
// tight loop (BRA to itself) and every device idle; and, for comparison, with a busy program
// that keeps the whole Orgel, a timer interrupt and the palette port going;
// and with the idle loop under a Copper that changes a colour on every
// visible line (waiting for the line start in between).
// Run with --benchmark_repetitions=N to get the median.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "talviren.h"

// A machine from the test ROMs (their kernel idles in a BRA loop), or null
// with the case marked skipped.
static Machine* bench_machine(benchmark::State& st) {
    Machine* m = m_new(BENCH_ROMS, true);
    if (!m) st.SkipWithError("Test-ROMs fehlen");
    return m;
}

static void frame_idle(benchmark::State& st, bool pal, bool audio) {
    Machine* m = bench_machine(st);
    if (!m) return;
    m_set_pal(m, pal);
    m->audio_on = audio;
    int16_t buf[2 * 1024];
    m_frame(m);
    for (auto _ : st) {
        m_frame(m);
        while (m_audio_read(m, buf, 1024) > 0) {}
    }
    st.counters["frames/s"] =
        benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
    m_free(m);
}

static void frame_busy(benchmark::State& st) {
    Machine* m = m_new(BENCH_ROMS, true);
    FILE* f = std::fopen(BENCH_BUSY, "rb");
    if (!m || !f) {
        if (f) std::fclose(f);
        m_free(m);
        st.SkipWithError("Test-ROMs oder Programm fehlen");
        return;
    }
    const size_t n = std::fread(m->ram + 0x1000, 1, 0x1000, f);
    std::fclose(f);
    if (n == 0) {
        m_free(m);
        st.SkipWithError("Programm leer");
        return;
    }
    m->ram[0x0010] = 0x00; // the test kernel jumps through $0010
    m->ram[0x0011] = 0x10;
    m->audio_on = 1;
    int16_t buf[2 * 1024];
    for (int i = 0; i < 4; i++) m_frame(m); // past the set-up
    for (auto _ : st) {
        m_frame(m);
        while (m_audio_read(m, buf, 1024) > 0) {}
    }
    st.counters["frames/s"] =
        benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
    m_free(m);
}

static void frame_copper(benchmark::State& st) {
    Machine* m = bench_machine(st);
    if (!m) return;
    // Raster bars at $20000: per visible line a WAIT for its start (X $1FF)
    // and a PALETTE write of colour 0; HALT after the last line.
    uint32_t a = 0x20000;
    auto op = [&](uint8_t o, uint8_t b1, uint8_t b2, uint8_t b3) {
        m->ram[a++] = o;
        m->ram[a++] = b1;
        m->ram[a++] = b2;
        m->ram[a++] = b3;
    };
    for (int y = 0; y < 240; y++) {
        op(COP_WAIT, uint8_t(y), uint8_t(((y >> 8) & 1) | 2), 0xFF);
        op(COP_PALETTE, 0, uint8_t(y), uint8_t(255 - y));
    }
    op(COP_HALT, 0, 0, 0);
    bus_wr(m, 0xC700, 0x00);
    bus_wr(m, 0xC701, 0x00);
    bus_wr(m, 0xC702, 0x02);
    bus_wr(m, 0xC703, 0x01);
    for (int i = 0; i < 2; i++) m_frame(m); // the Copper starts at line 240
    if (m->cop.last_count < 400) {
        m_free(m);
        st.SkipWithError("Copper-Programm laeuft nicht");
        return;
    }
    for (auto _ : st) m_frame(m);
    st.counters["frames/s"] =
        benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
    m_free(m);
}

// Synthetic: the test ROMs' kernel spins on one instruction with the display
// off, so these figures are not the shipped machine's (bench/produkt is).
BENCHMARK_CAPTURE(frame_idle, ntsc, false, false)
    ->Name("synthetisch/frame_idle/ntsc")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame_idle, ntsc_audio, false, true)
    ->Name("synthetisch/frame_idle/ntsc_audio")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame_idle, pal_audio, true, true)
    ->Name("synthetisch/frame_idle/pal_audio")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(frame_busy)->Name("synthetisch/frame_busy")->Unit(benchmark::kMicrosecond);
BENCHMARK(frame_copper)->Name("synthetisch/frame_copper")->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
