// The machine as users run it: the shipped ROMs (the real kernel at its
// prompt), the real bus and devices, audio on and drained every frame as the
// emulator does. Three kinds of case:
//   prompt/stufen, prompt/einzeln  the idle prompt in frames per second, the
//       scheduler's waiting processor taken in stretches (as shipped) and
//       stepped cycle by cycle (the plain form) beside it;
//   beispiel/NAME  every example in build/examples, loaded once the kernel is
//       up (after the same 150 frames as talviren-lauf --run), in frames per
//       second and multiples of real time (59.95 frames per second);
//   mischung/maschine  the core benchmark's instruction mix run from RAM in
//       the real machine, frames going on around it, in emulated cycles per
//       second.
// Run pinned: taskset -c 2 build/bench/produkt/produkt_bench --benchmark_repetitions=6
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "talviren.h"

namespace {

constexpr int START_BILDER = 150;  // talviren-lauf's --run-bild default
constexpr double ECHTZEIT = 59.95; // NTSC frames per second

// One frame as the emulator runs it: the frame, then the audio drained.
void bild(Machine* m) {
    static int16_t buf[2 * 2048];
    m_frame(m);
    while (m_audio_read(m, buf, 2048) > 0) {}
}

// A machine from the shipped ROMs with audio on, its kernel at the prompt.
Machine* hochgefahren(benchmark::State& st) {
    Machine* m = m_new(ROM_DIR, true);
    if (!m) {
        st.SkipWithError("ROMs fehlen: " ROM_DIR);
        return nullptr;
    }
    m->audio_on = 1;
    for (int i = 0; i < START_BILDER; i++) bild(m);
    return m;
}

void bilder_messen(benchmark::State& st, Machine* m) {
    for (auto _ : st) bild(m);
    const double n = double(st.iterations());
    st.counters["Bilder/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    st.counters["x_Echtzeit"] = benchmark::Counter(n / ECHTZEIT, benchmark::Counter::kIsRate);
}

void prompt(benchmark::State& st, int einzeln) {
    Machine* m = hochgefahren(st);
    if (!m) return;
    m->warten_einzeln = uint8_t(einzeln);
    bilder_messen(st, m);
    m_free(m);
}

void beispiel(benchmark::State& st, const std::string& pfad) {
    Machine* m = hochgefahren(st);
    if (!m) return;
    if (!m_load_program(m, pfad.c_str())) {
        m_free(m);
        st.SkipWithError("Programm nicht lesbar");
        return;
    }
    for (int i = 0; i < 60; i++) bild(m); // past the example's set-up
    bilder_messen(st, m);
    m_free(m);
}

// The mix is linked for bank 0 $8000 (RAM in this machine); it is entered
// with interrupts masked, since it takes over the stack and direct page the
// kernel's handlers use. Every access still goes through the machine's bus.
void mischung(benchmark::State& st) {
    Machine* m = hochgefahren(st);
    if (!m) return;
    FILE* f = std::fopen(CPU_MISCHUNG, "rb");
    const size_t n = f ? std::fread(m->ram + 0x8000, 1, 0x4000, f) : 0;
    if (f) std::fclose(f);
    if (n != 0x4000) {
        m_free(m);
        st.SkipWithError("Programm fehlt: " CPU_MISCHUNG);
        return;
    }
    Cpu& c = m->cpu;
    c.PBR = 0;
    c.DBR = 0;
    c.PC = 0x8000;
    c.E = 1;
    c.P = 0x34;
    c.waiting = 0;
    c.stopped = 0;
    bild(m);
    const uint64_t takt_vorher = c.cycles;
    for (int i = 0; i < 10; i++) bild(m);
    // Still inside the mix (bank 0 $8000-$BFFF) and running, not parked.
    if (c.PBR != 0 || c.PC < 0x8000 || c.PC >= 0xC000 || c.cycles == takt_vorher || c.waiting ||
        c.stopped) {
        m_free(m);
        st.SkipWithError("Befehlsmischung laeuft nicht");
        return;
    }
    uint64_t takte = 0;
    for (auto _ : st) {
        const uint64_t vorher = c.cycles;
        bild(m);
        takte += c.cycles - vorher;
    }
    st.counters["Takte/s"] = benchmark::Counter(double(takte), benchmark::Counter::kIsRate);
    m_free(m);
}

std::vector<std::string> beispiele() {
    std::vector<std::string> v;
    if (DIR* d = opendir(BEISPIELE)) {
        while (dirent* e = readdir(d)) {
            const size_t l = std::strlen(e->d_name);
            if (l > 4 && std::strcmp(e->d_name + l - 4, ".tal") == 0) v.push_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("prompt/stufen", prompt, 0)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("prompt/einzeln", prompt, 1)->Unit(benchmark::kMicrosecond);
    for (const std::string& name : beispiele())
        benchmark::RegisterBenchmark(("beispiel/" + name.substr(0, name.size() - 4)).c_str(),
                                     beispiel, std::string(BEISPIELE) + "/" + name)
            ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("mischung/maschine", mischung)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
