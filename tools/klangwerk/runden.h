// Rounding to the nearest integer (ties to even) for the sample paths of
// klangwerk, several million times a second. std::lrint and std::nearbyint
// are library calls on the base x86-64 target (they must honour errno and
// the rounding mode); adding and taking away 1.5 * 2^(mantissa bits) makes
// the adder round instead, to the same value in round-to-nearest, the only
// mode the program runs in. That needs arithmetic at the type's own
// precision (FLT_EVAL_METHOD 0); elsewhere, and with KLANGWERK_SCHLICHT, the
// plain forms are used. Both forms stay callable so the tests compare them.
#pragma once
#include <cfloat>
#include <cmath>

// Plain forms.
inline float runden_f_schlicht(float x) { return (float)std::lrint(x); }
inline double runden_d_schlicht(double x) { return std::nearbyint(x); }

// Fast forms. Float: for |x| < 2^22 (the 16-bit sample range and far
// beyond); double: for |x| < 2^51, beyond that (never in practice) the
// plain form.
inline float runden_f_schnell(float x) {
    constexpr float M = 12582912.0f; // 1.5 * 2^23
    return (x + M) - M;
}
inline double runden_d_schnell(double x) {
    constexpr double M = 6755399441055744.0;                            // 1.5 * 2^52
    if (!(std::fabs(x) < 2251799813685248.0)) return std::nearbyint(x); // 2^51
    return (x + M) - M;
}

#if FLT_EVAL_METHOD == 0 && !defined(KLANGWERK_SCHLICHT)
inline float runden_f(float x) { return runden_f_schnell(x); }
inline double runden_d(double x) { return runden_d_schnell(x); }
#else
inline float runden_f(float x) { return runden_f_schlicht(x); }
inline double runden_d(double x) { return runden_d_schlicht(x); }
#endif
