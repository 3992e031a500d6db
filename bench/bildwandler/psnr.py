#!/usr/bin/env python3
"""Quality of bildwandler's colour reduction, beside a reference quantiser.

Makes the photograph-like test image (640 x 480, by bench_bildwandler),
fits it to 320 x 240 with bildwandler's ppm mode (the fitted source), writes
BMPs with 256, 64 and 16 colours and reports the PSNR of each against the
fitted source. The same figure is given for ImageMagick's
`convert -dither FloydSteinberg -colors N` on the fitted source, when that
program is present; it serves only as a yardstick.

    bench/bildwandler/psnr.py [BUILD-DIR]      (default: build)
"""
import math
import os
import shutil
import subprocess
import sys
import tempfile


def ppm_lesen(pfad):
    with open(pfad, "rb") as f:
        daten = f.read()
    felder, pos = [], 0
    while len(felder) < 4:
        while daten[pos:pos + 1].isspace():
            pos += 1
        if daten[pos:pos + 1] == b"#":
            pos = daten.index(b"\n", pos) + 1
            continue
        ende = pos
        while not daten[ende:ende + 1].isspace():
            ende += 1
        felder.append(daten[pos:ende])
        pos = ende
    assert felder[0] == b"P6" and felder[3] == b"255"
    w, h = int(felder[1]), int(felder[2])
    return w, h, daten[pos + 1:pos + 1 + w * h * 3]


def bmp_lesen(pfad):
    with open(pfad, "rb") as f:
        d = f.read()
    w = int.from_bytes(d[18:22], "little")
    h = int.from_bytes(d[22:26], "little")
    zeile = (w + 3) & ~3
    pal = [(d[54 + i * 4 + 2], d[54 + i * 4 + 1], d[54 + i * 4]) for i in range(256)]
    px = bytearray()
    for y in range(h):
        z = 1078 + (h - 1 - y) * zeile
        for i in d[z:z + w]:
            px.extend(pal[i])
    return w, h, bytes(px), len(set(d[1078:]))


def psnr(a, b):
    mse = sum((x - y) ** 2 for x, y in zip(a, b)) / len(a)
    return float("inf") if mse == 0 else 10 * math.log10(255 * 255 / mse)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    prog = os.path.join(build, "dienst", "bildwandler")
    bild = os.path.join(build, "bench", "bildwandler", "bench_bildwandler")
    convert = shutil.which("convert")
    with tempfile.TemporaryDirectory() as tmp:
        quelle = os.path.join(tmp, "foto.ppm")
        passend = os.path.join(tmp, "passend.ppm")
        subprocess.run([bild, "--bild", "640", "480", quelle], check=True)
        subprocess.run([prog, "ppm", quelle, passend], check=True, stdout=subprocess.DEVNULL)
        w, h, ref = ppm_lesen(passend)
        print(f"Testbild 640x480, eingepasst auf {w}x{h}")
        print(f"{'Farben':>6}  {'bildwandler':>12}  {'Referenz':>9}")
        for n in (256, 64, 16):
            ziel = os.path.join(tmp, f"b{n}.bmp")
            subprocess.run([prog, "bmp", quelle, ziel, "--farben", str(n)], check=True,
                           stdout=subprocess.DEVNULL)
            bw, bh, px, benutzt = bmp_lesen(ziel)
            assert (bw, bh) == (w, h) and benutzt <= n
            unser = psnr(ref, px)
            fremd = "-"
            if convert:
                ip = os.path.join(tmp, f"i{n}.ppm")
                subprocess.run([convert, passend, "-dither", "FloydSteinberg", "-colors", str(n), ip],
                               check=True)
                _, _, ipx = ppm_lesen(ip)
                fremd = f"{psnr(ref, ipx):.2f} dB"
            print(f"{n:>6}  {unser:>9.2f} dB  {fremd:>9}")


if __name__ == "__main__":
    main()
