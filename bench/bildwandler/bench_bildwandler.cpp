// Benchmark of bildwandler: a 4000 x 3000 photograph-like JPEG, made here,
// to a 320 x 240 BMP with 256 colours; wall time of the whole program
// (median of several runs) beside the time of decoding alone.
//
//   bench_bildwandler [runs]          the benchmark (default 9 runs)
//   bench_bildwandler --bild W H OUT  only write the test image as PPM
#include "bildwandler.h"

#include <fcntl.h>
#include <spawn.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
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

// Times an external converter on a picture computed from formulas, so that every run works on the
// same input. landschaft builds the pixels from layered noise (mischen, rauschen, fraktal) and
// main stores them as a JPEG in a temporary folder before any clock starts. Each round then starts
// the converter through starte, and afterwards decodes the same file in this process, which gives
// the share of decoding. Medians of both series are printed at the end.
extern char** environ;

namespace {

// Scrambles 32 bits without any state, so equal inputs give equal noise. Shifts and odd
// multipliers are both reversible, so different inputs never collide; 0 stays 0.
uint32_t mischen(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Value noise on an integer lattice, smoothly interpolated, in [0, 1).
double rauschen(double x, double y, uint32_t saat) {
    // floor rather than a cast, so that the fractions stay in [0, 1) for negative coordinates too.
    int xi = (int)std::floor(x), yi = (int)std::floor(y);
    double fx = x - xi, fy = y - yi;
    // A corner's value depends only on its coordinates and the seed. Neighbouring cells therefore
    // agree on their shared corners and the noise has no jumps. 16 bits divided by 65536 stay
    // below 1.
    auto gitter = [&](int a, int b) {
        return (mischen((uint32_t)a * 73856093U ^ (uint32_t)b * 19349663U ^ saat) & 0xFFFF) /
               65536.0;
    };
    // The curve has slope 0 at both ends, which hides the lattice lines. A fraction of 0.25
    // becomes 0.15625.
    double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    double o = gitter(xi, yi) + (gitter(xi + 1, yi) - gitter(xi, yi)) * sx;
    double u = gitter(xi, yi + 1) + (gitter(xi + 1, yi + 1) - gitter(xi, yi + 1)) * sx;
    return o + (u - o) * sy;
}

// Sums octaves of about double frequency and half weight, each with its own seed. Dividing by the
// weights (0.9375 for four octaves) brings the result back to [0, 1). At least one octave is
// needed, or this is 0 / 0.
double fraktal(double x, double y, int oktaven, uint32_t saat) {
    double s = 0, a = 0.5, norm = 0;
    for (int i = 0; i < oktaven; i++) {
        s += a * rauschen(x, y, saat + (uint32_t)i * 1013U);
        norm += a;
        x *= 2.03;
        y *= 2.03;
        a *= 0.5;
    }
    return s / norm;
}

// Limits before converting, since sun, highlights and grain push values outside 0 to 255: 268
// becomes 255, -3 becomes 0.
unsigned char kanal(double v) {
    return (unsigned char)std::lround(std::min(255.0, std::max(0.0, v)));
}

// A landscape: sky with clouds, a sun, hills with grass texture, a lake
// with reflections, a few shaded balls and film grain. Smooth areas, fine
// texture and hard edges, as in a photograph.
std::vector<unsigned char> landschaft(int w, int h) {
    std::vector<unsigned char> px((size_t)w * h * 3);
    struct Kugel {
        double x, y, r, cr, cg, cb;
    } kugeln[] = {{0.22, 0.74, 0.07, 200, 40, 30},
                  {0.55, 0.80, 0.05, 240, 200, 40},
                  {0.78, 0.70, 0.09, 60, 90, 210}};
    for (int y = 0; y < h; y++) {
        double v = (double)y / h;
        for (int x = 0; x < w; x++) {
            double u = (double)x / w;
            double hx = u * 6, hy = v * 4.5;
            double r, g, b;
            // The noise row is fixed at 0.5, so the horizon depends on the column alone. It lies
            // between 0.33 and 0.57 of the height.
            double horizont = 0.45 + 0.12 * (fraktal(u * 3, 0.5, 4, 7) - 0.5) * 2;
            if (v < horizont) {
                double t = v / horizont;
                r = 70 + 120 * t;
                g = 120 + 90 * t;
                b = 200 + 40 * t;
                double wolke = fraktal(hx * 1.5, hy * 3, 5, 11);
                // Only noise above 0.5 makes cloud. The factor can reach 1.1 and overshoot the
                // cloud colour slightly, which kanal cuts off.
                wolke = std::max(0.0, wolke - 0.5) * 2.2;
                r += (250 - r) * wolke;
                g += (250 - g) * wolke;
                b += (252 - b) * wolke;
                // u counts widths and v heights; scaling by h / w puts both in widths, so the sun
                // stays round at any aspect ratio.
                double ds = std::hypot(u - 0.8, (v - 0.15) * h / w);
                // A narrow bright core plus a wide faint glow, together 240 at the centre.
                double sonne = std::exp(-ds * ds * 900) * 200 + std::exp(-ds * 18) * 40;
                r += sonne;
                g += sonne * 0.9;
                b += sonne * 0.6;
            } else if (u > 0.35 && u < 0.65 && v > horizont + 0.05 && v < 0.62) {
                // Lake: dark blue water with ripples.
                double welle = fraktal(hx * 8, hy * 40, 3, 23);
                // The noise runs through 48 cells across the picture but 180 down it, which draws
                // the ripples out sideways.
                r = 30 + 40 * welle;
                g = 60 + 50 * welle;
                b = 110 + 70 * welle;
            } else {
                double gras = fraktal(hx * 4, hy * 4, 6, 31);
                // Almost one noise cell per pixel, so this part changes from pixel to pixel and
                // gives the encoder fine detail.
                double fein = rauschen(x * 0.9, y * 0.9, 37);
                // Rises from 0.6 at the horizon to 1 at the bottom edge.
                double schatten = 0.6 + 0.4 * (v - horizont) / (1 - horizont);
                r = (60 + 90 * gras + 30 * fein) * schatten;
                g = (100 + 110 * gras + 25 * fein) * schatten;
                b = (30 + 40 * gras) * schatten;
            }
            // Balls replace the background colour, and a later ball would cover an earlier one.
            // Distances are in picture heights here, so that they come out circular.
            for (auto& k : kugeln) {
                double dx = (u - k.x) * w / h, dy = v - k.y;
                double d2 = dx * dx + dy * dy;
                if (d2 < k.r * k.r) {
                    // Depth part of the sphere's unit normal. The test above keeps the root's
                    // argument positive.
                    double nz = std::sqrt(1 - d2 / (k.r * k.r));
                    // A quarter of ambient light plus light from the upper left; the side facing
                    // away stops at 0.25 instead of going negative.
                    double licht =
                        0.25 + 0.75 * std::max(0.0, (-dx / k.r * 0.4 - dy / k.r * 0.5 + nz * 0.77));
                    // The power of 40 confines the highlight to a small spot.
                    double glanz =
                        std::pow(std::max(0.0, nz * 0.9 - dx / k.r * 0.3 - dy / k.r * 0.3), 40) *
                        180;
                    r = k.cr * licht + glanz;
                    g = k.cg * licht + glanz;
                    b = k.cb * licht + glanz;
                }
            }
            // Grain of -4 to +4 hashed from the pixel index. All three channels get the same
            // amount, so only brightness varies.
            double korn = ((mischen((uint32_t)(y * w + x) ^ 0x5eed) & 255) / 255.0 - 0.5) * 8;
            unsigned char* p = &px[((size_t)y * w + x) * 3];
            p[0] = kanal(r + korn);
            p[1] = kanal(g + korn);
            p[2] = kanal(b + korn);
        }
    }
    return px;
}

// A monotonic clock, so only differences between two calls mean anything.
double sekunden() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Runs a program to its end and returns its exit code. args[0] must be a path, as posix_spawn does
// not search PATH. argv points into args, which must stay unchanged until the call is over.
int starte(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    // -1 does not count as a normal exit, so a failed start returns -1, just like death by a
    // signal.
    int st = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) waitpid(pid, &st, 0);
    posix_spawn_file_actions_destroy(&fa);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Sorts its own copy. An even count averages the middle two: 1, 2, 3, 10 gives 2.5. v must not be
// empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && strcmp(argv[1], "--bild") == 0) {
        int w = atoi(argv[2]), h = atoi(argv[3]);
        if (w < 2 || h < 2) return 1;
        std::vector<unsigned char> px = landschaft(w, h);
        FILE* f = fopen(argv[4], "wb");
        if (!f) return 1;
        fprintf(f, "P6\n%d %d\n255\n", w, h);
        fwrite(px.data(), 1, px.size(), f);
        return fclose(f) == 0 ? 0 : 1;
    }
    int laeufe = argc > 1 ? atoi(argv[1]) : 9;
    // Text that is no number becomes 0 in atoi and so one run; the medians need at least one
    // value.
    if (laeufe < 1) laeufe = 1;

    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char vorlage[] = "/tmp/bench-bildwandler-XXXXXX";
    if (!mkdtemp(vorlage)) return 1;
    std::string dir = vorlage, jpg = dir + "/foto.jpg", bmp = dir + "/foto.bmp";
    fprintf(stderr, "bench: erzeuge 4000 x 3000 ...\n");
    std::vector<unsigned char> px = landschaft(4000, 3000);
    if (!stbi_write_jpg(jpg.c_str(), 4000, 3000, 3, px.data(), 90)) return 1;

