// The kernel ROM on the real machine: boot screen, keyboard layout, the
// prompt's commands, the loader, modules and recovery from bad programs.
#include "rechner.h"
#include "talviren.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

TEST(Kern, BootShowsBannerMemoryDrivesAndPrompt) {
    Rechner r;
    ASSERT_NE(r.m, nullptr);
    r.bilder(30);
    EXPECT_EQ(r.zeile(0), "TALVIREN 816  -  Systemkern 1.0") << r.bild();
    EXPECT_EQ(r.zeile(1), "65C816 mit 8 MHz, 256 KB RAM, 16 MB SD-RAM");
    EXPECT_EQ(r.zeile(2), "Laufwerk 0: leer");
    EXPECT_TRUE(r.prompt_am_ende()) << r.bild();
    // The text layer is set up: layer 0 in 80-column text mode over the screen.
    EXPECT_EQ(r.m->vid.vregs[0x00], 1);
    EXPECT_EQ(r.m->vid.vregs[0x01] & 1, 1);
}

// The banner's first glyph on the screen: 'T' in yellow on navy, pixel for
// pixel, as the text layer draws the kernel's font.
TEST(Kern, BootScreenPixelsShowTheFont) {
    Rechner r;
    r.bilder(30);
    const uint32_t gelb = 0xFFFFFF55, blau = 0xFF112255;
    const char* T[8] = {".######.", "...##...", "...##...", "...##...",
                        "...##...", "...##...", "...##...", "........"};
    // The glyph sits in the top left corner and a framebuffer row is 640 pixels, so pixel (3, 1)
    // is framebuf[643], where T[1][3] is '#' and yellow is expected.
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            EXPECT_EQ(r.m->framebuf[y * 640 + x], T[y][x] == '#' ? gelb : blau)
                << "x=" << x << " y=" << y;
    // Below the text everything is the background colour.
    EXPECT_EQ(r.m->framebuf[239 * 640 + 639], blau);
}

TEST(Kern, BootWithoutSdramSaysSo) {
    Rechner r(false);
    r.bilder(30);
    EXPECT_EQ(r.zeile(1), "65C816 mit 8 MHz, 256 KB RAM, kein SD-RAM");
}

TEST(Kern, MountedDriveShowsSectorsAndProtection) {
    // mkstemp replaces the XXXXXX in place, so this must be a writable array; afterwards it holds
    // the real name that m_mount and unlink need.
    char pfad[] = "/tmp/kern_test_XXXXXX";
    int fd = mkstemp(pfad);
    ASSERT_GE(fd, 0);
    // 512 * 2880 = 1474560 zero bytes; the 2880 sectors expected on the boot screen follow from
    // this file size.
    std::vector<char> null(512 * 2880);
    ASSERT_EQ(write(fd, null.data(), null.size()), ssize_t(null.size()));
    close(fd);
    Rechner r;
    ASSERT_TRUE(m_mount(r.m, 1, pfad));
    // The reset comes after the mount, so the boot that prints row 3 runs with the image already
    // in drive 1.
    m_reset(r.m, false);
    r.bilder(30);
    EXPECT_EQ(r.zeile(3), "Laufwerk 1: 2880 Sektoren") << r.bild();
    unlink(pfad);
}

TEST(Kern, GermanLayoutWithShiftAndAltGr) {
    Rechner r;
    r.bilder(30);
    // The prompt's row is looked up before typing, because the check at the end compares that
    // whole row.
    int row = r.finde(">");
    r.taste(0x35);    // z (the key right of T)
    r.taste(0x1A);    // y
    r.taste(0x52, 1); // Ä
    r.taste(0x4C);    // ö
    r.taste(0x4E);    // ß
    r.taste(0x3D, 1); // /
    // The same key as the line before: modifier 1 is Shift and gives '/', 2 is AltGr and gives
    // '{'.
    r.taste(0x3D, 2); // {
    r.taste(0x15, 2); // @
    r.taste(0x16, 1); // !
    std::string z = r.zeile(row);
    // The screen row holds Latin-1 bytes, one per character, so the umlauts and ß are written as
    // single escapes.
    EXPECT_EQ(z, std::string("> zy\xC4\xF6\xDF/{@!")) << r.bild();
}

