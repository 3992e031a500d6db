#!/usr/bin/env python3
"""liedlauf and klangwerk in a pipe whose reader dies mid-stream (killed with
SIGKILL after a few kilobytes): each writer must end by itself, quietly and
with exit code 0, and none may hang. The writers start with SIGPIPE at its
default, as from a shell. Last, klangwerk whose writer is killed.

leitung_test.py LIEDLAUF KLANGWERK
"""
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time

LIEDLAUF, KLANGWERK = sys.argv[1], sys.argv[2]
fehler = []


def psid(pfad):
    # init: LDA #$0F, STA $D418, RTS; play: INC $D401, RTS. One SID write per
    # frame, so a 3000 s run writes far more than a pipe holds.
    code = bytes([0xA9, 0x0F, 0x8D, 0x18, 0xD4, 0x60, 0xEE, 0x01, 0xD4, 0x60])
    kopf = b"PSID" + struct.pack(">HHHHHHHI", 2, 0x7C, 0x1000, 0x1000, 0x1006, 1, 1, 0)
    kopf += b"Leitung".ljust(32, b"\0") + b"Test".ljust(32, b"\0") + b"2026".ljust(32, b"\0")
    kopf += struct.pack(">HBBH", 0, 0, 0, 0)
    assert len(kopf) == 0x7C
    with open(pfad, "wb") as f:
        f.write(kopf + struct.pack("<H", 0x1000) + code)


# Reader: takes a few kilobytes, then dies by SIGKILL without closing anything.
LESER = [sys.executable, "-c",
         "import os,signal,sys\n"
         "n=0\n"
         "while n < 4096:\n"
         "    b=os.read(0, 4096)\n"
         "    if not b: break\n"
         "    n+=len(b)\n"
         "os.kill(os.getpid(), signal.SIGKILL)\n"]


def kette(befehle, frist=60):
    """Runs the commands as one pipe into the dying reader; returns
    [(exit code, stderr)] of the commands."""
    procs, errs = [], []
    ein = subprocess.DEVNULL
    for b in befehle:
        e = tempfile.TemporaryFile()
        p = subprocess.Popen(b, stdin=ein, stdout=subprocess.PIPE, stderr=e)
        if ein is not subprocess.DEVNULL:
            ein.close()
        ein = p.stdout
        procs.append(p)
        errs.append(e)
    leser = subprocess.Popen(LESER, stdin=ein)
    ein.close()
    ende = time.time() + frist
    ergebnis = []
    for p, e in zip(procs + [leser], errs + [None]):
        try:
            p.wait(timeout=max(0.1, ende - time.time()))
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            ergebnis.append(("haengt", ""))
            continue
        text = ""
        if e is not None:
            e.seek(0)
            text = e.read().decode("utf-8", "replace")
        ergebnis.append((p.returncode, text))
    if ergebnis[-1][0] != -signal.SIGKILL:
        fehler.append("Leser starb nicht wie geplant: %r" % (ergebnis[-1],))
    return ergebnis[:-1]


with tempfile.TemporaryDirectory() as tmp:
    tune = os.path.join(tmp, "leitung.sid")
    psid(tune)
    faelle = [
        ("liedlauf | Leser", [[LIEDLAUF, tune, "-t", "3000"]]),
        ("liedlauf --text | Leser", [[LIEDLAUF, tune, "-t", "3000", "--text"]]),
        ("liedlauf | klangwerk | Leser", [[LIEDLAUF, tune, "-t", "3000"], [KLANGWERK]]),
        ("liedlauf | klangwerk --s16 -r 48000 | Leser",
         [[LIEDLAUF, tune, "-t", "3000"], [KLANGWERK, "--s16", "-r", "48000"]]),
    ]
    for name, befehle in faelle:
        t0 = time.time()
        for (rc, err), b in zip(kette(befehle), befehle):
            wer = "%s: %s" % (name, os.path.basename(b[0]))
            if rc != 0:
                fehler.append("%s: Ende %r statt 0 (stderr %r)" % (wer, rc, err))
            elif err:
                fehler.append("%s: Meldung %r" % (wer, err))
        print("%s: beendet nach %.2f s" % (name, time.time() - t0))

    # The other way round: the writer dies by SIGKILL in the middle of the
    # stream; klangwerk renders what came, adds its tail and ends with 0.
    lied = subprocess.Popen([LIEDLAUF, tune, "-t", "1000000"], stdout=subprocess.PIPE)
    with tempfile.TemporaryFile() as err:
        klang = subprocess.Popen([KLANGWERK], stdin=lied.stdout, stdout=subprocess.DEVNULL,
                                 stderr=err)
        lied.stdout.close()
        time.sleep(0.3)
        lied.send_signal(signal.SIGKILL)
        lied.wait()
        try:
            rc = klang.wait(timeout=60)
        except subprocess.TimeoutExpired:
            klang.kill()
            rc = "haengt"
        err.seek(0)
        text = err.read().decode("utf-8", "replace")
    if lied.returncode != -signal.SIGKILL:
        fehler.append("liedlauf war schon zu Ende: %r" % lied.returncode)
    if rc != 0 or text:
        fehler.append("klangwerk nach totem Schreiber: Ende %r, Meldung %r" % (rc, text))
    print("liedlauf stirbt | klangwerk: Ende %r" % rc)

for f in fehler:
    print("FEHLER " + f)
sys.exit(1 if fehler else 0)
