// Frames per host second of m_frame with the CPU in a tight loop (BRA to
// itself) and every device idle; and, for comparison, with a busy program
// that keeps the whole Orgel, a timer interrupt and the palette port going.
// Run with --benchmark_repetitions=N to get the median.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "talviren.h"

static void frame_idle(benchmark::State& st, bool pal, bool audio) {
    Machine* m = m_new(BENCH_ROMS, true);
    if (!m) {
        st.SkipWithError("Test-ROMs fehlen");
        return;
    }
    m_set_pal(m, pal);
    m->audio_on = audio;
    int16_t buf[2 * 1024];
    m_frame(m);
    for (auto _ : st) {
        m_frame(m);
        while (m_audio_read(m, buf, 1024) > 0) {
        }
    }
    st.counters["frames/s"] = benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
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
    m->ram[0x0010] = 0x00;   // the test kernel jumps through $0010
    m->ram[0x0011] = 0x10;
    m->audio_on = 1;
    int16_t buf[2 * 1024];
    for (int i = 0; i < 4; i++) m_frame(m);   // past the set-up
    for (auto _ : st) {
        m_frame(m);
        while (m_audio_read(m, buf, 1024) > 0) {
        }
    }
    st.counters["frames/s"] = benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
    m_free(m);
}

BENCHMARK_CAPTURE(frame_idle, ntsc, false, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame_idle, ntsc_audio, false, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame_idle, pal_audio, true, true)->Unit(benchmark::kMicrosecond);
BENCHMARK(frame_busy)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
