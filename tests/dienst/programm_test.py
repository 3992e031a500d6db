"""The service from the outside: the real talviren-emu with the real service
and Python (and, for the failure paths, stand-ins beside a copy of the
program). The window is SDL's dummy video driver, so no display is needed.

Usage: programm_test.py CASE EMU ROMS ERSATZ PYTHON
"""
import http.client
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

FALL, EMU, ROMS, ERSATZ, PYTHON = sys.argv[1:6]
UNBRAUCHBAR = "unbrauchbar (z. B. Platzhalter des Microsoft Store)"


def fehler(text):
    print("FEHLER: " + text)
    sys.exit(1)


def pruefe(bedingung, text):
    if not bedingung:
        fehler(text)


class Umgebung:
    """A folder of its own: tmp/ is the bridge's temporary folder, sd/ the
    service folder, arbeit/ the working directory."""

    def __init__(self, wurzel):
        self.t = wurzel
        self.tmp = os.path.join(wurzel, "tmp")
        self.sd = os.path.join(wurzel, "sd")
        self.arbeit = os.path.join(wurzel, "arbeit")
        for p in (self.tmp, self.arbeit):
            os.makedirs(p)
        self.emu = EMU

    def env(self, **zusatz):
        e = dict(os.environ)
        for k in ("TALVIREN_PYTHON", "TALVIREN_ABLAGE_LAN", "TALVIREN_SHOT_AFTER", "DISPLAY"):
            e.pop(k, None)
        e.update(TMPDIR=self.tmp, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
                 ASAN_OPTIONS="detect_leaks=0")
        for k, v in zusatz.items():
            if v is None:
                e.pop(k, None)
            else:
                e[k] = v
        return e

    def args(self, *mehr, ordner=True, port="0"):
        a = [self.emu, "--roms", ROMS, "--no-audio", "--ablage-port", port]
        if ordner:
            a += ["--ordner", self.sd]
        return a + list(mehr)

    def lauf(self, args, timeout=40, **env):
        r = subprocess.run(args, cwd=self.arbeit, env=self.env(**env), capture_output=True,
                           text=True, timeout=timeout)
        return r.returncode, r.stderr

    def kopie(self, dienst):
        """A copy of the program with the given stand-in as its dienst/dazud.py
        (and a bin/mpg123 there)."""
        ort = os.path.join(self.t, "kopie")
        os.makedirs(os.path.join(ort, "dienst", "bin"))
        shutil.copy2(EMU, os.path.join(ort, "talviren-emu"))
        shutil.copy(os.path.join(ERSATZ, dienst), os.path.join(ort, "dienst", "dazud.py"))
        open(os.path.join(ort, "dienst", "bin", "mpg123"), "w").close()
        self.emu = os.path.join(ort, "talviren-emu")
        return ort

    def reste(self):
        return sorted(n for n in os.listdir(self.tmp) if n != "talviren-dazud.log")

    def log(self):
        with open(os.path.join(self.tmp, "talviren-dazud.log")) as f:
            return f.read()


def enthaelt(err, text):
    pruefe(text in err, "erwartet %r in:\n%s" % (text, err))


def freier_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def warte_auf(pfad, text, sekunden=20):
    ende = time.time() + sekunden
    while time.time() < ende:
        try:
            with open(pfad) as f:
                if text in f.read():
                    return
        except OSError:
            pass
        time.sleep(0.05)
    with open(pfad) as f:
        fehler("%r kam nicht:\n%s" % (text, f.read()))


def kinder(pid):
    k = []
    for n in os.listdir("/proc"):
        if not n.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % n) as f:
                felder = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(felder[1]) == pid:
            k.append(int(n))
    return k


def beendet(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        return True


class Laufend:
    """The emulator running in the background, its errors in a file."""

    def __init__(self, u, args, **env):
        self.err_pfad = os.path.join(u.t, "stderr.txt")
        self.err = open(self.err_pfad, "w")
        self.p = subprocess.Popen(args, cwd=u.arbeit, env=u.env(**env), stderr=self.err,
                                  stdout=subprocess.DEVNULL)

    def bereit(self):
        warte_auf(self.err_pfad, "DAZUD: bereit.")

    def ende(self):
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGTERM)
            try:
                self.p.wait(10)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
        self.err.close()
        with open(self.err_pfad) as f:
            return self.p.returncode, f.read()


