// The desktop front end's own pieces that need no machine and no window:
// the usage text, the hotkey, the keyboard table,
// the mouse mapping, media names and the load order, the title, the folder
// address and the audio queue bounds. The SDL program
// (main.cpp and its neighbours) is a thin layer over these.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "start.h"

// ---------------------------------------------------------------- settings
// The settings record and the option table are shared with the runner
// (start.h); these are the emulator's forms of them.

// Defaults of a start without arguments; hotkey_env is TALVIREN_HOTKEY or none.
void einstellungen_init(Einstellungen* e, const char* hotkey_env);
// Parses argv[1..argc-1] into e. ARG_USAGE: an argument matched no option
// (or an option lacked its value); ARG_VERSION: --version was reached.
ArgErgebnis einstellungen_lesen(int argc, char** argv, Einstellungen* e);
// The usage text (a printf format with one %s for the program's name).
extern const char* const usage_format;
// Prints the usage text for prog to f.
void usage_drucken(FILE* f, const char* prog);

// ------------------------------------------------------------------ hotkey

// SDL keymod groups in the order they are tested and labelled.
enum : uint16_t {
    GRP_GUI = 0x0C00,
    GRP_CTRL = 0x00C0,
    GRP_SHIFT = 0x0003,
    GRP_ALT = 0x0300,
};

struct Hotkey {
    uint16_t mods; // modifier mask, or 0
    int key;       // SDL scancode, or 0; exactly one of the two is set
};

// Parses a hotkey text; true when it names modifiers only or one key only.
bool hk_parse(const char* text, Hotkey* out);
// Picks the hotkey from the option/environment text: an absent or empty
// text means ctrl+shift; an invalid one writes the message into msg
// (empty otherwise) and falls back to ctrl+shift.
void hk_waehlen(const char* text, Hotkey* out, char* msg, size_t msg_n);
// "Strg+Umschalt", "Win+Alt", or the key's name.
void hk_label(const Hotkey& hk, char* out, size_t n);

enum TastenWeg {
    WEG_MASCHINE, // to the machine's keyboard
    WEG_HOTKEY,   // a hotkey event (acts on a fresh key-down, always swallowed)
    WEG_HALTEN,   // the single hotkey key itself: only its held flag changes
};
struct TastenEntscheid {
    TastenWeg weg;
    bool shift; // Shift held, as the command R sees it
    bool laden; // the load modifier held (see hk_lade_gruppe)
};
// Decides where a key event goes; `held` is the single-key hotkey's held
// flag and is updated for events of that key.
TastenEntscheid hk_entscheide(const Hotkey& hk, uint16_t mods, int scancode, bool down, bool* held);
// The command letter of a hotkey command key ('C', 'D', ... '1', '2', 'W',
// 'H'), else 0.
char hk_befehl(int scancode);
// The state slot of a hotkey key: 1-10 for F1-F10, else 0. Hotkey + F-key
// saves the slot; with the load modifier as well it loads it.
int hk_platz(int scancode);
// The modifier group that turns a slot save into a load: the first of Alt,
// Shift, Ctrl, GUI that the hotkey does not hold (0 when it holds all).
uint16_t hk_lade_gruppe(const Hotkey& hk);

// ---------------------------------------------------------------- keyboard

// PS/2 set 2 make code of an SDL scancode; false when the key reaches nothing.
bool ps2_code(int scancode, uint8_t* code, bool* extended);

// ------------------------------------------------------------------- mouse

struct Rechteck {
    int x, y, w, h;
};
// The 4:3 picture inside a W x H area, centred, black bars beside or above.
Rechteck bild_4zu3(int w, int h);
// Pointer position in a W x H window to the machine's 320 x 240 grid
// (unclamped: the machine clamps).
void maus_position(int px, int py, int w, int h, int32_t* x, int32_t* y);
// SDL button mask to the machine's buttons (bit 0 left, 1 right, 2 middle).
uint8_t maus_tasten(uint32_t sdl_mask);
// Wheel counter after an event with vertical amount dy (8-bit wrap).
uint8_t rad_schritt(uint8_t rad, int32_t dy);

