// Hotkey specification and decision, the keyboard table and the mouse
// mapping.
#include "frontend.h"

#include <SDL.h>

#include <cctype>
#include <cstring>
#include <initializer_list>

namespace {

// Turns hotkey texts, SDL scancodes, modifier bits and window coordinates into routing decisions
// and machine input values. A hotkey text becomes a Hotkey holding either modifiers or one key.
// hk_entscheide applies it to a key event, and the command, slot and ps2_code lookups then
// translate the scancode for whichever side receives it. Nothing is remembered here between calls:
// the held flag and the wheel count belong to the caller and are passed in.
struct HkWort {
    const char* wort;
    uint16_t mods;
    int key;
};
// clang-format off
const HkWort hk_woerter[] = {
    {"gui", GRP_GUI, 0},       {"cmd", GRP_GUI, 0},        {"win", GRP_GUI, 0},
    {"super", GRP_GUI, 0},     {"meta", GRP_GUI, 0},       {"ctrl", GRP_CTRL, 0},
    {"strg", GRP_CTRL, 0},     {"control", GRP_CTRL, 0},   {"shift", GRP_SHIFT, 0},
    {"umschalt", GRP_SHIFT, 0}, {"alt", GRP_ALT, 0},       {"option", GRP_ALT, 0},
    {"f12", 0, 69},            {"scrolllock", 0, 71},      {"rollen", 0, 71},
    {"pause", 0, 72},          {"printscreen", 0, 70},     {"prtsc", 0, 70},
    {"druck", 0, 70},          {"menu", 0, 101},           {"application", 0, 101},
};
// clang-format on

struct Gruppe {
    uint16_t maske;
    const char* name;
};
// Test and label order.
// clang-format off
const Gruppe gruppen[] = {
    {GRP_GUI, "Win+"}, {GRP_CTRL, "Strg+"}, {GRP_SHIFT, "Umschalt+"}, {GRP_ALT, "Alt+"},
};
// clang-format on

const char* const standard_hotkey = "ctrl+shift";

} // namespace

// Writes *out only on success, so a rejected text leaves the caller's value alone. "Ctrl+Shift"
// yields two modifier groups and key 0. "ctrl+f12" fails because it mixes both kinds, and null or
// empty text fails because it has neither.
bool hk_parse(const char* text, Hotkey* out) {
    char buf[96];
    snprintf(buf, sizeof buf, "%s", text ? text : "");
    Hotkey hk = {0, 0};
    char* rest = buf;
    while (*rest) {
        size_t lang = strcspn(rest, "+- ");
        // Makes "ctrl + shift" work: after the first separator is consumed, the remaining ones
        // arrive here as tokens of length 0.
        if (lang == 0) { // empty token between separators
            rest++;
            continue;
        }
        bool ende = rest[lang] == 0;
        rest[lang] = 0;
        // The cast matters because tolower is undefined for negative values, which a plain char
        // can hold for non-ASCII bytes.
        for (char* c = rest; *c; c++) *c = (char)tolower((unsigned char)*c);
        const HkWort* w = nullptr;
        for (const HkWort& k : hk_woerter)
            if (strcmp(rest, k.wort) == 0) w = &k;
        if (!w) return false;
        hk.mods |= w->mods;
        if (w->key) hk.key = w->key;
        // The last token must stop on the terminator; skipping one more character there would read
        // beyond the text.
        rest = ende ? rest + lang : rest + lang + 1;
    }
    if ((hk.mods != 0) == (hk.key != 0)) return false; // both or neither
    *out = hk;
    return true;
}

// Leaves *out usable even for unknown text, by parsing the standard hotkey instead. msg stays
// empty unless that fallback happened, so the caller can test its first character.
void hk_waehlen(const char* text, Hotkey* out, char* msg, size_t msg_n) {
    if (msg_n) msg[0] = 0;
    if (!text || !*text) text = standard_hotkey;
    if (hk_parse(text, out)) return;
    snprintf(msg, msg_n,
             "Hotkey '%s' unbekannt (erlaubt: gui, ctrl, shift, alt, ctrl+shift, ... oder "
             "f12, scrolllock, pause, printscreen, menu) - nehme %s\n",
             text, standard_hotkey);
    hk_parse(standard_hotkey, out);
}

