/*
 * Builds register streams for the tests, runs programs on them and measures the samples that come
 * back. A test fills a TreSchreiber in time order, closes it with ende and hands its bytes to
 * klangwerk, which goes through temporary files and a child process. The raw output then passes
 * through als_s16 to the measuring functions, which take a range of sample indices and cut its end
 * to the data.
 */
#include "hilfe.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// The length field has 16 bits, low byte first, so the header must stay below 65536 bytes.
TreSchreiber::TreSchreiber(const std::string& kopf) {
    for (char c : std::string("TRE1")) bytes.push_back((uint8_t)c);
    bytes.push_back((uint8_t)(kopf.size() & 0xFF));
    bytes.push_back((uint8_t)(kopf.size() >> 8));
    for (char c : kopf) bytes.push_back((uint8_t)c);
}

// Variable-length number, seven bits per byte, lowest first; the top bit says that more follow.
// 300 becomes AC 02. The loop runs at least once, so 0 still gives one byte.
void TreSchreiber::leb(uint64_t d) {
    do {
        uint8_t b = d & 0x7F;
        d >>= 7;
        if (d) b |= 0x80;
        bytes.push_back(b);
    } while (d);
}

// Stores the distance to the previous event, so t must not go backwards: the unsigned difference
// would wrap to a huge wait. Chip and register share a byte; chip 1, register 0x18 gives 0x38.
void TreSchreiber::ev(uint64_t t, int chip, int reg, int wert) {
    leb(t - letzte);
    letzte = t;
    bytes.push_back((uint8_t)(chip * 32 + reg));
    bytes.push_back((uint8_t)wert);
}

// The end record has a time but no value byte. Its time sets how long the stream runs after the
// last write.
void TreSchreiber::ende(uint64_t t) {
    leb(t - letzte);
    letzte = t;
    bytes.push_back(0x7F);
}

// chips must be 1 to 3, as it selects the address list directly.
std::string kopf_json(unsigned cps, const char* modell, int chips) {
    char b[512];
    const char* sids[] = {"54272", "54272,54304", "54272,54304,54336"};
    std::snprintf(
        b, sizeof b,
        "{\"title\":\"Test\",\"author\":\"\",\"released\":\"\",\"format\":\"PSID\",\"version\":2,"
        "\"song\":1,\"songs\":1,\"start_song\":1,\"clock\":\"PAL\",\"cps\":%u,\"model\":\"%s\","
        "\"sids\":[%s],\"speed\":\"vbi\",\"load\":4096,\"init\":4096,\"play\":4099,"
        "\"start_cycles\":0,\"md5\":\"00000000000000000000000000000000\",\"basic\":false}",
        cps, modell, sids[chips - 1]);
    return b;
}

std::string klangwerk_pfad() { return KLANGWERK_BIN; }

