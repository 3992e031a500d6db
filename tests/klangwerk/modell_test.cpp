// Key figures of the chip model, measured on klangwerk's default render
// (22,050 Hz, --s16) of small synthetic streams: filter response against FC
// and resonance, waveform levels, volume-register samples and the polarity
// of the filtered path. The expected values are those of the reference
// renders the model was fitted to; the tables keep a later change from
// drifting away from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "hilfe.h"
#include "sid.h"

namespace {

constexpr double FS = 22050.0;
constexpr unsigned CPS = 985248;
constexpr double PI = 3.14159265358979323846;

// Writes land every 4 cycles after a start at cycle 1000, as the reference
// streams were written.
struct Folge {
    TreSchreiber w;
    uint64_t t = 1000;
    explicit Folge(const char* modell) : w(kopf_json(CPS, modell, 1)) {}
    void reg(int r, int v) {
        w.ev(t, 0, r, v & 0xFF);
        t += 4;
    }
    void warten(double s) { t += (uint64_t)std::llround(s * CPS); }
    double jetzt() const { return (double)t / CPS; }
    std::vector<int16_t> rendern() {
        w.ende(t);
        const Lauf l = klangwerk({"--s16"}, w.bytes);
        EXPECT_EQ(l.rc, 0) << l.fehler;
        return als_s16(l.aus);
    }
};

// Volume and mode, then voice 1 at frequency value f with A0 D0 S15 R0.
void stimme1(Folge& s, int f, int modus_lautstaerke) {
    s.reg(0x18, modus_lautstaerke);
    s.reg(5, 0x00);
    s.reg(6, 0xF0);
    s.reg(0, f & 0xFF);
    s.reg(1, f >> 8);
}
constexpr int TON = 0x1CD6; // 433.5 Hz

// RMS in dBFS of x[von, bis) about its mean.
double pegel(const std::vector<int16_t>& x, double von, double bis) {
    const size_t a = (size_t)(von * FS), b = std::min(x.size(), (size_t)(bis * FS));
    double m = 0;
    for (size_t i = a; i < b; ++i) m += x[i];
    m /= (double)(b - a);
    double q = 0;
    for (size_t i = a; i < b; ++i) q += (x[i] - m) * (x[i] - m);
    return 20.0 * std::log10(std::sqrt(q / (double)(b - a)) / 32768.0 + 1e-12);
}

// Amplitude at f in x[von, von + 0.36 s), Hann-windowed.
double linie(const std::vector<int16_t>& x, double von, double f) {
    const size_t a = (size_t)(von * FS), n = (size_t)(0.36 * FS);
    static std::vector<double> fenster;
    if (fenster.size() != n) {
        fenster.resize(n);
        for (size_t i = 0; i < n; ++i)
            fenster[i] = 0.5 - 0.5 * std::cos(2 * PI * (double)i / (double)(n - 1));
    }
    // the phasor turns by one step per sample
    const double dc = std::cos(2 * PI * f / FS), ds = std::sin(2 * PI * f / FS);
    double c = 1, s = 0, re = 0, im = 0;
    for (size_t i = 0; i < n && a + i < x.size(); ++i) {
        const double v = fenster[i] * x[a + i];
        re += v * c;
        im -= v * s;
        const double c2 = c * dc - s * ds;
        s = s * dc + c * ds;
        c = c2;
    }
    return std::hypot(re, im);
}

constexpr int SAW = 512; // 30.07 Hz
constexpr double F0 = SAW * (double)CPS / 16777216.0;

// A 30 Hz sawtooth, first 0.5 s direct, then 0.5 s through the filter in
// `modus` ($10 LP, $20 BP, $40 HP) at the given FC and resonance. Returns
// the response (dB) at each harmonic up to 9.5 kHz, a median over three
// neighbours so that single stray lines do not count.
std::vector<double> antwort(const char* modell, int modus, int fc, int res) {
    Folge s(modell);
    stimme1(s, SAW, 0x0F | modus);
    s.reg(4, 0x21);
    s.reg(0x17, 0x00);
    const double direkt = s.jetzt();
    s.warten(0.5);
    s.reg(0x15, fc & 7);
    s.reg(0x16, fc >> 3);
    s.reg(0x17, (res << 4) | 1);
    const double gefiltert = s.jetzt();
    s.warten(0.5);
    const std::vector<int16_t> x = s.rendern();
    std::vector<double> l;
    for (int k = 1; k * F0 <= 9500.0; ++k)
        l.push_back(20.0 * std::log10((linie(x, gefiltert + 0.12, k * F0) + 1e-9) /
                                      (linie(x, direkt + 0.12, k * F0) + 1e-9)));
    std::vector<double> m = l;
    for (size_t i = 1; i + 1 < l.size(); ++i) {
        double a = l[i - 1], b = l[i], c = l[i + 1];
        m[i] = std::max(std::min(a, b), std::min(std::max(a, b), c));
    }
    return m;
}

// Lowest frequency where the response falls below `schwelle`,
// interpolated in dB over log frequency; 0 when already below at 30 Hz.
double unter(const std::vector<double>& l, double schwelle) {
    for (size_t i = 0; i < l.size(); ++i) {
        if (l[i] >= schwelle) continue;
        if (i == 0) return 0.0;
        const double u = (l[i - 1] - schwelle) / (l[i - 1] - l[i]);
        return F0 *
               std::exp(std::log((double)i) + u * (std::log((double)i + 1) - std::log((double)i)));
    }
    return 1e9;
}

TEST(Modell, LowPassCutoffFollowsEachModelsCurve) {
    struct Fall {
        const char* modell;
        int fc;
        double grenze; // Hz, -3 dB below the passband
    } faelle[] = {
        // the 6581's floor near 300 Hz, its steep rise past FC 512
        {"6581", 0, 299},
        {"6581", 256, 315},
        {"6581", 512, 411},
        {"6581", 768, 1556},
        {"6581", 1024, 3754},
        // the 8580 in a straight line
        {"8580", 64, 407},
        {"8580", 256, 1583},
        {"8580", 512, 3204},
        {"8580", 768, 4869},
        {"8580", 1024, 6647},
    };
    for (const Fall& f : faelle) {
        const std::vector<double> l = antwort(f.modell, 0x10, f.fc, 0);
        const double durchlass = std::string(f.modell) == "6581" ? -1.9 : 0.0;
        EXPECT_NEAR(unter(l, durchlass - 3.0) / f.grenze, 1.0, 0.15) << f.modell << " FC " << f.fc;
    }
}

TEST(Modell, PassbandGainsAndTheClosed8580) {
    // low-pass below 120 Hz at the top FC, high-pass above 8 kHz at FC 0
    const std::vector<double> lp6 = antwort("6581", 0x10, 2047, 0),
                              lp8 = antwort("8580", 0x10, 2047, 0);
    const std::vector<double> hp6 = antwort("6581", 0x40, 0, 0), hp8 = antwort("8580", 0x40, 0, 0);
    EXPECT_NEAR(lp6[1], -1.9, 1.0);
    EXPECT_NEAR(lp8[1], 0.0, 1.0);
    EXPECT_NEAR(hp6[290], -4.5, 1.0);
    EXPECT_NEAR(hp8[290], 0.0, 1.0);
    // the 8580 shuts at FC 0: nothing of the tone through the low-pass
    const std::vector<double> zu = antwort("8580", 0x10, 0, 0);
    EXPECT_LT(*std::max_element(zu.begin(), zu.end()), -30.0);
}

TEST(Modell, ResonancePeakRisesWithFc) {
    struct Fall {
        const char* modell;
        int fc, res;
        double spitze_db, mitte_hz; // band-pass peak and where it is
    } faelle[] = {
        {"8580", 256, 0, -2.8, 1578}, {"8580", 256, 15, 8.9, 1548},   {"8580", 512, 15, 9.6, 3082},
        {"8580", 1024, 8, 4.5, 6254}, {"8580", 1024, 15, 11.2, 6209}, {"6581", 1024, 0, -2.4, 3307},
        {"6581", 1024, 8, 1.5, 3491}, {"6581", 512, 15, 3.8, 1082},   {"6581", 256, 8, -1.0, 255},
        {"6581", 512, 0, -4.2, 315},
    };
    for (const Fall& f : faelle) {
        const std::vector<double> l = antwort(f.modell, 0x20, f.fc, f.res);
        const size_t i = (size_t)(std::max_element(l.begin(), l.end()) - l.begin());
        EXPECT_NEAR(l[i], f.spitze_db, 1.5) << f.modell << " FC " << f.fc << " res " << f.res;
        EXPECT_NEAR((double)(i + 1) * F0 / f.mitte_hz, 1.0, 0.15)
            << f.modell << " FC " << f.fc << " res " << f.res;
    }
}

TEST(Modell, StrongResonanceWidensThe6581LowPass) {
    // Large swings speed the 6581's integrators up: with resonance the
    // low-pass stays within 3 dB of its passband far above its peak (at
    // FC 512 resonance 8 the peak is at 241 Hz).
    struct Fall {
        int fc, res;
        double grenze; // Hz, -3 dB below the passband
    } faelle[] = {
        {512, 8, 866},
        {512, 15, 2324},
        {1024, 15, 8317},
    };
    for (const Fall& f : faelle) {
        const std::vector<double> l = antwort("6581", 0x10, f.fc, f.res);
        EXPECT_NEAR(unter(l, -1.9 - 3.0) / f.grenze, 1.0, 0.15)
            << "FC " << f.fc << " res " << f.res;
    }
}

TEST(Modell, FilterRecoversFromExtremeInput) {
    // Three pulses at full level through all three outputs at the top
    // resonance while FC jumps about: afterwards, with nothing routed, the
    // direct tone must sound as it does without that past (a filter state
    // run away to infinity would leave its output summed in).
    for (const char* modell : {"6581", "8580"}) {
        double pegel_mit[2];
        for (int extrem = 0; extrem < 2; ++extrem) {
            Folge s(modell);
            stimme1(s, SAW, 0x7F);
            s.reg(4, 0x21);
            if (extrem) {
                for (int v = 1; v < 3; ++v) {
                    s.reg(7 * v + 5, 0x00);
                    s.reg(7 * v + 6, 0xF0);
                    s.reg(7 * v + 1, 0x10 * v);
                    s.reg(7 * v + 3, 0x08);
                    s.reg(7 * v + 4, 0x41);
                }
                s.reg(0x17, 0xF7);
                for (int n = 0; n < 500; ++n) {
                    s.reg(0x16, (n * 97) & 0xFF);
                    s.warten(0.001);
                }
                for (int v = 1; v < 3; ++v) s.reg(7 * v + 4, 0x40);
            } else {
                s.warten(0.5);
            }
            s.reg(0x17, 0x00);
            const double ruhig = s.jetzt();
            s.warten(0.5);
            const std::vector<int16_t> x = s.rendern();
            pegel_mit[extrem] = pegel(x, ruhig + 0.3, ruhig + 0.5);
        }
        EXPECT_NEAR(pegel_mit[1], pegel_mit[0], 0.5) << modell;
    }
}

TEST(Modell, WaveformLevels) {
    struct Fall {
        int welle;
        double db6581, db8580; // dBFS of voice 1 alone at 433.5 Hz
    } faelle[] = {
        {0x10, -23.2, -23.0}, {0x20, -23.3, -23.2}, {0x40, -18.3, -18.3}, {0x80, -23.7, -23.5},
        {0x30, -45.9, -25.2}, {0x50, -26.7, -23.5}, {0x60, -38.1, -21.8}, {0x70, -54.0, -25.5},
    };
    for (const Fall& f : faelle) {
        for (const char* modell : {"6581", "8580"}) {
            Folge s(modell);
            stimme1(s, TON, 0x0F);
            s.reg(2, 0x00);
            s.reg(3, 0x08);
            s.reg(4, f.welle | 1);
            const double an = s.jetzt();
            s.warten(0.6);
            const std::vector<int16_t> x = s.rendern();
            const double soll = std::string(modell) == "6581" ? f.db6581 : f.db8580;
            EXPECT_NEAR(pegel(x, an + 0.15, an + 0.55), soll, 1.5)
                << modell << " waveform $" << std::hex << f.welle;
        }
    }
}

TEST(Modell, VolumeRegisterSamplesAreLoud) {
    // $D418 toggled 0/15 at 4 kHz with the voices idle: the mixer's offset
    // through the volume stage is what is heard
    for (const auto& f : {std::make_pair("6581", -19.8), std::make_pair("8580", -9.6)}) {
        Folge s(f.first);
        s.reg(0x18, 0x00);
        const uint64_t halb = CPS / 4000;
        const uint64_t t0 = s.t;
        for (int n = 0; n < 4400; ++n)
            s.w.ev(t0 + (uint64_t)n * halb, 0, 0x18, (n & 1) ? 0x00 : 0x0F);
        s.t = t0 + 4400 * halb;
        const std::vector<int16_t> x = s.rendern();
        EXPECT_NEAR(pegel(x, 0.4, 1.05), f.second, 1.5) << f.first;
    }
}

// +1 for a rising ramp (slow rise, sharp drop), -1 for a falling one: the
// sign of the skewness of the sample differences.
int richtung(const std::vector<int16_t>& x, double von, double bis) {
    const size_t a = (size_t)(von * FS), b = (size_t)(bis * FS);
    double m = 0;
    for (size_t i = a + 1; i < b; ++i) m += x[i] - x[i - 1];
    m /= (double)(b - a - 1);
    double s3 = 0;
    for (size_t i = a + 1; i < b; ++i) s3 += std::pow(x[i] - x[i - 1] - m, 3);
    return s3 < 0 ? 1 : -1;
}

// The filter's summing stage inverts: the low-pass (433.5 Hz sawtooth at
// FC 2047) comes out inverted against the direct path, at the passband gain
// of each model. The chip's band-pass node carries the opposite sign of the
// low-pass and high-pass nodes (its integrator inverts), so the band-pass
// comes out with the direct path's sign: a 30 Hz sawtooth at FC 256 gives a
// sharp drop and a slow return, as in the reference renders of both models.
// The signs decide how mixed modes and filtered and direct voices add up.
TEST(Modell, EachFilterOutputHasTheChipsSign) {
    struct Fall {
        const char* modell;
        int modus, ton, fc;
        int richtung; // of the filtered segment; the direct one is +1
        double pegel; // filtered against direct (dB), NAN: not checked
    };
    const Fall faelle[] = {
        {"6581", 0x10, TON, 2047, -1, -1.9}, {"8580", 0x10, TON, 2047, -1, 0.0},
        {"6581", 0x20, SAW, 256, 1, NAN},    {"8580", 0x20, SAW, 256, 1, NAN},
        {"6581", 0x40, SAW, 256, -1, NAN},   {"8580", 0x40, SAW, 256, -1, NAN},
    };
    for (const Fall& f : faelle) {
        Folge s(f.modell);
        stimme1(s, f.ton, 0x0F | f.modus);
        s.reg(0x15, f.fc & 7);
        s.reg(0x16, f.fc >> 3);
        s.reg(0x17, 0x00);
        s.reg(4, 0x21);
        const double direkt = s.jetzt();
        s.warten(0.6);
        s.reg(0x17, 0x01);
        const double gefiltert = s.jetzt();
        s.warten(0.6);
        const std::vector<int16_t> x = s.rendern();
        EXPECT_EQ(richtung(x, direkt + 0.15, direkt + 0.55), 1) << f.modell;
        EXPECT_EQ(richtung(x, gefiltert + 0.15, gefiltert + 0.55), f.richtung)
            << f.modell << " Modus " << f.modus;
        if (!std::isnan(f.pegel)) {
            EXPECT_NEAR(pegel(x, gefiltert + 0.15, gefiltert + 0.55) -
                            pegel(x, direkt + 0.15, direkt + 0.55),
                        f.pegel, 1.0)
                << f.modell;
        }
    }
}

} // namespace

