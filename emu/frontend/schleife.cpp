// The main loop: one pass per machine frame (events, emulation, audio,
// presentation, pacing), and the window-side helpers it uses.
#include "fe_intern.h"

#include <cstdlib>

namespace {

int16_t abuf[ABUF_FRAMES * 2];   // one static transfer buffer: nothing allocated per frame

uint32_t q_queued(void* c) { return SDL_GetQueuedAudioSize(*(SDL_AudioDeviceID*)c); }
void q_clear(void* c) { SDL_ClearQueuedAudio(*(SDL_AudioDeviceID*)c); }
void q_pause(void* c, int on) { SDL_PauseAudioDevice(*(SDL_AudioDeviceID*)c, on); }
void q_queue(void* c, const void* d, uint32_t n) {
    SDL_QueueAudio(*(SDL_AudioDeviceID*)c, d, n);
}
int m_lesen(void* c, int16_t* dst, int max) { return m_audio_read((Machine*)c, dst, max); }

bool l_modul(void* c, const char* p) { return m_insert_module((Machine*)c, p); }
const char* l_modul_name(void* c) { return ((Machine*)c)->module_name; }
bool l_mount(void* c, int d, const char* p) { return m_mount((Machine*)c, d, p); }
bool l_programm(void* c, const char* p) { return m_load_program((Machine*)c, p); }
void l_titel(void*) { update_title(fe.win); }

// Window fix-up after leaving fullscreen: some platforms leave the window
// at the fullscreen size; it is forced back to the saved geometry.
void fenster_fixup() {
    if (fe.fix_countdown <= 0) return;
    fe.fix_countdown--;
    if (fe.fix_countdown % 6 != 0) return;
    int w, h;
    SDL_GetWindowSize(fe.win, &w, &h);
    uint32_t flags = SDL_GetWindowFlags(fe.win);
    if (getenv("TALVIREN_FENSTER_DEBUG"))
        fprintf(stderr, "Fenster-Debug: noch %d, Flags 0x%x, Groesse %dx%d, soll %dx%d\n",
                fe.fix_countdown, flags, w, h, fe.geo[0], fe.geo[1]);
    if (!(flags & SDL_WINDOW_FULLSCREEN) && (w != fe.geo[0] || h != fe.geo[1])) {
        if (!fe.fix_gemeldet)
            fprintf(stderr, "Fenster: nach dem Vollbild %dx%d statt %dx%d, setze zurueck\n", w,
                    h, fe.geo[0], fe.geo[1]);
        SDL_SetWindowSize(fe.win, fe.geo[0], fe.geo[1]);
        SDL_SetWindowPosition(fe.win, fe.geo[2], fe.geo[3]);
        fe.fix_gemeldet = true;
        if (fe.fix_countdown < 30) fe.fix_countdown = 30;
    }
}

void zeigen() {
    SDL_UpdateTexture(fe.tex, nullptr, fe.m->framebuf, 640 * 4);
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(fe.ren, &w, &h);
    Rechteck r = bild_4zu3(w, h);
    SDL_Rect ziel = {r.x, r.y, r.w, r.h};
    SDL_SetRenderDrawColor(fe.ren, 0, 0, 0, 255);
    SDL_RenderClear(fe.ren);
    SDL_RenderCopy(fe.ren, fe.tex, nullptr, &ziel);
    SDL_RenderPresent(fe.ren);
}

}  // namespace

void update_title(SDL_Window* w) {
    char t[TITEL_MAX];
    titel_text(fe.anz, t, sizeof t);
    SDL_SetWindowTitle(w, t);
}

void screenshot(bool melden) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(fe.m->framebuf, 640, 240, 32, 640 * 4,
                                                        SDL_PIXELFORMAT_ARGB8888);
    if (!s) return;
    int r = SDL_SaveBMP(s, "talviren-screenshot.bmp");
    SDL_FreeSurface(s);
    // A file that could not be written is reported, not announced.
    if (r != 0)
        fprintf(stderr, "Screenshot: %s\n", SDL_GetError());
    else if (melden)
        fprintf(stderr, "talviren-screenshot.bmp\n");
}

void lade(const char* const* paths, int n, int drive_offset) {
    LadeZiel z = {fe.m, l_modul, l_modul_name, l_mount, l_programm, l_titel};
    load_set(z, &fe.anz, paths, n, drive_offset);
}