# ------------------------------------------------------------------ cases

def selbsttest(u):
    rc, err = u.lauf(u.args("--dienst-test"))
    pruefe(rc == 0, "Selbsttest: Code %d\n%s" % (rc, err))
    enthaelt(err, 'Selbsttest OK: Rundlauf ok: HELP -> Status 0, "DAZUD-Dienst')
    enthaelt(err, "DAZUD: Laufwerk 3 = %s/files  (Python: " % u.sd)
    enthaelt(err, "Protokoll: %s/talviren-dazud.log)" % u.tmp)
    enthaelt(err, "DAZUD: HTTPS-Zertifikate: ")
    # Port 0: no storage line, and the service was told so.
    pruefe("Browser-Ablage (WELTOR)" not in err, err)
    enthaelt(u.log(), "Browser-Ablage aus")
    pruefe(u.reste() == [], "Reste: %s" % u.reste())
    pruefe(os.path.isdir(os.path.join(u.sd, "files")), "kein files-Ordner")

    rc, err = u.lauf(u.args("--no-dienst", "--dienst-test"))
    pruefe(rc == 2, "--no-dienst --dienst-test: Code %d" % rc)
    pruefe(err.endswith("Selbsttest: Dienst nicht gestartet ()\n"), err)


def selbsttest_fehler(u):
    # A service that beats but never answers: exit 1.
    # (An interpreter that beats at once: the first beat comes within the wait.)
    u.kopie("herz.py")
    rc, err = u.lauf(u.args("--dienst-test"), TALVIREN_PYTHON=os.path.join(ERSATZ, "py_herz"))
    pruefe(rc == 1, "Code %d\n%s" % (rc, err))
    enthaelt(err, "Selbsttest FEHLER: keine Antwort auf die Anfrage nach 3 s")
    pruefe(u.reste() == [], "Reste: %s" % u.reste())
    # A service that died at once: the round-trip message and the report
    # (an interpreter that ends at once, so the end comes within the wait).
    rc, err = u.lauf(u.args("--dienst-test"), TALVIREN_PYTHON=os.path.join(ERSATZ, "py_tot"))
    pruefe(rc == 1, "Code %d\n%s" % (rc, err))
    enthaelt(err, "Selbsttest FEHLER: Herzschlag des Dienstes steht (Fenster %s/talviren-dazud-"
             % u.tmp)
    enthaelt(err, ".win)\nDienst vorzeitig beendet (Code 1)\n   Zeile 3\n")
    enthaelt(err, "   Zeile 8\n\n")
    pruefe(u.reste() == [], "Reste: %s" % u.reste())


def erste_pruefung(u):
    # The real service: ready at the 60th pass; the program ends normally.
    rc, err = u.lauf(u.args(), TALVIREN_SHOT_AFTER="90")
    pruefe(rc == 0, "Code %d\n%s" % (rc, err))
    enthaelt(err, 'DAZUD: bereit. Rundlauf ok: HELP -> Status 0, "DAZUD-Dienst')
    pruefe(u.reste() == [], "Reste: %s" % u.reste())
    # A service that ended before the check (an interpreter that ends at
    # once, so that the end surely comes before the 60th pass).
    rc, err = u.lauf(u.args(), TALVIREN_SHOT_AFTER="90",
                     TALVIREN_PYTHON=os.path.join(ERSATZ, "py_tot"))
    pruefe(rc == 0, "Code %d\n%s" % (rc, err))
    enthaelt(err, "DAZUD: Dienst vorzeitig beendet (Code 1)\n   Zeile 3\n")
    enthaelt(err, "   Zeile 8\n\nLaufwerk 3 steht nicht zur Verfuegung.\n")
    pruefe(u.reste() == [], "Reste: %s" % u.reste())


