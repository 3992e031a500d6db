// The service's bring-up and its first check, the same in the emulator and
// the runner: the script search, the decoder report, the service folder,
// the interpreter, the start, the folder's provisioning and the report
// lines; then whether the process still runs and answers HELP.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dienst.h"
#include "start.h"

namespace {

char skript[1100];            // the service script
char ordner[DIENST_PFAD_MAX]; // the service folder
char python[300];             // the accepted interpreter command
char hinweis[400];            // remarks of the interpreter search

bool lesbar(const char* pfad) {
    FILE* f = fopen(pfad, "rb");
    if (!f) return false;
    fclose(f);
    return true;
}

// Beside the program first, then one folder up (the source tree), then the
// working directory. A candidate that does not fit is skipped, never
// tried cut.
bool skript_suchen(const char* basis) {
    char k[3][1100];
    int n = 0;
    if (basis) {
        if ((size_t)snprintf(k[n], sizeof k[0], "%sdienst/dazud.py", basis) < sizeof k[0]) n++;
        if ((size_t)snprintf(k[n], sizeof k[0], "%s../dienst/dazud.py", basis) < sizeof k[0]) n++;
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
int ordner_laenge(const char** sbasis) {
    const char* s = strrchr(skript, '/');
    if (!s) {
        *sbasis = ".";
        return 1;
    }
    *sbasis = skript;
    return (int)(s - skript);
}

void dekoder_melden(const char* sbasis, int bl) {
    char pfad[1200];
    snprintf(pfad, sizeof pfad, "%.*s/bin/mpg123", bl, sbasis);
    if (lesbar(pfad))
        fprintf(stderr, "DAZUD: Radio-Dekoder: eingebauter MP3-Dekoder (%s)\n", pfad);
    else
        fprintf(stderr,
                "DAZUD: Radio: kein eingebauter MP3-Dekoder (mit make bauen) - sonst "
                "wird ffmpeg oder mpg123 aus dem PATH gebraucht\n");
}

void ordner_versorgen(const char* sbasis, int bl) {
    char quelle[1200];
    snprintf(quelle, sizeof quelle, "%.*s/hvsc_index.tsv.gz", bl, sbasis);
    if (dienst_index_kopieren(quelle, ordner) == 0)
        fprintf(stderr,
                "DAZUD: HVSC-Index angelegt: %s/HVSC/hvsc_index.tsv.gz (fuer TRILLO allein "
                "hvsc.zip dazulegen)\n",
                ordner);
    snprintf(quelle, sizeof quelle, "%.*s/beispiele", bl, sbasis);
    int n = dienst_beispiele_kopieren(quelle, ordner);
    if (n > 0)
        fprintf(stderr, "DAZUD: %d Beispieldatei(en) fuer REKNAR auf Laufwerk 3 angelegt\n", n);
}

} // namespace

bool start_dienst(Machine* m, const Einstellungen& e, const char* basis, char* status,
                  size_t status_n, char* d3, size_t d3_n) {
    d3[0] = 0;
    if (!skript_suchen(basis)) {
        fprintf(stderr,
                "DAZUD: dienst/dazud.py nicht gefunden (gesucht neben dem Programm und "
                "im aktuellen Ordner) - Laufwerk 3 und NET sind aus\n");
        snprintf(status, status_n, "AUS (kein dazud.py)");
        return false;
    }
    const char* sbasis;
    int bl = ordner_laenge(&sbasis);
    dekoder_melden(sbasis, bl);

    size_t l;
    if (e.ordner)
        l = (size_t)snprintf(ordner, sizeof ordner, "%s", e.ordner);
    else if (basis)
        l = (size_t)snprintf(ordner, sizeof ordner, "%ssdcard", basis);
    else
        l = (size_t)snprintf(ordner, sizeof ordner, "./sdcard");
    // A cut path would name another folder, which the service would create.
    if (l + sizeof "/files" > sizeof ordner) {
        fprintf(stderr,
                "DAZUD: Ordnerpfad zu lang (%zu Zeichen, hoechstens %zu) - mit --ordner einen "
                "kuerzeren waehlen\n",
                l, sizeof ordner - sizeof "/files");
        snprintf(status, status_n, "AUS (Ordnerpfad zu lang)");
        return false;
    }

    if (dienst_python(python, sizeof python, hinweis, sizeof hinweis) != 0) {
        fprintf(stderr,
                "DAZUD: kein brauchbares Python 3 gefunden:%s\n  Python 3.8 oder neuer "
                "installieren (macOS: xcode-select --install oder brew install python; "
                "Windows: python.org/downloads oder MSYS2 pacman -S "
                "mingw-w64-x86_64-python) oder TALVIREN_PYTHON=/pfad/python3 setzen.\n",
                hinweis);
        snprintf(status, status_n, "AUS (kein Python 3)");
        return false;
    }
    if (hinweis[0]) fprintf(stderr, "DAZUD: Hinweis: %s\n", hinweis);

    char fehler[1600];
    if (dienst_start(m, skript, ordner, python, e.ablage_port, fehler, sizeof fehler) != 0) {
        fprintf(stderr, "%s\n", fehler);
        snprintf(status, status_n, "AUS (Startfehler)");
        return false;
    }

    if (dienst_hinweis()[0]) fprintf(stderr, "%s\n", dienst_hinweis());
    if ((size_t)snprintf(d3, d3_n, "%s/files", ordner) >= d3_n) d3[0] = 0; // never cut
    ordner_versorgen(sbasis, bl);
    fprintf(stderr, "DAZUD: Laufwerk 3 = %s  (Python: %s, Protokoll: %s)\n", d3, python,
            dienst_log());
    const char* ca = dienst_zertifikate();
    fprintf(stderr, "DAZUD: HTTPS-Zertifikate: %s\n",
            ca[0] ? ca : "(keine gefunden - Python-eigene Ablage)");
    if (e.ablage_port != 0) {
        const char* sl = dienst_ablage_schluessel();
        fprintf(stderr,
                "DAZUD: Browser-Ablage (WELTOR) nur auf diesem Rechner: http://127.0.0.1:%d/%s%s\n",
                e.ablage_port, sl, sl[0] ? "/" : " (Adresse mit Schluessel im Protokoll)");
        // The line above stays as it is; with the network switch the page
        // is reachable from other computers too, and the user is told so.
        const char* lan = getenv("TALVIREN_ABLAGE_LAN");
        if (lan && *lan)
            fprintf(stderr,
                    "DAZUD: TALVIREN_ABLAGE_LAN ist gesetzt - die Browser-Ablage ist "
                    "auch aus dem Netz erreichbar\n");
    }
    snprintf(status, status_n, "startet ...");
    return true;
}

bool start_dienst_pruefen(Machine* m, char* status, size_t status_n) {
    char bericht[1500], msg[500];
    if (!dienst_lebt(bericht, sizeof bericht)) {
        fprintf(stderr, "DAZUD: %s\nLaufwerk 3 steht nicht zur Verfuegung.\n", bericht);
        snprintf(status, status_n, "AUS (Dienst beendet)");
        return false;
    }
    int r = dienst_rundlauf(m, msg, sizeof msg);
    if (r == 0) {
        snprintf(status, status_n, "Ordner files");
        fprintf(stderr, "DAZUD: bereit. %s\n", msg);
        return true;
    }
    fprintf(stderr, "DAZUD: %s\nProtokoll: %s\n", msg, dienst_log());
    snprintf(status, status_n, "AUS (%s)", r == -1 ? "Dienst antwortet nicht" : "Fenster tot");
    return false;
}
