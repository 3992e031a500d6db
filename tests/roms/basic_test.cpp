// The BASIC interpreter in basic.rom on the real machine: programs typed at
// its prompt, their screen output, the arithmetic against the host's double,
// the garbage collector's longest pause and every error message.
#include "dienst.h"
#include "talviren.h"
#include "textschirm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A typed character as the key that makes it: code is the key's number in PS/2 scan code set 2,
// and mod says what is held down with it.
struct Taste {
    char c;
    uint8_t code;
    int mod;
}; // mod 1 shift, 2 AltGr
// This is the German layout. One key can appear three times: code $3D is 7 alone, / with shift and
// { with AltGr. Letters are not listed, because zeichen() finds them by their position in the
// alphabet.
const Taste TASTEN[] = {
    {'1', 0x16, 0}, {'2', 0x1E, 0},  {'3', 0x26, 0}, {'4', 0x25, 0}, {'5', 0x2E, 0},
    {'6', 0x36, 0}, {'7', 0x3D, 0},  {'8', 0x3E, 0}, {'9', 0x46, 0}, {'0', 0x45, 0},
    {' ', 0x29, 0}, {'\n', 0x5A, 0}, {',', 0x41, 0}, {'.', 0x49, 0}, {'-', 0x4A, 0},
    {'+', 0x5B, 0}, {'#', 0x5D, 0},  {'<', 0x61, 0}, {'^', 0x0E, 0}, {'!', 0x16, 1},
    {'"', 0x1E, 1}, {'$', 0x25, 1},  {'%', 0x2E, 1}, {'&', 0x36, 1}, {'/', 0x3D, 1},
    {'(', 0x3E, 1}, {')', 0x46, 1},  {'=', 0x45, 1}, {'?', 0x4E, 1}, {';', 0x41, 1},
    {':', 0x49, 1}, {'_', 0x4A, 1},  {'*', 0x5B, 1}, {'>', 0x61, 1}, {'\'', 0x5D, 1},
    {'{', 0x3D, 2}, {'[', 0x3E, 2},  {']', 0x46, 2}, {'}', 0x45, 2}, {'\\', 0x4E, 2},
    {'@', 0x15, 2}, {'~', 0x5B, 2},  {'|', 0x61, 2},
};
const char BUCHSTABEN[] = "abcdefghijklmnopqrstuvwxyz";
// Indexed by the letter's distance from a. y has $1A and z has $35, since the German layout swaps
// these two keys against the American one.
const uint8_t BUCHSTABEN_CODE[] = {0x1C, 0x32, 0x21, 0x23, 0x24, 0x2B, 0x34, 0x33, 0x43,
                                   0x3B, 0x42, 0x4B, 0x3A, 0x31, 0x44, 0x4D, 0x15, 0x2D,
                                   0x1B, 0x2C, 0x3C, 0x2A, 0x1D, 0x22, 0x1A, 0x35};

struct Basic {
    Machine* m;
    // The machine first boots, then BASIC is started by typing its name. The frames in between let
    // each stage finish before more keys arrive, so a test begins at BASIC's prompt.
    Basic() : m(m_new(ROM_DIR, true)) {
        bilder(30);
        tippe("basic\n");
        bilder(10);
    }
    ~Basic() {
        if (m) m_free(m);
    }
    // Off until a test has started the service; it makes bilder() wait for answers.
    bool mit_dienst = false;
    // With the service: while a request is pending the machine waits for it
    // in real time (at most 3 s), as the runner does.
    void bilder(int n) {
        for (int i = 0; i < n; i++) {
            for (int w = 0; mit_dienst && w < 3000; w++) {
                // Byte 0 marks the request and byte 1 the answer: zero means that nothing was
                // asked, equal bytes mean that it is done. The wait is 3000 times 1 ms for a
                // frame, after which the frame runs anyway.
                const uint8_t* f = m->window;
                if (f[0] == 0 || f[0] == f[1]) break;
                usleep(1000);
            }
            m_frame(m);
        }
    }
    void zeichen(char c) {
        int mod = 0;
        uint8_t code = 0;
        if (c >= 'a' && c <= 'z')
            code = BUCHSTABEN_CODE[c - 'a'];
        else if (c >= 'A' && c <= 'Z') {
            code = BUCHSTABEN_CODE[c - 'A'];
            mod = 1;
        } else {
            for (const Taste& t : TASTEN)
                if (t.c == c) {
                    code = t.code;
                    mod = t.mod;
                }
        }
        // No key in the tables has code 0, so it marks a character that was not found. The test
        // then fails with the character's name instead of silently typing a shorter line.
        if (!code) {
            ADD_FAILURE() << "keine Taste fuer '" << c << "'";
            return;
        }
        // The modifier goes down before the key and up after it. A capital A becomes $12 down, $1C
        // down, $1C up, $12 up.
        if (mod == 1) m_key(m, false, 0x12, 0);
        if (mod == 2) m_key(m, true, 0x11, 0);
        m_key(m, false, code, 0);
        m_key(m, false, code, 1);
        if (mod == 1) m_key(m, false, 0x12, 1);
        if (mod == 2) m_key(m, true, 0x11, 1);
    }
    // Three characters a frame: the key queue holds 16 events.
    void tippe(const std::string& s) {
        for (size_t i = 0; i < s.size(); i++) {
            zeichen(s[i]);
            // A character with a modifier makes four events, so three characters make at most 12
            // and fit the queue. A newline gets its frame at once, so the machine can start on the
            // line before the next one is typed.
            if (i % 3 == 2 || s[i] == '\n') bilder(1);
        }
        bilder(2);
    }
    void escape() {
        m_key(m, false, 0x76, 0);
        m_key(m, false, 0x76, 1);
        bilder(3);
    }
    std::string zeile(int r) const { return text_zeile(m, r); }
    std::string bild() const { return text_bild(m); }
    // NEW, the program's lines, then RUN (or another command): what the
    // command printed until BEREIT. appears (or the frames run out).
    std::string lauf(const std::string& programm, int max_bilder = 600, const char* start = "run") {
        tippe("new\n");
        // programm has to end in a newline. Otherwise the "leer" that befehl() types next would be
        // joined to its last line.
        tippe(programm);
        return befehl(start, max_bilder);
    }
    // A command on a cleared screen and what it printed.
    std::string befehl(const std::string& cmd, int max_bilder = 600) {
        // Clearing first removes the echoes and the BEREIT. of earlier commands, which would
        // otherwise be taken for the answer to this one.
        tippe("leer\n");
        tippe(cmd + "\n");
        for (int i = 0; i < max_bilder && !fertig(); i++) bilder(1);
        // Looks for the row that echoes the command exactly as typed. If there is none, for
        // example because it wrapped into a second row, r0 ends at 29, the loop below has no row
        // to read and the result is empty.
        int r0 = 0;
        while (r0 < 29 && zeile(r0) != cmd) r0++;
        std::string s;
        // The rows "run", " 7" and "BEREIT." give " 7\n". When the frames ran out and no BEREIT.
        // is there, the rows down to the last are taken, blank ones included.
        for (int r = r0 + 1; r < 30; r++) {
            std::string z = zeile(r);
            if (z == "BEREIT.") break;
            s += z + "\n";
        }
        return s;
    }
    // The row where text t stands, -1 when nowhere.
    int finde(const std::string& t) const {
        // The whole row has to match, so finde("run") passes over a row that merely contains the
        // word. The topmost match counts.
        for (int r = 0; r < 30; r++)
            if (zeile(r) == t) return r;
        return -1;
    }
    bool fertig() const {
        // Row 0 is left out: the answer stands below the echoed command, so a BEREIT. in the top
        // row cannot be the one that ends it.
        for (int r = 1; r < 30; r++)
            if (zeile(r) == "BEREIT.") return true;
        return false;
    }
};

