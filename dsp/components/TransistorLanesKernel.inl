// The four-lane transistor solve, included once per instruction set by TransistorLanes.cpp
// (baseline) and TransistorLanesAvx2.cpp (compiled with -mavx2 -mfma), each inside a namespace of
// its own. Everything here is a function of that namespace or a compiler builtin: the file calls no
// inline function shared with other translation units, so no code built for AVX2 can be chosen by
// the linker for the baseline build.
//
// Per lane the arithmetic is that of BJT_ClassA's scalar solve, operation for operation; four
// doubles travel together (two SSE2 registers in the baseline build, one AVX register in the
// other).

// The helpers below pass vectors by value between functions of this file only (internal linkage,
// inlined); the note that their calling convention differs between the two builds does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

using v4d = double __attribute__ ((vector_size (32)));
using v4i = long long __attribute__ ((vector_size (32)));

inline v4d splat (double x) noexcept { return v4d { x, x, x, x }; }
inline v4i splat64 (long long x) noexcept { return v4i { x, x, x, x }; }

inline v4d gather (const BJTSolveConstants* const (&stage)[4], double BJTSolveConstants::*field) noexcept
{
    return v4d { stage[0]->*field, stage[1]->*field, stage[2]->*field, stage[3]->*field };
}

// std::min (a, b) and std::clamp (v, lo, hi), lane by lane, with their treatment of NaN.
inline v4d minOf (v4d a, v4d b) noexcept { return b < a ? b : a; }
inline v4d maxOf (v4d a, v4d b) noexcept { return a < b ? b : a; }
inline v4d clampOf (v4d v, v4d lo, v4d hi) noexcept { return v < lo ? lo : (hi < v ? hi : v); }
inline v4d absOf (v4d v) noexcept { return (v4d) ((v4i) v & splat64 (0x7fffffffffffffffll)); }

// fastExp for x in (-700, 700): n the nearest integer to x / ln2, e^rho by its fifth-order Taylor
// polynomial, 2^n added to the exponent field.
inline v4d fastExpOf (v4d x) noexcept
{
    const v4d magic = splat (6755399441055744.0);
    const v4d t = x * splat (1.4426950408889634) + magic;
    const v4d n = t - magic;
    const v4d rho = x - n * splat (0.6931471805599453);
#if defined(__FMA__)
    // The same polynomial in Estrin's order: three dependent fused steps instead of five.
    const v4d rho2 = rho * rho;
    const v4d p01 = splat (1.0) + rho;
    const v4d p23 = splat (1.0 / 2.0) + rho * splat (1.0 / 6.0);
    const v4d p45 = splat (1.0 / 24.0) + rho * splat (1.0 / 120.0);
    const v4d p = p01 + rho2 * (p23 + rho2 * p45);
#else
    const v4d p = splat (1.0)
                  + rho * (splat (1.0) + rho * (splat (1.0 / 2.0) + rho * (splat (1.0 / 6.0) + rho * (splat (1.0 / 24.0) + rho * splat (1.0 / 120.0)))));
#endif
    const v4i shift = (v4i) t - (v4i) magic; // n as an integer
    return (v4d) ((v4i) p + (shift << 52));
}

// preciseLog10 for positive, normal, finite y.
inline v4d preciseLog10Of (v4d y) noexcept
{
    const v4i b = (v4i) y;
    // The biased exponent (0..2047) as a double: placed in the mantissa of 2^52 and 2^52 taken away.
    const v4d two52 = splat (4503599627370496.0);
    v4d e = ((v4d) (((b >> 52) & splat64 (0x7ff)) | (v4i) two52) - two52) - splat (1023.0);
    v4d m = (v4d) ((b & splat64 (0x000fffffffffffffll)) | splat64 (0x3ff0000000000000ll));
    const v4i big = m >= splat (1.4142135623730951);
    m = big ? m * splat (0.5) : m;
    e = big ? e + splat (1.0) : e;
    const v4d t = (m - splat (1.0)) / (m + splat (1.0));
    const v4d t2 = t * t;
#if defined(__FMA__)
    // The same series in Estrin's order: four dependent fused steps instead of nine.
    const v4d t4 = t2 * t2;
    const v4d t8 = t4 * t4;
    const v4d a0 = splat (1.0) + t2 * splat (1.0 / 3.0);
    const v4d a1 = splat (1.0 / 5.0) + t2 * splat (1.0 / 7.0);
    const v4d a2 = splat (1.0 / 9.0) + t2 * splat (1.0 / 11.0);
    const v4d a3 = splat (1.0 / 13.0) + t2 * splat (1.0 / 15.0);
    const v4d a4 = splat (1.0 / 17.0) + t2 * splat (1.0 / 19.0);
    const v4d s = (a0 + t4 * a1) + t8 * ((a2 + t4 * a3) + t8 * a4);
#else
    const v4d s = splat (1.0)
                  + t2 * (splat (1.0 / 3.0) + t2 * (splat (1.0 / 5.0) + t2 * (splat (1.0 / 7.0) + t2 * (splat (1.0 / 9.0)
                  + t2 * (splat (1.0 / 11.0) + t2 * (splat (1.0 / 13.0) + t2 * (splat (1.0 / 15.0) + t2 * (splat (1.0 / 17.0)
                  + t2 * splat (1.0 / 19.0)))))))));
#endif
    return e * splat (0.30102999566398120) + (splat (2.0) * t * s) * splat (0.43429448190325182);
}

struct Lanes
{
    v4d inputGain, Vbe, IqRe, initialDivisor, IsShift, invVt, Re, maxStep, hFE, invHFE, log10Quiescent, log10Low,
        slopeLow, slopeHigh;
};

