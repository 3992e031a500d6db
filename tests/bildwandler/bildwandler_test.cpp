// Tests of bildwandler: the steps on small hand-made inputs, and the program
// itself on images written by the tests (exit codes, messages, file bytes).
#include "bildwandler.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stb/stb_image_write.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

struct Lauf {
    int code = -1;
    std::string aus, err;
};

std::string lesen_text(const std::string& pfad) {
    std::ifstream f(pfad, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

Bytes lesen(const std::string& pfad) {
    std::string s = lesen_text(pfad);
    return Bytes(s.begin(), s.end());
}

void schreiben(const std::string& pfad, const void* p, size_t n) {
    std::ofstream f(pfad, std::ios::binary);
    f.write((const char*)p, (std::streamsize)n);
}

uint32_t le32(const Bytes& b, size_t o) {
    return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | ((uint32_t)b[o + 3] << 24);
}
unsigned le16(const Bytes& b, size_t o) { return b[o] | (b[o + 1] << 8); }

class Bildwandler : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override {
        char vorlage[] = "/tmp/bildwandler-test-XXXXXX";
        const char* tmp = getenv("TMPDIR");
        std::string v = tmp && *tmp ? std::string(tmp) + "/bildwandler-test-XXXXXX" : vorlage;
        std::vector<char> buf(v.begin(), v.end());
        buf.push_back(0);
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        dir = buf.data();
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string pfad(const char* name) const { return dir + "/" + name; }

    // Runs the program with the given arguments (no shell involved).
    Lauf starte(std::vector<std::string> args) {
        Lauf l;
        std::string aus = pfad("stdout.txt"), err = pfad("stderr.txt");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, aus.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        args.insert(args.begin(), BILDWANDLER_PROG);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid;
        if (posix_spawn(&pid, BILDWANDLER_PROG, &fa, nullptr, argv.data(), environ) == 0) {
            // A run that hangs is ended after 30 s and reported as code 999.
            int st = 0;
            pid_t r = 0;
            for (int i = 0; i < 3000 && (r = waitpid(pid, &st, WNOHANG)) == 0; i++) usleep(10000);
            if (r == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &st, 0);
                l.code = 999;
            } else {
                l.code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
        }
        posix_spawn_file_actions_destroy(&fa);
        l.aus = lesen_text(aus);
        l.err = lesen_text(err);
        return l;
    }

    // Writes a binary PPM from RGB bytes.
    std::string ppm(const char* name, int w, int h, const Bytes& rgb) {
        std::string p = pfad(name);
        std::string kopf = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        std::ofstream f(p, std::ios::binary);
        f.write(kopf.data(), (std::streamsize)kopf.size());
        f.write((const char*)rgb.data(), (std::streamsize)rgb.size());
        return p;
    }

    // A smooth, many-coloured image of w x h.
    std::string verlauf(const char* name, int w, int h) {
        Bytes rgb((size_t)w * h * 3);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                unsigned char* p = &rgb[((size_t)y * w + x) * 3];
                p[0] = (unsigned char)(x * 255 / (w - 1));
                p[1] = (unsigned char)(y * 255 / (h - 1));
                p[2] = (unsigned char)((x + y) * 127 / (w + h));
            }
        return ppm(name, w, h, rgb);
    }
};

Bild bild(int w, int h, const Bytes& rgb) {
    Bild b;
    b.w = w;
    b.h = h;
    b.px = (unsigned char*)malloc(rgb.size());
    memcpy(b.px, rgb.data(), rgb.size());
    return b;
}

// ---------------------------------------------------------------- the steps

TEST(Schritte, ZahlWieAtoi) {
    struct {
        const char* s;
        int v;
    } faelle[] = {{"42", 42},
                  {"  -7x", -7},
                  {"+3", 3},
                  {"abc", 0},
                  {"", 0},
                  {"12abc", 12},
                  {"99999999999999999999", 2147483647},
                  {"-99999999999999999999", -2147483647 - 1}};
    for (auto& f : faelle) EXPECT_EQ(zahl(f.s), f.v) << f.s;
}

TEST(Schritte, Schluessel) {
    // c4 = (c*15 + 127) / 255: 8 -> 0, 9 -> 1, 255 -> 15, 128 -> 8
    EXPECT_EQ(schluessel(8, 9, 255), 0x01F);
    EXPECT_EQ(schluessel(128, 0, 0), 0x800);
}

TEST(Schritte, EinpassenMasse) {
    struct {
        int w, h, mw, mh, W, H;
    } faelle[] = {
        {640, 480, 320, 240, 320, 240}, // exact ratio
        {100, 50, 320, 240, 100, 50},   // smaller: kept
        {1000, 100, 320, 240, 320, 32}, // wide: width limits
        {100, 1000, 320, 240, 24, 240}, // tall: height limits
        {321, 10, 320, 240, 320, 10},   // (320*10 + 160) / 321 = 10
        {1, 100000, 320, 240, 1, 240},  // width would round to 0: held at 1
        {100000, 1, 320, 240, 320, 1},
        {2000000000, 2000000000, 2147483647, 3, 3, 3}, // products need 64 bits
    };
    for (auto& f : faelle) {
        int W, H;
        einpassen_mass(f.w, f.h, f.mw, f.mh, &W, &H);
        EXPECT_EQ(W, f.W) << f.w << "x" << f.h;
        EXPECT_EQ(H, f.H) << f.w << "x" << f.h;
    }
}

TEST(Schritte, VerkleinernMitteltFlaechen) {
    // 3x2 to 2x1: column borders 0, 1, 3; the second output pixel averages
    // four pixels, (sum + n/2) / n.
    Bild q = bild(3, 2, {10, 0, 0, 20, 1, 255, 30, 2, 255, 11, 0, 0, 21, 1, 254, 32, 1, 254});
    Bild z;
    ASSERT_EQ(verkleinern(q, 2, 1, &z), BW_OK);
    ASSERT_EQ(z.w, 2);
    ASSERT_EQ(z.h, 1);
    // (10+11+1)/2 = 11; (20+30+21+32+2)/4 = 26; (1+2+1+1+2)/4 = 1; (255+255+254+254+2)/4 = 255
    unsigned char erwartet[] = {11, 0, 0, 26, 1, 255};
    EXPECT_EQ(memcmp(z.px, erwartet, 6), 0);
    bild_frei(&q);
    bild_frei(&z);
}

TEST(Schritte, NaechsteFarbeGewichtetUndErsteBeiGleichstand) {
    Palette p;
    p.n = 3;
    unsigned char e[3][3] = {{0, 0, 0}, {10, 0, 0}, {0, 0, 10}};
    memcpy(p.rgb, e, sizeof e);
    // (5,0,5) lies at 3*25 + 2*25 = 125 from all three: the lowest position wins.
    EXPECT_EQ(naechste(p, 5, 0, 5), 0);
    // (6,0,6): black 3*36+2*36 = 180, red 3*16+2*36 = 120, blue 3*36+2*16 = 140
    EXPECT_EQ(naechste(p, 6, 0, 6), 1);
    EXPECT_EQ(naechste(p, 0, 0, 10), 2);
}

// A known histogram split by hand: see the comments for each step.
TEST(Schritte, MedianSchnittBekannteBoxen) {
    memset(hist, 0, sizeof hist);
    hist[0x000] = 6;
    hist[0x00C] = 2;
    hist[0x0F0] = 1;
    hist[0x300] = 3;
    uint16_t keys[] = {0x000, 0x00C, 0x0F0, 0x300};
    struct Fall {
        int n;
        std::vector<Box> boxen;
        std::vector<uint16_t> farben;
        std::vector<std::vector<int>> pal;
    } faelle[] = {
        // One box: the mean of all keys, r (3*3)/12 = 0.75 -> 1, g 15/12 -> 1, b 24/12 = 2.
        {1, {{0, 4}}, {0x000, 0x00C, 0x0F0, 0x300}, {{17, 17, 34}}},
        // Green has the largest range (15); sorted by green the order is
        // 000 00C 300 0F0; the running sum 6 reaches half of 12 at the first key.
        // Its second box: r 9/6 = 1.5 -> 2, g 15/6 = 2.5 -> 3, b 24/6 = 4.
        {2, {{0, 1}, {1, 4}}, {0x000, 0x00C, 0x300, 0x0F0}, {{0, 0, 0}, {34, 51, 68}}},
        // The second box (score 6*15) splits on green again: 2 < 3, then 5 >= 3.
        // Its colour: r (3*3)/5 = 1.8 -> 2, b (12*2)/5 = 4.8 -> 5.
        {3,
         {{0, 1}, {1, 3}, {3, 4}},
         {0x000, 0x00C, 0x300, 0x0F0},
         {{0, 0, 0}, {34, 0, 85}, {0, 255, 0}}},
        // Then (1,3) splits on blue: 300 before 00C.
        {4,
         {{0, 1}, {1, 2}, {3, 4}, {2, 3}},
         {0x000, 0x300, 0x00C, 0x0F0},
         {{0, 0, 0}, {51, 0, 0}, {0, 255, 0}, {0, 0, 204}}},
        // More boxes than keys: stops when every box holds one key.
        {8,
         {{0, 1}, {1, 2}, {3, 4}, {2, 3}},
         {0x000, 0x300, 0x00C, 0x0F0},
         {{0, 0, 0}, {51, 0, 0}, {0, 255, 0}, {0, 0, 204}}},
    };
    for (auto& f : faelle) {
        memcpy(farben, keys, sizeof keys);
        Palette p;
        median_schnitt(4, f.n, &p);
        ASSERT_EQ(anzahl_boxen, (int)f.boxen.size()) << "n=" << f.n;
        ASSERT_EQ(p.n, anzahl_boxen);
        for (int i = 0; i < anzahl_boxen; i++) {
            EXPECT_EQ(boxen[i].start, f.boxen[i].start) << "n=" << f.n << " box " << i;
            EXPECT_EQ(boxen[i].ende, f.boxen[i].ende) << "n=" << f.n << " box " << i;
            for (int c = 0; c < 3; c++)
                EXPECT_EQ(p.rgb[i][c], f.pal[i][c]) << "n=" << f.n << " box " << i;
        }
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(farben[i], f.farben[i]) << "n=" << f.n << " pos " << i;
    }
}

TEST(Schritte, MedianSchnittTeilungAmVorletztenSchluessel) {
    // The last key holds most of the weight: the running sum never reaches
    // half before it, so the split falls at end - 1.
    memset(hist, 0, sizeof hist);
    hist[0x001] = 1;
    hist[0x002] = 1;
    hist[0x003] = 10;
    uint16_t keys[] = {0x001, 0x002, 0x003};
    memcpy(farben, keys, sizeof keys);
    Palette p;
    median_schnitt(3, 2, &p);
    ASSERT_EQ(anzahl_boxen, 2);
    EXPECT_EQ(boxen[0].ende, 2);
    EXPECT_EQ(boxen[1].start, 2);
    // Blue of the first box: (1+2)/2 = 1.5 -> 2.
    EXPECT_EQ(p.rgb[0][2], 34);
    EXPECT_EQ(p.rgb[1][2], 51);
}

TEST(Schritte, ZitternSerpentineVonHandGerechnet) {
    // A 4x4 grey ramp against black and white; the indices were worked out by
    // hand following the error rows step by step.
    Bytes rgb;
    int werte[4][4] = {
        {0, 64, 128, 192}, {32, 96, 160, 224}, {0, 64, 128, 192}, {32, 96, 160, 224}};
    for (auto& zeile : werte)
        for (int v : zeile)
            rgb.insert(rgb.end(), {(unsigned char)v, (unsigned char)v, (unsigned char)v});
    Bild b = bild(4, 4, rgb);
    Palette p;
    p.n = 2;
    unsigned char e[2][3] = {{0, 0, 0}, {255, 255, 255}};
    memcpy(p.rgb, e, sizeof e);
    unsigned char idx[16];
    ASSERT_EQ(mit_zittern(b, p, idx), BW_OK);
    unsigned char erwartet[16] = {0, 0, 1, 1, // left to right
                                  0, 1, 0, 1, // right to left
                                  0, 0, 1, 1, 0, 0, 0, 1};
    EXPECT_EQ(memcmp(idx, erwartet, 16), 0);
    bild_frei(&b);
}

// ---------------------------------------------------------------- the program

TEST_F(Bildwandler, BmpKopfPaletteZeilen) {
    // 3x2, four distinct exact colours: the free palette without dithering.
    Bytes rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255};
    std::string q = ppm("q.ppm", 3, 2, rgb), z = pfad("z.bmp");
    Lauf l = starte({"bmp", q, z, "--erste", "10", "--farben", "8"});
    ASSERT_EQ(l.code, 0) << l.err;
    EXPECT_EQ(l.aus, "3 2\n");
    EXPECT_EQ(l.err, "");
    Bytes b = lesen(z);
    ASSERT_EQ(b.size(), 1078u + 8);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    struct {
        size_t off;
        int size;
        uint32_t v;
    } felder[] = {{2, 4, 1086},  {6, 4, 0},     {10, 4, 1078}, {14, 4, 40}, {18, 4, 3},
                  {22, 4, 2},    {26, 2, 1},    {28, 2, 8},    {30, 4, 0},  {34, 4, 8},
                  {38, 4, 2835}, {42, 4, 2835}, {46, 4, 256},  {50, 4, 0}};
    for (auto& f : felder)
        EXPECT_EQ(f.size == 4 ? le32(b, f.off) : le16(b, f.off), f.v) << "offset " << f.off;
    // Keys ascending: 000, 00F, 0F0, F00, FFF in slots 10..14 as blue, green, red, 0.
    unsigned char pal[5][4] = {
        {0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {255, 255, 255, 0}};
    for (int s = 0; s < 256; s++)
        for (int c = 0; c < 4; c++) {
            int v = (s >= 10 && s < 15) ? pal[s - 10][c] : 0;
            EXPECT_EQ(b[54 + s * 4 + c], v) << "slot " << s;
        }
    // Bottom row first, each 3 indices plus a zero byte.
    Bytes zeilen(b.begin() + 1078, b.end());
    Bytes erwartet = {10, 13, 14, 0, 13, 12, 11, 0};
    EXPECT_EQ(zeilen, erwartet);
}

TEST_F(Bildwandler, ZehnGenaueFarbenOhneZittern) {
    // Ten distinct 12-bit colours, scattered: palette of 10 in ascending key
    // order, every pixel its own colour, all other slots black.
    int keys[10] = {0xF00, 0x123, 0x0A0, 0x456, 0x00F, 0xFFF, 0x789, 0x111, 0xABC, 0x800};
    Bytes rgb;
    for (int i = 0; i < 40; i++) {
        int k = keys[(i * 7) % 10];
        rgb.insert(rgb.end(),
                   {(unsigned char)((k >> 8) * 17), (unsigned char)(((k >> 4) & 15) * 17),
                    (unsigned char)((k & 15) * 17)});
    }
    std::string q = ppm("q.ppm", 8, 5, rgb), z = pfad("z.bmp");
    Lauf l = starte({"bmp", q, z, "--farben", "16", "--erste", "3"});
    ASSERT_EQ(l.code, 0) << l.err;
    Bytes b = lesen(z);
    ASSERT_EQ(b.size(), 1078u + 8 * 5);
    std::vector<int> sortiert(keys, keys + 10);
    std::sort(sortiert.begin(), sortiert.end());
    for (int s = 0; s < 256; s++) {
        int r = 0, g = 0, bl = 0;
        if (s >= 3 && s < 13) {
            int k = sortiert[s - 3];
            r = (k >> 8) * 17, g = ((k >> 4) & 15) * 17, bl = (k & 15) * 17;
        }
        EXPECT_EQ(b[54 + s * 4 + 0], bl) << "slot " << s;
        EXPECT_EQ(b[54 + s * 4 + 1], g) << "slot " << s;
        EXPECT_EQ(b[54 + s * 4 + 2], r) << "slot " << s;
    }
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 8; x++) {
            int k = keys[((y * 8 + x) * 7) % 10];
            int pos = (int)(std::find(sortiert.begin(), sortiert.end(), k) - sortiert.begin());
            EXPECT_EQ(b[1078 + (4 - y) * 8 + x], 3 + pos) << x << "," << y;
        }
}