namespace {

// The process id keeps test processes running side by side apart. An empty TMPDIR counts as unset.
std::string temp_datei(const char* name) {
    const char* d = std::getenv("TMPDIR");
    std::string p = std::string(d && *d ? d : "/tmp") + "/klangwerk_test_" +
                    std::to_string(getpid()) + "_" + name;
    return p;
}

// A file that cannot be opened reads as empty.
std::vector<uint8_t> lesen(const std::string& p) {
    std::vector<uint8_t> v;
    FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return v;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
    std::fclose(f);
    return v;
}

// Folds both ways of ending into one number: a child ended by signal 11 gives 139. -1 means that
// no exit status was obtained.
int warten(pid_t pid) {
    int st = 0;
    if (waitpid(pid, &st, 0) < 0) return -1;
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

// Starts argv[0], which must be a path since PATH is not searched, and waits for its end. A
// negative descriptor leaves that stream shared with the test process. The pointers in a refer to
// the strings of argv, which outlive the call.
int starten(const std::vector<std::string>& argv, int ein, int aus, int fehler) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (ein >= 0) posix_spawn_file_actions_adddup2(&fa, ein, 0);
    if (aus >= 0) posix_spawn_file_actions_adddup2(&fa, aus, 1);
    if (fehler >= 0) posix_spawn_file_actions_adddup2(&fa, fehler, 2);
    std::vector<char*> a;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    pid_t pid = -1;
    const int e = posix_spawn(&pid, a[0], &fa, nullptr, a.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return e == 0 ? warten(pid) : -1;
}

} // namespace

// Output goes to files because it is read only after the child has ended; a full pipe would block
// both sides. The counter gives each run in this process its own three files, removed at the end.
Lauf klangwerk(const std::vector<std::string>& args, const std::vector<uint8_t>& ein) {
    static int zaehler = 0;
    const std::string nr = std::to_string(++zaehler);
    const std::string pe = temp_datei(("ein" + nr).c_str()), pa = temp_datei(("aus" + nr).c_str()),
                      pf = temp_datei(("err" + nr).c_str());
    FILE* f = std::fopen(pe.c_str(), "wb");
    if (!ein.empty()) std::fwrite(ein.data(), 1, ein.size(), f);
    std::fclose(f);
    const int fe = open(pe.c_str(), O_RDONLY);
    const int fa = open(pa.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int ff = open(pf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argv = {klangwerk_pfad()};
    argv.insert(argv.end(), args.begin(), args.end());
    Lauf l;
    l.rc = starten(argv, fe, fa, ff);
    close(fe);
    close(fa);
    close(ff);
    l.aus = lesen(pa);
    const std::vector<uint8_t> e = lesen(pf);
    l.fehler.assign(e.begin(), e.end());
    unlink(pe.c_str());
    unlink(pa.c_str());
    unlink(pf.c_str());
    return l;
}

// Input and error output stay those of the test process; only standard output is redirected.
int programm(const std::vector<std::string>& argv, const std::string& aus_datei) {
    const int fa = open(aus_datei.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = starten(argv, -1, fa, -1);
    close(fa);
    return rc;
}

// Low byte first: 34 12 becomes 0x1234, FF FF becomes -1. An odd last byte is dropped.
std::vector<int16_t> als_s16(const std::vector<uint8_t>& b) {
    std::vector<int16_t> x(b.size() / 2);
    for (size_t i = 0; i < x.size(); ++i) x[i] = (int16_t)(b[2 * i] | (b[2 * i + 1] << 8));
    return x;
}

// Measured around the mean, so a constant offset does not count: 100 and 300 give 100. An empty
// range gives 0.
double rms(const std::vector<int16_t>& x, size_t von, size_t bis) {
    if (bis > x.size()) bis = x.size();
    if (bis <= von) return 0.0;
    double m = 0.0;
    for (size_t i = von; i < bis; ++i) m += x[i];
    m /= (double)(bis - von);
    double s = 0.0;
    for (size_t i = von; i < bis; ++i) s += (x[i] - m) * (x[i] - m);
    return std::sqrt(s / (double)(bis - von));
}

// Goertzel's recurrence, a resonator tuned to f, evaluates one frequency without a full transform.
// The factor 2 / length turns the magnitude into the amplitude of a sine, provided the range
// covers many periods. The range must not be empty.
double goertzel(const std::vector<int16_t>& x, size_t von, size_t bis, double f, double fs) {
    if (bis > x.size()) bis = x.size();
    const double w = 2.0 * M_PI * f / fs, k = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = von; i < bis; ++i) {
        const double s0 = x[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double re = s1 - s2 * std::cos(w), im = s2 * std::sin(w);
    return 2.0 * std::sqrt(re * re + im * im) / (double)(bis - von);
}

double frequenz(const std::vector<int16_t>& x, size_t von, size_t bis, double fs) {
    if (bis > x.size()) bis = x.size();
    double m = 0;
    for (size_t i = von; i < bis; ++i) m += x[i];
    m /= (double)(bis - von);
    double erste = -1, letzte = -1;
    long n = 0;
    for (size_t i = von + 1; i < bis; ++i) {
        const double a = x[i - 1] - m, b = x[i] - m;
        if (a < 0 && b >= 0) {
            // Places the crossing between two samples: with a = -1 and b = 3 it lies a quarter of
            // a step after the first.
            const double t = (double)(i - 1) + a / (a - b);
            if (erste < 0) erste = t;
            letzte = t;
            ++n;
        }
    }
    // n crossings enclose n - 1 periods, so fewer than two give 0. Eleven crossings over 1000
    // samples at 44100 Hz mean 441 Hz.
    if (n < 2) return 0.0;
    return (double)(n - 1) * fs / (letzte - erste);
}

// The oscillator adds this value to a 24-bit counter each cycle, hence 2^24. 440 Hz at 985248
// cycles per second gives 7492.5, rounded to 7493.
int freq_wert(double hz, double cps) { return (int)std::lround(hz * 16777216.0 / cps); }

// Each voice has seven registers, so voice 1 begins at 7. All writes share time t, and the control
// register comes last: its gate bit starts the envelope, which should find pitch, width and
// envelope rates already set.
void stimme(TreSchreiber& w, uint64_t t, int chip, int v, int freq, int ctrl, int ad, int sr,
            int pw) {
    const int b = v * 7;
    w.ev(t, chip, b + 0, freq & 0xFF);
    w.ev(t, chip, b + 1, (freq >> 8) & 0xFF);
    w.ev(t, chip, b + 2, pw & 0xFF);
    w.ev(t, chip, b + 3, (pw >> 8) & 0x0F);
    w.ev(t, chip, b + 5, ad);
    w.ev(t, chip, b + 6, sr);
    w.ev(t, chip, b + 4, ctrl);
}
