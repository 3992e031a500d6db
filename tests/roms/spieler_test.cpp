// song.rom's player on the real machine against a stand-in service written
// into bank $FD by the test: when the channels start, what the Orgel makes
// of the ring, holding on an empty ring, the end of a run, a new run, a
// failure on the status line, and the kernel's row 0 while it shows.
#include "rechner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Window offsets and values of roms/fenster.inc.
enum : int {
    ANFRAGE_NR = 0x00,
    ANTWORT_NR = 0x01,
    ANFRAGE_CODE = 0x02,
    ANTWORT_STATUS = 0x06,
    ANTWORT_LAENGE = 0x08,
    PROTOKOLL = 0x11,
    ANTWORT_TEXT = 0x200,
    SP_ZUSTAND = 0x300,
    SP_QUELLE = 0x301,
    SP_LAUF = 0x304,
    SP_GESPIELT_LAUF = 0x305,
    SP_GESCHRIEBEN = 0x308,
    SP_GESPIELT = 0x30C,
    SP_RATE = 0x310,
    SP_LIED = 0x312,
    SP_LIEDER = 0x313,
    SP_LAENGE = 0x314,
    SP_TITEL = 0x320,
    SP_AUTOR = 0x360,
    SP_MELDUNG = 0x3A0,
    RING_GROB = 0xC000,
    RING_FEIN = 0xE000,
    RING_HALB = 0x2000,
    CODE_LIED = 0x20,
    CODE_RADIO = 0x21,
    CODE_STILLE = 0x22,
    STILL = 0,
    STARTET = 1,
    SPIELT = 2,
    ENDE = 3,
    FEHLER = 4,
};
constexpr uint32_t K_OBEN = 0x0429;

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
void setze32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

// The machine at its prompt with a service that answers every request at
// once between frames and plays nothing by itself: the test sets the player
// fields and the ring.
struct Spieler : Rechner {
    uint8_t* w;
    std::vector<int> codes;   // the requests the machine sent
    std::vector<int16_t> ton; // left samples of every frame

    Spieler() {
        w = m->window;
        m->audio_on = true;
        bilder(30);
        w[PROTOKOLL] = 1;
        w[SP_RATE] = 0x00;
        w[SP_RATE + 1] = 0x08;
        nach_bild = [this] {
            dienen();
            hoeren();
        };
    }
    void dienen() {
        const uint8_t nr = w[ANFRAGE_NR];
        if (nr == 0 || nr == w[ANTWORT_NR]) return;
        const int code = w[ANFRAGE_CODE];
        codes.push_back(code);
        const char* text = "";
        if (code == CODE_LIED || code == CODE_RADIO) {
            neuer_lauf(STARTET);
            text = "Testlied";
        } else if (code == CODE_STILLE) {
            neuer_lauf(STILL);
        }
        w[ANTWORT_STATUS] = w[ANTWORT_STATUS + 1] = 0;
        w[ANTWORT_LAENGE] = uint8_t(strlen(text));
        memcpy(w + ANTWORT_TEXT, text, strlen(text));
        w[ANTWORT_NR] = nr;
    }
    void hoeren() {
        int16_t b[4096 * 2];
        int n;
        while ((n = m_audio_read(m, b, 4096)) > 0)
            for (int i = 0; i < n; i++) ton.push_back(b[2 * i]);
    }
    // As the service starts a run: state and texts first, the run number last.
    void neuer_lauf(uint8_t zustand) {
        w[SP_ZUSTAND] = zustand;
        w[SP_QUELLE] = 0;
        setze32(w + SP_GESCHRIEBEN, 0);
        strcpy(reinterpret_cast<char*>(w + SP_TITEL), "Testlied");
        strcpy(reinterpret_cast<char*>(w + SP_AUTOR), "Jemand");
        w[SP_LIED] = 2;
        w[SP_LIEDER] = 5;
        w[SP_LAENGE] = 90;
        w[SP_LAENGE + 1] = 0;
        w[SP_LAUF] = uint8_t(w[SP_LAUF] % 255 + 1);
    }
    // The whole ring one value: coarse and fine byte.
    void ring(int8_t grob, int8_t fein) {
        memset(w + RING_GROB, uint8_t(grob), RING_HALB);
        memset(w + RING_FEIN, uint8_t(fein), RING_HALB);
    }
    uint32_t gespielt() const { return le32(w + SP_GESPIELT); }
    void geschrieben(uint32_t n) { setze32(w + SP_GESCHRIEBEN, n); }
    // Starts a run that plays: the command, the ring filled, SPIELT.
    void spielen(int8_t grob, int8_t fein) {
        tippe("lied \"a.sid\"\n");
        bilder(5);
        ring(grob, fein);
        geschrieben(4096);
        w[SP_ZUSTAND] = SPIELT;
        bilder(3);
    }
    int16_t letzter() const { return ton.empty() ? 0 : ton.back(); }
};

