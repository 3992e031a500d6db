// PSID/RSID loader: header checks, SID chip addresses, song numbers, the
// program data and its load address, and the file's MD5.
#include "liedlauf.h"

#include <cstring>

static inline u16 be16(const u8* p) { return (u16)((p[0] << 8) | p[1]); }
static inline u32 be32(const u8* p) {
    return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | p[3];
}

// A valid address byte is even and lies in $42..$7F or $E0..$FE.
static bool sid_byte_valid(u8 b) {
    return !(b & 1) && ((b >= 0x42 && b <= 0x7F) || (b >= 0xE0 && b <= 0xFE));
}
// The byte supplies the middle two digits of the address: 0x42 gives 0xD420, 0xE0 gives 0xDE00.
static u16 sid_byte_addr(u8 b) { return (u16)(0xD000 | (b << 4)); }

// Returns 0 on success, or 1 with a message in *msg and f only partly filled. f->data points into
// buf, so buf must stay alive as long as f is used.
int psid_parse(const u8* buf, size_t size, SidFile* f, const char** msg) {
    memset(f, 0, sizeof *f);
    // 118 is 0x76, the end of the third text field, so the fixed header reads below stay inside
    // the buffer.
    if (size < 118) {
        *msg = "Datei zu kurz";
        return 1;
    }
    if (memcmp(buf, "PSID", 4) == 0)
        f->rsid = 0;
    else if (memcmp(buf, "RSID", 4) == 0)
        f->rsid = 1;
    else {
        *msg = "kein PSID/RSID";
        return 1;
    }
    f->version = be16(buf + 0x04);
    const u16 data_offset = be16(buf + 0x06);
    const u16 load = be16(buf + 0x08);
    const u16 init = be16(buf + 0x0A);
    f->play = be16(buf + 0x0C);
    f->songs = be16(buf + 0x0E);
    f->start_song = be16(buf + 0x10);
    f->speed = be32(buf + 0x12);
    memcpy(f->title, buf + 0x16, 32);
    memcpy(f->author, buf + 0x36, 32);
    memcpy(f->released, buf + 0x56, 32);

    f->sid_addr[0] = 0xD400;
    f->sid_count = 1;
    // The extra fields need 124 bytes, which covers buf[0x7B]. Otherwise flags stays 0 from the
    // memset and one chip remains.
    if (size > 123 && f->version > 1) {
        f->flags = be16(buf + 0x76);
        if (f->version >= 3) {
            const u8 s = buf[0x7A], t = buf[0x7B];
            const bool sv = sid_byte_valid(s);
            const bool tv = f->version >= 4 && sid_byte_valid(t);
            if (sv) f->sid_addr[f->sid_count++] = sid_byte_addr(s);
            // A third address equal to the second is dropped; if only the third is valid, it
            // becomes chip 1.
            if (tv && (!sv || sid_byte_addr(t) != sid_byte_addr(s)))
                f->sid_addr[f->sid_count++] = sid_byte_addr(t);
        }
    }

    if (f->songs == 0) f->songs = 1;
    if (f->songs > 256) f->songs = 256;
    if (f->start_song == 0 || f->start_song > f->songs) f->start_song = 1;

    // An offset equal to size passes with no data left; the check on the embedded load address
    // below then still applies.
    if (data_offset > size || data_offset <= 117) {
        *msg = "Datenbeginn falsch";
        return 1;
    }
    f->data = buf + data_offset;
    f->data_len = size - data_offset;
    // A zero load address means the first two data bytes hold it, low byte first; they are not
    // part of the program.
    if (load == 0) {
        if (f->data_len <= 1) {
            *msg = "keine Ladeadresse";
            return 1;
        }
        f->load = (u16)(f->data[0] | (f->data[1] << 8));
        f->data += 2;
        f->data_len -= 2;
    } else {
        f->load = load;
    }
    // Clips the data at the top of memory: load 0xFFF0 with 0x20 bytes keeps 0x10. The copy into
    // RAM in tune_setup relies on this.
    if (f->load + f->data_len > 65536) f->data_len = 65536 - f->load;
    f->init = init ? init : f->load;
    f->basic = (f->rsid && (f->flags & 2)) ? 1 : 0;
    md5_hex(buf, size, f->md5);
    return 0;
}

// song counts from 1. Past song 32 the 32 bits either repeat, so song 33 uses bit 0, or bit 31
// serves the rest, depending on version and flag.
int psid_speed(const SidFile* f, int song) {
    if (f->rsid) return 1;
    int i = song - 1;
    if (i >= 32) {
        if (f->version == 1 || (f->flags & 2))
            i &= 31;
        else
            i = 31;
    }
    return (f->speed >> i) & 1;
}

int psid_clock(const SidFile* f) { return f->version < 2 ? 0 : (f->flags >> 2) & 3; }
int psid_model(const SidFile* f) { return f->version < 2 ? 0 : (f->flags >> 4) & 3; }