namespace {

// The chip as klangwerk sets it up, at 88.2 kHz.
void chip_anlegen(Sid& s, SidModell modell, SidMethode methode) {
    sid_reset(s);
    sid_set_chip_model(s, modell);
    sid_enable_filter(s, true);
    sid_enable_external_filter(s, true);
    sid_set_voice_mask(s, 0xF);
    EXPECT_TRUE(sid_set_sampling_parameters(s, CPS, methode, 88200.0));
}

// Voice 1 at 433.5 Hz with waveform `welle`, through the chip alone at
// 88.2 kHz (fast method): 0.4 s with the gate on, then 0.3 s released.
// genau_wellen 0 takes every voice through the blocks, 0xFFFF every voice
// through the per-cycle path.
std::vector<float> chip_ton(SidModell modell, int welle, uint16_t genau, uint32_t filter = 0) {
    Sid s{};
    chip_anlegen(s, modell, SID_FAST);
    s.genau_wellen = genau;
    std::vector<int16_t> puffer(88200);
    std::vector<float> aus;
    auto takt = [&](int zyklen) {
        while (zyklen > 0) {
            const int n = sid_clock(s, zyklen, puffer.data(), (int)puffer.size());
            aus.insert(aus.end(), puffer.begin(), puffer.begin() + n);
        }
    };
    const int schreiben[][2] = {{0x18, 0x1F}, {0x17, (int)filter}, {0x15, 0x00},    {0x16, 0x40},
                                {5, 0x00},    {6, 0xF0},           {0, TON & 0xFF}, {1, TON >> 8},
                                {2, 0x00},    {3, 0x08},           {4, welle | 1}};
    for (const auto& rv : schreiben) {
        sid_write(s, rv[0], (uint8_t)rv[1]);
        takt(4);
    }
    takt((int)(0.4 * CPS));
    sid_write(s, 4, (uint8_t)welle);
    takt((int)(0.3 * CPS));
    return aus;
}

double chip_pegel(const std::vector<float>& x, size_t a, size_t b) {
    double m = 0, q = 0;
    for (size_t i = a; i < b; ++i) m += x[i];
    m /= (double)(b - a);
    for (size_t i = a; i < b; ++i) q += (x[i] - m) * (x[i] - m);
    return 10.0 * std::log10(q / (double)(b - a) + 1e-12);
}

// The band below 10 kHz, as the renderer's decimating filter keeps it: the
// per-cycle path takes no low-pass before the samples, the blocks take
// 16 kHz, so above the band the two differ on purpose.
std::vector<double> im_band(const std::vector<float>& x) {
    constexpr int N = 63;
    double h[N], summe = 0;
    for (int k = 0; k < N; ++k) {
        const double t = k - (N - 1) / 2.0, fc = 10000.0 / 88200.0;
        const double si = t == 0 ? 2 * fc : std::sin(2 * PI * fc * t) / (PI * t);
        h[k] = si * (0.42 - 0.5 * std::cos(2 * PI * k / (N - 1)) +
                     0.08 * std::cos(4 * PI * k / (N - 1)));
        summe += h[k];
    }
    std::vector<double> y(x.size(), 0.0);
    for (size_t i = N; i < x.size(); ++i)
        for (int k = 0; k < N; ++k) y[i] += h[k] / summe * x[i - (size_t)k];
    return y;
}

double chip_korr(const std::vector<float>& xr, const std::vector<float>& yr, size_t a, size_t b) {
    const std::vector<double> x = im_band(xr), y = im_band(yr);
    double mx = 0, my = 0;
    for (size_t i = a; i < b; ++i) mx += x[i], my += y[i];
    mx /= (double)(b - a);
    my /= (double)(b - a);
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = a; i < b; ++i) {
        xy += (x[i] - mx) * (y[i] - my);
        xx += (x[i] - mx) * (x[i] - mx);
        yy += (y[i] - my) * (y[i] - my);
    }
    return xy / std::sqrt(xx * yy);
}

