// liedlauf on arbitrary tune files: the header check, and for every file it
// accepts a short run of the tune into a TRE stream that is thrown away.
#include "liedlauf.h"
#include "gemeinsam.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    static SidFile f;
    const char* msg = nullptr;
    if (psid_parse(d, n, &f, &msg) != 0) return 0;
    const char* pfad = als_datei(d, n, ".sid");
    const char* argv[] = {"liedlauf", pfad, "-t", "0.5", "-o", "/dev/null", nullptr};
    liedlauf_main(6, const_cast<char**>(argv));
    return 0;
}
