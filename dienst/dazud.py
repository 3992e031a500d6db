"""DAZUD: the helper service of the TALVIREN 816 emulator.

talviren-emu starts it through its bootstrap script and shares the machine's
memory bank $FD with it as a 64 KB window file. The service keeps a
heartbeat in the window, answers the requests the machine posts there, and
offers the drive-3 folder ("files" in the service folder) as the storage page
WELTOR in the browser (ablage.py). Beside drive 3 it converts pictures for
the machine (bild.py), prints text into PDF files on drive 3 (druck.py),
fetches weather and news (netz.py), plays tunes and radio into the window's
audio ring (spieler.py) and searches the tune index (liedindex.py).

The layout of the window, the request codes and the statuses are in
fenster.py beside this file.
"""

import argparse
import mmap
import os
import queue
import signal
import socket
import struct
import sys
import threading
import time

import ablage
import bild
import druck
import fenster
import liedindex
import netz
import spieler
from laufwerk import Antwort, Fehler, Laufwerk, maschinen_name
from maschinentext import bytes_fuer, einfach

HERZ_TAKT = 0.2        # seconds between heartbeats
ABFRAGE_TAKT = 0.005   # seconds between looks at the request number
ABFRAGE_SCHNELL = 0.0005  # the same in the second after a request


