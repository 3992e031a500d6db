// The emulator's debugger face. The monitor hotkey (or a breakpoint) stops
// the machine; the monitor then reads commands from the terminal the
// emulator was started from while the window keeps the stopped frame and
// answers its events. With --dap an editor drives the same stops. Sound
// pauses while the machine stands and starts again with it.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fe_intern.h"
#include "monitor.h"

namespace {

std::string puffer;  // terminal input not yet run (lines typed ahead wait for the next stop)
bool ein_zu = false; // standard input is at its end

void aufforderung() {
    std::fputs("monitor> ", stdout);
    std::fflush(stdout);
}

// Runs the complete lines that wait, as long as the machine stands.
void zeilen_ausfuehren(Debugger* d) {
    size_t e;
    while (dbg_angehalten(d) && (e = puffer.find('\n')) != std::string::npos) {
        std::string z = puffer.substr(0, e);
        puffer.erase(0, e + 1);
        if (z.size() > 4096) {
            std::printf("Monitor: Zeile zu lang, nach 4096 Zeichen abgeschnitten\n");
            z.resize(4096);
        }
        dbg_befehl(d, z.c_str());
        if (dbg_angehalten(d)) aufforderung();
    }
}

// Reads what the terminal has and runs it. False at the end of the input.
bool terminal_lesen(Debugger* d, int warte_ms) {
    zeilen_ausfuehren(d);
    if (!dbg_angehalten(d)) return true;
    pollfd p = {0, POLLIN, 0};
    if (poll(&p, 1, warte_ms) <= 0) return true;
    char buf[1024];
    const ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0) return false;
    // Bounded: a line that never ends is cut rather than kept growing.
    if (puffer.size() < 65536)
        puffer.append(buf, size_t(n));
    else if (puffer.find('\n') == std::string::npos)
        puffer = puffer.substr(0, 4096) + "\n";
    zeilen_ausfuehren(d);
    return true;
}

// Window events while the machine stands: closing ends the program, the
// monitor hotkey again continues, hotkey Q quits; nothing reaches the
// machine.
void fenster_ereignisse(Debugger* d) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT) {
            fe.running = false;
            dbg_beenden(d);
            return;
        }
        if (e.type != SDL_KEYDOWN && e.type != SDL_KEYUP) continue;
        const TastenEntscheid t =
            hk_entscheide(fe.hk, (uint16_t)e.key.keysym.mod, e.key.keysym.scancode,
                          e.type == SDL_KEYDOWN, &fe.hk_held);
        if (t.weg != WEG_HOTKEY || e.type != SDL_KEYDOWN || e.key.repeat) continue;
        const char b = hk_befehl(e.key.keysym.scancode);
        if (b == 'Q') {
            fe.running = false;
            dbg_beenden(d);
            return;
        }
        if (b == 'T') {
            std::printf("weiter\n");
            dbg_weiter(d);
        }
    }
}

void stopp(void*, Debugger* d) {
    if (fe.dev) {
        SDL_PauseAudioDevice(fe.dev, 1);
        SDL_ClearQueuedAudio(fe.dev);
        fe.ton.playing = false;
    }
    const bool terminal = !ein_zu;
    if (terminal) {
        std::printf("Monitor: Maschine angehalten; Befehle hier im Terminal (hilfe), w = weiter\n");
        aufforderung();
    }
    while (dbg_angehalten(d) && !dbg_ende(d) && fe.running) {
        if (!ein_zu && !terminal_lesen(d, 15)) {
            ein_zu = true;
            std::printf("\nMonitor: keine Eingabe im Terminal (Standardeingabe zu)\n");
        }
        if (fe.dap) dap_bedienen(fe.dap, ein_zu ? 15 : 0);
        // Nobody left to continue: neither a terminal nor an editor.
        if (ein_zu && (!fe.dap || !dap_verbunden(fe.dap))) {
            std::printf("Monitor: niemand kann weitergeben, die Maschine laeuft weiter\n");
            dbg_weiter(d);
        }
        fenster_ereignisse(d);
        zeigen(); // the frame as far as the machine got
    }
    std::fflush(stdout);
    if (dbg_ende(d)) fe.running = false;
    // Pacing starts again from now instead of catching up the stop.
    fe.takt.deadline = SDL_GetPerformanceCounter();
}

} // namespace

bool fehlersuche_start(int dap_port) {
    fe.dbg = dbg_neu(fe.m);
    dbg_gesicht(fe.dbg, stopp, nullptr);
    if (dap_port >= 0) {
        char err[300];
        fe.dap = dap_neu(fe.dbg, dap_port, err, sizeof err);
        if (!fe.dap) {
            std::fprintf(stderr, "%s\n", err);
            return false;
        }
    }
    return true;
}

void fehlersuche_bild(bool lief) {
    if (fe.dap) {
        if (lief) dap_bild_ende(fe.dap);
        dap_bedienen(fe.dap, 0);
    }
    if (fe.monitor_bitte) {
        fe.monitor_bitte = false;
        if (ein_zu && (!fe.dap || !dap_verbunden(fe.dap)))
            std::printf(
                "Monitor: keine Eingabe im Terminal (Standardeingabe zu), die Maschine laeuft "
                "weiter\n");
        else
            dbg_halt_jetzt(fe.dbg, HALT_PAUSE);
    }
    if (lief) dbg_bild_ende(fe.dbg);
    if (dbg_ende(fe.dbg)) fe.running = false;
}

void fehlersuche_ende() {
    if (fe.dap) dap_lauf_ende(fe.dap, 0);
    dap_frei(fe.dap);
    fe.dap = nullptr;
    dbg_frei(fe.dbg);
    fe.dbg = nullptr;
}