// What the Orgel gives for a constant coarse and fine byte at the player's
// settings (volumes 63 and 1, pan $FF, PCM level 15, master volume 15).
int16_t erwartet(int grob, int fein) {
    const int32_t p = grob * 63 + fein;
    const int32_t l = (p * 15 * 15) >> 8;
    return int16_t((3 * l * 15) >> 4);
}

TEST(Spieler, ChannelsStartWhenTheRingIsReadyAndAddCoarseAndFine) {
    Spieler s;
    s.tippe("lied \"a.sid\"\n");
    s.bilder(10);
    EXPECT_NE(s.finde("Spielt: Testlied"), -1) << s.bild();
    EXPECT_EQ(s.zeile(0), " Testlied - Jemand  Lied 2/5  startet");
    EXPECT_EQ(s.m->ram[K_OBEN], 1);
    EXPECT_EQ(s.letzter(), 0) << "sound before the ring was ready";
    EXPECT_EQ(s.w[SP_GESPIELT_LAUF], s.w[SP_LAUF]);
    for (auto [grob, fein] : {std::pair{100, 20}, {-57, -31}, {127, 31}, {0, 1}}) {
        s.ring(int8_t(grob), int8_t(fein));
        s.geschrieben(s.gespielt() + 4096);
        s.w[SP_ZUSTAND] = SPIELT;
        s.bilder(3);
        EXPECT_EQ(s.letzter(), erwartet(grob, fein)) << grob << " " << fein;
    }
    // one frame plays 31,250 / 59.95 samples
    uint32_t vorher = s.gespielt();
    s.geschrieben(vorher + 4096);
    s.bilder(4);
    EXPECT_NEAR(double(s.gespielt() - vorher), 4 * 521.3, 2.0);
    EXPECT_EQ(s.zeile(0).substr(0, 35), " Testlied - Jemand  Lied 2/5  0:00 ");
    EXPECT_NE(s.zeile(0).find("/ 1:30"), std::string::npos) << s.zeile(0);
}

TEST(Spieler, AnEmptyRingHoldsTheChannelsInsteadOfReplayingIt) {
    Spieler s;
    s.spielen(40, 0);
    uint32_t geschrieben = s.gespielt() + 3000;
    s.geschrieben(geschrieben);
    s.bilder(12);
    const uint32_t halt = s.gespielt();
    EXPECT_LE(halt, geschrieben);
    EXPECT_GT(halt + 522, geschrieben);
    // a ring of changing samples: a channel that played on would change too
    for (int i = 0; i < RING_HALB; i++) s.w[RING_GROB + i] = uint8_t(i * 37);
    s.ton.clear();
    s.bilder(10);
    EXPECT_EQ(s.gespielt(), halt) << "played on without samples";
    ASSERT_FALSE(s.ton.empty());
    for (int16_t v : s.ton) ASSERT_EQ(v, s.ton.front()) << "the ring went on playing";
    s.geschrieben(halt + 2048);
    s.ton.clear();
    s.bilder(2);
    EXPECT_GT(s.gespielt(), halt);
    bool anders = false;
    for (int16_t v : s.ton) anders |= v != s.ton.front();
    EXPECT_TRUE(anders) << "did not go on";
}

TEST(Spieler, TheEndPlaysWhatIsWrittenThenStopsAndTheLineGoes) {
    Spieler s;
    s.spielen(60, 0);
    s.geschrieben(s.gespielt() + 3000);
    s.w[SP_ZUSTAND] = ENDE;
    s.bilder(12);
    EXPECT_EQ(s.letzter(), 0);
    EXPECT_LE(s.gespielt(), le32(s.w + SP_GESCHRIEBEN));
    EXPECT_EQ(s.zeile(0), "");
    EXPECT_EQ(s.m->ram[K_OBEN], 0);
    s.tippe("uhr\n");
    s.bilder(5);
    EXPECT_TRUE(s.prompt_am_ende()) << s.bild();
}

TEST(Spieler, ANewRunOrStilleStopsTheChannelsAtOnce) {
    Spieler s;
    s.spielen(60, 0);
    s.neuer_lauf(STARTET); // another start: the old ring must not go on
    s.bilder(2);
    EXPECT_EQ(s.letzter(), 0);
    EXPECT_EQ(s.gespielt(), 0u);
    EXPECT_EQ(s.w[SP_GESPIELT_LAUF], s.w[SP_LAUF]);
    s.geschrieben(4096);
    s.w[SP_ZUSTAND] = SPIELT;
    s.bilder(2);
    EXPECT_EQ(s.letzter(), erwartet(60, 0));
    s.tippe("stille\n");
    EXPECT_EQ(s.codes.back(), CODE_STILLE);
    s.bilder(2);
    EXPECT_NE(s.finde("Musik angehalten."), -1) << s.bild();
    EXPECT_EQ(s.letzter(), 0);
    EXPECT_EQ(s.zeile(0), "");
}

