// Tests of mp3wandler: the resampler and output block on synthetic samples,
// and the program on MP3 files encoded at test time from generated tones.
#include "mp3wandler.h"

#include <gtest/gtest.h>
#include <mpg123.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using Pcm = std::vector<int16_t>; // interleaved stereo

// ---------------------------------------------------------------- helpers

Bytes lesen(const std::string& pfad) {
    std::ifstream f(pfad, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(f)), {});
    return Bytes(s.begin(), s.end());
}

void schreiben(const std::string& pfad, const Bytes& b) {
    std::ofstream f(pfad, std::ios::binary);
    f.write((const char*)b.data(), (std::streamsize)b.size());
}

Pcm als_pcm(const Bytes& b) {
    Pcm p(b.size() / 2);
    for (size_t i = 0; i < p.size(); i++) p[i] = (int16_t)(b[2 * i] | (b[2 * i + 1] << 8));
    return p;
}

// One folder per test process for fixtures and outputs, removed at its end.
struct Ordner {
    std::string dir;
    Ordner() {
        const char* tmp = getenv("TMPDIR");
        std::string v = std::string(tmp && *tmp ? tmp : "/tmp") + "/mp3wandler-test-XXXXXX";
        std::vector<char> buf(v.begin(), v.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data())) abort();
        dir = buf.data();
    }
    ~Ordner() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const std::string& arbeitsordner() {
    static Ordner o;
    return o.dir;
}

std::string pfad(const std::string& name) { return arbeitsordner() + "/" + name; }

std::string im_pfad(const char* prog) {
    const char* p = getenv("PATH");
    std::string s = p ? p : "/usr/bin:/bin";
    size_t a = 0;
    while (a <= s.size()) {
        size_t e = s.find(':', a);
        if (e == std::string::npos) e = s.size();
        std::string kandidat = s.substr(a, e - a) + "/" + prog;
        if (access(kandidat.c_str(), X_OK) == 0) return kandidat;
        a = e + 1;
    }
    return "";
}

struct Lauf {
    int code = -1;
    Bytes aus;
    std::string err;
};

// Runs a program with stdin from a file and stdout/stderr into files.
Lauf starte(const std::string& prog, std::vector<std::string> args, const std::string& ein) {
    Lauf l;
    std::string aus = pfad("stdout.bin"), err = pfad("stderr.txt");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, ein.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, aus.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    args.insert(args.begin(), prog);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ) == 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        l.code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    posix_spawn_file_actions_destroy(&fa);
    l.aus = lesen(aus);
    Bytes e = lesen(err);
    l.err.assign(e.begin(), e.end());
    return l;
}

Lauf wandler(std::vector<std::string> args, const std::string& ein) {
    return starte(MP3WANDLER_PROG, std::move(args), ein);
}

// A WAV file of sine tones, one frequency per channel.
void wav(const std::string& p, int rate, int kanaele, double sekunden, std::vector<double> hz) {
    int n = (int)(rate * sekunden);
    Bytes d;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) d.push_back((unsigned char)(v >> (8 * i)));
    };
    auto u16 = [&](unsigned v) {
        d.push_back((unsigned char)v);
        d.push_back((unsigned char)(v >> 8));
    };
    uint32_t daten = (uint32_t)(n * kanaele * 2);
    d.insert(d.end(), {'R', 'I', 'F', 'F'});
    u32(36 + daten);
    d.insert(d.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    u32(16);
    u16(1);
    u16((unsigned)kanaele);
    u32((uint32_t)rate);
    u32((uint32_t)(rate * kanaele * 2));
    u16((unsigned)(kanaele * 2));
    u16(16);
    d.insert(d.end(), {'d', 'a', 't', 'a'});
    u32(daten);
    for (int i = 0; i < n; i++)
        for (int c = 0; c < kanaele; c++)
            u16((uint16_t)(int16_t)std::lround(12000 * std::sin(2 * M_PI * hz[c] * i / rate)));
    schreiben(p, d);
}

// The MP3 fixtures, encoded once per test process. Empty when no encoder.
struct Vorlage {
    const char* name;
    int rate, kanaele;
    double sekunden;
    std::vector<double> hz;
};
const Vorlage vorlagen[] = {
    {"stereo44", 44100, 2, 2.0, {440, 660}},
    {"mono44", 44100, 1, 1.0, {300}},
    {"stereo22", 22050, 2, 1.0, {1000, 1000}},
};

