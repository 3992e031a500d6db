"""Pictures, printing, weather and news through the service: requests posted
into the window of the real service process, network sources pointed at
fake servers on 127.0.0.1, images converted by the real bildwandler, PDFs
read back with pdftotext; the failure paths partly in this process.

Usage: werkstatt_test.py PROJEKT BILDWANDLER
(run it with a Python that has reportlab for the printing cases; without
one they are skipped with a message)
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

PROJEKT = sys.argv[1]
BILDWANDLER = sys.argv[2]
sys.argv[1:] = []
sys.path.insert(0, os.path.join(PROJEKT, "tests", "dienst"))
import laufwerk_test  # noqa: E402  (the requester: starts the service, posts requests)
from quellen import ATOM, ORT, RSS, WETTER, Quellen, json_antwort, ppm  # noqa: E402
from laufwerk_test import Dienst, f  # noqa: E402
laufwerk_test.PYTHON = sys.executable
import netz  # noqa: E402
import druck  # noqa: E402
import bild  # noqa: E402

try:
    import reportlab  # noqa: F401
    MIT_PDF = True
except ImportError:
    MIT_PDF = False


# ------------------------------------------------------------ fake sources

def riesig(handler):
    """50 MB without an announced length."""
    handler.send_response(200)
    handler.send_header("Content-Type", "application/rss+xml")
    handler.send_header("Connection", "close")
    handler.end_headers()
    block = b"<item><title>x</title></item>" * 2000
    try:
        handler.wfile.write(b"<rss><channel>")
        for _ in range((50 << 20) // len(block)):
            handler.wfile.write(block)
    except OSError:
        pass


def haengt(handler):
    handler.send_response(200)
    handler.send_header("Content-Length", "1000")
    handler.end_headers()
    handler.wfile.write(b"{")
    handler.wfile.flush()
    time.sleep(12)


class Netz(unittest.TestCase):
    """Weather and news, parsed in this process against fake sources."""

    @classmethod
    def setUpClass(cls):
        cls.q = Quellen()

    @classmethod
    def tearDownClass(cls):
        cls.q.stop()

    def quellen(self, orte="/orte", wetter="/wetter", nachrichten="/feed"):
        return netz.Quellen(self.q.url + orte, self.q.url + wetter, self.q.url + nachrichten)

    def test_wetter(self):
        self.q.server.antworten.update({"/orte": json_antwort(ORT), "/wetter": json_antwort(WETTER)})
        z = netz.wetter("Kleinstadt".encode("latin-1"), self.quellen())
        text = "\n".join(z)
        for erwartet in ("Wetter: Kleinstadt (Hessen, Deutschland)\n",
                         "Jetzt: -3,4 °C, leichter Schneefall\nWind 14 km/h, Luftfeuchte 87 %\n",
                         "21.12.2026: -6,1 bis 0,4 °C, leichter Schneefall, 2,5 mm\n"
                         "22.12.2026: -2,0 bis 3,0 °C, bedeckt, 0,0 mm\n"
                         "23.12.2026: 1,5 bis 7,2 °C, leichter Regen, 11,0 mm"):
            self.assertIn(erwartet, text)
        self.assertTrue(all(len(x) < 80 for x in z))
        # The place went to the search as it was typed, the coordinates on.
        self.assertTrue(any("name=Kleinstadt" in a for a in self.q.server.anfragen))
        self.assertTrue(any("latitude=50.5000" in a for a in self.q.server.anfragen))

    def test_wetter_fehler(self):
        kaputt = dict(WETTER, daily=dict(WETTER["daily"], temperature_2m_min=[1]))
        faelle = [
            ("kein Ort", {"/orte": json_antwort({"results": []})}, f.ST_NICHT_GEFUNDEN,
             "Ort nicht gefunden: Kleinstadt"),
            ("Ort ohne Treffer", {"/orte": json_antwort({"generationtime_ms": 1})},
             f.ST_NICHT_GEFUNDEN, "Ort nicht gefunden"),
            ("Orte falsch geformt", {"/orte": json_antwort({"results": "Kleinstadt"})},
             f.ST_EA_FEHLER, "Ortsuche antwortet Unsinn"),
            ("Breite als Text", {"/orte": json_antwort({"results": [{"latitude": "50",
                                                                     "longitude": 9}]})},
             f.ST_EA_FEHLER, "Ortsuche antwortet Unsinn"),
            ("kein JSON", {"/orte": (200, b"<html>Wartung</html>", {})}, f.ST_EA_FEHLER,
             "Ortsuche antwortet Unsinn"),
            ("Wetter als Liste", {"/orte": json_antwort(ORT), "/wetter": json_antwort([1, 2])},
             f.ST_EA_FEHLER, "Wetterdienst antwortet Unsinn"),
            ("Temperatur fehlt", {"/orte": json_antwort(ORT), "/wetter": json_antwort(
                dict(WETTER, current={"time": "x"}))}, f.ST_EA_FEHLER, "Wetterdienst antwortet Unsinn"),
            ("Tage ungleich lang", {"/orte": json_antwort(ORT), "/wetter": json_antwort(kaputt)},
             f.ST_EA_FEHLER, "Wetterdienst antwortet Unsinn"),
            ("Fehler 500", {"/orte": json_antwort(ORT), "/wetter": (500, b"kaputt", {})},
             f.ST_EA_FEHLER, "Wetterdienst antwortet mit Fehler 500"),
            ("zu gross angekuendigt", {"/orte": (200, b"{}", {"Content-Length": str(50 << 20)})},
             f.ST_ZU_GROSS, "Ortsuche: Antwort zu gross"),
        ]
        for was, antworten, status, text in faelle:
            with self.subTest(was):
                self.q.server.antworten.clear()
                self.q.server.antworten.update(antworten)
                with self.assertRaises(netz.Fehler) as e:
                    netz.wetter(b"Kleinstadt", self.quellen())
                self.assertEqual(e.exception.status, status)
                self.assertIn(text, e.exception.text.decode("latin-1"))
        with self.assertRaises(netz.Fehler) as e:
            netz.wetter(b"  ", self.quellen())
        self.assertEqual(e.exception.status, f.ST_FELD)

    def test_nachrichten(self):
        for feed, erwartet in ((RSS, ["Nachrichten: Testnachrichten",
                                      'B\u00fcrgermeister er\u00f6ffnet "Br\u00fccke" - endlich',
                                      "  Die neue Br\u00fccke \u00fcber die Fulda ist offen.",
                                      "  Mon, 21 Dec 2026 08:00:00 +0100", "Zweite Meldung"]),
                               (ATOM, ["Nachrichten: Atomquelle", "Erste Atom-Meldung", "  Text"])):
            self.q.server.antworten["/feed"] = (200, feed, {})
            z = netz.nachrichten(self.quellen())
            for e in erwartet:
                self.assertIn(e, z)
            # Every line in the characters the machine's font has.
            for zeile in z:
                zeile.encode("latin-1")
                self.assertLess(len(zeile), 80)

    def test_nachrichten_fehler(self):
        bombe = (b'<?xml version="1.0"?><!DOCTYPE r [<!ENTITY a "aaaaaaaaaa">'
                 b'<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]><rss><channel><title>&b;</title>'
                 b'</channel></rss>')
        faelle = [
            ("50 MB ohne Laenge", riesig, f.ST_ZU_GROSS, "Nachrichtenquelle: Antwort zu gross"),
            ("kaputtes XML", (200, b"<rss><channel><item>", {}), f.ST_EA_FEHLER,
             "Nachrichtenquelle antwortet Unsinn"),
            ("HTML statt Feed", (200, b"<html><body>Hallo</body></html>", {}), f.ST_EA_FEHLER,
             "Nachrichtenquelle antwortet Unsinn"),
            ("Entitaeten", (200, bombe, {}), f.ST_EA_FEHLER, "Nachrichtenquelle antwortet Unsinn"),
            ("Umleitung auf eine Datei", (302, b"", {"Location": "file:///etc/passwd"}),
             f.ST_EA_FEHLER, "Nachrichtenquelle leitet auf eine Adresse um"),
            ("Umleitung auf ftp", (302, b"", {"Location": "ftp://127.0.0.1/x"}),
             f.ST_EA_FEHLER, "Nachrichtenquelle leitet auf eine Adresse um"),
            ("haengt", haengt, f.ST_EA_FEHLER, "Nachrichtenquelle antwortet nicht"),
        ]
        for was, antwort, status, text in faelle:
            with self.subTest(was):
                self.q.server.antworten["/feed"] = antwort
                start = time.monotonic()
                with self.assertRaises(netz.Fehler) as e:
                    netz.nachrichten(self.quellen())
                self.assertLess(time.monotonic() - start, netz.ZEIT + netz.ZEIT_SCHRITT + 1)
                self.assertEqual(e.exception.status, status)
                self.assertIn(text, e.exception.text.decode("latin-1"))
        # Nobody listening.
        leer = Quellen()
        url = leer.url
        leer.stop()
        with self.assertRaises(netz.Fehler) as e:
            netz.nachrichten(netz.Quellen(nachrichten=url + "/feed"))
        self.assertIn("Nachrichtenquelle nicht erreichbar", e.exception.text.decode())
        with self.assertRaises(netz.Fehler) as e:
            netz.nachrichten(netz.Quellen(nachrichten="file:///etc/passwd"))
        self.assertEqual(e.exception.status, f.ST_FELD)


# ------------------------------------------------------------ printing

def pdf_text(pfad):
    r = subprocess.run(["pdftotext", "-layout", "-enc", "UTF-8", pfad, "-"], capture_output=True,
                       check=True)
    return r.stdout.decode("utf-8")


@unittest.skipUnless(MIT_PDF and shutil.which("pdftotext"),
                     "reportlab oder pdftotext fehlt: Druck-Test uebersprungen")
class Drucken(unittest.TestCase):
    def test_text_mit_umlauten(self):
        with tempfile.TemporaryDirectory() as t:
            text = ("Zeile eins\nGr\u00fc\u00dfe: \u00e4\u00f6\u00fc \u00c4\u00d6\u00dc \u00df"
                    " 20\u00b0C\n" + "x" * 80 + "\n").encode("latin-1")
            jetzt = time.mktime((2026, 12, 21, 9, 8, 7, 0, 0, -1))
            name = druck.drucken(t, text, jetzt)
            self.assertEqual(name, "druck-20261221-090807.pdf")
            # The same second again: a name of its own, the first one kept.
            self.assertEqual(druck.drucken(t, b"zwei", jetzt), "druck-20261221-090807-2.pdf")
            self.assertEqual(sorted(os.listdir(t)), sorted([name, "druck-20261221-090807-2.pdf"]))
            gelesen = [z.rstrip() for z in pdf_text(os.path.join(t, name)).splitlines()]
            self.assertEqual([z for z in gelesen if z.strip()],
                             text.decode("latin-1").splitlines())

    def test_viele_seiten(self):
        with tempfile.TemporaryDirectory() as t:
            text = "".join("Zeile %d\n" % i for i in range(200)).encode()
            name = druck.drucken(t, text)
            gelesen = pdf_text(os.path.join(t, name))
            self.assertEqual(gelesen.count("\f"), 4)   # 64 lines a page
            self.assertIn("Zeile 199", gelesen)

    def test_volle_platte(self):
        import errno
        voll = OSError(errno.ENOSPC, "voll")
        for stelle in ("os.fsync", "os.link"):
            with self.subTest(stelle), tempfile.TemporaryDirectory() as t:
                with mock.patch(stelle, side_effect=voll):
                    with self.assertRaises(druck.Fehler) as e:
                        druck.drucken(t, b"Text")
                self.assertEqual(e.exception.status, f.ST_KEIN_PLATZ)
                self.assertIn(b"kein Platz", e.exception.text)
                self.assertEqual(os.listdir(t), [])


class OhneBibliothek(unittest.TestCase):
    def test_meldung(self):
        with tempfile.TemporaryDirectory() as t:
            with mock.patch.dict(sys.modules, {"reportlab": None, "reportlab.lib.pagesizes": None,
                                               "reportlab.pdfgen": None}):
                with self.assertRaises(druck.Fehler) as e:
                    druck.drucken(t, b"Text")
            self.assertIn(b"python3-reportlab", e.exception.text)
            self.assertEqual(os.listdir(t), [])


# ------------------------------------------------------------ the window

class DurchsFenster(laufwerk_test.MitDienst):
    """The requests as the machine posts them, to the real service."""

    def setUp(self):
        self.q = Quellen()
        self.q.server.antworten.update({"/orte": json_antwort(ORT), "/wetter": json_antwort(WETTER),
                                        "/feed": (200, RSS, {})})
        env = {"TALVIREN_BILDWANDLER": BILDWANDLER, "TALVIREN_ORTE_URL": self.q.url + "/orte",
               "TALVIREN_WETTER_URL": self.q.url + "/wetter",
               "TALVIREN_NACHRICHTEN_URL": self.q.url + "/feed"}
        with mock.patch.dict(os.environ, env):
            super().setUp()

    def tearDown(self):
        super().tearDown()
        self.q.stop()

    def bild_holen(self):
        teile = []
        for pos in range(0, f.BILD_GROESSE, f.DATEN_GROESSE):
            menge = min(f.DATEN_GROESSE, f.BILD_GROESSE - pos)
            a = self.d(f.CODE_BILD_DATEN, 0, position=pos, menge=menge)
            self.assertEqual((a.status, a.menge), (0, menge))
            teile.append(a.daten)
        return b"".join(teile)

    def test_wetter_und_nachrichten(self):
        a = self.d(f.CODE_WETTER, 0, "Kleinstadt".encode("latin-1"))
        self.assertEqual(a.status, 0, a.text)
        self.assertEqual(a.text, b"Wetter: Kleinstadt (Hessen, Deutschland)")
        self.assertIn("Jetzt: -3,4 \u00b0C, leichter Schneefall\n".encode("latin-1"), a.daten)
        self.assertEqual(a.menge, len(a.daten))
        self.q.server.antworten["/orte"] = json_antwort({"results": []})
        a = self.d(f.CODE_WETTER, 0, b"Nirgendwo")
        self.assertEqual((a.status, a.text), (f.ST_NICHT_GEFUNDEN, b"Ort nicht gefunden: Nirgendwo"))
        a = self.d(f.CODE_NACHRICHTEN)
        self.assertEqual(a.status, 0, a.text)
        self.assertIn("B\u00fcrgermeister er\u00f6ffnet".encode("latin-1"), a.daten)
        self.q.server.antworten["/feed"] = (200, b"Unsinn", {})
        a = self.d(f.CODE_NACHRICHTEN)
        self.assertEqual((a.status, a.text), (f.ST_EA_FEHLER, b"Nachrichtenquelle antwortet Unsinn"))

    @unittest.skipUnless(MIT_PDF and shutil.which("pdftotext"), "reportlab oder pdftotext fehlt")
    def test_drucken(self):
        text = "Hallo Drucker\n  Gr\u00fc\u00dfe \u00e4\u00f6\u00fc\u00df\n".encode("latin-1")
        a = self.d(f.CODE_DRUCKE, 0, menge=len(text), daten=text)
        self.assertEqual(a.status, 0, a.text)
        self.assertRegex(a.text, rb"^druck-\d{8}-\d{6}\.pdf$")
        self.assertEqual(os.listdir(self.d.files), [a.text.decode()])
        gelesen = pdf_text(os.path.join(self.d.files, a.text.decode()))
        self.assertEqual([z.rstrip() for z in gelesen.splitlines() if z.strip()],
                         ["Hallo Drucker", "  Gr\u00fc\u00dfe \u00e4\u00f6\u00fc\u00df"])

    def test_bild(self):
        quelle = self.host("quelle.ppm")
        with open(quelle, "wb") as d:
            d.write(ppm(400, 300, lambda x, y: (x * 255 // 399, y * 255 // 299, (x + y) & 255)))
        subprocess.run([BILDWANDLER, "jpg", quelle, self.host("Foto \u00e4.jpg")], check=True,
                       capture_output=True)
        a = self.d(f.CODE_BILD, 0, "Foto \u00e4.jpg".encode("latin-1"))
        self.assertEqual(a.status, 0, a.text)
        breite, hoehe, erste, anzahl = struct.unpack_from("<HHBB", self.d.w, f.BILD_BREITE)
        self.assertEqual((breite, hoehe, erste, anzahl), (320, 240, 16, 240))
        self.assertEqual(a.groesse, f.BILD_GROESSE)
        rahmen = self.bild_holen()
        # The same as bildwandler's own BMP of that image.
        with tempfile.TemporaryDirectory() as t:
            ziel = os.path.join(t, "b.bmp")
            subprocess.run([BILDWANDLER, "bmp", self.host("Foto \u00e4.jpg"), ziel, "--erste", "16",
                            "--farben", "240"], check=True, capture_output=True)
            with open(ziel, "rb") as d:
                b, h, palette, reihen = bild.bmp_lesen(d.read())
        self.assertEqual(rahmen, b"".join(reihen))
        fenster_palette = bytes(self.d.w[f.BILD_PALETTE:f.BILD_PALETTE + 512])
        for i in range(256):
            r, g, bl = palette[i]
            self.assertEqual(fenster_palette[2 * i:2 * i + 2],
                             bytes([(g // 17) << 4 | bl // 17, r // 17]), i)

        # A small picture in the middle of the frame, in at most 4 colours.
        with open(self.host("klein.ppm"), "wb") as d:
            d.write(ppm(10, 6, lambda x, y: (255, 0, 0) if x < 5 else (0, 0, 255)))
        a = self.d(f.CODE_BILD, 4, b"klein.ppm")
        self.assertEqual(a.status, 0, a.text)
        self.assertEqual(struct.unpack_from("<HH", self.d.w, f.BILD_BREITE), (10, 6))
        rahmen = self.bild_holen()
        o = 117 * 320 + 155
        self.assertEqual(rahmen[o:o + 10], bytes([17] * 5 + [16] * 5))
        self.assertEqual(rahmen.count(0), f.BILD_GROESSE - 60)

    def test_bild_fehler(self):
        with open(self.host("kein.png"), "wb") as d:
            d.write(b"das ist kein Bild")
        faelle = [(b"kein.png", 0, f.ST_EA_FEHLER, b"Bild unlesbar"),
                  (b"fehlt.jpg", 0, f.ST_NICHT_GEFUNDEN, b""),
                  (b"../draussen.jpg", 0, f.ST_NAME, b""),
                  (b"kein.png", 1, f.ST_FELD, b"mindestens 2 Farben")]
        for name, farben, status, text in faelle:
            with self.subTest(name=name, farben=farben):
                a = self.d(f.CODE_BILD, farben, name)
                self.assertEqual(a.status, status)
                self.assertIn(text, a.text)
        # No picture converted yet: nothing to fetch.
        a = self.d(f.CODE_BILD_DATEN, 0, position=0, menge=100)
        self.assertEqual(a.status, f.ST_FELD)
        self.assertEqual(sorted(os.listdir(self.d.files)), ["kein.png"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
