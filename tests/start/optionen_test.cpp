/*
 * Runs the option parser of two programs, the emulator and the runner, over made-up command lines
 * and checks the result code, the error text and the settings it leaves. Lauf does the whole run
 * in its constructor: it builds the argument vector, fills in the defaults and then parses, so a
 * test only reads r, err and e afterwards. The settings hold pointers into the strings that Lauf
 * owns, so a Lauf has to stay in place and alive while its settings are read.
 */
#include "start.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An argument vector that lives as long as the settings pointing into it.
struct Lauf {
    // Owns the text that v, and through it e, points into. Adding or changing strings after the
    // constructor has filled v could leave both dangling, and a copied Lauf would still point into
    // the strings of the first one.
    std::vector<std::string> s;
    std::vector<char*> v;
    Einstellungen e;
    // Not initialised here and not passed to optionen_init, so optionen_lesen has to write it on
    // success too: the rows of OutcomeTable without an error compare it with "".
    char err[200];
    ArgErgebnis r;
    Lauf(Programm p, std::vector<std::string> a) : s(std::move(a)) {
        // The program name has to go in before any pointer is taken, because the insert moves the
        // strings behind it.
        s.insert(s.begin(), "prog");
        for (auto& x : s) v.push_back(&x[0]);
        // Ends the vector as main's argv ends, with a null that the count does not include: for
        // {"--png"} the count is 2 and v holds 3 entries.
        v.push_back(nullptr);
        // Defaults come first, so a field whose option is not given keeps its default through the
        // parse.
        optionen_init(&e, p, nullptr);
        r = optionen_lesen(p, int(s.size()), v.data(), &e, err, sizeof err);
    }
};

TEST(Optionen, RunnerDefaults) {
    Lauf l(PROG_LAUF, {});
    ASSERT_EQ(l.r, ARG_WEITER);
    EXPECT_EQ(l.e.bilder, 300);
    EXPECT_EQ(l.e.run_bild, 150);
    EXPECT_EQ(l.e.tippe_bild, 120);
    EXPECT_TRUE(l.e.sdram);
    EXPECT_TRUE(l.e.no_dienst); // the runner starts the service only when asked
    EXPECT_EQ(l.e.ablage_port, 0);
    EXPECT_EQ(l.e.tippe, nullptr);
    EXPECT_EQ(l.e.png, nullptr);
    EXPECT_EQ(l.e.wav, nullptr);
    // The same call with the other program gives other defaults, so the defaults depend on p.
    Lauf emu(PROG_EMU, {});
    EXPECT_FALSE(emu.e.no_dienst);
    EXPECT_EQ(emu.e.ablage_port, 8816);
}

