#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Independent reference of the transformer core (Jiles-Atherton) at its own rate.

Written from the model's definition in plain Python (no local oversampling stages, so the inner
step runs once per outer sample). Prints the golden numbers that TransformerCoreGoldenTest.cpp
pins: the core's output on a small fixed input, the scattered parameters of one seeding, and each
model's gain and harmonic signature at a few levels and frequencies.

The shaping polynomial here is the literal one, without the bound at its turning point, so the
golden numbers also prove that normal levels are unchanged by that bound.

Run: python3 tests/unit/dsp/components/reference_transformer.py
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from reference_fastmath import fast_exp, fast_log, fast_tanh  # noqa: E402

TWO_PI = 6.283185307179586
PI = 3.141592653589793

# model table: rows 0..25, columns M1166, C9049, K1166, L1544, A2503, default
TABLE = [
    [0.010644, 0.004934, 0.012765, 1.0, 0.01, 1],
    [69.54, 96.53, 62.97, 300.0, 15.1, 8],
    [0.021, 0.021, 0.022, 0.008, 0.0845, 0.22],
    [0.25, 0.25, 0.25, 0.1, 0.25, 0],
    [0.7238, 0.7238, 0.7238, 1.0, 1.0, 1],
    [3e-06, 1.5e-06, 3e-06, 3e-07, 3e-06, 0],
    [0.01, 0.02, 0.03, 0.005, 0.02, 0],
    [0.89, 0.91, 0.88, 0.977, 0.94, 0.89],
    [2.2, 2.2, 2.2, 1.2, 1.2, 0.707],
    [1.109, 1.084, 1.129, 1.06, 1.03, 1],
    [30000, 26000, 33000, 40000, 60000, 30000],
    [50000, 55000, 48000, 70000, 60000, 45000],
    [1.0, 1.0, 1.0, 0.5, 0.7, 1],
    [2.0, 1.15, 1.32, 1.0, 1.15, 1.25],
    [19.0, 15.5, 21.0, 5.0, 7.0, 19],
    [12.0, 12.0, 9.0, 2.0, 2.0, 6],
    [0.9, 0.88, 0.92, 0.995, 0.97, 0.2],
    [0.03, 0.028, 0.033, 0.005, 0.006, 0.15],
    [0.0016, 0.0011, 0.0018, 0.0005, 0.0017, 0.0016],
    [0.7, 0.95, 0.58, 1.2, 0.45, 0.7],
    [1.0, 0.96, 1.05, 1.2, 1.05, 1],
    [3e-07, 1.5e-07, 3e-07, 3e-08, 3e-07, 0],
    [0.0005, 0.0005, 0.0005, 0.0, 0.0005, 0],
    [-8.0, 0.0, -3.0, 0.0, 0.0, 0],
    [0.0, -1000.0, 0.0, 0.0, 0.0, 0],
    [0.353, 0.5745, 0.201, 0.0, 0.006, 0.5],
]
NAMES = ['evenOrderDriveScale', 'outputGain', 'inputFieldScale', 'slowCompressionWeight',
         'reversibilitySplit', 'excessLoss', 'compressionDepth', 'outputLevel', 'hfPeakQ',
         'hfPeakGain', 'hfPeakFrequency', 'hfBandwidth', 'lfResonanceQ', 'lfResonanceGain',
         'lfResonanceFrequency', 'lfCorner', 'c', 'k', 'alpha', 'a', 'Ms', 'eddyLoss',
         'remanenceFraction', 'lfCubic', 'cubic', 'evenOrderCoefficient']
SPREADS = [0.0015, 0.0015, 0.002, 0.002, 0.003, 0.0015, 0.002, 0.003]
M64 = (1 << 64) - 1


def column(model):
    col = model if 0 <= model <= 4 else 5
    return {NAMES[i]: float(TABLE[i][col]) for i in range(26)}


def splitmix_uniform(s, j):
    z = (s + j * 0x9e3779b97f4a7c15) & M64
    z = ((z ^ (z >> 30)) * 0xbf58476d1ce4e5b9) & M64
    z = ((z ^ (z >> 27)) * 0x94d049bb133111eb) & M64
    z = z ^ (z >> 31)
    return (z >> 11) * 2.0 ** -53


def langevin(v):
    if abs(v) < 0.05:
        v2 = v * v
        return v / 3.0 - v2 * v / 45.0 + 2.0 * v2 * v2 * v / 945.0 - v2 * v2 * v2 * v / 4725.0
    return 1.0 / fast_tanh(v) - 1.0 / v


