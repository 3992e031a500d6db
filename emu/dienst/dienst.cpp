// DAZUD service bridge on Linux: posix_spawnp with an argument vector, a
// polled waitpid for timed waits, the window as a MAP_SHARED file mapping,
// files in the user's temporary folder created without following links.
#include "dienst.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "talviren.h"

extern char** environ;

namespace {

// ------------------------------------------------------------ bootstrap texts

// First part of the bootstrap: the service's argument list, the watchdog
// that ends the service with the emulator, certificates, the ftruncate
// guard and the tool paths.
const char WACHE_KOPF[] =
    R"PY(# Bootstrap of the DAZUD service, written by talviren-emu or talviren-lauf for one run.
import os, sys, threading, shutil, importlib.util
import time

# The interpreter runs isolated (-I), so neither this script's folder (the
# shared temporary folder) nor the working folder is searched for modules.
# The user's own site folder is added back at the end of the search path:
# only its owner can write it.
try:
    import site
    _us = site.getusersitepackages()
    if os.path.isdir(_us) and _us not in sys.path:
        sys.path.append(_us)
except Exception:
    pass

_emu = int(sys.argv[1])
_skript = os.path.abspath(sys.argv[2])
_ordner = os.path.dirname(_skript)
_wache = os.path.abspath(__file__)
sys.argv = [_skript] + sys.argv[3:]
_fenster = None
for _i in range(1, len(sys.argv) - 1):
    if sys.argv[_i] == "--datei":
        _fenster = sys.argv[_i + 1]


def _emu_lebt():
    try:
        os.kill(_emu, 0)
    except ProcessLookupError:
        return False
    except OSError:
        pass
    return True


def _warten():
    # The emulator started this process, so its end shows as a readable
    # process descriptor, or as a new parent where there is none.
    direkt = os.getppid() == _emu
    if hasattr(os, "pidfd_open"):
        try:
            fd = os.pidfd_open(_emu)
        except ProcessLookupError:
            return
        except OSError:
            fd = None
        if fd is not None:
            if direkt and os.getppid() != _emu:
                return
            import select
            select.select([fd], [], [])
            return
    while (os.getppid() == _emu) if direkt else _emu_lebt():
        time.sleep(0.2)


def _wache_lauf():
    _warten()
    # The emulator can no longer remove its window file and this script.
    for p in (_fenster, _wache):
        if p:
            try:
                os.unlink(p)
            except OSError:
                pass
    os._exit(0)


threading.Thread(target=_wache_lauf, name="wache", daemon=True).start()

if not os.environ.get("SSL_CERT_FILE"):
    _ca = None
    try:
        import certifi
        _ca = certifi.where()
    except Exception:
        _ca = None
    if not _ca or not os.path.isfile(_ca):
        _ca = os.path.join(_ordner, "cacert.pem")
    if os.path.isfile(_ca):
        os.environ["SSL_CERT_FILE"] = _ca

_ftruncate_alt = os.ftruncate


def _ftruncate(fd, laenge):
    try:
        if os.fstat(fd).st_size == laenge:
            return
    except OSError:
        pass
    _ftruncate_alt(fd, laenge)


os.ftruncate = _ftruncate

for _var, _name in (("TALVIREN_BILDWANDLER", "bildwandler"),
                    ("TRILLO_LIEDLAUF", "liedlauf"),
                    ("TRILLO_KLANGWERK", "klangwerk")):
    _pfad = os.path.join(_ordner, _name)
    if not os.environ.get(_var) and os.path.isfile(_pfad):
        os.environ[_var] = _pfad
)PY";

// Second part: module path, decoder search path, local mode, then the
// service itself as the module "dazud".
const char WACHE_START[] = R"PY(
sys.path.insert(0, _ordner)
_bin = os.path.join(_ordner, "bin")
if os.path.isdir(_bin):
    os.environ["PATH"] = _bin + os.pathsep + os.environ.get("PATH", "")
    print("Dekoder-Suchpfad: " + _bin)