void vollbild_umschalten() {
    if (!fe.fullscreen) {
        if (!(SDL_GetWindowFlags(fe.win) & SDL_WINDOW_FULLSCREEN)) {
            SDL_GetWindowSize(fe.win, &fe.geo[0], &fe.geo[1]);
            SDL_GetWindowPosition(fe.win, &fe.geo[2], &fe.geo[3]);
        }
        SDL_SetWindowFullscreen(fe.win, SDL_WINDOW_FULLSCREEN_DESKTOP);
        fe.fullscreen = true;
        fe.fix_countdown = 0;
    } else {
        SDL_SetWindowFullscreen(fe.win, 0);
        fe.fullscreen = false;
        fe.fix_countdown = 120;
        fe.fix_gemeldet = false;
    }
}

namespace {

// Warp and pause play nothing: what is queued goes, and the device waits
// until the normal pass has queued enough again.
void ton_anhalten() {
    if (!fe.dev) return;
    SDL_ClearQueuedAudio(fe.dev);
    SDL_PauseAudioDevice(fe.dev, 1);
    fe.ton.playing = false;
}

void lauf_titel() {
    if (fe.pause) snprintf(fe.anz.lauf, sizeof fe.anz.lauf, "Pause");
    else if (!fe.warp) fe.anz.lauf[0] = 0;
    update_title(fe.win);
}

// Every half second of warp: the speed as a multiple of real time.
void warp_messen(uint64_t jetzt) {
    const uint64_t dt = jetzt - fe.warp_seit;
    if (dt < fe.takt.freq / 2) return;
    const double sekunden = double(dt) / double(fe.takt.freq);
    const double fach = double(fe.warp_bilder) / (sekunden * (ist_pal() ? 50.3 : 59.95));
    if (!fe.pause) {
        snprintf(fe.anz.lauf, sizeof fe.anz.lauf, "Warp %.1fx", fach);
        update_title(fe.win);
    }
    fe.warp_seit = jetzt;
    fe.warp_bilder = 0;
}

}  // namespace

void warp_schalten(bool an) {
    fe.warp = an;
    fe.warp_seit = SDL_GetPerformanceCounter();
    fe.warp_bilder = 0;
    if (an) {
        ton_anhalten();
        snprintf(fe.anz.lauf, sizeof fe.anz.lauf, "Warp");
    }
    fe.takt.deadline = SDL_GetPerformanceCounter();   // no catching up afterwards
    lauf_titel();
}

void pause_schalten(bool an) {
    fe.pause = an;
    if (an) ton_anhalten();
    else if (fe.warp) warp_schalten(true);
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
    update_title(fe.win);
}

void schleife() {
    fe.running = true;
    fe.takt.freq = SDL_GetPerformanceFrequency();
    fe.takt.deadline = SDL_GetPerformanceCounter();
    TonGeraet geraet = {&fe.dev, q_queued, q_clear, q_pause, q_queue};
    if (fe.opt.warp) warp_schalten(true);
    while (fe.running) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) ereignis(e);

        if (!fe.pause) {
            if (fe.opt.run_n > 0 && !fe.run_geladen && ++fe.run_zaehler > 149) {
                lade(fe.opt.run, fe.opt.run_n, 0);
                fe.run_geladen = fe.opt.run_n;
            }

            m_frame(fe.m);
            fe.warp_bilder++;

            if (fe.dienst == DIENST_STARTED && ++fe.dienst_zaehler == 60) dienst_erste_pruefung();

            if (fe.shot_after > 0 && ++fe.shot_zaehler == fe.shot_after) {
                screenshot(false);
                fe.running = false;
            }
        }

        if (fe.dev) {
            if (fe.warp || fe.pause) {
                while (m_audio_read(fe.m, abuf, ABUF_FRAMES) > 0) {
                }
            } else {
                ton_pumpe(&fe.ton, geraet, m_lesen, fe.m, abuf,
                          getenv("TALVIREN_AUDIO_STATS") != nullptr);
            }
        }

        fenster_fixup();
        // In warp the picture is shown at most 60 times a second, and only
        // as often as keeps presenting within a tenth of the time: with a
        // software renderer one presentation can cost as much as ten frames
        // of the machine, and the host's time belongs to the machine.
        const uint64_t jetzt = SDL_GetPerformanceCounter();
        const uint64_t abstand = fe.takt.freq / 60 > 9 * fe.zeigen_dauer ? fe.takt.freq / 60
                                                                         : 9 * fe.zeigen_dauer;
        if (!fe.warp || fe.pause || jetzt - fe.gezeigt >= abstand) {
            zeigen();
            fe.gezeigt = SDL_GetPerformanceCounter();
            fe.zeigen_dauer = fe.gezeigt - jetzt;
        }
        if (fe.warp && !fe.pause) {
            warp_messen(jetzt);
            continue;
        }

        uint32_t ms = takt_schritt(&fe.takt, SDL_GetPerformanceCounter(), ist_pal());
        if (ms) SDL_Delay(ms);
    }
}
