"""Printing: text from the machine as a PDF file in drive 3.

The PDF is made with reportlab (Debian python3-reportlab) in a monospace
font with the German letters: DejaVu Sans Mono (Debian fonts-dejavu-core)
when it is there (TALVIREN_DRUCK_SCHRIFT names another TrueType file), else
the PDF's own Courier. The file is written under a hidden temporary name
and takes its name druck-JJJJMMTT-HHMMSS.pdf only when it is complete, so a
full disk leaves nothing behind.
"""

import errno
import os
import secrets
import time

import fenster as f
from laufwerk import FEHLER_STATUS, Fehler

SCHRIFTEN = (
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/dejavu/DejaVuSansMono.ttf",
)
TEXT_MAX = f.DATEN_GROESSE
GROESSE = 9.5             # points
ZEILEN_JE_SEITE = 64


def fehler(status, text):
    return Fehler(status, text.encode("latin-1", "replace")[:f.TEXT_MAX])


def bibliothek():
    try:
        from reportlab.lib.pagesizes import A4
        from reportlab.pdfgen import canvas
        return A4, canvas
    except ImportError:
        raise fehler(f.ST_EA_FEHLER, "Drucken nicht moeglich: die PDF-Bibliothek fehlt "
                                     "(Paket python3-reportlab)")


def schrift():
    """The name of the font for the PDF, registered with reportlab."""
    from reportlab.pdfbase import pdfmetrics
    from reportlab.pdfbase.ttfonts import TTFont
    wahl = os.environ.get("TALVIREN_DRUCK_SCHRIFT")
    for pfad in ((wahl,) if wahl else ()) + SCHRIFTEN:
        if pfad and os.path.isfile(pfad):
            try:
                pdfmetrics.registerFont(TTFont("Druckschrift", pfad))
                return "Druckschrift"
            except Exception:   # not a usable TrueType file: take the next
                continue
    return "Courier"


def pdf_schreiben(datei, text, titel):
    A4, canvas = bibliothek()
    name = schrift()
    c = canvas.Canvas(datei, pagesize=A4, pageCompression=1, invariant=1)
    c.setTitle(titel)
    c.setCreator("DAZUD")
    breite, hoehe = A4
    zeilen = text.split("\n")
    if zeilen and zeilen[-1] == "":
        zeilen.pop()
    for anfang in range(0, max(len(zeilen), 1), ZEILEN_JE_SEITE):
        t = c.beginText(48, hoehe - 56)
        t.setFont(name, GROESSE, leading=GROESSE * 1.2)
        for z in zeilen[anfang:anfang + ZEILEN_JE_SEITE]:
            t.textLine(z)
        c.drawText(t)
        c.showPage()
    c.save()


def freier_name(wurzel, jetzt):
    stempel = time.strftime("%Y%m%d-%H%M%S", time.localtime(jetzt))
    for n in range(1, 100):
        name = "druck-%s%s.pdf" % (stempel, "" if n == 1 else "-%d" % n)
        if not os.path.lexists(os.path.join(wurzel, name)):
            return name
    raise fehler(f.ST_EXISTIERT, "Druck: zu viele Drucke in dieser Sekunde")


def drucken(wurzel, roh, jetzt=None):
    """Prints Latin-1 text (lines separated by LF) into drive 3's folder;
    returns the file's name."""
    if len(roh) > TEXT_MAX:
        raise fehler(f.ST_ZU_GROSS, "Druck: Text zu lang")
    text = "".join(z if z == "\n" or z >= " " else " " for z in roh.decode("latin-1"))
    bibliothek()
    wurzel = os.path.realpath(wurzel)
    jetzt = time.time() if jetzt is None else jetzt
    temp = os.path.join(wurzel, ".dazud-%s.neu" % secrets.token_hex(6))
    try:
        fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                     0o666)
    except OSError as e:
        raise fehler(FEHLER_STATUS.get(e.errno, f.ST_EA_FEHLER),
                     "Druck nicht gespeichert: %s" % f.status_text(
                         FEHLER_STATUS.get(e.errno, f.ST_EA_FEHLER)))
    try:
        with os.fdopen(fd, "wb") as datei:
            pdf_schreiben(datei, text, "TALVIREN 816 - Druck")
            datei.flush()
            os.fsync(datei.fileno())
        name = freier_name(wurzel, jetzt)
        # A link, not a rename: an existing file of that name stays.
        os.link(temp, os.path.join(wurzel, name))
        return name
    except OSError as e:
        status = FEHLER_STATUS.get(e.errno, f.ST_EA_FEHLER)
        if e.errno in (errno.ENOSPC, errno.EDQUOT):
            raise fehler(status, "Druck nicht gespeichert: kein Platz auf dem Laufwerk")
        raise fehler(status, "Druck nicht gespeichert: %s" % f.status_text(status))
    finally:
        try:
            os.unlink(temp)
        except OSError:
            pass
