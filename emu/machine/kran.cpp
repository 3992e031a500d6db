// Kran block mover: the $C600-$C6FF registers, single jobs and job lists.
//
// Every byte goes through the CPU bus semantics. Rows that lie wholly inside
// one plain memory area (main RAM, SD-RAM, the window bank) are moved on the
// host memory directly, byte for byte in the same order, which gives the
// same result as the bus path at a fraction of the cost; everything else
// (I/O, ROM, missing SD-RAM, rows that cross a bank) takes the bus path.
#include "kran.h"

#include <cstring>

#include "talviren.h"

namespace {

constexpr uint32_t ADDR_MASK = 0xFFFFFF;
constexpr uint16_t REG_JOB = 0x600, REG_LIST = 0x611;

// Nesting depth of $C610 commands in progress. A job may write $C610 itself
// (its destination covers the I/O page); such a write only clears the done
// flag as asked, it starts nothing, so a job can never start itself again.
// The machine is single-threaded, but each thread may drive its own.
thread_local int laufend = 0;

// Host address of n bytes at bus address a if they all lie in one plain
// memory area, else null. Writes to a present module's banks are dropped by
// the bus, so those count as not plain for writing.
uint8_t* flach(Machine* m, uint32_t a, uint32_t n, bool schreiben) {
    const uint32_t bank = a >> 16, off = a & 0xFFFF;
    if (off + n > 0x10000) return nullptr;
    if (bank == 0) return off + n <= 0xC000 ? m->ram + off : nullptr;
    if (bank < 4) {
        if (bank == 1 && (m->mem_ctrl & 1) && off < 0x2000)
            return off + n <= 0x2000 ? m->ram + off : nullptr;
        return m->ram + a;
    }
    if (bank == 0xFD) return m->window + off;
    if (bank == 0xFF || !m->sdram) return nullptr;
    if (schreiben && m->module_present && bank >= 0x40 && bank <= 0x7F) return nullptr;
    return m->sdram + a;
}

inline uint8_t nibble_key(uint8_t b, uint8_t o, uint8_t key) {
    const uint8_t hi = (b >> 4) != key ? (b & 0xF0) : (o & 0xF0);
    const uint8_t lo = (b & 15) != key ? (b & 0x0F) : (o & 0x0F);
    return uint8_t(hi | lo);
}

// One row on host memory.
void reihe_flach(uint8_t* d, const uint8_t* s, uint32_t w, uint8_t op, uint8_t value) {
    switch (op) {
        case KRAN_FILL: std::memset(d, value, w); break;
        case KRAN_COPY: {
            // Ascending byte order: a destination just above an overlapping
            // source repeats the source's first bytes, which memmove would not.
            const uintptr_t dp = uintptr_t(d), sp = uintptr_t(s);
            if (dp <= sp || dp >= sp + w) {
                std::memmove(d, s, w);
            } else {
                for (uint32_t i = 0; i < w; ++i) d[i] = s[i];
            }
            break;
        }
        case KRAN_KEY:
            for (uint32_t i = 0; i < w; ++i)
                if (s[i] != value) d[i] = s[i];
            break;
        default: {
            const uint8_t key = value & 15;
            for (uint32_t i = 0; i < w; ++i) d[i] = nibble_key(s[i], d[i], key);
            break;
        }
    }
}

// One row through the bus, with all side effects.
void reihe_bus(Machine* m, uint32_t d, uint32_t s, uint32_t w, uint8_t op, uint8_t value) {
    const uint8_t key = value & 15;
    for (uint32_t i = 0; i < w; ++i) {
        const uint32_t da = (d + i) & ADDR_MASK, sa = (s + i) & ADDR_MASK;
        switch (op) {
            case KRAN_COPY: bus_wr(m, da, bus_rd(m, sa)); break;
            case KRAN_FILL: bus_wr(m, da, value); break;
            case KRAN_KEY: {
                const uint8_t b = bus_rd(m, sa);
                if (b != value) bus_wr(m, da, b);
                break;
            }
            default: {
                const uint8_t b = bus_rd(m, sa);
                bus_wr(m, da, nibble_key(b, bus_rd(m, da), key));
                break;
            }
        }
    }
}

void liste(Machine* m) {
    const uint8_t* r = m->io_regs + REG_LIST;
    uint32_t a = uint32_t(r[0] | r[1] << 8 | r[2] << 16);
    for (uint32_t n = 0; n < KRAN_LIST_MAX; ++n) {
        uint8_t rec[KRAN_RECORD];
        for (uint32_t i = 0; i < KRAN_RECORD; ++i) rec[i] = bus_rd(m, (a + i) & ADDR_MASK);
        const KranJob job = kran_decode(rec);
        kran_job(m, job);
        if (job.mode & 0x80) break;
        a = (a + KRAN_RECORD) & ADDR_MASK;
    }
}

} // namespace

