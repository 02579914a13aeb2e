// The transistor lane solves, included once per instruction set by TransistorLanes.cpp (baseline)
// and TransistorLanesAvx2.cpp (compiled with -mavx2 -mfma). The functions here have internal
// linkage and call only the lane templates of Lanes.h and FastMathLanes.h (which live in a
// namespace named after the instruction set) and compiler builtins, so no code built for AVX2 can
// be chosen by the linker for the baseline build.
//
// Per lane the arithmetic is that of BJT_ClassA's scalar solve, operation for operation; four
// doubles travel together (two SSE2 registers in the baseline build, one AVX register in the
// other).
#pragma once

#include "dsp/components/FastMathLanes.h"
#include "dsp/components/Lanes.h"
#include "dsp/components/TransistorLanes.h"

// The helpers below pass vectors by value between functions of this file only (internal linkage,
// inlined); the note that their calling convention differs between the two builds does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zantor::components::transistor_lanes
{
namespace
{
using lanes::Quad;
using lanes::QuadBits;

inline Quad splat (double x) noexcept { return lanes::splat<Quad> (x); }

inline Quad gather (const BJTSolveConstants* const (&stage)[4], double BJTSolveConstants::*field) noexcept
{
    return Quad { stage[0]->*field, stage[1]->*field, stage[2]->*field, stage[3]->*field };
}

// The solve constants of four stages, one stage a lane.
struct StageLanes
{
    Quad inputGain, Vbe, IqRe, initialDivisor, IsShift, invVt, Re, maxStep, hFE, invHFE, log10Quiescent, log10Low,
        slopeLow, slopeHigh;
};

// The collector current at v: 0 where v <= 0.
inline Quad collectorCurrentOf (const StageLanes& k, Quad v) noexcept
{
    using lanes::clampOf;
    const QuadBits on = v > splat (0.0);
    const Quad arg = on ? lanes::minOf (splat (40.0), v * k.invVt) : splat (0.0);
    const Quad Id = k.IsShift * (lanes::expInRange (arg) - splat (1.0));
    const Quad L = lanes::log10OfNormal (lanes::maxOf (splat (1.0e-6), splat (1000.0) * Id));
    const Quad low = splat (200.0) + (k.hFE - splat (200.0)) * clampOf ((L - k.log10Low) * k.slopeLow, splat (0.0), splat (1.0));
    const Quad high = k.hFE + (splat (300.0) - k.hFE) * clampOf ((L - k.log10Quiescent) * k.slopeHigh, splat (0.0), splat (1.0));
    const Quad hFE = L <= k.log10Quiescent ? low : high;
    return on ? Id * hFE * k.invHFE : splat (0.0);
}

inline StageLanes gatherLanes (const BJTSolveConstants* const (&stage)[4]) noexcept
{
    StageLanes k;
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
struct GroupSolve
{
    Quad Vb, v, Ic;
    QuadBits done;
};

inline GroupSolve startSolve (const StageLanes& k, const double* drive, const double* x) noexcept
{
    const Quad d { drive[0], drive[1], drive[2], drive[3] };
    const Quad in { x[0], x[1], x[2], x[3] };
    const Quad vin = d * k.inputGain * in;
    GroupSolve s;
    s.Vb = k.IqRe + k.Vbe + vin;
    s.v = k.Vbe + vin / k.initialDivisor;
    s.Ic = collectorCurrentOf (k, s.v);
    s.done = QuadBits {};
    return s;
}

// One Newton update of the lanes not yet done; true when every lane is done.
inline bool updateSolve (const StageLanes& k, GroupSolve& s) noexcept
{
    const Quad step = lanes::clampOf ((s.v + k.Re * s.Ic - s.Vb) / (k.Re * s.Ic * k.invVt + splat (1.0)), -k.maxStep, k.maxStep);
    const Quad vNext = s.v - step;
    const Quad IcNext = collectorCurrentOf (k, vNext);
    s.v = s.done ? s.v : vNext;
    s.Ic = s.done ? s.Ic : IcNext;
    s.done = s.done | (lanes::absOf (step) < splat (1.0e-6));
    return lanes::allOf (s.done);
}

// The lane solve of TransistorLanes.h: N / 4 groups of four with the same stages, their
// iterations interleaved. A group that is done stops changing (its updates are skipped), so every
// lane's result is that of its own solve.
template <int N>
void solveLanes (const BJTSolveConstants* const (&stage)[4], const double (&drive)[N], const double (&x)[N],
                 double (&IcOut)[N]) noexcept
{
    constexpr int G = N / 4;
    const StageLanes k = gatherLanes (stage);
    GroupSolve s[G];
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
} // namespace
} // namespace zantor::components::transistor_lanes
