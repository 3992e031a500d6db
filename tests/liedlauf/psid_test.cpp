// Loader: every check and message, the SID address rules, song clamping,
// the load address and the speed, clock and model bits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hilfe.h"

namespace {

std::vector<u8> bauen(const Kopf& k) { return psid_bauen(k); }

// The message is taken over only on failure. After a successful parse msg is empty, whatever
// psid_parse left in m.
int parse(const Kopf& k, SidFile& f, std::string& msg) {
    std::vector<u8> d = bauen(k);
    const char* m = "";
    int r = psid_parse(d.data(), d.size(), &f, &m);
    msg = r ? m : "";
    return r;
}

TEST(Psid, Fehlermeldungen) {
    struct Fall {
        Kopf k;
        const char* msg;
    } faelle[6];
    // Each case starts from a default Kopf and changes only the fields it needs. 118 bytes is
    // accepted in the next test, so 117 is the nearest length that must fail.
    faelle[0].k.size = 117;
    faelle[0].msg = "Datei zu kurz";
    faelle[1].k.magic = "PSIX";
    faelle[1].msg = "kein PSID/RSID";
    faelle[2].k.offset = 117;
    faelle[2].msg = "Datenbeginn falsch";
    faelle[3].k.offset = 0x7C + 17;
    faelle[3].msg = "Datenbeginn falsch";
    // A data start equal to the file size is accepted by itself. It fails here because load 0 asks
    // for two address bytes from the data, and none are left.
    faelle[4].k.size = 118;
    faelle[4].k.offset = 118;
    faelle[4].k.load = 0;
    faelle[4].msg = "keine Ladeadresse";
    // One data byte is left, half of a load address.
    faelle[5].k.offset = 0x7C + 15;
    faelle[5].k.load = 0;
    faelle[5].msg = "keine Ladeadresse";
    for (auto& f : faelle) {
        SidFile s;
        std::string m;
        EXPECT_EQ(parse(f.k, s, m), 1) << f.msg;
        EXPECT_EQ(m, f.msg);
    }
}

TEST(Psid, GrenzfaelleDieGelingen) {
    SidFile s;
    std::string m;
    Kopf k;
    k.size = 118;
    k.offset = 118;
    // The version 2 flags word begins at offset 118, just past the end of this file, so flags,
    // clock and model must all come out as 0.
    k.version = 2;
    k.flags = 0x0008; // beyond the file: not read
    ASSERT_EQ(parse(k, s, m), 0) << m;
    EXPECT_EQ(s.data_len, 0u);
    EXPECT_EQ(s.flags, 0);
    EXPECT_EQ(psid_clock(&s), 0);
    EXPECT_EQ(psid_model(&s), 0);

    Kopf l;
    // With load 0 the address comes from the first two data bytes, which then no longer count as
    // data: 16 - 2 = 14. The init address follows the load address.
    l.load = 0;
    ASSERT_EQ(parse(l, s, m), 0);
    EXPECT_EQ(s.load, 0); // first two data bytes are zero
    EXPECT_EQ(s.data_len, 14u);
    EXPECT_EQ(s.init, 0);

    Kopf g;
    g.load = 0xF000;
    // 8192 bytes from $F000 would run past $FFFF, so the data is cut to 0x10000 - 0xF000 = 4096
    // bytes.
    g.size = 0x7C + 8192;
    ASSERT_EQ(parse(g, s, m), 0);
    EXPECT_EQ(s.data_len, 4096u);
    EXPECT_EQ(s.init, 0xF000);

    Kopf r;
    r.magic = "RSID";
    // In an RSID file flags bit 1 means BASIC. No speed bit is set here, yet song 1 must report
    // speed 1.
    r.flags = 0x0002;
    ASSERT_EQ(parse(r, s, m), 0);
    EXPECT_EQ(s.rsid, 1);
    EXPECT_EQ(s.basic, 1);
    EXPECT_EQ(psid_speed(&s, 1), 1);
}

TEST(Psid, Liednummern) {
    // The song count is held to 1..256. A start song of 0 or above the count falls back to 1, not
    // to the last song: 5 of 3 gives 1.
    struct Fall {
        u16 songs, start;
        int songs_out, start_out;
    } faelle[] = {{0, 0, 1, 1}, {300, 2, 256, 2}, {3, 0, 3, 1}, {3, 5, 3, 1}, {3, 3, 3, 3}};
    for (auto& f : faelle) {
        Kopf k;
        k.songs = f.songs;
        k.start = f.start;
        SidFile s;
        std::string m;
        ASSERT_EQ(parse(k, s, m), 0);
        EXPECT_EQ(s.songs, f.songs_out) << f.songs;
        EXPECT_EQ(s.start_song, f.start_out) << f.start;
    }
}

TEST(Psid, SidAdressen) {
    // An address byte b stands for 0xD000 + b * 16, so 0x42 gives $D420. It must be even and
    // within 0x42..0x7E or 0xE0..0xFE. The second chip needs version 3 and the third version 4. A
    // repeated address is dropped, and a valid third address moves up when the second is missing.
    struct Fall {
        u16 version;
        u8 s, t;
        int count;
        u16 a1, a2;
    } faelle[] = {
        {3, 0x42, 0x00, 2, 0xD420, 0},      {3, 0xE0, 0x00, 2, 0xDE00, 0},
        {3, 0x40, 0x00, 1, 0, 0},           {3, 0x80, 0x00, 1, 0, 0},
        {3, 0x43, 0x00, 1, 0, 0},           {3, 0x00, 0x50, 1, 0, 0},
        {3, 0x7E, 0x00, 2, 0xD7E0, 0},      {3, 0xFE, 0x00, 2, 0xDFE0, 0},
        {3, 0xFF, 0x00, 1, 0, 0},           {4, 0x42, 0x42, 2, 0xD420, 0},
        {4, 0x00, 0x50, 2, 0xD500, 0},      {4, 0x42, 0x50, 3, 0xD420, 0xD500},
        {4, 0x42, 0x51, 2, 0xD420, 0},      {2, 0x42, 0x50, 1, 0, 0},
        {7, 0x42, 0xE2, 3, 0xD420, 0xDE20},
    };
    for (auto& f : faelle) {
        Kopf k;
        k.version = f.version;
        k.sid2 = f.s;
        k.sid3 = f.t;
        SidFile s;
        std::string m;
        ASSERT_EQ(parse(k, s, m), 0);
        // The casts make the u8 values print as numbers instead of characters.
        SCOPED_TRACE(testing::Message()
                     << "v" << f.version << " s=" << (int)f.s << " t=" << (int)f.t);
        EXPECT_EQ(s.sid_count, f.count);
        EXPECT_EQ(s.sid_addr[0], 0xD400);
        EXPECT_EQ(s.sid_addr[1], f.a1);
        EXPECT_EQ(s.sid_addr[2], f.a2);
    }
}

TEST(Psid, TempoTaktModell) {
    SidFile s;
    std::string m;
    Kopf k;
    k.songs = 64;
    k.speed = 0x80000081; // songs 1, 8 and 32
    k.flags = 0x0024;     // PAL, 8580
    ASSERT_EQ(parse(k, s, m), 0);
    EXPECT_EQ(psid_speed(&s, 1), 1);
    EXPECT_EQ(psid_speed(&s, 2), 0);
    EXPECT_EQ(psid_speed(&s, 40), 1); // version 2 without flags bit 1: bit 31
    EXPECT_EQ(psid_clock(&s), 1);
    EXPECT_EQ(psid_model(&s), 2);
    // The flags are still 0x0024, but version 1 must report clock 0. Song 40 wraps to bit (40 - 1)
    // % 32 = 7, and song 41 to bit 8.
    k.version = 1;
    k.speed = 0x00000080;
    ASSERT_EQ(parse(k, s, m), 0);
    EXPECT_EQ(psid_speed(&s, 40), 1); // version 1: bit 7 again
    EXPECT_EQ(psid_speed(&s, 41), 0);
    EXPECT_EQ(psid_clock(&s), 0);
}

TEST(Psid, LangeDateiWirdAlsPraefixGelesenUndGehasht) {
    Kopf k;
    k.size = DATEI_MAX;
    std::vector<u8> d = bauen(k);
    // Filling starts behind the header, so the fields written by bauen stay valid.
    for (size_t i = 0x7C; i < d.size(); i++) d[i] = (u8)(i * 7);
    SidFile s;
    const char* m = "";
    ASSERT_EQ(psid_parse(d.data(), d.size(), &s, &m), 0);
    char md5[33];
    md5_hex(d.data(), d.size(), md5);
    EXPECT_STREQ(s.md5, md5);
    // The memory image stops at $FFFF, while the MD5 above covers the whole file.
    EXPECT_EQ(s.data_len, 65536u - 0x1000);
}

} // namespace
