// Drive 3 end to end: the kernel's prompt commands and dos.rom's file calls
// with the real DAZUD service and Python, through the service bridge, on a
// fresh service folder per test; and the end of song.rom's music with
// everything the service ran for it.
#include "dienst.h"
#include "rechner.h"
#include "talviren.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Uhr = std::chrono::steady_clock;

std::string lesen(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void schreiben(const std::string& p, const std::string& inhalt) {
    std::ofstream f(p, std::ios::binary);
    f << inhalt;
}

bool gibt_es(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

std::string neuer_ordner() {
    const char* basis = getenv("TMPDIR");
    std::string muster = std::string(basis && *basis ? basis : "/tmp") + "/laufwerk3-XXXXXX";
    std::vector<char> b(muster.begin(), muster.end());
    b.push_back(0);
    return mkdtemp(b.data()) ? std::string(b.data()) : std::string();
}

void entfernen(const std::string& p) {
    std::string cmd = "rm -rf '" + p + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "%s nicht entfernt\n", p.c_str());
}

// Latin-1 text as UTF-8 (the host names of the service).
std::string utf8(const std::string& latin1) {
    std::string s;
    for (unsigned char c : latin1) {
        if (c < 0x80)
            s += char(c);
        else {
            s += char(0xC0 | c >> 6);
            s += char(0x80 | (c & 0x3F));
        }
    }
    return s;
}

// A pseudo-random block that shows any moved or lost byte.
std::string muster(size_t n, uint32_t x) {
    std::string s(n, 0);
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 16);
    }
    return s;
}

// The machine at its prompt with or without the service.
struct Laufwerk3 : Rechner {
    std::string ordner, files;
    bool laeuft = false;

