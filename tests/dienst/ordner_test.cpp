// Service folder provisioning: directory creation, the HVSC index and the
// example files, copied once, never over the user's files, never half.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dienst.h"
#include "hilfe.h"

namespace fs = std::filesystem;

namespace {

class Versorgung : public ::testing::Test {
protected:
    std::string t, quelle, ordner;
    void SetUp() override {
        t = neuer_ordner("versorgung");
        ASSERT_FALSE(t.empty());
        quelle = t + "/dienst";
        ordner = t + "/sdcard";
        fs::create_directories(quelle);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(t, ec);
    }
    // Every file whose name ends in ".neu" below the folder.
    std::vector<std::string> neu_reste() {
        std::vector<std::string> r;
        for (auto& e : fs::recursive_directory_iterator(t))
            if (e.path().extension() == ".neu") r.push_back(e.path());
        return r;
    }
};

TEST_F(Versorgung, OrdnerAnlegen) {
    schreiben(t + "/datei", "x");
    struct Fall {
        std::string pfad;
        int ergebnis;
    } faelle[] = {
        {t + "/a/b/c", 0},
        {t + "/a/b/c", 0}, // exists already
        {t + "/a/d/", 0},  // trailing separator
        {t + "//doppelt//x", 0},
        {t + "/datei", -1},       // exists, but as a file
        {t + "/datei/unter", -1}, // under a file
        {"", -1},
    };
    for (auto& f : faelle) {
        SCOPED_TRACE(f.pfad);
        EXPECT_EQ(dienst_mkdirs(f.pfad.c_str()), f.ergebnis);
        if (f.ergebnis == 0) {
            EXPECT_TRUE(fs::is_directory(f.pfad));
        }
    }
    // A backslash is part of a folder's name here, not a separator.
    EXPECT_EQ(dienst_mkdirs((t + "/x\\y").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(t + "/x\\y"));
    EXPECT_FALSE(fs::exists(t + "/x"));
}

TEST_F(Versorgung, IndexEinmalKopiert) {
    std::string inhalt;
    for (int i = 0; i < 200000; i++) inhalt.push_back((char)(i * 31 + i / 7));
    schreiben(quelle + "/hvsc_index.tsv.gz", inhalt);
    std::string q = quelle + "/hvsc_index.tsv.gz";
    std::string ziel = ordner + "/HVSC/hvsc_index.tsv.gz";
    fs::create_directories(ordner);

    EXPECT_EQ(dienst_index_kopieren(q.c_str(), ordner.c_str()), 0);
    EXPECT_EQ(lesen(ziel), inhalt);
    // The second start finds it and leaves the user's copy alone.
    schreiben(ziel, "eigene");
    EXPECT_EQ(dienst_index_kopieren(q.c_str(), ordner.c_str()), 1);
    EXPECT_EQ(lesen(ziel), "eigene");
    EXPECT_TRUE(neu_reste().empty());
}

TEST_F(Versorgung, IndexFehlschlaege) {
    fs::create_directories(ordner);
    std::string ziel = ordner + "/HVSC/hvsc_index.tsv.gz";
    // Missing source.
    EXPECT_EQ(dienst_index_kopieren((quelle + "/fehlt.gz").c_str(), ordner.c_str()), -1);
    // A source that cannot be read to its end (a folder): nothing under the
    // target name, no temporary file.
    fs::create_directories(quelle + "/ordner.gz");
    EXPECT_EQ(dienst_index_kopieren((quelle + "/ordner.gz").c_str(), ordner.c_str()), -1);
    EXPECT_FALSE(fs::exists(ziel));
    EXPECT_TRUE(neu_reste().empty());
    // HVSC cannot be a folder.
    std::string anderer = t + "/anderer";
    fs::create_directories(anderer);
    schreiben(anderer + "/HVSC", "datei");
    schreiben(quelle + "/hvsc_index.tsv.gz", "i");
    EXPECT_EQ(dienst_index_kopieren((quelle + "/hvsc_index.tsv.gz").c_str(), anderer.c_str()), -1);
}

TEST_F(Versorgung, BeispieleNurWoSieFehlen) {
    fs::create_directories(quelle + "/beispiele");
    schreiben(quelle + "/beispiele/C64GAMES.FIL", std::string(40000, 'g'));
    schreiben(quelle + "/beispiele/TALVIREN.DRW", "zeichnung");
    std::string b = quelle + "/beispiele";

    EXPECT_EQ(dienst_beispiele_kopieren(b.c_str(), ordner.c_str()), 2);
    EXPECT_EQ(lesen(ordner + "/files/C64GAMES.FIL"), std::string(40000, 'g'));
    EXPECT_EQ(lesen(ordner + "/files/TALVIREN.DRW"), "zeichnung");
    // The second start copies nothing; the user's edit stays.
    schreiben(ordner + "/files/TALVIREN.DRW", "bearbeitet");
    EXPECT_EQ(dienst_beispiele_kopieren(b.c_str(), ordner.c_str()), 0);
    EXPECT_EQ(lesen(ordner + "/files/TALVIREN.DRW"), "bearbeitet");
    // A deleted one comes back.
    fs::remove(ordner + "/files/C64GAMES.FIL");
    EXPECT_EQ(dienst_beispiele_kopieren(b.c_str(), ordner.c_str()), 1);
    EXPECT_TRUE(neu_reste().empty());
}

TEST_F(Versorgung, BeispieleFehlschlaege) {
    // No "beispiele" folder: nothing, no error.
    EXPECT_EQ(dienst_beispiele_kopieren((quelle + "/beispiele").c_str(), ordner.c_str()), 0);
    EXPECT_TRUE(fs::is_directory(ordner + "/files"));
    // One example unreadable (a folder), the other copied.
    fs::create_directories(quelle + "/beispiele/C64GAMES.FIL");
    schreiben(quelle + "/beispiele/TALVIREN.DRW", "z");
    EXPECT_EQ(dienst_beispiele_kopieren((quelle + "/beispiele").c_str(), ordner.c_str()), 1);
    EXPECT_FALSE(fs::exists(ordner + "/files/C64GAMES.FIL"));
    EXPECT_TRUE(neu_reste().empty());
    // The drive-3 folder cannot be created.
    schreiben(t + "/datei", "x");
    EXPECT_EQ(dienst_beispiele_kopieren((quelle + "/beispiele").c_str(), (t + "/datei").c_str()),
              0);
}

} // namespace
