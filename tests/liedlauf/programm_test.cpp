// The program as the service starts it: options and usage, messages and
// exit codes, the processor test, and whole runs of the sample tunes.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "hilfe.h"

extern char** environ;

namespace {

const char USAGE[] =
    "Aufruf: liedlauf DATEI.sid [-s LIED] [-t SEK] [--ab SEK] [-o AUS.tre]\n"
    "                [--model 6581|8580] [--pal|--ntsc] [--text] [--info] [--stat]\n"
    "        liedlauf --cputest DATEI.bin [--laden ADR] [--start ADR] [--erfolg ADR] [--fehlerbyte "
    "ADR]\n";

// A small PSID: init stores A into $D400 and returns, play does INC $D401.
std::string kleine_psid(const std::string& name, Kopf k = Kopf()) {
    // Loaded at $1000, the four bytes of init put play at $1004. That is why a play address left
    // at the default $1003 moves up by one, while 0 or another address stays as the caller set it.
    if (k.data.empty()) k.data = {0x8D, 0x00, 0xD4, 0x60, 0xEE, 0x01, 0xD4, 0x60};
    k.init = k.init ? k.init : 0x1000;
    if (k.play == 0x1003) k.play = 0x1004;
    const std::string p = temp_pfad(name);
    datei_schreiben(p, psid_bauen(k));
    return p;
}

// The listed cases have to end with exit code 1, the usage text alone on stderr and nothing on
// stdout. The case with model 6582 also names a tune that does not exist: getting the usage text
// and not a file error shows that the options are judged first.
TEST(Programm, AufrufFehlerZeigenDenAufruf) {
    const std::string sid = kleine_psid("a.sid");
    const std::vector<std::vector<std::string>> faelle = {
        {},
        {"--gibtsnicht", sid},
        {sid, "-s", "1x"},
        {sid, "-t", "-1"},
        {sid, "-t", "2000000"},
        {sid, "-t", "5s"},
        {sid, "--ab", "nan"},
        {sid, sid},
        {sid, "-s"}, // a value option as the last argument
        {sid, "-ss", "1"},
        {"--model", "6582", "/gibt/es/nicht.sid"},
        {"-s", "1"}, // no tune
        {"--cputest", "x.bin", "--laden", "$"},
    };
    for (auto& args : faelle) {
        Ergebnis e = laufen(args);
        std::string zeile;
        for (auto& a : args) zeile += a + " ";
        EXPECT_EQ(e.rc, 1) << zeile;
        EXPECT_EQ(e.err, USAGE) << zeile;
        EXPECT_EQ(e.out, "") << zeile;
    }
}

TEST(Programm, ZahlenUndSekunden) {
    Kopf k;
    k.songs = 12;
    const std::string sid = kleine_psid("zwoelf.sid", k);
    Ergebnis e = laufen({sid, "-s", "$0A", "--info"});
    EXPECT_EQ(e.rc, 0);
    EXPECT_NE(e.out.find("\"song\":10,"), std::string::npos) << e.out;
    e = laufen({sid, "-s", "0x0b", "--info"});
    EXPECT_NE(e.out.find("\"song\":11,"), std::string::npos);
    e = laufen({sid, "-s", "010", "--info"}); // octal
    EXPECT_NE(e.out.find("\"song\":8,"), std::string::npos);
    e = laufen({sid, "-s", "0", "--info"});
    EXPECT_NE(e.out.find("\"song\":1,"), std::string::npos);
    // 1e3 shows that seconds may carry an exponent. The start is 2 s at the NTSC clock: 2 *
    // 1022727 = 2045454 cycles.
    e = laufen({sid, "-t", "1e3", "--info", "--ab", "2", "--ntsc"});
    EXPECT_EQ(e.rc, 0);
    EXPECT_NE(e.out.find("\"start_cycles\":2045454,"), std::string::npos);
    e = laufen({sid, "--ntsc", "--pal", "--info"});
    EXPECT_NE(e.out.find("\"clock\":\"PAL\""), std::string::npos);
}

TEST(Programm, DateiFehler) {
    const std::string fehlt = temp_pfad("fehlt.sid");
    Ergebnis e = laufen({fehlt});
    EXPECT_EQ(e.rc, 1);
    EXPECT_EQ(e.err, "liedlauf: " + fehlt + ": No such file or directory\n");
    // An empty name gives the temporary folder itself with a trailing slash; temp_pfad has created
    // it by then.
    const std::string dir = temp_pfad("");
    e = laufen({dir});
    EXPECT_EQ(e.rc, 1);
    EXPECT_EQ(e.err, "liedlauf: " + dir + ": Is a directory\n");
    e = laufen({"--cputest", fehlt});
    EXPECT_EQ(e.rc, 1);
    EXPECT_EQ(e.err, "liedlauf: " + fehlt + ": No such file or directory\n");
    // Root can read a file of mode 0, so this case is run only for ordinary users.
    if (geteuid() != 0) {
        const std::string gesperrt = kleine_psid("gesperrt.sid");
        chmod(gesperrt.c_str(), 0);
        e = laufen({gesperrt});
        EXPECT_EQ(e.rc, 1);
        EXPECT_EQ(e.err, "liedlauf: " + gesperrt + ": Permission denied\n");
    }
    const std::string sid = kleine_psid("b.sid");
    e = laufen({sid, "-o", "/gibt/es/nicht/aus.tre"});
    EXPECT_EQ(e.rc, 1);
    EXPECT_EQ(e.err, "liedlauf: /gibt/es/nicht/aus.tre: No such file or directory\n");
    EXPECT_EQ(e.out, "");
}

TEST(Programm, UngueltigeTunes) {
    struct Fall {
        std::vector<u8> d;
        const char* msg;
    };
    Kopf kurz;
    kurz.size = 100;
    Kopf magie;
    magie.magic = "MUSI";
    Kopf beginn;
    beginn.offset = 0x50;
    Kopf lade;
    // Load address 0 means that the address stands in the first two data bytes. Here the data
    // would begin at 118, exactly where the file ends, so there are no such bytes.
    lade.size = 118;
    lade.offset = 118;
    lade.load = 0;
    std::vector<Fall> faelle = {{psid_bauen(kurz), "Datei zu kurz"},
                                {{}, "Datei zu kurz"},
                                {psid_bauen(magie), "kein PSID/RSID"},
                                {psid_bauen(beginn), "Datenbeginn falsch"},
                                {psid_bauen(lade), "keine Ladeadresse"}};
    int n = 0;
    for (auto& f : faelle) {
        const std::string p = temp_pfad("kaputt" + std::to_string(n++) + ".sid");
        datei_schreiben(p, f.d);
        Ergebnis e = laufen({p});
        EXPECT_EQ(e.rc, 2) << f.msg;
        EXPECT_EQ(e.err, "liedlauf: " + p + ": " + f.msg + "\n");
        EXPECT_EQ(e.out, "");
    }
    // Random bytes behind a valid magic never crash the program.
    for (int k = 0; k < 20; k++) {
        std::vector<u8> d(40 + k * 97);
        u32 x = 12345 + k;
        for (auto& b : d) {
            // A linear congruential generator with a seed taken from k: the bytes are the same on
            // each run, so a failure can be repeated. The byte is taken from bit 16 up because the
            // low bits of such a generator repeat with short periods.
            x = x * 1103515245 + 12345;
            b = (u8)(x >> 16);
        }
        memcpy(d.data(), k & 1 ? "RSID" : "PSID", d.size() >= 4 ? 4 : 0);
        const std::string p = temp_pfad("zufall.sid");
        datei_schreiben(p, d);
        Ergebnis e = laufen({p, "-t", "1"});
        // laufen reports death by a signal as more than 128, so a crash fails here. An exit code
        // of 1 fails too, since the arguments and the file access are in order.
        EXPECT_TRUE(e.rc == 0 || e.rc == 2 || e.rc == 3) << k << " rc " << e.rc << " " << e.err;
    }
}

TEST(Programm, LiedAusserhalb) {
    Kopf k;
    k.songs = 3;
    const std::string sid = kleine_psid("drei.sid", k);
    Ergebnis e = laufen({sid, "-s", "4"});
    EXPECT_EQ(e.rc, 1);
    EXPECT_EQ(e.err, "liedlauf: Lied 4 gibt es nicht (1-3)\n");
    EXPECT_EQ(e.out, "");
    e = laufen({sid, "-s", "-2"});
    EXPECT_EQ(e.rc, 1);
    EXPECT_EQ(e.err, "liedlauf: Lied -2 gibt es nicht (1-3)\n");
}

TEST(Programm, InfoUndBasicFlag) {
    const std::string sid = kleine_psid("info.sid");
    const std::string aus = temp_pfad("info.tre");
    Ergebnis e = laufen({sid, "--info", "-o", aus});
    EXPECT_EQ(e.rc, 0);
    ASSERT_FALSE(e.out.empty());
    EXPECT_EQ(e.out.front(), '{');
    EXPECT_EQ(e.out.substr(e.out.size() - 2), "}\n");
    EXPECT_EQ(access(aus.c_str(), F_OK), -1); // -o is ignored with --info

    Kopf k;
    k.magic = "RSID";
    // With RSID this flag value marks a BASIC tune, as the JSON below confirms. Exit code 3 tells
    // the caller so, yet the program still prints its JSON or writes its stream.
    k.flags = 0x0002;
    const std::string basic = kleine_psid("basic.sid", k);
    e = laufen({basic, "--info"});
    EXPECT_EQ(e.rc, 3);
    EXPECT_NE(e.out.find("\"basic\":true}"), std::string::npos);
    e = laufen({basic, "--ab", "3", "-o", aus});
    EXPECT_EQ(e.rc, 3);
    std::string s = datei_lesen(aus);
    ASSERT_GE(s.size(), 8u);
    EXPECT_EQ(s.substr(0, 4), "TRE1");
    EXPECT_EQ(s.substr(s.size() - 2), std::string("\x00\x7F", 2));
    // The JSON length is stored low byte first. Magic 4, length 2 and end record 2 make 8 bytes,
    // so the equality proves that the file holds no event, not even a register dump for --ab 3.
    EXPECT_EQ((size_t)(u8)s[4] + ((u8)s[5] << 8), s.size() - 8);
}

TEST(Programm, ZweihundertKibWerdenAlsPraefixGelesen) {
    Kopf k;
    k.size = 200 * 1024;
    std::vector<u8> d = psid_bauen(k);
    const std::string p = temp_pfad("gross.sid");
    datei_schreiben(p, d);
    Ergebnis e = laufen({p, "--info"});
    EXPECT_EQ(e.rc, 0);
    char md5[33];
    md5_hex(d.data(), DATEI_MAX, md5);
    EXPECT_NE(e.out.find(std::string("\"md5\":\"") + md5 + "\""), std::string::npos);
}

TEST(Programm, LeserSchliesstDieLeitungFrueh) {
    const std::string sid = kleine_psid("pipe.sid");
    int fd[2];
    ASSERT_EQ(pipe(fd), 0);
    // Must happen before the spawn: a read end inherited by the child would keep the pipe open for
    // reading, and its writes would not fail.
    close(fd[0]); // nobody reads
    const std::string err = temp_pfad("pipe.err");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fd[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string prog = LL_PROGRAMM;
    std::string a1 = sid, a2 = "-t", a3 = "100";
    char* argv[] = {&prog[0], &a1[0], &a2[0], &a3[0], nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, environ), 0);
    close(fd[1]);
    int st = 0;
    waitpid(pid, &st, 0);
    posix_spawn_file_actions_destroy(&fa);
    // A child ended by SIGPIPE would show here. The program has to take the closed pipe as a
    // normal end: exit code 0 and no message.
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(datei_lesen(err), "");
}

TEST(Programm, SchreibfehlerAufVollerPlatte) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full fehlt";
    const std::string sid = kleine_psid("voll.sid");
    // /dev/full can be opened, but writes to it fail with ENOSPC, so the error arises while
    // writing and not on opening.
    Ergebnis e = laufen({sid, "-t", "10", "-o", "/dev/full"});
    EXPECT_EQ(e.rc, 1);
    EXPECT_EQ(e.err, "liedlauf: Schreibfehler: No space left on device\n");
}

