"""Pictures for the machine: an image in drive 3 turned by bildwandler into
a full screen in the 8-bit bitmap mode.

bildwandler (found through TALVIREN_BILDWANDLER, as the emulator's
bootstrap sets it) makes a palette BMP of at most 320 x 240 pixels whose
colours lie in the palette slots from BILD_ERSTE_FARBE on, so that the
text screen's 16 colours stay as they are. It runs as a subprocess with an
argument vector, a time limit and (where it can be set) a memory limit; its
BMP is checked field by field before anything of it is used. The picture
is placed in the middle of a 320 x 240 frame of slot 0 (black).
"""

import os
import resource
import shutil
import struct
import subprocess
import tempfile

import fenster as f
from laufwerk import Fehler

ZEIT = 20                 # seconds bildwandler may take
QUELLE_MAX = 64 << 20     # bytes of an image file
SPEICHER = 2 << 30        # address space bildwandler may use
BMP_MAX = 1078 + f.BILD_GROESSE + 4 * f.BILDSCHIRM_HOEHE


def fehler(status, text):
    return Fehler(status, text.encode("latin-1", "replace")[:f.TEXT_MAX])


def werkzeug():
    pfad = os.environ.get("TALVIREN_BILDWANDLER") or shutil.which("bildwandler")
    if not pfad or not os.path.isfile(pfad) or not os.access(pfad, os.X_OK):
        raise fehler(f.ST_EA_FEHLER, "Bilder nicht moeglich: bildwandler nicht gefunden "
                                     "(TALVIREN_BILDWANDLER)")
    return pfad


_bereinigt = {}


def mit_pruefwerk(pfad):
    """Whether the tool is a build with address checking, which reserves
    far more address space than any limit would allow."""
    if pfad not in _bereinigt:
        try:
            with open(pfad, "rb") as d:
                inhalt = d.read(64 << 20)
            # The checker's entry point is among the tool's symbols.
            _bereinigt[pfad] = any(z in inhalt for z in (b"__asan_init", b"AddressSanitizer"))
        except OSError:
            _bereinigt[pfad] = False
    return _bereinigt[pfad]


def grenzen_setzen(speicher):
    def setzen():
        resource.setrlimit(resource.RLIMIT_CPU, (ZEIT, ZEIT))
        if speicher:
            resource.setrlimit(resource.RLIMIT_AS, (speicher, speicher))
    return setzen


def bmp_lesen(daten):
    """(width, height, palette of 256 (r, g, b), index rows top down) of a
    BMP as bildwandler writes it; anything else is refused."""
    if len(daten) < 1078 or daten[:2] != b"BM":
        raise ValueError("kein BMP")
    versatz, kopf, breite, hoehe, ebenen, bits, art = struct.unpack_from("<I I i i H H I", daten, 10)
    if kopf != 40 or ebenen != 1 or bits != 8 or art != 0 or versatz < 1078:
        raise ValueError("BMP-Art")
    if not (1 <= breite <= f.BILDSCHIRM_BREITE and 1 <= abs(hoehe) <= f.BILDSCHIRM_HOEHE):
        raise ValueError("BMP-Groesse")
    zeile = (breite + 3) & ~3
    if versatz + zeile * abs(hoehe) > len(daten):
        raise ValueError("BMP zu kurz")
    palette = [(daten[54 + 4 * i + 2], daten[54 + 4 * i + 1], daten[54 + 4 * i]) for i in range(256)]
    reihen = [daten[versatz + y * zeile:versatz + y * zeile + breite] for y in range(abs(hoehe))]
    if hoehe > 0:
        reihen.reverse()
    return breite, abs(hoehe), palette, reihen


class Bild:
    """A converted picture: the frame of BILD_GROESSE index bytes and the
    palette slots it uses."""

    def __init__(self, breite, hoehe, palette, reihen):
        self.breite, self.hoehe = breite, hoehe
        self.palette = palette
        rahmen = bytearray(f.BILD_GROESSE)
        x0 = (f.BILDSCHIRM_BREITE - breite) // 2
        y0 = (f.BILDSCHIRM_HOEHE - hoehe) // 2
        for y, r in enumerate(reihen):
            o = (y0 + y) * f.BILDSCHIRM_BREITE + x0
            rahmen[o:o + breite] = r
        self.rahmen = bytes(rahmen)

    def felder(self):
        """The picture fields as they go into the window at BILDFELDER."""
        b = bytearray(f.BILD_PALETTE - f.BILDFELDER + 512)
        struct.pack_into("<HHBB", b, 0, self.breite, self.hoehe, f.BILD_ERSTE_FARBE,
                         f.BILD_FARBEN_MAX)
        for i, (r, g, bl) in enumerate(self.palette):
            o = f.BILD_PALETTE - f.BILDFELDER + 2 * i
            # As the palette port takes them: green << 4 | blue, then red.
            b[o] = ((g * 15 + 127) // 255) << 4 | (bl * 15 + 127) // 255
            b[o + 1] = (r * 15 + 127) // 255
        return bytes(b)


def umwandeln(quelle, farben):
    """Runs bildwandler on a host file and returns the Bild."""
    try:
        groesse = os.stat(quelle).st_size
    except OSError:
        raise fehler(f.ST_NICHT_GEFUNDEN, "Bild nicht gefunden")
    if groesse > QUELLE_MAX:
        raise fehler(f.ST_ZU_GROSS, "Bild zu gross (hoechstens %d MB)" % (QUELLE_MAX >> 20))
    if farben == 0 or farben > f.BILD_FARBEN_MAX:
        farben = f.BILD_FARBEN_MAX
    if farben < 2:
        raise fehler(f.ST_FELD, "Bild: mindestens 2 Farben")
    wz = werkzeug()
    with tempfile.TemporaryDirectory(prefix="dazud-bild-") as t:
        ziel = os.path.join(t, "bild.bmp")
        argv = [wz, "bmp", quelle, ziel, "--erste", str(f.BILD_ERSTE_FARBE), "--farben",
                str(farben), "--breite", str(f.BILDSCHIRM_BREITE), "--hoehe",
                str(f.BILDSCHIRM_HOEHE)]
        try:
            r = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=ZEIT, cwd=t,
                               preexec_fn=grenzen_setzen(0 if mit_pruefwerk(wz) else SPEICHER))
        except subprocess.TimeoutExpired:
            raise fehler(f.ST_EA_FEHLER, "Bild: bildwandler braucht zu lange")
        except OSError as e:
            raise fehler(f.ST_EA_FEHLER, "Bild: bildwandler startet nicht (%s)" % e.strerror)
        if r.returncode != 0:
            zeile = r.stderr.decode("latin-1", "replace").strip().splitlines()[-1:] or [""]
            if zeile[0] == "CANNOT READ IMAGE":
                raise fehler(f.ST_EA_FEHLER, "Bild unlesbar (kein Bild, das bildwandler kennt)")
            raise fehler(f.ST_EA_FEHLER, "Bild: bildwandler meldet %s"
                         % (zeile[0][:80] or "Code %d" % r.returncode))
        try:
            with open(ziel, "rb") as d:
                daten = d.read(BMP_MAX + 1)
            return Bild(*bmp_lesen(daten))
        except (OSError, ValueError, struct.error):
            raise fehler(f.ST_EA_FEHLER, "Bild: bildwandler lieferte kein brauchbares BMP")
