"""The player: tunes through liedlauf and klangwerk, MP3 streams through the
MP3 decoder, into the audio ring of the window.

A tune runs as `liedlauf DATEI -s LIED -t SEK | klangwerk -r 31250 --fein`;
a stream is fetched here (redirects, time limits, ICY metadata taken out)
and piped through `mpg123` (the project's mp3wandler) at 31,250 Hz, its
stereo mixed to mono and split into coarse and fine bytes the way klangwerk
does. Every tool runs with an argument vector in a process group of its
own, so that a stop ends all of it at once; each run has its own number,
and a thread of an ended run writes nothing more into the window.

Flow control: the samples go into the ring only as far as the machine's
play position (SP_GESPIELT) allows, RING_HALB - RING_ABSTAND ahead at most,
so nothing unplayed is ever overwritten. The tools are held back by their
pipes meanwhile: a tune is rendered only as fast as it is played.
"""

import array
import os
import re
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time
import urllib.parse

import fenster as f
from laufwerk import Fehler
from maschinentext import einfach

INFO_ZEIT = 5.0           # seconds liedlauf --info may take
INFO_MAX = 8192           # bytes of its answer
SEKUNDEN_MAX = 0xFFFF     # seconds of one run (the request field's range)
PORTION = 4096            # most samples taken from a tool at a time
PORTION_MIN = 512         # fewer free samples than this: wait for the machine
# Seconds between looks at a full ring: the headless runner plays many
# times faster than real time and waits for the ring, so it is refilled
# often (a look costs a few microseconds).
WARTEN = 0.005
SPRUNG = 1024             # samples written ahead of a machine that overtook the ring
# A stream comes at the rate it plays, so what is in the ring when the
# machine starts is all it has against the network's hiccups: a stream
# starts with the ring three quarters full, or after STROM_WARTEN seconds.
STROM_START = 6144
STROM_WARTEN = 1.5

VERBINDEN_ZEIT = 5.0      # seconds to reach the stream's server
ANTWORT_ZEIT = 5.0        # seconds until its answer's header is complete
STILLE_ZEIT = 8.0         # seconds the stream may send nothing
UMLEITUNGEN_MAX = 5
KOPF_MAX = 16384          # bytes of the answer's header
ADRESSE_MAX = 1024
ERKENNEN_MAX = 256 << 10  # bytes of stream without one decoded sample: not MP3
METAINT_MAX = 1 << 20
AGENT = "DAZUD/1 (TALVIREN 816)"
UMLEITUNG = (301, 302, 303, 307, 308)


class Abbruch(Exception):
    """The run was stopped while a thread of it was still at work."""


def fehler(status, text):
    return Fehler(status, text.encode("latin-1", "replace")[:f.TEXT_MAX])


def maschinen_text(text, laenge):
    """A text as NUL-ended Latin-1 for a field of `laenge` bytes."""
    roh = einfach(text).encode("latin-1", "replace")[:laenge - 1]
    return roh + bytes(laenge - len(roh))


# --- the tools ---------------------------------------------------------

def ausfuehrbar(pfad):
    return bool(pfad) and os.path.isfile(pfad) and os.access(pfad, os.X_OK)


def werkzeug(variable, name):
    """A tool: from its environment variable (the bootstrap sets them), else
    beside the service, else on PATH."""
    for pfad in (os.environ.get(variable),
                 os.path.join(os.path.dirname(os.path.abspath(__file__)), name),
                 shutil.which(name)):
        if ausfuehrbar(pfad):
            return pfad
    raise fehler(f.ST_KEIN_WERKZEUG, "%s nicht gefunden (%s)" % (name, variable))


def dekoder():
    """The MP3 decoder: bin/mpg123 beside the service, else the first mpg123
    on PATH (the bootstrap puts that folder first)."""
    for pfad in (os.path.join(os.path.dirname(os.path.abspath(__file__)), "bin", "mpg123"),
                 shutil.which("mpg123")):
        if ausfuehrbar(pfad):
            return pfad
    raise fehler(f.ST_KEIN_WERKZEUG, "MP3-Dekoder mpg123 nicht gefunden (Ordner bin beim Dienst)")