TEST(Spieler, AFailureWhilePlayingStaysOnTheStatusLine) {
    Spieler s;
    s.spielen(60, 0);
    strcpy(reinterpret_cast<char*>(s.w + SP_MELDUNG), "Verbindung abgerissen");
    s.w[SP_ZUSTAND] = FEHLER;
    s.bilder(20);
    EXPECT_EQ(s.zeile(0), " Verbindung abgerissen");
    EXPECT_EQ(s.m->ram[SCREEN + 1], 0x4F) << "not in the error colour";
    EXPECT_EQ(s.letzter(), 0);
    s.tippe("stille\n");
    s.bilder(2);
    EXPECT_EQ(s.zeile(0), "");
}

// The kernel keeps its text below the status line: scrolling and LEER leave
// row 0 alone.
TEST(Spieler, TheKernelScrollsAndClearsBelowTheStatusLine) {
    Spieler s;
    s.spielen(10, 0);
    for (int i = 0; i < 35; i++) s.tippe("uhr\n");
    EXPECT_EQ(s.zeile(0).rfind(" Testlied - Jemand", 0), 0u) << s.bild();
    s.tippe("leer\n");
    EXPECT_EQ(s.zeile(0).rfind(" Testlied - Jemand", 0), 0u) << s.bild();
    EXPECT_EQ(s.zeile(1), ">");
}

// A program starts, queries and stops music through the calls; it gets no
// status line.
TEST(Spieler, AProgramStartsQueriesAndStopsMusicThroughTheCalls) {
    Spieler s;
    ASSERT_TRUE(m_load_program(s.m, FIX_DIR "/musik.tal"));
    for (int i = 0; i < 100 && s.codes.empty(); i++) s.bilder(1);
    ASSERT_FALSE(s.codes.empty());
    EXPECT_EQ(s.codes.back(), CODE_LIED);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.w + 0x100), s.w[0x04]), "a.sid");
    EXPECT_EQ(s.w[0x03], 2);                   // song
    EXPECT_EQ(s.w[0x24] | s.w[0x25] << 8, 30); // seconds
    s.ring(30, 0);
    s.geschrieben(1 << 20);
    s.w[SP_ZUSTAND] = SPIELT;
    s.bilder(150);
    const uint8_t* r = s.m->ram;
    EXPECT_EQ(r[0x7000], 0); // SONG_LIED: carry clear
    EXPECT_EQ(r[0x7001], 0);
    // state, song, songs, length, source
    EXPECT_EQ(r[0x7020], 0);
    EXPECT_EQ(r[0x7021], SPIELT);
    EXPECT_EQ(r[0x7022], 2);
    EXPECT_EQ(r[0x7023], 5);
    EXPECT_EQ(r[0x7029] | r[0x702A] << 8, 90);
    EXPECT_EQ(r[0x702B], 0);
    EXPECT_EQ(r[0x7034] | r[0x7035] << 8, 1) << "seconds played after 60 frames";
    EXPECT_EQ(r[0x7003], 0); // SONG_STILLE
    EXPECT_EQ(std::count(s.codes.begin(), s.codes.end(), CODE_STILLE), 1);
    EXPECT_EQ(r[0x7041], STILL);
    EXPECT_EQ(r[K_OBEN], 0) << "a program's music has no status line";
    EXPECT_NE(s.finde("Programm beendet."), -1) << s.bild();
}

// A reset and a program's start stop the music and tell the service.
TEST(Spieler, ResetAndProgramStartTellTheService) {
    Spieler s;
    s.spielen(60, 0);
    s.codes.clear();
    m_reset(s.m, false);
    s.bilder(30);
    ASSERT_FALSE(s.codes.empty());
    EXPECT_EQ(s.codes.back(), CODE_STILLE);
    EXPECT_EQ(s.letzter(), 0);
    EXPECT_EQ(s.m->ram[K_OBEN], 0);
    s.spielen(60, 0);
    s.codes.clear();
    ASSERT_TRUE(m_load_program(s.m, FIX_DIR "/hallo_start.tal"));
    s.bilder(30);
    ASSERT_FALSE(s.codes.empty());
    EXPECT_EQ(s.codes.front(), CODE_STILLE);
}

} // namespace
