// The runner's debugger face. A stop reads monitor commands, one line at a
// time, echoed with "> " when they do not come from a terminal, until one
// lets the machine run on. When the commands run out the monitor's own
// breakpoints go and the machine runs to the end of the run; an editor
// connected through the server then takes over the stops.
#include "fehlersuche.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "monitor.h"

struct LaufDebug {
    Debugger* d = nullptr;
    DapServer* dap = nullptr;
    FILE* ein = nullptr; // monitor commands, or null
    bool eigene_datei = false;
    bool echo = false;
    bool ein_ende = false; // the commands ran out
};

namespace {

// One line of at most 4 KB; a longer one is cut there and its rest
// skipped. False at the end of the input.
bool zeile_lesen(FILE* f, std::string* out) {
    char buf[4096];
    out->clear();
    if (!std::fgets(buf, sizeof buf, f)) return false;
    *out = buf;
    if (!out->empty() && out->back() != '\n' && !std::feof(f)) {
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') {}
        std::printf("Monitor: Zeile zu lang, nach 4095 Zeichen abgeschnitten\n");
    }
    while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
    return true;
}

void stopp(void* ctx, Debugger* d) {
    LaufDebug* l = static_cast<LaufDebug*>(ctx);
    while (dbg_angehalten(d) && !dbg_ende(d)) {
        if (l->ein && !l->ein_ende) {
            std::string z;
            if (!zeile_lesen(l->ein, &z)) {
                l->ein_ende = true;
                dbg_hp_alle_loeschen(d, false);
                if (!l->dap) {
                    std::printf("Monitor: keine Befehle mehr, die Maschine laeuft weiter\n");
                    std::fflush(stdout);
                    dbg_weiter(d);
                }
                continue;
            }
            if (l->echo) std::printf("> %s\n", z.c_str());
            std::fflush(stdout);
            dbg_befehl(d, z.c_str());
            continue;
        }
        if (!l->dap) {
            dbg_weiter(d);
            break;
        }
        dap_bedienen(l->dap, 50);
        // An editor that went away leaves nobody to continue: run on.
        if (!dap_verbunden(l->dap) && l->ein_ende) dbg_weiter(d);
    }
}

} // namespace

LaufDebug* laufdebug_neu(Machine* m, bool monitor, const char* datei, int dap_port, char* err,
                         size_t n) {
    LaufDebug* l = new LaufDebug();
    if (monitor) {
        if (datei && std::strcmp(datei, "-") != 0) {
            l->ein = std::fopen(datei, "r");
            if (!l->ein) {
                std::snprintf(err, n, "Monitor: Befehlsdatei '%s' nicht lesbar", datei);
                delete l;
                return nullptr;
            }
            l->eigene_datei = true;
        } else {
            l->ein = stdin;
        }
        l->echo = !isatty(fileno(l->ein));
    } else {
        l->ein_ende = true;
    }
    l->d = dbg_neu(m);
    dbg_gesicht(l->d, stopp, l);
    if (dap_port >= 0) {
        l->dap = dap_neu(l->d, dap_port, err, n);
        if (!l->dap) {
            laufdebug_frei(l);
            return nullptr;
        }
    }
    return l;
}

void laufdebug_start(LaufDebug* l) {
    if (l->dap) {
        // The editor sets its breakpoints before the machine starts.
        while (!dap_bereit(l->dap)) dap_bedienen(l->dap, 100);
    }
    if (l->ein && !l->ein_ende) dbg_halt_jetzt(l->d, HALT_EINSTIEG);
}

bool laufdebug_bild(LaufDebug* l) {
    if (l->dap) {
        dap_bild_ende(l->dap);
        dap_bedienen(l->dap, 0);
    }
    dbg_bild_ende(l->d);
    return !dbg_ende(l->d);
}

void laufdebug_ende(LaufDebug* l, int code) {
    if (l->ein && !l->ein_ende && !dbg_ende(l->d)) dbg_halt_jetzt(l->d, HALT_ENDE);
    if (l->dap) dap_lauf_ende(l->dap, code);
}

void laufdebug_frei(LaufDebug* l) {
    if (!l) return;
    dap_frei(l->dap);
    dbg_frei(l->d);
    if (l->eigene_datei) std::fclose(l->ein);
    delete l;
}
