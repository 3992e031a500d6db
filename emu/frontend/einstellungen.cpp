// The emulator's usage text and its forms of the shared option parser.
#include "frontend.h"

// Holds the emulator's help text and ties the shared option code to this program. Setting defaults
// and reading arguments both hand PROG_EMU and the caller's Einstellungen to the shared functions,
// so no option is interpreted here.
const char* const usage_format =
    "TALVIREN 816 Emulator v" TALVIREN_VERSION
    "\n"
    "Aufruf: %s [--roms DIR] [--pal] [--no-sdram] [--module DATEI] [--scale N] "
    "[--run DATEN.TAL ... --run PROG.TAL] [--module M.MOD] [--no-module-start] "
    "[--no-module-fix] [--no-audio] [--ordner DIR (Standard: sdcard neben dem Programm)] "
    "[--no-dienst] [--show-cursor] [--hotkey MODIFIER] "
    "[--ablage-port N (0 = aus, Standard 8816)] [--dienst-test] [--disk1 IMG] "
    "[--disk2 IMG] [--disk0 IMG] [--fullscreen] [--zustand DATEI] [--warp] [--version]\n"
    "Hotkeys mit der Host-Taste (macOS: Cmd, Linux: Win/Super, Windows: Strg+Umschalt; "
    "aenderbar mit --hotkey gui|ctrl+shift|ctrl|alt|f12|scrolllock|pause|printscreen|menu):\n"
    "  Cmd+R Reset   Cmd+P PAL/NTSC   Cmd+F Vollbild   Cmd+S Screenshot   Cmd+Q Ende\n"
    "  Cmd+C Mauszeiger zeigen/verbergen   Cmd+M Ton aus/an   Laufwerk 3 = Ordner DIR/files "
    "(Cmd+D zeigt ihn: dort liegen auch gedruckte PDFs)   Cmd+K Kaltstart "
    "(mit Cmd/Win auch Cmd+Shift+R)   Cmd+E Modul auswerfen   Cmd+1 / Cmd+2 Laufwerk 1 / 2 "
    "auswerfen.   Datei auf das Fenster ziehen: .tal = Programm laden, .mod = Modul stecken, "
    "sonst Laufwerk 1 (Shift: 2)\n"
    "  Cmd+F1 ... Cmd+F10 Zustand speichern (talviren-zustand-N.tzs), mit Alt laden   "
    "Cmd+W Warp   Cmd+H Pause\n";

// usage_format is used as a real format string with a single %s for the program name. A literal
// percent sign added to the text must be doubled, and a further conversion would need its own
// argument here. A null prog falls back to a fixed name.
void usage_drucken(FILE* f, const char* prog) {
    fprintf(f, usage_format, prog ? prog : "talviren-emu");
}

void einstellungen_init(Einstellungen* e, const char* hotkey_env) {
    optionen_init(e, PROG_EMU, hotkey_env);
}

ArgErgebnis einstellungen_lesen(int argc, char** argv, Einstellungen* e) {
    return optionen_lesen(PROG_EMU, argc, argv, e, nullptr, 0);
}
