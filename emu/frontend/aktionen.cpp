// What hotkeys, dropped files and the loop do to the machine: loading
// files, warp and pause, and following a loaded machine state. Uses the
// window (fenster.cpp), never the loop or the event handling.
#include "fe_intern.h"

namespace {

bool l_modul(void* c, const char* p) { return m_insert_module((Machine*)c, p); }
const char* l_modul_name(void* c) { return ((Machine*)c)->module_name; }
bool l_mount(void* c, int d, const char* p) { return m_mount((Machine*)c, d, p); }
bool l_programm(void* c, const char* p) { return m_load_program((Machine*)c, p); }
void l_titel(void*) { titel_erneuern(fe.win); }

// Warp and pause play nothing: what is queued goes, and the device waits
// until the normal pass has queued enough again.
void ton_anhalten() {
    if (!fe.dev) return;
    SDL_ClearQueuedAudio(fe.dev);
    SDL_PauseAudioDevice(fe.dev, 1);
    fe.ton.playing = false;
}

void lauf_titel() {
    if (fe.pause)
        snprintf(fe.anz.lauf, sizeof fe.anz.lauf, "Pause");
    else if (!fe.warp)
        fe.anz.lauf[0] = 0;
    titel_erneuern(fe.win);
}

} // namespace

void lade(const char* const* paths, int n, int drive_offset) {
    LadeZiel z = {fe.m, l_modul, l_modul_name, l_mount, l_programm, l_titel};
    lade_dateien(z, &fe.anz, paths, n, drive_offset);
}

void warp_schalten(bool an) {
    fe.warp = an;
    fe.warp_seit = SDL_GetPerformanceCounter();
    fe.warp_bilder = 0;
    if (an) {
        ton_anhalten();
        snprintf(fe.anz.lauf, sizeof fe.anz.lauf, "Warp");
    }
    fe.takt.deadline = SDL_GetPerformanceCounter(); // no catching up afterwards
    lauf_titel();
}

void pause_schalten(bool an) {
    fe.pause = an;
    if (an)
        ton_anhalten();
    else if (fe.warp)
        warp_schalten(true);
    fe.takt.deadline = SDL_GetPerformanceCounter();
    lauf_titel();
}

void nach_zustand() {
    for (int d = 0; d < 3; d++) {
        const Laufwerk& lw = fe.m->drive[d];
        if (lw.fd >= 0) {
            snprintf(fe.anz.lade_name[d], sizeof fe.anz.lade_name[d], "%s", anzeige_name(lw.path));
            fe.anz.disk_name[d] = fe.anz.lade_name[d];
        } else {
            fe.anz.disk_name[d] = nullptr;
        }
    }
    snprintf(fe.anz.mod_name, sizeof fe.anz.mod_name, "%.63s",
             fe.m->module_present ? fe.m->module_name : "");
    // The sound queued so far belongs to the machine that was replaced.
    if (fe.dev && !fe.warp && !fe.pause) ton_anhalten();
    titel_erneuern(fe.win);
}
