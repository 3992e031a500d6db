// The window and what it shows: the picture letterboxed at 4:3, the title,
// the screenshot, fullscreen and its fix-up. Below everything else of the
// front end: it calls nothing of the loop, the events or the actions.
#include "fe_intern.h"

#include <cstdlib>

bool ist_pal() { return fe.m->vid.lines_per_frame == LINES_PAL; }

void titel_erneuern(SDL_Window* w) {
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
            fprintf(stderr, "Fenster: nach dem Vollbild %dx%d statt %dx%d, setze zurueck\n", w, h,
                    fe.geo[0], fe.geo[1]);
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
