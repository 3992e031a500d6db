#!/usr/bin/env python3
"""Warp speed of talviren-emu in its window under a virtual display.

    bench/frontend/warp_messen.py [BUILD_DIR] [ROMDIR] [--runden N] [--bilder F]

Per round and program, two warp runs end through TALVIREN_SHOT_AFTER after A
and A + F frames; the difference of their wall times is the time of F frames
without start-up and shutdown. The speed is F frames over that time, as a
multiple of real time (59.95 frames per second); the same frames run by
talviren-lauf (the machine without a window) give the ceiling on this host
at this moment, so that a loaded host shows as such. Measured as the program
runs for a user: the window at scale 2, the picture presented (in warp at
most 60 times a second and within a tenth of the time), events polled every
frame, the audio device open
(warp plays nothing). Programs: the kernel at its prompt, and the busiest
example programs. Reports the median over the rounds.
Under Xvfb the accelerated renderer is Mesa's software GL; the script runs
it with one thread (LP_NUM_THREADS=1) unless LP_NUM_THREADS is set."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from anzeige import xvfb_starten  # noqa: E402

opts = sys.argv[1:]
args = [a for i, a in enumerate(opts)
        if not a.startswith("--") and not (i > 0 and opts[i - 1].startswith("--"))]


def opt(name, default):
    return int(opts[opts.index(name) + 1]) if name in opts else default


build = os.path.abspath(args[0] if args else "build")
roms = os.path.abspath(args[1] if len(args) > 1 else os.path.join(build, "roms"))
runden = opt("--runden", 3)
F = opt("--bilder", 3000)
A = 200
RATE = 59.95
emu = os.path.join(build, "talviren-emu")
lauf_prog = os.path.join(build, "talviren-lauf")
for p in (emu, lauf_prog, os.path.join(roms, "kern.rom")):
    if not os.path.exists(p):
        sys.exit("fehlt: %s" % p)
programme = [("Prompt", [])]
for name in ("sprites", "copper", "orgel"):
    tal = os.path.join(build, "examples", name + ".tal")
    if os.path.exists(tal):
        programme.append((name, ["--run", tal]))

xvfb, display = xvfb_starten()


def ohne_fenster(frames, extra):
    t0 = time.monotonic()
    subprocess.run([lauf_prog, "--roms", roms, "--bilder", str(frames)] + extra, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
    return time.monotonic() - t0


def lauf(frames, extra, tmp):
    env = dict(os.environ, DISPLAY=display, TALVIREN_SHOT_AFTER=str(frames),
               LP_NUM_THREADS=os.environ.get("LP_NUM_THREADS", "1"),
               SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=os.devnull)
    t0 = time.monotonic()
    p = subprocess.run([emu, "--roms", roms, "--no-dienst", "--warp"] + extra, cwd=tmp, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=600)
    dt = time.monotonic() - t0
    if p.returncode != 0:
        sys.exit("talviren-emu endete mit Status %d:\n%s" % (p.returncode, p.stderr.decode()[-400:]))
    return dt


try:
    with tempfile.TemporaryDirectory() as tmp:
        for name, extra in programme:
            fach, decke = [], []
            for _ in range(runden):
                kurz = lauf(A, extra, tmp)
                lang = lauf(A + F, extra, tmp)
                fach.append(F / max(lang - kurz, 1e-6) / RATE)
                kurz = ohne_fenster(A, extra)
                lang = ohne_fenster(A + F, extra)
                decke.append(F / max(lang - kurz, 1e-6) / RATE)
            print("%-8s Warp %6.1fx Echtzeit, die Maschine ohne Fenster %6.1fx (Mediane von %d; %s)" %
                  (name, statistics.median(fach), statistics.median(decke), runden,
                   ", ".join("%.1f/%.1f" % fd for fd in zip(fach, decke))))
finally:
    xvfb.terminate()
    xvfb.wait()