TEST(Kern, LineEditingWithCursorKeysAndBackspace) {
    Rechner r;
    r.bilder(30);
    int row = r.finde(">");
    r.tippe("abc");
    r.taste(0x6B, 0, true); // left
    r.taste(0x6B, 0, true); // left
    r.tippe("x");           // a x b c
    // After the two lefts the cursor stands between a and b, so the line is "axbc" with the cursor
    // behind x. Backspace makes it "abc", End and d make "abcd", Home and Delete leave "bcd".
    r.taste(0x66);          // backspace removes x
    r.taste(0x69, 0, true); // end
    r.tippe("d");
    r.taste(0x6C, 0, true); // home
    r.taste(0x71, 0, true); // delete removes a
    EXPECT_EQ(r.zeile(row), "> bcd") << r.bild();
}

TEST(Kern, HelpAndUnknownCommand) {
    Rechner r;
    r.bilder(30);
    // No frames are run between typing and checking, so the test relies on tippe to let the kernel
    // finish the line.
    r.tippe("hilfe\n");
    EXPECT_GE(r.finde("Befehle:"), 0) << r.bild();
    EXPECT_GE(r.finde("  ZEIGE [adresse]"), 0);
    r.tippe("quatsch\n");
    EXPECT_GE(r.finde("Unbekannter Befehl. HILFE zeigt die Befehle."), 0) << r.bild();
    EXPECT_TRUE(r.prompt_am_ende());
}

TEST(Kern, ZeigeDumpsMemoryInHex) {
    Rechner r;
    r.bilder(30);
    const uint8_t bytes[] = {0x41, 0x42, 0x00, 0xFF};
    // Bank 1, offset $2000 is the linear address 0x12000 in ram.
    memcpy(r.m->ram + 0x12000, bytes, sizeof bytes);
    r.tippe("zeige 01:2000\n");
    int row = r.finde("01:2000  ");
    ASSERT_GE(row, 0) << r.bild();
    // 21 characters are the address with two spaces (9) and four bytes of three characters each
    // (12).
    EXPECT_EQ(r.zeile(row).substr(0, 21), "01:2000  41 42 00 FF ");
    // The 16 hex bytes end at column 57 (9 + 48) and the text column starts at 58. The bytes 00
    // and FF appear there as dots.
    EXPECT_EQ(r.zeile(row).substr(58, 4), "AB..");
    // 01:2070 is the eighth row of 16 bytes, so one command shows at least 128 bytes.
    EXPECT_GE(r.finde("01:2070"), 0);
}

TEST(Kern, ClockShowsTheLatchedTime) {
    Rechner r;
    r.bilder(30);
    r.tippe("uhr\n");
    int row = r.finde("Uhr: 20");
    ASSERT_GE(row, 0) << r.bild();
    // The time differs from run to run, so only the length is compared: 24 characters with date
    // and time at full width.
    EXPECT_EQ(r.zeile(row).size(), strlen("Uhr: 2026-12-20 21:33:43"));
}

TEST(Kern, ProgramWithStartFlagRunsAndReturnsToPrompt) {
    Rechner r;
    r.bilder(30);
    ASSERT_TRUE(m_load_program(r.m, FIX_DIR "/hallo_start.tal"));
    r.bilder(10);
    EXPECT_GE(r.finde("Programm gestartet bei $00:0800"), 0) << r.bild();
    EXPECT_GE(r.finde("HALLO VOM PROGRAMM"), 0);
    EXPECT_GE(r.finde("Programm beendet."), 0);
    EXPECT_TRUE(r.prompt_am_ende()) << r.bild();
    // The program leaves 0x4D here, which proves that it ran independently of the text on the
    // screen.
    EXPECT_EQ(r.m->ram[0x7000], 0x4D);
    // The kernel acknowledged the loader.
    EXPECT_EQ(r.m->post.loaded, 0);
    EXPECT_EQ(r.m->post.start, 0);
}

