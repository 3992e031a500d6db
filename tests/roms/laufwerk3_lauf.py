#!/usr/bin/env python3
"""Drive 3 end to end through talviren-lauf --dienst: the real kernel, the
real service and Python, typed at the prompt, the screen read back as text.

    laufwerk3_lauf.py TALVIREN_LAUF ROM_DIR

Each case runs the runner once (or a few times on the same service folder)
and looks at the text screen it writes and at the files in the folder."""
import os
import random
import subprocess
import sys
import faelle  # the frame of the cases
from faelle import erwarte

LAUF, ROMS = sys.argv[1], sys.argv[2]


def lauf(ordner, text, bilder=None):
    """Runs the runner typing text; returns the text screen."""
    aus = os.path.join(ordner, "schirm.txt")
    if bilder is None:
        bilder = 150 + 2 * len(text) + 400
    r = subprocess.run([LAUF, "--roms", ROMS, "--dienst", "--ordner", ordner,
                        "--bilder", str(bilder), "--tippe", text.replace("\n", "\\n"),
                        "--text", aus],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if r.returncode != 0:
        raise AssertionError("talviren-lauf endete mit %d: %s" % (r.returncode, r.stderr.decode()))
    with open(aus, encoding="utf-8") as f:
        return f.read()


def hex_zeilen(schirm, adresse):
    """The hex columns of the ZEIGE rows that start at adresse."""
    zeilen = [z for z in schirm.splitlines() if len(z) >= 57 and z[2] == ":" and z[:7] >= adresse]
    return [z[9:57] for z in zeilen]


def fall_speichern_laden_umbenennen(ordner):
    files = os.path.join(ordner, "files")
    # The kernel ROM at $00:E000 is the same in every run: save 256 bytes of it.
    with open(os.path.join(ROMS, "kern.rom"), "rb") as f:
        rom = f.read()[0x2000:0x2100]
    s = lauf(ordner, 'speichere "probe.tal" e000 e0ff\n')
    erwarte("Gespeichert: 256 Bytes von $00:E000 bis $00:E0FF." in s, "SPEICHERE", s)
    with open(os.path.join(files, "probe.tal"), "rb") as f:
        datei = f.read()
    erwarte(datei[:8] == b"TAL\x01\x00\xe0\x00\x00" and datei[16:] == rom, "TAL-Datei von SPEICHERE")

    s = lauf(ordner, 'verzeichnis\n')
    erwarte("       272  probe.tal\n1 Eintrag" in s, "VERZEICHNIS", s)

    s = lauf(ordner, 'lade "probe.tal" 2:3000\nzeige 2:3000\n')
    erwarte("Geladen nach $02:3000, 256 Bytes." in s, "LADE", s)
    gezeigt = "".join(hex_zeilen(s, "02:3000")).split()
    erwarte(bytes(int(b, 16) for b in gezeigt) == rom[:128], "ZEIGE zeigt die geladenen Bytes", s)

    s = lauf(ordner, 'umbenenne "probe.tal" "neu.tal"\nloesche "neu.tal"\nverzeichnis\n')
    erwarte("Umbenannt." in s and "Gelöscht." in s and "0 Einträge" in s, "UMBENENNE, LOESCHE", s)
    erwarte(os.listdir(files) == [], "Laufwerk 3 leer: %s" % os.listdir(files))


def fall_ein_megabyte(ordner):
    files = os.path.join(ordner, "files")
    daten = random.Random(5).randbytes(1 << 20)
    with open(os.path.join(files, "gross.bin"), "wb") as f:
        f.write(daten)
    s = lauf(ordner, 'lade "gross.bin" 10:0000\nspeichere "zurueck.tal" 10:0000 1f:ffff\n', 900)
    erwarte("Geladen nach $10:0000, 1048576 Bytes." in s, "LADE 1 MB", s)
    erwarte("Gespeichert: 1048576 Bytes von $10:0000 bis $1F:FFFF." in s, "SPEICHERE 1 MB", s)
    with open(os.path.join(files, "zurueck.tal"), "rb") as f:
        zurueck = f.read()
    erwarte(zurueck[16:] == daten, "1 MB Byte fuer Byte zurueck")


def fall_deutsche_namen(ordner):
    files = os.path.join(ordner, "files")
    with open(os.path.join(files, "Maße.bin"), "wb") as f:
        f.write(b"abc")
    s = lauf(ordner, 'speichere "Grüße Öl.tal" e000 e00f\nverzeichnis\n'
                     'umbenenne "Maße.bin" "Übermaß.bin"\nlade "Übermaß.bin" 3000\n')
    erwarte("Gespeichert: 16 Bytes" in s, "SPEICHERE mit ü ß Ö", s)
    erwarte("        32  Grüße Öl.tal" in s and "         3  Maße.bin" in s,
            "ä ö ü ß im Verzeichnis", s)
    erwarte("Umbenannt." in s and "Geladen nach $00:3000, 3 Bytes." in s, "Ü ß umbenannt, geladen", s)
    erwarte(sorted(os.listdir(files)) == ["Grüße Öl.tal", "Übermaß.bin"],
            "UTF-8 auf dem Host: %s" % os.listdir(files))


def fall_fehler(ordner):
    files = os.path.join(ordner, "files")
    os.mkdir(os.path.join(files, "ordner"))
    with open(os.path.join(files, "ordner", "drin"), "w") as f:
        f.write("x")
    s = lauf(ordner, 'lade "fehlt.bin" 2000\nlade "../x" 2000\nloesche "ordner"\nlaufwerk\n')
    for t in ('"fehlt.bin": nicht gefunden', '"../x": Name nicht erlaubt',
              '"ordner": Ordner nicht leer', "Laufwerk 3: an"):
        erwarte(t in s, t, s)


faelle.alle((fall_speichern_laden_umbenennen, fall_ein_megabyte, fall_deutsche_namen,
             fall_fehler), "laufwerk3-lauf-", "Laufwerk 3 durch talviren-lauf: alle Faelle ok")