// Each program takes its own options and the shared ones, and refuses the
// other's with the message it prints.
TEST(Optionen, OutcomeTable) {
    struct Fall {
        Programm p;
        std::vector<std::string> a;
        ArgErgebnis r;
        const char* err;
    };
    // Arguments are taken from left to right and the first decisive one ends the parse: "--version
    // --quatsch" reports the version, while "--quatsch --version" fails on the unknown option. The
    // runner's message for an unknown option points to --help; the emulator's does not, as it
    // refuses --help itself.
    const Fall faelle[] = {
        {PROG_LAUF, {"--bilder", "0", "--run-bild", "7", "--tippe-bild", "9"}, ARG_WEITER, ""},
        {PROG_LAUF,
         {"--pal", "--no-sdram", "--no-module-start", "--no-module-fix"},
         ARG_WEITER,
         ""},
        {PROG_LAUF,
         {"--roms", "r", "--module", "m", "--disk0", "a", "--png", "p", "--wav", "w"},
         ARG_WEITER,
         ""},
        {PROG_LAUF, {"--help"}, ARG_HILFE, ""},
        {PROG_LAUF, {"-h"}, ARG_HILFE, ""},
        {PROG_LAUF, {"--version", "--quatsch"}, ARG_VERSION, ""},
        {PROG_LAUF,
         {"--quatsch", "--version"},
         ARG_USAGE,
         "unbekannte Option '--quatsch' (--help zeigt alle Optionen)"},
        {PROG_LAUF, {"--png"}, ARG_USAGE, "Option '--png' braucht einen Wert"},
        {PROG_LAUF,
         {"--bilder", "-3"},
         ARG_USAGE,
         "Option '--bilder' erwartet eine Zahl ab 0, nicht '-3'"},
        {PROG_LAUF,
         {"--bilder", "12x"},
         ARG_USAGE,
         "Option '--bilder' erwartet eine Zahl ab 0, nicht '12x'"},
        {PROG_LAUF,
         {"--run-bild", ""},
         ARG_USAGE,
         "Option '--run-bild' erwartet eine Zahl ab 0, nicht ''"},
        {PROG_LAUF,
         {"--tippe-bild", "99999999999999999999999"},
         ARG_USAGE,
         "Option '--tippe-bild' erwartet eine Zahl ab 0, nicht '99999999999999999999999'"},
        // The emulator's own options are not the runner's, and the other way round.
        {PROG_LAUF,
         {"--scale", "2"},
         ARG_USAGE,
         "unbekannte Option '--scale' (--help zeigt alle Optionen)"},
        {PROG_LAUF,
         {"--no-dienst"},
         ARG_USAGE,
         "unbekannte Option '--no-dienst' (--help zeigt alle Optionen)"},
        {PROG_LAUF,
         {"--fullscreen"},
         ARG_USAGE,
         "unbekannte Option '--fullscreen' (--help zeigt alle Optionen)"},
        {PROG_EMU, {"--bilder", "3"}, ARG_USAGE, "unbekannte Option '--bilder'"},
        {PROG_EMU, {"--dienst"}, ARG_USAGE, "unbekannte Option '--dienst'"},
        {PROG_EMU, {"--echtzeit"}, ARG_USAGE, "unbekannte Option '--echtzeit'"},
        {PROG_EMU, {"--help"}, ARG_USAGE, "unbekannte Option '--help'"},
        {PROG_EMU, {"--png", "x.png"}, ARG_USAGE, "unbekannte Option '--png'"},
        {PROG_EMU, {"--scale"}, ARG_USAGE, "Option '--scale' braucht einen Wert"},
        // Machine states: the emulator starts from one, the runner loads and saves.
        {PROG_EMU, {"--zustand", "z.tzs", "--warp"}, ARG_WEITER, ""},
        {PROG_EMU, {"--zustand"}, ARG_USAGE, "Option '--zustand' braucht einen Wert"},
        {PROG_EMU, {"--zustand-laden", "z.tzs"}, ARG_USAGE, "unbekannte Option '--zustand-laden'"},
        {PROG_LAUF, {"--zustand-laden", "a", "--zustand-speichern", "b"}, ARG_WEITER, ""},
        {PROG_LAUF,
         {"--zustand-speichern"},
         ARG_USAGE,
         "Option '--zustand-speichern' braucht einen Wert"},
        {PROG_LAUF,
         {"--warp"},
         ARG_USAGE,
         "unbekannte Option '--warp' (--help zeigt alle Optionen)"},
        {PROG_EMU, {"--monitor"}, ARG_USAGE, "unbekannte Option '--monitor'"},
        {PROG_EMU,
         {"--dap", "70000"},
         ARG_USAGE,
         "Option '--dap' erwartet einen Port von 0 bis 65535, nicht '70000'"},
        {PROG_LAUF,
         {"--dap", "-1"},
         ARG_USAGE,
         "Option '--dap' erwartet einen Port von 0 bis 65535, nicht '-1'"},
        {PROG_LAUF, {"--dap"}, ARG_USAGE, "Option '--dap' braucht einen Wert"},
        {PROG_LAUF, {"--monitor", "--dap", "0"}, ARG_WEITER, ""},
    };
    for (const Fall& f : faelle) {
        // Spells out the command line, such as "lauf: --bilder -3", so that a failure names its
        // row; the checks are EXPECTs, so the rows after it still run.
        std::string name = f.p == PROG_EMU ? "emu:" : "lauf:";
        for (auto& s : f.a) name += " " + s;
        Lauf l(f.p, f.a);
        EXPECT_EQ(l.r, f.r) << name;
        EXPECT_STREQ(l.err, f.err) << name;
    }
}