std::string mp3(const char* name) {
    std::string ziel = pfad(std::string(name) + ".mp3");
    if (fs::exists(ziel)) return ziel;
    const Vorlage* v = nullptr;
    for (auto& k : vorlagen)
        if (strcmp(k.name, name) == 0) v = &k;
    if (!v) return "";
    std::string quelle = pfad(std::string(name) + ".wav");
    wav(quelle, v->rate, v->kanaele, v->sekunden, v->hz);
    std::string lame = im_pfad("lame"), sox = im_pfad("sox");
    Lauf l;
    if (!lame.empty())
        l = starte(lame, {"--quiet", "-b", "128", quelle, ziel}, "/dev/null");
    else if (!sox.empty())
        l = starte(sox, {quelle, "-C", "128", ziel}, "/dev/null");
    if (l.code != 0 || !fs::exists(ziel) || fs::file_size(ziel) == 0) return "";
    return ziel;
}

#define MP3_ODER_SKIP(var, name) \
    std::string var = mp3(name); \
    if (var.empty()) GTEST_SKIP() << "kein MP3-Kodierer (lame oder sox mit MP3) gefunden"

// The library's own decode of a whole file, every frame as it stands,
// in the stream's own format; mono is returned as one channel.
struct Referenz {
    long rate = 0;
    int kanaele = 0;
    Pcm pcm;
};
Referenz referenz(const std::string& datei) {
    Referenz r;
    mpg123_init();
    int err;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    mpg123_param(mh, MPG123_FLAGS, MPG123_QUIET, 0);
    mpg123_format_none(mh);
    const long* raten;
    size_t n;
    mpg123_rates(&raten, &n);
    for (size_t i = 0; i < n; i++)
        mpg123_format(mh, raten[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open(mh, datei.c_str()) == MPG123_OK) {
        int enc;
        mpg123_getformat(mh, &r.rate, &r.kanaele, &enc);
        int16_t buf[4096];
        size_t got;
        int rc;
        while ((rc = mpg123_read(mh, (unsigned char*)buf, sizeof buf, &got)) == MPG123_OK ||
               rc == MPG123_NEW_FORMAT || got > 0) {
            r.pcm.insert(r.pcm.end(), buf, buf + got / 2);
            if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) break;
        }
    }
    mpg123_delete(mh);
    return r;
}

// Frequency of the tone on one channel of interleaved stereo at rate, from
// rising zero crossings (with hysteresis) between frames a and b.
double frequenz(const Pcm& p, int kanal, size_t a, size_t b, double rate) {
    size_t erste = 0, letzte = 0;
    int anzahl = 0;
    bool unten = false;
    for (size_t i = a; i < b && 2 * i + 1 < p.size(); i++) {
        int v = p[2 * i + kanal];
        if (v < -2000) unten = true;
        if (unten && v > 2000) {
            unten = false;
            if (anzahl++ == 0) erste = i;
            letzte = i;
        }
    }
    return anzahl < 3 ? 0 : (anzahl - 1) * rate / (double)(letzte - erste);
}

// ---------------------------------------------------------------- resampler

class Resampler : public ::testing::Test {
protected:
    FILE* f = nullptr;
    void SetUp() override {
        f = tmpfile();
        ASSERT_NE(f, nullptr);
    }
    void TearDown() override {
        if (f) fclose(f);
    }
    void start(int rate) { wandler_start(rate, f); }
    void frame(int hz, Pcm p) { wandler_frame(hz, p.data(), (int)p.size() / 2, 2); }
    Pcm ausgabe() {
        fflush(f);
        long n = ftell(f);
        Bytes b((size_t)n);
        rewind(f);
        if (n > 0) {
            EXPECT_EQ(fread(b.data(), 1, b.size(), f), b.size());
        }
        fseek(f, 0, SEEK_END);
        return als_pcm(b);
    }
};

TEST_F(Resampler, GleicheRateGibtJedenWertUnveraendert) {
    start(0);
    Pcm ein = {0, 1, -1, 32767, -32768, 5, 123, -456, 7, 7};
    frame(44100, ein);
    frame(44100, {9, -9});
    block_ausgeben();
    ein.insert(ein.end(), {9, -9});
    EXPECT_EQ(ausgabe(), ein);
    start(32000); // asked for the rate it already has
    frame(32000, ein);
    block_ausgeben();
    Pcm doppelt = ein;
    doppelt.insert(doppelt.end(), ein.begin(), ein.end());
    EXPECT_EQ(ausgabe(), doppelt);
}

