/*
 * Runs tables of cases through the input functions and compares every answer, without a window or
 * a machine. A hotkey text becomes a Hotkey, either a mask of modifier groups or one key. That
 * Hotkey, the live modifier bits and a scancode go into hk_entscheide, which says whether a key
 * belongs to the machine, to the hotkey or is the held hotkey itself. The held flag is the state
 * it carries from call to call. The remaining tests cover the scancode table for the keyboard and
 * the mapping of window pixels, buttons and wheel for the mouse.
 */
#include "frontend.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// One bit for each side of a modifier, as the live state reports it. A Hotkey holds GRP_ groups
// instead, and either side satisfies a group: LCTRL with RSHIFT counts as Ctrl+Shift.
constexpr uint16_t LSHIFT = 0x0001, RSHIFT = 0x0002, LCTRL = 0x0040, RCTRL = 0x0080, LALT = 0x0100,
                   RALT = 0x0200, LGUI = 0x0400, RGUI = 0x0800;
// Letter scancodes run in alphabetical order from 4, so Q is 4 + 16 = 20. The F-keys start at 58,
// so F12 is 58 + 11 = 69. A is no command key, while Q, R and S are, and the decision tables need
// both kinds.
constexpr int SC_A = 4, SC_Q = 20, SC_R = 21, SC_S = 22, SC_F12 = 69;

// Plus, minus and space separate tokens in any number, and case does not matter. Modifiers add up
// in the mask, while a single key takes the one key slot, so a valid result has either mods or key
// at 0.
TEST(Hotkey, ParseTable) {
    struct Fall {
        const char* text;
        bool gueltig;
        uint16_t mods;
        int key;
    };
    const Fall faelle[] = {
        {"ctrl+shift", true, GRP_CTRL | GRP_SHIFT, 0},
        {"Ctrl-Shift", true, GRP_CTRL | GRP_SHIFT, 0},
        {"CTRL SHIFT", true, GRP_CTRL | GRP_SHIFT, 0},
        {"  strg++umschalt- ", true, GRP_CTRL | GRP_SHIFT, 0},
        {"control+shift", true, GRP_CTRL | GRP_SHIFT, 0},
        {"gui", true, GRP_GUI, 0},
        {"cmd", true, GRP_GUI, 0},
        {"win", true, GRP_GUI, 0},
        {"Super", true, GRP_GUI, 0},
        {"meta", true, GRP_GUI, 0},
        {"alt", true, GRP_ALT, 0},
        {"option", true, GRP_ALT, 0},
        {"alt+gui", true, GRP_ALT | GRP_GUI, 0},
        {"ctrl+ctrl", true, GRP_CTRL, 0},
        {"f12", true, 0, 69},
        {"F12", true, 0, 69},
        {"scrolllock", true, 0, 71},
        {"rollen", true, 0, 71},
        {"pause", true, 0, 72},
        {"printscreen", true, 0, 70},
        {"prtsc", true, 0, 70},
        {"druck", true, 0, 70},
        {"menu", true, 0, 101},
        {"application", true, 0, 101},
        {"f12+pause", true, 0, 72}, // a later key replaces an earlier one
        {"ctrl+f12", false, 0, 0},  // modifier and key together
        {"f12 alt", false, 0, 0},
        {"", false, 0, 0}, // no tokens
        {"+ - +", false, 0, 0},
        {"ctrl+x", false, 0, 0}, // unknown token
        {"hyper", false, 0, 0},
        {"f1", false, 0, 0},
    };
    for (const Fall& f : faelle) {
        // Both fields start with junk so that one left unwritten shows: "gui" must bring key from
        // 99 to 0, and "f12" must bring mods to 0.
        Hotkey hk = {0x1234, 99};
        EXPECT_EQ(hk_parse(f.text, &hk), f.gueltig) << f.text;
        // For refused text only the return value is fixed. What hk holds afterwards is not tested,
        // so a caller must not rely on it.
        if (f.gueltig) {
            EXPECT_EQ(hk.mods, f.mods) << f.text;
            EXPECT_EQ(hk.key, f.key) << f.text;
        }
    }
}

