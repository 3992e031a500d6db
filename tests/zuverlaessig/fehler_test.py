#!/usr/bin/env python3
"""Tables of bad inputs for the programs, one row per failure the program
promises to handle: exact message, exit code, and no output file left where
none may be. Rows that the programs' own test rooms already hold are not
repeated here.

fehler_test.py werkzeuge LIEDLAUF MP3WANDLER
fehler_test.py emu TALVIREN-EMU ROMS      (under a private Xvfb; 77 = skipped)
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

fehler = []


def pruefe(bedingung, text):
    if not bedingung:
        fehler.append(text)
        print("FEHLER:", text)


def lauf(argv, stdin=None, env=None, cwd=None, frist=60):
    e = dict(os.environ)
    if env:
        e.update(env)
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.Popen(argv, stdin=stdin if stdin is not None else subprocess.DEVNULL,
                             stdout=out, stderr=err, env=e, cwd=cwd)
        try:
            rc = p.wait(frist)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            rc = "haengt"
        out.seek(0)
        err.seek(0)
        return rc, out.read(), err.read().decode("utf-8", "replace")


def zeile(row, rc, err, aus_soll=None, aus=None):
    name, _, rc_soll, err_soll = row[:4]
    pruefe(rc == rc_soll, "%s: Ende %r statt %r (%r)" % (name, rc, rc_soll, err))
    pruefe(err == err_soll, "%s: Meldung %r statt %r" % (name, err, err_soll))
    if aus_soll is not None:
        pruefe(aus == aus_soll, "%s: Ausgabe %r" % (name, aus[:80]))


def psid(pfad, lieder=1):
    code = bytes([0xA9, 0x0F, 0x8D, 0x18, 0xD4, 0x60, 0xEE, 0x01, 0xD4, 0x60])
    kopf = b"PSID" + struct.pack(">HHHHHHHI", 2, 0x7C, 0x1000, 0x1000, 0x1006, lieder, 1, 0)
    kopf += bytes(96) + bytes(6)
    with open(pfad, "wb") as f:
        f.write(kopf + struct.pack("<H", 0x1000) + code)


USAGE = ("Aufruf: liedlauf DATEI.sid [-s LIED] [-t SEK] [--ab SEK] [-o AUS.tre]\n"
         "                [--model 6581|8580] [--pal|--ntsc] [--text] [--info] [--stat]\n"
         "        liedlauf --cputest DATEI.bin [--laden ADR] [--start ADR] [--erfolg ADR] "
         "[--fehlerbyte ADR]\n")


def werkzeuge(liedlauf, mp3wandler, tmp):
    # liedlauf: no output file may appear before the tune is parsed and the
    # song is checked, whatever failed (messages and codes as the room's own
    # tables have them; here each with -o).
    gut = os.path.join(tmp, "gut.sid")
    psid(gut, lieder=3)
    kurz = os.path.join(tmp, "kurz.sid")
    with open(kurz, "wb") as f:
        f.write(b"PSID\0\2")
    fehlt = os.path.join(tmp, "fehlt.sid")
    aus = os.path.join(tmp, "aus.tre")
    zeilen = [
        ("Aufruf falsch", ["-t", "-1", gut], 1, USAGE),
        ("Modell falsch", ["--model", "6582", gut], 1, USAGE),
        ("Datei fehlt", [fehlt], 1, "liedlauf: %s: No such file or directory\n" % fehlt),
        ("kein PSID", [kurz], 2, "liedlauf: %s: Datei zu kurz\n" % kurz),
        ("Lied fehlt", [gut, "-s", "4"], 1, "liedlauf: Lied 4 gibt es nicht (1-3)\n"),
    ]
    for row in zeilen:
        if os.path.exists(aus):
            os.unlink(aus)
        rc, out, err = lauf([liedlauf] + row[1] + ["-o", aus])
        zeile(row, rc, err, b"", out)
        pruefe(not os.path.exists(aus), "%s: %s wurde angelegt" % (row[0], aus))
    # A write error on the -o file: message and code 1 (the file exists by then).
    if os.path.exists("/dev/full"):
        row = ("Schreibfehler", None, 1, "liedlauf: Schreibfehler: No space left on device\n")
        rc, out, err = lauf([liedlauf, gut, "-t", "30", "-o", "/dev/full"])
        zeile(row, rc, err)

    # mp3wandler has no failure but bad input: every row ends with 0, says
    # nothing, and does not hang.
    mp3 = None
    if shutil.which("lame"):
        wav = os.path.join(tmp, "ton.wav")
        import wave
        w = wave.open(wav, "wb")
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(44100)
        w.writeframes(b"".join(struct.pack("<hh", (i * 37) % 20000 - 10000, 0)
                               for i in range(44100)))
        w.close()
        mp3 = os.path.join(tmp, "ton.mp3")
        subprocess.run(["lame", "--quiet", wav, mp3], check=True)
    else:
        print("kein lame: mp3wandler nur mit Eingaben ohne Frames")
    zufall = os.path.join(tmp, "zufall.bin")
    with open(zufall, "wb") as f:
        f.write(os.urandom(200000))
    zeilen = [
        ("Eingabe ein Ordner", [], tmp, None),
        ("Zufall", ["-r", "48000"], zufall, None),
        ("Ausgabe voll", ["-r", "22050"], mp3 or zufall, "/dev/full"),
    ]
    if mp3:
        mitten = os.path.join(tmp, "mitten.mp3")
        with open(mp3, "rb") as f:
            ton = f.read()
        with open(mitten, "wb") as f:
            f.write(ton[:len(ton) // 2] + os.urandom(100000) + ton[len(ton) // 2:])
        zeilen += [("negative Rate", ["-r", "-5"], mp3, None),
                   ("Rate ohne Zahl", ["--rate", "abc"], mp3, None),
                   ("Rate zu hoch", ["-r", "2147483647"], mp3, None),
                   ("Muell mitten im Strom", ["-r", "48000"], mitten, None)]
    for name, args, ein, ziel in zeilen:
        fd = os.open(ein, os.O_RDONLY)
        argv = [mp3wandler] + args
        if ziel:
            with open(ziel, "wb") as z:
                p = subprocess.run(argv, stdin=fd, stdout=z, stderr=subprocess.PIPE, timeout=60)
            rc, err = p.returncode, p.stderr.decode()
        else:
            rc, _, err = lauf(argv, stdin=fd)
        os.close(fd)
        zeile((name, None, 0, ""), rc, err)


class Anzeige:
    def __init__(self, tiefe=24):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0",
                                      "800x600x%d" % tiefe,
                                      "-nolisten", "tcp"], pass_fds=(w,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        nummer, ende = b"", time.time() + 20
        while not nummer.endswith(b"\n") and time.time() < ende:
            teil = os.read(r, 16)
            if not teil:
                break
            nummer += teil
        os.close(r)
        self.name = ":" + nummer.decode().strip()

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def dienst_prozesse(marke):
    """Processes whose environment holds the given TMPDIR."""
    gefunden = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if ("TMPDIR=" + marke).encode() in f.read().split(b"\0"):
                    gefunden.append(int(pid))
        except OSError:
            pass
    return gefunden


def emu(prog, roms, tmp):
    if not shutil.which("Xvfb"):
        print("uebersprungen: kein Xvfb")
        sys.exit(77)
    anz = Anzeige()
    arm = None
    try:
        env = {"DISPLAY": anz.name, "SDL_AUDIODRIVER": "dummy", "TALVIREN_SHOT_AFTER": "170"}
        # Scale 1: the window fits the small display, which asks for no word.
        base = [prog, "--roms", roms, "--no-audio", "--scale", "1"]
        # The --run list goes through the same loading as dropped files: every
        # bad file gets its own line, an invalid program file only one, and
        # the emulator runs on.
        gross = os.path.join(tmp, "gross.tal")   # above what a file size may be
        with open(gross, "wb") as f:
            f.write(b"TAL\x01\x00\x08\x00\x00" + bytes(4) + struct.pack("<I", 16))
            f.truncate(2 ** 31 + 100)
        falsch = os.path.join(tmp, "falsch.tal")
        with open(falsch, "wb") as f:
            f.write(b"TAL\x02" + bytes(12))
        rc, _, err = lauf(base + ["--no-dienst", "--run", gross, "--run", falsch,
                                  "--run", "/gibt/es/nicht.mod", "--run", "/gibt/es/nicht.img"],
                          env=env, cwd=tmp)
        geladen = [z for z in err.splitlines(True) if not z.startswith("Hotkeys: ")]
        zeile(("Laden aus der Liste", None, 0,
               "Modul '/gibt/es/nicht.mod' nicht lesbar\n"
               "Image '/gibt/es/nicht.img' nicht lesbar\n"
               "'%s' konnte nicht geladen werden\n"
               "'%s' ist keine gueltige TAL-Datei\n" % (gross, falsch)), rc, "".join(geladen))
        os.unlink(gross)
        # A window the system cannot draw into (no renderer for an 8-bit
        # display; too large a window is taken down to one that fits):
        # message and code 1; with the service already started, its watchdog
        # ends it and cleans up within 2 s.
        arm = Anzeige(8)
        env = dict(env, DISPLAY=arm.name)
        kein = "Renderer: Couldn't find matching render driver\n"
        rc, _, err = lauf(base + ["--no-dienst"], env=env, cwd=tmp)
        zeile(("Fenster ohne Dienst", None, 1, kein), rc, err)
        dtmp = os.path.join(tmp, "dtmp") + "/"
        os.makedirs(dtmp)
        env2 = dict(env, TMPDIR=dtmp)
        rc, _, err = lauf(base + ["--ordner", os.path.join(tmp, "sd"),
                                  "--ablage-port", "0"], env=env2, cwd=tmp)
        pruefe(rc == 1 and err.endswith("\n" + kein),
               "Fenster mit Dienst: %r %r" % (rc, err))
        ende = time.time() + 2
        while dienst_prozesse(dtmp) and time.time() < ende:
            time.sleep(0.05)
        pruefe(not dienst_prozesse(dtmp), "Dienst lebt 2 s nach dem Ende noch")
        reste = [n for n in os.listdir(dtmp) if not n.endswith(".log")]
        pruefe(reste == [], "Reste im Temp-Ordner: %s" % reste)
    finally:
        anz.stop()
        if arm:
            arm.stop()


def main():
    art = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        if art == "werkzeuge":
            werkzeuge(sys.argv[2], sys.argv[3], tmp)
        else:
            emu(sys.argv[2], sys.argv[3], tmp)
    print("%d Fehler" % len(fehler))
    sys.exit(1 if fehler else 0)


main()
