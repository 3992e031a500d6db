// Structure checks that run before the image library sees a file. Its
// readers for PNM, TGA and Radiance HDR trust the header: a file cut off
// after it "decodes" into a picture of uninitialised memory (PNM, TGA), and
// HDR run-length data cut off loops forever. Each check parses
// the header exactly as the library's reader does, then walks the pixel
// data only as far as needed to know that every byte the reader will take
// is in the file. PNG files are walked chunk by chunk to their IEND, so a
// file that ends inside its chunks is unreadable before its size is looked
// at. Everything else goes to the library unchecked.
#include "bildwandler.h"

#include <cstring>
#include <sys/stat.h>

namespace {

// A byte source over the file with its size known; past the end get()
// gives -1. The checks never allocate: they only count.
struct Quelle {
    FILE* f;
    uint64_t pos = 0, groesse = 0;

    bool ende() const { return pos >= groesse; }
    int get() {
        if (pos >= groesse) return -1;
        int c = getc(f);
        if (c == EOF) {
            pos = groesse;
            return -1;
        }
        pos++;
        return c;
    }
    // Moves n bytes on; false when fewer remain.
    bool weiter(uint64_t n) {
        if (n > groesse - pos) return false;
        if (n == 0) return true;
        pos += n;
        return fseeko(f, (off_t)pos, SEEK_SET) == 0;
    }
    bool hat(uint64_t n) const { return n <= groesse - pos; }
};

// Dimensions above this are refused by the library itself; the checks stop
// counting digits there, so that no header number can overflow.
constexpr uint64_t MASS = 1u << 24;

// ------------------------------------------------------------- PNM (P5, P6)

bool pnm_raum(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The library's whitespace skip: blanks, then a comment to the line end,
// repeated; it stops at the end of the file even on a blank.
void pnm_luecke(Quelle& q, int& c) {
    for (;;) {
        while (!q.ende() && pnm_raum(c)) c = q.get();
        if (q.ende() || c != '#') break;
        while (!q.ende() && c != '\n' && c != '\r') c = q.get();
    }
}

// The library's number: digits while not at the end; the digit that ends
// the file is not counted. Values are held at MASS + 1.
uint64_t pnm_zahl(Quelle& q, int& c) {
    uint64_t v = 0;
    while (!q.ende() && c >= '0' && c <= '9') {
        v = v * 10 + (uint64_t)(c - '0');
        if (v > MASS) v = MASS + 1;
        c = q.get();
    }
    return v;
}

int pnm(Quelle& q, int art) {
    uint64_t kanaele = art == '6' ? 3 : 1;
    int c = q.get();
    pnm_luecke(q, c);
    uint64_t w = pnm_zahl(q, c);
    pnm_luecke(q, c);
    uint64_t h = pnm_zahl(q, c);
    pnm_luecke(q, c);
    uint64_t maxwert = pnm_zahl(q, c);
    // The character after the maximum value has been taken; the samples
    // start right behind it. 16-bit samples are refused: the library gives
    // their low byte as the pixel.
    if (w < 1 || h < 1 || w > MASS || h > MASS || maxwert > 255) return BW_LESEN;
    return q.hat(w * h * kanaele) ? BW_OK : BW_LESEN;
}

// ------------------------------------------------------------------- TGA

int tga_kanaele(int bits, bool grau, bool* rgb16) {
    *rgb16 = false;
    switch (bits) {
        case 8: return 1;
        case 16:
            if (grau) return 2;
            *rgb16 = true;
            return 3;
        case 15: *rgb16 = true; return 3;
        case 24:
        case 32: return bits / 8;
        default: return 0;
    }
}

// The library takes a file as TGA only when no other format matched and
// this header test passes; the second byte (0 or 1) already rules out every
// other format's signature.
int tga(Quelle& q, const unsigned char* k) {
    int versatz = k[0], indiziert = k[1], typ = k[2];
    unsigned pal_start = k[3] | (k[4] << 8), pal_anzahl = k[5] | (k[6] << 8), pal_bits = k[7];
    uint64_t w = k[12] | (k[13] << 8), h = k[14] | (k[15] << 8);
    int bits = k[16];
    bool rle = typ >= 8;
    if (rle) typ -= 8;
    bool rgb16;
    int kan =
        indiziert ? tga_kanaele(pal_bits, false, &rgb16) : tga_kanaele(bits, typ == 3, &rgb16);
    if (!kan || w < 1 || h < 1) return BW_LESEN;
    if (!q.weiter(18 + (uint64_t)versatz)) return BW_LESEN;
    uint64_t pixel = w * h;
    uint64_t je_pixel = ((uint64_t)bits + 7) / 8;
    if (indiziert) {
        if (pal_anzahl == 0) return BW_LESEN;
        // The reader skips the first-entry field as bytes before the palette.
        if (!q.weiter(pal_start) || !q.weiter((uint64_t)pal_anzahl * (rgb16 ? 2 : kan)))
            return BW_LESEN;
    }
    if (!rle) return q.hat(pixel * je_pixel) ? BW_OK : BW_LESEN;
    // Packets: a command byte, then one pixel (repeat) or count pixels (raw);
    // a packet reaching past the last pixel is read only up to it.
    while (pixel > 0) {
        int befehl = q.get();
        if (befehl < 0) return BW_LESEN;
        uint64_t n = 1 + (uint64_t)(befehl & 127);
        if (n > pixel) n = pixel;
        if (!q.weiter((befehl & 128) ? je_pixel : n * je_pixel)) return BW_LESEN;
        pixel -= n;
    }
    return BW_OK;
}

// ----------------------------------------------------------- Radiance HDR

// The library's header line: at most 1023 characters kept, the rest of a
// longer line dropped; the character that ends the file is not kept.
void hdr_zeile(Quelle& q, char* puffer) {
    size_t n = 0;
    int c = q.get();
    while (!q.ende() && c != '\n') {
        puffer[n++] = (char)c;
        if (n == 1023) {
            while (!q.ende() && q.get() != '\n') {}
            break;
        }
        c = q.get();
    }
    puffer[n] = 0;
}

// Like strtol on the digits after optional blanks and a sign; held at
// MASS + 1, negative values give 0.
uint64_t hdr_zahl(const char*& s) {
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) s++;
    bool neg = false;
    if (*s == '+' || *s == '-') neg = (*s++ == '-');
    uint64_t v = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        v = v * 10 + (uint64_t)(*s - '0');
        if (v > MASS) v = MASS + 1;
    }
    return neg ? 0 : v;
}