TEST_F(Bildwandler, FestePaletteSchwarzWeiss) {
    // Black and white with --fest 1: --farben is ignored, black goes to the
    // first slot, white to the nearest entry "ffe" at slot + 7, no dithering.
    Bytes rgb;
    for (int i = 0; i < 16; i++) {
        unsigned char v = (i % 3 == 0) ? 255 : 0;
        rgb.insert(rgb.end(), {v, v, v});
    }
    std::string q = ppm("q.ppm", 4, 4, rgb), z = pfad("z.bmp");
    Lauf l = starte({"bmp", q, z, "--erste", "240", "--farben", "0", "--fest", "1"});
    ASSERT_EQ(l.code, 0) << l.err;
    Bytes b = lesen(z);
    ASSERT_EQ(b.size(), 1078u + 16);
    for (int s = 0; s < 256; s++)
        for (int c = 0; c < 3; c++) {
            int v = s >= 240 ? FEST16[s - 240][2 - c] : 0;
            EXPECT_EQ(b[54 + s * 4 + c], v) << "slot " << s;
        }
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(b[1078 + (3 - y) * 4 + x], ((y * 4 + x) % 3 == 0) ? 247 : 240)
                << x << "," << y;
}

TEST_F(Bildwandler, FestePaletteVieleFarbenZittert) {
    // More than 64 keys: FEST16 with dithering; a flat mid grey that no entry
    // matches then mixes several slots, all inside erste..erste+15.
    Bytes rgb;
    for (int i = 0; i < 32 * 32; i++) {
        int x = i % 32, y = i / 32;
        rgb.insert(rgb.end(), {(unsigned char)(x * 8), (unsigned char)(y * 8), 100});
    }
    std::string q = ppm("q.ppm", 32, 32, rgb), z = pfad("z.bmp");
    Lauf l = starte({"bmp", q, z, "--erste", "16", "--fest", "1"});
    ASSERT_EQ(l.code, 0) << l.err;
    Bytes b = lesen(z);
    ASSERT_EQ(b.size(), 1078u + 32 * 32);
    std::vector<int> benutzt(256);
    for (size_t i = 1078; i < b.size(); i++) benutzt[b[i]]++;
    for (int s = 0; s < 256; s++) {
        if (s < 16 || s >= 32) {
            EXPECT_EQ(benutzt[s], 0) << "slot " << s;
        }
    }
    // Dithering spreads the error: the result differs from plain nearest mapping.
    Bild bi = bild(32, 32, rgb);
    Palette p;
    p.n = 16;
    memcpy(p.rgb, FEST16, sizeof FEST16);
    Bytes nah(32 * 32);
    ohne_zittern(bi, p, nah.data());
    bild_frei(&bi);
    int anders = 0;
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) anders += b[1078 + (31 - y) * 32 + x] != 16 + nah[y * 32 + x];
    EXPECT_GT(anders, 32 * 32 / 10);
}

