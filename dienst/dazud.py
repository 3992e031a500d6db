"""DAZUD: the helper service of the TALVIREN 816 emulator.

talviren-emu starts it through its bootstrap script and shares the machine's
memory bank $FD with it as a 64 KB window file. The service keeps a
heartbeat in the window, answers the requests the machine posts there, and
offers the drive-3 folder ("files" in the service folder) as a read-only
storage page in the browser.

The layout of the window, the request codes and the statuses are in
fenster.py beside this file.
"""

import argparse
import functools
import http.server
import mmap
import os
import signal
import socket
import struct
import sys
import threading
import time

from fenster import (FENSTER_GROESSE, ANFRAGE_NR, ANTWORT_NR, ANFRAGE_CODE, ANFRAGE_PARAM,
                     ANFRAGE_LAENGE, ANTWORT_STATUS, ANTWORT_LAENGE, HERZSCHLAG, ANFRAGE_TEXT,
                     ANTWORT_TEXT, CODE_HILFE, PROTOKOLL, PROTOKOLL_VERSION)

HERZ_TAKT = 0.2        # seconds between heartbeats
ABFRAGE_TAKT = 0.005   # seconds between looks at the request number


class Ablage(http.server.SimpleHTTPRequestHandler):
    """Read-only storage page over the drive-3 folder. Nothing outside the
    folder is served, not even through links inside it."""

    server_version = "DAZUD-Ablage"

    def _im_ordner(self, pfad):
        wurzel = os.path.realpath(self.directory)
        echt = os.path.realpath(pfad)
        return echt == wurzel or echt.startswith(wurzel + os.sep)

    def send_head(self):
        if not self._im_ordner(self.translate_path(self.path)):
            self.send_error(404, "Nicht gefunden")
            return None
        return super().send_head()

    def log_message(self, format, *args):
        sys.stderr.write("Ablage: %s - %s\n" % (self.address_string(), format % args))


class Dienst:
    def __init__(self, fenster, ordner, port):
        self.fenster = fenster
        self.ordner = ordner
        self.laufwerk3 = os.path.join(ordner, "files")
        self.port = port
        self.server = None

    def eigene_adresse(self):
        """The address under which other computers reach the storage page."""
        try:
            return socket.gethostbyname(socket.gethostname())
        except OSError:
            return "127.0.0.1"

    def ablage_adresse(self):
        if not self.server:
            return None
        return "http://%s:%d/" % (self.eigene_adresse(), self.server.server_address[1])

    def ablage_starten(self):
        if not self.port:
            return
        handler = functools.partial(Ablage, directory=self.laufwerk3)
        try:
            # Looked up here: the bootstrap may have replaced the class.
            self.server = http.server.ThreadingHTTPServer(("", self.port), handler)
        except (OSError, OverflowError, ValueError) as e:
            print("DAZUD: Browser-Ablage auf Port %d nicht moeglich: %s" % (self.port, e))
            return
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, name="ablage", daemon=True).start()

    def anfrage(self, code, param, text):
        """Status and answer bytes for one request."""
        if code == CODE_HILFE:
            # The emulator shows the first 60 characters: they say what is on.
            ablage = self.ablage_adresse() or "aus"
            antwort = ("DAZUD-Dienst: Laufwerk 3, Ablage %s - Laufwerk 3 ist der Ordner "
                       "files im Dienstordner; Anfrage 1 = HELP." % ablage)
            return 0, antwort.encode("utf-8")
        return -1, ("unbekannte Anfrage %d" % code).encode("utf-8")

    def beantworten(self, w, nr):
        laenge = w[ANFRAGE_LAENGE]
        text = bytes(w[ANFRAGE_TEXT:ANFRAGE_TEXT + laenge])
        status, antwort = self.anfrage(w[ANFRAGE_CODE], w[ANFRAGE_PARAM], text)
        antwort = antwort[:255]
        # Status, length and text first: the answer number tells the
        # requester that all of them are in place.
        w[ANTWORT_STATUS:ANTWORT_STATUS + 2] = struct.pack("<h", status)
        w[ANTWORT_LAENGE] = len(antwort)
        w[ANTWORT_TEXT:ANTWORT_TEXT + len(antwort)] = antwort
        w[ANTWORT_NR] = nr

    def lauf(self, w):
        w[PROTOKOLL] = PROTOKOLL_VERSION
        naechster_schlag = 0.0
        while True:
            jetzt = time.monotonic()
            if jetzt >= naechster_schlag:
                w[HERZSCHLAG] = (w[HERZSCHLAG] + 1) & 0xFF
                naechster_schlag = jetzt + HERZ_TAKT
            nr = w[ANFRAGE_NR]
            if nr and nr != w[ANTWORT_NR]:
                self.beantworten(w, nr)
            time.sleep(ABFRAGE_TAKT)


def fenster_oeffnen(pfad):
    """Maps the existing window file shared, without changing its size."""
    with open(pfad, "r+b") as f:
        groesse = os.fstat(f.fileno()).st_size
        if groesse != FENSTER_GROESSE:
            raise OSError("Fensterdatei %s hat %d statt %d Bytes" % (pfad, groesse, FENSTER_GROESSE))
        return mmap.mmap(f.fileno(), FENSTER_GROESSE, mmap.MAP_SHARED,
                         mmap.PROT_READ | mmap.PROT_WRITE)


def main(argv=None):
    p = argparse.ArgumentParser(prog="dazud", description="DAZUD-Dienst des TALVIREN 816")
    p.add_argument("--datei", required=True, help="Fensterdatei (64 KB, Bank $FD)")
    p.add_argument("--ordner", required=True, help="Dienstordner (Laufwerk 3 = files darin)")
    p.add_argument("--port", type=int, default=0, help="Port der Browser-Ablage (0 = aus)")
    a = p.parse_args(sys.argv[1:] if argv is None else argv)

    # Ended by the emulator at any moment: that is a normal end.
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))

    try:
        w = fenster_oeffnen(a.datei)
    except OSError as e:
        print("DAZUD: Fenster nicht nutzbar: %s" % e)
        sys.exit(2)
    dienst = Dienst(a.datei, a.ordner, a.port)
    os.makedirs(dienst.laufwerk3, exist_ok=True)
    dienst.ablage_starten()
    print("DAZUD-Dienst: Fenster %s, Laufwerk 3 %s, Browser-Ablage %s"
          % (a.datei, dienst.laufwerk3, dienst.ablage_adresse() or "aus"))
    dienst.lauf(w)
    return 0


if __name__ == "__main__":
    sys.exit(main())
