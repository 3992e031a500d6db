// Reading the kernel's 80 x 30 text screen in the tests of the system software.
#pragma once
#include "talviren.h"

#include <string>

constexpr uint32_t TEXT_SCREEN = 0x3E000;

// Row r without trailing blanks.
inline std::string text_zeile(const Machine* m, int r) {
    std::string s;
    for (int c = 0; c < 80; c++) s += char(m->ram[TEXT_SCREEN + (r * 80 + c) * 2]);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The whole screen, one line per row.
inline std::string text_bild(const Machine* m) {
    std::string s;
    for (int r = 0; r < 30; r++) s += text_zeile(m, r) + "\n";
    return s;
}
