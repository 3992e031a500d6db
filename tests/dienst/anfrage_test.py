"""The service's request handler on generated request sequences
(property-based, with the hypothesis package): whatever the machine writes
into the request fields, the service answers every request, with a text of
at most TEXT_MAX bytes and a status it knows, without an internal fault,
and nothing outside the drive-3 folder changes.

The requests go through the handler's own entry points as the service loop
calls them: Dienst.annehmen for a newly posted request, and for file work
the worker's Dienst.ausfuehren and antwort_schreiben, here in one thread.

Usage: anfrage_test.py PROJEKT [BEISPIELE]
Exit 77 (skipped) when hypothesis is not installed (Debian: python3-hypothesis).
"""
import contextlib
import io
import os
import shutil
import struct
import sys
import tempfile

try:
    import hypothesis
    from hypothesis import strategies as st
except ImportError:
    print("uebersprungen: das Python-Paket hypothesis fehlt (Debian: python3-hypothesis) fuer %s"
          % sys.executable)
    sys.exit(77)

PROJEKT = sys.argv[1]
BEISPIELE = int(sys.argv[2]) if len(sys.argv) > 2 else 300
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(PROJEKT, "dienst"))
import dazud  # noqa: E402
import fenster as f  # noqa: E402

CODES = [f.CODE_HILFE, f.CODE_LISTE, f.CODE_INFO, f.CODE_OEFFNE, f.CODE_LIES, f.CODE_SCHREIBE,
         f.CODE_SCHLIESSE, f.CODE_VERWIRF, f.CODE_LOESCHE, f.CODE_UMBENENNE, f.CODE_ORDNER,
         f.CODE_ALLE_SCHLIESSEN, f.CODE_LIED, f.CODE_LIED_NR, f.CODE_SUCHE, f.CODE_STILLE]
STATUS = {f.ST_OK} | set(range(-f.ST_ANZAHL, 0))

# Names built from pieces that matter to a path: separators, dots, the
# byte 0 that splits a rename, wildcards, links planted below, over-long
# and non-ASCII names; or any bytes at all.
STUECKE = [b"a", b"B.TXT", b"ordner", b"..", b".", b"/", b"\\", b"\x00", b"*", b"?", b"~",
           b"draussen.txt", b"link", b"x" * 70, b"\xe4\xf6", b"\xff", b" ", b":"]
STUFEN = [b"a", b"ordner", b"raus", b"link", b"..", b"draussen.txt"]
pfade = st.lists(st.sampled_from(STUFEN), min_size=1, max_size=3).map(b"/".join)
namen = st.one_of(pfade, pfade, pfade.map(lambda p: b"/" + p),
                  st.lists(st.sampled_from(STUECKE), max_size=8).map(b"".join),
                  st.binary(max_size=f.TEXT_MAX))
# One request as the machine may write it: any code, parameter, text,
# position, length and data.
roh = st.tuples(
    st.one_of(st.sampled_from(CODES), st.integers(0, 255)),
    st.one_of(st.integers(0, 4), st.integers(0, 255)),
    namen,
    st.one_of(st.integers(0, 70000), st.integers(0, 2 ** 32 - 1)),
    st.one_of(st.integers(0, 600), st.integers(0, 65535)),
    st.binary(max_size=600),
).map(lambda t: [t])
# What programs do: write a file (open, write, close), read one, delete,
# rename, make a folder, list; each as the requests it takes.
schreiben = st.tuples(namen, st.sampled_from([f.OEFFNE_SCHREIBEN, f.OEFFNE_NEU]),
                      st.binary(max_size=600), st.booleans()).map(
    lambda t: [(f.CODE_OEFFNE, t[1], t[0], 0, 0, b""), (f.CODE_SCHREIBE, 1, b"", 0, len(t[2]), t[2]),
               (f.CODE_SCHLIESSE if t[3] else f.CODE_VERWIRF, 1, b"", 0, 0, b"")])
lesen = namen.map(lambda n: [(f.CODE_OEFFNE, f.OEFFNE_LESEN, n, 0, 0, b""),
                             (f.CODE_LIES, 1, b"", 0, 512, b""), (f.CODE_SCHLIESSE, 1, b"", 0, 0, b"")])
