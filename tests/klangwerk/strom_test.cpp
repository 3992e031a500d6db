// Options, header, stream handling, sample formats and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hilfe.h"
#include "klangwerk.h"
#include "runden.h"

// Tests klangwerk at two levels. The option parser, header search, filter design, sample
// conversion and rounding are called directly in this process; the stream and failure tests run
// the whole program on bytes built with TreSchreiber and judge exit code, stderr and output. The
// length tests count in chip cycles: the time the stream covers plus a tail of half a second,
// divided down to output samples. Each test builds its own streams and shares no state with the
// others.
extern char** environ;

namespace {

// Output samples for c cycles at the given rate and factor: the chips make
// floor(c * F * rate / cps) samples, every F-th becomes an output sample.
size_t erwartet(uint64_t c, double cps, double rate, int f) {
    // The 1e-9 keeps a product that should be whole from landing just below it and losing a sample
    // to floor. Half a second at 985,248 Hz: 492,624 * 4 * 22,050 / 985,248 = 44,100 chip samples,
    // so 11,025 at the output.
    const uint64_t chip = (uint64_t)std::floor((double)c * f * rate / cps + 1e-9);
    return f >= 2 ? chip / (uint64_t)f : chip;
}

// Options act strictly in order, and a method option also sets the factor: --resample after
// "--ueber 8" brings it back to 1, while "--interp --ueber 2" ends at 2. A later --fast does not
// restore the default of 4.
TEST(Optionen, LaterOptionsOverrideEarlierOnes) {
    struct Fall {
        std::vector<std::string> args;
        int faktor;
        SidMethode methode;
    } faelle[] = {
        {{}, 4, SID_FAST},
        {{"--fast", "--ueber", "8"}, 8, SID_FAST},
        {{"--ueber", "8", "--resample"}, 1, SID_RESAMPLE},
        {{"--interp", "--ueber", "2"}, 2, SID_INTERPOLATE},
        {{"--resample", "--fast"}, 1, SID_FAST},
    };
    for (const Fall& f : faelle) {
        // The pointers refer into f.args, which outlives the call. No null pointer closes the
        // list, so the parser has to go by the count.
        std::vector<char*> argv = {const_cast<char*>("klangwerk")};
        for (const std::string& a : f.args) argv.push_back(const_cast<char*>(a.c_str()));
        Optionen o;
        EXPECT_EQ(optionen_lesen((int)argv.size(), argv.data(), o), nullptr);
        EXPECT_EQ(o.faktor, f.faktor) << f.args.size();
        EXPECT_EQ(o.methode, f.methode) << f.args.size();
    }
    const char* a[] = {"klangwerk",      "-r",  "8000",  "--stumm", "15", "--modell", "8580",
                       "--verstaerkung", "2.5", "--s16", "--fein"};
    Optionen o;
    // The count must match the array: an option's value takes an entry of its own, which makes 11
    // with the program name.
    EXPECT_EQ(optionen_lesen(11, const_cast<char**>(a), o), nullptr);
    EXPECT_EQ(o.rate, 8000.0);
    // 15 has four bits set; the low three are left, one for each voice of a chip.
    EXPECT_EQ(o.stumm, 7);
    EXPECT_STREQ(o.modell, "8580");
    EXPECT_EQ(o.verstaerkung, 2.5);
    // The parser lets both format flags stand. Which one wins is settled in wandeln, as the last
    // row of the SampleFormats table shows.
    EXPECT_TRUE(o.s16 && o.fein);
}

// The header is searched as text, so broken JSON is no error: a key without a colon, a value of
// the wrong kind, or a string or list cut off before its end falls back to 985,248 Hz, an empty
// model and one chip. More than three addresses count as three. The row with an option has no
// model in its header, so it shows the option filling the gap, not which of the two wins.
TEST(Kopf, TextSearchForCpsModelAndChips) {
    struct Fall {
        const char* text;
        const char* option;
        double cps;
        const char* modell;
        int sids;
    } faelle[] = {
        {"{\"cps\":1022727,\"model\":\"8580\",\"sids\":[54272]}", nullptr, 1022727, "8580", 1},
        {"{\"model\":\"6581\"}", nullptr, 985248, "6581", 1},
        {"{\"sids\":[54272,54304,56832,56864]}", nullptr, 985248, "", 3},
        {"{\"sids\":[54272,54304]}", "8580", 985248, "8580", 2},
        {"{\"cps\" 5,\"model\":}", nullptr, 985248, "", 1},
        {"{\"cps\":\"x\"}", nullptr, 985248, "", 1},
        {"{\"model\":\"85", nullptr, 985248, "", 1},
        {"{\"sids\":[54272,", nullptr, 985248, "", 1},
        {"", nullptr, 985248, "", 1},
    };
    for (const Fall& f : faelle) {
        Kopf k;
        char buf[256];
        // The length passed on leaves out the terminator; for the last row it is 0, so the search
        // must cope with no text at all.
        std::snprintf(buf, sizeof buf, "%s", f.text);
        kopf_lesen(buf, (int)std::strlen(buf), f.option, k);
        EXPECT_EQ(k.cps, f.cps) << f.text;
        EXPECT_STREQ(k.modell, f.modell) << f.text;
        EXPECT_EQ(k.sids, f.sids) << f.text;
    }
}

// 128 taps are 32 for each of the 4 steps. The cutoff of 3,600 Hz is 0.45 * 8,000, a little below
// the 4,000 Hz that the output rate can carry.
TEST(Fir, DesignForRate8000AtFactor4) {
    std::vector<float> h(128);
    fir_entwurf(8000.0, 4, h.data(), 128);
    double summe = 0;
    for (int k = 0; k < 128; ++k) {
        // A sum of 1 means gain 1 at 0 Hz, so decimating does not change the level. The mirrored
        // taps give every frequency the same delay.
        summe += h[k];
        EXPECT_FLOAT_EQ(h[k], h[127 - k]) << k;
    }
    EXPECT_NEAR(summe, 1.0, 1e-6);
    // response at the chips' rate of 32,000 Hz: cutoff 3,600 Hz is the
    // half-amplitude point of a windowed sinc
    auto antwort = [&](double f) {
        // One bin of a Fourier sum: f / 32000 is the part of a turn per tap. The sign of the
        // imaginary part does not matter, as only the magnitude is used.
        double re = 0, im = 0;
        for (int k = 0; k < 128; ++k) {
            re += h[k] * std::cos(2 * M_PI * f / 32000.0 * k);
            im += h[k] * std::sin(2 * M_PI * f / 32000.0 * k);
        }
        return std::sqrt(re * re + im * im);
    };
    EXPECT_NEAR(antwort(1000), 1.0, 0.01);
    EXPECT_NEAR(antwort(3600), 0.5, 0.03);
    // What lies above 4,000 Hz folds back when three of four samples are dropped: 5,000 Hz would
    // be heard at 3,000 Hz, so it has to be gone before that.
    EXPECT_LT(antwort(5000), 1e-3);
    EXPECT_LT(antwort(12000), 1e-3);
}

// Here 0.45 * 44,100 would be 19,845 Hz and the response at 10 kHz close to 1; one half shows that
// the 10 kHz limit applies instead. The filter runs at 2 * 44,100 = 88,200 Hz.
TEST(Fir, CutoffIs10kHzFrom22050Up) {
    std::vector<float> h(64);
    fir_entwurf(44100.0, 2, h.data(), 64);
    double re = 0, im = 0;
    for (int k = 0; k < 64; ++k) {
        re += h[k] * std::cos(2 * M_PI * 10000.0 / 88200.0 * k);
        im += h[k] * std::sin(2 * M_PI * 10000.0 / 88200.0 * k);
    }
    EXPECT_NEAR(std::sqrt(re * re + im * im), 0.5, 0.05);
}

// The 8-bit forms divide by 256 and round, with limits of -127 and 127; --fein adds a second byte
// for the rounding error times 63. For 1000: 3.906 becomes 4, the error of -0.094 gives -5.9, so
// -6 or 0xFA. The 16-bit form is little-endian, cuts toward zero, clamps to the full range and
// turns NaN into 0.
TEST(Wandeln, SampleFormats) {
    struct Fall {
        double y;
        bool s16, fein;
        std::vector<uint8_t> bytes;
    } faelle[] = {
        {1000, false, true, {0x04, 0xFA}},   {-1000, false, true, {0xFC, 0x06}},
        {384, false, true, {0x02, 0xE0}}, // 1.5 rounds to 2, -31.5 to -32
        {1e6, false, true, {0x7F, 0x7F}},    {-1e6, false, true, {0x81, 0x81}},
        {1000, false, false, {0x04}},        {128, false, false, {0x00}}, // 0.5 to even
        {-40000, false, false, {0x81}},      {40000, true, false, {0xFF, 0x7F}},
        {-40000, true, false, {0x00, 0x80}}, {-1.7, true, false, {0xFF, 0xFF}}, // toward zero
        {1.7, true, false, {0x01, 0x00}},    {NAN, true, false, {0x00, 0x00}},
        {1000, true, true, {0xE8, 0x03}}, // --s16 wins over --fein
    };
    for (const Fall& f : faelle) {
        // No expected byte is 0x55, so a byte that is counted but never written shows up.
        uint8_t out[2] = {0x55, 0x55};
        const int n = wandeln(f.y, f.s16, f.fein, out);
        // Must stop the test here: with a larger n the loop would read past the end of f.bytes.
        ASSERT_EQ(n, (int)f.bytes.size()) << f.y;
        for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], f.bytes[(size_t)i]) << f.y << " byte " << i;
    }
}