KranJob kran_decode(const uint8_t rec[KRAN_RECORD]) {
    KranJob j;
    j.src = uint32_t(rec[0] | rec[1] << 8 | rec[2] << 16);
    j.dst = uint32_t(rec[3] | rec[4] << 8 | rec[5] << 16);
    j.width = uint16_t(rec[6] | rec[7] << 8);
    j.rows = uint16_t(rec[8] | rec[9] << 8);
    j.src_stride = int16_t(uint16_t(rec[10] | rec[11] << 8));
    j.dst_stride = int16_t(uint16_t(rec[12] | rec[13] << 8));
    j.value = rec[14];
    j.mode = rec[15];
    return j;
}

#ifdef TALVIREN_KRAN_FUZZ_GRENZE
// Fuzz builds only: a job may move up to 4 G bytes and a list 4096 such jobs,
// which a random program reaches easily; there the bytes moved per $C610
// write are capped so that every input ends in time. Product builds never
// define this.
static uint64_t fuzz_rest;
#endif

void kran_job(Machine* m, const KranJob& j) {
    if (j.rows == 0 || j.width == 0) return;
#ifdef TALVIREN_KRAN_FUZZ_GRENZE
    const uint64_t menge = uint64_t(j.rows) * j.width;
    if (menge > fuzz_rest) {
        fuzz_rest = 0;
        return;
    }
    fuzz_rest -= menge;
#endif
    const uint8_t op = j.mode & 3;
    const bool rueckwaerts = (j.mode & 4) != 0;
    const uint32_t w = j.width;
    for (uint32_t k = 0; k < j.rows; ++k) {
        const uint32_t r = rueckwaerts ? j.rows - 1 - k : k;
        // 32-bit row arithmetic, wrapped to 24 bits per byte address.
        const uint32_t s = (j.src + r * uint32_t(int32_t(j.src_stride))) & ADDR_MASK;
        const uint32_t d = (j.dst + r * uint32_t(int32_t(j.dst_stride))) & ADDR_MASK;
        uint8_t* dp = flach(m, d, w, true);
        const uint8_t* sp = op == KRAN_FILL ? dp : flach(m, s, w, false);
        if (dp && sp)
            reihe_flach(dp, sp, w, op, j.value);
        else
            reihe_bus(m, d, s, w, op, j.value);
    }
}

uint8_t kran_rd(Machine* m, uint8_t a) {
    if (a == 0x10) return m->kran_status;
    return m->io_regs[REG_JOB + a];
}

void kran_wr(Machine* m, uint8_t a, uint8_t v) {
    if (a != 0x10) {
        m->io_regs[REG_JOB + a] = v;
        return;
    }
    if (v & 8) m->kran_status &= uint8_t(~KRAN_DONE);
    if (laufend > 0 || !(v & 3)) return;
    ++laufend;
#ifdef TALVIREN_KRAN_FUZZ_GRENZE
    fuzz_rest = TALVIREN_KRAN_FUZZ_GRENZE;
#endif
    if (v & 1) {
        kran_job(m, kran_decode(m->io_regs + REG_JOB));
        m->kran_status |= KRAN_DONE;
    }
    if (v & 2) {
        liste(m);
        m->kran_status |= KRAN_DONE;
    }
    --laufend;
}
