// Rendering speed of klangwerk on 60 s of a busy tune: a synthetic stream
// (three voices, noise drums, filter sweeps, 50 writes a second per voice)
// and, when liedlauf is built, a real tune. Each case runs five times; the
// median wall time and its ratio to real time are printed.
//
//   klangwerk_bench [KLANGWERK ...]
//   klangwerk_bench --strom DATEI
//
// With programs named, each case runs them in turn (A B A B ...), so that a
// before/after comparison sees the same load on a shared machine. --strom
// only writes the synthetic stream to DATEI (for profiling and for checking
// that a faster build renders it byte for byte as before).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Compares the speed of one or more renderers on identical register streams. beschaeftigt builds a
// stream in memory through Strom, which encodes each write as a time difference, register and
// value; main puts it in a temporary file. messen feeds that file to every program under six
// option sets, with lauf timing one process at a time. The optional real tune is written over the
// same file, so the synthetic case has to be finished first.
extern char** environ;

namespace {

// The growing stream and the time of its last event. Times are stored as differences, so events
// must be added in time order.
struct Strom {
    std::vector<unsigned char> b;
    unsigned long long letzte = 0;
    // Writes seven bits per byte, lowest first, with the top bit set while more follow. 19704
    // becomes F8 99 01; 0 still takes one byte, thanks to the do loop.
    void leb(unsigned long long d) {
        do {
            unsigned char x = d & 0x7F;
            d >>= 7;
            if (d) x |= 0x80;
            b.push_back(x);
        } while (d);
    }
    void ev(unsigned long long t, int reg, int wert) {
        // The subtraction is unsigned: a t before letzte would wrap to a huge delay.
        leb(t - letzte);
        letzte = t;
        b.push_back((unsigned char)reg);
        b.push_back((unsigned char)wert);
    }
};

std::vector<unsigned char> beschaeftigt(int sekunden) {
    // The same rate stands as text in the header below; the two must be changed together.
    const unsigned cps = 985248;
    const std::string kopf = "{\"cps\":985248,\"model\":\"6581\",\"sids\":[54272]}";
    Strom s;
    for (char c : std::string("TRE1")) s.b.push_back((unsigned char)c);
    // The header's length takes one byte followed by a zero, which holds only while kopf is
    // shorter than 256 characters.
    s.b.push_back((unsigned char)kopf.size());
    s.b.push_back(0);
    for (char c : kopf) s.b.push_back((unsigned char)c);
    s.ev(0, 0x18, 0x1F);
    s.ev(0, 0x17, 0xF3);
    // Each voice owns seven consecutive registers, so v * 7 is the start of its block.
    for (int v = 0; v < 3; ++v) {
        s.ev(0, v * 7 + 5, 0x09);
        s.ev(0, v * 7 + 6, 0xA6);
    }
    // Rounded down from 19704.96 cycles. The shortfall is made up by the closing delay.
    const unsigned frame = cps / 50;
    for (int n = 0; n < sekunden * 50; ++n) {
        const unsigned long long t = (unsigned long long)n * frame;
        // The third voice switches to its drum waveform for the first two of every 16 frames.
        const int wellen[3] = {0x41, 0x21, n % 16 < 2 ? 0x81 : 0x11};
        for (int v = 0; v < 3; ++v) {
            // The pitch moves up a semitone every 12 frames and starts over after 12 steps; the
            // voices are five steps apart.
            const double hz = 110.0 * (v + 1) * std::pow(2.0, ((n / 12 + v * 5) % 12) / 12.0);
            // Converts hertz to the chip's 24-bit phase step: 110 Hz gives 1873, sent as 0x51 and
            // 0x07. The highest note here gives about 10607, so two bytes are enough.
            const int f = (int)(hz * 16777216.0 / cps);
            s.ev(t, v * 7, f & 0xFF);
            s.ev(t, v * 7 + 1, f >> 8);
            s.ev(t, v * 7 + 2, (n * 37) & 0xFF);
            s.ev(t, v * 7 + 3, (n >> 3) & 0x0F);
            // Bit 0 is the gate on this chip. Clearing it in the last of 12 frames releases the
            // note, so that the next one starts anew.
            s.ev(t, v * 7 + 4, (n % 12 == 11) ? wellen[v] & 0xFE : wellen[v]);
        }
        // The sweep climbs by 5 per frame and wraps about every 51 frames.
        s.ev(t, 0x16, (n * 5) & 0xFF);
    }
    // Pads to the exact length before the end byte. For 60 s the last write is at cycle
    // 59,092,296, which leaves 22,584.
    s.leb((unsigned long long)sekunden * cps - s.letzte);
    s.b.push_back(0x7F);
    return s.b;
}

// Returns the wall time of one process that reads ein as standard input, or -1 if it could not be
// started.
double lauf(const std::string& programm, const std::vector<std::string>& args,
            const std::string& ein) {
    std::vector<std::string> a = {programm};
    a.insert(a.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& x : a) argv.push_back(&x[0]);
    argv.push_back(nullptr);
    // Opened anew for each run, because a shared descriptor would already stand at the end of the
    // file.
    const int fe = open(ein.c_str(), O_RDONLY), fa = open("/dev/null", O_WRONLY);
    posix_spawn_file_actions_t fa_;
    posix_spawn_file_actions_init(&fa_);
    posix_spawn_file_actions_adddup2(&fa_, fe, 0);
    posix_spawn_file_actions_adddup2(&fa_, fa, 1);
    // Taken after all the preparation, so the figure covers only starting, running and waiting.
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &fa_, nullptr, argv.data(), environ) != 0) return -1;
    int st;
    waitpid(pid, &st, 0);
    const auto t1 = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&fa_);
    close(fe);
    close(fa);
    return std::chrono::duration<double>(t1 - t0).count();
}