TEST(Basic, EntersPrintsAndLeaves) {
    Basic b;
    EXPECT_EQ(b.zeile(0), "TALVIREN 816 BASIC 1.0") << b.bild();
    EXPECT_NE(b.bild().find("BEREIT."), std::string::npos);
    // The blank before the 7 is the place of the sign, where a negative number has its minus.
    // Expected outputs further down contain it too.
    EXPECT_EQ(b.lauf("10 print 1+2*3\n"), " 7\n") << b.bild();
    b.tippe("monitor\n");
    b.bilder(5);
    EXPECT_NE(b.bild().find("Programm beendet."), std::string::npos) << b.bild();
}

// The table of small programs and their screen output (every statement and
// function of the core) runs through talviren-lauf: basic_programme.txt and
// basic_lauf.py.

// The line editor: lines are sorted, replaced and deleted; LIST ranges.
TEST(Basic, LinesAreInsertedReplacedDeletedAndListed) {
    Basic b;
    b.tippe(
        "new\n30 print \"c\"\n10 print \"a\"\n20 print \"x\"\n20 print \"b\"\n40 rem weg\n40\n");
    EXPECT_EQ(b.befehl("list"), "10 PRINT \"a\"\n20 PRINT \"b\"\n30 PRINT \"c\"\n");
    EXPECT_EQ(b.befehl("list 20"), "20 PRINT \"b\"\n");
    EXPECT_EQ(b.befehl("list 20-"), "20 PRINT \"b\"\n30 PRINT \"c\"\n");
    EXPECT_EQ(b.befehl("list -20"), "10 PRINT \"a\"\n20 PRINT \"b\"\n");
    EXPECT_EQ(b.befehl("run"), "a\nb\nc\n");
    // strings, REM and DATA keep what was typed; numbers list in their value
    b.tippe("new\n");
    EXPECT_EQ(b.lauf("10 a$=\"print\":rem for to\n20 data for,1e3\n30 x=007+1.50\n", 600, "list"),
              "10 A$=\"print\":REM for to\n20 DATA for,1e3\n30 X=7+1.5\n");
}

