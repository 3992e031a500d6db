/*
 * Converts a picture file into an 8-bit palette BMP, a PPM, a PNG or a JPEG from the command line.
 * bildwandler_main picks one path by mode; each path decodes through laden into packed 3-byte RGB,
 * and the BMP and PPM paths then shrink the picture to fit a given box. The BMP path goes on to
 * count colours, choose a palette, map pixels to indexes and write them. Colour counts, colour
 * list and boxes are globals, so histogramm must run before median_schnitt, and two BMP
 * conversions cannot run at the same time.
 */
#include "bildwandler.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

const char* const bw_hilfe_text =
    "bildwandler bmp QUELLE ZIEL.BMP --erste E --farben N --breite B --hoehe H [--fest 1]\n"
    "bildwandler png|jpg QUELLE ZIEL [--qualitaet 90]\n"
    "bildwandler ppm QUELLE ZIEL.PPM --breite B --hoehe H\n";

// Hexadecimal digit d of the table gives the channel value d*17.
#define F(r, g, b) \
    { r * 17, g * 17, b * 17 }
// The position in the table is the pixel index before erste is added, so reordering rows changes
// the output. F(0xa, 0x5, 0x3) stands for 170, 85, 51.
const unsigned char FEST16[16][3] = {
    F(0x0, 0x0, 0x0), F(0x1, 0x2, 0x5), F(0x7, 0x2, 0x5), F(0x0, 0x8, 0x5),
    F(0xa, 0x5, 0x3), F(0x5, 0x5, 0x4), F(0xc, 0xc, 0xc), F(0xf, 0xf, 0xe),
    F(0xf, 0x0, 0x5), F(0xf, 0xa, 0x0), F(0xf, 0xe, 0x2), F(0x0, 0xe, 0x3),
    F(0x2, 0xa, 0xf), F(0x8, 0x7, 0x9), F(0xf, 0x7, 0xa), F(0xf, 0xc, 0xa),
};
#undef F

// Pixel count per 12-bit colour key: red in the top four bits, then green, then blue.
uint32_t hist[4096];
// The keys that occur, in the first K entries. histogramm leaves them ascending; median_schnitt
// reorders them while it splits boxes.
uint16_t farben[4096];
// Channel that vergleich sorts by, 0 to 2. It is a global because qsort hands no context to its
// comparison.
int achse_sort;
// Each box is a range of farben from start up to but not including ende. Together the boxes in use
// cover the K keys without gap or overlap.
Box boxen[256];
int anzahl_boxen;

// Resetting the pointer makes a repeated call harmless, since free accepts null.
void bild_frei(Bild* b) {
    free(b->px);
    b->px = nullptr;
    b->w = b->h = 0;
}

// Parses like atoi but saturates instead of overflowing. Text without digits gives 0, which the
// size checks of als_bmp and als_ppm then refuse.
int zahl(const char* s) {
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) s++;
    bool neg = false;
    if (*s == '+' || *s == '-') neg = (*s++ == '-');
    long long v = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        v = v * 10 + (*s - '0');
        // Capping inside the loop keeps the next multiplication by ten within long long. The cap
        // is one above INT_MAX so that -2147483648 still comes out exactly.
        if (v > (long long)INT_MAX + 1) v = (long long)INT_MAX + 1;
    }
    if (neg) return (int)(-v);
    return v > INT_MAX ? INT_MAX : (int)v;
}

