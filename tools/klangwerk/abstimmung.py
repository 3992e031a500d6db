#!/usr/bin/python3
"""Fits the 6581 filter's values to the reference renders of the chip model.

    /usr/bin/python3 tools/klangwerk/abstimmung.py KLANGWERK [NAME=VALUE ...] [options]

KLANGWERK is a klangwerk built with -DKLANGWERK_ABSTIMMUNG (for instance
    cmake -S . -B build-abst -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_CXX_FLAGS=-DKLANGWERK_ABSTIMMUNG -DTALVIREN_BENCH=OFF
    cmake --build build-abst --target klangwerk
), which takes its fitted values from the environment (KW_NAME, see sid.cpp: the knots
F<fc>_<r>, Q<fc>_<r>, HP<fc>, KS<fc>_<r> with r 0/1/2 for resonance 0/8/15, and K, G, GFC,
ZUG, TCAP, LP_DB, LP_DB_RES, BP_DB, BP_DB_RES, LECK_BP, LECK_HP). Values not named keep
those of the build. The script renders the 6581 filter streams of
../shared/testdata/sid-referenz through it and prints every figure against the reference
(with its distance in units of the tolerance), the failing count and a cost: the squared
distance of each figure beyond 60 % of its tolerance, a failing figure counting 12 more.

Options:
  --frei NAME:SCALE,...  values the search may change (log-normal steps of SCALE for positive
                         values, normal steps for the others)
  --suche N              random search of N steps from the given values (1-3 values per step),
                         printing each improvement; --saat S seeds it
  --kante W              add W per frequency figure that fails once the response tilts by
                         +-0.15 dB per octave (peaks) or moves by +-0.2 dB (cutoffs)
  --spektrum W           add W times the mean squared dB difference of the responses
  --gipfel W, --welle W  add the distance of soft peaks, of the folded waveform
  --robust N             evaluate N copies of the values each moved by 0.3 % at random
  --schreiben            write the knots into sid_6581_knoten.inc and print the rest
Needs numpy. The values in sid.cpp came from searches with --kante 4 --spektrum 0.3 over all
knots up to FC 1024, their strengths, K, G, GFC, ZUG, TCAP, the gains and leaks; of 16 copies
moved by --robust 16, 14 pass every figure and 2 miss one (the band-pass gain at FC 2047).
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


FALTEN = 2048      # bins of one folded sawtooth period
WELLE = [0.0]      # weight of the waveform distance in the cost (--welle W)


def falten(x, t0, t1, f0):
    """One period of x in [t0, t1), averaged over all periods by their phase."""
    a, b = int(t0 * C.RATE), int(t1 * C.RATE)
    i = (((np.arange(a, b) / C.RATE) * f0) % 1.0 * FALTEN).astype(int)
    s = np.bincount(i, weights=x[a:b], minlength=FALTEN)
    n = np.bincount(i, minlength=FALTEN)
    m = n > 0
    return np.interp(np.arange(FALTEN), np.arange(FALTEN)[m], s[m] / n[m], period=FALTEN)


def perioden(name, x, test):
    """Folded period of each filtered segment, the output stage's 16 Hz high-pass of a render
    under test undone (the reference's lies far lower): the shape the filter gives."""
    st = MANIFEST[name]
    if test:
        x = x + 2 * math.pi * 16.0 / C.RATE * np.cumsum(x)
    x = C.highpass(x, 15.0)
    return [falten(x, s['t0'] + 0.12, s['t0'] + 0.48, st['f0']) for s in st['segments'][1:]]


REFPER = {}


def wellen_abstand(name, xt):
    if name not in REFPER:
        REFPER[name] = perioden(name, C.load_ref(name), False)
    d = 0.0
    for r, t in zip(REFPER[name], perioden(name, xt, True)):
        r, t = r - r.mean(), t - t.mean()
        d += float(np.mean((r - t) ** 2) / max(np.mean(r ** 2), 1.0))
    return d


SPEKTRUM = [0.0]   # weight of the spectral distance in the cost (--spektrum W)
REFANT = {}


def antworten(name, x, fmax=3000.0):
    """Response (dB, median over three harmonics) of each filtered segment, as compare.py
    measures it, up to fmax; and the harmonics' frequencies."""
    st = MANIFEST[name]
    x = C.highpass(x, 15.0)
    f, ref = C.harmonics(x, st['segments'][0]['t0'], st['f0'])
    m = f <= fmax
    return [C.median3(20 * np.log10(C.harmonics(x, s['t0'], st['f0'])[1] / ref))[m]
            for s in st['segments'][1:]], f[m]


def weiche_mitte(f, L, breite=0.3):
    """Peak frequency as a soft maximum (harmonics weighted by exp((L - max) / breite dB)):
    unlike the strongest harmonic it moves smoothly when a flat top tilts."""
    w = np.exp((L - L.max()) / breite)
    return float(np.exp(np.sum(w * np.log(f)) / np.sum(w)))


KANTE = [0.0]      # weight of the knife's-edge check (--kante W)


def kanten(name, xt, ref_fig, f_ref):
    """How many of the frequency figures fail once our response is tilted by +-0.15 dB per
    octave (peaks and centres) or moved by +-0.2 dB (cutoffs): a figure that passes only on
    a knife's edge flips on the next small change of the model or of rounding."""
    st = MANIFEST[name]
    rmap = {n: (v, fl) for n, k, v, fl in ref_fig if k == 'freq'}
    t, f = antworten(name, xt, 9500.0)
    n_fehl = 0
    res0 = [(s['fc'], i) for i, s in enumerate(st['segments'][1:]) if s['res'] == 0]
    for i, (s, L) in enumerate(zip(st['segments'][1:], t)):
        tag = 'FC %4d res %2d' % (s['fc'], s['res'])
        if L.max() < C.CLOSED_DB:
            continue
        varianten = []
        if st['mode'] == 'bp' or s['res'] > 0:
            key = tag + (' centre' if st['mode'] == 'bp' else ' peak freq')
            if key in rmap and rmap[key][1] == '':
                for k in (-0.15, 0.15):
                    L2 = L + k * np.log2(f / rmap[key][0])
                    pf, flag, _ = C.peak(f, L2)
                    varianten.append((key, pf, flag))
        if st['mode'] in ('lp', 'hp'):
            key = tag + ' cutoff'
            if st['mode'] == 'lp':
                j = max(res0)[1]
                thr = float(np.median(t[j][:4])) - 3.0
            else:
                thr = float(L.max()) - 3.0
            if key in rmap:
                for d in (-0.2, 0.2):
                    v, flag = C.crossing(f, L + d, thr, from_top=(st['mode'] == 'hp'))
                    varianten.append((key, v, flag))
        for key, v, flag in varianten:
            rv, rflag = rmap[key]
            n_fehl += not C.check('freq', rv, rflag, v, flag, (f_ref[0], f_ref[-1]))
    return n_fehl


GIPFEL = [0.0]     # weight of the soft peak distance of band-pass segments (--gipfel W)
REFGIPFEL = {}


def gipfel_abstand(name, xt):
    """Soft peak frequency of each band-pass segment against the reference's, in units of the
    15 % tolerance, beyond half of it, squared: keeps a fitted centre off a knife's edge."""
    st = MANIFEST[name]
    if st['mode'] == 'hp':
        return 0.0
    # band-pass: every segment (its centre); low-pass: those with resonance (its peak)
    mit = [st['mode'] == 'bp' or s['res'] > 0 for s in st['segments'][1:]]
    if name not in REFGIPFEL:
        r, f = antworten(name, C.load_ref(name), 9500.0)
        REFGIPFEL[name] = [weiche_mitte(f, L) for L in r]
    t, f = antworten(name, xt, 9500.0)
    return sum(max(0.0, abs(math.log(weiche_mitte(f, L) / c)) / math.log(1.0 + C.TOL_FREQ) - 0.5) ** 2
               for L, c, m in zip(t, REFGIPFEL[name], mit) if m)


def spektral_abstand(name, xt):
    """Mean squared dB difference of the responses below 3 kHz where the reference's is above
    -20 dB (each clipped at 6 dB), per segment: a smooth measure of the response's shape beside
    the figures."""
    if name not in REFANT:
        REFANT[name] = antworten(name, C.load_ref(name))
    d = [np.mean(np.minimum(np.abs(r - t), 6.0)[r > -20.0] ** 2) if np.any(r > -20.0) else 0.0
         for r, t in zip(REFANT[name][0], antworten(name, xt)[0])]
    return float(np.mean(d))


def abstand(kind, rv, rflag, tv, tflag):
    """Distance of a figure from the reference in units of its tolerance."""
    if kind == 'freq':
        if rflag or tflag:
            return 0.0 if rflag == tflag else 2.0
        return abs(math.log(tv / rv)) / math.log(1.0 + C.TOL_FREQ)
    if kind in ('db', 'level'):
        return abs(tv - rv) / C.TOL_DB
    return 0.0


def bewerten(exe, werte, stroeme=STROEME, zeigen=False, welche=None):
    def eins(name):
        st = MANIFEST[name]
        rfig, f = ref_figuren(name)
        xt = rendern(exe, name, werte)
        tfig, tf = C.figures(st, xt, None)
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
            if not ok and welche is not None:
                welche[name + ' ' + n] = welche.get(name + ' ' + n, 0) + 1
            zeilen.append('%-14s %-34s %8s %8s %5.2f %s' % (name, n, C.show(kind, rv, rflag, f),
                                                         C.show(kind, tv, tflag, tf), d, '' if ok else 'FAIL'))
        if KANTE[0] > 0:
            w = kanten(name, xt, rfig, f)
            kosten += KANTE[0] * w
            zeilen.append('%-14s knife edges %d' % (name, w))
        if GIPFEL[0] > 0:
            w = gipfel_abstand(name, xt)
            kosten += GIPFEL[0] * w
            zeilen.append('%-14s soft peak distance %.4f' % (name, w))
        if SPEKTRUM[0] > 0:
            w = spektral_abstand(name, xt)
            kosten += SPEKTRUM[0] * w
            zeilen.append('%-14s spectral distance %.4f dB^2' % (name, w))
        if WELLE[0] > 0:
            w = wellen_abstand(name, xt)
            kosten += WELLE[0] * w
            zeilen.append('%-14s waveform distance %.4f' % (name, w))
        return kosten, fehl, zeilen
    with ThreadPoolExecutor(len(stroeme)) as ex:
        erg = list(ex.map(eins, stroeme))
    if zeigen:
        for _, _, z in erg:
            print('\n'.join(z))
    return sum(e[0] for e in erg), sum(e[1] for e in erg)


KNOTEN = os.path.join(HIER, 'sid_6581_knoten.inc')


def schreiben(werte):
    """Writes the knots with the given values into sid_6581_knoten.inc and prints the other
    values for sid.cpp."""
    import re
    zeilen = []
    for z in open(KNOTEN).read().splitlines():
        m = re.match(r'\{(\d+), \{(.*?)\}, \{(.*?)\}, (.*?), \{(.*?)\}\},', z)
        if not m:
            zeilen.append(z)
            continue
        fc = int(m.group(1))
        f0 = [werte.get('F%d_%d' % (fc, j), float(x)) for j, x in enumerate(m.group(2).split(','))]
        q = [werte.get('Q%d_%d' % (fc, j), float(x)) for j, x in enumerate(m.group(3).split(','))]
        hp = werte.get('HP%d' % fc, float(m.group(4)))
        k = [werte.get('KS%d_%d' % (fc, j), float(x)) for j, x in enumerate(m.group(5).split(','))]
        zeilen.append('{%d, {%s}, {%s}, %.2f, {%s}},' % (fc, ', '.join('%.2f' % x for x in f0),
                                                        ', '.join('%.5f' % x for x in q), hp,
                                                        ', '.join('%.5f' % x for x in k)))
    open(KNOTEN, 'w').write('\n'.join(zeilen) + '\n')
    for n, v in sorted(werte.items()):
        if not re.match(r'(F|Q|HP|KS)\d', n):
            print('%s = %.5g' % (n, v))


def main(argv):
    exe = argv[0]
    werte, frei, suche, saat, robust, schreib = {}, {}, 0, 27, 0, False
    i = 1
    while i < len(argv):
        a = argv[i]
        if a == '--suche':
            suche = int(argv[i + 1])
            i += 1
        elif a == '--robust':
            robust = int(argv[i + 1])
            i += 1
        elif a == '--schreiben':
            schreib = True
        elif a == '--kante':
            KANTE[0] = float(argv[i + 1])
            i += 1
        elif a == '--gipfel':
            GIPFEL[0] = float(argv[i + 1])
            i += 1
        elif a == '--spektrum':
            SPEKTRUM[0] = float(argv[i + 1])
            i += 1
        elif a == '--welle':
            WELLE[0] = float(argv[i + 1])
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
    if schreib:
        schreiben(werte)
        return 0
    kosten, fehl = bewerten(exe, werte, zeigen=not suche and not robust)
    print('Kosten %.3f, %d falsch' % (kosten, fehl))
    if robust:
        # the same values, each moved by a random 0.3 %: a fit that passes only on a knife's
        # edge fails some of these
        rnd = random.Random(saat)
        fehlend, welche = [], {}
        for _ in range(robust):
            neu = {n: v * math.exp(rnd.gauss(0, 0.003)) for n, v in werte.items()}
            fehlend.append(bewerten(exe, neu, welche=welche)[1])
        print('gestört: %s falsch' % ' '.join(map(str, fehlend)))
        for n, z in sorted(welche.items(), key=lambda kv: -kv[1]):
            print('  %3d x %s' % (z, n))
        return 0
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
