// The chip model measured on rendered output of synthetic streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "hilfe.h"
#include "sid.h"

namespace {

constexpr double FS = 44100.0;

std::vector<int16_t> rendern(const TreSchreiber& w, std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--s16", "-r", "44100"});
    const Lauf l = klangwerk(args, w.bytes);
    EXPECT_EQ(l.rc, 0) << l.fehler;
    return als_s16(l.aus);
}

size_t probe(double sek) { return (size_t)(sek * FS); }

TEST(Klang, SawtoothPitchFollowsFrequencyRegister) {
    for (const char* modell : {"6581", "8580"}) {
        for (unsigned cps : {985248u, 1022727u}) {
            for (double hz : {110.0, 440.0, 1760.0}) {
                const int f = freq_wert(hz, cps);
                TreSchreiber w(kopf_json(cps, modell, 1));
                w.ev(0, 0, 0x18, 0x0F);
                stimme(w, 0, 0, 0, f, 0x21, 0x00, 0xF0);
                w.ende(2ull * cps);
                const std::vector<int16_t> x = rendern(w);
                const double soll = f * (double)cps / 16777216.0;
                const double ist = frequenz(x, probe(0.2), probe(2.0), FS);
                EXPECT_NEAR(ist / soll, 1.0, 0.002) << modell << " " << cps << " " << hz;
            }
        }
    }
}

TEST(Klang, PulseWidthSetsDutyCycle) {
    for (int pw : {1024, 2048, 3072}) {
        TreSchreiber w(kopf_json(985248, "8580", 1));
        w.ev(0, 0, 0x18, 0x0F);
        stimme(w, 0, 0, 0, freq_wert(441, 985248), 0x41, 0x00, 0xF0, pw);
        w.ende(985248);
        const std::vector<int16_t> x = rendern(w);
        const size_t a = probe(0.3), b = probe(1.0);
        const int16_t hi = *std::max_element(x.begin() + a, x.begin() + b);
        const int16_t lo = *std::min_element(x.begin() + a, x.begin() + b);
        const double mitte = (hi + lo) / 2.0;
        size_t oben = 0;
        for (size_t i = a; i < b; ++i) oben += x[i] > mitte;
        // high while the accumulator's top 12 bits are at or above the width
        EXPECT_NEAR((double)oben / (double)(b - a), (4096.0 - pw) / 4096.0, 0.02) << pw;
    }
}

// Amplitude of a 2.45 kHz triangle per half millisecond: the envelope.
// The first 50 ms read 0: the volume write at the start steps the mixer's
// offset, and the output stage's high-pass takes that long to settle.
std::vector<double> huelle(const std::vector<int16_t>& x) {
    std::vector<double> h;
    const size_t fenster = 22;
    for (size_t i = 0; i + fenster <= x.size(); i += fenster) {
        if (i < (size_t)(0.05 * FS)) {
            h.push_back(0.0);
            continue;
        }
        const auto mm = std::minmax_element(x.begin() + i, x.begin() + i + fenster);
        h.push_back((*mm.second - *mm.first) / 2.0);
    }
    return h;
}

// Time (s) at which the envelope first crosses `pegel` going up (or down),
// linearly interpolated between windows, from window `ab` on.
double kreuzung(const std::vector<double>& h, size_t ab, double pegel, bool hoch) {
    for (size_t i = ab + 1; i < h.size(); ++i) {
        const bool da = hoch ? h[i] >= pegel : h[i] <= pegel;
        if (da) {
            const double t = (double)(i - 1) + (pegel - h[i - 1]) / (h[i] - h[i - 1]);
            return (t + 0.5) * 22.0 / FS;
        }
    }
    return -1.0;
}

TEST(Klang, EnvelopeTimesFollowTheRateTable) {
    // 1 MHz, so the data sheet's times apply directly: attack 250 ms (rate
    // 9), decay 3 x 80 ms (rate 7), release 3 x 100 ms (rate 8).
    const unsigned cps = 1000000;
    TreSchreiber w(kopf_json(cps, "8580", 1));
    w.ev(0, 0, 0x18, 0x0F);
    stimme(w, 100000, 0, 0, freq_wert(2450, cps), 0x11, 0x97, 0x00);
    w.ende(1200000);
    const std::vector<double> h = huelle(rendern(w));
    const double spitze = *std::max_element(h.begin(), h.end());
    ASSERT_GT(spitze, 3000.0);
    // attack is linear: twice the time from 25 % to 75 %
    const double t25 = kreuzung(h, 0, 0.25 * spitze, true),
                 t75 = kreuzung(h, 0, 0.75 * spitze, true);
    EXPECT_NEAR(2.0 * (t75 - t25) / 0.250, 1.0, 0.02);
    const double t_an = t25 - 0.25 * 2.0 * (t75 - t25);
    EXPECT_NEAR(t_an, 0.1, 0.003);
    // decay to a sustain of 0 ends when the tone is gone
    const double t_spitze = t_an + 2.0 * (t75 - t25);
    const double t_aus = kreuzung(h, (size_t)(t_spitze * FS / 22.0), 0.002 * spitze, false);
    EXPECT_NEAR((t_aus - t_spitze) / 0.240, 1.0, 0.02);

    TreSchreiber r(kopf_json(cps, "8580", 1));
    r.ev(0, 0, 0x18, 0x0F);
    stimme(r, 0, 0, 0, freq_wert(2450, cps), 0x11, 0x00, 0xF8);
    r.ev(200000, 0, 4, 0x10); // gate off
    r.ende(700000);
    const std::vector<double> g = huelle(rendern(r));
    const double voll = g[(size_t)(0.15 * FS / 22.0)];
    const double t_ende = kreuzung(g, (size_t)(0.2 * FS / 22.0), 0.002 * voll, false);
    EXPECT_NEAR((t_ende - 0.2) / 0.300, 1.0, 0.02);
}

TEST(Klang, SustainHoldsTheDecayLevel) {
    // sustain 8 of 15 holds the envelope at $88, against $FF with sustain 15
    const unsigned cps = 1000000;
    auto gehalten = [&](int sr) {
        TreSchreiber w(kopf_json(cps, "8580", 1));
        w.ev(0, 0, 0x18, 0x0F);
        stimme(w, 0, 0, 0, freq_wert(2450, cps), 0x11, 0x00, sr);
        w.ende(500000);
        const std::vector<double> h = huelle(rendern(w));
        return h[(size_t)(0.4 * FS / 22.0)];
    };
    const double voll = gehalten(0xF0);
    ASSERT_GT(voll, 3000.0);
    EXPECT_NEAR(gehalten(0x80) / voll, 0x88 / 255.0, 0.01);
    EXPECT_NEAR(gehalten(0x30) / voll, 0x33 / 255.0, 0.01);
    // a new gate at the top of the envelope stays there, without wrapping
    TreSchreiber w(kopf_json(cps, "8580", 1));
    w.ev(0, 0, 0x18, 0x0F);
    stimme(w, 0, 0, 0, freq_wert(2450, cps), 0x11, 0x00, 0xF0);
    w.ev(300000, 0, 4, 0x10);
    w.ev(300000, 0, 4, 0x11);
    w.ende(500000);
    const std::vector<double> h = huelle(rendern(w));
    for (size_t i = (size_t)(0.3002 * FS / 22.0); i < (size_t)(0.49 * FS / 22.0); ++i)
        ASSERT_GT(h[i] / voll, 0.97) << i;
}

TEST(Klang, LowPassAttenuatesTheOctaveAboveCutoff) {
    for (SidModell m : {SID_8580, SID_6581}) {
        Sid s{};
        sid_reset(s);
        sid_set_chip_model(s, m);
        sid_set_sampling_parameters(s, 985248, SID_FAST, 88200, -1, 0.97);
        uint32_t fc = 0;
        while (fc < 2047 && sid_cutoff_hz(s, fc) < 1500.0) ++fc;
        const double grenze = sid_cutoff_hz(s, fc);
        auto pegel = [&](double hz, int filt) {
            TreSchreiber w(kopf_json(985248, m == SID_8580 ? "8580" : "6581", 1));
            w.ev(0, 0, 0x15, fc & 7);
            w.ev(0, 0, 0x16, fc >> 3);
            w.ev(0, 0, 0x17, filt);
            w.ev(0, 0, 0x18, 0x1F);
            stimme(w, 0, 0, 0, freq_wert(hz, 985248), 0x11, 0x00, 0xF0);
            w.ende(985248);
            const std::vector<int16_t> x = rendern(w);
            return goertzel(x, probe(0.3), probe(1.0), hz, FS);
        };
        const double unten = pegel(grenze / 2, 0x01), oben = pegel(grenze * 2, 0x01);
        EXPECT_LT(20 * std::log10(oben / unten), -9.0) << m << " cutoff " << grenze;
        // without routing the two tones come out alike
        const double u0 = pegel(grenze / 2, 0x00), o0 = pegel(grenze * 2, 0x00);
        EXPECT_NEAR(20 * std::log10(o0 / u0), 0.0, 1.0) << m;
    }
}

TEST(Klang, MutedVoicesAreSilent) {
    const double cps = 985248;
    const double ton[3] = {300, 700, 1100};
    TreSchreiber w(kopf_json(985248, "8580", 1));
    w.ev(0, 0, 0x18, 0x0F);
    for (int v = 0; v < 3; ++v) stimme(w, 0, 0, v, freq_wert(ton[v], cps), 0x11, 0x00, 0xF0);
    w.ende(985248);
    const std::vector<int16_t> alle = rendern(w);
    for (int v = 0; v < 3; ++v)
        EXPECT_GT(goertzel(alle, probe(0.2), probe(1.0), ton[v], FS), 1000.0) << v;
    const std::vector<int16_t> keine = rendern(w, {"--stumm", "7"});
    EXPECT_LT(rms(keine, probe(0.2), probe(1.0)), 1.0);
    const std::vector<int16_t> ohne2 = rendern(w, {"--stumm", "2"});
    EXPECT_GT(goertzel(ohne2, probe(0.2), probe(1.0), ton[0], FS), 1000.0);
    EXPECT_LT(goertzel(ohne2, probe(0.2), probe(1.0), ton[1], FS), 5.0);
    EXPECT_GT(goertzel(ohne2, probe(0.2), probe(1.0), ton[2], FS), 1000.0);
}

TEST(Klang, TwoChipsSumWithGain07) {
    const double cps = 985248;
    auto lauf = [&](int chips, bool c0, bool c1, const char* g) {
        TreSchreiber w(kopf_json(985248, "8580", chips));
        for (int c = 0; c < chips; ++c) w.ev(0, c, 0x18, 0x0F);
        if (c0) stimme(w, 0, 0, 0, freq_wert(440, cps), 0x11, 0x00, 0xF0);
        if (c1) stimme(w, 0, 1, 0, freq_wert(440, cps), 0x11, 0x00, 0xF0);
        w.ende(985248);
        return rms(rendern(w, {"--verstaerkung", g}), probe(0.3), probe(1.0));
    };
    const double eins = lauf(1, true, false, "1");
    ASSERT_GT(eins, 1000.0);
    EXPECT_NEAR(lauf(2, true, true, "1") / eins, 1.4, 0.01);
    EXPECT_NEAR(lauf(2, false, true, "1") / eins, 0.7, 0.01);
    EXPECT_NEAR(lauf(1, true, false, "0.5") / eins, 0.5, 0.01);
}

TEST(Klang, HardSyncAndRingModulationFollowTheSourceVoice) {
    // Voice 2 synced to voice 1 at 200 Hz repeats at 200 Hz whatever its own
    // frequency, so its lines sit on 200 Hz multiples; ring modulation of voice 1's triangle by voice 3 puts the
    // sum and difference tones in place of the carrier.
    const double cps = 985248;
    TreSchreiber w(kopf_json(985248, "8580", 1));
    w.ev(0, 0, 0x18, 0x0F);
    stimme(w, 0, 0, 0, freq_wert(200, cps), 0x00, 0x00, 0x00); // silent source
    stimme(w, 0, 0, 1, freq_wert(1130, cps), 0x23, 0x00, 0xF0);
    w.ende(985248);
    const std::vector<int16_t> x = rendern(w);
    EXPECT_GT(goertzel(x, probe(0.2), probe(1.0), 1200, FS),
              4 * goertzel(x, probe(0.2), probe(1.0), 1130, FS));
    EXPECT_GT(
        goertzel(x, probe(0.2), probe(1.0), 200 * freq_wert(200, cps) * cps / 16777216.0 / 200, FS),
        100.0);

    TreSchreiber r(kopf_json(985248, "8580", 1));
    r.ev(0, 0, 0x18, 0x0F);
    stimme(r, 0, 0, 2, freq_wert(300, cps), 0x00, 0x00, 0x00);
    stimme(r, 0, 0, 0, freq_wert(1000, cps), 0x15, 0x00, 0xF0);
    r.ende(985248);
    const std::vector<int16_t> y = rendern(r);
    const double traeger = goertzel(y, probe(0.2), probe(1.0), 1000, FS);
    const double summe = goertzel(y, probe(0.2), probe(1.0), 1300, FS);
    const double diff = goertzel(y, probe(0.2), probe(1.0), 700, FS);
    EXPECT_GT(summe, 4 * traeger);
    EXPECT_GT(diff, 4 * traeger);
}

TEST(Klang, NoiseIsBroadbandAndTestBitStopsTheOscillator) {
    const double cps = 985248;
    TreSchreiber w(kopf_json(985248, "8580", 1));
    w.ev(0, 0, 0x18, 0x0F);
    stimme(w, 0, 0, 0, 0x4000, 0x81, 0x00, 0xF0);
    w.ev(492624, 0, 4, 0x89); // test bit: stop
    w.ende(985248);
    const std::vector<int16_t> x = rendern(w);
    // energy spread over the band, not in one line
    const double ges = rms(x, probe(0.1), probe(0.5));
    EXPECT_GT(ges, 1000.0);
    for (double f : {500.0, 2000.0, 5000.0, 9000.0})
        EXPECT_LT(goertzel(x, probe(0.1), probe(0.5), f, FS), 0.2 * ges);
    EXPECT_LT(rms(x, probe(0.6), probe(1.0)), 50.0);
    (void)cps;
}

TEST(Klang, ThreeSamplingMethodsAgreeOnATone) {
    const double cps = 985248;
    TreSchreiber w(kopf_json(985248, "6581", 1));
    w.ev(0, 0, 0x18, 0x0F);
    stimme(w, 0, 0, 0, freq_wert(500, cps), 0x11, 0x00, 0xF0);
    w.ende(985248);
    double pegel[3];
    int i = 0;
    for (const char* m : {"--fast", "--interp", "--resample"}) {
        const std::vector<int16_t> x = rendern(w, {m});
        ASSERT_EQ(x.size(), (size_t)(1.5 * FS)) << m;
        EXPECT_NEAR(
            frequenz(x, probe(0.2), probe(1.2), FS) / (freq_wert(500, cps) * cps / 16777216.0), 1.0,
            0.002)
            << m;
        pegel[i++] = goertzel(x, probe(0.2), probe(1.2), 500, FS);
    }
    EXPECT_NEAR(pegel[1] / pegel[0], 1.0, 0.05);
    EXPECT_NEAR(pegel[2] / pegel[0], 1.0, 0.05);
}

} // namespace

