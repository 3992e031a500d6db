"""Tunes and radio through the service: the real service process on a window
file, the real liedlauf, klangwerk and MP3 decoder, a simulated machine that
plays the audio ring at its rate, and stream servers on 127.0.0.1.

Usage: spieler_test.py PROJEKT WERKZEUGORDNER
(WERKZEUGORDNER holds liedlauf, klangwerk and bin/mpg123; the tunes are
taken from ../shared/testdata/tunes and their cases skipped without them)
"""
import array
import gzip
import math
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

if __name__ == "__main__":
    PROJEKT, WERKZEUGE = sys.argv[1:3]
    del sys.argv[1:3]
else:   # imported by the benchmark, which names the tools' folder
    PROJEKT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    WERKZEUGE = os.environ["TALVIREN_WERKZEUGE"]
sys.path.insert(0, os.path.join(PROJEKT, "tests", "dienst"))
sys.path.insert(0, os.path.join(PROJEKT, "tests"))
import prozesse  # noqa: E402  (the process table)
import laufwerk_test  # noqa: E402  (the requester: starts the service, posts requests)
from laufwerk_test import Dienst, f  # noqa: E402
laufwerk_test.PYTHON = sys.executable
import liedindex  # noqa: E402
import spieler  # noqa: E402

LIEDLAUF = os.path.join(WERKZEUGE, "liedlauf")
KLANGWERK = os.path.join(WERKZEUGE, "klangwerk")
MPG123 = os.path.join(WERKZEUGE, "bin", "mpg123")
LIEDER = os.path.join(PROJEKT, "..", "shared", "testdata", "tunes")
MIT_LIEDERN = os.path.isdir(LIEDER)
LAME = shutil.which("lame")
SOX = shutil.which("sox")
WERKZEUG_NAMEN = ("liedlauf", "klangwerk", "mpg123")

os.environ["TRILLO_LIEDLAUF"] = LIEDLAUF
os.environ["TRILLO_KLANGWERK"] = KLANGWERK
os.environ["PATH"] = os.path.join(WERKZEUGE, "bin") + os.pathsep + os.environ.get("PATH", "")


def render(sid, lied, sekunden):
    """klangwerk's own render of a song, as the ring holds it (coarse, fine)."""
    a = subprocess.Popen([LIEDLAUF, sid, "-s", str(lied), "-t", str(sekunden)],
                         stdout=subprocess.PIPE)
    b = subprocess.run([KLANGWERK, "-r", str(f.RING_HZ), "--fein"], stdin=a.stdout,
                       capture_output=True, check=True)
    a.stdout.close()
    a.wait()
    return b.stdout


def ring_werte(paare):
    """Signed 14-bit values coarse * 63 + fine of (coarse, fine) byte pairs."""
    v = array.array("b", paare)
    return [v[i] * 63 + v[i + 1] for i in range(0, len(v) - 1, 2)]


def korrelation(a, b):
    n = min(len(a), len(b))
    a, b = a[:n], b[:n]
    ma, mb = sum(a) / n, sum(b) / n
    sab = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    saa = sum((x - ma) ** 2 for x in a)
    sbb = sum((y - mb) ** 2 for y in b)
    return sab / math.sqrt(saa * sbb) if saa and sbb else 0.0


def bester_versatz(a, b, ab, laenge, weit):
    """The shift d (|d| <= weit) at which a[ab:ab+laenge] best matches b[ab+d:...]."""
    stueck = a[ab:ab + laenge]
    return max(range(-weit, weit + 1),
               key=lambda d: sum(x * y for x, y in zip(stueck, b[ab + d:ab + d + laenge])))


def werkzeug_prozesse(eltern=None):
    """(pid, start time, name, state) of the running tools, children of
    `eltern` when given."""
    return [(pid, q.start, q.name, q.zustand) for pid, q in prozesse.prozesse().items()
            if q.name in WERKZEUG_NAMEN and (eltern is None or q.eltern == eltern)]


def noch_da(liste):
    """Those of the tools in liste (from werkzeug_prozesse) that still exist
    (zombies included)."""
    jetzt = set((p, s) for p, s, _, _ in werkzeug_prozesse())
    return [p for p in liste if (p[0], p[1]) in jetzt]