TEST_F(Bildwandler, MedianSchnittFuelltDieSlotsBis255) {
    // 199 + 57 = 256 is accepted; the many-coloured ramp fills all 57 slots.
    std::string q = verlauf("q.ppm", 64, 48), z = pfad("z.bmp");
    Lauf l = starte({"bmp", q, z, "--erste", "199", "--farben", "57"});
    ASSERT_EQ(l.code, 0) << l.err;
    EXPECT_EQ(l.aus, "64 48\n");
    Bytes b = lesen(z);
    ASSERT_EQ(b.size(), 1078u + 64 * 48);
    for (size_t i = 1078; i < b.size(); i++) ASSERT_GE(b[i], 199) << i;
    int farbig = 0;
    for (int s = 199; s < 256; s++)
        farbig += (b[54 + s * 4] | b[54 + s * 4 + 1] | b[54 + s * 4 + 2]) != 0;
    EXPECT_GE(farbig, 56); // at most one box may be black
    for (int s = 0; s < 199; s++) EXPECT_EQ(le32(b, 54 + s * 4), 0u) << "slot " << s;
}

TEST_F(Bildwandler, EinpassenImProgramm) {
    struct {
        int w, h;
        const char* modus;
        const char* aus;
        int W, H;
    } faelle[] = {
        {640, 480, "bmp", "320 240\n", 320, 240},
        {100, 50, "bmp", "100 50\n", 100, 50},
        {1000, 100, "bmp", "320 32\n", 320, 32},
        {1000, 100, "ppm", "320 32\n", 320, 32},
    };
    for (auto& f : faelle) {
        std::string q = verlauf("q.ppm", f.w, f.h), z = pfad("z.out");
        Lauf l = starte({f.modus, q, z});
        ASSERT_EQ(l.code, 0) << l.err;
        EXPECT_EQ(l.aus, f.aus);
        Bytes b = lesen(z);
        if (std::string(f.modus) == "bmp") {
            ASSERT_GE(b.size(), 54u);
            EXPECT_EQ(le32(b, 18), (uint32_t)f.W);
            EXPECT_EQ(le32(b, 22), (uint32_t)f.H);
            EXPECT_EQ(b.size(), 1078u + ((f.W + 3) & ~3) * (size_t)f.H);
        } else {
            std::string kopf = "P6\n" + std::to_string(f.W) + " " + std::to_string(f.H) + "\n255\n";
            ASSERT_GE(b.size(), kopf.size());
            EXPECT_EQ(std::string(b.begin(), b.begin() + (long)kopf.size()), kopf);
            EXPECT_EQ(b.size(), kopf.size() + (size_t)f.W * f.H * 3);
        }
    }
}

