// talviren-lauf: runs the machine without a window. It loads ROM images,
// disks, a module and TAL programs, runs a number of frames, optionally types
// text at the kernel's prompt, and writes the last frame as PNG and the sound
// as WAV. Made for tests, benchmarks and users' own automation.
#include "start.h"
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

const char* const USAGE =
    "TALVIREN 816 ohne Fenster v%s\n"
    "Aufruf: %s [--roms DIR] [--pal] [--no-sdram] [--bilder N (Standard 300)]\n"
    "       [--run PROG.TAL ...] [--run-bild N (Standard 150)] [--module M.MOD]\n"
    "       [--no-module-start] [--no-module-fix] [--disk0 IMG] [--disk1 IMG] [--disk2 IMG]\n"
    "       [--tippe TEXT] [--tippe-bild N (Standard 120)] [--png BILD.PNG] [--wav TON.WAV]\n"
    "       [--version]\n"
    "Schreibt nach dem letzten Bild den Bildspeicher als PNG und den Ton als WAV (48 kHz, stereo).\n"
    "In --tippe steht \\n fuer die Eingabetaste.\n";

// The --tippe text with "\n" turned into Return.
std::string tippe_text(const char* p) {
    std::string t;
    for (const char* c = p ? p : ""; *c; c++) {
        if (c[0] == '\\' && c[1] == 'n') { t += '\n'; c++; }
        else t += *c;
    }
    return t;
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
int lauf(Machine* m, const Einstellungen& e) {
    bool ok[3];
    bool fehler = start_laufwerke(m, e, ok) > 0;
    if (!start_einrichten(m, e) || fehler) return 1;
    m->audio_on = e.wav != nullptr;
    const std::string tippe = tippe_text(e.tippe);

    std::vector<int16_t> ton;
    int16_t block[4096 * 2];
    size_t getippt = 0;
    for (long bild = 0; bild < e.bilder; bild++) {
        if (bild == e.run_bild)
            for (int i = 0; i < e.run_n; i++)
                if (!m_load_program(m, e.run[i])) {
                    fprintf(stderr, "Programm '%s' nicht lesbar\n", e.run[i]);
                    return 1;
                }
        // One character every second frame, so the kernel sees each key.
        if (bild >= e.tippe_bild && getippt < tippe.size() && (bild - e.tippe_bild) % 2 == 0)
            tippen(m, tippe[getippt++]);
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
    Einstellungen e;
    optionen_init(&e, PROG_LAUF, nullptr);
    char err[512];
    switch (optionen_lesen(PROG_LAUF, argc, argv, &e, err, sizeof err)) {
    case ARG_VERSION:
        printf("talviren-lauf %s\n", TALVIREN_VERSION);
        return 0;
    case ARG_HILFE:
        printf(USAGE, TALVIREN_VERSION, argc > 0 ? argv[0] : "talviren-lauf");
        return 0;
    case ARG_USAGE:
        fprintf(stderr, "talviren-lauf: %s\n", err);
        return 1;
    case ARG_WEITER: break;
    }
    char basis[1024];
    Machine* m = start_maschine(e, programm_ordner(argc > 0 ? argv[0] : nullptr, basis, sizeof basis)
                                       ? basis
                                       : nullptr);
    if (!m) {
        fprintf(stderr, "%s\n", ROMS_FEHLEN);
        return 1;
    }
    int rc = lauf(m, e);
    m_free(m);
    return rc;
}