// The fast rounding (add and take away 1.5 * 2^mantissa) against the library
// calls: every 1/64 step over the sample range and beyond, and each value
// next to a half, where ties go to even and a wrong form shows first; the
// double form also far out and at the infinities.
TEST(Wandeln, FastRoundingMatchesTheLibrary) {
    // The largest step, 4,224,000, is below 2^24, so i and i / 64 are exact in a float and the
    // halves are true ties.
    for (int i = -66000 * 64; i <= 66000 * 64; ++i) {
        const float x = (float)i / 64.0f;
        // The far arguments only give nextafter its direction. Around 0.5 this tests the tie
        // itself and the closest floats on both sides, which must go to 0 and 1.
        for (float f : {x, std::nextafter(x, -1e9f), std::nextafter(x, 1e9f)}) {
            ASSERT_EQ(runden_f_schnell(f), runden_f_schlicht(f)) << f;
            ASSERT_EQ(runden_d_schnell((double)f), runden_d_schlicht((double)f)) << f;
        }
    }
    // 2251799813685247.5 is 2^51 - 0.5 and 3377699720527871.5 is 1.5 * 2^51 - 0.5. Near 2^51 the
    // sum with 1.5 * 2^52 reaches 2^53, where doubles are 2 apart and adding and taking away no
    // longer rounds to whole numbers, though x itself can still hold a half.
    for (double x : {-0.5, 0.5, 1.5, 2.5, -2.5, 1e15 + 0.5, -1e15 - 0.5, 2251799813685247.5,
                     -2251799813685247.5, 3377699720527871.5, -3377699720527871.5, 1e300, -1e300,
                     (double)INFINITY, -(double)INFINITY})
        EXPECT_EQ(runden_d_schnell(x), runden_d_schlicht(x)) << x;
    // NaN is unequal even to itself, so it cannot go through the comparison above.
    EXPECT_TRUE(std::isnan(runden_d_schnell(NAN)));
}