void messen(const char* name, const std::string& datei, double sekunden,
            const std::vector<std::string>& programme) {
    struct Fall {
        const char* was;
        std::vector<std::string> args;
    } faelle[] = {
        {"fast, factor 4 (defaults)", {}},
        {"interpolate, factor 4", {"--interp", "--ueber", "4"}},
        {"resample, factor 4", {"--resample", "--ueber", "4"}},
        {"fast, factor 1", {"--fast"}},
        {"interpolate, factor 1", {"--interp"}},
        {"resample, factor 1", {"--resample"}},
    };
    std::printf("%s (%.1f s of sound, 22,050 Hz):\n", name, sekunden);
    for (const Fall& f : faelle) {
        std::vector<std::vector<double>> t(programme.size());
        // Rounds are the outer loop, so a passing load on the host spreads over all programs
        // instead of hitting one.
        for (int i = 0; i < 5; ++i)
            for (size_t p = 0; p < programme.size(); ++p)
                t[p].push_back(lauf(programme[p], f.args, datei));
        for (size_t p = 0; p < programme.size(); ++p) {
            std::sort(t[p].begin(), t[p].end());
            // Index 2 is the middle of the five sorted times and depends on the number of rounds
            // above. 60.5 s of sound in 0.55 s would print as 110x.
            std::printf("  %-28s median %.3f s  %6.1fx real time%s%s\n", f.was, t[p][2],
                        sekunden / t[p][2], programme.size() > 1 ? "  " : "",
                        programme.size() > 1 ? programme[p].c_str() : "");
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--strom") {
        const std::vector<unsigned char> s = beschaeftigt(60);
        FILE* f = std::fopen(argv[2], "wb");
        // The order matters: the file is closed here only after a complete write, and an error
        // while flushing still counts as failure.
        if (!f || std::fwrite(s.data(), 1, s.size(), f) != s.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "klangwerk_bench: %s nicht geschrieben\n", argv[2]);
            return 1;
        }
        return 0;
    }
    std::vector<std::string> programme;
    for (int i = 1; i < argc; ++i) programme.push_back(argv[i]);
    if (programme.empty()) programme.push_back(KLANGWERK_BIN);
    // The process number keeps benchmarks that run at the same time from sharing a file.
    const std::string datei = "/tmp/klangwerk_bench_" + std::to_string(getpid()) + ".tre";
    const std::vector<unsigned char> s = beschaeftigt(60);
    FILE* f = std::fopen(datei.c_str(), "wb");
    std::fwrite(s.data(), 1, s.size(), f);
    std::fclose(f);
    messen("synthetic busy stream, one 6581", datei, 60.5, programme);
#ifdef LIEDLAUF_BIN
    const std::string lied = std::string(TUNES_DIR) + "/drumndrum.sid";
    if (access(lied.c_str(), R_OK) == 0) {
        std::vector<std::string> a = {LIEDLAUF_BIN, lied, "-t", "60", "-o", datei};
        std::vector<char*> argv;
        for (std::string& x : a) argv.push_back(&x[0]);
        argv.push_back(nullptr);
        pid_t pid;
        // Starts as failure, so the tune is measured only if the program started and exited with
        // 0.
        int st = 1;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0)
            waitpid(pid, &st, 0);
        if (st == 0) messen("liedlauf drumndrum.sid -t 60", datei, 60.5, programme);
    } else {
        std::printf("(no tune at %s: real-tune case skipped)\n", lied.c_str());
    }
#else
    std::printf("(liedlauf not built: real-tune case skipped)\n");
#endif
    unlink(datei.c_str());
    return 0;
}