// Every error message, with the line number when a program runs.
struct FehlerFall {
    // meldung is compared with the whole output of the run, so nothing else may be printed before
    // or after it.
    const char* programm;
    const char* meldung;
};
// Each case has its own line number, so a message left from an earlier case cannot pass for the
// next. \xDC and \xC4 are the capital umlauts U and A in Latin-1. The string is split after \xDC
// because the B and E of BERLAUF would be read as further hex digits. Case 185 expects a result,
// not an error: brackets nested that deep still have to work.
const FehlerFall FEHLER[] = {
    {"10 print (\n", "?SYNTAXFEHLER IN 10"},
    {"20 print 1/0\n", "?DIVISION DURCH NULL IN 20"},
    {"30 print 1e30*1e30\n",
     "?\xDC"
     "BERLAUF IN 30"},
    {"40 goto 99\n", "?ZEILE NICHT GEFUNDEN IN 40"},
    {"50 return\n", "?RETURN OHNE GOSUB IN 50"},
    {"60 next\n", "?NEXT OHNE FOR IN 60"},
    {"70 read a\n", "?KEINE DATEN MEHR IN 70"},
    {"80 print chr$(256)\n", "?UNZUL\xC4SSIGER WERT IN 80"},
    {"90 a$=1\n", "?FALSCHER TYP IN 90"},
    {"100 a$=\"x\":for i=1 to 9:a$=a$+a$:next\n", "?STRING ZU LANG IN 100"},
    {"110 dim a(5):a(6)=1\n", "?INDEX AUSSERHALB IN 110"},
    {"120 dim a(2):dim a(2)\n", "?FELD SCHON DIMENSIONIERT IN 120"},
    {"130 print fn x(1)\n", "?FUNKTION NICHT DEFINIERT IN 130"},
    {"140 dim a(200,200)\n", "?SPEICHER VOLL IN 140"},
    {"150 print sqr(-1)\n", "?UNZUL\xC4SSIGER WERT IN 150"},
    {"160 print log(0)\n", "?UNZUL\xC4SSIGER WERT IN 160"},
    {"170 gosub 170\n", "?SPEICHER VOLL IN 170"},
    {"180 def fn a(x)=fn a(x)+1:print fn a(1)\n", "?AUSDRUCK ZU KOMPLEX IN 180"},
    {"185 print ((((((((((((((((((((((((((((((1))))))))))))))))))))))))))))))\n", " 1"},
    {"190 poke -1,0\n", "?UNZUL\xC4SSIGER WERT IN 190"},
    {"200 x=5 6\n", "?SYNTAXFEHLER IN 200"},
    {"210 print mid$(\"a\",0)\n", "?UNZUL\xC4SSIGER WERT IN 210"},
    {"220 ][\n", "?SYNTAXFEHLER IN 220"},
};

TEST(Basic, ErrorsNameTheLine) {
    Basic b;
    // All cases share one machine, so an error that left the stack or the memory in disorder would
    // show in the cases after it. Case 100 doubles one character nine times, which would end at
    // 512, so the length limit has to stop it on the way.
    for (const FehlerFall& f : FEHLER) {
        std::string aus = b.lauf(f.programm, 900);
        EXPECT_EQ(aus, std::string(f.meldung) + "\n") << f.programm;
    }
    // after every error the interpreter still runs programs
    EXPECT_EQ(b.lauf("10 print \"ok\"\n"), "ok\n");
}

TEST(Basic, DirectModeErrorsHaveNoLineAndCannotContinue) {
    Basic b;
    // The failed command comes first on purpose: CONT then finds an error in direct mode behind it
    // and no stopped program to go on with.
    EXPECT_EQ(b.befehl("print 1/0"), "?DIVISION DURCH NULL\n");
    EXPECT_EQ(b.befehl("cont"), "?CONT NICHT M\xD6GLICH\n");
    EXPECT_EQ(b.befehl("input a"), "?NUR IM PROGRAMM\n");
}

TEST(Basic, StopAndEscapeBreakAndContGoesOn) {
    Basic b;
    EXPECT_EQ(b.lauf("10 print \"a\":stop:print \"b\"\n20 print \"c\"\n"), "a\nABBRUCH IN 10\n");
    EXPECT_EQ(b.befehl("cont"), "b\nc\n");
    // a loop without end: Escape breaks it, CONT resumes it
    b.tippe("new\n10 i=i+1:goto 10\nrun\n");
    b.bilder(30);
    b.escape();
    b.bilder(5);
    EXPECT_NE(b.bild().find("ABBRUCH IN 10"), std::string::npos) << b.bild();
    // A direct command between the break and CONT must not spoil the continuation, and it still
    // sees the program's variables. A true comparison prints -1. The screen is not cleared here,
    // so the text is searched in the whole picture.
    b.tippe("print i>100\n");
    EXPECT_NE(b.bild().find("-1"), std::string::npos) << b.bild();
    b.tippe("cont\n");
    b.bilder(10);
    b.escape();
    b.bilder(5);
    EXPECT_EQ(b.befehl("print i>1000"), "-1\n") << b.bild();
}

// Escape in a program's INPUT stops it; CONT asks again. A BRK in code
// that SYS called ends in BASIC's prompt with the program kept.
TEST(Basic, EscapeInInputAndBrkInSysCode) {
    Basic b;
    b.tippe("new\n10 input a\n20 print a*2\nleer\nrun\n");
    b.bilder(10);
    b.escape();
    b.bilder(5);
    EXPECT_GE(b.finde("ABBRUCH IN 10"), 0) << b.bild();
    // CONT repeats the INPUT, so the 21 typed next is its answer and not a program line.
    b.tippe("leer\ncont\n");
    b.tippe("21\n");
    b.bilder(10);
    int r = b.finde("cont");
    EXPECT_EQ(b.zeile(r + 1), "? 21") << b.bild();
    EXPECT_EQ(b.zeile(r + 2), " 42");
    EXPECT_EQ(b.lauf("10 poke 65536,0:sys 65536\n"), "?BRK IN 10\n") << b.bild();
    EXPECT_EQ(b.befehl("list"), "10 POKE 65536,0:SYS 65536\n");
}