// Exit code 2 stands for the command line, and an option lacking its value is reported like an
// unknown one. Code 1 stands for input or a rate that cannot be used: a stream cut within magic or
// header ends without a message, a wrong magic gets one.
TEST(Fehler, ExitCodesAndMessages) {
    // A valid stream with no events, so that a failure in the rows using it can only come from the
    // arguments.
    const std::vector<uint8_t> leer_strom = [] {
        TreSchreiber w("{}");
        w.ende(0);
        return w.bytes;
    }();
    struct Fall {
        std::vector<std::string> args;
        std::vector<uint8_t> ein;
        int rc;
        std::string meldung;
    } faelle[] = {
        {{"--laut"}, leer_strom, 2, "klangwerk: unbekannt: --laut\n"},
        {{"-r"}, leer_strom, 2, "klangwerk: unbekannt: -r\n"},
        {{"--s16", "--ueber"}, leer_strom, 2, "klangwerk: unbekannt: --ueber\n"},
        {{"strom.tre"}, leer_strom, 2, "klangwerk: unbekannt: strom.tre\n"},
        {{}, {}, 1, ""},
        {{}, {'T', 'R', 'E'}, 1, ""},
        {{}, {'R', 'I', 'F', 'F', 0, 0}, 1, "klangwerk: kein TRE-Strom\n"},
        {{}, {'T', 'R', 'E', '1', 5}, 1, ""},
        {{}, {'T', 'R', 'E', '1', 10, 0, '{', '}'}, 1, ""},
        {{"-r", "0"}, leer_strom, 1, "klangwerk: Abtastrate 0 geht nicht\n"},
        {{"-r", "-5"}, leer_strom, 1, "klangwerk: Abtastrate -5 geht nicht\n"},
        {{"--ueber", "0"}, leer_strom, 1, "klangwerk: Abtastrate 22050 geht nicht\n"},
        {{"-r", "5e9"}, leer_strom, 1, "klangwerk: Abtastrate 5e+09 geht nicht\n"},
        {{"-r", "1", "--ueber", "100000"}, leer_strom, 1, "klangwerk: Abtastrate 1 geht nicht\n"},
        // chips accept the product, but 32 taps per step would overflow the count
        {{"-r", "0.009", "--ueber", "100000000"},
         leer_strom,
         1,
         "klangwerk: Abtastrate 0.009 geht nicht\n"},
        {{"-r", "0.0001", "--ueber", "2000000000"},
         leer_strom,
         1,
         "klangwerk: Abtastrate 0.0001 geht nicht\n"},
        {{"-r", "22050", "--resample", "--ueber", "1"}, leer_strom, 0, ""},
        {{}, leer_strom, 0, ""},
    };
    for (const Fall& f : faelle) {
        const Lauf l = klangwerk(f.args, f.ein);
        EXPECT_EQ(l.rc, f.rc) << (f.args.empty() ? "" : f.args[0]) << " " << f.ein.size();
        EXPECT_EQ(l.fehler, f.meldung);
        // A failing run must not have put out samples before it gave up.
        if (f.rc != 0) {
            EXPECT_TRUE(l.aus.empty());
        }
    }
    // absurd clock rates from the header are rejected the same way
    TreSchreiber w("{\"cps\":0}");
    w.ende(0);
    // The clock is at fault here, but the message names the output rate, since the two are checked
    // together.
    const Lauf l = klangwerk({}, w.bytes);
    EXPECT_EQ(l.rc, 1);
    EXPECT_EQ(l.fehler, "klangwerk: Abtastrate 22050 geht nicht\n");
}

