// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The class-A transistor stage's base-emitter solve, written once on the lane type: one double is
// BJT_ClassA's own solve; four doubles (two SSE2 registers in the baseline build, one AVX register
// in the others) or eight (one AVX-512 register) are the lane solves of TransistorLanes.h, built
// once per instruction set by TransistorLanes.cpp (baseline), TransistorLanesAvx2.cpp (-mavx2 -mfma)
// and TransistorLanesAvx512.cpp. Everything here lives in a namespace named after the instruction
// set of the translation unit (Lanes.h) and calls only the lane templates of Lanes.h and
// FastMathLanes.h, so no code built for a wider unit can be chosen by the linker for the baseline
// build. Each lane computes exactly what one double does (where the build itself rounds alike: the
// builds with fused multiply-adds round differently, far below the output's tolerance).
#include "dsp/components/FastMathLanes.h"
#include "dsp/components/Lanes.h"
#include "dsp/components/TransistorLanes.h"

namespace zantor::components::transistor_solve
{
using transistor_lanes::kExponentLimit;
using transistor_lanes::kMaxNewtonUpdates;
using transistor_lanes::kNewtonTolerance;
using transistor_lanes::LaneValues;
using transistor_lanes::StageSet;

inline namespace ZANTOR_LANE_BUILD
{
// The current gain at L = log10 of the collector current in mA: from 200 at 0.01 mA up to the
// stage's hFE at the quiescent current, then down to 300 at 100 mA, flat beyond both ends.
template <typename V>
ZANTOR_LANE_INLINE V currentGainOf (V L, V hFE, V log10Quiescent, V log10Low, V slopeLow, V slopeHigh) noexcept
{
    using lanes::clampOf;
    using lanes::splat;
    const V low = splat<V> (200.0)
                  + (hFE - splat<V> (200.0)) * clampOf ((L - log10Low) * slopeLow, splat<V> (0.0), splat<V> (1.0));
    const V high =
        hFE + (splat<V> (300.0) - hFE) * clampOf ((L - log10Quiescent) * slopeHigh, splat<V> (0.0), splat<V> (1.0));
    return L <= log10Quiescent ? low : high;
}

// The solve constants of the stages a group's lanes solve, one stage a lane.
template <typename V>
struct StageLanes
{
    V inputGain, Vbe, IqRe, initialDivisor, IsShift, invVt, Re, maxStep, hFE, invHFE, log10Quiescent, log10Low,
        slopeLow, slopeHigh;
};

// A constant of lanes first, first + 1, ..., lane l taking stage[l mod 4]'s.
template <typename V>
ZANTOR_LANE_INLINE V gather (const StageSet& stage, int first, double BJTSolveConstants::*field) noexcept
{
    if constexpr (lanes::LaneTraits<V>::count == 1)
        return stage[first % 4]->*field;
    else
    {
        V v;
        for (int l = 0; l < lanes::LaneTraits<V>::count; ++l)
            v[l] = stage[(first + l) % 4]->*field;
        return v;
    }
}

template <typename V>
ZANTOR_LANE_INLINE StageLanes<V> gatherLanes (const StageSet& stage, int first) noexcept
{
    StageLanes<V> k;
    k.inputGain = gather<V> (stage, first, &BJTSolveConstants::inputGain);
    k.Vbe = gather<V> (stage, first, &BJTSolveConstants::Vbe);
    k.IqRe = gather<V> (stage, first, &BJTSolveConstants::IqRe);
    k.initialDivisor = gather<V> (stage, first, &BJTSolveConstants::initialDivisor);
    k.IsShift = gather<V> (stage, first, &BJTSolveConstants::IsShift);
    k.invVt = gather<V> (stage, first, &BJTSolveConstants::invVt);
    k.Re = gather<V> (stage, first, &BJTSolveConstants::Re);
    k.maxStep = gather<V> (stage, first, &BJTSolveConstants::maxStep);
    k.hFE = gather<V> (stage, first, &BJTSolveConstants::hFE);
    k.invHFE = gather<V> (stage, first, &BJTSolveConstants::invHFE);
    k.log10Quiescent = gather<V> (stage, first, &BJTSolveConstants::log10Quiescent);
    k.log10Low = gather<V> (stage, first, &BJTSolveConstants::log10Low);
    k.slopeLow = gather<V> (stage, first, &BJTSolveConstants::slopeLow);
    k.slopeHigh = gather<V> (stage, first, &BJTSolveConstants::slopeHigh);
    return k;
}

template <typename V>
ZANTOR_LANE_INLINE V load (const double* p) noexcept
{
    V v;
    __builtin_memcpy (&v, p, sizeof v);
    return v;
}

// The collector current at the base-emitter voltage v: Is e^(-shift/Vt) (e^(v/Vt) - 1), the
// exponent capped, times the current gain at that current over the stage's hFE; 0 where v <= 0.
template <typename V>
ZANTOR_LANE_INLINE V collectorCurrentOf (const StageLanes<V>& k, V v) noexcept
{
    using lanes::splat;
    const lanes::BitsOf<V> on = v > splat<V> (0.0);
    const V arg = on ? lanes::minOf (splat<V> (kExponentLimit), v * k.invVt) : splat<V> (0.0);
    const V Id = k.IsShift * (lanes::expInRange (arg) - splat<V> (1.0));
    const V L = lanes::log10OfNormal (lanes::maxOf (splat<V> (1.0e-6), splat<V> (1000.0) * Id));
    const V hFE = currentGainOf (L, k.hFE, k.log10Quiescent, k.log10Low, k.slopeLow, k.slopeHigh);
    return on ? Id * hFE * k.invHFE : splat<V> (0.0);
}

// One group of lanes through the iteration: the state between updates.
template <typename V>
struct GroupSolve
{
    V Vb, v, Ic;
    lanes::BitsOf<V> done;
};

// The start: the base potential Vb = Iq Re + Vbe + vin that v + Re Ic (v) must meet, and the
// first estimate of v with the collector current there.
template <typename V>
ZANTOR_LANE_INLINE GroupSolve<V> startSolve (const StageLanes<V>& k, const double* drive, const double* x) noexcept
{
    const V vin = load<V> (drive) * k.inputGain * load<V> (x);
    GroupSolve<V> s;
    s.Vb = k.IqRe + k.Vbe + vin;
    s.v = k.Vbe + vin / k.initialDivisor;
    s.Ic = collectorCurrentOf (k, s.v);
    s.done = lanes::BitsOf<V> {};
    return s;
}

// One Newton update of the lanes not yet done; true when every lane is done. The last (small)
// update is applied before the current is taken: stopping one update short leaves an error of the
// size of the update, which shows up as low-level distortion.
template <typename V>
ZANTOR_LANE_INLINE bool updateSolve (const StageLanes<V>& k, GroupSolve<V>& s) noexcept
{
    using lanes::splat;
    const V step =
        lanes::clampOf ((s.v + k.Re * s.Ic - s.Vb) / (k.Re * s.Ic * k.invVt + splat<V> (1.0)), -k.maxStep, k.maxStep);
    const V vNext = s.v - step;
    const V IcNext = collectorCurrentOf (k, vNext);
    s.v = s.done ? s.v : vNext;
    s.Ic = s.done ? s.Ic : IcNext;
    s.done = s.done | (lanes::absOf (step) < splat<V> (kNewtonTolerance));
    return lanes::allOf (s.done);
}

// The solve of N lanes in groups of V's lanes: lane j solves the stage whose constants are
// stage[j mod 4] for base input x[j] at drive[j] and gives its collector current in Ic[j]. The
// groups' iterations interleave; a group that is done stops changing (its updates are skipped),
// and a lane that is done keeps its value while the rest of its group goes on, so every lane's
// result is that of its own solve whatever the grouping.
template <typename V, int N>
inline void solveLanes (const StageSet& stage, const LaneValues<N>& drive, const LaneValues<N>& x,
                        LaneValues<N>& Ic) noexcept
{
    constexpr int W = lanes::LaneTraits<V>::count;
    constexpr int G = N / W;
    static_assert (G * W == N, "whole groups");
    // A group of four or eight lanes spans the four stages alike; narrower groups take every
    // fourth lane's stage.
    constexpr int kSets = W % 4 == 0 ? 1 : (G < 4 / W ? G : 4 / W);
    StageLanes<V> k[kSets];
    for (int c = 0; c < kSets; ++c)
        k[c] = gatherLanes<V> (stage, W * c);
    GroupSolve<V> s[G];
    bool done[G];
    for (int g = 0; g < G; ++g)
    {
        s[g] = startSolve (k[g % kSets], drive + W * g, x + W * g);
        done[g] = false;
    }
    for (int update = 0; update < kMaxNewtonUpdates; ++update)
    {
        bool all = true;
        for (int g = 0; g < G; ++g)
        {
            if (! done[g])
                done[g] = updateSolve (k[g % kSets], s[g]);
            all = all && done[g];
        }
        if (all)
            break;
    }
    for (int g = 0; g < G; ++g)
        __builtin_memcpy (Ic + W * g, &s[g].Ic, sizeof s[g].Ic);
}
} // namespace ZANTOR_LANE_BUILD
} // namespace zantor::components::transistor_solve
