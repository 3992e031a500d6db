#!/usr/bin/env python3
"""Tunes and radio end to end through talviren-lauf --dienst: song.rom's
commands typed at the prompt, the real service with liedlauf, klangwerk and
the MP3 decoder, the machine's WAV and text screen read back.

    lied_lauf.py FALL TALVIREN_LAUF ROM_DIR WERKZEUG_DIR TUNE_DIR

The machine's sound is held against klangwerk's own render of the same song
(frame-wise log-spectral correlation), looked at for gaps and for when it
starts and stops. Skips (exit 77) without the tunes or without numpy."""
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import prozesse  # noqa: E402  (the process table)

try:
    import numpy as np
except ImportError:
    print("numpy fehlt (Debian-Paket python3-numpy): übersprungen")
    sys.exit(77)

FALL, LAUF, ROMS, WERKZEUG, TUNES = sys.argv[1:6]
RATE = 48000
BILD_S = 262 * 1528 / 3 / 8e6          # one frame of the machine in seconds
TIPPE_BILD = 120                       # the runner's first typed frame
fehler = []


def erwarte(bedingung, was):
    if not bedingung:
        fehler.append(was)


def noch_da(gesehen):
    """The command lines of the processes seen that still run (zombies
    aside), given a second to end."""
    return [q.zeile for q in prozesse.noch_da(gesehen, 1.0, zombies=False).values()]


def zeit_der_zeile(text, nr):
    """Seconds of machine time at which the Return of the nr-th line (from
    0) of the typed text reaches the machine: one key every second frame."""
    pos = -1
    for _ in range(nr + 1):
        pos = text.index("\n", pos + 1)
    return (TIPPE_BILD + 2 * pos + 1) * BILD_S


class Lauf:
    """One run of the runner on a service folder of its own."""

    def __init__(self, ordner, text, sekunden, echtzeit=False):
        self.ordner = ordner
        bilder = int((TIPPE_BILD + 2 * len(text)) + sekunden / BILD_S)
        aus_text = os.path.join(ordner, "schirm.txt")
        aus_wav = os.path.join(ordner, "ton.wav")
        a = [LAUF, "--roms", ROMS, "--dienst", "--ordner", ordner, "--bilder", str(bilder),
             "--tippe", text.replace("\n", "\\n"), "--text", aus_text, "--wav", aus_wav]
        if echtzeit:
            a.append("--echtzeit")
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        # the processes it started (the service, the tools), seen while it ran
        self.gesehen = {}
        for versuch in range(2):
            p = subprocess.Popen(a, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
            while p.poll() is None:
                self.gesehen.update(prozesse.nachkommen(p.pid, prozesse.prozesse()))
                time.sleep(0.02 if echtzeit else 0.005)
            out, err = p.communicate()
            self.fehlertext = err.decode("utf-8", "replace")
            # A service that a crowded machine keeps from coming up in time
            # (exit 2) is the bring-up's matter, not the music's: once more.
            if p.returncode != 2 or versuch:
                break
            print("Dienst kam nicht hoch, zweiter Versuch: " + self.fehlertext.strip())
        if p.returncode != 0:
            raise AssertionError("talviren-lauf endete mit %d: %s" % (p.returncode, self.fehlertext))
        with open(aus_text, encoding="utf-8") as f:
            self.schirm = f.read()
        with wave.open(aus_wav) as w:
            d = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, 2)
        self.links = d[:, 0].astype(np.float64)
        self.rechts = d[:, 1].astype(np.float64)
        self.reste = noch_da(self.gesehen)

    def zeile0(self):
        return self.schirm.split("\n")[0]


def referenz(tune, lied, sekunden):
    """klangwerk's own render of the song at 48 kHz, mono."""
    ll = subprocess.Popen([os.path.join(WERKZEUG, "liedlauf"), tune, "-s", str(lied),
                           "-t", str(sekunden)], stdout=subprocess.PIPE)
    kw = subprocess.run([os.path.join(WERKZEUG, "klangwerk"), "-r", str(RATE), "--s16"],
                        stdin=ll.stdout, stdout=subprocess.PIPE, check=True)
    ll.stdout.close()
    ll.wait()
    return np.frombuffer(kw.stdout, dtype="<i2").astype(np.float64)


def huelle(x, n=480):
    k = len(x) // n
    return np.abs(x[:k * n]).reshape(k, n).mean(axis=1)