def skript_suche(u):
    # The script beside the program wins over the one in the working directory.
    # (The decoder line names the folder of the script that was chosen.)
    ort = u.kopie("echo.py")
    os.makedirs(os.path.join(u.arbeit, "dienst", "bin"))
    shutil.copy(os.path.join(ERSATZ, "echo.py"), os.path.join(u.arbeit, "dienst", "dazud.py"))
    open(os.path.join(u.arbeit, "dienst", "bin", "mpg123"), "w").close()
    rc, err = u.lauf(u.args("--dienst-test"))
    enthaelt(err, "DAZUD: Radio-Dekoder: eingebauter MP3-Dekoder (%s/dienst/bin/mpg123)\n" % ort)
    pruefe(rc == 0, "Code %d\n%s" % (rc, err))
    # Without one beside it, the working directory's is used.
    os.remove(os.path.join(ort, "dienst", "dazud.py"))
    rc, err = u.lauf(u.args("--dienst-test"))
    enthaelt(err, "DAZUD: Radio-Dekoder: eingebauter MP3-Dekoder (dienst/bin/mpg123)\n")
    pruefe(rc == 0, "Code %d\n%s" % (rc, err))
    # Neither: the program says so; without the decoder it says that too.
    shutil.rmtree(os.path.join(u.arbeit, "dienst"))
    rc, err = u.lauf(u.args("--dienst-test"))
    pruefe(rc == 2, "Code %d" % rc)
    enthaelt(err, "DAZUD: dienst/dazud.py nicht gefunden (gesucht neben dem Programm und im "
             "aktuellen Ordner) - Laufwerk 3 und NET sind aus\n")
    enthaelt(err, "Selbsttest: Dienst nicht gestartet (AUS (kein dazud.py))\n")
    os.makedirs(os.path.join(ort, "dienst"), exist_ok=True)
    shutil.copy(os.path.join(ERSATZ, "echo.py"), os.path.join(ort, "dienst", "dazud.py"))
    shutil.rmtree(os.path.join(ort, "dienst", "bin"))
    rc, err = u.lauf(u.args("--dienst-test"))
    enthaelt(err, "DAZUD: Radio: kein eingebauter MP3-Dekoder (mit make bauen) - sonst wird "
             "ffmpeg oder mpg123 aus dem PATH gebraucht\n")
    pruefe(rc == 0, "Code %d\n%s" % (rc, err))


def schlechte_eingaben(u):
    alt = os.path.join(u.t, "alt")
    os.makedirs(alt)
    for name in ("python", "python3"):
        os.symlink(os.path.join(ERSATZ, "py_alt"), os.path.join(alt, name))
    with open(os.path.join(u.t, "datei"), "w") as f:
        f.write("x")
    faelle = [
        ("zu_alt", u.args("--dienst-test"), dict(PATH=alt), 2,
         ["DAZUD: kein brauchbares Python 3 gefunden: python: zu alt (<3.8); python3: zu alt "
          "(<3.8); py -3: nicht gefunden;\n  Python 3.8 oder neuer installieren",
          "oder TALVIREN_PYTHON=/pfad/python3 setzen.\n",
          "Selbsttest: Dienst nicht gestartet (AUS (kein Python 3))\n"]),
        ("ohne_zertifikate", u.args("--dienst-test"),
         dict(TALVIREN_PYTHON=PYTHON, SSL_CERT_FILE="/dev/null",
              SSL_CERT_DIR=os.path.join(u.t, "keine")), 0,
         ["DAZUD: Hinweis: Python hat keine Zertifikate fuer HTTPS (CERTIFICATE_VERIFY_FAILED "
          "bei Wetter, Nachrichten, Radio).",
          "DAZUD: HTTPS-Zertifikate: /dev/null\n", "Selbsttest OK: "]),
        ("temp_ordner_fehlt", u.args("--dienst-test"), dict(TMPDIR=os.path.join(u.t, "fehlt")), 2,
         ["DAZUD: Fensterdatei '%s/fehlt/talviren-dazud-" % u.t,
          ".win': Systemfehler 2 (No such file or directory)\n",
          "Selbsttest: Dienst nicht gestartet (AUS (Startfehler))\n"]),
        ("ordner_unter_datei", u.args("--dienst-test", ordner=False) +
         ["--ordner", os.path.join(u.t, "datei", "sd")], {}, 2,
         ["DAZUD: Ordner '%s/datei/sd' laesst sich nicht anlegen - mit --ordner einen anderen "
          "waehlen\n" % u.t, "Selbsttest: Dienst nicht gestartet (AUS (Startfehler))\n"]),
        # Without the self-test the emulator runs on without drive 3.
        ("weiter_ohne_python", u.args(), dict(PATH=alt, TALVIREN_SHOT_AFTER="20"), 0,
         ["DAZUD: kein brauchbares Python 3 gefunden:", "Hotkeys: "]),
        ("weiter_ohne_ordner", u.args(ordner=False) + ["--ordner", os.path.join(u.t, "datei")],
         dict(TALVIREN_SHOT_AFTER="20"), 0, ["laesst sich nicht anlegen", "Hotkeys: "]),
    ]
    for name, args, env, code, texte in faelle:
        rc, err = u.lauf(args, **env)
        pruefe(rc == code, "%s: Code %d statt %d\n%s" % (name, rc, code, err))
        for text in texte:
            pruefe(text in err, "%s: erwartet %r in:\n%s" % (name, text, err))
        pruefe("DAZUD: bereit." not in err, name)
        pruefe(u.reste() == [], "%s: Reste: %s" % (name, u.reste()))


