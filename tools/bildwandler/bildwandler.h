// bildwandler: turns ordinary images into 8-bit palette BMP files for the
// machine (a chosen range of palette slots, 12-bit colour, fitted into a
// maximum size) and writes PNG, JPEG and binary PPM files.
//
// The steps are free functions so that each can be checked on its own; the
// program itself is bildwandler_main.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// 8-bit RGB, 3 bytes per pixel, rows top to bottom, no padding. px is owned
// by the record and released with bild_frei.
struct Bild {
    int w = 0, h = 0;
    unsigned char* px = nullptr;
};

// Result codes of the steps; fehler() prints the matching line.
enum {
    BW_OK = 0,
    BW_ARGUMENTE = -1, // "BAD ARGUMENTS"
    BW_LESEN = -2,     // "CANNOT READ IMAGE"
    BW_SPEICHER = -3,  // "OUT OF MEMORY"
    BW_SCHREIBEN = -4, // "CANNOT WRITE FILE"
};

struct Optionen {
    int erste = 0;      // first palette slot of the BMP
    int farben = 256;   // maximum number of colours
    int breite = 320;   // maximum width (bmp, ppm)
    int hoehe = 240;    // maximum height (bmp, ppm)
    int fest = 0;       // non-zero: the fixed 16-colour palette
    int qualitaet = 90; // JPEG quality, clamped to 1-100
};

// A palette of up to 256 entries of 8-bit RGB.
struct Palette {
    int n = 0;
    unsigned char rgb[256][3];
};

extern const char* const bw_hilfe_text;
extern const unsigned char FEST16[16][3];

void bild_frei(Bild* b);

// Number like atoi (blanks, sign, leading digits, 0 if none); values beyond
// the int range are held at its ends instead of overflowing.
int zahl(const char* s);

// 12-bit key (r4 << 8) | (g4 << 4) | b4 of an 8-bit colour.
inline int schluessel(int r, int g, int b) {
    return (((r * 15 + 127) / 255) << 8) | (((g * 15 + 127) / 255) << 4) | ((b * 15 + 127) / 255);
}

// Largest picture decoded (32 Mi pixels, for example 8192 x 4096): a larger
// one is "OUT OF MEMORY" before decoding. At the limit decoding takes about
// 200 MB (8-bit RGB) to 530 MB (a 16-bit PNG with alpha).
#ifdef TALVIREN_BILD_FUZZ_GRENZE
constexpr uint64_t BW_PIXEL_GRENZE = TALVIREN_BILD_FUZZ_GRENZE; // fuzz builds only
#else
constexpr uint64_t BW_PIXEL_GRENZE = 1u << 25;
#endif

// Reads an image as RGB; alpha is composed onto black. BW_OK, BW_LESEN or
// BW_SPEICHER (more than BW_PIXEL_GRENZE pixels).
int laden(const char* pfad, Bild* b);

// Checks on the open file that the image library's readers will find every
// byte they take (PNM, TGA, Radiance HDR; PNG to its IEND chunk); refuses
// 16-bit PNM samples. The file position is
// at the start afterwards. BW_OK or BW_LESEN.
int vorpruefen(FILE* f);

// Size after fitting into maxW x maxH (never enlarged, never below 1).
void einpassen_mass(int w, int h, int maxW, int maxH, int* W, int* H);

// Area-average downscale of q to W x H into z. BW_OK or BW_SPEICHER.
int verkleinern(const Bild& q, int W, int H, Bild* z);

// Fits b into maxW x maxH in place (only when it is larger).
int einpassen(Bild* b, int maxW, int maxH);

// The colour histogram: hist (4096 counters) and farben (the keys that
// occur, ascending). Returns K, the number of keys.
extern uint32_t hist[4096];
extern uint16_t farben[4096];
int histogramm(const Bild& b);

// Sort comparator of the median cut: by the 4-bit value of channel
// achse_sort, then by the whole key.
extern int achse_sort;
int vergleich(const void* a, const void* b);

// Median cut of the K keys in farben into at most n boxes; fills pal in box
// order. The boxes stay readable in boxen / anzahl_boxen.
struct Box {
    int start, ende;
};
extern Box boxen[256];
extern int anzahl_boxen;
void median_schnitt(int K, int n, Palette* pal);

// Position of the nearest palette entry by the weighted distance.
int naechste(const Palette& pal, int r, int g, int b);

// Palette positions of every pixel: by nearest colour, or by serpentine
// Floyd-Steinberg dithering. idx holds w*h bytes.
void ohne_zittern(const Bild& b, const Palette& pal, unsigned char* idx);
int mit_zittern(const Bild& b, const Palette& pal, unsigned char* idx);

// Writes the 8-bit BMP: rows bottom-up, the palette in slots erste..
int bmp_schreiben(const char* pfad, int W, int H, const unsigned char* idx, const Palette& pal,
                  int erste);
int ppm_schreiben(const char* pfad, const Bild& b);

// The modes. On success *W, *H receive the size written.
int als_bmp(const char* quelle, const char* ziel, const Optionen& o, int* W, int* H);
int als_ppm(const char* quelle, const char* ziel, const Optionen& o, int* W, int* H);
int als_stb(const char* quelle, const char* ziel, bool jpg, const Optionen& o, int* W, int* H);

int hilfe();          // usage on standard error; returns 1
int fehler(int code); // the error line on standard error; returns 1

int bildwandler_main(int argc, char** argv);
