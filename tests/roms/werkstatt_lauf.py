#!/usr/bin/env python3
"""Pictures, printing, weather and news end to end through talviren-lauf
--dienst: the real kernel and werkstatt.rom, the real service with the real
bildwandler, the network sources pointed at fake servers on 127.0.0.1; the
commands typed at the prompt, the frame read back from the runner's PNG and
the screen from its text file.

    werkstatt_lauf.py TALVIREN_LAUF ROM_DIR BILDWANDLER PROJEKT RUF_TAL [PYTHON]

RUF_TAL is the test program of the calls (werkstatt_ruf.s). PYTHON is the
interpreter the service runs with (one that has reportlab for
DRUCKE; without one the printing case is skipped with a message)."""
import math
import os
import re
import socket
import subprocess
import sys
import time

LAUF, ROMS, BILDWANDLER, PROJEKT, RUF_TAL = (os.path.abspath(a) for a in sys.argv[1:6])
PYTHON = sys.argv[6] if len(sys.argv) > 6 else ""
for ordner in ("dienst", "tests/dienst", "tests/frontend"):
    sys.path.insert(0, os.path.join(PROJEKT, ordner))
import bild  # noqa: E402  (the service's own BMP reader)
from png_lesen import png_pixel  # noqa: E402
from quellen import ORT, WETTER, Quellen, json_antwort, ppm  # noqa: E402
import faelle  # noqa: E402  (the frame of the cases)
from faelle import erwarte  # noqa: E402


def lauf(ordner, text, bilder=None, png=None, dienst=True, env=None, echtzeit=False, mehr=()):
    """Runs the runner typing text; returns the text screen."""
    aus = os.path.join(ordner, "schirm.txt")
    if bilder is None:
        bilder = 150 + 2 * len(text) + 400
    argv = [LAUF, "--roms", ROMS, "--bilder", str(bilder), "--tippe", text.replace("\n", "\\n"),
            "--text", aus] + (["--echtzeit"] if echtzeit else []) + list(mehr)
    if dienst:
        argv += ["--dienst", "--ordner", ordner]
    if png:
        argv += ["--png", png]
    umgebung = dict(os.environ)
    umgebung["TALVIREN_BILDWANDLER"] = BILDWANDLER
    if PYTHON:
        umgebung["TALVIREN_PYTHON"] = PYTHON
    umgebung.update(env or {})
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=180,
                       env=umgebung)
    if r.returncode != 0:
        raise AssertionError("talviren-lauf endete mit %d: %s" % (r.returncode, r.stderr.decode()))
    with open(aus, encoding="utf-8") as f:
        return f.read()


# ------------------------------------------------------------ images