// The fast method's per-cycle path (spiky waveforms, routed direct) and the
// blocks must agree where the blocks are good: on the single waveforms the
// same level and shape, after the release the same silence.
TEST(Modell, PerCyclePathAgreesWithTheBlocks) {
    const size_t a = (size_t)(0.1 * 88200), b = (size_t)(0.4 * 88200);
    const size_t still = (size_t)(0.69 * 88200);
    for (SidModell m : {SID_6581, SID_8580}) {
        for (int welle : {0x10, 0x20, 0x40}) {
            const std::vector<float> bl = chip_ton(m, welle, 0), zy = chip_ton(m, welle, 0xFFFF);
            ASSERT_EQ(bl.size(), zy.size());
            EXPECT_NEAR(chip_pegel(zy, a, b), chip_pegel(bl, a, b), 0.2) << m << " $" << welle;
            EXPECT_GT(chip_korr(zy, bl, a, b), 0.99) << m << " $" << welle;
            EXPECT_NEAR(zy[still], bl[still], 2.0) << m << " $" << welle;
        }
        // a combined waveform routed to the filter stays on the blocks
        const std::vector<float> f0 = chip_ton(m, 0x30, 0, 1), f1 = chip_ton(m, 0x30, 0xFFFF, 1);
        EXPECT_EQ(f0, f1) << m;
    }
}

} // namespace

