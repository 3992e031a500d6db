#!/usr/bin/env python3
"""A scripted editor against talviren-lauf --dap 0: the session an editor
runs (initialize, launch, breakpoints by line, by symbol and by address,
configurationDone, stopped events, stack, variables, stepping, memory,
disassembly, pause, disconnect), and clients that send garbage or go away.
Expected addresses come from ld65's label file, lines from the source."""
import base64
import os
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dap_klient import Editor  # noqa: E402

LAUF, ROMS, DIR, QUELLE = (os.path.abspath(a) for a in sys.argv[1:5])
TAL = os.path.join(DIR, "ziel.tal")
DBG = os.path.join(DIR, "ziel.dbg")
LBL = os.path.join(DIR, "ziel.lbl")
FRIST = 30.0

LABELS = {}
with open(LBL) as f:
    for z in f:
        teile = z.split()
        if len(teile) == 3:
            LABELS[teile[2][1:]] = int(teile[1], 16)


def zeile_von(label):
    with open(QUELLE) as f:
        for n, z in enumerate(f, 1):
            if z.startswith(label + ":"):
                return n
    raise SystemExit("keine Zeile fuer " + label)


class Lauf:
    """The runner with a server on a free port; stderr is collected."""

    def __init__(self, *extra, bilder=400):
        self.p = subprocess.Popen(
            [LAUF, "--roms", ROMS, "--bilder", str(bilder), "--dap", "0", *extra],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.fehler = []
        self.port = None
        bereit = threading.Event()

        def lesen():
            for z in self.p.stderr:
                self.fehler.append(z.rstrip("\n"))
                m = re.match(r"DAP: wartet auf 127\.0\.0\.1:(\d+)", z)
                if m:
                    self.port = int(m.group(1))
                    bereit.set()
            bereit.set()

        threading.Thread(target=lesen, daemon=True).start()
        if not bereit.wait(FRIST) or self.port is None:
            raise SystemExit("kein Port gemeldet: %s" % self.fehler)

    def ende(self):
        try:
            return self.p.wait(FRIST)
        except subprocess.TimeoutExpired:
            self.p.kill()
            raise SystemExit("talviren-lauf endet nicht; stderr: %s" % self.fehler)

    def meldung(self, text):
        frist = time.time() + FRIST
        while time.time() < frist:
            if any(text in z for z in self.fehler):
                return True
            time.sleep(0.02)
        return False


fehler = []


def pruefe(bedingung, text):
    if not bedingung:
        fehler.append(text)
        print("FEHLER " + text)


def pc_von(ed):
    frames = ed.anfrage("stackTrace", threadId=1)["stackFrames"]
    return int(frames[0]["instructionPointerReference"], 16), frames


def sitzung():
    """The whole session of an editor."""
    lauf = Lauf()
    ed = Editor(lauf.port)
    caps = ed.anfrage("initialize", adapterID="talviren", linesStartAt1=True)
    pruefe(caps.get("supportsConfigurationDoneRequest"), "initialize: Faehigkeiten")
    ed.ereignis("initialized")
    ed.anfrage("launch", programm=TAL, symbole=[DBG])
    ruf_zeile = zeile_von("ruf")
    bps = ed.anfrage("setBreakpoints", source={"path": QUELLE}, breakpoints=[{"line": ruf_zeile}])["breakpoints"]
    pruefe(bps[0]["verified"] and bps[0]["line"] == ruf_zeile, "setBreakpoints: %s" % bps)
    # A line without code moves to the next line that has some.
    bps = ed.anfrage("setBreakpoints", source={"path": QUELLE},
                     breakpoints=[{"line": ruf_zeile}, {"line": 1}, {"line": 99999}])["breakpoints"]
    pruefe(bps[0]["verified"] and bps[1]["verified"] and bps[1]["line"] == zeile_von("start"),
           "Zeile ohne Code: %s" % bps[1])
    pruefe(not bps[2]["verified"] and bps[2].get("message"), "Zeile hinter dem Ende: %s" % bps[2])
    ed.anfrage("setBreakpoints", source={"path": QUELLE}, breakpoints=[{"line": ruf_zeile}])
    ed.anfrage("configurationDone")

    st = ed.ereignis("stopped")["body"]
    pruefe(st["reason"] == "breakpoint", "stopped: %s" % st)
    pc, frames = pc_von(ed)
    pruefe(pc == LABELS["ruf"], "Haltepunkt nach Zeile: PC %06X statt %06X" % (pc, LABELS["ruf"]))
    pruefe(frames[0].get("line") == ruf_zeile and frames[0]["source"]["path"] == QUELLE,
           "Quellzeile des Halts: %s" % frames[0])
    ths = ed.anfrage("threads")["threads"]
    pruefe(len(ths) == 1, "threads")
    scopes = ed.anfrage("scopes", frameId=0)["scopes"]
    regs = ed.anfrage("variables", variablesReference=scopes[0]["variablesReference"])["variables"]
    werte = {v["name"]: v["value"] for v in regs}
    pruefe(werte.get("PC") == "$%04X" % (LABELS["ruf"] & 0xFFFF), "Register PC: %s" % werte)
    pruefe(werte.get("Y") == "$0002" and werte.get("A", "").startswith("$56"), "Register A/Y: %s" % werte)
    flags = [v for v in regs if v["name"] == "P"][0]
    pruefe(len(ed.anfrage("variables", variablesReference=flags["variablesReference"])["variables"]) == 8,
           "Flags als Kinder von P")
    stapel = ed.anfrage("variables", variablesReference=scopes[1]["variablesReference"])["variables"]
    pruefe(len(stapel) > 0 and "memoryReference" in stapel[0], "Stapel als Variablen")

    # Step over the JSL: the next stop is the line after it.
    ed.anfrage("next", threadId=1)
    st = ed.ereignis("stopped")["body"]
    pc, frames = pc_von(ed)
    pruefe(st["reason"] == "step" and pc == LABELS["nach"], "next ueber JSL: %s PC %06X" % (st, pc))
    pruefe(frames[0].get("line") == zeile_von("nach"), "next: Zeile %s" % frames[0].get("line"))

    # By symbol, then the stack: innen <- JSR in unter <- JSL at ruf.
    bps = ed.anfrage("setFunctionBreakpoints", breakpoints=[{"name": "innen"}, {"name": "gibtsnicht"}])["breakpoints"]
    pruefe(bps[0]["verified"] and not bps[1]["verified"], "setFunctionBreakpoints: %s" % bps)
    ed.anfrage("setBreakpoints", source={"path": QUELLE}, breakpoints=[])
    # The program was past innen already: run it again from start.
    ed.anfrage("setVariable", variablesReference=1, name="PC", value="%04X" % (LABELS["start"] & 0xFFFF))
    ed.anfrage("continue", threadId=1)
    st = ed.ereignis("stopped")["body"]
    pc, frames = pc_von(ed)
    pruefe(st["reason"] == "breakpoint" and pc == LABELS["innen"], "Haltepunkt nach Symbol: PC %06X" % pc)
    rufe = [int(f["instructionPointerReference"], 16) for f in frames[1:3]]
    pruefe(rufe == [LABELS["unter"] + 1, LABELS["ruf"]] and "geschaetzt" in frames[1]["name"],
           "Aufrufe vom Stapel: %s" % [(f["name"], f["instructionPointerReference"]) for f in frames])
    ed.anfrage("stepOut", threadId=1)
    ed.ereignis("stopped")
    pc, _ = pc_von(ed)
    pruefe(pc == LABELS["zurueck"], "stepOut: PC %06X statt %06X" % (pc, LABELS["zurueck"]))
    ed.anfrage("stepIn", threadId=1)
    ed.ereignis("stopped")
    pc, _ = pc_von(ed)
    pruefe(pc == LABELS["zurueck"] + 1, "stepIn: PC %06X" % pc)

    # Memory: the monitor in the debug console, readMemory, disassembly.
    z = LABELS["zelle"]
    text = ed.anfrage("evaluate", expression="m zelle 2", context="repl")["result"]
    pruefe("%02X:%04X  00 99" % (z >> 16, z & 0xFFFF) in text, "evaluate m: %r" % text)
    daten = ed.anfrage("readMemory", memoryReference="0x%06X" % z, count=2)["data"]
    pruefe(base64.b64decode(daten) == b"\x00\x99", "readMemory: %r" % daten)
    ed.anfrage("writeMemory", memoryReference="0x%06X" % z, data=base64.b64encode(b"\x42").decode())
    daten = ed.anfrage("readMemory", memoryReference="0x%06X" % z, count=1)["data"]
    pruefe(base64.b64decode(daten) == b"\x42", "writeMemory")
    befehle = ed.anfrage("disassemble", memoryReference="0x%06X" % LABELS["start"], instructionCount=4)["instructions"]
    texte = [b["instruction"] for b in befehle]
    pruefe(texte == ["REP #$30", "LDA #$1234", "LDX #$0100", "SEP #$20"], "disassemble: %s" % texte)
    zurueck = ed.anfrage("disassemble", memoryReference="0x%06X" % LABELS["nach"], instructionOffset=-2,
                         instructionCount=3)["instructions"]
    pruefe([int(b["address"], 16) for b in zurueck][1:] == [LABELS["ruf"], LABELS["nach"]],
           "disassemble rueckwaerts: %s" % zurueck)

    # By address, with a condition that holds.
    bps = ed.anfrage("setInstructionBreakpoints",
                     breakpoints=[{"instructionReference": "0x%06X" % LABELS["lies"], "condition": "X=10"}])["breakpoints"]
    pruefe(bps[0]["verified"], "setInstructionBreakpoints: %s" % bps)
    ed.anfrage("setFunctionBreakpoints", breakpoints=[])
    ed.anfrage("continue", threadId=1)
    ed.ereignis("stopped")
    pc, _ = pc_von(ed)
    pruefe(pc == LABELS["lies"], "Haltepunkt nach Adresse: PC %06X" % pc)
    ed.anfrage("stackTrace", threadId=1)
    ed.anfrage("quatsch", erfolg=False)

    # Pause while running; then disconnect ends the launched run.
    ed.anfrage("setInstructionBreakpoints", breakpoints=[])
    ed.anfrage("continue", threadId=1)
    ed.anfrage("pause", threadId=1)
    st = ed.ereignis("stopped")["body"]
    pruefe(st["reason"] == "pause", "pause: %s" % st)
    ed.anfrage("next", threadId=1)
    ed.ereignis("stopped")
    ed.anfrage("disconnect")
    ed.schliessen()
    pruefe(lauf.ende() == 0, "Rueckgabe nach disconnect")
    print("ok sitzung")


def schlechte_clients():
    """Garbage and clients that go away: a message, and the machine runs on."""
    lauf = Lauf(bilder=300)
    # No Content-Length: the connection is closed.
    ed = Editor(lauf.port)
    ed.roh(b"hallo welt\r\n\r\n")
    pruefe(ed.nachricht() is None, "Kopf ohne Content-Length: Verbindung bleibt")
    pruefe(lauf.meldung("ohne gueltige Content-Length"), "Meldung fuer den Kopf fehlt")
    # A body larger than allowed.
    ed = Editor(lauf.port)
    ed.roh(b"Content-Length: 999999999\r\n\r\n{")
    pruefe(ed.nachricht() is None, "riesige Nachricht: Verbindung bleibt")
    pruefe(lauf.meldung("groesser als 1 MB"), "Meldung fuer die Groesse fehlt")
    # A header that never ends.
    ed = Editor(lauf.port)
    ed.roh(b"X" * 5000)
    pruefe(ed.nachricht() is None, "endloser Kopf: Verbindung bleibt")
    # Broken JSON in a good frame: told, and the connection goes on.
    ed = Editor(lauf.port)
    ed.roh(b"Content-Length: 5\r\n\r\n{oops")
    ausgabe = ed.ereignis("output")["body"]["output"]
    pruefe("kein JSON-Objekt" in ausgabe, "Ausgabe fuer kaputtes JSON: %r" % ausgabe)
    ed.roh(b'Content-Length: 2\r\n\r\n[]')
    pruefe("kein JSON-Objekt" in ed.ereignis("output")["body"]["output"], "JSON-Liste statt Objekt")
    ed.anfrage("initialize", adapterID="talviren")
    # A second editor is turned away while the first is there.
    zweiter = Editor(lauf.port)
    pruefe(zweiter.nachricht() is None, "zweiter Editor angenommen")
    ed.anfrage("attach", symbole=DBG)
    ed.anfrage("launch", erfolg=False, symbole=os.path.join(DIR, "gibtsnicht.dbg"))
    ed.anfrage("launch", erfolg=False, programm=os.path.join(DIR, "gibtsnicht.tal"))
    ed.anfrage("setInstructionBreakpoints", breakpoints=[{"instructionReference": "0x000800"}])
    ed.anfrage("configurationDone")
    ed.anfrage("stackTrace", erfolg=False, threadId=1)   # running: no stack
    # The runner loads no program here; the kernel never reaches $0800.
    # Stop with pause, then go away while stopped: the machine runs on.
    ed.anfrage("pause", threadId=1)
    ed.ereignis("stopped")
    ed.schliessen()
    pruefe(lauf.meldung("Editor hat die Verbindung beendet"), "Meldung fuer das Gehen fehlt")
    pruefe(lauf.ende() == 0, "Rueckgabe nach dem Gehen")
    print("ok schlechte_clients")


def ohne_editor_start():
    """An editor that goes away before configurationDone: the runner waits for the next."""
    lauf = Lauf(bilder=100)
    ed = Editor(lauf.port)
    ed.anfrage("initialize", adapterID="talviren")
    ed.schliessen()
    pruefe(lauf.meldung("Verbindung beendet"), "erster Editor: keine Meldung")
    time.sleep(0.2)
    pruefe(lauf.p.poll() is None, "Lauf ohne configurationDone gestartet")
    ed = Editor(lauf.port)
    ed.anfrage("initialize", adapterID="talviren")
    ed.anfrage("launch")
    ed.anfrage("configurationDone")
    code = ed.ereignis("exited")["body"]["exitCode"]
    ed.ereignis("terminated")
    pruefe(code == 0, "exited %s" % code)
    pruefe(lauf.ende() == 0, "Rueckgabe")
    print("ok ohne_editor_start")


sitzung()
schlechte_clients()
ohne_editor_start()
if fehler:
    sys.exit(1)
print("alles ok")
