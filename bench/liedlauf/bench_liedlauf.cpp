// Benchmarks of liedlauf (run by hand, never by ctest):
//  1. emulated MHz of the processor test on a long program of its own
//     (nested loops of indexed loads, adds and stores, ~300 million cycles);
//  2. wall time of the default 600 s run of every sample tune.
// Each figure is the median of several runs; the --stat line of the median
// tune run is shown beside it.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Runs the player as a child process and reports medians, first for its processor test on a small
// generated program, then for each tune in a folder. starten does the work for both: it sends the
// child's output to files in a temporary folder, times it and reads the text back. The processor
// speed is taken from that text, the tune figures from the wall clock. The first failed run ends
// the benchmark.
extern char** environ;

namespace {

// Odd, so that the median is a run that really took place and its text can be shown with it.
const int RUNS = 5;

// One finished run. rc stays -1 if the child did not start or did not exit normally.
struct Lauf {
    int rc = -1;
    double wall = 0;
    std::string out, err;
};

// A file that cannot be opened gives an empty string.
std::string lesen(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Every call truncates and reuses the same two files, so runs must follow one another; the text is
// copied into the result before the next can overwrite it.
Lauf starten(std::vector<std::string> args, const std::string& tmp) {
    const std::string out = tmp + "/out", err = tmp + "/err";
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Lauf l;
    pid_t pid;
    auto t0 = std::chrono::steady_clock::now();
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        l.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    // Stopped before the output files are read, which keeps that work out of the figure.
    l.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    posix_spawn_file_actions_destroy(&fa);
    l.out = lesen(out);
    l.err = lesen(err);
    return l;
}

// Takes the upper middle element; v must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const std::string prog = argc > 1 ? argv[1] : LL_PROGRAMM;
    const std::string tunes = argc > 2 ? argv[2] : LL_TESTDATA "/tunes";
    char tmpl[] = "/tmp/liedlauf-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string tmp = tmpl;

    // 256 x 256 x 256 iterations of LDA abs,X; ADC abs,X; STA abs,X; INX; BNE.
    const unsigned char code[] = {0xA9, 0x00, 0x85, 0x10, 0xA0, 0x00, 0xA2, 0x00, 0xBD, 0x00,
                                  0x10, 0x7D, 0x00, 0x11, 0x9D, 0x00, 0x12, 0xE8, 0xD0, 0xF4,
                                  0xC8, 0xD0, 0xEF, 0xC6, 0x10, 0xD0, 0xE9, 0x4C, 0x1B, 0x04};
    const std::string bin = tmp + "/lang.bin";
    FILE* f = fopen(bin.c_str(), "wb");
    fwrite(code, 1, sizeof code, f);
    fclose(f);
    std::vector<double> mhz;
    std::string zeile;
    for (int r = 0; r < RUNS; r++) {
        // $041B is the load address plus 27, where the last three of the 30 bytes begin.
        Lauf l = starten({prog, "--cputest", bin, "--laden", "$0400", "--erfolg", "$041B"}, tmp);
        size_t p = l.out.find(" s, ");
        if (l.rc != 0 || p == std::string::npos) {
            fprintf(stderr, "Prozessortest fehlgeschlagen:\n%s%s", l.out.c_str(), l.err.c_str());
            return 1;
        }
        // Skips the four characters of the separator; strtod then stops by itself at the first
        // character after the number.
        mhz.push_back(strtod(l.out.c_str() + p + 4, nullptr));
        // Overwritten in each round, so the line printed below belongs to the last run, not to the
        // median.
        zeile = l.out.substr(l.out.find("steht"),
                             l.out.find('\n', l.out.find("steht")) - l.out.find("steht"));
    }
    printf("Prozessortest: Median %.0f emulierte MHz (Ziel 400), %d Laeufe\n  %s\n", median(mhz),
           RUNS, zeile.c_str());

    std::vector<std::string> liste;
    if (DIR* d = opendir(tunes.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            // The length test leaves out a file called just ".sid" and keeps substr within range.
            if (n.size() > 4 && n.substr(n.size() - 4) == ".sid") liste.push_back(n);
        }
        closedir(d);
    }
    // readdir promises no order; sorting makes reports comparable. A folder that cannot be opened
    // leaves the list empty.
    std::sort(liste.begin(), liste.end());
    for (const std::string& n : liste) {
        std::vector<std::pair<double, std::string>> laeufe;
        for (int r = 0; r < RUNS; r++) {
            Lauf l = starten({prog, tunes + "/" + n, "--stat", "-o", "/dev/null"}, tmp);
            if (l.rc != 0) {
                fprintf(stderr, "%s: Exitcode %d\n%s", n.c_str(), l.rc, l.err.c_str());
                return 1;
            }
            laeufe.push_back({l.wall, l.err});
        }
        // Pairs sort by time first, so each statistics text stays with its own run.
        std::sort(laeufe.begin(), laeufe.end());
        const auto& m = laeufe[laeufe.size() / 2];
        printf("%-18s 600 s Lied: Median %.3f s Wandzeit (Ziel <= 1 s)\n  %s", n.c_str(), m.first,
               m.second.c_str());
    }
    // rmdir removes only an empty folder, so the files go first.
    unlink((tmp + "/out").c_str());
    unlink((tmp + "/err").c_str());
    unlink(bin.c_str());
    rmdir(tmp.c_str());
    return 0;
}
