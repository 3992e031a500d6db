// Frames per host second of m_frame with the CPU in a tight loop (BRA to
// itself) and every device idle. Run with --benchmark_repetitions=N to get
// the median.
#include <benchmark/benchmark.h>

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

BENCHMARK_CAPTURE(frame_idle, ntsc, false, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame_idle, ntsc_audio, false, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame_idle, pal_audio, true, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