TEST_F(Resampler, ZweiZuEinsMitteltPaareUndRundetHalbeVonNullWeg) {
    start(22050);
    // Pairs: (1,2) -> 1.5 -> 2; (-1,-2) -> -1.5 -> -2; (10,11) -> 10.5 -> 11;
    // (-10,-11) -> -11; (0,1) -> 0.5 -> 1; (0,-1) -> -1; (3,5) -> 4.
    frame(44100, {1, -1, 2, -2, 10, -10, 11, -11, 0, 0, 1, -1, 3, 3, 5, 5, 100, 100});
    block_ausgeben();
    EXPECT_EQ(ausgabe(), (Pcm{2, -2, 11, -11, 1, -1, 4, 4})); // the last sample waits for its pair
}

TEST_F(Resampler, DreiZuZweiGewichtetNachUeberlappung) {
    // 48000 -> 32000: r = 1.5. Output 0 covers [0,1.5): x0 + half of x1;
    // output 1 covers [1.5,3): the other half of x1 and x2.
    start(32000);
    frame(48000, {300, 0, 600, 0, 900, 0, 30, 0, 60, 0, 90, 0});
    block_ausgeben();
    // (300 + 300) / 1.5 = 400; (300 + 900) / 1.5 = 800; (30 + 30)/1.5 = 40; (30 + 90)/1.5 = 80
    EXPECT_EQ(ausgabe(), (Pcm{400, 0, 800, 0, 40, 0, 80, 0}));
}

TEST_F(Resampler, HochtastenInterpoliertLinear) {
    // 44100 -> 88200: r = 0.5; the first sample only becomes the previous one.
    start(88200);
    frame(44100, {0, 100, 10, 200, 20, 100});
    block_ausgeben();
    EXPECT_EQ(ausgabe(), (Pcm{0, 100, 5, 150, 10, 200, 15, 150}));
}

TEST_F(Resampler, BegrenzenBeimAusgeben) {
    start(0);
    frame_ablegen(32767.4, -32768.4);
    frame_ablegen(40000, -40000);
    frame_ablegen(32766.5, -32767.5);
    frame_ablegen(-0.5, 0.5);
    frame_ablegen(-0.49, 0.49);
    block_ausgeben();
    EXPECT_EQ(ausgabe(), (Pcm{32767, -32768, 32767, -32768, 32767, -32768, -1, 1, 0, 0}));
}

TEST_F(Resampler, VollerBlockWirdGeschriebenRestErstBeimAusgeben) {
    start(0);
    Pcm ein(2 * 10000);
    for (size_t i = 0; i < ein.size(); i++) ein[i] = (int16_t)(i * 7);
    frame(44100, ein);
    EXPECT_EQ(ausgabe().size(), 2u * MW_BLOCK); // one full block of 8192 frames
    EXPECT_EQ(block_frames(), 10000 - MW_BLOCK);
    block_ausgeben();
    EXPECT_EQ(ausgabe(), ein);
    EXPECT_EQ(block_frames(), 0);
}

TEST_F(Resampler, RatenwechselSchreibtZuerstAusUndBeginntNeu) {
    // Three samples at 44100 to 22050: one pair is out, the third is half an
    // output frame, dropped when the source rate changes to 22050.
    start(22050);
    frame(44100, {100, 200, 300, 400, 999, 999});
    EXPECT_EQ(ausgabe().size(), 0u); // still in the block
    frame(22050, {7, 8, 9, 10});
    EXPECT_EQ(ausgabe(), (Pcm{200, 300})); // written out before the new rate starts
    block_ausgeben();
    EXPECT_EQ(ausgabe(), (Pcm{200, 300, 7, 8, 9, 10}));
    // And back up: 22050 -> 44100 with the output at 44100 interpolates.
    start(44100);
    frame(44100, {1, 1, 3, 3});
    frame(22050, {10, 20, 30, 40});
    block_ausgeben();
    EXPECT_EQ(ausgabe(), (Pcm{200, 300, 7, 8, 9, 10, 1, 1, 3, 3, 10, 20, 20, 30}));
}

TEST_F(Resampler, MonoAufBeideSeiten) {
    start(0);
    Pcm mono = {5, -6, 7};
    wandler_frame(44100, mono.data(), 3, 1);
    block_ausgeben();
    EXPECT_EQ(ausgabe(), (Pcm{5, 5, -6, -6, 7, 7}));
}