FALLEN_MODULE = ("threading", "socket", "argparse", "mmap", "ssl", "select", "http")


def fallen(wurzel):
    """Traps another local user could set in a shared temporary folder or in
    the working folder: modules the interpreter might import, an unsafe
    folder, a FIFO, links and foreign files at the bridge's three names, and
    an over-long folder path. Each run of the self-test has a time limit;
    no trap may run, nothing may block, the victim file stays as it was, and
    the message and exit code are the ones given."""
    root = os.geteuid() == 0
    fremd = 65534   # a user id that is not ours (only root can hand files to it)
    log = "$TMPDIR/talviren-dazud.log"
    fenster = "$TMPDIR/talviren-dazud-$$.win"
    wache = "$TMPDIR/talviren-dazud-$$-wache.py"

    def module(ordner, u):
        for name in FALLEN_MODULE:
            with open(os.path.join(ordner, name + ".py"), "w") as f:
                f.write("open(%r, 'w').close()\n" % os.path.join(u.t, "gelaufen-" + name))

    lang = "/".join(["o" * 200] * 7)
    # name, preparation in Python, shell lines run by the emulator's own
    # process just before it starts ($$ is its process id), extra
    # arguments, exit code, texts, root only
    faelle = [
        ("module_im_temp", lambda u: module(u.tmp, u), "", [], 0, ["Selbsttest OK: "], False),
        ("module_im_arbeitsordner", lambda u: module(u.arbeit, u), "", [], 0,
         ["Selbsttest OK: "], False),
        ("temp_ohne_sticky", lambda u: (module(u.tmp, u), os.chmod(u.tmp, 0o777)), "", [], 2,
         ["DAZUD: temporaerer Ordner '{tmp}/' ist fuer andere beschreibbar und hat kein "
          "Sticky-Bit (Modus 0777) - TMPDIR auf einen eigenen Ordner setzen\n",
          "Selbsttest: Dienst nicht gestartet (AUS (Startfehler))\n"], False),
        ("temp_gruppe_ohne_sticky", lambda u: os.chmod(u.tmp, 0o770), "", [], 2,
         ["kein Sticky-Bit (Modus 0770)"], False),
        ("temp_mit_sticky", lambda u: (module(u.tmp, u), os.chmod(u.tmp, 0o1777)), "", [], 0,
         ["Selbsttest OK: "], False),
        ("temp_fremd", lambda u: os.chown(u.tmp, fremd, -1), "", [], 2,
         ["DAZUD: temporaerer Ordner '{tmp}/' gehoert einem anderen Benutzer (uid %d)" % fremd,
          "Selbsttest: Dienst nicht gestartet (AUS (Startfehler))\n"], True),
        ("protokoll_fifo", lambda u: os.mkfifo(os.path.join(u.tmp, "talviren-dazud.log")), "",
         [], 0, ["DAZUD: Protokoll '{tmp}/talviren-dazud.log' ist keine eigene einfache Datei",
                 "Protokoll in '{tmp}/talviren-dazud-", "Selbsttest OK: "], False),
        ("protokoll_hardlink",
         lambda u: os.link(u.opfer, os.path.join(u.tmp, "talviren-dazud.log")), "", [], 0,
         ["DAZUD: Protokoll '{tmp}/talviren-dazud.log' ist keine eigene einfache Datei",
          "Selbsttest OK: "], False),
        ("protokoll_link",
         lambda u: os.symlink(u.opfer, os.path.join(u.tmp, "talviren-dazud.log")), "", [], 0,
         ["Protokoll in '{tmp}/talviren-dazud-", "Selbsttest OK: "], False),
        ("protokoll_fremd", None, 'echo fremd > "%s"; chown %d "%s"' % (log, fremd, log), [], 0,
         ["Protokoll in '{tmp}/talviren-dazud-", "Selbsttest OK: "], True),
        ("fenster_link", None, 'ln -s "$OPFER" "%s"' % fenster, [], 2,
         ["DAZUD: Fensterdatei '{tmp}/talviren-dazud-", ".win': Systemfehler 17 (File exists)",
          "Selbsttest: Dienst nicht gestartet (AUS (Startfehler))\n"], False),
        ("fenster_fremd", None, 'echo fremd > "%s"; chown %d "%s"' % (fenster, fremd, fenster),
         [], 2, [".win': Systemfehler 17 (File exists)"], True),
        ("wache_link", None, 'ln -s "$OPFER" "%s"' % wache, [], 2,
         ["DAZUD: Hilfsdatei '{tmp}/talviren-dazud-", "-wache.py' laesst sich nicht schreiben"],
         False),
        ("wache_fremd", None, 'echo fremd > "%s"; chown %d "%s"' % (wache, fremd, wache), [], 2,
         ["-wache.py' laesst sich nicht schreiben"], True),
        ("ordner_zu_lang", None, "", ["--ordner", "{t}/" + lang], 2,
         ["DAZUD: Ordnerpfad zu lang (", "Selbsttest: Dienst nicht gestartet (AUS (Ordnerpfad "
          "zu lang))\n"], False),
    ]
    gelaufen = 0
    for name, vorbereiten, pflanze, mehr, code, texte, nur_root in faelle:
        if nur_root and not root:
            print("%s: uebersprungen (nur als root: fremde Dateien anlegen)" % name)
            continue
        os.makedirs(os.path.join(wurzel, name))
        u = Umgebung(os.path.join(wurzel, name))
        u.opfer = os.path.join(u.t, "opfer")
        with open(u.opfer, "w") as f:
            f.write("unberuehrt")
        if vorbereiten:
            vorbereiten(u)
        fmt = dict(tmp=u.tmp, t=u.t)
        args = ["/bin/sh", "-c", pflanze + '\nexec "$@"', "sh"] + \
            u.args("--dienst-test", ordner=not mehr) + [m.format(**fmt) for m in mehr]
        try:
            rc, err = u.lauf(args, timeout=40, OPFER=u.opfer)
        except subprocess.TimeoutExpired:
            fehler("%s: Selbsttest blockiert (nach 40 s abgebrochen)" % name)
        pruefe(rc == code, "%s: Code %d statt %d\n%s" % (name, rc, code, err))
        for text in texte:
            text = text.format(**fmt)
            pruefe(text in err, "%s: erwartet %r in:\n%s" % (name, text, err))
        spuren = [n for n in os.listdir(u.t) if n.startswith("gelaufen-")]
        pruefe(not spuren, "%s: Fallen liefen: %s" % (name, spuren))
        with open(u.opfer) as f:
            pruefe(f.read() == "unberuehrt", "%s: Opferdatei veraendert" % name)
        pruefe(not any(n.startswith("ooo") for n in os.listdir(u.t)),
               "%s: abgeschnittener Ordner angelegt" % name)
        if code == 2:
            pruefe("DAZUD: bereit." not in err and "Selbsttest OK" not in err, name)
        gelaufen += 1
    print("%d Fallen geprueft" % gelaufen)


