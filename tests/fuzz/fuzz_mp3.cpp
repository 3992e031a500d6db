// mp3wandler's command line and input stream: the bytes up to the first
// zero byte, split at blanks, are the arguments; the rest is standard
// input. Samen and mutations make MPEG frame headers, junk between them
// and rates up to the highest.
#include "mp3wandler.h"
#include "gemeinsam.h"

#include <fcntl.h>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    static FILE* leer = fopen("/dev/null", "wb");
    if (!leer) abort();
    size_t ende = 0;
    while (ende < n && d[ende] != 0 && ende < 200) ende++;
    std::vector<std::string> teile(1, "mpg123");
    std::string akt;
    for (size_t i = 0; i < ende; i++) {
        if (d[i] == ' ') {
            teile.push_back(akt);
            akt.clear();
        } else {
            akt += char(d[i]);
        }
    }
    if (!akt.empty()) teile.push_back(akt);
    std::vector<char*> argv;
    for (auto& t : teile) argv.push_back(&t[0]);
    argv.push_back(nullptr);
    int rate = rate_lesen(int(argv.size() - 1), argv.data());
    size_t ab = ende < n ? ende + 1 : n;
    const char* pfad = als_datei(d + ab, n - ab, ".mp3");
    int fd = open(pfad, O_RDONLY);
    if (fd < 0) abort();
    mp3wandler_strom(fd, leer, rate);
    close(fd);
    return 0;
}