// ------------------------------------------------------------------- media

// Extension after the last '.' of the whole path, at most 7 bytes, each with
// bit 5 set; empty without '.'.
void ext_of(const char* path, char out[8]);
// The part after the last '/' or '\', or the whole path.
const char* anzeige_name(const char* path);

// Display state shared by the start-up mounts, drops and the title.
struct Anzeige {
    const char* disk_name[3]; // drive display names, or none
    char start_name[3][256];  // buffers of the start-up mounts
    char lade_name[3][256];   // buffers of lade_dateien
    char mod_name[64];        // empty without module
    char dr_status[160];      // service status, empty without service
    char lauf[48];            // "Pause", "Warp 12.3x", or empty
};

// What lade_dateien does to the machine and the window; the SDL program binds
// these to the m_ functions and titel_erneuern, the tests to recorders.
struct LadeZiel {
    void* ctx;
    bool (*modul)(void* ctx, const char* path);
    const char* (*modul_name)(void* ctx);
    bool (*mount)(void* ctx, int drive, const char* path);
    bool (*programm)(void* ctx, const char* path);
    void (*titel)(void* ctx);
};

// Loads a set of files: modules and disk images in the given order (disks
// to drive drive_offset + 1), then programs without start flag, then those
// with it. Every failure gets its own message on stderr.
void lade_dateien(const LadeZiel& z, Anzeige* a, const char* const* paths, int n, int drive_offset);

enum { ABWURF_MAX = 32 };
// Files of one drop, collected between drop begin and drop complete.
struct Abwurf {
    bool sammeln;
    int n;
    char* namen[ABWURF_MAX];
};
void abwurf_beginn(Abwurf* d);
// Keeps a copy of name when collecting and room is left (true); false means
// the caller loads the file at once.
bool abwurf_datei(Abwurf* d, const char* name);
// Frees the collected names; collecting ends.
void abwurf_leeren(Abwurf* d);

// "TALVIREN 816 – Emulator v0.8.4b  |  D1: ..  D2: ..  D3: ..[  |  Modul: ..]
// [  |  Pause or Warp 12.3x]"
void titel_text(const Anzeige& a, char* out, size_t n);
enum { TITEL_MAX = 600 };

// file:// address of an absolute path, with backslashes turned into '/' and
// every byte outside letters, digits and "/-_.~:" as %XX. False when out
// is too small (nothing usable written).
bool datei_url(const char* pfad, char* out, size_t n);

// ------------------------------------------------------------------- audio

enum {
    ABUF_FRAMES = 4096,
    TON_MAX_BYTES = 57600,   // 300 ms queued: clear and pause before the next block
    TON_START_BYTES = 19199, // more than this (100 ms) queued: start playing
};

// The host's audio queue as the loop uses it.
struct TonGeraet {
    void* ctx;
    uint32_t (*queued)(void* ctx);
    void (*clear)(void* ctx);
    void (*pause)(void* ctx, int on);
    void (*queue)(void* ctx, const void* data, uint32_t bytes);
};
// Moves up to max stereo frames from the machine; returns the count.
using ton_lesen_fn = int (*)(void* ctx, int16_t* dst, int max);

struct TonStand {
    bool muted;
    bool playing;
    int stats_n;
};
// One pass of the audio step: drains the machine into the queue (or into
// nothing while muted), keeps the queue within its bounds, starts playing
// once enough is queued; with stats, prints the queue length every 60th pass.
void ton_pumpe(TonStand* s, const TonGeraet& g, ton_lesen_fn lesen, void* quelle, int16_t* abuf,
               bool stats);

// The frame pacing (Takt, takt_schritt) is shared with the runner: start.h.
