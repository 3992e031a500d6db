"""Drive 3: the folder "files" in the service folder, as the machine sees it.

Every request of the machine names files in Latin-1; on the host the names
are UTF-8. Every name stays inside the folder: no absolute names, no "." or
".." levels, no NUL or control bytes, no escape through links, and hidden
names (starting with ".") are neither listed nor served nor made. A written
file grows under a hidden temporary name beside its target and takes the
target's name only when it is closed, so an interrupted write never leaves a
half file under the real name and never touches the file it replaces.

The functions here only touch the host's folder; dazud.py moves requests and
answers between them and the window.
"""

import errno
import os
import re
import secrets
import stat
import time
import unicodedata

import fenster as f

# A folder with more entries than this is listed only up to here, so that a
# huge folder costs bounded time and memory.
SUCHE_MAX = 65535
# Temporary files of writes: hidden, so never listed or served, and of a
# shape that no name from the machine can have (names may not start with ".").
TEMP_MUSTER = re.compile(rb"^\.dazud-[0-9a-f]{12}\.neu$")

FEHLER_STATUS = {
    errno.ENOENT: f.ST_NICHT_GEFUNDEN,
    errno.EEXIST: f.ST_EXISTIERT,
    errno.ENOSPC: f.ST_KEIN_PLATZ,
    errno.EDQUOT: f.ST_KEIN_PLATZ,
    errno.EACCES: f.ST_SCHREIBGESCHUETZT,
    errno.EPERM: f.ST_SCHREIBGESCHUETZT,
    errno.EROFS: f.ST_SCHREIBGESCHUETZT,
    errno.EISDIR: f.ST_IST_ORDNER,
    errno.ENOTDIR: f.ST_KEIN_ORDNER,
    errno.ENOTEMPTY: f.ST_NICHT_LEER,
    errno.ENAMETOOLONG: f.ST_NAME,
    errno.EILSEQ: f.ST_NAME,
    errno.ELOOP: f.ST_NAME,
    errno.EFBIG: f.ST_ZU_GROSS,
    errno.EINVAL: f.ST_FELD,
}


class Fehler(Exception):
    """A request that fails with a status, and the text the machine shows
    (the status's own when none is given)."""

    def __init__(self, status, text=b""):
        super().__init__(text.decode("latin-1") if text else f.status_text(status))
        self.status = status
        self.text = text


def os_status(e):
    return FEHLER_STATUS.get(e.errno, f.ST_EA_FEHLER)


class Antwort:
    """What goes back into the window: status, answer fields, text, data."""

    def __init__(self, status=f.ST_OK, text=b""):
        self.status = status
        self.text = text
        self.groesse = 0
        self.menge = 0
        self.nummer = 0
        self.art = 0
        self.datum = (0, 0, 0, 0, 0, 0)
        self.gesamt = 0
        self.ausgelassen = 0
        self.daten = b""
        self.bildfelder = b""     # picture fields (CODE_BILD)


def datum(zeit):
    t = time.localtime(zeit)
    return (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec)


def name_pruefen(teil):
    """One level of a name from the machine, as host bytes (UTF-8)."""
    if not teil or len(teil) > f.NAME_MAX or teil[:1] == b".":
        raise Fehler(f.ST_NAME)
    for b in teil:
        if b < 0x20 or 0x7F <= b <= 0x9F or b in b"/\\":
            raise Fehler(f.ST_NAME)
    return teil.decode("latin-1").encode("utf-8")


def name_zerlegen(text):
    """A name from the machine as a list of host levels."""
    if not text or text[:1] == b"/":
        raise Fehler(f.ST_NAME)
    return [name_pruefen(t) for t in text.split(b"/")]


def maschinen_name(host):
    """A host name as the machine shows it (Latin-1 bytes), or None when the
    machine cannot show it or could not name it back."""
    try:
        text = unicodedata.normalize("NFC", host.decode("utf-8"))
        roh = text.encode("latin-1")
    except (UnicodeDecodeError, UnicodeEncodeError):
        return None
    try:
        if name_pruefen(roh) != text.encode("utf-8"):
            return None
    except Fehler:
        return None
    return roh


