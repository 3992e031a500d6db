// The front end's side of the DAZUD service: bring-up before the window
// opens, the one check about a second into the run, the self-test and the
// stop at the end. No failure of the service ends the emulator; the D3
// status in the title tells why drive 3 is off.
#include <cstring>

#include "dienst.h"
#include "fe_intern.h"

namespace {

char skript[1100];             // the service script
char ordner[DIENST_PFAD_MAX];  // the service folder
char python[300];      // the accepted interpreter command
char hinweis[400];     // remarks of the interpreter search

void status(const char* text) { snprintf(fe.anz.dr_status, sizeof fe.anz.dr_status, "%s", text); }

bool lesbar(const char* pfad) {
    FILE* f = fopen(pfad, "rb");
    if (!f) return false;
    fclose(f);
    return true;
}

// Beside the program first, then one folder up (the source tree), then the
// working directory. A candidate that does not fit is skipped, never
// tried cut.
bool skript_suchen() {
    char k[3][1100];
    int n = 0;
    if (fe.basis) {
        if ((size_t)snprintf(k[n], sizeof k[0], "%sdienst/dazud.py", fe.basis) < sizeof k[0]) n++;
        if ((size_t)snprintf(k[n], sizeof k[0], "%s../dienst/dazud.py", fe.basis) < sizeof k[0])
            n++;
    }
    snprintf(k[n++], sizeof k[0], "dienst/dazud.py");
    for (int i = 0; i < n; i++) {
        if (lesbar(k[i])) {
            memcpy(skript, k[i], sizeof skript);
            return true;
        }
    }
    return false;
}

// Length of the script's folder within its path ("%.*s"); 1 for ".".
int ordner_laenge(const char** basis) {
    const char* s = strrchr(skript, '/');
    if (!s) {
        *basis = ".";
        return 1;
    }
    *basis = skript;
    return (int)(s - skript);
}

// The end of a bring-up that found no service: the self-test ends the
// program, otherwise the emulator runs on without drive 3.
int nicht_gestartet() {
    if (fe.opt.dienst_test) {
        fprintf(stderr, "Selbsttest: Dienst nicht gestartet (%s)\n", fe.anz.dr_status);
        return 2;
    }
    fe.dienst = DIENST_OFF;
    return -1;
}

void dekoder_melden(const char* basis, int bl) {
    char pfad[1200];
    snprintf(pfad, sizeof pfad, "%.*s/bin/mpg123", bl, basis);
    if (lesbar(pfad))
        fprintf(stderr, "DAZUD: Radio-Dekoder: eingebauter MP3-Dekoder (%s)\n", pfad);
    else
        fprintf(stderr, "DAZUD: Radio: kein eingebauter MP3-Dekoder (mit make bauen) - sonst "
                        "wird ffmpeg oder mpg123 aus dem PATH gebraucht\n");
}

void ordner_versorgen(const char* basis, int bl) {
    char quelle[1200];
    snprintf(quelle, sizeof quelle, "%.*s/hvsc_index.tsv.gz", bl, basis);
    if (dienst_index_kopieren(quelle, ordner) == 0)
        fprintf(stderr,
                "DAZUD: HVSC-Index angelegt: %s/HVSC/hvsc_index.tsv.gz (fuer TRILLO allein "
                "hvsc.zip dazulegen)\n",
                ordner);
    snprintf(quelle, sizeof quelle, "%.*s/beispiele", bl, basis);
    int n = dienst_beispiele_kopieren(quelle, ordner);
    if (n > 0) fprintf(stderr, "DAZUD: %d Beispieldatei(en) fuer REKNAR auf Laufwerk 3 angelegt\n", n);
}

int selbsttest() {
    char msg[500], bericht[1500];
    int r = dienst_rundlauf(fe.m, msg, sizeof msg);
    if (r != 0 && dienst_lebt(bericht, sizeof bericht) == 0)
        fprintf(stderr, "Selbsttest FEHLER: %s\n%s\n", msg, bericht);
    else
        fprintf(stderr, "Selbsttest %s: %s\n", r == 0 ? "OK" : "FEHLER", msg);
    dienst_stop(fe.m);
    return r == 0 ? 0 : 1;
}

}  // namespace