TEST_F(Bildwandler, PpmGleichDemVerkleinertenBild) {
    std::string q = verlauf("q.ppm", 90, 30), z = pfad("z.ppm");
    Lauf l = starte({"ppm", q, z, "--breite", "30", "--hoehe", "30"});
    ASSERT_EQ(l.code, 0) << l.err;
    EXPECT_EQ(l.aus, "30 10\n");
    Bild b;
    ASSERT_EQ(laden(q.c_str(), &b), BW_OK);
    Bild k;
    ASSERT_EQ(verkleinern(b, 30, 10, &k), BW_OK);
    Bytes d = lesen(z);
    std::string kopf = "P6\n30 10\n255\n";
    ASSERT_EQ(d.size(), kopf.size() + 900);
    EXPECT_EQ(memcmp(d.data() + kopf.size(), k.px, 900), 0);
    bild_frei(&b);
    bild_frei(&k);
}

TEST_F(Bildwandler, DurchsichtigWirdSchwarz) {
    // RGBA PNG: alpha 0 turns black, alpha 128 scales (c*a + 127) / 255;
    // grey with alpha (2 channels) likewise.
    unsigned char rgba[] = {255, 255, 255, 0, 200, 100, 50, 128, 10, 20, 30, 255};
    std::string q = pfad("q.png"), z = pfad("z.ppm");
    ASSERT_TRUE(stbi_write_png(q.c_str(), 3, 1, 4, rgba, 12));
    Lauf l = starte({"ppm", q, z});
    ASSERT_EQ(l.code, 0) << l.err;
    Bytes d = lesen(z);
    Bytes px(d.end() - 9, d.end());
    Bytes erwartet = {0, 0, 0, 100, 50, 25, 10, 20, 30};
    EXPECT_EQ(px, erwartet);

    unsigned char ga[] = {255, 0, 90, 255};
    ASSERT_TRUE(stbi_write_png(q.c_str(), 2, 1, 2, ga, 4));
    l = starte({"ppm", q, z});
    ASSERT_EQ(l.code, 0) << l.err;
    d = lesen(z);
    Bytes px2(d.end() - 6, d.end());
    EXPECT_EQ(px2, (Bytes{0, 0, 0, 90, 90, 90}));
}