def bmp_schirm(bmp_pfad, stufen):
    """bildwandler's BMP shown the way the machine shows a picture: in the
    middle of a black 320 x 240 frame, each pixel two screen pixels wide;
    with stufen the palette in the machine's 4 bits per colour."""
    with open(bmp_pfad, "rb") as f:
        breite, hoehe, palette, reihen = bild.bmp_lesen(f.read())
    if stufen:
        palette = [tuple((k * 15 + 127) // 255 * 17 for k in p) for p in palette]
    palette = [r << 16 | g << 8 | b for r, g, b in palette]
    x0, y0 = (320 - breite) // 2, (240 - hoehe) // 2
    schirm = [[0] * 640 for _ in range(240)]
    for y, r in enumerate(reihen):
        for x, i in enumerate(r):
            schirm[y0 + y][2 * (x0 + x)] = schirm[y0 + y][2 * (x0 + x) + 1] = palette[i]
    return schirm


def psnr(a, b):
    summe = n = 0
    for ra, rb in zip(a, b):
        for pa, pb in zip(ra, rb):
            for k in (16, 8, 0):
                summe += ((pa >> k & 255) - (pb >> k & 255)) ** 2
                n += 1
    return float("inf") if summe == 0 else 10 * math.log10(255 * 255 * n / summe)


def farben_von(reihen):
    return {p for r in reihen for p in r}


# ------------------------------------------------------------ fake sources

def haengt(handler):
    """Announces an answer and sends nothing more for longer than the
    service waits."""
    handler.send_response(200)
    handler.send_header("Content-Length", "1000")
    handler.end_headers()
    handler.wfile.write(b"{")
    handler.wfile.flush()
    time.sleep(14)


def quellen_env(q):
    """The service's sources pointed at the fake server q."""
    return {"TALVIREN_ORTE_URL": q.url + "/orte", "TALVIREN_WETTER_URL": q.url + "/wetter",
            "TALVIREN_NACHRICHTEN_URL": q.url + "/feed"}


def freier_port():
    """A port on 127.0.0.1 where nothing listens."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def feed(n):
    """An RSS feed of n items: each a title, a line of text and a date."""
    teile = ['<?xml version="1.0" encoding="utf-8"?><rss version="2.0"><channel>'
             "<title>Testnachrichten</title>"]
    for i in range(1, n + 1):
        teile.append("<item><title>Meldung %d: Brücke über die Fulda</title>"
                     "<description>Text %d der Meldung.</description>"
                     "<pubDate>Mon, 21 Dec 2026 08:%02d:00 +0100</pubDate></item>" % (i, i, i))
    teile.append("</channel></rss>")
    return "".join(teile).encode("utf-8")


# ------------------------------------------------------------ the cases

def fall_bild(ordner):
    files = os.path.join(ordner, "files")
    quelle = os.path.join(ordner, "quelle.ppm")
    with open(quelle, "wb") as f:
        f.write(ppm(400, 300, lambda x, y: (x * 255 // 399, y * 255 // 299, (x * y // 97) & 255)))
    foto = os.path.join(files, "Foto ä.jpg")
    subprocess.run([BILDWANDLER, "jpg", quelle, foto], check=True, capture_output=True)
    png = os.path.join(ordner, "bild.png")
    s = lauf(ordner, 'bild "Foto ä.jpg"\n', png=png)
    ref = os.path.join(ordner, "ref.bmp")
    subprocess.run([BILDWANDLER, "bmp", foto, ref, "--erste", "16", "--farben", "240",
                    "--breite", "320", "--hoehe", "240"], check=True, capture_output=True)
    breite, hoehe, schirm = png_pixel(png)
    erwarte((breite, hoehe) == (640, 240), "Bildgroesse %dx%d" % (breite, hoehe))
    wert = psnr(schirm, bmp_schirm(ref, False))
    print("BILD: PSNR gegen das BMP von bildwandler %.2f dB" % wert)
    erwarte(wert >= 30, "PSNR %.2f dB < 30 dB" % wert, s)
    # In the machine's 12-bit colours the frame is the BMP exactly.
    erwarte(schirm == bmp_schirm(ref, True), "Bild weicht vom BMP in 12-Bit-Farben ab")

    # A small picture in 4 colours sits in the middle of black.
    with open(os.path.join(files, "klein.ppm"), "wb") as f:
        f.write(ppm(10, 6, lambda x, y: (255, 0, 0) if x < 5 else (0, 0, 255)))
    s = lauf(ordner, 'bild klein.ppm 4\n', png=png)
    _, _, schirm = png_pixel(png)
    erwarte(farben_von(schirm) == {0, 0xFF0000, 0x0000FF}, "kleines Bild: Farben", s)
    erwarte(schirm[117][310] == 0xFF0000 and schirm[122][329] == 0x0000FF
            and schirm[116][310] == 0 and schirm[117][309] == 0,
            "kleines Bild in der Mitte")


def fall_bild_zurueck(ordner):
    """A key ends the picture: the text screen is as it was, the picture
    memory as it was (kept in SD-RAM meanwhile)."""
    files = os.path.join(ordner, "files")
    with open(os.path.join(ordner, "q.ppm"), "wb") as f:
        f.write(ppm(64, 48, lambda x, y: (x * 4, y * 5, 128)))
    subprocess.run([BILDWANDLER, "jpg", os.path.join(ordner, "q.ppm"),
                    os.path.join(files, "foto.jpg")], check=True, capture_output=True)
    muster = bytes((i * 7 + (i >> 8)) & 255 for i in range(76800))
    with open(os.path.join(files, "muster.bin"), "wb") as f:
        f.write(muster)
    vorher = 'lade "muster.bin" 2:0000\nbild "foto.jpg"\n'
    png = os.path.join(ordner, "bild.png")
    s1 = lauf(ordner, vorher, png=png)
    _, _, schirm = png_pixel(png)
    erwarte(len(farben_von(schirm)) > 16, "das Bild erscheint", s1)
    # Escape ends the picture (and empties the input line after it).
    s2 = lauf(ordner, vorher + "\\e" * 60 + "zeige 2:0000\nzeige 3:2b80\n", png=png)
    _, _, schirm = png_pixel(png)
    zeilen1 = s1.rstrip("\n").splitlines()
    erwarte(s2.splitlines()[:len(zeilen1)] == zeilen1, "der Textschirm wie vorher",
            s1 + "\n----\n" + s2)
    erwarte(len(farben_von(schirm)) <= 16, "nach der Taste wieder der Textschirm", s2)
    for adresse, versatz in (("02:0000", 0), ("03:2B80", 0x12B80)):
        reihe = [z for z in s2.splitlines() if z.startswith(adresse + "  ")]
        erwarte(reihe and bytes(int(b, 16) for b in reihe[0][9:57].split())
                == muster[versatz:versatz + 16], "Speicher bei %s wie vorher" % adresse, s2)
    # Without SD-RAM the picture memory cannot be kept, but the picture and
    # the screen come and go the same way.
    s3 = lauf(ordner, 'bild "foto.jpg"\n' + "\\e" * 60 + "uhr\n", png=png, mehr=["--no-sdram"])
    _, _, schirm = png_pixel(png)
    erwarte("Uhr: " in s3 and len(farben_von(schirm)) <= 16, "ohne SD-RAM", s3)


def fall_bild_fehler(ordner):
    files = os.path.join(ordner, "files")
    with open(os.path.join(files, "kein.png"), "wb") as f:
        f.write(b"das ist kein Bild")
    png = os.path.join(ordner, "f.png")
    s = lauf(ordner, 'bild "kein.png"\nbild "fehlt.jpg"\nbild\nbild "a" 1\nbild "a" 241\n'
                     'bild "a" 2 3\n', png=png)
    for t in ("Bild unlesbar (kein Bild, das bildwandler kennt)", "nicht gefunden",
              'Name fehlt: BILD "name" [farben]', "Farben: eine Zahl von 2 bis 240",
              "Unerwartete Angabe am Ende der Zeile."):
        erwarte(t in s, t, s)
    erwarte(s.count("Farben: eine Zahl") == 2, "1 und 241 Farben abgelehnt", s)
    erwarte(s.rstrip().endswith(">"), "die Eingabe wartet", s)
    _, _, schirm = png_pixel(png)
    erwarte(len(farben_von(schirm)) <= 16, "der Textschirm bleibt", s)
    s = lauf(ordner, 'bild "kein.png"\n', dienst=False)
    erwarte("kein Dienst" in s, "ohne Dienst", s)


def fall_drucke(ordner):
    if not PYTHON:
        print("DRUCKE uebersprungen: kein Python mit reportlab")
        return
    files = os.path.join(ordner, "files")
    s = lauf(ordner, 'Grüße an Ärger, Öl, Übel: äöü ß\nuhr\ndrucke\n')
    m = re.search(r"Gedruckt: (druck-\d{8}-\d{6}(-\d+)?\.pdf) auf Laufwerk 3", s)
    erwarte(m, "DRUCKE meldet den Namen", s)
    if not m:
        return
    erwarte(os.listdir(files) == [m.group(1)], "nur das PDF: %s" % os.listdir(files))
    r = subprocess.run(["pdftotext", "-layout", "-enc", "UTF-8", os.path.join(files, m.group(1)), "-"],
                       capture_output=True, check=True)
    # The screen up to the command itself; pdftotext may merge blanks.
    def rein(zeilen):
        return [" ".join(z.split()) for z in zeilen if z.strip()]
    schirm = s.splitlines()
    bis = schirm.index("> drucke")
    erwarte(rein(r.stdout.decode("utf-8").splitlines()) == rein(schirm[:bis + 1]),
            "PDF-Text = Schirmtext", r.stdout.decode("utf-8") + "\n----\n" + s)
    erwarte("Grüße an Ärger, Öl, Übel: äöü ß" in r.stdout.decode("utf-8"), "Umlaute im PDF")


def fall_wetter(ordner):
    q = Quellen()
    try:
        q.server.antworten.update({"/orte": json_antwort(ORT),
                                   "/wetter": json_antwort(WETTER)})
        s = lauf(ordner, 'wetter Kleinstadt\nwetter "Klein stadt"\n', env=quellen_env(q))
        for t in ("Wetter: Kleinstadt (Hessen, Deutschland)", "Stand 2026-12-21 09:00",
                  "Jetzt: -3,4 °C, leichter Schneefall", "Wind 14 km/h, Luftfeuchte 87 %",
                  "21.12.2026: -6,1 bis 0,4 °C, leichter Schneefall, 2,5 mm",
                  "23.12.2026: 1,5 bis 7,2 °C, leichter Regen, 11,0 mm"):
            erwarte(t in s, t, s)
        erwarte(s.count("Jetzt: -3,4") == 2, "zweimal, auch mit Ort in Anfuehrungszeichen", s)
        faelle = [
            ({"/orte": json_antwort({"results": []})}, {}, "Ort nicht gefunden: Kleinstadt"),
            ({"/wetter": json_antwort({"current": 5})}, {}, "Wetterdienst antwortet Unsinn"),
            ({"/wetter": (200, b"<html>", {})}, {}, "Wetterdienst antwortet Unsinn"),
            ({"/wetter": (500, b"kaputt", {})}, {}, "Wetterdienst antwortet mit Fehler 500"),
            ({}, {"TALVIREN_ORTE_URL": "http://127.0.0.1:%d/orte" % freier_port()},
             "Ortsuche nicht erreichbar"),
        ]
        for antworten, env, text in faelle:
            q.server.antworten.update({"/orte": json_antwort(ORT),
                                       "/wetter": json_antwort(WETTER)})
            q.server.antworten.update(antworten)
            s = lauf(ordner, "wetter Kleinstadt\n", env=dict(quellen_env(q), **env))
            erwarte(text in s and "Jetzt:" not in s, text, s)
        s = lauf(ordner, "wetter\n", env=quellen_env(q))
        erwarte('Ort fehlt: WETTER "ort"' in s, "WETTER ohne Ort", s)
        # A source that stalls: the service gives up after its own limit
        # (5 s without a byte), which the machine waits for, showing a dot
        # for every second. In real time, as in the emulator: the runner
        # otherwise holds the machine while it waits for an answer. (A
        # loaded machine may run slower than real time: fewer dots then.)
        q.server.antworten["/wetter"] = haengt
        s = lauf(ordner, "wetter Kleinstadt\n", env=quellen_env(q), echtzeit=True, bilder=900)
        erwarte("Wetterdienst antwortet nicht (Zeit abgelaufen)" in s
                and re.search(r"> wetter Kleinstadt\n\.{1,7}\n", s), "haengende Quelle", s)
    finally:
        q.stop()


def fall_nachrichten(ordner):
    q = Quellen()
    try:
        q.server.antworten["/feed"] = (200, feed(12), {})
        # 12 items of 4 lines: a key after every 27 lines.
        s = lauf(ordner, "nachrichten\n", env=quellen_env(q))
        erwarte("Nachrichten: Testnachrichten" in s and "Meldung 1: Brücke über die Fulda" in s,
                "erste Seite", s)
        erwarte(s.rstrip().endswith("-- weiter mit einer Taste, ESC beendet --")
                and "Meldung 12" not in s, "wartet nach der ersten Seite", s)
        s = lauf(ordner, "nachrichten\n  ", env=quellen_env(q))
        erwarte("Meldung 12: Brücke über die Fulda" in s and "Text 12 der Meldung." in s
                and s.rstrip().endswith(">"), "alle Seiten mit zwei Tasten", s)
        s = lauf(ordner, "nachrichten\n\\e", env=quellen_env(q))
        erwarte("Meldung 12" not in s and s.rstrip().endswith(">"), "Escape beendet", s)
        faelle = [((200, b"Unsinn", {}), "", "Nachrichtenquelle antwortet Unsinn"),
                  ((404, b"weg", {}), "", "Nachrichtenquelle antwortet mit Fehler 404"),
                  ((200, b"", {}), "http://127.0.0.1:%d/feed" % freier_port(),
                   "Nachrichtenquelle nicht erreichbar")]
        for antwort, url, text in faelle:
            q.server.antworten["/feed"] = antwort
            env = quellen_env(q)
            if url:
                env["TALVIREN_NACHRICHTEN_URL"] = url
            s = lauf(ordner, "nachrichten\n", env=env)
            erwarte(text in s, text, s)
    finally:
        q.stop()


def fall_rufe(ordner):
    """The calls from a program: results, answers and registers."""
    files = os.path.join(ordner, "files")
    with open(os.path.join(ordner, "q.ppm"), "wb") as f:
        f.write(ppm(80, 60, lambda x, y: (x * 3, y * 4, (x ^ y) * 2)))
    subprocess.run([BILDWANDLER, "jpg", os.path.join(ordner, "q.ppm"),
                    os.path.join(files, "foto.jpg")], check=True, capture_output=True)
    q = Quellen()
    try:
        q.server.antworten.update({"/orte": json_antwort(ORT), "/wetter": json_antwort(WETTER),
                                   "/feed": (200, feed(0), {})})
        png = os.path.join(ordner, "r.png")
        # Without a key the picture stays, in at most 8 colours and black.
        lauf(ordner, "", bilder=400, png=png, env=quellen_env(q), mehr=["--run", RUF_TAL])
        _, _, schirm = png_pixel(png)
        erwarte(3 <= len(farben_von(schirm)) <= 9, "W_BILD in 8 Farben: %d" % len(farben_von(schirm)))
        s = lauf(ordner, "\\e" * 80, bilder=600, png=png, env=quellen_env(q),
                 mehr=["--run", RUF_TAL, "--tippe-bild", "200"])
    finally:
        q.stop()
    zeilen = [r"F FE 1 nicht gefunden", r"L FA 1 Name nicht erlaubt",
              r"W 00 0 Wetter: Kleinstadt \(Hessen, Deutschland\)",
              r"N 00 0 Nachrichten: Testnachrichten", r"B 00 0", r"G F9 1 zu gross"]
    if PYTHON:
        zeilen.append(r"D 00 0 druck-\d{8}-\d{6}(-\d+)?\.pdf")   # -2: two runs in one second
    for z in zeilen:
        erwarte(re.search("^" + z + "$", s, re.M), z, s)
    erwarte("Jetzt: -3,4 °C, leichter Schneefall" in s and "(keine Meldungen)" in s,
            "W_WETTER und W_NACHRICHTEN zeigen ihren Text", s)
    erwarte("Programm beendet." in s and not re.search(r"^. .. .R", s, re.M),
            "Register erhalten, Programm beendet", s)
    _, _, schirm = png_pixel(png)
    erwarte(len(farben_von(schirm)) <= 16, "nach der Taste wieder der Textschirm", s)
    # One PDF from each of the two runs (the text too long printed nothing).
    pdf = [n for n in os.listdir(files) if n.endswith(".pdf")]
    erwarte(len(pdf) == (2 if PYTHON else 0), "ein PDF je Lauf: %s" % os.listdir(files))
    for name in pdf:
        r = subprocess.run(["pdftotext", "-layout", "-enc", "UTF-8", os.path.join(files, name), "-"],
                           capture_output=True, check=True)
        erwarte([z.rstrip() for z in r.stdout.decode("utf-8").splitlines() if z.strip()]
                == ["Programm druckt", "Grüße äöü ÄÖÜ"], "PDF von W_DRUCKE", r.stdout.decode())


faelle.alle((fall_bild, fall_bild_zurueck, fall_bild_fehler, fall_drucke, fall_wetter,
             fall_nachrichten, fall_rufe),
            "werkstatt-lauf-",
            "Bilder, Druck, Wetter, Nachrichten durch talviren-lauf: alle Faelle ok")
