#!/usr/bin/env python3
"""How much a change of klangwerk changes real tunes: every tune of a folder
rendered as 6581 and as 8580 by two klangwerk builds from the same streams
(liedlauf, 60 s each), and per tune and model the RMS level of each render,
the level difference, the median log-spectral distance between the two
(frames of 2048 samples, 50 Hz to 10 kHz, in dB) and the peak, and a line
when a render clips or is silent. A measurement for a human, not a test:
a figure says where to listen, not whether the change is right.

    lieder_vergleich.py LIEDLAUF KLANGWERK_ALT KLANGWERK_NEU TUNE_DIR [--sekunden S]

Needs numpy (Debian package python3-numpy)."""
import argparse
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
except ImportError:
    sys.exit("numpy fehlt (Debian-Paket python3-numpy)")

RATE = 22050


def rendern(klangwerk, strom, modell):
    with open(strom, "rb") as f:
        r = subprocess.run([klangwerk, "--s16", "--modell", modell], stdin=f, capture_output=True,
                           timeout=600, check=True)
    return np.frombuffer(r.stdout, dtype="<i2").astype(np.float64)


def pegel(x):
    return 20 * np.log10(max(np.sqrt(np.mean(x * x)), 1e-9) / 32768)


def spektren(x, n=2048):
    frames = len(x) // n
    fenster = np.hanning(n)
    f = np.fft.rfftfreq(n, 1 / RATE)
    band = (f >= 50) & (f <= 10000)
    s = np.abs(np.fft.rfft(x[:frames * n].reshape(frames, n) * fenster, axis=1))[:, band]
    return 20 * np.log10(s + 1e-3)


def abstand(a, b):
    """Median over the frames (both not silent) of the RMS difference of the
    log spectra, in dB."""
    n = min(len(a), len(b))
    sa, sb = spektren(a[:n]), spektren(b[:n])
    laut = (sa.max(axis=1) > 20) & (sb.max(axis=1) > 20)
    if not laut.any():
        return float("nan")
    return float(np.median(np.sqrt(np.mean((sa[laut] - sb[laut]) ** 2, axis=1))))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("liedlauf")
    ap.add_argument("alt")
    ap.add_argument("neu")
    ap.add_argument("tunes")
    ap.add_argument("--sekunden", type=int, default=60)
    a = ap.parse_args()
    lieder = sorted(n for n in os.listdir(a.tunes) if n.lower().endswith(".sid"))
    print("%-20s %5s %9s %9s %7s %9s %9s" % ("Lied", "Chip", "alt dBFS", "neu dBFS", "Diff",
                                              "Abstand", "Spitze"))
    with tempfile.TemporaryDirectory(prefix="lieder-vergleich-") as tmp:
        for lied in lieder:
            strom = os.path.join(tmp, lied + ".tre")
            r = subprocess.run([a.liedlauf, os.path.join(a.tunes, lied), "-t", str(a.sekunden),
                                "-o", strom], capture_output=True, timeout=600)
            if r.returncode != 0:
                print("%-20s liedlauf: %s" % (lied, r.stderr.decode("utf-8", "replace").strip()))
                continue
            for modell in ("6581", "8580"):
                x, y = rendern(a.alt, strom, modell), rendern(a.neu, strom, modell)
                px, py = pegel(x), pegel(y)
                spitze = np.abs(y).max() if len(y) else 0
                hinweis = ""
                if spitze >= 32767:
                    hinweis = "  neu übersteuert"
                elif py < -70:
                    hinweis = "  neu still"
                print("%-20s %5s %9.1f %9.1f %+7.1f %8.1f %9d%s" % (
                    lied[:20], modell, px, py, py - px, abstand(x, y), spitze, hinweis))


if __name__ == "__main__":
    main()
