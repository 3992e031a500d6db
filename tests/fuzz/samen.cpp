// Writes the seed corpora of the fuzz targets into the folder given, one
// subfolder per target. Real tunes from the reference data are added when
// their folder is given as a second argument.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Writes one seed and replaces a file of the same name. An empty b gives an empty file, itself a
// useful seed. When the file cannot be opened, the reason is printed and main goes on with the
// other seeds.
static void schreibe(const std::string& pfad, const Bytes& b) {
    FILE* f = fopen(pfad.c_str(), "wb");
    if (!f) {
        perror(pfad.c_str());
        return;
    }
    if (!b.empty()) fwrite(b.data(), 1, b.size(), f);
    fclose(f);
}

// Builds a 16-byte header followed by daten: three letters, a 1, the address in three bytes with
// the low byte first, the start flag, four zeros and the length. Address 0xFF0000 becomes 00 00
// FF; bits above the 24th are dropped.
static Bytes tal(uint32_t addr, bool start, const Bytes& daten) {
    Bytes b = {'T',
               'A',
               'L',
               1,
               uint8_t(addr),
               uint8_t(addr >> 8),
               uint8_t(addr >> 16),
               uint8_t(start ? 1 : 0),
               0,
               0,
               0,
               0};
    uint32_t n = uint32_t(daten.size());
    // Low byte first as well, so 40 data bytes give 28 00 00 00.
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(n >> (8 * i)));
    b.insert(b.end(), daten.begin(), daten.end());
    return b;
}

// Builds a complete small tune: a version 2 header of 0x7C bytes, then the data with two tiny
// routines for init and play. The header's numbers are stored high byte first, so b[10] holds the
// upper half of $1000.
static Bytes psid() {
    // Everything not set below stays 0. That includes the load address at offset 8, where 0 means
    // that the data's first two bytes give it.
    Bytes b(0x7C, 0);
    memcpy(b.data(), "PSID", 4);
    b[5] = 2;     // version
    b[7] = 0x7C;  // data offset
    b[10] = 0x10; // init $1000
    b[12] = 0x10; // play $1006
    b[13] = 0x06;
    b[15] = 1; // songs
    b[17] = 1; // start song
    memcpy(b.data() + 0x16, "Samen", 5);
    // 00 10 is the load address $1000, low byte first. Init takes the next six bytes (load $0F,
    // store it at $D418, return), which puts play at $1006: increment $D020, return. A change in
    // init's length therefore also changes the play address above.
    const uint8_t code[] = {0x00, 0x10, 0xA9, 0x0F, 0x8D, 0x18, 0xD4, 0x60, 0xEE, 0x20, 0xD0, 0x60};
    b.insert(b.end(), code, code + sizeof code);
    return b;
}

// Builds a TRE stream like the one TreSchreiber writes: four letters, the header length with the
// low byte first, the JSON header, then the events.
static Bytes tre() {
    std::string json = "{\"cps\":985248,\"model\":\"6581\",\"sids\":[54272]}";
    Bytes b = {'T', 'R', 'E', '1', uint8_t(json.size()), uint8_t(json.size() >> 8)};
    b.insert(b.end(), json.begin(), json.end());
    // Each event is a time difference, a register and a value: 10 18 0F writes 0x0F to register
    // 0x18 after 16 cycles. The difference E0 3C takes two bytes, 0x60 + (0x3C << 7) = 7776
    // cycles, so the multi-byte path is covered too. 7F in place of a register ends the stream.
    const uint8_t ev[] = {0x10, 0x18, 0x0F, 0x20, 0x00, 0x00, 0x20, 0x01, 0x10, 0x00, 0x05,
                          0x09, 0x00, 0x04, 0x21, 0xE0, 0x3C, 0x04, 0x20, 0x00, 0x7F, 0x00};
    b.insert(b.end(), ev, ev + sizeof ev);
    return b;
}

