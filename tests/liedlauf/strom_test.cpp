// TRE records, the register dump and the end record; the JSON text byte
// for byte; MD5 against the RFC 1321 suite.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hilfe.h"

namespace {

// Owns a temporary file that is closed, and so removed, at the end of the test.
struct Strom {
    FILE* f = tmpfile();
    ~Strom() { fclose(f); }
    // Can be called in the middle of a recording. It reads up to end of file, after which C allows
    // writing to go on without another seek, so later output is appended. It sees only what has
    // reached the FILE, not bytes still held in the recorder's own buffer.
    std::vector<u8> inhalt() {
        fflush(f);
        std::vector<u8> d;
        rewind(f);
        // An int keeps EOF apart from a data byte of 0xFF.
        int c;
        while ((c = fgetc(f)) != EOF) d.push_back((u8)c);
        return d;
    }
    std::string text() {
        std::vector<u8> d = inhalt();
        return std::string(d.begin(), d.end());
    }
};

TEST(Tre, Leb128) {
    // Seven bits per byte, lowest group first, with bit 7 set on all but the last byte. 300 = 2 *
    // 128 + 44 gives 0xAC, 0x02. The largest u64 needs nine full groups and one more bit, so ten
    // bytes, which fit in out.
    struct Fall {
        u64 v;
        std::vector<u8> bytes;
    } faelle[] = {{0, {0x00}},
                  {5, {0x05}},
                  {127, {0x7F}},
                  {128, {0x80, 0x01}},
                  {300, {0xAC, 0x02}},
                  {1000, {0xE8, 0x07}},
                  {~0ull, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}}};
    for (auto& f : faelle) {
        u8 out[12];
        size_t n = leb128(f.v, out);
        EXPECT_EQ(std::vector<u8>(out, out + n), f.bytes) << f.v;
    }
}

// A record is the LEB128 distance to the previous write, then chip * 32 + register, then the
// value. Chip 1 register 24 gives 0x38. Two writes in the same cycle give distance 0. The end
// record holds the distance 2000 - 1005 = 995 (0xE3, 0x07) and 0x7F, a code that chips 0 to 2
// cannot produce.
TEST(Tre, EreignisseAdressenUndEndeSatz) {
    Rechner m;
    machine_reset(m, 0, 0);
    Strom s;
    tre_begin(m, s.f, 0, 0, 2000, 0);
    sid_hook(m, 1000, 0, 4, 0x41);
    sid_hook(m, 1005, 1, 24, 0x0F);
    sid_hook(m, 1005, 2, 0, 0x99);
    sid_hook(m, 2000, 0, 1, 0x01); // at the end cycle: left out
    tre_end(m, 2000);
    EXPECT_EQ(s.inhalt(), (std::vector<u8>{0xE8, 0x07, 0x04, 0x41, 0x05, 0x38, 0x0F, 0x00, 0x40,
                                           0x99, 0xE3, 0x07, 0x7F}));
    EXPECT_EQ(m->tre.writes_count, 3u);
}

TEST(Tre, LeererLaufHatNurDenEndeSatz) {
    Rechner m;
    machine_reset(m, 0, 0);
    Strom s;
    tre_begin(m, s.f, 0, 0, 300, 0);
    tre_end(m, 300);
    EXPECT_EQ(s.inhalt(), (std::vector<u8>{0xAC, 0x02, 0x7F}));
}

