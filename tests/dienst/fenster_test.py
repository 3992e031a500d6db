"""The window protocol is written down twice, for the service in
dienst/fenster.py and for the machine in roms/fenster.inc: both must give
every name the same value and every status the same text, and the include
must assemble.

Usage: fenster_test.py PROJEKT [CA65 LD65]
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

PROJEKT = sys.argv[1]
CA65 = sys.argv[2] if len(sys.argv) > 2 else None
LD65 = sys.argv[3] if len(sys.argv) > 3 else None
# The tests import the service from the source tree: no caches there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(PROJEKT, "dienst"))
import fenster  # noqa: E402

INC = os.path.join(PROJEKT, "roms", "fenster.inc")


def zahl(text):
    text = text.strip()
    minus = text.startswith("-")
    if minus:
        text = text[1:].strip()
    wert = int(text[1:], 16) if text.startswith("$") else int(text)
    return -wert if minus else wert


def inc_lesen():
    werte, texte = {}, {}
    with open(INC, encoding="ascii") as f:
        for zeile in f:
            code = zeile.split(";", 1)[0]
            m = re.match(r"^([A-Z][A-Z0-9_]*)\s*=\s*(-?\s*\$?[0-9A-Fa-f]+)\s*$", code)
            if m:
                werte[m.group(1)] = zahl(m.group(2))
            m = re.match(r'^t(\d+):\s*\.byte\s+"([^"]*)",\s*0\s*$', code)
            if m:
                texte[-int(m.group(1))] = m.group(2)
    return werte, texte


class Abgleich(unittest.TestCase):
    def setUp(self):
        self.werte, self.texte = inc_lesen()
        self.py = {n: getattr(fenster, n) for n in dir(fenster)
                   if n.isupper() and isinstance(getattr(fenster, n), int)}

    def test_gleiche_namen_und_werte(self):
        self.assertEqual(sorted(self.werte), sorted(self.py))
        for name, wert in self.py.items():
            self.assertEqual(self.werte[name], wert, name)

    def test_gleiche_statustexte(self):
        self.assertEqual(self.texte, fenster.STATUS_TEXTE)
        self.assertEqual(sorted(fenster.STATUS_TEXTE), list(range(-fenster.ST_ANZAHL, 0)))
        for t in fenster.STATUS_TEXTE.values():
            t.encode("ascii")

    def test_bereiche_ueberlappen_nicht(self):
        f = fenster
        bereiche = [(0, 0x300), (f.SPIELER, f.SPIELER_GROESSE), (f.BILDFELDER, f.BILDFELDER_GROESSE),
                    (f.RESERVE, f.RESERVE_GROESSE), (f.DATEN, f.DATEN_GROESSE),
                    (f.KLANGRING, f.KLANGRING_GROESSE)]
        ende = 0
        for anfang, groesse in bereiche:
            self.assertEqual(anfang, ende)
            ende = anfang + groesse
        self.assertEqual(ende, f.FENSTER_GROESSE)
        self.assertGreaterEqual(f.DATEN_GROESSE, 16384)
        self.assertEqual(f.EINTRAEGE_MAX, f.DATEN_GROESSE // f.EINTRAG_GROESSE)
        self.assertLessEqual(f.EINTRAG_NAME + f.NAME_MAX, f.EINTRAG_GROESSE)

    def test_spielerfelder_liegen_getrennt_im_spielerbereich(self):
        f = fenster
        felder = sorted((getattr(f, n), {"SP_TITEL": f.TITEL_MAX, "SP_AUTOR": f.TITEL_MAX,
                                         "SP_MELDUNG": f.MELDUNG_MAX}.get(n, 0), n)
                        for n in dir(f) if n.startswith("SP_"))
        breiten = {"SP_FEHLER": 2, "SP_GESCHRIEBEN": 4, "SP_GESPIELT": 4, "SP_RATE": 2,
                   "SP_LAENGE": 2}
        ende = f.SPIELER
        for anfang, groesse, name in felder:
            self.assertGreaterEqual(anfang, ende, name)
            ende = anfang + (groesse or breiten.get(name, 1))
        self.assertLessEqual(ende, f.SPIELER + f.SPIELER_GROESSE)
        # Both halves of the ring inside it, the rate the one that gives RING_HZ.
        self.assertEqual((f.RING_GROB, f.RING_FEIN + f.RING_HALB),
                         (f.KLANGRING, f.KLANGRING + f.KLANGRING_GROESSE))
        self.assertEqual(f.RING_FEIN - f.RING_GROB, f.RING_HALB)
        self.assertEqual(1000000 * f.RING_RATE / 65536, f.RING_HZ)
        self.assertLess(f.RING_START, f.RING_HALB - f.RING_ABSTAND)

    def test_nummernfolge(self):
        w = bytearray(16)
        for vorher, antwort, erwartet in ((0, 0, 1), (0, 7, 8), (7, 7, 8), (9, 3, 10),
                                          (255, 255, 1), (0, 255, 1)):
            w[fenster.ANFRAGE_NR], w[fenster.ANTWORT_NR] = vorher, antwort
            self.assertEqual(fenster.naechste_nr(w), erwartet)

    @unittest.skipUnless(CA65 and LD65, "kein ca65/ld65")
    def test_include_assembliert_und_texte_liegen_wo_die_tabelle_zeigt(self):
        # Linked where dos.rom lies, in bank $FF: the table holds the
        # addresses within the bank, and each leads to its text.
        anfang = 0xFF4000
        with tempfile.TemporaryDirectory() as d:
            quelle = os.path.join(d, "probe.s")
            with open(quelle, "w") as f:
                f.write('.include "fenster.inc"\n.segment "RODATA"\nfenster_statustexte\n')
            with open(os.path.join(d, "probe.cfg"), "w") as f:
                f.write("MEMORY { ROM: start = $%X, size = $1000, file = %%O, fill = yes; }\n"
                        "SEGMENTS { RODATA: load = ROM, type = ro; }\n" % anfang)
            for befehl in ([CA65, "-I", os.path.join(PROJEKT, "roms"), quelle,
                            "-o", os.path.join(d, "probe.o")],
                           [LD65, "-C", os.path.join(d, "probe.cfg"), os.path.join(d, "probe.o"),
                            "-o", os.path.join(d, "probe.bin")]):
                r = subprocess.run(befehl, capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            with open(os.path.join(d, "probe.bin"), "rb") as f:
                bild = f.read()
        for status, text in fenster.STATUS_TEXTE.items():
            i = 2 * (-status - 1)
            adresse = bild[i] | bild[i + 1] << 8
            o = adresse - (anfang & 0xFFFF)
            self.assertEqual(bild[o:bild.index(b"\0", o)].decode("ascii"), text, status)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
