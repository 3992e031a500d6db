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
    titel_erneuern(fe.win);
}

// Hotkey + F1-F10: saves the slot in the working folder; with the load
// modifier, loads it.
void zustand_platz(int n, bool laden) {
    char datei[32], err[DRIVE_PATH_MAX + 400];
    snprintf(datei, sizeof datei, "talviren-zustand-%d.tzs", n);
    if (laden && m_load_state(fe.m, datei, err, sizeof err)) {
        nach_zustand();
        fprintf(stderr, "Zustand %d geladen (%s)\n", n, datei);
    } else if (!laden && m_save_state(fe.m, datei, err, sizeof err)) {
        fprintf(stderr, "Zustand %d gespeichert (%s)\n", n, datei);
    } else {
        fprintf(stderr, "%s\n", err);
    }
}

void befehl(char b, bool shift) {
    switch (b) {
        case 'C':
            SDL_ShowCursor(SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE ? SDL_DISABLE : SDL_ENABLE);
            break;
        case 'D': ordner_zeigen(); break;
        case 'E':
            m_eject_module(fe.m);
            fe.anz.mod_name[0] = 0;
            titel_erneuern(fe.win);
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
        case 'T': fe.monitor_bitte = true; break;
        case '1': auswerfen(1); break;
        case '2': auswerfen(2); break;
        case 'W': warp_schalten(!fe.warp); break;
        case 'H': pause_schalten(!fe.pause); break;
    }
}

void taste(const SDL_KeyboardEvent& k) {
    bool down = k.type == SDL_KEYDOWN;
    int sc = k.keysym.scancode;
    if (fe.tasten_debug)
        fprintf(stderr, "Taste: %s scancode=%d (%s) Zeichen=%s\n", down ? "runter" : "hoch", sc,
                SDL_GetScancodeName((SDL_Scancode)sc), SDL_GetKeyName(k.keysym.sym));
    // The modifiers as they were at this key, not as they are when the
    // event is handled: a whole chord may arrive in one batch of events.
    TastenEntscheid t = hk_entscheide(fe.hk, (uint16_t)k.keysym.mod, sc, down, &fe.hk_held);
    if (t.weg == WEG_HALTEN) return;
    // A release goes where its press went, whatever the modifiers do in
    // between: no machine key stays down, no hotkey's release leaks out.
    if (sc >= 0 && sc < SDL_NUM_SCANCODES) {
        uint8_t& weg = fe.tasten_weg[sc];
        if (down)
            weg = t.weg == WEG_HOTKEY ? 2 : 1;
        else if (weg) {
            t.weg = weg == 2 ? WEG_HOTKEY : WEG_MASCHINE;
            weg = 0;
        }
    }
    if (t.weg == WEG_HOTKEY) {
        if (down && !k.repeat) {
            if (int n = hk_platz(sc))
                zustand_platz(n, t.laden);
            else
                befehl(hk_befehl(sc), t.shift);
        }
        return; // swallowed either way
    }
    uint8_t code;
    bool ext;
    if (!ps2_code(sc, &code, &ext)) return;
    // A paused machine takes no new keys; releases still reach it, so that
    // no key stays down.
    if (down && fe.pause) return;
    if (down)
        m_key(fe.m, ext, code, 0); // auto-repeats included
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

} // namespace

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
