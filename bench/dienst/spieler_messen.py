#!/usr/bin/env python3
"""Host CPU used by the service and its tools while a tune or a stream plays
(never run by ctest).

    bench/dienst/spieler_messen.py [--sekunden S] [--runden N] [--werkzeuge DIR] [--lied DATEI]

Starts the real service on a window file in a temporary folder and plays a
tune (default ../shared/testdata/tunes/tutti_frutti.sid, song 1) and then a
local ICY stream of an MP3 made with sox and lame, each for S seconds
(default 20) with a stand-in machine that plays the ring at 31,250 samples
a second, as the emulator does. Measured: processor time of the service
process and of its tools (liedlauf and klangwerk, or the decoder), from
/proc, divided by the wall time: the share of one core. The stand-in
machine and the stream server run in this process and are not counted; the
emulated machine's own share comes on top (its benchmark measures it).
Tools from DIR (default build/dienst). Reports the median over N rounds
(default 3)."""
import os
import statistics
import sys
import tempfile
import time

PROJEKT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(PROJEKT, "tests", "dienst"))


def opt(name, default):
    a = sys.argv[1:]
    return a[a.index(name) + 1] if name in a else default


os.environ.setdefault("TALVIREN_WERKZEUGE", opt("--werkzeuge", os.path.join(PROJEKT, "build", "dienst")))
import spieler_test as st  # noqa: E402  (its stand-in machine, stream server and tools)

f = st.f
TAKT = os.sysconf("SC_CLK_TCK")


def stat(pid):
    with open("/proc/%d/stat" % pid) as d:
        return [int(x) for x in d.read().rsplit(")", 1)[1].split()[11:15]]


def gesamt(dienst):
    """Processor seconds of the service, of the tools it has collected, and
    of its tools still running: a tool collected between two reads moves
    from the last sum to the second, so every read counts it once."""
    u, s, cu, cs = stat(dienst)
    summe = u + s + cu + cs
    for pid, _, _, _ in st.werkzeug_prozesse(dienst):
        try:
            u, s, _, _ = stat(pid)
        except OSError:
            continue
        summe += u + s
    return summe / TAKT


def maschine(d):
    m = st.Maschine(d.w)
    m.start()
    return m


def messen(d, starten, sekunden):
    dienst = d.proc.pid
    vorher = gesamt(dienst)
    t0 = time.monotonic()
    m = starten()
    time.sleep(sekunden)
    nachher = gesamt(dienst)
    wand = time.monotonic() - t0
    m.halt.set()
    d(f.CODE_STILLE)
    return (nachher - vorher) / wand, m.gewartet, m.gespielt / f.RING_HZ / wand


def main():
    sekunden = float(opt("--sekunden", 20))
    runden = int(opt("--runden", 3))
    lied = opt("--lied", os.path.join(st.LIEDER, "tutti_frutti.sid"))
    with tempfile.TemporaryDirectory() as t:
        d = st.Dienst(t)
        os.makedirs(d.files)
        with open(lied, "rb") as q, open(os.path.join(d.files, "mess.sid"), "wb") as z:
            z.write(q.read())
        mp3 = st.mp3_machen(t)
        sender = st.Sender(st.icy_strom(mp3, 16000, ["Messung"]))
        d.start()
        try:
            def lied_starten():
                a = d(f.CODE_LIED, 1, b"mess.sid", menge=int(sekunden) + 60)
                assert a.status == 0, a.text
                return maschine(d)

            def radio_starten():
                a = d(f.CODE_RADIO, 0, sender.url.encode() + b"/")
                assert a.status == 0, a.text
                return maschine(d)

            for name, starten in (("Lied (liedlauf | klangwerk)", lied_starten),
                                  ("Radio (ICY-Strom, mpg123)", radio_starten)):
                anteile, gewartet, gespielt = [], 0, []
                for _ in range(runden):
                    anteil, g, s = messen(d, starten, sekunden)
                    anteile.append(anteil)
                    gewartet += g
                    gespielt.append(s)
                print("%-28s %5.1f %% eines Kerns (Median von %d Runden zu %g s; Einzelwerte %s; "
                      "gespielt %s der Zeit; Bilder ohne volle Daten: %d)"
                      % (name, 100 * statistics.median(anteile), runden, sekunden,
                         ", ".join("%.1f" % (100 * a) for a in anteile),
                         "/".join("%.0f %%" % (100 * s) for s in gespielt), gewartet))
        finally:
            sender.stop()
            d.stop()


if __name__ == "__main__":
    main()