if not os.environ.get("SSL_CERT_FILE"):
    try:
        import certifi
        os.environ["SSL_CERT_FILE"] = certifi.where()
    except Exception:
        pass

_lokal = not os.environ.get("TALVIREN_ABLAGE_LAN")
if _lokal:
    import http.server
    import socket

    class _NurDieserRechner(http.server.ThreadingHTTPServer):
        def __init__(self, adresse, *args, **kwargs):
            host = "::1" if self.address_family == socket.AF_INET6 else "127.0.0.1"
            super().__init__((host,) + tuple(adresse[1:]), *args, **kwargs)

    http.server.ThreadingHTTPServer = _NurDieserRechner

_spec = importlib.util.spec_from_file_location("dazud", _skript)
_dazud = importlib.util.module_from_spec(_spec)
sys.modules["dazud"] = _dazud
_spec.loader.exec_module(_dazud)
if _lokal and hasattr(_dazud, "Dienst"):
    _dazud.Dienst.eigene_adresse = lambda self: "127.0.0.1"
_dazud.main()
)PY";

// ------------------------------------------------------------------- state

constexpr size_t PFAD = 1100;
char g_win[PFAD], g_log[PFAD], g_wache[PFAD];
char g_ca[PFAD];
char g_hinweis[2 * PFAD + 200]; // a remark of the last start (another log), or ""
char g_schluessel[40];          // the storage page's key, or "" when none could be made
int g_fh = -1;                  // window file
uint8_t* g_map = nullptr;       // its shared view
pid_t g_proc = 0;               // service process

void anhaengen(char* buf, size_t n, const char* fmt, ...) {
    size_t l = strlen(buf);
    if (l + 1 >= n) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf + l, n - l, fmt, ap);
    va_end(ap);
}

void systemfehler(char* buf, size_t n, int e) {
    snprintf(buf, n, "Systemfehler %d (%s)", e, strerror(e));
}

long ms_seit(const timespec& t0) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (t.tv_sec - t0.tv_sec) * 1000L + (t.tv_nsec - t0.tv_nsec) / 1000000L;
}

int kind_code(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return 255;
}

// Waits for the child at most frist_ms; true with its exit code when it
// ended, false when it still runs.
bool warte_kind(pid_t pid, int frist_ms, int* code) {
    timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            *code = kind_code(st);
            return true;
        }
        if (r < 0 && errno != EINTR) { // reaped elsewhere: nothing left to wait for
            *code = 255;
            return true;
        }
        if (ms_seit(t0) >= frist_ms) return false;
        usleep(2000);
    }
}

void kind_beenden(pid_t pid) {
    int code;
    kill(pid, SIGKILL);
    warte_kind(pid, 5000, &code);
}

// The user's temporary folder, ending in '/': $TMPDIR, $XDG_RUNTIME_DIR or
// /tmp/; the working directory when the path would need 600 bytes or more.
void temp_ordner(char* out, size_t n) {
    const char* t = getenv("TMPDIR");
    if (!t || !*t) t = getenv("XDG_RUNTIME_DIR");
    if (!t || !*t) t = "/tmp/";
    size_t l = strlen(t);
    bool slash = t[l - 1] == '/';
    if (l + (slash ? 0 : 1) >= 600)
        snprintf(out, n, "./");
    else
        snprintf(out, n, "%s%s", t, slash ? "" : "/");
}

// Creates a file that nobody else can have planted or can read: exclusive,
// without following a link, mode 0600. A regular file of this user under
// the same name is a leftover of an earlier run with the same process id
// (an emulator that was killed) and is replaced.
int datei_neu(const char* pfad) {
    for (int versuch = 0;; versuch++) {
        int fd = open(pfad, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST || versuch > 0) return fd;
        struct stat st;
        if (lstat(pfad, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
            errno = EEXIST;
            return -1;
        }
        if (unlink(pfad) != 0) return -1;
    }
}

bool alles_schreiben(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= (size_t)k;
    }
    return true;
}

