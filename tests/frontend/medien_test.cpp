/*
 * Checks how files given to the emulator are named, sorted and loaded, and how the result is
 * shown. Loading is driven through a LadeZiel whose callbacks write into a Protokoll, so the order
 * of the operations and the reaction to failures can be compared without a machine. The files for
 * it are real ones in a temporary folder, since the program headers are read from disk. The pure
 * text functions for endings, titles and folder addresses are tested with tables, and the
 * collecting of dropped files by a sequence of calls.
 */
#include "frontend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

TEST(Medien, ExtensionTable) {
    struct Fall {
        const char* pfad;
        const char* ext;
    };
    // Lower case is made by setting bit 5, not by a letter test: B (42) becomes b (62), the digit
    // 1 has the bit already, and the underscore (5F) turns into 7F. For "ordner.v2/datei" the part
    // after the dot has 8 bytes and loses its last one.
    const Fall faelle[] = {
        {"spiel.tal", "tal"},
        {"SPIEL.TAL", "tal"},
        {"held.Mod", "mod"},
        {"a.talx", "talx"}, // four letters: not a program
        {"disk.img", "img"},
        {"ohne", ""},
        {"ordner.v2/datei", "v2/date"}, // the last dot of the whole path
        {"x.abcdefghij", "abcdefg"},    // at most 7 bytes
        {"ende.", ""},
        {"a.B1_", "b1\x7f"}, // bit 5 set on every byte
    };
    for (const Fall& f : faelle) {
        char ext[8];
        // Filled with x so that a missing terminator or an unwritten empty result shows. Seven
        // bytes and the terminator fill the buffer exactly.
        memset(ext, 'x', sizeof ext);
        ext_of(f.pfad, ext);
        EXPECT_STREQ(ext, f.ext) << f.pfad;
    }
}

TEST(Medien, DisplayName) {
    struct Fall {
        const char* pfad;
        const char* name;
    };
    // Slash and backslash both separate, and whichever comes last in the path decides, on every
    // host. A path ending in a separator has an empty name.
    const Fall faelle[] = {
        {"bilder/a.img", "a.img"},
        {"C:\\spiele\\b.img", "b.img"},
        {"mix/ordner\\c.img", "c.img"}, // a backslash after a slash
        {"mix\\ordner/d.img", "d.img"},
        {"nur.img", "nur.img"},
        {"ordner/", ""},
    };
    for (const Fall& f : faelle) EXPECT_STREQ(anzeige_name(f.pfad), f.name) << f.pfad;
}

TEST(Medien, TitleText) {
    // All zero means nothing inserted: a null disk name is shown as a dash, and an empty module
    // name leaves out the whole module part.
    Anzeige a = {};
    char t[TITEL_MAX];
    titel_text(a, t, sizeof t);
    EXPECT_STREQ(t, "TALVIREN 816 \xE2\x80\x93 Emulator v0.8.4b  |  D1: -  D2: -  D3: -");
    a.disk_name[0] = "nicht.img"; // drive 0 is never shown
    a.disk_name[1] = "eins.img";
    a.disk_name[2] = "zwei.img";
    snprintf(a.dr_status, sizeof a.dr_status, "Ordner files");
    snprintf(a.mod_name, sizeof a.mod_name, "held.mod");
    titel_text(a, t, sizeof t);
    EXPECT_STREQ(t,
                 "TALVIREN 816 \xE2\x80\x93 Emulator v0.8.4b  |  D1: eins.img  D2: zwei.img"
                 "  D3: Ordner files  |  Modul: held.mod");
    std::string lang(1000, 'x');
    // The Anzeige holds only the pointer, so the string behind it has to live as long as the title
    // may be built again.
    a.disk_name[1] = lang.c_str();
    titel_text(a, t, sizeof t);
    // A title that is too long is cut rather than refused: 599 bytes and the terminator remain.
    EXPECT_EQ(strlen(t), 599u);
}

TEST(Medien, FolderAddress) {
    struct Fall {
        const char* pfad;
        const char* url;
    };
    const Fall faelle[] = {
        {"/home/anna/sdcard/files", "file:///home/anna/sdcard/files"},
        {"/a b/c+d", "file:///a%20b/c%2Bd"},
        {"C:\\x y", "file:///C:/x%20y"},
        {"/M\xC3\xBCll/~x_y-z.1", "file:///M%C3%BCll/~x_y-z.1"}, // one escape per UTF-8 byte
        {"/100%", "file:///100%25"},
        {"/?#&", "file:///%3F%23%26"},
    };
    for (const Fall& f : faelle) {
        char url[256];
        ASSERT_TRUE(datei_url(f.pfad, url, sizeof url)) << f.pfad;
        EXPECT_STREQ(url, f.url) << f.pfad;
    }
    char klein[12];
    EXPECT_FALSE(datei_url("/ein/langer/pfad", klein, sizeof klein));
    EXPECT_STREQ(klein, "");
}