TEST(Tre, RegisterabzugBeiSpaetemBeginn) {
    Rechner m;
    machine_reset(m, 0, 0);
    // Set directly, without passing the hook, so the value can reach the stream only through the
    // dump.
    m->sid.chip[0].regs[24] = 0x1F;
    Strom s;
    const u64 start = 985248;
    tre_begin(m, s.f, 0, start, start + 5000, 1);
    sid_hook(m, start - 1, 0, 0, 0x11); // before the start: dropped
    sid_hook(m, start + 3, 0, 1, 0x22);
    tre_end(m, start + 5000);
    std::vector<u8> d = s.inhalt();
    // 25 dump records, one write and the end record with a two-byte distance, 81 bytes in all. The
    // dump records have distance 0 because they all belong to the start cycle.
    ASSERT_EQ(d.size(), 25u * 3 + 3 + 3);
    for (int r = 0; r < 25; r++) {
        EXPECT_EQ(d[r * 3], 0x00);
        EXPECT_EQ(d[r * 3 + 1], r);
        EXPECT_EQ(d[r * 3 + 2], r == 24 ? 0x1F : 0x00);
    }
    EXPECT_EQ(std::vector<u8>(d.begin() + 75, d.begin() + 78), (std::vector<u8>{0x03, 0x01, 0x22}));
    // Counted from the write at start + 3, so 5000 - 3 = 4997 = 39 * 128 + 5.
    EXPECT_EQ(d[78], 0x85);
    EXPECT_EQ(d[79], 0x27); // 4997
    EXPECT_EQ(d[80], 0x7F);
    // Dump records count as writes: 25 + 1. The write dropped before the start does not.
    EXPECT_EQ(m->tre.writes_count, 26u);

    // Without any write the dump still comes before the end record.
    Strom t;
    tre_begin(m, t.f, 0, start, start, 1);
    tre_end(m, start);
    // The end record is two bytes here, since a distance of 0 takes one byte.
    EXPECT_EQ(t.inhalt().size(), 25u * 3 + 2);
}

TEST(Tre, TextformUndKopf) {
    Rechner m;
    machine_reset(m, 0, 0);
    sid_add(m, 1, 0xD420);
    Strom s;
    tre_begin(m, s.f, 1, 10, 100, 1);
    // The header is passed after tre_begin, yet it must come out ahead of the dump. The dump
    // therefore has to wait and cannot be written by tre_begin itself.
    tre_header(m, "{}", 2);
    sid_hook(m, 12, 1, 2, 0xAB);
    tre_end(m, 100);
    std::string t = s.text();
    std::string erwartet = "# {}\n";
    // The dump covers each chip present, chip by chip with rising register numbers. Text lines
    // carry the absolute cycle, not the distance used in the binary form.
    for (int c = 0; c < 2; c++)
        for (int r = 0; r < 25; r++) {
            char line[32];
            snprintf(line, sizeof line, "10 %d %02X 00\n", c, r);
            erwartet += line;
        }
    erwartet += "12 1 02 AB\n# ende 100\n";
    EXPECT_EQ(t, erwartet);

    Strom b;
    tre_begin(m, b.f, 0, 0, 1, 0);
    tre_header(m, "{\"a\":1}", 7);
    tre_end(m, 0);
    // The binary header is the mark TRE1, the JSON length in two bytes with the low byte first,
    // and the JSON without a terminator.
    EXPECT_EQ(b.inhalt(), (std::vector<u8>{'T', 'R', 'E', '1', 7, 0, '{', '"', 'a', '"', ':', '1',
                                           '}', 0x00, 0x7F}));
}

TEST(Tre, PufferSchreibtGanzeBloecke) {
    Rechner m;
    machine_reset(m, 0, 0);
    Strom s;
    // The largest possible end cycle, so that no write is left out.
    tre_begin(m, s.f, 0, 0, ~0ull, 0);
    for (int k = 0; k < 2000; k++) sid_hook(m, (u64)k, 0, 0, (u8)k);
    // 2000 records of 3 bytes make 6000 bytes, of which 1904 are still held back. 4096 is not a
    // multiple of 3, so the block ends inside a record and the file is complete only after
    // tre_end.
    EXPECT_EQ(s.inhalt().size(), 4096u); // one full block so far
    tre_end(m, 5000);
    // The end distance 5000 - 1999 = 3001 takes two bytes, plus 0x7F.
    EXPECT_EQ(s.inhalt().size(), 2000u * 3 + 3);
}

// ------------------------------------------------------------ JSON

SidFile beispiel() {
    SidFile f{};
    snprintf(f.title, sizeof f.title, "Ti\"t\\le\tA");
    f.author[0] = (char)0xA9;
    f.author[1] = (char)0x80;
    f.author[2] = (char)0x81;
    f.author[3] = (char)0x9F;
    f.author[4] = 'x';
    memset(f.released, 'R', 32);
    f.version = 3;
    f.songs = 6;
    f.start_song = 2;
    f.load = 0x1000;
    f.init = 0x1000;
    f.play = 0x1003;
    f.sid_addr[0] = 0xD400;
    f.sid_addr[1] = 0xD420;
    f.sid_count = 2;
    snprintf(f.md5, sizeof f.md5, "0123456789abcdef0123456789abcdef");
    return f;
}

