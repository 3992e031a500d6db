// State and functions shared by the SDL program's files (start-up, loop,
// events, service hand-over). Not used outside this folder.
#pragma once
#include <SDL.h>

#include "frontend.h"
#include "talviren.h"

struct Debugger;
struct DapServer;

enum DienstZustand { DIENST_NONE, DIENST_STARTED, DIENST_READY, DIENST_OFF };

// Everything the front end owns, living for the whole run.
struct Front {
    Einstellungen opt;
    Machine* m;
    SDL_Window* win;
    SDL_Renderer* ren;
    SDL_Texture* tex;
    SDL_AudioDeviceID dev; // 0: no accepted audio device
    char* basis;           // SDL's base path (ends with '/'), or none
    Anzeige anz;           // drive and module names, service status
    char d3_pfad[1200];    // drive-3 folder, empty until the service runs
    DienstZustand dienst;
    Hotkey hk;
    bool hk_held;
    uint8_t tasten_weg[SDL_NUM_SCANCODES]; // per key held: 1 went to the machine, 2 a hotkey
    bool texteingabe;                      // TALVIREN_TEXTEINGABE set
    bool tasten_debug;                     // TALVIREN_TASTEN_DEBUG set
    long shot_after;                       // TALVIREN_SHOT_AFTER frames, 0 = off
    // Main loop state.
    bool running;
    Takt takt;
    int run_zaehler, run_geladen, dienst_zaehler, shot_zaehler;
    TonStand ton;
    int fix_countdown;
    bool fix_gemeldet;
    int geo[4]; // windowed width, height, x, y
    bool fullscreen;
    Abwurf abwurf;
    // Warp (no pacing, no sound, the title shows the speed) and pause (no
    // frames, the last one stays shown).
    bool warp, pause;
    uint64_t gezeigt;      // counter value after the last presentation
    uint64_t zeigen_dauer; // counter ticks the last presentation took
    uint64_t warp_seit;    // start of the current speed measurement
    long warp_bilder;      // frames run since then
    // Monitor and debug adapter (fehlersuche.cpp).
    Debugger* dbg;
    DapServer* dap;
    bool monitor_bitte; // the monitor hotkey: stop after this frame
};
extern Front fe;

// The window (fenster.cpp), below every other file of the front end.
// Rebuilds the window title from the display state.
void titel_erneuern(SDL_Window* w);
// Saves the raw frame buffer as talviren-screenshot.bmp; with melden the
// file name is printed afterwards.
void screenshot(bool melden);
// Fullscreen toggle of hotkey F.
void vollbild_umschalten();
// After leaving fullscreen: the window back to its saved geometry.
void fenster_fixup();
// The frame buffer into the window, letterboxed at 4:3.
void zeigen();
bool ist_pal();

// Actions on the machine (aktionen.cpp), using the window.
// lade_dateien bound to the machine and the window.
void lade(const char* const* paths, int n, int drive_offset);
// Warp and pause on or off (hotkeys W and H, --warp).
void warp_schalten(bool an);
void pause_schalten(bool an);
// After a machine state was loaded: drive and module names, the title and
// the audio queue follow the loaded machine.
void nach_zustand();

// Host events (ereignisse.cpp), using the actions and the window.
// Text input off again unless it is wanted.
void texteingabe_aus();
// One host event.
void ereignis(const SDL_Event& e);

// The main loop (schleife.cpp), on top; returns when the user ends the
// program.
void schleife();

// Service hand-over (dienst_anbindung.cpp). dienst_hochfahren returns -1 to
// go on, else the exit code of the self-test.
int dienst_hochfahren();
void dienst_erste_pruefung();
void dienst_ende();

// The debugger face (fehlersuche.cpp): set up with the machine (false when
// the debug adapter's port cannot be had), every pass of the loop (lief:
// a frame ran, not paused), the end.
bool fehlersuche_start(int dap_port);
void fehlersuche_bild(bool lief);
void fehlersuche_ende();
