// Media names, the load order of a set of files, file drops, the window
// title and the folder address.
#include "frontend.h"

#include <cstdlib>
#include <cstring>

// Setting bit 5 folds ASCII capitals to lower case, so "DISK.TAL" gives "tal" and art_von can
// compare with plain strcmp. The cut at seven bytes leaves room for the terminator in out[8].
void ext_of(const char* path, char out[8]) {
    out[0] = 0;
    const char* punkt = strrchr(path, '.');
    if (!punkt) return;
    int i = 0;
    for (const char* c = punkt + 1; *c && i < 7; c++) out[i++] = (char)(*c | 0x20);
    out[i] = 0;
}

// The result points into path and lives only as long as path does. With mixed separators the later
// one wins: "a/b\c.mod" gives "c.mod".
const char* anzeige_name(const char* path) {
    const char* s = strrchr(path, '/');
    const char* b = strrchr(path, '\\');
    if (b && (!s || b > s)) s = b;
    return s ? s + 1 : path;
}

namespace {

enum Art { ART_PROGRAMM, ART_MODUL, ART_DISK };

// Anything that is neither "tal" nor "mod", including a name without an extension, counts as a
// disk image.
Art art_von(const char* path) {
    char ext[8];
    ext_of(path, ext);
    if (strcmp(ext, "tal") == 0) return ART_PROGRAMM;
    if (strcmp(ext, "mod") == 0) return ART_MODUL;
    return ART_DISK;
}

// Start flag of a program file: 0 or 1, or -1 when the header is not valid.
int startflag(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) return -1;
    unsigned char h[16];
    size_t n = fread(h, 1, sizeof h, f);
    fclose(f);
    // The length is tested first, so a file shorter than 16 bytes is rejected before its header
    // bytes are looked at.
    if (n != sizeof h || memcmp(h, "TAL", 3) != 0 || h[3] != 1) return -1;
    return h[7] & 1;
}

} // namespace

void lade_dateien(const LadeZiel& z, Anzeige* a, const char* const* paths, int n,
                  int drive_offset) {
    int drive = drive_offset + 1;
    for (int i = 0; i < n; i++) {
        const char* p = paths[i];
        switch (art_von(p)) {
            case ART_PROGRAMM: break;
            case ART_MODUL:
                if (z.modul(z.ctx, p)) {
                    snprintf(a->mod_name, sizeof a->mod_name, "%.63s", z.modul_name(z.ctx));
                    z.titel(z.ctx);
                } else {
                    fprintf(stderr, "Modul '%s' nicht lesbar\n", p);
                }
                break;
            case ART_DISK:
                if (z.mount(z.ctx, drive, p)) {
                    // The name is copied because anzeige_name points into the caller's path, while
                    // the title goes on reading disk_name later. The copy must be in place before
                    // titel runs.
                    snprintf(a->lade_name[drive], sizeof a->lade_name[drive], "%s",
                             anzeige_name(p));
                    a->disk_name[drive] = a->lade_name[drive];
                    z.titel(z.ctx);
                } else {
                    fprintf(stderr, "Image '%s' nicht lesbar\n", p);
                }
                break;
        }
    }
    // Data programs first, so that a starting program finds them in memory.
    for (int pass = 0; pass < 2; pass++) {
        // Pass 0 loads programs with flag 0, pass 1 those with flag 1; within a pass the given
        // order holds.
        for (int i = 0; i < n; i++) {
            const char* p = paths[i];
            if (art_von(p) != ART_PROGRAMM) continue;
            int flag = startflag(p);
            if (flag < 0) {
                // Both passes meet an invalid file, so only the first reports it.
                if (pass == 0) fprintf(stderr, "'%s' ist keine gueltige TAL-Datei\n", p);
                continue;
            }
            if (flag != pass) continue;
            if (!z.programm(z.ctx, p)) fprintf(stderr, "'%s' konnte nicht geladen werden\n", p);
        }
    }
}

void abwurf_beginn(Abwurf* d) {
    // Names left from an unfinished drop are freed first. This reads d->n, so the record must be
    // zeroed before its first use.
    abwurf_leeren(d);
    d->sammeln = true;
}

bool abwurf_datei(Abwurf* d, const char* name) {
    if (!d->sammeln || d->n >= ABWURF_MAX) return false;
    char* kopie = strdup(name);
    if (!kopie) return false; // no memory for the copy: load it at once
    d->namen[d->n++] = kopie;
    return true;
}

// Resetting n makes a second call harmless. Pointers taken from namen are invalid afterwards.
void abwurf_leeren(Abwurf* d) {
    for (int i = 0; i < d->n; i++) free(d->namen[i]);
    d->n = 0;
    d->sammeln = false;
}

void titel_text(const Anzeige& a, char* out, size_t n) {
    const char* d1 = a.disk_name[1] ? a.disk_name[1] : "-";
    const char* d2 = a.disk_name[2] ? a.disk_name[2] : "-";
    // D3 shows the service status, not a drive's disk name.
    const char* d3 = a.dr_status[0] ? a.dr_status : "-";
    bool modul = a.mod_name[0] != 0;
    char buf[TITEL_MAX];
    snprintf(buf, sizeof buf,
             "TALVIREN 816 \xE2\x80\x93 Emulator v" TALVIREN_VERSION
             "  |  D1: %s  D2: %s  D3: %s%s%s%s%s",
             d1, d2, d3, modul ? "  |  Modul: " : "", modul ? a.mod_name : "",
             a.lauf[0] ? "  |  " : "", a.lauf);
    snprintf(out, n, "%s", buf);
}

bool datei_url(const char* pfad, char* out, size_t n) {
    static const char frei[] = "/-_.~:";
    size_t o = 0;
    auto put = [&](const char* s) {
        size_t l = strlen(s);
        // Using >= keeps one byte free for the terminator written at the end; put itself writes
        // none.
        if (o + l >= n) return false;
        memcpy(out + o, s, l);
        o += l;
        return true;
    };
    if (n == 0) return false;
    out[0] = 0;
    if (!put("file://")) return false;
    if (pfad[0] != '/' && pfad[0] != '\\' && !put("/")) return false;
    // Bytes are read as unsigned so that those above 0x7F format as two hex digits and fit stueck.
    for (const unsigned char* c = (const unsigned char*)pfad; *c; c++) {
        unsigned char b = *c == '\\' ? '/' : *c;
        char stueck[4];
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
            (b && strchr(frei, b)))
            snprintf(stueck, sizeof stueck, "%c", b);
        else
            snprintf(stueck, sizeof stueck, "%%%02X", b);
        if (!put(stueck)) {
            out[0] = 0;
            return false;
        }
    }
    out[o] = 0;
    return true;
}