// Writes the bootstrap script; on failure nothing of it remains and the
// path is cleared when the name belongs to someone else.
int wache_schreiben() {
    int fd = datei_neu(g_wache);
    if (fd < 0) {
        g_wache[0] = 0;
        return -1;
    }
    bool gut = alles_schreiben(fd, WACHE_KOPF, sizeof WACHE_KOPF - 1) &&
               alles_schreiben(fd, WACHE_START, sizeof WACHE_START - 1);
    if (close(fd) != 0) gut = false;
    return gut ? 0 : -1;
}

// The log, truncated. Opened without blocking (a FIFO planted at the name
// would stop the start) and without following a link; used only when it is
// a regular file of this user with no other name (a hard link would let the
// service overwrite someone's file). Otherwise the service logs to a private
// file of its own, created exclusively, and g_hinweis names it; -1 when
// even that fails (the output goes to /dev/null).
int log_oeffnen(const char* tmp, unsigned long pid) {
    int fd = open(g_log, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            st.st_nlink == 1 && ftruncate(fd, 0) == 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        close(fd);
    }
    char alt[PFAD];
    memcpy(alt, g_log, sizeof alt);
    snprintf(g_log, sizeof g_log, "%stalviren-dazud-%lu.log", tmp, pid);
    fd = datei_neu(g_log);
    if (fd >= 0) {
        snprintf(g_hinweis, sizeof g_hinweis,
                 "DAZUD: Protokoll '%s' ist keine eigene einfache Datei (Link, FIFO, fremd oder "
                 "mehrfach verlinkt) und bleibt unberuehrt - Protokoll in '%s'",
                 alt, g_log);
        return fd;
    }
    snprintf(g_hinweis, sizeof g_hinweis,
             "DAZUD: Protokoll '%s' ist keine eigene einfache Datei und '%s' laesst sich nicht "
             "anlegen - der Dienst laeuft ohne Protokoll",
             alt, g_log);
    g_log[0] = 0;
    return -1;
}

