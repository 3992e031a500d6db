// talviren-emu: command line and start-up, then the main loop.
#include "fe_intern.h"

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

Front fe;

namespace {

// The start-up disks; display names for those that mounted.
void startlaufwerke() {
    bool ok[3];
    start_laufwerke(fe.m, fe.opt, ok);
    for (int d = 0; d < 3; d++) {
        if (!ok[d]) continue;
        snprintf(fe.anz.start_name[d], sizeof fe.anz.start_name[d], "%s",
                 anzeige_name(fe.opt.disk[d]));
        fe.anz.disk_name[d] = fe.anz.start_name[d];
    }
}

// The queued 48 kHz stereo device, accepted only exactly as requested.
void ton_oeffnen(bool sdl_ton) {
    if (!sdl_ton) return; // the audio subsystem did not start; already reported
    SDL_AudioSpec want, have;
    SDL_zero(want);
    want.freq = 48000;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = 1024;
    want.callback = nullptr;
    SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (dev && have.freq == 48000 && have.format == AUDIO_S16LSB && have.channels == 2) {
        fe.dev = dev;
        fe.m->audio_on = 1;
        return; // stays paused until enough is queued
    }
    if (dev) {
        SDL_CloseAudioDevice(dev);
        SDL_SetError("Format %d Hz, 0x%x, %d Kanaele", have.freq, (unsigned)have.format,
                     have.channels);
    }
    fprintf(stderr, "Kein passendes Audiogeraet: %s (weiter ohne Ton)\n", SDL_GetError());
}

// SDL hands the window title to the window system in the encoding of the
// character-type locale, and a process starts in the C locale: without this
// the UTF-8 title arrives as Latin-1 and no UTF-8 window name is set. The
// user's locale where it is UTF-8, else C.UTF-8; only LC_CTYPE, so that
// number formatting and parsing stay those of C.
void zeichensatz_utf8() {
    const char* cs = setlocale(LC_CTYPE, "") ? nl_langinfo(CODESET) : nullptr;
    if (!cs || strcmp(cs, "UTF-8") != 0) setlocale(LC_CTYPE, "C.UTF-8");
}

} // namespace

