// bildwandler's command line and image path on arbitrary small images: the
// first byte picks the mode and the colour count, the rest is the image file.
#include "bildwandler.h"
#include "gemeinsam.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    if (n < 2) return 0;
    static bool einmal = [] { return freopen("/dev/null", "wb", stdout) != nullptr; }();
    (void)einmal;
    static const char* modi[] = {"bmp", "bmp", "ppm", "png", "jpg", "bmp", "bmp", "bmp"};
    const char* pfad = als_datei(d + 2, n - 2, ".bild");
    std::string aus = std::string(pfad) + ".aus";
    std::string farben = std::to_string(1 + d[1]);
    std::string erste = std::to_string(d[0] >> 3);
    const char* argv[] = {"bildwandler",  modi[d[0] & 7], pfad,          aus.c_str(), "--farben",
                          farben.c_str(), "--erste",      erste.c_str(), "--breite",  "64",
                          "--hoehe",      "48",           nullptr};
    bildwandler_main(12, const_cast<char**>(argv));
    return 0;
}