def versatz(m, r):
    """Where the reference's first sample lies in the machine's sound: the
    best match of the 10 ms envelopes over the first 1.5 s, then to the sample
    by the cross product over the first second around it."""
    hm, hr = huelle(m), huelle(r)[:150]
    if len(hm) <= len(hr) or hr.std() == 0:
        return None
    gut, beste = -2.0, 0
    for i in range(len(hm) - len(hr)):
        a = hm[i:i + len(hr)]
        if a.std() > 0:
            c = np.corrcoef(a, hr)[0, 1]
            if c > gut:
                gut, beste = c, i
    stueck = r[:RATE]
    von = max(0, beste * 480 - 480)
    bis = min(beste * 480 + 480, len(m) - len(stueck))
    if bis <= von:
        return beste * 480
    werte = [np.dot(m[j:j + len(stueck)], stueck) for j in range(von, bis)]
    return von + int(np.argmax(werte))


def spektral_korrelation(m, r, n=2048, schritt=1024):
    """Mean over the frames with sound of the correlation between the
    machine's and the reference's log power spectra (to 14 kHz, below the
    ring's 15.6 kHz limit)."""
    fenster = np.hanning(n)
    bins = int(14000 * n / RATE)
    paare = []
    for i in range(0, min(len(m), len(r)) - n, schritt):
        a = np.abs(np.fft.rfft(m[i:i + n] * fenster))[:bins] ** 2
        b = np.abs(np.fft.rfft(r[i:i + n] * fenster))[:bins] ** 2
        paare.append((a, b))
    if not paare:
        return 0.0
    emax = max(b.sum() for _, b in paare)
    werte = []
    for a, b in paare:
        if b.sum() < emax * 1e-4:
            continue
        boden = b.max() * 1e-7 + 1e-9
        werte.append(np.corrcoef(np.log10(a + boden), np.log10(b + boden))[0, 1])
    return float(np.mean(werte)) if werte else 0.0


def luecken(m, r, o):
    """Starts (seconds after o) of 20 ms stretches where the machine is
    silent while the reference sounds."""
    n, schritt = RATE // 50, RATE // 200
    ende = min(len(r), len(m) - o)
    gefunden = []
    for i in range(0, ende - n, schritt):
        if np.abs(m[o + i:o + i + n]).max() < 2 and np.abs(r[i:i + n]).max() > 50:
            gefunden.append(i / RATE)
    return gefunden


def pruefe_klang(name, lauf, tune, lied, sekunden, befehl_s, von_s=0.0, bis_s=None):
    """The machine's sound (from von_s to bis_s of the run) against the
    reference: correlation, no gap, a start within 0.5 s of the command.
    Returns the offset in samples."""
    r = referenz(tune, lied, sekunden)
    von = int(von_s * RATE)
    bis = int(bis_s * RATE) if bis_s else len(lauf.links)
    m = lauf.links[von:bis]
    o = versatz(m, r)
    if o is None:
        erwarte(False, "%s: kein Klang (%s)" % (name, lauf.schirm))
        return None
    r = r[:len(m) - o]
    k = spektral_korrelation(m[o:], r)
    erwarte(k >= 0.9, "%s: Korrelation %.3f < 0.9" % (name, k))
    erwarte(np.array_equal(lauf.links[von:bis], lauf.rechts[von:bis]),
            "%s: links und rechts verschieden" % name)
    l = luecken(m, r, o)
    erwarte(not l, "%s: Stille von 20 ms ab %s s" % (name, l[:5]))
    verzug = o / RATE - (befehl_s - von_s)
    erwarte(0 <= verzug <= 0.5, "%s: Klang %.3f s nach dem Befehl" % (name, verzug))
    print("%s: Korrelation %.3f, Verzug %.3f s" % (name, k, verzug))
    return o


def neuer_ordner():
    ordner = tempfile.mkdtemp(prefix="lied-lauf-")
    files = os.path.join(ordner, "files")
    os.mkdir(files)
    for n in os.listdir(TUNES):
        if n.endswith(".sid"):
            shutil.copy(os.path.join(TUNES, n), files)
    return ordner, files


# --- the cases -------------------------------------------------------------

