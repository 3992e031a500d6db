#!/usr/bin/env python3
"""Runs the BASIC programs of basic_programme.txt through talviren-lauf:
types BASIC, the program and RUN with --tippe, writes the text screen with
--text and compares the rows after the RUN line (up to BEREIT.) with the
expected output. Usage: basic_lauf.py TALVIREN-LAUF ROM-DIR PROGRAMME.TXT"""
import concurrent.futures
import os
import subprocess
import sys
import tempfile


def faelle_lesen(pfad):
    faelle, name, teil = [], None, None
    for zeile in open(pfad, encoding="utf-8").read().split("\n"):
        if zeile.startswith("#"):
            continue
        if zeile.startswith("== "):
            name, teil = zeile[3:], "programm"
            faelle.append({"name": name, "programm": [], "ausgabe": []})
        elif name is None:
            continue
        elif zeile == "--":
            teil = "ausgabe"
        else:
            faelle[-1][teil].append(zeile)
    for f in faelle:
        while f["ausgabe"] and f["ausgabe"][-1] == "":
            f["ausgabe"].pop()
        while f["programm"] and f["programm"][-1] == "":
            f["programm"].pop()
    return faelle


def lauf(lauf_prog, roms, fall, ordner):
    getippt = "basic\\n" + "".join(z + "\\n" for z in fall["programm"]) + "leer\\nrun\\n"
    # two frames a character, then time for the program itself
    bilder = 120 + len(getippt) * 2 + 1200
    text = os.path.join(ordner, fall["name"] + ".txt")
    r = subprocess.run([lauf_prog, "--roms", roms, "--tippe", getippt, "--bilder", str(bilder),
                        "--text", text], capture_output=True, timeout=120)
    if r.returncode != 0:
        return "talviren-lauf endete mit %d: %s" % (r.returncode, r.stderr.decode(errors="replace"))
    schirm = [z.rstrip(" ") for z in open(text, encoding="utf-8").read().split("\n")]
    if "run" not in schirm:
        return "keine Zeile 'run' auf dem Schirm:\n" + "\n".join(schirm)
    aus = []
    for z in schirm[schirm.index("run") + 1:]:
        if z == "BEREIT.":
            break
        aus.append(z)
    else:
        return "kein BEREIT. nach dem Lauf:\n" + "\n".join(schirm)
    if aus != fall["ausgabe"]:
        return "erwartet:\n%s\nbekommen:\n%s" % ("\n".join(fall["ausgabe"]), "\n".join(aus))
    return None


def main():
    lauf_prog, roms, tabelle = sys.argv[1:4]
    faelle = faelle_lesen(tabelle)
    if not faelle:
        print("keine Faelle in", tabelle)
        return 1
    fehler = 0
    with tempfile.TemporaryDirectory() as ordner:
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            ergebnisse = pool.map(lambda f: (f, lauf(lauf_prog, roms, f, ordner)), faelle)
            for f, problem in ergebnisse:
                if problem:
                    fehler += 1
                    print("FEHLER %s: %s" % (f["name"], problem))
                else:
                    print("ok %s" % f["name"])
    print("%d von %d Faellen richtig" % (len(faelle) - fehler, len(faelle)))
    return 1 if fehler else 0


if __name__ == "__main__":
    sys.exit(main())
