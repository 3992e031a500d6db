// talviren-lauf: runs the machine without a window. It loads ROM images,
// disks, a module and TAL programs, runs a number of frames, optionally types
// text at the kernel's prompt, and writes the last frame as PNG and the sound
// as WAV. Made for tests, benchmarks and users' own automation.
#include "talviren.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

const char* const VERSION = "0.8.4b";

const char* const USAGE =
    "TALVIREN 816 ohne Fenster v%s\n"
    "Aufruf: %s [--roms DIR] [--pal] [--no-sdram] [--bilder N (Standard 300)]\n"
    "       [--run PROG.TAL ...] [--run-bild N (Standard 150)] [--module M.MOD]\n"
    "       [--no-module-start] [--no-module-fix] [--disk0 IMG] [--disk1 IMG] [--disk2 IMG]\n"
    "       [--tippe TEXT] [--tippe-bild N (Standard 120)] [--png BILD.PNG] [--wav TON.WAV]\n"
    "       [--version]\n"
    "Schreibt nach dem letzten Bild den Bildspeicher als PNG und den Ton als WAV (48 kHz, stereo).\n"
    "In --tippe steht \\n fuer die Eingabetaste.\n";

struct Einstellung {
    const char* roms = nullptr;
    bool pal = false;
    bool sdram = true;
    long bilder = 300;
    std::vector<const char*> run;
    long run_bild = 150;
    const char* modul = nullptr;
    bool no_module_start = false;
    bool no_module_fix = false;
    const char* disk[3] = {nullptr, nullptr, nullptr};
    std::string tippe;
    long tippe_bild = 120;
    const char* png = nullptr;
    const char* wav = nullptr;
};

bool zahl(const char* s, long* out) {
    char* end = nullptr;
    errno = 0;
    long v = strtol(s, &end, 10);
    if (errno || end == s || *end || v < 0) return false;
    *out = v;
    return true;
}

// Returns 0 to go on, 1 for a bad argument (message in err), 2 after
// --version, 3 after --help.
int parse(int argc, char** argv, Einstellung* e, char* err, size_t n) {
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        bool fehlt = false, keine_zahl = false;
        auto wert = [&](const char** dst) { if (!v) { fehlt = true; return; } *dst = v; i++; };
        auto nummer = [&](long* dst) {
            if (!v) fehlt = true;
            else if (!zahl(v, dst)) keine_zahl = true;
            else i++;
        };
        if (!strcmp(a, "--version")) return 2;
        else if (!strcmp(a, "--help") || !strcmp(a, "-h")) return 3;
        else if (!strcmp(a, "--pal")) e->pal = true;
        else if (!strcmp(a, "--no-sdram")) e->sdram = false;
        else if (!strcmp(a, "--no-module-start")) e->no_module_start = true;
        else if (!strcmp(a, "--no-module-fix")) e->no_module_fix = true;
        else if (!strcmp(a, "--roms")) wert(&e->roms);
        else if (!strcmp(a, "--module")) wert(&e->modul);
        else if (!strcmp(a, "--png")) wert(&e->png);
        else if (!strcmp(a, "--wav")) wert(&e->wav);
        else if (!strcmp(a, "--disk0")) wert(&e->disk[0]);
        else if (!strcmp(a, "--disk1")) wert(&e->disk[1]);
        else if (!strcmp(a, "--disk2")) wert(&e->disk[2]);
        else if (!strcmp(a, "--bilder")) nummer(&e->bilder);
        else if (!strcmp(a, "--run-bild")) nummer(&e->run_bild);
        else if (!strcmp(a, "--tippe-bild")) nummer(&e->tippe_bild);
        else if (!strcmp(a, "--run")) {
            const char* p = nullptr;
            wert(&p);
            if (p) e->run.push_back(p);
        } else if (!strcmp(a, "--tippe")) {
            const char* p = nullptr;
            wert(&p);
            if (p) {
                e->tippe.clear();
                for (const char* c = p; *c; c++) {
                    if (c[0] == '\\' && c[1] == 'n') { e->tippe += '\n'; c++; }
                    else e->tippe += *c;
                }
            }
        } else {
            snprintf(err, n, "talviren-lauf: unbekannte Option '%s' (--help zeigt alle Optionen)", a);
            return 1;
        }
        if (fehlt) {
            snprintf(err, n, "talviren-lauf: Option '%s' braucht einen Wert", a);
            return 1;
        }
        if (keine_zahl) {
            snprintf(err, n, "talviren-lauf: Option '%s' erwartet eine Zahl ab 0, nicht '%s'", a, v);
            return 1;
        }
    }
    return 0;
}

