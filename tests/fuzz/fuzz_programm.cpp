// The machine running arbitrary bytes as a program for a few frames, from a
// booted kernel (restored from a snapshot for every input).
#include "talviren.h"
#include "gemeinsam.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    static Machine* m = nullptr;
    static Machine* bild = nullptr;
    if (!m) {
        m = m_new(ROM_DIR, false);
        bild = m_new(ROM_DIR, false);
        if (!m || !bild) abort();
        for (int i = 0; i < 30; i++) m_frame(bild);
    }
    memcpy(m, bild, sizeof *m);
    m->window = m->window_buf; // the copy's own pointers
    m->cpu.ctx = m;
    // Header: load at $00:0800 with the start flag; the data follows.
    uint8_t kopf[16] = {'T', 'A', 'L', 1, 0x00, 0x08, 0x00, 1};
    uint32_t len = uint32_t(n);
    memcpy(kopf + 12, &len, 4);
    std::string tal(reinterpret_cast<char*>(kopf), 16);
    tal.append(reinterpret_cast<const char*>(d), n);
    const char* pfad = als_datei(reinterpret_cast<const uint8_t*>(tal.data()), tal.size(), ".tal");
    m_load_program(m, pfad);
    for (int i = 0; i < 2; i++) m_frame(m);
    return 0;
}