TEST_F(Bildwandler, PngUndJpgOhneEinpassen) {
    std::string q = verlauf("q.ppm", 400, 300);
    Lauf l = starte({"png", q, pfad("z.png")});
    ASSERT_EQ(l.code, 0) << l.err;
    EXPECT_EQ(l.aus, "400 300\n");
    Bild a, b;
    ASSERT_EQ(laden(q.c_str(), &a), BW_OK);
    ASSERT_EQ(laden(pfad("z.png").c_str(), &b), BW_OK);
    ASSERT_EQ(b.w, 400);
    ASSERT_EQ(b.h, 300);
    EXPECT_EQ(memcmp(a.px, b.px, 400 * 300 * 3), 0); // PNG is lossless
    bild_frei(&a);
    bild_frei(&b);
    l = starte({"jpg", q, pfad("z.jpg")});
    ASSERT_EQ(l.code, 0) << l.err;
    EXPECT_EQ(l.aus, "400 300\n");
    Bytes j = lesen(pfad("z.jpg"));
    ASSERT_GE(j.size(), 2u);
    EXPECT_EQ(j[0], 0xFF);
    EXPECT_EQ(j[1], 0xD8);
}

TEST_F(Bildwandler, QualitaetWirdBegrenzt) {
    // The quality shows in the file's quantisation tables: 0 writes what 1
    // writes, 500 what 100 writes, and both differ from the default 90.
    std::string q = verlauf("q.ppm", 64, 64);
    auto jpg = [&](const char* qual) {
        std::string z = pfad("z.jpg");
        std::vector<std::string> a = {"jpg", q, z};
        if (qual) a.insert(a.end(), {"--qualitaet", qual});
        Lauf l = starte(a);
        EXPECT_EQ(l.code, 0) << l.err;
        return lesen(z);
    };
    Bytes q0 = jpg("0"), q1 = jpg("1"), q500 = jpg("500"), q100 = jpg("100"), q90 = jpg(nullptr);
    EXPECT_EQ(q0, q1);
    EXPECT_EQ(q500, q100);
    EXPECT_NE(q1, q90);
    EXPECT_NE(q100, q90);
    EXPECT_EQ(jpg("90"), q90);
}