// PS/2 set 2 make codes for the kernel's German layout: plain and shifted
// characters. Characters not in the table are not typed.
struct Taste { char ch; uint8_t code; bool shift; };
const Taste TASTEN[] = {
    {'a', 0x1C, 0}, {'b', 0x32, 0}, {'c', 0x21, 0}, {'d', 0x23, 0}, {'e', 0x24, 0},
    {'f', 0x2B, 0}, {'g', 0x34, 0}, {'h', 0x33, 0}, {'i', 0x43, 0}, {'j', 0x3B, 0},
    {'k', 0x42, 0}, {'l', 0x4B, 0}, {'m', 0x3A, 0}, {'n', 0x31, 0}, {'o', 0x44, 0},
    {'p', 0x4D, 0}, {'q', 0x15, 0}, {'r', 0x2D, 0}, {'s', 0x1B, 0}, {'t', 0x2C, 0},
    {'u', 0x3C, 0}, {'v', 0x2A, 0}, {'w', 0x1D, 0}, {'x', 0x22, 0}, {'y', 0x1A, 0},
    {'z', 0x35, 0},
    {'1', 0x16, 0}, {'2', 0x1E, 0}, {'3', 0x26, 0}, {'4', 0x25, 0}, {'5', 0x2E, 0},
    {'6', 0x36, 0}, {'7', 0x3D, 0}, {'8', 0x3E, 0}, {'9', 0x46, 0}, {'0', 0x45, 0},
    {' ', 0x29, 0}, {'\n', 0x5A, 0}, {',', 0x41, 0}, {'.', 0x49, 0}, {'-', 0x4A, 0},
    {'+', 0x5B, 0}, {'#', 0x5D, 0}, {'<', 0x61, 0},
    {'!', 0x16, 1}, {'"', 0x1E, 1}, {'$', 0x25, 1}, {'%', 0x2E, 1}, {'&', 0x36, 1},
    {'/', 0x3D, 1}, {'(', 0x3E, 1}, {')', 0x46, 1}, {'=', 0x45, 1}, {'?', 0x4E, 1},
    {';', 0x41, 1}, {':', 0x49, 1}, {'_', 0x4A, 1}, {'*', 0x5B, 1}, {'>', 0x61, 1},
    {'\'', 0x5D, 1},
};

// The key for c, with shift added for capitals; false when c has none.
bool taste_fuer(char c, Taste* out) {
    bool gross = c >= 'A' && c <= 'Z';
    char k = gross ? char(c - 'A' + 'a') : c;
    for (const Taste& t : TASTEN)
        if (t.ch == k) {
            *out = t;
            out->shift = t.shift || gross;
            return true;
        }
    return false;
}

// Sends one character as key events (shift around it when needed).
void tippen(Machine* m, char c) {
    Taste t;
    if (!taste_fuer(c, &t)) return;
    if (t.shift) m_key(m, false, 0x12, 0);
    m_key(m, false, t.code, 0);
    m_key(m, false, t.code, 1);
    if (t.shift) m_key(m, false, 0x12, 1);
}

Machine* machine_anlegen(const Einstellung& e, const char* self) {
    if (e.roms) {
        if (Machine* m = m_new(e.roms, e.sdram)) return m;
    }
    if (Machine* m = m_new("roms", e.sdram)) return m;
    // roms/ beside the program and one folder up.
    char pfad[1024];
    ssize_t n = readlink("/proc/self/exe", pfad, sizeof pfad - 1);
    std::string dir;
    if (n > 0) {
        pfad[n] = 0;
        dir = pfad;
    } else {
        dir = self;
    }
    size_t cut = dir.rfind('/');
    dir = cut == std::string::npos ? std::string("./") : dir.substr(0, cut + 1);
    for (const char* rel : {"roms", "../roms"}) {
        std::string p = dir + rel;
        if (p.size() < 1024)
            if (Machine* m = m_new(p.c_str(), e.sdram)) return m;
    }
    return nullptr;
}

void le16(FILE* f, uint32_t v) { fputc(v & 255, f); fputc((v >> 8) & 255, f); }
void le32(FILE* f, uint32_t v) { le16(f, v & 0xFFFF); le16(f, v >> 16); }

