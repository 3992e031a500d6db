// talviren-lauf's whole command line on arbitrary words (the input split at
// zero bytes) after "--roms ROM_DIR --bilder 2": options, values and their order.
// Values of file options become private files (a disk image, a module, a
// program, one that is missing, outputs), so that nothing outside the
// private folder is read as a medium or written; frame numbers above 3 are
// held at 3, and --dienst, --echtzeit, --monitor and --dap are left out (no
// service process, no waiting for commands or an editor), so that a run
// stays short.
#include "lauf.h"
#include "gemeinsam.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    static const std::string platte = [] {
        std::vector<uint8_t> b(8 * 512, 0xE5);
        return std::string(als_datei(b.data(), b.size(), ".img"));
    }();
    static const std::string modul = [] {
        std::vector<uint8_t> b(600, 0xEA);
        return std::string(als_datei(b.data(), b.size(), ".mod"));
    }();
    static const std::string programm = [] {
        const uint8_t b[] = {'T', 'A', 'L', 1, 0x00, 0x08, 0x00, 1,    0,   0,
                             0,   0,   3,   0, 0,    0,    0xA9, 0x41, 0x6B};
        return std::string(als_datei(b, sizeof b, ".tal"));
    }();
    static const std::string fehlt = std::string(als_datei(nullptr, 0, ".nichts")) + ".fehlt";
    static const std::string aus = std::string(als_datei(nullptr, 0, ".aus"));
    static bool einmal = [] { return freopen("/dev/null", "wb", stdout) != nullptr; }();
    (void)einmal;

    std::vector<std::string> w = woerter(d, n);
    // Two frames unless the words ask for another number (at most 3).
    std::vector<std::string> args = {"talviren-lauf", "--roms", ROM_DIR, "--bilder", "2"};
    for (const std::string& t : w) {
        const std::string& vor = args.back();
        if (ist(t, {"--dienst", "--echtzeit", "--monitor", "--dap"})) continue;
        if (ist(vor, {"--disk0", "--disk1", "--disk2", "--module", "--run", "--zustand-laden"})) {
            const std::string* wahl[] = {&platte, &modul, &programm, &fehlt};
            args.push_back(*wahl[t.empty() ? 0 : uint8_t(t[0]) % 4]);
        } else if (ist(vor, {"--png", "--wav", "--text", "--ordner", "--zustand-speichern"})) {
            args.push_back(aus + vor.substr(2));
        } else if (ist(vor, {"--bilder", "--run-bild", "--tippe-bild"})) {
            args.push_back(hoechstens(t, 3));
        } else {
            args.push_back(t);
        }
    }
    std::vector<char*> argv = als_argv(args);
    lauf_main(int(argv.size() - 1), argv.data());
    return 0;
}