    std::vector<double> gesamt, dekodieren;
    for (int i = 0; i < laeufe; i++) {
        double t0 = sekunden();
        int rc = starte({BILDWANDLER_PROG, "bmp", jpg, bmp, "--farben", "256"});
        double t1 = sekunden();
        if (rc != 0) {
            fprintf(stderr, "bench: bildwandler endete mit %d\n", rc);
            return 1;
        }
        gesamt.push_back(t1 - t0);
        FILE* f = fopen(jpg.c_str(), "rb");
        int w, h, n;
        // The clock starts after fopen, but reading the file still counts, since the decoder pulls
        // its data from f.
        t0 = sekunden();
        unsigned char* d = stbi_load_from_file(f, &w, &h, &n, 3);
        t1 = sekunden();
        fclose(f);
        stbi_image_free(d);
        dekodieren.push_back(t1 - t0);
    }
    double g = median(gesamt), d = median(dekodieren);
    printf(
        "bildwandler bmp 4000x3000 JPEG -> 320x240, 256 Farben: Median %.3f s Wanduhr (%d Laeufe, "
        "Ziel < 0.4 s)\n",
        g, laeufe);
    printf("davon Dekodieren allein: Median %.3f s (%.0f %%)\n", d, 100 * d / g);
    remove(jpg.c_str());
    remove(bmp.c_str());
    rmdir(dir.c_str());
    return 0;
}