// A temporary folder that another user can change is refused: in a folder
// that others may write without the sticky bit they can rename their own
// file over the bootstrap between its writing and Python opening it, and
// a folder of another user is theirs to change. Root's folders (/tmp) are
// fine when sticky. 0, or -1 with the reason in err. A folder that does not
// exist passes: creating the window file reports that.
int temp_ordner_pruefen(const char* tmp, char* err, size_t err_n) {
    struct stat st;
    if (stat(tmp, &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    if (st.st_uid != geteuid() && st.st_uid != 0) {
        snprintf(err, err_n,
                 "DAZUD: temporaerer Ordner '%s' gehoert einem anderen Benutzer (uid %u) - "
                 "TMPDIR auf einen eigenen Ordner setzen",
                 tmp, (unsigned)st.st_uid);
        return -1;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) {
        snprintf(err, err_n,
                 "DAZUD: temporaerer Ordner '%s' ist fuer andere beschreibbar und hat kein "
                 "Sticky-Bit (Modus %04o) - TMPDIR auf einen eigenen Ordner setzen",
                 tmp, (unsigned)(st.st_mode & 07777));
        return -1;
    }
    return 0;
}

// Removes what a start made so far: view, window file, script.
void aufraeumen() {
    if (g_map) munmap(g_map, WINDOW_SIZE);
    g_map = nullptr;
    if (g_fh >= 0) close(g_fh);
    g_fh = -1;
    if (g_win[0]) unlink(g_win);
    if (g_wache[0]) unlink(g_wache);
    g_win[0] = g_wache[0] = 0;
}

bool existiert(const char* p) {
    struct stat st;
    return stat(p, &st) == 0;
}

// Copies quelle to ziel through "ziel.neu" in blocks: 0 when ziel is
// complete, -1 with no temporary file left behind.
int kopie(const char* quelle, const char* ziel, size_t block) {
    static unsigned char buf[65536];
    char neu[1420];
    if (block > sizeof buf || (size_t)snprintf(neu, sizeof neu, "%s.neu", ziel) >= sizeof neu)
        return -1;
    FILE* in = fopen(quelle, "rb");
    if (!in) return -1;
    FILE* out = fopen(neu, "wb");
    if (!out) {
        fclose(in);
        return -1;
    }
    bool gut = true;
    for (;;) {
        size_t k = fread(buf, 1, block, in);
        if (k > 0 && fwrite(buf, 1, k, out) != k) {
            gut = false;
            break;
        }
        if (k < block) {
            if (ferror(in)) gut = false;
            break;
        }
    }
    fclose(in);
    if (fclose(out) != 0) gut = false;
    if (gut && rename(neu, ziel) == 0) return 0;
    remove(neu);
    return -1;
}

} // namespace

// ------------------------------------------------------------ process start

int win_spawn(const char* const* argv, int out_fd, int warten, int* exit_code, pid_t* proc,
              char* err, size_t err_n, int frist_ms) {
    int nul = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nul < 0) {
        systemfehler(err, err_n, errno);
        return -1;
    }
    int out = out_fd >= 0 ? out_fd : nul;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, nul, 0);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_adddup2(&fa, out, 2);
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
    // The child gets its three standard streams and nothing else of ours
    // (disk images, the window file).
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    // The child starts with no signal blocked and the usual ones at their
    // default, whatever the front end (or SDL) did with them.
    sigset_t leer, normal;
    sigemptyset(&leer);
    sigemptyset(&normal);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2})
        sigaddset(&normal, sig);
    posix_spawnattr_setsigmask(&at, &leer);
    posix_spawnattr_setsigdefault(&at, &normal);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int r = posix_spawnp(&pid, argv[0], &fa, &at, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&at);
    posix_spawn_file_actions_destroy(&fa);
    close(nul);
    if (r != 0) {
        systemfehler(err, err_n, r);
        return -1;
    }
    if (!warten) {
        *proc = pid;
        return 0;
    }
    int code = 0;
    if (!warte_kind(pid, frist_ms, &code)) {
        kind_beenden(pid);
        code = 99;
    }
    *exit_code = code;
    return 0;
}

// ------------------------------------------------------- interpreter search

namespace {

// The launcher "py -3" is two arguments; any other interpreter command is
// one (a path that may contain blanks, but no options).
int interpreter_argv(const char* python, const char** argv) {
    if (strcmp(python, "py -3") != 0) {
        argv[0] = python;
        return 1;
    }
    argv[0] = "py";
    argv[1] = "-3";
    return 2;
}

// Ends with 3 below 3.8, else 0 with CA certificates and 4 without; a
// missing module ends it with Python's own error code.
const char PROBE[] =
    "import sys,mmap,ssl;sys.exit(3 if sys.version_info<(3,8) else 0 if "
    "ssl.create_default_context().cert_store_stats().get('x509_ca',0)>0 else 4)";

const char ZERTIFIKAT_HINWEIS[] =
    "Python hat keine Zertifikate fuer HTTPS (CERTIFICATE_VERIFY_FAILED bei Wetter, "
    "Nachrichten, Radio). Abhilfe: \"pip install certifi\" oder "
    "SSL_CERT_FILE=/pfad/cacert.pem setzen.";

} // namespace

