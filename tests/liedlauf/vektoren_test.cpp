// Runs the 6502 single-step vectors on the core in flat mode: every test of
// every opcode must match registers, the listed RAM bytes, the cycle count
// and the bus: with no page mapped, every access outside the zero page,
// the stack and the vectors reaches the bus's I/O hooks (here the test's
// own, which record it), where the tool's
// I/O side effects happen, and each must be the vector's access of that
// cycle (address, read or write, value); every access of the vector's list
// outside those pages must have reached them. The documented differences of the set (JAM opcodes, the SHA/SHX/
// SHY/TAS page-cross case) are counted apart. So are the NOPs with an
// absolute operand ($0C and the abs,X ones): the set ends them one cycle
// early, before the data read that the real chip performs (4 cycles for
// NOP abs, 4 plus the page-cross cycle for NOP abs,X); the core keeps the
// chip's count, and these tests must match in everything else.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hilfe.h"

namespace {

struct Zustand {
    u16 pc;
    u8 s, a, x, y, p;
    std::vector<std::pair<u16, u8>> ram;
};

struct Zugriff {
    u16 adr;
    u8 wert;
    bool schreiben;
    bool operator==(const Zugriff& o) const {
        return adr == o.adr && wert == o.wert && schreiben == o.schreiben;
    }
};

struct Fall {
    std::string name;
    Zustand vor, nach;
    std::vector<Zugriff> bus; // one per cycle
};

struct Leser {
    const std::vector<u8>& d;
    size_t pos = 0;
    bool ok = true;
    u8 b() {
        if (pos >= d.size()) {
            ok = false;
            return 0;
        }
        return d[pos++];
    }
    u16 w() {
        u8 hi = b();
        return (u16)((hi << 8) | b());
    }
    void zustand(Zustand& z) {
        z.pc = w();
        z.s = b();
        z.a = b();
        z.x = b();
        z.y = b();
        z.p = b();
        int n = b();
        for (int k = 0; k < n && ok; k++) {
            u16 a = w();
            z.ram.push_back({a, b()});
        }
    }
};

bool lesen(const std::string& pfad, std::vector<Fall>& faelle) {
    FILE* f = fopen(pfad.c_str(), "rb");
    if (!f) return false;
    std::vector<u8> d;
    u8 buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + n);
    fclose(f);
    Leser r{d};
    while (r.pos < d.size() && r.ok) {
        Fall c;
        char name[11] = {0};
        for (int k = 0; k < 10; k++) name[k] = (char)r.b();
        c.name = name;
        r.zustand(c.vor);
        r.zustand(c.nach);
        int zyklen = r.b();
        for (int k = 0; k < zyklen && r.ok; k++) {
            Zugriff z;
            z.adr = r.w();
            z.wert = r.b();
            u8 art = r.b();
            if (art != 'r' && art != 'w') r.ok = false;
            z.schreiben = art == 'w';
            c.bus.push_back(z);
        }
        if (r.ok) faelle.push_back(std::move(c));
    }
    return r.ok;
}

bool nop_abs(u8 op) { return op == 0x0C || ((op & 0x1F) == 0x1C && op != 0x9C && op != 0xBC); }

bool is_jam(u8 op) {
    return (op & 0x0F) == 0x02 && op != 0x82 && op != 0xA2 && op != 0xC2 && op != 0xE2;
}

// The stores whose address high byte is replaced on a page cross.
bool sh_kreuzt(C64* m, u8 op) {
    u16 pc = m->cpu.pc;
    u16 base;
    u8 idx;
    if (op == 0x93) {
        u8 zp = m->mem.ram[(u16)(pc + 1)];
        base = (u16)(m->mem.ram[zp] | (m->mem.ram[(u8)(zp + 1)] << 8));
        idx = m->cpu.y;
    } else if (op == 0x9F || op == 0x9E || op == 0x9B || op == 0x9C) {
        base = (u16)(m->mem.ram[(u16)(pc + 1)] | (m->mem.ram[(u16)(pc + 2)] << 8));
        idx = op == 0x9C ? m->cpu.x : m->cpu.y;
    } else {
        return false;
    }
    return ((base & 0xFF) + idx) > 0xFF;
}