// One write to a SID register: t is the absolute cycle, addr is chip * 32 + register, so register
// 4 of the second chip is 36.
struct Ereignis {
    u64 t;
    int addr;
    int value;
    bool operator==(const Ereignis& o) const {
        return t == o.t && addr == o.addr && value == o.value;
    }
};

// ok turns true only when an end record closes the stream with nothing after it; a damaged stream
// leaves it false and keeps the events read so far. text_lesen does not fill start.
struct Stromdaten {
    bool ok = false;
    std::string json;
    u64 start = 0, ende = 0;
    std::vector<Ereignis> ev;
};

// Searches for the key with its quotes, so that song does not match songs. The 3 skips both quotes
// and the colon. A missing key yields the largest u64 value rather than 0.
u64 json_zahl(const std::string& j, const std::string& key) {
    size_t p = j.find("\"" + key + "\":");
    if (p == std::string::npos) return ~0ull;
    return strtoull(j.c_str() + p + key.size() + 3, nullptr, 10);
}

// Layout: TRE1, a two-byte length with the low byte first, the JSON, then records of delta time,
// address byte and value byte. The end record has no value byte. The returns before it is reached
// leave ok false.
Stromdaten binaer_lesen(const std::string& s) {
    Stromdaten d;
    if (s.size() < 6 || s.compare(0, 4, "TRE1") != 0) return d;
    size_t L = (u8)s[4] | ((u8)s[5] << 8);
    if (6 + L > s.size()) return d;
    d.json = s.substr(6, L);
    d.start = json_zahl(d.json, "start_cycles");
    u64 t = d.start;
    size_t p = 6 + L;
    while (p < s.size()) {
        u64 delta = 0;
        int shift = 0;
        while (p < s.size()) {
            u8 b = (u8)s[p++];
            // Seven bits per byte, lowest first, and a set top bit means that more follow. The
            // bytes C7 99 01 give 71 + 25 * 128 + 1 * 16384 = 19655.
            delta |= (u64)(b & 0x7F) << shift;
            shift += 7;
            if (!(b & 0x80)) break;
        }
        t += delta;
        if (p >= s.size()) return d;
        int a = (u8)s[p++];
        if (a == 0x7F) {
            d.ende = t;
            d.ok = p == s.size();
            return d;
        }
        if (p >= s.size()) return d;
        d.ev.push_back({t, a, (u8)s[p++]});
    }
    return d;
}

