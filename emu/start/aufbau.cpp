// The ROM search and the machine set-up from the settings.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "start.h"
#include "talviren.h"

// Finds the ROM folder, creates the Machine from it and applies the settings: disks, video
// standard and module. programm_ordner yields a folder ending in a slash, the form the ROM search
// needs for basis, as it appends names directly. The other functions expect a Machine already
// created.
const char* const ROMS_FEHLEN =
    "ROM-Dateien (kern.rom, basic.rom, dos.rom, song.rom, werkstatt.rom) nicht gefunden. "
    "--roms DIR benutzen.";

bool programm_ordner(const char* argv0, char* out, size_t n) {
    char pfad[1024];
    // readlink writes no terminator, so one byte is held back for it.
    ssize_t k = readlink("/proc/self/exe", pfad, sizeof pfad - 1);
    if (k > 0) {
        pfad[k] = 0;
    } else if (argv0 && strlen(argv0) < sizeof pfad) {
        memcpy(pfad, argv0, strlen(argv0) + 1);
    } else {
        pfad[0] = 0;
    }
    const char* s = strrchr(pfad, '/');
    // Keeps the slash: "/opt/t/emu" gives "/opt/t/".
    int r = s ? snprintf(out, n, "%.*s", int(s - pfad + 1), pfad) : snprintf(out, n, "./");
    return r >= 0 && size_t(r) < n;
}

Machine* start_maschine(const Einstellungen& e, const char* basis) {
    char oben[1024], neben[1024];
    const char* orte[4] = {e.roms, "roms", nullptr, nullptr};
    // A place whose path does not fit is left out rather than cut short.
    if (basis) {
        int a = snprintf(neben, sizeof neben, "%sroms", basis);
        int b = snprintf(oben, sizeof oben, "%s../roms", basis);
        if (a > 0 && size_t(a) < sizeof neben) orte[2] = neben;
        if (b > 0 && size_t(b) < sizeof oben) orte[3] = oben;
    }
    // The first folder from which m_new makes a machine wins, the one from the settings before the
    // rest.
    for (const char* ort : orte)
        if (ort)
            if (Machine* m = m_new(ort, e.sdram)) return m;
    return nullptr;
}

// A folder named in the settings is binding: if it fails, no other place is tried.
Machine* start_maschine_nur(const Einstellungen& e, const char* basis, char* err, size_t n) {
    Machine* m = nullptr;
    struct stat st;
    if (e.roms && (stat(e.roms, &st) != 0 || !S_ISDIR(st.st_mode))) {
        snprintf(err, n, "ROM-Ordner '%s' nicht gefunden", e.roms);
        return nullptr;
    }
    m = e.roms ? m_new(e.roms, e.sdram) : start_maschine(e, basis);
    if (!m) snprintf(err, n, "%s", ROMS_FEHLEN);
    return m;
}

// A bad image does not stop the remaining drives. ok[d] is false for an unused drive too; only the
// returned count tells of failures.
int start_laufwerke(Machine* m, const Einstellungen& e, bool ok[3]) {
    int fehler = 0;
    for (int d = 0; d < 3; d++) {
        ok[d] = false;
        if (!e.disk[d]) continue;
        ok[d] = m_mount(m, d, e.disk[d]);
        if (!ok[d]) {
            fprintf(stderr, "Image '%s' nicht lesbar\n", e.disk[d]);
            fehler++;
        }
    }
    return fehler;
}

bool start_einrichten(Machine* m, const Einstellungen& e) {
    m_set_pal(m, e.pal);
    m->no_module_start = e.no_module_start;
    m->module_fix = !e.no_module_fix;
    if (e.modul && !m_insert_module(m, e.modul)) {
        fprintf(stderr, "Modul '%s' nicht lesbar\n", e.modul);
        return false;
    }
    return true;
}