// Records what lade_dateien asks of the machine.
struct Protokoll {
    std::vector<std::string> schritte;
    std::vector<std::string> gescheitert; // paths whose operation fails
    // Counts the title updates; only successful module and disk operations should cause one.
    int titel = 0;
    bool scheitert(const char* p) const {
        for (auto& g : gescheitert)
            if (g == p) return true;
        return false;
    }
};

// The callbacks capture nothing and reach the log through ctx alone, so the Protokoll must outlive
// the returned LadeZiel.
LadeZiel ziel_fuer(Protokoll* p) {
    LadeZiel z;
    z.ctx = p;
    z.modul = [](void* c, const char* path) {
        auto* p = (Protokoll*)c;
        // Logged before success is decided, so attempts that fail appear in the steps too.
        p->schritte.push_back(std::string("modul ") + path);
        return !p->scheitert(path);
    };
    // Always the same name, whatever the path. As the test's file is called held.MOD, a mod_name
    // of held.mod proves that the name was asked for here and not cut from the path.
    z.modul_name = [](void*) -> const char* { return "held.mod"; };
    z.mount = [](void* c, int d, const char* path) {
        auto* p = (Protokoll*)c;
        p->schritte.push_back("disk" + std::to_string(d) + " " + path);
        return !p->scheitert(path);
    };
    z.programm = [](void* c, const char* path) {
        auto* p = (Protokoll*)c;
        p->schritte.push_back(std::string("prog ") + path);
        return !p->scheitert(path);
    };
    z.titel = [](void* c) { ((Protokoll*)c)->titel++; };
    return z;
}

class LadeSet : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it cannot be a string literal.
        char tmpl[] = "/tmp/fe_lade_XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    // A program file with the given start flag (and optionally a broken header).
    std::string tal(const char* name, int start, const char* magic = "TAL", int version = 1,
                    int laenge = 20) {
        std::string p = dir + "/" + name;
        FILE* f = fopen(p.c_str(), "wb");
        // The header fields the tests vary are the three magic bytes at 0, the version at 3 and
        // the start flag at 7; the rest stays zero.
        unsigned char h[20] = {0};
        memcpy(h, magic, 3);
        h[3] = (unsigned char)version;
        h[7] = (unsigned char)start;
        // laenge below 20 makes a file with a truncated header. It must not exceed 20, the size of
        // h.
        fwrite(h, 1, (size_t)laenge, f);
        fclose(f);
        return p;
    }
    // One byte is enough, because the ending alone steers these files to the module slot or a
    // drive.
    std::string roh(const char* name) {
        std::string p = dir + "/" + name;
        FILE* f = fopen(p.c_str(), "wb");
        fputs("x", f);
        fclose(f);
        return p;
    }
};

