// The tune and run description as one line of JSON, the header of every
// stream and the output of --info.
#include "liedlauf.h"

#include <cstdio>

namespace {

// Stores a byte only while there is room for it and the final zero, but
// always counts it, so the caller learns the uncut length.
struct Schreiber {
    char* buf;
    size_t cap;
    // Counts the bytes offered, not those stored, so it can run past cap.
    size_t pos;
    void put(char ch) {
        // Written as pos + 1 < cap because cap - 1 would wrap around for a cap of 0. With cap 4,
        // bytes go to positions 0 to 2 and position 3 stays free for the zero.
        if (pos + 1 < cap) buf[pos] = ch;
        pos++;
    }
    void text(const char* s) {
        while (*s) put(*s++);
    }
};

// Windows-1252 $80-$9F as Unicode; 0 marks the five undefined positions.
const u16 cp1252[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                        0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Knows two- and three-byte forms only. That suffices because json_str sends ASCII directly and
// its table stays below 0x10000. 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC.
void utf8(Schreiber& w, u32 cp) {
    if (cp < 0x800) {
        w.put((char)(0xC0 | (cp >> 6)));
        w.put((char)(0x80 | (cp & 0x3F)));
    } else {
        w.put((char)(0xE0 | (cp >> 12)));
        w.put((char)(0x80 | ((cp >> 6) & 0x3F)));
        w.put((char)(0x80 | (cp & 0x3F)));
    }
}

void json_str(Schreiber& w, const char* field) {
    w.put('"');
    for (int k = 0; k < 32 && field[k]; k++) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // land in the control character branch.
        const u8 b = (u8)field[k];
        if (b < 0x20) {
            char tmp[8];
            snprintf(tmp, sizeof tmp, "\\u%04x", b);
            w.text(tmp);
        } else if (b == '"' || b == '\\') {
            w.put('\\');
            w.put((char)b);
        } else if (b < 0x80) {
            w.put((char)b);
        } else if (b < 0xA0) {
            const u16 cp = cp1252[b - 0x80];
            if (cp)
                utf8(w, cp);
            else
                w.put('?');
        } else {
            // From 0xA0 up, Windows-1252 and Unicode share the same numbers, so the byte is the
            // code point.
            utf8(w, b);
        }
    }
    w.put('"');
}

} // namespace

// Returns the uncut length even when the text did not fit, so a caller must limit it to cap - 1
// before using it as a byte count.
size_t json_info(const SidFile* f, const RunConfig* rc, char* buf, size_t cap) {
    Schreiber w{buf, cap, 0};
    char tmp[256];
    w.text("{\"title\":");
    json_str(w, f->title);
    w.text(",\"author\":");
    json_str(w, f->author);
    w.text(",\"released\":");
    json_str(w, f->released);
    snprintf(tmp, sizeof tmp,
             ",\"format\":\"%s\",\"version\":%d,\"song\":%d,\"songs\":%d,\"start_song\":%d",
             f->rsid ? "RSID" : "PSID", f->version, rc->song, f->songs, f->start_song);
    w.text(tmp);
    snprintf(tmp, sizeof tmp, ",\"clock\":\"%s\",\"cps\":%u,\"model\":\"%s\",\"sids\":[",
             rc->ntsc ? "NTSC" : "PAL", rc->ntsc ? 1022727u : 985248u,
             rc->model8580 ? "8580" : "6581");
    w.text(tmp);
    for (int k = 0; k < f->sid_count; k++) {
        // JSON has no hexadecimal numbers, so addresses are written in decimal: $D400 appears as
        // 54272.
        snprintf(tmp, sizeof tmp, "%s%u", k ? "," : "", (unsigned)f->sid_addr[k]);
        w.text(tmp);
    }
    snprintf(tmp, sizeof tmp,
             "],\"speed\":\"%s\",\"load\":%u,\"init\":%u,\"play\":%u,\"start_cycles\":%llu,\"md5\":"
             "\"%s\",\"basic\":%s}",
             rc->cia ? "cia" : "vbi", (unsigned)f->load, (unsigned)f->init, (unsigned)f->play,
             (unsigned long long)rc->start_cycles, f->md5, f->basic ? "true" : "false");
    w.text(tmp);
    // Ends cut text in the last byte of the buffer; a cap of 0 means nothing may be written at
    // all.
    if (cap) buf[w.pos < cap ? w.pos : cap - 1] = 0;
    return w.pos;
}