// A 2 x 2 RGB PNG whose image data is one stored deflate block (the
// decoder does not check the chunk checksums, which stay 0).
static Bytes png_gespeichert() {
    // The second row uses filter 1, which adds the pixel to the left: its last pixel decodes to
    // 128, 128, (128 + 255) mod 256 = 127.
    Bytes roh = {0, 255, 0, 0, 0, 255, 0, 1, 0, 0, 255, 128, 128, 128}; // filter byte per row
    // Two bytes of zlib header, 01 for a final stored block, then the length and its complement,
    // low byte first: 0E 00 F1 FF for 14 bytes. The upper halves are fixed, so roh must stay below
    // 256 bytes.
    Bytes z = {0x78, 0x01, 0x01, uint8_t(roh.size()), 0, uint8_t(~roh.size()), 0xFF};
    z.insert(z.end(), roh.begin(), roh.end());
    // Adler-32 over the unpacked bytes, which closes the zlib data with the high byte first. Here
    // a ends at 1151 and b at 7419, giving 1C FB 04 7F.
    uint32_t a = 1, b = 0;
    for (uint8_t c : roh) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    uint32_t adler = (b << 16) | a;
    for (int i = 3; i >= 0; i--) z.push_back(uint8_t(adler >> (8 * i)));
    // Two leading bytes for the fuzz target, as in the other image seeds, then the eight-byte PNG
    // signature.
    Bytes p = {0x00, 0x10, 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Appends a chunk to p: length with the high byte first, type, data, checksum field. The
    // length counts the data alone, so IEND has 0.
    auto chunk = [&](const char* typ, const Bytes& d) {
        for (int i = 3; i >= 0; i--) p.push_back(uint8_t(d.size() >> (8 * i)));
        p.insert(p.end(), typ, typ + 4);
        p.insert(p.end(), d.begin(), d.end());
        p.insert(p.end(), 4, 0);
    };
    // Width 2, height 2, 8 bits per channel, colour type 2 (RGB), no interlacing.
    chunk("IHDR", {0, 0, 0, 2, 0, 0, 0, 2, 8, 2, 0, 0, 0});
    chunk("IDAT", z);
    chunk("IEND", {});
    return p;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "Aufruf: samen ORDNER [TESTDATEN]\n");
        return 1;
    }
    std::string o = argv[1];
    // The empty entry creates the output folder itself and must come first, because mkdir makes no
    // parent folders. Its result is ignored, so folders left by an earlier run do no harm.
    for (const char* z : {"", "/lader", "/programm", "/psid", "/strom", "/bild", "/argumente",
                          "/mp3", "/lauf", "/lied", "/klang", "/monitor"})
        mkdir((o + z).c_str(), 0755);
    // monitor: symbol files, command lines, editor messages
    auto text = [](const char* t) { return Bytes(t, t + strlen(t)); };
    schreibe(o + "/monitor/label", text("al 000800 .start\nal 000812 .unter\n"));
    schreibe(o + "/monitor/dbg",
             text("version\tmajor=2,minor=0\nfile\tid=0,name=\"a.s\"\n"
                  "seg\tid=0,name=\"CODE\",start=0x000800,size=0x10\n"
                  "span\tid=0,seg=0,start=0,size=2\nline\tid=0,file=0,line=3,span=0\n"
                  "sym\tid=0,name=\"start\",val=0x800,seg=0,type=lab\n"));
    schreibe(o + "/monitor/befehle",
             text("hp 0800 wenn A=1 und X>2 ab 3\nsw 2000,10\nlw 7000-7010\nr A=12 PC=00:0800\n"
                  "m 0800 64\ne 7000 1 2 \"ab\"\nd 0800 20 m16\ngeraet alle\nhp\nloesche 1\n"));
    // Frames a message as the debug adapter protocol wants it: the body's length in bytes, an
    // empty line, the body. For the initialize request the length is 49.
    auto dap = [](const std::string& body) {
        return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    // Five requests in one stream, so the reader must find each message's end by its length. The
    // disassembly starts three instructions before its address, and the memory read asks for 100
    // bytes where only 16 remain below 0x1000000.
    const std::string sitzung =
        dap("{\"seq\":1,\"type\":\"request\",\"command\":\"initialize\"}") +
        dap("{\"seq\":2,\"type\":\"request\",\"command\":\"setInstructionBreakpoints\","
            "\"arguments\":"
            "{\"breakpoints\":[{\"instructionReference\":\"0x800\",\"condition\":\"A=1\"}]}}") +
        dap("{\"seq\":3,\"type\":\"request\",\"command\":\"disassemble\",\"arguments\":"
            "{\"memoryReference\":\"0x800\",\"instructionOffset\":-3,\"instructionCount\":5}}") +
        dap("{\"seq\":4,\"type\":\"request\",\"command\":\"readMemory\",\"arguments\":"
            "{\"memoryReference\":\"0xFFFFF0\",\"count\":100}}") +
        dap("{\"seq\":5,\"type\":\"request\",\"command\":\"evaluate\",\"arguments\":"
            "{\"expression\":\"m 0800 16\",\"context\":\"repl\"}}");
    // text measures with strlen, so it suits only seeds without zero bytes.
    schreibe(o + "/monitor/dap", text(sitzung.c_str()));
    // loader and disks
    schreibe(o + "/lader/leer", {});
    schreibe(o + "/lader/tal", tal(0x0800, true, {0x6B}));
    schreibe(o + "/lader/tal_ff", tal(0xFF0000, false, Bytes(40, 0xEA)));
    schreibe(o + "/lader/bild", Bytes(1024, 0x5A));
    // programs: return, BRK, a loop, I/O writes, a block move
    schreibe(o + "/programm/rtl", {0x6B});
    schreibe(o + "/programm/brk", {0x00, 0x00});
    // A branch by -2, back onto itself: the program never ends by its own doing.
    schreibe(o + "/programm/schleife", {0x80, 0xFE});
    // Stores to four I/O addresses, then allows interrupts (58) and loops on the spot, so that an
    // interrupt can still arrive.
    schreibe(o + "/programm/io", {0xA9, 0x03, 0x8D, 0x0B, 0xC0, 0xA9, 0x01, 0x8D, 0x03, 0xC7, 0x8D,
                                  0x10, 0xC6, 0x8D, 0x00, 0xC9, 0x58, 0x80, 0xFE});
    // C2 30 switches accumulator and index registers to 16 bits, which the two-byte operands after
    // it rely on. The move copies A + 1 = 0x1000 bytes from 00:0000 to 01:1000; its operands name
    // the target bank first.
    schreibe(o + "/programm/mvn", {0xC2, 0x30, 0xA9, 0xFF, 0x0F, 0xA2, 0x00, 0x00, 0xA0, 0x00, 0x10,
                                   0x54, 0x01, 0x00, 0x6B});
    // tunes and streams
    schreibe(o + "/psid/klein.sid", psid());
    if (argc > 2) {
        if (DIR* d = opendir(argv[2])) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                // Requires at least one character before the ending.
                if (n.size() < 5 || n.substr(n.size() - 4) != ".sid") continue;
                FILE* f = fopen((std::string(argv[2]) + "/" + n).c_str(), "rb");
                if (!f) continue;
                // Reads at most 200000 bytes, so a longer tune is cut there; resize then shrinks
                // the buffer to what was read.
                Bytes b(200000);
                b.resize(fread(b.data(), 1, b.size(), f));
                fclose(f);
                schreibe(o + "/psid/" + n, b);
            }
            closedir(d);
        }
    }
    schreibe(o + "/strom/klein.tre", tre());
    // images: binary PPM and PGM
    Bytes ppm = {'P', '6', '\n', '3', ' ', '2', '\n', '2', '5', '5', '\n'};
    // 3 x 2 pixels of three bytes make 18; the largest value is 17 * 14 = 238, which still fits a
    // byte.
    for (int i = 0; i < 18; i++) ppm.push_back(uint8_t(i * 14));
    Bytes a = {0x00, 0x0F}; // mode and colour bytes, then the file
    a.insert(a.end(), ppm.begin(), ppm.end());
    schreibe(o + "/bild/a.ppm", a);
    Bytes pgm = {0x21, 0x03, 'P', '5', ' ', '2', ' ', '2', ' ',
                 '2',  '5',  '5', ' ', 0,   80,  160, 240};
    schreibe(o + "/bild/b.pgm", pgm);
    // Radiance HDR with run-length rows, a run-length TGA, and a PNG whose
    // data is a stored (uncompressed) block.
    Bytes hdr = {0x00, 0x10};
    std::string hk = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 8\n";
    hdr.insert(hdr.end(), hk.begin(), hk.end());
    for (int y = 0; y < 2; y++) {
        // Start of a run-length row: the marker 2, 2 and the width 8, high byte first.
        hdr.insert(hdr.end(), {2, 2, 0, 8});
        // Each of the four channels is stored on its own: 0x84 repeats the next byte 4 times, then
        // 4 introduces four literal bytes. Together they fill the width of 8.
        for (int k = 0; k < 4; k++) hdr.insert(hdr.end(), {0x84, uint8_t(0x40 + k), 4, 1, 2, 3, 4});
    }
    schreibe(o + "/bild/c.hdr", hdr);
    // After the two leading bytes comes an 18-byte header: type 10, 4 x 2 pixels, 24 bits. Packet
    // 0x83 repeats one pixel four times and 0x03 brings four separate ones, eight in all.
    Bytes tga = {0x08, 0x07, 0,  0,  10, 0,    0, 0, 0, 0, 0, 0, 0, 0, 4, 0,  2,  0, 24,
                 0x20, 0x83, 10, 20, 30, 0x03, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    schreibe(o + "/bild/d.tga", tga);
    schreibe(o + "/bild/e.png", png_gespeichert());
    // mp3wandler: arguments up to a zero byte, then the stream: silent
    // layer III frames (128 kbit/s, 44.1 kHz, 417 bytes), also with junk
    // between them and an MPEG 2 frame after them.
    Bytes frames;
    for (int i = 0; i < 6; i++) {
        Bytes f(417, 0);
        f[0] = 0xFF;
        f[1] = 0xFB;
        f[2] = 0x90;
        f[3] = 0x44;
        frames.insert(frames.end(), f.begin(), f.end());
    }
    Bytes mpeg2(209, 0); // 64 kbit/s, 22.05 kHz
    mpeg2[0] = 0xFF;
    mpeg2[1] = 0xF3;
    mpeg2[2] = 0x80;
    mpeg2[3] = 0xC4;
    // No arguments, a usual rate, the largest signed 32-bit number, and an option whose value is
    // absent at the end.
    std::string argumente[] = {"", "-r 48000", "--rate 2147483647", "-r 8000 -r"};
    for (int i = 0; i < 4; i++) {
        Bytes m(argumente[i].begin(), argumente[i].end());
        m.push_back(0);
        m.insert(m.end(), frames.begin(), frames.end());
        // The offset skips the arguments, their zero byte and three frames, 17 + 1 + 1251 = 1269,
        // so the junk falls exactly between two frames.
        if (i == 2) m.insert(m.begin() + 1 + (long)argumente[i].size() + 417 * 3, 300, 0xA5);
        if (i == 3) m.insert(m.end(), mpeg2.begin(), mpeg2.end());
        schreibe(o + "/mp3/m" + std::to_string(i), m);
    }
    // command lines of the runner, liedlauf and klangwerk, zero-separated
    auto worte = [&](const std::string& ordner, std::initializer_list<std::string> liste) {
        int i = 0;
        for (const std::string& s : liste)
            schreibe(o + "/" + ordner + "/w" + std::to_string(i++), Bytes(s.begin(), s.end()));
    };
    using namespace std::string_literals;
    // Literals are split after \0 where a digit follows, since \03 would be read as a single octal
    // escape.
    worte("lauf",
          {"--bilder\0"
           "3\0--tippe\0info\\n\0--tippe-bild\0"
           "0\0--png\0x"s,
           "--run\0p\0--run-bild\0"
           "1\0--disk1\0d\0--wav\0w"s,
           "--module\0m\0--no-module-start\0--pal\0--no-sdram"s, "--roms\0/gibt/es/nicht"s});
    worte("lied", {"x.sid\0-t\0"
                   "1\0-o\0a"s,
                   "x\0-s\0"
                   "2\0--model\0"
                   "8580\0--text\0--ntsc"s,
                   "--cputest\0p\0--laden\0$0200\0--start\0"
                   "0x200\0--erfolg\0"
                   "512"s,
                   "x\0--info"s,
                   "x\0--ab\0"
                   "0.5\0-t\0"
                   "1\0--stat\0--spur\0"
                   "5"s});
    worte("klang", {"-r\0"
                    "44100\0--s16"s,
                    "--resample\0--ueber\0"
                    "8"s,
                    "--modell\0"
                    "8580\0--stumm\0"
                    "5\0--verstaerkung\0"
                    "2.5"s,
                    "--fein\0--interp"s});
    // emulator arguments, zero-separated
    std::string args[] = {std::string("--roms\0r\0--scale\0003\0--run\0a.tal", 31),
                          std::string("--hotkey\0ctrl+shift\0--version", 28),
                          std::string("gui+alt\0--disk1\0/x/y z.img\0--pal", 32)};
    for (int i = 0; i < 3; i++)
        schreibe(o + "/argumente/a" + std::to_string(i), Bytes(args[i].begin(), args[i].end()));
    return 0;
}