void hk_label(const Hotkey& hk, char* out, size_t n) {
    if (n == 0) return;
    char buf[64];
    if (hk.key) {
        snprintf(buf, sizeof buf, "%.63s", SDL_GetScancodeName((SDL_Scancode)hk.key));
    } else {
        buf[0] = 0;
        for (const Gruppe& g : gruppen)
            if (hk.mods & g.maske) strncat(buf, g.name, sizeof buf - strlen(buf) - 1);
        // Each group name carries its own plus sign, so the last one is cut: "Strg+Umschalt+"
        // becomes "Strg+Umschalt".
        size_t l = strlen(buf);
        if (l && buf[l - 1] == '+') buf[l - 1] = 0;
    }
    snprintf(out, n, "%s", buf);
}

char hk_befehl(int scancode) {
    struct Befehl {
        int sc;
        char b;
    };
    static const Befehl befehle[] = {
        {6, 'C'},  {7, 'D'},  {8, 'E'},  {9, 'F'},  {14, 'K'}, {16, 'M'}, {19, 'P'}, {20, 'Q'},
        {21, 'R'}, {22, 'S'}, {23, 'T'}, {30, '1'}, {31, '2'}, {26, 'W'}, {11, 'H'},
    };
    for (const Befehl& b : befehle)
        if (b.sc == scancode) return b.b;
    return 0;
}

// Scancodes 58 to 67 (F1 to F10) give slots 1 to 10, which leaves 0 free to mean no slot.
int hk_platz(int scancode) { return scancode >= 58 && scancode <= 67 ? scancode - 57 : 0; }

// Picks the first group the hotkey does not use, so that loading can be told from saving:
// ctrl+shift leaves Alt, while a hotkey on Alt moves loading to Shift.
uint16_t hk_lade_gruppe(const Hotkey& hk) {
    for (uint16_t g : {GRP_ALT, GRP_SHIFT, GRP_CTRL, GRP_GUI})
        if (!(hk.mods & g)) return g;
    return 0; // a hotkey of all four modifiers leaves none: slots only save
}

TastenEntscheid hk_entscheide(const Hotkey& hk, uint16_t mods, int scancode, bool down,
                              bool* held) {
    bool gui = (mods & GRP_GUI) != 0;
    bool shift = (mods & GRP_SHIFT) != 0;
    const uint16_t lade = hk_lade_gruppe(hk);
    bool laden = lade && (mods & lade) != 0;
    if (hk.key) {
        // The hotkey's own key only updates *held, on press and release alike; the following
        // events read that flag to find their way.
        if (scancode == hk.key) {
            *held = down;
            return {WEG_HALTEN, shift, laden};
        }
        return {(gui || *held) ? WEG_HOTKEY : WEG_MASCHINE, shift, laden};
    }
    // Every group in the hotkey needs at least one of its bits set. If one is missing, only a held
    // Gui key still makes this a hotkey.
    for (const Gruppe& g : gruppen) {
        if ((hk.mods & g.maske) && !(mods & g.maske))
            return {gui ? WEG_HOTKEY : WEG_MASCHINE, shift, laden};
    }
    if (gui) return {WEG_HOTKEY, shift, laden};
    // Ctrl+Shift+A (scancode 4) is neither command nor slot and still reaches the machine, whereas
    // a held Gui key claims every key.
    if (!hk_befehl(scancode) && !hk_platz(scancode)) return {WEG_MASCHINE, shift, laden};
    // Through the command-key rule a Shift that belongs to the hotkey is not
    // a Shift for the command.
    return {WEG_HOTKEY, (hk.mods & GRP_SHIFT) ? false : shift, laden};
}

// ---------------------------------------------------------------- keyboard