// Reads the same data as binaer_lesen from lines: the first comment line is the JSON, "# ende "
// gives the last cycle, and the others are cycle, chip, register and value, the last two in hex. A
// final line without a newline counts as cut off.
Stromdaten text_lesen(const std::string& s) {
    Stromdaten d;
    size_t p = 0;
    while (p < s.size()) {
        size_t e = s.find('\n', p);
        if (e == std::string::npos) return d;
        std::string z = s.substr(p, e - p);
        p = e + 1;
        if (z.compare(0, 2, "# ") == 0 && d.json.empty() && z.compare(0, 7, "# ende ") != 0) {
            d.json = z.substr(2);
        } else if (z.compare(0, 7, "# ende ") == 0) {
            d.ende = strtoull(z.c_str() + 7, nullptr, 10);
            d.ok = p == s.size();
        } else {
            unsigned long long t;
            int chip;
            unsigned reg, val;
            if (sscanf(z.c_str(), "%llu %d %X %X", &t, &chip, &reg, &val) != 4) return d;
            d.ev.push_back({t, chip * 32 + (int)reg, (int)val});
        }
    }
    return d;
}

// ------------------------------------------------------------ driver cases

// Runs a PSID built from the header fields and code at $1000.
Ergebnis tune_lauf(const std::string& name, Kopf k, const std::vector<u8>& code,
                   std::vector<std::string> args, Stromdaten* strom = nullptr);

