// The monitor's outside inputs on arbitrary bytes: the input as a symbol
// file, as monitor command lines, and as what an editor sends to the debug
// adapter server over a real connection. Nothing may crash, read or write
// out of bounds or hang. Commands that touch files or sweep the whole
// address space (spur, sym, f, such, ende) are left out: they do what they
// are told, which is no fault.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "gemeinsam.h"
#include "json.h"
#include "monitor.h"
#include "talviren.h"

namespace {
void still(void*, const char*) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    static Machine* m = m_new(ROM_DIR, true);
    static Debugger* dbg = nullptr;
    static DapServer* dap = nullptr;
    if (!m) abort();
    if (!dbg) {
        dbg = dbg_neu(m);
        dbg_ausgabe(dbg, {still, nullptr});
        char err[200];
        dap = dap_neu(dbg, 0, err, sizeof err);
        if (!dap) abort();
    }
    // As a symbol file.
    Symbole s;
    char err[400];
    sym_laden(&s, als_datei(d, n, ".dbg"), d[0 % (n ? n : 1)] & 3, err, sizeof err);
    // As JSON.
    Json j;
    std::string e;
    json_lesen(std::string(reinterpret_cast<const char*>(d), n), &j, &e);
    // As command lines.
    std::string text(reinterpret_cast<const char*>(d), n), zeile;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\n') {
            zeile += text[i];
            continue;
        }
        const bool datei = zeile.compare(0, 4, "spur") == 0 || zeile.compare(0, 3, "sym") == 0 ||
                           zeile.compare(0, 4, "ende") == 0 || zeile.compare(0, 1, "f") == 0 ||
                           zeile.compare(0, 4, "such") == 0;
        if (!datei) dbg_befehl(dbg, zeile.c_str());
        zeile.clear();
    }
    dbg_hp_alle_loeschen(dbg, false);
    // As an editor's bytes on a connection.
    const int c = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(dap_port(dap)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (c >= 0 && connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        send(c, d, n, MSG_NOSIGNAL);
        shutdown(c, SHUT_WR);
        // Connected and sent: the server finds both at once.
        for (int i = 0; i < 3; ++i) dap_bedienen(dap, 0);
    }
    if (c >= 0) close(c);
    for (int i = 0; i < 4; ++i) dap_bedienen(dap, 0); // the server notices the end
    return 0;
}