TEST_F(Bildwandler, AufrufFehlerZeigenDieHilfe) {
    std::string q = verlauf("q.ppm", 8, 8), z = pfad("z.bmp");
    std::vector<std::vector<std::string>> faelle = {
        {},
        {"bmp", q},
        {"gif", q, z},
        {"BMP", q, z},
        {"bmp", q, z, "--farben"}, // odd number of option words
        {"bmp", q, z, "--farben", "16", "--fest"},
        {"bmp", q, z, "--farbe", "16"}, // unknown option
        {"png", q, z, "-q", "90"},
    };
    for (auto& a : faelle) {
        Lauf l = starte(a);
        EXPECT_EQ(l.code, 1) << a.size();
        EXPECT_EQ(l.err, bw_hilfe_text) << a.size();
        EXPECT_EQ(l.aus, "");
    }
    EXPECT_FALSE(fs::exists(z));
}

TEST_F(Bildwandler, BereichsFehler) {
    std::string q = verlauf("q.ppm", 8, 8), z = pfad("z.bmp");
    struct {
        std::vector<std::string> a;
        int code;
    } faelle[] = {
        {{"bmp", q, z, "--erste", "200", "--farben", "57"}, 1},
        {{"bmp", q, z, "--erste", "-1"}, 1},
        {{"bmp", q, z, "--farben", "0"}, 1},
        {{"bmp", q, z, "--farben", "257"}, 1},
        {{"bmp", q, z, "--erste", "2147483647", "--farben", "2147483647"}, 1},
        {{"bmp", q, z, "--breite", "0"}, 1},
        {{"bmp", q, z, "--hoehe", "-5"}, 1},
        {{"bmp", q, z, "--erste", "241", "--fest", "1"}, 1},
        {{"ppm", q, z, "--breite", "0"}, 1},
        {{"ppm", q, z, "--hoehe", "abc"}, 1},
        {{"bmp", q, z, "--erste", "240", "--fest", "1"}, 0},
        {{"bmp", q, z, "--erste", "199", "--farben", "57"}, 0},
        {{"bmp", q, z, "--farben", "1"}, 0},
        {{"png", q, z, "--breite", "0"}, 0}, // no fitting in png mode
    };
    for (auto& f : faelle) {
        Lauf l = starte(f.a);
        EXPECT_EQ(l.code, f.code) << f.a[3] << " " << (f.a.size() > 4 ? f.a[4] : "");
        EXPECT_EQ(l.err, f.code ? "BAD ARGUMENTS\n" : "") << f.a[3];
    }
    // Arguments are checked before the source is read.
    Lauf l = starte({"bmp", pfad("fehlt.png"), z, "--farben", "0"});
    EXPECT_EQ(l.err, "BAD ARGUMENTS\n");
}