TEST(Basic, InputReadsNumbersAndStringsAndAsksAgain) {
    Basic b;
    // The screen is cleared just before run, so the rows can be counted from the echo of run: each
    // question and its typed answer share one row.
    b.tippe("new\n10 input \"werte\";a,b$\n20 input c\n30 print a*2;b$;c\nleer\nrun\n");
    b.tippe("21,hallo\n");
    b.tippe("abc\n"); // not a number: asked again
    b.tippe("5\n");
    b.bilder(10);
    int r = b.finde("run");
    ASSERT_GE(r, 0) << b.bild();
    EXPECT_EQ(b.zeile(r + 1), "werte? 21,hallo") << b.bild();
    EXPECT_EQ(b.zeile(r + 2), "? abc");
    EXPECT_EQ(b.zeile(r + 3), "?EINGABE WIEDERHOLEN");
    EXPECT_EQ(b.zeile(r + 4), "? 5");
    // A number prints with a blank on both sides and a string with none: " 42 ", "hallo" and " 5 "
    // join to this row.
    EXPECT_EQ(b.zeile(r + 5), " 42 hallo 5");
    // fewer values than variables: "??" asks for the rest
    b.tippe("leer\nrun\n7\nx\n8\n");
    // The leer typed before this second run removed the first echo, so finde("run") meets the new
    // one. 7 goes to a, x to b$ and 8 to c.
    b.bilder(10);
    r = b.finde("run");
    EXPECT_EQ(b.zeile(r + 1), "werte? 7") << b.bild();
    EXPECT_EQ(b.zeile(r + 2), "?? x");
    EXPECT_EQ(b.zeile(r + 3), "? 8");
    EXPECT_EQ(b.zeile(r + 4), " 14 x 8");
}

TEST(Basic, GetReadsKeysWithoutWaiting) {
    Basic b;
    b.tippe("new\n10 get a$:if a$=\"\" then 10\n20 get b$:print a$;b$;len(b$)\nleer\nrun\n");
    b.bilder(20);
    b.tippe("q");
    b.bilder(20);
    int r = b.finde("run");
    EXPECT_EQ(b.zeile(r + 1), "q 0") << b.bild();
}

// Arithmetic against the host's double: relative error at most 1e-9.
struct Rechnung {
    // ausdruck is put behind PRINT as it stands, so it has to be written in BASIC's own notation;
    // wert is the same sum worked out by the host.
    const char* ausdruck;
    double wert;
};
// Large and tiny exponents, negative arguments and angles beyond a full turn are included on
// purpose. INT rounds down and not towards zero, so int(-7.5) is -8.
const Rechnung RECHNUNGEN[] = {
    {"1/7", 1.0 / 7},
    {"123456*789", 123456.0 * 789},
    {"2/3-1/3", 1.0 / 3},
    {"1e-20*3", 3e-20},
    {"1e30/7", 1e30 / 7},
    {"-17.25/4.5", -17.25 / 4.5},
    {"sqr(2)", std::sqrt(2.0)},
    {"sqr(1e10)", 1e5},
    {"sqr(.3)", std::sqrt(0.3)},
    {"sin(.5)", std::sin(0.5)},
    {"sin(2)", std::sin(2.0)},
    {"sin(-3)", std::sin(-3.0)},
    {"sin(100)", std::sin(100.0)},
    {"cos(1)", std::cos(1.0)},
    {"cos(2.5)", std::cos(2.5)},
    {"tan(.7)", std::tan(0.7)},
    {"atn(.3)", std::atan(0.3)},
    {"atn(5)", std::atan(5.0)},
    {"atn(-.5)", std::atan(-0.5)},
    {"log(2)", std::log(2.0)},
    {"log(.001)", std::log(0.001)},
    {"log(12345)", std::log(12345.0)},
    {"log(1.5)", std::log(1.5)},
    {"exp(1)", std::exp(1.0)},
    {"exp(-5)", std::exp(-5.0)},
    {"exp(20)", std::exp(20.0)},
    {"exp(.1)", std::exp(0.1)},
    {"2^.5", std::pow(2.0, 0.5)},
    {"3^7.5", std::pow(3.0, 7.5)},
    {"1.1^100", std::pow(1.1, 100)},
    {"10^-3", 1e-3},
    {"int(-7.5)", -8},
    {"12345.678+0.0001", 12345.6781},
};

TEST(Basic, ArithmeticMatchesTheHostsDouble) {
    Basic b;
    const size_t n = sizeof RECHNUNGEN / sizeof RECHNUNGEN[0];
    for (size_t start = 0; start < n; start += 10) {
        std::string prog;
        for (size_t i = start; i < n && i < start + 10; i++)
            prog += std::to_string(10 + i) + " print " + RECHNUNGEN[i].ausdruck + "\n";
        std::string aus = b.lauf(prog, 900);
        size_t pos = 0;
        for (size_t i = start; i < n && i < start + 10; i++) {
            size_t nl = aus.find('\n', pos);
            ASSERT_NE(nl, std::string::npos) << aus;
            std::string z = aus.substr(pos, nl - pos);
            pos = nl + 1;
            char* ende = nullptr;
            double v = strtod(z.c_str(), &ende);
            // strtod leaves ende at the start when the text is no number, as with an error
            // message. Without this check such a row would count as the value 0.
            ASSERT_NE(ende, z.c_str()) << RECHNUNGEN[i].ausdruck << ": " << z;
            double w = RECHNUNGEN[i].wert;
            // The allowance grows with the value: for 1e30/7, about 1.4e29, a difference of 1.4e20
            // passes, for 10^-3 just 1e-12. An expected value of 0 would demand an exact hit.
            EXPECT_LE(std::fabs(v - w), 1e-9 * std::fabs(w))
                << RECHNUNGEN[i].ausdruck << " = " << z << ", erwartet " << w;
        }
    }
}