int main(int argc, char* argv[]) {
    zeichensatz_utf8();
    einstellungen_init(&fe.opt, getenv("TALVIREN_HOTKEY"));
    switch (einstellungen_lesen(argc, argv, &fe.opt)) {
        case ARG_USAGE: usage_drucken(stderr, argc > 0 ? argv[0] : nullptr); return 1;
        case ARG_VERSION: printf("talviren-emu %s\n", TALVIREN_VERSION); return 0;
        case ARG_HILFE: // not an option of the emulator
        case ARG_WEITER: break;
    }

    // Sound is optional: a host whose audio subsystem cannot start runs
    // silently rather than not at all.
    bool sdl_ton = true;
    if (SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        char grund[256];
        snprintf(grund, sizeof grund, "%s", SDL_GetError());
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
            fprintf(stderr, "SDL: %s\n", grund);
            return 1;
        }
        sdl_ton = false;
        if (!fe.opt.no_audio)
            fprintf(stderr, "Kein passendes Audiogeraet: %s (weiter ohne Ton)\n", grund);
    }
    // Without a reachable display SDL falls back to a driver that shows
    // nothing, and the program would run unseen for ever. That is a failed
    // start unless the driver was asked for.
    const char* treiber = SDL_GetCurrentVideoDriver();
    const char* gewollt = getenv("SDL_VIDEODRIVER");
    if (treiber && (!gewollt || !*gewollt) &&
        (strcmp(treiber, "offscreen") == 0 || strcmp(treiber, "dummy") == 0)) {
        const char* anzeige = getenv("DISPLAY");
        fprintf(stderr,
                "SDL: keine Anzeige erreichbar (DISPLAY %s%s%s) - ohne Fenster laeuft "
                "talviren-lauf; SDL_VIDEODRIVER=%s erzwingt den unsichtbaren Treiber\n",
                anzeige ? "'" : "nicht gesetzt", anzeige ? anzeige : "", anzeige ? "'" : "",
                treiber);
        SDL_Quit();
        return 1;
    }
    fe.basis = SDL_GetBasePath();

    fe.m = start_maschine(fe.opt, fe.basis);
    if (!fe.m) {
        fprintf(stderr, "%s\n", ROMS_FEHLEN);
        SDL_Quit();
        return 1;
    }
    startlaufwerke();
    fe.d3_pfad[0] = 0;
    int ende = dienst_hochfahren();
    if (ende >= 0) {
        SDL_Quit();
        return ende;
    }
    if (start_einrichten(fe.m, fe.opt) && fe.opt.modul)
        snprintf(fe.anz.mod_name, sizeof fe.anz.mod_name, "%.63s", fe.m->module_name);
    // A machine state replaces what the options set up (its own drives and
    // module); one that cannot be loaded ends the start.
    if (fe.opt.zustand) {
        char err[DRIVE_PATH_MAX + 400];
        if (!m_load_state(fe.m, fe.opt.zustand, err, sizeof err)) {
            fprintf(stderr, "%s\n", err);
            dienst_ende();
            SDL_Quit();
            return 1;
        }
    }

    // Scale is taken as given, but a window needs at least one scale step
    // and its size must stay a sane int.
    int scale = fe.opt.scale < 1 ? 1 : fe.opt.scale > 64 ? 64 : fe.opt.scale;
    // A window larger than the desktop's usable area would put its title bar
    // out of reach: the largest scale that fits instead, said once.
    SDL_Rect frei;
    if (SDL_GetDisplayUsableBounds(0, &frei) == 0 && frei.w > 0 && frei.h > 0) {
        int passt = scale;
        while (passt > 1 && (480 * passt > frei.w || 360 * passt > frei.h)) passt--;
        if (passt != scale) {
            fprintf(stderr,
                    "Fenster: --scale %d passt nicht auf die Anzeige (%dx%d frei), nehme %d\n",
                    scale, frei.w, frei.h, passt);
            scale = passt;
        }
    }
    fe.win = SDL_CreateWindow("TALVIREN 816 \xE2\x80\x93 Emulator v" TALVIREN_VERSION,
                              SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 480 * scale,
                              360 * scale, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!fe.win) {
        fprintf(stderr, "Fenster: %s\n", SDL_GetError());
        dienst_ende();
        SDL_Quit();
        return 1;
    }
    SDL_GetWindowSize(fe.win, &fe.geo[0], &fe.geo[1]);
    SDL_GetWindowPosition(fe.win, &fe.geo[2], &fe.geo[3]);

    fe.texteingabe = getenv("TALVIREN_TEXTEINGABE") != nullptr;
    texteingabe_aus();
    fe.tasten_debug = getenv("TALVIREN_TASTEN_DEBUG") != nullptr;
    if (!fe.opt.no_audio) ton_oeffnen(sdl_ton);
    SDL_ShowCursor(fe.opt.show_cursor ? SDL_ENABLE : SDL_DISABLE);
    if (fe.opt.zustand) nach_zustand(); // names and title of the loaded machine
    titel_erneuern(fe.win);
    fe.fullscreen = fe.opt.fullscreen;
    if (fe.opt.fullscreen) SDL_SetWindowFullscreen(fe.win, SDL_WINDOW_FULLSCREEN_DESKTOP);

    fe.ren = SDL_CreateRenderer(fe.win, -1, SDL_RENDERER_ACCELERATED);
    if (!fe.ren) fe.ren = SDL_CreateRenderer(fe.win, -1, SDL_RENDERER_SOFTWARE);
    if (!fe.ren) {
        fprintf(stderr, "Renderer: %s\n", SDL_GetError());
        dienst_ende();
        SDL_Quit();
        return 1;
    }
    SDL_SetHint("SDL_RENDER_SCALE_QUALITY", "0");
    fe.tex =
        SDL_CreateTexture(fe.ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 640, 240);
    if (!fe.tex) {
        fprintf(stderr, "Textur: %s\n", SDL_GetError());
        dienst_ende();
        SDL_Quit();
        return 1;
    }
    const char* shot = getenv("TALVIREN_SHOT_AFTER");
    fe.shot_after = shot ? atol(shot) : 0;

    char meldung[300], label[64];
    hk_waehlen(fe.opt.hotkey, &fe.hk, meldung, sizeof meldung);
    if (meldung[0]) fputs(meldung, stderr);
    hk_label(fe.hk, label, sizeof label);
    fprintf(stderr,
            "Hotkeys: %s + Q Ende, F Vollbild, R Reset, K Kaltstart, S Screenshot, M Ton, "
            "P PAL/NTSC, C Mauszeiger, D Ordner, E Modul, 1/2 Disk aus\n",
            label);
    char lade_label[64];
    hk_label(Hotkey{hk_lade_gruppe(fe.hk), 0}, lade_label, sizeof lade_label);
    fprintf(stderr,
            "Hotkeys: %s + F1-F10 Zustand speichern, %s+%s + F1-F10 Zustand laden "
            "(talviren-zustand-N.tzs), W Warp, H Pause\n",
            label, label, lade_label);

    if (!fehlersuche_start(int(fe.opt.dap))) {
        dienst_ende();
        SDL_Quit();
        return 1;
    }
    schleife();
    fehlersuche_ende();
    dienst_ende();
    SDL_Quit();
    return 0;
}
