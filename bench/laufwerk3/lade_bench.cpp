// LADE "gross.bin" 10:0000 of a 1 MB file from drive 3, at the machine's real
// speed: frames are paced at 59.95 Hz as the emulator's main loop paces them
// (each frame runs in one burst, then the loop sleeps until the next frame is
// due), and the real service answers through the window. What it leaves out
// of the emulator: presenting the picture and queueing the sound, which take
// their time in the sleep between frames.
//
//   laufwerk3_bench [RUNDEN]     (default 7)
//
// Prints the wall time from the Return key to the prompt after the report
// for each round, and their median.
#include "dienst.h"
#include "rechner.h"
#include "talviren.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using Uhr = std::chrono::steady_clock;

// The benchmark's service folder, removed however the run ends.
struct Ordner {
    std::string pfad;
    ~Ordner() {
        std::string cmd = "rm -rf '" + pfad + "'";
        if (!pfad.empty() && system(cmd.c_str()) != 0)
            fprintf(stderr, "%s nicht entfernt\n", pfad.c_str());
    }
};

int main(int argc, char** argv) {
    const int runden = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const char* basis = getenv("TMPDIR");
    std::string muster = std::string(basis && *basis ? basis : "/tmp") + "/laufwerk3-bench-XXXXXX";
    if (!mkdtemp(&muster[0])) {
        perror("mkdtemp");
        return 1;
    }
    Ordner weg{muster};
    const std::string& ordner = weg.pfad;
    std::string files = ordner + "/files";
    std::string cmd = "mkdir -p '" + files + "'";
    if (system(cmd.c_str()) != 0) return 1;
    {
        FILE* f = fopen((files + "/gross.bin").c_str(), "wb");
        if (!f) {
            perror("gross.bin");
            return 1;
        }
        uint32_t x = 1;
        for (int i = 0; i < (1 << 20); i++) {
            x = x * 1103515245u + 12345u;
            fputc(int(x >> 16) & 255, f);
        }
        fclose(f);
    }

    Rechner r;
    if (!r.m) {
        fprintf(stderr, "ROM-Dateien in %s fehlen\n", ROM_DIR);
        return 1;
    }
    char python[512], gruende[2048], err[2048];
    if (dienst_python(python, sizeof python, gruende, sizeof gruende) != 0) {
        fprintf(stderr, "kein Python: %s\n", gruende);
        return 1;
    }
    if (dienst_start(r.m, DIENST_SKRIPT, ordner.c_str(), python, 0, err, sizeof err) != 0) {
        fprintf(stderr, "%s\n", err);
        return 1;
    }
    // Real-time pacing from here on, as in the emulator.
    const auto frame =
        std::chrono::duration_cast<Uhr::duration>(std::chrono::duration<double>(1.0 / 59.95));
    auto faellig = Uhr::now();
    r.nach_bild = [&] {
        faellig += frame;
        const auto jetzt = Uhr::now();
        if (faellig < jetzt - frame) faellig = jetzt; // fell behind: start again
        std::this_thread::sleep_until(faellig);
    };
    r.bilder(60);
    auto bereit = Uhr::now() + std::chrono::seconds(20);
    while (r.m->window[0x11] != 1 && Uhr::now() < bereit) r.bilder(1);

    std::vector<double> ms;
    for (int i = 0; i < runden; i++) {
        r.tippe("leer\n");
        r.tippe("lade \"gross.bin\" 10:0000");
        const auto t0 = Uhr::now();
        r.tippe("\n");
        auto ende = t0 + std::chrono::seconds(30);
        while (!r.prompt_am_ende() && Uhr::now() < ende) r.bilder(1); // the report is complete
        const double d = std::chrono::duration<double, std::milli>(Uhr::now() - t0).count();
        if (r.finde("Geladen nach $10:0000, 1048576 Bytes.") < 0) {
            fprintf(stderr, "LADE misslungen:\n%s", r.bild().c_str());
            dienst_stop(r.m);
            return 1;
        }
        printf("Runde %d: %.0f ms\n", i + 1, d);
        ms.push_back(d);
    }
    dienst_stop(r.m);
    std::sort(ms.begin(), ms.end());
    printf("LADE 1 MB bei 59,95 Hz: Median %.0f ms (Ziel <= 1000 ms), %d Runden\n",
           ms[ms.size() / 2], runden);
    return 0;
}
