// Model of the 6581/8580 sound interface chip (see sid.h).
#include "sid.h"

#include "runden.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifdef KLANGWERK_ABSTIMMUNG
#include <cstdio>
#include <cstdlib>
#endif

namespace {

constexpr int CHUNK_BLOCKS = 256; // analogue steps per pass of the voice loops
constexpr uint8_t GATE = 0x01, SYNC = 0x02, RING = 0x04, TEST = 0x08;
constexpr uint8_t ATTACK = 0, DECAY = 1, RELEASE = 2;
constexpr int PHASEN = 128; // kernel table phases per analogue step
constexpr double PI = 3.14159265358979323846;

// Attack times of the data sheet in microseconds at 1 MHz; decay and release
// take three times as long through the exponential counter. The envelope
// makes 256 rate-counter periods per attack, and the comparator matches one
// count after the period, so a period is t / 256 + 1/2 rounded up.
constexpr uint32_t ATTACK_US[16] = {2000,    8000,    16000,   24000,  38000,  56000,
                                    68000,   80000,   100000,  250000, 500000, 800000,
                                    1000000, 3000000, 5000000, 8000000};

struct Perioden {
    uint32_t p[16];
    constexpr Perioden() : p() {
        for (int i = 0; i < 16; ++i) p[i] = (2 * ATTACK_US[i] + 256 + 511) / 512;
    }
};
constexpr Perioden RATE;

// The exponential counter's period is set when the envelope counter passes
// these levels (in either direction), which bends decay and release into
// the chip's piecewise-exponential curve.
inline void exp_setzen(SidStimme& s) {
    switch (s.env) {
        case 0xFF: s.exp_periode = 1; break;
        case 0x5D: s.exp_periode = 2; break;
        case 0x36: s.exp_periode = 4; break;
        case 0x1A: s.exp_periode = 8; break;
        case 0x0E: s.exp_periode = 16; break;
        case 0x06: s.exp_periode = 30; break;
        case 0x00:
            s.exp_periode = 1;
            s.halt_null = 1;
            break;
        default: break;
    }
}

// One envelope step, when the rate counter has matched its period.
void env_schritt(SidStimme& s) {
    s.rate_zaehler = 0;
    if (s.zustand == ATTACK) {
        s.exp_zaehler = 0;
        // an attack that starts at the top goes straight on to decay
        if (s.env != 0xFF) s.env = (uint8_t)(s.env + 1);
        if (s.env == 0xFF) {
            s.zustand = DECAY;
            s.rate_periode = RATE.p[s.ad & 15];
        }
    } else {
        if (++s.exp_zaehler < s.exp_periode) return;
        s.exp_zaehler = 0;
        if (s.halt_null) return;
        if (s.zustand == DECAY) {
            if (s.env == (uint8_t)((s.sr >> 4) * 0x11)) return;
        }
        --s.env;
    }
    exp_setzen(s);
}

inline void env_takt(SidStimme& s) {
    // The rate counter is 15 bits wide and matches only on equality: a
    // period shortened below the current count runs the counter round once.
    s.rate_zaehler = (s.rate_zaehler + 1) & 0x7FFF;
    if (s.rate_zaehler == s.rate_periode) env_schritt(s);
}

// Noise output: eight taps of the shift register on output bits 11..4.
__attribute__((always_inline)) inline uint32_t rauschen(uint32_t l) {
    return ((l >> 9) & 0x800) | ((l >> 8) & 0x400) | ((l >> 5) & 0x200) | ((l >> 3) & 0x100) |
           ((l >> 2) & 0x080) | ((l << 1) & 0x040) | ((l << 3) & 0x020) | ((l << 4) & 0x010);
}

// Inverse of rauschen for the bits a combined waveform pulls low.
inline uint32_t rauschen_zurueck(uint32_t aus) {
    return ((aus & 0x800) << 9) | ((aus & 0x400) << 8) | ((aus & 0x200) << 5) |
           ((aus & 0x100) << 3) | ((aus & 0x080) << 2) | ((aus & 0x040) >> 1) |
           ((aus & 0x020) >> 3) | ((aus & 0x010) >> 4);
}
constexpr uint32_t RAUSCH_BITS =
    (1u << 20) | (1u << 18) | (1u << 14) | (1u << 11) | (1u << 9) | (1u << 5) | (1u << 2) | 1u;

// Selecting several waveforms ties their output lines together: a line
// stays high only where every selected source is high, and the lines pull
// on their neighbours through the resistance between them. A line that is
// high keeps its level by how far the weighted mean v of the lines around
// it (the weight falling off as exp(-distance / reichweite) and counting
// `oben` times more for the higher lines) stays above `schwelle`: fully
// when v exceeds it by half of `weich`, not at all when v falls short by as
// much, in proportion in between (weich 0: a sharp threshold). Lines
// outside `halten` never hold a level and count as low for their
// neighbours (the 6581's top line with triangle and sawtooth: its $30 has
// the same short peaks below 0x800 as below 0x1000). The 6581's lines pull
// much harder than the 8580's, and differently per combination.
// The parameters are fitted to the reference renders of the combined
// waveforms (level and shape of $30 $50 $60 $70); the 6581's $30 and $70
// were refitted through the fast method's per-cycle path by
// kopplung_fit.py (on the first half of the measured span, checked on the
// second: correlation $30 0.925 fitted, 0.925 held out). The 6581's $70 was
// fitted once more after the path lost its low-pass and took its read
// phase (ext_koeff, GENAU_VOR), with its level free: 0.953 fitted, 0.916
// held out. Its lines kept high then reach only 0.547 of a single
// waveform's level: without the low-pass the spikes come through at full
// height, 5.2 dB above the reference's with the full level.
struct Kopplungsmodell {
    double reichweite, schwelle, oben, weich;
    uint32_t halten;
    double pegel = 1.0; // level of a line kept high, against a single waveform's
};
// [model][combination: 0 $30, 1 $50, 2 $60, 3 $70]
constexpr Kopplungsmodell KOPPLUNG[2][4] = {
    {{1.701, 0.933, 0.05, 0.09, 0x7FF},
     {4.0, 0.70, 1.0, 0.0, 0xFFF},
     {5.0, 0.95, 3.0, 0.4, 0xFFF},
     {4.319, 0.924, 2.108, 0.0, 0xFFF, 0.547}},
    {{2.5, 0.60, 3.0, 0.0, 0xFFF},
     {2.5, 0.60, 3.0, 0.0, 0xFFF},
     {2.5, 0.60, 3.0, 0.0, 0xFFF},
     {2.5, 0.60, 3.0, 0.0, 0xFFF}},
};

struct Kombitabellen {
    uint16_t t[2][4][4096];
    Kombitabellen() {
        for (int m = 0; m < 2; ++m)
            for (int k = 0; k < 4; ++k) {
                Kopplungsmodell p = KOPPLUNG[m][k];
#ifdef KLANGWERK_ABSTIMMUNG
                // tuning build only (tools/klangwerk/kopplung_fit.py): the
                // parameters from the environment, KW_K<model>_<combination>
                {
                    char nm[16];
                    std::snprintf(nm, sizeof nm, "KW_K%d_%d", m, k);
                    if (const char* e = std::getenv(nm)) {
                        unsigned h = p.halten;
                        std::sscanf(e, "%lf,%lf,%lf,%lf,%x,%lf", &p.reichweite, &p.schwelle,
                                    &p.oben, &p.weich, &h, &p.pegel);
                        p.halten = h;
                    }
                }
#endif
                double w[12][12];
                for (int i = 0; i < 12; ++i) {
                    double summe = 0.0;
                    for (int j = 0; j < 12; ++j) {
                        w[i][j] =
                            std::exp(-std::abs(i - j) / p.reichweite) * (j > i ? p.oben : 1.0);
                        summe += w[i][j];
                    }
                    for (int j = 0; j < 12; ++j) w[i][j] /= summe;
                }
                for (uint32_t x0 = 0; x0 < 4096; ++x0) {
                    const uint32_t x = x0 & p.halten;
                    double aus = 0.0;
                    for (int i = 0; i < 12; ++i) {
                        if (!((x >> i) & 1)) continue;
                        double v = 0.0;
                        for (int j = 0; j < 12; ++j) v += w[i][j] * (double)((x >> j) & 1);
                        double anteil = v > p.schwelle ? 1.0 : 0.0;
                        if (p.weich > 0.0)
                            anteil = std::min(1.0, std::max(0.0, (v - p.schwelle) / p.weich + 0.5));
                        aus += anteil * (double)(1u << i);
                    }
                    t[m][k][x0] = (uint16_t)std::lround(aus * p.pegel);
                }
            }
    }
};
const Kombitabellen KOMBI;

// x: the selected sources ANDed; w: the waveform bits (3, 5, 6 or 7).
constexpr int KOMBI_NR[8] = {0, 0, 0, 0, 0, 1, 2, 3};
inline uint32_t kombiniert(uint32_t x, SidModell m, int w) { return KOMBI.t[m][KOMBI_NR[w]][x]; }

inline uint32_t welle(const SidStimme& s, uint32_t ring_msb, SidModell m) {
    const uint32_t a = s.acc;
    const uint32_t saw = a >> 12;
    uint32_t tri_msb = a;
    if (s.ctrl & RING) tri_msb ^= ring_msb;
    // with the sawtooth selected the triangle's lines get the accumulator
    // unmirrored
    const uint32_t tri = (((tri_msb & 0x800000) && !(s.ctrl & 0x20) ? ~a : a) >> 11) & 0xFFF;
    const uint32_t pul = ((s.ctrl & TEST) || saw >= s.pw) ? 0xFFF : 0;
    switch (s.ctrl >> 4) {
        case 0x1: return tri;
        case 0x2: return saw;
        case 0x3: return kombiniert(saw & tri, m, 3);
        case 0x4: return pul;
        case 0x5: return kombiniert(pul & tri, m, 5);
        case 0x6: return kombiniert(pul & saw, m, 6);
        case 0x7: return kombiniert(pul & saw & tri, m, 7);
        case 0x8: return rauschen(s.lfsr);
        case 0x9: return rauschen(s.lfsr) & tri;
        case 0xA: return rauschen(s.lfsr) & saw;
        case 0xB: return rauschen(s.lfsr) & saw & tri;
        case 0xC: return rauschen(s.lfsr) & pul;
        case 0xD: return rauschen(s.lfsr) & pul & tri;
        case 0xE: return rauschen(s.lfsr) & pul & saw;
        case 0xF: return rauschen(s.lfsr) & pul & saw & tri;
        default: return 0;
    }
}

// The same with the waveform choice known at compile time; `ring` is the
// source voice's accumulator when ring modulation is on, else 0.
template <int W>
inline uint32_t welle_w(uint32_t a, uint32_t pw, uint32_t lfsr, bool test, SidModell m,
                        uint32_t ring = 0) {
    const uint32_t saw = a >> 12;
    uint32_t x = 0xFFF;
    if (W & 1) x &= ((((a ^ ring) & 0x800000) && !(W & 2) ? ~a : a) >> 11) & 0xFFF;
    if (W & 2) x &= saw;
    if (W & 4) x &= (test || saw >= pw) ? 0xFFF : 0;
    if (W & 8) return rauschen(lfsr) & x;
    if (W == 0) return 0;
    if (W == 1 || W == 2 || W == 4) return x;
    return kombiniert(x, m, W & 7);
}

inline void rausch_schieben(SidStimme& s, SidModell m, uint32_t ring_msb) {
    // With noise combined with another waveform, the low output bits are
    // written back into the register before it shifts.
    if ((s.ctrl & 0x80) && (s.ctrl & 0x70)) {
        const uint32_t aus = welle(s, ring_msb, m);
        s.lfsr &= ~(RAUSCH_BITS & ~rauschen_zurueck(aus));
    }
    const uint32_t bit = ((s.lfsr >> 22) ^ (s.lfsr >> 17)) & 1;
    s.lfsr = ((s.lfsr << 1) | bit) & 0x7FFFFF;
}

// Filter curves. Each model's cutoff frequency f0 and quality Q as functions
// of the 11-bit cutoff value FC and the 4-bit resonance, at the filter
// scale 0.97 the renderer uses; other scales move the cutoff in proportion.
//
// 8580: the cutoff rises in a straight line with FC (data sheet: 30 Hz to
// 12 kHz; fitted to the reference renders of the cutoff sweep: 6.1 Hz per
// step), and at FC 0 the integrators get no current at all, so the filter
// shuts. Q grows by a constant factor per resonance step (fitted to the
// resonance renders: 0.69 at 0, 2.6 at 15), its damping falls a little
// with the cutoff (1/Q 0.0167 lower per kHz) and is higher at the lowest
// few FC values. The values are those of the block-rate filter step below,
// whose own warping the fit includes.
//
// 6581: measured chips keep a flat floor of about 250-300 Hz at low FC and
// rise steeply only past FC 512, towards 15-20 kHz at the top. The knots
// give the small-signal curve, its resonance (which on this chip also pulls
// the cutoff up at middle FC), the output gains and the strength of the
// integrators' square-law current on large swings below (VCR_...). Knots
// and current were fitted together to the reference renders of the cutoff
// sweep and the resonance streams (tools/klangwerk/abstimmung.py); the
// knots are interpolated in log frequency over FC and linearly over
// resonance between 0, 8 and 15 (f0, Q and strength in their logarithm).
struct Knoten6581 {
    double fc;
    double f0[3]; // Hz at resonance 0, 8, 15
    double q[3];
    double hp_db; // high-pass output gain (dB against the direct path)
    double k[3];  // strength of the large-signal current at resonance 0, 8, 15
};
constexpr Knoten6581 KNOTEN_6581[] = {
#include "sid_6581_knoten.inc"
};
constexpr int N_KNOTEN_6581 = sizeof(KNOTEN_6581) / sizeof(KNOTEN_6581[0]);

// A build with KLANGWERK_ABSTIMMUNG takes the fitted values from the
// environment (KW_NAME), for the fitting script tools/klangwerk/abstimmung.py;
// the product build uses the constants as they stand.
#ifdef KLANGWERK_ABSTIMMUNG
double abst(const char* name, double wert) {
    char n[64];
    std::snprintf(n, sizeof n, "KW_%s", name);
    const char* e = std::getenv(n);
    return e ? std::atof(e) : wert;
}
const Knoten6581* knoten_6581() {
    static Knoten6581 k[N_KNOTEN_6581];
    static bool fertig = false;
    if (!fertig) {
        for (int i = 0; i < N_KNOTEN_6581; ++i) {
            k[i] = KNOTEN_6581[i];
            char n[32];
            for (int j = 0; j < 3; ++j) {
                std::snprintf(n, sizeof n, "F%d_%d", (int)k[i].fc, j);
                k[i].f0[j] = abst(n, k[i].f0[j]);
                std::snprintf(n, sizeof n, "Q%d_%d", (int)k[i].fc, j);
                k[i].q[j] = abst(n, k[i].q[j]);
            }
            std::snprintf(n, sizeof n, "HP%d", (int)k[i].fc);
            k[i].hp_db = abst(n, k[i].hp_db);
            for (int j = 0; j < 3; ++j) {
                std::snprintf(n, sizeof n, "KS%d_%d", (int)k[i].fc, j);
                k[i].k[j] = abst(n, k[i].k[j]);
            }
        }
        fertig = true;
    }
    return k;
}
#else
constexpr double abst(const char*, double wert) { return wert; }
constexpr const Knoten6581* knoten_6581() { return KNOTEN_6581; }
#endif

// The 6581's integrators are op-amps whose input resistor is an MOS
// transistor with its gate at the FC DAC's voltage. For small signals it
// acts as the resistor of the knot curve above; when an integrator's input
// swings far below its resting level (the sharp edge of a sawtooth, the
// large swings of a strong resonance) the transistor's overdrive grows with
// the swing and so does its current, with the square of the swing beyond a
// threshold, as in the square law of an MOS transistor. The filter speeds
// up for those moments: the edge passes fast, the ringing after it is
// distorted, and at high resonance the response widens into the broad hump
// of the measured chips. The threshold (in units of one voice's full
// swing) rises a little with FC (the gate voltage follows the DAC) and
// moves with the integrator's output, which its op-amp's input follows
// through the op-amp's finite gain. The current stops growing once the
// swing passes the threshold by about one full swing (the transistor's
// overdrive is bounded by the supply).
//
// The strength is not the same everywhere: the knots scale it per FC and
// resonance. The reference renders show why a common strength cannot do:
// at FC 512 resonance 8 the low-pass peaks at 241 Hz but stays within 3 dB
// of its passband up to 866 Hz, its band-pass is flat from 300 to 450 Hz;
// followed cycle by cycle after the sawtooth's edge, the first swing is
// fast (a half period of 1.3 ms) and the ringing after it slow (2.1-2.5 ms)
// and damped hard. A current strong enough for that hump at resonance 8
// rings far too long at resonance 15 and at the other FC values, so the fit
// gives resonance 8 at FC 512 almost twice the common strength and the top
// resonance less. Common strength, threshold, its rise, pull and bound are
// fitted together with the knots (a random search over the figures of the
// reference renders, their response shape, and how far each figure stays
// from its limit when the response tilts a little).
constexpr double VCR_K_6581 = 0.26666;        // current per (full swing)^2, in units of w
constexpr double VCR_SCHWELLE_6581 = -0.5042; // threshold at FC 0
constexpr double VCR_JE_FC_6581 = 0.074156;   // its rise from FC 0 to FC 2048
constexpr double VCR_ZUG_6581 = -0.1197;      // its pull by the integrator's output
constexpr double VCR_DECKE_6581 = 1.0383;     // bound of t: the current's own limit
constexpr double VOLLER_HUB = 4095.0 * 255.0; // one voice's full swing in mixer units

// Output gains of the 6581's low-pass and band-pass against the direct path
// (both rise a little with the resonance), and the part of the filter input
// that leaks into the band-pass and high-pass outputs (the floor their
// responses keep far from the cutoff); fitted like the knots.
constexpr double LP_DB_6581 = -1.6555, LP_DB_JE_RES_6581 = 0.10091;
constexpr double BP_DB_6581 = -3.6026, BP_DB_JE_RES_6581 = 0.13033;
constexpr float LECK_BP_6581 = 0.12796f, LECK_HP_6581 = 0.028656f;

struct FilterWerte {
    double f0, q;
    double lp_db, bp_db, hp_db; // output gains against the direct path
    double staerke;             // of the 6581's large-signal current
};

FilterWerte kurve(SidModell m, uint32_t fc, int res) {
    fc &= 0x7FF;
    if (m == SID_8580) {
        if (fc == 0) return {0.0, 0.69, 0.0, 0.0, 0.0, 0.0};
        const double f0 = 12.0 + 6.1 * fc;
        double d = 1.0 / (0.69 * std::exp2(0.127 * res)) - 0.0167 * f0 / 1000.0 +
                   0.17 * std::exp(-(double)fc / 10.0);
        // the high-pass output loses some of its top at high cutoffs
        const double hp_db = std::max(-3.5, -2.5 * std::pow(fc / 1024.0, 1.5));
        return {f0, 1.0 / std::max(d, 0.05), 0.0, 0.0, hp_db, 0.0};
    }
    int i = 0;
    const Knoten6581* kn = knoten_6581();
    while (i + 2 < N_KNOTEN_6581 && kn[i + 1].fc <= fc) ++i;
    const Knoten6581& a = kn[i];
    const Knoten6581& b = kn[i + 1];
    const double u = std::min(1.0, std::max(0.0, (fc - a.fc) / (b.fc - a.fc)));
    // resonance: between the columns 0-8 or 8-15
    const int j = res < 8 ? 0 : 1;
    const double v = res < 8 ? res / 8.0 : (res - 8) / 7.0;
    auto zeile = [&](const double* x, bool logarithmisch) {
        const double lo = logarithmisch ? std::log(x[j]) : x[j];
        const double hi = logarithmisch ? std::log(x[j + 1]) : x[j + 1];
        return lo + v * (hi - lo);
    };
    const double f0 = std::exp(zeile(a.f0, true) + u * (zeile(b.f0, true) - zeile(a.f0, true)));
    const double q = std::exp(zeile(a.q, true) + u * (zeile(b.q, true) - zeile(a.q, true)));
    const double k = std::exp(zeile(a.k, true) + u * (zeile(b.k, true) - zeile(a.k, true)));
    return {f0,
            q,
            abst("LP_DB", LP_DB_6581) + abst("LP_DB_RES", LP_DB_JE_RES_6581) * res,
            abst("BP_DB", BP_DB_6581) + abst("BP_DB_RES", BP_DB_JE_RES_6581) * res,
            a.hp_db + u * (b.hp_db - a.hp_db),
            k};
}

void filter_koeff(Sid& s) {
    const double fa = s.takt / SID_BLOCK;
    const FilterWerte k = kurve(s.modell, s.fc, s.res_filt >> 4);
    double f = k.f0 * s.filter_skala / 0.97;
    if (f > 0.2 * fa) f = 0.2 * fa;
    // The step  lp += w bp; hp = in - lp - d bp; bp += w hp  has its poles
    // at the angle of w = 2 sin(pi f / fa) and the radius sqrt(1 - w d):
    // d is chosen so that the decay matches the analogue filter's.
    const double theta = 2.0 * PI * f / fa;
    const double w = 2.0 * std::sin(theta / 2.0);
    s.w_filter = (float)w;
    s.daempfung = w > 0.0 ? (float)((1.0 - std::exp(-theta / k.q)) / w) : (float)(1.0 / k.q);
    s.g_lp = (float)std::pow(10.0, k.lp_db / 20.0);
    s.g_bp = (float)std::pow(10.0, k.bp_db / 20.0);
    s.g_hp = (float)std::pow(10.0, k.hp_db / 20.0);
    s.vcr_k = 0.0f;
    if (s.modell == SID_6581) {
        // Each integrator adds  -k t^2  to its step w v, where
        // t = g - v / H - zug * out / H  (H: one voice's full swing) when
        // positive: nothing for small signals. k is the common strength
        // times the knots' strength at this FC and resonance. t is bounded by
        // the current's own limit and so that the step never exceeds the one
        // at 0.2 of the analogue rate, which keeps the filter stable on any
        // input.
        const double kk = abst("K", VCR_K_6581) * k.staerke * s.filter_skala / 0.97;
        const double w_max = 2.0 * std::sin(PI * 0.2);
        s.vcr_k = (float)(kk * VOLLER_HUB);
        s.vcr_g = (float)(abst("G", VCR_SCHWELLE_6581) +
                          abst("GFC", VCR_JE_FC_6581) * (double)(s.fc & 0x7FF) / 2048.0);
        s.vcr_ab = (float)(abst("ZUG", VCR_ZUG_6581) / VOLLER_HUB);
        s.vcr_tmax =
            (float)std::min(abst("TCAP", VCR_DECKE_6581), std::max(0.0, (w_max - w) / (2.0 * kk)));
    }
}

void ext_koeff(Sid& s) {
    const double fa = s.takt / SID_BLOCK;
    // The board's output stage: a low-pass and a high-pass near 16 Hz
    // (coupling capacitor), both first order. The blocks take the low-pass
    // at 16 kHz: their values are held for SID_BLOCK cycles, and the steps of
    // the held values need that corner, or they alias into the band (with
    // 25-35 kHz the 6581 band-pass at FC 2047 measures 1.5 dB too low). The
    // per-cycle path has no low-pass: calibrated with
    // tools/klangwerk/ausgang_kalibrieren.py against the reference renders
    // of the combined waveforms $30 $50 $60 of both models and the 8580's
    // $70, together with the read phase GENAU_VOR, the samples see the
    // per-cycle values unsmoothed (sum of 1 - r over those seven at the
    // phase 0.6: 35 kHz 0.2905, 70 kHz 0.2672, 200 kHz 0.2374, none 0.2352;
    // 35 kHz at the phase 0, before, 0.2909). The single waveforms, which do
    // not take this path in the product, hardly care (6581 saw, pulse, tri
    // on the path: 0.9986 0.9994 0.9993 before, 0.9985 0.9992 0.9989 now).
    double f_lp = 0.0; // none
#ifdef KLANGWERK_ABSTIMMUNG
    if (const char* e = std::getenv("KW_LP")) f_lp = std::atof(e);
#endif
    s.a_ext_lp = (float)(1.0 - std::exp(-2.0 * PI * 16000.0 / fa));
    s.a_ext_hp = (float)(1.0 - std::exp(-2.0 * PI * 16.0 / fa));
    // the same stages a cycle at a time, for the per-cycle path
    s.a_zyk_lp = f_lp > 0.0 ? (float)(1.0 - std::exp(-2.0 * PI * f_lp / s.takt)) : 1.0f;
    s.a_zyk_hp = (float)(1.0 - std::exp(-2.0 * PI * 16.0 / s.takt));
}

void modell_werte(Sid& s) {
    // Volume-register samples: the volume stage multiplies the mixer's
    // offset with everything else, so writing the volume alone is heard.
    // A voice adds (waveform - null_welle) * envelope: idle voices add
    // nothing, voices held with the test bit and no waveform at full
    // envelope pull the offset down. Offsets and zero levels are fitted to
    // the reference renders of the volume-register streams (toggle 0/15:
    // -19.8 dBFS on the 6581, -9.6 dBFS on the 8580; with three voices held
    // at full envelope 0.29 and 0.47 of that).
    const float voll = 2048.0f * 255.0f;
    if (s.modell == SID_6581) {
        s.null_welle = 883;
        s.dc_mixer = 1.81f * voll;
    } else {
        s.null_welle = 2135;
        s.dc_mixer = 5.9f * voll;
    }
    // One voice at full envelope swings about +-3950 (a sawtooth at
    // -23.3 dBFS, as in the reference renders of the single waveforms).
    s.skala = 3950.0f / voll;
}

// The filter for n blocks of input sf; fo gets the summed outputs. The
// state-variable filter step  lp += w bp; hp = in - lp - d bp; bp += w hp
// is linear in (lp, bp): two steps at once as one matrix keep the
// dependency chain short; the outputs of the step in between come from the
// same state beside it. With VCR (the 6581) each integrator also draws its
// large-signal current -k t^2 (see filter_koeff) where t > 0; that happens
// only on large negative swings, so each pair of steps is checked beside the
// chain and only a pair where some t is positive is taken again one step at
// a time with the current, from the same state.
template <bool VCR>
void filter_lauf(const Sid& s, const int32_t* sf, int n, float* fo, float& lp_, float& bp_,
                 float& hp_, float g_lp, float g_bp, float g_hp, float leck) {
    constexpr float je = 1.0f / SID_BLOCK;
    const float w = s.w_filter, dmp = s.daempfung;
    const float a22 = 1.0f - w * (w + dmp), wd = w + dmp;
    const float m11 = 1.0f - w * w, m12 = w * (1.0f + a22), m22 = a22 * a22 - w * w;
    const float b1 = w * w, b2 = a22 * w;
    const float g = s.vcr_g, ab = s.vcr_ab, kv = s.vcr_k, tmax = s.vcr_tmax;
    constexpr float a = (float)(1.0 / VOLLER_HUB);
    // an integrator's step for input v and its output aus
    auto strom = [=](float v, float aus) {
        float i = w * v;
        if (VCR) {
            float t = g - a * v - ab * aus;
            if (t > 0.0f) {
                t = std::min(t, tmax);
                i -= kv * t * t;
            }
        }
        return i;
    };
    auto einzeln = [&](float in, float& lp, float& bp, float& hp) {
        lp += strom(bp, lp);
        hp = in - lp - dmp * bp;
        bp += strom(hp, bp);
        return g_lp * lp + g_bp * bp + g_hp * hp + leck * in;
    };
    float lp = lp_, bp = bp_, hp = hp_;
    int b = 0;
    for (; b + 1 < n; b += 2) {
        const float in0 = (float)sf[b] * je, in1 = (float)sf[b + 1] * je;
        const float lp1 = lp + w * bp;
        const float bp1 = a22 * bp - w * lp + w * in0;
        const float hp1 = in0 - lp - wd * bp;
        const float hp2 = in1 - lp1 - wd * bp1;
        if (VCR) {
            // t of both integrators in both steps: lp's from bp and lp before
            // its step, bp's from hp and bp before its step
            const float t = std::max(std::max(g - a * bp - ab * lp, g - a * bp1 - ab * lp1),
                                     std::max(g - a * hp1 - ab * bp, g - a * hp2 - ab * bp1));
            if (t > 0.0f) {
                fo[b] = einzeln(in0, lp, bp, hp);
                fo[b + 1] = einzeln(in1, lp, bp, hp);
                continue;
            }
        }
        const float lp2 = m11 * lp + m12 * bp + b1 * in0;
        const float bp2 = m22 * bp - m12 * lp + b2 * in0 + w * in1;
        fo[b] = g_lp * lp1 + g_bp * bp1 + g_hp * hp1 + leck * in0;
        fo[b + 1] = g_lp * lp2 + g_bp * bp2 + g_hp * hp2 + leck * in1;
        lp = lp2;
        bp = bp2;
        hp = hp2;
    }
    for (; b < n; ++b) fo[b] = einzeln((float)sf[b] * je, lp, bp, hp);
    lp_ = lp;
    bp_ = bp;
    hp_ = hp;
}

// Analogue stage for n finished blocks: mixer, filter, volume, output
// stage. The values go into the history ring.
void analog_bloecke(Sid& s, const int32_t* sd, const int32_t* sf, int n) {
    float lp = s.lp, bp = s.bp, hp = s.hp, elp = s.ext_lp, ehp = s.ext_hp;
    const float alp = s.a_ext_lp, ahp = s.a_ext_hp;
    // The filter's summing stage inverts: its output is the negated sum of
    // the selected outputs (and on the 6581 of the leaking input). The
    // chip's integrators invert too, so its band-pass node carries -bp of
    // the step below while its low-pass (inverted twice) carries lp: the
    // band-pass output, with its leak, comes out with the direct path's
    // sign (as the reference renders show on both models; it matters where
    // the band-pass is mixed with the low-pass or high-pass).
    const bool alt = s.modell == SID_6581;
    const float g_lp = (s.mode_vol & 0x10) ? -s.g_lp : 0.0f;
    const float g_bp = (s.mode_vol & 0x20) ? s.g_bp : 0.0f;
    const float g_hp = (s.mode_vol & 0x40) ? -s.g_hp : 0.0f;
    const float leck = alt ? (s.mode_vol & 0x20 ? (float)abst("LECK_BP", LECK_BP_6581) : 0.0f) -
                                 (s.mode_vol & 0x40 ? (float)abst("LECK_HP", LECK_HP_6581) : 0.0f)
                           : 0.0f;
    const float vol = (float)(s.mode_vol & 15) * (1.0f / 15.0f) * s.skala;
    const float dc = s.dc_mixer;
    constexpr float je = 1.0f / SID_BLOCK;
    float fo[CHUNK_BLOCKS + 1];
    if (s.filter_an) {
        if (s.vcr_k > 0.0f)
            filter_lauf<true>(s, sf, n, fo, lp, bp, hp, g_lp, g_bp, g_hp, leck);
        else
            filter_lauf<false>(s, sf, n, fo, lp, bp, hp, g_lp, g_bp, g_hp, leck);
    } else {
        for (int b = 0; b < n; ++b) fo[b] = (float)sf[b] * je;
    }
    float* h = s.hist.data();
    const uint32_t hm = s.hist_maske;
    uint64_t nr = s.analog_nr;
    if (s.ext_an) {
        const float klp = 1.0f - alp, khp = 1.0f - ahp;
        for (int b = 0; b < n; ++b) {
            const float x = ((float)sd[b] * je + fo[b] + dc) * vol;
            elp = klp * elp + alp * x;
            ehp = khp * ehp + ahp * elp;
            h[nr++ & hm] = elp - ehp;
        }
    } else {
        for (int b = 0; b < n; ++b) h[nr++ & hm] = ((float)sd[b] * je + fo[b] + dc) * vol;
    }
    s.lp = lp;
    s.bp = bp;
    s.hp = hp;
    s.ext_lp = elp;
    s.ext_hp = ehp;
    s.analog_nr = nr;
}

// What a voice takes from its source voice and gives to the voice it drives,
// within one pass: accumulator values at each block's middle (for ring
// modulation) and the pass cycles at which the top bit rose (for sync).
struct Kopplung {
    const uint32_t* ring; // source's middles, or nullptr
    const int* sync;      // source's rises, or nullptr
    int n_sync;
    uint32_t* mitte; // own middles
    int* steig;      // own rises, or nullptr when nobody syncs to us
    int n_steig;
};
constexpr int MAX_STEIG = 8; // a rise takes at least 256 cycles

// Per-cycle voice loop for a voice that depends on no other voice (no sync,
// no ring modulation), used by the resampling method, which filters the
// analogue values properly and so gains from the average over every cycle
// of a block. The waveform choice W is fixed and the state lives in
// registers; each cycle's output is added into the sum of its block, and
// `pos` is the position inside the first block.
//
// With ZYKLUS (the fast method's exact voices, see laufen) each cycle's
// output goes to sums[c] on its own, for the per-cycle path.
template <int W, bool ZYKLUS = false>
void stimme_lauf(SidStimme& o, SidModell m, int k, int pos, int32_t* sums, int32_t nw, bool hoeren,
                 Kopplung*) {
    // hot state in locals; the rare events (envelope step, noise shift) go
    // through the record
    uint32_t acc = o.acc, rz = o.rate_zaehler, rp = o.rate_periode;
    int32_t env = o.env;
    const bool test = o.ctrl & TEST;
    const uint32_t inc = test ? 0 : o.freq, pw = o.pw;
    int32_t blk = 0;
    int bi = 0;
    for (int c = 0; c < k; ++c) {
        const uint32_t alt = acc;
        acc = (alt + inc) & 0xFFFFFF;
        if ((~alt & acc) & 0x080000) {
            o.acc = acc;
            rausch_schieben(o, m, 0);
        }
        rz = (rz + 1) & 0x7FFF;
        if (rz == rp) {
            env_schritt(o);
            rz = 0;
            rp = o.rate_periode;
            env = o.env;
        }
        if (ZYKLUS) {
            sums[c] += ((int32_t)welle_w<W>(acc, pw, o.lfsr, test, m) - nw) * env;
            continue;
        }
        if (hoeren) blk += ((int32_t)welle_w<W>(acc, pw, o.lfsr, test, m) - nw) * env;
        if (++pos == SID_BLOCK) {
            sums[bi++] += blk;
            blk = 0;
            pos = 0;
        }
    }
    if (!ZYKLUS && pos) sums[bi] += blk;
    o.acc = acc;
    o.rate_zaehler = rz;
}

// Cycles from accumulator value acc until bit 19 next rises.
inline uint32_t rausch_bis(uint32_t acc, uint32_t inc) {
    if (!inc) return 0x7FFFFFFF;
    uint32_t weg = (0x80000 - (acc & 0xFFFFF)) & 0xFFFFF;
    if (!weg) weg = 0x100000;
    return (weg + inc - 1) / inc;
}

// Cycles from accumulator value acc until the top bit next rises.
inline uint32_t msb_bis(uint32_t acc, uint32_t inc) {
    if (!inc) return 0xFFFFFFFF;
    uint32_t weg = (0x800000 - acc) & 0xFFFFFF;
    if (!weg) weg = 0x1000000;
    return (weg + inc - 1) / inc;
}

// A voice jumping from event to event, for the fast and interpolating
// methods: the accumulator advances by freq times the cycles, the envelope
// and the noise register move only when their counters say so, and the
// waveform is taken once per block (after its third cycle) for the whole
// block. These methods sample the analogue values without further
// filtering, so the average over a block would buy them little; this is
// what makes them fast. Sync and ring modulation come in through `kp`.

// A run of nb blocks without an event in stimme_punkt: the waveform at each
// block's middle times the envelope into the block sums. For a voice that
// neither drives nor follows another (the common case) the loop is plain
// integer steps: the accumulator's 24 bits are the low bits of a 32-bit
// count, so the compiler runs the blocks in vector lanes...
template <int W>
void lauf_frei(uint32_t mitte, uint32_t inc, uint32_t nb, uint32_t pw, uint32_t lfsr, bool test,
               SidModell m, int32_t nw, int32_t env_s, int32_t* z) {
    const uint32_t schritt = SID_BLOCK * inc;
    uint32_t u = mitte;
    for (uint32_t b = 0; b < nb; ++b, u += schritt)
        z[b] += ((int32_t)welle_w<W>(u & 0xFFFFFF, pw, lfsr, test, m) - nw) * env_s;
}

// ...and the plain form with everything, also for a voice that hands its
// middles on or takes its source's for ring modulation (with Sid::schlicht
// every voice, which the tests compare with lauf_frei).
template <int W>
void lauf_gekoppelt(uint32_t mitte, uint32_t inc, uint32_t nb, uint32_t pw, uint32_t lfsr,
                    bool test, SidModell m, int32_t nw, int32_t env_s, bool hoeren, uint32_t* mo,
                    const uint32_t* rq, int32_t* z) {
    for (uint32_t b = 0; b < nb; ++b) {
        if (mo) mo[b] = mitte;
        if (hoeren)
            z[b] += ((int32_t)welle_w<W>(mitte, pw, lfsr, test, m, rq ? rq[b] : 0) - nw) * env_s;
        mitte = (mitte + SID_BLOCK * inc) & 0xFFFFFF;
    }
}

template <int W, bool SCHLICHT = false>
void stimme_punkt(SidStimme& o, SidModell m, int k, int p, int32_t* sums, int32_t nw, bool hoeren,
                  Kopplung* kp) {
    uint32_t acc = o.acc;
    int32_t env = o.env;
    const bool test = o.ctrl & TEST;
    const uint32_t inc = test ? 0 : o.freq, pw = o.pw;
    uint32_t env_bis = (o.rate_periode - o.rate_zaehler) & 0x7FFF;
    if (!env_bis) env_bis = 0x8000;
    // An envelope held at zero, or in decay at the sustain level, keeps its
    // value through every step (env_schritt returns before it changes it),
    // and nothing within a pass can change that: its steps need not end a
    // run of blocks, they are taken after it. Held notes and released
    // voices with short rates otherwise step every few blocks.
    const bool fest = !SCHLICHT && o.zustand != ATTACK &&
                      (o.halt_null || (o.zustand == DECAY && o.env == (o.sr >> 4) * 0x11));
    uint32_t rausch = rausch_bis(acc, inc);
    const uint32_t* rq = kp ? kp->ring : nullptr;
    const int* sq = kp ? kp->sync : nullptr;
    const int sn = sq ? kp->n_sync : 0;
    int si = 0;
    int naechster_sync = sn > 0 ? sq[0] : INT32_MAX;
    uint32_t* mo = kp ? kp->mitte : nullptr;
    int* so = kp ? kp->steig : nullptr;
    int son = 0;
    uint32_t msb = so ? msb_bis(acc, inc) : 0xFFFFFFFF;
    int32_t blk = 0;
    int bi = 0;
    constexpr int MITTE = SID_BLOCK / 2 + 1;
    // one cycle (number c of the pass) with every check
    auto takt = [&](int c) {
        acc = (acc + inc) & 0xFFFFFF;
        if (!--rausch) {
            o.acc = acc;
            rausch_schieben(o, m, 0);
            rausch = rausch_bis(acc, inc);
        }
        if (so && !--msb) {
            if (son < MAX_STEIG) so[son++] = c;
            msb = msb_bis(acc, inc);
        }
        if (c == naechster_sync) {
            // hard sync: the source's top bit rose in this cycle
            acc = 0;
            rausch = rausch_bis(0, inc);
            if (so) msb = msb_bis(0, inc);
            naechster_sync = ++si < sn ? sq[si] : INT32_MAX;
        }
        if (!--env_bis) {
            env_schritt(o);
            env_bis = o.rate_periode;
            env = o.env;
        }
        ++p;
        if (p == MITTE) {
            if (mo) mo[bi] = acc;
            if (hoeren)
                blk = ((int32_t)welle_w<W>(acc, pw, o.lfsr, test, m, rq ? rq[bi] : 0) - nw) * env *
                      SID_BLOCK;
        }
        if (p == SID_BLOCK) {
            if (hoeren) sums[bi] += blk;
            ++bi;
            blk = 0;
            p = 0;
        }
    };
    int c = 0;
    for (; c < k && p != 0; ++c) takt(c);
    // whole blocks without an event in them in one go
    while (c + SID_BLOCK <= k) {
        // a run of blocks before the next envelope step (unless the
        // envelope is held), rise, sync reset or (for a noise waveform)
        // noise shift
        uint32_t nb = (uint32_t)(k - c) / SID_BLOCK;
        if (!fest) nb = std::min(nb, (env_bis - 1) / SID_BLOCK);
        if (so) nb = std::min(nb, (msb - 1) / SID_BLOCK);
        if (naechster_sync != INT32_MAX)
            nb = std::min(nb, (uint32_t)(naechster_sync - c) / SID_BLOCK);
        if (W & 8) nb = std::min(nb, (rausch - 1) / SID_BLOCK);
        if (nb > 0) {
            const uint32_t start = acc;
            const int32_t env_s = env * SID_BLOCK;
            const uint32_t mitte = (acc + MITTE * inc) & 0xFFFFFF;
            // the noise register does not move inside the run
            const uint32_t lfsr = o.lfsr;
            if (SCHLICHT || mo || rq)
                lauf_gekoppelt<W>(mitte, inc, nb, pw, lfsr, test, m, nw, env_s, hoeren,
                                  mo ? mo + bi : nullptr, rq ? rq + bi : nullptr, sums + bi);
            else if (hoeren)
                lauf_frei<W>(mitte, inc, nb, pw, lfsr, test, m, nw, env_s, sums + bi);
            bi += (int)nb;
            const uint32_t lang = nb * SID_BLOCK;
            acc = (acc + lang * inc) & 0xFFFFFF;
            // shifts the output does not show: only their number counts
            while (rausch <= lang) {
                const uint32_t a_s = (start + rausch * inc) & 0xFFFFFF;
                o.acc = a_s;
                rausch_schieben(o, m, 0);
                rausch += rausch_bis(a_s, inc);
            }
            rausch -= lang;
            // the held envelope's steps within the run, in order
            uint32_t rest = lang;
            if (fest)
                while (env_bis <= rest) {
                    rest -= env_bis;
                    env_schritt(o);
                    env_bis = o.rate_periode;
                }
            env_bis -= rest;
            if (so) msb -= lang;
            c += (int)lang;
            continue;
        }
        if (env_bis > SID_BLOCK && msb > SID_BLOCK && naechster_sync >= c + SID_BLOCK) {
            // At most one noise shift falls into a block (bit 19 takes at
            // least 16 cycles per round); it happens before or after the
            // middle.
            const uint32_t mitte = (acc + MITTE * inc) & 0xFFFFFF;
            uint32_t r = rausch;
            auto schieben = [&]() {
                const uint32_t a_s = (acc + r * inc) & 0xFFFFFF;
                o.acc = a_s;
                rausch_schieben(o, m, 0);
                r += rausch_bis(a_s, inc);
            };
            if (r <= (uint32_t)MITTE) schieben();
            if (mo) mo[bi] = mitte;
            if (hoeren)
                sums[bi] +=
                    ((int32_t)welle_w<W>(mitte, pw, o.lfsr, test, m, rq ? rq[bi] : 0) - nw) * env *
                    SID_BLOCK;
            if (r <= (uint32_t)SID_BLOCK) schieben();
            ++bi;
            acc = (acc + SID_BLOCK * inc) & 0xFFFFFF;
            env_bis -= SID_BLOCK;
            rausch = r - SID_BLOCK;
            if (so) msb -= SID_BLOCK;
        } else {
            for (int i = 0; i < SID_BLOCK; ++i) takt(c + i);
        }
        c += SID_BLOCK;
    }
    for (; c < k; ++c) takt(c);
    if (hoeren && p) sums[bi] += blk;
    if (kp) kp->n_steig = son;
    o.acc = acc;
    o.rate_zaehler = (o.rate_periode - env_bis) & 0x7FFF;
}

using StimmeLauf = void (*)(SidStimme&, SidModell, int, int, int32_t*, int32_t, bool, Kopplung*);
template <int... W>
struct LaufTabelle {
    static constexpr StimmeLauf voll[] = {&stimme_lauf<W>...};
    static constexpr StimmeLauf punkt[] = {&stimme_punkt<W>...};
    static constexpr StimmeLauf punkt_schlicht[] = {&stimme_punkt<W, true>...};
    static constexpr StimmeLauf zyklus[] = {&stimme_lauf<W, true>...};
};
using Laeufe = LaufTabelle<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15>;
// per cycle (resample), event to event, event to event in the plain form
constexpr const StimmeLauf* STIMME_LAUF[3] = {Laeufe::voll, Laeufe::punkt, Laeufe::punkt_schlicht};

// All voices cycle by cycle, for when sync or ring modulation ties them.
// With PUNKT (fast and interpolate) the waveforms are taken once per block,
// at its middle cycle, as in stimme_punkt.
template <bool PUNKT>
void gekoppelt_lauf(Sid& s, int k, int pos, int32_t* sd, int32_t* sf, uint32_t route_d,
                    uint32_t route_f) {
    SidStimme* v = s.v;
    const SidModell m = s.modell;
    const int32_t nw = s.null_welle;
    int32_t bd = 0, bf = 0;
    int bi = 0;
    for (int c = 0; c < k; ++c) {
        uint32_t steig = 0;
        for (int i = 0; i < 3; ++i) {
            SidStimme& o = v[i];
            if (o.ctrl & TEST) continue;
            const uint32_t alt = o.acc;
            o.acc = (alt + o.freq) & 0xFFFFFF;
            const uint32_t auf = ~alt & o.acc;
            if (auf & 0x800000) steig |= 1u << i;
            if (auf & 0x080000) rausch_schieben(o, m, v[(i + 2) % 3].acc);
        }
        // hard sync: voice 1 follows voice 3, voice 2 voice 1, voice 3 voice 2
        if (steig) {
            if ((v[0].ctrl & SYNC) && (steig & 4)) v[0].acc = 0;
            if ((v[1].ctrl & SYNC) && (steig & 1)) v[1].acc = 0;
            if ((v[2].ctrl & SYNC) && (steig & 2)) v[2].acc = 0;
        }
        env_takt(v[0]);
        env_takt(v[1]);
        env_takt(v[2]);
        if (!PUNKT || pos == SID_BLOCK / 2) {
            for (int i = 0; i < 3; ++i) {
                const uint32_t bit = 1u << i;
                if (!((route_f | route_d) & bit)) continue;
                const int32_t aus = ((int32_t)welle(v[i], v[(i + 2) % 3].acc, m) - nw) * v[i].env *
                                    (PUNKT ? SID_BLOCK : 1);
                if (route_f & bit)
                    bf += aus;
                else
                    bd += aus;
            }
        }
        if (++pos == SID_BLOCK) {
            sd[bi] += bd;
            sf[bi] += bf;
            ++bi;
            bd = bf = 0;
            pos = 0;
        }
    }
    if (pos) {
        sd[bi] += bd;
        sf[bi] += bf;
    }
}

// The per-cycle path of the fast method. Spiky waveforms (the combined
// ones) hold most of their in-band sound as aliasing: which accumulator
// values the sample instants hit decides it. Taken once per block and held,
// their sound comes out wrong, so voices with such a waveform, routed
// direct, are clocked cycle by cycle and their outputs (in zyklus_summe)
// pass the volume stage and the board's output stage cycle by cycle, into
// a ring of per-cycle values that each sample reads at its own cycle (see
// probe). The stages are linear, so this adds to what the blocks give. With
// no such voice the path runs only until its state has died away.
void genau_lauf(Sid& s, int k, bool zyklen) {
    float lp = s.genau_lp, hp = s.genau_hp;
    if (!zyklen) {
        if (!s.genau_an) return;
        if (std::fabs(lp) + std::fabs(hp) < 1e-3f) {
            // what is left is below the output's resolution: the ring is
            // cleared, so a later start reads zeros before its first cycle
            s.genau_lp = s.genau_hp = 0.0f;
            s.genau_an = false;
            std::fill(s.genau.begin(), s.genau.end(), 0.0f);
            return;
        }
    }
    s.genau_an = true;
    const float vol = (float)(s.mode_vol & 15) * (1.0f / 15.0f) * s.skala;
    const int32_t* x = s.zyklus_summe.data();
    float* r = s.genau.data();
    const uint32_t rm = (uint32_t)s.genau.size() - 1;
    uint64_t t = s.zeit + 1; // r[t] holds the value after t cycles
    if (s.ext_an) {
        const float a = s.a_zyk_lp, b = s.a_zyk_hp;
        for (int c = 0; c < k; ++c, ++t) {
            const float in = zyklen ? (float)x[c] * vol : 0.0f;
            lp += a * (in - lp);
            hp += b * (lp - hp);
            r[t & rm] = lp - hp;
        }
    } else {
        lp = hp = 0.0f;
        for (int c = 0; c < k; ++c, ++t) r[t & rm] = zyklen ? (float)x[c] * vol : 0.0f;
    }
    s.genau_lp = lp;
    s.genau_hp = hp;
}

// Advances d cycles: digital part, then the analogue steps of every block
// finished, whose values go into the history ring.
void laufen(Sid& s, uint64_t d) {
    int32_t sd[CHUNK_BLOCKS + 1], sf[CHUNK_BLOCKS + 1];
    while (d > 0) {
        int k = CHUNK_BLOCKS * SID_BLOCK - s.block_n;
        if ((uint64_t)k > d) k = (int)d;
        const int pos = s.block_n;
        const int bloecke = (pos + k) / SID_BLOCK; // finished in this pass
        std::memset(sd, 0, sizeof(int32_t) * (size_t)(bloecke + 1));
        std::memset(sf, 0, sizeof(int32_t) * (size_t)(bloecke + 1));
        sd[0] = s.sum_direkt;
        sf[0] = s.sum_filter;

        uint32_t route_f = s.filter_an ? (s.res_filt & 7) : 0;
        uint32_t route_d = 7 & ~route_f;
        if (s.mode_vol & 0x80) route_d &= ~4u; // voice 3 off (unless filtered)
        route_f &= s.maske;
        route_d &= s.maske;
        // ring modulation acts only on a selected triangle
        bool abh[3];
        int n_abh = 0;
        for (int i = 0; i < 3; ++i) {
            const uint8_t c = s.v[i].ctrl;
            abh[i] = (c & SYNC) || ((c & RING) && (c & 0x10));
            n_abh += abh[i];
        }
        const bool punkt = s.methode != SID_RESAMPLE;
        bool zyklen = false; // a voice fed the per-cycle path in this pass
        if (n_abh == 3 || (n_abh > 0 && !punkt)) {
            if (punkt)
                gekoppelt_lauf<true>(s, k, pos, sd, sf, route_d, route_f);
            else
                gekoppelt_lauf<false>(s, k, pos, sd, sf, route_d, route_f);
        } else {
            // Voice i+1 follows voice i (mod 3): start with a voice that
            // follows nobody and hand each voice's middles and rises on.
            int erste = 0;
            while (abh[erste]) ++erste;
            uint32_t mitte[3][CHUNK_BLOCKS + 2];
            int steig[3][MAX_STEIG];
            Kopplung kp[3] = {};
            for (int n = 0; n < 3; ++n) {
                const int i = (erste + n) % 3, quelle = (i + 2) % 3, folger = (i + 1) % 3;
                SidStimme& v = s.v[i];
                const uint32_t bit = 1u << i;
                Kopplung* k_i = nullptr;
                if (n_abh > 0) {
                    k_i = &kp[i];
                    k_i->mitte = mitte[i];
                    k_i->steig = (s.v[folger].ctrl & SYNC) ? steig[i] : nullptr;
                    k_i->ring = ((v.ctrl & RING) && (v.ctrl & 0x10)) ? mitte[quelle] : nullptr;
                    k_i->sync = (v.ctrl & SYNC) ? steig[quelle] : nullptr;
                    k_i->n_sync = (v.ctrl & SYNC) ? kp[quelle].n_steig : 0;
                }
                // a voice with no waveform selected still adds its envelope
                // times the distance of the waveform DAC's zero from its null
                const bool hoeren = (route_f | route_d) & bit;
                const int w = v.ctrl >> 4;
                if (s.methode == SID_FAST && !k_i && (route_d & bit) &&
                    ((s.genau_wellen >> w) & 1)) {
                    if (!zyklen) std::memset(s.zyklus_summe.data(), 0, sizeof(int32_t) * (size_t)k);
                    zyklen = true;
                    Laeufe::zyklus[w](v, s.modell, k, pos, s.zyklus_summe.data(), s.null_welle,
                                      true, nullptr);
                    continue;
                }
                STIMME_LAUF[punkt ? 1 + s.schlicht : 0][w](
                    v, s.modell, k, pos, (route_f & bit) ? sf : sd, s.null_welle, hoeren, k_i);
            }
        }
        genau_lauf(s, k, zyklen);
        analog_bloecke(s, sd, sf, bloecke);
        s.sum_direkt = sd[bloecke];
        s.sum_filter = sf[bloecke];
        s.block_n = (pos + k) % SID_BLOCK;
        s.zeit += (uint64_t)k;
        d -= (uint64_t)k;
    }
}

inline int16_t saettigen(float x) {
    if (!(x > -32768.0f)) return x != x ? 0 : -32768;
    if (x > 32767.0f) return 32767;
    return (int16_t)runden_f(x);
}

inline uint64_t decke(uint64_t ganz, uint32_t bruch) { return ganz + (bruch != 0); }

// How far before a sample's due instant the per-cycle path reads its ring,
// in 2^-32 cycles: 0.6 cycles, so it reads the cycle floor(T + 0.4) instead
// of ceil(T). Calibrated with tools/klangwerk/ausgang_kalibrieren.py against
// the reference renders of $30 $50 $60 (both models) and the single
// waveforms, not the $70 it helps most: the spiky combined waveforms show
// which cycles the reference's samples hit, and with the phase a fraction
// of a cycle off they hit other accumulator values (without the path's
// low-pass, see ext_koeff: 6581 $30 0.918 at 0, 0.970 at 0.6, 0.953 at 1;
// 6581 $60 0.908, 0.945, 0.931; sawtooth and pulse move by 0.0006 at most).
constexpr uint64_t GENAU_VOR = 2576980378; // 0.6 * 2^32
inline uint64_t genau_vor() {
#ifdef KLANGWERK_ABSTIMMUNG
    static const uint64_t v = [] {
        const char* e = std::getenv("KW_VOR");
        return e ? (uint64_t)std::llround(std::atof(e) * 4294967296.0) : GENAU_VOR;
    }();
    return v;
#else
    return GENAU_VOR;
#endif
}

// The sample due at time T = faellig + bruch, from the analogue values
// finished by the cycle at which it is due.
float probe(const Sid& s, uint64_t faellig, uint32_t bruch) {
    const uint64_t fertig = decke(faellig, bruch) / SID_BLOCK; // values finished
    if (fertig == 0) return 0.0f;
    const uint64_t mm = fertig - 1;
    const float* h = s.hist.data();
    const uint32_t hm = s.hist_maske;
    if (s.methode == SID_FAST) {
        // and the per-cycle path's value at the very cycle the sample is due
        const uint64_t vor = genau_vor();
        const uint32_t vb = (uint32_t)vor;
        const uint64_t vg = (vor >> 32) + (bruch < vb);
        const uint64_t z = faellig >= vg ? decke(faellig - vg, bruch - vb) : 0;
        return h[mm & hm] + (s.genau_an ? s.genau[z & (s.genau.size() - 1)] : 0.0f);
    }
    // position of T after the end of value mm, in steps
    const double nach =
        ((double)(int64_t)(faellig - fertig * SID_BLOCK) + bruch / 4294967296.0) / SID_BLOCK;
    const double u = nach < 0.0 ? 0.0 : nach;
    if (s.methode == SID_INTERPOLATE) {
        const float alt = mm > 0 ? h[(mm - 1) & hm] : 0.0f;
        return alt + (float)u * (h[mm & hm] - alt);
    }
    // resample: value mm - i lies (i + u) steps before T
    int ph = (int)(u * PHASEN);
    if (ph >= PHASEN) ph = PHASEN - 1;
    const float w = (float)(u * PHASEN - ph);
    const float* k = s.kern.data();
    float y = 0.0f;
    const int taps = mm + 1 < (uint64_t)s.kern_taps ? (int)(mm + 1) : s.kern_taps;
    for (int i = 0; i < taps; ++i) {
        const int p = i * PHASEN + ph;
        const float g = k[p] + w * (k[p + 1] - k[p]);
        y += g * h[(mm - (uint64_t)i) & hm];
    }
    return y;
}

bool kern_bauen(Sid& s, double takt, double fs, double pass) {
    const double fa = takt / SID_BLOCK;
    const double stop = fs / 2.0;
    if (pass < 0) pass = std::fmin(20000.0, 0.9 * stop);
    if (!(pass > 0.0) || pass > 0.9 * stop) return false;
    double cutoff = (pass + stop) / 2.0;
    double breite = stop - pass;
    if (cutoff > 0.45 * fa) {
        cutoff = 0.45 * fa;
        breite = std::fmin(breite, 0.1 * fa);
    }
    // Blackman window: transition width about 5.5 / taps of the step rate.
    const double taps_d = std::ceil(5.5 * fa / breite);
    if (!(taps_d <= 16384.0)) return false;
    int taps = (int)taps_d;
    if (taps < 8) taps = 8;
    const double fcn = cutoff / fa;
    const double mitte = taps / 2.0;
    s.kern.assign((size_t)taps * PHASEN + 1, 0.0f);
    for (int t = 0; t <= taps * PHASEN; ++t) {
        const double x = (double)t / PHASEN; // steps before the due time
        const double u = x - mitte;
        const double sinc = u == 0.0 ? 2.0 * fcn : std::sin(2.0 * PI * fcn * u) / (PI * u);
        const double win =
            0.42 + 0.5 * std::cos(PI * u / mitte) + 0.08 * std::cos(2.0 * PI * u / mitte);
        s.kern[(size_t)t] = (float)(sinc * win);
    }
    s.kern_taps = taps;
    return true;
}

} // namespace

