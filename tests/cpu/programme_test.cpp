// Runs the self-checking 65C816 programs (assembled at build time) on a flat
// 16 MB memory through the hooks, until they jump to themselves, and checks
// the result byte they leave; and runs them again with direct pages.
#include "cpu65816.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Addresses shared with the programs' include file.
constexpr uint32_t ERGEBNIS = 0x0200, ANZAHL = 0x0202, FEHLERADR = 0x0204;
constexpr uint32_t IRQ_LINIE = 0x0210, NMI_AUSL = 0x0211, IRQ_UHR = 0x0212, NMI_UHR = 0x0213;
constexpr uint64_t MAX_STEPS = 20'000'000;

struct Flat {
    std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 24, 0);
    bool out_of_range = false;
    static uint8_t rd(void* ctx, uint32_t a) {
        auto* f = static_cast<Flat*>(ctx);
        if (a > 0xFFFFFF) f->out_of_range = true;
        return f->mem[a & 0xFFFFFF];
    }
    static void wr(void* ctx, uint32_t a, uint8_t v) {
        auto* f = static_cast<Flat*>(ctx);
        if (a > 0xFFFFFF) f->out_of_range = true;
        f->mem[a & 0xFFFFFF] = v;
    }
};

// The image is 32 KB for $00:8000-$FFFF, then the code for $01:8000.
bool load(Flat& f, const std::string& path) {
    FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp) return false;
    size_t n = std::fread(&f.mem[0x8000], 1, 0x8000, fp);
    if (n == 0x8000) n += std::fread(&f.mem[0x018000], 1, 0x8000, fp);
    std::fclose(fp);
    return n >= 0x8000;
}

// The runner's little devices: IRQ line, NMI trigger and two countdowns.
void devices(Flat& f, Cpu& c) {
    uint8_t* m = f.mem.data();
    if (m[IRQ_UHR] && --m[IRQ_UHR] == 0) m[IRQ_LINIE] = 1;
    if (m[NMI_UHR] && --m[NMI_UHR] == 0) m[NMI_AUSL] = 1;
    if (m[NMI_AUSL]) {
        m[NMI_AUSL] = 0;
        c.nmi_pending = 1;
    }
    c.irq_line = m[IRQ_LINIE] ? 1 : 0;
}

class Programm : public ::testing::TestWithParam<const char*> {};

TEST_P(Programm, LaeuftFehlerfrei) {
    Flat f;
    std::string path = std::string(CPU_PROGRAMME_DIR) + "/" + GetParam() + ".bin";
    ASSERT_TRUE(load(f, path)) << "Programm fehlt: " << path;
    f.mem[ERGEBNIS] = 0xFF;

    Cpu c{};
    c.ctx = &f;
    c.rd = &Flat::rd;
    c.wr = &Flat::wr;
    cpu_reset(&c);

    uint64_t steps = 0;
    bool ended = false;
    while (steps < MAX_STEPS) {
        devices(f, c);
        uint16_t pc = c.PC;
        uint8_t pbr = c.PBR;
        uint8_t op = f.mem[(uint32_t(pbr) << 16) | pc];
        cpu_step(&c);
        steps++;
        if (c.stopped) break;
        // A jump to itself ends the run; a block move repeating its own
        // address and an idle WAI do not.
        if (!c.waiting && c.PC == pc && c.PBR == pbr && op != 0x54 && op != 0x44) {
            ended = true;
            break;
        }
    }
    uint32_t where = f.mem[FEHLERADR] | (f.mem[FEHLERADR + 1] << 8) | (f.mem[FEHLERADR + 2] << 16);
    EXPECT_TRUE(ended) << "kein Ende nach " << steps << " Schritten, PC " << std::hex << int(c.PBR)
                       << ":" << c.PC;
    EXPECT_EQ(f.mem[ERGEBNIS], 0) << "Pruefung " << int(f.mem[ERGEBNIS])
                                  << " fehlgeschlagen (nach $" << std::hex << where << ")";
    EXPECT_FALSE(f.out_of_range);
    std::printf("%s: %d Pruefgruppen, %llu Schritte, %llu Takte\n", GetParam(), f.mem[ANZAHL],
                (unsigned long long)steps, (unsigned long long)c.cycles);
}

