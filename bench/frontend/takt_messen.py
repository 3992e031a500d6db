#!/usr/bin/env python3
"""Pacing and cost of talviren-emu at 59.95 Hz under a virtual display.

    bench/frontend/takt_messen.py [BUILD_DIR] [ROMDIR] [--runden N] [--sekunden S]

Two runs per round end through TALVIREN_SHOT_AFTER after A and A + F frames
(F = S * 59.95); the difference of their CPU times is the cost of F frames
without start-up and shutdown. The pace is taken from the second run's
TALVIREN_AUDIO_STATS lines, one every 60th pass, time-stamped as they
arrive: their spacing over the F frames is the achieved frame rate. The machine alone is timed for the
same F frames (fe_maschine_kosten). Reports medians over the rounds:
  - frame rate achieved (must be within 0.5 % of 59.95),
  - CPU seconds per emulated second of the whole program, of the machine,
    and the difference: the front end's own share (SDL, upload, present,
    audio queue; the software renderer under Xvfb).
Under Xvfb the accelerated renderer is Mesa's software GL, whose thread pool
stalls badly on a loaded shared machine; the script runs it with one thread
(LP_NUM_THREADS=1) unless LP_NUM_THREADS is set already."""
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from anzeige import xvfb_starten  # noqa: E402

args = [a for a in sys.argv[1:] if not a.startswith("--")]
opts = sys.argv[1:]
def opt(name, default):
    return float(opts[opts.index(name) + 1]) if name in opts else default

build = os.path.abspath(args[0] if args else "build")
roms = os.path.abspath(args[1] if len(args) > 1 else os.path.join(build, "roms"))
runden = int(opt("--runden", 3))
scale = int(opt("--scale", 2))
sekunden = opt("--sekunden", 30)
RATE = 59.95
A = 120
F = int(round(sekunden * RATE))

emu = os.path.join(build, "talviren-emu")
kosten = os.path.join(build, "bench", "frontend", "fe_maschine_kosten")
for p in (emu, kosten, os.path.join(roms, "kern.rom")):
    if not os.path.exists(p):
        sys.exit("fehlt: %s" % p)

xvfb, display = xvfb_starten()


def lauf(frames, tmp):
    """CPU seconds of a run of the given frames, and the arrival times of
    its queue lines (one per 60 passes)."""
    env = dict(os.environ, DISPLAY=display, TALVIREN_SHOT_AFTER=str(frames),
               LP_NUM_THREADS=os.environ.get("LP_NUM_THREADS", "1"),
               SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=os.devnull,
               TALVIREN_AUDIO_STATS="1")
    p = subprocess.Popen([emu, "--roms", roms, "--no-dienst", "--scale", str(scale)], cwd=tmp,
                         env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    zeiten, rest = [], []
    for zeile in p.stderr:
        if zeile.startswith(b"Ton-Warteschlange: "):
            zeiten.append(time.monotonic())
        else:
            rest.append(zeile.decode("utf-8", "replace"))
    _, status, ru = os.wait4(p.pid, 0)
    if status != 0:
        sys.exit("talviren-emu endete mit Status %d:\n%s" % (status, "".join(rest[-5:])))
    return ru.ru_utime + ru.ru_stime, zeiten


raten, gesamt, maschine, staus = [], [], [], []
try:
    with tempfile.TemporaryDirectory() as tmp:
        for i in range(runden):
            c1, _ = lauf(A, tmp)
            c2, zeiten = lauf(A + F, tmp)
            # Lines 2 .. last: the first second is start-up (audio priming).
            raten.append(60 * (len(zeiten) - 2) / (zeiten[-1] - zeiten[1]))
            # 60 frames are one second; a second that took a quarter more
            # held a stall (the loop was not scheduled), after which the
            # pacing drops the lost time instead of racing to catch up.
            staus.append(sum(1 for a, b in zip(zeiten[1:], zeiten[2:]) if b - a > 1.25))
            gesamt.append((c2 - c1) / (F / RATE))
            out = subprocess.run([kosten, roms, str(F)], capture_output=True, text=True,
                                 check=True).stdout
            maschine.append(float(out.split("cpu_pro_emu_s=")[1]))
            print("Runde %d: %.4f Bilder/s (%d Sekunden mit Stau), Programm %.4f s, "
                  "Maschine %.4f s CPU je emulierte s, Last %.1f"
                  % (i + 1, raten[-1], staus[-1], gesamt[-1], maschine[-1], os.getloadavg()[0]))
finally:
    xvfb.terminate()
    xvfb.wait()

rate = statistics.median(raten)
abw = (rate - RATE) / RATE * 100
g, m = statistics.median(gesamt), statistics.median(maschine)
print("Median ueber %d Runden, je %d Bilder (%.0f s), Fenster %dx%d:"
      % (runden, F, sekunden, 480 * scale, 360 * scale))
print("  Bildrate %.4f /s, Abweichung %+.3f %% (Grenze 0,5 %%): %s"
      % (rate, abw, "gehalten" if abs(abw) <= 0.5 else "NICHT gehalten"))
print("  CPU je emulierte Sekunde: Programm %.4f s, Maschine %.4f s, Frontend %.4f s (%.1f %% einer CPU)"
      % (g, m, g - m, (g - m) * 100))
sys.exit(0 if abs(abw) <= 0.5 else 1)