double sid_cutoff_hz(const Sid& s, uint32_t fc) {
    return kurve(s.modell, fc, s.res_filt >> 4).f0 * s.filter_skala / 0.97;
}

// History ring: a whole pass of the voice loops plus the kernel's reach.
void ring_anlegen(Sid& s) {
    uint32_t ring = 1;
    while (ring < (uint32_t)(2 * CHUNK_BLOCKS + s.kern_taps + 4)) ring <<= 1;
    s.hist.assign(ring, 0.0f);
    s.hist_maske = ring - 1;
    // the per-cycle path: one pass, and the ring twice that
    s.zyklus_summe.assign((size_t)CHUNK_BLOCKS * SID_BLOCK, 0);
    s.genau.assign((size_t)4 * CHUNK_BLOCKS * SID_BLOCK, 0.0f);
    s.genau_lp = s.genau_hp = 0.0f;
    s.genau_an = false;
}

void schritt_setzen(Sid& s) {
    const double c = s.takt / s.abtast; // cycles per sample, >= 1
    s.schritt = (uint64_t)c;
    // fraction rounded down, so that a sample due on a whole cycle is never
    // pushed past it
    s.schritt_bruch = (uint32_t)std::floor((c - (double)s.schritt) * 4294967296.0);
    s.faellig = s.schritt;
    s.faellig_bruch = s.schritt_bruch;
}