def d_anhysteretic(He, Ms, a):
    v = He / a
    if abs(v) < 0.05:
        v2 = v * v
        return (Ms / a) * (1.0 / 3.0 - v2 / 15.0 + 2.0 * v2 * v2 / 189.0)
    sh = (fast_exp(v) - fast_exp(-v)) * 0.5
    return (Ms / a) * (1.0 / (v * v) - 1.0 / (sh * sh))


def one_pole(w):
    return 1.0 - fast_exp(-w)


def peaking(f0, Q, G, fs):
    A = math.sqrt(max(1e-6, G))
    w0 = TWO_PI * f0 / fs
    s = math.sin(w0) / (2.0 * Q)
    a0 = 1.0 + s / A
    b1 = -2.0 * math.cos(w0) / a0
    return [(1.0 + s * A) / a0, b1, (1.0 - s * A) / a0, b1, (1.0 - s / A) / a0]


class Core:
    def __init__(self, model=0, fs=48000.0, sub_steps=4, position=0):
        self.model = model
        self.p = column(model)
        self.drive = 1.0
        self.rail = 1.0
        self.ms_s = self.k_s = self.a_s = self.c_s = 1.0
        self.damping = 1.0
        self.hf_scale = 1.0
        self.position = position
        self.prepare(fs, sub_steps)
        self.clear()

    def clear(self):
        self.M = self.Hprev = self.Hp = 0.0
        self.delta = 1.0
        self.r = self.g = 0.0
        self.dcIn = self.s1 = self.s2 = self.sHF = self.lp30 = 0.0
        self.flux = self.zPrev = self.dc = self.hp = 0.0
        self.lfh = [0.0] * 4
        self.hfh = [0.0] * 4
        self.pFast = self.pSlow = self.env = 0.0

    def prepare(self, fs, sub_steps):
        p = self.p
        self.fs = fs = max(1000.0, fs)
        self.sub = 1 if sub_steps < 2 else sub_steps
        fi = fs
        self.cFast = one_pole(TWO_PI * 5.0 / fs)
        self.cSlow = one_pole(TWO_PI * 0.05 / fs)
        self.cLF = one_pole(TWO_PI * p['lfCorner'] / fs)
        self.set_hf()
        self.c30 = one_pole(188.49555921538757 / fs)
        self.cInt = one_pole(TWO_PI * p['lfCorner'] / fi)
        q = 20.0 / max(0.5, p['lfCorner'])
        self.gInt = math.sqrt(q * q + 1.0)
        self.cDC = one_pole(1.9999999999761824 / fs)
        self.att = one_pole(1.0 / (0.005 * fi))
        self.rel = one_pole(1.0 / (0.2 * fi))
        self.thr = p['inputFieldScale'] / 0.22 * 1e-4
        self.c05 = one_pole(PI / max(1.0, fs))
        self.c25 = one_pole(157.07963267948966 / fi)
        self.set_lf()
        self.gOut = p['outputGain'] * 1.0
        self.g0 = p['evenOrderDriveScale'] / 1.0
        f0 = 5000.0 if p['hfPeakFrequency'] < 5000.0 else min(0.49 * fs, p['hfPeakFrequency'])
        self.hfb = peaking(f0, max(0.1, p['hfPeakQ']), p['hfPeakGain'], fs)
        s = 0.85 * p['c'] * p['Ms'] / (3.0 * p['a'])
        den = p['reversibilitySplit'] * s + 0.15
        self.norm = (s + 0.15) / den if (3.0 * p['a'] > 0.0 and den > 1e-9) else 1.0

    def set_lf(self):
        p = self.p
        G = (p['lfResonanceGain'] - 1.0) * self.damping + 1.0
        self.lfb = peaking(max(1.0, p['lfResonanceFrequency']), max(0.1, p['lfResonanceQ']), G, self.fs)

    def set_hf(self):
        fh = self.p['hfBandwidth'] * self.hf_scale
        corner = 5000.0 if fh < 5000.0 else min(0.49 * self.fs, fh)
        self.cHF = one_pole(TWO_PI * corner / self.fs)

    def set_drive(self, d):
        d = min(4.0, max(0.0, d))
        if d > 1.0:
            d = min(4.0, d + 1.5 * (d - 1.0) ** 2)
        self.drive = d

    def set_damping(self, d):
        d = min(4.0, max(0.1, d))
        if abs(d - self.damping) > 1e-6:
            self.damping = d
            self.set_lf()

    def set_hf_scale(self, s):
        s = min(4.0, max(0.25, s))
        if abs(s - self.hf_scale) > 1e-6:
            self.hf_scale = s
            self.set_hf()

    def seed(self, seed, role_tag, channel, amount):
        s = seed ^ ((role_tag * 0xd1b54a32d192ed03) & M64) ^ ((channel * 0xc4ceb9fe1a85ec53) & M64)
        if s == 0:
            s = 0xa5a5a5a5a5a5a5a5
        p = self.p = column(self.model)
        f = [1.0 + (2.0 * splitmix_uniform(s, j) - 1.0) * amount * SPREADS[j - 1] for j in range(1, 9)]
        p['Ms'] = max(0.1, p['Ms'] * f[0])
        p['a'] = max(0.05, p['a'] * f[1])
        p['k'] = max(0.01, p['k'] * f[2])
        p['lfCorner'] = max(0.5, p['lfCorner'] * f[3])
        p['hfBandwidth'] = max(1000.0, p['hfBandwidth'] * f[4])
        p['outputLevel'] = p['outputLevel'] * f[5]
        p['evenOrderCoefficient'] = p['evenOrderCoefficient'] * f[6]
        if p['cubic'] != 0.0:
            p['cubic'] = p['cubic'] * f[7]
        self.prepare(self.fs, self.sub)

    def ja_step(self, H, dt):
        p = self.p
        dH = H - self.Hprev
        if abs(dH) > 1e-20:
            self.delta = 1.0 if dH > 0 else -1.0
        r = self.r
        sg = 1.0 if r > 0 else (-1.0 if r < 0 else 0.0)
        if r == 0.0:
            root = 0.0
        else:
            hl = 0.5 * fast_log(abs(r))
            root = 0.0 if hl <= -700.0 else fast_exp(hl)
        Hl = p['eddyLoss'] * r + sg * p['excessLoss'] * root
        He = H + 4.0 * self.dcIn + p['alpha'] * self.M - Hl
        Ms = p['Ms'] * self.ms_s
        a = p['a'] * self.a_s
        Man = Ms * langevin(He / a)
        dMan = d_anhysteretic(He, Ms, a)
        kE = p['k'] / p['reversibilitySplit'] * self.k_s * self.delta
        cE = p['c'] * p['reversibilitySplit'] * self.c_s
        den = kE - p['alpha'] * (Man - self.M)
        if not abs(den) > 1e-6:
            den = -1e-6 if den < 0 else 1e-6
        irr = (Man - self.M) / den if dH * (Man - self.M) > 0 else 0.0
        dMdH = (1.0 - cE) * irr + cE * dMan
        self.r = min(1e6, max(-1e6, dH / dt * dMdH))
        M = self.M + dt * self.r
        if self.thr > self.env:
            if abs(M) > 1e-12:
                self.g = self.g + (1.0 - self.g) * dt
                R = p['remanenceFraction'] * Ms if M > 0 else -(p['remanenceFraction'] * Ms)
                M = R + (M - R) * max(0.0, 1.0 - 4.0 * self.g * dt)
        else:
            self.g = 0.0
        self.M = min(Ms, max(-Ms, M))
        self.Hprev = H
        return self.M

    def inner(self, u, n, dt, pe):
        p = self.p
        au = abs(u)
        self.env = self.env + (au - self.env) * (self.att if au > self.env else self.rel)
        self.flux = self.flux + (u - self.flux) * self.cInt
        H = self.flux * self.gInt
        m = self.M
        for i in range(1, n + 1):
            m = self.ja_step(self.Hp + (H - self.Hp) * i / n, dt)
        self.Hp = H
        Ms = p['Ms'] * self.ms_s
        a = p['a'] * self.a_s
        Mo = 0.923 * Ms * langevin(H / a)
        y = m
        if self.position == 1:
            d = m - Mo
            self.hp = self.hp + (d - self.hp) * self.c25
            y = (d - self.hp) + Mo
        self.dc = self.dc + (y - self.dc) * self.c05
        y = y - self.dc
        y3 = y * y * y
        z = (0.15 * H + 0.85 * y + p['cubic'] * y3 + p['lfCubic'] * pe * y3) * self.gOut
        w = (z - (1.0 - self.cInt) * self.zPrev) / (self.cInt * self.gInt)
        self.zPrev = z
        e = self.g0 * w
        return w + p['evenOrderCoefficient'] * self.gOut * (1.0 + pe) * (e * e)

    def process(self, x):
        p = self.p
        drv = max(0.01, self.drive)
        self.lp30 = self.lp30 + (x - self.lp30) * self.c30
        pe = 16.0 * self.lp30 * self.lp30
        h = p['inputFieldScale'] / self.rail * x * drv
        self.dcIn = self.dcIn + (h - self.dcIn) * self.cDC
        n = max(1, self.sub)
        dt = 1.0 / (n * 1 * self.fs)
        y = self.inner(h, n, dt, pe)
        o0 = y / drv
        self.s1 = self.s1 + (o0 - self.s1) * self.cLF
        o1 = o0 - self.s1
        self.s2 = self.s2 + (o1 - self.s2) * self.cLF
        o2 = o1 - self.s2
        b = self.lfb
        hst = self.lfh
        o3 = b[0] * o2 + b[1] * hst[0] + b[2] * hst[1] - b[3] * hst[2] - b[4] * hst[3]
        self.lfh = [o2, hst[0], o3, hst[2]]
        self.sHF = self.sHF + (o3 - self.sHF) * self.cHF
        o4 = self.sHF
        b = self.hfb
        hst = self.hfh
        D = b[0] * o4 + b[1] * hst[0] + b[2] * hst[1] - b[3] * hst[2] - b[4] * hst[3]
        self.hfh = [o4, hst[0], D, hst[2]]
        D2 = D * D
        self.pFast = self.pFast + (D2 - self.pFast) * self.cFast
        self.pSlow = self.pSlow + (D2 - self.pSlow) * self.cSlow
        return max(0.0, 1.0 - p['compressionDepth'] * (self.pFast + p['slowCompressionWeight'] * self.pSlow)) \
            * p['outputLevel'] * D * self.norm