namespace {

// Three voices through the chip alone at 88.2 kHz, with the fast loops or
// their plain forms (Sid::schlicht): control values per voice, filter
// routing and resonance; a frequency and pulse-width change half way (the
// envelopes held at the sustain level by then), then the gates released
// until the envelopes rest at zero.
std::vector<int16_t> drei_stimmen(SidModell modell, SidMethode methode, bool schlicht,
                                  const int (&ctrl)[3], int res_filt) {
    Sid s{};
    chip_anlegen(s, modell, methode);
    s.schlicht = schlicht;
    std::vector<int16_t> puffer(8192), aus;
    auto takt = [&](int zyklen) {
        while (zyklen > 0) {
            const int n = sid_clock(s, zyklen, puffer.data(), (int)puffer.size());
            aus.insert(aus.end(), puffer.begin(), puffer.begin() + n);
        }
    };
    sid_write(s, 0x18, 0x1F);
    sid_write(s, 0x17, (uint8_t)res_filt);
    sid_write(s, 0x16, 0x30);
    for (int v = 0; v < 3; ++v) {
        sid_write(s, v * 7 + 5, 0x22);
        sid_write(s, v * 7 + 6, 0xA4);
        sid_write(s, v * 7 + 0, (uint8_t)(0x35 * (v + 1)));
        sid_write(s, v * 7 + 1, (uint8_t)(0x0B * (v + 1)));
        sid_write(s, v * 7 + 3, 0x06);
        sid_write(s, v * 7 + 4, (uint8_t)ctrl[v]);
    }
    takt((int)(0.15 * CPS) + 3);
    for (int v = 0; v < 3; ++v) {
        sid_write(s, v * 7 + 1, (uint8_t)(0x21 + v));
        sid_write(s, v * 7 + 2, 0x80);
    }
    takt((int)(0.1 * CPS) + 1);
    for (int v = 0; v < 3; ++v) sid_write(s, v * 7 + 4, (uint8_t)(ctrl[v] & 0xFE));
    takt((int)(0.25 * CPS));
    return aus;
}

// The fast forms (the voices' runs of blocks in vector lanes, through the
// steps of a held envelope) give the same samples as the plain forms, on
// every method and model, for plain and tied voices, noise, a held test bit,
// no waveform, a combined waveform, filtered or not.
TEST(Modell, FastLoopsMatchThePlainForms) {
    struct Fall {
        int ctrl[3];
        int res_filt;
    } faelle[] = {
        {{0x41, 0x21, 0x11}, 0xF1}, {{0x81, 0x09, 0x00}, 0x73}, {{0x15, 0x23, 0x43}, 0x00},
        {{0x31, 0x11, 0x81}, 0xF7}, {{0x11, 0x41, 0x17}, 0x86},
    };
    for (SidModell m : {SID_6581, SID_8580})
        for (SidMethode me : {SID_FAST, SID_INTERPOLATE, SID_RESAMPLE})
            for (const Fall& f : faelle) {
                const std::vector<int16_t> schnell = drei_stimmen(m, me, false, f.ctrl, f.res_filt);
                const std::vector<int16_t> schlicht = drei_stimmen(m, me, true, f.ctrl, f.res_filt);
                ASSERT_EQ(schnell.size(), schlicht.size());
                EXPECT_TRUE(schnell == schlicht)
                    << m << " method " << me << " $" << std::hex << f.ctrl[0] << " $" << f.ctrl[1]
                    << " $" << f.ctrl[2] << " filter $" << f.res_filt;
                // the case makes sound
                EXPECT_GT(*std::max_element(schnell.begin(), schnell.end()), 200);
            }
}

} // namespace
