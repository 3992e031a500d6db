"""Stand-in service for the round trip and the bootstrap's hand-over.

At start it writes a report of what it was given (ordner/bericht.txt, one
key=value per line), mirrors window bytes 0x8000-0x80FF inverted to
0x9000-0x90FF, then beats and answers every request with the status and
text chosen by ERSATZ_ANTWORT: "nr" (default: status 7, "Nr <n>"), "leer"
(status 7, no text), "lang" (status -300, 100 times "x")."""
import http.server
import mmap
import os
import sys
import time


class Dienst:
    def eigene_adresse(self):
        return "eigene"


def bericht(a):
    z = {}
    z["argv"] = "|".join(sys.argv)
    for k in ("PYTHONUTF8", "PYTHONIOENCODING", "TALVIREN_BILDWANDLER", "TRILLO_LIEDLAUF",
              "TRILLO_KLANGWERK", "SSL_CERT_FILE"):
        z[k] = os.environ.get(k, "-")
    z["PATH0"] = os.environ.get("PATH", "").split(os.pathsep)[0]
    z["modul"] = str(sys.modules.get("dazud") is sys.modules[__name__])
    z["adresse"] = Dienst().eigene_adresse()
    srv = http.server.ThreadingHTTPServer(("0.0.0.0", 0), http.server.BaseHTTPRequestHandler)
    z["gebunden"] = srv.server_address[0]
    srv.server_close()
    with open(os.path.join(a[a.index("--ordner") + 1], "bericht.txt"), "w") as f:
        for k, v in z.items():
            f.write("%s=%s\n" % (k, v))


def main():
    a = sys.argv
    pfad = a[a.index("--datei") + 1]
    with open(pfad, "r+b") as f:
        w = mmap.mmap(f.fileno(), 0x10000)
    bericht(a)
    for i in range(0x100):
        w[0x9000 + i] = w[0x8000 + i] ^ 0xFF
    art = os.environ.get("ERSATZ_ANTWORT", "nr")
    while True:
        w[0x10] = (w[0x10] + 1) & 0xFF
        nr = w[0]
        if nr and nr != w[1]:
            if art == "leer":
                status, text = 7, b""
            elif art == "lang":
                status, text = -300, b"x" * 100
            else:
                status, text = 7, b"Nr %d" % nr
            w[6:8] = status.to_bytes(2, "little", signed=True)
            w[8] = len(text)
            w[0x200:0x200 + len(text)] = text
            w[1] = nr
        time.sleep(0.005)