def sigkill(u):
    l = Laufend(u, u.args())
    try:
        l.bereit()
        dienst = kinder(l.p.pid)
        pruefe(len(dienst) == 1, "Dienstprozesse: %s" % dienst)
        pruefe(len(u.reste()) == 2, "Fenster und Skript: %s" % u.reste())
        l.p.kill()
        t0 = time.time()
        while not beendet(dienst[0]) and time.time() - t0 < 5:
            time.sleep(0.01)
        dauer = time.time() - t0
        pruefe(beendet(dienst[0]), "Dienst lebt nach 5 s noch")
        pruefe(dauer < 2.0, "Dienst endete erst nach %.2f s" % dauer)
        # The watchdog also removes what the killed emulator left.
        time.sleep(0.1)
        pruefe(u.reste() == [], "Reste: %s" % u.reste())
        print("Dienst endete %.3f s nach dem Emulator" % dauer)
    finally:
        l.ende()


def laufwerk(u):
    """Drive 3 through the window of the running emulator: the service as
    the bridge starts it (bootstrap, isolated interpreter, its modules beside
    it in the build tree), with a name in Latin-1 on the machine."""
    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import laufwerk_test as lt
    f = lt.f
    l = Laufend(u, u.args())
    try:
        l.bereit()
        win = [n for n in u.reste() if n.endswith(".win")]
        pruefe(len(win) == 1, "Fenster: %s" % u.reste())
        d = lt.Dienst(u.t, os.path.join(u.tmp, win[0]))
        d.files = os.path.join(u.sd, "files")
        d.protokoll = u.log
        d.abbilden()
        inhalt = os.urandom(100000)
        name = "Übergröße.bin"
        pruefe(d.schreiben(name.encode("latin-1"), inhalt) == 0, "schreiben")
        with open(os.path.join(os.fsencode(d.files), name.encode("utf-8")), "rb") as g:
            pruefe(g.read() == inhalt, "Inhalt auf dem Rechner")
        pruefe(d.lesen(name.encode("latin-1")) == inhalt, "lesen")
        _, e = d.liste(b"*.BIN")
        pruefe([x[0] for x in e] == [name.encode("latin-1")], "Liste: %r" % e)
        # A write that is open when the emulator ends leaves nothing behind.
        a = d(f.CODE_OEFFNE, f.OEFFNE_SCHREIBEN, b"offen")
        pruefe(a.status == 0, "oeffnen: %d" % a.status)
        pruefe(d(f.CODE_SCHREIBE, a.nummer, menge=4, daten=b"halb").status == 0, "schreiben")
        d.w.close()
    finally:
        rc, err = l.ende()
    pruefe(rc == 0, "Code %d\n%s" % (rc, err))
    pruefe(sorted(os.listdir(d.files)) == [name], "files: %s" % os.listdir(d.files))
    pruefe(u.reste() == [], "Reste: %s" % u.reste())