// 10,000 concatenations that fill the string heap again and again: every
// collection is measured by the interpreter with the microsecond counter.
TEST(Basic, GarbageCollectionNeverStalls) {
    Basic b;
    std::string aus = b.lauf(
        "10 dim b$(50)\n20 for i=1 to 10000\n30 a$=a$+chr$(65+i-int(i/26)*26)\n"
        "40 if len(a$)>100 then b$(i-int(i/50)*50)=a$:a$=\"\"\n50 next\n"
        "60 print \"fertig\";len(b$(1))\n",
        20000);
    EXPECT_EQ(aus, "fertig 101\n") << b.bild();
    const uint8_t* r = b.m->ram;
    // Four bytes, lowest first. The top byte is widened to uint32_t before the shift, because a
    // value of 128 or more shifted by 24 would not fit in an int.
    uint32_t laengste = r[0x6E] | r[0x6F] << 8 | r[0x70] << 16 | uint32_t(r[0x71]) << 24;
    uint32_t anzahl = r[0xF2] | r[0xF3] << 8;
    // Unless several collections took place, the longest time below would say nothing about the
    // pauses of a full heap.
    EXPECT_GE(anzahl, 3u) << "the heap should have filled several times";
    EXPECT_GT(laengste, 0u);
    EXPECT_LT(laengste, 100000u) << "longest collection in microseconds";
    printf("Sammlungen: %u, laengste %u us\n", anzahl, laengste);
}

// The machine's statements: bitmap, palette, sprites, raster colours, sound.
TEST(Basic, GraphicsStatementsDrawIntoTheBitmap) {
    Basic b;
    std::string aus = b.lauf(
        "10 modus 1:farbe 4,15,0,0\n20 linie 0,0,9,9,4:rechteck 20,20,23,21,5\n"
        "30 kreis 100,100,10,6:punkt 319,239,7:punkt 400,5,7\n40 print \"ok\"\n");
    EXPECT_EQ(aus, "ok\n") << b.bild();
    const uint8_t* bm = b.m->ram + 0x30000; // 160 bytes per line, high nibble left
    // Two pixels share a byte. x = 319, y = 239 is byte 239 * 160 + 159 = 38399, the last one of
    // the picture, and the low nibble because x is odd.
    auto pixel = [&](int x, int y) {
        uint8_t v = bm[y * 160 + x / 2];
        return x & 1 ? v & 15 : v >> 4;
    };
    for (int i = 0; i < 10; i++) EXPECT_EQ(pixel(i, i), 4) << i;
    EXPECT_EQ(pixel(1, 0), 0);
    for (int y = 20; y <= 21; y++)
        for (int x = 20; x <= 23; x++) EXPECT_EQ(pixel(x, y), 5) << x << "," << y;
    // Both corners belong to the rectangle, so columns 20 to 23 are filled and 24 is the first one
    // outside.
    EXPECT_EQ(pixel(24, 20), 0);
    EXPECT_EQ(pixel(110, 100), 6);
    EXPECT_EQ(pixel(90, 100), 6);
    EXPECT_EQ(pixel(100, 90), 6);
    EXPECT_EQ(pixel(100, 110), 6);
    // The centre stays empty while the four outermost points are set: KREIS draws the outline and
    // does not fill it.
    EXPECT_EQ(pixel(100, 100), 0);
    EXPECT_EQ(pixel(319, 239), 7);
    EXPECT_EQ(b.m->vid.vregs[0x20] & 7, 3) << "layer 1 in 4-bit bitmap mode";
    // FARBE was given 15,0,0. A component of 15 becomes $FF in the palette, so entry 4 is full
    // red.
    EXPECT_EQ(b.m->vid.palette[4], 0xFF0000u);
    // back to text only
    b.befehl("modus 0");
    EXPECT_EQ(b.m->vid.vregs[0x20] & 7, 0);
}

TEST(Basic, RasterColoursChangeThePaletteAtTheirLines) {
    Basic b;
    // The two changes are given in reverse order, 150 before 100, yet they have to act in the
    // order of the screen lines.
    b.befehl("raster 150,1,15,0,0:raster 100,1,0,15,0");
    b.bilder(3);
    // Rows 50, 120 and 200 lie above the first change, between the two and below the second.
    // Column 600 of 640 is far to the right of the short command, so no letter covers the point.
    uint32_t oben = b.m->framebuf[50 * 640 + 600], mitte = b.m->framebuf[120 * 640 + 600],
             unten = b.m->framebuf[200 * 640 + 600];
    EXPECT_EQ(mitte, 0xFF00FF00u) << std::hex << oben;
    EXPECT_EQ(unten, 0xFFFF0000u) << std::hex << unten;
    EXPECT_NE(oben, mitte);
    b.befehl("raster -1");
    EXPECT_EQ(b.m->io_regs[0x703] & 1, 0) << "Copper stopped";
}

TEST(Basic, SpritesGetShapePositionAndColour) {
    Basic b;
    // A sprite has eight register bytes from 49920 on, so number 3 starts at +24. The program
    // reads back x at +24, y at +26, the shape at +28, the colour at +29 and the on switch at +30.
    // A position of -1 switches the sprite off, which the last PEEK shows as 0.
    std::string aus = b.lauf(
        "10 for i=0 to 127:poke 65536+i,34:next:muster 5,65536\n"
        "20 figur 3,100,60,5,2:print peek(49920+24);peek(49920+26);peek(49920+28)\n"
        "30 print peek(49920+29);peek(49920+30)\n40 figur 3,-1:print peek(49920+30)\n");
    EXPECT_EQ(aus, " 100  60  5\n 2  1\n 0\n") << b.bild();
}