// 92 spaces and "alt" make exactly 95 bytes. Were the text read whole, "alt+f12" would mix a
// modifier with a key and be refused, so the return value alone already shows the cut.
TEST(Hotkey, LongTextIsCutAt95Bytes) {
    std::string t(92, ' ');
    t += "alt+f12"; // "+f12" lies past byte 95 and is cut away
    Hotkey hk;
    ASSERT_TRUE(hk_parse(t.c_str(), &hk));
    EXPECT_EQ(hk.mods, GRP_ALT);
    EXPECT_EQ(hk.key, 0);
}

// A missing or empty text chooses Ctrl+Shift silently. A text that does not parse gives the same
// choice, with a message that quotes the text in its own spelling.
TEST(Hotkey, ChoiceAndMessage) {
    struct Fall {
        const char* text;
        uint16_t mods;
        int key;
        const char* meldung;
    };
    const Fall faelle[] = {
        {nullptr, GRP_CTRL | GRP_SHIFT, 0, ""},
        {"", GRP_CTRL | GRP_SHIFT, 0, ""},
        {"f12", 0, 69, ""},
        {"ctrl+f12", GRP_CTRL | GRP_SHIFT, 0,
         "Hotkey 'ctrl+f12' unbekannt (erlaubt: gui, ctrl, shift, alt, ctrl+shift, ... oder "
         "f12, scrolllock, pause, printscreen, menu) - nehme ctrl+shift\n"},
        {"Hyper", GRP_CTRL | GRP_SHIFT, 0,
         "Hotkey 'Hyper' unbekannt (erlaubt: gui, ctrl, shift, alt, ctrl+shift, ... oder "
         "f12, scrolllock, pause, printscreen, menu) - nehme ctrl+shift\n"},
    };
    for (const Fall& f : faelle) {
        Hotkey hk;
        char msg[300];
        // msg is not initialised here, so the rows expecting "" also require that a choice without
        // complaint writes an empty string.
        hk_waehlen(f.text, &hk, msg, sizeof msg);
        EXPECT_EQ(hk.mods, f.mods);
        EXPECT_EQ(hk.key, f.key);
        EXPECT_STREQ(msg, f.meldung);
    }
}

TEST(Hotkey, Labels) {
    struct Fall {
        const char* text;
        const char* label;
    };
    const Fall faelle[] = {
        {"ctrl+shift", "Strg+Umschalt"},
        {"shift+ctrl", "Strg+Umschalt"},
        {"alt+gui", "Win+Alt"}, // fixed group order, whatever the text's
        {"alt+shift+ctrl+win", "Win+Strg+Umschalt+Alt"},
        {"gui", "Win"},
        {"alt", "Alt"},
        {"f12", "F12"},
        {"scrolllock", "ScrollLock"},
        {"pause", "Pause"},
        {"printscreen", "PrintScreen"},
        {"menu", "Application"},
    };
    for (const Fall& f : faelle) {
        Hotkey hk;
        ASSERT_TRUE(hk_parse(f.text, &hk)) << f.text;
        char l[64];
        // By now the order of the text is gone: hk holds only a mask, so "shift+ctrl" and
        // "ctrl+shift" arrive here as the same value.
        hk_label(hk, l, sizeof l);
        EXPECT_STREQ(l, f.label) << f.text;
    }
}

// Letters can be checked by counting from A = 4: C is 4 + 2 = 6 and W is 4 + 22 = 26. 30 and 31
// are the digits 1 and 2. Walking all 512 scancodes also catches a key that became a command by
// accident.
TEST(Hotkey, CommandKeys) {
    const std::map<int, char> befehle = {{6, 'C'},  {7, 'D'},  {8, 'E'},  {9, 'F'},  {14, 'K'},
                                         {16, 'M'}, {19, 'P'}, {20, 'Q'}, {21, 'R'}, {22, 'S'},
                                         {23, 'T'}, {30, '1'}, {31, '2'}, {26, 'W'}, {11, 'H'}};
    for (int sc = 0; sc < 512; sc++) {
        auto it = befehle.find(sc);
        EXPECT_EQ(hk_befehl(sc), it == befehle.end() ? 0 : it->second) << sc;
    }
}