TEST(Treiber, SpaeterBeginnNachDemEnde) {
    const std::string sid = kleine_psid("spaet.sid");
    const std::string aus = temp_pfad("spaet.tre");
    // The start lies past the end, so the end moves to the start: 20 * 985248 = 19704960. The
    // window is empty, and the 25 events are the register dump of the one chip.
    Ergebnis e = laufen({sid, "-t", "10", "--ab", "20", "-o", aus, "--stat"});
    EXPECT_EQ(e.rc, 0);
    Stromdaten d = binaer_lesen(datei_lesen(aus));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.start, 19704960u);
    EXPECT_EQ(d.ende, 19704960u);
    EXPECT_EQ(d.ev.size(), 25u);
    EXPECT_NE(
        e.err.find(
            "liedlauf: 25 Schreibzugriffe, Ende bei Zyklus 19704960 (20.0 s Lied), init zurueck"),
        std::string::npos)
        << e.err;
}

TEST(Treiber, EigenerInterruptHandlerStattPlayAufruf) {
    // init puts its handler into $0314 and returns; the handler acknowledges
    // the raster interrupt, writes $D401 and leaves through $EA31.
    const std::vector<u8> code = {0xA9, 0x10, 0x8D, 0x14, 0x03, 0xA9, 0x10, 0x8D, 0x15,
                                  0x03, 0x60, 0,    0,    0,    0,    0,    0xA9, 0x01,
                                  0x8D, 0x19, 0xD0, 0xEE, 0x01, 0xD4, 0x4C, 0x31, 0xEA};
    // init stores $1010 in $0314, and the padding zeros put the handler there. $1003 lies inside
    // init, so a play call there would run from the middle of an instruction; with both values the
    // replaced vector has to keep the count of play calls at 0.
    for (u16 play : {0x1003, 0x0000}) {
        Kopf k;
        k.play = play;
        Stromdaten d;
        Ergebnis e = tune_lauf("handler.sid", k, code, {"-t", "2", "--stat"}, &d);
        EXPECT_EQ(e.rc, 0);
        EXPECT_NE(e.err.find(", 0 play-Aufrufe,"), std::string::npos) << e.err;
        EXPECT_NE(e.err.find("init zurueck"), std::string::npos) << e.err;
        // Two writes per INC, one interrupt per frame.
        EXPECT_NEAR((double)d.ev.size(), 2 * 2 * 985248.0 / 19656, 3) << play;
    }
}

