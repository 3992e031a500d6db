"""The tune index: what the service searches when the machine asks for tunes
by words, and the script that builds one from a folder of .sid files.

The index is a gzip-compressed UTF-8 text file, "HVSC/hvsc_index.tsv.gz" in
the service folder: a header line, then one line per tune with seven fields
separated by tabs (no field holds a tab or a line break):

    path  title  author  released  songs  length  md5

path      the file's place in the collection, "/"-separated, beginning with
          "/" (the collection's files lie in the folder HVSC, or
          HVSC/C64Music, of the service folder)
title, author, released
          the tune's header texts
songs     number of songs, 1-255
length    the songs' playing times in song order, separated by blanks,
          each "m:ss" or "m:ss.mmm"; empty when unknown
md5       32 lower-case hex digits: MD5 of the whole file, as liedlauf
          --info reports it (the same file found elsewhere gets its times)

Build one with:  python3 liedindex.py FOLDER [-o hvsc_index.tsv.gz]
                 [--laengen Songlengths.md5] [--liedlauf PATH]
"""

import argparse
import gzip
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unicodedata
import zlib

KOPF = "path\ttitle\tauthor\treleased\tsongs\tlength\tmd5"
FELDER = 7
GZ_MAX = 32 << 20         # bytes of the compressed index
ENTPACKT_MAX = 128 << 20  # bytes of its text
ZEILE_MAX = 2048          # bytes of one line
EINTRAEGE_MAX = 200000    # tunes in the index
ORDNER_MAX = 20000        # .sid files looked at in drive 3 per search
NAMEN_MAX = 200000        # names of drive 3 passed on the way
KOPF_BYTES = 0x76         # a PSID/RSID header up to the released field
LAENGE = re.compile(r"^(\d{1,4}):(\d{1,2})(?:\.(\d{1,3}))?$")


def falten(text):
    """A text as the search compares it: case and marks ignored, the German
    letters also matching their two-letter forms (ä = ae, ß = ss)."""
    text = unicodedata.normalize("NFC", text).casefold()
    for a, b in (("ä", "ae"), ("ö", "oe"), ("ü", "ue"), ("ß", "ss")):
        text = text.replace(a, b)
    zerlegt = unicodedata.normalize("NFKD", text)
    return "".join(z for z in zerlegt if not unicodedata.combining(z))


def sekunden(laenge):
    """Seconds of one "m:ss[.mmm]" time, rounded up; 0 when unreadable."""
    m = LAENGE.match(laenge)
    if not m:
        return 0
    s = int(m.group(1)) * 60 + int(m.group(2))
    return s + (1 if m.group(3) and int(m.group(3)) else 0)


class IndexFehler(Exception):
    pass


class Eintrag:
    __slots__ = ("pfad", "titel", "autor", "jahr", "lieder", "laengen", "md5", "laufwerk3")

    def __init__(self, pfad, titel, autor, jahr, lieder, laengen, md5, laufwerk3=False):
        self.pfad, self.titel, self.autor, self.jahr = pfad, titel, autor, jahr
        self.lieder, self.laengen, self.md5, self.laufwerk3 = lieder, laengen, md5, laufwerk3

    def laenge(self, lied):
        """Seconds of a song (from 1), 0 when unknown."""
        teile = self.laengen.split()
        return sekunden(teile[lied - 1]) if 1 <= lied <= len(teile) else 0


def zeile_lesen(zeile):
    teile = zeile.split("\t")
    if len(teile) != FELDER or not teile[0].startswith("/"):
        return None
    try:
        lieder = int(teile[4])
    except ValueError:
        return None
    return Eintrag(teile[0], teile[1], teile[2], teile[3], max(1, min(lieder, 255)), teile[5],
                   teile[6].lower())


class Index:
    """The index file, read when first needed and again when it changes.
    Only the lines are kept (with their search keys); a line becomes an
    entry when it is hit."""

    def __init__(self, pfad):
        self.pfad = pfad
        self.stand = None
        self.zeilen = []
        self.schluessel = []
        self.fehler = None

    def laden(self):
        try:
            st = os.stat(self.pfad)
        except OSError:
            self.stand, self.zeilen, self.schluessel, self.fehler = None, [], [], None
            return
        stand = (st.st_size, st.st_mtime_ns)
        if stand == self.stand:
            return
        self.stand, self.zeilen, self.schluessel, self.fehler = stand, [], [], None
        try:
            self.zeilen, self.schluessel = lesen(self.pfad, st.st_size)
        except IndexFehler as e:
            self.fehler = str(e)
            print("DAZUD: Liedindex %s: %s" % (self.pfad, e))

    def suchen(self, woerter):
        self.laden()
        return [zeile_lesen(self.zeilen[i]) for i, s in enumerate(self.schluessel)
                if all(w in s for w in woerter)]

    def eintrag(self, pfad):
        """The entry of a path (case ignored), or None."""
        self.laden()
        gesucht = pfad.casefold()
        for z in self.zeilen:
            if z.split("\t", 1)[0].casefold() == gesucht:
                return zeile_lesen(z)
        return None

    def nach_md5(self, md5):
        self.laden()
        ende = "\t" + md5.lower()
        for z in self.zeilen:
            if z.endswith(ende):
                return zeile_lesen(z)
        return None


