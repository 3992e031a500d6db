// Emulated cycles per host second of cpu_step over a realistic instruction
// mix, with every access through the hooks. Synthetic: the processor alone on
// two stand-in buses, plain flat memory and one shaped like the machine's
// (bank table plus an I/O page check); bench/produkt's mischung/maschine
// runs the same mix in the real machine.
#include "cpu65816.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> image() {
    std::vector<uint8_t> v(0x8000, 0);
    FILE* f = std::fopen(CPU_MISCHUNG, "rb");
    if (!f || std::fread(v.data(), 1, v.size(), f) != v.size()) v.clear();
    if (f) std::fclose(f);
    return v;
}

struct Flat {
    std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 24, 0);
    static uint8_t rd(void* ctx, uint32_t a) { return static_cast<Flat*>(ctx)->mem[a]; }
    static void wr(void* ctx, uint32_t a, uint8_t v) { static_cast<Flat*>(ctx)->mem[a] = v; }
};

// Banks point into one block; bank 0 $C000-$CFFF goes to a device routine.
struct Banked {
    std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 24, 0);
    uint8_t* bank[256];
    uint8_t io[4096] = {};
    uint32_t io_reads = 0;
    Banked() {
        for (int b = 0; b < 256; b++) bank[b] = &mem[uint32_t(b) << 16];
    }
    static uint8_t rd(void* ctx, uint32_t a) {
        auto* m = static_cast<Banked*>(ctx);
        if ((a & 0xFFF000) == 0x00C000) {
            m->io_reads++;
            return m->io[a & 0xFFF];
        }
        return m->bank[a >> 16][a & 0xFFFF];
    }
    static void wr(void* ctx, uint32_t a, uint8_t v) {
        auto* m = static_cast<Banked*>(ctx);
        if ((a & 0xFFF000) == 0x00C000) {
            m->io[a & 0xFFF] = v;
            return;
        }
        m->bank[a >> 16][a & 0xFFFF] = v;
    }
};

template <class Bus>
void lauf(benchmark::State& state) {
    std::vector<uint8_t> img = image();
    if (img.empty()) {
        state.SkipWithError("Programm fehlt: " CPU_MISCHUNG);
        return;
    }
    Bus bus;
    std::memcpy(&bus.mem[0x8000], img.data(), img.size());
    for (uint32_t i = 0; i < 0x2000; i++) bus.mem[0x2000 + i] = uint8_t(i * 7 + 1);
    Cpu c{};
    c.ctx = &bus;
    c.rd = &Bus::rd;
    c.wr = &Bus::wr;
    cpu_reset(&c);

    uint64_t total = 0, steps = 0;
    for (auto _ : state) {
        const uint64_t start = c.cycles;
        while (c.cycles - start < 2'000'000) {
            cpu_step(&c);
            steps++;
        }
        total += c.cycles - start;
    }
    state.counters["Takte/s"] = benchmark::Counter(double(total), benchmark::Counter::kIsRate);
    state.counters["Takte/Befehl"] = double(total) / double(steps ? steps : 1);
}

// The floor under every figure above: one bare hook call per emulated
// cycle, with the cycle counter kept in memory as the core keeps it.
void haken(benchmark::State& state) {
    Flat bus;
    Cpu c{};
    c.ctx = &bus;
    c.rd = &Flat::rd;
    Cpu* volatile vc = &c;
    uint64_t total = 0;
    uint32_t sum = 0;
    for (auto _ : state) {
        Cpu* p = vc;
        for (uint32_t i = 0; i < 2'000'000; i++) {
            p->cycles++;
            sum += p->rd(p->ctx, 0x8000 + (i & 0x3FFF));
        }
        total += 2'000'000;
    }
    benchmark::DoNotOptimize(sum);
    state.counters["Zugriffe/s"] = benchmark::Counter(double(total), benchmark::Counter::kIsRate);
}

BENCHMARK(haken)
    ->Name("synthetisch/haken/nur_aufrufe")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK_TEMPLATE(lauf, Flat)
    ->Name("synthetisch/cpu_step/flach")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK_TEMPLATE(lauf, Banked)
    ->Name("synthetisch/cpu_step/baenke")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