TEST(Treiber, RsidMitHauptschleifeUndCiaInterrupt) {
    // init installs a handler and loops forever with interrupts enabled;
    // the handler reads $DC0D and writes $D401 each CIA1 underflow.
    const std::vector<u8> code = {0xA9, 0x10, 0x8D, 0x14, 0x03, 0xA9, 0x10, 0x8D, 0x15,
                                  0x03, 0x4C, 0x0A, 0x10, 0,    0,    0,    0xAD, 0x0D,
                                  0xDC, 0x8D, 0x01, 0xD4, 0x4C, 0x81, 0xEA};
    Kopf k;
    k.magic = "RSID";
    k.play = 0;
    Stromdaten d;
    Ergebnis e = tune_lauf("rsid.sid", k, code, {"-t", "3", "--stat"}, &d);
    EXPECT_EQ(e.rc, 0);
    EXPECT_NE(e.err.find("init kehrt nicht zurueck, 0 play-Aufrufe"), std::string::npos) << e.err;
    // A timer period is latch + 1 cycles: 985248 / 16422 is about 60 per second, 180 in 3 s. STA
    // writes once, unlike INC. The tune sets no timer itself, so the rate is that of the preset
    // latch $4025.
    EXPECT_NEAR((double)d.ev.size(), 3 * 985248.0 / (0x4025 + 1), 2);
}

TEST(Treiber, JamImPlayBeendetDenStrom) {
    // init returns; play counts its calls in $0380, writes the count to
    // $D401 and jams on its third call.
    const std::vector<u8> code = {0x60, 0,    0,    0xEE, 0x80, 0x03, 0xAD, 0x80, 0x03,
                                  0x8D, 0x01, 0xD4, 0xC9, 0x03, 0xF0, 0x01, 0x60, 0x02};
    Kopf k;
    // Calls 1 and 2 reach the RTS. On the third, CMP #3 sets the zero flag and BEQ skips the RTS
    // into opcode $02, which halts the processor.
    k.play = 0x1003;
    Stromdaten d;
    Ergebnis e = tune_lauf("jam.sid", k, code, {"-t", "5", "--stat"}, &d);
    EXPECT_EQ(e.rc, 0);
    EXPECT_NE(e.err.find(" - JAM, init zurueck, 3 play-Aufrufe"), std::string::npos) << e.err;
    ASSERT_EQ(d.ev.size(), 3u);
    EXPECT_EQ(d.ev.back().value, 3);
    // Three frames take about 0.06 s; the bound of half a second shows that the stream ends at the
    // jam and not after the 5 s asked for.
    EXPECT_LT(d.ende, 5u * 985248 / 10);
    EXPECT_GT(d.ende, d.ev.back().t);
    EXPECT_NE(e.err.find("Ende bei Zyklus " + std::to_string(d.ende) + " "), std::string::npos);
}

