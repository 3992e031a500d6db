// Start-up settings and the command-line parser.
#include "frontend.h"

#include <cstdlib>
#include <cstring>

const char* const usage_format =
    "TALVIREN 816 Emulator v" TALVIREN_VERSION "\n"
    "Aufruf: %s [--roms DIR] [--pal] [--no-sdram] [--module DATEI] [--scale N] "
    "[--run DATEN.TAL ... --run PROG.TAL] [--module M.MOD] [--no-module-start] "
    "[--no-module-fix] [--no-audio] [--ordner DIR (Standard: sdcard neben dem Programm)] "
    "[--no-dienst] [--show-cursor] [--hotkey MODIFIER] "
    "[--ablage-port N (0 = aus, Standard 8816)] [--dienst-test] [--disk1 IMG] "
    "[--disk2 IMG] [--disk0 IMG] [--fullscreen] [--version]\n"
    "Hotkeys mit der Host-Taste (macOS: Cmd, Linux: Win/Super, Windows: Strg+Umschalt; "
    "aenderbar mit --hotkey gui|ctrl+shift|ctrl|alt|f12|scrolllock|pause|printscreen|menu):\n"
    "  Cmd+R Reset   Cmd+P PAL/NTSC   Cmd+F Vollbild   Cmd+S Screenshot   Cmd+Q Ende\n"
    "  Cmd+C Mauszeiger zeigen/verbergen   Cmd+M Ton aus/an   Laufwerk 3 = Ordner DIR/files "
    "(Cmd+D zeigt ihn: dort liegen auch gedruckte PDFs)   Cmd+K Kaltstart "
    "(mit Cmd/Win auch Cmd+Shift+R)   Cmd+E Modul auswerfen   Cmd+1 / Cmd+2 Laufwerk 1 / 2 "
    "auswerfen.   Datei auf das Fenster ziehen: .tal = Programm laden, .mod = Modul stecken, "
    "sonst Laufwerk 1 (Shift: 2)\n";

void usage_drucken(FILE* f, const char* prog) {
    fprintf(f, usage_format, prog ? prog : "talviren-emu");
}

void einstellungen_init(Einstellungen* e, const char* hotkey_env) {
    memset(e, 0, sizeof *e);
    e->sdram = true;
    e->scale = 2;
    e->ablage_port = 8816;
    e->hotkey = hotkey_env;
}

namespace {

// Options without a value: the flag they set (or clear, for --no-sdram).
struct Schalter {
    const char* name;
    bool Einstellungen::*feld;
    bool wert;
};
const Schalter schalter[] = {
    {"--pal", &Einstellungen::pal, true},
    {"--no-sdram", &Einstellungen::sdram, false},
    {"--no-module-start", &Einstellungen::no_module_start, true},
    {"--no-module-fix", &Einstellungen::no_module_fix, true},
    {"--no-audio", &Einstellungen::no_audio, true},
    {"--no-dienst", &Einstellungen::no_dienst, true},
    {"--show-cursor", &Einstellungen::show_cursor, true},
    {"--dienst-test", &Einstellungen::dienst_test, true},
    {"--fullscreen", &Einstellungen::fullscreen, true},
};

// Options with a value, and what the value becomes.
enum WertArt { W_TEXT, W_ZAHL, W_RUN, W_DISK };
struct WertOption {
    const char* name;
    WertArt art;
    const char* Einstellungen::*text;
    int Einstellungen::*zahl;
    int drive;
};
const WertOption wert_optionen[] = {
    {"--roms", W_TEXT, &Einstellungen::roms, nullptr, 0},
    {"--module", W_TEXT, &Einstellungen::modul, nullptr, 0},
    {"--scale", W_ZAHL, nullptr, &Einstellungen::scale, 0},
    {"--run", W_RUN, nullptr, nullptr, 0},
    {"--hotkey", W_TEXT, &Einstellungen::hotkey, nullptr, 0},
    {"--ablage-port", W_ZAHL, nullptr, &Einstellungen::ablage_port, 0},
    {"--ordner", W_TEXT, &Einstellungen::ordner, nullptr, 0},
    {"--disk0", W_DISK, nullptr, nullptr, 0},
    {"--disk1", W_DISK, nullptr, nullptr, 1},
    {"--disk2", W_DISK, nullptr, nullptr, 2},
};

}  // namespace

ArgErgebnis args_parse(int argc, char** argv, Einstellungen* e) {
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (strcmp(a, "--version") == 0) return ARG_VERSION;
        bool erkannt = false;
        for (const Schalter& s : schalter) {
            if (strcmp(a, s.name) == 0) {
                e->*s.feld = s.wert;
                erkannt = true;
                break;
            }
        }
        if (erkannt) continue;
        for (const WertOption& o : wert_optionen) {
            if (strcmp(a, o.name) != 0) continue;
            if (i + 1 >= argc) return ARG_USAGE;   // no value: matches no option
            const char* v = argv[++i];
            switch (o.art) {
            case W_TEXT: e->*o.text = v; break;
            case W_ZAHL: e->*o.zahl = atoi(v); break;
            case W_RUN:
                if (e->run_n < RUN_MAX) e->run[e->run_n++] = v;
                break;
            case W_DISK: e->disk[o.drive] = v; break;
            }
            erkannt = true;
            break;
        }
        if (!erkannt) return ARG_USAGE;
    }
    return ARG_WEITER;
}