TEST_F(Bildwandler, UnlesbareQuellen) {
    std::string gut = verlauf("gut.ppm", 16, 16);
    std::string q = pfad("q.png");
    Bytes roh = lesen(gut);
    ASSERT_TRUE(stbi_write_png(q.c_str(), 16, 16, 3, roh.data() + roh.size() - 16 * 16 * 3, 48));
    Bytes png = lesen(q);
    schreiben(pfad("halb.png"), png.data(), png.size() / 2);
    schreiben(pfad("text.txt"), "Hallo, dies ist kein Bild.\n", 27);
    schreiben(pfad("leer.png"), "", 0);
    // Headers that claim huge sizes, without the pixels behind them.
    const char riesig_ppm[] = "P6\n70000 70000\n255\n\x01\x02\x03";
    schreiben(pfad("riesig.ppm"), riesig_ppm, sizeof riesig_ppm - 1);
    const char breit_ppm[] = "P6\n2147483647 2\n255\n\x01\x02\x03";
    schreiben(pfad("breit.ppm"), breit_ppm, sizeof breit_ppm - 1);
    // Signature and IHDR only, 2^24 x 2^24: within the decoder's dimension
    // limit, but far beyond any buffer.
    Bytes riesig_png(png.begin(), png.begin() + 33);
    for (int i = 0; i < 4; i++)
        riesig_png[16 + i] = riesig_png[20 + i] = (unsigned char)(i == 0 ? 1 : 0);
    schreiben(pfad("riesig.png"), riesig_png.data(), riesig_png.size());
    fs::create_directory(pfad("ordner"));
    // 16-bit samples: the image library misreads them and runs past its
    // buffer on a short file (found by fuzzing), so they are refused, short
    // or complete.
    const char kurz16[] = "P5\n52 25\n5252\n\xcb\xaf\xc4\xae";
    schreiben(pfad("kurz16.pgm"), kurz16, sizeof kurz16 - 1);
    const char kurz16f[] = "P6\n# Kommentar\n2 2\n65535\n\x01\x02\x03\x04";
    schreiben(pfad("kurz16.ppm"), kurz16f, sizeof kurz16f - 1);
    const char ganz16[] = "P5 2 1 65535 \x00\x00\xff\xff";
    schreiben(pfad("ganz16.pgm"), ganz16, sizeof ganz16 - 1);

    // The 16-bit screen must read the header as the library does: a comment
    // right after a number.
    const char kommentar16[] = "P5 2000#x\n2000 65535\n";
    schreiben(pfad("kommentar16.pgm"), kommentar16, sizeof kommentar16 - 1);
    const char kommentar16f[] = "P6 300#x\n300 65535\n";
    schreiben(pfad("kommentar16.ppm"), kommentar16f, sizeof kommentar16f - 1);
    // Cut off after the header or inside the samples: the library would hand
    // out uninitialised memory as the missing pixels.
    std::string kurz_ppm = "P6\n100 100\n255\n" + std::string(100, '\x80');
    schreiben(pfad("kurz.ppm"), kurz_ppm.data(), kurz_ppm.size());
    schreiben(pfad("kopf.ppm"), "P6\n100 100\n255\n", 15);
    schreiben(pfad("kurz.pgm"), "P5 # k\n4 4 255\n0123456789", 26);
    const unsigned char tga_kopf[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 100, 0, 24, 0};
    Bytes kurz_tga(tga_kopf, tga_kopf + 18);
    kurz_tga.resize(18 + 3000, 0x40);
    schreiben(pfad("kurz.tga"), kurz_tga.data(), kurz_tga.size());
    Bytes kurz_rle_tga(tga_kopf, tga_kopf + 18);
    kurz_rle_tga[2] = 10;
    for (int i = 0; i < 20; i++)
        kurz_rle_tga.insert(kurz_rle_tga.end(), {0xff, 1, 2, 3}); // 20 x 128 pixels
    schreiben(pfad("kurz_rle.tga"), kurz_rle_tga.data(), kurz_rle_tga.size());
    // Radiance HDR run-length data cut off (the library loops forever on it):
    // after a row's start, and after the first of two complete rows.
    const char kurz_hdr[] = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8 +X 64\n\002\002\000\100";
    schreiben(pfad("kurz.hdr"), kurz_hdr, sizeof kurz_hdr - 1);
    std::string zeile_hdr = "#?RGBE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 8\n";
    for (int k = 0; k < 4; k++)
        zeile_hdr += k ? std::string("\x88\x80", 2) : std::string("\2\2\0\10\x88\x80", 6);
    schreiben(pfad("zeile.hdr"), zeile_hdr.data(), zeile_hdr.size());

    for (const char* name :
         {"fehlt.png",  "halb.png",        "text.txt",        "leer.png",   "riesig.ppm",
          "breit.ppm",  "riesig.png",      "ordner",          "kurz16.pgm", "kurz16.ppm",
          "ganz16.pgm", "kommentar16.pgm", "kommentar16.ppm", "kurz.ppm",   "kopf.ppm",
          "kurz.pgm",   "kurz.tga",        "kurz_rle.tga",    "kurz.hdr",   "zeile.hdr"})
        for (const char* modus : {"bmp", "ppm", "png", "jpg"}) {
            Lauf l = starte({modus, pfad(name), pfad("z.out")});
            EXPECT_EQ(l.code, 1) << name << " " << modus;
            EXPECT_EQ(l.err, "CANNOT READ IMAGE\n") << name << " " << modus;
            EXPECT_EQ(l.aus, "") << name;
        }
}

