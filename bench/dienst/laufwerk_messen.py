#!/usr/bin/env python3
"""The service's share of a drive-3 transfer (never run by ctest).

    bench/dienst/laufwerk_messen.py [--runden N] [--mb M]

Starts the real service on a window file in a temporary folder and, as the
machine's file calls do, reads and writes a file of M MB (default 1) through
the window in blocks of 16 KB and of the whole data area (32 KB), with a
round trip per block. Python stands in for the machine, so the figures are
the service's turnaround alone: the machine's copying out of the window and
its frame pacing come on top (the LADE benchmark measures those). Reports
the median over N rounds (default 7)."""
import os
import statistics
import sys
import tempfile
import time

PROJEKT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(PROJEKT, "tests", "dienst"))
import laufwerk_test as lt  # noqa: E402  (its requester, the real service)

f = lt.f


def opt(name, default):
    a = sys.argv[1:]
    return int(a[a.index(name) + 1]) if name in a else default


def main():
    runden, mb = opt("--runden", 7), opt("--mb", 1)
    inhalt = os.urandom(mb << 20)
    with tempfile.TemporaryDirectory() as t:
        d = lt.Dienst(t)
        os.makedirs(d.files)
        d.start()
        try:
            assert d.schreiben(b"mess.bin", inhalt) == 0
            for block in (16384, f.DATEN_GROESSE):
                for name, tun in (("lesen", lambda: d.lesen(b"mess.bin", block=block)),
                                  ("schreiben", lambda: d.schreiben(b"mess2.bin", inhalt,
                                                                    block=block))):
                    zeiten = []
                    for _ in range(runden):
                        t0 = time.perf_counter()
                        r = tun()
                        zeiten.append(time.perf_counter() - t0)
                        assert r in (0, inhalt), "Uebertragung gescheitert"
                    print("%-9s %d MB in Bloecken von %5d Bytes: Median %6.1f ms (%d Runden)"
                          % (name, mb, block, 1000 * statistics.median(zeiten), runden))
        finally:
            d.stop()


if __name__ == "__main__":
    main()
