// The option parser of the emulator and of the runner and the hotkey parser
// on arbitrary texts: the input, split at zero bytes, is the argument
// vector; its first text is also parsed as a hotkey and as a file name for
// the folder address.
#include "frontend.h"

#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    std::vector<std::string> teile(1, "talviren-emu");
    std::string akt;
    for (size_t i = 0; i < n && teile.size() < 40; i++) {
        if (d[i] == 0) {
            teile.push_back(akt);
            akt.clear();
        } else
            akt += char(d[i]);
    }
    teile.push_back(akt);
    std::vector<char*> argv;
    for (auto& t : teile) argv.push_back(&t[0]);
    argv.push_back(nullptr);
    Einstellungen e;
    einstellungen_init(&e, nullptr);
    einstellungen_lesen(int(argv.size() - 1), argv.data(), &e);
    // The same vector as the runner reads it.
    char err[256];
    optionen_init(&e, PROG_LAUF, nullptr);
    optionen_lesen(PROG_LAUF, int(argv.size() - 1), argv.data(), &e, err, sizeof err);
    Hotkey hk;
    char msg[256], label[64], url[512];
    if (hk_parse(teile[1].c_str(), &hk)) hk_label(hk, label, sizeof label);
    hk_waehlen(teile[1].c_str(), &hk, msg, sizeof msg);
    datei_url(teile[1].c_str(), url, sizeof url);
    return 0;
}
