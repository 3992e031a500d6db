// The option table of both programs and its parser.
#include "start.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned BEIDE = PROG_EMU | PROG_LAUF;

enum Art {
    A_SCHALTER, // no value: sets a flag to a fixed value
    A_TEXT,     // the value as it stands
    A_ZAHL,     // a number converted like atoi (no check, as the emulator always took it)
    A_ANZAHL,   // a count from 0: anything else is refused
    A_RUN,      // appends to the --run list
    A_DISK,     // the image of one drive
    A_PORT,     // a TCP port 0-65535: anything else is refused
    A_MONITOR,  // a flag with an optional value (a next argument that is no option)
    A_VERSION,
    A_HILFE,
};

struct Option {
    const char* name;
    unsigned programme;
    Art art;
    bool Einstellungen::*schalter;
    bool wert;
    const char* Einstellungen::*text;
    int Einstellungen::*zahl;
    long Einstellungen::*anzahl;
    int drive;
};

constexpr Option art(const char* name, unsigned p, Art a) {
    Option o{};
    o.name = name;
    o.programme = p;
    o.art = a;
    return o;
}
constexpr Option schalter(const char* name, unsigned p, bool Einstellungen::*f, bool wert) {
    Option o = art(name, p, A_SCHALTER);
    o.schalter = f;
    o.wert = wert;
    return o;
}
constexpr Option text(const char* name, unsigned p, const char* Einstellungen::*f) {
    Option o = art(name, p, A_TEXT);
    o.text = f;
    return o;
}
constexpr Option zahl(const char* name, unsigned p, int Einstellungen::*f) {
    Option o = art(name, p, A_ZAHL);
    o.zahl = f;
    return o;
}
constexpr Option anzahl(const char* name, unsigned p, long Einstellungen::*f) {
    Option o = art(name, p, A_ANZAHL);
    o.anzahl = f;
    return o;
}
constexpr Option disk(const char* name, int drive) {
    Option o = art(name, BEIDE, A_DISK);
    o.drive = drive;
    return o;
}

using E = Einstellungen;
const Option optionen[] = {
    art("--version", BEIDE, A_VERSION),
    art("--help", PROG_LAUF, A_HILFE),
    art("-h", PROG_LAUF, A_HILFE),
    // The machine and its media.
    text("--roms", BEIDE, &E::roms),
    schalter("--pal", BEIDE, &E::pal, true),
    schalter("--no-sdram", BEIDE, &E::sdram, false),
    text("--module", BEIDE, &E::modul),
    schalter("--no-module-start", BEIDE, &E::no_module_start, true),
    schalter("--no-module-fix", BEIDE, &E::no_module_fix, true),
    art("--run", BEIDE, A_RUN),
    disk("--disk0", 0),
    disk("--disk1", 1),
    disk("--disk2", 2),
    // The service.
    text("--ordner", BEIDE, &E::ordner),
    zahl("--ablage-port", BEIDE, &E::ablage_port),
    schalter("--no-dienst", PROG_EMU, &E::no_dienst, true),
    schalter("--dienst", PROG_LAUF, &E::no_dienst, false),
    schalter("--dienst-test", PROG_EMU, &E::dienst_test, true),
    // The window.
    zahl("--scale", PROG_EMU, &E::scale),
    schalter("--no-audio", PROG_EMU, &E::no_audio, true),
    schalter("--show-cursor", PROG_EMU, &E::show_cursor, true),
    text("--hotkey", PROG_EMU, &E::hotkey),
    schalter("--fullscreen", PROG_EMU, &E::fullscreen, true),
    text("--zustand", PROG_EMU, &E::zustand),
    schalter("--warp", PROG_EMU, &E::warp, true),
    // The run without a window.
    anzahl("--bilder", PROG_LAUF, &E::bilder),
    anzahl("--run-bild", PROG_LAUF, &E::run_bild),
    text("--tippe", PROG_LAUF, &E::tippe),
    anzahl("--tippe-bild", PROG_LAUF, &E::tippe_bild),
    text("--png", PROG_LAUF, &E::png),
    text("--wav", PROG_LAUF, &E::wav),
    text("--text", PROG_LAUF, &E::text),
    schalter("--echtzeit", PROG_LAUF, &E::echtzeit, true),
    text("--zustand-laden", PROG_LAUF, &E::zustand_laden),
    text("--zustand-speichern", PROG_LAUF, &E::zustand_speichern),
    // The monitor and the debug adapter.
    art("--monitor", PROG_LAUF, A_MONITOR),
    art("--dap", BEIDE, A_PORT),
};