// On success b owns the pixels, three bytes each with no row padding. On failure b is left
// untouched.
int laden(const char* pfad, Bild* b) {
    FILE* f = fopen(pfad, "rb");
    if (!f) return BW_LESEN;
    int w, h, n;
    // One open file for the check, the size and the decoding, so that what
    // is decoded is what was checked.
    int rc = vorpruefen(f);
    // The info call restores the file position, so the load below starts at the same place.
    if (rc == BW_OK && (!stbi_info_from_file(f, &w, &h, &n) || w < 1 || h < 1)) rc = BW_LESEN;
    // A small compressed file can claim a huge picture: the size is refused
    // before any memory is taken for it.
    if (rc == BW_OK && (uint64_t)w * (uint64_t)h > BW_PIXEL_GRENZE) rc = BW_SPEICHER;
    if (rc != BW_OK) {
        fclose(f);
        return rc;
    }
    // Two channels are grey with alpha, four are RGB with alpha. Anything else is decoded straight
    // to the final three bytes per pixel.
    bool alpha = (n == 2 || n == 4);
    int k = alpha ? 4 : 3;
    unsigned char* px = stbi_load_from_file(f, &w, &h, &n, k);
    fclose(f);
    if (!px) return BW_LESEN;
    size_t pixel = (size_t)w * (size_t)h;
    if (alpha) {
        // Compose onto black and pack to 3 bytes in place: the write position
        // never overtakes the read position.
        for (size_t i = 0; i < pixel; i++) {
            const unsigned char* q = px + i * 4;
            unsigned a = q[3];
            // All three channels are computed before the first write, because output bytes 3 to 5
            // of pixel 1 overlap its input bytes 4 to 7. Adding 127 rounds to nearest: 200 at
            // alpha 128 gives 25727 / 255 = 100.
            unsigned char r = (unsigned char)((q[0] * a + 127) / 255);
            unsigned char g = (unsigned char)((q[1] * a + 127) / 255);
            unsigned char bl = (unsigned char)((q[2] * a + 127) / 255);
            unsigned char* z = px + i * 3;
            z[0] = r;
            z[1] = g;
            z[2] = bl;
        }
    }
    b->w = w;
    b->h = h;
    b->px = px; // stb allocates with malloc: released with free
    return BW_OK;
}

// Finds the largest size within maxW x maxH that keeps the proportions. A picture that already
// fits is not enlarged.
void einpassen_mass(int w, int h, int maxW, int maxH, int* W, int* H) {
    *W = w;
    *H = h;
    if (w <= maxW && h <= maxH) return;
    // Compares w/h with maxW/maxH by cross-multiplying, in 64 bits against overflow. For 640 x 400
    // into 320 x 256, 163840 > 128000, so the width is the limit and the height becomes (128000 +
    // 320) / 640 = 200.
    if ((int64_t)maxH * w > (int64_t)maxW * h) {
        *W = maxW;
        *H = (int)(((int64_t)maxW * h + w / 2) / w);
    } else {
        *H = maxH;
        *W = (int)(((int64_t)maxH * w + h / 2) / h);
    }
    // A very flat picture can round to zero: 1000 x 1 into 320 x 256 gives (320 + 500) / 1000 = 0
    // rows.
    if (*W < 1) *W = 1;
    if (*H < 1) *H = 1;
}

// Each target pixel is the mean of the block of source pixels it covers. z is set only on success
// and then owns a new buffer; q is not changed.
int verkleinern(const Bild& q, int W, int H, Bild* z) {
    unsigned char* px = (unsigned char*)malloc((size_t)W * (size_t)H * 3);
    int* xs = (int*)malloc(((size_t)W + 1) * sizeof(int));
    uint64_t* summe = (uint64_t*)malloc((size_t)W * 3 * sizeof(uint64_t));
    if (!px || !xs || !summe) {
        free(px);
        free(xs);
        free(summe);
        return BW_SPEICHER;
    }
    // Column borders in the source: 5 columns shrunk to 2 give 0, 2, 5, so the blocks are 2 and 3
    // wide and no column is lost or counted twice.
    for (int i = 0; i <= W; i++) xs[i] = (int)((int64_t)i * q.w / W);
    for (int y = 0; y < H; y++) {
        int y0 = (int)((int64_t)y * q.h / H), y1 = (int)((int64_t)(y + 1) * q.h / H);
        // Without this, a target taller than the source would give empty blocks and a division by
        // zero below.
        if (y1 <= y0) y1 = y0 + 1;
        memset(summe, 0, (size_t)W * 3 * sizeof(uint64_t));
        // Row by row over the source, so that every source row is read in order.
        for (int sy = y0; sy < y1; sy++) {
            const unsigned char* zeile = q.px + (size_t)sy * q.w * 3;
            for (int x = 0; x < W; x++) {
                int x0 = xs[x], x1 = xs[x + 1];
                if (x1 <= x0) x1 = x0 + 1;
                uint64_t r = 0, g = 0, b = 0;
                for (const unsigned char* p = zeile + (size_t)x0 * 3; p < zeile + (size_t)x1 * 3;
                     p += 3) {
                    r += p[0];
                    g += p[1];
                    b += p[2];
                }
                summe[x * 3] += r;
                summe[x * 3 + 1] += g;
                summe[x * 3 + 2] += b;
            }
        }
        for (int x = 0; x < W; x++) {
            int x0 = xs[x], x1 = xs[x + 1];
            if (x1 <= x0) x1 = x0 + 1;
            // Half the block size is added before dividing, so that the mean is rounded to
            // nearest.
            uint64_t n = (uint64_t)(x1 - x0) * (uint64_t)(y1 - y0);
            unsigned char* o = px + ((size_t)y * W + x) * 3;
            for (int c = 0; c < 3; c++) o[c] = (unsigned char)((summe[x * 3 + c] + n / 2) / n);
        }
    }
    free(xs);
    free(summe);
    z->w = W;
    z->h = H;
    z->px = px;
    return BW_OK;
}

