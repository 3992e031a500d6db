// klangwerk: TRE event stream on standard input, raw mono PCM on standard
// output.
#include "klangwerk.h"

#include "runden.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double CPS_STANDARD = 985248.0;

// Compares by length, so a zero byte inside the text does not end the search. The first match
// wins.
const char* suchen(const char* text, int laenge, int ab, const char* was) {
    const int w = (int)std::strlen(was);
    for (int i = ab; i + w <= laenge; ++i)
        if (std::memcmp(text + i, was, (size_t)w) == 0) return text + i;
    return nullptr;
}

// A null start passes straight through, so kopf_lesen can chain lookups and test just the last
// result. A start at the very end of the text searches zero bytes and gives null.
const char* zeichen(const char* text, int laenge, const char* ab, char c) {
    if (!ab) return nullptr;
    const void* p = std::memchr(ab, c, (size_t)(text + laenge - ab));
    return (const char*)p;
}

bool zahl(const char* text, long& wert) {
    char* ende = nullptr;
    errno = 0;
    const long v = std::strtol(text, &ende, 10);
    (void)ende;
    wert = v;
    return true;
}

// Text without digits gives 0, and values beyond int are held at its ends.
int ganz(const char* text) {
    long v = 0;
    zahl(text, v);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return (int)v;
}

// Standard input, read in blocks.
int lies() { return getc_unlocked(stdin); }

// ende also covers a stream that stops in the middle of a number; kaputt means the number does not
// fit 64 bits.
enum class Delta { ok, ende, kaputt };

// Seven bits per byte, lowest group first, the top bit marking that another byte follows. The
// bytes AC 02 give 44 + (2 << 7) = 300.
Delta delta_lesen(uint64_t& wert) {
    wert = 0;
    for (int i = 0; i < 10; ++i) {
        const int b = lies();
        if (b == EOF) return Delta::ende;
        // The tenth byte is shifted by 63, so just its lowest bit fits. A set continuation bit
        // here falls out of the loop and is kaputt as well.
        if (i == 9 && (b & 0x7E)) return Delta::kaputt; // beyond 64 bits
        wert |= (uint64_t)(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) return Delta::ok;
    }
    return Delta::kaputt;
}

// All state of the program lives here for its whole run.
RenderState R;
// These own the memory that R.fir and R.ring point into; resizing them later would leave those
// pointers dangling.
std::vector<float> fir_speicher, ring_speicher;
// Holds the longest header a 16-bit length allows, 65535 bytes, plus the terminating zero.
char kopf_text[65536];

} // namespace

// Returns the first argument it cannot use, or null when all were taken. Options apply in order,
// so --ueber after --fast sets the factor again but keeps the method.
const char* optionen_lesen(int argc, char** argv, Optionen& o) {
    o.rate = 22050.0;
    o.s16 = o.fein = false;
    o.faktor = 4;
    o.methode = SID_FAST;
    o.stumm = 0;
    o.modell = nullptr;
    o.verstaerkung = 1.0;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // A value option in last place matches no branch and is returned as unknown.
        const bool wert = i + 1 < argc;
        if (!std::strcmp(a, "--s16"))
            o.s16 = true;
        else if (!std::strcmp(a, "--fein"))
            o.fein = true;
        else if (!std::strcmp(a, "--fast")) {
            // Factor 1 bypasses the FIR stage, so the chip's own sampler delivers the output rate
            // directly.
            o.faktor = 1;
            o.methode = SID_FAST;
        } else if (!std::strcmp(a, "--interp")) {
            o.faktor = 1;
            o.methode = SID_INTERPOLATE;
        } else if (!std::strcmp(a, "--resample")) {
            o.faktor = 1;
            o.methode = SID_RESAMPLE;
        } else if (!std::strcmp(a, "-r") && wert)
            o.rate = std::strtod(argv[++i], nullptr);
        else if (!std::strcmp(a, "--ueber") && wert)
            o.faktor = ganz(argv[++i]);
        else if (!std::strcmp(a, "--stumm") && wert)
            o.stumm = ganz(argv[++i]) & 7;
        else if (!std::strcmp(a, "--modell") && wert)
            o.modell = argv[++i];
        else if (!std::strcmp(a, "--verstaerkung") && wert)
            o.verstaerkung = std::strtod(argv[++i], nullptr);
        else
            return a;
    }
    return nullptr;
}