// The tail is half a second by the header's own clock: 492,624 cycles at 985,248 Hz, 1,000,000 at
// 2 MHz. --s16 and --fein double the bytes, and --interp and --resample bring the factor to 1.
TEST(Strom, EmptyStreamGivesExactlyTheTail) {
    struct Fall {
        const char* kopf;
        std::vector<std::string> args;
        size_t bytes;
    } faelle[] = {
        {"{}", {}, erwartet(492624, 985248, 22050, 4)}, // no cps: 985,248
        {"{\"cps\":985248}", {"--s16"}, 2 * erwartet(492624, 985248, 22050, 4)},
        {"{\"cps\":2000000}", {}, erwartet(1000000, 2000000, 22050, 4)},
        {"{\"cps\":985248}", {"-r", "8000"}, erwartet(492624, 985248, 8000, 4)},
        {"{\"cps\":985248}", {"--fein", "--interp"}, 2 * erwartet(492624, 985248, 22050, 1)},
        {"{\"cps\":1000000}", {"--resample", "-r", "44100"}, erwartet(500000, 1000000, 44100, 1)},
    };
    // Pins the helper to figures worked out by hand, so that an error in it cannot hide behind the
    // table.
    EXPECT_EQ(erwartet(492624, 985248, 22050, 4), 11025u);
    EXPECT_EQ(erwartet(492624, 985248, 8000, 4), 4000u);
    for (const Fall& f : faelle) {
        TreSchreiber w(f.kopf);
        w.ende(0);
        const Lauf l = klangwerk(f.args, w.bytes);
        EXPECT_EQ(l.rc, 0) << f.kopf;
        EXPECT_EQ(l.aus.size(), f.bytes) << f.kopf << " " << (f.args.empty() ? "" : f.args[0]);
    }
}

