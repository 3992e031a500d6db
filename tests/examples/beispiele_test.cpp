// The example programs on the real machine and kernel: each produces its
// expected picture (compared pixel for pixel with a stored PNG), and the
// Orgel piece its expected sound.
#include "talviren.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

// Boots, loads the example at frame 30 and runs it to frame `bis`.
Machine* starte(const char* name, int bis, bool ton = false) {
    Machine* m = m_new(ROM_DIR, true);
    if (!m) return nullptr;
    m->audio_on = ton;
    for (int i = 0; i < 30; i++) m_frame(m);
    std::string pfad = std::string(BEISPIEL_DIR) + "/" + name + ".tal";
    if (!m_load_program(m, pfad.c_str())) {
        m_free(m);
        return nullptr;
    }
    for (int i = 30; i < bis; i++) m_frame(m);
    return m;
}

class Bild : public ::testing::TestWithParam<const char*> {};

// TALVIREN_GOLDEN_NEU=1 writes the pictures anew (after a deliberate change
// of an example or of the video chip) instead of comparing.
TEST_P(Bild, MatchesStoredPicture) {
    const char* name = GetParam();
    Machine* m = starte(name, 200);
    ASSERT_NE(m, nullptr);
    std::string gold = std::string(GOLDEN_DIR) + "/" + name + ".png";
    std::vector<uint8_t> rgb(640 * 240 * 3);
    for (int i = 0; i < 640 * 240; i++) {
        rgb[i * 3] = uint8_t(m->framebuf[i] >> 16);
        rgb[i * 3 + 1] = uint8_t(m->framebuf[i] >> 8);
        rgb[i * 3 + 2] = uint8_t(m->framebuf[i]);
    }
    m_free(m);
    if (getenv("TALVIREN_GOLDEN_NEU")) {
        ASSERT_TRUE(stbi_write_png(gold.c_str(), 640, 240, 3, rgb.data(), 640 * 3));
        GTEST_SKIP() << "neu geschrieben: " << gold;
    }
    int w = 0, h = 0, n = 0;
    uint8_t* ref = stbi_load(gold.c_str(), &w, &h, &n, 3);
    ASSERT_NE(ref, nullptr) << gold;
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 240);
    int falsch = 0, erster = -1;
    for (int i = 0; i < 640 * 240 * 3; i++)
        if (ref[i] != rgb[i]) {
            if (erster < 0) erster = i / 3;
            falsch++;
        }
    stbi_image_free(ref);
    EXPECT_EQ(falsch, 0) << "first differing pixel x=" << erster % 640 << " y=" << erster / 640;
}

INSTANTIATE_TEST_SUITE_P(
    Beispiele, Bild, ::testing::Values("text", "kacheln", "bitmap", "sprites", "copper", "kran"),
    [](const testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

// Power of one frequency in a mono signal (Goertzel), normalised per sample.
double leistung(const std::vector<float>& x, double f, double rate) {
    double k = 2 * std::cos(2 * M_PI * f / rate), s1 = 0, s2 = 0;
    for (float v : x) {
        double s0 = v + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / double(x.size());
}

TEST(Orgel, PieceSoundsWithItsMelodyNotes) {
    Machine* m = starte("orgel", 30);
    ASSERT_NE(m, nullptr);
    m->audio_on = 1;
    std::vector<float> mono;
    int16_t block[4096 * 2];
    long spitze = 0;
    for (int f = 0; f < 8 * 16 * 2; f++) { // two bars of 16 steps of 8 frames
        m_frame(m);
        int n;
        while ((n = m_audio_read(m, block, 4096)) > 0)
            for (int i = 0; i < n; i++) {
                int l = block[2 * i], r = block[2 * i + 1];
                spitze = std::max<long>(spitze, std::max(std::abs(l), std::abs(r)));
                mono.push_back(float(l + r) / 2.f);
            }
    }
    m_free(m);
    ASSERT_GT(mono.size(), 48000u * 4);
    double rms = 0;
    for (float v : mono) rms += double(v) * v;
    rms = std::sqrt(rms / mono.size());
    EXPECT_GT(rms, 500.0) << "nearly silent";
    EXPECT_LE(spitze, 32767);
    // The melody's notes stand out against frequencies a quarter tone away.
    const double noten[] = {261.63, 293.66, 329.63, 349.23, 392.0, 440.0, 523.25};
    for (double f : noten) {
        double an = leistung(mono, f, 48000);
        double neben = std::max(leistung(mono, f * 1.03, 48000), leistung(mono, f / 1.03, 48000));
        EXPECT_GT(an, 2 * neben) << "note " << f << " Hz";
    }
}

} // namespace