einfach = st.tuples(st.sampled_from([f.CODE_LOESCHE, f.CODE_ORDNER, f.CODE_INFO, f.CODE_LISTE]), namen).map(
    lambda t: [(t[0], 0, t[1], 0, 0, b"")])
umbenennen = st.tuples(namen, namen).map(lambda t: [(f.CODE_UMBENENNE, 0, t[0] + b"\x00" + t[1], 0, 0, b"")])
anfragen = st.one_of(roh, schreiben, lesen, einfach, umbenennen)


def stand(wurzel, ohne):
    """Every path below wurzel outside the folder ohne, with its content."""
    alles = {}
    for ordner, unter, dateien in os.walk(wurzel):
        if ordner == ohne or ordner.startswith(ohne + os.sep):
            unter[:] = []
            continue
        for n in dateien + unter:
            p = os.path.join(ordner, n)
            if os.path.islink(p) or os.path.isdir(p):
                alles[p] = None
            else:
                with open(p, "rb") as d:
                    alles[p] = d.read()
    return alles


def posten(w, nr, anfrage):
    code, param, text, position, menge, daten = anfrage
    w[f.ANFRAGE_CODE] = code
    w[f.ANFRAGE_PARAM] = param
    w[f.ANFRAGE_LAENGE] = len(text)
    w[f.ANFRAGE_TEXT:f.ANFRAGE_TEXT + len(text)] = text
    struct.pack_into("<IH", w, f.ANFRAGE_POSITION, position, menge)
    w[f.DATEN:f.DATEN + len(daten)] = daten
    w[f.ANFRAGE_NR] = nr


@hypothesis.settings(max_examples=BEISPIELE, deadline=None, database=None, derandomize=True,
                     suppress_health_check=list(hypothesis.HealthCheck))
@hypothesis.given(st.lists(anfragen, min_size=1, max_size=8))
def pruefen(aktionen):
    folge = [a for aktion in aktionen for a in aktion]
    wurzel = tempfile.mkdtemp(prefix="dazud-anfrage-")
    try:
        sd = os.path.join(wurzel, "sd")
        files = os.path.join(sd, "files")
        os.makedirs(os.path.join(files, "ordner"))
        with open(os.path.join(files, "a"), "wb") as d:
            d.write(b"inhalt" * 100)
        with open(os.path.join(wurzel, "draussen.txt"), "wb") as d:
            d.write(b"nicht anfassen")
        os.symlink(os.path.join(wurzel, "draussen.txt"), os.path.join(files, "link"))
        os.symlink(wurzel, os.path.join(files, "raus"))
        os.symlink(wurzel, os.path.join(files, "ordner", "link"))
        vorher = stand(wurzel, files)

        w = bytearray(f.FENSTER_GROESSE)
        dienst = dazud.Dienst(w, sd, 0)
        ausgabe = io.StringIO()
        with contextlib.redirect_stdout(ausgabe):
            for i, anfrage in enumerate(folge):
                nr = i % 255 + 1
                posten(w, nr, anfrage)
                dienst.annehmen(w, nr)
                if dienst.laufend == nr:
                    _, auftrag = dienst.auftraege.get_nowait()
                    dazud.antwort_schreiben(w, nr, dienst.ausfuehren(auftrag))
                    dienst.laufend = None
                    w[f.BESCHAEFTIGT] = 0
                assert w[f.ANTWORT_NR] == nr, "Anfrage %r blieb ohne Antwort" % (anfrage,)
                assert w[f.ANTWORT_LAENGE] <= f.TEXT_MAX
                status = struct.unpack_from("<h", w, f.ANTWORT_STATUS)[0]
                assert status in STATUS, "Status %d auf %r" % (status, anfrage)
            dienst.laufwerk.alle_schliessen()
        assert "gescheitert" not in ausgabe.getvalue(), ausgabe.getvalue()
        assert stand(wurzel, files) == vorher, "ausserhalb von files geaendert"
    finally:
        shutil.rmtree(wurzel, ignore_errors=True)


if __name__ == "__main__":
    pruefen()
    print("ok: %d Folgen von Anfragen" % BEISPIELE)