// The structure checks in front of the image library let every complete
// file through and refuse it one byte shorter.
TEST_F(Bildwandler, GanzeDateienGehenDurchEinByteWenigerNicht) {
    auto b = [](std::initializer_list<int> v) {
        Bytes r;
        for (int x : v) r.push_back((unsigned char)x);
        return r;
    };
    auto text = [](const std::string& t) { return Bytes(t.begin(), t.end()); };
    auto plus = [](Bytes a, const Bytes& c) {
        a.insert(a.end(), c.begin(), c.end());
        return a;
    };
    Bytes hdr_zeile = b({2, 2, 0, 8});
    for (int k = 0; k < 4; k++) hdr_zeile = plus(hdr_zeile, b({0x88, 0x80 + k}));
    struct Fall {
        const char* name;
        Bytes daten;
        const char* masse;
        Bytes rgb; // expected pixels, when checked
    } faelle[] = {
        {"kommentar.pgm", plus(text("P5 3#c\n2 255\n"), b({0, 50, 100, 150, 200, 250})), "3 2\n",
         b({0, 0, 0, 50, 50, 50, 100, 100, 100, 150, 150, 150, 200, 200, 200, 250, 250, 250})},
        {"ganz.ppm", plus(text("P6\n1 2\n255\n"), b({1, 2, 3, 4, 5, 6})), "1 2\n",
         b({1, 2, 3, 4, 5, 6})},
        // Uncompressed, with a 3-byte id field; rows bottom-up, pixels BGR.
        {"roh.tga",
         plus(b({3, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 24, 0}),
              b({9, 9, 9, 3, 2, 1, 6, 5, 4})),
         "2 1\n", b({1, 2, 3, 4, 5, 6})},
        // Run-length coded: a repeat packet of 2, a raw packet of 2.
        {"rle.tga",
         plus(b({0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 1, 0, 24, 0x20}),
              b({0x81, 3, 2, 1, 0x01, 6, 5, 4, 9, 8, 7})),
         "4 1\n", b({1, 2, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
        // Colour-mapped: two BGR palette entries, 8-bit indices.
        {"palette.tga",
         plus(b({0, 1, 1, 0, 0, 2, 0, 24, 0, 0, 0, 0, 2, 0, 1, 0, 8, 0x20}),
              b({30, 20, 10, 60, 50, 40, 1, 0})),
         "2 1\n", b({40, 50, 60, 10, 20, 30})},
        {"rle.hdr",
         plus(text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 8\n"),
              plus(hdr_zeile, hdr_zeile)),
         "8 2\n",
         {}},
        {"flach.hdr",
         plus(text("#?RGBE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2\n"),
              b({128, 64, 32, 129, 0, 0, 0, 0})),
         "2 1\n",
         {}},
    };
    for (const Fall& f : faelle) {
        std::string q = pfad(f.name), z = pfad("z.ppm");
        schreiben(q, f.daten.data(), f.daten.size());
        Lauf l = starte({"ppm", q, z});
        EXPECT_EQ(l.code, 0) << f.name << " " << l.err;
        EXPECT_EQ(l.aus, f.masse) << f.name;
        if (!f.rgb.empty()) {
            Bytes aus = lesen(z);
            ASSERT_GE(aus.size(), f.rgb.size()) << f.name;
            EXPECT_EQ(Bytes(aus.end() - (long)f.rgb.size(), aus.end()), f.rgb) << f.name;
        }
        schreiben(q, f.daten.data(), f.daten.size() - 1);
        l = starte({"ppm", q, z});
        EXPECT_EQ(l.code, 1) << f.name << " ohne das letzte Byte";
        EXPECT_EQ(l.err, "CANNOT READ IMAGE\n") << f.name << " ohne das letzte Byte";
    }
}

// A picture above the pixel limit is refused before decoding; one at the
// limit goes on to the decoder (whose data here is missing).
TEST_F(Bildwandler, PixelGrenze) {
    auto png = [&](const char* name, uint32_t w, uint32_t h) {
        Bytes d = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
        for (uint32_t v : {w, h})
            for (int i = 3; i >= 0; i--) d.push_back((unsigned char)(v >> (8 * i)));
        d.insert(d.end(), {8, 2, 0, 0, 0, 0, 0, 0, 0}); // RGB, 8 bits; checksum not checked
        d.insert(d.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82});
        schreiben(pfad(name), d.data(), d.size());
        return pfad(name);
    };
    ASSERT_EQ(BW_PIXEL_GRENZE, 8192u * 4096u);
    struct {
        uint32_t w, h;
        const char* err;
    } faelle[] = {
        {16384, 16384, "OUT OF MEMORY\n"},
        {8192, 4097, "OUT OF MEMORY\n"},
        {1u << 20, 64, "OUT OF MEMORY\n"},
        {8192, 4096, "CANNOT READ IMAGE\n"},
    };
    for (const auto& f : faelle) {
        std::string q = png("gross.png", f.w, f.h);
        for (const char* modus : {"bmp", "ppm", "png", "jpg"}) {
            Lauf l = starte({modus, q, pfad("z.out")});
            EXPECT_EQ(l.code, 1) << f.w << "x" << f.h << " " << modus;
            EXPECT_EQ(l.err, f.err) << f.w << "x" << f.h << " " << modus;
        }
    }
}

TEST_F(Bildwandler, ZielNichtSchreibbar) {
    std::string q = verlauf("q.ppm", 8, 8);
    fs::create_directory(pfad("ordner"));
    for (const char* modus : {"bmp", "ppm", "png", "jpg"})
        for (std::string z : {pfad("fehlt/z.out"), pfad("ordner")}) {
            Lauf l = starte({modus, q, z});
            EXPECT_EQ(l.code, 1) << modus << " " << z;
            EXPECT_EQ(l.err, "CANNOT WRITE FILE\n") << modus << " " << z;
            EXPECT_EQ(l.aus, "");
        }
    // A full device: the data cannot be stored, which closing reports.
    if (fs::exists("/dev/full")) {
        for (const char* modus : {"bmp", "ppm", "png", "jpg"}) {
            Lauf l = starte({modus, q, "/dev/full"});
            EXPECT_EQ(l.code, 1) << modus;
            EXPECT_EQ(l.err, "CANNOT WRITE FILE\n") << modus;
        }
    }
}

} // namespace