TEST_F(LadeSet, ModulesAndDisksFirstThenDataThenStartingPrograms) {
    // Only bit 0 of the start flag decides: 0x81 starts its program, 0x02 counts as data.
    std::string daten = tal("daten.tal", 0), start = tal("start.TAL", 1),
                mehr = tal("mehr.tal", 0x81), noch = tal("noch.tal", 0x02);
    std::string modul = roh("held.MOD"), disk = roh("bild.img");
    // Mixed on purpose, with a starting program in front. Modules and disks have to come first and
    // starting programs last; within each group the order of the list is kept.
    std::vector<const char*> liste = {start.c_str(), daten.c_str(), modul.c_str(),
                                      mehr.c_str(),  disk.c_str(),  noch.c_str()};
    Protokoll p;
    Anzeige a = {};
    testing::internal::CaptureStderr();
    lade_dateien(ziel_fuer(&p), &a, liste.data(), (int)liste.size(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::vector<std::string> soll = {"modul " + modul, "disk1 " + disk, "prog " + daten,
                                     "prog " + noch,   "prog " + start, "prog " + mehr};
    EXPECT_EQ(p.schritte, soll);
    EXPECT_STREQ(a.mod_name, "held.mod");
    ASSERT_NE(a.disk_name[1], nullptr);
    EXPECT_STREQ(a.disk_name[1], "bild.img");
    EXPECT_EQ(a.disk_name[2], nullptr);
    // One update for the module and one for the disk. The four programs change nothing in the
    // title.
    EXPECT_EQ(p.titel, 2);
}

TEST_F(LadeSet, ShiftOffsetSendsDisksToDriveTwo) {
    std::string d = roh("zwei.d64");
    const char* l[] = {d.c_str()};
    Protokoll p;
    Anzeige a = {};
    // The last argument shifts the drive: disks normally go to drive 1, so an offset of 1 gives
    // drive 2. An ending like d64 that is neither tal nor mod is treated as a disk.
    lade_dateien(ziel_fuer(&p), &a, l, 1, 1);
    ASSERT_EQ(p.schritte.size(), 1u);
    EXPECT_EQ(p.schritte[0], "disk2 " + d);
    EXPECT_STREQ(a.disk_name[2], "zwei.d64");
    EXPECT_EQ(a.disk_name[1], nullptr);
}

TEST_F(LadeSet, EveryFailureGetsItsMessageAndTheRestStillLoads) {
    std::string kaputt = tal("kaputt.tal", 1, "TAX");
    std::string version = tal("version.tal", 0, "TAL", 2);
    // Magic and version are right and only 15 of the bytes are there, so it is the length that
    // makes this file invalid.
    std::string kurz = tal("kurz.tal", 0, "TAL", 1, 15);
    std::string fehlt = dir + "/fehlt.tal";
    // Its header is valid and the refusal comes from the callback, which leads to a different
    // message than a broken header.
    std::string weigert = tal("weigert.tal", 1);
    std::string gut = tal("gut.tal", 0);
    std::string modul = roh("schlecht.mod"), disk = roh("schlecht.img");
    std::vector<const char*> liste = {kaputt.c_str(),  version.c_str(), kurz.c_str(), fehlt.c_str(),
                                      weigert.c_str(), modul.c_str(),   disk.c_str(), gut.c_str()};
    Protokoll p;
    p.gescheitert = {weigert, modul, disk};
    Anzeige a = {};
    testing::internal::CaptureStderr();
    lade_dateien(ziel_fuer(&p), &a, liste.data(), (int)liste.size(), 0);
    std::string err = testing::internal::GetCapturedStderr();
    // The messages follow the loading order, not the list: first module and disk, then the four
    // invalid programs as the data pass meets them, and last the starting program that was
    // refused.
    std::string soll = "Modul '" + modul + "' nicht lesbar\n" + "Image '" + disk +
                       "' nicht lesbar\n" + "'" + kaputt + "' ist keine gueltige TAL-Datei\n" +
                       "'" + version + "' ist keine gueltige TAL-Datei\n" + "'" + kurz +
                       "' ist keine gueltige TAL-Datei\n" + "'" + fehlt +
                       "' ist keine gueltige TAL-Datei\n" + "'" + weigert +
                       "' konnte nicht geladen werden\n";
    EXPECT_EQ(err, soll); // each invalid program reported once
    // Programs with an invalid header never reach the callback, whereas refused ones do.
    std::vector<std::string> schritte = {"modul " + modul, "disk1 " + disk, "prog " + gut,
                                         "prog " + weigert};
    EXPECT_EQ(p.schritte, schritte);
    EXPECT_STREQ(a.mod_name, ""); // names change only on success
    EXPECT_EQ(a.disk_name[1], nullptr);
    EXPECT_EQ(p.titel, 0);
}

TEST(Abwurf, CollectsThirtyTwoNamesAndHandsBackTheRest) {
    Abwurf d = {};
    EXPECT_FALSE(abwurf_datei(&d, "vorher.img")); // no drop begin seen
    abwurf_beginn(&d);
    for (int i = 0; i < 32; i++) {
        // n is gone after each round, yet the names are read after the loop, so abwurf_datei must
        // keep a copy and not the pointer.
        std::string n = "datei" + std::to_string(i);
        EXPECT_TRUE(abwurf_datei(&d, n.c_str()));
    }
    EXPECT_FALSE(abwurf_datei(&d, "datei32")); // the 33rd is loaded at once
    ASSERT_EQ(d.n, 32);
    EXPECT_STREQ(d.namen[0], "datei0");
    EXPECT_STREQ(d.namen[31], "datei31");
    // Emptying also ends the collecting, so the next name is handed back until another drop
    // begins.
    abwurf_leeren(&d);
    EXPECT_EQ(d.n, 0);
    EXPECT_FALSE(d.sammeln);
    EXPECT_FALSE(abwurf_datei(&d, "danach.img"));
}

} // namespace