// Replaces the picture only after the smaller one exists; on failure b keeps its old pixels and
// the caller still has to free them.
int einpassen(Bild* b, int maxW, int maxH) {
    int W, H;
    einpassen_mass(b->w, b->h, maxW, maxH, &W, &H);
    if (W == b->w && H == b->h) return BW_OK;
    Bild z;
    int rc = verkleinern(*b, W, H, &z);
    if (rc != BW_OK) return rc;
    bild_frei(b);
    *b = z;
    return BW_OK;
}

// Returns the number K of different keys. Walking the keys upwards is what makes farben ascending.
int histogramm(const Bild& b) {
    memset(hist, 0, sizeof hist);
    size_t pixel = (size_t)b.w * b.h;
    for (size_t i = 0; i < pixel; i++) {
        const unsigned char* p = b.px + i * 3;
        hist[schluessel(p[0], p[1], p[2])]++;
    }
    int K = 0;
    for (int k = 0; k < 4096; k++)
        if (hist[k]) farben[K++] = (uint16_t)k;
    return K;
}

// For key 0x7A3 the axes 0, 1 and 2 give 7, 10 and 3.
static inline int kanal(int key, int achse) { return (key >> (8 - 4 * achse)) & 15; }

// Equal channel values are ordered by the whole key. qsort is not stable, so without this the
// split could differ between C libraries.
int vergleich(const void* a, const void* b) {
    int ka = *(const uint16_t*)a, kb = *(const uint16_t*)b;
    int va = kanal(ka, achse_sort), vb = kanal(kb, achse_sort);
    if (va != vb) return va < vb ? -1 : 1;
    return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

// Median cut: starts with one box holding all K keys and splits until there are n boxes or no box
// has two keys left. Needs K of at least 1, since an empty box would divide by zero in the
// averages.
void median_schnitt(int K, int n, Palette* pal) {
    anzahl_boxen = 1;
    boxen[0] = {0, K};
    if (n > 256) n = 256;
    while (anzahl_boxen < n) {
        int best = -1, best_achse = 0;
        double best_wert = -1.0;
        for (int i = 0; i < anzahl_boxen; i++) {
            const Box& bx = boxen[i];
            if (bx.ende - bx.start < 2) continue;
            int lo[3] = {15, 15, 15}, hi[3] = {0, 0, 0};
            double summe = 0;
            for (int j = bx.start; j < bx.ende; j++) {
                int k = farben[j];
                for (int c = 0; c < 3; c++) {
                    int v = kanal(k, c);
                    if (v < lo[c]) lo[c] = v;
                    if (v > hi[c]) hi[c] = v;
                }
                summe += hist[k];
            }
            int achse = 0;
            for (int c = 1; c < 3; c++)
                if (hi[c] - lo[c] > hi[achse] - lo[achse]) achse = c;
            // Many pixels spread over a wide range gain most from a split, so the score is pixel
            // count times the longest side. On equal scores the earlier box wins.
            double wert = summe * (double)(hi[achse] - lo[achse]);
            if (wert > best_wert) {
                best_wert = wert;
                best = i;
                best_achse = achse;
            }
        }
        if (best < 0) break;
        Box& bx = boxen[best];
        achse_sort = best_achse;
        qsort(farben + bx.start, (size_t)(bx.ende - bx.start), sizeof farben[0], vergleich);
        double summe = 0;
        for (int j = bx.start; j < bx.ende; j++) summe += hist[farben[j]];
        double lauf = 0;
        int s = bx.ende - 1;
        // Cuts after the key at which half of the pixels are reached. Counts 5, 1, 1, 1 have half
        // 4, so the first key gets its own box. The loop stops one short of the end and s starts
        // at the last key, so both parts keep at least one key.
        for (int j = bx.start; j < bx.ende - 1; j++) {
            lauf += hist[farben[j]];
            if (lauf >= summe / 2.0) {
                s = j + 1;
                break;
            }
        }
        // The upper part must be stored before bx.ende is overwritten.
        boxen[anzahl_boxen++] = {s, bx.ende};
        bx.ende = s;
    }
    pal->n = anzahl_boxen;
    for (int i = 0; i < anzahl_boxen; i++) {
        double summe = 0, c[3] = {0, 0, 0};
        for (int j = boxen[i].start; j < boxen[i].ende; j++) {
            int k = farben[j];
            summe += hist[k];
            for (int a = 0; a < 3; a++) c[a] += (double)hist[k] * kanal(k, a);
        }
        // The pixel-weighted mean is rounded to a 4-bit step before scaling: 7.6 becomes 8 and
        // then 136.
        for (int a = 0; a < 3; a++)
            pal->rgb[i][a] = (unsigned char)((int)(c[a] / summe + 0.5) * 17);
    }
}

// Smallest weighted squared distance, green counting most and blue least; the lowest index wins a
// tie. The largest possible distance, 9 * 255 * 255 = 585225, is well below the starting value.
int naechste(const Palette& pal, int r, int g, int b) {
    int best = 0x40000000, bi = 0;
    for (int i = 0; i < pal.n; i++) {
        int dr = r - pal.rgb[i][0], dg = g - pal.rgb[i][1], db = b - pal.rgb[i][2];
        int d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (d < best) {
            best = d;
            bi = i;
            if (d == 0) break;
        }
    }
    return bi;
}

void ohne_zittern(const Bild& b, const Palette& pal, unsigned char* idx) {
    size_t pixel = (size_t)b.w * b.h;
    for (size_t i = 0; i < pixel; i++) {
        const unsigned char* p = b.px + i * 3;
        idx[i] = (unsigned char)naechste(pal, p[0], p[1], p[2]);
    }
}

static inline int begrenzt(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Floyd-Steinberg error diffusion. Errors are kept in sixteenths, one row for the current line and
// one for the next, so 7, 3, 5 and 1 parts hand on the whole error.
int mit_zittern(const Bild& b, const Palette& pal, unsigned char* idx) {
    // One spare pixel on each side takes the error that falls outside the picture, so the edges
    // need no special case.
    size_t breite = ((size_t)b.w + 2) * 3;
    int* jetzt = (int*)calloc(breite, sizeof(int));
    int* naechst = (int*)calloc(breite, sizeof(int));
    if (!jetzt || !naechst) {
        free(jetzt);
        free(naechst);
        return BW_SPEICHER;
    }
    for (int y = 0; y < b.h; y++) {
        // After the swap this buffer still holds the errors of the row already used.
        memset(naechst, 0, breite * sizeof(int));
        // Odd rows run from right to left, which keeps the error from drifting to one side. The
        // neighbour offsets below turn with d.
        int d = (y & 1) ? -1 : 1;
        int x = d > 0 ? 0 : b.w - 1;
        for (int i = 0; i < b.w; i++, x += d) {
            const unsigned char* p = b.px + ((size_t)y * b.w + x) * 3;
            int* f = jetzt + (size_t)(x + 1) * 3;
            int ziel[3];
            for (int c = 0; c < 3; c++) ziel[c] = begrenzt(p[c] + (f[c] + 8) / 16);
            int k = naechste(pal, ziel[0], ziel[1], ziel[2]);
            idx[(size_t)y * b.w + x] = (unsigned char)k;
            int* vor = jetzt + (size_t)(x + 1 + d) * 3;
            int* unten_zurueck = naechst + (size_t)(x + 1 - d) * 3;
            int* unten = naechst + (size_t)(x + 1) * 3;
            int* unten_vor = naechst + (size_t)(x + 1 + d) * 3;
            for (int c = 0; c < 3; c++) {
                // Measured from the clamped value, so that error which cannot be shown does not
                // pile up. An error of 32 adds 224 to the next pixel, which reads it as (224 + 8)
                // / 16 = 14.
                int e = ziel[c] - pal.rgb[k][c];
                vor[c] += 7 * e;
                unten_zurueck[c] += 3 * e;
                unten[c] += 5 * e;
                unten_vor[c] += e;
            }
        }
        int* t = jetzt;
        jetzt = naechst;
        naechst = t;
    }
    free(jetzt);
    free(naechst);
    return BW_OK;
}

// Writes byte by byte, so the file is the same on any host byte order: 1078 is stored as 36 04 in
// hexadecimal.
static void le16(unsigned char* p, unsigned v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}
static void le32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (unsigned char)(v >> (8 * i));
}

// Closes f and reports whether everything written reached the file.
static int schliessen(FILE* f, bool ok) {
    // Buffered data may reach the disk only at fclose, so a full disk can first show here.
    if (fclose(f) != 0) ok = false;
    return ok ? BW_OK : BW_SCHREIBEN;
}

// idx holds palette positions from 0; erste is added on writing. The caller guarantees that the
// sum stays below 256.
int bmp_schreiben(const char* pfad, int W, int H, const unsigned char* idx, const Palette& pal,
                  int erste) {
    // BMP rows are padded to a multiple of four bytes: a width of 5 takes 8.
    uint64_t zeile = ((uint64_t)W + 3) & ~(uint64_t)3;
    uint64_t S = zeile * (uint64_t)H;
    // The size fields have 32 bits; a picture beyond them cannot be stored.
    if (S > UINT32_MAX - 1078) return BW_SCHREIBEN;
    unsigned char kopf[1078];
    // Fields not set below stay zero, which includes the compression field (none) and all palette
    // entries outside the chosen slots. The size 1078 is 14 + 40 header bytes plus 256 * 4 palette
    // bytes.
    memset(kopf, 0, sizeof kopf);
    kopf[0] = 'B';
    kopf[1] = 'M';
    le32(kopf + 2, (uint32_t)(1078 + S));
    le32(kopf + 10, 1078);
    le32(kopf + 14, 40);
    le32(kopf + 18, (uint32_t)W);
    le32(kopf + 22, (uint32_t)H);
    le16(kopf + 26, 1);
    le16(kopf + 28, 8);
    le32(kopf + 34, (uint32_t)S);
    le32(kopf + 38, 2835);
    le32(kopf + 42, 2835);
    le32(kopf + 46, 256);
    for (int i = 0; i < pal.n && erste + i < 256; i++) {
        unsigned char* e = kopf + 54 + (erste + i) * 4;
        // BMP stores palette entries as blue, green, red and a zero byte.
        e[0] = pal.rgb[i][2];
        e[1] = pal.rgb[i][1];
        e[2] = pal.rgb[i][0];
    }
    FILE* f = fopen(pfad, "wb");
    if (!f) return BW_SCHREIBEN;
    bool ok = fwrite(kopf, 1, sizeof kopf, f) == sizeof kopf;
    // Zeroed, and only the first W bytes are ever filled, so the row padding is written as zeros.
    unsigned char* puffer = (unsigned char*)calloc((size_t)zeile, 1);
    if (!puffer) {
        fclose(f);
        return BW_SPEICHER;
    }
    // A positive height in the header means that the bottom row comes first.
    for (int y = H - 1; y >= 0 && ok; y--) {
        const unsigned char* q = idx + (size_t)y * W;
        for (int x = 0; x < W; x++) puffer[x] = (unsigned char)(erste + q[x]);
        ok = fwrite(puffer, 1, (size_t)zeile, f) == zeile;
    }
    free(puffer);
    return schliessen(f, ok);
}

int ppm_schreiben(const char* pfad, const Bild& b) {
    FILE* f = fopen(pfad, "wb");
    if (!f) return BW_SCHREIBEN;
    bool ok = fprintf(f, "P6\n%d %d\n255\n", b.w, b.h) > 0;
    size_t n = (size_t)b.w * b.h * 3;
    ok = ok && fwrite(b.px, 1, n, f) == n;
    return schliessen(f, ok);
}

int als_bmp(const char* quelle, const char* ziel, const Optionen& o, int* W, int* H) {
    int n = o.fest ? 16 : o.farben;
    // Also ensures that erste plus any index fits in a byte. The 64-bit sum matters because zahl
    // can return INT_MAX.
    if (o.erste < 0 || n < 1 || (int64_t)o.erste + n > 256 || o.breite < 1 || o.hoehe < 1)
        return BW_ARGUMENTE;
    Bild b;
    int rc = laden(quelle, &b);
    if (rc == BW_OK) rc = einpassen(&b, o.breite, o.hoehe);
    if (rc != BW_OK) {
        bild_frei(&b);
        return rc;
    }
    // Counted after shrinking, because averaging creates colours that the source did not have.
    int K = histogramm(b);
    unsigned char* idx = (unsigned char*)malloc((size_t)b.w * b.h);
    if (!idx) {
        bild_frei(&b);
        return BW_SPEICHER;
    }
    Palette pal;
    if (o.fest) {
        pal.n = 16;
        memcpy(pal.rgb, FEST16, sizeof FEST16);
        // With few colours, flat areas stay flat; only pictures with more than 64 keys are
        // dithered.
        if (K <= 64)
            ohne_zittern(b, pal, idx);
        else
            rc = mit_zittern(b, pal, idx);
    } else if (K <= n) {
        // Every colour gets its own slot: the keys in ascending order.
        static unsigned char stelle[4096];
        pal.n = K;
        for (int i = 0; i < K; i++) {
            int k = farben[i];
            pal.rgb[i][0] = (unsigned char)((k >> 8) * 17);
            pal.rgb[i][1] = (unsigned char)(((k >> 4) & 15) * 17);
            pal.rgb[i][2] = (unsigned char)((k & 15) * 17);
            // The table is static and not cleared, but only keys of this picture are looked up,
            // and each of those has just been set.
            stelle[k] = (unsigned char)i;
        }
        size_t pixel = (size_t)b.w * b.h;
        for (size_t i = 0; i < pixel; i++) {
            const unsigned char* p = b.px + i * 3;
            idx[i] = stelle[schluessel(p[0], p[1], p[2])];
        }
    } else {
        median_schnitt(K, n, &pal);
        rc = mit_zittern(b, pal, idx);
    }
    if (rc == BW_OK) rc = bmp_schreiben(ziel, b.w, b.h, idx, pal, o.erste);
    *W = b.w;
    *H = b.h;
    free(idx);
    bild_frei(&b);
    return rc;
}

int als_ppm(const char* quelle, const char* ziel, const Optionen& o, int* W, int* H) {
    if (o.breite < 1 || o.hoehe < 1) return BW_ARGUMENTE;
    Bild b;
    int rc = laden(quelle, &b);
    if (rc == BW_OK) rc = einpassen(&b, o.breite, o.hoehe);
    if (rc == BW_OK) rc = ppm_schreiben(ziel, b);
    *W = b.w;
    *H = b.h;
    bild_frei(&b);
    return rc;
}

// stb's own file writers ignore write and close errors; its callback
// writers are fed into a file here so that a failed write is reported.
struct Senke {
    FILE* f;
    bool ok;
};

// Once a write has failed, the remaining data is dropped and ok stays false.
static void senke_schreiben(void* ctx, void* data, int size) {
    Senke* s = (Senke*)ctx;
    if (s->ok && size > 0 && fwrite(data, 1, (size_t)size, s->f) != (size_t)size) s->ok = false;
}

// Keeps the size of the source. The target is opened only after decoding, so an unreadable source
// does not empty an existing file.
int als_stb(const char* quelle, const char* ziel, bool jpg, const Optionen& o, int* W, int* H) {
    Bild b;
    int rc = laden(quelle, &b);
    if (rc != BW_OK) return rc;
    Senke s = {fopen(ziel, "wb"), true};
    if (!s.f) {
        bild_frei(&b);
        return BW_SCHREIBEN;
    }
    if (jpg) {
        int q = o.qualitaet < 1 ? 1 : (o.qualitaet > 100 ? 100 : o.qualitaet);
        // The writer must stand left of s.ok: its callbacks may clear the flag, which is read only
        // afterwards.
        s.ok = stbi_write_jpg_to_func(senke_schreiben, &s, b.w, b.h, 3, b.px, q) && s.ok;
    } else {
        s.ok = stbi_write_png_to_func(senke_schreiben, &s, b.w, b.h, 3, b.px, b.w * 3) && s.ok;
    }
    *W = b.w;
    *H = b.h;
    bild_frei(&b);
    return schliessen(s.f, s.ok);
}

int hilfe() {
    fputs(bw_hilfe_text, stderr);
    return 1;
}

// Codes without a case of their own keep the first text. The result is the exit status.
int fehler(int code) {
    const char* text = "BAD ARGUMENTS";
    switch (code) {
        case BW_LESEN: text = "CANNOT READ IMAGE"; break;
        case BW_SPEICHER: text = "OUT OF MEMORY"; break;
        case BW_SCHREIBEN: text = "CANNOT WRITE FILE"; break;
    }
    fprintf(stderr, "%s\n", text);
    return 1;
}

int bildwandler_main(int argc, char** argv) {
    if (argc < 4) return hilfe();
    const char* modus = argv[1];
    // The order matters: the position found here selects the path below.
    static const char* const modi[] = {"bmp", "ppm", "png", "jpg"};
    int m = -1;
    for (int i = 0; i < 4; i++)
        if (strcmp(modus, modi[i]) == 0) m = i;
    if (m < 0) return hilfe();

    Optionen o;
    struct Name {
        const char* name;
        int* ziel;
    };
    const Name namen[] = {{"--erste", &o.erste},   {"--farben", &o.farben},
                          {"--breite", &o.breite}, {"--hoehe", &o.hoehe},
                          {"--fest", &o.fest},     {"--qualitaet", &o.qualitaet}};
    // Options come in name and value pairs; an unknown name or a missing value ends in the help
    // text. If a name is repeated, the last value counts.
    for (int i = 4; i < argc; i += 2) {
        int* ziel = nullptr;
        for (const Name& n : namen)
            if (strcmp(argv[i], n.name) == 0) ziel = n.ziel;
        if (!ziel || i + 1 >= argc) return hilfe();
        *ziel = zahl(argv[i + 1]);
    }

    int W = 0, H = 0, rc;
    if (m == 0)
        rc = als_bmp(argv[2], argv[3], o, &W, &H);
    else if (m == 1)
        rc = als_ppm(argv[2], argv[3], o, &W, &H);
    else
        rc = als_stb(argv[2], argv[3], m == 3, o, &W, &H);
    if (rc != BW_OK) return fehler(rc);
    // Only the final size goes to standard output, so a calling script can read it; errors and
    // help go to stderr.
    printf("%d %d\n", W, H);
    return 0;
}
