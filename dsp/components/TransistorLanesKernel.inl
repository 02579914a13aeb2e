// SPDX-License-Identifier: GPL-3.0-or-later
// The transistor lane solves, included once per instruction set by TransistorLanes.cpp (baseline),
// TransistorLanesAvx2.cpp (compiled with -mavx2 -mfma) and TransistorLanesAvx512.cpp. The
// functions here have internal linkage and call only the lane templates of Lanes.h and
// FastMathLanes.h (which live in a namespace named after the instruction set) and compiler
// builtins, so no code built for a wider unit can be chosen by the linker for the baseline build.
//
// Per lane the arithmetic is that of BJT_ClassA's scalar solve, operation for operation, written
// once on the lane type V: four doubles travel together (two SSE2 registers in the baseline build,
// one AVX register in the others), or eight in one AVX-512 register.
#pragma once

#include "dsp/components/FastMathLanes.h"
#include "dsp/components/Lanes.h"
#include "dsp/components/TransistorLanes.h"

namespace zantor::components::transistor_lanes
{
namespace
{
template <typename V>
inline V splat (double x) noexcept
{
    return lanes::splat<V> (x);
}

// A constant of the four stages, lane l taking stage[l mod 4]'s.
template <typename V>
inline V gather (const StageSet& stage, double BJTSolveConstants::*field) noexcept
{
    V v;
    for (int l = 0; l < lanes::LaneTraits<V>::count; ++l)
        v[l] = stage[l % 4]->*field;
    return v;
}

template <typename V>
inline V load (const double* p) noexcept
{
    V v;
    __builtin_memcpy (&v, p, sizeof v);
    return v;
}

// The solve constants of four stages, one stage a lane.
template <typename V>
struct StageLanes
{
    V inputGain, Vbe, IqRe, initialDivisor, IsShift, invVt, Re, maxStep, hFE, invHFE, log10Quiescent, log10Low,
        slopeLow, slopeHigh;
};

// The collector current at v: 0 where v <= 0.
template <typename V>
inline V collectorCurrentOf (const StageLanes<V>& k, V v) noexcept
{
    using lanes::clampOf;
    const lanes::BitsOf<V> on = v > splat<V> (0.0);
    const V arg = on ? lanes::minOf (splat<V> (40.0), v * k.invVt) : splat<V> (0.0);
    const V Id = k.IsShift * (lanes::expInRange (arg) - splat<V> (1.0));
    const V L = lanes::log10OfNormal (lanes::maxOf (splat<V> (1.0e-6), splat<V> (1000.0) * Id));
    const V low =
        splat<V> (200.0)
        + (k.hFE - splat<V> (200.0)) * clampOf ((L - k.log10Low) * k.slopeLow, splat<V> (0.0), splat<V> (1.0));
    const V high =
        k.hFE
        + (splat<V> (300.0) - k.hFE) * clampOf ((L - k.log10Quiescent) * k.slopeHigh, splat<V> (0.0), splat<V> (1.0));
    const V hFE = L <= k.log10Quiescent ? low : high;
    return on ? Id * hFE * k.invHFE : splat<V> (0.0);
}

template <typename V>
inline StageLanes<V> gatherLanes (const StageSet& stage) noexcept
{
    StageLanes<V> k;
    k.inputGain = gather<V> (stage, &BJTSolveConstants::inputGain);
    k.Vbe = gather<V> (stage, &BJTSolveConstants::Vbe);
    k.IqRe = gather<V> (stage, &BJTSolveConstants::IqRe);
    k.initialDivisor = gather<V> (stage, &BJTSolveConstants::initialDivisor);
    k.IsShift = gather<V> (stage, &BJTSolveConstants::IsShift);
    k.invVt = gather<V> (stage, &BJTSolveConstants::invVt);
    k.Re = gather<V> (stage, &BJTSolveConstants::Re);
    k.maxStep = gather<V> (stage, &BJTSolveConstants::maxStep);
    k.hFE = gather<V> (stage, &BJTSolveConstants::hFE);
    k.invHFE = gather<V> (stage, &BJTSolveConstants::invHFE);
    k.log10Quiescent = gather<V> (stage, &BJTSolveConstants::log10Quiescent);
    k.log10Low = gather<V> (stage, &BJTSolveConstants::log10Low);
    k.slopeLow = gather<V> (stage, &BJTSolveConstants::slopeLow);
    k.slopeHigh = gather<V> (stage, &BJTSolveConstants::slopeHigh);
    return k;
}

// One group of lanes through the iteration: the state between updates.
template <typename V>
struct GroupSolve
{
    V Vb, v, Ic;
    lanes::BitsOf<V> done;
};

template <typename V>
inline GroupSolve<V> startSolve (const StageLanes<V>& k, const double* drive, const double* x) noexcept
{
    const V vin = load<V> (drive) * k.inputGain * load<V> (x);
    GroupSolve<V> s;
    s.Vb = k.IqRe + k.Vbe + vin;
    s.v = k.Vbe + vin / k.initialDivisor;
    s.Ic = collectorCurrentOf (k, s.v);
    s.done = lanes::BitsOf<V> {};
    return s;
}

// One Newton update of the lanes not yet done; true when every lane is done.
template <typename V>
inline bool updateSolve (const StageLanes<V>& k, GroupSolve<V>& s) noexcept
{
    const V step =
        lanes::clampOf ((s.v + k.Re * s.Ic - s.Vb) / (k.Re * s.Ic * k.invVt + splat<V> (1.0)), -k.maxStep, k.maxStep);
    const V vNext = s.v - step;
    const V IcNext = collectorCurrentOf (k, vNext);
    s.v = s.done ? s.v : vNext;
    s.Ic = s.done ? s.Ic : IcNext;
    s.done = s.done | (lanes::absOf (step) < splat<V> (1.0e-6));
    return lanes::allOf (s.done);
}

// The lane solve of TransistorLanes.h, in groups of V's lanes (four or eight) with the same
// stages, their iterations interleaved. A group that is done stops changing (its updates are
// skipped), and a lane that is done keeps its value while the rest of its group goes on, so
// every lane's result is that of its own solve whatever the grouping.
template <typename V, int N>
void solveLanes (const StageSet& stage, const LaneValues<N>& drive, const LaneValues<N>& x,
                 LaneValues<N>& IcOut) noexcept
{
    constexpr int W = lanes::LaneTraits<V>::count;
    constexpr int G = N / W;
    static_assert (G * W == N, "whole groups");
    const StageLanes<V> k = gatherLanes<V> (stage);
    GroupSolve<V> s[G];
    bool done[G];
    for (int g = 0; g < G; ++g)
    {
        s[g] = startSolve (k, drive + W * g, x + W * g);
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
        __builtin_memcpy (IcOut + W * g, &s[g].Ic, sizeof s[g].Ic);
}
} // namespace
} // namespace zantor::components::transistor_lanes
