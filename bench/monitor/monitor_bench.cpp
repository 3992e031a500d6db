// The machine's frames per second without a debugger and with one attached
// in the states a user leaves it in while the program runs: nothing set
// (the scheduler's hook stays off), an execution breakpoint that is never
// reached (the hook looks at every instruction), a write watch (the bus
// hooks look at every write). Two programs: the test kernel's tight BRA
// loop (the most instructions per frame, so the hook's share is largest)
// and the busy program of the frame checks (all devices at work). Compare
// the medians of one run: --benchmark_repetitions=10.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "monitor.h"
#include "talviren.h"

namespace {

enum Art { OHNE, LEER, HALTEPUNKT, WACHE };

Machine* maschine(benchmark::State& st, bool busy) {
    Machine* m = m_new(BENCH_ROMS, true);
    if (!m) {
        st.SkipWithError("Test-ROMs fehlen");
        return nullptr;
    }
    if (busy) {
        FILE* f = std::fopen(BENCH_BUSY, "rb");
        const size_t n = f ? std::fread(m->ram + 0x1000, 1, 0x1000, f) : 0;
        if (f) std::fclose(f);
        if (n == 0) {
            m_free(m);
            st.SkipWithError("Programm fehlt");
            return nullptr;
        }
        m->ram[0x0010] = 0x00; // the test kernel jumps through $0010
        m->ram[0x0011] = 0x10;
        m->audio_on = 1;
    }
    return m;
}

void frames(benchmark::State& st, bool busy, Art art) {
    Machine* m = maschine(st, busy);
    if (!m) return;
    Debugger* d = art == OHNE ? nullptr : dbg_neu(m);
    char err[200];
    if (art == HALTEPUNKT) dbg_hp_setzen(d, HP_AUSFUEHREN, "$7F0000", false, err, sizeof err);
    if (art == WACHE) dbg_hp_setzen(d, HP_SCHREIBEN, "$7F0000", false, err, sizeof err);
    int16_t buf[2 * 1024];
    for (int i = 0; i < 4; i++) m_frame(m); // past the set-up
    for (auto _ : st) {
        m_frame(m);
        if (d) dbg_bild_ende(d);
        while (m_audio_read(m, buf, 1024) > 0) {}
    }
    st.counters["frames/s"] =
        benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
    dbg_frei(d);
    m_free(m);
}

} // namespace

BENCHMARK_CAPTURE(frames, idle_ohne, false, OHNE)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frames, idle_debugger, false, LEER)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frames, idle_haltepunkt, false, HALTEPUNKT)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frames, idle_wache, false, WACHE)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frames, busy_ohne, true, OHNE)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frames, busy_debugger, true, LEER)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frames, busy_haltepunkt, true, HALTEPUNKT)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frames, busy_wache, true, WACHE)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