// F1-F10 are the state slots: hotkey + F-key saves, with the load modifier
// as well it loads; the load modifier is one the hotkey does not use.
TEST(Hotkey, StateSlots) {
    // F1 (58) gives slot 1 and F10 (67) gives slot 10. F11 and F12 are F-keys too but must give 0,
    // which means no slot.
    for (int sc = 0; sc < 512; sc++)
        EXPECT_EQ(hk_platz(sc), sc >= 58 && sc <= 67 ? sc - 57 : 0) << sc;
    struct Fall {
        const char* text;
        uint16_t mods;
        TastenWeg weg;
        bool laden;
    };
    // In these rows Alt loads while it is free, Shift takes over when Alt belongs to the hotkey,
    // and GUI is left when Ctrl, Shift and Alt are all taken. A change to the default hotkey
    // therefore also moves the load key.
    const Fall faelle[] = {
        {"ctrl+shift", LCTRL | LSHIFT, WEG_HOTKEY, false},
        {"ctrl+shift", LCTRL | LSHIFT | LALT, WEG_HOTKEY, true},
        {"ctrl+shift", LCTRL, WEG_MASCHINE, false}, // F1 alone or with Ctrl: the machine's
        {"ctrl+shift", 0, WEG_MASCHINE, false},
        {"gui", LGUI | RALT, WEG_HOTKEY, true},
        {"alt", LALT | LSHIFT, WEG_HOTKEY, true}, // Alt is the hotkey's: Shift loads
        {"alt", LALT, WEG_HOTKEY, false},
        {"ctrl+shift+alt", LCTRL | LSHIFT | LALT, WEG_HOTKEY, false}, // GUI loads there
        {"ctrl+shift+alt", LCTRL | LSHIFT | LALT | LGUI, WEG_HOTKEY, true},
        {"f12", LALT, WEG_HOTKEY, true},
    };
    for (const Fall& f : faelle) {
        Hotkey hk;
        ASSERT_TRUE(hk_parse(f.text, &hk));
        bool held = hk.key != 0; // a single hotkey key is held
        // 58 is F1, pressed. With only LCTRL down the Shift group of ctrl+shift is unmet, so the
        // key stays with the machine although it names a slot.
        TastenEntscheid t = hk_entscheide(hk, f.mods, 58, true, &held);
        EXPECT_EQ(t.weg, f.weg) << f.text << " " << std::hex << f.mods;
        // laden has a meaning only on the hotkey path; for keys that go to the machine it is left
        // unchecked.
        if (t.weg == WEG_HOTKEY) {
            EXPECT_EQ(t.laden, f.laden) << f.text << " " << std::hex << f.mods;
        }
    }
}

// The decision for every modifier case with the default Ctrl+Shift.
TEST(Hotkey, DecisionWithModifierMask) {
    Hotkey hk = {GRP_CTRL | GRP_SHIFT, 0};
    struct Fall {
        uint16_t mods;
        int sc;
        TastenWeg weg;
        bool shift;
    };
    // GUI works beside the configured hotkey and is stricter: Ctrl+Shift+A still reaches the
    // machine, GUI+A does not. It also frees Shift again. Ctrl+Shift+R reports shift false because
    // the hotkey claims Shift, but GUI+Ctrl+Shift+R reports true and so asks for a cold start.
    const Fall faelle[] = {
        {0, SC_A, WEG_MASCHINE, false},
        {0, SC_Q, WEG_MASCHINE, false},
        {LCTRL, SC_Q, WEG_MASCHINE, false}, // Ctrl+Q goes to the machine
        {LSHIFT, SC_R, WEG_MASCHINE, true},
        {LCTRL | LSHIFT, SC_A, WEG_MASCHINE, true}, // no command key
        {LCTRL | LSHIFT, SC_Q, WEG_HOTKEY, false},  // Shift belongs to the hotkey
        {RCTRL | RSHIFT, SC_R, WEG_HOTKEY, false},  // so R is a warm reset
        {LCTRL | RSHIFT | LALT, SC_S, WEG_HOTKEY, false},
        {LGUI, SC_A, WEG_HOTKEY, false},         // GUI swallows every key
        {RGUI | LSHIFT, SC_R, WEG_HOTKEY, true}, // GUI+Shift+R: cold start
        {LGUI | LCTRL | LSHIFT, SC_R, WEG_HOTKEY, true},
        {LGUI | LCTRL, SC_A, WEG_HOTKEY, false},
        {LALT, SC_Q, WEG_MASCHINE, false},
    };
    for (const Fall& f : faelle) {
        bool held = false;
        TastenEntscheid t = hk_entscheide(hk, f.mods, f.sc, true, &held);
        EXPECT_EQ(t.weg, f.weg) << std::hex << f.mods << " " << f.sc;
        EXPECT_EQ(t.shift, f.shift) << std::hex << f.mods << " " << f.sc;
        // A hotkey made of modifiers is read from the mask at each call, so no key press may set
        // the held flag.
        EXPECT_FALSE(held);
    }
}