int hdr(Quelle& q) {
    char zeile[1024];
    hdr_zeile(q, zeile);
    if (strcmp(zeile, "#?RADIANCE") != 0 && strcmp(zeile, "#?RGBE") != 0) return BW_LESEN;
    bool format = false;
    for (;;) {
        if (q.ende()) return BW_LESEN; // no picture behind the header
        hdr_zeile(q, zeile);
        if (!zeile[0]) break;
        if (strcmp(zeile, "FORMAT=32-bit_rle_rgbe") == 0) format = true;
    }
    hdr_zeile(q, zeile);
    if (!format || strncmp(zeile, "-Y ", 3) != 0) return BW_LESEN;
    const char* s = zeile + 3;
    uint64_t h = hdr_zahl(s);
    while (*s == ' ') s++;
    if (strncmp(s, "+X ", 3) != 0) return BW_LESEN;
    s += 3;
    uint64_t w = hdr_zahl(s);
    if (w < 1 || h < 1 || w > MASS || h > MASS) return BW_LESEN;
    uint64_t pixel = w * h;
    if (w < 8 || w >= 32768) return q.hat(4 * pixel) ? BW_OK : BW_LESEN;
    for (uint64_t y = 0; y < h; y++) {
        int c1 = q.get(), c2 = q.get(), n = q.get();
        if (c1 < 0 || c2 < 0 || n < 0) return BW_LESEN;
        if (c1 != 2 || c2 != 2 || (n & 0x80)) {
            // Not run-length coded: the reader takes these bytes as the first
            // pixel and then reads the whole picture flat from its second pixel.
            return q.hat(1 + 4 * (pixel - 1)) ? BW_OK : BW_LESEN;
        }
        int n2 = q.get();
        if (n2 < 0 || (uint64_t)((n << 8) | n2) != w) return BW_LESEN;
        for (int kanal = 0; kanal < 4; kanal++) {
            uint64_t x = 0;
            while (x < w) {
                int anzahl = q.get();
                if (anzahl < 0) return BW_LESEN;
                if (anzahl > 128) {
                    anzahl -= 128; // a run: one value for anzahl pixels
                    if ((uint64_t)anzahl > w - x || q.get() < 0) return BW_LESEN;
                } else {
                    // A literal count of 0 takes only its own byte. Past the end the
                    // reader gets zeros, that is counts of 0 forever: the walk stops
                    // there instead.
                    if ((uint64_t)anzahl > w - x || !q.weiter((uint64_t)anzahl)) return BW_LESEN;
                }
                x += (uint64_t)anzahl;
            }
        }
    }
    return BW_OK;
}

