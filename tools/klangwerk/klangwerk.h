// klangwerk: replays a TRE event stream into one to three SID chip models
// and writes raw mono PCM.
#pragma once
#include <cstdint>
#include <cstdio>

#include "sid.h"

struct Optionen {
    double rate; // -r
    bool s16, fein;
    int faktor; // --ueber, or 1 with --fast/--interp/--resample
    SidMethode methode;
    int stumm;          // bits 0..2
    const char* modell; // --modell, or nullptr
    double verstaerkung;
};

struct Kopf {
    double cps;
    char modell[64];
    int sids; // 1..3
};

constexpr int KW_PUFFER = 4096;
constexpr int KW_MAX_TAPS = 65536;

struct RenderState {
    int sid_count;
    double gain;
    int faktor;
    int n;       // FIR length
    float* fir;  // n coefficients
    float* ring; // n samples, kept twice (2 n floats)
    int ring_pos;
    int phase;
    bool s16, fein;
    uint8_t aus[KW_PUFFER * 2];
    int16_t puffer[3][KW_PUFFER];
    Sid chip[3];
    FILE* ausgabe;
};

// Reads the options; on an unknown argument returns it, else nullptr.
const char* optionen_lesen(int argc, char** argv, Optionen& o);
// Takes cps, model and chip count out of the header text by plain search.
void kopf_lesen(const char* text, int laenge, const char* modell_option, Kopf& k);
// Windowed-sinc decimation filter for factor f >= 2 at output rate `rate`:
// n = 32 f taps into h.
void fir_entwurf(double rate, int f, float* h, int n);
// Sample conversion into out; returns the number of bytes (1 or 2).
int wandeln(double y, bool s16, bool fein, uint8_t* out);

// Clocks all chips in step through c cycles and writes what they make.
bool render_cycles(RenderState& r, int c);

int klangwerk_main(int argc, char** argv);
