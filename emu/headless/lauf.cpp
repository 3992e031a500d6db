// talviren-lauf: runs the machine without a window. It loads ROM images,
// disks, a module and TAL programs, optionally brings up the service,
// runs a number of frames as fast as it can, optionally types text at the
// kernel's prompt, and writes the last frame as PNG, the sound as WAV and
// the text screen as UTF-8. Made for tests, benchmarks and users' own
// automation.
#include "dienst.h"
#include "fehlersuche.h"
#include "lauf.h"
#include "start.h"
#include "talviren.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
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
    "       [--text SCHIRM.TXT] [--dienst] [--ordner DIR (Standard: sdcard neben dem Programm)]\n"
    "       [--ablage-port N (Standard 0 = aus)] [--echtzeit]\n"
    "       [--zustand-laden DATEI] [--zustand-speichern DATEI] [--monitor [BEFEHLE]]\n"
    "       [--dap PORT] [--version]\n"
    "Schreibt nach dem letzten Bild den Bildspeicher als PNG, den Ton als WAV (48 kHz, stereo)\n"
    "und den Textbildschirm als UTF-8 (30 Zeilen).\n"
    "In --tippe steht \\n fuer die Eingabetaste, \\e fuer Escape.\n"
    "--run-bild N laedt die Programme vor dem N-ten Bild, wie das Fenster im 150. Bild.\n"
    "--zustand-laden beginnt mit einem gespeicherten Maschinenzustand (mit dessen Laufwerken\n"
    "und Modul), --zustand-speichern schreibt den Zustand nach dem letzten Bild.\n"
    "--dienst startet den DAZUD-Dienst wie der Emulator (Laufwerk 3 = Ordner DIR/files);\n"
    "waehrend eine Anfrage an ihn offen ist, wartet der Lauf in Echtzeit auf die Antwort,\n"
    "und waehrend Musik spielt, vor jedem Bild auf genug Vorlauf im Klangring.\n"
    "--echtzeit laesst die Bilder im Takt der Maschine laufen (59,95 Hz, mit --pal 50,3 Hz).\n";

// The kernel's German layout as PS/2 set 2 make codes: the character of
// each key alone, with Shift and with AltGr (0: none). '\n' is Return.
struct Taste {
    uint8_t code, normal, shift, altgr;
};
// clang-format off
const Taste TASTEN[] = {
    {0x0E, '^', 0xB0, 0},   {0x16, '1', '!', 0},    {0x1E, '2', '"', 0xB2},
    {0x26, '3', 0xA7, 0xB3}, {0x25, '4', '$', 0},   {0x2E, '5', '%', 0},
    {0x36, '6', '&', 0},    {0x3D, '7', '/', '{'},  {0x3E, '8', '(', '['},
    {0x46, '9', ')', ']'},  {0x45, '0', '=', '}'},  {0x4E, 0xDF, '?', '\\'},
    {0x55, 0xB4, '`', 0},   {0x15, 'q', 'Q', '@'},  {0x1D, 'w', 'W', 0},
    {0x24, 'e', 'E', 0},    {0x2D, 'r', 'R', 0},    {0x2C, 't', 'T', 0},
    {0x35, 'z', 'Z', 0},    {0x3C, 'u', 'U', 0},    {0x43, 'i', 'I', 0},
    {0x44, 'o', 'O', 0},    {0x4D, 'p', 'P', 0},    {0x54, 0xFC, 0xDC, 0},
    {0x5B, '+', '*', '~'},  {0x1C, 'a', 'A', 0},    {0x1B, 's', 'S', 0},
    {0x23, 'd', 'D', 0},    {0x2B, 'f', 'F', 0},    {0x34, 'g', 'G', 0},
    {0x33, 'h', 'H', 0},    {0x3B, 'j', 'J', 0},    {0x42, 'k', 'K', 0},
    {0x4B, 'l', 'L', 0},    {0x4C, 0xF6, 0xD6, 0},  {0x52, 0xE4, 0xC4, 0},
    {0x5D, '#', '\'', 0},   {0x61, '<', '>', '|'},  {0x1A, 'y', 'Y', 0},
    {0x22, 'x', 'X', 0},    {0x21, 'c', 'C', 0},    {0x2A, 'v', 'V', 0},
    {0x32, 'b', 'B', 0},    {0x31, 'n', 'N', 0},    {0x3A, 'm', 'M', 0xB5},
    {0x41, ',', ';', 0},    {0x49, '.', ':', 0},    {0x4A, '-', '_', 0},
    {0x29, ' ', 0, 0},      {0x5A, '\n', 0, 0},
};
// clang-format on