int dienst_python(char* cmd, size_t cmd_n, char* gruende, size_t gruende_n, int frist_ms) {
    const char* ca = getenv("SSL_CERT_FILE");
    snprintf(g_ca, sizeof g_ca, "%s", ca && *ca ? ca : "");
    if (gruende_n) gruende[0] = 0;
    const char* tp = getenv("TALVIREN_PYTHON");
    const char* kandidaten[] = {tp && *tp ? tp : nullptr, "python", "python3", "py -3"};
    for (const char* k : kandidaten) {
        if (!k) continue;
        const char* argv[6];
        int n = interpreter_argv(k, argv);
        // Isolated: the probe runs in the working folder, whose modules
        // must not be imported (an ssl.py there would run).
        argv[n++] = "-I";
        argv[n++] = "-c";
        argv[n++] = PROBE;
        argv[n] = nullptr;
        int code = 0;
        char err[200];
        if (win_spawn(argv, -1, 1, &code, nullptr, err, sizeof err, frist_ms) != 0) {
            anhaengen(gruende, gruende_n, " %s: nicht gefunden;", k);
            continue;
        }
        if (code == 0 || code == 4) {
            snprintf(cmd, cmd_n, "%s", k);
            if (code == 4) snprintf(gruende, gruende_n, "%s", ZERTIFIKAT_HINWEIS);
            return 0;
        }
        anhaengen(
            gruende, gruende_n, " %s: %s;", k,
            code == 3 ? "zu alt (<3.8)" : "unbrauchbar (z. B. Platzhalter des Microsoft Store)");
    }
    return -1;
}

const char* dienst_zertifikate() { return g_ca; }

const char* dienst_ablage_schluessel() { return g_schluessel; }

// A new random key for the storage page, handed to the service in its
// environment (not on its command line, which every user can read), so that
// the emulator can show the page's whole address.
static void schluessel_machen() {
    g_schluessel[0] = 0;
    unsetenv("TALVIREN_ABLAGE_SCHLUESSEL");
    unsigned char z[16];
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ssize_t n = read(fd, z, sizeof z);
    close(fd);
    if (n != (ssize_t)sizeof z) return;
    static const char ziffern[] = "0123456789abcdef";
    for (size_t i = 0; i < sizeof z; i++) {
        g_schluessel[2 * i] = ziffern[z[i] >> 4];
        g_schluessel[2 * i + 1] = ziffern[z[i] & 15];
    }
    g_schluessel[2 * sizeof z] = 0;
    setenv("TALVIREN_ABLAGE_SCHLUESSEL", g_schluessel, 1);
}

// ------------------------------------------------------------ start and stop