// The collector current at v: 0 where v <= 0.
inline v4d collectorCurrentOf (const Lanes& k, v4d v) noexcept
{
    const v4i on = v > splat (0.0);
    const v4d arg = on ? minOf (splat (40.0), v * k.invVt) : splat (0.0);
    const v4d Id = k.IsShift * (fastExpOf (arg) - splat (1.0));
    const v4d L = preciseLog10Of (maxOf (splat (1.0e-6), splat (1000.0) * Id));
    const v4d low = splat (200.0) + (k.hFE - splat (200.0)) * clampOf ((L - k.log10Low) * k.slopeLow, splat (0.0), splat (1.0));
    const v4d high = k.hFE + (splat (300.0) - k.hFE) * clampOf ((L - k.log10Quiescent) * k.slopeHigh, splat (0.0), splat (1.0));
    const v4d hFE = L <= k.log10Quiescent ? low : high;
    return on ? Id * hFE * k.invHFE : splat (0.0);
}

inline Lanes gatherLanes (const BJTSolveConstants* const (&stage)[4]) noexcept
{
    Lanes k;
    k.inputGain = gather (stage, &BJTSolveConstants::inputGain);
    k.Vbe = gather (stage, &BJTSolveConstants::Vbe);
    k.IqRe = gather (stage, &BJTSolveConstants::IqRe);
    k.initialDivisor = gather (stage, &BJTSolveConstants::initialDivisor);
    k.IsShift = gather (stage, &BJTSolveConstants::IsShift);
    k.invVt = gather (stage, &BJTSolveConstants::invVt);
    k.Re = gather (stage, &BJTSolveConstants::Re);
    k.maxStep = gather (stage, &BJTSolveConstants::maxStep);
    k.hFE = gather (stage, &BJTSolveConstants::hFE);
    k.invHFE = gather (stage, &BJTSolveConstants::invHFE);
    k.log10Quiescent = gather (stage, &BJTSolveConstants::log10Quiescent);
    k.log10Low = gather (stage, &BJTSolveConstants::log10Low);
    k.slopeLow = gather (stage, &BJTSolveConstants::slopeLow);
    k.slopeHigh = gather (stage, &BJTSolveConstants::slopeHigh);
    return k;
}

// One group of four lanes through the iteration: the state between updates.
struct Solve
{
    v4d Vb, v, Ic;
    v4i done;
};

inline Solve startSolve (const Lanes& k, const double* drive, const double* x) noexcept
{
    const v4d d { drive[0], drive[1], drive[2], drive[3] };
    const v4d in { x[0], x[1], x[2], x[3] };
    const v4d vin = d * k.inputGain * in;
    Solve s;
    s.Vb = k.IqRe + k.Vbe + vin;
    s.v = k.Vbe + vin / k.initialDivisor;
    s.Ic = collectorCurrentOf (k, s.v);
    s.done = splat64 (0);
    return s;
}

// One Newton update of the lanes not yet done; true when every lane is done.
inline bool updateSolve (const Lanes& k, Solve& s) noexcept
{
    const v4d step = clampOf ((s.v + k.Re * s.Ic - s.Vb) / (k.Re * s.Ic * k.invVt + splat (1.0)), -k.maxStep, k.maxStep);
    const v4d vNext = s.v - step;
    const v4d IcNext = collectorCurrentOf (k, vNext);
    s.v = s.done ? s.v : vNext;
    s.Ic = s.done ? s.Ic : IcNext;
    s.done = s.done | (absOf (step) < splat (1.0e-6));
    return s.done[0] && s.done[1] && s.done[2] && s.done[3];
}

inline void solveFourLanes (const BJTSolveConstants* const (&stage)[4], const double (&drive)[4], const double (&x)[4],
                            double (&IcOut)[4]) noexcept
{
    const Lanes k = gatherLanes (stage);
    Solve s = startSolve (k, drive, x);
    for (int update = 0; update < 8; ++update)
        if (updateSolve (k, s))
            break;
    for (int l = 0; l < 4; ++l)
        IcOut[l] = s.Ic[l];
}

// G groups of four with the same stages, their iterations interleaved: each update's chain of
// one group overlaps the others'. A group that is done stops changing (its updates are
// discarded), so every lane's result is that of its own solve.
template <int G>
inline void solveGroupsOfFour (const BJTSolveConstants* const (&stage)[4], const double* drive, const double* x,
                               double* IcOut) noexcept
{
    const Lanes k = gatherLanes (stage);
    Solve s[G];
    bool done[G];
    for (int g = 0; g < G; ++g)
    {
        s[g] = startSolve (k, drive + 4 * g, x + 4 * g);
        done[g] = false;
    }
    for (int update = 0; update < 8; ++update)
    {
        bool all = true;
        for (int g = 0; g < G; ++g)
        {
            if (! done[g])
                done[g] = updateSolve (k, s[g]);
            all = all && done[g];
        }
        if (all)
            break;
    }
    for (int g = 0; g < G; ++g)
        for (int l = 0; l < 4; ++l)
            IcOut[4 * g + l] = s[g].Ic[l];
}

inline void solveEightLanes (const BJTSolveConstants* const (&stage)[4], const double (&drive)[8], const double (&x)[8],
                             double (&IcOut)[8]) noexcept
{
    solveGroupsOfFour<2> (stage, drive, x, IcOut);
}

inline void solveSixteenLanes (const BJTSolveConstants* const (&stage)[4], const double (&drive)[16], const double (&x)[16],
                               double (&IcOut)[16]) noexcept
{
    solveGroupsOfFour<4> (stage, drive, x, IcOut);
}
