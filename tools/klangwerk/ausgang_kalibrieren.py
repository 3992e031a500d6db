#!/usr/bin/python3
"""Calibrates the low-pass corner of the board's output stage (ext_koeff in
sid.cpp) against the reference renders of the single waveforms.

    /usr/bin/python3 tools/klangwerk/ausgang_kalibrieren.py KLANGWERK [HZ ...]

KLANGWERK is a tuning build of klangwerk (configured with
-DCMAKE_CXX_FLAGS=-DKLANGWERK_ABSTIMMUNG), which takes the corner from the
environment (KW_LP) and, with KW_GENAU=FFFF, sends every voice through the
fast method's per-cycle path, so that each sample sees the voice at its own
cycle, as the reference renders do. For each corner (default 16, 25, 30, 35,
40, 45, 70 kHz) it prints the correlation with the reference of sawtooth,
pulse and triangle on both models and the sum of 1 - r over the six; the
corner with the smallest sum is the one the model uses. Needs numpy and the
reference data (../shared/testdata/sid-referenz).
"""
import os
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kopplung_fit import C, rendern, stroeme  # noqa: E402

STROEME = ['wave_%s_%s' % (m, w) for m in ('6581', '8580') for w in ('saw', 'pulse', 'tri')]


def korrelation(exe, st, hz):
    x, ref = rendern(exe, st['name'], {'KW_GENAU': 'FFFF', 'KW_LP': '%g' % hz})
    return C.corr(C.span(x, *st['seg']), C.span(ref, *st['seg']))


def main(argv):
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    exe = argv[0]
    ecken = [float(v) for v in argv[1:]] or [16000, 25000, 30000, 35000, 40000, 45000, 70000]
    st = stroeme()
    print('%8s  %s  sum(1-r)' % ('Hz', '  '.join('%14s' % n[5:] for n in STROEME)))
    with ThreadPoolExecutor(6) as ex:
        for hz in ecken:
            r = list(ex.map(lambda n: korrelation(exe, st[n], hz), STROEME))
            print('%8.0f  %s  %.5f' % (hz, '  '.join('%14.5f' % v for v in r), sum(1 - v for v in r)),
                  flush=True)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