class Dienst:
    def __init__(self, fenster, ordner, port, quellen=None):
        self.fenster = fenster
        self.quellen = quellen or netz.Quellen()
        self.bild = None         # the last converted picture (CODE_BILD)
        self.ordner = ordner
        self.laufwerk3 = os.path.join(ordner, "files")
        self.port = port
        self.ablage = None
        self.laufwerk = Laufwerk(self.laufwerk3)
        self.auftraege = queue.Queue()
        self.sperre = threading.Lock()
        self.laufend = None      # number of the request the worker has
        self.spieler = None      # the player, once the window is there
        self.hvsc = os.path.join(ordner, "HVSC")
        self.index = liedindex.Index(os.path.join(self.hvsc, "hvsc_index.tsv.gz"))
        self.treffer = []        # the hits of the last search (CODE_LIED_NR)

    def eigene_adresse(self):
        """The address under which the user reaches the storage page: this
        computer's own in network mode, else the loopback address."""
        if not ablage.lan_modus():
            return "127.0.0.1"
        try:
            return socket.gethostbyname(socket.gethostname())
        except OSError:
            return "127.0.0.1"

    def ablage_adresse(self):
        return self.ablage.adresse() if self.ablage else None

    def ablage_starten(self):
        if not self.port:
            return
        seite = ablage.Ablage(self.laufwerk3, self.port, self.eigene_adresse)
        fehler = seite.starten()
        if fehler:
            print("DAZUD: " + fehler)
            return
        self.ablage = seite

    def hilfe(self):
        # The emulator shows the first 60 characters: they say what is on.
        ablage = self.ablage_adresse() or "aus"
        text = ("DAZUD-Dienst: Laufwerk 3, Ablage %s - Laufwerk 3 ist der Ordner "
                "files im Dienstordner; Protokoll %d." % (ablage, fenster.PROTOKOLL_VERSION))
        return Antwort(fenster.ST_OK, text.encode("latin-1", "replace"))

    def ausfuehren(self, anfrage):
        """The answer to one request, worked out in the worker thread."""
        lw = self.laufwerk
        code, p, text = anfrage.code, anfrage.param, anfrage.text
        try:
            if code == fenster.CODE_LISTE:
                return lw.liste(text, anfrage.position, anfrage.menge)
            if code == fenster.CODE_INFO:
                return lw.info(text)
            if code == fenster.CODE_OEFFNE:
                return lw.oeffne(text, p)
            if code == fenster.CODE_LIES:
                return lw.lies(p, anfrage.position, anfrage.menge)
            if code == fenster.CODE_SCHREIBE:
                return lw.schreibe(p, anfrage.position, anfrage.daten)
            if code == fenster.CODE_SCHLIESSE:
                return lw.schliesse(p)
            if code == fenster.CODE_VERWIRF:
                return lw.verwirf(p)
            if code == fenster.CODE_LOESCHE:
                return lw.loesche(text)
            if code == fenster.CODE_UMBENENNE:
                return lw.umbenenne(text)
            if code == fenster.CODE_ORDNER:
                return lw.ordner(text)
            if code == fenster.CODE_ALLE_SCHLIESSEN:
                return lw.alle_schliessen()
            if code == fenster.CODE_BILD:
                return self.bild_machen(text, p)
            if code == fenster.CODE_BILD_DATEN:
                return self.bild_daten(anfrage.position, anfrage.menge)
            if code == fenster.CODE_DRUCKE:
                a = Antwort()
                a.text = druck.drucken(self.laufwerk3, anfrage.daten).encode("latin-1")
                return a
            if code == fenster.CODE_WETTER:
                return netz.als_antwort(netz.wetter(text, self.quellen))
            if code == fenster.CODE_NACHRICHTEN:
                return netz.als_antwort(netz.nachrichten(self.quellen))
            if code == fenster.CODE_LIED:
                return self.lied(self.lied_pfad(text), p, anfrage.menge)
            if code == fenster.CODE_LIED_NR:
                return self.lied(self.treffer_pfad(anfrage.position), p, anfrage.menge)
            if code == fenster.CODE_RADIO:
                self.spieler.radio(text)
                return Antwort(fenster.ST_OK, text)
            if code == fenster.CODE_SUCHE:
                return self.suche(text, anfrage.position, anfrage.menge)
        except Fehler as e:
            return Antwort(e.status, e.text)
        except Exception as e:  # a fault here must not end the service
            print("DAZUD: Anfrage %d gescheitert: %r" % (code, e))
            return Antwort(fenster.ST_EA_FEHLER)
        return Antwort(fenster.ST_UNBEKANNT)

    # --- tunes -----------------------------------------------------------

    def lied(self, pfad, lied, sekunden):
        def laenge(md5, nr):
            e = self.index.nach_md5(md5) if md5 else None
            return e.laenge(nr) if e else 0
        info = self.spieler.lied(pfad, lied, sekunden, laenge)
        return Antwort(fenster.ST_OK, einfach(str(info.get("title", ""))).encode("latin-1", "replace"))

    def lied_pfad(self, text):
        """The host file of a tune the machine names: a path of the index
        (beginning with "/") in the collection, else a name on drive 3, where
        ".sid" may be left off."""
        if text[:1] == b"/":
            return self.sammlung_pfad(text.decode("latin-1"))
        pfad = self.laufwerk.aufloesen(text)
        if not os.path.lexists(pfad) and not text.lower().endswith(b".sid"):
            pfad = self.laufwerk.aufloesen(text + b".sid")
        if os.path.isdir(pfad):
            raise Fehler(fenster.ST_IST_ORDNER)
        if not os.path.isfile(pfad):
            raise Fehler(fenster.ST_NICHT_GEFUNDEN, b"Lied nicht gefunden: " + text[:200])
        return pfad

    def sammlung_pfad(self, weg):
        """A path of the index as a file of the collection (in HVSC or
        HVSC/C64Music of the service folder), never outside it."""
        e = self.index.eintrag(weg)
        if e is not None:
            weg = e.pfad
        host = []
        for t in weg.split("/")[1:]:
            if not t or t.startswith(".") or any(z < " " or z in "\\\x7f" for z in t) \
                    or len(t.encode("utf-8")) > 255:
                raise Fehler(fenster.ST_NAME)
            host.append(t.encode("utf-8"))
        for wurzel in (os.path.join(self.hvsc, "C64Music"), self.hvsc):
            echt = os.path.realpath(wurzel)
            pfad = os.path.realpath(os.path.join(os.fsencode(echt), *host))
            if pfad.startswith(os.fsencode(echt) + b"/") and os.path.isfile(pfad):
                return pfad
        raise Fehler(fenster.ST_NICHT_GEFUNDEN, ("nicht in der Sammlung: %s" % weg)
                     .encode("latin-1", "replace")[:fenster.TEXT_MAX])

    def treffer_pfad(self, nr):
        if not self.treffer:
            raise Fehler(fenster.ST_NICHT_GEFUNDEN, b"keine Treffer: erst SUCHE")
        if not 1 <= nr <= len(self.treffer):
            raise Fehler(fenster.ST_NICHT_GEFUNDEN, b"Treffer %d gibt es nicht (1-%d)"
                         % (nr, len(self.treffer)))
        e = self.treffer[nr - 1]
        return self.lied_pfad(e.pfad) if e.laufwerk3 else self.sammlung_pfad(e.pfad)

    def maschinen_pfad(self, host):
        """The machine's name of a file below drive 3, or None."""
        teile = os.path.relpath(host, self.laufwerk3).split(os.sep)
        roh = [maschinen_name(os.fsencode(t)) for t in teile]
        return None if None in roh else b"/".join(roh)

    def suche(self, text, position, menge):
        woerter = [liedindex.falten(w) for w in text.decode("latin-1").split()]
        if not woerter:
            raise Fehler(fenster.ST_FELD, b"Suchworte fehlen")
        if menge > 0xFFFF or position > 0xFFFF:
            raise Fehler(fenster.ST_FELD)
        self.treffer = liedindex.laufwerk3_suchen(self.laufwerk3, woerter, self.maschinen_pfad) \
            + self.index.suchen(woerter)
        zeilen = []
        for nr in range(position, min(len(self.treffer), position + (menge or 0xFFFF))):
            e = self.treffer[nr]
            zeile = "%d. %s - %s (%d %s)" % (nr + 1, e.titel, e.autor, e.lieder,
                                             "Lied" if e.lieder == 1 else "Lieder")
            zeilen.append(einfach(zeile)[:79])
        a = Antwort()
        a.daten = bytes_fuer(zeilen, fenster.DATEN_GROESSE)
        a.menge = len(a.daten)
        a.gesamt = min(len(self.treffer), 0xFFFF)
        text = "%d Treffer" % len(self.treffer)
        if self.index.fehler:
            text += " (Liedindex unbrauchbar: %s)" % self.index.fehler
        elif self.index.stand is None:
            text += " (kein Liedindex)"
        a.text = einfach(text).encode("latin-1", "replace")[:fenster.TEXT_MAX]
        return a

    def bild_machen(self, name, farben):
        self.bild = None
        pfad = self.laufwerk.aufloesen(name)
        info = self.laufwerk.info(name)
        if info.art != fenster.ART_DATEI:
            raise Fehler(fenster.ST_IST_ORDNER)
        self.bild = bild.umwandeln(os.fsdecode(pfad), farben)
        a = Antwort()
        a.groesse = fenster.BILD_GROESSE
        a.bildfelder = self.bild.felder()
        return a

    def bild_daten(self, position, menge):
        if self.bild is None or menge > fenster.DATEN_GROESSE \
                or position + menge > fenster.BILD_GROESSE:
            raise Fehler(fenster.ST_FELD)
        a = Antwort()
        a.daten = self.bild.rahmen[position:position + menge]
        a.menge = len(a.daten)
        return a

    def arbeiter(self, w):
        while True:
            nr, anfrage = self.auftraege.get()
            antwort = self.ausfuehren(anfrage)
            with self.sperre:
                # A requester that has moved on gets no late answer: it
                # would overwrite the fields of its newer request.
                if w[fenster.ANFRAGE_NR] == nr:
                    antwort_schreiben(w, nr, antwort)
                self.laufend = None
                w[fenster.BESCHAEFTIGT] = 0

    def annehmen(self, w, nr):
        """Looks at a newly posted request: HELP and what can be told at once
        are answered here, file work goes to the worker thread."""
        anfrage = Anfrage(w)
        if self.spieler is None:
            self.spieler = spieler.Spieler(w)
        if anfrage.code == fenster.CODE_HILFE:
            antwort_schreiben(w, nr, self.hilfe())
        elif anfrage.code == fenster.CODE_STILLE:
            # At once, whatever the worker is doing: the sound stops now.
            self.spieler.stille()
            antwort_schreiben(w, nr, Antwort())
        elif anfrage.code not in DATEI_CODES:
            antwort_schreiben(w, nr, Antwort(fenster.ST_UNBEKANNT))
        elif self.laufend is not None:
            antwort_schreiben(w, nr, Antwort(fenster.ST_BESCHAEFTIGT))
        elif anfrage.code in DATEN_CODES and anfrage.menge > fenster.DATEN_GROESSE:
            antwort_schreiben(w, nr, Antwort(fenster.ST_FELD))
        else:
            if anfrage.code in DATEN_CODES:
                anfrage.daten_holen(w)
            self.laufend = nr
            w[fenster.BESCHAEFTIGT] = 1
            self.auftraege.put((nr, anfrage))

    def lauf(self, w):
        w[fenster.PROTOKOLL] = fenster.PROTOKOLL_VERSION
        w[fenster.BESCHAEFTIGT] = 0
        if self.spieler is None:
            # The player left by an earlier service in the window stops now.
            self.spieler = spieler.Spieler(w)
        threading.Thread(target=self.arbeiter, args=(w,), name="laufwerk", daemon=True).start()
        naechster_schlag = 0.0
        zuletzt = 0.0
        while True:
            jetzt = time.monotonic()
            if jetzt >= naechster_schlag:
                w[fenster.HERZSCHLAG] = (w[fenster.HERZSCHLAG] + 1) & 0xFF
                naechster_schlag = jetzt + HERZ_TAKT
            nr = w[fenster.ANFRAGE_NR]
            if nr and nr != w[fenster.ANTWORT_NR] and nr != self.laufend:
                with self.sperre:
                    if nr != self.laufend:
                        self.annehmen(w, nr)
                zuletzt = jetzt
            # Right after a request the next one usually follows at once
            # (a file travels in many blocks): look more often then.
            time.sleep(ABFRAGE_SCHNELL if jetzt - zuletzt < 1.0 else ABFRAGE_TAKT)