void sid_reset(Sid& s) {
    // Registers, voices, filter and sampling position start from zero; the
    // configuration (model, switches, mask, sampling parameters) stays.
    Sid alt = std::move(s);
    s = Sid{};
    s.modell = alt.modell;
    s.methode = alt.methode;
    s.takt = alt.takt > 0 ? alt.takt : 985248.0;
    s.abtast = alt.abtast > 0 ? alt.abtast : 44100.0;
    s.filter_skala = alt.filter_skala > 0 ? alt.filter_skala : 0.97;
    s.filter_an = alt.filter_an;
    s.ext_an = alt.ext_an;
    s.maske = alt.maske;
    s.genau_wellen = alt.genau_wellen;
    s.schlicht = alt.schlicht;
#ifdef KLANGWERK_ABSTIMMUNG
    if (const char* e = std::getenv("KW_GENAU")) s.genau_wellen = (uint16_t)std::strtol(e, 0, 16);
#endif
    s.kern = std::move(alt.kern);
    s.kern_taps = alt.kern_taps;
    ring_anlegen(s);
    schritt_setzen(s);
    for (SidStimme& v : s.v) {
        v.lfsr = 0x7FFFFF;
        v.rate_periode = RATE.p[0];
        v.zustand = RELEASE;
        v.exp_periode = 1;
        v.halt_null = 1;
    }
    modell_werte(s);
    filter_koeff(s);
    ext_koeff(s);
}

