"""The storage page WELTOR from the outside: the real service process with a
page on a free port of the loopback address, reached with hostile requests
that must all be refused without a trace, and with a real browser (headless
Chromium through its DevTools protocol) that uploads, lists, downloads and
deletes a file.

Usage: ablage_test.py PROJEKT [PYTHON]
"""
import base64
import hashlib
import http.client
import json
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

PROJEKT = sys.argv[1] if __name__ == "__main__" else os.path.dirname(
    os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PYTHON = sys.argv[2] if __name__ == "__main__" and len(sys.argv) > 2 else sys.executable
DIENST = os.path.join(PROJEKT, "dienst")
sys.dont_write_bytecode = True
sys.path.insert(0, DIENST)
import fenster as f  # noqa: E402


def freier_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


class Seite:
    """The service with its storage page over t/sd/files, and a folder
    beside it that must stay out of reach."""

    def __init__(self, wurzel, env=None):
        self.t = wurzel
        self.files = os.path.join(wurzel, "sd", "files")
        os.makedirs(self.files)
        self.log = os.path.join(wurzel, "dienst.log")
        self.win = os.path.join(wurzel, "fenster.win")
        with open(self.win, "wb") as d:
            d.write(bytes(f.FENSTER_GROESSE))
        self.env = dict(os.environ, **(env or {}))
        self.env.pop("TALVIREN_ABLAGE_SCHLUESSEL", None)
        self.proc = None

    def start(self):
        for _ in range(5):   # another program may take the free port first
            self.port = freier_port()
            with open(self.log, "w") as log:
                self.proc = subprocess.Popen(
                    [PYTHON, "-B", "-u", os.path.join(DIENST, "dazud.py"), "--datei", self.win,
                     "--ordner", os.path.join(self.t, "sd"), "--port", str(self.port)],
                    stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, env=self.env)
            ende = time.monotonic() + 20
            while time.monotonic() < ende:
                m = re.search(r"Browser-Ablage (http://\S+/)\n", self.protokoll())
                if m:
                    self.adresse = m.group(1)
                    self.schluessel = self.adresse.rstrip("/").rsplit("/", 1)[1]
                    return
                if "nicht moeglich" in self.protokoll() or self.proc.poll() is not None:
                    break
                time.sleep(0.02)
            self.stop()
        raise AssertionError("Ablage startet nicht:\n" + self.protokoll())

    def protokoll(self):
        with open(self.log, encoding="utf-8", errors="replace") as d:
            return d.read()

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(10)
        self.proc = None

    def threads(self):
        with open("/proc/%d/status" % self.proc.pid) as d:
            return int(re.search(r"Threads:\s*(\d+)", d.read()).group(1))


def roh(port, daten, warten=5):
    """Sends raw bytes and returns the status of the answer (0: none)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=warten)
    try:
        s.sendall(daten)
        antwort = b""
        while b"\r\n" not in antwort:
            b = s.recv(4096)
            if not b:
                break
            antwort += b
    except (ConnectionResetError, BrokenPipeError, socket.timeout):
        antwort = b""
    finally:
        s.close()
    m = re.match(rb"HTTP/1\.[01] (\d{3})", antwort)
    return int(m.group(1)) if m else 0


def formular(name, inhalt, grenze="----grenze4711", ersetzen=False):
    teile = b""
    if ersetzen:
        teile += (b"--%s\r\nContent-Disposition: form-data; name=\"ersetzen\"\r\n\r\n1\r\n"
                  % grenze.encode())
    teile += (b"--%s\r\nContent-Disposition: form-data; name=\"datei\"; filename=\"%s\"\r\n"
              b"Content-Type: application/octet-stream\r\n\r\n" % (grenze.encode(), name)
              + inhalt + b"\r\n--%s--\r\n" % grenze.encode())
    return teile, "multipart/form-data; boundary=" + grenze


def stand(wurzel):
    """Every file and folder below the test's folder with its contents."""
    r = {}
    for ordner, unter, dateien in os.walk(wurzel):
        for n in unter + dateien:
            p = os.path.join(ordner, n)
            if n in ("dienst.log", "fenster.win"):
                continue
            if os.path.islink(p):
                r[p] = "->" + os.readlink(p)
            elif os.path.isfile(p):
                with open(p, "rb") as d:
                    r[p] = hashlib.sha256(d.read()).hexdigest()
            else:
                r[p] = "ordner"
    return r


class Feindlich(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        t = cls.tmp.name
        cls.s = Seite(t)
        files = cls.s.files
        os.makedirs(os.path.join(files, "unter"))
        for n, inhalt in (("hallo.txt", b"Hallo Laufwerk 3"), ("unter/tief.txt", b"tief"),
                          (".versteckt", b"GEHEIM"), (".dazud-0123456789ab.neu", b"GEHEIM")):
            with open(os.path.join(files, n), "wb") as d:
                d.write(inhalt)
        os.makedirs(os.path.join(t, "geheim"))
        with open(os.path.join(t, "geheim", "geheim.txt"), "wb") as d:
            d.write(b"GEHEIM")
        with open(os.path.join(t, "sd", "neben.txt"), "wb") as d:
            d.write(b"GEHEIM")
        os.symlink(os.path.join(t, "geheim", "geheim.txt"), os.path.join(files, "link.txt"))
        os.symlink(os.path.join(t, "geheim"), os.path.join(files, "linkordner"))
        cls.s.start()

    @classmethod
    def tearDownClass(cls):
        cls.s.stop()
        cls.tmp.cleanup()

    def anfrage(self, methode, pfad, koerper=None, kopf=None, host=None):
        c = http.client.HTTPConnection("127.0.0.1", self.s.port, timeout=10)
        k = {"Host": host or "127.0.0.1:%d" % self.s.port}
        k.update(kopf or {})
        c.putrequest(methode, pfad, skip_host=True, skip_accept_encoding=True)
        for n, v in k.items():
            c.putheader(n, v)
        if koerper is not None:
            c.putheader("Content-Length", str(len(koerper)))
        c.endheaders(koerper)
        r = c.getresponse()
        b = r.read()
        c.close()
        return r.status, b

    def test_erlaubtes(self):
        k = "/" + self.s.schluessel
        for pfad, status, inhalt in ((k + "/hallo.txt", 200, b"Hallo Laufwerk 3"),
                                     (k + "/unter/tief.txt", 200, b"tief"),
                                     (k + "/HALLO.TXT", 200, b"Hallo Laufwerk 3")):
            s, b = self.anfrage("GET", pfad)
            self.assertEqual((s, b), (status, inhalt), pfad)
        s, b = self.anfrage("GET", k + "/")
        self.assertEqual(s, 200)
        self.assertIn(b"hallo.txt", b)
        for fremd in (b"versteckt", b"dazud-", b"link.txt", b"linkordner"):
            self.assertNotIn(fremd, b)
        self.assertEqual(self.anfrage("GET", k)[0], 301)
        self.assertEqual(self.anfrage("GET", k + "/unter")[0], 303)
        for host in ("localhost:%d", "LOCALHOST:%d", "127.0.0.1:%d"):
            self.assertEqual(self.anfrage("GET", k + "/", host=host % self.s.port)[0], 200, host)

    def test_feindliche_anfragen(self):
        k = "/" + self.s.schluessel
        p = self.s.port
        hoch, art = formular(b"neu.txt", b"BOESE")
        form = {"Content-Type": art}
        faelle = [
            # (what, method, path, body, headers, host, status)
            ("fremder Host", "GET", k + "/hallo.txt", None, {}, "boese.example:%d" % p, 400),
            ("fremder Host, Hochladen", "POST", k + "/", hoch, form, "boese.example:%d" % p, 400),
            ("falscher Port im Host", "GET", k + "/", None, {}, "127.0.0.1:%d" % (p + 1), 400),
            ("Host ohne Port", "GET", k + "/", None, {}, "127.0.0.1", 400),
            ("kein Schluessel", "GET", "/", None, {}, None, 403),
            ("kein Schluessel, Datei", "GET", "/hallo.txt", None, {}, None, 403),
            ("falscher Schluessel", "GET", "/" + "x" * len(k[1:]) + "/hallo.txt", None, {},
             None, 403),
            ("Schluessel gross", "GET", k.upper() + "/", None, {}, None,
             200 if k == k.upper() else 403),
            ("falscher Schluessel, Hochladen", "POST", "/falsch/", hoch, form, None, 403),
            ("Schluessel als Vorsilbe", "GET", k[:-1] + "/", None, {}, None, 403),
            ("..", "GET", k + "/../neben.txt", None, {}, None, 400),
            ("%2e%2e", "GET", k + "/%2e%2e/neben.txt", None, {}, None, 400),
            ("%2E%2E tief", "GET", k + "/unter/%2E%2E/%2E%2E/neben.txt", None, {}, None, 400),
            ("%2f", "GET", k + "/..%2fneben.txt", None, {}, None, 400),
            ("%5c", "GET", k + "/..%5cneben.txt", None, {}, None, 400),
            ("absoluter Name", "GET", k + "/%2Fetc%2Fpasswd", None, {}, None, 400),
            ("leere Stufe", "GET", k + "//etc/passwd", None, {}, None, 400),
            ("doppelter Schraegstrich vorn", "GET", "//etc/passwd", None, {}, None, 403),
            ("NUL kodiert", "GET", k + "/hallo.txt%00.png", None, {}, None, 400),
            ("kein UTF-8", "GET", k + "/%ff%fe", None, {}, None, 400),
            ("versteckt", "GET", k + "/.versteckt", None, {}, None, 400),
            ("temporaer", "GET", k + "/.dazud-0123456789ab.neu", None, {}, None, 400),
            ("Verweis hinaus", "GET", k + "/link.txt", None, {}, None, 404),
            ("Ordnerverweis hinaus", "GET", k + "/linkordner/geheim.txt", None, {}, None, 404),
            ("Ordnerverweis hinaus, Liste", "GET", k + "/linkordner/", None, {}, None, 404),
            ("absolute Adresse", "GET", "http://boese.example" + k + "/", None, {}, None, 400),
            ("Hochladen hinaus", "POST", k + "/../", hoch, form, None, 400),
            ("Hochladen durch Verweis", "POST", k + "/linkordner/", hoch, form, None, 400),
            ("Hochladen versteckt", "POST", k + "/", formular(b".versteckt", b"BOESE")[0], form,
             None, 400),
            ("Hochladen Name mit ..", "POST", k + "/", formular(b"..", b"BOESE")[0], form, None, 400),
            ("Hochladen Steuerzeichen", "POST", k + "/", formular(b"a\x01b", b"BOESE")[0], form,
             None, 400),
            ("Hochladen ohne Namen", "POST", k + "/", formular(b"", b"BOESE")[0], form, None, 400),
            ("Hochladen unzeigbarer Name", "POST", k + "/", formular("\u20ac.txt".encode(), b"B")[0],
             form, None, 400),
            ("Hochladen ueber Vorhandenes", "POST", k + "/", formular(b"hallo.txt", b"BOESE")[0],
             form, None, 409),
            ("Hochladen von fremder Seite", "POST", k + "/", hoch,
             dict(form, Origin="http://boese.example"), None, 403),
            ("Hochladen, fremde Seite laut Browser", "POST", k + "/", hoch,
             dict(form, **{"Sec-Fetch-Site": "cross-site"}), None, 403),
            ("Hochladen abgeschnitten", "POST", k + "/", hoch[:-20] + b"x" * 20, form, None, 400),
            ("Hochladen falsche Grenze", "POST", k + "/", hoch,
             {"Content-Type": "multipart/form-data; boundary=anders"}, None, 400),
            ("Loeschen von fremder Seite", "POST", k + "/hallo.txt", b"aktion=loeschen",
             {"Content-Type": "application/x-www-form-urlencoded",
              "Origin": "http://boese.example"}, None, 403),
            ("Loeschen hinaus", "POST", k + "/link.txt/../../neben.txt", b"aktion=loeschen",
             {"Content-Type": "application/x-www-form-urlencoded"}, None, 400),
            ("Loeschen unbekannte Aktion", "POST", k + "/hallo.txt", b"aktion=weg",
             {"Content-Type": "application/x-www-form-urlencoded"}, None, 400),
        ]
        vorher = stand(self.s.t)
        for was, methode, pfad, koerper, kopf, host, status in faelle:
            with self.subTest(was):
                s, b = self.anfrage(methode, pfad, koerper, kopf, host)
                self.assertEqual(s, status, was)
                self.assertNotIn(b"GEHEIM", b)
                self.assertNotIn(b"root:", b)
                self.assertEqual(stand(self.s.t), vorher, was)
        # The key never goes into the log with a request.
        log = self.s.protokoll()
        self.assertEqual(log.count(self.s.schluessel), 1, log)

    def test_rohe_anfragen(self):
        k = self.s.schluessel.encode()
        vorher = stand(self.s.t)
        for was, daten, status in (
                ("NUL im Pfad", b"GET /" + k + b"/hallo.txt\0x HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n",
                 400),
                ("kein Host", b"GET /" + k + b"/hallo.txt HTTP/1.1\r\n\r\n", 400),
                ("zwei Hosts", b"GET /" + k + b"/ HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                 b"Host: boese.example\r\n\r\n", 400),
                ("Bytes ueber 127", b"GET /" + k + b"/h\xe4llo HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n",
                 400),
                # Not a request: closed without an answer.
                ("Unsinn", b"\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\r\n\r\n", 0)):
            with self.subTest(was):
                if b"%d" in daten:
                    daten = daten.replace(b"%d", str(self.s.port).encode())
                self.assertEqual(roh(self.s.port, daten), status, was)
        self.assertEqual(stand(self.s.t), vorher)
        self.assertNotIn("Traceback", self.s.protokoll())

    def test_zu_gross(self):
        k = "/" + self.s.schluessel
        # Refused by its announced length, before a byte of it is read.
        grenze = "----g"
        kopf = ("POST %s/ HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: multipart/form-data; "
                "boundary=%s\r\nContent-Length: %d\r\n\r\n"
                % (k, self.s.port, grenze, f.DATEI_MAX + 65537)).encode()
        vorher = stand(self.s.t)
        self.assertEqual(roh(self.s.port, kopf), 413)
        # A file one byte longer than a file on drive 3 may be, sent whole.
        hoch, art = formular(b"riesig.bin", bytes(f.DATEI_MAX + 1))
        s, b = self.anfrage("POST", k + "/", hoch, {"Content-Type": art})
        self.assertEqual(s, 413)
        self.assertEqual(stand(self.s.t), vorher)

    def test_untaetige_und_langsame_verbindungen(self):
        k = self.s.schluessel.encode()
        vorher = stand(self.s.t)
        basis = self.s.threads()
        start = time.monotonic()
        socks = [socket.create_connection(("127.0.0.1", self.s.port)) for _ in range(60)]
        # A slow head, a byte a second, and a body that stops halfway.
        langsam = socket.create_connection(("127.0.0.1", self.s.port))
        hoch, art = formular(b"halb.bin", bytes(100000))
        koerper = socket.create_connection(("127.0.0.1", self.s.port))
        # Closed however the test ends, so that a half upload cannot linger
        # into the next test.
        for s in socks + [langsam, koerper]:
            self.addCleanup(s.close)
        koerper.sendall(("POST /%s/ HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: %s\r\n"
                         "Content-Length: %d\r\n\r\n" % (k.decode(), self.s.port, art, len(hoch))
                         ).encode() + hoch[:50000])
        time.sleep(0.5)
        # The page still serves while they hang about.
        s, b = self.anfrage("GET", "/%s/hallo.txt" % k.decode())
        self.assertEqual((s, b), (200, b"Hallo Laufwerk 3"))
        # The connections are capped (32 at once), so the threads are too:
        # at most one per connection above what the service ran before,
        # with a few of slack for the request above and threads of turned
        # away connections still ending; without the cap there would be one
        # for each of the 62.
        # Threads of connections dropped for newer ones end when their next
        # read returns, at the latest when the idle limit has passed.
        grenze = basis + 32 + 6
        ende = time.monotonic() + 7
        while self.s.threads() > grenze and time.monotonic() < ende:
            time.sleep(0.05)
        self.assertLessEqual(self.s.threads(), grenze)
        kopf = b"GET /" + k + b"/hallo.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        for i in range(9):
            try:
                langsam.send(kopf[i:i + 1])
            except OSError:
                break
            time.sleep(1)
        offen = socks + [langsam, koerper]
        while offen and time.monotonic() - start < 20:
            bereit, _, _ = select.select(offen, [], [], 1)
            for s in bereit:
                try:
                    s.recv(4096)
                except OSError:
                    pass
                offen.remove(s)
        self.assertEqual(offen, [], "Verbindungen bleiben offen")
        self.assertLess(time.monotonic() - start, 15)
        for s in socks + [langsam, koerper]:
            s.close()
        time.sleep(0.5)
        self.assertEqual(stand(self.s.t), vorher)


# ------------------------------------------------------------ the browser

class Netzdose:
    """A WebSocket client, enough for the DevTools protocol."""

    def __init__(self, url):
        m = re.match(r"ws://([^/:]+):(\d+)(/.*)", url)
        self.s = socket.create_connection((m.group(1), int(m.group(2))), timeout=30)
        schluessel = base64.b64encode(os.urandom(16)).decode()
        self.s.sendall(("GET %s HTTP/1.1\r\nHost: %s:%s\r\nUpgrade: websocket\r\n"
                        "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                        "Sec-WebSocket-Version: 13\r\n\r\n"
                        % (m.group(3), m.group(1), m.group(2), schluessel)).encode())
        antwort = b""
        while b"\r\n\r\n" not in antwort:
            antwort += self.s.recv(4096)
        if b" 101 " not in antwort.split(b"\r\n")[0]:
            raise AssertionError("WebSocket: %r" % antwort[:200])
        self.rest = antwort.split(b"\r\n\r\n", 1)[1]
        self.nr = 0
        self.ereignisse = []

    def holen(self, n):
        while len(self.rest) < n:
            b = self.s.recv(65536)
            if not b:
                raise AssertionError("WebSocket geschlossen")
            self.rest += b
        d, self.rest = self.rest[:n], self.rest[n:]
        return d

    def senden(self, text):
        d = text.encode()
        maske = os.urandom(4)
        kopf = bytes([0x81])
        if len(d) < 126:
            kopf += bytes([0x80 | len(d)])
        elif len(d) < 65536:
            kopf += bytes([0x80 | 126]) + struct.pack(">H", len(d))
        else:
            kopf += bytes([0x80 | 127]) + struct.pack(">Q", len(d))
        self.s.sendall(kopf + maske + bytes(b ^ maske[i % 4] for i, b in enumerate(d)))

    def empfangen(self):
        teile = b""
        while True:
            a, b = self.holen(2)
            n = b & 0x7F
            if n == 126:
                n, = struct.unpack(">H", self.holen(2))
            elif n == 127:
                n, = struct.unpack(">Q", self.holen(8))
            d = self.holen(n)
            teile += d
            if a & 0x80:
                return json.loads(teile.decode())

    def __call__(self, methode, **params):
        self.nr += 1
        self.senden(json.dumps({"id": self.nr, "method": methode, "params": params}))
        while True:
            m = self.empfangen()
            if m.get("id") == self.nr:
                if "error" in m:
                    raise AssertionError("%s: %s" % (methode, m["error"]))
                return m.get("result", {})
            self.ereignisse.append(m)

    def warte_auf(self, methode, sekunden=20):
        ende = time.monotonic() + sekunden
        while time.monotonic() < ende:
            for i, m in enumerate(self.ereignisse):
                if m.get("method") == methode:
                    del self.ereignisse[i]
                    return m
            self.ereignisse.append(self.empfangen())
        raise AssertionError("kein " + methode)


def chromium():
    for n in ("chromium", "chromium-browser"):
        p = shutil.which(n)
        if p:
            return p
    return None


@unittest.skipUnless(chromium(), "chromium fehlt: Browser-Test uebersprungen")
class Browser(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.s = Seite(os.path.join(self.tmp.name, "dienst"))
        os.makedirs(self.s.t, exist_ok=True)
        self.s.start()
        profil = os.path.join(self.tmp.name, "profil")
        args = [chromium(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + profil, "--remote-debugging-port=0", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        self.err = open(os.path.join(self.tmp.name, "chromium.log"), "w+")
        self.b = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=self.err, start_new_session=True)
        ende = time.monotonic() + 30
        ws = None
        while time.monotonic() < ende and not ws:
            self.err.seek(0)
            m = re.search(r"DevTools listening on (ws://\S+)", self.err.read())
            if m:
                ws = m.group(1)
            elif self.b.poll() is not None:
                break
            time.sleep(0.1)
        if not ws:
            self.err.seek(0)
            raise AssertionError("chromium startet nicht:\n" + self.err.read()[-2000:])
        port = re.match(r"ws://[^:]+:(\d+)/", ws).group(1)
        ziele = json.load(urllib.request.urlopen("http://127.0.0.1:%s/json/list" % port, timeout=10))
        seite = [z for z in ziele if z["type"] == "page"][0]
        self.cdp = Netzdose(seite["webSocketDebuggerUrl"])
        self.cdp("Page.enable")

    def tearDown(self):
        self.cdp.s.close()
        try:
            os.killpg(self.b.pid, signal.SIGKILL)
        except OSError:
            pass
        self.b.wait()
        self.err.close()
        self.s.stop()
        self.tmp.cleanup()

    def laden(self, url):
        self.cdp("Page.navigate", url=url)
        self.cdp.warte_auf("Page.loadEventFired")

    def js(self, ausdruck):
        r = self.cdp("Runtime.evaluate", expression=ausdruck, awaitPromise=True, returnByValue=True)
        if "exceptionDetails" in r:
            raise AssertionError("%s: %s" % (ausdruck, r["exceptionDetails"]))
        return r["result"].get("value")

    def namen(self):
        return self.js("Array.from(document.querySelectorAll('#liste a')).map(a => a.textContent)")

    def test_hochladen_liste_herunterladen_loeschen(self):
        inhalt = bytes(range(256)) * 1200 + os.urandom(4321)
        quelle = os.path.join(self.tmp.name, "Gr\u00fc\u00dfe.bin")
        with open(quelle, "wb") as d:
            d.write(inhalt)
        self.laden(self.s.adresse)
        self.assertEqual(self.namen(), [])
        doc = self.cdp("DOM.getDocument")
        knoten = self.cdp("DOM.querySelector", nodeId=doc["root"]["nodeId"], selector="#datei")
        self.cdp("DOM.setFileInputFiles", files=[quelle], nodeId=knoten["nodeId"])
        self.js("document.getElementById('hochladen').click()")
        self.cdp.warte_auf("Page.loadEventFired")
        self.assertEqual(self.namen(), ["Gr\u00fc\u00dfe.bin"], self.s.protokoll())
        self.assertIn("gespeichert", self.js("document.body.textContent"))
        # On drive 3 under its name, whole, and nothing else beside it.
        self.assertEqual(os.listdir(self.s.files), ["Gr\u00fc\u00dfe.bin"])
        with open(os.path.join(self.s.files, "Gr\u00fc\u00dfe.bin"), "rb") as d:
            self.assertEqual(d.read(), inhalt)
        # Downloaded by the browser through the link in the list.
        ziel = os.path.join(self.tmp.name, "herunter")
        os.makedirs(ziel)
        self.cdp("Browser.setDownloadBehavior", behavior="allow", downloadPath=ziel,
                 eventsEnabled=True)
        self.js("document.querySelector('#liste a').click()")
        while True:
            e = self.cdp.warte_auf("Browser.downloadProgress")
            if e["params"]["state"] != "inProgress":
                break
        self.assertEqual(e["params"]["state"], "completed")
        self.assertEqual(os.listdir(ziel), ["Gr\u00fc\u00dfe.bin"])
        with open(os.path.join(ziel, "Gr\u00fc\u00dfe.bin"), "rb") as d:
            self.assertEqual(d.read(), inhalt)
        self.js("document.querySelector('#liste button').click()")
        self.cdp.warte_auf("Page.loadEventFired")
        self.assertEqual(self.namen(), [])
        self.assertEqual(os.listdir(self.s.files), [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