TEST(Kern, ProgramWithoutStartFlagIsReportedNotStartedThenStartedByHand) {
    Rechner r;
    r.bilder(30);
    ASSERT_TRUE(m_load_program(r.m, FIX_DIR "/hallo.tal"));
    r.bilder(5);
    int row = r.finde("Programm geladen nach $00:0800, ");
    ASSERT_GE(row, 0) << r.bild();
    EXPECT_NE(r.zeile(row).find(" Bytes, ohne Startmarke."), std::string::npos);
    // finde returns -1 for text that is not on the screen. Together with the untouched byte at
    // $7000 this shows that loading alone ran nothing.
    EXPECT_EQ(r.finde("HALLO"), -1);
    EXPECT_EQ(r.m->ram[0x7000], 0);
    r.tippe("start 800\n");
    EXPECT_GE(r.finde("HALLO VOM PROGRAMM"), 0) << r.bild();
    EXPECT_TRUE(r.prompt_am_ende());
}

TEST(Kern, StartWithoutAddressComplains) {
    Rechner r;
    r.bilder(30);
    r.tippe("start\n");
    EXPECT_GE(r.finde("Adresse fehlt."), 0) << r.bild();
}

// The module image is the program without its TAL header, for bank $40.
std::string modul_datei(const char* name) {
    size_t n = 0;
    uint8_t* tal = fread_all(FIX_DIR "/modul.tal", &n);
    EXPECT_NE(tal, nullptr);
    std::string pfad = std::string("/tmp/") + name;
    FILE* f = fopen(pfad.c_str(), "wb");
    fwrite(tal + 16, 1, n - 16, f);
    fclose(f);
    free(tal);
    return pfad;
}

TEST(Kern, ModuleStartsFromBank40) {
    std::string pfad = modul_datei("kern_test_a.mod");
    Rechner r;
    // The module goes in before the first frame, so the kernel finds it while booting.
    ASSERT_TRUE(m_insert_module(r.m, pfad.c_str()));
    r.bilder(30);
    EXPECT_GE(r.finde("Modul wird gestartet."), 0) << r.bild();
    EXPECT_GE(r.finde("HALLO VOM PROGRAMM"), 0);
    EXPECT_EQ(r.m->ram[0x7000], 0x4D);
    EXPECT_TRUE(r.prompt_am_ende());
    m_eject_module(r.m);
    unlink(pfad.c_str());
    // A save file may lie beside the module under the same base name; if there is none, unlink
    // just fails without effect.
    unlink("/tmp/kern_test_a.sav");
}

TEST(Kern, ModuleDoesNotStartWithNoModuleStart) {
    std::string pfad = modul_datei("kern_test_b.mod");
    Rechner r;
    // Set before the first frame, since the kernel decides about the module during boot.
    r.m->no_module_start = 1;
    ASSERT_TRUE(m_insert_module(r.m, pfad.c_str()));
    r.bilder(30);
    EXPECT_EQ(r.finde("Modul wird gestartet."), -1) << r.bild();
    EXPECT_EQ(r.m->ram[0x7000], 0);
    EXPECT_TRUE(r.prompt_am_ende());
    m_eject_module(r.m);
    unlink(pfad.c_str());
    unlink("/tmp/kern_test_b.sav");
}

TEST(Kern, ProgramWithStackInDisorderGetsThePromptBack) {
    Rechner r;
    r.bilder(30);
    ASSERT_TRUE(m_load_program(r.m, FIX_DIR "/unordnung.tal"));
    r.bilder(10);
    EXPECT_EQ(r.m->ram[0x7001], 0x55);
    EXPECT_GE(r.finde("Programm beendet."), 0) << r.bild();
    EXPECT_TRUE(r.prompt_am_ende());
    // A prompt on the screen alone would not show that the kernel still works, so one more command
    // has to run after the bad program.
    r.tippe("info\n");
    EXPECT_GE(r.finde("Modul: keines"), 0) << r.bild();
}