void sid_set_chip_model(Sid& s, SidModell m) {
    s.modell = m;
    modell_werte(s);
    filter_koeff(s);
}

void sid_enable_filter(Sid& s, bool an) { s.filter_an = an; }
void sid_enable_external_filter(Sid& s, bool an) { s.ext_an = an; }
void sid_set_voice_mask(Sid& s, unsigned maske) { s.maske = maske & 0xF; }

bool sid_set_sampling_parameters(Sid& s, double clock, SidMethode methode, double sample_freq,
                                 double pass_freq, double filter_scale) {
    if (!(clock >= 10000.0 && clock <= 1e8)) return false;
    if (!(sample_freq >= 1.0 && sample_freq <= clock)) return false;
    if (methode != SID_FAST && methode != SID_INTERPOLATE && methode != SID_RESAMPLE) return false;
    if (!(filter_scale > 0.0 && filter_scale <= 4.0)) return false;
    Sid neu;
    neu.kern_taps = 0;
    if (methode == SID_RESAMPLE && !kern_bauen(neu, clock, sample_freq, pass_freq)) return false;
    s.kern = std::move(neu.kern);
    s.kern_taps = neu.kern_taps;
    s.takt = clock;
    s.abtast = sample_freq;
    s.methode = methode;
    s.filter_skala = filter_scale;
    ring_anlegen(s);
    schritt_setzen(s);
    s.zeit = 0;
    s.block_n = 0;
    s.sum_direkt = s.sum_filter = 0;
    s.analog_nr = 0;
    filter_koeff(s);
    ext_koeff(s);
    return true;
}

