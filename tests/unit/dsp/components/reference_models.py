#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Independent reference of the transistor, triode and drive-stage models.

Written straight from the model descriptions in plain Python doubles (no shared code with the
C++ sources); the fast exponential, logarithm and tanh forms come from the transformer's
reference, tests/unit/dsp/components/reference_fastmath.py.
Running it prints the golden values that ComponentGoldenTests.cpp and DriveStageTest.cpp compare
against:

    python3 tests/unit/dsp/components/reference_models.py

The drive stage is modelled as the processor runs it: inner oversampling bypassed, no supply or
thermal model attached, drive 100 %, enabled.
"""

import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "transformer"))
from reference_fastmath import fast_exp as f_exp, fast_log as f_log, fast_tanh as f_tanh  # noqa: E402


def clamp(v, lo, hi):
    return lo if v < lo else hi if v > hi else v


M64 = (1 << 64) - 1


def splitmix_final(z):
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
    return z ^ (z >> 31)


def tol_state(seed, role, channel, zero):
    s = seed ^ ((role * 0xD1B54A32D192ED03) & M64) ^ ((channel * 0xC4CEB9FE1A85EC53) & M64)
    return s if s != 0 else zero


def tol_u(s, j):
    z = (s + j * 0x9E3779B97F4A7C15) & M64
    return (splitmix_final(z) >> 11) * 2.0 ** -53


# ---------------------------------------------------------------- transistor
BJT_SETS = {0: dict(hFE=500.0, Vcc=24.0, Rc=4700.0, Vbe=0.673), 1: dict(hFE=450.0, Vcc=18.0, Rc=6800.0, Vbe=0.66)}


class Bjt:
    def __init__(self, t=0):
        self.t = t
        self.load()
        self.fs = 48000.0
        self.drive = 1.0
        self.shift = 0.0
        self.shift_factor = 1.0
        self.x1 = self.y1 = 0.0
        self.prepare(48000.0)
        self.mended = True

    def load(self):
        st = BJT_SETS[1 if self.t == 1 else 0]
        self.Is, self.Vt, self.hFE, self.Iq_mA = 1e-14, 0.02585, st["hFE"], 2.0
        self.Vcc, self.Rc, self.Re, self.Vbe = st["Vcc"], st["Rc"], 1000.0, st["Vbe"]
        self.in_gain, self.out_scale, self.vc_min = 0.25, 1.25e-4, 0.2
        self.Vq = clamp(self.Vcc - 0.002 * self.Rc, 0.2, self.Vcc)

    def prepare(self, fs):
        self.fs = max(1000.0, fs)
        self.pole = f_exp(-125.66370614359172 / self.fs)

    def seed(self, seed, role, channel, amount):
        s = tol_state(seed, role, channel, 0x8C8C8C8C8C8C8C8C)
        self.load()
        st = BJT_SETS[1 if self.t == 1 else 0]
        f = lambda j, sp: 1.0 + (2.0 * tol_u(s, j) - 1.0) * amount * sp
        self.hFE = max(10.0, st["hFE"] * f(1, 0.005))
        self.Vbe = st["Vbe"] + (2.0 * tol_u(s, 2) - 1.0) * amount * 0.04 / 1000.0
        self.Is = max(1e-20, 1e-14 * f(3, 0.003))

    def set_shift(self, v):
        self.shift = clamp(v, -0.04, 0.04)
        self.shift_factor = f_exp(-self.shift / self.Vt)

    def hfe_lookup(self, I):
        L = math.log10(max(1e-6, I))
        lq = math.log10(2.0)
        if L <= lq:
            return 200.0 + (self.hFE - 200.0) * clamp((L + 2.0) * (1.0 / (lq + 2.0)), 0.0, 1.0)
        return self.hFE + (300.0 - self.hFE) * clamp((L - lq) * (1.0 / (2.0 - lq)), 0.0, 1.0)

    def ic(self, v):
        if v <= 0.0:
            return 0.0
        Id = self.Is * self.shift_factor * (f_exp(min(40.0, v / self.Vt)) - 1.0)
        return Id * self.hfe_lookup(1000.0 * Id) / self.hFE

    def process(self, x):
        vin = self.drive * self.in_gain * x
        Iq = self.Iq_mA * 0.001
        Vb = Iq * self.Re + self.Vbe + vin
        v = self.Vbe + vin / (1.0 + Iq / self.Vt * self.Re)
        Ic = self.ic(v)
        for _ in range(8):
            step = clamp((v + self.Re * Ic - Vb) / (self.Re * Ic / self.Vt + 1.0), -4 * self.Vt, 4 * self.Vt)
            if abs(step) < 1e-6 and not self.mended:
                break
            v -= step
            Ic = self.ic(v)
            if abs(step) < 1e-6:
                break
        Vc = min(self.Vcc, max(0.2, self.Vcc - self.Rc * Ic))
        out = (self.Vq - Vc) / (self.Rc * self.out_scale)
        y = out - self.x1 + self.pole * self.y1
        self.x1, self.y1 = out, y
        return clamp(y, -2.0, 2.0)


# ---------------------------------------------------------------- triode
TUBES = [
    [0.08, 0.005, 0.08, 0.05, 0.05, 0.005, 40.0],
    [2.5, 1.5, 2.0, 3.0, 1.2, 0.7, 4.0],
    [-2.0, -1.5, -2.0, -8.5, -2.0, -2.0, -2.0],
    [27000.0, 100000.0, 2500.0, 100000.0, 10000.0, 100000.0, 100000.0],
    [250.0, 250.0, 120.0, 250.0, 150.0, 250.0, 250.0],
    [50.0, 300.0, 30.0, 60.0, 60.0, 300.0, 60.0],
    [320.0, 600.0, 100.0, 50.0, 300.0, 600.0, 300.0],
    [780.0, 1060.0, 220.0, 1100.0, 750.0, 425.0, 1000.0],
    [1.4, 1.4, 1.35, 1.36, 1.4, 1.4, 1.4],
    [35.0, 70.0, 21.0, 19.0, 33.0, 100.0, 35.0],
]


def ln1p_series(m):
    if abs(m) >= 0.5:
        return f_log(1.0 + m)
    t = m / (2.0 + m)
    t2 = t * t
    return 2.0 * t * (1.0 + t2 / 3.0 + t2 * t2 / 5.0 + t2 ** 3 / 7.0 + t2 ** 4 / 9.0)


def softplus(s):
    if s > 0.0:
        return s + ln1p_series(0.0 if s >= 700.0 else f_exp(-s))
    return ln1p_series(f_exp(s))


def plate_current(Vp, Vg, mu, Ex, Kg1, Kp, Kvb):
    r2 = Kvb + Vp * Vp
    r = math.sqrt(r2) if r2 > 0 else 0.0
    s = Kp * (1.0 / mu + Vg / r)
    E1 = Vp / Kp * softplus(s)
    if E1 > 0.0:
        return f_exp(Ex * f_log(E1)) / Kg1
    return 0.0


class Triode:
    def __init__(self, tube=0):
        self.tube = tube
        self.load()
        self.solve()
        self.drive = 1.0
        self.gm = 1.0
        self.x1 = self.y1 = self.sag = 0.0
        self.prepare(48000.0)

    def load(self):
        c = self.tube if 0 <= self.tube <= 5 else 6
        col = [TUBES[r][c] for r in range(10)]
        self.out_scale, self.in_gain, self.Vg0, self.Rp, self.B = col[0:5]
        self.Kvb, self.Kp, self.Kg1, self.Ex, self.mu = col[5:10]

    def ip(self, Vp, Vg, kg1=None):
        return plate_current(Vp, Vg, self.mu, self.Ex, self.Kg1 if kg1 is None else kg1, self.Kp, self.Kvb)

    def solve(self):
        f = lambda V: V - (self.B - self.ip(V, self.Vg0) * self.Rp)
        lo, hi = 1.0, self.B
        flo = f(lo)
        if flo * f(hi) > 0.0:
            V = self.B / 2.0
        else:
            V = None
            for _ in range(80):
                mid = (lo + hi) / 2.0
                fm = f(mid)
                if abs(fm) < 1e-6 or hi - lo < 1e-5:
                    V = mid
                    break
                if flo * fm < 0.0:
                    hi = mid
                else:
                    lo, flo = mid, fm
            if V is None:
                V = (lo + hi) / 2.0
        self.Vpq = V
        self.Ipq = self.ip(V, self.Vg0)

    def prepare(self, fs):
        self.fs = max(1000.0, fs)
        self.pole = f_exp(-125.66370614359172 / self.fs)
        self.sag_decay = f_exp(-1.0 / (0.1 * self.fs))
        self.sag_attack = 1.0 - f_exp(-1.0 / (0.001 * self.fs))

    def gm_at_q(self):
        return max(1e-12, (self.ip(self.Vpq, self.Vg0 + 0.05) - self.ip(self.Vpq, self.Vg0 - 0.05)) / 0.1)

    def seed(self, seed, role, channel, amount):
        s = tol_state(seed, role, channel, 0x5A5A5A5A5A5A5A5A)
        f = lambda j, sp: 1.0 + (2.0 * tol_u(s, j) - 1.0) * amount * sp
        self.load()
        self.mu = max(1.0, self.mu * f(1, 0.1))
        self.Kg1 = max(1.0, self.Kg1 * f(2, 0.15))
        self.Kp = max(1.0, self.Kp * f(3, 0.08))
        self.Vg0 = self.Vg0 + (2.0 * tol_u(s, 4) - 1.0) * amount * 100.0 / 1000.0
        self.Ex = clamp(self.Ex * f(5, 0.02), 0.5, 3.0)
        self.solve()
        gs = self.gm_at_q()
        keep = (self.mu, self.Kg1, self.Kp, self.Vg0, self.Ex, self.Vpq, self.Ipq)
        self.load()
        self.solve()
        gn = self.gm_at_q()
        self.mu, self.Kg1, self.Kp, self.Vg0, self.Ex, self.Vpq, self.Ipq = keep
        ratio = gs / gn
        c = ratio / clamp(ratio, 0.97724, 1.02329)
        if math.isfinite(c) and c > 1e-6:
            self.out_scale *= c

    def process(self, x):
        self.sag *= self.sag_decay
        Vg = self.Vg0 + self.in_gain * self.drive * x - self.sag
        if Vg > 0.0:
            self.sag += self.sag_attack * Vg
        Ip = self.ip(self.Vpq, Vg, self.Kg1 / self.gm)
        Vp = clamp(self.B - Ip * self.Rp, 1.0, self.B)
        out = (Vp - self.Vpq) / (self.Rp * self.out_scale)
        y = out - self.x1 + self.pole * self.y1
        self.x1, self.y1 = out, y
        return f_tanh(y)


# ---------------------------------------------------------------- drive stage
ROWS = {0: (0.3, 0.002, 12e6, 2e-6), 1: (7.2, 0.05, 3e6, 2e-4), 2: (3.4, 0.008, 1.5e6, 8e-4), 3: (0.5, 0.01, 30e6, 5e-6)}
PAD_BJT, RESTORE_BJT = 0.7079457843841379, 1.4125375446227544
PAD_TUBE, RESTORE_TUBE = 0.5623413251903491, 1.7782794100389228
SHELF = 1.0471285480508996


class Drive:
    """Both channels fed the same signal; only the left one is computed (the right is its twin)."""

    def __init__(self, fs, personality, seed=None, amount=0.0, tier=0, mended=True, previous=0):
        self.fs = fs
        self.p = personality
        self.kind = 1 if personality == 2 else 0
        self.bjt = Bjt(0)
        self.bjt.mended = mended
        self.tri = Triode(0)
        if seed is not None:
            self.bjt.seed(seed, 54046, 0, amount)
            self.tri.seed(seed, 54046, 0, amount)
        self.bjt.prepare(fs)
        self.tri.prepare(fs)
        row = ROWS.get(personality, (0.3, ROWS[previous][1], 12e6, 2e-6))
        self.pole = f_exp(-2.0 * math.pi * row[0] / fs)
        self.w = row[1]
        self.slew_step = row[2] / (fs * 13.8)
        self.dc = row[3]
        self.fastc = 1.0 - f_exp(-1.0 / (0.5 * fs))
        self.slowc = 1.0 - f_exp(-1.0 / (5.0 * fs))
        self.shelfc = 1.0 - f_exp(-1256.6370614359173 / fs)
        self.lpb = clamp(1.0 - f_exp(-251327.41228718346 / fs), 0, 1)
        self.lpt = clamp(1.0 - f_exp(-314159.2653589793 / fs), 0, 1)
        self.tier_gain = 0.9885530946569389 if (personality == 2 and tier == 2) else 1.0
        self.sag_rise = 1.0 / (0.0018 * fs)
        self.sag_fall = f_exp(-1.0 / (0.2 * fs))
        self.peak_decay = f_exp(-1.0 / (0.25 * fs))
        self.ramp_step = 1.0 / (0.005 * fs)
        self.lp = self.slew = self.x1 = self.h1 = self.ef = self.es = self.shelf = 0.0
        self.peak = self.g = self.ramp = self.held = 0.0

    def block(self, xs):
        n = len(xs)
        silent = all(x == 0.0 for x in xs)
        if silent:
            work = [self.held] * n
            self.slew = self.held
        else:
            work = []
            if self.kind == 1:
                self.tri.drive = 1.0
            else:
                self.bjt.drive = clamp(0.5, 0.4, 1.0) * 1.0
            for x in xs:
                if self.kind == 1:
                    y = self.tri.process(x * PAD_TUBE)
                    z = -2.0 * f_tanh(0.5 * self.tier_gain * 11.4 * y)
                    self.lp += (z - self.lp) * self.lpt
                    u = self.lp * RESTORE_TUBE
                else:
                    y = 0.956 * self.bjt.process(x * PAD_BJT)
                    if self.p == 0:
                        y *= 1.0 - 0.03 * f_exp(-abs(y) / 0.02)
                    elif self.p == 3:
                        y *= 1.0 - 0.02 * f_exp(-abs(y - 0.014) / 0.012)
                    self.lp += (y - self.lp) * self.lpb
                    u = self.lp * RESTORE_BJT
                    if self.p == 1:
                        u += 0.008 * u * u
                    elif self.p == 0:
                        u += 0.006 * u * u
                d = u - self.slew
                if abs(d) > self.slew_step:
                    u = self.slew + d / (1.0 + 0.7 * (abs(d) / self.slew_step - 1.0))
                self.slew = u
                work.append(u)
            a = f_exp(-n / (0.037 * self.fs))
            self.held += (sum(work) / n - self.held) * (1.0 - a)
            self.ramp = 1.0
        out = []
        for i in range(n):
            x = work[i]
            h = self.pole * (self.h1 + x - self.x1)
            self.x1, self.h1 = x, h
            lf = x - h
            self.ef += (lf - self.ef) * self.fastc
            self.es += (lf - self.es) * self.slowc
            y = h + self.w * (0.6 * self.ef + 0.4 * self.es)
            if self.p == 1:
                self.shelf += (y - self.shelf) * self.shelfc
                y += (SHELF - 1.0) * self.shelf
            if self.kind == 1:
                self.peak = max(self.peak * self.peak_decay, abs(xs[i]))
                if self.peak > 1e-4:
                    self.g = min(1.0, self.g + self.sag_rise)
                else:
                    self.g *= self.sag_fall
                y *= 0.3 + 0.7 * self.g
            if silent:
                self.ramp = min(1.0, self.ramp + self.ramp_step)
            y += self.dc * self.ramp
            out.append(y)
        return out


def tone_measure(out, fs, f0, harmonics=3):
    """Amplitude of the fundamental and of harmonics 2..harmonics over a whole number of cycles."""
    n = len(out)
    amps = []
    for k in range(1, harmonics + 1):
        c = s = 0.0
        w = 2.0 * math.pi * f0 * k / fs
        for i, v in enumerate(out):
            c += v * math.cos(w * i)
            s += v * math.sin(w * i)
        amps.append(2.0 * math.hypot(c, s) / n)
    return amps


def drive_tone(personality, level_db, seed, amount, fs=96000.0, f0=1000.0, block=1024, previous=0, mended=True):
    st = Drive(fs, personality, seed, amount, previous=previous, mended=mended)
    a = 10.0 ** (level_db / 20.0)
    settle, length = 24576, 9600  # analysis: exactly 100 cycles of 1 kHz at 96 kHz
    total = settle + length
    out = []
    i = 0
    while i < total:
        m = min(block, total - i)
        xs = [a * math.sin(2.0 * math.pi * f0 * (i + k) / fs) for k in range(m)]
        out.extend(st.block(xs))
        i += m
    seg = out[settle:]
    amps = tone_measure(seg, fs, f0)
    gain = 20 * math.log10(amps[0] / a)
    return gain, [20 * math.log10(max(h, 1e-30) / amps[0]) for h in amps[1:]]


SEED = 0x0123456789ABCDEF


def main():
    b = Bjt(0)
    print("// hFELookup, standard set")
    for I in (1e-9, 0.001, 0.01, 0.1, 1.0, 2.0, 5.0, 50.0, 100.0, 1000.0):
        print("{ %r, %.17g }," % (I, b.hfe_lookup(I)))
    b1 = Bjt(1)
    print("// hFELookup, alternative set")
    for I in (0.01, 0.5, 2.0, 20.0):
        print("{ %r, %.17g }," % (I, b1.hfe_lookup(I)))
    print("// Vq", b.Vq, b1.Vq)

    print("// quiescent points: tube, Vpq, Ipq")
    for t in (0, 1, 2, 3, 4, 5, 6):
        tr = Triode(t)
        print("{ %d, %.17g, %.17g }," % (t, tr.Vpq, tr.Ipq))

    tr = Triode(0)
    print("// plateCurrent tube 0: Vp, Vg, Ip")
    for Vp, Vg in ((100.0, -2.0), (177.0, -1.0), (250.0, 0.0), (50.0, -6.0), (250.0, 3.0), (1.0, -20.0), (120.0, -40.0)):
        print("{ %r, %r, %.17g }," % (Vp, Vg, tr.ip(Vp, Vg)))

    for seed, amount in ((SEED, 1.0), (SEED, 0.2), (0xFEEDFACECAFEBEEF, 1.0), (0, 1.0)):
        bj = Bjt(0)
        bj.seed(seed, 54046, 0, amount)
        print("// BJT seeded 0x%x amount %r: hFE, Vbe, Is, Vq" % (seed, amount))
        print("%.17g, %.17g, %.17g, %.17g" % (bj.hFE, bj.Vbe, bj.Is, bj.Vq))
        t = Triode(0)
        t.seed(seed, 54046, 0, amount)
        print("// triode seeded: mu, Ex, Kg1, Kp, Vg0, outScale, Vpq, Ipq")
        print("%.17g, %.17g, %.17g, %.17g, %.17g, %.17g, %.17g, %.17g" % (t.mu, t.Ex, t.Kg1, t.Kp, t.Vg0, t.out_scale, t.Vpq, t.Ipq))

    print("// BJT processSample, 48 kHz, drive 0.5, 0.8 * sin(2 pi 1000 i / 48000), samples 0..47 every 6th")
    bj = Bjt(0)
    bj.drive = 0.5
    vals = [bj.process(0.8 * math.sin(2 * math.pi * 1000 * i / 48000)) for i in range(48)]
    print(", ".join("%.17g" % v for v in vals[::6]))
    print("// triode processSample, 48 kHz, drive 1, 0.8 * sin, same sampling")
    t = Triode(0)
    vals = [t.process(0.8 * math.sin(2 * math.pi * 1000 * i / 48000)) for i in range(48)]
    print(", ".join("%.17g" % v for v in vals[::6]))

    print("// drive stage at 96 kHz, seed 0x%x amount 0.1333: personality, level dBFS, gain dB, H2 dB, H3 dB" % SEED)
    for p in (0, 1, 2, 3, 4):
        for lvl in (-40.0, -20.0, -6.0):
            g, h = drive_tone(p, lvl, SEED, 0.1333)
            print("{ %d, %r, %.10f, %.6f, %.6f }," % (p, lvl, g, h[0], h[1]))


if __name__ == "__main__":
    main()
