"""WELTOR: the storage page for the drive-3 folder in a browser.

The page lists the folder, hands out files, takes uploads and deletes. It
follows drive 3's name rules (laufwerk.py): what the machine cannot name
cannot be reached here either, nothing hidden is listed or served, and an
upload grows under a hidden temporary name and takes its name only when it
has arrived whole.

Other programs on this computer and web pages in the user's browser must
not reach the folder, so every request has to pass three checks:
  - the Host header names the page's own address (a foreign name is a web
    page that had its name point at this computer);
  - the first level of the path is the page's key, a random text made at
    the start and shown only to the user (in the service's log line that
    announces the page, in the HELP answer and on the emulator's output);
  - a form sent from elsewhere (Origin or Sec-Fetch-Site) is refused.
The page binds to the loopback address unless TALVIREN_ABLAGE_LAN is set.
A connection has a few seconds for each request head and must keep a body
coming; idle ones are closed, and only a bounded number are open at once.
"""

import hmac
import html
import http.server
import os
import re
import secrets
import socket
import sys
import threading
import time
import urllib.parse

import fenster as f
from laufwerk import Fehler, Laufwerk, datum, name_zerlegen

ZEITLIMIT = 5.0           # seconds for a request head, and for idle connections
FORTSCHRITT = 16384       # bytes of a body that must arrive in every ZEITLIMIT
VERBINDUNGEN_MAX = 32     # open connections at once
KOERPER_REST = 65536      # what a form may carry beside the file itself
FORMULAR_MAX = 4096       # a form without a file (delete)
LISTE_MAX = 5000          # entries shown on one page
BLOCK = 65536
ABGELAUFEN = -1.0         # deadline of a connection that has been closed for it
SCHLUESSEL_MUSTER = re.compile(r"^[A-Za-z0-9_-]{16,64}$")
SCHLUESSEL_UMGEBUNG = "TALVIREN_ABLAGE_SCHLUESSEL"

HTTP_STATUS = {
    f.ST_NICHT_GEFUNDEN: 404,
    f.ST_EXISTIERT: 409,
    f.ST_KEIN_PLATZ: 507,
    f.ST_SCHREIBGESCHUETZT: 403,
    f.ST_NAME: 400,
    f.ST_ZU_GROSS: 413,
    f.ST_IST_ORDNER: 409,
    f.ST_KEIN_ORDNER: 409,
    f.ST_NICHT_LEER: 409,
    f.ST_ZU_VIELE: 503,
}

SEITE_CSP = ("default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
             "frame-ancestors 'none'; base-uri 'none'")


def lan_modus():
    return bool(os.environ.get("TALVIREN_ABLAGE_LAN"))


def schluessel_waehlen():
    """The key given by the emulator (so that it can show the address), else
    a new one."""
    s = os.environ.get(SCHLUESSEL_UMGEBUNG, "")
    return s if SCHLUESSEL_MUSTER.match(s) else secrets.token_urlsafe(16)


class Abbruch(Exception):
    """A request that ends with an HTTP status and a message."""

    def __init__(self, status, text, schliessen=True):
        super().__init__(text)
        self.status = status
        self.text = text
        self.schliessen = schliessen


def abbruch_fuer(e):
    return Abbruch(HTTP_STATUS.get(e.status, 500), f.status_text(e.status))


class Verbindungen:
    """The open connections, each with the moment by which its next step
    must be done (None while the handler works on its own time)."""

    def __init__(self):
        self.sperre = threading.Lock()
        self.offen = {}   # socket -> [deadline or None, waiting for a head, since]

    def aufnehmen(self, sock):
        with self.sperre:
            if len(self.offen) >= VERBINDUNGEN_MAX:
                # Make room by closing the connection that has waited longest
                # for a request; when every one is busy, the new one is refused.
                wartend = [(e[2], s) for s, e in self.offen.items() if e[1]]
                if not wartend:
                    return False
                zu(min(wartend, key=lambda x: x[0])[1])
            self.offen[sock] = [time.monotonic() + ZEITLIMIT, True, time.monotonic()]
            return True

    def frist(self, sock, frist, wartend=False):
        """Sets a connection's deadline; False when it has already run out."""
        with self.sperre:
            e = self.offen.get(sock)
            if not e or e[0] == ABGELAUFEN:
                return False
            e[0], e[1] = frist, wartend
            if wartend:
                e[2] = time.monotonic()
            return True

    def weg(self, sock):
        with self.sperre:
            self.offen.pop(sock, None)

    def anzahl(self):
        with self.sperre:
            return len(self.offen)

    def waechter(self):
        while True:
            time.sleep(0.25)
            jetzt = time.monotonic()
            with self.sperre:
                for s, e in self.offen.items():
                    if e[0] is not None and e[0] != ABGELAUFEN and jetzt > e[0]:
                        e[0] = ABGELAUFEN
                        zu(s)


