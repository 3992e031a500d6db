"""talviren-lauf with the service: the real service started and stopped with
the run, a start that fails, and the real-time waits for slow answers
(with a stand-in service beside a copy of the program).

Usage: dienst_test.py CASE LAUF ROMS ANFRAGE_TAL HIER
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import prozesse  # noqa: E402  (the process table)

FALL, LAUF, ROMS, ANFRAGE, HIER = sys.argv[1:6]


def pruefe(bedingung, text):
    """Ends the case with the message when the condition does not hold."""
    if not bedingung:
        print("FEHLER: " + text)
        sys.exit(1)


def prozesse_mit(text):
    """Process ids whose command line contains text (zombies included)."""
    return [pid for pid, q in prozesse.prozesse().items() if text in q.zeile and pid != os.getpid()]


class Umgebung:
    """A folder of its own: tmp/ is the bridge's temporary folder (so the
    service's command line names it), sd/ the service folder."""

    def __init__(self, wurzel):
        self.t = wurzel
        self.tmp = os.path.join(wurzel, "tmp")
        self.sd = os.path.join(wurzel, "sd")
        os.makedirs(self.tmp)
        self.lauf = LAUF

    def env(self):
        e = dict(os.environ)
        for k in ("TALVIREN_PYTHON", "TALVIREN_ABLAGE_LAN"):
            e.pop(k, None)
        e.update(TMPDIR=self.tmp, ASAN_OPTIONS="detect_leaks=0")
        return e

    def starten(self, *args):
        a = [self.lauf, "--roms", ROMS, "--dienst", "--ordner", self.sd] + list(args)
        return subprocess.Popen(a, cwd=self.t, env=self.env(), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def kopie(self, dienst):
        """A copy of the program with the given stand-in as dienst/dazud.py."""
        ort = os.path.join(self.t, "kopie")
        os.makedirs(os.path.join(ort, "dienst"))
        shutil.copy2(LAUF, os.path.join(ort, "talviren-lauf"))
        if dienst:
            shutil.copy(dienst, os.path.join(ort, "dienst", "dazud.py"))
        self.lauf = os.path.join(ort, "talviren-lauf")

    def reste(self):
        return sorted(n for n in os.listdir(self.tmp) if n != "talviren-dazud.log")


def echt(u):
    """The real service runs while the machine runs and is gone afterwards,
    with its window file and bootstrap script."""
    p = u.starten("--bilder", "4000")
    dienst = []
    ende = time.time() + 60
    while p.poll() is None and time.time() < ende:
        dienst = dienst or prozesse_mit(u.tmp)
        time.sleep(0.02)
    out, err = p.communicate(timeout=60)
    pruefe(p.returncode == 0, "Rueckgabe %s:\n%s" % (p.returncode, err))
    pruefe(dienst, "der Dienst lief nie (kein Prozess mit %s):\n%s" % (u.tmp, err))
    pruefe("DAZUD: bereit. Rundlauf ok: HELP -> Status 0" in err, err)
    pruefe("DAZUD: Laufwerk 3 = %s/files" % u.sd in err, err)
    pruefe(os.path.isdir(os.path.join(u.sd, "files")), "kein Laufwerk-3-Ordner")
    pruefe(not prozesse_mit(u.tmp), "Prozesse blieben: %s" % prozesse_mit(u.tmp))
    for pid in dienst:
        pruefe(not os.path.exists("/proc/%d" % pid), "Dienst %d blieb" % pid)
    pruefe(u.reste() == [], "Reste im temporaeren Ordner: %s" % u.reste())


def ohne_skript(u):
    """No service script anywhere: the run says why and runs no frame."""
    u.kopie(None)
    p = u.starten("--bilder", "1")
    out, err = p.communicate(timeout=60)
    pruefe(p.returncode == 2, "Rueckgabe %s statt 2:\n%s" % (p.returncode, err))
    pruefe("DAZUD: dienst/dazud.py nicht gefunden" in err, err)
    pruefe("talviren-lauf: Dienst nicht bereit: AUS (kein dazud.py)" in err, err)


def stirbt(u):
    """A service that ends at once: reported with its log, nothing remains."""
    quelle = os.path.join(u.t, "tot.py")
    with open(quelle, "w") as f:
        f.write("import sys\nprint('Ersatz: gleich weg')\nsys.exit(3)\n")
    u.kopie(quelle)
    p = u.starten("--bilder", "1")
    out, err = p.communicate(timeout=60)
    pruefe(p.returncode == 2, "Rueckgabe %s statt 2:\n%s" % (p.returncode, err))
    pruefe("Dienst vorzeitig beendet (Code 3)" in err and "Ersatz: gleich weg" in err, err)
    pruefe("talviren-lauf: Dienst nicht bereit: AUS (Dienst beendet)" in err, err)
    pruefe(u.reste() == [], "Reste: %s" % u.reste())
    pruefe(not prozesse_mit(u.tmp), "Prozesse blieben")


def langsam(u):
    """Answers that take 50 ms real time arrive in time although the
    program's own limit is about 24 ms of machine time; a request that is
    never answered costs the runner's bound once, and the request after it
    is waited for again."""
    u.kopie(os.path.join(HIER, "langsam.py"))
    text = os.path.join(u.t, "schirm.txt")
    t0 = time.monotonic()
    p = u.starten("--bilder", "260", "--run", ANFRAGE, "--text", text)
    out, err = p.communicate(timeout=60)
    dauer = time.monotonic() - t0
    pruefe(p.returncode == 0, "Rueckgabe %s:\n%s" % (p.returncode, err))
    with open(text, encoding="utf-8") as f:
        zeilen = [z for z in f.read().split("\n") if z in ("ANTWORT", "ZEITLIMIT")]
    pruefe(zeilen == ["ANTWORT", "ZEITLIMIT", "ANTWORT"], "Bildschirm: %s\n%s" % (zeilen, err))
    # The unanswered request held the run for the bound (3 s), once.
    pruefe(3.0 <= dauer < 40, "Lauf dauerte %.1f s" % dauer)
    pruefe(u.reste() == [], "Reste: %s" % u.reste())


FAELLE = {"echt": echt, "ohne_skript": ohne_skript, "stirbt": stirbt, "langsam": langsam}

if __name__ == "__main__":
    with tempfile.TemporaryDirectory(prefix="lauf-dienst-") as wurzel:
        FAELLE[FALL](Umgebung(wurzel))
    print("ok " + FALL)
