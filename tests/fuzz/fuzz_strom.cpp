// klangwerk's stream reader and renderer on arbitrary bytes as its input.
#include "klangwerk.h"
#include "gemeinsam.h"

// Sum of the cycle deltas of a stream, as the reader walks it: the header,
// then (LEB128 delta, address, value) records up to the end mark.
static uint64_t dauer(const uint8_t* d, size_t n) {
    if (n < 6) return 0;
    size_t p = 6 + (d[4] | d[5] << 8);
    uint64_t summe = 0;
    while (p < n) {
        uint64_t v = 0;
        for (int s = 0; p < n && s < 70; s += 7) {
            v |= uint64_t(d[p] & 0x7F) << s;
            if (!(d[p++] & 0x80)) break;
        }
        summe += v;
        if (p + 1 >= n || d[p] == 0x7F) break;
        p += 2;
    }
    return summe;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    // Rendering time grows with the stream's length in cycles, and a few
    // bytes can ask for hours of silence. That path is linear and covered by
    // klangwerk's own tests; here streams longer than 20 emulated seconds
    // are skipped so that every input runs in well under a second.
    if (dauer(d, n) > 20000000) return 0;
    static bool einmal = [] { return freopen("/dev/null", "wb", stdout) != nullptr; }();
    (void)einmal;
    const char* pfad = als_datei(d, n, ".tre");
    if (!freopen(pfad, "rb", stdin)) abort();
    const char* argv[] = {"klangwerk", "-r", "8000", nullptr};
    klangwerk_main(3, const_cast<char**>(argv));
    clearerr(stdout);
    return 0;
}