def fall_klang(ordner, files):
    """Tunes of four players, each as klangwerk renders it; the status line
    while it plays; no tool left afterwards."""
    for tune, lied in (("tutti_frutti.sid", 2), ("drumndrum.sid", 1),
                       ("canon_2sid.sid", 1), ("goto_harmful.sid", 1)):
        text = 'lied "%s" %d 6\n' % (tune, lied)
        lauf = Lauf(ordner, text, 4.5)
        erwarte("Spielt: " in lauf.schirm, "%s: kein 'Spielt:'\n%s" % (tune, lauf.schirm))
        erwarte(" Lied %d/" % lied in lauf.zeile0(), "%s: Statuszeile %r" % (tune, lauf.zeile0()))
        pruefe_klang(tune, lauf, os.path.join(files, tune), lied, 6, zeit_der_zeile(text, 0))
        # (the tools themselves are sampled too, but a crowded machine may
        # hide a short one from the sampling; Laufwerk3.MusicEnds... follows
        # them exactly)
        erwarte(lauf.gesehen, "%s: kein Prozess des Laufs gesehen" % tune)
        erwarte(not lauf.reste, "%s: nach dem Lauf blieben %s" % (tune, lauf.reste))


def fall_lieder(ordner, files):
    """Every song of a tune with six can be chosen, one after the other in
    one run (each start ends the song before it)."""
    tune = os.path.join(files, "tutti_frutti.sid")
    text = "".join('lied "tutti_frutti.sid" %d 9\n' % lied + "\n" * 75 for lied in range(1, 7))
    lauf = Lauf(ordner, text, 0.5)
    erwarte(" Lied 6/6 " in lauf.zeile0(), "Statuszeile %r" % lauf.zeile0())
    for lied in range(1, 7):
        t = zeit_der_zeile(text, 76 * (lied - 1))
        ende = zeit_der_zeile(text, 76 * lied) if lied < 6 else None
        pruefe_klang("Lied %d" % lied, lauf, tune, lied, 9, t, t - 0.05, ende)


def fall_stille(ordner, files):
    """STILLE silences within 0.1 s, the status line goes, the tools end."""
    text = 'lied "awakening.sid" 1 30\n' + "\n" * 60 + "stille\n" + "\n" * 5
    lauf = Lauf(ordner, text, 1.0)
    t = zeit_der_zeile(text, 61)
    m = lauf.links
    erwarte(np.abs(m[int((t - 1.0) * RATE):int(t * RATE)]).max() > 100, "kein Klang vor STILLE")
    danach = np.abs(m[int((t + 0.1) * RATE):])
    erwarte(danach.max() == 0, "Klang %.0f noch 0,1 s nach STILLE" % danach.max())
    erwarte("Musik angehalten." in lauf.schirm, "STILLE meldet nichts:\n" + lauf.schirm)
    erwarte(lauf.zeile0().strip() == "" or lauf.zeile0().startswith(">"),
            "Statuszeile nach STILLE: %r" % lauf.zeile0())
    erwarte(not lauf.reste, "nach dem Lauf blieben %s" % lauf.reste)


def fall_ende(ordner, files):
    """A tune that ends by its length: the status line goes, the channels
    stop, the prompt works throughout."""
    text = 'lied "kaesekacker.sid" 1 2\n' + "\n" * 20 + "uhr\n"
    lauf = Lauf(ordner, text, 3.0)
    t = zeit_der_zeile(text, 0)
    erwarte(lauf.zeile0().strip() == "" or lauf.zeile0().startswith(">"),
            "Statuszeile nach dem Ende: %r" % lauf.zeile0())
    erwarte(np.abs(lauf.links[int((t + 2.7) * RATE):]).max() == 0, "Klang nach dem Ende")
    erwarte("> uhr\n" in lauf.schirm and "20" in lauf.schirm.split("> uhr\n")[-1],
            "UHR waehrend des Lieds:\n" + lauf.schirm)


def fall_suche(ordner, files):
    """SUCHE lists hits by title and author words; LIED nr plays one."""
    text = 'suche "frutti"\nlied 1 3 4\n'
    lauf = Lauf(ordner, text, 2.0)
    erwarte("1. Tutti Frutti" in lauf.schirm, "kein Treffer:\n" + lauf.schirm)
    erwarte(" Lied 3/6 " in lauf.zeile0(), "LIED 1: Statuszeile %r" % lauf.zeile0())
    pruefe_klang("LIED nr", lauf, os.path.join(files, "tutti_frutti.sid"), 3, 4,
                 zeit_der_zeile(text, 1))
    lauf = Lauf(ordner, 'suche "gibtsnicht"\nlied 7\n', 0.5)
    erwarte("0 Treffer" in lauf.schirm, "Suche ohne Treffer:\n" + lauf.schirm)