TEST(Befehlszeile, RateWieAtoiLetzteGilt) {
    struct {
        std::vector<const char*> a;
        int rate;
    } faelle[] = {
        {{}, 0},
        {{"-r", "48000"}, 48000},
        {{"--rate", "22050"}, 22050},
        {{"-r", "48000", "--rate", "32000"}, 32000}, // the last one wins
        {{"-r", "44100", "-r", "0"}, 0},
        {{"-r", "abc"}, 0},
        {{"-r", "12k"}, 12},
        {{"-r", "48000", "-r"}, 48000}, // no value: scanning ends
        {{"-r", "-r", "22050"}, 0},     // "-r" is the value of the first
        {{"x", "-r", "8000", "y"}, 8000},
        {{"-r", "-5"}, 0}, // negative: the source rate
        {{"-r", "384000"}, 384000},
        {{"-r", "384001"}, 384000}, // held at the highest rate
        {{"-r", "99999999999"}, 384000},
    };
    for (auto& f : faelle) {
        std::vector<char*> argv = {(char*)"mpg123"};
        for (const char* a : f.a) argv.push_back((char*)a);
        EXPECT_EQ(rate_lesen((int)argv.size(), argv.data()), f.rate) << f.a.size();
    }
}

// ---------------------------------------------------------------- the program

TEST(Programm, OhneRateDieProbenDesDekodierers) {
    MP3_ODER_SKIP(datei, "stereo44");
    Referenz r = referenz(datei);
    ASSERT_EQ(r.rate, 44100);
    ASSERT_EQ(r.kanaele, 2);
    ASSERT_GT(r.pcm.size(), 2u * 80000);
    for (std::vector<std::string> args : {std::vector<std::string>{},
                                          {"-r", "0"},
                                          {"-r", "abc"},
                                          {"-r", "-48000"},
                                          {"--rate", "44100"},
                                          {"-r", "22050", "-r", "0"}}) {
        Lauf l = wandler(args, datei);
        EXPECT_EQ(l.code, 0);
        EXPECT_EQ(l.err, "");
        EXPECT_TRUE(als_pcm(l.aus) == r.pcm)
            << (args.empty() ? "" : args.back()) << ": " << l.aus.size() << " bytes";
    }
    // Channel order: left 440 Hz, right 660 Hz.
    EXPECT_NEAR(frequenz(r.pcm, 0, 4000, 80000, 44100), 440, 1);
    EXPECT_NEAR(frequenz(r.pcm, 1, 4000, 80000, 44100), 660, 1);
}

TEST(Programm, UmtastenLaengeUndFrequenz) {
    MP3_ODER_SKIP(datei, "stereo44");
    Referenz r = referenz(datei);
    size_t n = r.pcm.size() / 2;
    for (int rate : {48000, 22050, 32000, 96000}) {
        Lauf l = wandler({"-r", std::to_string(rate)}, datei);
        EXPECT_EQ(l.code, 0);
        Pcm p = als_pcm(l.aus);
        double erwartet = n * (double)rate / 44100;
        EXPECT_NEAR(p.size() / 2.0, erwartet, 2) << rate;
        size_t m = p.size() / 2;
        EXPECT_NEAR(frequenz(p, 0, m / 20, m - m / 20, rate), 440, 1) << rate;
        EXPECT_NEAR(frequenz(p, 1, m / 20, m - m / 20, rate), 660, 1) << rate;
    }
    // 2:1 averages pairs of the decoder's samples.
    Lauf l = wandler({"-r", "22050"}, datei);
    Pcm p = als_pcm(l.aus);
    ASSERT_EQ(p.size(), 2 * (n / 2));
    for (size_t i = 0; i < n / 2; i++)
        for (int c = 0; c < 2; c++) {
            double mittel = (r.pcm[4 * i + c] + r.pcm[4 * i + 2 + c]) / 2.0;
            ASSERT_EQ(p[2 * i + c], (int16_t)std::round(mittel)) << i;
        }
}