namespace {

const uint8_t letters[26] = {
    0x1C, 0x32, 0x21, 0x23, 0x24, 0x2B, 0x34, 0x33, 0x43, 0x3B, 0x42, 0x4B, 0x3A,
    0x31, 0x44, 0x4D, 0x15, 0x2D, 0x1B, 0x2C, 0x3C, 0x2A, 0x1D, 0x22, 0x35, 0x1A,
};
// Indexed by scancode minus 30. SDL numbers the keys 1 to 9 before 0, so the last entry belongs to
// 0.
const uint8_t digits[10] = {0x16, 0x1E, 0x26, 0x25, 0x2E, 0x36, 0x3D, 0x3E, 0x46, 0x45};
const uint8_t fkeys[12] = {0x05, 0x06, 0x04, 0x0C, 0x03, 0x0B, 0x83, 0x0A, 0x01, 0x09, 0x78, 0x07};

struct Einzeltaste {
    uint16_t sc;
    uint8_t code;
    bool ext;
};
const Einzeltaste einzeln[] = {
    {40, 0x5A, false},  {41, 0x76, false},  {42, 0x66, false},  {43, 0x0D, false},
    {44, 0x29, false},  {45, 0x4E, false},  {46, 0x55, false},  {47, 0x54, false},
    {48, 0x5B, false},  {49, 0x5D, false},  {50, 0x5D, false},  {51, 0x4C, false},
    {52, 0x52, false},  {53, 0x0E, false},  {54, 0x41, false},  {55, 0x49, false},
    {56, 0x4A, false},  {57, 0x58, false},  {73, 0x70, true},   {74, 0x6C, true},
    {75, 0x7D, true},   {76, 0x71, true},   {77, 0x69, true},   {78, 0x7A, true},
    {79, 0x74, true},   {80, 0x6B, true},   {81, 0x72, true},   {82, 0x75, true},
    {88, 0x5A, true},   {100, 0x61, false}, {224, 0x14, false}, {225, 0x12, false},
    {229, 0x59, false}, {228, 0x14, true},  {226, 0x11, true},  {230, 0x11, true},
};

} // namespace

// On false, *code is left unwritten, so callers must check the result before using it.
bool ps2_code(int sc, uint8_t* code, bool* ext) {
    *ext = false;
    if (sc >= 4 && sc <= 29) {
        *code = letters[sc - 4];
        return true;
    }
    if (sc >= 30 && sc <= 39) {
        *code = digits[sc - 30];
        return true;
    }
    if (sc >= 58 && sc <= 69) {
        *code = fkeys[sc - 58];
        return true;
    }
    for (const Einzeltaste& t : einzeln) {
        if (t.sc == sc) {
            *code = t.code;
            *ext = t.ext;
            return true;
        }
    }
    return false;
}

// ------------------------------------------------------------------- mouse

Rechteck bild_4zu3(int w, int h) {
    // Compares the window with the height its full width would need. At 1920x1080 that is 1440,
    // too tall, so the picture becomes 1440 wide with 240 at each side; 1000x1000 gives 750 high
    // with 125 above.
    int h43 = w * 3 / 4;
    if (h < h43) {
        int pw = h * 4 / 3;
        return {(w - pw) / 2, 0, pw, h};
    }
    return {0, (h - h43) / 2, w, h43};
}

// Scales to 320x240 without clamping, so the bars give values outside the picture: px 0 in a
// 1920x1080 window becomes (0 - 240) * 320 / 1440 = -53.
void maus_position(int px, int py, int w, int h, int32_t* x, int32_t* y) {
    Rechteck r = bild_4zu3(w, h);
    // A window shrunk to nothing has no picture; the pointer then sits at
    // the origin instead of dividing by zero.
    *x = r.w > 0 ? (int32_t)((int64_t)(px - r.x) * 320 / r.w) : 0;
    *y = r.h > 0 ? (int32_t)((int64_t)(py - r.y) * 240 / r.h) : 0;
}

// SDL's mask has the middle button before the right one; here right is 2 and middle 4, so the mask
// cannot be passed through.
uint8_t maus_tasten(uint32_t m) {
    uint8_t b = 0;
    if (m & SDL_BUTTON_LMASK) b |= 1;
    if (m & SDL_BUTTON_RMASK) b |= 2;
    if (m & SDL_BUTTON_MMASK) b |= 4;
    return b;
}

// One step per event whatever the size of dy, wrapping from 255 to 0 and back.
uint8_t rad_schritt(uint8_t rad, int32_t dy) {
    if (dy > 0) return (uint8_t)(rad + 1);
    if (dy < 0) return (uint8_t)(rad - 1);
    return rad;
}