def fall_fehler(ordner, files):
    """Bad tunes and addresses: a message each, the prompt goes on."""
    with open(os.path.join(files, "kaputt.sid"), "wb") as f:
        f.write(b"PSID\x00\x02" + bytes(range(256)) * 3)
    with open(os.path.join(files, "text.sid"), "w") as f:
        f.write("Das ist kein Lied.\n")
    # an RSID tune that needs the C64's BASIC (flags bit 1): liedlauf exit 3
    kopf = bytearray(0x7C)
    kopf[0:4] = b"RSID"
    struct.pack_into(">HHHHHHHI", kopf, 4, 2, 0x7C, 0, 0, 0, 1, 1, 0)
    struct.pack_into(">H", kopf, 0x76, 0x02)
    with open(os.path.join(files, "basic.sid"), "wb") as f:
        f.write(bytes(kopf) + struct.pack("<H", 0x0801) + bytes(64))
    text = ('lied "kaputt.sid"\nlied "text.sid"\nlied "fehlt.sid"\nlied "basic.sid"\n'
            'lied "tutti_frutti.sid" 99\nradio "ftp://127.0.0.1/x"\nlied\nlied "a" b\n'
            "stille\n")
    lauf = Lauf(ordner, text, 0.5)
    s = lauf.schirm
    for t in ('"kaputt.sid": keine SID-Datei', '"text.sid": keine SID-Datei', '"fehlt.sid": ',
              '"basic.sid": RSID-Lied braucht das BASIC', '"tutti_frutti.sid": Lied 99 ',
              '"ftp://127.0.0.1/x": ', "Name fehlt",
              "Lied und Sekunden als Dezimalzahlen angeben.", "Musik angehalten."):
        erwarte(t in s, "fehlt: %s\n%s" % (t, s))
    erwarte("Spielt:" not in s, "ein Fehler spielt:\n" + s)
    erwarte(not lauf.reste, "nach dem Lauf blieben %s" % lauf.reste)


# --- radio: a local server with an MP3 made by lame ---------------------