TEST(Json, SchluesselReihenfolgeUndMaskierung) {
    SidFile f = beispiel();
    // Song 3, NTSC, 8580, vbi, and a start two NTSC seconds in (2 * 1022727). The song played
    // differs from start_song, so a mix-up of the two would show.
    RunConfig rc{3, 1, 1, 0, 2045454};
    char buf[2048];
    size_t n = json_info(&f, &rc, buf, sizeof buf);
    const std::string erwartet =
        "{\"title\":\"Ti\\\"t\\\\le\\u0009A\",\"author\":\"\xC2\xA9\xE2\x82\xAC?\xC5\xB8x\","
        "\"released\":\"" +
        std::string(32, 'R') +
        "\",\"format\":\"PSID\",\"version\":3,\"song\":3,\"songs\":6,\"start_song\":2,\"clock\":"
        "\"NTSC\","
        "\"cps\":1022727,\"model\":\"8580\",\"sids\":[54272,54304],\"speed\":\"vbi\",\"load\":4096,"
        "\"init\":4096,"
        "\"play\":4099,\"start_cycles\":2045454,\"md5\":\"0123456789abcdef0123456789abcdef\","
        "\"basic\":false}";
    EXPECT_EQ(std::string(buf), erwartet);
    EXPECT_EQ(n, erwartet.size());

    f.rsid = 1;
    f.basic = 1;
    // The second address stays in the struct, but only sid_count entries may be listed.
    f.sid_count = 1;
    RunConfig pal{1, 0, 0, 1, 0};
    json_info(&f, &pal, buf, sizeof buf);
    std::string t(buf);
    EXPECT_NE(t.find("\"format\":\"RSID\""), std::string::npos);
    EXPECT_NE(t.find("\"clock\":\"PAL\",\"cps\":985248,\"model\":\"6581\",\"sids\":[54272],"
                     "\"speed\":\"cia\""),
              std::string::npos);
    EXPECT_EQ(t.substr(t.size() - 13), "\"basic\":true}");
}

TEST(Json, UeberlangerTextWirdAbgeschnitten) {
    SidFile f = beispiel();
    memset(f.title, 0x01, 32); // 32 x "\u0001" = 192 bytes per field
    memset(f.author, 0x80, 32);
    RunConfig rc{1, 0, 0, 0, 0};
    char voll[2048];
    size_t n = json_info(&f, &rc, voll, sizeof voll);
    char klein[100];
    size_t m = json_info(&f, &rc, klein, sizeof klein);
    // As with snprintf, the result is the full length even when the text was cut, so a caller can
    // detect the cut by comparing it with the buffer size.
    EXPECT_EQ(m, n);
    EXPECT_EQ(strlen(klein), 99u);
    // 99 characters and the terminator fill the buffer. After the 10 opening characters the cut
    // falls inside the fifteenth escape, so cut text is not valid JSON.
    EXPECT_EQ(std::string(voll).substr(0, 99), std::string(klein));
}

// ------------------------------------------------------------ MD5

TEST(Md5, Rfc1321Testfolge) {
    struct Fall {
        const char* in;
        const char* hex;
    } faelle[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (auto& f : faelle) {
        char out[33];
        md5_hex((const u8*)f.in, strlen(f.in), out);
        EXPECT_STREQ(out, f.hex) << f.in;
    }
    // Lengths around the padding boundary (one or two final blocks).
    struct Laenge {
        size_t n;
        const char* hex;
    } laengen[] = {
        {55, "04364420e25c512fd958a70738aa8f72"}, {56, "668a72d5ba17f08e62dabcafad6db14b"},
        {63, "7dc2ca208106a2f703567bdff99d8981"}, {64, "c1bb4f81d892b2d57947682aeb252456"},
        {65, "1bc932052302d074bdec39795fe00cf6"}, {130, "cfc92f41305ca00c9f9584bf67ae1b54"}};
    // The shorter inputs are prefixes of this one buffer.
    std::vector<u8> d(130, 'x');
    for (auto& l : laengen) {
        char out[33];
        md5_hex(d.data(), l.n, out);
        EXPECT_STREQ(out, l.hex) << l.n;
    }
}

} // namespace