    explicit Laufwerk3(bool mit_dienst = true) {
        ordner = neuer_ordner();
        files = ordner + "/files";
        bilder(30);
        if (!mit_dienst) return;
        char err[2048];
        if (dienst_start(m, DIENST_SKRIPT, ordner.c_str(), PYTHON3, 0, err, sizeof err) != 0) {
            ADD_FAILURE() << err;
            return;
        }
        laeuft = true;
        // Ready once the service has set up the window.
        auto ende = Uhr::now() + std::chrono::seconds(20);
        while (m->window[0x11] != 1 && Uhr::now() < ende) {
            bilder(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(m->window[0x11], 1) << "the service did not set up the window";
    }
    ~Laufwerk3() {
        if (laeuft) dienst_stop(m);
        if (!ordner.empty()) entfernen(ordner);
    }

    // One frame; then, as the headless runner does, no further frame while
    // a request waits for its answer (at most 3 s of host time, once per
    // request), so the kernel's limit in machine time holds against a
    // service that answers in real time.
    uint8_t ausgewartet = 0;
    void bild_wie_laeufer() {
        m_frame(m);
        const uint8_t nr = m->window[0];
        if (!laeuft || nr == 0 || nr == m->window[1] || nr == ausgewartet) return;
        auto ende = Uhr::now() + std::chrono::milliseconds(3000);
        while (m->window[0] == nr && m->window[1] != nr && Uhr::now() < ende)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (m->window[1] != nr) ausgewartet = nr;
    }
    // Types the line, Return, and runs frames until the prompt is back (at
    // most 60 s of host time, for a loaded machine); returns the screen.
    std::string befehl(const std::string& zeile) {
        bilder(2);
        tippe(zeile + "\n");
        auto ende = Uhr::now() + std::chrono::seconds(60);
        while (!prompt_am_ende() && Uhr::now() < ende) bild_wie_laeufer();
        EXPECT_TRUE(prompt_am_ende())
            << "no prompt after: " << zeile << "\n"
            << bild() << "PC " << std::hex << int(m->cpu.PBR) << ":" << m->cpu.PC << ", request "
            << int(m->window[0]) << " answer " << int(m->window[1]);
        return bild();
    }
    // The rows from the last echo of the command line on, without the prompt.
    std::string ausgabe(const std::string& zeile) {
        std::string b = befehl(zeile);
        int von = -1;
        for (int r = 0; r < 30; r++)
            if (this->zeile(r) == "> " + zeile) von = r;
        std::string s;
        for (int r = von + 1; von >= 0 && r < 30; r++) {
            std::string z = this->zeile(r);
            if (z == ">") break;
            s += z + "\n";
        }
        return s;
    }
    std::string datei(const std::string& name) { return lesen(files + "/" + utf8(name)); }
};

// The German texts of the statuses, as the service module writes them.
std::vector<std::string> status_texte() {
    std::string py = lesen(FENSTER_PY);
    std::vector<std::string> t;
    std::regex zeile(R"(ST_[A-Z0-9_]+: \"([^\"]+)\",)");
    for (std::sregex_iterator i(py.begin(), py.end(), zeile), e; i != e; ++i) t.push_back((*i)[1]);
    return t;
}

TEST(Laufwerk3, EveryStatusPrintsItsGermanText) {
    std::vector<std::string> texte = status_texte();
    ASSERT_GE(texte.size(), 17u);
    Laufwerk3 r(false);
    ASSERT_TRUE(m_load_program(r.m, FIX_DIR "/meldungen.tal"));
    r.bilder(10);
    int z = r.finde(texte[0]);
    ASSERT_GE(z, 0) << r.bild();
    for (size_t i = 0; i < texte.size(); i++) EXPECT_EQ(r.zeile(z + int(i)), texte[i]);
    EXPECT_EQ(r.zeile(z + int(texte.size())), "Status -" + std::to_string(texte.size() + 1));
    EXPECT_EQ(r.zeile(z + int(texte.size()) + 1), "Status 5");
}

TEST(Laufwerk3, HelpListsTheDriveCommands) {
    Laufwerk3 r(false);
    std::string b = r.befehl("hilfe");
    for (const char* w :
         {"  VERZEICHNIS [muster]", "  LADE \"name\" [adresse]", "  SPEICHERE \"name\" von bis",
          "  LOESCHE \"name\"", "  UMBENENNE \"alt\" \"neu\"", "  LAUFWERK", "  ZEIGE [adresse]"})
        EXPECT_NE(b.find(w), std::string::npos) << w << "\n" << b;
}

// Wrong arguments are refused before the service is asked.
TEST(Laufwerk3, BadArgumentsGiveClearMessages) {
    struct {
        const char* zeile;
        const char* meldung;
    } faelle[] = {
        {"lade", "Name fehlt"},
        {"lade \"\"", "Name fehlt"},
        {"lade \"offen", "Name fehlt"},
        {"lade \"a\" 2000 9", "Unerwartete Angabe"},
        {"speichere \"a\" 2000", "Adressen fehlen"},
        {"speichere \"a\" 3000 2000", "Endadresse liegt vor der Anfangsadresse"},
        {"speichere \"a\" c000 c100", "nicht erlaubt"},
        {"speichere \"a\" fd:0000 fd:0010", "nicht erlaubt"},
        {"umbenenne \"a\"", "Zwei Namen erwartet"},
        {"loesche", "Name fehlt"},
    };
    Laufwerk3 r(false);
    for (auto& f : faelle) {
        std::string a = r.ausgabe(f.zeile);
        EXPECT_NE(a.find(f.meldung), std::string::npos) << f.zeile << " -> " << a;
        r.befehl("leer");
    }
}

TEST(Laufwerk3, WithoutServiceDriveThreeIsOffAndSaysWhy) {
    Laufwerk3 r(false);
    std::string a = r.ausgabe("laufwerk");
    EXPECT_NE(a.find("Laufwerk 0: leer"), std::string::npos) << a;
    EXPECT_NE(a.find("Laufwerk 3: aus (kein Dienst)"), std::string::npos) << a;
    a = r.ausgabe("verzeichnis");
    EXPECT_NE(a.find("kein Dienst"), std::string::npos) << a;
    a = r.ausgabe("lade \"x\" 2000");
    EXPECT_NE(a.find("\"x\": kein Dienst"), std::string::npos) << a;
}

// The hex part of the ZEIGE rows of the last command (16 bytes a row).
std::string hex_der_ausgabe(const std::string& a) {
    std::string h;
    std::istringstream in(a);
    for (std::string z; std::getline(in, z);)
        if (z.size() >= 57 && z[2] == ':') h += z.substr(9, 48) + "\n";
    return h;
}

TEST(Laufwerk3, SaveListLoadElsewhereAndShowTheSameBytes) {
    Laufwerk3 r;
    ASSERT_TRUE(r.laeuft);
    std::string probe = muster(300, 7);
    memcpy(r.m->ram + 0x12000, probe.data(), probe.size());
    std::string a = r.ausgabe("speichere \"probe.bin\" 1:2000 1:212b");
    EXPECT_NE(a.find("Gespeichert: 300 Bytes von $01:2000 bis $01:212B."), std::string::npos) << a;
    // A TAL file with the range as its data.
    std::string f = r.datei("probe.bin");
    ASSERT_EQ(f.size(), 316u);
    EXPECT_EQ(f.substr(0, 8), std::string("TAL\x01\x00\x20\x01\x00", 8));
    EXPECT_EQ(f.substr(12, 4), std::string("\x2C\x01\x00\x00", 4));
    EXPECT_EQ(f.substr(16), probe);

    a = r.ausgabe("verzeichnis");
    EXPECT_NE(a.find("       316  probe.bin\n1 Eintrag"), std::string::npos) << a;

    a = r.ausgabe("lade \"probe.bin\" 2:3000");
    EXPECT_NE(a.find("Geladen nach $02:3000, 300 Bytes."), std::string::npos) << a;
    EXPECT_EQ(std::string((char*)r.m->ram + 0x23000, 300), probe);
    std::string vorher = hex_der_ausgabe(r.ausgabe("zeige 1:2000"));
    std::string nachher = hex_der_ausgabe(r.ausgabe("zeige 2:3000"));
    EXPECT_EQ(vorher.size(), 8u * 49);
    EXPECT_EQ(vorher, nachher);

    // Without an address the header's place counts, and --run's loader
    // reads the same file.
    memset(r.m->ram + 0x12000, 0, 300);
    a = r.ausgabe("lade \"probe.bin\"");
    EXPECT_NE(a.find("Geladen nach $01:2000, 300 Bytes."), std::string::npos) << a;
    EXPECT_EQ(std::string((char*)r.m->ram + 0x12000, 300), probe);
    memset(r.m->ram + 0x12000, 0, 300);
    ASSERT_TRUE(m_load_program(r.m, (r.files + "/probe.bin").c_str()));
    EXPECT_EQ(std::string((char*)r.m->ram + 0x12000, 300), probe);
}

TEST(Laufwerk3, TalFileWithStartFlagStartsAfterLoading) {
    Laufwerk3 r;
    ASSERT_TRUE(r.laeuft);
    std::string tal = lesen(FIX_DIR "/hallo_start.tal");
    ASSERT_GT(tal.size(), 16u);
    schreiben(r.files + "/hallo.tal", tal);
    std::string a = r.ausgabe("lade \"hallo.tal\"");
    EXPECT_NE(a.find("Programm gestartet bei $00:0800"), std::string::npos) << a;
    EXPECT_NE(a.find("HALLO VOM PROGRAMM"), std::string::npos) << a;
    EXPECT_NE(a.find("Programm beendet."), std::string::npos) << a;
}

TEST(Laufwerk3, RenameAndDelete) {
    Laufwerk3 r;
    ASSERT_TRUE(r.laeuft);
    schreiben(r.files + "/alt.txt", "eins");
    schreiben(r.files + "/da.txt", "zwei");
    std::string a = r.ausgabe("umbenenne \"alt.txt\" \"neu.txt\"");
    EXPECT_NE(a.find("Umbenannt."), std::string::npos) << a;
    EXPECT_FALSE(gibt_es(r.files + "/alt.txt"));
    EXPECT_EQ(r.datei("neu.txt"), "eins");
    a = r.ausgabe("umbenenne \"neu.txt\" \"da.txt\"");
    EXPECT_NE(a.find("\"neu.txt\": existiert schon"), std::string::npos) << a;
    EXPECT_EQ(r.datei("da.txt"), "zwei");
    a = r.ausgabe("loesche \"neu.txt\"");
    EXPECT_NE(a.find("Gel\xF6scht."), std::string::npos) << a;
    EXPECT_FALSE(gibt_es(r.files + "/neu.txt"));
    a = r.ausgabe("loesche \"neu.txt\"");
    EXPECT_NE(a.find("\"neu.txt\": nicht gefunden"), std::string::npos) << a;
    // A folder is listed first, as a folder, and deleted when empty.
    mkdir((r.files + "/sub").c_str(), 0755);
    a = r.ausgabe("verzeichnis");
    EXPECT_NE(a.find("  <Ordner>  sub\n         4  da.txt\n2 Eintr\xE4ge"), std::string::npos) << a;
    a = r.ausgabe("loesche \"sub\"");
    EXPECT_NE(a.find("Gel\xF6scht."), std::string::npos) << a;
    EXPECT_FALSE(gibt_es(r.files + "/sub"));
}

TEST(Laufwerk3, GermanLettersInNamesRoundTrip) {
    Laufwerk3 r;
    ASSERT_TRUE(r.laeuft);
    std::string probe = muster(256, 3);
    memcpy(r.m->ram + 0x2000, probe.data(), probe.size());
    const std::string name =
        "Gr\xFC\xDF"
        "e \xC4\xD6\xDC\xE4\xF6.bin"; // Grüße ÄÖÜäö.bin
    std::string a = r.ausgabe("speichere \"" + name + "\" 2000 20ff");
    EXPECT_NE(a.find("Gespeichert: 256 Bytes"), std::string::npos) << a;
    // On the host the name is UTF-8.
    EXPECT_EQ(r.datei(name).substr(16), probe);
    schreiben(r.files + "/" +
                  utf8("Ma\xDF"
                       "e.txt"),
              "abc");
    a = r.ausgabe("verzeichnis");
    EXPECT_NE(a.find("       272  " + name), std::string::npos) << a;
    EXPECT_NE(a.find("         3  Ma\xDF"
                     "e.txt"),
              std::string::npos)
        << a;
    a = r.ausgabe(
        "lade \"Ma\xDF"
        "e.txt\" 3000");
    EXPECT_NE(a.find("Geladen nach $00:3000, 3 Bytes."), std::string::npos) << a;
    EXPECT_EQ(std::string((char*)r.m->ram + 0x3000, 3), "abc");
    a = r.ausgabe("umbenenne \"" + name +
                  "\" \"\xFC"
                  "ber.bin\"");
    EXPECT_NE(a.find("Umbenannt."), std::string::npos) << a;
    EXPECT_EQ(r.datei("\xFC"
                      "ber.bin")
                  .substr(16),
              probe);
}

TEST(Laufwerk3, OneMegabyteLoadsIntoSdramAndSavesBackByteForByte) {
    Laufwerk3 r;
    ASSERT_TRUE(r.laeuft);
    std::string gross = muster(1 << 20, 11);
    schreiben(r.files + "/gross.bin", gross);
    std::string a = r.ausgabe("lade \"gross.bin\" 10:0000");
    // A dot for every 256 KB shows the progress.
    EXPECT_NE(a.find("....\nGeladen nach $10:0000, 1048576 Bytes."), std::string::npos) << a;
    ASSERT_TRUE(r.m->sdram);
    EXPECT_TRUE(std::string((char*)r.m->sdram + 0x100000, 1 << 20) == gross);
    a = r.ausgabe("speichere \"zurueck.tal\" 10:0000 1f:ffff");
    EXPECT_NE(a.find("Gespeichert: 1048576 Bytes von $10:0000 bis $1F:FFFF."), std::string::npos)
        << a;
    std::string zurueck = r.datei("zurueck.tal");
    ASSERT_EQ(zurueck.size(), (1u << 20) + 16);
    EXPECT_TRUE(zurueck.substr(16) == gross);
    // No temporary file is left beside it.
    a = r.ausgabe("verzeichnis");
    EXPECT_NE(a.find("2 Eintr\xE4ge"), std::string::npos) << a;
}

// Each failure of the service reaches the screen as its German text.
TEST(Laufwerk3, ServiceFailuresShowTheirTexts) {
    Laufwerk3 r;
    ASSERT_TRUE(r.laeuft);
    mkdir((r.files + "/ordner").c_str(), 0755);
    schreiben(r.files + "/ordner/drin.txt", "x");
    schreiben(r.files + "/klein.bin", "1234");
    schreiben(r.files + "/.versteckt", "geheim");
    { // 17 MB without the disk space: a sparse file
        FILE* f = fopen((r.files + "/riesig.bin").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fseek(f, 17 << 20, SEEK_SET);
        fputc(0, f);
        fclose(f);
    }
    struct {
        const char* zeile;
        const char* meldung;
    } faelle[] = {
        {"lade \"fehlt.bin\" 2000", "\"fehlt.bin\": nicht gefunden"},
        {"lade \"../dazud.log\" 2000", "\"../dazud.log\": Name nicht erlaubt"},
        {"lade \"/etc/passwd\" 2000", "\"/etc/passwd\": Name nicht erlaubt"},
        {"lade \".versteckt\" 2000", "\".versteckt\": Name nicht erlaubt"},
        {"lade \"ordner\" 2000", "\"ordner\": ist ein Ordner"},
        {"loesche \"ordner\"", "\"ordner\": Ordner nicht leer"},
        {"lade \"riesig.bin\" 10:0000", "\"riesig.bin\": zu gross"},
        {"lade \"klein.bin\" c000", "nicht erlaubt"},
        {"lade \"klein.bin\"", "Keine TAL-Datei: Adresse fehlt."},
        {"umbenenne \"klein.bin\" \"ordner/../../x\"", "Name nicht erlaubt"},
    };
    for (auto& f : faelle) {
        std::string a = r.ausgabe(f.zeile);
        EXPECT_NE(a.find(f.meldung), std::string::npos) << f.zeile << " -> " << a;
        r.befehl("leer");
    }
    EXPECT_EQ(r.datei("klein.bin"), "1234");
    if (geteuid() != 0) { // root writes into read-only folders
        chmod(r.files.c_str(), 0555);
        std::string a = r.ausgabe("speichere \"neu.bin\" 2000 2001");
        EXPECT_NE(a.find("\"neu.bin\": schreibgeschuetzt"), std::string::npos) << a;
        chmod(r.files.c_str(), 0755);
    }
}

TEST(Laufwerk3, LongListingsArePagedAndPatternsFilter) {
    Laufwerk3 r;
    ASSERT_TRUE(r.laeuft);
    for (int i = 0; i < 40; i++) {
        char n[32];
        snprintf(n, sizeof n, "/d%02d.txt", i);
        schreiben(r.files + n, std::string(size_t(i), 'x'));
    }
    r.bilder(2);
    r.tippe("verzeichnis\n");
    auto ende = Uhr::now() + std::chrono::seconds(20);
    while (r.finde("-- weiter mit einer Taste") < 0 && Uhr::now() < ende) r.bild_wie_laeufer();
    ASSERT_GE(r.finde("-- weiter mit einer Taste"), 0) << r.bild();
    EXPECT_GE(r.finde("         0  d00.txt"), 0) << r.bild();
    EXPECT_EQ(r.finde("d30.txt"), -1) << "the page waits for a key";
    std::string a = r.ausgabe(" "); // any key goes on
    std::string b = r.bild();
    EXPECT_NE(b.find("        39  d39.txt\n40 Eintr\xE4ge"), std::string::npos) << b;

    a = r.ausgabe("verzeichnis \"D1*\"");
    EXPECT_NE(a.find("10 Eintr\xE4ge"), std::string::npos) << a;
    EXPECT_EQ(a.find("d20.txt"), std::string::npos) << a;
    a = r.ausgabe("verzeichnis \"nichts*\"");
    EXPECT_NE(a.find("0 Eintr\xE4ge"), std::string::npos) << a;
}

// A program's own use of the file calls: write, read back (asking for more
// than the file holds), list with a pattern, open a missing file.
TEST(Laufwerk3, ProgramsUseTheFileCalls) {
    Laufwerk3 r;
    ASSERT_TRUE(r.laeuft);
    std::string daten = muster(1024, 9);
    memcpy(r.m->ram + 0x12000, daten.data(), daten.size());
    schreiben(r.files + "/anderes.txt", "x");
    ASSERT_TRUE(m_load_program(r.m, FIX_DIR "/datei.tal"));
    auto ende = Uhr::now() + std::chrono::seconds(20);
    while (r.finde("Programm beendet.") < 0 && Uhr::now() < ende) r.bild_wie_laeufer();
    ASSERT_GE(r.finde("Programm beendet."), 0) << r.bild();
    const uint8_t* st = r.m->ram + 0x7000;
    for (int i = 0; i < 8; i++) EXPECT_EQ(st[i], 0) << "call " << i;
    EXPECT_EQ(r.datei("punkte.dat"), daten);
    EXPECT_EQ(std::string((char*)r.m->ram + 0x16000, 1024), daten);
    EXPECT_EQ(st[0x10] | st[0x11] << 8 | st[0x12] << 16, 1024) << "bytes read";
    EXPECT_EQ(std::string((char*)r.m->ram + 0x7100), "punkte.dat");
    EXPECT_EQ(st[0x14] | st[0x15] << 8, 1024);
    EXPECT_EQ(st[0x18], 1) << "one entry";
    EXPECT_EQ(st[0x19], 0) << "then the end of the listing";
    EXPECT_EQ(int8_t(st[8]), -2) << "nicht gefunden";
    EXPECT_EQ(st[9], 1) << "carry set on failure";
}

TEST(Laufwerk3, DriveThreeIsOnWhileTheServiceAnswers) {
    Laufwerk3 r;
    ASSERT_TRUE(r.laeuft);
    std::string a = r.ausgabe("laufwerk");
    EXPECT_NE(a.find("Laufwerk 3: an"), std::string::npos) << a;
}

// The service process: the one whose command line names this test's folder.
pid_t dienst_pid(const std::string& ordner) {
    pid_t gefunden = 0;
    DIR* d = opendir("/proc");
    if (!d) return 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        std::string cmd = lesen(std::string("/proc/") + e->d_name + "/cmdline");
        if (cmd.find(ordner) != std::string::npos && cmd.find("dazud") != std::string::npos)
            gefunden = pid_t(atoi(e->d_name));
    }
    closedir(d);
    return gefunden;
}

// The service killed in the middle of a transfer: the machine does not hang,
// the command ends with "Dienst antwortet nicht", the next ones too.
TEST(Laufwerk3, ServiceDyingMidTransferNeverHangsTheMachine) {
    Laufwerk3 r;
    ASSERT_TRUE(r.laeuft);
    schreiben(r.files + "/gross.bin", muster(1 << 20, 5));
    pid_t pid = dienst_pid(r.ordner);
    ASSERT_GT(pid, 0);
    // A watcher beside the machine kills it once six answers have come: the
    // open, the header and a few blocks of 32 KB, of 34 requests. (A whole
    // transfer can fit in one frame when the machine runs slowly, so the
    // frames are too coarse to time the kill.) It reads the shared window as
    // the service does, without a lock.
    std::atomic<bool> getoetet{false};
    std::thread waechter([&] {
        const uint8_t* w = r.m->window;
        uint8_t zuletzt = __atomic_load_n(&w[1], __ATOMIC_RELAXED);
        int gesehen = 0;
        auto ende = Uhr::now() + std::chrono::seconds(30);
        while (gesehen < 6 && Uhr::now() < ende) {
            uint8_t a = __atomic_load_n(&w[1], __ATOMIC_RELAXED);
            if (a != zuletzt) {
                zuletzt = a;
                gesehen++;
            } else
                std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        if (gesehen == 6) {
            kill(pid, SIGKILL);
            getoetet = true;
        }
    });
    r.bilder(2);
    r.tippe("lade \"gross.bin\" 10:0000\n");
    auto ende = Uhr::now() + std::chrono::seconds(60);
    while (!r.prompt_am_ende() && Uhr::now() < ende) r.bild_wie_laeufer();
    waechter.join();
    ASSERT_TRUE(getoetet);
    ASSERT_TRUE(r.prompt_am_ende()) << r.bild();
    EXPECT_GE(r.finde("\"gross.bin\": Dienst antwortet nicht"), 0) << r.bild();
    std::string a = r.ausgabe("laufwerk");
    EXPECT_NE(a.find("Laufwerk 3: aus (Dienst antwortet nicht)"), std::string::npos) << a;
}

// A hostile service: every request gets a random status, random answer
// fields (sizes up to 4 GB, counts past the data area, names of any length)
// and random bytes in the data area. The machine must come back to its
// prompt after every command and LADE must write nothing before the address
// it was given.
TEST(Laufwerk3, GarbageAnswersNeverHangOrOverrunTheMachine) {
    Laufwerk3 r(false);
    std::mt19937 zufall(99);
    const int16_t stati[] = {-2, -8, 5, 1234, -30000, -128};
    auto antworten = [&] {
        uint8_t* w = r.m->window;
        if (w[0] == 0 || w[0] == w[1]) return;
        int16_t st = zufall() % 8 ? 0 : stati[zufall() % 6]; // mostly success
        w[6] = uint8_t(st);
        w[7] = uint8_t(st >> 8);
        for (int i = 0x30; i < 0x44; i++) w[i] = uint8_t(zufall());
        if (zufall() % 4) {
            w[0x33] = 0;
            w[0x32] = uint8_t(zufall() % 2);
        } // sizes that fit too
        for (int i = 0x4000; i < 0xC000; i++) w[i] = uint8_t(zufall());
        w[1] = w[0];
    };
    memset(r.m->ram, 0x5A, 0x100);
    memset(r.m->ram + 0x700, 0x5A, 0xC000 - 0x700);
    memset(r.m->ram + 0x10000, 0x5A, 0x13000);
    r.m->window[0x11] = 1; // the window looks set up by a service
    const char* befehle[] = {"lade \"x\" 2:3000",
                             "verzeichnis",
                             "verzeichnis \"a*\"",
                             "speichere \"x\" 2000 20ff",
                             "loesche \"x\"",
                             "umbenenne \"a\" \"b\"",
                             "laufwerk"};
    int geladen = 0, gelistet = 0;
    for (int runde = 0; runde < 10; runde++)
        for (const char* b : befehle) {
            memset(r.m->ram + 0x23000, 0x5A, 0x3E000 - 0x23000);
            r.bilder(2);
            r.tippe(std::string(b) + "\n");
            auto ende = Uhr::now() + std::chrono::seconds(60);
            while (!r.prompt_am_ende() && Uhr::now() < ende) {
                r.bilder(1);
                antworten();
                if (r.finde("-- weiter mit einer Taste") >= 0) r.tippe("\x1B");
            }
            ASSERT_TRUE(r.prompt_am_ende()) << b << "\n" << r.bild();
            int z = r.finde("Geladen nach $02:3000, ");
            if (z >= 0) { // nothing beyond what it reports
                geladen++;
                uint32_t n = uint32_t(atol(r.zeile(z).c_str() + 23));
                for (uint32_t a = 0x23000 + n; a < 0x3E000; a++)
                    ASSERT_EQ(r.m->ram[a], 0x5A)
                        << n << " bytes loaded, written at " << std::hex << a;
            }
            gelistet += r.finde(" Eintr") >= 0;
            r.tippe("leer\n");
        }
    // The garbage was taken as answers, not only refused.
    EXPECT_GT(geladen, 0);
    EXPECT_GT(gelistet, 0);
    for (uint32_t a = 0; a < 0x23000; a++) {
        if (a >= 0x100 && a < 0x700) a = 0x700;      // the kernel's own
        if (a >= 0xC000 && a < 0x10000) a = 0x10000; // I/O page, ROM
        ASSERT_EQ(r.m->ram[a], 0x5A) << "written at " << std::hex << a;
    }
}

// Pictures, printing and network texts wait 20 s of machine time, with a
// dot for every second, and then give up with the machine's own message.
TEST(Werkstatt, UnansweredRequestsEndAfterTwentySecondsWithDots) {
    Laufwerk3 r(false);
    r.m->window[0x11] = 1; // the window looks set up, but nobody answers
    for (const char* b : {"bild \"x.jpg\"", "wetter Ort", "nachrichten", "drucke"}) {
        std::string a = r.ausgabe(b);
        EXPECT_NE(a.find("...................\nDienst antwortet nicht\n"), std::string::npos)
            << b << "\n"
            << a;
        EXPECT_EQ(a.find("....................."), std::string::npos) << b << "\n" << a;
    }
    EXPECT_EQ(r.m->vid.vregs[0], 1) << "the text screen stays";
}

// A hostile service answers the picture, print and network requests with
// random statuses, random picture fields (slots below 16, counts past the
// palette) and random bytes. The machine comes back to its prompt after
// every command, the text screen's registers and colours are back, and no
// byte outside the picture memory changes; that memory is put back from
// SD-RAM.
TEST(Werkstatt, GarbageAnswersNeverHangOrOverrunTheMachine) {
    Laufwerk3 r(false);
    std::mt19937 zufall(7);
    const int16_t stati[] = {-2, -15, 5, 1234, -30000, -128};
    auto antworten = [&] {
        uint8_t* w = r.m->window;
        if (w[0] == 0 || w[0] == w[1]) return;
        int16_t st = zufall() % 6 ? 0 : stati[zufall() % 6]; // mostly success
        w[6] = uint8_t(st);
        w[7] = uint8_t(st >> 8);
        w[8] = uint8_t(zufall());
        for (int i = 0x200; i < 0x300; i++) w[i] = uint8_t(zufall());
        for (int i = 0x30; i < 0x44; i++) w[i] = uint8_t(zufall());
        if (zufall() % 3) {
            w[0x34] = w[0x24];
            w[0x35] = w[0x25];
        } // blocks that fit too
        for (int i = 0x400; i < 0x800; i++) w[i] = uint8_t(zufall());
        if (zufall() % 2) {
            w[0x404] = 16;
            w[0x405] = 240;
        }
        for (int i = 0x4000; i < 0xC000; i++) w[i] = uint8_t(zufall() % 5 ? zufall() : '\n');
        w[1] = w[0];
    };
    std::string bild = muster(76800, 3);
    memset(r.m->ram + 0x700, 0x5A, 0xC000 - 0x700);
    memset(r.m->ram + 0x10000, 0x5A, 0x10000);
    memset(r.m->ram + 0x32C00, 0x5A, 0x3E000 - 0x32C00);
    memcpy(r.m->ram + 0x20000, bild.data(), bild.size());
    uint32_t farben[16];
    memcpy(farben, r.m->vid.palette, sizeof farben);
    r.m->window[0x11] = 1;
    const char* befehle[] = {"bild \"x\"", "bild x 4", "wetter Ort", "nachrichten", "drucke"};
    int gezeigt = 0, gelesen = 0;
    for (int runde = 0; runde < 8; runde++)
        for (const char* b : befehle) {
            r.bilder(2);
            r.tippe(std::string(b) + "\n");
            auto ende = Uhr::now() + std::chrono::seconds(60);
            while (!r.prompt_am_ende() && Uhr::now() < ende) {
                r.bilder(1);
                antworten();
                if ((r.m->vid.vregs[0] & 7) == 4) {
                    gezeigt++;
                    r.tippe("\x1B");
                    r.bilder(4);
                }
                if (r.finde("-- weiter mit einer Taste") >= 0) {
                    gelesen++;
                    r.tippe("\x1B");
                }
            }
            ASSERT_TRUE(r.prompt_am_ende()) << b << "\n" << r.bild();
            ASSERT_EQ(r.m->vid.vregs[0], 1) << b;
            ASSERT_EQ(r.m->vid.vregs[4], 0x03) << b;
            for (int i = 0; i < 16; i++)
                ASSERT_EQ(farben[i], r.m->vid.palette[i]) << b << ", slot " << i;
            ASSERT_EQ(memcmp(r.m->ram + 0x20000, bild.data(), bild.size()), 0) << b;
            r.tippe("leer\n");
        }
    // The garbage was taken as answers, not only refused.
    EXPECT_GT(gezeigt, 0);
    EXPECT_GT(gelesen, 0);
    for (uint32_t a = 0x700; a < 0x3E000; a++) {
        if (a == 0xC000) a = 0x10000;  // I/O page, ROM
        if (a == 0x20000) a = 0x32C00; // the picture memory, compared above
        ASSERT_EQ(r.m->ram[a], 0x5A) << "written at " << std::hex << a;
    }
}

// The tune players the service runs below this process: pid -> start time.
std::map<int, std::string> spieler_prozesse() {
    std::map<int, int> eltern;
    std::map<int, std::string> start, zeile;
    DIR* d = opendir("/proc");
    if (!d) return {};
    while (dirent* e = readdir(d)) {
        const int pid = atoi(e->d_name);
        if (pid <= 0) continue;
        std::string stat = lesen("/proc/" + std::to_string(pid) + "/stat");
        size_t k = stat.rfind(')');
        if (k == std::string::npos) continue;
        std::istringstream felder(stat.substr(k + 2));
        std::string f[20];
        for (auto& x : f) felder >> x;
        if (f[0] == "Z") continue; // ended, only not yet reaped
        eltern[pid] = atoi(f[1].c_str());
        start[pid] = f[19];
        zeile[pid] = lesen("/proc/" + std::to_string(pid) + "/cmdline");
    }
    closedir(d);
    std::map<int, std::string> gefunden;
    for (auto& [pid, z] : zeile) {
        bool unter_uns = false;
        for (int p = eltern[pid], n = 0; p > 1 && n < 64; p = eltern[p], n++)
            if (p == getpid()) unter_uns = true;
        if (unter_uns &&
            (z.find("klangwerk") != std::string::npos || z.find("liedlauf") != std::string::npos))
            gefunden[pid] = start[pid];
    }
    return gefunden;
}

// Music that plays ends with every tool it runs when the user says STILLE,
// when the machine is reset and when a program starts; the status line goes.
TEST(Laufwerk3, MusicEndsWithItsToolsAtStilleResetAndProgramStart) {
    const std::string lied = std::string(TUNE_DIR) + "/tutti_frutti.sid";
    if (!gibt_es(lied)) GTEST_SKIP() << lied << " fehlt";
    Laufwerk3 r;
    ASSERT_TRUE(r.laeuft);
    schreiben(r.files + "/lied.sid", lesen(lied));
    for (const char* wie : {"stille", "reset", "programm"}) {
        SCOPED_TRACE(wie);
        r.befehl("leer");
        std::string b = r.befehl("lied \"lied.sid\" 2 60");
        ASSERT_NE(b.find("Spielt: "), std::string::npos) << b;
        std::map<int, std::string> vorher;
        auto ende = Uhr::now() + std::chrono::seconds(20);
        while ((vorher.empty() || r.m->window[SP_ZUSTAND] != ZUSTAND_SPIELT) && Uhr::now() < ende) {
            r.bild_wie_laeufer();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            for (auto& p : spieler_prozesse()) vorher.insert(p);
        }
        ASSERT_FALSE(vorher.empty()) << "no tool ever ran";
        r.bilder(30);
        EXPECT_NE(r.zeile(0).find(" Lied 2/6 "), std::string::npos) << r.bild();
        if (!strcmp(wie, "stille")) {
            EXPECT_NE(r.befehl("stille").find("Musik angehalten."), std::string::npos) << r.bild();
        } else if (!strcmp(wie, "reset")) {
            m_reset(r.m, false);
        } else {
            ASSERT_TRUE(m_load_program(r.m, FIX_DIR "/hallo_start.tal"));
        }
        // gone within 3 s, while the machine runs on
        ende = Uhr::now() + std::chrono::seconds(3);
        std::map<int, std::string> uebrig = vorher;
        while (!uebrig.empty() && Uhr::now() < ende) {
            r.bild_wie_laeufer();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::map<int, std::string> jetzt = spieler_prozesse();
            for (auto i = uebrig.begin(); i != uebrig.end();)
                i = jetzt.count(i->first) && jetzt[i->first] == i->second ? std::next(i)
                                                                          : uebrig.erase(i);
        }
        EXPECT_TRUE(uebrig.empty()) << uebrig.size() << " tools still run";
        r.bilder(60);
        EXPECT_EQ(r.m->window[SP_ZUSTAND], 0) << "the service still plays";
        EXPECT_EQ(r.zeile(0).find(" Lied "), std::string::npos) << r.bild();
        EXPECT_EQ(r.m->ram[0x0429], 0) << "the kernel still keeps row 0 free";
        r.bilder(60);
        if (!r.prompt_am_ende()) r.tippe("\n"); // the program's prompt back
        r.bilder(30);
    }
}

} // namespace