def mp3_machen(ordner):
    """Four seconds of notes that change every quarter second (so that the
    spectra tell the frames apart), as a 128 kbit/s MP3."""
    rate = 44100
    t = np.arange(rate // 4) / rate
    stuecke = []
    for i in range(16):
        f = 220 * 2 ** ((i * 5 % 24) / 12)
        ton = sum(np.sin(2 * np.pi * f * k * t) / k for k in (1, 2, 3, 5))
        stuecke.append(ton * np.exp(-3 * t) * 9000)
    x = np.concatenate(stuecke).astype("<i2")
    roh = os.path.join(ordner, "ton.wav")
    with wave.open(roh, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.repeat(x, 2).tobytes())
    mp3 = os.path.join(ordner, "ton.mp3")
    subprocess.run(["lame", "--silent", "-b", "128", roh, mp3], check=True)
    with open(mp3, "rb") as f:
        return f.read()


def dekodiert(daten):
    """The MP3 decoder's own output for the bytes, mono, at 48 kHz."""
    r = subprocess.run([os.path.join(WERKZEUG, "bin", "mpg123"), "-r", str(RATE)], input=daten,
                       stdout=subprocess.PIPE, check=True)
    d = np.frombuffer(r.stdout, dtype="<i2").reshape(-1, 2).astype(np.float64)
    return (d[:, 0] + d[:, 1]) / 2


class Sender:
    """HTTP on 127.0.0.1 (a port of its own): /strom an endless ICY stream of
    the MP3 with the title "Testtitel eins", /umleitung a redirect to it,
    /abbruch two seconds of it and then a reset connection, /html a web page,
    /nichts a server that never answers."""
    METAINT = 16000

    def __init__(self, mp3):
        self.mp3 = mp3
        self.s = socket.socket()
        self.s.bind(("127.0.0.1", 0))
        self.s.listen(8)
        self.port = self.s.getsockname()[1]
        self.aus = False
        threading.Thread(target=self.annehmen, daemon=True).start()

    def adresse(self, pfad):
        return "http://127.0.0.1:%d%s" % (self.port, pfad)

    def annehmen(self):
        while not self.aus:
            try:
                c, _ = self.s.accept()
            except OSError:
                return
            threading.Thread(target=self.bedienen, args=(c,), daemon=True).start()

    def bedienen(self, c):
        try:
            anfrage = b""
            while b"\r\n\r\n" not in anfrage and len(anfrage) < 8192:
                stueck = c.recv(1024)
                if not stueck:
                    return
                anfrage += stueck
            pfad = anfrage.split(b" ")[1].decode()
            meta = b"icy-metadata: 1" in anfrage.lower()
            if pfad == "/umleitung":
                c.sendall(b"HTTP/1.0 302 Found\r\nLocation: /strom\r\n\r\n")
            elif pfad == "/strom":
                kopf = "ICY 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name: Testsender\r\n"
                if meta:
                    kopf += "icy-metaint: %d\r\n" % self.METAINT
                c.sendall((kopf + "\r\n").encode())
                titel = b"StreamTitle='Testtitel eins';"
                titel += bytes(-len(titel) % 16)
                block = bytes([len(titel) // 16]) + titel
                pos = 0
                while not self.aus:
                    stueck = (self.mp3 * 2)[pos % len(self.mp3):][:self.METAINT]
                    pos += len(stueck)
                    c.sendall(stueck + (block if meta else b""))
            elif pfad == "/abbruch":
                c.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n")
                c.sendall(self.mp3[:len(self.mp3) // 2])
                time.sleep(0.5)
                c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            elif pfad == "/html":
                c.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                          b"<html><body>Kein Radio hier.</body></html>\n" * 50)
            elif pfad == "/nichts":
                while not self.aus and c.recv(1024):
                    pass
        except OSError:
            pass
        finally:
            c.close()

    def ende(self):
        self.aus = True
        self.s.close()


def fall_radio(ordner, files):
    """A stream through a redirect as the decoder decodes it, its ICY title
    on the status line; STILLE ends it."""
    mp3 = mp3_machen(ordner)
    sender = Sender(mp3)
    try:
        text = 'radio "%s"\n' % sender.adresse("/umleitung")
        lauf = Lauf(ordner, text, 5.0)
        erwarte("Spielt: " in lauf.schirm, "RADIO meldet nichts:\n" + lauf.schirm)
        erwarte("Radio: Testtitel eins" in lauf.zeile0(), "Statuszeile %r" % lauf.zeile0())
        r = dekodiert(mp3 * 3)
        m = lauf.links
        o = versatz(m, r)
        if o is None:
            erwarte(False, "Radio: kein Klang")
            return
        k = spektral_korrelation(m[o:], r[:len(m) - o])
        erwarte(k >= 0.9, "Radio: Korrelation %.3f < 0.9" % k)
        l = luecken(m, r[:len(m) - o], o)
        erwarte(not l, "Radio: Stille von 20 ms ab %s s" % l[:5])
        verzug = o / RATE - zeit_der_zeile(text, 0)
        erwarte(0 <= verzug <= 0.5, "Radio: Klang %.3f s nach dem Befehl" % verzug)
        print("Radio: Korrelation %.3f, Verzug %.3f s" % (k, verzug))
        erwarte(not lauf.reste, "nach dem Lauf blieben %s" % lauf.reste)
    finally:
        sender.ende()


def fall_radio_fehler(ordner, files):
    """A stream that breaks off, a web page, a server that never answers:
    each its message on the status line (in real time, as the service's
    limits are real time), the prompt going on."""
    mp3 = mp3_machen(ordner)
    sender = Sender(mp3)
    try:
        for pfad, sekunden, worte in (("/abbruch", 7, "Verbindung abgerissen"),
                                      ("/html", 4, "kein MP3-Strom"),
                                      ("/nichts", 9, "antwortet nicht")):
            text = 'radio "%s"\n' % sender.adresse(pfad) + "\n" * 4 + "uhr\n"
            lauf = Lauf(ordner, text, sekunden, echtzeit=True)
            erwarte(worte in lauf.zeile0() or worte in lauf.schirm,
                    "%s: %r fehlt\n%s" % (pfad, worte, lauf.schirm))
            erwarte("> uhr\n" in lauf.schirm, "%s: die Eingabe steht\n%s" % (pfad, lauf.schirm))
            erwarte(not lauf.reste, "%s: nach dem Lauf blieben %s" % (pfad, lauf.reste))
    finally:
        sender.ende()


FAELLE = {"radio": fall_radio, "radio_fehler": fall_radio_fehler, "klang": fall_klang, "lieder": fall_lieder, "stille": fall_stille,
          "ende": fall_ende, "suche": fall_suche, "fehler": fall_fehler}

if not os.path.isdir(TUNES):
    print("keine Lieder (%s fehlt): übersprungen" % TUNES)
    sys.exit(77)
ordner, files = neuer_ordner()
try:
    FAELLE[FALL](ordner, files)
except (AssertionError, OSError, subprocess.SubprocessError) as e:
    fehler.append("%s: %s" % (FALL, e))
finally:
    shutil.rmtree(ordner, ignore_errors=True)
if fehler:
    for f in fehler:
        print("FEHLER:", f, file=sys.stderr)
    sys.exit(1)
print("Lieder durch talviren-lauf (%s): ok" % FALL)