# Shared measurement (mirrored in the C++ test): a sine of `freq` at `level`, run for `total`
# samples at fs; the amplitudes of harmonics 1..3 by a direct DFT over the last `window` samples
# (a whole number of periods).
FS = 96000.0
TOTAL = 28800          # 0.3 s
WINDOW = 9600          # 0.1 s: whole periods of 100 Hz and 1 kHz


def harmonic_amplitudes(y, freq):
    seg = y[len(y) - WINDOW:]
    start = len(y) - WINDOW
    amps = []
    for h in (1, 2, 3):
        w = TWO_PI * freq * h / FS
        re = im = 0.0
        for i, v in enumerate(seg):
            ph = w * (start + i)
            re += v * math.cos(ph)
            im += v * math.sin(ph)
        amps.append(2.0 * math.hypot(re, im) / WINDOW)
    return amps


def run_sine(model, freq, level, drive=1.0):
    c = Core(model, FS, 2)
    c.set_drive(drive)
    w = TWO_PI * freq / FS
    return [c.process(level * math.sin(w * i)) for i in range(TOTAL)]


def main():
    # 1. The core on a small fixed input: M1166 at 96 kHz, two sub-steps, drive 1.5.
    c = Core(0, 96000.0, 2)
    c.set_drive(1.5)
    print('// Core M1166, 96 kHz, 2 sub-steps, setDrive(1.5); input 0.8 sin(2 pi 2000 i / 96000) for 200 samples')
    out = [c.process(0.8 * math.sin(TWO_PI * 2000.0 * i / 96000.0)) for i in range(200)]
    print('static const std::pair<int, double> kCoreFixedInput[] = {')
    for i in (0, 1, 2, 5, 17, 48, 99, 150, 199):
        print('    { %d, %r },' % (i, out[i]))
    print('};')
    print('// final M = %r' % c.M)
    print('static constexpr double kCoreFixedFinalM = %r;' % c.M)

    # 1b. Output side: A2503 at 96 kHz, four sub-steps, drive 0.88, damping 0.78, HF scale 0.52.
    c = Core(4, 96000.0, 4, position=1)
    c.set_drive(0.88)
    c.set_damping(0.78)
    c.set_hf_scale(0.52)
    out = [c.process(0.6 * math.sin(TWO_PI * 150.0 * i / 96000.0) + 0.1) for i in range(3000)]
    print('static const std::pair<int, double> kOutputSideFixedInput[] = {')
    for i in (1, 3, 10, 100, 777, 1500, 2999):
        print('    { %d, %r },' % (i, out[i]))
    print('};')

    # 2. Seeding: C9049, seed 0x0123456789abcdef, tag 29009, channel 1, amount 0.2.
    c = Core(1, 96000.0, 2)
    c.seed(0x0123456789abcdef, 29009, 1, 0.2)
    print('static const double kSeededC9049[] = { %r, %r, %r, %r, %r, %r, %r, %r }; // Ms a k lfCorner hfBandwidth outputLevel even cubic'
          % tuple(c.p[k] for k in ('Ms', 'a', 'k', 'lfCorner', 'hfBandwidth', 'outputLevel', 'evenOrderCoefficient', 'cubic')))

    # 3. Gain and harmonic signature per model.
    print('static const HarmonicGolden kHarmonicGolden[] = {')
    for model in range(5):
        for freq in (100.0, 1000.0):
            for level in (0.1, 0.5):
                a = harmonic_amplitudes(run_sine(model, freq, level), freq)
                print('    { %d, %r, %r, %r, %r, %r },' % (model, freq, level, a[0], a[1], a[2]))
                sys.stdout.flush()
    print('};')


if __name__ == '__main__':
    main()
