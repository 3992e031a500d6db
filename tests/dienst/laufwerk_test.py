"""Drive 3 through the window, as the machine sees it: the real service
process on a window file and a service folder of its own, requests posted
into the window and the answers read back.

Usage: laufwerk_test.py PROJEKT [PYTHON]
"""
import mmap
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

if __name__ == "__main__":
    PROJEKT = sys.argv[1]
    PYTHON = sys.argv[2] if len(sys.argv) > 2 else sys.executable
else:   # imported by other tests as their requester
    PROJEKT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    PYTHON = sys.executable
DIENST = os.path.join(PROJEKT, "dienst")
# The tests import the service from the source tree: no caches there.
sys.dont_write_bytecode = True
sys.path.insert(0, DIENST)
import fenster as f  # noqa: E402

class Dienst:
    """The service on a window file in a temporary folder, with the drive-3
    folder t/sd/files."""

    def __init__(self, wurzel, win=None):
        self.t = wurzel
        self.sd = os.path.join(wurzel, "sd")
        self.files = os.path.join(self.sd, "files")
        self.win = win or os.path.join(wurzel, "fenster.win")
        self.log = os.path.join(wurzel, "dienst.log")
        if not os.path.exists(self.win):
            with open(self.win, "wb") as d:
                d.write(bytes(f.FENSTER_GROESSE))
        self.proc = None
        self.w = None

    def abbilden(self):
        """Maps the window of a service that someone else started."""
        with open(self.win, "r+b") as d:
            self.w = mmap.mmap(d.fileno(), f.FENSTER_GROESSE)

    def start(self):
        with open(self.log, "ab") as log:
            self.proc = subprocess.Popen(
                [PYTHON, "-B", "-u", os.path.join(DIENST, "dazud.py"), "--datei", self.win,
                 "--ordner", self.sd, "--port", "0"],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        self.abbilden()
        herz = self.w[f.HERZSCHLAG]
        ende = time.monotonic() + 20
        while self.w[f.HERZSCHLAG] == herz:
            if time.monotonic() > ende or self.proc.poll() is not None:
                raise AssertionError("Dienst schlaegt nicht:\n" + self.protokoll())
            time.sleep(0.01)

    def protokoll(self):
        with open(self.log, encoding="utf-8", errors="replace") as d:
            return d.read()

    def stop(self, sig=signal.SIGTERM):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(sig)
            self.proc.wait(10)
        if self.w:
            self.w.close()
        self.proc = self.w = None

    def posten(self, code, param=0, text=b"", position=0, menge=0, daten=None, nr=None):
        w = self.w
        w[f.ANFRAGE_CODE] = code
        w[f.ANFRAGE_PARAM] = param
        w[f.ANFRAGE_LAENGE] = len(text)
        w[f.ANFRAGE_TEXT:f.ANFRAGE_TEXT + len(text)] = text
        struct.pack_into("<IH", w, f.ANFRAGE_POSITION, position, menge)
        if daten is not None:
            w[f.DATEN:f.DATEN + len(daten)] = daten
        nr = f.naechste_nr(w) if nr is None else nr
        w[f.ANFRAGE_NR] = nr
        return nr

    def warten(self, nr, sekunden=10):
        ende = time.monotonic() + sekunden
        while self.w[f.ANTWORT_NR] != nr:
            if time.monotonic() > ende:
                raise AssertionError("keine Antwort auf %d:\n%s" % (nr, self.protokoll()))
            time.sleep(0.0005)
        return Antwort(self.w)

    def __call__(self, code, param=0, text=b"", **k):
        return self.warten(self.posten(code, param, text, **k))

    # Requests as the machine's file calls make them.
    def schreiben(self, name, inhalt, modus=f.OEFFNE_SCHREIBEN, block=f.DATEN_GROESSE):
        a = self(f.CODE_OEFFNE, modus, name)
        if a.status:
            return a.status
        nr = a.nummer
        for pos in range(0, len(inhalt), block):
            teil = inhalt[pos:pos + block]
            a = self(f.CODE_SCHREIBE, nr, position=pos, menge=len(teil), daten=teil)
            if a.status or a.menge != len(teil):
                self(f.CODE_VERWIRF, nr)
                return a.status or f.ST_EA_FEHLER
        return self(f.CODE_SCHLIESSE, nr).status

    def lesen(self, name, block=f.DATEN_GROESSE):
        a = self(f.CODE_OEFFNE, f.OEFFNE_LESEN, name)
        if a.status:
            return a.status
        nr, groesse, teile = a.nummer, a.groesse, []
        pos = 0
        while True:
            a = self(f.CODE_LIES, nr, position=pos, menge=block)
            if a.status:
                return a.status
            if not a.menge:
                break
            teile.append(a.daten)
            pos += a.menge
        self(f.CODE_SCHLIESSE, nr)
        inhalt = b"".join(teile)
        assert len(inhalt) == groesse, (len(inhalt), groesse)
        return inhalt

    def liste(self, text=b"", position=0, menge=0):
        a = self(f.CODE_LISTE, 0, text, position=position, menge=menge)
        return a, a.eintraege() if a.status == 0 else []


class Antwort:
    def __init__(self, w):
        self.status, = struct.unpack_from("<h", w, f.ANTWORT_STATUS)
        self.text = bytes(w[f.ANTWORT_TEXT:f.ANTWORT_TEXT + w[f.ANTWORT_LAENGE]])
        self.groesse, self.menge, self.nummer, self.art = struct.unpack_from(
            "<IHBB", w, f.ANTWORT_GROESSE)
        self.datum = struct.unpack_from("<HBBBBB", w, f.ANTWORT_DATUM)
        self.gesamt, self.ausgelassen = struct.unpack_from("<HH", w, f.ANTWORT_GESAMT)
        self.daten = bytes(w[f.DATEN:f.DATEN + self.menge])
        self.seite = bytes(w[f.DATEN:f.DATEN + self.menge * f.EINTRAG_GROESSE])

    def eintraege(self):
        """(name, art, groesse, datum) of each entry on a directory page."""
        r = []
        for i in range(self.menge):
            e = self.seite[i * f.EINTRAG_GROESSE:(i + 1) * f.EINTRAG_GROESSE]
            n = e[f.EINTRAG_NAMENLAENGE]
            name = e[f.EINTRAG_NAME:f.EINTRAG_NAME + n]
            assert e[f.EINTRAG_NAME + n:] == bytes(f.EINTRAG_GROESSE - f.EINTRAG_NAME - n)
            groesse, = struct.unpack_from("<I", e, f.EINTRAG_GROESSE_FELD)
            datum = struct.unpack_from("<HBBBBB", e, f.EINTRAG_DATUM)
            r.append((name, e[f.EINTRAG_ART], groesse, datum))
        return r


class MitDienst(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.d = Dienst(self.tmp.name)
        os.makedirs(self.d.files)
        self.d.start()

    def tearDown(self):
        self.d.stop()
        for ordner, _, _ in os.walk(self.tmp.name):
            os.chmod(ordner, 0o755)
        self.tmp.cleanup()

    def datei(self, name, inhalt=b"x"):
        pfad = os.path.join(self.d.files, name)
        os.makedirs(os.path.dirname(pfad), exist_ok=True)
        with open(pfad, "wb") as d:
            d.write(inhalt)
        return pfad

    def host(self, name):
        return os.path.join(self.d.files, name)


class Anfragen(MitDienst):
    def test_runde_reise_grosser_datei(self):
        # 1 MB in full blocks and a ragged end, back byte for byte.
        inhalt = os.urandom(1 << 20) + b"Ende"
        self.assertEqual(self.d.schreiben(b"gross.bin", inhalt), 0)
        with open(self.host("gross.bin"), "rb") as d:
            self.assertEqual(d.read(), inhalt)
        self.assertEqual(self.d.lesen(b"gross.bin"), inhalt)
        self.assertEqual(self.d.lesen(b"gross.bin", block=16384), inhalt)
        a = self.d(f.CODE_INFO, 0, b"gross.bin")
        self.assertEqual((a.status, a.art, a.groesse), (0, f.ART_DATEI, len(inhalt)))
        self.assertEqual(a.datum[:3], time.localtime(os.stat(self.host("gross.bin")).st_mtime)[:3])

    def test_umlaute_latin1_auf_der_maschine_utf8_auf_dem_rechner(self):
        name = "Grüße aus Köln, Maß.txt"
        self.assertEqual(self.d.schreiben(name.encode("latin-1"), b"hallo"), 0)
        self.assertEqual(os.listdir(self.d.files), [name])
        self.assertTrue(os.path.exists(os.path.join(os.fsencode(self.d.files), name.encode("utf-8"))))
        _, e = self.d.liste()
        self.assertEqual([x[0] for x in e], [name.encode("latin-1")])
        self.assertEqual(self.d.lesen(name.encode("latin-1")), b"hallo")
        # A name in decomposed form on the host is shown composed.
        zerlegt = "Ba\u0308r"
        self.datei(zerlegt, b"b")
        _, e = self.d.liste(b"B*")
        self.assertEqual([x[0] for x in e], ["Bär".encode("latin-1")])
        self.assertEqual(self.d.lesen("Bär".encode("latin-1")), b"b")

    def test_liste_sortiert_mit_groesse_datum_und_muster(self):
        self.datei("b.tal", b"12345")
        self.datei("A.txt", b"1")
        self.datei("c.TAL", b"")
        os.mkdir(self.host("spiele"))
        self.datei("spiele/x.tal", b"xx")
        self.datei(".versteckt", b"geheim")
        zeit = time.mktime((2024, 3, 5, 6, 7, 8, 0, 0, -1))
        os.utime(self.host("b.tal"), (zeit, zeit))
        a, e = self.d.liste()
        self.assertEqual((a.status, a.gesamt, a.ausgelassen), (0, 4, 0))
        self.assertEqual([(x[0], x[1], x[2]) for x in e],
                         [(b"spiele", f.ART_ORDNER, 0), (b"A.txt", f.ART_DATEI, 1),
                          (b"b.tal", f.ART_DATEI, 5), (b"c.TAL", f.ART_DATEI, 0)])
        self.assertEqual(e[2][3], (2024, 3, 5, 6, 7, 8))
        for muster, namen in ((b"*.tal", [b"b.tal", b"c.TAL"]), (b"?.TXT", [b"A.txt"]),
                              (b"spiele", [b"x.tal"]), (b"SPIELE/*", [b"x.tal"]),
                              (b"b.tal", [b"b.tal"]), (b"z*", []), (b"[ab]*", [])):
            a, e = self.d.liste(muster)
            self.assertEqual((a.status, [x[0] for x in e]), (0, namen), muster)
        self.assertEqual(self.d.liste(b"fehlt/*")[0].status, f.ST_NICHT_GEFUNDEN)

    def test_liste_seitenweise(self):
        for i in range(f.EINTRAEGE_MAX + 20):
            self.datei("d%04d" % i)
        namen, pos = [], 0
        while True:
            a, e = self.d.liste(position=pos)
            self.assertEqual(a.status, 0)
            self.assertEqual(a.gesamt, f.EINTRAEGE_MAX + 20)
            if not e:
                break
            self.assertLessEqual(len(e), f.EINTRAEGE_MAX)
            namen += [x[0] for x in e]
            pos += len(e)
        self.assertEqual(namen, [b"d%04d" % i for i in range(f.EINTRAEGE_MAX + 20)])
        a, e = self.d.liste(position=3, menge=2)
        self.assertEqual([x[0] for x in e], [b"d0003", b"d0004"])

    def test_liste_laesst_undarstellbare_namen_aus(self):
        self.datei("gut")
        self.datei("€uro")                   # not in Latin-1
        self.datei("x" * (f.NAME_MAX + 1))    # too long for the machine
        with open(os.path.join(os.fsencode(self.d.files), b"kaputt\xff"), "wb"):
            pass                             # not UTF-8
        a, e = self.d.liste()
        self.assertEqual(([x[0] for x in e], a.gesamt, a.ausgelassen), ([b"gut"], 1, 3))

    def test_loeschen_umbenennen_ordner(self):
        self.datei("alt", b"inhalt")
        self.datei("anderes", b"2")
        os.mkdir(self.host("voll"))
        self.datei("voll/drin")
        faelle = [
            (f.CODE_UMBENENNE, b"alt\0neu", 0),
            (f.CODE_UMBENENNE, b"alt\0neu2", f.ST_NICHT_GEFUNDEN),
            (f.CODE_UMBENENNE, b"neu\0anderes", f.ST_EXISTIERT),
            (f.CODE_UMBENENNE, b"neu", f.ST_FELD),
            (f.CODE_UMBENENNE, b"neu\0a\0b", f.ST_FELD),
            (f.CODE_UMBENENNE, b"neu\0fehlt/neu", f.ST_NICHT_GEFUNDEN),
            (f.CODE_UMBENENNE, b"voll\0voll/innen", f.ST_FELD),
            (f.CODE_ORDNER, b"neuer Ordner", 0),
            (f.CODE_ORDNER, b"neuer Ordner", f.ST_EXISTIERT),
            (f.CODE_ORDNER, b"neu/unter", f.ST_KEIN_ORDNER),
            (f.CODE_UMBENENNE, b"NEU\0neuer Ordner/neu", 0),
            (f.CODE_LOESCHE, b"neuer ordner/NEU", 0),
            (f.CODE_LOESCHE, b"neuer Ordner/neu", f.ST_NICHT_GEFUNDEN),
            (f.CODE_LOESCHE, b"voll", f.ST_NICHT_LEER),
            (f.CODE_LOESCHE, b"neuer Ordner", 0),
            (f.CODE_INFO, b"neuer Ordner", f.ST_NICHT_GEFUNDEN),
            (f.CODE_INFO, b"voll", 0),
        ]
        for code, text, status in faelle:
            a = self.d(code, 0, text)
            self.assertEqual(a.status, status, (code, text))
            self.assertEqual(a.text, f.status_text(status).encode() if status else b"")
        self.assertEqual(sorted(os.listdir(self.d.files)), ["anderes", "voll"])
        self.assertEqual(self.d(f.CODE_INFO, 0, b"voll").art, f.ART_ORDNER)

    def test_schreiben_ersetzt_neu_nicht(self):
        self.datei("da", b"alt")
        os.chmod(self.host("da"), 0o640)
        self.assertEqual(self.d.schreiben(b"da", b"neu", f.OEFFNE_NEU), f.ST_EXISTIERT)
        self.assertEqual(self.d.schreiben(b"da", b"neu"), 0)
        self.assertEqual(self.d.lesen(b"da"), b"neu")
        self.assertEqual(os.stat(self.host("da")).st_mode & 0o777, 0o640)
        self.assertEqual(self.d.schreiben(b"frisch", b"1", f.OEFFNE_NEU), 0)
        self.assertEqual(self.d.schreiben(b"leer", b""), 0)
        self.assertEqual(self.d.lesen(b"leer"), b"")
        os.mkdir(self.host("ordner"))
        self.assertEqual(self.d.schreiben(b"ordner", b"x"), f.ST_IST_ORDNER)
        self.assertEqual(self.d.lesen(b"ordner"), f.ST_IST_ORDNER)
        self.assertEqual(self.d.schreiben(b"fehlt/x", b"x"), f.ST_NICHT_GEFUNDEN)

    def test_verwerfen_und_offene_schreibung_unsichtbar(self):
        self.datei("ziel", b"alt")
        a = self.d(f.CODE_OEFFNE, f.OEFFNE_SCHREIBEN, b"ziel")
        self.d(f.CODE_SCHREIBE, a.nummer, menge=3, daten=b"neu")
        # While open, the old file stands and the new bytes are nowhere to see.
        self.assertEqual(self.d.lesen(b"ziel"), b"alt")
        self.assertEqual([x[0] for x in self.d.liste()[1]], [b"ziel"])
        self.assertEqual(self.d(f.CODE_VERWIRF, a.nummer).status, 0)
        self.assertEqual(os.listdir(self.d.files), ["ziel"])
        self.assertEqual(self.d(f.CODE_SCHLIESSE, a.nummer).status, f.ST_NICHT_OFFEN)
        # Closing everything drops unfinished writes, too.
        b = self.d(f.CODE_OEFFNE, f.OEFFNE_SCHREIBEN, b"zweit")
        self.assertEqual(self.d(f.CODE_ALLE_SCHLIESSEN).status, 0)
        self.assertEqual(self.d(f.CODE_SCHREIBE, b.nummer, menge=1, daten=b"x").status,
                         f.ST_NICHT_OFFEN)
        self.assertEqual(os.listdir(self.d.files), ["ziel"])

    def test_zu_viele_offene_dateien(self):
        self.datei("a")
        nummern = []
        for _ in range(f.OFFEN_MAX):
            a = self.d(f.CODE_OEFFNE, f.OEFFNE_LESEN, b"a")
            self.assertEqual(a.status, 0)
            nummern.append(a.nummer)
        self.assertEqual(len(set(nummern)), f.OFFEN_MAX)
        self.assertEqual(self.d(f.CODE_OEFFNE, f.OEFFNE_LESEN, b"a").status, f.ST_ZU_VIELE)
        self.assertEqual(self.d(f.CODE_OEFFNE, f.OEFFNE_SCHREIBEN, b"b").status, f.ST_ZU_VIELE)
        self.assertEqual(os.listdir(self.d.files), ["a"])
        self.d(f.CODE_SCHLIESSE, nummern[0])
        self.assertEqual(self.d(f.CODE_OEFFNE, f.OEFFNE_LESEN, b"a").status, 0)

    def test_falsche_felder(self):
        self.datei("a", b"abc")
        lesen = self.d(f.CODE_OEFFNE, f.OEFFNE_LESEN, b"a").nummer
        schreiben = self.d(f.CODE_OEFFNE, f.OEFFNE_SCHREIBEN, b"b").nummer
        faelle = [
            (dict(code=0x77), f.ST_UNBEKANNT),
            (dict(code=0), f.ST_UNBEKANNT),
            (dict(code=f.RESERVIERT_KLANG + 0x0F), f.ST_UNBEKANNT),
            (dict(code=f.CODE_OEFFNE, param=7, text=b"a"), f.ST_FELD),
            (dict(code=f.CODE_LIES, param=lesen, menge=f.DATEN_GROESSE + 1), f.ST_FELD),
            (dict(code=f.CODE_LIES, param=schreiben, menge=1), f.ST_FELD),
            (dict(code=f.CODE_LIES, param=200, menge=1), f.ST_NICHT_OFFEN),
            (dict(code=f.CODE_SCHREIBE, param=schreiben, menge=0xFFFF), f.ST_FELD),
            (dict(code=f.CODE_SCHREIBE, param=lesen, menge=1), f.ST_FELD),
            (dict(code=f.CODE_SCHREIBE, param=schreiben, position=f.DATEI_MAX, menge=1),
             f.ST_ZU_GROSS),
            (dict(code=f.CODE_LISTE, position=0x10000), f.ST_FELD),
            (dict(code=f.CODE_LISTE, menge=f.EINTRAEGE_MAX + 1), f.ST_FELD),
            (dict(code=f.CODE_VERWIRF, param=0), f.ST_NICHT_OFFEN),
            (dict(code=f.CODE_INFO, text=b""), f.ST_NAME),
        ]
        for anfrage, status in faelle:
            a = self.d(anfrage.pop("code"), **anfrage)
            self.assertEqual((a.status, a.text), (status, f.status_text(status).encode()), anfrage)
        # Past the end of a file: nothing, and no failure.
        a = self.d(f.CODE_LIES, lesen, position=10, menge=100)
        self.assertEqual((a.status, a.menge), (0, 0))
        a = self.d(f.CODE_LIES, lesen, position=1, menge=f.DATEN_GROESSE)
        self.assertEqual((a.status, a.daten), (0, b"bc"))
        self.assertIsNone(self.d.proc.poll())


class FremdeNamen(MitDienst):
    """Names that try to reach past the folder or into what it hides."""

    def setUp(self):
        super().setUp()
        self.draussen = os.path.join(self.tmp.name, "draussen")
        os.mkdir(self.draussen)
        with open(os.path.join(self.draussen, "geheim"), "wb") as d:
            d.write(b"geheim")
        self.datei("gut", b"gut")
        self.datei(".versteckt", b"versteckt")
        os.mkdir(self.host(".ordner"))
        self.datei(".ordner/innen", b"innen")
        os.symlink(os.path.join(self.draussen, "geheim"), self.host("link_raus"))
        os.symlink(self.draussen, self.host("ordner_raus"))
        os.symlink(".versteckt", self.host("link_versteckt"))
        os.symlink("gut", self.host("link_gut"))

    def test_feindliche_namen(self):
        namen = [b"..", b"../draussen/geheim", b"a/../../draussen/geheim", b"/etc/passwd",
                 b"/", b"gut\0", b"g\0ut", b".", b"./gut", b"gut/.", b"a//b", b"gut/",
                 b".versteckt", b".ordner/innen", b"link_raus", b"ordner_raus/geheim",
                 b"link_versteckt", b"a\\b", b"\x1bx", b"x\x85", b"x" * (f.NAME_MAX + 1),
                 os.fsencode(self.draussen) + b"/geheim", b"ordner_raus"]
        for name in namen:
            for code, param in ((f.CODE_INFO, 0), (f.CODE_OEFFNE, f.OEFFNE_LESEN),
                                (f.CODE_OEFFNE, f.OEFFNE_SCHREIBEN), (f.CODE_LOESCHE, 0),
                                (f.CODE_ORDNER, 0), (f.CODE_LISTE, 0)):
                a = self.d(code, param, name)
                self.assertEqual(a.status, f.ST_NAME, (code, param, name, a.status))
            for text in (name + b"\0neu", b"gut\0" + name):
                self.assertEqual(self.d(f.CODE_UMBENENNE, 0, text).status,
                                 f.ST_FELD if name.count(b"\0") else f.ST_NAME, text)
        # Nothing outside changed or appeared, nothing inside either.
        self.assertEqual(os.listdir(self.draussen), ["geheim"])
        self.assertEqual(sorted(os.listdir(self.d.files)),
                         [".ordner", ".versteckt", "gut", "link_gut", "link_raus",
                          "link_versteckt", "ordner_raus"])
        with open(os.path.join(self.draussen, "geheim"), "rb") as d:
            self.assertEqual(d.read(), b"geheim")

    def test_liste_zeigt_nur_was_bedient_wird(self):
        a, e = self.d.liste()
        self.assertEqual([x[0] for x in e], [b"gut", b"link_gut"])
        self.assertEqual(self.d.lesen(b"link_gut"), b"gut")

    def test_ablage_bedient_nichts_verstecktes(self):
        import http.client
        import ablage
        seite = ablage.Ablage(self.d.files, 0, lambda: "127.0.0.1")
        self.assertIsNone(seite.starten())
        k = "/" + seite.schluessel
        try:
            for pfad, status in ((k + "/gut", 200), (k + "/link_gut", 200), (k + "/.versteckt", 400),
                                 (k + "/.ordner/innen", 400), (k + "/link_versteckt", 404),
                                 (k + "/link_raus", 404), (k + "/ordner_raus/geheim", 404),
                                 (k + "/%2e%2e/draussen/geheim", 400)):
                c = http.client.HTTPConnection("127.0.0.1", seite.port, timeout=10)
                c.request("GET", pfad)
                r = c.getresponse()
                self.assertEqual(r.status, status, pfad)
                self.assertNotIn(b"geheim", r.read())
                c.close()
        finally:
            seite.server.shutdown()
            seite.server.server_close()

    def test_fifo_haengt_nicht(self):
        os.mkfifo(self.host("rohr"))
        self.assertEqual(self.d.lesen(b"rohr"), f.ST_NICHT_GEFUNDEN)
        self.assertEqual(self.d(f.CODE_INFO, 0, b"rohr").status, f.ST_NICHT_GEFUNDEN)
        self.assertNotIn(b"rohr", [x[0] for x in self.d.liste()[1]])


class Verteilung(unittest.TestCase):
    """The service's dispatch in this process, on a window in memory, with
    a worker whose work waits until the test lets it go: long work must not
    hold up the heartbeat or HELP, and a request posted meanwhile must be
    told that the service is busy."""

    def setUp(self):
        import threading
        import dazud
        self.tmp = tempfile.TemporaryDirectory()
        self.frei = threading.Event()
        self.begonnen = threading.Event()
        test = self

        class Langsam(dazud.Dienst):
            def ausfuehren(self, anfrage):
                test.begonnen.set()
                test.frei.wait(20)
                return super().ausfuehren(anfrage)

        os.makedirs(os.path.join(self.tmp.name, "files"))
        with open(os.path.join(self.tmp.name, "files", "a"), "wb") as d:
            d.write(b"abc")
        self.d = Dienst(self.tmp.name)
        self.d.w = bytearray(f.FENSTER_GROESSE)
        self.d.protokoll = lambda: ""
        dienst = Langsam("fenster", self.tmp.name, 0)
        threading.Thread(target=dienst.lauf, args=(self.d.w,), daemon=True).start()

    def tearDown(self):
        self.frei.set()
        time.sleep(0.05)
        self.tmp.cleanup()

    def test_lange_arbeit_haelt_nichts_auf(self):
        w = self.d.w
        erste = self.d.posten(f.CODE_INFO, text=b"a")
        self.assertTrue(self.begonnen.wait(5))
        self.assertEqual(w[f.BESCHAEFTIGT], 1)
        herz = w[f.HERZSCHLAG]
        h = self.d.warten(self.d.posten(f.CODE_HILFE, text=b"HELP"), sekunden=3)
        self.assertEqual(h.status, 0)
        self.assertTrue(h.text.startswith(b"DAZUD-Dienst: Laufwerk 3"), h.text)
        zweite = self.d.posten(f.CODE_LISTE)
        a = self.d.warten(zweite, sekunden=3)
        self.assertEqual((a.status, a.text), (f.ST_BESCHAEFTIGT, b"Dienst beschaeftigt"))
        u = self.d.warten(self.d.posten(0x99), sekunden=3)
        self.assertEqual(u.status, f.ST_UNBEKANNT)
        ende = time.monotonic() + 3
        while w[f.HERZSCHLAG] == herz and time.monotonic() < ende:
            time.sleep(0.01)
        self.assertNotEqual(w[f.HERZSCHLAG], herz)
        # The first request's answer comes too late: the requester has moved
        # on, and it must not overwrite the newer answer.
        self.frei.set()
        ende = time.monotonic() + 5
        while w[f.BESCHAEFTIGT] and time.monotonic() < ende:
            time.sleep(0.01)
        self.assertEqual(w[f.BESCHAEFTIGT], 0)
        self.assertNotEqual(w[f.ANTWORT_NR], erste)
        self.assertEqual(struct.unpack_from("<h", w, f.ANTWORT_STATUS)[0], f.ST_UNBEKANNT)
        # And then the service takes requests again.
        a = self.d(f.CODE_INFO, 0, b"a")
        self.assertEqual((a.status, a.groesse), (0, 3))

    def test_gleiche_nummer_gilt_als_dieselbe_anfrage(self):
        # After the requester gives up, its number still stands in the
        # window: it is the request in work, not a new one.
        nr = self.d.posten(f.CODE_INFO, text=b"a")
        self.assertTrue(self.begonnen.wait(5))
        self.begonnen.clear()
        self.d.posten(f.CODE_INFO, text=b"a", nr=nr)
        time.sleep(0.05)
        self.assertFalse(self.begonnen.is_set())
        self.assertNotEqual(self.d.w[f.ANTWORT_NR], nr)
        self.frei.set()
        self.assertEqual(self.d.warten(nr).status, 0)


class VollePlatte(unittest.TestCase):
    """A disk that fills up while a file is written, in this process: the
    host's write and flush calls report that no space is left."""

    def test_kein_platz(self):
        import errno
        from unittest import mock
        import laufwerk
        with tempfile.TemporaryDirectory() as t:
            with open(os.path.join(t, "alt"), "wb") as d:
                d.write(b"alt")
            lw = laufwerk.Laufwerk(t)
            voll = OSError(errno.ENOSPC, "voll")
            for stelle in ("os.pwrite", "os.fsync"):
                nr = lw.oeffne(b"alt", f.OEFFNE_SCHREIBEN).nummer
                with mock.patch(stelle, side_effect=voll):
                    with self.assertRaises(laufwerk.Fehler) as fehler:
                        lw.schreibe(nr, 0, b"neu")
                        lw.schliesse(nr)
                self.assertEqual(fehler.exception.status, f.ST_KEIN_PLATZ, stelle)
                if nr in lw.offen:
                    lw.verwirf(nr)
                self.assertEqual(os.listdir(t), ["alt"], stelle)
                with open(os.path.join(t, "alt"), "rb") as d:
                    self.assertEqual(d.read(), b"alt")


class Unterbrochen(unittest.TestCase):
    """A write that the service does not finish because it is killed."""

    def test_getoetet_beim_schreiben(self):
        with tempfile.TemporaryDirectory() as t:
            d = Dienst(t)
            os.makedirs(d.files)
            with open(os.path.join(d.files, "alt"), "wb") as g:
                g.write(b"alte Fassung")
            d.start()
            try:
                for name in (b"alt", b"neu"):
                    a = d(f.CODE_OEFFNE, f.OEFFNE_SCHREIBEN, name)
                    self.assertEqual(a.status, 0)
                    a = d(f.CODE_SCHREIBE, a.nummer, menge=f.DATEN_GROESSE,
                          daten=os.urandom(f.DATEN_GROESSE))
                    self.assertEqual((a.status, a.menge), (0, f.DATEN_GROESSE))
            finally:
                d.stop(signal.SIGKILL)
            with open(os.path.join(d.files, "alt"), "rb") as g:
                self.assertEqual(g.read(), b"alte Fassung")
            self.assertFalse(os.path.exists(os.path.join(d.files, "neu")))
            # The halves lie hidden; the next start removes them.
            self.assertEqual(len(os.listdir(d.files)), 3)
            d.start()
            try:
                a, e = d.liste()
                self.assertEqual([x[0] for x in e], [b"alt"])
                self.assertEqual(os.listdir(d.files), ["alt"])
                self.assertIn("2 unvollstaendig geschriebene Datei(en)", d.protokoll())
            finally:
                d.stop()

    def test_beendet_beim_schreiben(self):
        with tempfile.TemporaryDirectory() as t:
            d = Dienst(t)
            os.makedirs(d.files)
            d.start()
            a = d(f.CODE_OEFFNE, f.OEFFNE_SCHREIBEN, b"halb")
            d(f.CODE_SCHREIBE, a.nummer, menge=5, daten=b"halb!")
            self.assertEqual(d.w[f.PROTOKOLL], f.PROTOKOLL_VERSION)
            w = d.w
            d.w = None
            d.stop(signal.SIGTERM)
            self.assertEqual(os.listdir(d.files), [])
            # The window tells the machine that the service is gone.
            self.assertEqual(w[f.PROTOKOLL], 0)
            w.close()


class Nurlesbar(MitDienst):
    def test_schreibgeschuetzte_datei_und_ordner(self):
        self.datei("fest", b"fest")
        os.chmod(self.host("fest"), 0o444)
        os.mkdir(self.host("zu"))
        self.datei("zu/drin", b"drin")
        os.chmod(self.host("zu"), 0o555)
        faelle = [
            (lambda: self.d.schreiben(b"fest", b"neu"), f.ST_SCHREIBGESCHUETZT),
            (lambda: self.d(f.CODE_LOESCHE, 0, b"fest").status, f.ST_SCHREIBGESCHUETZT),
            (lambda: self.d.schreiben(b"zu/neu", b"neu"), f.ST_SCHREIBGESCHUETZT),
            (lambda: self.d.schreiben(b"zu/drin", b"neu"), f.ST_SCHREIBGESCHUETZT),
            (lambda: self.d(f.CODE_LOESCHE, 0, b"zu/drin").status, f.ST_SCHREIBGESCHUETZT),
            (lambda: self.d(f.CODE_ORDNER, 0, b"zu/neu").status, f.ST_SCHREIBGESCHUETZT),
            (lambda: self.d(f.CODE_UMBENENNE, 0, b"zu/drin\0raus").status,
             f.ST_SCHREIBGESCHUETZT),
            (lambda: self.d(f.CODE_UMBENENNE, 0, b"gibt\0zu/rein").status,
             f.ST_NICHT_GEFUNDEN),
            (lambda: self.d.lesen(b"zu/drin"), b"drin"),
            (lambda: self.d.lesen(b"fest"), b"fest"),
        ]
        for i, (tun, erwartet) in enumerate(faelle):
            self.assertEqual(tun(), erwartet, i)
        self.assertEqual(sorted(os.listdir(self.d.files)), ["fest", "zu"])
        self.assertEqual(os.listdir(self.host("zu")), ["drin"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