def lesen(pfad, groesse):
    """(lines, search keys) of an index file, within the limits."""
    if groesse > GZ_MAX:
        raise IndexFehler("zu gross (%d MB, hoechstens %d)" % (groesse >> 20, GZ_MAX >> 20))
    zeilen, schluessel = [], []
    gelesen = 0
    try:
        with gzip.open(pfad, "rb") as d:
            kopf = d.readline(ZEILE_MAX + 1).rstrip(b"\r\n")
            if kopf.decode("utf-8", "replace") != KOPF:
                raise IndexFehler("Kopfzeile fehlt oder ist falsch")
            while True:
                roh = d.readline(ZEILE_MAX + 1)
                if not roh:
                    break
                gelesen += len(roh)
                if gelesen > ENTPACKT_MAX:
                    raise IndexFehler("entpackt zu gross (mehr als %d MB)" % (ENTPACKT_MAX >> 20))
                if len(roh) > ZEILE_MAX:
                    raise IndexFehler("Zeile %d zu lang" % (len(zeilen) + 2))
                zeile = roh.rstrip(b"\r\n").decode("utf-8", "replace")
                e = zeile_lesen(zeile)
                if e is None:
                    continue
                if len(zeilen) >= EINTRAEGE_MAX:
                    raise IndexFehler("mehr als %d Lieder" % EINTRAEGE_MAX)
                zeilen.append(zeile)
                schluessel.append(falten(e.titel + "\t" + e.autor))
    except (OSError, EOFError, zlib.error) as e:
        raise IndexFehler("unlesbar (%s)" % (getattr(e, "strerror", None) or e))
    return zeilen, schluessel


def kopf_text(roh):
    """A 32-byte header field: up to its first NUL, Windows-1252."""
    roh = roh.split(b"\0", 1)[0]
    return roh.decode("cp1252", "replace")


