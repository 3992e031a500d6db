#!/usr/bin/python3
"""Calibrates the per-cycle path's output stage (its low-pass corner in
ext_koeff and its read phase GENAU_VOR in sid.cpp) against the reference
renders.

    /usr/bin/python3 tools/klangwerk/ausgang_kalibrieren.py KLANGWERK [--ecken HZ,...] [--phasen C,...]

KLANGWERK is a tuning build of klangwerk (configured with
-DCMAKE_CXX_FLAGS=-DKLANGWERK_ABSTIMMUNG), which takes the corner from the
environment (KW_LP, 0 for none), the read phase in cycles before the due
instant (KW_VOR) and, with KW_GENAU=FFFF, sends every voice through the fast
method's per-cycle path.

For each corner (default 35000, 70000 and none) and phase (default 0 to 1 in
tenths) it prints the correlation with the reference of the combined
waveforms that take the per-cycle path, and of sawtooth, pulse and triangle
of both models sent through it. The spiky combined waveforms show which
cycles the samples hit; the single waveforms barely do. The point with the
smallest sum of 1 - r over the combined waveforms $30 $50 $60 of both models
and the 8580's $70 is the one the model uses. The 6581's $70, whose coupling
parameters are fitted through this path (kopplung_fit.py), is shown but not
counted, so that the path is not tuned to the stream it is then judged on.
Needs numpy and the reference data (../shared/testdata/sid-referenz).
"""
import os
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kopplung_fit import C, rendern, stroeme  # noqa: E402

KOMBI = ['wave_%s_%s' % (m, w) for m in ('6581', '8580') for w in ('trisaw', 'tripulse', 'sawpulse')]
KOMBI.append('wave_8580_trisawpulse')
NICHT_GEZAEHLT = 'wave_6581_trisawpulse'
EINZELN = ['wave_%s_%s' % (m, w) for m in ('6581', '8580') for w in ('saw', 'pulse', 'tri')]


def korrelation(exe, st, hz, vor, alle):
    env = {'KW_LP': '%g' % hz, 'KW_VOR': '%g' % vor}
    if alle:
        env['KW_GENAU'] = 'FFFF'
    x, ref = rendern(exe, st['name'], env)
    return C.corr(C.span(x, *st['seg']), C.span(ref, *st['seg']))


def liste(argv, name, vorgabe):
    if name in argv:
        i = argv.index(name)
        werte = [float(v) for v in argv[i + 1].split(',')]
        del argv[i:i + 2]
        return werte
    return vorgabe


def main(argv):
    argv = list(argv)
    ecken = liste(argv, '--ecken', [35000.0, 70000.0, 0.0])
    phasen = liste(argv, '--phasen', [i / 10 for i in range(11)])
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    exe = argv[0]
    st = stroeme()
    namen = KOMBI + [NICHT_GEZAEHLT] + EINZELN
    print('%7s %5s  %s  kombi sum(1-r)  einzeln sum(1-r)' % (
        'Hz', 'Phase', ' '.join('%9s' % n[5:].replace('6581', 'a').replace('8580', 'b')[:9]
                                for n in namen)))
    with ThreadPoolExecutor(6) as ex:
        for hz in ecken:
            for vor in phasen:
                r = list(ex.map(lambda n: korrelation(exe, st[n], hz, vor, n in EINZELN), namen))
                kombi = sum(1 - v for n, v in zip(namen, r) if n in KOMBI)
                einzeln = sum(1 - v for n, v in zip(namen, r) if n in EINZELN)
                print('%7.0f %5.2f  %s  %14.4f  %16.5f' % (
                    hz, vor, ' '.join('%9.4f' % v for v in r), kombi, einzeln), flush=True)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
