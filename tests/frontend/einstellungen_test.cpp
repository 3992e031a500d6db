/*
 * Builds argument lists as main would receive them and checks what the option reader makes of
 * them. Each case goes through parse, which sets the defaults first and then reads the arguments
 * over them; the result says whether to go on, print the usage or print the version. The values
 * stay pointers into the argument strings, so the helper keeps those alive until its next call.
 * The usage text is compared separately as a whole.
 */
#include "frontend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Owns the strings and the pointer array made from them. A copy would keep pointers into the
// strings of the original, so objects of this type must not be copied.
struct Args {
    std::vector<std::string> s;
    std::vector<char*> v;
    explicit Args(std::vector<std::string> a) : s(std::move(a)) {
        // The program name has to go in before any pointer is taken, since inserting at the front
        // moves the strings.
        s.insert(s.begin(), "talviren-emu");
        for (auto& x : s) v.push_back(&x[0]);
        // argv ends with a null pointer after the last argument, as in main. argc counts the
        // strings and so leaves it out.
        v.push_back(nullptr);
    }
    int argc() const { return (int)s.size(); }
    char** argv() { return v.data(); }
};

// Each call frees the arguments of the call before. Pointers in an Einstellungen filled earlier
// dangle from then on, so a test must read its values before it parses again.
ArgErgebnis parse(std::vector<std::string> a, Einstellungen* e, const char* env = nullptr) {
    static Args* keep = nullptr; // values point into the argument strings
    delete keep;
    keep = new Args(std::move(a));
    // Defaults come first: reading only overwrites what the arguments name, and e arrives here
    // uninitialised.
    einstellungen_init(e, env);
    return einstellungen_lesen(keep->argc(), keep->argv(), e);
}

TEST(Args, DefaultsWithoutArguments) {
    Einstellungen e;
    ASSERT_EQ(parse({}, &e, "alt"), ARG_WEITER);
    EXPECT_EQ(e.roms, nullptr);
    EXPECT_TRUE(e.sdram);
    EXPECT_FALSE(e.pal);
    EXPECT_EQ(e.modul, nullptr);
    EXPECT_EQ(e.scale, 2);
    EXPECT_EQ(e.run_n, 0);
    EXPECT_FALSE(e.no_module_start || e.no_module_fix || e.no_audio || e.no_dienst ||
                 e.show_cursor || e.dienst_test || e.fullscreen);
    EXPECT_EQ(e.ordner, nullptr);
    EXPECT_STREQ(e.hotkey, "alt"); // the environment's value is the default
    EXPECT_EQ(e.ablage_port, 8816);
    for (auto* d : e.disk) EXPECT_EQ(d, nullptr);
}

TEST(Args, EveryFlagOption) {
    Einstellungen e;
    ASSERT_EQ(parse({"--pal", "--no-sdram", "--no-module-start", "--no-module-fix", "--no-audio",
                     "--no-dienst", "--show-cursor", "--dienst-test", "--fullscreen"},
                    &e),
              ARG_WEITER);
    EXPECT_TRUE(e.pal);
    EXPECT_FALSE(e.sdram);
    EXPECT_TRUE(e.no_module_start && e.no_module_fix && e.no_audio && e.no_dienst &&
                e.show_cursor && e.dienst_test && e.fullscreen);
}

// The second --roms wins, and --hotkey wins over the "alt" handed in as the environment's value.
TEST(Args, EveryValueOptionAndRepeatsOverwrite) {
    Einstellungen e;
    ASSERT_EQ(parse({"--roms",   "r1",    "--roms",   "r2",    "--module",      "m.mod",
                     "--scale",  "3",     "--hotkey", "f12",   "--ablage-port", "0",
                     "--ordner", "o",     "--disk0",  "a.img", "--disk1",       "b.img",
                     "--disk2",  "c.img", "--run",    "x.tal"},
                    &e, "alt"),
              ARG_WEITER);
    EXPECT_STREQ(e.roms, "r2");
    EXPECT_STREQ(e.modul, "m.mod");
    EXPECT_EQ(e.scale, 3);
    EXPECT_STREQ(e.hotkey, "f12");
    EXPECT_EQ(e.ablage_port, 0);
    EXPECT_STREQ(e.ordner, "o");
    EXPECT_STREQ(e.disk[0], "a.img");
    EXPECT_STREQ(e.disk[1], "b.img");
    EXPECT_STREQ(e.disk[2], "c.img");
    ASSERT_EQ(e.run_n, 1);
    EXPECT_STREQ(e.run[0], "x.tal");
}

TEST(Args, NumbersAreConvertedLikeAtoi) {
    struct Fall {
        const char* text;
        int wert;
    };
    for (Fall f : {Fall{"3", 3}, Fall{"abc", 0}, Fall{"12x", 12}, Fall{"-1", -1}, Fall{" 7", 7},
                   Fall{"", 0}}) {
        Einstellungen e;
        // The text after a value option is taken as it stands, so "-1" is a value and not an
        // unknown option. No range is checked at this stage: -1 and 0 come through as scale and
        // port, and whoever uses them must cope.
        ASSERT_EQ(parse({"--scale", f.text, "--ablage-port", f.text}, &e), ARG_WEITER);
        EXPECT_EQ(e.scale, f.wert) << f.text;
        EXPECT_EQ(e.ablage_port, f.wert) << f.text;
    }
}