int dienst_hochfahren() {
    fe.anz.dr_status[0] = 0;
    if (fe.opt.no_dienst) {
        fe.dienst = DIENST_NONE;
        if (fe.opt.dienst_test) {
            fprintf(stderr, "Selbsttest: Dienst nicht gestartet (%s)\n", fe.anz.dr_status);
            return 2;
        }
        return -1;
    }

    if (!skript_suchen()) {
        fprintf(stderr, "DAZUD: dienst/dazud.py nicht gefunden (gesucht neben dem Programm und "
                        "im aktuellen Ordner) - Laufwerk 3 und NET sind aus\n");
        status("AUS (kein dazud.py)");
        return nicht_gestartet();
    }
    const char* basis;
    int bl = ordner_laenge(&basis);
    dekoder_melden(basis, bl);

    size_t l;
    if (fe.opt.ordner)
        l = (size_t)snprintf(ordner, sizeof ordner, "%s", fe.opt.ordner);
    else if (fe.basis)
        l = (size_t)snprintf(ordner, sizeof ordner, "%ssdcard", fe.basis);
    else
        l = (size_t)snprintf(ordner, sizeof ordner, "./sdcard");
    // A cut path would name another folder, which the service would create.
    if (l + sizeof "/files" > sizeof ordner) {
        fprintf(stderr,
                "DAZUD: Ordnerpfad zu lang (%zu Zeichen, hoechstens %zu) - mit --ordner einen "
                "kuerzeren waehlen\n",
                l, sizeof ordner - sizeof "/files");
        status("AUS (Ordnerpfad zu lang)");
        return nicht_gestartet();
    }

    if (dienst_python(python, sizeof python, hinweis, sizeof hinweis) != 0) {
        fprintf(stderr,
                "DAZUD: kein brauchbares Python 3 gefunden:%s\n  Python 3.8 oder neuer "
                "installieren (macOS: xcode-select --install oder brew install python; "
                "Windows: python.org/downloads oder MSYS2 pacman -S "
                "mingw-w64-x86_64-python) oder TALVIREN_PYTHON=/pfad/python3 setzen.\n",
                hinweis);
        status("AUS (kein Python 3)");
        return nicht_gestartet();
    }
    if (hinweis[0]) fprintf(stderr, "DAZUD: Hinweis: %s\n", hinweis);

    char fehler[1600];
    if (dienst_start(fe.m, skript, ordner, python, fe.opt.ablage_port, fehler, sizeof fehler) !=
        0) {
        fprintf(stderr, "%s\n", fehler);
        status("AUS (Startfehler)");
        return nicht_gestartet();
    }

    if (dienst_hinweis()[0]) fprintf(stderr, "%s\n", dienst_hinweis());
    // Fits: the folder's length was checked above.
    snprintf(fe.d3_pfad, sizeof fe.d3_pfad, "%.*s/files", (int)(sizeof fe.d3_pfad - sizeof "/files"),
             ordner);
    ordner_versorgen(basis, bl);
    fprintf(stderr, "DAZUD: Laufwerk 3 = %s  (Python: %s, Protokoll: %s)\n", fe.d3_pfad, python,
            dienst_log());
    const char* ca = dienst_zertifikate();
    fprintf(stderr, "DAZUD: HTTPS-Zertifikate: %s\n",
            ca[0] ? ca : "(keine gefunden - Python-eigene Ablage)");
    if (fe.opt.ablage_port != 0) {
        fprintf(stderr, "DAZUD: Browser-Ablage (WELTOR) nur auf diesem Rechner: http://127.0.0.1:%d/\n",
                fe.opt.ablage_port);
        // The line above stays as it is; with the network switch the page
        // is reachable from other computers too, and the user is told so.
        const char* lan = getenv("TALVIREN_ABLAGE_LAN");
        if (lan && *lan)
            fprintf(stderr, "DAZUD: TALVIREN_ABLAGE_LAN ist gesetzt - die Browser-Ablage ist "
                            "auch aus dem Netz erreichbar\n");
    }
    status("startet ...");
    if (fe.opt.dienst_test) return selbsttest();
    fe.dienst = DIENST_STARTED;
    return -1;
}

void dienst_erste_pruefung() {
    char bericht[1500], msg[500];
    if (!dienst_lebt(bericht, sizeof bericht)) {
        fprintf(stderr, "DAZUD: %s\nLaufwerk 3 steht nicht zur Verfuegung.\n", bericht);
        status("AUS (Dienst beendet)");
        fe.dienst = DIENST_OFF;
    } else {
        int r = dienst_rundlauf(fe.m, msg, sizeof msg);
        if (r == 0) {
            status("Ordner files");
            fprintf(stderr, "DAZUD: bereit. %s\n", msg);
            fe.dienst = DIENST_READY;
        } else {
            fprintf(stderr, "DAZUD: %s\nProtokoll: %s\n", msg, dienst_log());
            snprintf(fe.anz.dr_status, sizeof fe.anz.dr_status, "AUS (%s)",
                     r == -1 ? "Dienst antwortet nicht" : "Fenster tot");
            fe.dienst = DIENST_OFF;
        }
    }
    update_title(fe.win);
}

void dienst_ende() { dienst_stop(fe.m); }
