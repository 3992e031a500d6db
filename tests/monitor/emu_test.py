#!/usr/bin/env python3
"""The monitor and the debug adapter in the real talviren-emu under a
private virtual display: the hotkey stops the machine and the terminal's
commands run, a breakpoint stops it the same way, continuing lets it run
on; without a terminal the hotkey says so; an editor attaches over --dap.

    emu_test.py EMU ROMS ZIELDIR

Exit code 77 means skipped (no Xvfb or xdotool)."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dap_klient import Editor  # noqa: E402

EMU, ROMS, DIR = (os.path.abspath(a) for a in sys.argv[1:4])
TAL = os.path.join(DIR, "ziel.tal")
DBG = os.path.join(DIR, "ziel.dbg")
LABELS = {}
with open(os.path.join(DIR, "ziel.lbl")) as f:
    for z in f:
        t = z.split()
        LABELS[t[2][1:]] = int(t[1], 16)

fehler = []


def pruefe(bedingung, text):
    if not bedingung:
        fehler.append(text)
        print("FEHLER:", text)


def warte_auf(bedingung, sekunden=20):
    ende = time.time() + sekunden
    while time.time() < ende:
        if bedingung():
            return True
        time.sleep(0.05)
    return False


class Anzeige:
    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp"], pass_fds=(w,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        nummer = b""
        while not nummer.endswith(b"\n"):
            teil = os.read(r, 16)
            if not teil:
                break
            nummer += teil
        os.close(r)
        self.name = ":" + nummer.decode().strip()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


class Emu:
    def __init__(self, anz, tmp, args, stdin):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("TALVIREN_", "SDL_"))}
        env["DISPLAY"] = anz.name
        env["SDL_AUDIODRIVER"] = "dummy"
        self.env = env
        self.out = os.path.join(tmp, "out-%d.txt" % id(self))
        self.err = os.path.join(tmp, "err-%d.txt" % id(self))
        self.proc = subprocess.Popen([EMU, "--roms", ROMS, "--no-dienst", "--run", TAL] + args, cwd=tmp,
                                     env=env, stdin=stdin, stdout=open(self.out, "wb"),
                                     stderr=open(self.err, "wb"))

    def text(self, welche):
        with open(self.out if welche == "out" else self.err, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def xdo(self, *args):
        return subprocess.run(["xdotool"] + list(args), env=self.env, capture_output=True, text=True,
                              timeout=30).stdout.strip()

    def fenster(self):
        suche = ("search", "--onlyvisible", "--pid", str(self.proc.pid))
        ok = warte_auf(lambda: "Hotkeys: " in self.text("err") and self.xdo(*suche))
        if not ok:
            raise SystemExit("kein Fenster: " + self.text("err"))
        wid = self.xdo(*suche).split()[0]
        self.wid = wid
        self.xdo("windowfocus", "--sync", wid)
        time.sleep(0.2)
        return wid

    def hotkey(self, taste, bis=None):
        """Ctrl+Shift held across frames while the key is typed."""
        self.xdo("keydown", "ctrl+shift")
        time.sleep(0.1)
        self.xdo("key", taste)
        if bis:
            warte_auf(bis)
        else:
            time.sleep(0.2)
        self.xdo("keyup", "ctrl+shift")

    def ende(self):
        try:
            return self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None


def pc_zeile(adr):
    return "PC=%02X:%04X " % (adr >> 16, adr & 0xFFFF)


def fall_terminal(anz, tmp):
    r, w = os.pipe()
    emu = Emu(anz, tmp, [], r)
    os.close(r)
    emu.fenster()
    emu.hotkey("t", bis=lambda: "Maschine angehalten" in emu.text("out"))
    pruefe("Halt: Pause" in emu.text("out"), "Hotkey: kein Halt: %r" % emu.text("out"))
    os.write(w, ("sym %s\nhp start\nw\n" % DBG).encode())
    # The program is loaded after about 150 frames; the breakpoint stops at its first instruction.
    pruefe(warte_auf(lambda: "Halt: Haltepunkt 1 (start)" in emu.text("out")), "kein Halt am Haltepunkt")
    os.write(w, b"s 2\nr\n")
    pruefe(warte_auf(lambda: emu.text("out").count(pc_zeile(LABELS["start"] + 5)) >= 2),
           "Schritte im Terminal: %r" % emu.text("out")[-600:])
    # The window answers while the machine stands: the hotkey T in it continues.
    os.write(w, b"loesche alle\n")
    emu.hotkey("t", bis=lambda: "weiter\n" in emu.text("out"))
    pruefe("weiter\n" in emu.text("out"), "Hotkey im angehaltenen Fenster ohne Wirkung")
    time.sleep(0.5)
    pruefe(emu.proc.poll() is None, "Emulator endete nach w")
    emu.hotkey("q", bis=lambda: emu.proc.poll() is not None)
    pruefe(emu.ende() == 0, "Rueckgabe nach Q: %s" % emu.text("err"))
    os.close(w)
    print("ok terminal")


def fall_ohne_terminal(anz, tmp):
    emu = Emu(anz, tmp, [], subprocess.DEVNULL)
    emu.fenster()
    emu.hotkey("t", bis=lambda: "keine Eingabe im Terminal" in emu.text("out"))
    pruefe("keine Eingabe im Terminal" in emu.text("out"), "ohne Terminal: %r" % emu.text("out"))
    time.sleep(0.3)
    emu.hotkey("t")   # a second press says so at once
    pruefe(emu.proc.poll() is None, "Emulator endete")
    emu.hotkey("q", bis=lambda: emu.proc.poll() is not None)
    pruefe(emu.ende() == 0, "Rueckgabe ohne Terminal")
    print("ok ohne_terminal")


def fall_dap(anz, tmp):
    emu = Emu(anz, tmp, ["--dap", "0"], subprocess.DEVNULL)
    emu.fenster()
    warte_auf(lambda: re.search(r"DAP: wartet auf 127\.0\.0\.1:(\d+)", emu.text("err")))
    port = int(re.search(r"DAP: wartet auf 127\.0\.0\.1:(\d+)", emu.text("err")).group(1))
    ed = Editor(port)
    ed.anfrage("initialize", adapterID="talviren")
    ed.anfrage("attach", symbole=[DBG])
    ed.anfrage("setFunctionBreakpoints", breakpoints=[{"name": "innen"}])
    ed.anfrage("configurationDone")
    st = ed.ereignis("stopped")["body"]
    frames = ed.anfrage("stackTrace", threadId=1)["stackFrames"]
    pruefe(st["reason"] == "breakpoint" and int(frames[0]["instructionPointerReference"], 16) == LABELS["innen"],
           "Editor: Halt %s bei %s" % (st, frames[0]))
    ed.anfrage("stepOut", threadId=1)
    ed.ereignis("stopped")
    frames = ed.anfrage("stackTrace", threadId=1)["stackFrames"]
    pruefe(int(frames[0]["instructionPointerReference"], 16) == LABELS["zurueck"], "Editor: stepOut")
    ed.anfrage("continue", threadId=1)
    ed.anfrage("disconnect")   # attached: the emulator runs on
    ed.s.close()
    time.sleep(0.5)
    pruefe(emu.proc.poll() is None, "Emulator endete nach disconnect")
    emu.hotkey("q", bis=lambda: emu.proc.poll() is not None)
    pruefe(emu.ende() == 0, "Rueckgabe mit Editor")
    print("ok dap")


def main():
    if not shutil.which("Xvfb") or not shutil.which("xdotool"):
        print("uebersprungen: Xvfb oder xdotool fehlt")
        sys.exit(77)
    anz = Anzeige()
    tmp = tempfile.mkdtemp()
    try:
        fall_terminal(anz, tmp)
        fall_ohne_terminal(anz, tmp)
        fall_dap(anz, tmp)
    finally:
        anz.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    if fehler:
        sys.exit(1)
    print("alles ok")


main()
