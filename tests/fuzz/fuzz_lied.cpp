// liedlauf's whole command line on arbitrary words (the input split at zero
// bytes): options, values and their order. Words in the place of a file
// become a small tune or, after --cputest, a program of JAM bytes; the -o
// file is a private one; the run is 1 s long unless the words give a time,
// which is held at 2 s, so that a run stays short. Nothing outside the private folder is written.
#include "liedlauf.h"
#include "gemeinsam.h"

#include <cstring>

namespace {

std::vector<uint8_t> tune() {
    std::vector<uint8_t> b(0x7C, 0);
    memcpy(b.data(), "PSID", 4);
    b[5] = 2;
    b[7] = 0x7C;
    b[10] = 0x10; // init $1000, play $1006
    b[12] = 0x10;
    b[13] = 0x06;
    b[15] = 3; // songs
    b[17] = 1;
    const uint8_t code[] = {0x00, 0x10, 0xA9, 0x0F, 0x8D, 0x18, 0xD4, 0x60, 0xEE, 0x01, 0xD4, 0x60};
    b.insert(b.end(), code, code + sizeof code);
    return b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    static const std::string lied = [] {
        std::vector<uint8_t> t = tune();
        return std::string(als_datei(t.data(), t.size(), ".sid"));
    }();
    static const std::string programm = [] {
        std::vector<uint8_t> jam(65536, 0x02);
        return std::string(als_datei(jam.data(), jam.size(), ".bin"));
    }();
    static const std::string aus = std::string(als_datei(nullptr, 0, ".tre"));
    static bool einmal = [] { return freopen("/dev/null", "wb", stdout) != nullptr; }();
    (void)einmal;

    std::vector<std::string> w = woerter(d, n);
    // One second unless the words ask for another time (at most 2 s).
    std::vector<std::string> args = {"liedlauf", "-t", "1"};
    for (const std::string& t : w) {
        const std::string& vor = args.back();
        if (vor == "-o")
            args.push_back(aus);
        else if (vor == "--cputest")
            args.push_back(programm);
        else if (ist(vor, {"-t", "--ab"}))
            args.push_back(hoechstens(t, 2));
        else if (ist(vor,
                     {"-s", "--model", "--spur", "--laden", "--start", "--erfolg", "--fehlerbyte"}))
            args.push_back(t);
        else if (!t.empty() && t[0] == '-')
            args.push_back(t);
        else
            args.push_back(lied);
    }
    std::vector<char*> argv = als_argv(args);
    liedlauf_main(int(argv.size() - 1), argv.data());
    clearerr(stdout);
    return 0;
}