// A plain text search rather than a JSON parser: it takes the first quoted key and the next
// separator after it, at whatever depth. Fields not found keep their defaults, and sids ends up
// between 1 and 3.
void kopf_lesen(const char* text, int laenge, const char* modell_option, Kopf& k) {
    k.cps = CPS_STANDARD;
    const char* p = suchen(text, laenge, 0, "\"cps\"");
    const char* doppel = zeichen(text, laenge, p, ':');
    if (doppel) {
        // The text is zero-terminated by the caller; a value that is no
        // number counts as missing.
        char* ende = nullptr;
        const double v = std::strtod(doppel + 1, &ende);
        if (ende != doppel + 1) k.cps = v;
    }

    k.modell[0] = 0;
    if (modell_option) {
        std::snprintf(k.modell, sizeof k.modell, "%s", modell_option);
    } else {
        p = suchen(text, laenge, 0, "\"model\"");
        doppel = zeichen(text, laenge, p, ':');
        const char* q1 = zeichen(text, laenge, doppel, '"');
        const char* q2 = q1 ? zeichen(text, laenge, q1 + 1, '"') : nullptr;
        if (q2) {
            int n = (int)(q2 - q1 - 1);
            // A longer name is cut so that the terminating zero still fits.
            if (n > (int)sizeof k.modell - 1) n = (int)sizeof k.modell - 1;
            std::memcpy(k.modell, q1 + 1, (size_t)n);
            k.modell[n] = 0;
        }
    }

    k.sids = 1;
    p = suchen(text, laenge, 0, "\"sids\"");
    const char* auf = zeichen(text, laenge, p, '[');
    const char* zu = auf ? zeichen(text, laenge, auf, ']') : nullptr;
    if (zu) {
        int n = 1;
        // Entries are counted as commas plus one up to the first closing bracket: [a,b] gives 2,
        // and an empty list still gives 1.
        for (const char* c = auf; c < zu; ++c) n += *c == ',';
        k.sids = n > 3 ? 3 : n;
    }
}

// Low-pass as a sinc under a Blackman window. n must be at least 2, since the window divides by n
// - 1.
void fir_entwurf(double rate, int f, float* h, int n) {
    const double cutoff = rate < 22050.0 ? 0.45 * rate : 10000.0;
    // Cutoff as a fraction of the oversampled rate: at 22050 with factor 4 it is 10000 / 88200,
    // about 0.113.
    const double fc = cutoff / (f * rate);
    const double l = n - 1;
    std::vector<double> d((size_t)n);
    double summe = 0.0;
    for (int k = 0; k < n; ++k) {
        const double x = k - l / 2.0;
        // The centre tap uses the limit of the sinc, which would otherwise be 0 / 0. It occurs for
        // odd n; with even n the centre lies between two taps.
        const double s = x == 0.0 ? 2.0 * fc : std::sin(2.0 * PI * fc * x) / (PI * x);
        const double w =
            0.42 - 0.5 * std::cos(2.0 * PI * k / l) + 0.08 * std::cos(4.0 * PI * k / l);
        d[(size_t)k] = w * s;
        summe += d[(size_t)k];
    }
    // Dividing by the sum makes the taps add up to 1, so a constant signal keeps its level.
    for (int k = 0; k < n; ++k) h[k] = (float)(d[(size_t)k] / summe);
}

// Returns the number of bytes written, 1 or 2, by which render_cycles advances its output
// position. s16 takes precedence over fein.
int wandeln(double y, bool s16, bool fein, uint8_t* out) {
    if (y != y) y = 0.0; // a NaN gain gives silence, not undefined casts
    if (s16) {
        if (y < -32768.0) y = -32768.0;
        if (y > 32767.0) y = 32767.0;
        const int16_t v = (int16_t)y; // truncates toward zero
        // Low byte first, whatever the byte order of the host.
        out[0] = (uint8_t)(v & 0xFF);
        out[1] = (uint8_t)((uint16_t)v >> 8);
        return 2;
    }
    const double x = y / 256.0;
    if (fein) {
        double h = runden_d(x);
        if (h < -127.0) h = -127.0;
        if (h > 127.0) h = 127.0;
        // The second byte carries what the first left over, in steps of 1/63. For y = 1000, x is
        // 3.90625; with h = 4 the remainder is -0.09375, or -5.90625 steps before rounding.
        double g = runden_d((x - h) * 63.0);
        // Written as a negated comparison so that a NaN also lands on -127 and the cast below
        // stays defined.
        if (!(g >= -127.0)) g = -127.0;
        if (g > 127.0) g = 127.0;
        out[0] = (uint8_t)(int8_t)h;
        out[1] = (uint8_t)(int8_t)g;
        return 2;
    }
    double c = x;
    // Limited before rounding to a symmetric range, so the int8_t cast cannot overflow.
    if (c < -127.0) c = -127.0;
    if (c > 127.0) c = 127.0;
    out[0] = (uint8_t)(int8_t)runden_d(c);
    return 1;
}