def lied_info(pfad):
    """The tune information liedlauf prints with --info, as a dict; a file
    that is no tune, or one that needs BASIC, raises its failure."""
    import json
    programm = werkzeug("TRILLO_LIEDLAUF", "liedlauf")
    try:
        r = subprocess.run([programm, os.fsdecode(pfad), "--info"], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=INFO_ZEIT, start_new_session=True)
    except subprocess.TimeoutExpired:
        raise fehler(f.ST_KEINE_SID, "liedlauf braucht zu lange fuer die Datei")
    except OSError as e:
        raise fehler(f.ST_KEIN_WERKZEUG, "liedlauf laesst sich nicht starten (%s)" % e.strerror)
    meldung = r.stderr.decode("utf-8", "replace").strip().splitlines()
    meldung = meldung[-1] if meldung else ""
    if meldung.startswith("liedlauf: "):
        # The tool names the host path; the machine knows the file by its own name.
        meldung = meldung.rsplit(": ", 1)[-1]
    if r.returncode == 2:
        raise fehler(f.ST_KEINE_SID, "keine SID-Datei (%s)" % (meldung or "Kopf falsch"))
    if r.returncode not in (0, 3):
        raise fehler(f.ST_EA_FEHLER, "liedlauf: %s" % (meldung or "Code %d" % r.returncode))
    try:
        info = json.loads(r.stdout[:INFO_MAX].decode("utf-8", "replace"))
        lieder = int(info["songs"])
        start = int(info["start_song"])
    except (ValueError, KeyError, TypeError):
        raise fehler(f.ST_KEINE_SID, "liedlauf beschreibt die Datei nicht")
    if r.returncode == 3 or info.get("basic") is True:
        raise fehler(f.ST_BRAUCHT_BASIC, "RSID-Lied braucht das BASIC des C64 und laeuft hier nicht")
    info["songs"], info["start_song"] = max(1, min(lieder, 255)), max(1, min(start, 255))
    return info


def prozess_beenden(p):
    """Ends a tool and its process group at once and collects it. A tool
    already collected is left alone: its group number may be another's now."""
    if p.returncode is None:
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
    try:
        p.wait(5)
    except subprocess.TimeoutExpired:
        pass
    for strom in (p.stdin, p.stdout):
        if strom:
            try:
                strom.close()
            except OSError:
                pass


# --- coarse and fine bytes ------------------------------------------------

def _tafeln():
    """For every sum L + R of two 16-bit samples (index + 65536): the coarse
    and the fine byte of their mean, rounded as klangwerk --fein rounds."""
    grob, fein = bytearray(131072), bytearray(131072)
    for i in range(131072):
        x = (i - 65536) / 512.0
        h = max(-127, min(127, round(x)))
        r = max(-127, min(127, round((x - h) * 63)))
        grob[i], fein[i] = h & 0xFF, r & 0xFF
    return bytes(grob), bytes(fein)


_GROB = _FEIN = None


def stereo_zu_ring(daten):
    """16-bit stereo (little-endian, left first) as coarse and fine bytes."""
    global _GROB, _FEIN
    if _GROB is None:
        _GROB, _FEIN = _tafeln()
    a = array.array("h")
    a.frombytes(daten)
    if sys.byteorder == "big":
        a.byteswap()
    summen = [l + r + 65536 for l, r in zip(a[0::2], a[1::2])]
    return bytes(map(_GROB.__getitem__, summen)), bytes(map(_FEIN.__getitem__, summen))


def fein_zu_ring(daten):
    """klangwerk --fein output (coarse, fine per sample) as the two halves."""
    return daten[0::2], daten[1::2]


# --- one run ----------------------------------------------------------------

class Lauf:
    """One start of the player: its processes, its socket, its count of
    samples written."""

    def __init__(self, nr, quelle):
        self.nr = nr
        self.quelle = quelle
        self.ende = threading.Event()
        self.prozesse = []
        self.sock = None
        self.geschrieben = 0
        self.zustand = f.ZUSTAND_STARTET
        self.pcm = False          # the first samples have come
        self.beginn = None        # when they came
        self.speiser = None       # the thread that moves a stream's samples into the ring