// The accesses the core made through the bus's I/O hooks, by cycle.
std::vector<std::pair<u64, Zugriff>> gesehen;

u8 spur_lesen(C64* m, u16 adr, u64 t) {
    const u8 wert = m->mem.ram[adr];
    gesehen.push_back({t, Zugriff{adr, wert, false}});
    return wert;
}

void spur_schreiben(C64* m, u16 adr, u8 wert, u64 t) {
    m->mem.ram[adr] = wert;
    gesehen.push_back({t, Zugriff{adr, wert, true}});
}

// Accesses that do not pass the hook: the zero page and the stack go to RAM
// directly, and so do reads in page $FF (the vectors).
bool ungesehen(const Zugriff& z) { return z.adr < 0x200 || (!z.schreiben && z.adr >= 0xFF00); }

// Empty when the bus matches, else the first difference.
std::string bus_vergleich(const Fall& c, size_t extra_ende) {
    char t[160];
    std::vector<bool> getroffen(c.bus.size(), false);
    for (const auto& g : gesehen) {
        const Zugriff& z = g.second;
        if (g.first < c.bus.size()) {
            if (!(z == c.bus[g.first])) {
                snprintf(t, sizeof t, "Zyklus %llu: %c %04X=%02X statt %c %04X=%02X",
                         (unsigned long long)g.first, z.schreiben ? 'w' : 'r', z.adr, z.wert,
                         c.bus[g.first].schreiben ? 'w' : 'r', c.bus[g.first].adr,
                         c.bus[g.first].wert);
                return t;
            }
            getroffen[g.first] = true;
        } else if (!(g.first == c.bus.size() && extra_ende && !z.schreiben)) {
            snprintf(t, sizeof t, "Zyklus %llu: %c %04X=%02X nach dem Ende",
                     (unsigned long long)g.first, z.schreiben ? 'w' : 'r', z.adr, z.wert);
            return t;
        }
    }
    for (size_t k = 0; k < c.bus.size(); k++)
        if (!getroffen[k] && !ungesehen(c.bus[k])) {
            snprintf(t, sizeof t, "Zyklus %zu: %c %04X=%02X fehlt", k,
                     c.bus[k].schreiben ? 'w' : 'r', c.bus[k].adr, c.bus[k].wert);
            return t;
        }
    return "";
}