DATEI_CODES = frozenset((
    fenster.CODE_LISTE, fenster.CODE_INFO, fenster.CODE_OEFFNE, fenster.CODE_LIES,
    fenster.CODE_SCHREIBE, fenster.CODE_SCHLIESSE, fenster.CODE_VERWIRF, fenster.CODE_LOESCHE,
    fenster.CODE_UMBENENNE, fenster.CODE_ORDNER, fenster.CODE_ALLE_SCHLIESSEN,
    fenster.CODE_BILD, fenster.CODE_BILD_DATEN, fenster.CODE_DRUCKE, fenster.CODE_WETTER,
    fenster.CODE_NACHRICHTEN, fenster.CODE_LIED, fenster.CODE_LIED_NR, fenster.CODE_RADIO,
    fenster.CODE_SUCHE))
# Requests that bring a block in the data area.
DATEN_CODES = frozenset((fenster.CODE_SCHREIBE, fenster.CODE_DRUCKE))


class Anfrage:
    """A request copied out of the window when it is taken, so that the
    worker sees it whole whatever the requester writes afterwards."""

    def __init__(self, w):
        self.code = w[fenster.ANFRAGE_CODE]
        self.param = w[fenster.ANFRAGE_PARAM]
        laenge = w[fenster.ANFRAGE_LAENGE]
        self.text = bytes(w[fenster.ANFRAGE_TEXT:fenster.ANFRAGE_TEXT + laenge])
        self.position, self.menge = struct.unpack_from("<IH", w, fenster.ANFRAGE_POSITION)
        self.daten = b""

    def daten_holen(self, w):
        self.daten = bytes(w[fenster.DATEN:fenster.DATEN + self.menge])