class Spieler:
    def __init__(self, w):
        self.w = w
        self.sperre = threading.Lock()
        self.lauf = None
        self.stopps = 0           # counts CODE_STILLE: a start begun before one never plays
        self.naechste_nr = w[f.SP_LAUF]
        # A player left in the window by an earlier service stops here.
        with self.sperre:
            self.neuer_lauf(None, f.ZUSTAND_STILL, f.QUELLE_LIED)

    # --- fields (all under self.sperre) -------------------------------

    def neuer_lauf(self, lauf, zustand, quelle, titel="", autor="", meldung="", lied=0, lieder=0,
                   laenge=0):
        """Ends the current run and puts the fields of the next one into the
        window, its number last."""
        if self.lauf is not None:
            self.beenden(self.lauf)
        w = self.w
        w[f.KLANGRING:f.KLANGRING + f.KLANGRING_GROESSE] = bytes(f.KLANGRING_GROESSE)
        w[f.SP_ZUSTAND] = zustand
        w[f.SP_QUELLE] = quelle
        struct.pack_into("<h", w, f.SP_FEHLER, 0)
        struct.pack_into("<I", w, f.SP_GESCHRIEBEN, 0)
        struct.pack_into("<HBBH", w, f.SP_RATE, f.RING_RATE, lied, lieder, laenge)
        w[f.SP_TITEL:f.SP_TITEL + f.TITEL_MAX] = maschinen_text(titel, f.TITEL_MAX)
        w[f.SP_AUTOR:f.SP_AUTOR + f.TITEL_MAX] = maschinen_text(autor, f.TITEL_MAX)
        self.meldung_setzen(meldung)
        self.naechste_nr = self.naechste_nr % 255 + 1
        if lauf is not None:
            lauf.nr = self.naechste_nr
        self.lauf = lauf
        w[f.SP_LAUF] = self.naechste_nr

    def meldung_setzen(self, text):
        w = self.w
        w[f.SP_MELDUNG:f.SP_MELDUNG + f.MELDUNG_MAX] = maschinen_text(text, f.MELDUNG_MAX)
        w[f.SP_MELDUNG_NR] = (w[f.SP_MELDUNG_NR] + 1) & 0xFF

    def beenden(self, lauf):
        lauf.ende.set()
        if lauf.sock is not None:
            try:
                lauf.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            try:
                lauf.sock.close()
            except OSError:
                pass
        for p in lauf.prozesse:
            prozess_beenden(p)
        lauf.prozesse = []

    def gespielt(self, lauf):
        """The machine's play position in the run, 0 until it counts this run.
        Read until two reads agree: the machine writes it a word at a time."""
        w = self.w
        if w[f.SP_GESPIELT_LAUF] != lauf.nr:
            return 0
        alt, = struct.unpack_from("<I", w, f.SP_GESPIELT)
        for _ in range(3):
            neu, = struct.unpack_from("<I", w, f.SP_GESPIELT)
            if neu == alt:
                break
            alt = neu
        return alt if w[f.SP_GESPIELT_LAUF] == lauf.nr else 0

    def ring_leeren(self, von, bis):
        """Silences the ring slots of samples von .. bis - 1 (they are played)."""
        w = self.w
        bis = min(bis, von + f.RING_HALB)
        while von < bis:
            o = von % f.RING_HALB
            n = min(bis - von, f.RING_HALB - o)
            for halb in (f.RING_GROB, f.RING_FEIN):
                w[halb + o:halb + o + n] = bytes(n)
            von += n

    def frei(self, lauf):
        """Samples that may be written now. A machine that has overtaken the
        ring (it plays faster than the service fills) is given silence up to
        a little ahead of it, and the writing goes on from there, so that the
        ring never plays out of order."""
        with self.sperre:
            if lauf is not self.lauf:
                raise Abbruch()
            gespielt = self.gespielt(lauf)
            if gespielt > lauf.geschrieben and lauf.zustand == f.ZUSTAND_SPIELT:
                neu = gespielt + SPRUNG
                self.ring_leeren(lauf.geschrieben, neu)
                lauf.geschrieben = neu
                struct.pack_into("<I", self.w, f.SP_GESCHRIEBEN, neu)
            return gespielt + f.RING_HALB - f.RING_ABSTAND - lauf.geschrieben

    def schreiben(self, lauf, grob, fein):
        """Samples into the ring, then the count: the machine never sees a
        count ahead of its samples."""
        w = self.w
        with self.sperre:
            if lauf is not self.lauf:
                raise Abbruch()
            n, k, i = lauf.geschrieben, len(grob), 0
            while i < k:
                o = (n + i) % f.RING_HALB
                m = min(k - i, f.RING_HALB - o)
                w[f.RING_GROB + o:f.RING_GROB + o + m] = grob[i:i + m]
                w[f.RING_FEIN + o:f.RING_FEIN + o + m] = fein[i:i + m]
                i += m
            lauf.geschrieben = n + k
            struct.pack_into("<I", w, f.SP_GESCHRIEBEN, lauf.geschrieben)
            # The slots already played go silent, so that a machine which
            # overtakes the ring hears a gap instead of old sound.
            self.ring_leeren(lauf.geschrieben, self.gespielt(lauf) + f.RING_HALB)
            if lauf.beginn is None:
                lauf.beginn = time.monotonic()
            if lauf.zustand == f.ZUSTAND_STARTET and (
                    lauf.geschrieben >= f.RING_START if lauf.quelle == f.QUELLE_LIED else
                    lauf.geschrieben >= STROM_START or time.monotonic() - lauf.beginn > STROM_WARTEN):
                lauf.zustand = w[f.SP_ZUSTAND] = f.ZUSTAND_SPIELT

    def abschliessen(self, lauf, status=f.ST_OK, text=""):
        """The run has written its last sample (or failed): the played part of
        the ring goes silent, the machine plays the rest and stops."""
        with self.sperre:
            if lauf is not self.lauf or lauf.zustand in (f.ZUSTAND_ENDE, f.ZUSTAND_FEHLER):
                return
            w = self.w
            gespielt = self.gespielt(lauf)
            self.ring_leeren(lauf.geschrieben, gespielt + f.RING_HALB)
            if status:
                struct.pack_into("<h", w, f.SP_FEHLER, status)
                self.meldung_setzen(text or f.status_text(status))
                lauf.zustand = f.ZUSTAND_FEHLER
            else:
                lauf.zustand = f.ZUSTAND_ENDE
            w[f.SP_ZUSTAND] = lauf.zustand
            print("DAZUD: Spieler Lauf %d: %s nach %d Proben%s" % (
                lauf.nr, "Fehler" if status else "Ende", lauf.geschrieben,
                (" (%s)" % text) if text else ""))
            self.beenden(lauf)

    def prozess(self, lauf, argv, stdin, stdout):
        """Starts a tool for the run, unless the run has ended meanwhile."""
        with self.sperre:
            if lauf is not self.lauf or lauf.ende.is_set():
                raise Abbruch()
            p = subprocess.Popen(argv, stdin=stdin, stdout=stdout, start_new_session=True)
            lauf.prozesse.append(p)
            return p

    # --- requests ------------------------------------------------------

    def stille(self):
        with self.sperre:
            self.stopps += 1
            self.neuer_lauf(None, f.ZUSTAND_STILL, f.QUELLE_LIED)

    def beginnen(self, stopps, lauf, *felder):
        """The fields of a new run, unless a stop came since the start's
        request was taken (its requester had given up waiting)."""
        with self.sperre:
            if self.stopps != stopps:
                raise Abbruch()
            self.neuer_lauf(lauf, f.ZUSTAND_STARTET, *felder)

    def lied(self, pfad, lied, sekunden, laenge=None):
        """Starts a tune: checks it with liedlauf --info first (a failure
        comes back as the request's answer) and returns its information.
        Without seconds the run lasts as long as laenge(md5, song) says (the
        index's time), else LIED_SEKUNDEN."""
        stopps = self.stopps
        info = lied_info(pfad)
        lieder = info["songs"]
        if lied == 0:
            lied = info["start_song"]
        if lied > lieder:
            raise fehler(f.ST_KEIN_LIEDTEIL, "Lied %d gibt es nicht (1-%d)" % (lied, lieder))
        if not sekunden and laenge:
            sekunden = laenge(str(info.get("md5", "")), lied)
        sekunden = sekunden or f.LIED_SEKUNDEN
        sekunden = max(1, min(sekunden, SEKUNDEN_MAX))
        liedlauf = werkzeug("TRILLO_LIEDLAUF", "liedlauf")
        klangwerk = werkzeug("TRILLO_KLANGWERK", "klangwerk")
        lauf = Lauf(0, f.QUELLE_LIED)
        try:
            self.beginnen(stopps, lauf, f.QUELLE_LIED, str(info.get("title", "")),
                          str(info.get("author", "")), "", lied, lieder, sekunden)
            erster = self.prozess(lauf, [liedlauf, os.fsdecode(pfad), "-s", str(lied),
                                         "-t", str(sekunden)],
                                  subprocess.DEVNULL, subprocess.PIPE)
            try:
                zweiter = self.prozess(lauf, [klangwerk, "-r", str(f.RING_HZ), "--fein"],
                                       erster.stdout, subprocess.PIPE)
            finally:
                erster.stdout.close()
        except Abbruch:
            return info
        except OSError as e:
            with self.sperre:
                self.beenden(lauf)
            self.abschliessen(lauf, f.ST_KEIN_WERKZEUG, "Werkzeug startet nicht (%s)" % e.strerror)
            return info
        threading.Thread(target=self.lied_speisen, args=(lauf, erster, zweiter),
                         name="lied-%d" % lauf.nr, daemon=True).start()
        info["song"] = lied
        info["sekunden"] = sekunden
        return info

    def lied_speisen(self, lauf, liedlauf, klangwerk):
        try:
            self.speisen(lauf, klangwerk.stdout.fileno(), 2, fein_zu_ring)
            code = liedlauf.wait(5)
            if code and not lauf.geschrieben:
                self.abschliessen(lauf, f.ST_KEINE_SID, "liedlauf endet mit Code %d" % code)
            else:
                self.abschliessen(lauf)
        except Abbruch:
            pass
        except Exception as e:  # a fault here ends the run, not the service
            print("DAZUD: Spieler: %r" % e)
            self.abschliessen(lauf, f.ST_EA_FEHLER)

    def speisen(self, lauf, fd, breite, umwandeln):
        """Moves samples from a tool's output into the ring as the machine's
        position allows, until the output ends. `breite` bytes make one sample."""
        rest = b""
        while True:
            frei = self.frei(lauf)
            if frei < PORTION_MIN:
                lauf.ende.wait(WARTEN)
                continue
            try:
                daten = os.read(fd, min(frei, PORTION) * breite - len(rest))
            except OSError:
                daten = b""
            if not daten:
                return
            daten = rest + daten
            ganz = len(daten) - len(daten) % breite
            rest = daten[ganz:]
            if ganz:
                grob, fein = umwandeln(daten[:ganz])
                self.schreiben(lauf, grob, fein)
                lauf.pcm = True

    def radio(self, adresse):
        """Starts a stream. The address is checked here; reaching the server
        and everything after it shows in the player fields."""
        stopps = self.stopps
        if isinstance(adresse, bytes):
            adresse = adresse.decode("latin-1")
        teile = adresse_pruefen(adresse)
        mpg123 = dekoder()
        lauf = Lauf(0, f.QUELLE_RADIO)
        try:
            self.beginnen(stopps, lauf, f.QUELLE_RADIO, teile.hostname or "", adresse,
                          "verbinde ...")
        except Abbruch:
            return
        threading.Thread(target=self.radio_lauf, args=(lauf, adresse, mpg123),
                         name="radio-%d" % lauf.nr, daemon=True).start()

    def radio_lauf(self, lauf, adresse, mpg123):
        try:
            status, text = self.radio_holen(lauf, adresse, mpg123)
        except Abbruch:
            return
        except Fehler as e:
            status, text = e.status, e.text.decode("latin-1")
        except Exception as e:  # a fault here ends the run, not the service
            print("DAZUD: Radio: %r" % e)
            status, text = f.ST_EA_FEHLER, ""
        with self.sperre:
            if lauf is not self.lauf:
                return
            # The decoder gives out what it still holds, then ends.
            for p in lauf.prozesse:
                if p.stdin:
                    try:
                        p.stdin.close()
                    except OSError:
                        pass
        if lauf.speiser is not None:
            lauf.speiser.join(5)
        if status in (f.ST_STROM_ENDE, f.ST_ABGERISSEN) and not lauf.pcm:
            status, text = f.ST_KEIN_MP3, "kein MP3-Strom (nichts Abspielbares)"
        self.abschliessen(lauf, status, text)

    def radio_holen(self, lauf, adresse, mpg123):
        """Feeds the stream to the decoder until it ends; returns the status
        and text that end the run."""
        sock, kopf, rest = verbinden(lauf, adresse, self)
        art = kopf.get("content-type", "").split(";")[0].strip().lower()
        if art.startswith("text/") or art in ("application/json", "application/xml",
                                              "application/xhtml+xml"):
            raise fehler(f.ST_KEIN_MP3, "kein MP3-Strom (%s)" % art)
        metaint = 0
        if "icy-metaint" in kopf:
            try:
                metaint = int(kopf["icy-metaint"])
            except ValueError:
                metaint = -1
            if not 0 < metaint <= METAINT_MAX:
                raise fehler(f.ST_KEIN_MP3, "kein MP3-Strom (icy-metaint %s)" % kopf["icy-metaint"][:20])
        name = einfach(kopf.get("icy-name", ""))
        with self.sperre:
            if lauf is not self.lauf:
                raise Abbruch()
            if name:
                self.w[f.SP_TITEL:f.SP_TITEL + f.TITEL_MAX] = maschinen_text(name, f.TITEL_MAX)
            self.meldung_setzen("")
        p = self.prozess(lauf, [mpg123, "-r", str(f.RING_HZ)], subprocess.PIPE, subprocess.PIPE)
        lauf.speiser = threading.Thread(target=self.radio_speisen, args=(lauf, p),
                                        name="radio-pcm-%d" % lauf.nr, daemon=True)
        lauf.speiser.start()
        metadaten = Metadaten(metaint)
        gesendet = 0
        erstes = True
        daten = rest
        while True:
            if daten:
                if erstes and sieht_nach_text_aus(daten):
                    raise fehler(f.ST_KEIN_MP3, "kein MP3-Strom (die Adresse liefert Text)")
                erstes = False
                ton, titel = metadaten.trennen(daten)
                if titel is not None:
                    with self.sperre:
                        if lauf is not self.lauf:
                            raise Abbruch()
                        self.meldung_setzen(titel)
                try:
                    p.stdin.write(ton)
                    p.stdin.flush()
                except (OSError, ValueError):
                    raise Abbruch() if lauf.ende.is_set() else \
                        fehler(f.ST_EA_FEHLER, "MP3-Dekoder endet vorzeitig")
                gesendet += len(ton)
                if not lauf.pcm and gesendet > ERKENNEN_MAX:
                    raise fehler(f.ST_KEIN_MP3, "kein MP3-Strom (nichts Abspielbares in %d KB)"
                                 % (gesendet >> 10))
            try:
                daten = sock.recv(65536)
            except (socket.timeout, TimeoutError):
                if lauf.ende.is_set():
                    raise Abbruch()
                return f.ST_ABGERISSEN, "Verbindung abgerissen (%d s nichts gekommen)" % STILLE_ZEIT
            except (OSError, ssl.SSLError) as e:
                if lauf.ende.is_set():
                    raise Abbruch()
                return f.ST_ABGERISSEN, "Verbindung abgerissen (%s)" % (
                    getattr(e, "strerror", None) or e.__class__.__name__)
            if not daten:
                if lauf.ende.is_set():
                    raise Abbruch()
                return f.ST_STROM_ENDE, "Sender hat den Strom beendet"

    def radio_speisen(self, lauf, p):
        try:
            self.speisen(lauf, p.stdout.fileno(), 4, stereo_zu_ring)
        except Abbruch:
            pass
        except Exception as e:  # a fault here ends the run, not the service
            print("DAZUD: Radio: %r" % e)
            self.abschliessen(lauf, f.ST_EA_FEHLER)

    def ende(self):
        """The service ends: nothing of the player outlives it, and the
        machine sees the player stopped. Called from a signal handler, which
        may have interrupted a holder of the lock: it waits for it briefly."""
        gesperrt = self.sperre.acquire(timeout=0.5)
        try:
            self.neuer_lauf(None, f.ZUSTAND_STILL, f.QUELLE_LIED)
        finally:
            if gesperrt:
                self.sperre.release()