TEST(Vektoren, AlleOpcodesImFlachenModus) {
    Rechner m;
    const std::string dir = std::string(LL_TESTDATA) + "/cpu6502/";
    FILE* probe = fopen((dir + "00.bin").c_str(), "rb");
    if (!probe) GTEST_SKIP() << "Testdaten fehlen: " << dir;
    fclose(probe);

    machine_reset(m, 0, 1);
    // No page mapped, so that every access the core makes through a map
    // goes to the I/O hooks; page $FF stays readable for the vectors.
    for (int p = 0; p < 256; p++)
        m->bus.read_map[p] = m->bus.fetch_map[p] = m->bus.write_map[p] = nullptr;
    m->bus.read_map[0xFF] = m->mem.ram + 0xFF00;
    m->bus.io_rd = spur_lesen;
    m->bus.io_wr = spur_schreiben;
    long gesamt = 0, bestanden = 0, ausnahmen = 0, fehler = 0, nop_lesezyklus = 0, nop_tests = 0,
         ausnahme_tests = 0;
    int gemeldet = 0;
    for (int op = 0; op < 256; op++) {
        char fn[16];
        snprintf(fn, sizeof fn, "%02x.bin", op);
        std::vector<Fall> faelle;
        ASSERT_TRUE(lesen(dir + fn, faelle)) << fn;
        ASSERT_FALSE(faelle.empty()) << fn;
        gesamt += (long)faelle.size();
        if (nop_abs((u8)op)) nop_tests += (long)faelle.size();
        if (is_jam((u8)op) || op == 0x93 || op == 0x9F || op == 0x9E || op == 0x9C || op == 0x9B)
            ausnahme_tests += (long)faelle.size();
        for (const Fall& c : faelle) {
            gesehen.clear();
            memset(&m->cpu, 0, sizeof m->cpu);
            m->cpu.pc = c.vor.pc;
            m->cpu.s = c.vor.s;
            m->cpu.a = c.vor.a;
            m->cpu.x = c.vor.x;
            m->cpu.y = c.vor.y;
            cpu_set_p(m, c.vor.p);
            m->cpu.i_poll = m->cpu.i;
            for (auto& e : c.vor.ram) m->mem.ram[e.first] = e.second;
            const bool ausnahme = is_jam((u8)op) || sh_kreuzt(m, (u8)op);
            cpu_run(m, 1);
            bool regs = m->cpu.pc == c.nach.pc && m->cpu.s == c.nach.s && m->cpu.a == c.nach.a &&
                        m->cpu.x == c.nach.x && m->cpu.y == c.nach.y &&
                        (cpu_get_p(m, 0) & 0xCF) == (c.nach.p & 0xCF);
            for (auto& e : c.nach.ram) regs = regs && m->mem.ram[e.first] == e.second;
            const size_t zyklen = c.bus.size();
            // The NOPs with an absolute operand may make their data read
            // one cycle after the set's last.
            const bool nop_lesen = nop_abs((u8)op) && m->cpu.cycle == zyklen + 1;
            const std::string bus = bus_vergleich(c, nop_lesen);
            const bool ok = regs && m->cpu.cycle == zyklen && bus.empty();
            if (ausnahme) {
                ausnahmen++;
            } else if (!ok && regs && nop_lesen && bus.empty()) {
                nop_lesezyklus++;
            } else if (ok) {
                bestanden++;
            } else {
                fehler++;
                if (gemeldet++ < 20)
                    ADD_FAILURE() << "Opcode " << fn << " Test '" << c.name << "': PC " << std::hex
                                  << m->cpu.pc << "/" << c.nach.pc << " A " << (int)m->cpu.a << "/"
                                  << (int)c.nach.a << " X " << (int)m->cpu.x << "/" << (int)c.nach.x
                                  << " Y " << (int)m->cpu.y << "/" << (int)c.nach.y << " S "
                                  << (int)m->cpu.s << "/" << (int)c.nach.s << " P "
                                  << (int)cpu_get_p(m, 0) << "/" << (int)c.nach.p << std::dec
                                  << " Zyklen " << m->cpu.cycle << "/" << zyklen
                                  << (bus.empty() ? "" : " Bus: ") << bus;
            }
            // Back to an all-zero memory for the next test.
            for (auto& e : c.vor.ram) m->mem.ram[e.first] = 0;
            for (auto& e : c.nach.ram) m->mem.ram[e.first] = 0;
        }
    }
    printf(
        "[ VEKTOREN ] %ld Tests: %ld bestanden, %ld dokumentierte Ausnahmen, %ld NOP-abs mit "
        "Lesezyklus, "
        "%ld Fehler\n",
        gesamt, bestanden, ausnahmen, nop_lesezyklus, fehler);
    EXPECT_EQ(fehler, 0);
    // However many tests each file holds: the exceptions come only from the
    // 17 opcodes named above and the 7 NOPs; everything else passes.
    EXPECT_EQ(bestanden + ausnahmen + nop_lesezyklus + fehler, gesamt);
    EXPECT_LE(ausnahmen, ausnahme_tests);
    EXPECT_LE(nop_lesezyklus, nop_tests);
    EXPECT_GE(bestanden, gesamt - ausnahme_tests - nop_tests);
}

} // namespace
