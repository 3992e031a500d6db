#!/usr/bin/python3
"""Measures the 6581 filter's response in the reference renders of the chip model as complex
values, and what a linear second-order section would need to give it.

    /usr/bin/python3 tools/klangwerk/filter_messen.py [KLANGWERK]

For the low-pass, band-pass and high-pass segments at FC 256, 512, 768 (resonance 0) and
FC 512 resonance 0/8/15 of ../shared/testdata/sid-referenz (and of KLANGWERK's render of the
same streams when given):
  - the response at a few harmonics of the 30 Hz sawtooth: amplitude and phase against the
    direct segment's harmonic (phases taken against absolute time, so that two segments of the
    one running oscillator compare);
  - the best g T(f0, Q) + leak for each output (T the normalised low-, band- or high-pass of a
    second-order section, g and leak real) over the first 40 harmonics: a linear section gives
    its three outputs the one (f0, Q), so different values per output show structure it lacks;
  - out = a + b in + c in^2 fitted to the periodic part over the sawtooth's ramp (phase 0.25 to
    0.95 of its period, after the ringing of its edge): c != 0 means the response depends on
    the level.
Needs numpy.
"""
import json
import os
import sys

import numpy as np

HIER = os.path.dirname(os.path.abspath(__file__))
REF = os.path.normpath(os.path.join(HIER, '..', '..', '..', 'shared', 'testdata', 'sid-referenz'))
sys.path.insert(0, REF)
import compare as C  # noqa: E402

RATE = C.RATE
FAELLE = [('filt_6581_lp', (256, 0)), ('filt_6581_lp', (512, 0)), ('filt_6581_lp', (768, 0)),
          ('filt_6581_bp', (256, 0)), ('filt_6581_bp', (512, 0)), ('filt_6581_bp', (768, 0)),
          ('filt_6581_hp', (256, 0)), ('filt_6581_hp', (512, 0)), ('filt_6581_hp', (768, 0)),
          ('res_6581_lp', (512, 8)), ('res_6581_lp', (512, 15)),
          ('res_6581_bp', (512, 8)), ('res_6581_bp', (512, 15))]
ZEIGEN = [0, 4, 9, 13, 24, 34, 50, 100, 200, 300]  # harmonic index - 1


def harmonische(x, t0, f0, fmax=9500.0):
    """Complex amplitude of each harmonic k f0 in 0.12 .. 0.48 s after t0, and the Hann
    window's sum."""
    i0, i1 = int(round((t0 + 0.12) * RATE)), int(round((t0 + 0.48) * RATE))
    seg = x[i0:i1] - x[i0:i1].mean()
    fenster = np.hanning(len(seg))
    k = np.arange(1, int(fmax / f0) + 1)
    e = np.exp(-2j * np.pi * np.outer(k * f0, np.arange(i0, i1)) / RATE)
    return k * f0, e @ (seg * fenster), fenster.sum()


def zweipol(modus, f, h, kmax=40):
    f, h = f[:kmax], h[:kmax]
    w = 1.0 / np.abs(h)
    best = None
    for f0 in np.exp(np.linspace(np.log(100), np.log(8000), 300)):
        for q in np.exp(np.linspace(np.log(0.3), np.log(8), 80)):
            s = 1j * f / f0
            t = {'lp': 1.0, 'bp': s / q, 'hp': s * s}[modus] / (1 + s / q + s * s)
            a = np.stack([t, np.ones_like(t)], 1) * w[:, None]
            ar = np.concatenate([a.real, a.imag])
            br = np.concatenate([(h * w).real, (h * w).imag])
            c = np.linalg.lstsq(ar, br, rcond=None)[0]
            e = float(np.sum((ar @ c - br) ** 2))
            if best is None or e < best[0]:
                best = (e, f0, q, c)
    e, f0, q, c = best
    return f0, q, c[0], c[1], np.sqrt(e / kmax)


def periode(spektrum, summe, n=200):
    """One period of the segment's periodic part, from its harmonics."""
    k = np.arange(1, len(spektrum) + 1)
    phase = np.arange(n) / n
    return (2.0 / summe * spektrum[None, :] * np.exp(2j * np.pi * np.outer(phase, k))).real.sum(1)


def rampe(direkt, aus):
    n = len(direkt)
    m = (np.arange(n) / n > 0.25) & (np.arange(n) / n < 0.95)
    a = np.stack([np.ones(m.sum()), direkt[m], direkt[m] ** 2], 1)
    return np.linalg.lstsq(a, aus[m], rcond=None)[0]


def main(argv):
    exe = argv[0] if argv else None
    manifest = {s['name']: s for s in json.load(open(os.path.join(REF, 'streams.json')))['streams']}
    renders = {}
    for name, (fc, res) in FAELLE:
        st = manifest[name]
        segs = st['segments']
        seg = next(s for s in segs[1:] if (s['fc'], s['res']) == (fc, res))
        quellen = [('reference', C.load_ref(name))]
        if exe:
            if name not in renders:
                renders[name] = C.render(exe, name)
            quellen.append(('klangwerk', renders[name]))
        for wer, x in quellen:
            f, d, summe = harmonische(x, segs[0]['t0'], st['f0'])
            _, y, _ = harmonische(x, seg['t0'], st['f0'])
            h = y / d
            f0, q, g, leck, fehler = zweipol(st['mode'], f, h)
            a, b, c = rampe(periode(d, summe), periode(y, summe))
            print('%s %-9s FC %4d res %2d: section f0 %5.0f Q %.2f g %+.3f leak %+.3f (error %.2f);'
                  ' ramp out = %+.0f %+.3f in %+.1e in^2' % (name, wer, fc, res, f0, q, g, leck, fehler,
                                                             a, b, c))
            print('    ' + '  '.join('%.0f Hz %+.1f dB %+.0f deg' % (f[k], 20 * np.log10(abs(h[k])),
                                                                   np.degrees(np.angle(h[k])))
                                      for k in ZEIGEN))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
