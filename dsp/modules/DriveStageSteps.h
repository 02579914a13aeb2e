// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The drive stage's per-sample steps, each written once on the lane type: one double in the plain
// form (DriveStagePlain.cpp), left and right side by side in a pair in the block form
// (DriveStageBlock.h). They live in a namespace named after the instruction set (Lanes.h), since
// each build of the audio path compiles the block form for its own.
#include "dsp/components/FastMath.h"
#include "dsp/components/Lanes.h"
#include "dsp/components/PairMath.h"
#include "dsp/truerail/TrueRailTypes.h"

#include <algorithm>
#include <cmath>

namespace zantor::modules
{
inline constexpr double kHeadroomPad_BJT = 0.7079457843841379;      // -3 dB
inline constexpr double kHeadroomRestore_BJT = 1.4125375446227544;  // +3 dB
inline constexpr double kHeadroomPad_Tube = 0.5623413251903491;     // -5 dB
inline constexpr double kHeadroomRestore_Tube = 1.7782794100389228; // +5 dB
inline constexpr double kNevyLfShelfGain = 1.0471285480508996;      // +0.4 dB

namespace drive_steps
{
using truerail::Personality;

// A personality other than the four: a plain transistor stage without dip or even-order term.
inline constexpr auto kOtherPersonality = static_cast<Personality> (-1);

inline namespace ZANTOR_LANE_BUILD
{
// e^x and tanh of the models per lane: fastExp and fastTanh, bit for bit.
ZANTOR_LANE_INLINE double expOf (double x) noexcept { return components::fastExp (x); }
ZANTOR_LANE_INLINE lanes::Pair expOf (lanes::Pair x) noexcept { return pair_math::fastExpOf (x); }
ZANTOR_LANE_INLINE double tanhOf (double x) noexcept { return components::fastTanh (x); }
ZANTOR_LANE_INLINE lanes::Pair tanhOf (lanes::Pair x) noexcept { return pair_math::fastTanhOf (x); }

// A one-pole low-pass's step: its state follows x by the coefficient c; gives the new state.
template <typename V, typename C>
ZANTOR_LANE_INLINE V followed (V& state, V x, C c) noexcept
{
    state += (x - state) * c;
    return state;
}

// The transistors' drive for the smoothed drive s and the rail factor k2: half of s, kept within
// 0.4 to 1, times s and k2.
ZANTOR_LANE_INLINE double transistorDriveOf (double s, double k2) noexcept
{
    return std::clamp (0.5 * s, 0.4, 1.0) * s * k2;
}

// The triode's output y through the tanh stage (its scale: the tier gain's share of 0.5 x 11.4),
// inverted and doubled.
ZANTOR_LANE_INLINE double tanhScaleOf (double tierGain) noexcept { return 0.5 * tierGain * 11.4; }
template <typename V>
ZANTOR_LANE_INLINE V triodeShaped (V y, double tanhScale) noexcept
{
    return -2.0 * tanhOf (tanhScale * y);
}

// The terms of the transistor's low-level dips for a pass: APY's depth, which grows with the output
// transformer's activity, and the widths of both dips, which scale with the rail factor k1 (held as
// reciprocals).
struct DipTerms
{
    double apyDepth; // 0.02 (1 + 400 activity)
    double sllScale; // 1 / (0.02 k1)
    double apyScale; // 1 / (0.012 k1)

    static DipTerms of (double activity, double k1) noexcept
    {
        return { 0.02 * (1.0 + 400.0 * activity), 1.0 / (0.02 * k1), 1.0 / (0.012 * k1) };
    }
};

// The personality's low-level dip of the transistor's output y: SLL loses 3 % around zero, APY up to
// its depth around 0.014; the others have none.
template <Personality P, typename V>
ZANTOR_LANE_INLINE V dip (V y, const DipTerms& t) noexcept
{
    if constexpr (P == Personality::SLL)
        y *= 1.0 - 0.03 * expOf (-lanes::absOf (y) * t.sllScale);
    else if constexpr (P == Personality::APY)
        y *= 1.0 - t.apyDepth * expOf (-lanes::absOf (y - 0.014) * t.apyScale);
    return y;
}

// The headroom restore of the transistor's low-passed output lp, and the personality's even-order
// term: Nevy adds 0.008 u^2, SLL 0.006 u^2, the others nothing.
template <Personality P, typename V>
ZANTOR_LANE_INLINE V evenOrder (V lp) noexcept
{
    V u = lp * kHeadroomRestore_BJT;
    if constexpr (P == Personality::Nevy)
        u += 0.008 * u * u;
    else if constexpr (P == Personality::SLL)
        u += 0.006 * u * u;
    return u;
}

// dip and evenOrder for a personality known only at run time.
template <typename V>
ZANTOR_LANE_INLINE V dipFor (Personality p, V y, const DipTerms& t) noexcept
{
    switch (p)
    {
        case Personality::SLL: return dip<Personality::SLL> (y, t);
        case Personality::APY: return dip<Personality::APY> (y, t);
        default: return dip<kOtherPersonality> (y, t);
    }
}

template <typename V>
ZANTOR_LANE_INLINE V evenOrderFor (Personality p, V lp) noexcept
{
    switch (p)
    {
        case Personality::SLL: return evenOrder<Personality::SLL> (lp);
        case Personality::Nevy: return evenOrder<Personality::Nevy> (lp);
        default: return evenOrder<kOtherPersonality> (lp);
    }
}

// The soft slew limit: a step beyond the slew step is compressed, not clipped. memory holds the
// previous output.
template <typename V>
ZANTOR_LANE_INLINE V slewLimited (V& memory, V u, V step) noexcept
{
    const V d = u - memory;
    const V ad = lanes::absOf (d);
    const lanes::BitsOf<V> over = ad > step;
    if (lanes::anyOf (over))
        u = over ? memory + d / (1.0 + 0.7 * (ad / step - 1.0)) : u;
    memory = u;
    return u;
}

// Nevy's 200 Hz low shelf: its one-pole state follows y, and (kNevyLfShelfGain - 1) times the
// state is added to y.
template <typename V>
ZANTOR_LANE_INLINE V shelved (V& state, V y, double coefficient) noexcept
{
    return y + (kNevyLfShelfGain - 1.0) * followed (state, y, coefficient);
}

// The triode's sag. Each channel's input peak falls by its decay per sample and follows |dry|; one
// gain g for both channels rises by its step (up to 1) while either channel's peak is above 1e-4,
// and falls by its coefficient otherwise; the output is scaled by 0.3 + 0.7 g.
struct Sag
{
    double peakDecay, riseStep, fallCoefficient;

    template <typename V>
    ZANTOR_LANE_INLINE V peakOf (V peak, V dry) const noexcept
    {
        return lanes::maxOf (peak * peakDecay, lanes::absOf (dry));
    }
    ZANTOR_LANE_INLINE double gainOf (double g, double peakLeft, double peakRight) const noexcept
    {
        return (peakLeft > 1.0e-4 || peakRight > 1.0e-4) ? std::min (1.0, g + riseStep) : g * fallCoefficient;
    }
    template <typename V>
    ZANTOR_LANE_INLINE static V sagged (V y, double g) noexcept
    {
        return y * (0.3 + 0.7 * g);
    }
};

// The thermal drift across a block: a channel's drift d moves linearly from its value at the block's
// start by span (the value projected to the block's end, less the start) over the block; the output
// is scaled by 1 + d x heat factor (the kind's depth, the programme and console heat, the warm-up),
// and the DC offset by 1 + 0.1 d.
struct Drift
{
    double step, heatFactor; // 1 / (n - 1) per sample

    static double heatFactorOf (double depth, double heat, double warmUp) noexcept
    {
        return depth * (1.0 + 0.5 * heat) * (0.7 + 0.3 * warmUp);
    }
    template <typename V>
    ZANTOR_LANE_INLINE V at (int i, V start, V span) const noexcept
    {
        return start + (double) i * step * span;
    }
    template <typename V>
    ZANTOR_LANE_INLINE V drifted (V y, V d) const noexcept
    {
        return y * (1.0 + d * heatFactor);
    }
    template <typename V>
    ZANTOR_LANE_INLINE static V offsetScale (V d) noexcept
    {
        return 1.0 + 0.1 * d;
    }
};

// The personality's DC offset, scaled by the drift's m and the offset ramp, added to y.
template <typename V>
ZANTOR_LANE_INLINE V withOffset (V y, double offset, V m, double ramp) noexcept
{
    return y + offset * m * ramp;
}

// The enable crossfade: the dry input and the stage's output y at the mix.
template <typename V>
ZANTOR_LANE_INLINE V mixed (V dry, V y, double mix) noexcept
{
    return (1.0 - mix) * dry + mix * y;
}

// The current a sample draws from the supply at the mix, from the dry inputs of both channels and
// the smoothed drive s: total (a) and signed (b); none while the mix is 0.
ZANTOR_LANE_INLINE void currentDraw (double dryLeft, double dryRight, double s, double idle, double mix, double& a,
                                     double& b) noexcept
{
    if (mix > 0.0)
    {
        a = ((std::abs (dryLeft) + std::abs (dryRight)) * 0.03 * s + idle) * mix;
        b = (dryLeft + dryRight) * 0.03 * s * mix;
    }
    else
    {
        a = 0.0;
        b = 0.0;
    }
}
} // namespace ZANTOR_LANE_BUILD
} // namespace drive_steps
} // namespace zantor::modules