enum Umschalt { OHNE, SHIFT, ALTGR };
struct Anschlag {
    uint8_t code;
    Umschalt mit;
};

// The key that types the Latin-1 character c; false when none does.
bool taste_fuer(uint8_t c, Anschlag* out) {
    if (c == 0) return false;
    for (const Taste& t : TASTEN) {
        if (t.normal == c) {
            *out = {t.code, OHNE};
            return true;
        }
        if (t.shift == c) {
            *out = {t.code, SHIFT};
            return true;
        }
        if (t.altgr == c) {
            *out = {t.code, ALTGR};
            return true;
        }
    }
    return false;
}

// The --tippe text (UTF-8, "\n" for Return, "\e" for Escape) as the keys
// that type it; false with the reason in err when a character has no key or
// the text is no UTF-8.
bool tippe_tasten(const char* p, std::vector<Anschlag>* out, char* err, size_t n) {
    const uint8_t* anfang = reinterpret_cast<const uint8_t*>(p ? p : "");
    for (const uint8_t* c = anfang; *c;) {
        uint32_t z = *c;
        int laenge = z < 0x80                 ? 1
                     : z >= 0xC2 && z <= 0xDF ? 2
                     : z >= 0xE0 && z <= 0xEF ? 3
                     : z >= 0xF0 && z <= 0xF4 ? 4
                                              : 0;
        if (laenge > 1) z &= 0x3F >> (laenge - 1);
        for (int i = 1; i < laenge; i++) {
            if ((c[i] & 0xC0) != 0x80) laenge = 0; // also stops at the end of the text
            if (!laenge) break;
            z = z << 6 | (c[i] & 0x3F);
        }
        if ((laenge == 3 && z < 0x800) || (laenge == 4 && z < 0x10000)) laenge = 0; // overlong
        if (!laenge) {
            snprintf(err, n, "--tippe: kein UTF-8 ab Byte %u", unsigned(c - anfang) + 1);
            return false;
        }
        if (c[0] == '\\' && c[1] == 'n') {
            z = '\n';
            laenge = 2;
        }
        if (c[0] == '\\' && c[1] == 'e') {
            out->push_back({0x76, OHNE}); // Escape: no character of its own
            c += 2;
            continue;
        }
        Anschlag a;
        if (z > 0xFF || !taste_fuer(uint8_t(z), &a)) {
            snprintf(err, n, "--tippe: '%.*s' hat keine Taste", laenge,
                     reinterpret_cast<const char*>(c));
            return false;
        }
        out->push_back(a);
        c += laenge;
    }
    return true;
}

// Sends one key stroke, with Shift or AltGr (the right Alt key) around it.
void tippen(Machine* m, const Anschlag& a) {
    if (a.mit == SHIFT) m_key(m, false, 0x12, 0);
    if (a.mit == ALTGR) m_key(m, true, 0x11, 0);
    m_key(m, false, a.code, 0);
    m_key(m, false, a.code, 1);
    if (a.mit == ALTGR) m_key(m, true, 0x11, 1);
    if (a.mit == SHIFT) m_key(m, false, 0x12, 1);
}

void le16(FILE* f, uint32_t v) {
    fputc(v & 255, f);
    fputc((v >> 8) & 255, f);
}
void le32(FILE* f, uint32_t v) {
    le16(f, v & 0xFFFF);
    le16(f, v >> 16);
}

// Results are written under a temporary name beside the target and renamed
// when complete, so a failed write never leaves a half-written file under
// the real name. A target that exists and is not a regular file (a device
// such as /dev/null or /dev/stdout, a pipe) is written directly: renaming
// over it would put a file in the device's place. The temporary file is
// created afresh (never through a link or into an existing file).
struct Ausgabe {
    FILE* f = nullptr;
    std::string neu; // empty when the target is written directly
    const char* pfad = nullptr;
};