# --- the network side of a stream -------------------------------------------

def adresse_pruefen(adresse):
    try:
        text = adresse.decode("latin-1") if isinstance(adresse, bytes) else adresse
        teile = urllib.parse.urlsplit(text)
        teile.port
    except ValueError:
        raise fehler(f.ST_FELD, "Adresse unlesbar")
    if teile.scheme not in ("http", "https"):
        raise fehler(f.ST_FELD, "Adresse muss mit http:// oder https:// beginnen")
    if not teile.hostname or len(text) > ADRESSE_MAX or any(c <= " " or c == "\x7f" for c in text):
        raise fehler(f.ST_FELD, "Adresse unvollstaendig oder mit Leerzeichen")
    return teile


def verbinden(lauf, adresse, spieler):
    """Connects, follows redirects (at most UMLEITUNGEN_MAX) and returns the
    socket, the header (lower-case names) and the first bytes of the body."""
    for _ in range(UMLEITUNGEN_MAX + 1):
        teile = adresse_pruefen(adresse)
        https = teile.scheme == "https"
        port = teile.port or (443 if https else 80)
        try:
            sock = socket.create_connection((teile.hostname, port), timeout=VERBINDEN_ZEIT)
        except (socket.timeout, TimeoutError):
            raise fehler(f.ST_KEIN_NETZ, "kein Netz: %s antwortet nicht" % teile.hostname)
        except OSError as e:
            raise fehler(f.ST_KEIN_NETZ, "kein Netz: %s nicht erreichbar (%s)"
                         % (teile.hostname, e.strerror or e.__class__.__name__))
        with spieler.sperre:
            if lauf is not spieler.lauf or lauf.ende.is_set():
                sock.close()
                raise Abbruch()
            lauf.sock = sock
        try:
            if https:
                sock.settimeout(ANTWORT_ZEIT)
                sock = ssl.create_default_context().wrap_socket(sock, server_hostname=teile.hostname)
                lauf.sock = sock
            pfad = teile.path or "/"
            if teile.query:
                pfad += "?" + teile.query
            wirt = teile.hostname if ":" not in teile.hostname else "[%s]" % teile.hostname
            if teile.port:
                wirt += ":%d" % teile.port
            anfrage = ("GET %s HTTP/1.0\r\nHost: %s\r\nUser-Agent: %s\r\nAccept: */*\r\n"
                       "Icy-MetaData: 1\r\nConnection: close\r\n\r\n" % (pfad, wirt, AGENT))
            sock.settimeout(ANTWORT_ZEIT)
            sock.sendall(anfrage.encode("latin-1"))
            status, kopf, rest = kopf_lesen(sock, lauf)
        except (socket.timeout, TimeoutError):
            raise fehler(f.ST_KEIN_NETZ, "kein Netz: %s antwortet nicht" % teile.hostname)
        except ssl.SSLError as e:
            raise fehler(f.ST_KEIN_NETZ, "kein Netz: sichere Verbindung scheitert (%s)"
                         % (e.reason or "SSL"))
        except (OSError, UnicodeError) as e:
            if lauf.ende.is_set():
                raise Abbruch()
            raise fehler(f.ST_KEIN_NETZ, "kein Netz: %s (%s)" % (
                teile.hostname, getattr(e, "strerror", None) or e.__class__.__name__))
        if status in UMLEITUNG and kopf.get("location"):
            sock.close()
            adresse = urllib.parse.urljoin(adresse, kopf["location"])
            if urllib.parse.urlsplit(adresse).scheme not in ("http", "https"):
                raise fehler(f.ST_KEIN_MP3, "Umleitung auf eine Adresse ohne http:// oder https://")
            continue
        if status != 200:
            sock.close()
            raise fehler(f.ST_KEIN_MP3, "kein MP3-Strom (der Server antwortet %d)" % status)
        if "chunked" in kopf.get("transfer-encoding", "").lower():
            sock.close()
            raise fehler(f.ST_KEIN_MP3, "kein MP3-Strom (stueckweise Uebertragung)")
        sock.settimeout(STILLE_ZEIT)
        return sock, kopf, rest
    raise fehler(f.ST_KEIN_MP3, "zu viele Umleitungen (mehr als %d)" % UMLEITUNGEN_MAX)