// ------------------------------------------------------------------- PNG

int png(Quelle& q) {
    if (!q.weiter(8)) return BW_LESEN;
    for (;;) {
        unsigned char k[8];
        for (unsigned char& b : k) {
            int c = q.get();
            if (c < 0) return BW_LESEN;
            b = (unsigned char)c;
        }
        if (memcmp(k + 4, "IEND", 4) == 0) return BW_OK; // its checksum is not read
        uint64_t laenge = ((uint64_t)k[0] << 24) | (k[1] << 16) | (k[2] << 8) | k[3];
        if (!q.weiter(laenge + 4)) return BW_LESEN;
    }
}

} // namespace

int vorpruefen(FILE* f) {
    struct stat st;
    if (fstat(fileno(f), &st) != 0) return BW_LESEN;
    if (!S_ISREG(st.st_mode)) return BW_OK; // the library reads what it can
    Quelle q{f};
    q.groesse = (uint64_t)st.st_size;
    unsigned char k[18] = {0};
    size_t n = fread(k, 1, sizeof k, f);
    rewind(f);
    int rc = BW_OK;
    static const unsigned char png_sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (n >= 8 && memcmp(k, png_sig, 8) == 0) {
        rc = png(q);
    } else if (n >= 2 && k[0] == 'P' && (k[1] == '5' || k[1] == '6')) {
        q.weiter(2);
        rc = pnm(q, k[1]);
    } else if (n >= 2 && k[0] == '#' && k[1] == '?') {
        // The library takes only these two first lines as HDR.
        char kopf[12] = {0};
        memcpy(kopf, k, n < 11 ? n : 11);
        if (strncmp(kopf, "#?RADIANCE\n", 11) == 0 || strncmp(kopf, "#?RGBE\n", 7) == 0)
            rc = hdr(q);
    } else if (n >= 17 && k[1] <= 1) {
        // The library's TGA header test: colour-mapped images of type 1 or 9
        // with a known palette entry size and 8- or 16-bit indices, others of
        // type 2, 3, 10 or 11 with a known pixel size.
        bool mapped = k[1] == 1;
        bool typ_ok = mapped ? (k[2] == 1 || k[2] == 9)
                             : (k[2] == 2 || k[2] == 3 || k[2] == 10 || k[2] == 11);
        bool pal_ok = !mapped || k[7] == 8 || k[7] == 15 || k[7] == 16 || k[7] == 24 || k[7] == 32;
        int bits = k[16];
        bool bits_ok = (bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32) &&
                       (!mapped || bits == 8 || bits == 16);
        bool mass_ok = (k[12] | k[13]) && (k[14] | k[15]);
        if (typ_ok && pal_ok && bits_ok && mass_ok) rc = tga(q, k);
    }
    rewind(f);
    return rc;
}