TEST(Programm, MonoWirdLinksUndRechtsGleich) {
    MP3_ODER_SKIP(datei, "mono44");
    Referenz r = referenz(datei);
    ASSERT_EQ(r.kanaele, 1);
    Lauf l = wandler({}, datei);
    Pcm p = als_pcm(l.aus);
    ASSERT_EQ(p.size(), 2 * r.pcm.size());
    for (size_t i = 0; i < r.pcm.size(); i++) {
        ASSERT_EQ(p[2 * i], r.pcm[i]) << i;
        ASSERT_EQ(p[2 * i + 1], r.pcm[i]) << i;
    }
    l = wandler({"-r", "48000"}, datei);
    p = als_pcm(l.aus);
    for (size_t i = 0; i < p.size(); i += 2) ASSERT_EQ(p[i], p[i + 1]) << i;
    EXPECT_NEAR(frequenz(p, 0, 2000, p.size() / 2 - 2000, 48000), 300, 1);
}

TEST(Programm, RatenwechselMittenImStrom) {
    MP3_ODER_SKIP(a, "stereo44");
    MP3_ODER_SKIP(b, "stereo22");
    Bytes beide = lesen(a), zweit = lesen(b);
    beide.insert(beide.end(), zweit.begin(), zweit.end());
    std::string ab = pfad("ab.mp3");
    schreiben(ab, beide);
    Referenz ra = referenz(a), rb = referenz(b);
    ASSERT_EQ(rb.rate, 22050);
    size_t na = ra.pcm.size() / 2, nb = rb.pcm.size() / 2;

    // At the source rate: the first part exactly as alone, then 22050 Hz.
    Lauf l = wandler({}, ab);
    Pcm p = als_pcm(l.aus);
    ASSERT_GE(p.size(), ra.pcm.size());
    EXPECT_TRUE(std::equal(ra.pcm.begin(), ra.pcm.end(), p.begin()));
    size_t m = p.size() / 2;
    EXPECT_NEAR((double)(m - na), (double)nb, 576); // within one frame of the second part
    EXPECT_NEAR(frequenz(p, 0, na + 2000, m - 1000, 22050), 1000, 2);

    // At 48000: both parts resampled, each with its own ratio.
    l = wandler({"-r", "48000"}, ab);
    p = als_pcm(l.aus);
    m = p.size() / 2;
    double teil1 = na * 48000.0 / 44100, teil2 = nb * 48000.0 / 22050;
    EXPECT_NEAR((double)m, teil1 + teil2, 576 * 48000.0 / 22050);
    EXPECT_NEAR(frequenz(p, 0, 4000, (size_t)teil1 - 4000, 48000), 440, 1);
    EXPECT_NEAR(frequenz(p, 0, (size_t)teil1 + 4000, m - 2000, 48000), 1000, 2);
}

TEST(Programm, Id3UndMuellVorDemErstenFrame) {
    MP3_ODER_SKIP(datei, "stereo44");
    Bytes sauber = lesen(datei);
    std::mt19937 zufall(7);
    // An ID3v2.3 tag with a title frame, then padding or picture-like bytes
    // (a tag of 300 KB is far larger than the input buffer), then junk that
    // holds no frame sync byte.
    auto vorspann = [&](uint32_t groesse, bool bildartig) {
        Bytes d = {'I',
                   'D',
                   '3',
                   3,
                   0,
                   0,
                   (unsigned char)((groesse >> 21) & 127),
                   (unsigned char)((groesse >> 14) & 127),
                   (unsigned char)((groesse >> 7) & 127),
                   (unsigned char)(groesse & 127)};
        Bytes titel = {'T', 'I', 'T', '2', 0, 0, 0, 6, 0, 0, 0, 'T', 'i', 't', 'e', 'l'};
        d.insert(d.end(), titel.begin(), titel.end());
        while (d.size() < 10 + groesse) d.push_back(bildartig ? (unsigned char)zufall() : 0);
        for (int i = 0; i < 5000; i++) d.push_back((unsigned char)(zufall() % 255));
        return d;
    };
    for (auto [groesse, bildartig] : {std::pair<uint32_t, bool>{2000, false}, {300000, true}}) {
        Bytes d = vorspann(groesse, bildartig);
        std::string nur_muell = pfad("muell.bin");
        schreiben(nur_muell, d);
        d.insert(d.end(), sauber.begin(), sauber.end());
        std::string mit = pfad("mit_muell.mp3");
        schreiben(mit, d);
        for (std::vector<std::string> args : {std::vector<std::string>{}, {"-r", "48000"}}) {
            Lauf klar = wandler(args, datei), l = wandler(args, mit);
            EXPECT_EQ(l.code, 0);
            EXPECT_EQ(l.err, "");
            EXPECT_GT(klar.aus.size(), 0u);
            EXPECT_TRUE(l.aus == klar.aus)
                << groesse << ": " << l.aus.size() << " / " << klar.aus.size();
            if (!bildartig) { // random picture bytes may hold a frame by chance
                Lauf m = wandler(args, nur_muell);
                EXPECT_EQ(m.code, 0);
                EXPECT_EQ(m.aus.size(), 0u);
            }
        }
    }
}

