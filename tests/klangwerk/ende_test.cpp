// liedlauf | klangwerk on the reference tunes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>

#include "hilfe.h"

namespace {

// Full paths of the .sid files, or an empty list when the folder cannot be opened. Sorted because
// readdir promises no order. The attribute is needed since the test calls this only when
// LIEDLAUF_BIN is defined.
[[maybe_unused]] std::vector<std::string> lieder() {
    std::vector<std::string> v;
    DIR* d = opendir(TUNES_DIR);
    if (!d) return v;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".sid") == 0)
            v.push_back(std::string(TUNES_DIR) + "/" + n);
    }
    closedir(d);
    std::sort(v.begin(), v.end());
    return v;
}

// Runs both programs one after the other for each tune, with the stream passed through a temporary
// file, and judges length, loudness and clipping. Without the player or without tunes it skips
// instead of failing.
TEST(Ende, EveryTuneRendersAudibleUnclippedSound) {
#ifndef LIEDLAUF_BIN
    GTEST_SKIP() << "liedlauf ist nicht gebaut: kein Test von liedlauf | klangwerk";
#else
    const std::vector<std::string> v = lieder();
    if (v.empty()) GTEST_SKIP() << "keine Lieder in " << TUNES_DIR;
    const int sekunden = 5;
    for (const std::string& lied : v) {
        const std::string tre = "/tmp/klangwerk_ende_" + std::to_string(getpid()) + ".tre";
        ASSERT_EQ(
            programm({LIEDLAUF_BIN, lied, "-t", std::to_string(sekunden), "-o", tre}, "/dev/null"),
            0)
            << lied;
        FILE* f = std::fopen(tre.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::vector<uint8_t> strom;
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) strom.insert(strom.end(), buf, buf + n);
        std::fclose(f);
        unlink(tre.c_str());
        // Six bytes come before the header text; its length is read from bytes 4 and 5, low byte
        // first.
        ASSERT_GT(strom.size(), 6u);
        const std::string kopf(strom.begin() + 6, strom.begin() + 6 + (strom[4] | (strom[5] << 8)));
        const double cps = std::atof(kopf.c_str() + kopf.find("\"cps\":") + 6);
        ASSERT_GT(cps, 900000.0) << kopf;

        const Lauf l = klangwerk({"--s16"}, strom);
        EXPECT_EQ(l.rc, 0) << lied;
        const std::vector<int16_t> x = als_s16(l.aus);
        // the run plus the half-second tail, at 22,050 Hz
        const double soll = (sekunden * cps + std::floor(0.5 * cps)) * 22050.0 / cps;
        EXPECT_NEAR((double)x.size(), soll, 2.0) << lied;
        EXPECT_GT(rms(x, 0, x.size()), 300.0) << lied;
        // Counts the longest run of samples at either limit. Two in a row still pass, a third
        // fails the tune.
        size_t lauf = 0, laengster = 0;
        for (int16_t s : x) {
            lauf = (s == 32767 || s == -32768) ? lauf + 1 : 0;
            if (lauf > laengster) laengster = lauf;
        }
        EXPECT_LT(laengster, 3u) << lied << ": Uebersteuerung";
    }
#endif
}

} // namespace