def hole(host, port, pfad, host_kopf=None):
    c = http.client.HTTPConnection(host, port, timeout=5)
    c.request("GET", pfad, headers={"Host": host_kopf or "%s:%d" % (host, port)})
    r = c.getresponse()
    return r.status, r.read()


def ablage_aufbauen(u):
    files = os.path.join(u.sd, "files")
    os.makedirs(os.path.join(files, "unter"))
    with open(os.path.join(files, "hallo.txt"), "w") as f:
        f.write("Hallo Laufwerk 3")
    with open(os.path.join(files, "unter", "tief.txt"), "w") as f:
        f.write("tief")
    geheim = os.path.join(u.t, "geheim")
    os.makedirs(geheim)
    with open(os.path.join(geheim, "geheim.txt"), "w") as f:
        f.write("GEHEIM")
    with open(os.path.join(u.sd, "neben.txt"), "w") as f:
        f.write("GEHEIM")
    os.symlink(os.path.join(geheim, "geheim.txt"), os.path.join(files, "link.txt"))
    os.symlink(geheim, os.path.join(files, "linkordner"))


def ablage_schluessel(err_pfad, port):
    """The page's key from the emulator's line that announces the page."""
    warte_auf(err_pfad, "nur auf diesem Rechner: http://127.0.0.1:%d/" % port)
    with open(err_pfad) as f:
        m = re.search(r"nur auf diesem Rechner: http://127\.0\.0\.1:%d/([A-Za-z0-9_-]+)/\n"
                      % port, f.read())
    pruefe(m is not None, "keine Adresse mit Schluessel")
    return m.group(1)