TEST(Basic, TonSoundsForItsLengthAndStops) {
    Basic b;
    b.m->audio_on = 1;
    std::vector<int16_t> ton(48000 * 2 * 4);
    // Runs the given number of frames and returns the highest amplitude on either side. The ring
    // is emptied after each frame, so the next call measures new sound only.
    auto lauter = [&](int bilder) {
        int spitze = 0;
        for (int i = 0; i < bilder; i++) {
            b.bilder(1);
            int n;
            while ((n = m_audio_read(b.m, ton.data(), 4096)) > 0)
                for (int k = 0; k < n * 2; k++) spitze = std::max(spitze, std::abs(int(ton[k])));
        }
        return spitze;
    };
    // Takes out what has gathered since audio was switched on, so that it does not count for the
    // tone.
    lauter(5);
    b.tippe("ton 0,440,3,30\n");
    EXPECT_GT(lauter(10), 500) << b.bild();
    // Lets the rest of the 30 frames and the dying note pass. The peak is thrown away, and the
    // call below then measures what comes afterwards.
    lauter(40);
    EXPECT_LT(lauter(10), 50) << "the gate is off after 30 frames";
}

// A small game: a sprite moves and bounces, a tone at every bounce, the
// joystick read each turn; it runs without an error to its end.
TEST(Basic, GameWithSpritesAndSoundRuns) {
    Basic b;
    // x grows by 3 from 40 and passes 320 in turn 94, then falls below 32 in turn 191. y grows by
    // 2 and passes 240 in turn 101; its way back would end in turn 207, after the 200 turns are
    // over. That makes n = 3, so n>2 prints -1 right behind the word. WARTE 1 ties the turns to
    // frames, hence the limit of 1200.
    std::string aus = b.lauf(
        "10 for i=0 to 127:poke 65536+i,51:next:muster 0,65536:farbe 51,15,15,0\n"
        "20 x=40:y=40:dx=3:dy=2:n=0\n"
        "30 figur 0,x,y,0,3:j=joy(1)\n"
        "40 x=x+dx:if x<32 or x>320 then dx=-dx:ton 0,600,3,5:n=n+1\n"
        "50 y=y+dy:if y<32 or y>240 then dy=-dy:ton 1,300,1,5:n=n+1\n"
        "60 warte 1:t=t+1:if t<200 then 30\n"
        "70 print \"treffer\";n>2\n",
        1200);
    EXPECT_EQ(aus, "treffer-1\n") << b.bild();
}

// A blank disk image in a fresh temporary folder, removed afterwards.
struct Diskette {
    char ordner[64];
    std::string pfad;
    // The default is 2880 sectors of 512 bytes, together 1474560 bytes, all of them zero.
    explicit Diskette(size_t bytes = 512 * 2880) {
        snprintf(ordner, sizeof ordner, "/tmp/basic_test_XXXXXX");
        if (!mkdtemp(ordner)) {
            ADD_FAILURE() << "mkdtemp";
            return;
        }
        pfad = std::string(ordner) + "/d.img";
        FILE* f = fopen(pfad.c_str(), "wb");
        std::vector<char> null(bytes);
        fwrite(null.data(), 1, null.size(), f);
        fclose(f);
    }
    // rmdir works only on an empty folder, so a test that puts further files into ordner has to
    // delete them before this runs.
    ~Diskette() {
        remove(pfad.c_str());
        rmdir(ordner);
    }
    std::vector<uint8_t> lesen() const {
        std::vector<uint8_t> d;
        FILE* f = fopen(pfad.c_str(), "rb");
        // An int and not a char, so that EOF stays distinct from a byte of $FF in the image.
        int c;
        while ((c = fgetc(f)) != EOF) d.push_back(uint8_t(c));
        fclose(f);
        return d;
    }
    void schreiben(const std::vector<uint8_t>& d) const {
        FILE* f = fopen(pfad.c_str(), "wb");
        fwrite(d.data(), 1, d.size(), f);
        fclose(f);
    }
};

TEST(Basic, SaveLoadVerifyAndCatalogueOnADisk) {
    // Declared before the machines, so it is destroyed after them and the image file exists for as
    // long as one has it mounted.
    Diskette d;
    {
        Basic b;
        ASSERT_TRUE(m_mount(b.m, 1, d.pfad.c_str()));
        b.tippe("new\n10 print \"hallo\";\n20 for i=1 to 3:print i;:next\n");
        EXPECT_EQ(b.befehl("save \"gruss\",1"), "");
        EXPECT_EQ(b.befehl("save \"zwei\",1"), "");
        EXPECT_EQ(b.befehl("verify \"gruss\",1"), "OK\n");
        EXPECT_EQ(b.befehl("katalog 1"),
                  "gruss             54 BYTES\nzwei              54 BYTES\n");
        // The memory now has a line that the file lacks, so the same VERIFY that gave OK above has
        // to fail.
        b.tippe("30 print\n");
        EXPECT_EQ(b.befehl("verify \"gruss\",1"),
                  "?PR\xDC"
                  "FFEHLER\n");
        EXPECT_EQ(b.befehl("save \"gruss\",1"), ""); // replaced
        EXPECT_EQ(b.befehl("load \"fehlt\",1"), "?DATEI NICHT GEFUNDEN\n");
        EXPECT_EQ(b.befehl("load \"gruss\",0"), "?GER\xC4TEFEHLER\n") << "drive 0 is empty";
    }
    // a fresh machine loads it back and runs it
    Basic b;
    ASSERT_TRUE(m_mount(b.m, 1, d.pfad.c_str()));
    b.tippe("new\n");
    EXPECT_EQ(b.befehl("load \"gruss\",1"), "");
    EXPECT_EQ(b.befehl("list"), "10 PRINT \"hallo\";\n20 FOR I=1 TO 3:PRINT I;:NEXT\n30 PRINT\n");
    EXPECT_EQ(b.befehl("run"), "hallo 1  2  3\n");
    EXPECT_EQ(b.befehl("katalog 1"), "gruss             60 BYTES\nzwei              54 BYTES\n");
}