bool ausgabe_oeffnen(Ausgabe* a, const char* pfad) {
    a->pfad = pfad;
    struct stat st;
    if (stat(pfad, &st) == 0 && !S_ISREG(st.st_mode)) {
        a->neu.clear();
        a->f = fopen(pfad, "wb");
        return a->f != nullptr;
    }
    a->neu = std::string(pfad) + ".neu";
    unlink(a->neu.c_str());
    int fd = open(a->neu.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    a->f = fdopen(fd, "wb");
    if (!a->f) {
        close(fd);
        unlink(a->neu.c_str());
        return false;
    }
    return true;
}

bool ausgabe_schliessen(Ausgabe* a, bool ok) {
    ok = !ferror(a->f) && ok;
    ok = fclose(a->f) == 0 && ok;
    a->f = nullptr;
    if (a->neu.empty()) return ok;
    if (ok && rename(a->neu.c_str(), a->pfad) == 0) return true;
    remove(a->neu.c_str());
    return false;
}

void png_teil(void* f, void* daten, int n) { fwrite(daten, 1, size_t(n), static_cast<FILE*>(f)); }

bool wav_schreiben(const char* pfad, const std::vector<int16_t>& s) {
    Ausgabe a;
    if (!ausgabe_oeffnen(&a, pfad)) return false;
    FILE* f = a.f;
    uint32_t bytes = uint32_t(s.size() * 2);
    fwrite("RIFF", 1, 4, f);
    le32(f, 36 + bytes);
    fwrite("WAVE", 1, 4, f);
    fwrite("fmt ", 1, 4, f);
    le32(f, 16);
    le16(f, 1);
    le16(f, 2);
    le32(f, 48000);
    le32(f, 48000 * 4);
    le16(f, 4);
    le16(f, 16);
    fwrite("data", 1, 4, f);
    le32(f, bytes);
    for (int16_t v : s) le16(f, uint16_t(v));
    return ausgabe_schliessen(&a, true);
}

// One cell's character as UTF-8: the kernel's characters are Latin-1; the
// control codes (C0, DEL, C1) have no glyph and are shown as blanks.
void utf8_anhaengen(std::string* s, uint8_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
        *s += ' ';
    } else if (c < 0x80) {
        *s += char(c);
    } else {
        *s += char(0xC0 | (c >> 6));
        *s += char(0x80 | (c & 0x3F));
    }
}

// The text screen: 30 rows of the cells (character, colours) where layer 0
// shows its text map, 80 or 40 to a row; the kernel's screen at $03:E000
// (80 columns) while layer 0 shows no text. One line per row, trailing
// blanks cut.
std::string text_schirm(const Machine* m) {
    const uint8_t* r = m->vid.vregs; // layer 0's registers
    uint32_t basis = 0x03E000;
    int spalten = 80;
    if ((r[0] & 7) == 1) {
        basis = r[2] | r[3] << 8 | uint32_t(r[4]) << 16;
        spalten = (r[1] & 1) ? 80 : 40;
    }
    std::string text;
    for (int zeile = 0; zeile < 30; zeile++) {
        std::string z;
        for (int s = 0; s < spalten; s++)
            utf8_anhaengen(&z, m->ram[(basis + 2u * uint32_t(zeile * spalten + s)) & VRAM_MASK]);
        z.erase(z.find_last_not_of(' ') + 1);
        text += z;
        text += '\n';
    }
    return text;
}

bool text_schreiben(const char* pfad, const std::string& text) {
    Ausgabe a;
    if (!ausgabe_oeffnen(&a, pfad)) return false;
    return ausgabe_schliessen(&a, fwrite(text.data(), 1, text.size(), a.f) == text.size());
}

bool png_schreiben(const char* pfad, const uint32_t* fb) {
    std::vector<uint8_t> rgb(640 * 240 * 3);
    for (int i = 0; i < 640 * 240; i++) {
        rgb[i * 3] = uint8_t(fb[i] >> 16);
        rgb[i * 3 + 1] = uint8_t(fb[i] >> 8);
        rgb[i * 3 + 2] = uint8_t(fb[i]);
    }
    Ausgabe a;
    if (!ausgabe_oeffnen(&a, pfad)) return false;
    return ausgabe_schliessen(
        &a, stbi_write_png_to_func(png_teil, a.f, 640, 240, 3, rgb.data(), 640 * 3) != 0);
}

uint64_t jetzt_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