TEST(Strom, CutStreamsStillGetTheTail) {
    // 1 MHz and 100 kHz at the chips: 40 cycles per output sample
    TreSchreiber w("{\"cps\":1000000}");
    // The end record is left out on purpose: basis stops after one whole event, and each row adds
    // its own ending.
    w.ev(10000, 0, 0x18, 0x0F);
    const std::vector<uint8_t> basis = w.bytes;
    struct Fall {
        std::vector<uint8_t> rest;
        uint64_t zyklen;
    } faelle[] = {
        {{}, 10000 + 500000},                 // ends after a whole event
        {{0x88}, 10000 + 500000},             // inside the delta
        {{0x88, 0x27}, 15000 + 500000},       // after the delta: rendered
        {{0x88, 0x27, 0x18}, 10000 + 500000}, // after the address: not rendered
        {{0x88, 0x27, 0x7F}, 15000 + 500000}, // proper end record
        {{0x88, 0x27, 0x7F, 1, 2, 3}, 15000 + 500000},
    };
    // 0x88 0x27 is a delta of 8 + 39 * 128 = 5,000 cycles; 0x88 alone still announces another
    // byte. An address without its value takes the delta back out of the rendering, while bytes
    // after the end record 0x7F count for nothing.
    for (const Fall& f : faelle) {
        std::vector<uint8_t> s = basis;
        s.insert(s.end(), f.rest.begin(), f.rest.end());
        const Lauf l = klangwerk({"-r", "25000"}, s);
        EXPECT_EQ(l.rc, 0);
        EXPECT_EQ(l.aus.size(), f.zyklen / 40) << f.rest.size();
    }
}