TEST(Basic, DamagedFilesAndForeignDisksAreRefused) {
    Diskette d;
    {
        Basic b;
        ASSERT_TRUE(m_mount(b.m, 0, d.pfad.c_str()));
        b.tippe("new\n10 print \"a\"\n20 print \"b\"\n");
        EXPECT_EQ(b.befehl("save \"p\""), "");
    }
    // The machine above is gone at the end of its block, so none has the image mounted while the
    // test reads and changes it. Each kind of damage starts again from this good copy.
    std::vector<uint8_t> img = d.lesen();
    // the file starts at sector 1: cut its last line's end
    std::vector<uint8_t> kaputt = img;
    // The file's directory entry starts at byte 32, and its bytes 20 and 21 hold the length, low
    // byte first. Two bytes are enough for this short program.
    uint32_t laenge = kaputt[32 + 20] | kaputt[32 + 21] << 8;
    // The third byte from the end, because two more bytes follow the zero of the last line.
    kaputt[512 + laenge - 3] = 'X'; // the zero ending the last line
    d.schreiben(kaputt);
    {
        Basic b;
        ASSERT_TRUE(m_mount(b.m, 0, d.pfad.c_str()));
        EXPECT_EQ(b.befehl("load \"p\""),
                  "?DATEI BESCH\xC4"
                  "DIGT\n");
        EXPECT_EQ(b.befehl("list"), "") << "nothing half-loaded";
    }
    // a length beyond memory
    kaputt = img;
    // Byte 22 of the entry is the third byte of the length, so a 1 there adds 65536 to it.
    kaputt[32 + 22] = 1;
    d.schreiben(kaputt);
    {
        Basic b;
        ASSERT_TRUE(m_mount(b.m, 0, d.pfad.c_str()));
        EXPECT_EQ(b.befehl("load \"p\""),
                  "?DATEI BESCH\xC4"
                  "DIGT\n");
    }
    // a disk in another format is never written
    kaputt = img;
    // One changed letter at the very start of the disk is enough for BASIC to treat it as foreign.
    kaputt[0] = 'Q';
    d.schreiben(kaputt);
    {
        Basic b;
        ASSERT_TRUE(m_mount(b.m, 0, d.pfad.c_str()));
        b.tippe("new\n10 rem\n");
        EXPECT_EQ(b.befehl("save \"neu\""), "?GER\xC4TEFEHLER\n");
    }
    // The whole image is compared, so SAVE has to refuse before it writes a single changed byte.
    EXPECT_EQ(d.lesen(), kaputt);
}

// The tokenised program as a TAL file for the loader (talviren-lauf --run):
// BASIC takes it over at its prompt after the same checks as LOAD.
TEST(Basic, ProgramFromTheLoaderIsTakenOver) {
    Diskette d;
    // Filled in the block below, which saves the program to a disk in order to take its tokenised
    // bytes from the image. It lives outside so that the second machine can use it.
    std::vector<uint8_t> programm;
    {
        Basic b;
        ASSERT_TRUE(m_mount(b.m, 0, d.pfad.c_str()));
        b.tippe("new\n10 print \"vom lader\";2*21\n");
        EXPECT_EQ(b.befehl("save \"p\""), "");
        std::vector<uint8_t> img = d.lesen();
        uint32_t laenge = img[32 + 20] | img[32 + 21] << 8;
        programm.assign(img.begin() + 512, img.begin() + 512 + laenge);
    }
    auto tal = [&](const std::vector<uint8_t>& daten) {
        // The head has 16 bytes: these twelve and then the length of the data, low byte first. A
        // length of 300 would be 2C 01 00 00.
        std::vector<uint8_t> t = {'T', 'A', 'L', 1, 0x00, 0x20, 0, 0, 0, 0, 0, 0};
        uint32_t n = uint32_t(daten.size());
        for (int i = 0; i < 4; i++) t.push_back(uint8_t(n >> (8 * i)));
        t.insert(t.end(), daten.begin(), daten.end());
        std::string pfad = std::string(d.ordner) + "/p.tal";
        FILE* f = fopen(pfad.c_str(), "wb");
        fwrite(t.data(), 1, t.size(), f);
        fclose(f);
        return pfad;
    };
    Basic b;
    std::string pfad = tal(programm);
    ASSERT_TRUE(m_load_program(b.m, pfad.c_str()));
    b.bilder(5);
    EXPECT_GE(b.finde("PROGRAMM \xDC"
                      "BERNOMMEN."),
              0)
        << b.bild();
    EXPECT_EQ(b.befehl("run"), "vom lader 42\n");
    // a damaged one is refused and leaves no program
    programm[programm.size() - 3] = 'X';
    pfad = tal(programm);
    // Loading still succeeds with the damaged program, because its lines are checked by BASIC at
    // the prompt. The refusal therefore shows on the screen and not in this result.
    ASSERT_TRUE(m_load_program(b.m, pfad.c_str()));
    b.bilder(5);
    EXPECT_GE(b.finde("DATEI BESCH\xC4"
                      "DIGT"),
              0)
        << b.bild();
    EXPECT_EQ(b.befehl("list"), "");
    // Deleted here because the destructor of Diskette removes just its own image, and its rmdir
    // needs an empty folder.
    remove(pfad.c_str());
}