const Option* suchen(Programm p, const char* a) {
    for (const Option& o : optionen)
        if ((o.programme & p) && strcmp(a, o.name) == 0) return &o;
    return nullptr;
}

bool anzahl_lesen(const char* s, long* out) {
    char* end = nullptr;
    errno = 0;
    long v = strtol(s, &end, 10);
    if (errno || end == s || *end || v < 0) return false;
    *out = v;
    return true;
}

} // namespace

void optionen_init(Einstellungen* e, Programm p, const char* hotkey_env) {
    memset(e, 0, sizeof *e);
    e->sdram = true;
    e->scale = 2;
    e->hotkey = hotkey_env;
    e->bilder = 300;
    e->run_bild = 150;
    e->tippe_bild = 120;
    // The emulator brings the service up unless told not to; the runner only
    // when asked, and without the browser page, so that it never competes
    // with a running emulator for its port.
    e->no_dienst = p == PROG_LAUF;
    e->ablage_port = p == PROG_LAUF ? 0 : 8816;
    e->dap = -1;
}

ArgErgebnis optionen_lesen(Programm p, int argc, char** argv, Einstellungen* e, char* err,
                           size_t err_n) {
    char leer[1];
    if (!err || err_n == 0) {
        err = leer;
        err_n = sizeof leer;
    }
    err[0] = 0;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        const Option* o = suchen(p, a);
        if (!o) {
            // Where the program has a help option, the message points to it.
            snprintf(err, err_n, "unbekannte Option '%s'%s", a,
                     suchen(p, "--help") ? " (--help zeigt alle Optionen)" : "");
            return ARG_USAGE;
        }
        if (o->art == A_VERSION) return ARG_VERSION;
        if (o->art == A_HILFE) return ARG_HILFE;
        if (o->art == A_SCHALTER) {
            e->*o->schalter = o->wert;
            continue;
        }
        if (o->art == A_MONITOR) {
            e->monitor = true;
            if (i + 1 < argc && strncmp(argv[i + 1], "--", 2) != 0) e->monitor_datei = argv[++i];
            continue;
        }
        if (i + 1 >= argc) { // no value: the option is incomplete
            snprintf(err, err_n, "Option '%s' braucht einen Wert", a);
            return ARG_USAGE;
        }
        const char* v = argv[++i];
        switch (o->art) {
            case A_TEXT: e->*o->text = v; break;
            case A_ZAHL: e->*o->zahl = atoi(v); break;
            case A_ANZAHL:
                if (!anzahl_lesen(v, &(e->*o->anzahl))) {
                    snprintf(err, err_n, "Option '%s' erwartet eine Zahl ab 0, nicht '%s'", a, v);
                    return ARG_USAGE;
                }
                break;
            case A_RUN:
                if (p == PROG_EMU) {
                    if (e->run_n < RUN_MAX) e->run[e->run_n++] = v;
                } else if (e->run_n < RUN_MAX_LAUF) {
                    e->run[e->run_n++] = v;
                } else {
                    snprintf(err, err_n, "hoechstens %d Programme mit '%s'", RUN_MAX_LAUF, a);
                    return ARG_USAGE;
                }
                break;
            case A_DISK: e->disk[o->drive] = v; break;
            case A_PORT:
                if (!anzahl_lesen(v, &e->dap) || e->dap > 65535) {
                    snprintf(err, err_n,
                             "Option '%s' erwartet einen Port von 0 bis 65535, nicht '%s'", a, v);
                    return ARG_USAGE;
                }
                break;
            default: break;
        }
    }
    return ARG_WEITER;
}
