#!/usr/bin/env python3
"""Runs the real talviren-emu under a private virtual display.

    programm_test.py CASE EMU REFERENZ TESTROMS REALROMS

Each case starts its own Xvfb (free display number chosen by the server),
works in a fresh temporary folder and stops everything it started. Exit
code 77 means skipped (with the reason on stdout)."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from png_lesen import png_pixel

CASE, EMU, REF, TESTROMS, REALROMS = sys.argv[1:6]
FRAME_TICKS_NTSC = 262 * 1528 / 3 / 8     # microseconds per NTSC frame
FRAME_TICKS_PAL = 312 * 1528 / 3 / 8
TITEL0 = "TALVIREN 816 \u2013 Emulator v0.8.4b"

fehler = []
laeufe = []   # every emulator started, stopped at the end whatever happened


def pruefe(bedingung, text):
    if not bedingung:
        fehler.append(text)
        print("FEHLER:", text)


def ueberspringen(grund):
    print("uebersprungen:", grund)
    sys.exit(77)


class Anzeige:
    """A private X server."""

    def __init__(self, groesse="1600x1200"):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", groesse + "x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        nummer = b""
        ende = time.time() + 20
        while not nummer.endswith(b"\n") and time.time() < ende:
            teil = os.read(r, 16)
            if not teil:
                break
            nummer += teil
        os.close(r)
        if not nummer.strip():
            self.stop()
            raise RuntimeError("Xvfb startet nicht")
        self.name = ":" + nummer.decode().strip()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Lauf:
    """One run of the emulator in its own folder."""

    def __init__(self, ordner, args, env=None, anzeige=None, emu=EMU):
        self.ordner = ordner
        e = dict(os.environ)
        for k in list(e):
            if k.startswith("TALVIREN_") or k.startswith("SDL_"):
                del e[k]
        if anzeige:
            e["DISPLAY"] = anzeige.name
        else:
            e.pop("DISPLAY", None)
        e.setdefault("SDL_AUDIODRIVER", "dummy")
        if env:
            e.update(env)
        self.env = e
        self.err_pfad = os.path.join(ordner, "stderr-%d.txt" % id(self))
        self.out_pfad = os.path.join(ordner, "stdout-%d.txt" % id(self))
        self.proc = subprocess.Popen([emu] + args, cwd=ordner, env=e,
                                     stdout=open(self.out_pfad, "wb"),
                                     stderr=open(self.err_pfad, "wb"))
        laeufe.append(self)

    def warte(self, sekunden=60):
        try:
            return self.proc.wait(sekunden)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        return self.warte(10)

    def stderr(self):
        with open(self.err_pfad, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stdout(self):
        with open(self.out_pfad, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def xdo(self, *args, pruefen=True):
        r = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env,
                           capture_output=True, encoding="utf-8", errors="replace", timeout=30)
        if pruefen and r.returncode != 0:
            raise RuntimeError("xdotool %s: %s" % (" ".join(map(str, args)), r.stderr))
        return r.stdout.strip()

    def fenster(self):
        """Id of the emulator's window, once start-up is through. The
        renderer may replace the first window with a new one, so the search
        waits for the hotkey line, which follows the renderer."""
        ende = time.time() + 20
        while time.time() < ende:
            if self.proc.poll() is not None:
                raise RuntimeError("Emulator endete vorzeitig: " + self.stderr())
            if "Hotkeys: " not in self.stderr():
                time.sleep(0.05)
                continue
            out = self.xdo("search", "--onlyvisible", "--pid", self.proc.pid, pruefen=False)
            if out:
                return out.split()[0]
            time.sleep(0.1)
        raise RuntimeError("kein Fenster")

    def akkord(self, mods, taste, bis=None):
        """Modifiers held across frames, as a person holds them: the front
        end reads the modifier state when it handles the key. With a
        condition they are held until it holds (a busy machine may handle
        the key long after it was typed)."""
        self.xdo("keydown", mods)
        time.sleep(0.1)
        self.xdo("key", taste)
        if bis:
            warte_auf(bis, 20)
        else:
            time.sleep(0.1)
        self.xdo("keyup", mods, pruefen=bis is None)

    def ende_durch(self, mods, taste):
        """The quit chord, held until the program has ended."""
        self.akkord(mods, taste, bis=lambda: self.proc.poll() is not None)

    def meldungen(self, text):
        return self.stderr().count(text)

    def titel(self, wid):
        """The window name as window managers show it: _NET_WM_NAME, which
        must be UTF-8 (WM_NAME alone may carry another encoding)."""
        env = dict(self.env, LC_ALL="C.UTF-8")
        r = subprocess.run(["xprop", "-id", str(wid), "_NET_WM_NAME"], env=env,
                           capture_output=True, timeout=30)
        zeile = r.stdout.decode("utf-8", "replace").strip()
        kopf = '_NET_WM_NAME(UTF8_STRING) = "'
        if not zeile.startswith(kopf) or not zeile.endswith('"'):
            return "kein UTF-8-Fenstername: " + zeile
        return zeile[len(kopf):-1]

    def fokus(self, wid):
        self.xdo("windowfocus", "--sync", wid)
        time.sleep(0.2)


def bmp_pixel(pfad):
    """Pixels of a 32- or 24-bit BMP as rows of 0xRRGGBB, top row first."""
    with open(pfad, "rb") as f:
        d = f.read()
    assert d[:2] == b"BM", "keine BMP-Datei"
    off = struct.unpack_from("<I", d, 10)[0]
    w, h = struct.unpack_from("<ii", d, 18)
    bpp = struct.unpack_from("<H", d, 28)[0]
    oben_zuerst = h < 0
    h = abs(h)
    bpz = bpp // 8
    stride = (w * bpz + 3) & ~3
    reihen = []
    for y in range(h):
        zeile = d[off + y * stride: off + y * stride + w * bpz]
        reihen.append([zeile[i + 2] << 16 | zeile[i + 1] << 8 | zeile[i]
                       for i in range(0, w * bpz, bpz)])
    if not oben_zuerst:
        reihen.reverse()
    return w, h, reihen


def referenz(ordner, roms, frames, disk=None):
    fb = os.path.join(ordner, "ref.fb")
    ton = os.path.join(ordner, "ref.pcm")
    args = [REF, roms, str(frames), fb, ton] + (["--disk1", disk] if disk else [])
    subprocess.run(args, check=True, timeout=60)
    with open(fb, "rb") as f:
        roh = f.read()
    pix = struct.unpack("<%dI" % (640 * 240), roh)
    reihen = [[p & 0xFFFFFF for p in pix[y * 640:(y + 1) * 640]] for y in range(240)]
    with open(ton, "rb") as f:
        return reihen, f.read()


def neues_image(ordner, name="eins.img"):
    p = os.path.join(ordner, name)
    with open(p, "wb") as f:
        f.write(bytes(512))
    return p


def protokoll(image):
    """What the test kernel wrote to drive 1."""
    with open(image, "rb") as f:
        s = f.read(512)
    tasten = []
    for i in range(0, 256, 2):
        if s[i + 1] == 0:
            break
        tasten.append((s[i], s[i + 1]))
    x, y, knoepfe = struct.unpack_from("<HHB", s, 0x100)
    rad = s[0x105]
    usec = struct.unpack_from("<I", s, 0x110)[0]
    return {"tasten": tasten, "maus": (x, y, knoepfe), "rad": rad, "usec": usec,
            "daten": s[0x120:0x130]}


def warte_auf(bedingung, sekunden=10):
    ende = time.time() + sekunden
    while time.time() < ende:
        if bedingung():
            return True
        time.sleep(0.1)
    return bedingung()


def tal_datei(pfad, daten, adresse=0x0300, bank=0, start=0):
    kopf = b"TAL" + bytes([1]) + struct.pack("<HBB", adresse, bank, start) + bytes(4) + \
        struct.pack("<I", len(daten))
    with open(pfad, "wb") as f:
        f.write(kopf + daten)


# ---------------------------------------------------------------- cases

def fall_version_und_aufruf(tmp, anz):
    l = Lauf(tmp, ["--pal", "--version", "--unsinn"])
    pruefe(l.warte() == 0, "--version: Code 0")
    pruefe(l.stdout() == "talviren-emu 0.8.4b\n", "--version: Zeile auf stdout: %r" % l.stdout())
    pruefe(l.stderr() == "", "--version: nichts auf stderr")
    for args in (["--unsinn"], ["--roms"], ["--pal", "spiel.tal"], ["--scale"]):
        l = Lauf(tmp, args)
        pruefe(l.warte() == 1, "%s: Code 1" % args)
        err = l.stderr()
        pruefe(err.startswith("TALVIREN 816 Emulator v0.8.4b\nAufruf: %s [--roms DIR]" % EMU),
               "%s: Aufruftext mit Programmname: %r" % (args, err[:120]))
        pruefe(l.stdout() == "", "%s: nichts auf stdout" % args)


def fall_fehlermeldungen(tmp, anz):
    # The program copied into a folder without ROMs beside it or below the
    # working folder: nothing to find anywhere.
    allein = os.path.join(tmp, "allein")
    os.makedirs(allein)
    emu = os.path.join(allein, "talviren-emu")
    shutil.copy(EMU, emu)
    l = Lauf(allein, ["--roms", os.path.join(tmp, "gibtsnicht"), "--no-dienst"], anzeige=anz,
             emu=emu)
    pruefe(l.warte() == 1, "fehlende ROMs: Code 1")
    pruefe(l.stderr().endswith("ROM-Dateien (kern.rom, basic.rom, dos.rom, song.rom, "
                               "werkstatt.rom) nicht gefunden. --roms DIR benutzen.\n"),
           "fehlende ROMs: Meldung: %r" % l.stderr())
    # Short images count as missing; a failing --roms falls back to ./roms.
    kurz = os.path.join(tmp, "kurz")
    shutil.copytree(TESTROMS, kurz)
    with open(os.path.join(kurz, "song.rom"), "r+b") as f:
        f.truncate(16383)
    l = Lauf(allein, ["--roms", kurz, "--no-dienst"], anzeige=anz, emu=emu)
    pruefe(l.warte() == 1, "kurzes ROM: Code 1")
    shutil.copytree(TESTROMS, os.path.join(allein, "roms"))
    l = Lauf(allein, ["--roms", kurz, "--no-dienst", "--no-audio"], anzeige=anz, emu=emu,
             env={"TALVIREN_SHOT_AFTER": "3"})
    pruefe(l.warte() == 0, "Rueckfall auf ./roms: Code 0 (%s)" % l.stderr())

    # Bad disk, module and hotkey: reported, and the machine runs on.
    l = Lauf(tmp, ["--roms", TESTROMS, "--no-dienst", "--no-audio", "--disk1", "/gibt/es/nicht.img",
                   "--module", "/gibt/es/nicht.mod", "--hotkey", "strg+f12"],
             env={"TALVIREN_SHOT_AFTER": "5"}, anzeige=anz)
    pruefe(l.warte() == 0, "schlechte Medien: Code 0")
    err = l.stderr()
    for zeile in ("Image '/gibt/es/nicht.img' nicht lesbar\n",
                  "Modul '/gibt/es/nicht.mod' nicht lesbar\n",
                  "Hotkey 'strg+f12' unbekannt (erlaubt: gui, ctrl, shift, alt, ctrl+shift, ... "
                  "oder f12, scrolllock, pause, printscreen, menu) - nehme ctrl+shift\n",
                  "Hotkeys: Strg+Umschalt + Q Ende, F Vollbild, R Reset, K Kaltstart, "
                  "S Screenshot, M Ton, P PAL/NTSC, C Mauszeiger, D Ordner, E Modul, 1/2 Disk aus\n"):
        pruefe(zeile in err, "Meldung fehlt: %r in %r" % (zeile, err))
    pruefe(os.path.exists(os.path.join(tmp, "talviren-screenshot.bmp")), "lief bis zum Bild")

    # A module larger than 4 MB is refused with its message.
    gross = os.path.join(tmp, "gross.mod")
    with open(gross, "wb") as f:
        f.truncate(4194305)
    l = Lauf(tmp, ["--roms", TESTROMS, "--no-dienst", "--no-audio", "--module", gross],
             env={"TALVIREN_SHOT_AFTER": "2"}, anzeige=anz)
    pruefe(l.warte() == 0, "grosses Modul: Code 0")
    pruefe("Modul '%s' nicht lesbar\n" % gross in l.stderr(), "grosses Modul: Meldung")

    # Self-test without a service.
    l = Lauf(tmp, ["--roms", TESTROMS, "--no-dienst", "--dienst-test"], anzeige=anz)
    pruefe(l.warte() == 2, "Selbsttest ohne Dienst: Code 2")
    pruefe(l.stderr() == "Selbsttest: Dienst nicht gestartet ()\n",
           "Selbsttest ohne Dienst: %r" % l.stderr())

    # No display at all: SDL's own message, exit 1.
    l = Lauf(tmp, ["--roms", TESTROMS, "--no-dienst"], env={"SDL_VIDEODRIVER": "x11"})
    pruefe(l.warte() == 1, "ohne Anzeige: Code 1")
    pruefe(l.stderr().startswith("SDL: "), "ohne Anzeige: %r" % l.stderr())
    # Nor when SDL would fall back to a driver that shows nothing (no
    # DISPLAY, or one nobody answers): a message, exit 1, not a run unseen.
    for env in ({}, {"DISPLAY": ":%d" % (50000 + os.getpid() % 10000)}):
        l = Lauf(tmp, ["--roms", TESTROMS, "--no-dienst", "--no-audio"], env=env)
        pruefe(l.warte(20) == 1, "ohne Anzeige %s: Code 1" % env)
        pruefe(any(z.startswith("SDL: ") for z in l.stderr().splitlines()),
               "ohne Anzeige %s: %r" % (env, l.stderr()))
    # Asked for explicitly, the invisible driver runs.
    l = Lauf(tmp, ["--roms", TESTROMS, "--no-dienst", "--no-audio"],
             env={"SDL_VIDEODRIVER": "offscreen", "TALVIREN_SHOT_AFTER": "3"})
    pruefe(l.warte() == 0, "SDL_VIDEODRIVER=offscreen: Code 0 (%r)" % l.stderr())


def fall_fenster(tmp, anz):
    img = neues_image(tmp, "bilder.d1")
    # The title is UTF-8 whatever the locale: the second run in plain C.
    for scale, w, h, env in ((2, 960, 720, None), (1, 480, 360, {"LC_ALL": "C", "LANG": "C"})):
        l = Lauf(tmp, ["--roms", TESTROMS, "--no-dienst", "--no-audio", "--scale", str(scale),
                       "--disk1", img], anzeige=anz, env=env)
        wid = l.fenster()
        geo = l.xdo("getwindowgeometry", wid)
        pruefe("Geometry: %dx%d" % (w, h) in geo, "Fenstergroesse scale %d: %s" % (scale, geo))
        titel = l.titel(wid)
        soll = TITEL0 + "  |  D1: bilder.d1  D2: -  D3: -"
        pruefe(titel == soll, "Titel: %r" % titel)
        pruefe(l.stop() == 0, "Ende durch das Fenstersystem: Code 0")

    # Fullscreen and back: the window is checked every 6th frame of the
    # countdown and held at its windowed size.
    l = Lauf(tmp, ["--roms", TESTROMS, "--no-dienst", "--no-audio"], anzeige=anz,
             env={"TALVIREN_FENSTER_DEBUG": "1"})
    wid = l.fenster()
    l.fokus(wid)
    # Each press toggles; a busy machine may lose a press to the focus change
    # of the switch, so pressing goes on until the way back has begun (the
    # first countdown line), waiting for that line after each press.
    for _ in range(6):
        l.akkord("ctrl+shift", "f")
        if warte_auf(lambda: "Fenster-Debug: noch " in l.stderr(), 3):
            break
        l.fokus(wid)
    warte_auf(lambda: "noch 0," in l.stderr(), 60)   # slow when the machine is busy
    pruefe(l.stop() == 0, "Vollbild: Code 0")
    zeilen = [z for z in l.stderr().splitlines() if z.startswith("Fenster-Debug: noch ")]
    noch = [int(z.split()[2].rstrip(",")) for z in zeilen]
    pruefe(noch and all(n % 6 == 0 for n in noch) and noch[-1] == 0 and noch[0] >= 108,
           "Pruefung alle 6 Bilder bis 0: %s" % noch)
    pruefe(zeilen and zeilen[-1].endswith("Groesse 960x720, soll 960x720"),
           "Fenstergroesse am Ende: %s" % zeilen[-1:])
    pruefe(l.stderr().count("Fenster: nach dem Vollbild") <= 1, "Meldung hoechstens einmal")


def fall_screenshot(tmp, anz):
    for name, roms in (("Test-ROMs", TESTROMS), ("Projekt-ROMs", REALROMS)):
        if not os.path.exists(os.path.join(roms, "kern.rom")):
            print("Projekt-ROMs fehlen (%s): nur Test-ROMs" % roms)
            continue
        for n in (1, 37):
            bmp = os.path.join(tmp, "talviren-screenshot.bmp")
            if os.path.exists(bmp):
                os.remove(bmp)
            l = Lauf(tmp, ["--roms", roms, "--no-dienst", "--no-audio"],
                     env={"TALVIREN_SHOT_AFTER": str(n)}, anzeige=anz)
            pruefe(l.warte() == 0, "%s, %d Bilder: Code 0" % (name, n))
            pruefe("talviren-screenshot.bmp" not in l.stderr(), "automatisches Bild ohne Meldung")
            w, h, pix = bmp_pixel(bmp)
            pruefe((w, h) == (640, 240), "Bildgroesse %dx%d" % (w, h))
            soll, _ = referenz(tmp, roms, n)
            pruefe(pix == soll, "%s: Bild nach %d Bildern gleich dem der Maschine" % (name, n))
            # The headless runner beside the program must agree as well.
            lauf = os.path.join(os.path.dirname(EMU), "talviren-lauf")
            if os.path.exists(lauf):
                png = os.path.join(tmp, "lauf.png")
                subprocess.run([lauf, "--roms", roms, "--bilder", str(n), "--png", png],
                               check=True, timeout=60, capture_output=True)
                pruefe(png_pixel(png)[2] == pix,
                       "%s: Bild nach %d Bildern gleich dem von talviren-lauf" % (name, n))
            else:
                print("talviren-lauf fehlt: Vergleich nur mit der Maschine")


def fall_tasten_und_maus(tmp, anz):
    img = neues_image(tmp)
    l = Lauf(tmp, ["--roms", TESTROMS, "--no-dienst", "--no-audio", "--disk1", img],
             env={"TALVIREN_TASTEN_DEBUG": "1"}, anzeige=anz)
    wid = l.fenster()
    l.fokus(wid)
    l.xdo("key", "--delay", "60", "a", "Return", "Left", "F7", "KP_5", "Alt_L")
    soll = [(0x1C, 0x80), (0x1C, 0x81), (0x5A, 0x80), (0x5A, 0x81), (0x6B, 0x82), (0x6B, 0x83),
            (0x83, 0x80), (0x83, 0x81), (0x11, 0x82), (0x11, 0x83)]
    warte_auf(lambda: len(protokoll(img)["tasten"]) >= len(soll))
    pruefe(protokoll(img)["tasten"] == soll, "Tasten: %s" % protokoll(img)["tasten"])
    # Window 960 x 720 is exactly 4:3: pixel (480, 360) is machine (160, 120).
    l.xdo("mousemove", "--window", wid, 480, 360)
    l.xdo("mousedown", 3)
    warte_auf(lambda: protokoll(img)["maus"] == (160, 120, 2))
    pruefe(protokoll(img)["maus"] == (160, 120, 2), "Maus: %s" % (protokoll(img)["maus"],))
    l.xdo("mouseup", 3)
    l.xdo("click", "--repeat", "3", "--delay", "50", 4)   # wheel away from the user
    l.xdo("click", 5)
    warte_auf(lambda: protokoll(img)["rad"] == 2)
    pruefe(protokoll(img)["rad"] == 2, "Rad: %d" % protokoll(img)["rad"])
    # A resized, wide window: the left black bar gives x 0 after clamping.
    l.xdo("windowsize", wid, 1600, 720)
    time.sleep(0.5)
    l.xdo("mousemove", "--window", wid, 100, 700)
    warte_auf(lambda: protokoll(img)["maus"][:2] == (0, 233))
    pruefe(protokoll(img)["maus"][:2] == (0, 233), "Maus im Rand: %s" % (protokoll(img)["maus"],))
    pruefe(l.stop() == 0, "Ende: Code 0")
    err = l.stderr()
    pruefe("Taste: runter scancode=4 (A) Zeichen=A\n" in err and
           "Taste: hoch scancode=80 (Left) Zeichen=Left\n" in err,
           "Tasten-Debug: %r" % err[:400])


def fall_hotkey_ende(tmp, anz):
    img = neues_image(tmp)
    l = Lauf(tmp, ["--roms", TESTROMS, "--no-dienst", "--no-audio", "--disk1", img], anzeige=anz)
    wid = l.fenster()
    l.fokus(wid)
    l.akkord("ctrl+shift", "a")          # no command key: all three reach the machine
    # Held modifiers may auto-repeat their make codes; each key is released once.
    def losgelassen():
        return sorted(c for c, f in protokoll(img)["tasten"] if f & 1)
    warte_auf(lambda: len(losgelassen()) >= 3)
    gedrueckt = {c for c, f in protokoll(img)["tasten"] if not f & 1}
    pruefe(gedrueckt == {0x12, 0x14, 0x1C} and losgelassen() == [0x12, 0x14, 0x1C],
           "Strg+Umschalt+A: %s" % protokoll(img)["tasten"])
    l.akkord("ctrl+shift", "s",          # screenshot with its message
             bis=lambda: l.meldungen("talviren-screenshot.bmp\n") > 0)
    l.ende_durch("ctrl+shift", "q")
    pruefe(l.warte(15) == 0, "Strg+Umschalt+Q: Code 0")
    pruefe("talviren-screenshot.bmp\n" in l.stderr(), "Screenshot-Meldung: %r" % l.stderr())
    pruefe(os.path.exists(os.path.join(tmp, "talviren-screenshot.bmp")), "Screenshot-Datei")
    pruefe(all(c != 0x15 for c, f in protokoll(img)["tasten"]), "Q erreicht die Maschine nicht")

    # A single hotkey key: F12 never reaches the machine, nor what it holds.
    img2 = neues_image(tmp, "zwei.img")
    l = Lauf(tmp, ["--roms", TESTROMS, "--no-dienst", "--no-audio", "--disk1", img2,
                   "--hotkey", "f12"], anzeige=anz)
    wid = l.fenster()
    l.fokus(wid)
    l.xdo("key", "b")
    l.xdo("keydown", "F12")
    l.xdo("key", "a")
    warte_auf(lambda: len(protokoll(img2)["tasten"]) >= 2)
    time.sleep(0.5)
    pruefe(protokoll(img2)["tasten"] == [(0x32, 0x80), (0x32, 0x81)],
           "F12 gehalten: %s" % protokoll(img2)["tasten"])
    l.xdo("key", "q")
    pruefe(l.warte(15) == 0, "F12+Q: Code 0")
    pruefe("Hotkeys: F12 + Q Ende" in l.stderr(), "F12-Beschriftung: %r" % l.stderr())


def fall_hotkey_batch(tmp, anz):
    """A chord typed in one go: its events may all be handled after the
    modifiers are up again, so each key is judged by its own modifiers."""
    img = neues_image(tmp)
    l = Lauf(tmp, ["--roms", TESTROMS, "--no-dienst", "--no-audio", "--disk1", img], anzeige=anz)
    wid = l.fenster()
    l.fokus(wid)
    l.xdo("key", "ctrl+shift+r")
    l.xdo("key", "ctrl+shift+q")
    pruefe(l.warte(15) == 0, "Strg+Umschalt+Q in einem Zug: Code 0")
    codes = {c for c, f in protokoll(img)["tasten"]}
    pruefe(0x2D not in codes and 0x15 not in codes,
           "R und Q erreichen die Maschine nicht: %s" % protokoll(img)["tasten"])


def fall_skalierung(tmp, anz):
    """A scale that does not fit the desktop gives the largest that does."""
    klein = Anzeige("1280x1024")
    try:
        l = Lauf(tmp, ["--roms", TESTROMS, "--no-dienst", "--no-audio", "--scale", "3"],
                 anzeige=klein)
        geo = l.xdo("getwindowgeometry", l.fenster())
        pruefe("Geometry: 960x720" in geo, "scale 3 auf 1280x1024: %s" % geo)
        pruefe("Fenster: --scale 3 passt nicht auf die Anzeige (1280x1024 frei), nehme 2\n"
               in l.stderr(), "Meldung: %r" % l.stderr())
        l.stop()
    finally:
        klein.stop()
    # Where it fits it is taken as asked, without a word.
    l = Lauf(tmp, ["--roms", TESTROMS, "--no-dienst", "--no-audio", "--scale", "3"], anzeige=anz)
    geo = l.xdo("getwindowgeometry", l.fenster())
    pruefe("Geometry: 1440x1080" in geo, "scale 3 auf 1600x1200: %s" % geo)
    pruefe("passt nicht" not in l.stderr(), "keine Meldung: %r" % l.stderr())


def fall_warp_pause(tmp, anz):
    img = neues_image(tmp)
    daten = os.path.join(tmp, "daten.tal")
    tal_datei(daten, b"HALLO TALVIREN!!")
    l = Lauf(tmp, ["--roms", TESTROMS, "--no-dienst", "--no-audio", "--disk1", img,
                   "--run", daten], anzeige=anz)
    wid = l.fenster()
    l.fokus(wid)
    # Paused before the 150th frame: the list is not handed over while the
    # machine stands, however long the host waits.
    l.xdo("key", "ctrl+shift+h")
    pruefe(warte_auf(lambda: l.titel(wid).endswith("  |  Pause"), 10),
           "Titel in der Pause: %r" % l.titel(wid))
    time.sleep(4)
    pruefe(protokoll(img)["usec"] == 0, "in der Pause lief die Maschine weiter")
    l.xdo("key", "ctrl+shift+h")
    pruefe(warte_auf(lambda: protokoll(img)["usec"] != 0, 20), "nach der Pause nichts geladen")
    pruefe(149 * FRAME_TICKS_NTSC <= protokoll(img)["usec"] < 149 * FRAME_TICKS_NTSC + 200,
           "geladen nach 149 Bildern Maschinenzeit: %d us" % protokoll(img)["usec"])
    pruefe(not l.titel(wid).endswith("Pause"), "Titel nach der Pause: %r" % l.titel(wid))
    # Warp: the title shows the speed (printed, not judged: the host is shared).
    l.xdo("key", "ctrl+shift+w")
    pruefe(warte_auf(lambda: "  |  Warp " in l.titel(wid) and l.titel(wid).endswith("x"), 10),
           "Titel im Warp: %r" % l.titel(wid))
    print("Warp laut Titel:", l.titel(wid).rsplit("  |  ", 1)[-1])
    l.xdo("key", "ctrl+shift+w")
    pruefe(warte_auf(lambda: "Warp" not in l.titel(wid), 10), "Titel nach dem Warp: %r" % l.titel(wid))
    l.xdo("key", "ctrl+shift+q")
    pruefe(l.warte(15) == 0, "Ende: Code 0")
    # --warp from the start, with sound: the frames run, nothing is played.
    raus = os.path.join(tmp, "warp.raw")
    t0 = time.time()
    l = Lauf(tmp, ["--roms", TESTROMS, "--no-dienst", "--warp"], anzeige=anz,
             env={"TALVIREN_SHOT_AFTER": "1200", "SDL_AUDIODRIVER": "disk",
                  "SDL_DISKAUDIOFILE": raus})
    pruefe(l.warte(120) == 0, "--warp: Code 0 (%r)" % l.stderr())
    print("--warp: 1200 Bilder (20 s Maschinenzeit) in %.1f s mit Start und Ende" % (time.time() - t0))
    pruefe(not any(pcm_frames(open(raus, "rb").read())), "im Warp klingt nichts")


def fall_zustand(tmp, anz):
    if not os.path.exists(os.path.join(REALROMS, "kern.rom")):
        ueberspringen("die ROMs des Projekts fehlen in %s" % REALROMS)
    img = neues_image(tmp, "zwei.img")
    l = Lauf(tmp, ["--roms", REALROMS, "--no-dienst", "--no-audio", "--disk2", img], anzeige=anz)
    wid = l.fenster()
    l.fokus(wid)
    zustand = os.path.join(tmp, "talviren-zustand-3.tzs")
    l.xdo("key", "ctrl+shift+F3")
    pruefe(warte_auf(lambda: "Zustand 3 gespeichert (talviren-zustand-3.tzs)\n" in l.stderr()),
           "Speichern: %r" % l.stderr())
    pruefe(os.path.getsize(zustand) > 1000000, "Zustandsdatei fehlt oder ist zu klein")
    l.xdo("key", "ctrl+shift+2")
    pruefe(warte_auf(lambda: "D2: -" in l.titel(wid)), "ausgeworfen: %r" % l.titel(wid))
    # Loading brings drive 2 back, and the title follows.
    l.xdo("key", "ctrl+shift+alt+F3")
    pruefe(warte_auf(lambda: "Zustand 3 geladen (talviren-zustand-3.tzs)\n" in l.stderr()),
           "Laden: %r" % l.stderr())
    pruefe(warte_auf(lambda: "D2: zwei.img" in l.titel(wid)), "Titel nach dem Laden: %r" % l.titel(wid))
    # --zustand starts from the state: drive 2 is there without --disk2.
    l2 = Lauf(tmp, ["--roms", REALROMS, "--no-dienst", "--no-audio", "--zustand", zustand],
              anzeige=anz)
    w2 = l2.fenster()
    pruefe(warte_auf(lambda: "D2: zwei.img" in l2.titel(w2)), "--zustand: Titel %r" % l2.titel(w2))
    pruefe(l2.stop() == 0, "--zustand: Code 0")
    # A changed image: refused with the reason, the machine runs on.
    with open(img, "ab") as f:
        f.write(bytes(512))
    l2 = Lauf(tmp, ["--roms", REALROMS, "--no-dienst", "--no-audio", "--zustand", zustand],
              anzeige=anz)
    pruefe(l2.warte(20) == 1, "--zustand mit geaendertem Image: Code 1")
    pruefe(l2.stderr().endswith("hat sich seit dem Speichern geaendert\n"),
           "--zustand mit geaendertem Image: %r" % l2.stderr())
    l.fokus(wid)
    l.xdo("key", "ctrl+shift+alt+F3")
    pruefe(warte_auf(lambda: "hat sich seit dem Speichern geaendert" in l.stderr()),
           "geaendertes Image: %r" % l.stderr())
    l.xdo("key", "ctrl+shift+alt+F9")
    pruefe(warte_auf(lambda: "talviren-zustand-9.tzs' nicht lesbar" in l.stderr()),
           "fehlender Platz: %r" % l.stderr())
    l.xdo("key", "ctrl+shift+q")
    pruefe(l.warte(15) == 0, "Ende: Code 0")


def pcm_frames(daten):
    n = len(daten) // 4
    return list(struct.unpack("<%di" % n, daten[:n * 4]))


def ohne_fuehrende_stille(frames):
    i = 0
    while i < len(frames) and frames[i] == 0:
        i += 1
    return frames[i:]


def fall_ton_disk(tmp, anz):
    raus = os.path.join(tmp, "ton.raw")
    n = 150
    l = Lauf(tmp, ["--roms", TESTROMS, "--no-dienst"],
             env={"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": raus,
                  "TALVIREN_SHOT_AFTER": str(n), "TALVIREN_AUDIO_STATS": "1"}, anzeige=anz)
    pruefe(l.warte() == 0, "Code 0")
    err = l.stderr()
    pruefe("Kein passendes Audiogeraet" not in err, "Geraet angenommen: %r" % err)
    stats = [int(z.split(":")[1].split()[0]) for z in err.splitlines()
             if z.startswith("Ton-Warteschlange: ")]
    pruefe(len(stats) == n // 60, "Ton-Statistik alle 60 Bilder: %s" % stats)
    # At most 300 ms before a block, plus the one frame block just queued.
    pruefe(all(0 <= s <= 317 for s in stats), "Warteschlange in Grenzen: %s" % stats)
    _, ref = referenz(tmp, TESTROMS, n)
    ref = ohne_fuehrende_stille(pcm_frames(ref))
    out = ohne_fuehrende_stille(pcm_frames(open(raus, "rb").read()))
    pruefe(len(ref) > 4800, "die Maschine klingt (%d Frames)" % len(ref))
    # Playing starts only with more than 100 ms queued, so at least those
    # reach the device unbroken, exactly as the machine made them.
    pruefe(len(out) >= 4800 and out[:4800] == ref[:4800],
           "die ersten 100 ms sind der Klang der Maschine")
    laut = sum(1 for f in out if f != 0)
    pruefe(laut >= len(ref) // 2, "der meiste Klang kommt an (%d von %d)" % (laut, len(ref)))


def fall_ohne_ton(tmp, anz):
    raus = os.path.join(tmp, "ton.raw")
    l = Lauf(tmp, ["--roms", TESTROMS, "--no-dienst", "--no-audio"],
             env={"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": raus,
                  "TALVIREN_SHOT_AFTER": "30", "TALVIREN_AUDIO_STATS": "1"}, anzeige=anz)
    pruefe(l.warte() == 0, "--no-audio: Code 0")
    pruefe(not os.path.exists(raus), "--no-audio oeffnet kein Geraet")
    pruefe("Ton-Warteschlange" not in l.stderr() and "Audiogeraet" not in l.stderr(),
           "--no-audio: still: %r" % l.stderr())
    # A device that cannot be opened: one line, then silence.
    l = Lauf(tmp, ["--roms", TESTROMS, "--no-dienst"],
             env={"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": "/gibt/es/nicht/ton.raw",
                  "TALVIREN_SHOT_AFTER": "30", "TALVIREN_AUDIO_STATS": "1"}, anzeige=anz)
    pruefe(l.warte() == 0, "kein Geraet: Code 0")
    err = l.stderr()
    pruefe(err.count("Kein passendes Audiogeraet: ") == 1 and "(weiter ohne Ton)\n" in err,
           "kein Geraet: Meldung: %r" % err)
    pruefe("Ton-Warteschlange" not in err, "ohne Geraet keine Tonschritte")


def fall_runliste(tmp, anz):
    for pal, ticks in ((False, FRAME_TICKS_NTSC), (True, FRAME_TICKS_PAL)):
        img = neues_image(tmp, "pal.img" if pal else "ntsc.img")
        daten = os.path.join(tmp, "daten.tal")
        tal_datei(daten, b"HALLO TALVIREN!!")
        kaputt = os.path.join(tmp, "kaputt.tal")
        with open(kaputt, "wb") as f:
            f.write(b"TAX\x01" + bytes(20))
        args = ["--roms", TESTROMS, "--no-dienst", "--no-audio", "--disk1", img,
                "--run", daten, "--run", kaputt] + (["--pal"] if pal else [])
        l = Lauf(tmp, args, env={"TALVIREN_SHOT_AFTER": "170"}, anzeige=anz)
        pruefe(l.warte() == 0, "Code 0")
        p = protokoll(img)
        # Handed over before the 150th frame: 149 frames have run.
        pruefe(149 * ticks <= p["usec"] < 149 * ticks + 200,
               "Laden nach 149 Bildern (%s): %d us, erwartet ab %d" % ("PAL" if pal else "NTSC",
                                                                      p["usec"], 149 * ticks))
        pruefe(p["daten"] == b"HALLO TALVIREN!!", "geladene Daten: %r" % p["daten"])
        pruefe("'%s' ist keine gueltige TAL-Datei\n" % kaputt in l.stderr(),
               "kaputte Datei gemeldet: %r" % l.stderr())
        # The runner hands its list over on the same frame as the window.
        lauf = os.path.join(os.path.dirname(EMU), "talviren-lauf")
        if os.path.exists(lauf):
            img2 = neues_image(tmp, "lauf.img")
            subprocess.run([lauf, "--roms", TESTROMS, "--disk1", img2, "--run", daten,
                            "--bilder", "170"] + (["--pal"] if pal else []),
                           check=True, timeout=60, capture_output=True)
            u = protokoll(img2)["usec"]
            pruefe(149 * ticks <= u < 149 * ticks + 200,
                   "talviren-lauf laedt nach %d us, das Fenster nach %d us" % (u, p["usec"]))


def lauf_bild(tmp, name, frames, tippe=None):
    """The picture talviren-lauf shows after that many frames (typing at its
    default frame when asked)."""
    lauf = os.path.join(os.path.dirname(EMU), "talviren-lauf")
    png = os.path.join(tmp, name)
    args = [lauf, "--roms", REALROMS, "--bilder", str(frames), "--png", png]
    if tippe:
        args += ["--tippe", tippe]
    subprocess.run(args, check=True, timeout=60, capture_output=True)
    return png_pixel(png)[2]


def bildschirmfoto(l, ordner, sekunden=20):
    """A screenshot by hotkey, read once the program has reported it."""
    zahl = l.meldungen("talviren-screenshot.bmp\n")
    l.akkord("ctrl+shift", "s", bis=lambda: l.meldungen("talviren-screenshot.bmp\n") > zahl)
    if not warte_auf(lambda: l.meldungen("talviren-screenshot.bmp\n") > zahl, sekunden):
        raise RuntimeError("kein Screenshot: " + l.stderr())
    return bmp_pixel(os.path.join(ordner, "talviren-screenshot.bmp"))[2]


def fall_kern_prompt(tmp, anz):
    if not all(os.path.exists(os.path.join(REALROMS, r)) for r in
               ("kern.rom", "basic.rom", "dos.rom", "song.rom", "werkstatt.rom")):
        ueberspringen("die ROMs des Projekts fehlen in %s" % REALROMS)
    if not os.path.exists(os.path.join(os.path.dirname(EMU), "talviren-lauf")):
        ueberspringen("talviren-lauf fehlt neben dem Programm")
    # The prompt's cursor blinks, so two screenshots differ anyway. The pixels
    # that show the typed text are those where the machine's picture with the
    # text differs from the one without, in both phases of the blink.
    ohne = [lauf_bild(tmp, "ohne%d.png" % n, n) for n in (300, 315)]
    mit = [lauf_bild(tmp, "mit%d.png" % n, n, "hallo") for n in (300, 315)]
    maske = [(y, x) for y in range(240) for x in range(640)
             if ohne[0][y][x] == ohne[1][y][x] and mit[0][y][x] == mit[1][y][x]
             and ohne[0][y][x] != mit[0][y][x]]
    pruefe(len(maske) > 20, "der Kern zeigt getippten Text nicht (%d Punkte)" % len(maske))
    if not maske:
        return

    def wie(bild, soll):
        return all(bild[y][x] == soll[y][x] for y, x in maske)

    def warte_auf(l, ordner, soll, sekunden):
        # Polled: a slow build boots and echoes more slowly.
        ende = time.time() + sekunden
        bild = bildschirmfoto(l, ordner)
        while not wie(bild, soll) and time.time() < ende:
            time.sleep(0.3)
            bild = bildschirmfoto(l, ordner)
        return wie(bild, soll)

    for tippen in (False, True):
        ordner = os.path.join(tmp, "mit" if tippen else "ohne")
        os.makedirs(ordner)
        l = Lauf(ordner, ["--roms", REALROMS, "--no-dienst", "--no-audio"], anzeige=anz)
        wid = l.fenster()
        l.fokus(wid)
        # The kernel's prompt is up once the screen shows what the machine
        # alone shows there.
        pruefe(warte_auf(l, ordner, ohne[0], 30), "der Prompt erscheint nicht")
        if tippen:
            l.xdo("type", "--delay", "80", "hallo")
            pruefe(warte_auf(l, ordner, mit[0], 20), "die getippten Zeichen erscheinen am Prompt")
        else:
            time.sleep(1)
            pruefe(wie(bildschirmfoto(l, ordner), ohne[0]), "ohne Tippen kein Text am Prompt")
        l.ende_durch("ctrl+shift", "q")
        pruefe(l.warte(15) == 0, "Code 0")


def main():
    fall = globals().get("fall_" + CASE)
    if not fall:
        print("unbekannter Fall", CASE)
        return 1
    for werkzeug in ("Xvfb", "xdotool", "xprop"):
        if not shutil.which(werkzeug):
            ueberspringen("%s fehlt" % werkzeug)
    tmp = tempfile.mkdtemp(prefix="fe_%s_" % CASE)
    anz = None
    try:
        anz = Anzeige()
        fall(tmp, anz)
    except RuntimeError as e:
        pruefe(False, str(e))
    finally:
        for l in laeufe:
            if l.proc.poll() is None:
                l.proc.kill()
                l.proc.wait()
        if anz:
            anz.stop()
        if not fehler:
            shutil.rmtree(tmp, ignore_errors=True)
        else:
            print("Arbeitsordner:", tmp)
    print("%s: %s" % (CASE, "ok" if not fehler else "%d Fehler" % len(fehler)))
    return 1 if fehler else 0


if __name__ == "__main__":
    sys.exit(main())
