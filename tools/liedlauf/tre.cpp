// TRE stream writer: the captured SID writes as (delta, address, value)
// records or as text lines, the register dump of a late start, the end
// record; collected in a 4 KB buffer and written in whole blocks.
#include "liedlauf.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

// A reader that went away is the normal end of a pipeline, not an error.
[[noreturn]] static void schreibfehler(int err) {
    // _exit skips the stdio cleanup, which would otherwise try to write to the broken stream
    // again.
    if (err == EPIPE) _exit(0);
    fprintf(stderr, "liedlauf: Schreibfehler: %s\n", strerror(err));
    _exit(1);
}

// Hands the buffer to stdio and on to the system. It does not return after an error, so callers
// need no check.
void out_flush(C64* m) {
    Tre& tre = m->tre;
    FILE* f = (FILE*)tre.out;
    // errno is cleared so that an older error is not reported; EIO stands in if the failing call
    // sets none.
    errno = 0;
    if (tre.fill && fwrite(tre.buf, 1, tre.fill, f) != tre.fill) schreibfehler(errno ? errno : EIO);
    if (fflush(f) != 0) schreibfehler(errno ? errno : EIO);
    tre.fill = 0;
}

void out_write(C64* m, const void* bytes, size_t count) {
    Tre& tre = m->tre;
    const u8* p = (const u8*)bytes;
    while (count) {
        // The buffer is flushed as soon as it is full, so there is always room for at least one
        // byte here. A record may be split between two blocks.
        size_t n = sizeof tre.buf - tre.fill;
        if (n > count) n = count;
        memcpy(tre.buf + tre.fill, p, n);
        tre.fill += n;
        p += n;
        count -= n;
        if (tre.fill == sizeof tre.buf) out_flush(m);
    }
}

void out_close(C64* m) {
    FILE* f = (FILE*)m->tre.out;
    if (m->tre.fill) out_flush(m);
    errno = 0;
    // stdout is only flushed, not closed; any other stream is closed and must not be used
    // afterwards.
    if (f == stdout) {
        if (fflush(f) != 0) schreibfehler(errno ? errno : EIO);
    } else if (fclose(f) != 0) {
        schreibfehler(errno ? errno : EIO);
    }
}

// Writes seven bits per byte, lowest first, with bit 7 marking that more follow: 300 becomes 0xAC
// 0x02. Zero still takes one byte, and a u64 at most ten, so the callers' 12-byte records suffice.
size_t leb128(u64 v, u8* out) {
    size_t n = 0;
    do {
        u8 b = v & 0x7F;
        v >>= 7;
        out[n++] = v ? (u8)(b | 0x80) : b;
    } while (v);
    return n;
}

void tre_begin(C64* m, void* out, int text, u64 start, u64 end, int dump) {
    Tre& tre = m->tre;
    tre.out = out;
    tre.text = text;
    tre.start = start;
    tre.end = end;
    // The first delta is counted from the start of the window, not from cycle 0.
    tre.last = start;
    tre.dump_pending = dump;
    tre.writes_count = 0;
    tre.fill = 0;
}

void tre_header(C64* m, const char* json, size_t len) {
    if (m->tre.text) {
        out_write(m, "# ", 2);
        out_write(m, json, len);
        out_write(m, "\n", 1);
        return;
    }
    // The length field has two bytes, low first, so json may be at most 65535 bytes long.
    const u8 kopf[6] = {'T', 'R', 'E', '1', (u8)len, (u8)(len >> 8)};
    out_write(m, kopf, 6);
    out_write(m, json, len);
}

void tre_event(C64* m, u64 t, int chip, int reg, u8 value) {
    Tre& tre = m->tre;
    tre.writes_count++;
    if (tre.text) {
        char line[64];
        int n = snprintf(line, sizeof line, "%llu %d %02X %02X\n", (unsigned long long)t, chip, reg,
                         value);
        out_write(m, line, (size_t)n);
        return;
    }
    u8 rec[12];
    // Times must not run backwards, as the unsigned difference would wrap.
    size_t n = leb128(t - tre.last, rec);
    tre.last = t;
    // Chip 2, register 24 becomes 88. Registers stop at 24, so no event of chips 0 to 3 takes the
    // value 0x7F that tre_end uses.
    rec[n++] = (u8)(chip * 32 + reg);
    rec[n++] = value;
    out_write(m, rec, n);
}

void tre_dump(C64* m) {
    m->tre.dump_pending = 0;
    // The dump entries carry the start time, so they have delta 0, and they count as writes.
    for (int c = 0; c < m->sid.chip_count; c++)
        for (int r = 0; r < 25; r++) tre_event(m, m->tre.start, c, r, m->sid.chip[c].regs[r]);
}

void sid_hook(C64* m, u64 t, int chip, int reg, u8 value) {
    const Tre& tre = m->tre;
    // The window includes start and excludes end. Earlier writes are not recorded but still reach
    // the chip registers, where the dump finds them.
    if (t < tre.start || t >= tre.end) return;
    if (tre.dump_pending) tre_dump(m);
    tre_event(m, t, chip, reg, value);
}

void tre_end(C64* m, u64 t) {
    Tre& tre = m->tre;
    // If no write fell into the window, the dump is still owed and is written here.
    if (tre.dump_pending) tre_dump(m);
    if (tre.text) {
        char line[48];
        int n = snprintf(line, sizeof line, "# ende %llu\n", (unsigned long long)t);
        out_write(m, line, (size_t)n);
    } else {
        u8 rec[12];
        size_t n = leb128(t - tre.last, rec);
        rec[n++] = 0x7F;
        out_write(m, rec, n);
    }
    if (tre.fill) out_flush(m);
}