// While the machine runs many times faster than real time, a request to the
// service is given real time: after every frame with a request pending the
// run waits (up to DIENST_ANTWORT_MS, for pictures and network texts
// DIENST_ANTWORT_LANG_MS, as long as the system software waits) for its
// answer. A request that stays
// unanswered for that long is not waited for again, so that a dead service
// costs the bound once; the run waits again for the next request (a new
// request number) or once the mailbox was idle.
struct Warten {
    bool aufgegeben = false;
    uint8_t nr = 0; // the request given up on
};

void dienst_zeit(Machine* m, Warten* w) {
    const uint8_t nr = m->window[0x00];
    const bool offen = nr != 0 && nr != m->window[0x01];
    if (w->aufgegeben && (!offen || nr != w->nr)) w->aufgegeben = false;
    if (!offen || w->aufgegeben) return;
    const uint8_t code = m->window[0x02];
    const bool lang = code >= DIENST_CODE_LANG_VON && code <= DIENST_CODE_LANG_BIS;
    DienstWarten r = dienst_abwarten(m, lang ? DIENST_ANTWORT_LANG_MS : DIENST_ANTWORT_MS);
    if (r == WARTEN_FRIST || r == WARTEN_ENDE) {
        w->aufgegeben = true;
        w->nr = nr;
    }
}

// While a tune or stream plays the run gives the service real time before
// each frame until the ring holds enough ahead of the machine's play
// position, so the WAV gets the whole tune without a gap. When the ring
// stays short for DIENST_RING_MS the run goes on without waiting until the
// service shows life again (another run, state or count of samples), so a
// stalled service costs the bound once and a slow one is still waited for.
struct RingWarten {
    bool aufgegeben = false;
    uint8_t lauf = 0, zustand = 0; // what the window held when it gave up
    uint32_t geschrieben = 0;
};

uint32_t geschrieben(const Machine* m) {
    const uint8_t* p = m->window + SP_GESCHRIEBEN;
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

void ring_zeit(Machine* m, RingWarten* w) {
    if (w->aufgegeben && (m->window[SP_LAUF] != w->lauf || m->window[SP_ZUSTAND] != w->zustand ||
                          geschrieben(m) != w->geschrieben))
        w->aufgegeben = false;
    if (w->aufgegeben) return;
    DienstWarten r = dienst_ring_abwarten(m, DIENST_RING_MS);
    if (r == WARTEN_FRIST || r == WARTEN_ENDE) {
        w->aufgegeben = true;
        w->lauf = m->window[SP_LAUF];
        w->zustand = m->window[SP_ZUSTAND];
        w->geschrieben = geschrieben(m);
    }
}

// Brings the service up and checks that it answers before the first frame,
// so that the kernel finds it running from its start. The check follows at
// once here (in the emulator a second later), so a service that dies at its
// start shows as a standing heartbeat first: then its end is reported too.
bool dienst_hoch(Machine* m, const Einstellungen& e, const char* basis) {
    char status[160], d3[1200], bericht[1500];
    bool ok = start_dienst(m, e, basis, status, sizeof status, d3, sizeof d3);
    if (ok && !start_dienst_pruefen(m, status, sizeof status)) {
        ok = false;
        if (!dienst_lebt(bericht, sizeof bericht)) {
            fprintf(stderr, "DAZUD: %s\n", bericht);
            snprintf(status, sizeof status, "AUS (Dienst beendet)");
        }
    }
    if (!ok) fprintf(stderr, "talviren-lauf: Dienst nicht bereit: %s\n", status);
    return ok;
}

} // namespace