class Maschine(threading.Thread):
    """Plays the ring as the machine does: from ZUSTAND_SPIELT (or ENDE) on,
    RING_HZ samples a second in frame steps, counted in SP_GESPIELT with
    SP_GESPIELT_LAUF; it never plays beyond SP_GESCHRIEBEN (as the headless
    runner, which waits for the ring), and counts the frames where it had
    to wait. `schnell` plays as fast as the ring is filled."""

    def __init__(self, w, schnell=False):
        super().__init__(daemon=True)
        self.w = w
        self.schnell = schnell
        self.paare = bytearray()
        self.gespielt = 0
        self.gewartet = 0
        self.zuviel = 0          # the service wrote further ahead than allowed
        self.halt = threading.Event()
        self.fertig = threading.Event()
        self.lauf = w[f.SP_LAUF]

    def run(self):
        w = self.w
        struct.pack_into("<I", w, f.SP_GESPIELT, 0)
        w[f.SP_GESPIELT_LAUF] = self.lauf
        takt = 1 / 59.95
        schritt = round(f.RING_HZ * takt)
        naechst = time.monotonic()
        while not self.halt.is_set():
            if w[f.SP_LAUF] != self.lauf:
                break
            zustand = w[f.SP_ZUSTAND]
            geschrieben, = struct.unpack_from("<I", w, f.SP_GESCHRIEBEN)
            if geschrieben - self.gespielt > f.RING_HALB - f.RING_ABSTAND:
                self.zuviel += 1
            if zustand in (f.ZUSTAND_SPIELT, f.ZUSTAND_ENDE, f.ZUSTAND_FEHLER):
                n = min(schritt, geschrieben - self.gespielt)
                if n < schritt and zustand == f.ZUSTAND_SPIELT:
                    self.gewartet += 1
                for i in range(self.gespielt, self.gespielt + n):
                    o = i % f.RING_HALB
                    self.paare += bytes((w[f.RING_GROB + o], w[f.RING_FEIN + o]))
                self.gespielt += n
                struct.pack_into("<I", w, f.SP_GESPIELT, self.gespielt)
                if zustand != f.ZUSTAND_SPIELT and self.gespielt >= geschrieben:
                    break
            if self.schnell:
                time.sleep(0.001)
            else:
                naechst += takt
                time.sleep(max(0.0, naechst - time.monotonic()))
        self.fertig.set()