def zu(sock):
    """Ends a connection from outside its thread: its blocked read returns."""
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass


class Koerper:
    """The body of a request, read within its length, with a deadline that
    moves on only while the data keeps coming."""

    def __init__(self, seite, laenge):
        self.seite = seite
        self.rest = laenge
        self.marke = 0
        self.gelesen = 0
        self.weiter()

    def weiter(self):
        s = self.seite
        s.server.verbindungen.frist(s.connection, time.monotonic() + ZEITLIMIT)

    def lesen(self, n=BLOCK):
        if self.rest <= 0:
            return b""
        try:
            b = self.seite.rfile.read1(min(n, self.rest))
        except OSError:
            b = b""
        if not b:
            raise Abbruch(400, "Anfrage unvollstaendig")
        self.rest -= len(b)
        self.gelesen += len(b)
        if self.rest == 0:
            # All there: what follows is the page's own work.
            self.seite.server.verbindungen.frist(self.seite.connection, None)
        elif self.gelesen - self.marke >= FORTSCHRITT:
            self.marke = self.gelesen
            self.weiter()
        return b


class Mehrteilig:
    """A multipart/form-data body read as a stream: parts are handed on in
    pieces, so a large file never sits in memory."""

    def __init__(self, koerper, grenze):
        self.k = koerper
        self.trenner = b"\r\n--" + grenze
        self.puffer = bytearray()
        self.ende = False

    def fuellen(self):
        b = self.k.lesen()
        if not b:
            raise Abbruch(400, "Formular unvollstaendig")
        self.puffer += b

    def anfang(self):
        erster = self.trenner[2:]
        while len(self.puffer) < len(erster) + 2:
            self.fuellen()
        if not self.puffer.startswith(erster):
            raise Abbruch(400, "Formular fehlerhaft")
        del self.puffer[:len(erster)]
        self.nach_trenner()

    def nach_trenner(self):
        while len(self.puffer) < 2:
            self.fuellen()
        if self.puffer[:2] == b"--":
            self.ende = True
        elif self.puffer[:2] != b"\r\n":
            raise Abbruch(400, "Formular fehlerhaft")
        del self.puffer[:2]

    def kopf(self):
        """The headers of the next part as a dict of lower-case names."""
        while True:
            i = self.puffer.find(b"\r\n\r\n")
            if i >= 0:
                break
            if len(self.puffer) > 8192:
                raise Abbruch(400, "Formular fehlerhaft")
            self.fuellen()
        zeilen = bytes(self.puffer[:i]).decode("latin-1").split("\r\n")
        del self.puffer[:i + 4]
        kopf = {}
        for z in zeilen:
            name, _, wert = z.partition(":")
            kopf[name.strip().lower()] = wert.strip()
        return kopf

    def teil(self):
        """Yields the data of the current part in pieces, up to its end."""
        t = self.trenner
        while True:
            i = self.puffer.find(t)
            if i >= 0:
                if i:
                    yield bytes(self.puffer[:i])
                del self.puffer[:i + len(t)]
                self.nach_trenner()
                return
            behalten = len(t) - 1
            if len(self.puffer) > behalten:
                yield bytes(self.puffer[:-behalten])
                del self.puffer[:-behalten]
            self.fuellen()


def parameter(wert):
    """The parameters of a header such as Content-Disposition."""
    teile = {}
    for m in re.finditer(r';\s*([A-Za-z*-]+)=("(?:[^"\\]|\\.)*"|[^;]*)', wert):
        v = m.group(2).strip()
        if v.startswith('"'):
            v = re.sub(r"\\(.)", r"\1", v[1:-1])
        teile[m.group(1).lower()] = v
    return teile