def ablage_pruefen(port, k, host="127.0.0.1"):
    k = "/" + k
    s, b = hole(host, port, k + "/hallo.txt")
    pruefe(s == 200 and b == b"Hallo Laufwerk 3", "hallo.txt: %d %r" % (s, b))
    s, b = hole(host, port, k + "/unter/tief.txt")
    pruefe(s == 200 and b == b"tief", "unter/tief.txt: %d" % s)
    s, b = hole(host, port, k + "/")
    pruefe(s == 200 and b"hallo.txt" in b, "Liste: %d" % s)
    for pfad, status in ((k + "/link.txt", 404), (k + "/linkordner/geheim.txt", 404),
                         (k + "/linkordner/", 404), (k + "/../neben.txt", 400),
                         (k + "/%2e%2e/neben.txt", 400), (k + "/unter/../../neben.txt", 400),
                         ("//etc/passwd", 403), ("/hallo.txt", 403)):
        s, b = hole(host, port, pfad)
        pruefe(b"GEHEIM" not in b and b"root:" not in b, "%s lieferte %d %r" % (pfad, s, b[:80]))
        pruefe(s == status, "%s: %d statt %d" % (pfad, s, status))
    s, b = hole(host, port, k + "/hallo.txt", host_kopf="boese.example:%d" % port)
    pruefe(s == 400, "fremder Host: %d" % s)


def ablage_lokal(u):
    ablage_aufbauen(u)
    port = freier_port()
    l = Laufend(u, u.args(port=str(port)))
    try:
        l.bereit()
        k = ablage_schluessel(l.err_pfad, port)
        ablage_pruefen(port, k)
        # The service's log line and its HELP answer carry the same address.
        enthaelt(u.log(), "Browser-Ablage http://127.0.0.1:%d/%s/" % (port, k))
        # Another loopback address of this computer reaches nothing.
        try:
            hole("127.0.0.2", port, "/%s/hallo.txt" % k)
            fehler("Ablage antwortet auf 127.0.0.2")
        except ConnectionRefusedError:
            pass
        # A second emulator asking for the same port: its service runs on
        # without a storage page.
        rc, err2 = u.lauf(u.args("--dienst-test", port=str(port)))
        pruefe(rc == 0, "zweiter Emulator: Code %d\n%s" % (rc, err2))
        enthaelt(err2, 'Selbsttest OK: Rundlauf ok: HELP -> Status 0, "DAZUD-Dienst: Laufwerk 3, '
                 'Ablage aus')
        enthaelt(u.log(), "DAZUD: Browser-Ablage auf Port %d nicht moeglich" % port)
        # The second emulator made a key of its own; the first page keeps its.
        s, b = hole("127.0.0.1", port, "/%s/hallo.txt" % k)
        pruefe(s == 200, "erste Ablage nach dem zweiten Emulator: %d" % s)
    finally:
        rc, err = l.ende()
    pruefe("auch aus dem Netz" not in err, err)


def ablage_lan(u):
    ablage_aufbauen(u)
    port = freier_port()
    l = Laufend(u, u.args(port=str(port)), TALVIREN_ABLAGE_LAN="1")
    try:
        l.bereit()
        k = ablage_schluessel(l.err_pfad, port)
        ablage_pruefen(port, k)
        ablage_pruefen(port, k, host="127.0.0.2")
    finally:
        rc, err = l.ende()
    enthaelt(err, "DAZUD: TALVIREN_ABLAGE_LAN ist gesetzt")


class Anzeige:
    """A private X server for the title checks."""

    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        nummer = b""
        ende = time.time() + 20
        while not nummer.endswith(b"\n") and time.time() < ende:
            teil = os.read(r, 16)
            if not teil:
                break
            nummer += teil
        os.close(r)
        self.name = ":" + nummer.decode().strip()
        if not nummer.strip():
            self.stop()
            raise RuntimeError("Xvfb startet nicht")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)