// Malformed lines of random keywords, names and signs: each ends in an
// error, a break with Escape or its own end, and afterwards the interpreter
// still computes. (POKE and SYS are left out: they write and jump wherever
// they are told.)
TEST(Basic, RandomMalformedLinesNeverBreakTheInterpreter) {
    // The words are strung together without separators, apart from the blank at the end of the
    // list. Names and keywords can run into each other, and brackets and quotes often stay open.
    const char* W[] = {
        "print", "if",     "then",  "else",   "for",    "to",      "step",  "next",     "goto",
        "gosub", "return", "dim",   "data",   "read",   "input",   "get",   "def",      "fn",
        "on",    "and",    "or",    "not",    "left$(", "mid$(",   "chr$(", "str$(",    "val(",
        "sin(",  "log(",   "sqr(",  "rnd(",   "peek(",  "a",       "b$",    "c%",       "x(",
        "\"",    "(",      ")",     ",",      ";",      ":",       "=",     "<",        ">",
        "+",     "-",      "*",     "/",      "^",      "1",       "0",     "99999",    "1e99",
        ".5",    "$ff",    "rem",   "end",    "stop",   "restore", "clr",   "tab(",     "spc(",
        "len(",  "instr(", "hex$(", "fre(",   "ti",     "ti$",     "linie", "kreis",    "farbe",
        "figur", "ton",    "pcm",   "raster", "muster", "modus",   "punkt", "rechteck", " "};
    const int n = sizeof W / sizeof W[0];
    // A fixed start value gives the same 60 lines on every run, so a failure can be repeated.
    uint32_t zufall = 12345;
    auto naechste = [&]() {
        zufall = zufall * 1103515245u + 12345u;
        // Takes bits 16 to 30, because the low bits of such a generator repeat in short cycles.
        return (zufall >> 16) & 0x7FFF;
    };
    Basic b;
    for (int k = 0; k < 60; k++) {
        std::string zeile = "10 ";
        int woerter = 1 + naechste() % 12;
        for (int j = 0; j < woerter; j++) zeile += W[naechste() % n];
        // The cut may fall inside a word or a number, which is one more kind of malformed line.
        if (zeile.size() > 75) zeile.resize(75);
        b.tippe("new\n" + zeile + "\nrun\n");
        b.bilder(100);
        // A line such as a GOTO to itself or an INPUT may still be running after 100 frames.
        // Without Escape the check below would be typed into it instead of at the prompt.
        b.escape();
        // Stops at the first failure, since later lines would run on an interpreter that is
        // already out of order. The message contains the line that did it.
        ASSERT_EQ(b.befehl("print 6*7"), " 42\n") << zeile << "\n" << b.bild();
    }
}

// Drive 3: the program as a file in the service's folder, through the real
// service process and the bridge.
TEST(Basic, Drive3SavesAndLoadsThroughTheService) {
    char tmp[] = "/tmp/basic_d3_XXXXXX";
    ASSERT_NE(mkdtemp(tmp), nullptr);
    std::string t = tmp;
    // Set before the service starts, because a child process inherits the environment: temporary
    // files it puts under TMPDIR land in the folder that is deleted at the end.
    setenv("TMPDIR", t.c_str(), 1);
    char py[512], gruende[2048], err[1600];
    if (dienst_python(py, sizeof py, gruende, sizeof gruende) != 0)
        GTEST_SKIP() << "kein Python fuer den Dienst: " << gruende;
    Basic b;
    // Has to point at a buffer before the service is started, since bilder() and the loop below
    // read the exchange through this pointer.
    b.m->window = b.m->window_buf;
    std::string ordner = t + "/sd";
    ASSERT_EQ(dienst_start(b.m, DIENST_SKRIPT, ordner.c_str(), py, 0, err, sizeof err), 0) << err;
    b.mit_dienst = true;
    // Waits up to 5000 times 2 ms, ten seconds in all, for the sign that the service is there. The
    // machine runs no frame meanwhile.
    for (int i = 0; i < 5000 && b.m->window[0x11] != 1; i++) usleep(2000);
    ASSERT_EQ(b.m->window[0x11], 1) << "the service did not start";
    b.tippe("new\n10 print \"drei\";3*3\n20 data 1,2\n");
    EXPECT_EQ(b.befehl("save \"prog.bas\",3"), "");
    FILE* f = fopen((ordner + "/files/prog.bas").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    fseek(f, 0, SEEK_END);
    // The position at the end of the file is its size; KATALOG has to name the same 45 bytes.
    EXPECT_EQ(ftell(f), 45);
    fclose(f);
    EXPECT_EQ(b.befehl("verify \"prog.bas\",3"), "OK\n");
    EXPECT_EQ(b.befehl("katalog 3"), "prog.bas 45 BYTES\n");
    b.tippe("new\n");
    EXPECT_EQ(b.befehl("load \"prog.bas\",3"), "");
    EXPECT_EQ(b.befehl("run"), "drei 9\n");
    EXPECT_EQ(b.befehl("load \"fehlt\",3"), "?DATEI NICHT GEFUNDEN\n");
    // a file that is no program
    f = fopen((ordner + "/files/text.txt").c_str(), "wb");
    fputs("hallo welt, kein Programm", f);
    fclose(f);
    EXPECT_EQ(b.befehl("load \"text.txt\",3"),
              "?DATEI BESCH\xC4"
              "DIGT\n");
    dienst_stop(b.m);
    // Nobody answers any more, so with the flag left on, an open request would hold up each frame
    // for the full 3 seconds.
    b.mit_dienst = false;
    // This byte was 1 while the service was running. At 0, SAVE has to report the missing service
    // instead of waiting for it.
    b.m->window[0x11] = 0;
    EXPECT_EQ(b.befehl("save \"x\",3"), "?KEIN DIENST\n");
    remove((ordner + "/files/prog.bas").c_str());
    remove((ordner + "/files/text.txt").c_str());
    // Takes the whole tree, so whatever else the service left in its folder goes too.
    std::string rm = "rm -rf '" + t + "'";
    EXPECT_EQ(system(rm.c_str()), 0);
    unsetenv("TMPDIR");
}

} // namespace