def browser_name(roh):
    """A file name as the browser sends it (UTF-8 in a Latin-1 header) as
    the machine's name, or an Abbruch."""
    try:
        text = roh.encode("latin-1").decode("utf-8")
    except (UnicodeEncodeError, UnicodeDecodeError):
        raise Abbruch(400, "Name nicht erlaubt")
    # Some browsers send the whole path of the file on their side.
    text = re.split(r"[\\/]", text)[-1]
    if not text:
        raise Abbruch(400, "keine Datei gewaehlt")
    try:
        return text.encode("latin-1")
    except UnicodeEncodeError:
        raise Abbruch(400, "Name nicht erlaubt (nur Zeichen, die die Maschine zeigen kann)")


def groesse_text(n):
    if n < 10000:
        return "%d B" % n
    if n < 10000 * 1024:
        return "%d KB" % ((n + 1023) // 1024)
    return "%d MB" % ((n + (1 << 20) - 1) >> 20)


class Seite(http.server.BaseHTTPRequestHandler):
    """One connection to the storage page."""

    protocol_version = "HTTP/1.1"
    server_version = "DAZUD-WELTOR"
    timeout = ZEITLIMIT
    # Keeps header lines and their number bounded as http.client does.

    # --- connection life -------------------------------------------------

    def handle_one_request(self):
        self.server.verbindungen.frist(self.connection, time.monotonic() + ZEITLIMIT, True)
        super().handle_one_request()

    def parse_request(self):
        if not super().parse_request():
            return False
        # A head cut off by the deadline looks complete to the parser.
        return self.server.verbindungen.frist(self.connection, None)

    def log_message(self, format, *args):
        # The key is a secret: it never goes into the log with a request.
        text = (format % args).replace(self.server.ablage.schluessel, "<Schluessel>")
        sys.stderr.write("Ablage: %s - %s\n" % (self.address_string(), text))

    # --- answers ---------------------------------------------------------

    def senden(self, status, inhalt=b"", art="text/html; charset=utf-8", kopf=(), schliessen=False,
               nur_kopf=False):
        self.send_response(status)
        self.send_header("Content-Type", art)
        self.send_header("Content-Length", str(len(inhalt)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("Referrer-Policy", "same-origin")
        self.send_header("X-Content-Type-Options", "nosniff")
        self.send_header("Content-Security-Policy", SEITE_CSP)
        for k, v in kopf:
            self.send_header(k, v)
        if schliessen:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if inhalt and not nur_kopf:
            self.wfile.write(inhalt)

    def fehlerseite(self, e):
        text = html.escape(e.text)
        seite = ("<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"utf-8\">"
                 "<title>WELTOR - Fehler</title></head><body><h1>%d</h1><p>%s</p>"
                 "<p><a href=\"./\">zur&uuml;ck</a></p></body></html>" % (e.status, text))
        self.senden(e.status, seite.encode("utf-8"), schliessen=e.schliessen,
                    nur_kopf=self.command == "HEAD")

    def umleiten(self, ziel):
        self.senden(303, kopf=(("Location", ziel),))

    # --- the checks every request passes --------------------------------

    def pruefen(self):
        """The request's path below the key as a list of levels (raw, still
        percent-encoded), after the Host and key checks."""
        a = self.server.ablage
        hosts = self.headers.get_all("Host") or []
        if len(hosts) != 1 or hosts[0].strip().lower() not in a.hosts(self.connection):
            raise Abbruch(400, "falscher Host: die Seite nur unter ihrer eigenen Adresse aufrufen")
        pfad = self.path.split("?", 1)[0].split("#", 1)[0]
        if not pfad.startswith("/") or any(not 0x21 <= ord(z) <= 0x7E for z in pfad):
            raise Abbruch(400, "Pfad fehlerhaft")
        teile = pfad[1:].split("/")
        if not hmac.compare_digest(teile[0].encode("latin-1"), a.schluessel.encode("ascii")):
            raise Abbruch(403, "Zugang verweigert: die Adresse mit dem Schluessel aus der "
                               "Meldung des Dienstes verwenden")
        if len(teile) == 1:
            return None   # the key without "/": sent to the folder page
        return teile[1:]

    def maschinen_text(self, teile):
        """The levels of the path (percent-encoded UTF-8) as the machine's
        name: Latin-1 bytes joined by "/". Anything else is refused."""
        namen = []
        for t in teile:
            roh = urllib.parse.unquote_to_bytes(t)
            try:
                namen.append(roh.decode("utf-8").encode("latin-1"))
            except (UnicodeDecodeError, UnicodeEncodeError):
                raise Abbruch(400, "Pfad fehlerhaft")
        text = b"/".join(namen)
        if text:
            try:
                name_zerlegen(text)
            except Fehler:
                raise Abbruch(400, "Pfad fehlerhaft")
        return text

    def ziel(self):
        """(machine name, whether the address names a folder) of the request."""
        teile = self.pruefen()
        if teile is None:
            raise Abbruch(301, "")
        ordner = teile[-1] == ""
        if ordner:
            teile = teile[:-1]
        return self.maschinen_text(teile), ordner

    def fremd(self):
        """A form sent by another site (the browser says where it comes from)."""
        herkunft = self.headers.get("Origin")
        if herkunft is not None and herkunft.lower() != "http://" + self.headers["Host"].strip().lower():
            return True
        return self.headers.get("Sec-Fetch-Site", "same-origin") not in ("same-origin", "none")

    def behandeln(self, arbeit):
        try:
            try:
                arbeit()
            except Fehler as e:
                raise abbruch_fuer(e)
        except Abbruch as e:
            if e.status == 301:
                self.senden(301, kopf=(("Location", "/%s/" % self.server.ablage.schluessel),))
            else:
                self.fehlerseite(e)
        except OSError:
            self.close_connection = True

    # --- methods ---------------------------------------------------------

    def do_GET(self):
        self.behandeln(lambda: self.holen(False))

    def do_HEAD(self):
        self.behandeln(lambda: self.holen(True))

    def do_POST(self):
        self.behandeln(self.posten)

    def holen(self, nur_kopf):
        text, ordner = self.ziel()
        lw = Laufwerk(self.server.ablage.wurzel)
        if not text:
            return self.liste(lw, text, nur_kopf)
        try:
            info = lw.info(text)
        except Fehler as e:
            # A link that leads outside is simply not there.
            raise Abbruch(404 if e.status == f.ST_NAME else HTTP_STATUS.get(e.status, 500),
                          f.status_text(f.ST_NICHT_GEFUNDEN if e.status == f.ST_NAME else e.status))
        if info.art == f.ART_ORDNER:
            if not ordner:
                return self.umleiten(self.path.split("?")[0].rsplit("/", 1)[-1] + "/")
            return self.liste(lw, text, nur_kopf)
        if ordner:
            raise Abbruch(404, "kein Ordner")
        self.herunterladen(lw, text, nur_kopf)

    def herunterladen(self, lw, text, nur_kopf):
        a = lw.oeffne_lesen(text)
        try:
            name = text.rsplit(b"/", 1)[-1].decode("latin-1")
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(a.groesse))
            self.send_header("Content-Disposition",
                             "attachment; filename*=UTF-8''" + urllib.parse.quote(name, safe=""))
            self.send_header("Cache-Control", "no-store")
            self.send_header("X-Content-Type-Options", "nosniff")
            # Whatever the file holds, it never runs as part of the page.
            self.send_header("Content-Security-Policy", "sandbox; default-src 'none'")
            self.end_headers()
            if nur_kopf:
                return
            pos = 0
            while pos < a.groesse:
                b = lw.lies(a.nummer, pos, min(f.DATEN_GROESSE, a.groesse - pos)).daten
                if not b:
                    # The file became shorter while it was sent: the client
                    # must not take the short copy for the whole file.
                    self.close_connection = True
                    return
                self.wfile.write(b)
                pos += len(b)
        finally:
            lw.alle_schliessen()

    def liste(self, lw, text, nur_kopf):
        ordner = lw.aufloesen(text) if text else lw.echte_wurzel()
        eintraege, ausgelassen = lw.eintraege(ordner)
        name = "Laufwerk 3" + ("/" + text.decode("latin-1") if text else "")
        meldung = ""
        q = urllib.parse.parse_qs(self.path.partition("?")[2], max_num_fields=4)
        for k, wort in (("gespeichert", "gespeichert"), ("geloescht", "gel\u00f6scht")):
            if k in q:
                meldung = "<p class=\"ok\">%s: %s</p>" % (wort, html.escape(q[k][0][:200]))
        zeilen = []
        if text:
            zeilen.append("<tr><td><a href=\"../\">..</a></td><td></td><td></td><td></td></tr>")
        for roh, art, st in eintraege[:LISTE_MAX]:
            n = roh.decode("latin-1")
            ziel = urllib.parse.quote(n, safe="") + ("/" if art == f.ART_ORDNER else "")
            j, mo, t, h, mi, s = datum(st.st_mtime)
            zeilen.append(
                "<tr><td><a href=\"%s\">%s</a></td><td class=\"z\">%s</td><td>%04d-%02d-%02d "
                "%02d:%02d</td><td><form method=\"post\" action=\"%s\">"
                "<input type=\"hidden\" name=\"aktion\" value=\"loeschen\">"
                "<button type=\"submit\">l&ouml;schen</button></form></td></tr>"
                % (ziel, html.escape(n + ("/" if art == f.ART_ORDNER else "")),
                   "" if art == f.ART_ORDNER else groesse_text(st.st_size), j, mo, t, h, mi,
                   ziel.rstrip("/")))
        weitere = ""
        if len(eintraege) > LISTE_MAX:
            weitere += "<p>%d weitere Eintr&auml;ge nicht gezeigt.</p>" % (len(eintraege) - LISTE_MAX)
        if ausgelassen:
            weitere += ("<p>%d Eintr&auml;ge mit Namen, die die Maschine nicht zeigen kann, "
                        "ausgelassen.</p>" % ausgelassen)
        seite = (
            "<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"utf-8\">"
            "<title>WELTOR - %s</title><style>body{font-family:sans-serif;margin:2em}"
            "td{padding:2px 12px}.z{text-align:right}.ok{color:#060}</style></head><body>"
            "<h1>WELTOR - %s</h1>%s<table id=\"liste\">%s</table>%s"
            "<h2>Hochladen</h2><form method=\"post\" enctype=\"multipart/form-data\" "
            "accept-charset=\"utf-8\" action=\"./\"><label><input type=\"checkbox\" "
            "name=\"ersetzen\" value=\"1\"> vorhandene Datei ersetzen</label> "
            "<input type=\"file\" name=\"datei\" id=\"datei\"> "
            "<button type=\"submit\" id=\"hochladen\">hochladen</button></form>"
            "<p>Gr&ouml;&szlig;te Datei: %d MB.</p></body></html>"
            % (html.escape(name), html.escape(name), meldung, "".join(zeilen), weitere,
               f.DATEI_MAX >> 20))
        self.senden(200, seite.encode("utf-8"), nur_kopf=nur_kopf)

    def posten(self):
        text, ordner = self.ziel()
        if self.fremd():
            raise Abbruch(403, "Formular von einer fremden Seite abgelehnt")
        if "Transfer-Encoding" in self.headers:
            raise Abbruch(411, "Laenge der Anfrage fehlt")
        try:
            laenge = int(self.headers.get("Content-Length", ""))
        except ValueError:
            raise Abbruch(411, "Laenge der Anfrage fehlt")
        if laenge < 0:
            raise Abbruch(400, "Laenge der Anfrage fehlerhaft")
        art = self.headers.get("Content-Type", "")
        if art.lower().startswith("multipart/form-data"):
            if not ordner:
                raise Abbruch(400, "hochladen nur in einen Ordner")
            if laenge > f.DATEI_MAX + KOERPER_REST:
                raise Abbruch(413, "zu gross (hoechstens %d MB)" % (f.DATEI_MAX >> 20))
            grenze = parameter(art).get("boundary", "")
            if not 1 <= len(grenze) <= 70:
                raise Abbruch(400, "Formular fehlerhaft")
            return self.hochladen(text, grenze.encode("latin-1"), Koerper(self, laenge))
        if laenge > FORMULAR_MAX:
            raise Abbruch(413, "zu gross")
        roh = Koerper(self, laenge)
        daten = b""
        while roh.rest:
            daten += roh.lesen()
        felder = urllib.parse.parse_qs(daten.decode("latin-1"), max_num_fields=8)
        if felder.get("aktion") != ["loeschen"] or not text:
            raise Abbruch(400, "unbekannte Aktion")
        Laufwerk(self.server.ablage.wurzel).loesche(text)
        self.umleiten(("../" if ordner else "./") + "?geloescht="
                      + urllib.parse.quote(text.rsplit(b"/", 1)[-1].decode("latin-1")))

    def hochladen(self, ordner_text, grenze, koerper):
        a = self.server.ablage
        teile = Mehrteilig(koerper, grenze)
        teile.anfang()
        lw = Laufwerk(a.wurzel)
        a.schreibend_an(lw)
        try:
            ersetzen = False
            fertig = None
            while not teile.ende:
                kopf = teile.kopf()
                p = parameter(kopf.get("content-disposition", ""))
                if p.get("name") == "datei" and "filename" in p:
                    if fertig is not None:
                        raise Abbruch(400, "nur eine Datei auf einmal")
                    name = browser_name(p["filename"])
                    voll = ordner_text + b"/" + name if ordner_text else name
                    nr = lw.oeffne_schreiben(voll, not ersetzen).nummer
                    pos = 0
                    for stueck in teile.teil():
                        pos += lw.schreibe(nr, pos, stueck).menge
                    fertig = (nr, name)
                else:
                    wert = b""
                    for stueck in teile.teil():
                        wert += stueck
                        if len(wert) > 1024:
                            raise Abbruch(400, "Formular fehlerhaft")
                    if p.get("name") == "ersetzen":
                        ersetzen = wert == b"1"
            while koerper.rest:
                koerper.lesen()
            if fertig is None:
                raise Abbruch(400, "keine Datei gewaehlt")
            lw.schliesse(fertig[0])
        except (Fehler, Abbruch):
            # The rest of a well-formed form is taken in, so that the
            # browser sees the message rather than a broken connection.
            try:
                while koerper.rest:
                    koerper.lesen()
            except Abbruch:
                pass
            raise
        finally:
            lw.alle_schliessen()
            a.schreibend_ab(lw)
        self.umleiten("./?gespeichert=" + urllib.parse.quote(fertig[1].decode("latin-1")))


class Ablage:
    """The storage page over one folder: its server, key and address."""

    def __init__(self, wurzel, port, eigene_adresse):
        self.wurzel = wurzel
        self.port = port
        self.eigene_adresse = eigene_adresse
        self.schluessel = schluessel_waehlen()
        self.server = None
        self.sperre = threading.Lock()
        self.schreibend = set()

    def hosts(self, sock):
        """The Host headers under which the page answers: its own address,
        the loopback names and the address this connection came in on."""
        namen = {"127.0.0.1", "localhost", "[::1]", self.eigen}
        try:
            namen.add(sock.getsockname()[0])
        except OSError:
            pass
        erlaubt = set()
        for n in namen:
            n = n.lower()
            if ":" in n and not n.startswith("["):
                n = "[%s]" % n
            erlaubt.add("%s:%d" % (n, self.port))
            if self.port == 80:
                erlaubt.add(n)
        return erlaubt

    def adresse(self):
        if not self.server:
            return None
        host = self.eigen
        if ":" in host:
            host = "[%s]" % host
        return "http://%s:%d/%s/" % (host, self.port, self.schluessel)

    def starten(self):
        """Starts the page; a message when the port cannot be had, else None."""
        # Looked up here: the emulator's launcher may have replaced the class
        # by one that binds to this computer only.
        basis = http.server.ThreadingHTTPServer

        class Server(basis):
            daemon_threads = True
            request_queue_size = 64

            def process_request(self, request, client_address):
                if not self.verbindungen.aufnehmen(request):
                    try:
                        request.sendall(b"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0"
                                        b"\r\nConnection: close\r\n\r\n")
                    except OSError:
                        pass
                    self.shutdown_request(request)
                    return
                super().process_request(request, client_address)

            def process_request_thread(self, request, client_address):
                try:
                    super().process_request_thread(request, client_address)
                finally:
                    self.verbindungen.weg(request)

        try:
            self.server = Server(("" if lan_modus() else "127.0.0.1", self.port), Seite)
        except (OSError, OverflowError, ValueError) as e:
            return "Browser-Ablage auf Port %d nicht moeglich: %s" % (self.port, e)
        self.server.ablage = self
        self.eigen = self.eigene_adresse()
        self.server.verbindungen = Verbindungen()
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.verbindungen.waechter, name="ablage-waechter",
                         daemon=True).start()
        threading.Thread(target=self.server.serve_forever, name="ablage", daemon=True).start()
        return None

    def schreibend_an(self, lw):
        with self.sperre:
            self.schreibend.add(lw)

    def schreibend_ab(self, lw):
        with self.sperre:
            self.schreibend.discard(lw)

    def alle_verwerfen(self):
        """Drops the uploads under way (at the service's end)."""
        with self.sperre:
            for lw in self.schreibend:
                lw.alle_schliessen()
