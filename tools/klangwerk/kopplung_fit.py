#!/usr/bin/python3
"""Fits one combined waveform's coupling parameters (KOPPLUNG in sid.cpp) to a
reference render, through klangwerk's own default render path.

    /usr/bin/python3 tools/klangwerk/kopplung_fit.py KLANGWERK STREAM VARIABLE START [SEED]

KLANGWERK is a tuning build of klangwerk (configured with
-DCMAKE_CXX_FLAGS=-DKLANGWERK_ABSTIMMUNG), which takes the parameters of
combination k of model m from the environment variable KW_K<m>_<k> as
"reach,threshold,upper,soft,hold[,level]" (hold in hex). STREAM names a
stream of the reference data (../shared/testdata/sid-referenz), START the
parameters to start from, e.g.

    kopplung_fit.py build-tune/dienst/klangwerk wave_6581_trisaw KW_K0_0 0.7,0.95,0.3,0.0,7FF 5

With a sixth value (the level of the lines kept high) the level is free: the
search maximises the correlation alone (it does not depend on that level) and
each line also shows the level that puts the render at the reference's RMS,
level * 10^(-dB/20); render once more with that level to check it.

The search (random steps around the best point, shrinking) maximises the
correlation with the reference on the first half of the stream's measured
span only, with a penalty once the level is more than 0.75 dB off; it prints the
correlation on that half, on the held-out second half (other sample phases,
so other accumulator values are hit) and on the whole span. Five physical
parameters cannot learn the render's sampling pattern: the held-out figure
stays close to the fitted one, which is the check that the result is a
measurement of the chip's curve. Needs numpy.
"""
import json
import os
import random
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

try:
    import numpy  # noqa: F401  (compare.py needs it)
except ImportError:
    sys.exit('kopplung_fit.py: numpy fehlt (Debian-Paket python3-numpy)')

HIER = os.path.dirname(os.path.abspath(__file__))
DATEN = os.path.normpath(os.path.join(HIER, '..', '..', '..', 'shared', 'testdata', 'sid-referenz'))
sys.path.insert(0, DATEN)
import compare as C  # noqa: E402

UNTEN = [0.2, 0.3, 0.05, 0.0]
OBEN = [8.0, 1.2, 8.0, 0.8]


def stroeme():
    with open(os.path.join(DATEN, 'streams.json')) as f:
        return {s['name']: s for s in json.load(f)['streams']}


def rendern(exe, name, env):
    """The render of stream `name` by `exe` with `env` added to the environment
    and the reference render, both after compare.py's 40 Hz high-pass."""
    with open(os.path.join(DATEN, 'streams', name + '.tre'), 'rb') as f:
        r = subprocess.run([exe, '--s16'], stdin=f, stdout=subprocess.PIPE,
                           env=dict(os.environ, **env), check=True)
    x = C.np.frombuffer(r.stdout[:len(r.stdout) // 2 * 2], dtype='<i2').astype(float)
    return C.highpass(x), C.highpass(C.load_ref(name))


def bewerten(exe, st, var, p, halten, pegel=None):
    wert = '%.4f,%.4f,%.4f,%.4f,%s' % (p[0], p[1], p[2], p[3], halten)
    if pegel is not None:
        wert += ',%.4f' % pegel
    x, ref = rendern(exe, st['name'], {var: wert})
    t0, t1 = st['seg']
    tm = (t0 + t1) / 2
    k = [C.corr(C.span(x, a, b), C.span(ref, a, b)) for a, b in ((t0, tm), (tm, t1), (t0, t1))]
    dl = C.rms_dbfs(C.span(x, t0, t1)) - C.rms_dbfs(C.span(ref, t0, t1))
    kosten = -k[0] + (max(0.0, abs(dl) - 0.75) * 0.2 if pegel is None else 0.0)
    return kosten, p, k[0], k[1], k[2], dl


def main(argv):
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    exe, name, var, start = argv[:4]
    random.seed(int(argv[4]) if len(argv) > 4 else 1)
    st = stroeme()[name]
    teile = start.split(',')
    p0, halten = [float(v) for v in teile[:4]], teile[4]
    pegel = float(teile[5]) if len(teile) > 5 else None
    best = bewerten(exe, st, var, p0, halten, pegel)
    schritt = [1.0, 0.1, 0.8, 0.1]
    with ThreadPoolExecutor(8) as ex:
        for runde in range(12):
            kand = [[min(OBEN[i], max(UNTEN[i], best[1][i] + random.gauss(0, schritt[i])))
                     for i in range(4)] for _ in range(20)]
            for r in ex.map(lambda p: bewerten(exe, st, var, p, halten, pegel), kand):
                if r[0] < best[0]:
                    best = r
            frei = '' if pegel is None else '  Hoehe fuer 0 dB %.4f' % (pegel * 10 ** (-best[5] / 20))
            print('%2d  %s  gefittet %.4f  zurueckgehalten %.4f  ganz %.4f  Pegel %+.2f dB%s' % (
                runde, ','.join('%.3f' % v for v in best[1]) + ',' + halten, *best[2:], frei), flush=True)
            schritt = [s * 0.85 for s in schritt]
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
