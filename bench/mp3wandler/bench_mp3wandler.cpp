// Benchmark of mp3wandler: 10 minutes of 44.1 kHz stereo (a music-like
// signal, encoded here with lame at 128 kbit/s) decoded and resampled to
// 48 kHz; wall time of the whole program as the median of several runs,
// and the speed as a multiple of real time. The equal-rate path (no -r) is
// measured beside it.
//
//   bench_mp3wandler [runs]     (default 5)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Synthesises a WAV file in a fresh temporary directory, has lame turn it into an MP3, and then
// times whole child processes reading that MP3 on standard input. Both the encoder and the
// measured program go through the same launcher, whose result is 0 only after a clean exit, so a
// failed step ends the run without a figure for it. The signal is computed from fixed constants,
// which gives the encoder the same input on each run.
extern char** environ;

namespace {

const int RATE = 44100;
const int SEKUNDEN = 600;

// A slowly changing chord with harmonics, vibrato, a beat and some noise:
// enough going on that the encoder spends its bits as on music.
bool wav_schreiben(const std::string& pfad) {
    FILE* f = fopen(pfad.c_str(), "wb");
    if (!f) return false;
    // 44100 * 600 = 26,460,000 frames of 4 bytes make 105,840,000 data bytes, well within the
    // 32-bit size fields.
    uint32_t n = (uint32_t)RATE * SEKUNDEN, daten = n * 4;
    // Values go out in the host's byte order, which matches RIFF's on a little-endian machine.
    auto u32 = [&](uint32_t v) { fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { fwrite(&v, 2, 1, f); };
    fwrite("RIFF", 1, 4, f);
    u32(36 + daten);
    fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(2);
    u32(RATE);
    u32(RATE * 4);
    u16(4);
    u16(16);
    fwrite("data", 1, 4, f);
    u32(daten);
    const double grund[4] = {220.0, 277.18, 329.63, 392.0};
    double phase[4][3] = {};
    uint32_t zufall = 12345;
    std::vector<int16_t> block(2 * 4096);
    for (uint32_t i = 0; i < n;) {
        size_t k = 0;
        for (; k < 4096 && i < n; k++, i++) {
            double t = (double)i / RATE;
            double l = 0, r = 0;
            for (int s = 0; s < 4; s++) {
                // The pitch factor steps through 1, 1.25 and 1.5, moving on every 4 seconds;
                // adding s staggers the notes.
                double hz = grund[s] * (1 + 0.25 * std::floor(std::fmod(t / 4 + s, 3))) *
                            (1 + 0.003 * std::sin(2 * M_PI * 5 * t));
                for (int h = 0; h < 3; h++) {
                    // Accumulating the phase, rather than computing it from t, keeps the sine
                    // continuous when hz jumps.
                    phase[s][h] += 2 * M_PI * hz * (h + 1) / RATE;
                    double v = std::sin(phase[s][h]) / (h + 1);
                    l += v * (s % 2 ? 0.6 : 1.0);
                    r += v * (s % 2 ? 1.0 : 0.6);
                }
            }
            // The noise burst restarts every half second at 1 and decays to about e^-6, or 0.0025.
            double schlag = std::exp(-std::fmod(t, 0.5) * 12);
            zufall = zufall * 1664525u + 1013904223u;
            double rauschen = ((zufall >> 8) / 16777216.0 - 0.5) * schlag;
            // The sum stays below 3000 * 5.87 + 3000, about 20,600, so it fits int16_t without
            // clipping.
            block[2 * k] = (int16_t)std::lround(3000 * l + 6000 * rauschen);
            block[2 * k + 1] = (int16_t)std::lround(3000 * r + 6000 * rauschen);
        }
        // Writes k frames, since the last block is short: 3936 instead of 4096.
        fwrite(block.data(), 4, k, f);
    }
    return fclose(f) == 0;
}

// Runs a program to its end and returns its exit code, or -1 if it could not be started or was
// killed by a signal. With suchen set the name is looked up in PATH.
int starte(std::vector<std::string> args, const char* ein, const char* aus, bool suchen) {
    // The pointers refer into args, which must stay unchanged until the spawn call.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (ein) posix_spawn_file_actions_addopen(&fa, 0, ein, O_RDONLY, 0);
    if (aus) posix_spawn_file_actions_addopen(&fa, 1, aus, O_WRONLY, 0);
    pid_t pid;
    int st = -1;
    int rc = suchen ? posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ)
                    : posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    if (rc == 0) waitpid(pid, &st, 0);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

double sekunden() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Takes a copy to sort and needs at least one value; five values give v[2], four the mean of v[1]
// and v[2].
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    int laeufe = argc > 1 ? atoi(argv[1]) : 5;
    // Non-numeric text yields 0 from atoi, so it also ends up as one run, and median never gets an
    // empty list.
    if (laeufe < 1) laeufe = 1;
    // mkdtemp overwrites the X characters in place, hence a writable array.
    char vorlage[] = "/tmp/bench-mp3wandler-XXXXXX";
    if (!mkdtemp(vorlage)) return 1;
    std::string dir = vorlage, wav = dir + "/ton.wav", mp3 = dir + "/ton.mp3";
    fprintf(stderr, "bench: erzeuge %d s Stereo bei %d Hz und kodiere mit lame ...\n", SEKUNDEN,
            RATE);
    int rc = wav_schreiben(wav)
                 ? starte({"lame", "--quiet", "-b", "128", wav, mp3}, nullptr, nullptr, true)
                 : -1;
    remove(wav.c_str());
    if (rc != 0) {
        fprintf(stderr, "bench: lame fehlt oder scheiterte; kein Messwert\n");
        rmdir(dir.c_str());
        return 1;
    }
    struct Fall {
        const char* name;
        std::vector<std::string> args;
    };
    Fall faelle[] = {{"-r 48000", {MP3WANDLER_PROG, "-r", "48000"}},
                     {"ohne -r", {MP3WANDLER_PROG}}};
    for (auto& f : faelle) {
        std::vector<double> zeiten;
        for (int i = 0; i < laeufe; i++) {
            // The interval covers process start, decoding and exit; output goes to /dev/null, so
            // no disk writes of the result are timed.
            double t0 = sekunden();
            if (starte(f.args, mp3.c_str(), "/dev/null", false) != 0) return 1;
            zeiten.push_back(sekunden() - t0);
        }
        double m = median(zeiten);
        printf(
            "mp3wandler %-9s 10 min 44.1 kHz Stereo: Median %.3f s = %.0fx Echtzeit (%d "
            "Laeufe%s)\n",
            f.name, m, SEKUNDEN / m, laeufe, f.args.size() > 1 ? ", Ziel >= 200x" : "");
    }
    remove(mp3.c_str());
    rmdir(dir.c_str());
    return 0;
}