// Results are written under a temporary name and renamed when complete, so a
// failed write never leaves a half-written file under the real name.
bool fertig(const std::string& neu, const char* pfad, bool ok) {
    if (ok && rename(neu.c_str(), pfad) == 0) return true;
    remove(neu.c_str());
    return false;
}

bool wav_schreiben(const char* pfad, const std::vector<int16_t>& s) {
    std::string neu = std::string(pfad) + ".neu";
    FILE* f = fopen(neu.c_str(), "wb");
    if (!f) return false;
    uint32_t bytes = uint32_t(s.size() * 2);
    fwrite("RIFF", 1, 4, f); le32(f, 36 + bytes); fwrite("WAVE", 1, 4, f);
    fwrite("fmt ", 1, 4, f); le32(f, 16); le16(f, 1); le16(f, 2);
    le32(f, 48000); le32(f, 48000 * 4); le16(f, 4); le16(f, 16);
    fwrite("data", 1, 4, f); le32(f, bytes);
    for (int16_t v : s) le16(f, uint16_t(v));
    bool ok = !ferror(f);
    ok = fclose(f) == 0 && ok;
    return fertig(neu, pfad, ok);
}

bool png_schreiben(const char* pfad, const uint32_t* fb) {
    std::vector<uint8_t> rgb(640 * 240 * 3);
    for (int i = 0; i < 640 * 240; i++) {
        rgb[i * 3] = uint8_t(fb[i] >> 16);
        rgb[i * 3 + 1] = uint8_t(fb[i] >> 8);
        rgb[i * 3 + 2] = uint8_t(fb[i]);
    }
    std::string neu = std::string(pfad) + ".neu";
    return fertig(neu, pfad, stbi_write_png(neu.c_str(), 640, 240, 3, rgb.data(), 640 * 3) != 0);
}

}  // namespace

// Mounts the media, runs the frames and writes the results; the exit code.
int lauf(Machine* m, const Einstellung& e) {
    int fehler = 0;
    for (int d = 0; d < 3; d++)
        if (e.disk[d] && !m_mount(m, d, e.disk[d])) {
            fprintf(stderr, "Image '%s' nicht lesbar\n", e.disk[d]);
            fehler = 1;
        }
    m_set_pal(m, e.pal);
    m->no_module_start = e.no_module_start;
    m->module_fix = !e.no_module_fix;
    if (e.modul && !m_insert_module(m, e.modul)) {
        fprintf(stderr, "Modul '%s' nicht lesbar\n", e.modul);
        fehler = 1;
    }
    if (fehler) return 1;
    m->audio_on = e.wav != nullptr;

    std::vector<int16_t> ton;
    int16_t block[4096 * 2];
    size_t getippt = 0;
    for (long bild = 0; bild < e.bilder; bild++) {
        if (bild == e.run_bild)
            for (const char* p : e.run)
                if (!m_load_program(m, p)) {
                    fprintf(stderr, "Programm '%s' nicht lesbar\n", p);
                    return 1;
                }
        // One character every second frame, so the kernel sees each key.
        if (bild >= e.tippe_bild && getippt < e.tippe.size() && (bild - e.tippe_bild) % 2 == 0)
            tippen(m, e.tippe[getippt++]);
        m_frame(m);
        if (e.wav) {
            int n;
            while ((n = m_audio_read(m, block, 4096)) > 0) ton.insert(ton.end(), block, block + n * 2);
        }
    }
    if (e.png && !png_schreiben(e.png, m->framebuf)) {
        fprintf(stderr, "Bild '%s' nicht schreibbar\n", e.png);
        return 1;
    }
    if (e.wav && !wav_schreiben(e.wav, ton)) {
        fprintf(stderr, "Ton '%s' nicht schreibbar\n", e.wav);
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    Einstellung e;
    char err[512];
    int r = parse(argc, argv, &e, err, sizeof err);
    if (r == 2) {
        printf("talviren-lauf %s\n", VERSION);
        return 0;
    }
    if (r == 3) {
        printf(USAGE, VERSION, argv[0]);
        return 0;
    }
    if (r == 1) {
        fprintf(stderr, "%s\n", err);
        return 1;
    }
    Machine* m = machine_anlegen(e, argv[0]);
    if (!m) {
        fprintf(stderr, "ROM-Dateien (kern.rom, basic.rom, dos.rom, song.rom, werkstatt.rom) nicht gefunden. --roms DIR benutzen.\n");
        return 1;
    }
    int rc = lauf(m, e);
    m_free(m);
    return rc;
}