TEST(Hotkey, DecisionWithOtherMasks) {
    struct Fall {
        const char* text;
        uint16_t mods;
        int sc;
        TastenWeg weg;
        bool shift;
    };
    // The last two rows belong together: ctrl+alt needs both groups, so Ctrl alone leaves Q with
    // the machine. Alt with GUI lacks Ctrl as well, and A is swallowed there only because GUI is
    // down.
    const Fall faelle[] = {
        {"gui", 0, SC_Q, WEG_MASCHINE, false},
        {"gui", LGUI, SC_Q, WEG_HOTKEY, false},
        {"gui", LGUI | LSHIFT, SC_R, WEG_HOTKEY, true},
        {"alt", RALT, SC_Q, WEG_HOTKEY, false},
        {"alt", RALT, SC_A, WEG_MASCHINE, false},
        {"alt", RALT | LSHIFT, SC_R, WEG_HOTKEY, true}, // Shift not in the mask
        {"shift", LSHIFT, SC_R, WEG_HOTKEY, false},
        {"shift", LSHIFT, SC_A, WEG_MASCHINE, true},
        {"ctrl+alt", LCTRL, SC_Q, WEG_MASCHINE, false}, // Alt missing
        {"ctrl+alt", LALT | LGUI, SC_A, WEG_HOTKEY, false},
    };
    for (const Fall& f : faelle) {
        Hotkey hk;
        ASSERT_TRUE(hk_parse(f.text, &hk));
        bool held = false;
        TastenEntscheid t = hk_entscheide(hk, f.mods, f.sc, true, &held);
        EXPECT_EQ(t.weg, f.weg) << f.text << " " << std::hex << f.mods << " " << f.sc;
        EXPECT_EQ(t.shift, f.shift) << f.text << " " << std::hex << f.mods << " " << f.sc;
    }
}

// The calls build on each other through held and must stay in this order: F12 down sets it, the
// keys between see it set, and F12 up clears it.
TEST(Hotkey, DecisionWithSingleKey) {
    Hotkey hk = {0, SC_F12};
    bool held = false;
    // Without the key held, keys go to the machine, F12 itself never does.
    EXPECT_EQ(hk_entscheide(hk, 0, SC_A, true, &held).weg, WEG_MASCHINE);
    // The hotkey key gets its own answer, so the caller can tell it from a command.
    EXPECT_EQ(hk_entscheide(hk, 0, SC_F12, true, &held).weg, WEG_HALTEN);
    EXPECT_TRUE(held);
    EXPECT_EQ(hk_entscheide(hk, 0, SC_A, true, &held).weg, WEG_HOTKEY); // swallowed
    EXPECT_EQ(hk_entscheide(hk, 0, SC_S, true, &held).weg, WEG_HOTKEY); // screenshot
    // The mask of a single-key hotkey is empty, so Shift is never part of it and is reported with
    // the command.
    TastenEntscheid t = hk_entscheide(hk, LSHIFT, SC_R, true, &held);
    EXPECT_EQ(t.weg, WEG_HOTKEY);
    EXPECT_TRUE(t.shift);
    // F12 is released while GUI is down. The hotkey key must be recognised before GUI swallows the
    // event; otherwise held would stay true and later plain keys would be lost to the machine.
    EXPECT_EQ(hk_entscheide(hk, LGUI, SC_F12, false, &held).weg, WEG_HALTEN);
    EXPECT_FALSE(held);
    EXPECT_EQ(hk_entscheide(hk, 0, SC_A, false, &held).weg, WEG_MASCHINE);
    // GUI opens the command path even with another hotkey configured and not held.
    EXPECT_EQ(hk_entscheide(hk, RGUI, SC_A, true, &held).weg, WEG_HOTKEY);
}