void sid_write(Sid& s, int reg, uint8_t wert) {
    if (reg < 0 || reg > 31) return;
    s.reg[reg] = wert;
    if (reg < 21) {
        SidStimme& v = s.v[reg / 7];
        switch (reg % 7) {
            case 0: v.freq = (v.freq & 0xFF00) | wert; break;
            case 1: v.freq = (v.freq & 0x00FF) | ((uint32_t)wert << 8); break;
            case 2: v.pw = (v.pw & 0xF00) | wert; break;
            case 3: v.pw = (v.pw & 0x0FF) | ((uint32_t)(wert & 15) << 8); break;
            case 4: {
                const uint8_t alt = v.ctrl;
                v.ctrl = wert;
                if (wert & TEST) {
                    // The test bit holds the accumulator at zero and refills the
                    // noise register with ones.
                    v.acc = 0;
                    v.lfsr = 0x7FFFFF;
                }
                if ((wert & GATE) && !(alt & GATE)) {
                    v.zustand = ATTACK;
                    v.rate_periode = RATE.p[v.ad >> 4];
                    v.halt_null = 0;
                } else if (!(wert & GATE) && (alt & GATE)) {
                    v.zustand = RELEASE;
                    v.rate_periode = RATE.p[v.sr & 15];
                }
                break;
            }
            case 5:
                v.ad = wert;
                if (v.zustand == ATTACK)
                    v.rate_periode = RATE.p[wert >> 4];
                else if (v.zustand == DECAY)
                    v.rate_periode = RATE.p[wert & 15];
                break;
            case 6:
                v.sr = wert;
                if (v.zustand == RELEASE) v.rate_periode = RATE.p[wert & 15];
                break;
        }
        return;
    }
    switch (reg) {
        case 0x15:
            s.fc = (s.fc & 0x7F8) | (wert & 7);
            filter_koeff(s);
            break;
        case 0x16:
            s.fc = (s.fc & 7) | ((uint32_t)wert << 3);
            filter_koeff(s);
            break;
        case 0x17:
            s.res_filt = wert;
            filter_koeff(s);
            break;
        case 0x18: s.mode_vol = wert; break;
        default: break; // $19-$1F are read-only
    }
}