def kopf_lesen(sock, lauf):
    """Status and header of an answer ("HTTP/1.x 200" or a caster's "ICY
    200"), within ANTWORT_ZEIT and KOPF_MAX bytes."""
    daten = b""
    frist = time.monotonic() + ANTWORT_ZEIT
    while True:
        ende = daten.find(b"\r\n\r\n")
        trenner = 4
        if ende < 0:
            ende, trenner = daten.find(b"\n\n"), 2
        if ende >= 0:
            break
        if len(daten) > KOPF_MAX:
            raise fehler(f.ST_KEIN_MP3, "kein MP3-Strom (Antwortkopf zu lang)")
        rest = frist - time.monotonic()
        if rest <= 0:
            raise socket.timeout()
        sock.settimeout(rest)
        teil = sock.recv(4096)
        if not teil:
            if lauf.ende.is_set():
                raise Abbruch()
            raise fehler(f.ST_KEIN_NETZ, "kein Netz: der Server schliesst ohne Antwort")
        daten += teil
    zeilen = daten[:ende].decode("latin-1").replace("\r\n", "\n").split("\n")
    m = re.match(r"^(?:HTTP/\d(?:\.\d)?|ICY) +(\d{3})", zeilen[0])
    if not m:
        raise fehler(f.ST_KEIN_MP3, "kein MP3-Strom (keine HTTP-Antwort)")
    kopf = {}
    for z in zeilen[1:]:
        if ":" in z:
            name, wert = z.split(":", 1)
            kopf[name.strip().lower()] = wert.strip()
    return int(m.group(1)), kopf, daten[ende + trenner:]


