// The machine with the kernel at its prompt, for the kernel's tests: frames,
// typing with the kernel's German layout, and the text screen as lines.
#pragma once
#include "talviren.h"

#include <cstdint>
#include <functional>
#include <string>

namespace {

// Cells lie row by row, 80 to a row and two bytes each, with the character in the even byte. Row
// 2, column 5 is at (2 * 80 + 5) * 2 = 330 bytes past this base.
constexpr uint32_t SCREEN = 0x3E000;

// Owns the machine from construction to destruction. Typing runs frames through bilder, so machine
// time passes with every key, while the screen readers only look at RAM as the last frame left it.
struct Rechner {
    Machine* m;
    explicit Rechner(bool sdram = true) : m(m_new(ROM_DIR, sdram)) {}
    ~Rechner() {
        if (m) m_free(m);
    }
    // A copy would free the same machine twice.
    Rechner(const Rechner&) = delete;
    Rechner& operator=(const Rechner&) = delete;
    // Called after every frame when set (a benchmark paces the frames).
    std::function<void()> nach_bild;
    void bilder(int n) {
        for (int i = 0; i < n; i++) {
            m_frame(m);
            // The hook also runs during the frames of taste and tippe. It must not call bilder or
            // either of those itself, or it would recurse.
            if (nach_bild) nach_bild();
        }
    }
    // Row r as Latin-1 text without trailing blanks.
    std::string zeile(int r) const {
        std::string s;
        for (int c = 0; c < 80; c++) s += char(m->ram[SCREEN + (r * 80 + c) * 2]);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    std::string bild() const {
        std::string s;
        for (int r = 0; r < 30; r++) s += zeile(r) + "\n";
        return s;
    }
    // Gives the topmost matching row, or -1. Text that wraps onto the next row is not found, nor
    // are blanks trimmed from a row's end.
    int finde(const std::string& t) const {
        for (int r = 0; r < 30; r++)
            if (zeile(r).find(t) != std::string::npos) return r;
        return -1;
    }
    // One key: make and break, with shift or AltGr around it.
    void taste(uint8_t code, int mod = 0, bool ext = false) {
        // The modifier goes down before the key and up after it, so the key's make and break both
        // fall inside it.
        if (mod == 1) m_key(m, false, 0x12, 0);
        if (mod == 2) m_key(m, true, 0x11, 0);
        m_key(m, ext, code, 0);
        m_key(m, ext, code, 1);
        if (mod == 1) m_key(m, false, 0x12, 1);
        if (mod == 2) m_key(m, true, 0x11, 1);
        // Each key costs two frames: "uhr\n" takes eight.
        bilder(2);
    }
    // Types Latin-1 text (capitals with shift; "\n" is Return).
    void tippe(const std::string& s) {
        static const struct {
            char c;
            uint8_t code;
            int mod;
        } T[] = {{'a', 0x1C, 0},    {'b', 0x32, 0},    {'c', 0x21, 0},    {'d', 0x23, 0},
                 {'e', 0x24, 0},    {'f', 0x2B, 0},    {'g', 0x34, 0},    {'h', 0x33, 0},
                 {'i', 0x43, 0},    {'j', 0x3B, 0},    {'k', 0x42, 0},    {'l', 0x4B, 0},
                 {'m', 0x3A, 0},    {'n', 0x31, 0},    {'o', 0x44, 0},    {'p', 0x4D, 0},
                 {'q', 0x15, 0},    {'r', 0x2D, 0},    {'s', 0x1B, 0},    {'t', 0x2C, 0},
                 {'u', 0x3C, 0},    {'v', 0x2A, 0},    {'w', 0x1D, 0},    {'x', 0x22, 0},
                 {'y', 0x1A, 0},    {'z', 0x35, 0},    {'0', 0x45, 0},    {'1', 0x16, 0},
                 {'2', 0x1E, 0},    {'3', 0x26, 0},    {'4', 0x25, 0},    {'5', 0x2E, 0},
                 {'6', 0x36, 0},    {'7', 0x3D, 0},    {'8', 0x3E, 0},    {'9', 0x46, 0},
                 {' ', 0x29, 0},    {'\n', 0x5A, 0},   {'.', 0x49, 0},    {'-', 0x4A, 0},
                 {':', 0x49, 1},    {'"', 0x1E, 1},    {'*', 0x5B, 1},    {'?', 0x4E, 1},
                 {'/', 0x3D, 1},    {'_', 0x4A, 1},    {'\xE4', 0x52, 0}, {'\xF6', 0x4C, 0},
                 {'\xFC', 0x54, 0}, {'\xDF', 0x4E, 0}, {'\xC4', 0x52, 1}, {'\xD6', 0x4C, 1},
                 {'\xDC', 0x54, 1}, {'\x1B', 0x76, 0}};
        for (char c : s) {
            int mod = 0;
            if (c >= 'A' && c <= 'Z') {
                // Only ASCII capitals are folded onto the small letters' entries; capital umlauts
                // have their own with shift set.
                c = char(c - 'A' + 'a');
                mod = 1;
            }
            // A character without an entry is skipped silently.
            for (auto& t : T)
                if (t.c == c) taste(t.code, mod | t.mod);
        }
    }
    bool prompt_am_ende() const {
        for (int r = 29; r >= 0; r--) {
            std::string z = zeile(r);
            if (z.empty()) continue;
            // The lowest non-empty row decides, so a prompt with typed text after it does not
            // count.
            return z == ">";
        }
        return false;
    }
};

} // namespace