namespace {

// Sync and ring modulation are computed twice: voice by voice in source
// order (fast, interpolate) and all voices cycle by cycle (resample, and any
// method when all three voices are tied). Both must give the same lines.
TEST(Klang, TiedVoicesSoundAlikeInBothVoiceLoops) {
    const double cps = 985248;
    for (bool alle_drei : {false, true}) {
        TreSchreiber w(kopf_json(985248, "8580", 1));
        w.ev(0, 0, 0x18, 0x0F);
        stimme(w, 0, 0, 0, freq_wert(200, cps), alle_drei ? 0x02 : 0x00, 0x00, 0x00);
        stimme(w, 0, 0, 1, freq_wert(1130, cps), 0x23, 0x00, 0xF0);
        stimme(w, 0, 0, 2, freq_wert(700, cps), 0x17, 0x00, 0xA0);
        w.ende(985248);
        const std::vector<int16_t> a = rendern(w, {"--fast", "--ueber", "4"});
        const std::vector<int16_t> b = rendern(w, {"--resample", "--ueber", "4"});
        ASSERT_EQ(a.size(), b.size());
        // energy in octave bands from 10 windows of 50 ms on a 20 Hz grid
        auto baender = [&](const std::vector<int16_t>& x) {
            std::vector<double> e(7, 0.0);
            for (int fenster = 0; fenster < 10; ++fenster) {
                const size_t von = probe(0.2 + 0.1 * fenster), bis = von + probe(0.05);
                for (double f = 10; f < 12800; f += 20) {
                    const int band = (int)std::floor(std::log2(f / 100.0));
                    if (band < 0 || band >= 7) continue;
                    const double g = goertzel(x, von, bis, f, FS);
                    e[(size_t)band] += g * g;
                }
            }
            return e;
        };
        const std::vector<double> ea = baender(a), eb = baender(b);
        double summe = 0;
        for (double e : ea) summe += e;
        ASSERT_GT(summe, 1e5);
        for (size_t i = 0; i < ea.size(); ++i) {
            if (ea[i] > 0.01 * summe) {
                EXPECT_NEAR(10 * std::log10(eb[i] / ea[i]), 0.0, 1.0) << alle_drei << " band " << i;
            }
        }
    }
}

} // namespace