def sieht_nach_text_aus(daten):
    """A web page or an error text where the sound should begin."""
    anfang = daten[:256].lstrip().lower()
    return anfang.startswith((b"<!doctype", b"<html", b"<?xml", b"<head", b"<body", b"{", b"#extm3u",
                              b"[playlist]"))


class Metadaten:
    """Takes the ICY metadata out of a stream: after every `metaint` bytes
    of sound one length byte n and n * 16 bytes of text."""

    def __init__(self, metaint):
        self.metaint = metaint
        self.bis = metaint        # sound bytes until the next length byte
        self.text = None          # bytes of metadata still to come, or None
        self.offen = 0
        self.titel_roh = None

    def trennen(self, daten):
        """(sound bytes, new stream title or None)."""
        if not self.metaint:
            return daten, None
        ton = []
        titel = None
        i = 0
        while i < len(daten):
            if self.text is not None:
                n = min(self.offen, len(daten) - i)
                self.text += daten[i:i + n]
                self.offen -= n
                i += n
                if not self.offen:
                    neu = self.titel_aus(self.text)
                    if neu is not None:
                        titel = neu
                    self.text = None
                    self.bis = self.metaint
            elif self.bis:
                n = min(self.bis, len(daten) - i)
                ton.append(daten[i:i + n])
                self.bis -= n
                i += n
            else:
                self.offen = daten[i] * 16
                i += 1
                if self.offen:
                    self.text = b""
                else:
                    self.bis = self.metaint
        return b"".join(ton), titel

    def titel_aus(self, roh):
        m = re.search(rb"StreamTitle='(.*?)';", roh.rstrip(b"\0"), re.DOTALL)
        if not m or m.group(1) == self.titel_roh:
            return None
        self.titel_roh = m.group(1)
        try:
            return m.group(1).decode("utf-8")
        except UnicodeDecodeError:
            return m.group(1).decode("latin-1")