TEST(Kern, RandomProgramNeverCrashesAndColdResetRecovers) {
    char pfad[] = "/tmp/kern_test_zufall_XXXXXX";
    int fd = mkstemp(pfad);
    ASSERT_GE(fd, 0);
    // TAL header, little-endian: bytes 4 to 6 are the load address $00:0800, byte 7 is the start
    // flag, and bytes 12 to 15 are the length 0x1000 = 4096, which must match the size of daten.
    uint8_t kopf[16] = {'T', 'A', 'L', 1, 0x00, 0x08, 0x00, 1, 0, 0, 0, 0, 0, 0x10, 0, 0};
    std::vector<uint8_t> daten(4096);
    uint32_t x = 12345;
    for (auto& b : daten) {
        // A fixed seed gives the same program in every run, so a failure can be repeated. The
        // product wraps at 32 bits, and bits 16 to 23 are used because the low bits repeat
        // quickly. The first step gives x = 3554416254 and the byte 0xDC.
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    ASSERT_EQ(write(fd, kopf, 16), 16);
    ASSERT_EQ(write(fd, daten.data(), daten.size()), ssize_t(daten.size()));
    close(fd);
    Rechner r;
    r.bilder(30);
    ASSERT_TRUE(m_load_program(r.m, pfad));
    // Nothing is checked after these frames, as random code may leave any screen; the emulator
    // only has to return from them. The cold reset must then bring back the full boot screen.
    r.bilder(60);
    m_reset(r.m, true);
    r.bilder(30);
    EXPECT_EQ(r.zeile(0), "TALVIREN 816  -  Systemkern 1.0");
    EXPECT_TRUE(r.prompt_am_ende()) << r.bild();
    unlink(pfad);
}

TEST(Kern, DosRomWritesAndReadsSectors) {
    char pfad[] = "/tmp/kern_test_dos_XXXXXX";
    int fd = mkstemp(pfad);
    ASSERT_GE(fd, 0);
    std::vector<char> null(512 * 20);
    ASSERT_EQ(write(fd, null.data(), null.size()), ssize_t(null.size()));
    close(fd);
    Rechner r;
    ASSERT_TRUE(m_mount(r.m, 1, pfad));
    r.bilder(30);
    ASSERT_TRUE(m_load_program(r.m, FIX_DIR "/dos.tal"));
    r.bilder(10);
    EXPECT_TRUE(r.prompt_am_ende()) << r.bild();
    EXPECT_EQ(r.m->ram[0x7010], 0) << "a call failed";
    EXPECT_EQ(r.m->ram[0x7011], 1) << "reading past the end must fail";
    // The pattern repeats every 256 bytes because i ^ 0x5A is cut to a byte. ASSERT stops at the
    // first wrong byte instead of reporting up to 1024.
    for (int i = 0; i < 1024; i++) ASSERT_EQ(r.m->ram[0x15000 + i], uint8_t(i ^ 0x5A)) << i;
    // The sectors reached the host file at their place.
    FILE* f = fopen(pfad, "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> bild(512 * 20);
    ASSERT_EQ(fread(bild.data(), 1, bild.size(), f), bild.size());
    fclose(f);
    // Sectors 5 and 6 hold the data, bytes 2560 to 3583. The zero bytes directly before and after
    // show that the write did not spill over at either edge.
    EXPECT_EQ(bild[5 * 512 - 1], 0);
    EXPECT_EQ(bild[5 * 512], 0x5A);
    EXPECT_EQ(bild[5 * 512 + 1023], uint8_t(1023 ^ 0x5A));
    EXPECT_EQ(bild[7 * 512], 0);
    unlink(pfad);
}

} // namespace