// The whole keyboard table, written out again from the key list; every
// scancode not in it must reach nothing.
TEST(Tastatur, CompleteTable) {
    struct Eintrag {
        uint8_t code;
        bool ext;
    };
    // Expected result by scancode. Being a map it also answers for scancodes that must not be
    // translated: they are absent.
    std::map<int, Eintrag> soll;
    const char* buchstaben =
        "1C 32 21 23 24 2B 34 33 43 3B 42 4B 3A 31 44 4D 15 2D 1B 2C 3C 2A 1D 22 35 1A";
    // In keyboard order 1 to 9 and then 0, so the last code, 45, falls to scancode 39.
    const char* ziffern = "16 1E 26 25 2E 36 3D 3E 46 45";
    const char* fkeys = "05 06 04 0C 03 0B 83 0A 01 09 78 07";
    // Gives the codes of a list to consecutive scancodes: reihe(4, "1C 32 ...") sets 4 to 1C and 5
    // to 32. None of these keys is extended.
    auto reihe = [&](int erster, const char* codes) {
        int sc = erster;
        for (const char* c = codes; *c;) {
            // strtol stops at the space, so it reads one code at a time from the middle of the
            // list.
            soll[sc++] = {(uint8_t)strtol(c, nullptr, 16), false};
            // Every code must have exactly two digits, because the pointer moves by two before it
            // skips spaces.
            c += 2;
            while (*c == ' ') c++;
        }
    };
    reihe(4, buchstaben);
    reihe(30, ziffern);
    reihe(58, fkeys);
    // Keys outside the three runs. 49 and 50 share the code 5D, so the mapping cannot be reversed.
    // 40 and 88 both give 5A and differ only in ext, as do the left and right Ctrl keys, 224 and
    // 228.
    const struct {
        int sc;
        int code;
        bool ext;
    } rest[] = {
        {40, 0x5A, 0},  {41, 0x76, 0},  {42, 0x66, 0},  {43, 0x0D, 0},  {44, 0x29, 0},
        {45, 0x4E, 0},  {46, 0x55, 0},  {47, 0x54, 0},  {48, 0x5B, 0},  {49, 0x5D, 0},
        {50, 0x5D, 0},  {51, 0x4C, 0},  {52, 0x52, 0},  {53, 0x0E, 0},  {54, 0x41, 0},
        {55, 0x49, 0},  {56, 0x4A, 0},  {57, 0x58, 0},  {73, 0x70, 1},  {74, 0x6C, 1},
        {75, 0x7D, 1},  {76, 0x71, 1},  {77, 0x69, 1},  {78, 0x7A, 1},  {79, 0x74, 1},
        {80, 0x6B, 1},  {81, 0x72, 1},  {82, 0x75, 1},  {88, 0x5A, 1},  {100, 0x61, 0},
        {224, 0x14, 0}, {225, 0x12, 0}, {229, 0x59, 0}, {228, 0x14, 1}, {226, 0x11, 1},
        {230, 0x11, 1},
    };
    for (auto& r : rest) soll[r.sc] = {(uint8_t)r.code, r.ext};
    // 84 entries in all. A scancode listed twice would overwrite its first entry and make the map
    // smaller, which this count notices.
    ASSERT_EQ(soll.size(), 26u + 10 + 12 + 36);
    for (int sc = 0; sc < 512; sc++) {
        // Neither start value can pass for a result: EE is in no list, and ext begins true so that
        // plain keys must clear it.
        uint8_t code = 0xEE;
        bool ext = true;
        bool ok = ps2_code(sc, &code, &ext);
        auto it = soll.find(sc);
        if (it == soll.end()) {
            EXPECT_FALSE(ok) << "scancode " << sc;
        } else {
            ASSERT_TRUE(ok) << "scancode " << sc;
            EXPECT_EQ(code, it->second.code) << "scancode " << sc;
            EXPECT_EQ(ext, it->second.ext) << "scancode " << sc;
        }
    }
}