int dienst_start(Machine* m, const char* skript, const char* ordner, const char* python, int port,
                 char* err, size_t err_n) {
    if (g_map || g_proc) {
        snprintf(err, err_n, "DAZUD: der Dienst laeuft schon");
        return -1;
    }
    char tmp[600];
    temp_ordner(tmp, sizeof tmp);
    unsigned long pid = (unsigned long)getpid();
    snprintf(g_win, sizeof g_win, "%stalviren-dazud-%lu.win", tmp, pid);
    snprintf(g_log, sizeof g_log, "%stalviren-dazud.log", tmp);
    snprintf(g_wache, sizeof g_wache, "%stalviren-dazud-%lu-wache.py", tmp, pid);
    g_hinweis[0] = 0;

    // The folder is passed on whole; a path that would not fit the bridge's
    // own buffers is refused rather than used cut (a cut path names
    // another folder).
    if (strlen(ordner) + sizeof "/files" > DIENST_PFAD_MAX) {
        snprintf(err, err_n,
                 "DAZUD: Ordnerpfad zu lang (%zu Zeichen, hoechstens %zu) - mit --ordner einen "
                 "kuerzeren waehlen",
                 strlen(ordner), DIENST_PFAD_MAX - sizeof "/files");
        g_win[0] = g_wache[0] = 0;
        return -1;
    }
    if (temp_ordner_pruefen(tmp, err, err_n) != 0) {
        g_win[0] = g_wache[0] = 0; // nothing made: nothing to remove
        return -1;
    }

    g_fh = datei_neu(g_win);
    if (g_fh < 0) {
        int e = errno;
        snprintf(err, err_n, "DAZUD: Fensterdatei '%s': Systemfehler %d (%s)", g_win, e,
                 strerror(e));
        g_win[0] = g_wache[0] = 0; // not ours: nothing to remove
        return -1;
    }
    void* v = MAP_FAILED;
    if (ftruncate(g_fh, WINDOW_SIZE) == 0)
        v = mmap(nullptr, WINDOW_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, g_fh, 0);
    if (v == MAP_FAILED) {
        int e = errno;
        snprintf(err, err_n, "DAZUD: Dateiabbildung '%s': Systemfehler %d (%s)", g_win, e,
                 strerror(e));
        g_wache[0] = 0;
        aufraeumen();
        return -1;
    }
    g_map = (uint8_t*)v;
    memcpy(g_map, m->window, WINDOW_SIZE);

    if (dienst_mkdirs(ordner) != 0) {
        snprintf(err, err_n,
                 "DAZUD: Ordner '%s' laesst sich nicht anlegen - mit --ordner einen anderen "
                 "waehlen",
                 ordner);
        g_wache[0] = 0;
        aufraeumen();
        return -1;
    }
    char files[DIENST_PFAD_MAX];
    snprintf(files, sizeof files, "%s/files", ordner);
    mkdir(files, 0777);

    if (wache_schreiben() != 0) {
        char pfad[PFAD];
        snprintf(pfad, sizeof pfad, "%stalviren-dazud-%lu-wache.py", tmp, pid);
        snprintf(err, err_n, "DAZUD: Hilfsdatei '%s' laesst sich nicht schreiben", pfad);
        aufraeumen();
        return -1;
    }

    // For the service's own children; the interpreter itself runs isolated
    // and ignores these, so UTF-8 mode is also asked for on its command line.
    setenv("PYTHONUTF8", "1", 0);
    setenv("PYTHONIOENCODING", "utf-8", 0);
    schluessel_machen();

    char pidtext[24], porttext[24];
    snprintf(pidtext, sizeof pidtext, "%lu", pid);
    snprintf(porttext, sizeof porttext, "%d", port);
    const char* argv[16];
    int n = interpreter_argv(python, argv);
    // Isolated (-I): Python would otherwise search the bootstrap's folder,
    // the shared temporary folder, for modules before its own.
    for (const char* a :
         {"-I", "-X", "utf8", "-u", (const char*)g_wache, (const char*)pidtext, skript, "--datei",
          (const char*)g_win, "--ordner", ordner, "--port", (const char*)porttext})
        argv[n++] = a;
    argv[n] = nullptr;

    int log = log_oeffnen(tmp, pid);
    char fehler[200];
    int r = win_spawn(argv, log, 0, nullptr, &g_proc, fehler, sizeof fehler);
    if (log >= 0) close(log);
    if (r != 0) {
        snprintf(err, err_n, "DAZUD: '%s' laesst sich nicht starten (%s) - Python 3 installiert?",
                 python, fehler);
        g_proc = 0;
        aufraeumen();
        return -1;
    }
    m->window = g_map;
    return 0;
}