def antwort_schreiben(w, nr, a):
    """Data, answer fields, status and text first: the answer number tells
    the requester that all of them are in place."""
    if a.daten:
        w[fenster.DATEN:fenster.DATEN + len(a.daten)] = a.daten
    if a.bildfelder:
        w[fenster.BILDFELDER:fenster.BILDFELDER + len(a.bildfelder)] = a.bildfelder
    struct.pack_into("<IHBB", w, fenster.ANTWORT_GROESSE, a.groesse, a.menge, a.nummer, a.art)
    struct.pack_into("<HBBBBB", w, fenster.ANTWORT_DATUM, *a.datum)
    struct.pack_into("<HH", w, fenster.ANTWORT_GESAMT, a.gesamt, a.ausgelassen)
    text = a.text or (fenster.status_text(a.status).encode("latin-1") if a.status else b"")
    text = text[:fenster.TEXT_MAX]
    struct.pack_into("<h", w, fenster.ANTWORT_STATUS, a.status)
    w[fenster.ANTWORT_LAENGE] = len(text)
    w[fenster.ANTWORT_TEXT:fenster.ANTWORT_TEXT + len(text)] = text
    w[fenster.ANTWORT_NR] = nr


def fenster_oeffnen(pfad):
    """Maps the existing window file shared, without changing its size."""
    with open(pfad, "r+b") as f:
        groesse = os.fstat(f.fileno()).st_size
        if groesse != fenster.FENSTER_GROESSE:
            raise OSError("Fensterdatei %s hat %d statt %d Bytes"
                          % (pfad, groesse, fenster.FENSTER_GROESSE))
        return mmap.mmap(f.fileno(), fenster.FENSTER_GROESSE, mmap.MAP_SHARED,
                         mmap.PROT_READ | mmap.PROT_WRITE)