TEST(Treiber, StilleLaeufeUndUnsinnigeTimer) {
    // Nothing written: header, then only the end record.
    Stromdaten d;
    Ergebnis e = tune_lauf("still.sid", Kopf(), {0x60, 0, 0, 0x60}, {"-t", "1"}, &d);
    EXPECT_EQ(e.rc, 0);
    EXPECT_TRUE(d.ev.empty());
    EXPECT_EQ(d.ende, 985248u);

    // A CIA timer of latch 0 with its interrupt on: the run still ends on time.
    const std::vector<u8> code = {0xA9, 0x00, 0x8D, 0x04, 0xDC, 0x8D, 0x05, 0xDC,
                                  0xA9, 0x11, 0x8D, 0x0E, 0xDC, 0xA9, 0x81, 0x8D,
                                  0x0D, 0xDC, 0x60, 0xEE, 0x01, 0xD4, 0x60};
    Kopf k;
    k.play = 0x1013;
    // Bit 0 of speed puts song 1 on the CIA timer. init writes latch 0, then $11 to $DC0E to load
    // and start the timer.
    k.speed = 1;
    e = tune_lauf("schnell.sid", k, code, {"-t", "2", "--stat"}, &d);
    EXPECT_EQ(e.rc, 0);
    EXPECT_EQ(d.ende, 2u * 985248);
    // Calls at the frame rate would give about 200 writes in 2 s, so more than 10000 shows that
    // the timer drives play.
    EXPECT_GT(d.ev.size(), 10000u);

    // init that never returns and never enables interrupts.
    e = tune_lauf("ewig.sid", Kopf(), {0x4C, 0x00, 0x10}, {"-t", "100", "--stat"}, &d);
    EXPECT_EQ(e.rc, 0);
    EXPECT_NE(e.err.find("init kehrt nicht zurueck, 0 play-Aufrufe"), std::string::npos) << e.err;
    EXPECT_EQ(d.ende, 100u * 985248);
}

// ------------------------------------------------------------ processor test

std::string testprogramm(const std::string& name, const std::vector<u8>& bytes) {
    const std::string p = temp_pfad(name);
    datei_schreiben(p, bytes);
    return p;
}

TEST(Programm, Prozessortest) {
    // At $0400: X counts 0..255 over Y loops, stores $00 or $01 at $0200,
    // then loops to itself at $0410.
    const std::vector<u8> gut = {0xA0, 0x03, 0xA2, 0x00, 0xE8, 0xD0, 0xFD, 0x88, 0xD0, 0xF8,
                                 0xA9, 0x00, 0x8D, 0x00, 0x02, 0xEA, 0x4C, 0x10, 0x04};
    const std::string bin = testprogramm("gut.bin", gut);
    // zeilen are fragments that have to occur in stdout, since the speed printed there changes
    // from run to run. In the last case $0401 holds the operand 3 of LDY: a byte other than 0
    // counts as failure.
    struct Fall {
        std::vector<std::string> args;
        int rc;
        std::vector<std::string> zeilen;
    } faelle[] = {
        {{"--cputest", bin, "--laden", "$400"},
         0,
         {"19 Bytes ab $0400 geladen, Start $0400\n", "steht bei PC=$0410 nach "}},
        {{"--cputest", bin, "--laden", "1024", "--erfolg", "$0410", "--fehlerbyte", "0x200"},
         0,
         {"Erfolgsadresse $0410: erreicht\n", "Fehlerbyte $0200 = $00: bestanden\n"}},
        {{"--cputest", bin, "--laden", "$400", "--erfolg", "$3469"},
         1,
         {"Erfolgsadresse $3469: NICHT erreicht\n"}},
        {{"--cputest", bin, "--laden", "$400", "--fehlerbyte", "$0401"},
         1,
         {"Fehlerbyte $0401 = $03: FEHLER\n"}},
    };
    for (auto& f : faelle) {
        Ergebnis e = laufen(f.args);
        EXPECT_EQ(e.rc, f.rc) << e.out;
        for (auto& z : f.zeilen)
            EXPECT_NE(e.out.find(z), std::string::npos) << z << " in\n" << e.out;
    }
    // Per outer loop 515 instructions and 1286 cycles (the last BNE not
    // taken), plus LDY and the four closing instructions.
    Ergebnis e = laufen({"--cputest", bin, "--laden", "$400"});
    // Three loops give 1545 instructions and 3 * 1286 - 1 = 3857 cycles. LDY adds 1 and 2, and
    // LDA, STA, NOP and JMP add 4 and 11, which makes 1550 and 3870. The jump to itself counts
    // once.
    EXPECT_NE(e.out.find("nach 1550 Befehlen und 3870 Zyklen ("), std::string::npos) << e.out;
}