def sid_kopf(pfad):
    """(title, author, released, songs) of a .sid file's header, or None
    (also for anything but a plain file: a pipe is never waited on)."""
    try:
        fd = os.open(pfad, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        kopf = os.pread(fd, KOPF_BYTES, 0)
    except OSError:
        return None
    finally:
        os.close(fd)
    if len(kopf) < KOPF_BYTES or kopf[:4] not in (b"PSID", b"RSID"):
        return None
    lieder = int.from_bytes(kopf[0x0E:0x10], "big")
    return (kopf_text(kopf[0x16:0x36]), kopf_text(kopf[0x36:0x56]), kopf_text(kopf[0x56:0x76]),
            max(1, min(lieder, 255)))


def laufwerk3_suchen(wurzel, woerter, name_fuer):
    """The .sid files of drive 3 whose header matches all words; `name_fuer`
    turns a host path into the machine's name (None: not reachable)."""
    treffer = []
    gesehen = namen = 0
    echt = os.path.realpath(wurzel)
    for ordner, unter, dateien in os.walk(wurzel):
        namen += len(unter) + len(dateien)
        if namen > NAMEN_MAX:
            return treffer
        unter[:] = sorted(u for u in unter if not u.startswith("."))
        for n in sorted(dateien):
            if n.startswith(".") or not n.lower().endswith(".sid"):
                continue
            gesehen += 1
            if gesehen > ORDNER_MAX:
                return treffer
            pfad = os.path.join(ordner, n)
            # A link that leads out of drive 3 (or into a hidden name) is not read.
            if os.path.islink(pfad):
                ziel = os.path.realpath(pfad)
                if not ziel.startswith(echt + os.sep) or any(
                        t.startswith(".") for t in ziel[len(echt) + 1:].split(os.sep)):
                    continue
            k = sid_kopf(pfad)
            if k is None:
                continue
            if not all(w in falten(k[0] + "\t" + k[1]) for w in woerter):
                continue
            name = name_fuer(pfad)
            if name is not None:
                treffer.append(Eintrag(name, k[0], k[1], k[2], k[3], "", "", True))
    return treffer


# --- building an index -----------------------------------------------------

def laengen_lesen(pfad):
    """md5 -> times from a song length list ("md5=m:ss m:ss ..." lines)."""
    laengen = {}
    with open(pfad, encoding="utf-8", errors="replace") as d:
        for zeile in d:
            zeile = zeile.strip()
            m = re.match(r"^([0-9a-fA-F]{32})=(.*)$", zeile)
            if m:
                zeiten = [t.split("(")[0] for t in m.group(2).split()]
                laengen[m.group(1).lower()] = " ".join(t for t in zeiten if LAENGE.match(t))
    return laengen


def feld(text):
    return re.sub(r"[\t\r\n]+", " ", str(text)).strip()


def bauen(ordner, ausgabe, liedlauf, laengen=None, melden=print):
    """Writes the index of every .sid file below `ordner` (through liedlauf
    --info); returns (tunes, files skipped)."""
    laengen = laengen or {}
    dateien = []
    for o, unter, namen in os.walk(ordner):
        unter.sort()
        dateien += [os.path.join(o, n) for n in sorted(namen) if n.lower().endswith(".sid")]
    ziel_ordner = os.path.dirname(os.path.abspath(ausgabe))
    fd, temp = tempfile.mkstemp(prefix=".liedindex-", suffix=".neu", dir=ziel_ordner)
    os.close(fd)
    zahl = ausgelassen = 0
    letzte = time.monotonic()
    try:
        with gzip.open(temp, "wt", encoding="utf-8", newline="\n") as aus:
            aus.write(KOPF + "\n")
            for i, pfad in enumerate(dateien):
                if time.monotonic() - letzte > 2:
                    melden("liedindex: %d von %d Dateien" % (i, len(dateien)))
                    letzte = time.monotonic()
                try:
                    r = subprocess.run([liedlauf, pfad, "--info"], capture_output=True, timeout=10,
                                       stdin=subprocess.DEVNULL)
                    info = json.loads(r.stdout.decode("utf-8", "replace"))
                except (subprocess.TimeoutExpired, ValueError, OSError):
                    r, info = None, None
                if r is None or r.returncode not in (0, 3) or not isinstance(info, dict):
                    melden("liedindex: %s uebergangen (keine SID-Datei)" % pfad)
                    ausgelassen += 1
                    continue
                weg = "/" + os.path.relpath(pfad, ordner).replace(os.sep, "/")
                md5 = feld(info.get("md5", "")).lower()
                aus.write("\t".join((feld(weg), feld(info.get("title", "")),
                                     feld(info.get("author", "")), feld(info.get("released", "")),
                                     str(int(info.get("songs", 1))), laengen.get(md5, ""), md5))
                          + "\n")
                zahl += 1
        os.replace(temp, ausgabe)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise
    return zahl, ausgelassen


def main(argv=None):
    p = argparse.ArgumentParser(prog="liedindex",
                                description="Baut den Liedindex (hvsc_index.tsv.gz) aus einem "
                                            "Ordner mit .sid-Dateien")
    p.add_argument("ordner", help="Ordner mit den .sid-Dateien (die Wurzel der Sammlung)")
    p.add_argument("-o", "--ausgabe", default="hvsc_index.tsv.gz", help="Indexdatei")
    p.add_argument("--laengen", help="Liste der Liedlaengen (Zeilen md5=m:ss m:ss ...)")
    p.add_argument("--liedlauf", help="liedlauf (sonst TRILLO_LIEDLAUF, neben diesem Skript "
                                      "oder im PATH)")
    a = p.parse_args(argv)
    liedlauf = a.liedlauf or os.environ.get("TRILLO_LIEDLAUF")
    if not liedlauf:
        neben = os.path.join(os.path.dirname(os.path.abspath(__file__)), "liedlauf")
        liedlauf = neben if os.path.isfile(neben) else "liedlauf"
    if not shutil.which(liedlauf):
        print("liedindex: liedlauf nicht gefunden (%s); --liedlauf PFAD angeben" % liedlauf,
              file=sys.stderr)
        return 1
    if not os.path.isdir(a.ordner):
        print("liedindex: %s ist kein Ordner" % a.ordner, file=sys.stderr)
        return 1
    try:
        laengen = laengen_lesen(a.laengen) if a.laengen else {}
        zahl, aus = bauen(a.ordner, a.ausgabe, liedlauf, laengen,
                          lambda t: print(t, file=sys.stderr))
    except OSError as e:
        print("liedindex: %s" % e, file=sys.stderr)
        return 1
    print("liedindex: %d Lieder in %s%s" % (zahl, a.ausgabe,
                                             ", %d Dateien uebergangen" % aus if aus else ""),
          file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