class MitSpieler(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.d = Dienst(self.tmp.name)
        os.makedirs(self.d.files)
        self.d.start()
        self.maschinen = []

    def tearDown(self):
        for m in self.maschinen:
            m.halt.set()
        self.d.stop()
        self.tmp.cleanup()

    def lied_datei(self, name, ziel=None):
        pfad = os.path.join(self.d.files, ziel or name)
        shutil.copy(os.path.join(LIEDER, name), pfad)
        return pfad

    def maschine(self, schnell=False):
        m = Maschine(self.d.w, schnell)
        self.maschinen.append(m)
        m.start()
        return m

    def feld_text(self, o, n):
        roh = bytes(self.d.w[o:o + n])
        return roh.split(b"\0", 1)[0].decode("latin-1")

    def zustand(self):
        w = self.d.w
        return (w[f.SP_ZUSTAND], struct.unpack_from("<h", w, f.SP_FEHLER)[0],
                self.feld_text(f.SP_MELDUNG, f.MELDUNG_MAX))

    def warten_auf(self, bedingung, sekunden=15, text=""):
        ende = time.monotonic() + sekunden
        while not bedingung():
            if time.monotonic() > ende:
                self.fail("%s: Zeit abgelaufen, Zustand %r\n%s" % (text, self.zustand(),
                                                                  self.d.protokoll()))
            time.sleep(0.01)

    def hilfe_antwortet(self):
        a = self.d(f.CODE_HILFE, 0, b"HELP")
        self.assertEqual(a.status, 0)
        self.assertIn(b"DAZUD", a.text)


@unittest.skipUnless(MIT_LIEDERN, "keine Lieder in ../shared/testdata/tunes")
class Lieder(MitSpieler):
    def test_ring_gleicht_klangwerks_render_ohne_ueberlauf(self):
        # Played at the machine's rate: every sample as klangwerk renders it,
        # the service never further ahead than the ring allows.
        self.lied_datei("drumndrum.sid")
        a = self.d(f.CODE_LIED, 0, b"drumndrum.sid", menge=3)
        self.assertEqual((a.status, a.text), (0, b"Drum'n'Drum"))
        m = self.maschine()
        self.assertTrue(m.fertig.wait(20), self.d.protokoll())
        erwartet = render(os.path.join(LIEDER, "drumndrum.sid"), 1, 3)
        self.assertEqual(len(m.paare), len(erwartet))
        self.assertTrue(m.paare == erwartet, "Ring weicht von klangwerk ab")
        self.assertEqual(m.zuviel, 0)
        # A tune renders far faster than it plays: the machine hardly ever
        # waits (a stand-in machine delayed by a busy host catches up in a
        # burst, so a few frames may find the ring short; a service that
        # fails to refill would leave most frames short).
        bilder = len(m.paare) // 2 // round(f.RING_HZ / 59.95)
        self.assertLessEqual(m.gewartet, bilder // 10, "Unterlauf")
        w = self.d.w
        self.assertEqual(w[f.SP_ZUSTAND], f.ZUSTAND_ENDE)
        self.assertEqual(struct.unpack_from("<HBBH", w, f.SP_RATE), (f.RING_RATE, 1, 1, 3))
        self.assertEqual(self.feld_text(f.SP_AUTOR, f.TITEL_MAX), "Spider Jerusalem")
        self.assertEqual(w[f.SP_QUELLE], f.QUELLE_LIED)

    def test_jedes_lied_eines_liedes_mit_mehreren(self):
        self.lied_datei("awakening.sid")
        for lied in range(1, 8):
            a = self.d(f.CODE_LIED, lied, b"awakening", menge=1)
            self.assertEqual(a.status, 0, a.text)
            m = self.maschine(schnell=True)
            self.assertTrue(m.fertig.wait(20), self.d.protokoll())
            self.assertEqual(self.d.w[f.SP_LIED], lied)
            self.assertEqual(self.d.w[f.SP_LIEDER], 7)
            self.assertTrue(m.paare == render(os.path.join(LIEDER, "awakening.sid"), lied, 1),
                            "Lied %d weicht ab" % lied)
        # Song 0 is the start song.
        a = self.d(f.CODE_LIED, 0, b"awakening", menge=1)
        self.assertEqual((a.status, self.d.w[f.SP_LIED]), (0, 1))

    def test_stille_neuer_start_und_dienstende_lassen_keinen_prozess_zurueck(self):
        self.lied_datei("tutti_frutti.sid")
        dienst = self.d.proc.pid
        for versuch in ("stille", "neuer_start", "sigterm", "sigkill"):
            a = self.d(f.CODE_LIED, 2, b"tutti_frutti.sid", menge=600)
            self.assertEqual(a.status, 0, a.text)
            self.warten_auf(lambda: self.d.w[f.SP_ZUSTAND] == f.ZUSTAND_SPIELT, text=versuch)
            laufend = werkzeug_prozesse(dienst)
            self.assertEqual(sorted(p[2] for p in laufend), ["klangwerk", "liedlauf"], versuch)
            lauf = self.d.w[f.SP_LAUF]
            if versuch == "stille":
                self.assertEqual(self.d(f.CODE_STILLE).status, 0)
                # Answered after the processes have been collected: none left.
                self.assertEqual(noch_da(laufend), [], versuch)
                self.assertEqual(self.d.w[f.SP_ZUSTAND], f.ZUSTAND_STILL)
                self.assertNotEqual(self.d.w[f.SP_LAUF], lauf)
                ring = bytes(self.d.w[f.KLANGRING:f.KLANGRING + f.KLANGRING_GROESSE])
                self.assertEqual(ring, bytes(f.KLANGRING_GROESSE))
            elif versuch == "neuer_start":
                self.assertEqual(self.d(f.CODE_LIED, 3, b"tutti_frutti.sid").status, 0)
                self.assertEqual(noch_da(laufend), [], versuch)
                self.assertEqual(len(werkzeug_prozesse(dienst)), 2)
                self.d(f.CODE_STILLE)
            else:
                self.d.proc.send_signal(signal.SIGTERM if versuch == "sigterm" else signal.SIGKILL)
                self.d.proc.wait(10)
                ende = time.monotonic() + 5
                while noch_da(laufend) and time.monotonic() < ende:
                    time.sleep(0.05)
                self.assertEqual(noch_da(laufend), [], versuch)
                self.d.stop()
                self.d.start()
                dienst = self.d.proc.pid
                # The new service silences what the old one left in the window.
                self.assertEqual(self.d.w[f.SP_ZUSTAND], f.ZUSTAND_STILL)

    def test_stille_die_einen_start_ueberholt(self):
        # A requester that gives up waiting for its start and stops: the stop
        # holds, however far the start had come. liedlauf is made slow, so
        # that the stop comes while the start is in the worker.
        self.lied_datei("drumndrum.sid")
        langsam = os.path.join(self.tmp.name, "liedlauf")
        with open(langsam, "w") as d:
            d.write('#!/bin/sh\nsleep 0.3\nexec "%s" "$@"\n' % LIEDLAUF)
        os.chmod(langsam, 0o755)
        self.d.stop()
        os.environ["TRILLO_LIEDLAUF"] = langsam
        try:
            self.d.start()
        finally:
            os.environ["TRILLO_LIEDLAUF"] = LIEDLAUF
        for _ in range(3):
            self.d.posten(f.CODE_LIED, 0, b"drumndrum.sid")
            self.warten_auf(lambda: self.d.w[f.BESCHAEFTIGT] == 1, text="Start angenommen")
            self.assertEqual(self.d.warten(self.d.posten(f.CODE_STILLE)).status, 0)
            self.warten_auf(lambda: self.d.w[f.BESCHAEFTIGT] == 0, text="Start zu Ende")
            time.sleep(0.4)
            self.assertEqual(self.d.w[f.SP_ZUSTAND], f.ZUSTAND_STILL)
            self.assertEqual(werkzeug_prozesse(self.d.proc.pid), [])

    def test_falsche_lieder_geben_ihre_meldung_und_der_dienst_laeuft_weiter(self):
        with open(os.path.join(LIEDER, "awakening.sid"), "rb") as d:
            echt = d.read()
        basic = bytearray(echt)
        basic[0:4] = b"RSID"
        basic[0x0C:0x0E] = b"\0\0"
        basic[0x77] |= 0x02
        kaputt = bytearray(echt[:0x7C])
        kaputt[6:8] = b"\x10\x00"       # data offset inside the header
        dateien = {"text.sid": b"Das ist kein Lied.\n" * 20, "kaputt.sid": bytes(kaputt),
                   "basic.sid": bytes(basic), "kurz.sid": echt[:40], "leer.sid": b"",
                   "gut.sid": echt}
        for name, inhalt in dateien.items():
            with open(os.path.join(self.d.files, name), "wb") as d:
                d.write(inhalt)
        os.mkdir(os.path.join(self.d.files, "ordner.sid"))
        faelle = [
            (b"text.sid", 0, f.ST_KEINE_SID, b"keine SID-Datei"),
            (b"kaputt.sid", 0, f.ST_KEINE_SID, b"keine SID-Datei"),
            (b"kurz.sid", 0, f.ST_KEINE_SID, b"keine SID-Datei"),
            (b"leer.sid", 0, f.ST_KEINE_SID, b"keine SID-Datei"),
            (b"basic.sid", 0, f.ST_BRAUCHT_BASIC, b"BASIC"),
            (b"gut.sid", 8, f.ST_KEIN_LIEDTEIL, b"Lied 8 gibt es nicht (1-7)"),
            (b"fehlt.sid", 0, f.ST_NICHT_GEFUNDEN, b"Lied nicht gefunden: fehlt.sid"),
            (b"ordner.sid", 0, f.ST_IST_ORDNER, b"ist ein Ordner"),
            (b"../gut.sid", 0, f.ST_NAME, b"Name nicht erlaubt"),
            (b"", 0, f.ST_NAME, b"Name nicht erlaubt"),
            (b"/../../files/gut.sid", 0, f.ST_NAME, b"Name nicht erlaubt"),
            (b"/MUSICIANS/fehlt.sid", 0, f.ST_NICHT_GEFUNDEN, b"nicht in der Sammlung"),
        ]
        for name, lied, status, text in faelle:
            with self.subTest(name=name):
                a = self.d(f.CODE_LIED, lied, name)
                self.assertEqual(a.status, status, a.text)
                self.assertIn(text, a.text)
                self.assertEqual(self.d.w[f.SP_ZUSTAND], f.ZUSTAND_STILL)
        self.assertEqual(werkzeug_prozesse(self.d.proc.pid), [])
        # A hit number without a search.
        a = self.d(f.CODE_LIED_NR, position=1)
        self.assertEqual((a.status, a.text), (f.ST_NICHT_GEFUNDEN, b"keine Treffer: erst SUCHE"))
        self.hilfe_antwortet()
        self.assertEqual(self.d(f.CODE_LIED, 0, b"gut").status, 0)

    def test_fehlendes_werkzeug(self):
        self.lied_datei("drumndrum.sid")
        self.d.stop()
        alt = os.environ["TRILLO_KLANGWERK"]
        os.environ["TRILLO_KLANGWERK"] = os.path.join(self.tmp.name, "gibtsnicht")
        pfad = os.environ["PATH"]
        os.environ["PATH"] = "/nirgends"
        try:
            self.d.start()
        finally:
            os.environ["TRILLO_KLANGWERK"] = alt
            os.environ["PATH"] = pfad
        a = self.d(f.CODE_LIED, 0, b"drumndrum")
        self.assertEqual(a.status, f.ST_KEIN_WERKZEUG)
        self.assertIn(b"klangwerk nicht gefunden", a.text)
        a = self.d(f.CODE_RADIO, 0, b"http://127.0.0.1:9/")
        self.assertEqual(a.status, f.ST_KEIN_WERKZEUG)
        self.hilfe_antwortet()


# ------------------------------------------------------------------ radio

def mp3_machen(ordner):
    """Four seconds of two sweeps (left and right differ), as a 44.1 kHz MP3."""
    wav = os.path.join(ordner, "ton.wav")
    mp3 = os.path.join(ordner, "ton.mp3")
    subprocess.run([SOX, "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "4",
                    "sine", "200-1800", "sine", "300-900", "vol", "0.5"], check=True,
                   capture_output=True)
    subprocess.run([LAME, "--quiet", "-b", "128", wav, mp3], check=True, capture_output=True)
    with open(mp3, "rb") as d:
        return d.read()


class Sender:
    """A stream server on 127.0.0.1: `verhalten` is a function of the
    connected socket and the request's first line."""

    def __init__(self, verhalten, tls=None):
        self.verhalten = verhalten
        self.tls = tls
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.url = "%s://127.0.0.1:%d" % ("https" if tls else "http", self.port)
        self.anfragen = []
        threading.Thread(target=self.annehmen, daemon=True).start()

    def annehmen(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.bedienen, args=(c,), daemon=True).start()

    def bedienen(self, c):
        try:
            if self.tls:
                c = self.tls.wrap_socket(c, server_side=True)
            kopf = b""
            while b"\r\n\r\n" not in kopf and len(kopf) < 8192:
                teil = c.recv(1024)
                if not teil:
                    return
                kopf += teil
            self.anfragen.append(kopf.decode("latin-1"))
            self.verhalten(c, kopf.split(b"\r\n", 1)[0].decode("latin-1"))
        except OSError:
            pass
        finally:
            try:
                c.close()
            except OSError:
                pass

    def stop(self):
        self.sock.close()


def icy_strom(mp3, metaint, titel, bloecke=None, abbruch=None):
    """An endless ICY stream of the MP3, a title block after every
    `metaint` bytes (the titles in turn); `bloecke` sound blocks, then
    `abbruch`: "rst" or "schliessen"."""
    def senden(c, zeile):
        c.sendall(("ICY 200 OK\r\nicy-name: Testsender\r\nContent-Type: audio/mpeg\r\n"
                   "icy-metaint: %d\r\n\r\n" % metaint).encode())
        pos = n = 0
        while bloecke is None or n < bloecke:
            block = bytearray()
            while len(block) < metaint:
                teil = mp3[pos:pos + metaint - len(block)]
                block += teil
                pos = (pos + len(teil)) % len(mp3)
            text = ("StreamTitle='%s';" % titel[n % len(titel)]).encode("utf-8")
            text += bytes(-len(text) % 16)
            c.sendall(bytes(block) + bytes((len(text) // 16,)) + text)
            n += 1
        if abbruch == "rst":
            c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        elif abbruch == "schweigen":
            time.sleep(spieler.STILLE_ZEIT + 5)
    return senden


def antwort(kopf, koerper=b"", warten=0):
    def senden(c, zeile):
        c.sendall(kopf.encode() + b"\r\n\r\n" + koerper)
        time.sleep(warten)
    return senden


@unittest.skipUnless(LAME and SOX, "lame oder sox fehlt")
class Radio(MitSpieler):
    @classmethod
    def setUpClass(cls):
        cls.ordner = tempfile.TemporaryDirectory()
        cls.mp3 = mp3_machen(cls.ordner.name)
        r = subprocess.run([MPG123, "-r", str(f.RING_HZ)], input=cls.mp3, capture_output=True)
        stereo = array.array("h", r.stdout)
        # The reference: mp3wandler's decode, mixed to mono, on the ring's scale.
        cls.referenz = [(stereo[i] + stereo[i + 1]) / 2 * 63 / 256
                        for i in range(0, len(stereo) - 1, 2)]

    @classmethod
    def tearDownClass(cls):
        cls.ordner.cleanup()

    def sender(self, verhalten, tls=None):
        s = Sender(verhalten, tls)
        self.addCleanup(s.stop)
        return s

    def radio(self, url):
        a = self.d(f.CODE_RADIO, 0, url.encode())
        self.assertEqual(a.status, 0, a.text)
        self.assertEqual(self.d.w[f.SP_QUELLE], f.QUELLE_RADIO)
        return self.maschine()

    def test_icy_strom_klingt_wie_der_dekoder_und_zeigt_den_titel(self):
        s = self.sender(icy_strom(self.mp3, 8192, ["Erstes Lied - Sänger", "Zweites Lied"]))
        umleitung = self.sender(antwort("HTTP/1.1 302 Gefunden\r\nLocation: %s/strom" % s.url))
        m = self.radio(umleitung.url + "/alt")
        self.warten_auf(lambda: m.gespielt > 3 * f.RING_HZ, text="3 s Radio")
        self.assertIn("Icy-MetaData: 1", s.anfragen[0])
        self.assertTrue(s.anfragen[0].startswith("GET /strom "))
        self.assertEqual(self.feld_text(f.SP_TITEL, f.TITEL_MAX), "Testsender")
        self.assertIn(self.feld_text(f.SP_MELDUNG, f.MELDUNG_MAX),
                      ("Erstes Lied - Sänger", "Zweites Lied"))
        nr = self.d.w[f.SP_MELDUNG_NR]
        self.warten_auf(lambda: self.d.w[f.SP_MELDUNG_NR] != nr, text="neuer Titel")
        werte = ring_werte(bytes(m.paare[:2 * 3 * f.RING_HZ]))
        k = korrelation(werte, self.referenz[:len(werte)])
        if k < 0.9:
            # Where the ring stands against the decoder, for the report.
            versatz = bester_versatz(werte, self.referenz, 2 * f.RING_HZ, 2048, 1100)
            self.fail("Korrelation %.3f; bester Versatz in der dritten Sekunde %d Proben; "
                      "%d Bilder ohne volle Daten\n%s" % (k, versatz, m.gewartet,
                                                          self.d.protokoll()[-2000:]))
        self.assertEqual(m.zuviel, 0)
        laufend = werkzeug_prozesse(self.d.proc.pid)
        self.assertEqual([p[2] for p in laufend], ["mpg123"])
        self.assertEqual(self.d(f.CODE_STILLE).status, 0)
        self.assertEqual(noch_da(laufend), [])

    def test_abgerissene_und_beendete_verbindung(self):
        for abbruch, status, text in (("rst", f.ST_ABGERISSEN, "Verbindung abgerissen"),
                                      ("schliessen", f.ST_STROM_ENDE, "Sender hat den Strom beendet"),
                                      ("schweigen", f.ST_ABGERISSEN, "Verbindung abgerissen (8 s")):
            with self.subTest(abbruch=abbruch):
                s = self.sender(icy_strom(self.mp3, 4096, ["Eins"], bloecke=12, abbruch=abbruch))
                m = self.radio(s.url + "/")
                self.warten_auf(lambda: self.d.w[f.SP_ZUSTAND] == f.ZUSTAND_FEHLER, text=abbruch)
                zustand, fehler, meldung = self.zustand()
                self.assertEqual(fehler, status)
                self.assertTrue(meldung.startswith(text), meldung)
                # What was written still plays out, then the machine stops.
                self.assertTrue(m.fertig.wait(10))
                self.assertGreater(m.gespielt, f.RING_HZ)
                self.assertEqual(werkzeug_prozesse(self.d.proc.pid), [])

    def test_https_mit_und_ohne_vertrauen_ins_zertifikat(self):
        import ssl
        schluessel = os.path.join(self.tmp.name, "schluessel.pem")
        zertifikat = os.path.join(self.tmp.name, "zertifikat.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-keyout", schluessel, "-out", zertifikat, "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(zertifikat, schluessel)
        s = self.sender(icy_strom(self.mp3, 8192, ["Sicher"]), tls)
        self.radio(s.url + "/")
        self.warten_auf(lambda: self.d.w[f.SP_ZUSTAND] == f.ZUSTAND_FEHLER)
        zustand, fehler, meldung = self.zustand()
        self.assertEqual(fehler, f.ST_KEIN_NETZ)
        self.assertTrue(meldung.startswith("kein Netz: sichere Verbindung scheitert"), meldung)
        # With the certificate among the trusted ones the stream plays.
        self.d.stop()
        alt = os.environ.get("SSL_CERT_FILE")
        os.environ["SSL_CERT_FILE"] = zertifikat
        try:
            self.d.start()
        finally:
            if alt is None:
                del os.environ["SSL_CERT_FILE"]
            else:
                os.environ["SSL_CERT_FILE"] = alt
        m = self.radio(s.url + "/")
        self.warten_auf(lambda: m.gespielt > f.RING_HZ, text="1 s Radio ueber https")
        self.assertEqual(self.feld_text(f.SP_MELDUNG, f.MELDUNG_MAX), "Sicher")

    def test_falsche_adressen_und_sender(self):
        seite = b"<!DOCTYPE html><html><body>Willkommen</body></html>" * 50
        html = self.sender(antwort("HTTP/1.0 200 OK\r\nContent-Type: text/html", seite))
        ohne_art = self.sender(antwort("HTTP/1.0 200 OK", seite))
        fehlt = self.sender(antwort("HTTP/1.0 404 Nicht da\r\nContent-Type: text/plain", b"weg"))
        stumm = self.sender(lambda c, zeile: time.sleep(20))
        kreis = self.sender(lambda c, zeile: c.sendall(
            ("HTTP/1.0 301 Weg\r\nLocation: %s\r\n\r\n" % kreis.url).encode()))
        # Bytes without a single $FF: no frame can start in them.
        rauschen = self.sender(antwort("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg",
                                       bytes(range(1, 0xF0)) * 2600))
        frei = socket.socket()
        frei.bind(("127.0.0.1", 0))
        zu = "http://127.0.0.1:%d/" % frei.getsockname()[1]
        frei.close()
        for url, status in (("ftp://127.0.0.1/x.mp3", f.ST_FELD), ("radio.mp3", f.ST_FELD),
                            ("http://", f.ST_FELD), ("http://127.0.0.1:99999/", f.ST_FELD),
                            ("http://127.0.0.1/ leer", f.ST_FELD)):
            with self.subTest(url=url):
                a = self.d(f.CODE_RADIO, 0, url.encode())
                self.assertEqual(a.status, status, a.text)
        for url, status, text in ((html.url, f.ST_KEIN_MP3, "kein MP3-Strom (text/html)"),
                                  (ohne_art.url, f.ST_KEIN_MP3, "kein MP3-Strom (die Adresse liefert Text)"),
                                  (fehlt.url, f.ST_KEIN_MP3, "kein MP3-Strom (der Server antwortet 404)"),
                                  (stumm.url, f.ST_KEIN_NETZ, "kein Netz: 127.0.0.1 antwortet nicht"),
                                  (zu, f.ST_KEIN_NETZ, "kein Netz: 127.0.0.1 nicht erreichbar"),
                                  (kreis.url, f.ST_KEIN_MP3, "zu viele Umleitungen"),
                                  (rauschen.url, f.ST_KEIN_MP3, "kein MP3-Strom")):
            with self.subTest(url=url):
                beginn = time.monotonic()
                self.radio(url + "/")
                self.warten_auf(lambda: self.d.w[f.SP_ZUSTAND] == f.ZUSTAND_FEHLER, 20, url)
                zustand, fehler, meldung = self.zustand()
                self.assertEqual(fehler, status, meldung)
                self.assertTrue(meldung.startswith(text), meldung)
                self.assertLess(time.monotonic() - beginn, spieler.ANTWORT_ZEIT + 4)
                self.hilfe_antwortet()
        self.assertEqual(werkzeug_prozesse(self.d.proc.pid), [])


# ------------------------------------------------------------------ search

def sid_kopf(titel, autor, jahr, lieder=1):
    """A PSID header with data for a tiny tune (an RTS at $1000)."""
    kopf = bytearray(0x7C)
    kopf[0:4] = b"PSID"
    struct.pack_into(">HHHHHHHI", kopf, 4, 2, 0x7C, 0x1000, 0x1000, 0x1000, lieder, 1, 0)
    for o, t in ((0x16, titel), (0x36, autor), (0x56, jahr)):
        roh = t.encode("cp1252")[:32]
        kopf[o:o + len(roh)] = roh
    return bytes(kopf) + b"\x60"


class Suche(MitSpieler):
    def sammlung(self):
        """A small collection in HVSC/C64Music of the service folder, its
        index built by the script, one tune of it in drive 3 as well."""
        wurzel = os.path.join(self.d.sd, "HVSC", "C64Music")
        lieder = {"MUSICIANS/R/Roedig_Jan/Kaesekacker.sid": sid_kopf("KäseKacker", "Jan Rödig", "2013 Mayday!"),
                  "MUSICIANS/R/Roedig_Jan/Tutti.sid": sid_kopf("Tutti Frutti 64", "Jan Rödig", "2014", 6),
                  "MUSICIANS/H/Hansen_Ole/Weiss.sid": sid_kopf("Weißes Rauschen", "Ole Hansen", "1987"),
                  "DEMOS/Kein_Lied.sid": b"nicht einmal ein Kopf"}
        for weg, inhalt in lieder.items():
            pfad = os.path.join(wurzel, weg)
            os.makedirs(os.path.dirname(pfad), exist_ok=True)
            with open(pfad, "wb") as d:
                d.write(inhalt)
        md5 = __import__("hashlib").md5(lieder["MUSICIANS/R/Roedig_Jan/Tutti.sid"]).hexdigest()
        laengen = os.path.join(self.tmp.name, "Songlengths.md5")
        with open(laengen, "w") as d:
            d.write("[Database]\n; /MUSICIANS/R/Roedig_Jan/Tutti.sid\n%s=0:07 1:02.500 0:03\n" % md5)
        index = os.path.join(self.d.sd, "HVSC", "hvsc_index.tsv.gz")
        r = subprocess.run([sys.executable, os.path.join(PROJEKT, "dienst", "liedindex.py"), wurzel,
                            "-o", index, "--laengen", laengen, "--liedlauf", LIEDLAUF],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("liedindex: 3 Lieder in %s, 1 Dateien uebergangen" % index, r.stderr)
        with open(os.path.join(self.d.files, "eigenes.sid"), "wb") as d:
            d.write(sid_kopf("Rödigs Eigenes", "Jan Rödig", "2026"))
        return index, md5

    def test_index_hat_kopf_und_felder(self):
        index, md5 = self.sammlung()
        with gzip.open(index, "rt", encoding="utf-8") as d:
            zeilen = d.read().splitlines()
        self.assertEqual(zeilen[0], "path\ttitle\tauthor\treleased\tsongs\tlength\tmd5")
        self.assertEqual(sorted(zeilen[1:]), sorted([
            "/MUSICIANS/H/Hansen_Ole/Weiss.sid\tWeißes Rauschen\tOle Hansen\t1987\t1\t\t"
            + __import__("hashlib").md5(sid_kopf("Weißes Rauschen", "Ole Hansen", "1987")).hexdigest(),
            "/MUSICIANS/R/Roedig_Jan/Kaesekacker.sid\tKäseKacker\tJan Rödig\t2013 Mayday!\t1\t\t"
            + __import__("hashlib").md5(sid_kopf("KäseKacker", "Jan Rödig", "2013 Mayday!")).hexdigest(),
            "/MUSICIANS/R/Roedig_Jan/Tutti.sid\tTutti Frutti 64\tJan Rödig\t2014\t6\t0:07 1:02.500 0:03\t"
            + md5]))

    def test_suche_mit_woertern_und_treffer_nach_nummer(self):
        self.sammlung()
        faelle = [
            ("rödig", ["1. Rödigs Eigenes - Jan Rödig (1 Lied)", "2. KäseKacker - Jan Rödig (1 Lied)",
                       "3. Tutti Frutti 64 - Jan Rödig (6 Lieder)"]),
            ("ROEDIG tutti", ["1. Tutti Frutti 64 - Jan Rödig (6 Lieder)"]),
            ("kaese", ["1. KäseKacker - Jan Rödig (1 Lied)"]),
            ("weiss hansen", ["1. Weißes Rauschen - Ole Hansen (1 Lied)"]),
            ("rödig hansen", []),
            ("Mayday", []),               # the released field is not searched
        ]
        for worte, zeilen in faelle:
            with self.subTest(worte=worte):
                a = self.d(f.CODE_SUCHE, 0, worte.encode("latin-1"))
                self.assertEqual(a.status, 0, a.text)
                self.assertEqual(a.text, b"%d Treffer" % len(zeilen))
                self.assertEqual(a.gesamt, len(zeilen))
                self.assertEqual(a.daten.decode("latin-1").splitlines(), zeilen)
        # A page from the second hit on, one hit long.
        a = self.d(f.CODE_SUCHE, 0, "rödig".encode("latin-1"), position=1, menge=1)
        self.assertEqual((a.gesamt, a.daten), (3, "2. KäseKacker - Jan Rödig (1 Lied)\n".encode("latin-1")))
        self.assertEqual(self.d(f.CODE_SUCHE, 0, b"  ").status, f.ST_FELD)

        self.assertEqual(self.d(f.CODE_SUCHE, 0, b"tutti").gesamt, 1)
        # Hit 1 is the tune in the collection: its song 2 plays as long as the index says.
        a = self.d(f.CODE_LIED_NR, 2, position=1)
        self.assertEqual((a.status, a.text), (0, b"Tutti Frutti 64"))
        self.assertEqual(struct.unpack_from("<BBH", self.d.w, f.SP_LIED), (2, 6, 63))
        # Given seconds win over the index.
        self.assertEqual(self.d(f.CODE_LIED_NR, 1, position=1, menge=9).status, 0)
        self.assertEqual(struct.unpack_from("<BBH", self.d.w, f.SP_LIED), (1, 6, 9))
        a = self.d(f.CODE_LIED_NR, position=2)
        self.assertEqual((a.status, a.text), (f.ST_NICHT_GEFUNDEN, b"Treffer 2 gibt es nicht (1-1)"))
        # The index path itself names the tune too, also in other case.
        a = self.d(f.CODE_LIED, 0, b"/musicians/r/roedig_jan/kaesekacker.sid")
        self.assertEqual((a.status, a.text), (0, "KäseKacker".encode("latin-1")))
        # A drive-3 hit plays from drive 3.
        self.assertEqual(self.d(f.CODE_SUCHE, 0, b"eigenes").gesamt, 1)
        a = self.d(f.CODE_LIED_NR, position=1)
        self.assertEqual((a.status, a.text), (0, "Rödigs Eigenes".encode("latin-1")))
        self.d(f.CODE_STILLE)

    def test_ohne_index_und_mit_kaputtem_index(self):
        with open(os.path.join(self.d.files, "eigenes.sid"), "wb") as d:
            d.write(sid_kopf("Nur hier", "Jemand", "2026"))
        # Neither a tune outside drive 3 behind a link, nor a pipe that
        # nobody writes, nor a hidden file is read.
        draussen = os.path.join(self.tmp.name, "draussen.sid")
        with open(draussen, "wb") as d:
            d.write(sid_kopf("Nur hier draussen", "Jemand", "2026"))
        os.symlink(draussen, os.path.join(self.d.files, "link.sid"))
        os.mkfifo(os.path.join(self.d.files, "rohr.sid"))
        with open(os.path.join(self.d.files, ".versteckt.sid"), "wb") as d:
            d.write(sid_kopf("Nur hier versteckt", "Jemand", "2026"))
        a = self.d(f.CODE_SUCHE, 0, b"hier")
        self.assertEqual((a.status, a.text, a.gesamt), (0, b"1 Treffer (kein Liedindex)", 1))
        index = os.path.join(self.d.sd, "HVSC", "hvsc_index.tsv.gz")
        os.makedirs(os.path.dirname(index))
        for inhalt, meldung in ((b"kein gzip", b"unlesbar"),
                                (gzip.compress(b"falscher Kopf\n"), b"Kopfzeile fehlt"),
                                (gzip.compress(liedindex.KOPF.encode() + b"\n" + b"x" * 5000),
                                 b"Zeile 2 zu lang")):
            with self.subTest(meldung=meldung):
                with open(index, "wb") as d:
                    d.write(inhalt)
                a = self.d(f.CODE_SUCHE, 0, b"hier")
                self.assertEqual((a.status, a.gesamt), (0, 1))
                self.assertIn(b"Liedindex unbrauchbar: " + meldung, a.text)
        self.hilfe_antwortet()


class IndexGrenzen(unittest.TestCase):
    """The index reader's limits, in this process with small limits."""

    def test_grenzen(self):
        with tempfile.TemporaryDirectory() as t:
            pfad = os.path.join(t, "i.tsv.gz")
            zeile = "/A/b.sid\tTitel\tAutor\t1990\t1\t\t" + "0" * 32 + "\n"
            with gzip.open(pfad, "wt") as d:
                d.write(liedindex.KOPF + "\n" + zeile * 50)
            alt = liedindex.EINTRAEGE_MAX, liedindex.ENTPACKT_MAX
            try:
                for eintraege, entpackt, fehler in ((100, 1 << 20, None), (49, 1 << 20, "mehr als 49 Lieder"),
                                                    (100, 1000, "entpackt zu gross")):
                    liedindex.EINTRAEGE_MAX, liedindex.ENTPACKT_MAX = eintraege, entpackt
                    i = liedindex.Index(pfad)
                    treffer = i.suchen(["titel"])
                    self.assertEqual(i.fehler and i.fehler[:len(fehler)], fehler)
                    self.assertEqual(len(treffer), 0 if fehler else 50)
            finally:
                liedindex.EINTRAEGE_MAX, liedindex.ENTPACKT_MAX = alt


if __name__ == "__main__":
    unittest.main()