// A reader that closes the pipe early ends the decoder quietly with 0
// instead of a death by signal.
TEST(Programm, LeserSchliesstDieLeitungFrueh) {
    MP3_ODER_SKIP(datei, "stereo44");
    int rohr[2];
    ASSERT_EQ(pipe(rohr), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, datei.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, rohr[1], 1);
    posix_spawn_file_actions_addclose(&fa, rohr[0]);
    posix_spawn_file_actions_addclose(&fa, rohr[1]);
    const char* argv[] = {MP3WANDLER_PROG, "-r", "48000", nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, MP3WANDLER_PROG, &fa, nullptr, const_cast<char**>(argv), environ),
              0);
    posix_spawn_file_actions_destroy(&fa);
    close(rohr[1]);
    char puffer[1000];
    EXPECT_GT(read(rohr[0], puffer, sizeof puffer), 0);
    close(rohr[0]); // the reader goes away
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Programm, WenigerAlsVierBytes) {
    for (Bytes b : {Bytes{}, Bytes{0xFF}, Bytes{0xFF, 0xFB}, Bytes{0xFF, 0xFB, 0x90}}) {
        std::string p = pfad("kurz.bin");
        schreiben(p, b);
        Lauf l = wandler({"-r", "48000"}, p);
        EXPECT_EQ(l.code, 0) << b.size();
        EXPECT_EQ(l.aus.size(), 0u) << b.size();
        EXPECT_EQ(l.err, "");
    }
}

TEST(Programm, SchlechteEingaben) {
    MP3_ODER_SKIP(datei, "stereo44");
    Bytes sauber = lesen(datei);
    Lauf voll = wandler({}, datei);
    std::mt19937 zufall(11);
    // Random bytes: frames may be found by chance, nothing may break.
    Bytes zufaellig(1 << 20);
    for (auto& b : zufaellig) b = (unsigned char)zufall();
    std::string p = pfad("zufall.bin");
    schreiben(p, zufaellig);
    for (const char* rate : {"0", "48000", "8000"}) {
        Lauf l = wandler({"-r", rate}, p);
        EXPECT_EQ(l.code, 0) << rate;
        EXPECT_EQ(l.aus.size() % 4, 0u);
    }
    // Cut inside a frame: what came before comes out as in the whole file.
    for (size_t schnitt : {(size_t)100, (size_t)10000, sauber.size() - 200}) {
        std::string q = pfad("halb.mp3");
        schreiben(q, Bytes(sauber.begin(), sauber.begin() + (long)schnitt));
        Lauf l = wandler({}, q);
        EXPECT_EQ(l.code, 0);
        ASSERT_LE(l.aus.size(), voll.aus.size());
        EXPECT_TRUE(std::equal(l.aus.begin(), l.aus.end(), voll.aus.begin())) << schnitt;
        // Every complete frame before the cut (128 kbit/s: 418 bytes) came out.
        long frames = (long)schnitt / 418 - 2;
        if (frames > 0) {
            EXPECT_GE((long)l.aus.size(), frames * 1152 * 4) << schnitt;
        }
    }
    // Junk in the middle of the stream, between frames or inside one: none
    // of it comes out (nothing more than the clean stream gives, and no noise
    // beyond the music's peak: the decoder restarting after the gap only
    // rings a little at the onset), what comes before it comes out
    // unchanged, and the stream after it is found again (at most three
    // frames lost).
    std::vector<size_t> grenzen; // frame starts
    for (size_t a = 0; a + 4 <= sauber.size();) {
        int n = kopf_laenge(&sauber[a]);
        ASSERT_GT(n, 0) << a;
        grenzen.push_back(a);
        a += (size_t)n;
    }
    int spitze = 0;
    for (int16_t v : als_pcm(voll.aus)) spitze = std::max(spitze, std::abs((int)v));
    struct {
        size_t muell;
        size_t ab;
        int versatz;
    } einschuebe[] = {{30000, grenzen.size() / 2, 0},
                      {200000, grenzen.size() / 3, 0},
                      {60000, grenzen.size() / 2, 100}};
    for (const auto& e : einschuebe) {
        size_t an = grenzen[e.ab] + (size_t)e.versatz;
        Bytes d(sauber.begin(), sauber.begin() + (long)an);
        for (size_t i = 0; i < e.muell; i++) d.push_back((unsigned char)zufall());
        d.insert(d.end(), sauber.begin() + (long)an, sauber.end());
        std::string q = pfad("muell_mitten.mp3");
        schreiben(q, d);
        Lauf l = wandler({}, q);
        EXPECT_EQ(l.code, 0);
        Pcm p = als_pcm(l.aus);
        int hoch = 0, drueber = 0;
        for (int16_t v : p) {
            hoch = std::max(hoch, std::abs((int)v));
            drueber += std::abs((int)v) > spitze;
        }
        EXPECT_LE(hoch, spitze + spitze / 4) << e.muell;
        EXPECT_LE(drueber, 1152) << e.muell;
        EXPECT_LE(l.aus.size(), voll.aus.size()) << e.muell;
        EXPECT_GE(l.aus.size() + 3 * 1152 * 4, voll.aus.size()) << e.muell;
        size_t davor =
            (e.ab - 2) * 1152 * 4; // the frames before the junk, less the information frame
        ASSERT_GE(l.aus.size(), davor);
        EXPECT_TRUE(std::equal(l.aus.begin(), l.aus.begin() + (long)davor, voll.aus.begin()))
            << e.muell;
        Lauf r = wandler({"-r", "48000"}, q);
        hoch = 0;
        for (int16_t v : als_pcm(r.aus)) hoch = std::max(hoch, std::abs((int)v));
        EXPECT_LE(hoch, spitze + spitze / 4) << e.muell << " bei 48000";
    }
    // Damage in the middle: the decoder resynchronises and goes on.
    Bytes kaputt = sauber;
    for (size_t i = 10000; i < 12000; i++) kaputt[i] = (unsigned char)zufall();
    std::string q = pfad("kaputt.mp3");
    schreiben(q, kaputt);
    Lauf l = wandler({}, q);
    EXPECT_EQ(l.code, 0);
    EXPECT_GT(l.aus.size(), voll.aus.size() * 8 / 10);
}

