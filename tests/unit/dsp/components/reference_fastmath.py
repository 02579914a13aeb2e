#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Independent reference for the fast e^x, ln and tanh forms used by the circuit models.

Written from the definitions alone (plain Python, IEEE doubles): prints the golden table that
FastMathTest.cpp pins. Run: python3 tests/unit/dsp/components/reference_fastmath.py
"""
import math

LN2 = 0.6931471805599453
LOG2E = 1.4426950408889634
SQRT2 = 1.4142135623730951


def fast_exp(x):
    if x <= -700.0:
        return 0.0
    if x >= 700.0:
        return math.exp(x)
    n = round(x * LOG2E)          # nearest integer, ties to even
    rho = x - n * LN2
    p = 1.0 + rho * (1.0 + rho * (1.0 / 2.0 + rho * (1.0 / 6.0 + rho * (1.0 / 24.0 + rho * (1.0 / 120.0)))))
    return math.ldexp(p, n)


def fast_log(y):
    if not (y > 0.0) or math.isinf(y):
        return math.log(y) if y > 0.0 else float('nan')
    m, e = math.frexp(y)          # m in [0.5, 1)
    m *= 2.0
    e -= 1                        # now m in [1, 2)
    if m >= SQRT2:
        m *= 0.5
        e += 1
    t = (m - 1.0) / (m + 1.0)
    t2 = t * t
    s = 1.0 + t2 * (1.0 / 3.0 + t2 * (1.0 / 5.0 + t2 * (1.0 / 7.0 + t2 * (1.0 / 9.0 + t2 * (1.0 / 11.0)))))
    return e * LN2 + 2.0 * t * s


def fast_tanh(x):
    if x > 18.0:
        return 1.0
    if x < -18.0:
        return -1.0
    return 1.0 - 2.0 / (fast_exp(2.0 * x) + 1.0)


EXP_IN = [-699.9, -300.25, -20.0, -1.0, -0.34657359027997264, -1e-9, 0.0, 0.1, 0.5, 1.0,
          2.302585092994046, 10.0, 88.5, 699.0]
LOG_IN = [5e-324, 1e-300, 1e-12, 0.001, 0.5, 0.7071067811865475, 1.0, 1.4142135623730951,
          1.5, 2.0, 3.0, 10.0, 12345.678, 1e300]
TANH_IN = [-18.5, -18.0, -3.0, -0.5, -1e-6, 0.0, 0.01, 0.25, 1.0, 2.5, 17.9, 18.0, 18.0001]

if __name__ == '__main__':
    def rows(name, fn, xs):
        print('static const GoldenPair %s[] = {' % name)
        for x in xs:
            print('    { %r, %r },' % (x, fn(x)))
        print('};')
    rows('kExpGolden', fast_exp, EXP_IN)
    rows('kLogGolden', fast_log, LOG_IN)
    rows('kTanhGolden', fast_tanh, TANH_IN)