def vergleichsform(host):
    return unicodedata.normalize("NFC", host.decode("utf-8", "replace")).casefold()


def muster_regex(muster):
    """A pattern of the machine ("*" any run, "?" one character), case ignored."""
    teile = []
    for z in muster.decode("latin-1"):
        teile.append(".*" if z == "*" else "." if z == "?" else re.escape(z))
    return re.compile("".join(teile), re.IGNORECASE | re.DOTALL)


def nur_lesbar(st):
    return not (st.st_mode & 0o222)


class Datei:
    def __init__(self, fd, schreiben, temp=None, ziel=None, modus=None, neu=False):
        self.fd = fd
        self.schreiben = schreiben
        self.temp = temp
        self.ziel = ziel
        self.modus = modus
        self.neu = neu


class Laufwerk:
    def __init__(self, wurzel):
        self.wurzel = os.fsencode(wurzel)
        self.offen = {}
        self.naechste = 1

    # --- names -----------------------------------------------------------

    def echte_wurzel(self):
        return os.path.realpath(self.wurzel)

    def drinnen(self, pfad, wurzel):
        """Whether a path, with every link followed, stays inside the folder
        and out of hidden names."""
        echt = os.path.realpath(pfad)
        if echt == wurzel:
            return True
        if not echt.startswith(wurzel + b"/"):
            return False
        return not any(t.startswith(b".") for t in echt[len(wurzel) + 1:].split(b"/"))

    def suchen(self, ordner, teil):
        """The entry of a folder that a level names: the exact name, else
        the only one that differs from it in case (or normalisation)."""
        genau = os.path.join(ordner, teil)
        if os.path.lexists(genau):
            return genau
        gesucht = vergleichsform(teil)
        treffer = None
        try:
            with os.scandir(ordner) as it:
                for n, e in enumerate(it):
                    if n >= SUCHE_MAX:
                        break
                    if e.name.startswith(b".") or vergleichsform(e.name) != gesucht:
                        continue
                    if treffer is not None:
                        return genau
                    treffer = e.path
        except OSError:
            return genau
        return treffer or genau

    def aufloesen(self, text, letztes_suchen=True):
        """Host path for a name from the machine; the folders on the way are
        looked up ignoring case, the last level too when letztes_suchen."""
        teile = name_zerlegen(text)
        wurzel = self.echte_wurzel()
        pfad = wurzel
        for i, teil in enumerate(teile):
            if i < len(teile) - 1 or letztes_suchen:
                pfad = self.suchen(pfad, teil)
            else:
                pfad = os.path.join(pfad, teil)
            if os.path.lexists(pfad) and not self.drinnen(pfad, wurzel):
                raise Fehler(f.ST_NAME)
        return pfad

    def eltern_pruefen(self, pfad, schreiben):
        ordner = os.path.dirname(pfad)
        try:
            st = os.stat(ordner)
        except OSError as e:
            raise Fehler(f.ST_NICHT_GEFUNDEN if e.errno == errno.ENOENT else os_status(e))
        if not stat.S_ISDIR(st.st_mode):
            raise Fehler(f.ST_KEIN_ORDNER)
        if schreiben:
            if nur_lesbar(st):
                raise Fehler(f.ST_SCHREIBGESCHUETZT)
            try:
                if os.statvfs(ordner).f_flag & os.ST_RDONLY:
                    raise Fehler(f.ST_SCHREIBGESCHUETZT)
            except OSError:
                pass
        return ordner

    # --- requests --------------------------------------------------------

    def eintraege(self, ordner, muster=None):
        """The entries of a host folder as the machine sees them: sorted,
        folders first, (machine name, ART_..., stat) each, and how many were
        left out because the machine cannot show their names."""
        wurzel = self.echte_wurzel()
        try:
            st = os.stat(ordner)
        except OSError as e:
            raise Fehler(os_status(e))
        if not stat.S_ISDIR(st.st_mode):
            raise Fehler(f.ST_KEIN_ORDNER)
        eintraege, ausgelassen = [], 0
        try:
            with os.scandir(ordner) as it:
                for n, e in enumerate(it):
                    if n >= SUCHE_MAX:
                        break
                    if e.name.startswith(b"."):
                        continue
                    if muster and not muster.fullmatch(
                            unicodedata.normalize("NFC", e.name.decode("utf-8", "replace"))):
                        continue
                    try:
                        if e.is_symlink() and not self.drinnen(e.path, wurzel):
                            continue
                        est = e.stat()
                    except OSError:
                        continue
                    if stat.S_ISDIR(est.st_mode):
                        art = f.ART_ORDNER
                    elif stat.S_ISREG(est.st_mode):
                        art = f.ART_DATEI
                    else:
                        continue
                    roh = maschinen_name(e.name)
                    if roh is None:
                        ausgelassen += 1
                        continue
                    eintraege.append((art != f.ART_ORDNER, roh.decode("latin-1").casefold(), roh,
                                      art, est))
        except OSError as e:
            raise Fehler(os_status(e))
        eintraege.sort()
        return [(roh, art, est) for _, _, roh, art, est in eintraege], ausgelassen

    def liste(self, text, position, menge):
        if position > 0xFFFF or menge > f.EINTRAEGE_MAX:
            raise Fehler(f.ST_FELD)
        wurzel = self.echte_wurzel()
        muster = None
        if not text:
            ordner = wurzel
        else:
            letzte = text.rsplit(b"/", 1)[-1]
            ordner = None
            if b"*" not in letzte and b"?" not in letzte:
                pfad = self.aufloesen(text)
                if os.path.isdir(pfad):
                    ordner = pfad
            if ordner is None:
                if b"/" in text:
                    ordner = self.aufloesen(text.rsplit(b"/", 1)[0])
                else:
                    ordner = wurzel
                name_pruefen(letzte.replace(b"*", b"x").replace(b"?", b"x"))
                muster = muster_regex(letzte)
        eintraege, ausgelassen = self.eintraege(ordner, muster)

        a = Antwort()
        a.gesamt = min(len(eintraege), 0xFFFF)
        a.ausgelassen = min(ausgelassen, 0xFFFF)
        seite = eintraege[position:position + (menge or f.EINTRAEGE_MAX)]
        daten = bytearray(len(seite) * f.EINTRAG_GROESSE)
        for i, (roh, art, est) in enumerate(seite):
            o = i * f.EINTRAG_GROESSE
            groesse = 0 if art == f.ART_ORDNER else min(est.st_size, 0xFFFFFFFF)
            j, mo, t, h, mi, s = datum(est.st_mtime)
            daten[o + f.EINTRAG_ART] = art
            daten[o + f.EINTRAG_NAMENLAENGE] = len(roh)
            daten[o + f.EINTRAG_GROESSE_FELD:o + f.EINTRAG_GROESSE_FELD + 4] = groesse.to_bytes(4, "little")
            daten[o + f.EINTRAG_DATUM:o + f.EINTRAG_DATUM + 7] = bytes(
                [j & 0xFF, j >> 8, mo, t, h, mi, s])
            daten[o + f.EINTRAG_NAME:o + f.EINTRAG_NAME + len(roh)] = roh
        a.menge = len(seite)
        a.daten = bytes(daten)
        return a

    def info(self, text):
        pfad = self.aufloesen(text)
        try:
            st = os.stat(pfad)
        except OSError as e:
            raise Fehler(os_status(e))
        a = Antwort()
        if stat.S_ISDIR(st.st_mode):
            a.art = f.ART_ORDNER
        elif stat.S_ISREG(st.st_mode):
            a.art = f.ART_DATEI
            a.groesse = min(st.st_size, 0xFFFFFFFF)
        else:
            raise Fehler(f.ST_NICHT_GEFUNDEN)
        a.datum = datum(st.st_mtime)
        return a

    def nummer_vergeben(self, datei):
        if len(self.offen) >= f.OFFEN_MAX:
            raise Fehler(f.ST_ZU_VIELE)
        while self.naechste in self.offen:
            self.naechste = self.naechste % 255 + 1
        nr = self.naechste
        self.naechste = nr % 255 + 1
        self.offen[nr] = datei
        return nr

    def oeffne(self, text, modus):
        if modus not in (f.OEFFNE_LESEN, f.OEFFNE_SCHREIBEN, f.OEFFNE_NEU):
            raise Fehler(f.ST_FELD)
        if len(self.offen) >= f.OFFEN_MAX:
            raise Fehler(f.ST_ZU_VIELE)
        if modus == f.OEFFNE_LESEN:
            return self.oeffne_lesen(text)
        return self.oeffne_schreiben(text, modus == f.OEFFNE_NEU)

    def oeffne_lesen(self, text):
        pfad = self.aufloesen(text)
        try:
            fd = os.open(pfad, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
        except OSError as e:
            raise Fehler(os_status(e))
        try:
            st = os.fstat(fd)
            if stat.S_ISDIR(st.st_mode):
                raise Fehler(f.ST_IST_ORDNER)
            if not stat.S_ISREG(st.st_mode):
                raise Fehler(f.ST_NICHT_GEFUNDEN)
            if st.st_size > 0xFFFFFFFF:
                raise Fehler(f.ST_ZU_GROSS)
            a = Antwort()
            a.nummer = self.nummer_vergeben(Datei(fd, False))
            a.groesse = st.st_size
            return a
        except BaseException:
            os.close(fd)
            raise

    def ziel_pruefen(self, ziel, neu):
        """The mode bits the written file takes over, or None for a new name."""
        try:
            st = os.stat(ziel)
        except FileNotFoundError:
            return None
        except OSError as e:
            raise Fehler(os_status(e))
        if stat.S_ISDIR(st.st_mode):
            raise Fehler(f.ST_IST_ORDNER)
        if neu:
            raise Fehler(f.ST_EXISTIERT)
        if not stat.S_ISREG(st.st_mode):
            raise Fehler(f.ST_NAME)
        if nur_lesbar(st):
            raise Fehler(f.ST_SCHREIBGESCHUETZT)
        return stat.S_IMODE(st.st_mode)

    def oeffne_schreiben(self, text, neu):
        ziel = self.aufloesen(text, letztes_suchen=False)
        ordner = self.eltern_pruefen(ziel, True)
        modus = self.ziel_pruefen(ziel, neu)
        temp = os.path.join(ordner, b".dazud-" + secrets.token_hex(6).encode() + b".neu")
        try:
            fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                         0o666)
        except OSError as e:
            raise Fehler(os_status(e))
        datei = Datei(fd, True, temp, ziel, modus, neu)
        try:
            a = Antwort()
            a.nummer = self.nummer_vergeben(datei)
            return a
        except BaseException:
            self.verwerfen(datei)
            raise

    def datei(self, nr):
        d = self.offen.get(nr)
        if d is None:
            raise Fehler(f.ST_NICHT_OFFEN)
        return d

    def lies(self, nr, position, menge):
        d = self.datei(nr)
        if d.schreiben or menge > f.DATEN_GROESSE:
            raise Fehler(f.ST_FELD)
        try:
            daten = os.pread(d.fd, menge, position) if menge else b""
        except OSError as e:
            raise Fehler(os_status(e))
        a = Antwort()
        a.menge = len(daten)
        a.daten = daten
        return a

    def schreibe(self, nr, position, daten):
        d = self.datei(nr)
        if not d.schreiben:
            raise Fehler(f.ST_FELD)
        if position + len(daten) > f.DATEI_MAX:
            raise Fehler(f.ST_ZU_GROSS)
        geschrieben = 0
        try:
            while geschrieben < len(daten):
                geschrieben += os.pwrite(d.fd, daten[geschrieben:], position + geschrieben)
        except OSError as e:
            raise Fehler(os_status(e))
        a = Antwort()
        a.menge = geschrieben
        return a

    def verwerfen(self, d):
        try:
            os.close(d.fd)
        except OSError:
            pass
        if d.schreiben:
            try:
                os.unlink(d.temp)
            except OSError:
                pass

    def schliesse(self, nr):
        d = self.datei(nr)
        del self.offen[nr]
        if not d.schreiben:
            os.close(d.fd)
            return Antwort()
        try:
            try:
                os.fsync(d.fd)
            finally:
                os.close(d.fd)
            d.fd = -1
            # The folder may have changed since the file was opened.
            modus = self.ziel_pruefen(d.ziel, d.neu)
            if modus is not None:
                os.chmod(d.temp, modus)
            os.replace(d.temp, d.ziel)
        except OSError as e:
            self.verwerfen(d)
            raise Fehler(os_status(e))
        except Fehler:
            self.verwerfen(d)
            raise
        try:
            ordner = os.open(os.path.dirname(d.ziel), os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
            try:
                os.fsync(ordner)
            finally:
                os.close(ordner)
        except OSError:
            pass
        return Antwort()

    def verwirf(self, nr):
        self.verwerfen(self.datei(nr))
        del self.offen[nr]
        return Antwort()

    def alle_schliessen(self):
        for d in list(self.offen.values()):
            self.verwerfen(d)
        self.offen.clear()
        return Antwort()

    def loesche(self, text):
        pfad = self.aufloesen(text)
        self.eltern_pruefen(pfad, True)
        try:
            st = os.lstat(pfad)
            if stat.S_ISDIR(st.st_mode):
                os.rmdir(pfad)
            else:
                if stat.S_ISREG(st.st_mode) and nur_lesbar(st):
                    raise Fehler(f.ST_SCHREIBGESCHUETZT)
                os.unlink(pfad)
        except OSError as e:
            raise Fehler(os_status(e))
        return Antwort()

    def umbenenne(self, text):
        if text.count(b"\0") != 1:
            raise Fehler(f.ST_FELD)
        alt_text, neu_text = text.split(b"\0")
        alt = self.aufloesen(alt_text)
        neu = self.aufloesen(neu_text, letztes_suchen=False)
        if not os.path.lexists(alt):
            raise Fehler(f.ST_NICHT_GEFUNDEN)
        self.eltern_pruefen(alt, True)
        self.eltern_pruefen(neu, True)
        if os.path.lexists(neu):
            try:
                gleich = os.path.samefile(alt, neu)
            except OSError:
                gleich = False
            if not gleich:
                raise Fehler(f.ST_EXISTIERT)
        try:
            os.rename(alt, neu)
        except OSError as e:
            raise Fehler(os_status(e))
        return Antwort()

    def ordner(self, text):
        pfad = self.aufloesen(text, letztes_suchen=False)
        self.eltern_pruefen(pfad, True)
        if os.path.lexists(pfad):
            raise Fehler(f.ST_EXISTIERT)
        try:
            os.mkdir(pfad)
        except OSError as e:
            raise Fehler(os_status(e))
        return Antwort()

    def aufraeumen(self):
        """Removes temporary files that an earlier run left behind when it
        was ended in the middle of a write. Returns how many."""
        weg, gesehen = 0, 0
        for ordner, unter, dateien in os.walk(self.wurzel):
            gesehen += len(unter) + len(dateien)
            if gesehen > 10 * SUCHE_MAX:
                break
            unter[:] = [u for u in unter if not u.startswith(b".")]
            for d in dateien:
                if TEMP_MUSTER.match(d):
                    try:
                        os.unlink(os.path.join(ordner, d))
                        weg += 1
                    except OSError:
                        pass
        return weg