// Mounts the media, brings the service up, runs the frames and writes the
// results; the exit code.
int lauf(Machine* m, const Einstellungen& e, const char* basis) {
    std::vector<Anschlag> tippe;
    char err[DRIVE_PATH_MAX + 400];
    if (!tippe_tasten(e.tippe, &tippe, err, sizeof err)) {
        fprintf(stderr, "talviren-lauf: %s\n", err);
        return 1;
    }
    bool ok[3];
    if (start_laufwerke(m, e, ok) > 0) return 1;
    if (!e.no_dienst && !dienst_hoch(m, e, basis)) return 2;
    if (!start_einrichten(m, e)) return 1;
    m->audio_on = e.wav != nullptr;
    if (e.zustand_laden && !m_load_state(m, e.zustand_laden, err, sizeof err)) {
        fprintf(stderr, "%s\n", err);
        return 1;
    }
    const bool dienst = !e.no_dienst;
    Warten warten;
    RingWarten ring;
    Takt takt{1000000000u, jetzt_ns()};

    LaufDebug* dbg = nullptr;
    if (e.monitor || e.dap >= 0) {
        char dbg_err[300];
        dbg = laufdebug_neu(m, e.monitor, e.monitor_datei, int(e.dap), dbg_err, sizeof dbg_err);
        if (!dbg) {
            fprintf(stderr, "%s\n", dbg_err);
            return 1;
        }
        laufdebug_start(dbg);
    }
    std::vector<int16_t> ton;
    int16_t block[4096 * 2];
    size_t getippt = 0;
    // The programs go in before the run_bild-th frame (counted from 1), as
    // the window hands its list over in its 150th pass.
    const long run_vor = e.run_bild > 0 ? e.run_bild - 1 : 0;
    for (long bild = 0; bild < e.bilder; bild++) {
        if (bild == run_vor)
            for (int i = 0; i < e.run_n; i++)
                if (!m_load_program(m, e.run[i])) {
                    fprintf(stderr, "Programm '%s' nicht lesbar\n", e.run[i]);
                    laufdebug_frei(dbg);
                    return 1;
                }
        // One character every second frame, so the kernel sees each key.
        if (bild >= e.tippe_bild && getippt < tippe.size() && (bild - e.tippe_bild) % 2 == 0)
            tippen(m, tippe[getippt++]);
        if (dienst && !e.echtzeit) ring_zeit(m, &ring);
        m_frame(m);
        // In real time the service is met as in the emulator; otherwise a
        // pending request gets the real time it needs.
        if (e.echtzeit) {
            uint32_t ms = takt_schritt(&takt, jetzt_ns(), e.pal);
            if (ms) usleep(ms * 1000);
        } else if (dienst) {
            dienst_zeit(m, &warten);
        }
        if (e.wav) {
            int n;
            while ((n = m_audio_read(m, block, 4096)) > 0)
                ton.insert(ton.end(), block, block + n * 2);
        }
        if (dbg && !laufdebug_bild(dbg)) break;
    }
    if (dbg) {
        laufdebug_ende(dbg, 0);
        laufdebug_frei(dbg);
    }
    if (e.zustand_speichern && !m_save_state(m, e.zustand_speichern, err, sizeof err)) {
        fprintf(stderr, "%s\n", err);
        return 1;
    }
    if (e.png && !png_schreiben(e.png, m->framebuf)) {
        fprintf(stderr, "Bild '%s' nicht schreibbar\n", e.png);
        return 1;
    }
    if (e.wav && !wav_schreiben(e.wav, ton)) {
        fprintf(stderr, "Ton '%s' nicht schreibbar\n", e.wav);
        return 1;
    }
    if (e.text && !text_schreiben(e.text, text_schirm(m))) {
        fprintf(stderr, "Text '%s' nicht schreibbar\n", e.text);
        return 1;
    }
    return 0;
}

int lauf_main(int argc, char** argv) {
    Einstellungen e;
    optionen_init(&e, PROG_LAUF, nullptr);
    char err[512];
    switch (optionen_lesen(PROG_LAUF, argc, argv, &e, err, sizeof err)) {
        case ARG_VERSION: printf("talviren-lauf %s\n", TALVIREN_VERSION); return 0;
        case ARG_HILFE:
            printf(USAGE, TALVIREN_VERSION, argc > 0 ? argv[0] : "talviren-lauf");
            return 0;
        case ARG_USAGE: fprintf(stderr, "talviren-lauf: %s\n", err); return 1;
        case ARG_WEITER: break;
    }
    char ordner[1024];
    const char* basis =
        programm_ordner(argc > 0 ? argv[0] : nullptr, ordner, sizeof ordner) ? ordner : nullptr;
    Machine* m = start_maschine_nur(e, basis, err, sizeof err);
    if (!m) {
        fprintf(stderr, "%s\n", err);
        return 1;
    }
    int rc = lauf(m, e, basis);
    dienst_stop(m); // on every way out; nothing when the service was not started
    m_free(m);
    return rc;
}