TEST(Prozessortest, FehlerbyteGesetztUndJam) {
    // STA $0200 with A=1, then JMP to itself; a second program jams.
    const std::string fehler =
        testprogramm("fehler.bin", {0xA9, 0x01, 0x8D, 0x00, 0x02, 0x4C, 0x05, 0x04});
    Ergebnis e = laufen({"--cputest", fehler, "--laden", "$400", "--fehlerbyte", "$0200"});
    EXPECT_EQ(e.rc, 1);
    EXPECT_NE(e.out.find("Fehlerbyte $0200 = $01: FEHLER\n"), std::string::npos);
    EXPECT_NE(e.out.find("steht bei PC=$0405 nach 3 Befehlen und 9 Zyklen"), std::string::npos)
        << e.out;

    const std::string jam = testprogramm("jam.bin", {0xEA, 0xEA, 0x02});
    e = laufen({"--cputest", jam, "--laden", "$400"});
    EXPECT_EQ(e.rc, 0);
    // Two NOPs take 4 cycles; the fetch of the jamming opcode counts as the fifth cycle but not as
    // an instruction, and PC stays on it.
    EXPECT_NE(e.out.find("steht bei PC=$0402 nach 2 Befehlen und 5 Zyklen ("), std::string::npos)
        << e.out;
    EXPECT_NE(e.out.find(" MHz) - JAM\n"), std::string::npos) << e.out;
    e = laufen({"--cputest", jam, "--laden", "$400", "--erfolg", "$0402"});
    EXPECT_EQ(e.rc, 0);

    const std::string gross = testprogramm("gross.bin", std::vector<u8>(16384, 0xEA));
    // From $F000 only 4096 bytes fit below the end of the 64 KiB address space; the rest of the
    // 16384 is cut off.
    e = laufen({"--cputest", gross, "--laden", "$F000", "--start", "$F000"});
    EXPECT_NE(e.out.find("4096 Bytes ab $F000 geladen, Start $F000\n"), std::string::npos) << e.out;

    // Default start $0400 with the load at 0; --spur lists the instructions.
    std::vector<u8> bild(0x403, 0);
    bild[0x400] = 0x4C;
    bild[0x401] = 0x00;
    bild[0x402] = 0x04;
    const std::string voll = testprogramm("voll.bin", bild);
    e = laufen({"--cputest", voll, "--spur", "5"});
    EXPECT_EQ(e.rc, 0);
    EXPECT_NE(e.out.find("1027 Bytes ab $0000 geladen, Start $0400\n"), std::string::npos);
    // Five lines are allowed, but the run stops after the first jump to itself, so just one
    // appears.
    EXPECT_EQ(e.err, "         0 0400  4C 00 04  A=00 X=00 Y=00 S=FF P=24 $01=37\n");
}

// ------------------------------------------------------------ sample tunes

std::vector<std::string> tunes() {
    std::vector<std::string> v;
    const std::string dir = std::string(LL_TESTDATA) + "/tunes";
    DIR* d = opendir(dir.c_str());
    if (!d) return v;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 4 && n.substr(n.size() - 4) == ".sid") v.push_back(dir + "/" + n);
    }
    closedir(d);
    std::sort(v.begin(), v.end());
    return v;
}

