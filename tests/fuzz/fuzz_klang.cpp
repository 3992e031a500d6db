// klangwerk's command line on arbitrary words (the input split at zero
// bytes), rendering a short fixed stream from standard input, so that every
// option and value reaches the set-up of the chips, the filter and the
// output.
#include "klangwerk.h"
#include "gemeinsam.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    static const std::string strom = [] {
        std::string json = "{\"cps\":985248,\"model\":\"6581\",\"sids\":[54272,54304]}";
        std::vector<uint8_t> b = {
            'T', 'R', 'E', '1', uint8_t(json.size()), uint8_t(json.size() >> 8)};
        b.insert(b.end(), json.begin(), json.end());
        // A few milliseconds of a tone on both chips: the slowest settings
        // (--fein, --interp) take seconds per emulated second here.
        const uint8_t ev[] = {0x10, 0x18, 0x0F, 0x20, 0x00, 0x00, 0x20, 0x01,
                              0x10, 0x00, 0x05, 0x09, 0x00, 0x04, 0x21, 0x00,
                              0x38, 0x41, 0xE0, 0x3C, 0x04, 0x20, 0x7F, 0x00};
        b.insert(b.end(), ev, ev + sizeof ev);
        return std::string(als_datei(b.data(), b.size(), ".tre"));
    }();
    static bool einmal = [] { return freopen("/dev/null", "wb", stdout) != nullptr; }();
    (void)einmal;
    std::vector<std::string> w = woerter(d, n);
    std::vector<std::string> args = {"klangwerk"};
    for (const std::string& t : w) {
        // An oversampling factor or a rate far above what is heard would
        // spend the run on one stream; both are held at a high value.
        if (args.back() == "--ueber")
            args.push_back(hoechstens(t, 64));
        else if (args.back() == "-r")
            args.push_back(hoechstens(t, 400000));
        else
            args.push_back(t);
    }
    std::vector<char*> argv = als_argv(args);
    if (!freopen(strom.c_str(), "rb", stdin)) abort();
    klangwerk_main(int(argv.size() - 1), argv.data());
    clearerr(stdout);
    return 0;
}