TEST(Strom, BadInputEndsCleanly) {
    // absurd deltas: beyond 31 bits, or LEB128 longer than 64 bits
    for (std::vector<uint8_t> delta :
         {std::vector<uint8_t>{0x80, 0x80, 0x80, 0x80, 0x08}, std::vector<uint8_t>(10, 0xFF),
          std::vector<uint8_t>(12, 0x80)}) {
        // The first delta is 8 << 28 = 2^31, one more than 31 bits hold. The last has only zero
        // bits as its value, so it must be refused for its length. The event at cycle 4000 is
        // still rendered and the tail follows: 504,000 / 40 = 12,600 samples.
        TreSchreiber w("{\"cps\":1000000}");
        w.ev(4000, 0, 0x18, 0x0F);
        w.bytes.insert(w.bytes.end(), delta.begin(), delta.end());
        // Address and value for the first delta, which makes its record complete; for the two long
        // ones the first zero is the byte that would end the number.
        w.bytes.push_back(0x00);
        w.bytes.push_back(0x00);
        const Lauf l = klangwerk({"-r", "25000"}, w.bytes);
        EXPECT_EQ(l.rc, 0);
        EXPECT_EQ(l.aus.size(), (4000u + 500000u) / 40);
        EXPECT_NE(l.fehler.find("Zeitabstand"), std::string::npos);
    }
    // garbage after the magic: whatever the bytes, no crash and a Part exit
    // code. Odd rounds have a short header and then random records with
    // one-byte deltas (longer ones would mean minutes of sound each).
    uint32_t x = 12345;
    for (int runde = 0; runde < 20; ++runde) {
        std::vector<uint8_t> s = {'T', 'R', 'E', '1'};
        const size_t n = 2 + runde * 300;
        for (size_t i = 0; i < n; ++i) {
            // A fixed seed gives the same bytes on every run. The middle bits are taken because
            // the low bits of such a generator repeat after a short period.
            x = x * 1103515245u + 12345u;
            s.push_back((uint8_t)(x >> 16) & (runde % 2 ? 0x7F : 0xFF));
        }
        if (runde % 2) {
            // The header length is two bytes, low byte first. Odd rounds have at least 302 bytes
            // after the magic, so 20 always fits and records follow.
            s[4] = 20;
            s[5] = 0;
        }
        const Lauf l = klangwerk({"--s16"}, s);
        EXPECT_TRUE(l.rc == 0 || l.rc == 1) << runde << " rc " << l.rc;
    }
}

TEST(Strom, WritesToMissingChipsAndRegistersAreIgnored) {
    const double cps = 985248;
    auto ton = [&](const char* sids, bool extra) {
        TreSchreiber w(std::string("{\"cps\":985248,\"model\":\"8580\",\"sids\":[") + sids + "]}");
        w.ev(0, 0, 0x18, 0x0F);
        stimme(w, 0, 0, 0, freq_wert(500, cps), 0x21, 0x00, 0xF0);
        if (extra) {
            // Each of these would be heard if it were folded onto chip 0: volume 0 silences it and
            // control 0 stops voice 1. The address is chip * 32 + register, so chip 3 with
            // register 31 would be 0x7F, the end record.
            w.ev(100, 0, 25, 0xFF); // read-only and unused registers
            w.ev(100, 0, 31, 0xFF);
            w.ev(100, 3, 0x18, 0x00); // chip 3 (address $78): cannot exist
            w.ev(100, 1, 0x18, 0x00); // chip 1 of a one-chip stream
            w.ev(100, 2, 0x04, 0x00);
        }
        w.ende(200000);
        return klangwerk({"--s16"}, w.bytes).aus;
    };
    const std::vector<uint8_t> rein = ton("54272", false);
    // Two empty outputs would also be equal, so the reference must first be shown to hold sound.
    ASSERT_GT(rein.size(), 1000u);
    EXPECT_EQ(ton("54272", true), rein);
    // a stream without "sids" has one chip; four addresses give three chips
    TreSchreiber ohne("{\"cps\":985248,\"model\":\"8580\"}");
    // Volume and voice both go to the second chip; if it existed, the tone would be loud and not
    // below an RMS of 1.
    ohne.ev(0, 1, 0x18, 0x0F);
    stimme(ohne, 0, 1, 0, freq_wert(500, cps), 0x21, 0x00, 0xF0);
    ohne.ende(200000);
    EXPECT_LT(rms(als_s16(klangwerk({"--s16"}, ohne.bytes).aus), 0, 100000), 1.0);
    TreSchreiber vier("{\"cps\":985248,\"model\":\"8580\",\"sids\":[54272,54304,56832,56864]}");
    vier.ev(0, 2, 0x18, 0x0F);
    stimme(vier, 0, 2, 0, freq_wert(500, cps), 0x21, 0x00, 0xF0);
    vier.ev(0, 3, 0x18, 0x0F);
    vier.ende(200000);
    EXPECT_GT(rms(als_s16(klangwerk({"--s16"}, vier.bytes).aus), 2000, 6000), 1000.0);
}