TEST(Tunes, SechzigSekundenJedesLied) {
    std::vector<std::string> liste = tunes();
    if (liste.empty()) GTEST_SKIP() << "Testdaten fehlen: " << LL_TESTDATA << "/tunes";
    for (const std::string& tune : liste) {
        SCOPED_TRACE(tune);
        Ergebnis info = laufen({tune, "--info"});
        ASSERT_EQ(info.rc, 0);
        const int songs = (int)json_zahl(info.out, "songs");
        for (int song = 1; song <= songs; song++) {
            SCOPED_TRACE("Lied " + std::to_string(song));
            const std::string bin = temp_pfad("lied.tre"), txt = temp_pfad("lied.txt");
            const std::string s = std::to_string(song);
            Ergebnis e = laufen({tune, "-s", s, "-t", "60", "--stat", "-o", bin});
            ASSERT_EQ(e.rc, 0) << e.err;
            EXPECT_NE(e.err.find(", init zurueck, "), std::string::npos) << e.err;
            EXPECT_EQ(e.err.find(" - JAM"), std::string::npos) << e.err;
            Stromdaten b = binaer_lesen(datei_lesen(bin));
            ASSERT_TRUE(b.ok);
            const u64 cps = json_zahl(b.json, "cps");
            EXPECT_EQ(b.ende, 60 * cps);
            EXPECT_NE(e.err.find("Ende bei Zyklus " + std::to_string(60 * cps) + " (60.0 s Lied)"),
                      std::string::npos);

            // Play calls per second: the frame rate for vertical-blank songs;
            // CIA songs run at the rate of the timer they program.
            size_t p = e.err.find(" play-Aufrufe");
            ASSERT_NE(p, std::string::npos);
            // The count stands between the last ", " before the word and the word itself. Divided
            // by the 60 s it gives about 50.1 for PAL and 59.8 for NTSC; the tolerance of 0.1
            // allows 6 calls over the run.
            size_t q = e.err.rfind(", ", p);
            const double rate = strtod(e.err.c_str() + q + 2, nullptr) / 60.0;
            if (b.json.find("\"speed\":\"vbi\"") != std::string::npos) {
                EXPECT_NEAR(rate, cps == 985248 ? 985248.0 / 19656 : 1022727.0 / 17095, 0.1)
                    << e.err;
            } else {
                EXPECT_GT(rate, 10.0) << e.err;
                EXPECT_LT(rate, 1000.0) << e.err;
            }

            // SID writes on every chip the header names.
            const std::string sids = b.json.substr(b.json.find("\"sids\":["));
            // The search stops at the first ], so commas of later fields do not count; one comma
            // inside the list means two chips.
            const int chips = 1 + (int)std::count(sids.begin(), sids.begin() + sids.find(']'), ',');
            std::set<int> gesehen;
            u64 vorher = 0;
            for (auto& x : b.ev) {
                gesehen.insert(x.addr / 32);
                EXPECT_LE(x.addr % 32, 24);
                EXPECT_GE(x.t, vorher);
                vorher = x.t;
            }
            EXPECT_EQ((int)gesehen.size(), chips);

            // The text form carries the same events.
            Ergebnis et = laufen({tune, "-s", s, "-t", "60", "--text", "-o", txt});
            ASSERT_EQ(et.rc, 0);
            Stromdaten t = text_lesen(datei_lesen(txt));
            ASSERT_TRUE(t.ok);
            EXPECT_EQ(t.json, b.json);
            EXPECT_EQ(t.ende, b.ende);
            EXPECT_TRUE(t.ev == b.ev);

            // A late start begins with the register dump of every chip.
            Ergebnis ea = laufen({tune, "-s", s, "--ab", "30", "-t", "40", "-o", bin});
            ASSERT_EQ(ea.rc, 0);
            Stromdaten a = binaer_lesen(datei_lesen(bin));
            ASSERT_TRUE(a.ok);
            ASSERT_EQ(a.start, 30 * cps);
            EXPECT_EQ(a.ende, 40 * cps);
            // This has to be an assertion that ends the test, because the indexing below and the
            // start of rest need at least 25 entries per chip.
            ASSERT_GE(a.ev.size(), 25u * chips);
            for (int c = 0; c < chips; c++)
                for (int r = 0; r < 25; r++) {
                    // Dump entries lie 25 apart per chip but addresses 32 apart: register 4 of the
                    // second chip is entry 29 with address 36.
                    EXPECT_EQ(a.ev[c * 25 + r].t, a.start);
                    EXPECT_EQ(a.ev[c * 25 + r].addr, c * 32 + r);
                }
            // Its events after the dump are those of the full run in the window.
            std::vector<Ereignis> fenster;
            for (auto& x : b.ev)
                if (x.t >= a.start) fenster.push_back(x);
            std::vector<Ereignis> rest(a.ev.begin() + 25 * chips, a.ev.end());
            // fenster runs on to 60 s and rest ends at 40 s, so fenster is cut to the length of
            // rest. If rest were longer, the lengths would differ and the comparison would fail.
            EXPECT_TRUE(std::equal(rest.begin(), rest.end(), fenster.begin(),
                                   fenster.begin() + std::min(rest.size(), fenster.size())));
        }
    }
}

// Unlike kleine_psid this leaves the play address alone. init is set to $1000, where the default
// load address puts the code. Header and arguments come as copies, so the caller's stay unchanged.
// The output is parsed as a binary stream, so args must not ask for --text when strom is given.
Ergebnis tune_lauf(const std::string& name, Kopf k, const std::vector<u8>& code,
                   std::vector<std::string> args, Stromdaten* strom) {
    k.init = 0x1000;
    k.data = code;
    const std::string p = temp_pfad(name);
    datei_schreiben(p, psid_bauen(k));
    const std::string aus = temp_pfad(name + ".tre");
    args.insert(args.begin(), p);
    args.push_back("-o");
    args.push_back(aus);
    Ergebnis e = laufen(args);
    if (strom) *strom = binaer_lesen(datei_lesen(aus));
    return e;
}

} // namespace