// The program with both standard streams on pipes, for live feeding.
struct Kind {
    pid_t pid = -1;
    int ein = -1, aus = -1;
};

Kind starte_mit_pipes(std::vector<std::string> args) {
    Kind k;
    int ein[2], aus[2];
    if (pipe(ein) != 0) return k;
    if (pipe(aus) != 0) {
        close(ein[0]);
        close(ein[1]);
        return k;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, ein[0], 0);
    posix_spawn_file_actions_adddup2(&fa, aus[1], 1);
    posix_spawn_file_actions_addclose(&fa, ein[1]);
    posix_spawn_file_actions_addclose(&fa, aus[0]);
    args.insert(args.begin(), MP3WANDLER_PROG);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&k.pid, MP3WANDLER_PROG, &fa, nullptr, argv.data(), environ) != 0) k.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(ein[0]);
    close(aus[1]);
    k.ein = ein[1];
    k.aus = aus[0];
    return k;
}

int beenden(Kind& k) {
    if (k.ein >= 0) close(k.ein);
    if (k.aus >= 0) close(k.aus);
    k.ein = k.aus = -1;
    int st = 0;
    if (k.pid > 0) waitpid(k.pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Peak resident memory of a running process in KB, from /proc.
long spitze_kb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string zeile;
    while (std::getline(f, zeile))
        if (zeile.rfind("VmHWM:", 0) == 0) return atol(zeile.c_str() + 6);
    return -1;
}

bool alles_schreiben(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

// A reader that goes away ends the decoder soon, also at the highest rate,
// with 0 (the input stays open: only the closed output can end it).
TEST(Programm, LeserGehtMittenImDurchgang) {
    MP3_ODER_SKIP(datei, "stereo44");
    Bytes d = lesen(datei);
    for (const char* rate : {"48000", "2147483647"}) {
        Kind k = starte_mit_pipes({"-r", rate});
        ASSERT_GT(k.pid, 0);
        ASSERT_TRUE(alles_schreiben(k.ein, d.data(), 16384));
        char puffer[1000];
        EXPECT_GT(read(k.aus, puffer, sizeof puffer), 0) << rate;
        close(k.aus); // the reader goes away
        k.aus = -1;
        int status = 0;
        pid_t r = 0;
        for (int i = 0; i < 300 && (r = waitpid(k.pid, &status, WNOHANG)) == 0; i++) usleep(10000);
        EXPECT_EQ(r, k.pid) << rate << ": laeuft 3 s nach dem Ende des Lesers noch";
        if (r == k.pid) {
            k.pid = -1;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << rate << ": " << status;
        }
        close(k.ein);
        k.ein = -1;
        if (k.pid > 0) beenden(k);
    }
}

TEST(Programm, MuellLaengerAlsDerPufferBleibtBeschraenkt) {
    // Junk without a frame sync byte, far more than the input buffer: no
    // output, exit 0, and a memory peak that does not grow with the junk.
    Kind k = starte_mit_pipes({"-r", "48000"});
    ASSERT_GT(k.pid, 0);
    std::thread leser([&] {
        unsigned char buf[4096];
        size_t n = 0;
        ssize_t r;
        while ((r = read(k.aus, buf, sizeof buf)) > 0) n += (size_t)r;
        EXPECT_EQ(n, 0u);
    });
    std::mt19937 zufall(3);
    unsigned char stueck[65536];
    long nach_1mb = 0;
    for (int i = 0; i < 24 * 16; i++) {
        for (auto& x : stueck) x = (unsigned char)(zufall() % 255);
        ASSERT_TRUE(alles_schreiben(k.ein, stueck, sizeof stueck));
        if (i == 15) nach_1mb = spitze_kb(k.pid);
    }
    long nach_24mb = spitze_kb(k.pid);
    close(k.ein);
    k.ein = -1;
    leser.join();
    EXPECT_EQ(beenden(k), 0);
#ifdef MIT_SANITIZER
    (void)nach_1mb;
    (void)nach_24mb;
    GTEST_SKIP() << "Speicherbedarf unter dem Sanitizer nicht aussagekraeftig";
#else
    ASSERT_GT(nach_1mb, 0);
    EXPECT_LT(nach_24mb - nach_1mb, 1024) << nach_1mb << " KB / " << nach_24mb << " KB";
#endif
}

TEST(Programm, LatenzImPipeBetrieb) {
    MP3_ODER_SKIP(datei, "stereo44");
    Bytes d = lesen(datei);
    Lauf ganz = wandler({}, datei);
    Kind k = starte_mit_pipes({});
    ASSERT_GT(k.pid, 0);
    Bytes erhalten;
    auto abholen = [&](int ms) {
        pollfd p = {k.aus, POLLIN, 0};
        if (poll(&p, 1, ms) > 0) {
            unsigned char buf[65536];
            ssize_t n = read(k.aus, buf, sizeof buf);
            if (n > 0) erhalten.insert(erhalten.end(), buf, buf + n);
            return n > 0;
        }
        return false;
    };
    // After every 2 KB handed over, every frame complete in them must come
    // out while the input is still open (frames of 418 bytes, one of them
    // the leading information frame, one of margin).
    int stuecke_mit_ausgabe = 0;
    size_t gesendet = 0;
    for (size_t pos = 0; pos + 1024 <= d.size() && pos < 24 * 1024; pos += 1024) {
        ASSERT_TRUE(alles_schreiben(k.ein, d.data() + pos, 1024));
        gesendet += 1024;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        size_t vorher = erhalten.size();
        if (gesendet % 2048 == 0) {
            size_t soll = (size_t)((long)gesendet / 418 - 2) * 1152 * 4;
            auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (erhalten.size() < soll && std::chrono::steady_clock::now() < bis) abholen(50);
            EXPECT_GE(erhalten.size(), soll) << "nach " << gesendet << " Bytes";
        }
        while (abholen(0)) {}
        stuecke_mit_ausgabe += erhalten.size() > vorher;
    }
    EXPECT_GE(stuecke_mit_ausgabe, 10);
    // The rest at once, then the end: all of it, as from a file.
    ASSERT_TRUE(alles_schreiben(k.ein, d.data() + gesendet, d.size() - gesendet));
    close(k.ein);
    k.ein = -1;
    while (abholen(5000)) {}
    EXPECT_EQ(beenden(k), 0);
    EXPECT_TRUE(erhalten == ganz.aus) << erhalten.size() << " / " << ganz.aus.size();
}

} // namespace