// The run at gain 1 serves as the reference for the one at gain 2. All six voices have the same
// frequency and start together, which is what lets their peaks add up: 1.4 * 14,400 * 2 is about
// 40,300.
TEST(Strom, TwoFullChipsClampIn16BitMode) {
    TreSchreiber w(kopf_json(985248, "8580", 2));
    for (int chip = 0; chip < 2; ++chip) {
        w.ev(0, chip, 0x18, 0x0F);
        for (int v = 0; v < 3; ++v) stimme(w, 0, chip, v, freq_wert(200, 985248), 0x41, 0x00, 0xF0);
    }
    w.ende(985248);
    // six voices in phase make about 1.4 x 14,400; gain 2 takes that past
    // the 16-bit range
    const std::vector<int16_t> x =
        als_s16(klangwerk({"--s16", "--verstaerkung", "2"}, w.bytes).aus);
    const std::vector<int16_t> halb = als_s16(klangwerk({"--s16"}, w.bytes).aus);
    ASSERT_EQ(x.size(), halb.size());
    int hoch = 0, tief = 0;
    // Skips the first 0.1 s. The tolerance covers the cut toward zero: 100.9 gives 100, doubled
    // 200, while 201.8 gives 201.
    for (size_t i = 2205; i < x.size(); ++i) {
        hoch += x[i] == 32767;
        tief += x[i] == -32768;
        // clamped, not wrapped: the full-gain sample is twice the half-gain
        // one, held at the rails
        const int soll = std::max(-32768, std::min(32767, 2 * halb[i]));
        ASSERT_NEAR(x[i], soll, 2) << i;
    }
    // Without these counts the loop above would also pass on a signal that never reaches the
    // rails.
    EXPECT_GT(hoch, 100);
    EXPECT_GT(tief, 100);
}

// A reader that goes away, as in a pipe to head, is a normal end: the program must neither die of
// SIGPIPE nor complain. The minute of sound makes sure there is plenty to write.
TEST(Strom, ClosedOutputPipeEndsQuietlyWithZero) {
    TreSchreiber w(kopf_json(985248, "6581", 1));
    w.ev(0, 0, 0x18, 0x0F);
    stimme(w, 0, 0, 0, freq_wert(440, 985248), 0x21, 0x00, 0xF0);
    w.ende(985248ull * 60);
    char pfad[] = "/tmp/klangwerk_pipe_XXXXXX";
    const int fd = mkstemp(pfad);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, w.bytes.data(), w.bytes.size()), (ssize_t)w.bytes.size());
    // The child shares this file offset through dup2; without the rewind it would start at the end
    // and read an empty stream.
    lseek(fd, 0, SEEK_SET);
    int rohr[2];
    ASSERT_EQ(pipe(rohr), 0);
    // Has to happen before the spawn. An inherited read end would keep the pipe open, and the
    // child would block once it was full instead of getting the error.
    close(rohr[0]); // nobody reads
    int fehler[2];
    ASSERT_EQ(pipe(fehler), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fd, 0);
    posix_spawn_file_actions_adddup2(&fa, rohr[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fehler[1], 2);
    // the child starts with SIGPIPE at its default, as from a shell
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    sigset_t def;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    posix_spawnattr_setsigdefault(&at, &def);
    // The signal set above takes effect only with this flag.
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGDEF);
    std::string prog = klangwerk_pfad();
    char* argv[] = {const_cast<char*>(prog.c_str()), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, &at, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    close(rohr[1]);
    // As long as the parent holds a write end, the read below would wait and not report the end of
    // the pipe.
    close(fehler[1]);
    close(fd);
    // The child has the file open as its stdin, so only the name goes away.
    unlink(pfad);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    char buf[256];
    const ssize_t n = read(fehler[0], buf, sizeof buf);
    close(fehler[0]);
    ASSERT_TRUE(WIFEXITED(st)) << "signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    EXPECT_EQ(WEXITSTATUS(st), 0);
    // 0 is end of file with nothing on stderr; a failed read would be -1 and does not pass either.
    EXPECT_EQ(n, 0);
}

} // namespace
