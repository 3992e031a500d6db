#!/usr/bin/python3
"""Fits the 6581 filter's values to the reference renders of the chip model.

    /usr/bin/python3 tools/klangwerk/abstimmung.py KLANGWERK [NAME=VALUE ...] [--suche N] [--start NAME=VALUE,...]

KLANGWERK is a klangwerk built with -DKLANGWERK_ABSTIMMUNG, which takes its fitted values from
the environment (KW_NAME, see sid.cpp). The script renders the 6581 filter streams of
../shared/testdata/sid-referenz through it with the given values and prints every figure against
the reference, the failing count and a cost: the squared distance of each figure from the
reference in units of its tolerance beyond 60 % of it, a failing figure counting 12 times more.
With --suche N it runs a random search of N steps from the given values over the values named
by --frei NAME:SCALE,... (log-normal steps for positive values), printing each improvement.
Needs numpy.
"""
import json
import math
import os
import random
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np

HIER = os.path.dirname(os.path.abspath(__file__))
REF = os.path.normpath(os.path.join(HIER, '..', '..', '..', 'shared', 'testdata', 'sid-referenz'))
sys.path.insert(0, REF)
import compare as C  # noqa: E402

STROEME = ['filt_6581_lp', 'filt_6581_bp', 'filt_6581_hp', 'res_6581_lp', 'res_6581_bp']
MANIFEST = {s['name']: s for s in json.load(open(os.path.join(REF, 'streams.json')))['streams']}
REFFIG = {}


def ref_figuren(name):
    if name not in REFFIG:
        xr = C.load_ref(name)
        REFFIG[name] = C.figures(MANIFEST[name], xr, xr)
    return REFFIG[name]


def rendern(exe, name, werte):
    env = dict(os.environ)
    for k, v in werte.items():
        env['KW_' + k] = repr(float(v))
    with open(os.path.join(REF, 'streams', name + '.tre'), 'rb') as f:
        p = subprocess.run([exe, '--s16'], stdin=f, stdout=subprocess.PIPE, env=env, timeout=120)
    return np.frombuffer(p.stdout[:len(p.stdout) // 2 * 2], dtype='<i2').astype(np.float64)


def abstand(kind, rv, rflag, tv, tflag):
    """Distance of a figure from the reference in units of its tolerance."""
    if kind == 'freq':
        if rflag or tflag:
            return 0.0 if rflag == tflag else 2.0
        return abs(math.log(tv / rv)) / math.log(1.0 + C.TOL_FREQ)
    if kind in ('db', 'level'):
        return abs(tv - rv) / C.TOL_DB
    return 0.0


def bewerten(exe, werte, stroeme=STROEME, zeigen=False):
    def eins(name):
        st = MANIFEST[name]
        rfig, f = ref_figuren(name)
        tfig, tf = C.figures(st, rendern(exe, name, werte), None)
        tmap = {n: (v, fl) for n, _, v, fl in tfig}
        zeilen, kosten, fehl = [], 0.0, 0
        for n, kind, rv, rflag in rfig:
            if kind == 'info':
                continue
            tv, tflag = tmap.get(n, (None, 'missing'))
            ok = tflag != 'missing' and (tv is not None or kind == 'freq') and \
                C.check(kind, rv, rflag, tv, tflag, (f[0], f[-1]))
            d = abstand(kind, rv, rflag, tv, tflag) if tflag != 'missing' else 3.0
            kosten += max(0.0, d - 0.6) ** 2 + (12.0 if not ok else 0.0)
            fehl += not ok
            zeilen.append('%-14s %-34s %8s %8s %5.2f %s' % (name, n, C.show(kind, rv, rflag, f),
                                                         C.show(kind, tv, tflag, tf), d, '' if ok else 'FAIL'))
        return kosten, fehl, zeilen
    with ThreadPoolExecutor(len(stroeme)) as ex:
        erg = list(ex.map(eins, stroeme))
    if zeigen:
        for _, _, z in erg:
            print('\n'.join(z))
    return sum(e[0] for e in erg), sum(e[1] for e in erg)


def main(argv):
    exe = argv[0]
    werte, frei, suche, saat = {}, {}, 0, 27
    i = 1
    while i < len(argv):
        a = argv[i]
        if a == '--suche':
            suche = int(argv[i + 1])
            i += 1
        elif a == '--saat':
            saat = int(argv[i + 1])
            i += 1
        elif a == '--frei':
            for t in argv[i + 1].split(','):
                n, sk = t.split(':')
                frei[n] = float(sk)
            i += 1
        else:
            n, v = a.split('=')
            werte[n] = float(v)
        i += 1
    kosten, fehl = bewerten(exe, werte, zeigen=not suche)
    print('Kosten %.3f, %d falsch' % (kosten, fehl))
    if not suche:
        return 0
    rnd = random.Random(saat)
    bester = dict(werte)
    for schritt in range(suche):
        neu = dict(bester)
        for n in rnd.sample(sorted(frei), min(len(frei), rnd.randint(1, 3))):
            sk = frei[n]
            if True:
                alt = neu.get(n)
                if alt is None:
                    raise SystemExit('%s needs a start value' % n)
                neu[n] = alt * math.exp(rnd.gauss(0, sk)) if alt > 0 else alt + rnd.gauss(0, sk)
        k, fl = bewerten(exe, neu)
        if k < kosten:
            kosten, bester = k, neu
            print('%4d Kosten %.3f, %d falsch: %s' % (schritt, k, fl,
                                                    ' '.join('%s=%.5g' % kv for kv in sorted(bester.items()))),
                  flush=True)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
