// Service bridge tests: the interpreter search with stand-in interpreters,
// the launcher, and start, round trip, liveness and stop with the real
// Python running the real bootstrap around stand-in services.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dienst.h"
#include "hilfe.h"
#include "talviren.h"

namespace fs = std::filesystem;

namespace {

const std::string ERSATZ = ERSATZ_DIR;
const std::string PY = PYTHON3;

// A fresh folder per test, removed at the end; the bridge's temporary
// folder is tmp/ inside it.
class Ordner : public ::testing::Test {
protected:
    std::string t;
    void SetUp() override {
        t = neuer_ordner("dienst");
        // With an empty t the path t + "/tmp" would name the system's /tmp, so the set-up ends
        // before any path is built from it.
        ASSERT_FALSE(t.empty());
        fs::create_directories(t + "/tmp");
        // The bridge takes its temporary folder from TMPDIR; fenster(), wache() and reste() count
        // on finding its files there.
        setenv("TMPDIR", (t + "/tmp").c_str(), 1);
        // A value from the developer's shell would put another candidate at the front of the
        // search.
        unsetenv("TALVIREN_PYTHON");
        unsetenv("TALVIREN_ABLAGE_LAN");
    }
    void TearDown() override {
        // The error_code overload reports a failure here instead of throwing out of the tear-down.
        std::error_code ec;
        fs::remove_all(t, ec);
    }
    // Files the bridge left in its temporary folder (the log stays by design).
    std::vector<std::string> reste() {
        // Empty after a proper stop: the window file and the -wache.py script must both be gone.
        std::vector<std::string> r;
        for (auto& e : fs::directory_iterator(t + "/tmp"))
            if (e.path().filename() != "talviren-dazud.log") r.push_back(e.path().filename());
        return r;
    }
};

// ----------------------------------------------------------- interpreter search

struct SuchFall {
    // Also serves as the test name, so only letters, digits and underscores are allowed.
    const char* name;
    const char* python; // stand-in behind "python", or none
    const char* python3;
    const char* py;
    const char*
        tp; // TALVIREN_PYTHON: none, or a text ("@" = stand-in py_gut under a name with a blank)
    // What dienst_python returns: 0 when an interpreter was accepted, -1 when no candidate was
    // usable.
    int ergebnis;
    // Compared only when ergebnis is 0.
    const char* cmd; // "@" = the TALVIREN_PYTHON path
    // The complete text, with a leading blank and a closing semicolon for each rejected candidate.
    const char* gruende;
};

// This hint takes the place of the remarks gathered so far. In the row with py_kaputt and
// py_ohne_ca the rejected python is therefore not mentioned.
const char HINWEIS[] =
    "Python hat keine Zertifikate fuer HTTPS (CERTIFICATE_VERIFY_FAILED bei Wetter, "
    "Nachrichten, Radio). Abhilfe: \"pip install certifi\" oder "
    "SSL_CERT_FILE=/pfad/cacert.pem setzen.";
// For texts put together at run time. The table spells the words out, because adjacent string
// literals can be joined but an array cannot.
const char UNBRAUCHBAR[] = "unbrauchbar (z. B. Platzhalter des Microsoft Store)";

// The search order is TALVIREN_PYTHON, python, python3 and py -3, and it ends at the first
// candidate accepted. Remarks cover only the candidates tried before that: with python too old and
// python3 good, the text names python alone. An empty TALVIREN_PYTHON is passed over without a
// remark, while a path that does not exist gets one.
const SuchFall such_faelle[] = {
    {"keiner", nullptr, nullptr, nullptr, nullptr, -1, "",
     " python: nicht gefunden; python3: nicht gefunden; py -3: nicht gefunden;"},
    {"python3_nach_fehlendem", nullptr, "py_gut", nullptr, nullptr, 0, "python3",
     " python: nicht gefunden;"},
    {"zu_alt_dann_weiter", "py_alt", "py_gut", nullptr, nullptr, 0, "python3",
     " python: zu alt (<3.8);"},
    {"ohne_zertifikate_ersetzt_die_bemerkungen", "py_kaputt", "py_ohne_ca", nullptr, nullptr, 0,
     "python3", HINWEIS},
    {"py_drei_als_zwei_argumente", "py_alt", "py_kaputt", "py_drei", nullptr, 0, "py -3",
     " python: zu alt (<3.8); python3: unbrauchbar (z. B. Platzhalter des Microsoft Store);"},
    {"alle_unbrauchbar", "py_alt", "py_alt", "py_kaputt", nullptr, -1, "",
     " python: zu alt (<3.8); python3: zu alt (<3.8); py -3: unbrauchbar (z. B. Platzhalter "
     "des Microsoft Store);"},
    {"talviren_python_zuerst", "py_gut", "py_gut", nullptr, "@", 0, "@", ""},
    {"talviren_python_fehlt", nullptr, "py_gut", nullptr, "/gibt/es/nicht", 0, "python3",
     " /gibt/es/nicht: nicht gefunden; python: nicht gefunden;"},
    {"talviren_python_leer_zaehlt_nicht", nullptr, "py_gut", nullptr, "", 0, "python3",
     " python: nicht gefunden;"},
};

void PrintTo(const SuchFall& f, std::ostream* os) { *os << f.name; }

class Suche : public Ordner, public ::testing::WithParamInterface<SuchFall> {
protected:
    // A PATH holding only the given stand-ins under the candidates' names.
    void pfad_mit(const char* python, const char* python3, const char* py) {
        std::string bin = t + "/bin";
        fs::create_directories(bin);
        const char* namen[3] = {"python", "python3", "py"};
        const char* ziele[3] = {python, python3, py};
        // A null entry creates no link, which is what makes that candidate "nicht gefunden".
        for (int i = 0; i < 3; i++)
            if (ziele[i]) fs::create_symlink(ERSATZ + "/" + ziele[i], bin + "/" + namen[i]);
        // Replaces PATH instead of extending it. Otherwise an interpreter installed on the machine
        // could answer for a candidate that the row leaves out.
        setenv("PATH", bin.c_str(), 1);
    }
};

TEST_P(Suche, Fall) {
    const SuchFall& f = GetParam();
    pfad_mit(f.python, f.python3, f.py);
    std::string tp;
    // The copy gets a path with blanks in the folder and in the file name. It has to be run as one
    // argument, unlike "py -3", which is split into two.
    if (f.tp && strcmp(f.tp, "@") == 0) {
        fs::create_directories(t + "/mit blank");
        tp = t + "/mit blank/mein python";
        fs::copy_file(ERSATZ + "/py_gut", tp);
    } else if (f.tp) {
        tp = f.tp;
    }
    // Tests f.tp and not tp, so that "" sets an empty variable while a null pointer leaves it
    // unset.
    if (f.tp) setenv("TALVIREN_PYTHON", tp.c_str(), 1);
    // The "x" must be overwritten even when there is nothing to remark; the rows that expect an
    // empty text depend on it.
    char cmd[300] = "", gruende[400] = "x";
    EXPECT_EQ(dienst_python(cmd, sizeof cmd, gruende, sizeof gruende), f.ergebnis);
    if (f.ergebnis == 0) {
        EXPECT_EQ(std::string(cmd), strcmp(f.cmd, "@") == 0 ? tp : f.cmd);
    }
    EXPECT_EQ(std::string(gruende), f.gruende);
}

INSTANTIATE_TEST_SUITE_P(Faelle, Suche, ::testing::ValuesIn(such_faelle),
                         [](const auto& i) { return std::string(i.param.name); });

// python hangs and python3 is good, so the search has to cut the first probe off and still go on
// to the next candidate.
TEST_F(Suche, HaengendeProbeWirdNachDerFristBeendet) {
    pfad_mit("py_haengt", "py_gut", nullptr);
    std::string piddatei = t + "/pid";
    setenv("ERSATZ_PIDDATEI", piddatei.c_str(), 1);
    char cmd[300], gruende[400];
    auto t0 = std::chrono::steady_clock::now();
    // The last argument is the time limit for a probe in milliseconds.
    EXPECT_EQ(dienst_python(cmd, sizeof cmd, gruende, sizeof gruende, 300), 0);
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_STREQ(cmd, "python3");
    EXPECT_EQ(std::string(gruende), std::string(" python: ") + UNBRAUCHBAR + ";");
    // The lower bound shows that the probe was given its full time, the upper one that it was cut
    // off and not waited for.
    EXPECT_GE(ms, 300);
    EXPECT_LT(ms, 5000);
    // The hanging child is gone (killed and reaped), not left behind.
    pid_t pid = (pid_t)atoi(lesen(piddatei).c_str());
    // kill() with 0 or a negative number addresses process groups, so a missing or unreadable
    // number has to stop the test here.
    ASSERT_GT(pid, 0);
    // Signal 0 delivers nothing and only asks whether the process exists. A child that was killed
    // but not reaped would still be found, so ESRCH shows that both happened.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(Suche, ZuKleineGruendePufferWerdenAbgeschnitten) {
    pfad_mit(nullptr, nullptr, nullptr);
    char cmd[300], gruende[20];
    // Filled without a terminator, so the comparison also shows that the function writes one
    // itself.
    memset(gruende, 'x', sizeof gruende);
    EXPECT_EQ(dienst_python(cmd, sizeof cmd, gruende, sizeof gruende), -1);
    // 19 characters and the terminator fill the 20 bytes exactly.
    EXPECT_STREQ(gruende, " python: nicht gefu");
}

// The real probe program on the real interpreter.
TEST_F(Suche, EchteProbe) {
    // With no candidate in PATH, only TALVIREN_PYTHON can supply the interpreter.
    pfad_mit(nullptr, nullptr, nullptr);
    setenv("TALVIREN_PYTHON", PY.c_str(), 1);
    char cmd[300], gruende[400];

    // Without any CA certificate: accepted, with the hint.
    setenv("SSL_CERT_FILE", "/dev/null", 1);
    // This folder is never created, so the second source of certificates is empty as well.
    setenv("SSL_CERT_DIR", (t + "/keine").c_str(), 1);
    EXPECT_EQ(dienst_python(cmd, sizeof cmd, gruende, sizeof gruende), 0);
    EXPECT_EQ(std::string(cmd), PY);
    EXPECT_STREQ(gruende, HINWEIS);
    EXPECT_STREQ(dienst_zertifikate(), "/dev/null");

    // With certificates: accepted without a remark.
    const char* buendel[] = {"/etc/ssl/certs/ca-certificates.crt",
                             "/etc/pki/tls/certs/ca-bundle.crt"};
    // The place of the bundle depends on the distribution. The first readable one is used, and if
    // there is none this step is left out.
    for (const char* b : buendel) {
        if (access(b, R_OK) != 0) continue;
        setenv("SSL_CERT_FILE", b, 1);
        EXPECT_EQ(dienst_python(cmd, sizeof cmd, gruende, sizeof gruende), 0);
        EXPECT_STREQ(gruende, "");
        break;
    }

    // The probe runs isolated: an ssl.py in the working folder or on
    // PYTHONPATH is never imported (it would run as this user).
    fs::create_directories(t + "/schatten");
    fs::create_directories(t + "/arbeit");
    // An ssl.py that gives itself away twice when imported: it creates the file gelaufen and then
    // raises ImportError, which would make the probe fail.
    const std::string falle =
        "import os\nopen("
        "'" +
        t +
        "/gelaufen', 'w').close()\n"
        "raise ImportError('kein ssl')\n";
    schreiben(t + "/schatten/ssl.py", falle);
    schreiben(t + "/arbeit/ssl.py", falle);
    // The trap lies on both import routes, PYTHONPATH here and the working folder below.
    setenv("PYTHONPATH", (t + "/schatten").c_str(), 1);
    char alt[4096];
    ASSERT_NE(getcwd(alt, sizeof alt), nullptr);
    ASSERT_EQ(chdir((t + "/arbeit").c_str()), 0);
    // The result is kept and checked only after the old working folder and the environment are
    // restored.
    int r = dienst_python(cmd, sizeof cmd, gruende, sizeof gruende);
    ASSERT_EQ(chdir(alt), 0);
    unsetenv("PYTHONPATH");
    EXPECT_EQ(r, 0) << gruende;
    EXPECT_FALSE(fs::exists(t + "/gelaufen"));
}

// ------------------------------------------------------------------ launcher

struct StartFall {
    const char* name;
    // Without the closing null pointer, which the test adds to its own copy.
    std::vector<const char*> argv;
    int code;
};

// A child that exits by itself yields its own code; one ended by a signal yields 128 plus the
// signal number, so kill -9 gives 137.
TEST_F(Ordner, StartMitWartenMeldetDenAusgangscode) {
    // In the third row read meets the end of input at once and the shell goes on to exit 6. If it
    // could read a line, the code would be 1.
    const StartFall faelle[] = {
        {"code", {"sh", "-c", "exit 5"}, 5},
        {"signal", {"sh", "-c", "kill -9 $$"}, 128 + 9},
        {"eingabe_ist_leer", {"sh", "-c", "read x && exit 1; exit 6"}, 6},
        // What the emulator ignores, the child does not.
        {"ignoriertes_signal", {"sh", "-c", "kill -TERM $$; exit 0"}, 128 + SIGTERM},
    };
    // An ignored signal stays ignored across exec. Unless the launcher sets it back to the
    // default, the shell in the last row survives its own TERM and exits with 0 instead of 143.
    signal(SIGTERM, SIG_IGN);
    for (const StartFall& f : faelle) {
        SCOPED_TRACE(f.name);
        std::vector<const char*> argv = f.argv;
        argv.push_back(nullptr);
        int code = -1;
        char err[200];
        // The arguments after argv are the output descriptor (-1 for none), whether to wait, and
        // the places for the exit code and the process number.
        ASSERT_EQ(win_spawn(argv.data(), -1, 1, &code, nullptr, err, sizeof err), 0);
        EXPECT_EQ(code, f.code);
    }
}

TEST_F(Ordner, StartLeitetAusgabeUndFehlerInDieDatei) {
    std::string pfad = t + "/aus.txt";
    FILE* f = fopen(pfad.c_str(), "w");
    const char* argv[] = {"sh", "-c", "echo aus; echo fehler >&2", nullptr};
    int code = -1;
    char err[200];
    // Both streams go to the same open file, so the two lines follow each other and neither
    // overwrites the other.
    ASSERT_EQ(win_spawn(argv, fileno(f), 1, &code, nullptr, err, sizeof err), 0);
    fclose(f);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(lesen(pfad), "aus\nfehler\n");
}

TEST_F(Ordner, StartOhneWartenGibtDenProzess) {
    const char* argv[] = {"sh", "-c", "exit 3", nullptr};
    pid_t pid = 0;
    char err[200];
    // Without waiting, the exit code pointer may be null and the process number is handed out
    // instead.
    ASSERT_EQ(win_spawn(argv, -1, 0, nullptr, &pid, err, sizeof err), 0);
    ASSERT_GT(pid, 0);
    int st = 0;
    // The caller has to reap the child. That this succeeds shows that the launcher has not already
    // collected it.
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_EQ(WEXITSTATUS(st), 3);
}

// A program that cannot be executed must be reported as -1 with the system's error text, not as
// the exit code of a child that did start.
TEST_F(Ordner, FehlendesProgrammIstEinStartfehler) {
    const char* argv[] = {"gibt-es-nicht-talviren", nullptr};
    int code = -1;
    char err[200];
    EXPECT_EQ(win_spawn(argv, -1, 1, &code, nullptr, err, sizeof err), -1);
    EXPECT_STREQ(err, "Systemfehler 2 (No such file or directory)");
}

// ------------------------------------------------- service start and stop

// A machine of its own (bank $FD in window_buf) and a service folder;
// dienst_stop runs at the end of every test.
class Dienst : public Ordner {
protected:
    std::unique_ptr<Machine> m{new Machine()};
    // ordner is deliberately left uncreated here: dienst_start has to make it, together with its
    // files folder.
    std::string ordner, skripte;
    char err[1600] = "";
    void SetUp() override {
        Ordner::SetUp();
        // The state without a service. Tests compare m->window with window_buf to see whether the
        // bridge has switched it.
        m->window = m->window_buf;
        ordner = t + "/sdcard";
        skripte = t + "/skripte";
        fs::create_directories(skripte);
        // Each test gets its own copies, because the bridge also looks for files beside the script
        // and some tests put such files there.
        for (const char* s : {"stumm.py", "herz.py", "tot.py", "echo.py"})
            fs::copy_file(ERSATZ + "/" + s, skripte + "/" + s);
    }
    void TearDown() override {
        // Stop first, while the service's files still exist; after that the folder can be removed.
        dienst_stop(m.get());
        Ordner::TearDown();
    }
    int starten(const char* skript, int port = 0) {
        return dienst_start(m.get(), (skripte + "/" + skript).c_str(), ordner.c_str(), PY.c_str(),
                            port, err, sizeof err);
    }
    // The name contains the process number, so successive starts within one test program use the
    // same path.
    std::string fenster() { return t + "/tmp/talviren-dazud-" + std::to_string(getpid()) + ".win"; }
    std::string wache() {
        return t + "/tmp/talviren-dazud-" + std::to_string(getpid()) + "-wache.py";
    }
    // Waits for the service's first heartbeat: the tests of the round trip
    // are about the answer, not about how fast the interpreter starts on a
    // busy machine (the round trip allows only 3 s for the beat).
    bool schlaegt() {
        // Another process changes this byte. Without volatile the compiler could read it once and
        // loop on the old value.
        volatile uint8_t* w = m->window;
        uint8_t herz = w[0x10];
        // 2000 rounds of 10 ms, so about 20 s at most. Any change counts as a beat, whatever the
        // value.
        for (int i = 0; i < 2000 && w[0x10] == herz; i++) usleep(10000);
        return w[0x10] != herz;
    }
    // Waits until the service has ended by itself; the report of dienst_lebt.
    std::string ende_abwarten() {
        char msg[1500];
        for (int i = 0; i < 500; i++) {
            // The message has to be kept from this call. Once the end has been reported,
            // dienst_lebt answers only "nicht gestartet".
            if (dienst_lebt(msg, sizeof msg) == 0) return msg;
            usleep(10000);
        }
        return "laeuft noch";
    }
    std::map<std::string, std::string> bericht() {
        std::map<std::string, std::string> b;
        std::istringstream s(lesen(ordner + "/bericht.txt"));
        std::string z;
        while (std::getline(s, z)) {
            // Split at the first '=', so a value may contain further ones. Lines without one are
            // skipped.
            size_t i = z.find('=');
            if (i != std::string::npos) b[z.substr(0, i)] = z.substr(i + 1);
        }
        return b;
    }
};

TEST_F(Dienst, FensterinhaltUeberlebtStartUndStop) {
    // Multiplying by 7 gives 256 different bytes, because 7 is odd, so a shifted or repeated block
    // would be noticed.
    for (int i = 0; i < 0x100; i++) m->window_buf[0x8000 + i] = (uint8_t)(i * 7 + 1);
    ASSERT_EQ(starten("echo.py"), 0) << err;
    EXPECT_NE(m->window, m->window_buf);
    EXPECT_TRUE(fs::exists(fenster()));
    EXPECT_TRUE(fs::exists(wache()));
    // One full 64 KB bank.
    EXPECT_EQ(fs::file_size(fenster()), 65536u);
    char msg[500];
    ASSERT_TRUE(schlaegt()) << "kein Herzschlag";
    ASSERT_EQ(dienst_rundlauf(m.get(), msg, sizeof msg), 0) << msg;
    // The checks below read window_buf, which receives the window's contents only through this
    // stop.
    dienst_stop(m.get());
    EXPECT_EQ(m->window, m->window_buf);
    // Bytes of the machine reached the service, the service's came back.
    for (int i = 0; i < 0x100; i++) ASSERT_EQ(m->window_buf[0x9000 + i], (uint8_t) ~(i * 7 + 1));
    EXPECT_EQ(m->window_buf[0x8000], 1);
    EXPECT_TRUE(reste().empty());
    EXPECT_TRUE(fs::is_directory(ordner + "/files"));
    char lebt[100];
    EXPECT_EQ(dienst_lebt(lebt, sizeof lebt), 0);
    EXPECT_STREQ(lebt, "nicht gestartet");
}

struct AntwortFall {
    const char* art;
    // The request takes the next number after this one: 41 leads to 42. 255 leads to 1, not 0.
    uint8_t letzte_antwort; // answer number in the window before the request
    const char* msg;
};

TEST_F(Dienst, Rundlauf) {
    const AntwortFall faelle[] = {
        {"nr", 0, "Rundlauf ok: HELP -> Status 7, \"Nr 1\""},
        {"nr", 41, "Rundlauf ok: HELP -> Status 7, \"Nr 42\""},
        {"nr", 255, "Rundlauf ok: HELP -> Status 7, \"Nr 1\""},
        {"leer", 0, "Rundlauf ok: HELP -> Status 7, \"\""},
        {"lang", 0,
         "Rundlauf ok: HELP -> Status -300, "
         "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\""},
    };
    for (const AntwortFall& f : faelle) {
        SCOPED_TRACE(std::string(f.art) + " " + std::to_string(f.letzte_antwort));
        setenv("ERSATZ_ANTWORT", f.art, 1);
        // Written to window_buf before the start, which carries the buffer's contents over into
        // the service's window.
        m->window_buf[0x01] = f.letzte_antwort;
        ASSERT_EQ(starten("echo.py"), 0) << err;
        char msg[500];
        ASSERT_TRUE(schlaegt()) << "kein Herzschlag";
        EXPECT_EQ(dienst_rundlauf(m.get(), msg, sizeof msg), 0);
        EXPECT_STREQ(msg, f.msg);
        // Both numbers are back at 0 after the round trip, so no request is left open for the
        // machine. The command text and its fields stay in the window.
        EXPECT_EQ(m->window[0x00], 0);
        EXPECT_EQ(m->window[0x01], 0);
        EXPECT_EQ(memcmp(m->window + 0x100, "HELP", 4), 0);
        EXPECT_EQ(m->window[0x02], 1);
        EXPECT_EQ(m->window[0x04], 4);
        dienst_stop(m.get());
    }
}

// There is no schlaegt() here, since stumm.py is the service without a heartbeat. The call has to
// wait its 3 s for a beat and then give up with -1.
TEST_F(Dienst, OhneHerzschlagMinusEins) {
    ASSERT_EQ(starten("stumm.py"), 0) << err;
    char msg[500];
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(dienst_rundlauf(m.get(), msg, sizeof msg), -1);
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_GE(ms, 3000);
    EXPECT_EQ(std::string(msg), "Herzschlag des Dienstes steht (Fenster " + fenster() + ")");
    EXPECT_EQ(m->window[0x00], 0); // nothing was posted
}

// The service beats but does not answer, which gives -2 in place of the -1 for a missing
// heartbeat.
TEST_F(Dienst, HerzschlagOhneAntwortMinusZwei) {
    ASSERT_EQ(starten("herz.py"), 0) << err;
    char msg[500];
    ASSERT_TRUE(schlaegt()) << "kein Herzschlag";
    EXPECT_EQ(dienst_rundlauf(m.get(), msg, sizeof msg), -2);
    EXPECT_EQ(std::string(msg),
              "keine Antwort auf die Anfrage nach 3 s (Dienst lebt, sieht die Anfrage aber nicht "
              "- Fenster " +
                  fenster() + ")");
    EXPECT_EQ(m->window[0x00], 1); // the request stays posted
    char lebt[100];
    EXPECT_EQ(dienst_lebt(lebt, sizeof lebt), 1);
}

TEST_F(Dienst, OffeneAnfrageDerMaschineBleibtStehen) {
    ASSERT_EQ(starten("herz.py"), 0) << err;
    ASSERT_TRUE(schlaegt()) << "kein Herzschlag";
    // A request counts as open while its number at 0x00 differs from the answer number at 0x01,
    // here 9 against 4. dienst_rundlauf has to wait for it and must not put its own request over
    // it.
    m->window[0x01] = 4;
    m->window[0x00] = 9; // the machine's request, not answered
    char msg[500];
    // The same code as for an unanswered request of its own; only the message tells the two apart.
    EXPECT_EQ(dienst_rundlauf(m.get(), msg, sizeof msg), -2);
    EXPECT_EQ(
        std::string(msg),
        "eine Anfrage der Maschine bleibt seit 3 s unbeantwortet (Fenster " + fenster() + ")");
    EXPECT_EQ(m->window[0x00], 9);
    EXPECT_EQ(m->window[0x01], 4);
}

TEST_F(Dienst, VorzeitigesEndeMitDenLetztenSechsZeilen) {
    ASSERT_EQ(starten("tot.py"), 0) << err;
    // Of the output, exactly the last six lines are reported, 3 to 8, below the exit code.
    EXPECT_EQ(ende_abwarten(),
              "Dienst vorzeitig beendet (Code 1)\n   Zeile 3\n   Zeile 4\n   Zeile 5\n   Zeile "
              "6\n   Zeile 7\n   Zeile 8\n");
    char msg[100];
    // The end is reported once. After that the service counts as not started, although the window
    // is still in use.
    EXPECT_EQ(dienst_lebt(msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "nicht gestartet");
    // The window stays in use until the stop, which cleans up as usual.
    EXPECT_NE(m->window, m->window_buf);
    dienst_stop(m.get());
    EXPECT_EQ(m->window, m->window_buf);
    EXPECT_TRUE(reste().empty());
}

TEST_F(Dienst, UebergabeAnDenDienst) {
    // These are cleared so that the values in the report can only come from the bridge and not
    // from the caller's environment.
    unsetenv("PYTHONUTF8");
    unsetenv("PYTHONIOENCODING");
    unsetenv("TALVIREN_BILDWANDLER");
    unsetenv("TRILLO_LIEDLAUF");
    unsetenv("TRILLO_KLANGWERK");
    // Empty files are enough: the bridge passes their paths on when they lie beside the script.
    for (const char* w : {"bildwandler", "liedlauf", "klangwerk"}) schreiben(skripte + "/" + w, "");
    fs::create_directories(skripte + "/bin");

    // The local pass has to come first, because the LAN variable set in the second one stays set.
    for (bool lan : {false, true}) {
        SCOPED_TRACE(lan ? "LAN" : "lokal");
        if (lan) setenv("TALVIREN_ABLAGE_LAN", "1", 1);
        ASSERT_EQ(starten("echo.py", 4711), 0) << err;
        char msg[500];
        ASSERT_TRUE(schlaegt()) << "kein Herzschlag";
        ASSERT_EQ(dienst_rundlauf(m.get(), msg, sizeof msg), 0) << msg;
        auto b = bericht();
        // The service reports its arguments joined by '|'. The port appears as 4711, just as it
        // was given to starten().
        EXPECT_EQ(b["argv"], skripte + "/echo.py|--datei|" + fenster() + "|--ordner|" + ordner +
                                 "|--port|4711");
        EXPECT_EQ(b["PYTHONUTF8"], "1");
        EXPECT_EQ(b["PYTHONIOENCODING"], "utf-8");
        EXPECT_EQ(b["TALVIREN_BILDWANDLER"], skripte + "/bildwandler");
        EXPECT_EQ(b["TRILLO_LIEDLAUF"], skripte + "/liedlauf");
        EXPECT_EQ(b["TRILLO_KLANGWERK"], skripte + "/klangwerk");
        EXPECT_EQ(b["PATH0"], skripte + "/bin");
        EXPECT_EQ(b["modul"], "True");
        // Local mode binds every web server to loopback and names it.
        EXPECT_EQ(b["gebunden"], lan ? "0.0.0.0" : "127.0.0.1");
        EXPECT_EQ(b["adresse"], lan ? "eigene" : "127.0.0.1");
        dienst_stop(m.get());
        // Read after the stop, which removes the window file and the script but leaves the log.
        EXPECT_NE(
            lesen(t + "/tmp/talviren-dazud.log").find("Dekoder-Suchpfad: " + skripte + "/bin\n"),
            std::string::npos);
    }
}

TEST_F(Dienst, ZertifikatDateiNebenDemSkript) {
    // A value already set in the environment would decide the result before either source is
    // considered.
    unsetenv("SSL_CERT_FILE");
    schreiben(skripte + "/cacert.pem", "");
    // Only when certifi is absent does the file beside the script count.
    const char* argv[] = {PY.c_str(), "-c", "import certifi", nullptr};
    int code = -1;
    char e[200];
    // Asks the same interpreter that starten() uses whether certifi can be imported. Code 0 means
    // yes and selects the first expectation below.
    ASSERT_EQ(win_spawn(argv, -1, 1, &code, nullptr, e, sizeof e), 0);
    ASSERT_EQ(starten("echo.py"), 0) << err;
    char msg[500];
    ASSERT_TRUE(schlaegt()) << "kein Herzschlag";
    ASSERT_EQ(dienst_rundlauf(m.get(), msg, sizeof msg), 0) << msg;
    std::string ca = bericht()["SSL_CERT_FILE"];
    if (code == 0)
        EXPECT_NE(ca.find("certifi"), std::string::npos) << ca;
    else
        EXPECT_EQ(ca, skripte + "/cacert.pem");
}

TEST_F(Dienst, AlteDateienDesselbenProzessesWerdenErsetzt) {
    // Stands for files left under the same process number. The 3 bytes must give way to a full
    // window of 65536.
    schreiben(fenster(), "alt");
    schreiben(wache(), "alt");
    ASSERT_EQ(starten("stumm.py"), 0) << err;
    EXPECT_EQ(fs::file_size(fenster()), 65536u);
    dienst_stop(m.get());
    EXPECT_TRUE(reste().empty());
}

// The log's path is a link to another file. The service still has to start and report its end, but
// its output must not reach the link's target.
TEST_F(Dienst, ProtokollFolgtKeinemLink) {
    schreiben(t + "/opfer", "unberuehrt");
    fs::create_symlink(t + "/opfer", t + "/tmp/talviren-dazud.log");
    ASSERT_EQ(starten("tot.py"), 0) << err;
    // The first 34 characters are the line with the exit code. What follows comes from the log and
    // is left open here.
    EXPECT_EQ(ende_abwarten().substr(0, 34), "Dienst vorzeitig beendet (Code 1)\n");
    EXPECT_EQ(lesen(t + "/opfer"), "unberuehrt");
}

TEST_F(Dienst, FehlgeschlagenerStartHinterlaesstNichts) {
    // A fill value that shows whether a failed start has altered the machine's window.
    memset(m->window_buf, 0x5A, WINDOW_SIZE);
    const std::string pid = std::to_string(getpid());
    struct Fall {
        const char* name;
        std::string tmpdir, ordner, python, erwartet;
        // A folder in the place of the script file makes writing that file fail.
        bool wache_ist_ordner;
    } faelle[] = {
        {"ordner_unter_datei", t + "/tmp", t + "/datei/sd", PY,
         "DAZUD: Ordner '" + t +
             "/datei/sd' laesst sich nicht anlegen - mit --ordner einen "
             "anderen waehlen",
         false},
        {"temp_ordner_fehlt", t + "/fehlt", ordner, PY,
         "DAZUD: Fensterdatei '" + t + "/fehlt/talviren-dazud-" + pid +
             ".win': Systemfehler 2 (No such file or directory)",
         false},
        {"skript_nicht_schreibbar", t + "/tmp", ordner, PY,
         "DAZUD: Hilfsdatei '" + t + "/tmp/talviren-dazud-" + pid +
             "-wache.py' laesst sich nicht schreiben",
         true},
        {"kein_interpreter", t + "/tmp", ordner, "/gibt/es/nicht/python3",
         "DAZUD: '/gibt/es/nicht/python3' laesst sich nicht starten (Systemfehler 2 (No such "
         "file or directory)) - Python 3 installiert?",
         false},
    };
    // No folder can be created beneath an ordinary file, which is what the first row relies on.
    schreiben(t + "/datei", "x");
    for (auto& f : faelle) {
        SCOPED_TRACE(f.name);
        setenv("TMPDIR", f.tmpdir.c_str(), 1);
        if (f.wache_ist_ordner) fs::create_directory(wache());
        EXPECT_EQ(dienst_start(m.get(), (skripte + "/stumm.py").c_str(), f.ordner.c_str(),
                               f.python.c_str(), 0, err, sizeof err),
                  -1);
        EXPECT_EQ(std::string(err), f.erwartet);
        // The start may fail before or after the window file exists; in each row the machine must
        // end up on its own buffer.
        EXPECT_EQ(m->window, m->window_buf);
        EXPECT_EQ(m->window_buf[0x1234], 0x5A);
        EXPECT_FALSE(fs::exists(fenster()));
        if (f.wache_ist_ordner)
            fs::remove(wache()); // not the bridge's: it stays
        else
            EXPECT_FALSE(fs::exists(wache()));
        char msg[100];
        EXPECT_EQ(dienst_lebt(msg, sizeof msg), 0);
        dienst_stop(m.get()); // harmless after a failed start
    }
}

TEST_F(Dienst, TemporaererOrdner) {
    std::string arbeit = t + "/arbeit";
    fs::create_directories(arbeit);
    // The fallback "./" is relative, so its files would otherwise land wherever the test program
    // was started.
    ASSERT_EQ(chdir(arbeit.c_str()), 0);
    std::string lang = "/" + std::string(700, 'x');
    schreiben(t + "/datei", "x");
    // TMPDIR comes first, then XDG_RUNTIME_DIR, then /tmp. An empty TMPDIR counts as unset, a
    // closing slash is not doubled, and a path of 701 characters is too long and leads to the
    // working folder.
    struct Fall {
        const char *tmpdir, *xdg;
        std::string ordner;
    } faelle[] = {
        {"/da/", "/xdg", "/da/"},    {"/da", nullptr, "/da/"},      {"", "/xdg", "/xdg/"},
        {nullptr, nullptr, "/tmp/"}, {lang.c_str(), nullptr, "./"},
    };
    for (auto& f : faelle) {
        SCOPED_TRACE(f.ordner);
        if (f.tmpdir)
            setenv("TMPDIR", f.tmpdir, 1);
        else
            unsetenv("TMPDIR");
        if (f.xdg)
            setenv("XDG_RUNTIME_DIR", f.xdg, 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        // A folder that cannot be made ends the start right after the window file.
        EXPECT_EQ(dienst_start(m.get(), "x.py", (t + "/datei/sd").c_str(), PY.c_str(), 0, err,
                               sizeof err),
                  -1);
        // dienst_log() names the chosen path even after a failed start, so the folder can be
        // checked without a running service.
        EXPECT_EQ(std::string(dienst_log()), f.ordner + "talviren-dazud.log");
    }
    // In the working directory the three files come and go like elsewhere.
    setenv("TMPDIR", lang.c_str(), 1);
    // Now a complete start with the overlong TMPDIR, to show that the relative paths also work for
    // the service.
    ASSERT_EQ(starten("stumm.py"), 0) << err;
    std::string nr = std::to_string(getpid());
    EXPECT_TRUE(fs::exists(arbeit + "/talviren-dazud-" + nr + ".win"));
    EXPECT_TRUE(fs::exists(arbeit + "/talviren-dazud-" + nr + "-wache.py"));
    dienst_stop(m.get());
    EXPECT_FALSE(fs::exists(arbeit + "/talviren-dazud-" + nr + ".win"));
    EXPECT_FALSE(fs::exists(arbeit + "/talviren-dazud-" + nr + "-wache.py"));
    // The log outlives the stop here as well.
    EXPECT_TRUE(fs::exists(arbeit + "/talviren-dazud.log"));
}

} // namespace