int dienst_lebt(char* msg, size_t n) {
    if (!g_proc) {
        snprintf(msg, n, "nicht gestartet");
        return 0;
    }
    int st = 0;
    pid_t r = waitpid(g_proc, &st, WNOHANG);
    if (r == 0) return 1;
    int code = r == g_proc ? kind_code(st) : 255;
    g_proc = 0;

    // The last lines of the log, in a ring of eight.
    char ring[8][200];
    int zeilen = 0;
    int fd = g_log[0] ? open(g_log, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
    if (FILE* f = fd >= 0 ? fdopen(fd, "r") : nullptr) {
        while (fgets(ring[zeilen % 8], sizeof ring[0], f)) zeilen++;
        fclose(f);
    } else if (fd >= 0) {
        close(fd);
    }
    char bericht[1200] = "";
    for (int i = zeilen > 6 ? zeilen - 6 : 0; i < zeilen; i++)
        anhaengen(bericht, sizeof bericht, "   %s", ring[i % 8]);
    snprintf(msg, n, "Dienst vorzeitig beendet (Code %d)\n%s", code, bericht);
    return 0;
}

int dienst_rundlauf(Machine* m, char* msg, size_t n) {
    // The service writes the other side of the window at any moment.
    volatile uint8_t* w = m->window;
    uint8_t herz = w[0x10];
    for (int i = 0; i < 300 && w[0x10] == herz; i++) usleep(10000);
    if (w[0x10] == herz) {
        snprintf(msg, n, "Herzschlag des Dienstes steht (Fenster %s)", g_win);
        return -1;
    }
    // A request of the machine's own that the service has not answered yet
    // is left to finish: posting over it would lose its answer, and the
    // machine would wait for it in vain.
    for (int i = 0; i < 300 && w[0x00] != 0 && w[0x00] != w[0x01]; i++) usleep(10000);
    if (w[0x00] != 0 && w[0x00] != w[0x01]) {
        snprintf(msg, n, "eine Anfrage der Maschine bleibt seit 3 s unbeantwortet (Fenster %s)",
                 g_win);
        return -2;
    }
    uint8_t nr = (uint8_t)(w[0x01] + 1);
    if (nr == 0) nr = 1;
    w[0x100] = 'H';
    w[0x101] = 'E';
    w[0x102] = 'L';
    w[0x103] = 'P';
    w[0x02] = 1;
    w[0x03] = 0;
    w[0x04] = 4;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    w[0x00] = nr;
    for (int i = 0; i < 300 && w[0x01] != nr; i++) usleep(10000);
    if (w[0x01] != nr) {
        snprintf(msg, n,
                 "keine Antwort auf die Anfrage nach 3 s (Dienst lebt, sieht die Anfrage aber "
                 "nicht - Fenster %s)",
                 g_win);
        return -2;
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    int status = (int16_t)(uint16_t)(w[0x06] | (w[0x07] << 8));
    int laenge = w[0x08];
    char text[256];
    for (int i = 0; i < laenge; i++) text[i] = (char)w[0x200 + i];
    text[laenge] = 0;
    w[0x00] = 0;
    w[0x01] = 0;
    snprintf(msg, n, "Rundlauf ok: HELP -> Status %d, \"%.60s\"", status, text);
    return 0;
}

namespace {

// Polls every millisecond until fertig() holds (WARTEN_ANTWORT), the
// service ends (WARTEN_ENDE) or frist_ms pass (WARTEN_FRIST).
template <class Fertig>
DienstWarten warten_bis(int frist_ms, Fertig fertig) {
    timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (;;) {
        if (fertig()) {
            // What the service wrote before the field that fertig() saw
            // change is seen after it.
            std::atomic_thread_fence(std::memory_order_seq_cst);
            return WARTEN_ANTWORT;
        }
        // Looked at without reaping, so that dienst_lebt still reports how
        // the process ended.
        siginfo_t si;
        memset(&si, 0, sizeof si);
        if (waitid(P_PID, g_proc, &si, WEXITED | WNOHANG | WNOWAIT) != 0 || si.si_pid != 0)
            return WARTEN_ENDE;
        if (ms_seit(t0) >= frist_ms) return WARTEN_FRIST;
        usleep(1000);
    }
}

} // namespace

DienstWarten dienst_abwarten(Machine* m, int frist_ms) {
    if (!g_proc || !g_map || m->window != g_map) return WARTEN_NICHTS;
    volatile const uint8_t* w = m->window;
    const uint8_t nr = w[0x00];
    if (nr == 0 || w[0x01] == nr) return WARTEN_NICHTS;
    // The answer's fields were written before its number.
    return warten_bis(frist_ms, [w, nr] { return w[0x00] != nr || w[0x01] == nr; });
}

namespace {

uint32_t le32_fenster(volatile const uint8_t* w, int at) {
    return uint32_t(w[at]) | uint32_t(w[at + 1]) << 8 | uint32_t(w[at + 2]) << 16 |
           uint32_t(w[at + 3]) << 24;
}

// True while the ring is too short for the next frame: the run starts, or it
// plays (with the machine counting this run) and fewer than RING_VORLAUF
// samples lie ahead. The counters are read as the writers order them: the
// service writes the samples before SP_GESCHRIEBEN.
bool ring_knapp(volatile const uint8_t* w) {
    const uint8_t z = w[SP_ZUSTAND];
    if (z == ZUSTAND_STARTET) return true;
    if (z != ZUSTAND_SPIELT || w[SP_GESPIELT_LAUF] != w[SP_LAUF]) return false;
    const int32_t vor = int32_t(le32_fenster(w, SP_GESCHRIEBEN) - le32_fenster(w, SP_GESPIELT));
    return vor < RING_VORLAUF;
}

} // namespace

DienstWarten dienst_ring_abwarten(Machine* m, int frist_ms) {
    if (!g_proc || !g_map || m->window != g_map) return WARTEN_NICHTS;
    volatile const uint8_t* w = m->window;
    if (!ring_knapp(w)) return WARTEN_NICHTS;
    return warten_bis(frist_ms, [w] { return !ring_knapp(w); });
}

void dienst_stop(Machine* m) {
    if (g_proc) {
        // Asked to end first; a service that does not end in 3 s is killed.
        int code;
        kill(g_proc, SIGTERM);
        if (!warte_kind(g_proc, 3000, &code)) kind_beenden(g_proc);
        g_proc = 0;
    }
    if (g_map && m && m->window == g_map) {
        memcpy(m->window_buf, g_map, WINDOW_SIZE);
        m->window = m->window_buf;
    }
    aufraeumen();
}

const char* dienst_log() { return g_log; }

const char* dienst_hinweis() { return g_hinweis; }

// ------------------------------------------------------------- provisioning

int dienst_mkdirs(const char* pfad) {
    char p[DIENST_PFAD_MAX];
    if ((size_t)snprintf(p, sizeof p, "%s", pfad) >= sizeof p) return -1; // never a cut path
    // Only '/' separates folders here: a backslash is part of a name.
    for (char* c = p + 1; *c; c++) {
        if (*c != '/') continue;
        *c = 0;
        mkdir(p, 0777);
        *c = '/';
    }
    if (mkdir(p, 0777) != 0 && errno != EEXIST) return -1;
    struct stat st;
    return stat(p, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

int dienst_index_kopieren(const char* quelle, const char* ordner) {
    char hvsc[1300], ziel[1420];
    if ((size_t)snprintf(hvsc, sizeof hvsc, "%s/HVSC", ordner) >= sizeof hvsc ||
        (size_t)snprintf(ziel, sizeof ziel, "%s/hvsc_index.tsv.gz", hvsc) >= sizeof ziel)
        return -1;
    if (existiert(ziel)) return 1;
    if (dienst_mkdirs(hvsc) != 0) return -1;
    return kopie(quelle, ziel, 65536);
}

int dienst_beispiele_kopieren(const char* quelle, const char* ordner) {
    static const char* const namen[] = {"C64GAMES.FIL", "TALVIREN.DRW"};
    char files[1300];
    if ((size_t)snprintf(files, sizeof files, "%s/files", ordner) >= sizeof files ||
        dienst_mkdirs(files) != 0)
        return 0;
    int kopiert = 0;
    for (const char* name : namen) {
        char ziel[1420], von[1420];
        if ((size_t)snprintf(ziel, sizeof ziel, "%s/%s", files, name) >= sizeof ziel ||
            (size_t)snprintf(von, sizeof von, "%s/%s", quelle, name) >= sizeof von)
            continue;
        if (existiert(ziel)) continue;
        if (kopie(von, ziel, 16384) == 0) kopiert++;
    }
    return kopiert;
}
