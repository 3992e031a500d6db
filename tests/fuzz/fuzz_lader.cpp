// Program loader, module slot and disk controller on arbitrary files and
// register values: nothing may crash, read or write out of bounds, or hang.
#include "talviren.h"
#include "gemeinsam.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    static Machine* m = m_new(ROM_DIR, true);
    if (!m) abort();
    const char* pfad = als_datei(d, n, ".bin");
    m_load_program(m, pfad);
    m_insert_module(m, pfad);
    m_mount(m, 1, pfad);
    // Disk commands with register values from the input's first bytes.
    for (size_t i = 0; i + 8 <= n && i < 64; i += 8) {
        bus_wr(m, 0xC901, d[i] & 3);
        for (int k = 0; k < 4; k++) bus_wr(m, 0xC902 + k, d[i + 1 + k]);
        bus_wr(m, 0xC90C, d[i + 5]);
        bus_wr(m, 0xC90D, d[i + 6]);
        bus_wr(m, 0xC900, d[i + 7] % 3);
        bus_rd(m, 0xCA00 + d[i + 5]);
    }
    m_eject(m, 1);
    m_eject_module(m);
    return 0;
}