// The same programs with most pages direct (Cpu::rd_pages, wr_pages): the
// accesses that still reach the hooks (the runner's device page, the
// vectors, every third page of code and data) must come at the same cycles
// with the same values as when all go through the hooks, and the run must
// end in the same machine.
struct Gezaehlt {
    Flat f;
    Cpu* cpu = nullptr;
    std::vector<uint8_t> gehakt = std::vector<uint8_t>(CPU_PAGES, 0); // pages on the hooks
    uint64_t summe = 1469598103934665603ull, anzahl = 0;
    void notieren(uint32_t a, uint8_t w, uint8_t v) {
        if (!gehakt[(a & 0xFFFFFF) >> CPU_PAGE_BITS]) return;
        for (uint64_t x : {uint64_t(a), uint64_t(w), uint64_t(v), cpu->cycles})
            summe = (summe ^ x) * 1099511628211ull;
        ++anzahl;
    }
    static uint8_t rd(void* ctx, uint32_t a) {
        auto* g = static_cast<Gezaehlt*>(ctx);
        const uint8_t v = Flat::rd(&g->f, a);
        g->notieren(a, 0, v);
        return v;
    }
    static void wr(void* ctx, uint32_t a, uint8_t v) {
        auto* g = static_cast<Gezaehlt*>(ctx);
        g->notieren(a, 1, v);
        Flat::wr(&g->f, a, v);
    }
};

void bis_ende(Gezaehlt& g, Cpu& c) {
    for (uint64_t steps = 0; steps < MAX_STEPS && !c.stopped; ++steps) {
        devices(g.f, c);
        const uint16_t pc = c.PC;
        const uint8_t pbr = c.PBR;
        const uint8_t op = g.f.mem[(uint32_t(pbr) << 16) | pc];
        cpu_step(&c);
        if (!c.waiting && c.PC == pc && c.PBR == pbr && op != 0x54 && op != 0x44) break;
    }
}

TEST_P(Programm, DirekteSeitenWieHaken) {
    std::string path = std::string(CPU_PROGRAMME_DIR) + "/" + GetParam() + ".bin";
    Gezaehlt lauf[2]; // [0] every access hooked, [1] direct pages
    Cpu c[2]{};
    std::vector<const uint8_t*> rd_seiten(CPU_PAGES, nullptr);
    std::vector<uint8_t*> wr_seiten(CPU_PAGES, nullptr);
    for (int i = 0; i < 2; ++i) {
        Gezaehlt& g = lauf[i];
        ASSERT_TRUE(load(g.f, path)) << "Programm fehlt: " << path;
        g.f.mem[ERGEBNIS] = 0xFF;
        g.cpu = &c[i];
        for (uint32_t p = 0; p < CPU_PAGES; ++p) g.gehakt[p] = p == 0 || p == 0x00F || p % 3 == 0;
        c[i].ctx = &g;
        c[i].rd = &Gezaehlt::rd;
        c[i].wr = &Gezaehlt::wr;
    }
    for (uint32_t p = 0; p < CPU_PAGES; ++p)
        if (!lauf[1].gehakt[p]) {
            rd_seiten[p] = lauf[1].f.mem.data() + (p << CPU_PAGE_BITS);
            wr_seiten[p] = lauf[1].f.mem.data() + (p << CPU_PAGE_BITS);
        }
    c[1].rd_pages = rd_seiten.data();
    c[1].wr_pages = wr_seiten.data();
    for (int i = 0; i < 2; ++i) {
        cpu_reset(&c[i]);
        bis_ende(lauf[i], c[i]);
    }
    EXPECT_EQ(lauf[1].f.mem[ERGEBNIS], 0);
    EXPECT_GT(lauf[0].anzahl, 100u);
    EXPECT_EQ(lauf[1].anzahl, lauf[0].anzahl);
    EXPECT_EQ(lauf[1].summe, lauf[0].summe);
    EXPECT_EQ(c[1].cycles, c[0].cycles);
    EXPECT_EQ(c[1].PC, c[0].PC);
    EXPECT_EQ(c[1].P, c[0].P);
    EXPECT_TRUE(lauf[1].f.mem == lauf[0].f.mem);
}

INSTANTIATE_TEST_SUITE_P(Lauf, Programm, ::testing::Values(CPU_PROGRAMME),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param);
                         });

} // namespace
