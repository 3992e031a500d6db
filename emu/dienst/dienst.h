// DAZUD service bridge: finds a usable Python, starts the service through a
// bootstrap script it writes, shares the machine's bank $FD with it as a
// 64 KB window file, watches it, runs the HELP round trip and stops it again;
// and provisions the service folder. All functions run on the front end's
// thread; messages are German and go into caller-supplied buffers.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct Machine;

// Longest wait for a child started with waiting, in milliseconds: after it
// the child is killed and 99 is its exit code. Callers other than tests use
// this value.
constexpr int DIENST_FRIST_MS = 30000;

// Longest path of the service folder with "/files" and its end, in bytes:
// a longer one is refused, never cut.
constexpr size_t DIENST_PFAD_MAX = 1200;

// Starts argv[0] (looked up on PATH) with argv as its arguments, standard
// input from /dev/null, standard output and error to out_fd (-1: /dev/null).
// With warten, waits for it (at most frist_ms) and stores its exit code
// (128 + signal number when a signal ended it); without, stores its process
// id in proc. Returns 0 when the process was created, -1 with
// "Systemfehler N (text)" in err otherwise.
int win_spawn(const char* const* argv, int out_fd, int warten, int* exit_code, pid_t* proc,
              char* err, size_t err_n, int frist_ms = DIENST_FRIST_MS);

// Searches an interpreter: TALVIREN_PYTHON (when set and not empty),
// "python", "python3", "py -3", each probed for version 3.8, mmap, ssl and
// CA certificates. 0 with the accepted candidate in cmd, -1 when none
// passed; gruende always gets the remarks about the candidates (or the
// certificate hint). frist_ms limits each probe.
int dienst_python(char* cmd, size_t cmd_n, char* gruende, size_t gruende_n,
                  int frist_ms = DIENST_FRIST_MS);

// The certificate file noted by dienst_python (SSL_CERT_FILE), or "".
const char* dienst_zertifikate();

// The key of the storage page that the last start handed to the service:
// the first level of the page's address. "" when none could be made (the
// service then makes its own and writes the address into its log).
const char* dienst_ablage_schluessel();

// Starts the service: window file with the machine's bank $FD in it, the
// service folder, the bootstrap script, the service process with its output
// in the log. On success bank $FD is the shared view. -1 with a "DAZUD: "
// message in err otherwise; then no window file or script remains. A
// temporary folder that another user owns, or that others can write
// without the sticky bit, is refused, and so is a folder path longer than
// DIENST_PFAD_MAX allows. The interpreter runs isolated from the temporary
// and the working folder.
int dienst_start(Machine* m, const char* skript, const char* ordner, const char* python, int port,
                 char* err, size_t err_n);

// 1 while the service runs; 0 with "nicht gestartet" or, once it has ended,
// with its exit code and the last six lines of the log.
int dienst_lebt(char* msg, size_t n);

// The HELP round trip through the machine's bank $FD: 0 on an answer, -1
// when the heartbeat stands still for 3 s, -2 when the answer stays out 3 s
// or a request of the machine's own is still unanswered after 3 s (it is
// waited for, never posted over).
int dienst_rundlauf(Machine* m, char* msg, size_t n);

// Longest wall-clock wait, in milliseconds, of a program that runs the
// machine faster than real time (the runner) for the answer to a request
// pending in the mailbox. While it waits no machine time passes, so an
// answer within the bound is in time however the kernel counts its limit.
// The bound is the kernel's own limit (3 s of machine time), so that the
// runner gives up on the same answers as the emulator, which runs in real
// time.
constexpr int DIENST_ANTWORT_MS = 3000;
// The same for the requests that fetch from the network or convert a
// picture (codes $30-$4F), which the system software waits 20 s for.
constexpr int DIENST_ANTWORT_LANG_MS = 20000;
constexpr uint8_t DIENST_CODE_LANG_VON = 0x30, DIENST_CODE_LANG_BIS = 0x4F;

enum DienstWarten {
    WARTEN_NICHTS = 0,  // no request pending, or no service running
    WARTEN_ANTWORT = 1, // answered (or withdrawn by the machine)
    WARTEN_FRIST = -1,  // still pending after the bound
    WARTEN_ENDE = -2,   // the service process has ended
};
// When a request is pending in m's mailbox (request number not 0 and not
// the answer number) while the service runs, polls the window every
// millisecond until it is answered or withdrawn, frist_ms have passed, or
// the service process has ended. Leaves the process's end for dienst_lebt
// to report.
DienstWarten dienst_abwarten(Machine* m, int frist_ms);

// The player's part of the window (roms/fenster.inc, dienst/fenster.py):
// the fields a program that runs the machine faster than real time reads to
// keep the audio ring ahead of the machine.
constexpr int SP_ZUSTAND = 0x0300, SP_LAUF = 0x0304, SP_GESPIELT_LAUF = 0x0305,
              SP_GESCHRIEBEN = 0x0308, SP_GESPIELT = 0x030C;
constexpr uint8_t ZUSTAND_STARTET = 1, ZUSTAND_SPIELT = 2;
// Samples the ring must hold ahead of the play position before a frame: two
// frames at 31,250 samples per second, so that the machine, which looks at
// the ring once a frame, never finds it short.
constexpr int32_t RING_VORLAUF = 1100;
// Longest wall-clock wait for the ring before one frame.
constexpr int DIENST_RING_MS = 2000;

// While a tune or stream starts (SP_ZUSTAND = ZUSTAND_STARTET) or plays with
// fewer than RING_VORLAUF samples ahead of the machine's position, polls the
// window every millisecond until that changes, frist_ms have passed or the
// service process has ended. WARTEN_NICHTS when the ring needs no wait.
DienstWarten dienst_ring_abwarten(Machine* m, int frist_ms);

// Ends the service and gives the machine its own bank $FD back, with the
// window's contents; removes the window file and the script. Harmless when
// nothing was started.
void dienst_stop(Machine* m);

// The log file of the service ("" before the first start, or when no log
// could be opened).
const char* dienst_log();

// A remark of the last start that the caller shows: the private log used
// because the shared one was unsafe. "" when there is none.
const char* dienst_hinweis();

// Creates a directory with all missing parents: 0 when it exists afterwards.
int dienst_mkdirs(const char* pfad);

// Copies the HVSC index into ordner/HVSC once: 1 when it was already there,
// 0 when copied now, -1 on failure (no partial file remains).
int dienst_index_kopieren(const char* quelle, const char* ordner);

// Copies the example files from the folder quelle into ordner/files where
// they are missing; returns how many were copied.
int dienst_beispiele_kopieren(const char* quelle, const char* ordner);