TEST(Args, NineRunOptionsKeepTheFirstEight) {
    std::vector<std::string> a;
    for (int i = 0; i < 9; i++) {
        a.push_back("--run");
        a.push_back("p" + std::to_string(i) + ".tal");
    }
    a.push_back("--pal"); // the ninth value is consumed, not taken as an option
    Einstellungen e;
    ASSERT_EQ(parse(a, &e), ARG_WEITER);
    // Too many programs are no error: the result is still ARG_WEITER and p8.tal is dropped.
    ASSERT_EQ(e.run_n, 8);
    for (int i = 0; i < 8; i++) EXPECT_EQ(e.run[i], "p" + std::to_string(i) + ".tal");
    EXPECT_TRUE(e.pal);
}

// Arguments are read from left to right, and the first one that settles the outcome ends the
// reading. That is why "unsinn --version" gives the usage but "--version unsinn" the version. A
// value option takes the next argument whatever it looks like and fails only when none is left.
TEST(Args, OutcomeTable) {
    struct Fall {
        std::vector<std::string> a;
        ArgErgebnis r;
    };
    const Fall faelle[] = {
        {{"--roms"}, ARG_USAGE}, // value missing at the end
        {{"--pal", "--scale"}, ARG_USAGE},
        {{"--run"}, ARG_USAGE},
        {{"--disk2"}, ARG_USAGE},
        {{"spiel.tal"}, ARG_USAGE}, // plain file name
        {{"--PAL"}, ARG_USAGE},     // case-sensitive
        {{"--pal="}, ARG_USAGE},
        {{"-pal"}, ARG_USAGE},
        {{"--version"}, ARG_VERSION},
        {{"--pal", "--version"}, ARG_VERSION},
        {{"--version", "--roms"}, ARG_VERSION}, // nothing after it is examined
        {{"--version", "unsinn"}, ARG_VERSION},
        {{"unsinn", "--version"}, ARG_USAGE},  // an earlier unknown wins
        {{"--roms", "--version"}, ARG_WEITER}, // taken as the ROM folder
    };
    for (const Fall& f : faelle) {
        Einstellungen e;
        std::string name;
        for (auto& s : f.a) name += s + " ";
        EXPECT_EQ(parse(f.a, &e), f.r) << name;
    }
    // ARG_WEITER alone would not show where "--version" went, so the case is parsed once more and
    // the ROM folder is read from it.
    Einstellungen e;
    parse({"--roms", "--version"}, &e);
    EXPECT_STREQ(e.roms, "--version");
}

TEST(Args, UsageTextIsExact) {
    // The whole text as the system states it, with the program name in it.
    const char* erwartet =
        "TALVIREN 816 Emulator v0.8.4b\n"
        "Aufruf: %s [--roms DIR] [--pal] [--no-sdram] [--module DATEI] [--scale N] [--run "
        "DATEN.TAL "
        "... --run PROG.TAL] [--module M.MOD] [--no-module-start] [--no-module-fix] [--no-audio] "
        "[--ordner DIR (Standard: sdcard neben dem Programm)] [--no-dienst] [--show-cursor] "
        "[--hotkey "
        "MODIFIER] [--ablage-port N (0 = aus, Standard 8816)] [--dienst-test] [--disk1 IMG] "
        "[--disk2 "
        "IMG] [--disk0 IMG] [--fullscreen] [--zustand DATEI] [--warp] [--version]\n"
        "Hotkeys mit der Host-Taste (macOS: Cmd, Linux: Win/Super, Windows: Strg+Umschalt; "
        "aenderbar "
        "mit --hotkey gui|ctrl+shift|ctrl|alt|f12|scrolllock|pause|printscreen|menu):\n"
        "  Cmd+R Reset   Cmd+P PAL/NTSC   Cmd+F Vollbild   Cmd+S Screenshot   Cmd+Q Ende\n"
        "  Cmd+C Mauszeiger zeigen/verbergen   Cmd+M Ton aus/an   Laufwerk 3 = Ordner DIR/files "
        "(Cmd+D "
        "zeigt ihn: dort liegen auch gedruckte PDFs)   Cmd+K Kaltstart (mit Cmd/Win auch "
        "Cmd+Shift+R) "
        "  Cmd+E Modul auswerfen   Cmd+1 / Cmd+2 Laufwerk 1 / 2 auswerfen.   Datei auf das Fenster "
        "ziehen: .tal = Programm laden, .mod = Modul stecken, sonst Laufwerk 1 (Shift: 2)\n"
        "  Cmd+F1 ... Cmd+F10 Zustand speichern (talviren-zustand-N.tzs), mit Alt laden   Cmd+W "
        "Warp "
        "  Cmd+H Pause\n";
    // The text is printed into memory instead of a file. The fclose must come before the
    // comparison, because it flushes the stream and puts the terminating zero behind the text.
    char buf[4096];
    FILE* f = fmemopen(buf, sizeof buf, "w");
    usage_drucken(f, "./build/talviren-emu");
    fclose(f);
    char soll[4096];
    // erwartet serves as a format here, so a percent sign added to the usage text would have to be
    // doubled in it. Both buffers must also stay larger than the text.
    snprintf(soll, sizeof soll, erwartet, "./build/talviren-emu");
    EXPECT_STREQ(buf, soll);
}

} // namespace