TEST(Maus, PictureAndPositionInWideAndTallWindows) {
    struct Fall {
        int w, h, px, py;
        Rechteck bild;
        int32_t x, y;
    };
    // Worked through for 1600x720: the picture is 720 * 4 / 3 = 960 wide, leaving bars of (1600 -
    // 960) / 2 = 320. Pixel 100 then gives (100 - 320) * 320 / 960 = -73.3, truncated towards zero
    // to -73. Positions in the bars are not clamped to 0 to 319, so callers must expect values
    // outside the picture.
    const Fall faelle[] = {
        {960, 720, 0, 0, {0, 0, 960, 720}, 0, 0}, // exactly 4:3
        {960, 720, 959, 719, {0, 0, 960, 720}, 319, 239},
        {960, 720, 480, 360, {0, 0, 960, 720}, 160, 120},
        {1600, 720, 320, 0, {320, 0, 960, 720}, 0, 0},        // wide: bars left and right
        {1600, 720, 100, 100, {320, 0, 960, 720}, -73, 33},   // in the left bar: negative
        {1600, 720, 1500, 719, {320, 0, 960, 720}, 393, 239}, // in the right bar
        {640, 1000, 0, 260, {0, 260, 640, 480}, 0, 0},        // tall: bars above and below
        {640, 1000, 639, 100, {0, 260, 640, 480}, 319, -80},
        {641, 481, 320, 240, {0, 0, 641, 480}, 159, 120}, // odd sizes truncate
        {1001, 700, 500, 350, {34, 0, 933, 700}, 159, 120},
        {0, 0, 5, 5, {0, 0, 0, 0}, 0, 0}, // no picture at all
    };
    for (const Fall& f : faelle) {
        Rechteck r = bild_4zu3(f.w, f.h);
        EXPECT_EQ(r.x, f.bild.x) << f.w << "x" << f.h;
        EXPECT_EQ(r.y, f.bild.y) << f.w << "x" << f.h;
        EXPECT_EQ(r.w, f.bild.w) << f.w << "x" << f.h;
        EXPECT_EQ(r.h, f.bild.h) << f.w << "x" << f.h;
        // Uninitialised, so maus_position has to write both even for a 0x0 window, where there is
        // no picture width to divide by.
        int32_t x, y;
        maus_position(f.px, f.py, f.w, f.h, &x, &y);
        EXPECT_EQ(x, f.x) << f.w << "x" << f.h << " at " << f.px << "," << f.py;
        EXPECT_EQ(y, f.y) << f.w << "x" << f.h << " at " << f.px << "," << f.py;
    }
}

// The incoming mask has middle on bit 1 and right on bit 2; the outgoing one has them the other
// way round, so the bits cannot simply be passed through. 0x1F loses bits 3 and 4 and gives 1 + 2
// + 4 = 7.
TEST(Maus, ButtonsAndWheel) {
    EXPECT_EQ(maus_tasten(0), 0);
    EXPECT_EQ(maus_tasten(1u << 0), 1); // left
    EXPECT_EQ(maus_tasten(1u << 2), 2); // right
    EXPECT_EQ(maus_tasten(1u << 1), 4); // middle
    EXPECT_EQ(maus_tasten(0x1F), 7);    // extra buttons dropped
    // Only the sign of the wheel movement counts: 3 moves the counter by one step, not by three.
    EXPECT_EQ(rad_schritt(5, 3), 6);
    EXPECT_EQ(rad_schritt(5, -1), 4);
    EXPECT_EQ(rad_schritt(5, 0), 5); // horizontal scroll only
    // The counter is one byte and wraps in both directions, so a reader must look at differences,
    // not at the value itself.
    EXPECT_EQ(rad_schritt(255, 1), 0);
    EXPECT_EQ(rad_schritt(0, -2), 255);
}

} // namespace
