// The monitor's pieces on their own: the disassembler against ca65 (every
// opcode at both widths must assemble back to its bytes), the symbol files
// against ld65's own output, the JSON reader, and that a debugger with
// nothing to stop at leaves the machine's run exactly as it is without one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "json.h"
#include "monitor.h"
#include "talviren.h"

namespace {

struct TempDir {
    std::string pfad;
    TempDir() {
        char t[] = "/tmp/monitor_test_XXXXXX";
        const char* p = mkdtemp(t);
        pfad = p ? p : "";
    }
    ~TempDir() {
        if (!pfad.empty()) std::system(("rm -rf '" + pfad + "'").c_str());
    }
};

int ausfuehren(const std::string& befehl) {
    const int r = std::system(befehl.c_str());
    return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

std::string lesen(const std::string& pfad) {
    std::ifstream f(pfad, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Speicher {
    uint8_t b[0x10000];
};
uint8_t speicher_lesen(void* ctx, uint32_t a) { return static_cast<Speicher*>(ctx)->b[a & 0xFFFF]; }

// Each opcode with the operand bytes $12 $34 $56 at $1000 + 4 * opcode,
// disassembled and given to ca65 with the same widths: the bytes that come
// back must be the instruction's. Catches wrong modes, lengths and names.
void rundreise(bool m8, bool x8) {
    TempDir t;
    ASSERT_FALSE(t.pfad.empty());
    Speicher sp{};
    std::string quelle = ".p816\n";
    quelle += m8 ? ".a8\n" : ".a16\n";
    quelle += x8 ? ".i8\n" : ".i16\n";
    std::string erwartet;
    std::vector<std::string> texte;
    for (int op = 0; op < 256; ++op) {
        const uint32_t a = 0x1000 + 4 * uint32_t(op);
        sp.b[a] = uint8_t(op);
        sp.b[a + 1] = 0x12;
        sp.b[a + 2] = 0x34;
        sp.b[a + 3] = 0x56;
        Befehl b;
        dis_befehl(speicher_lesen, &sp, a, m8, x8, 0, nullptr, &b);
        ASSERT_EQ(b.laenge, dis_laenge(uint8_t(op), m8, x8));
        char org[32];
        std::snprintf(org, sizeof org, ".org $%04X\n", a);
        quelle += org;
        quelle += std::string(b.text) + "\n";
        texte.push_back(b.text);
        erwartet.append(reinterpret_cast<const char*>(b.bytes), size_t(b.laenge));
    }
    {
        std::ofstream f(t.pfad + "/alle.s");
        f << quelle;
    }
    ASSERT_EQ(ausfuehren(std::string(CA65) + " " + t.pfad + "/alle.s -o " + t.pfad + "/alle.o 2>" +
                         t.pfad + "/err"),
              0)
        << lesen(t.pfad + "/err");
    ASSERT_EQ(
        ausfuehren(std::string(LD65) + " -t none -o " + t.pfad + "/alle.bin " + t.pfad + "/alle.o"),
        0);
    const std::string bin = lesen(t.pfad + "/alle.bin");
    ASSERT_EQ(bin.size(), erwartet.size());
    size_t pos = 0;
    for (int op = 0; op < 256; ++op) {
        const int n = dis_laenge(uint8_t(op), m8, x8);
        EXPECT_EQ(bin.substr(pos, size_t(n)), erwartet.substr(pos, size_t(n)))
            << "Opcode $" << std::hex << op << ": " << texte[size_t(op)];
        pos += size_t(n);
    }
}

// Mixed widths too, so that a mode sized by the wrong flag shows.
TEST(Disassembler, JederOpcodeZurueckAssembliert) {
    for (int m8 = 0; m8 < 2; ++m8)
        for (int x8 = 0; x8 < 2; ++x8) {
            SCOPED_TRACE(std::string(m8 ? "m8 " : "m16 ") + (x8 ? "x8" : "x16"));
            rundreise(m8 != 0, x8 != 0);
        }
}

TEST(Disassembler, RepSepFolgen) {
    // REP #$20 widens only A, SEP #$10 narrows only the index registers.
    Speicher sp{};
    const uint8_t code[] = {0xC2, 0x20, 0xA9, 0x34, 0x12, 0xA2, 0x05,
                            0xE2, 0x10, 0xC2, 0x10, 0xA0, 0x78, 0x56};
    std::memcpy(sp.b + 0x2000, code, sizeof code);
    const char* const texte[] = {"REP #$20", "LDA #$1234", "LDX #$05",
                                 "SEP #$10", "REP #$10",   "LDY #$5678"};
    bool m8 = true, x8 = true;
    uint32_t a = 0x2000;
    for (const char* t : texte) {
        Befehl b;
        dis_befehl(speicher_lesen, &sp, a, m8, x8, 0, nullptr, &b);
        EXPECT_STREQ(b.text, t);
        m8 = b.m8;
        x8 = b.x8;
        a += uint32_t(b.laenge);
    }
}

// ---- symbol files ----------------------------------------------------------

// "al 000815 .schreib" lines of ld65's label file.
std::vector<std::pair<std::string, uint32_t>> labels() {
    std::vector<std::pair<std::string, uint32_t>> out;
    std::istringstream f(lesen(std::string(ZIEL_DIR) + "/ziel.lbl"));
    std::string al, wert, name;
    while (f >> al >> wert >> name)
        out.emplace_back(name.substr(1), uint32_t(std::stoul(wert, nullptr, 16)));
    return out;
}

TEST(Symbole, DebugdateiWieLabeldatei) {
    Symbole s;
    char err[300] = "";
    ASSERT_GT(sym_laden(&s, ZIEL_DIR "/ziel.dbg", 0, err, sizeof err), 0) << err;
    const auto ls = labels();
    ASSERT_FALSE(ls.empty());
    for (const auto& l : ls) {
        if (l.first.compare(0, 2, "__") == 0 || l.first.compare(0, 4, "TAL_") == 0) continue;
        const Symbol* y = sym_name(s, l.first.c_str());
        ASSERT_NE(y, nullptr) << l.first;
        EXPECT_EQ(y->adr, l.second) << l.first;
    }
}

TEST(Symbole, BankVerschiebt) {
    Symbole s;
    char err[300] = "";
    ASSERT_GT(sym_laden(&s, ZIEL_DIR "/ziel.lbl", 0x12, err, sizeof err), 0) << err;
    const Symbol* y = sym_name(s, "start");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->adr, 0x120800u);
}

TEST(Symbole, KaputteDateienGanzAbgelehnt) {
    TempDir t;
    struct Fall {
        const char* name;
        std::string inhalt;
        const char* meldung;
    };
    const Fall faelle[] = {
        {"leer", "", "ist leer"},
        {"fremd", "hallo welt\n", "keine Label- oder Debugdatei"},
        {"binaer", std::string("al \0\1", 5), "keine Textdatei"},
        {"label_zeile", "al 000800 .gut\nal 0008 0 .x\n", "Zeile 2: kein Label"},
        {"label_zu_gross", "al 1000000 .weit\n", "Zeile 1: kein Label"},
        {"dbg_version", "version\tmajor=9,minor=0\n", "unbekannte Version"},
        {"dbg_tab", "version\tmajor=2,minor=0\nfile id=0\n", "Zeile 2: kein Eintrag"},
        {"dbg_anfuehrung", "version\tmajor=2,minor=0\nfile\tid=0,name=\"offen\n",
         "Zeile 2: Felder unlesbar"},
        {"dbg_zahl", "version\tmajor=2,minor=0\nseg\tid=0,start=0xZZ\n", "'seg' unvollstaendig"},
        {"lange_zeile", "al 000800 ." + std::string(5000, 'x') + "\n", "keine Textdatei"},
    };
    for (const Fall& f : faelle) {
        const std::string p = t.pfad + "/" + f.name;
        {
            std::ofstream o(p, std::ios::binary);
            o << f.inhalt;
        }
        Symbole s;
        char err[400] = "";
        EXPECT_EQ(sym_laden(&s, p.c_str(), 0, err, sizeof err), -1) << f.name;
        EXPECT_NE(std::strstr(err, f.meldung), nullptr) << f.name << ": " << err;
        EXPECT_TRUE(s.liste.empty() && s.zeilen.empty()) << f.name;
    }
    Symbole s;
    char err[400] = "";
    EXPECT_EQ(sym_laden(&s, t.pfad.c_str(), 0, err, sizeof err), -1);
    EXPECT_NE(std::strstr(err, "keine Datei"), nullptr) << err;
}

// ---- JSON ------------------------------------------------------------------

TEST(Json, GueltigUndUngueltig) {
    Json j;
    std::string err;
    ASSERT_TRUE(json_lesen(
        R"({"seq":3,"command":"setBreakpoints","arguments":{"source":{"path":"/a/\u00e4.s"},)"
        R"("breakpoints":[{"line":12},{"line":13,"condition":"A=1"}],"x":[true,false,null,-1.5e2]}})",
        &j, &err))
        << err;
    EXPECT_EQ(j.zahl("seq"), 3);
    const Json* a = j.feld("arguments");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->feld("source")->text("path"), "/a/\xC3\xA4.s");
    EXPECT_EQ(a->feld("breakpoints")->liste.size(), 2u);
    EXPECT_EQ(a->feld("x")->liste[3].z, -150);
    const char* const falsch[] = {
        "",    "{",       "{\"a\":}", "{\"a\" 1}",  "[1,]", "\"offen", "{\"a\":1} x",
        "tru", "\"\\q\"", "\"a\nb\"", "{\"a\":1,}", "nan",  "01x",
    };
    for (const char* f : falsch) EXPECT_FALSE(json_lesen(f, &j, &err)) << f;
    EXPECT_FALSE(json_lesen(std::string(100, '[') + std::string(100, ']'), &j, &err));
    EXPECT_TRUE(json_lesen(std::string(60, '[') + std::string(60, ']'), &j, &err)) << err;
}

// ---- the debugger leaves the run alone ----------------------------------

// Two machines run the test program for 200 frames, one with a debugger
// that has an execution breakpoint, a read watch and a write watch nowhere
// the program goes: processor, memory and picture must stay identical.
TEST(Kern, UnbenutzteHaltepunkteAendernNichts) {
    Machine* a = m_new(ROM_DIR, true);
    Machine* b = m_new(ROM_DIR, true);
    ASSERT_TRUE(a && b);
    Debugger* d = dbg_neu(b);
    char err[200];
    ASSERT_GT(dbg_hp_setzen(d, HP_AUSFUEHREN, "$7F0000", false, err, sizeof err), 0) << err;
    ASSERT_GT(dbg_hp_setzen(d, HP_LESEN, "$7E0000-$7E00FF", false, err, sizeof err), 0) << err;
    ASSERT_GT(dbg_hp_setzen(d, HP_SCHREIBEN, "$7D0000", false, err, sizeof err), 0) << err;
    for (int bild = 0; bild < 200; ++bild) {
        if (bild == 150) {
            ASSERT_TRUE(m_load_program(a, ZIEL_DIR "/ziel.tal"));
            ASSERT_TRUE(m_load_program(b, ZIEL_DIR "/ziel.tal"));
        }
        m_frame(a);
        m_frame(b);
        dbg_bild_ende(d);
        ASSERT_FALSE(dbg_angehalten(d));
    }
    EXPECT_EQ(a->cpu.cycles, b->cpu.cycles);
    EXPECT_EQ(a->cpu.PC, b->cpu.PC);
    EXPECT_EQ(std::memcmp(a->ram, b->ram, RAM_SIZE), 0);
    EXPECT_EQ(std::memcmp(a->framebuf, b->framebuf, sizeof a->framebuf), 0);
    EXPECT_EQ(b->ram[0x0834], 0x99); // the program ran (zelle+1)
    dbg_frei(d);
    EXPECT_EQ(b->vor_befehl, nullptr);
    EXPECT_EQ(b->cpu.rd, a->cpu.rd);
    EXPECT_EQ(b->cpu.wr, a->cpu.wr);
    m_free(a);
    m_free(b);
}

} // namespace

// A machine state never carries the debugger: a file saved with one
// attached loads into a plain machine without hooks, and loading it into
// the attached machine keeps the debugger and its watches working.
TEST(Kern, ZustandOhneDebugger) {
    TempDir t;
    Machine* a = m_new(ROM_DIR, true);
    Machine* b = m_new(ROM_DIR, true);
    ASSERT_TRUE(a && b);
    Debugger* d = dbg_neu(a);
    char err[300];
    ASSERT_GT(dbg_hp_setzen(d, HP_SCHREIBEN, "$7000", false, err, sizeof err), 0) << err;
    for (int i = 0; i < 5; ++i) m_frame(a);
    const std::string pfad = t.pfad + "/z.tzs";
    ASSERT_TRUE(m_save_state(a, pfad.c_str(), err, sizeof err)) << err;
    ASSERT_TRUE(m_load_state(b, pfad.c_str(), err, sizeof err)) << err;
    EXPECT_EQ(b->vor_befehl, nullptr);
    EXPECT_EQ(b->debug, nullptr);
    ASSERT_TRUE(m_load_state(a, pfad.c_str(), err, sizeof err)) << err;
    EXPECT_EQ(a->debug, d);
    // A write at $7000 by the processor stops at the next instruction: a
    // program of STA $7000 and a loop, entered at the next step.
    const uint8_t prog[] = {0xA9, 0x42, 0x8D, 0x00, 0x70, 0x80, 0xFE};
    std::memcpy(a->ram + 0x6000, prog, sizeof prog);
    a->cpu.PC = 0x6000;
    a->cpu.PBR = 0;
    a->cpu.DBR = 0;
    a->cpu.P |= P_I; // no interrupt in between
    int stopps = 0;
    dbg_gesicht(
        d,
        [](void* ctx, Debugger* x) {
            ++*static_cast<int*>(ctx);
            dbg_weiter(x);
        },
        &stopps);
    dbg_ausgabe(d, {[](void*, const char*) {}, nullptr});
    m_frame(a);
    EXPECT_EQ(stopps, 1);
    EXPECT_EQ(dbg_stand(d).befehl, 0x6002u);
    dbg_frei(d);
    m_free(a);
    m_free(b);
}
