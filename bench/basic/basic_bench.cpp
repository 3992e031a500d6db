// The BASIC's speed on the classic timing programs, in machine time: each
// program measures itself with TI (frames of the NTSC picture, 59.94 per
// second) and prints the frames it took; this program types it at the
// interpreter's prompt, runs the machine until the figure appears and reports
// it in seconds.
#include "talviren.h"
#include "textschirm.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Measures BASIC programs by remote typing: main boots a machine, enters the interpreter, and for
// each entry of PROGRAMME clears the old state, types the source and runs it. tippe turns
// characters into key codes and lets frames pass so that the machine can take them in. bilder_von
// then reads the screen once per frame until a result row appears. Everything goes through one
// Machine, so the programs run strictly one after another and the screen must not still show an
// earlier result.
const uint8_t BUCHSTABE[] = {0x1C, 0x32, 0x21, 0x23, 0x24, 0x2B, 0x34, 0x33, 0x43,
                             0x3B, 0x42, 0x4B, 0x3A, 0x31, 0x44, 0x4D, 0x15, 0x2D,
                             0x1B, 0x2C, 0x3C, 0x2A, 0x1D, 0x22, 0x1A, 0x35};
struct Taste {
    char c;
    uint8_t code;
    bool shift;
};
const Taste ANDERE[] = {
    {'1', 0x16, 0}, {'2', 0x1E, 0}, {'3', 0x26, 0}, {'4', 0x25, 0}, {'5', 0x2E, 0}, {'6', 0x36, 0},
    {'7', 0x3D, 0}, {'8', 0x3E, 0}, {'9', 0x46, 0}, {'0', 0x45, 0}, {' ', 0x29, 0}, {'\n', 0x5A, 0},
    {',', 0x41, 0}, {'.', 0x49, 0}, {'-', 0x4A, 0}, {'+', 0x5B, 0}, {'<', 0x61, 0}, {'^', 0x0E, 0},
    {'"', 0x1E, 1}, {'(', 0x3E, 1}, {')', 0x46, 1}, {'=', 0x45, 1}, {';', 0x41, 1}, {':', 0x49, 1},
    {'*', 0x5B, 1}, {'>', 0x61, 1}, {'/', 0x3D, 1}, {'$', 0x25, 1},
};

// Sends the text as key events. A character in neither table, such as a capital letter, is skipped
// without a frame.
void tippe(Machine* m, const std::string& s) {
    for (size_t i = 0; i < s.size(); i++) {
        char c = s[i];
        uint8_t code = 0;
        bool shift = false;
        if (c >= 'a' && c <= 'z') code = BUCHSTABE[c - 'a'];
        for (const Taste& t : ANDERE)
            if (t.c == c) {
                code = t.code;
                shift = t.shift;
            }
        if (!code) continue;
        // Shift has to enclose the key, because '2' and '"' share code 0x1E: '"' is sent as 0x12,
        // 0x1E, 0x1E, 0x12.
        if (shift) m_key(m, false, 0x12, 0);
        m_key(m, false, code, 0);
        m_key(m, false, code, 1);
        if (shift) m_key(m, false, 0x12, 1);
        // The machine only works through its input while frames run, so one passes at every third
        // position of the text and after each line end.
        if (i % 3 == 2 || c == '\n') m_frame(m);
    }
}

struct Programm {
    const char* name;
    const char* text;
};
// Each prints "z" followed by the frames it took.
const Programm PROGRAMME[] = {
    {"leere Schleife (1000 FOR/NEXT)", "10 t=ti:for i=1 to 1000:next:print \"z\";ti-t\n"},
    {"1000 Runden K/2*3+4-5 mit IF",
     "10 t=ti:k=0\n20 k=k+1\n30 a=k/2*3+4-5\n40 if k<1000 then 20\n50 print \"z\";ti-t\n"},
    {"1000 Runden K/3*3.7+4-5 mit IF (volle Division)",
     "10 t=ti:k=0\n20 k=k+1\n30 a=k/3*3.7+4-5\n40 if k<1000 then 20\n50 print \"z\";ti-t\n"},
    {"1000 Runden mit GOSUB",
     "10 t=ti:k=0\n20 k=k+1:a=k/2*3+4-5:gosub 60\n30 if k<1000 then 20\n40 print \"z\";ti-t\n"
     "50 end\n60 return\n"},
    {"1000 Runden mit Feld und innerer Schleife",
     "10 t=ti:dim m(5):k=0\n20 k=k+1:a=k/2*3+4-5:gosub 60\n30 for l=1 to 5:m(l)=a:next\n"
     "40 if k<1000 then 20\n50 print \"z\";ti-t:end\n60 return\n"},
    {"100 Runden K^2, LOG(K), SIN(K)",
     "10 t=ti:for k=1 to 100:a=k^2:b=log(k):c=sin(k):next:print \"z\";ti-t\n"},
    {"100 Runden K^1.5, LOG(K), SIN(K)",
     "10 t=ti:for k=1 to 100:a=k^1.5:b=log(k):c=sin(k):next:print \"z\";ti-t\n"},
    {"1000 Verkettungen und Teilstrings",
     "10 t=ti:for k=1 to 1000:a$=a$+\"x\":if len(a$)>50 then a$=mid$(a$,10)\n"
     "20 next:print \"z\";ti-t\n"},
};

// The frames printed after "z", or -1 when the program did not finish.
int bilder_von(Machine* m) {
    for (int r = 0; r < 30; r++) {
        std::string z = text_zeile(m, r);
        // Requiring a second character skips a lone "z"; atoi passes over blanks before the
        // number. The topmost match wins.
        if (z.size() > 1 && z[0] == 'z') return atoi(z.c_str() + 1);
    }
    return -1;
}

} // namespace

int main() {
    Machine* m = m_new(ROM_DIR, true);
    if (!m) {
        fprintf(stderr, "ROM-Dateien in %s nicht gefunden\n", ROM_DIR);
        return 1;
    }
    for (int i = 0; i < 30; i++) m_frame(m);
    tippe(m, "basic\n");
    printf("BASIC, Maschinenzeit (NTSC, 59.94 Bilder/s):\n");
    for (const Programm& p : PROGRAMME) {
        // Without "new", a shorter program would keep the higher-numbered lines of the one before
        // it.
        tippe(m, "new\nleer\n");
        tippe(m, p.text);
        tippe(m, "run\n");
        int b = -1;
        // Gives up after 3000 frames, about 50 s of machine time. The screen is read before each
        // frame, so no frame is run once the figure is there.
        for (int i = 0; i < 3000 && (b = bilder_von(m)) < 0; i++) m_frame(m);
        if (b < 0)
            printf("  %-48s  nicht fertig\n", p.name);
        else
            printf("  %-48s %5d Bilder = %5.2f s\n", p.name, b, b / 59.94);
    }
    m_free(m);
    return 0;
}