TEST(Optionen, RunnerValuesLandInTheirFields) {
    Lauf l(PROG_LAUF,
           {"--bilder", "0",     "--run-bild", "7",    "--tippe-bild", "9", "--tippe", "a",
            "--tippe",  "b\\n",  "--png",      "p",    "--wav",        "w", "--disk2", "c",
            "--run",    "x.tal", "--run",      "y.tal"});
    ASSERT_EQ(l.r, ARG_WEITER);
    // 0 has to count as a given value and replace the default of 300.
    EXPECT_EQ(l.e.bilder, 0);
    EXPECT_EQ(l.e.run_bild, 7);
    EXPECT_EQ(l.e.tippe_bild, 9);
    // The C++ literal is three characters, b, backslash and n; the parser must not turn them into
    // a line break.
    EXPECT_STREQ(l.e.tippe, "b\\n"); // a repeat overwrites; the text stays as given
    EXPECT_STREQ(l.e.png, "p");
    EXPECT_STREQ(l.e.wav, "w");
    EXPECT_STREQ(l.e.disk[2], "c");
    // An ASSERT, since run[1] is read next. Unlike --tippe, a repeated --run appends.
    ASSERT_EQ(l.e.run_n, 2);
    EXPECT_STREQ(l.e.run[1], "y.tal");

    Lauf d(PROG_LAUF,
           {"--dienst", "--ordner", "o", "--ablage-port", "9", "--text", "t", "--echtzeit"});
    ASSERT_EQ(d.r, ARG_WEITER);
    EXPECT_FALSE(d.e.no_dienst);
    EXPECT_STREQ(d.e.ordner, "o");
    EXPECT_EQ(d.e.ablage_port, 9);
    EXPECT_STREQ(d.e.text, "t");
    EXPECT_TRUE(d.e.echtzeit);
    Lauf z(PROG_LAUF, {"--zustand-laden", "a.tzs", "--zustand-speichern", "b.tzs"});
    EXPECT_STREQ(z.e.zustand_laden, "a.tzs");
    EXPECT_STREQ(z.e.zustand_speichern, "b.tzs");
    Lauf emu(PROG_EMU, {"--warp", "--zustand", "c.tzs"});
    EXPECT_TRUE(emu.e.warp);
    EXPECT_STREQ(emu.e.zustand, "c.tzs");
}

// The emulator keeps eight --run files and drops the rest; the runner takes
// up to its own limit and refuses one more instead of losing it.
TEST(Optionen, RunListLimits) {
    // Exactly at the runner's limit and one past it; both are expected to fill the emulator's
    // shorter list.
    for (int n : {int(RUN_MAX_LAUF), int(RUN_MAX_LAUF) + 1}) {
        std::vector<std::string> a;
        for (int i = 0; i < n; i++) {
            a.push_back("--run");
            a.push_back("p" + std::to_string(i) + ".tal");
        }
        Lauf lauf(PROG_LAUF, a);
        Lauf emu(PROG_EMU, a);
        EXPECT_EQ(emu.r, ARG_WEITER);
        EXPECT_EQ(emu.e.run_n, RUN_MAX);
        if (n == RUN_MAX_LAUF) {
            EXPECT_EQ(lauf.r, ARG_WEITER);
            EXPECT_EQ(lauf.e.run_n, RUN_MAX_LAUF);
            // The last argument is the last file name, so this shows that the final slot is filled
            // and not just counted.
            EXPECT_STREQ(lauf.e.run[RUN_MAX_LAUF - 1], a.back().c_str());
        } else {
            EXPECT_EQ(lauf.r, ARG_USAGE);
            // The limit is written out in this text, so a change of RUN_MAX_LAUF has to change it
            // as well.
            EXPECT_STREQ(lauf.err, "hoechstens 64 Programme mit '--run'");
        }
    }
}

} // namespace

// --monitor takes a file only when the next argument is no option.
TEST(Optionen, MonitorDateiIstFreiwillig) {
    struct Fall {
        std::vector<std::string> a;
        const char* datei;
        long dap;
    };
    // A lone "-" counts as a file name, whereas "--bilder" is left to be parsed as the next option
    // with its value 5.
    const Fall faelle[] = {
        {{"--monitor"}, nullptr, -1},
        {{"--monitor", "skript.txt", "--dap", "4711"}, "skript.txt", 4711},
        {{"--monitor", "--bilder", "5"}, nullptr, -1},
        {{"--monitor", "-"}, "-", -1},
    };
    for (const Fall& f : faelle) {
        Lauf l(PROG_LAUF, f.a);
        ASSERT_EQ(l.r, ARG_WEITER) << l.err;
        EXPECT_TRUE(l.e.monitor);
        // EXPECT_STREQ treats two null pointers as equal, so a nullptr row demands that no file
        // was set, not an empty name.
        EXPECT_STREQ(l.e.monitor_datei, f.datei);
        EXPECT_EQ(l.e.dap, f.dap);
    }
    Lauf ohne(PROG_EMU, {});
    // "Not given" is -1 because 0 is a port that --dap accepts.
    EXPECT_EQ(ohne.e.dap, -1);
    EXPECT_FALSE(ohne.e.monitor);
}
