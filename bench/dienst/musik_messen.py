#!/usr/bin/env python3
"""Host CPU while music plays on the whole machine: talviren-lauf in real
time (--echtzeit, as the emulator paces it, without a window) with the real
service, playing a tune through LIED (and, with --radio, a stream from a
local server through RADIO). The processes of the run are sampled from /proc
while the music plays; reported as shares of one core: the machine (the
runner's own process), the service (Python), the tools (liedlauf, klangwerk,
the MP3 decoder) and all together. Medians of the runs.

    musik_messen.py BUILD TUNE.sid [--lied N] [--sekunden S] [--runden R] [--radio MP3]

A share is CPU seconds / wall seconds over the measured stretch, which starts
2 s after the command (the start and the first fill are left out) and ends
0.5 s before the run does. A process that ends inside the stretch counts up
to its last sample (every 0.25 s)."""
import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "tests"))
import prozesse  # noqa: E402  (the process table)

BILD_S = 262 * 1528 / 3 / 8e6


def art(pid, wurzel, zeile):
    if pid == wurzel:
        return "maschine"
    if "python" in zeile or "dazud" in zeile:
        return "dienst"
    return "werkzeuge"


class Sender:
    """An endless MP3 stream on 127.0.0.1."""

    def __init__(self, mp3):
        self.mp3 = mp3
        self.s = socket.socket()
        self.s.bind(("127.0.0.1", 0))
        self.s.listen(4)
        self.port = self.s.getsockname()[1]
        threading.Thread(target=self.annehmen, daemon=True).start()

    def annehmen(self):
        while True:
            try:
                c, _ = self.s.accept()
            except OSError:
                return
            threading.Thread(target=self.senden, args=(c,), daemon=True).start()

    def senden(self, c):
        try:
            c.recv(4096)
            c.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n")
            while True:
                c.sendall(self.mp3)
        except OSError:
            c.close()


def runde(build, ordner, befehl, sekunden):
    text = befehl + "\\n"
    start_s = (120 + 2 * len(befehl) + 2) * BILD_S
    bilder = int((start_s + sekunden) / BILD_S)
    a = [os.path.join(build, "talviren-lauf"), "--roms", os.path.join(build, "roms"), "--dienst",
         "--ordner", ordner, "--echtzeit", "--bilder", str(bilder), "--tippe", text]
    t0 = time.monotonic()
    p = subprocess.Popen(a, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    von, bis = t0 + start_s + 2.0, t0 + start_s + sekunden - 0.5
    anfang, zuletzt = None, {}
    while p.poll() is None:
        jetzt = time.monotonic()
        if von <= jetzt <= bis:
            b = prozesse.nachkommen(p.pid, prozesse.prozesse(), mit_wurzel=True)
            if anfang is None:
                anfang, t_anfang = {pid: (q.start, q.cpu) for pid, q in b.items()}, jetzt
            for pid, q in b.items():
                zuletzt[pid] = (q.start, q.cpu, q.zeile)
            t_ende = jetzt
        time.sleep(0.25)
    err = p.communicate()[1].decode("utf-8", "replace")
    if p.returncode != 0 or anfang is None:
        sys.exit("Lauf gescheitert (%s): %s" % (p.returncode, err))
    wand = t_ende - t_anfang
    teile = {"maschine": 0.0, "dienst": 0.0, "werkzeuge": 0.0}
    for pid, (st, cpu, z) in zuletzt.items():
        davor = anfang.get(pid)
        basis = davor[1] if davor and davor[0] == st else 0.0
        teile[art(pid, p.pid, z)] += cpu - basis
    return {k: v / wand for k, v in teile.items()}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("tune")
    ap.add_argument("--lied", type=int, default=1)
    ap.add_argument("--sekunden", type=float, default=12.0)
    ap.add_argument("--runden", type=int, default=3)
    ap.add_argument("--radio", help="also an MP3 file as an endless stream")
    o = ap.parse_args()
    ordner = tempfile.mkdtemp(prefix="musik-messen-")
    try:
        os.mkdir(os.path.join(ordner, "files"))
        shutil.copy(o.tune, os.path.join(ordner, "files", "lied.sid"))
        faelle = [("Lied", 'lied "lied.sid" %d %d' % (o.lied, int(o.sekunden) + 30))]
        if o.radio:
            with open(o.radio, "rb") as f:
                sender = Sender(f.read())
            faelle.append(("Radio", 'radio "http://127.0.0.1:%d/"' % sender.port))
        for name, befehl in faelle:
            werte = [runde(o.build, ordner, befehl, o.sekunden) for _ in range(o.runden)]
            mitte = {k: statistics.median(w[k] for w in werte) for k in werte[0]}
            gesamt = statistics.median(sum(w.values()) for w in werte)
            print("%s: Maschine %.1f %%, Dienst %.1f %%, Werkzeuge %.1f %%, zusammen %.1f %% "
                  "eines Kerns (Mediane aus %d Laeufen)" % (
                      name, 100 * mitte["maschine"], 100 * mitte["dienst"],
                      100 * mitte["werkzeuge"], 100 * gesamt, o.runden))
    finally:
        shutil.rmtree(ordner, ignore_errors=True)


if __name__ == "__main__":
    main()