def titel_von(pid, display):
    """The window name as window managers show it (_NET_WM_NAME, UTF-8)."""
    env = dict(os.environ, DISPLAY=display, LC_ALL="C.UTF-8")
    r = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid)],
                       env=env, capture_output=True, text=True, timeout=20)
    kopf = '_NET_WM_NAME(UTF8_STRING) = "'
    for wid in r.stdout.split():
        r = subprocess.run(["xprop", "-id", wid, "_NET_WM_NAME"], env=env, capture_output=True,
                           timeout=20)
        zeile = r.stdout.decode("utf-8", "replace").strip()
        if r.returncode == 0 and zeile.startswith(kopf) and zeile.endswith('"'):
            return zeile[len(kopf):-1]
    return None


def titel(wurzel):
    """The D3 status in the window title, for each way the service can end up."""
    for werkzeug in ("Xvfb", "xdotool", "xprop"):
        if not shutil.which(werkzeug):
            print("%s fehlt" % werkzeug)
            sys.exit(77)
    anz = Anzeige()
    laeufe = []
    try:
        # (stand-in beside a copy or the real service, extra env, line after
        # which the status is final, expected status)
        faelle = [
            (None, {}, "DAZUD: bereit.", "Ordner files"),
            ("stumm.py", {}, "\nProtokoll: ", "AUS (Dienst antwortet nicht)"),
            ("herz.py", {"TALVIREN_PYTHON": os.path.join(ERSATZ, "py_herz")},
             "\nProtokoll: ", "AUS (Fenster tot)"),
            ("tot.py", {"TALVIREN_PYTHON": os.path.join(ERSATZ, "py_tot")},
             "Laufwerk 3 steht nicht", "AUS (Dienst beendet)"),
            (None, {"PATH": "/gibt/es/nicht"}, "Hotkeys: ", "AUS (kein Python 3)"),
            (None, {"TMPDIR": "/gibt/es/nicht"}, "Hotkeys: ", "AUS (Startfehler)"),
        ]
        for i, (ersatz, env, zeile, soll) in enumerate(faelle):
            os.makedirs(os.path.join(wurzel, str(i)))
            u = Umgebung(os.path.join(wurzel, str(i)))
            if ersatz:
                u.kopie(ersatz)
            env = dict(env, DISPLAY=anz.name, SDL_VIDEODRIVER="x11")
            laeufe.append((Laufend(u, u.args(), **env), zeile, soll))
        for l, zeile, soll in laeufe:
            # Six at once: on a busy machine the first check comes late.
            warte_auf(l.err_pfad, zeile, 60)
            ende = time.time() + 10
            t = None
            while time.time() < ende:
                t = titel_von(l.p.pid, anz.name)
                if t and t.endswith("D3: " + soll):
                    break
                time.sleep(0.1)
            pruefe(t and t.endswith("D3: " + soll), "Titel %r statt ...D3: %s" % (t, soll))
        # The messages of the first check that failed.
        with open(laeufe[1][0].err_pfad) as f:
            err = f.read()
        enthaelt(err, "DAZUD: Herzschlag des Dienstes steht (Fenster ")
        enthaelt(err, ".win)\nProtokoll: %s/talviren-dazud.log\n" % os.path.join(wurzel, "1", "tmp"))
        with open(laeufe[2][0].err_pfad) as f:
            enthaelt(f.read(), "DAZUD: keine Antwort auf die Anfrage nach 3 s (Dienst lebt, sieht die "
                     "Anfrage aber nicht - Fenster ")
    finally:
        for l, _, _ in laeufe:
            l.ende()
        anz.stop()


FAELLE = {f.__name__: f for f in (selbsttest, selbsttest_fehler, erste_pruefung, skript_suche,
                                  schlechte_eingaben, sigkill, laufwerk, ablage_lokal, ablage_lan)}

if __name__ == "__main__":
    if not os.path.isfile(os.path.join(ROMS, "kern.rom")):
        print("ROM-Dateien fehlen in %s" % ROMS)
        sys.exit(77)
    with tempfile.TemporaryDirectory(prefix="dienst-programm-") as wurzel:
        if FALL == "titel":
            titel(wurzel)
        elif FALL == "fallen":
            fallen(wurzel)
        else:
            FAELLE[FALL](Umgebung(wurzel))
    print("ok")