def main(argv=None):
    p = argparse.ArgumentParser(prog="dazud", description="DAZUD-Dienst des TALVIREN 816")
    p.add_argument("--datei", required=True, help="Fensterdatei (64 KB, Bank $FD)")
    p.add_argument("--ordner", required=True, help="Dienstordner (Laufwerk 3 = files darin)")
    p.add_argument("--port", type=int, default=0, help="Port der Browser-Ablage (0 = aus)")
    p.add_argument("--orte-url", help="Ortsuche fuer WETTER (sonst TALVIREN_ORTE_URL)")
    p.add_argument("--wetter-url", help="Wetterdienst (sonst TALVIREN_WETTER_URL)")
    p.add_argument("--nachrichten-url", help="Nachrichtenquelle, RSS oder Atom "
                                             "(sonst TALVIREN_NACHRICHTEN_URL)")
    a = p.parse_args(sys.argv[1:] if argv is None else argv)

    try:
        w = fenster_oeffnen(a.datei)
    except OSError as e:
        print("DAZUD: Fenster nicht nutzbar: %s" % e)
        sys.exit(2)
    dienst = Dienst(a.datei, a.ordner, a.port,
                    netz.Quellen(a.orte_url, a.wetter_url, a.nachrichten_url))

    def ende(*_):
        # Ended by the emulator at any moment: that is a normal end. Writes
        # that were not closed leave nothing behind, and the machine, which
        # keeps the window's contents, sees at once that no service is there.
        w[fenster.PROTOKOLL] = 0
        w[fenster.BESCHAEFTIGT] = 0
        dienst.laufwerk.alle_schliessen()
        if dienst.spieler:
            dienst.spieler.ende()
        if dienst.ablage:
            dienst.ablage.alle_verwerfen()
        os._exit(0)
    signal.signal(signal.SIGTERM, ende)

    os.makedirs(dienst.laufwerk3, exist_ok=True)
    weg = dienst.laufwerk.aufraeumen()
    if weg:
        print("DAZUD: %d unvollstaendig geschriebene Datei(en) eines frueheren Laufs entfernt" % weg)
    dienst.ablage_starten()
    print("DAZUD-Dienst: Fenster %s, Laufwerk 3 %s, Browser-Ablage %s"
          % (a.datei, dienst.laufwerk3, dienst.ablage_adresse() or "aus"))
    dienst.lauf(w)
    return 0


if __name__ == "__main__":
    sys.exit(main())