namespace {

// Sum of h[i] times the ring from its oldest sample on, in float. The ring
// is kept twice over (every sample also at index + n), so the n samples
// from the write index on lie side by side; eight partial sums let the loop
// run in vector registers (n is a multiple of 32).
float fir_summe(const RenderState& r) {
    const float* h = r.fir;
    // ring_pos is at most n - 1, so the last read is at index 2n - 2, inside the doubled ring.
    const float* x = r.ring + r.ring_pos;
    float a0 = 0, a1 = 0, a2 = 0, a3 = 0, a4 = 0, a5 = 0, a6 = 0, a7 = 0;
    for (int i = 0; i < r.n; i += 8) {
        a0 += h[i] * x[i];
        a1 += h[i + 1] * x[i + 1];
        a2 += h[i + 2] * x[i + 2];
        a3 += h[i + 3] * x[i + 3];
        a4 += h[i + 4] * x[i + 4];
        a5 += h[i + 5] * x[i + 5];
        a6 += h[i + 6] * x[i + 6];
        a7 += h[i + 7] * x[i + 7];
    }
    // Float addition is not associative; another grouping could change the last bits of the
    // output.
    return ((a0 + a1) + (a2 + a3)) + ((a4 + a5) + (a6 + a7));
}

} // namespace

// Advances the chips together by c cycles and writes the samples that fall due, in rounds of at
// most KW_PUFFER samples per chip. Ring and phase carry over between calls, so splitting a span
// does not restart the filter. c of 0 or less does nothing; false means a short write.
bool render_cycles(RenderState& r, int c) {
    while (c > 0) {
        int k = KW_PUFFER, rest = 0;
        for (int i = 0; i < r.sid_count; ++i) {
            // A fresh copy for every chip, so that all start the round from the same cycle count;
            // what is left over becomes c for the next round.
            int cc = c;
            const int m = sid_clock(r.chip[i], cc, r.puffer[i], KW_PUFFER, 1);
            if (m < k) k = m;
            rest = cc;
        }
        c = rest;
        int bytes = 0;
        for (int j = 0; j < k; ++j) {
            // Chips are added as integers before the gain, so clipping happens once, on the mix,
            // in wandeln. This needs sid_count to be at least 1.
            int summe = r.puffer[0][j];
            for (int i = 1; i < r.sid_count; ++i) summe += r.puffer[i][j];
            double y = summe * r.gain;
            if (r.faktor >= 2) {
                // Stored twice, n apart, as fir_summe needs an unbroken run of n samples.
                r.ring[r.ring_pos] = r.ring[r.ring_pos + r.n] = (float)y;
                if (++r.ring_pos == r.n) r.ring_pos = 0;
                // Every sample enters the ring, but just one in faktor produces output; filtering
                // the others would be wasted work.
                if (++r.phase < r.faktor) continue;
                r.phase = 0;
                // oldest sample (at the write index) times h[0]
                y = fir_summe(r);
            }
            bytes += wandeln(y, r.s16, r.fein, r.aus + bytes);
        }
        // A short span may yield no output sample at all, which is not an error.
        if (bytes > 0 && std::fwrite(r.aus, 1, (size_t)bytes, r.ausgabe) != (size_t)bytes)
            return false;
    }
    return true;
}