uint8_t sid_read(const Sid& s, int reg) {
    switch (reg) {
        case 0x19:
        case 0x1A: return 0xFF;
        case 0x1B: return (uint8_t)(welle(s.v[2], s.v[1].acc, s.modell) >> 4);
        case 0x1C: return s.v[2].env;
        default: return (reg >= 0 && reg < 32) ? s.reg[reg] : 0;
    }
}

int sid_clock(Sid& s, int& cycles, int16_t* buf, int n, int interleave) {
    int made = 0;
    while (cycles > 0 || made < n) {
        // One pass: at most what the history ring holds, up to the end of
        // the given cycles or to the cycle at which the n-th sample is due.
        const int pass = cycles < CHUNK_BLOCKS * SID_BLOCK ? (cycles > 0 ? cycles : 0)
                                                           : CHUNK_BLOCKS * SID_BLOCK;
        uint64_t ende = s.zeit + (uint64_t)pass;
        uint64_t f = s.faellig;
        uint32_t fb = s.faellig_bruch;
        int faellige = 0;
        while (made + faellige < n && decke(f, fb) <= ende) {
            ++faellige;
            if (made + faellige == n) {
                ende = decke(f, fb);
                break;
            }
            const uint32_t b = fb + s.schritt_bruch;
            f += s.schritt + (b < fb);
            fb = b;
        }
        const uint64_t d = ende - s.zeit;
        if (d > 0) laufen(s, d);
        cycles -= (int)d;
        while (faellige-- > 0) {
            buf[(size_t)made * (size_t)interleave] =
                saettigen(probe(s, s.faellig, s.faellig_bruch));
            ++made;
            const uint32_t b = s.faellig_bruch + s.schritt_bruch;
            s.faellig += s.schritt + (b < s.faellig_bruch);
            s.faellig_bruch = b;
        }
        if (made >= n || cycles <= 0) break;
    }
    return made;
}
