// Host events: keyboard (hotkeys or the machine's keyboard), mouse, wheel,
// file drops, focus.
#include "fe_intern.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

int drop_offset() { return (SDL_GetModState() & KMOD_SHIFT) ? 1 : 0; }

// Hotkey D: the drive-3 folder in the host's file browser.
void ordner_zeigen() {
    if (!fe.d3_pfad[0]) {
        fprintf(stderr, "Laufwerk 3: kein Ordner (--no-dienst?)\n");
        return;
    }
    char voll[PATH_MAX];
    if (!realpath(fe.d3_pfad, voll) || strlen(voll) >= 2048) return;
    char url[3 * 2048 + 16];
    if (!datei_url(voll, url, sizeof url)) return;
    if (SDL_OpenURL(url) != 0) fprintf(stderr, "Ordner oeffnen: %s\n", SDL_GetError());
}

void auswerfen(int d) {
    m_eject(fe.m, d);
    fe.anz.disk_name[d] = nullptr;
    update_title(fe.win);
}

void befehl(char b, bool shift) {
    switch (b) {
    case 'C': SDL_ShowCursor(SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE ? SDL_DISABLE : SDL_ENABLE); break;
    case 'D': ordner_zeigen(); break;
    case 'E':
        m_eject_module(fe.m);
        fe.anz.mod_name[0] = 0;
        update_title(fe.win);
        break;
    case 'F': vollbild_umschalten(); break;
    case 'K': m_reset(fe.m, true); break;
    case 'M':
        fe.ton.muted = !fe.ton.muted;
        fprintf(stderr, fe.ton.muted ? "Ton aus\n" : "Ton an\n");
        break;
    case 'P': m_set_pal(fe.m, !ist_pal()); break;
    case 'Q': fe.running = false; break;
    case 'R': m_reset(fe.m, shift); break;
    case 'S': screenshot(true); break;
    case '1': auswerfen(1); break;
    case '2': auswerfen(2); break;
    }
}

void taste(const SDL_KeyboardEvent& k) {
    bool down = k.type == SDL_KEYDOWN;
    int sc = k.keysym.scancode;
    if (fe.tasten_debug)
        fprintf(stderr, "Taste: %s scancode=%d (%s) Zeichen=%s\n", down ? "runter" : "hoch", sc,
                SDL_GetScancodeName((SDL_Scancode)sc), SDL_GetKeyName(k.keysym.sym));
    TastenEntscheid t = hk_entscheide(fe.hk, (uint16_t)SDL_GetModState(), sc, down, &fe.hk_held);
    if (t.weg == WEG_HALTEN) return;
    if (t.weg == WEG_HOTKEY) {
        if (down && !k.repeat) befehl(hk_befehl(sc), t.shift);
        return;   // swallowed either way
    }
    uint8_t code;
    bool ext;
    if (!ps2_code(sc, &code, &ext)) return;
    if (down)
        m_key(fe.m, ext, code, 0);   // auto-repeats included
    else if (!k.repeat)
        m_key(fe.m, ext, code, 1);
}

void maus() {
    int px, py, w, h;
    uint32_t knoepfe = SDL_GetMouseState(&px, &py);
    SDL_GetWindowSize(fe.win, &w, &h);
    int32_t x, y;
    maus_position(px, py, w, h, &x, &y);
    m_mouse(fe.m, x, y, maus_tasten(knoepfe));
}

}  // namespace

void texteingabe_aus() {
    if (fe.texteingabe) return;
    SDL_StopTextInput();
    SDL_EventState(SDL_TEXTINPUT, SDL_DISABLE);
    SDL_EventState(SDL_TEXTEDITING, SDL_DISABLE);
}

void ereignis(const SDL_Event& e) {
    switch (e.type) {
    case SDL_QUIT: fe.running = false; break;
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) texteingabe_aus();
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: taste(e.key); break;
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: maus(); break;
    case SDL_MOUSEWHEEL: fe.m->mouse_wheel = rad_schritt(fe.m->mouse_wheel, e.wheel.y); break;
    case SDL_DROPBEGIN: abwurf_beginn(&fe.abwurf); break;
    case SDL_DROPFILE:
        if (e.drop.file && !abwurf_datei(&fe.abwurf, e.drop.file)) {
            const char* eine[1] = {e.drop.file};
            lade(eine, 1, drop_offset());
        }
        SDL_free(e.drop.file);
        break;
    case SDL_DROPTEXT: SDL_free(e.drop.file); break;
    case SDL_DROPCOMPLETE:
        lade(fe.abwurf.namen, fe.abwurf.n, drop_offset());
        abwurf_leeren(&fe.abwurf);
        break;
    default: break;
    }
}