int klangwerk_main(int argc, char** argv) {
    // A reader that goes away is a write failure, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    // Static because stdout keeps using the buffer until it is closed at exit, after this function
    // has returned.
    static char ausgabe_puffer[65536];
    std::setvbuf(stdout, ausgabe_puffer, _IOFBF, sizeof ausgabe_puffer);

    Optionen o;
    if (const char* falsch = optionen_lesen(argc, argv, o)) {
        std::fprintf(stderr, "klangwerk: unbekannt: %s\n", falsch);
        return 2;
    }

    unsigned char magie[4];
    if (std::fread(magie, 1, 4, stdin) != 4) return 1;
    if (std::memcmp(magie, "TRE1", 4) != 0) {
        std::fprintf(stderr, "klangwerk: kein TRE-Strom\n");
        return 1;
    }
    unsigned char lb[2];
    if (std::fread(lb, 1, 2, stdin) != 2) return 1;
    const int laenge = lb[0] | (lb[1] << 8);
    if (laenge > 0 && std::fread(kopf_text, 1, (size_t)laenge, stdin) != (size_t)laenge) return 1;
    // kopf_lesen runs strtod on this text, which needs the terminator to stop at.
    kopf_text[laenge] = 0;

    Kopf k;
    kopf_lesen(kopf_text, laenge, o.modell, k);

    RenderState& r = R;
    r.sid_count = k.sids;
    // Anything but exactly 8580, including a missing name, selects the 6581.
    const SidModell modell = std::strcmp(k.modell, "8580") == 0 ? SID_8580 : SID_6581;
    // The chips run at the oversampled rate, by default 4 * 22050 = 88200; the FIR stage brings it
    // back down to o.rate.
    const double abtast = (double)o.faktor * o.rate;
    for (int i = 0; i < r.sid_count; ++i) {
        Sid& s = r.chip[i];
        sid_reset(s);
        sid_set_chip_model(s, modell);
        sid_enable_filter(s, true);
        sid_enable_external_filter(s, true);
        // Inverts the muted bits: stumm 1 gives 0xE. Bit 3 stays set because optionen_lesen keeps
        // three bits.
        sid_set_voice_mask(s, (unsigned)(o.stumm ^ 0xF));
        if (!sid_set_sampling_parameters(s, k.cps, o.methode, abtast, -1, 0.97)) {
            std::fprintf(stderr, "klangwerk: Abtastrate %g geht nicht\n", o.rate);
            return 1;
        }
    }
    // With several chips the sum is scaled down to leave headroom; loud passages can still reach
    // the limits in wandeln.
    r.gain = o.verstaerkung * (r.sid_count == 1 ? 1.0 : 0.7);
    r.faktor = o.faktor;
    // 32 taps per step; a factor too large for the longest filter is
    // caught before the product can overflow.
    r.n = o.faktor < 2 ? 1 : o.faktor > KW_MAX_TAPS / 32 ? KW_MAX_TAPS + 1 : 32 * o.faktor;
    if (r.n > KW_MAX_TAPS) {
        // A filter this long cannot be held; the factor is as unusable as a
        // rate the chips reject.
        std::fprintf(stderr, "klangwerk: Abtastrate %g geht nicht\n", o.rate);
        return 1;
    }
    fir_speicher.assign((size_t)r.n, 1.0f);
    ring_speicher.assign(2 * (size_t)r.n, 0.0f);
    if (o.faktor >= 2) fir_entwurf(o.rate, o.faktor, fir_speicher.data(), r.n);
    r.fir = fir_speicher.data();
    r.ring = ring_speicher.data();
    r.ring_pos = 0;
    r.phase = 0;
    r.s16 = o.s16;
    r.fein = o.fein;
    r.ausgabe = stdout;

    bool ende_gut = true;
    for (;;) {
        // One event is a time distance, an address and a value. The distance is rendered before
        // the register write, so the write takes effect at its own time.
        uint64_t d = 0;
        const Delta st = delta_lesen(d);
        if (st == Delta::ende) break;
        // render_cycles counts in int, so a larger distance cannot be passed on.
        if (st == Delta::kaputt || d > (uint64_t)INT_MAX) {
            std::fprintf(stderr, "klangwerk: Zeitabstand zu gross, Strom endet hier\n");
            break;
        }
        const int adresse = lies();
        // The end mark 0x7F has no value byte, but the distance before it still counts as sound.
        if (adresse == EOF || adresse == 0x7F) {
            ende_gut = render_cycles(r, (int)d);
            break;
        }
        const int wert = lies();
        // An event cut off before its value is dropped together with its distance.
        if (wert == EOF) break;
        if (!render_cycles(r, (int)d)) {
            ende_gut = false;
            break;
        }
        // Upper bits select the chip, the low five the register: 0x38 is chip 1, register 24.
        // Events for other chips or registers are ignored, though their time has already been
        // rendered.
        const int chip = adresse >> 5, reg = adresse & 0x1F;
        if (chip < r.sid_count && reg <= 24) sid_write(r.chip[chip], reg, (uint8_t)wert);
    }
    // Lets the sound ring on for half a second of chip time, 492624 cycles at the default clock,
    // unless a write has already failed.
    if (ende_gut && render_cycles(r, (int)std::floor(0.5 * k.cps))) std::fflush(stdout);
    return 0;
}
