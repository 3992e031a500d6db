// What talviren-emu and talviren-lauf share when they start: one option
// table (each option marked with the programs that take it), the settings
// record it fills, the ROM search, the machine set-up from the settings and
// the service's bring-up. Nothing here needs a window.
#pragma once
#include <cstddef>
#include <cstdint>

struct Machine;

#define TALVIREN_VERSION "0.8.4b"

// The programs that read the option table; an option names those it is for.
enum Programm : unsigned { PROG_EMU = 1, PROG_LAUF = 2 };

enum {
    RUN_MAX = 8,       // --run files the emulator keeps (a ninth is dropped)
    RUN_MAX_LAUF = 64, // --run files the runner takes (more is an error)
};

// Every start-up setting of both programs. Fields only one program reads
// keep their defaults in the other.
struct Einstellungen {
    const char* roms;              // --roms DIR, or none
    bool sdram;                    // --no-sdram clears it
    bool pal;                      // --pal
    const char* modul;             // --module DATEI
    int scale;                     // --scale N (atoi)
    const char* run[RUN_MAX_LAUF]; // each --run appends
    int run_n;
    bool no_module_start;
    bool no_module_fix;
    bool no_audio;
    const char* ordner; // --ordner DIR: the service folder
    bool no_dienst;     // emulator --no-dienst; the runner's --dienst clears it
    bool show_cursor;
    const char* hotkey; // --hotkey, default TALVIREN_HOTKEY
    int ablage_port;    // --ablage-port N (atoi); emulator 8816, runner 0
    bool dienst_test;
    const char* disk[3]; // --disk0 .. --disk2
    bool fullscreen;
    const char* zustand; // --zustand DATEI: start from a machine state
    bool warp;           // --warp: run as fast as the host can, no sound
    // The runner's own.
    long bilder;                   // --bilder N: frames to run (300)
    long run_bild;                 // --run-bild N: frame that loads the --run files (150)
    const char* tippe;             // --tippe TEXT, as given ("\n" = Return)
    long tippe_bild;               // --tippe-bild N: frame of the first key (120)
    const char* png;               // --png BILD.PNG
    const char* wav;               // --wav TON.WAV
    const char* text;              // --text DATEI: the text screen at the end
    bool echtzeit;                 // --echtzeit: frames paced in real time, as in the emulator
    const char* zustand_laden;     // --zustand-laden DATEI: the state to start from
    const char* zustand_speichern; // --zustand-speichern DATEI: the state after the last frame
    bool monitor;                  // --monitor [DATEI]: monitor commands
    const char* monitor_datei;     // their file, or none for standard input
    // Both: --dap PORT, the debug adapter server on 127.0.0.1 (0: a free
    // port), -1 without one.
    long dap;
};

enum ArgErgebnis { ARG_WEITER, ARG_USAGE, ARG_VERSION, ARG_HILFE };

// The defaults of program p started without arguments; hotkey_env is
// TALVIREN_HOTKEY or none.
void optionen_init(Einstellungen* e, Programm p, const char* hotkey_env);
// Parses argv[1..argc-1] for program p into e. ARG_USAGE: an argument is no
// option of p, lacks its value or is not the number it must be; the reason
// goes into err ("unbekannte Option '--x'", ...) when err is given.
// ARG_VERSION / ARG_HILFE: --version / --help was reached (nothing after it
// is examined; an earlier bad argument wins).
ArgErgebnis optionen_lesen(Programm p, int argc, char** argv, Einstellungen* e, char* err,
                           size_t err_n);

// The program's own folder with a trailing '/' (from /proc/self/exe, else
// from argv0, else "./"); false when it does not fit.
bool programm_ordner(const char* argv0, char* out, size_t n);

// The machine from the first ROM folder that holds all five images: the
// --roms folder, "roms", basis + "roms", basis + "../roms" (basis ends with
// '/', or is none). None when every place fails.
Machine* start_maschine(const Einstellungen& e, const char* basis);
// The message for a failed ROM search (one line, no line end).
extern const char* const ROMS_FEHLEN;
// The runner's ROM search: a --roms folder is the only place looked at, so
// that a run never goes on with other images than the ones named; without
// --roms as start_maschine. None on failure, with the message (one line, no
// line end) in err: "ROM-Ordner '%s' nicht gefunden" when the folder does
// not exist, ROMS_FEHLEN otherwise.
Machine* start_maschine_nur(const Einstellungen& e, const char* basis, char* err, size_t n);

// Mounts the start-up disks of drives 0, 1, 2; each failure is reported as
// "Image '%s' nicht lesbar" and leaves its ok entry false. Returns the
// number of disks that did not mount.
int start_laufwerke(Machine* m, const Einstellungen& e, bool ok[3]);
// PAL or NTSC, the module flags, then the --module file: false (reported
// as "Modul '%s' nicht lesbar") when that does not insert.
bool start_einrichten(Machine* m, const Einstellungen& e);

// The service's bring-up (unless the caller decided against it): finds the
// service script (basis + "dienst/dazud.py", basis + "../dienst/dazud.py",
// then "dienst/dazud.py" in the working folder), reports the MP3 decoder,
// picks the service folder (--ordner, else basis + "sdcard"), finds Python,
// starts the service, provisions the folder and prints where everything
// is, each as a "DAZUD: " line on standard error. True when the service
// process runs; status gets the D3 status text ("startet ...", or "AUS
// (...)" with the reason) and d3 the drive-3 folder (empty unless started).
bool start_dienst(Machine* m, const Einstellungen& e, const char* basis, char* status,
                  size_t status_n, char* d3, size_t d3_n);
// The first check of a started service: it still runs and answers HELP.
// True when it does (status "Ordner files"); false with the reason in
// status and printed. Blocks up to 6 s.
bool start_dienst_pruefen(Machine* m, char* status, size_t status_n);

// The frame pacing of a run in real time (the emulator, and the runner with
// --echtzeit): a frame every 1/59.95 s (NTSC) or 1/50.3 s (PAL).
struct Takt {
    uint64_t freq;     // counter ticks per second
    uint64_t deadline; // counter value at which the current frame should end
};
uint64_t takt_periode(uint64_t freq, bool pal);
// Advances the deadline by one frame; returns the milliseconds to sleep
// (0: late, run on; more than a quarter second late: the deadline jumps to now).
uint32_t takt_schritt(Takt* t, uint64_t now, bool pal);
