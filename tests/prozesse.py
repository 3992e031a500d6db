"""The process table, read from /proc: for the tests and benchmarks that
check which processes a run started and left behind, and what they cost."""
import os
import time
from collections import namedtuple

TAKT = os.sysconf("SC_CLK_TCK")

# eltern: the parent's pid; start: the start time in clock ticks after boot
# (with the pid it tells a process from a later one under the same number);
# cpu: user and system seconds so far; zustand: the state letter ("Z" for a
# zombie); name: the command's name (up to 15 characters); zeile: the
# command line.
Prozess = namedtuple("Prozess", "eltern start cpu zustand name zeile")


def prozesse():
    """pid -> Prozess of every process now."""
    alle = {}
    for n in os.listdir("/proc"):
        if not n.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % n) as f:
                stat = f.read()
            with open("/proc/%s/cmdline" % n, "rb") as f:
                zeile = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
        except OSError:
            continue
        # the name may hold blanks and parentheses: the fields follow the last ")"
        felder = stat[stat.rindex(")") + 2:].split()
        alle[int(n)] = Prozess(int(felder[1]), felder[19],
                               (int(felder[11]) + int(felder[12])) / TAKT, felder[0],
                               stat[stat.index("(") + 1:stat.rindex(")")], zeile)
    return alle


def nachkommen(wurzel, alle, mit_wurzel=False):
    """pid -> Prozess of the processes below wurzel in alle (and of wurzel
    itself with mit_wurzel)."""
    kinder = {}
    for pid, p in alle.items():
        kinder.setdefault(p.eltern, []).append(pid)
    gefunden = {wurzel: alle[wurzel]} if mit_wurzel and wurzel in alle else {}
    offen = [wurzel]
    while offen:
        for k in kinder.get(offen.pop(), []):
            gefunden[k] = alle[k]
            offen.append(k)
    return gefunden


def noch_da(gesehen, frist=0.0, zombies=True):
    """pid -> Prozess of those in gesehen (pid -> Prozess) that still exist:
    the same pid with the same start time; zombies count unless zombies is
    False. Processes are given frist seconds to end: one killed a moment ago
    may not have ended yet."""
    ende = time.monotonic() + frist
    while True:
        alle = prozesse()
        da = {pid: p for pid, p in gesehen.items()
              if pid in alle and alle[pid].start == p.start
              and (zombies or alle[pid].zustand != "Z")}
        if not da or time.monotonic() >= ende:
            return da
        time.sleep(0.02)
