// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/components/Lanes.h"

#include <array>

namespace zantor::components
{
// Paul Kellet's refined pink-noise filter: one white sample w in, one pink sample out.
// b holds the filter states b0 .. b6: bj = pole j x bj + gain j x w for j = 0 .. 5, then
// pink = b0 + ... + b5 + b6 (the previous b6) + 0.5362 w and b6 = 0.115926 w.
namespace pink
{
inline constexpr double kPole[6] = { 0.99886, 0.99332, 0.969, 0.8665, 0.55, -0.7616 };
inline constexpr double kGain[6] = { 0.0555179, 0.0750759, 0.153852, 0.3104856, 0.5329522, -0.016898 };
inline constexpr double kDirect = 0.5362;
inline constexpr double kLast = 0.115926;

// The states b0 .. b5 in registers of the lane type V, in order (one each for a double, two to a
// pair), and b6.
template <typename V>
struct States
{
    static constexpr int kLanes = lanes::LaneTraits<V>::count;
    static constexpr int kRegisters = 6 / kLanes;
    V b[kRegisters];
    double b6;

    static States of (const std::array<double, 7>& s) noexcept
    {
        States t;
        __builtin_memcpy (&t.b, s.data(), sizeof t.b);
        t.b6 = s[6];
        return t;
    }
    void into (std::array<double, 7>& s) const noexcept
    {
        __builtin_memcpy (s.data(), &b, sizeof b);
        s[6] = b6;
    }
};

// Lane l of v.
template <typename V>
inline double laneOf (const V& v, int l) noexcept
{
    if constexpr (lanes::LaneTraits<V>::count == 1)
        return v;
    else
        return v[l];
}

// The filter's step, written once on the lane type that holds the states: the same operations
// state by state, and the sum in the same order (b0 first), whichever way they are held.
template <typename V>
inline double step (States<V>& s, double w) noexcept
{
    constexpr int L = States<V>::kLanes;
    V pole[States<V>::kRegisters], gain[States<V>::kRegisters];
    __builtin_memcpy (&pole, kPole, sizeof pole);
    __builtin_memcpy (&gain, kGain, sizeof gain);
    const V ww = lanes::splat<V> (w);
    for (int k = 0; k < States<V>::kRegisters; ++k)
        s.b[k] = pole[k] * s.b[k] + gain[k] * ww;
    double sum = laneOf (s.b[0], 0);
    for (int j = 1; j < 6; ++j)
        sum += laneOf (s.b[j / L], j % L);
    sum += s.b6;
    sum += kDirect * w;
    s.b6 = kLast * w;
    return sum;
}
} // namespace pink

// One step, the states held one by one.
inline double pinkStep (std::array<double, 7>& b, double w) noexcept
{
    auto s = pink::States<double>::of (b);
    const double pink = pink::step (s, w);
    s.into (b);
    return pink;
}

// pinkStep of count white values in order (pink[k] from white[k]), with the first six states held
// two to a register through the run: the same step, so the same bits.
inline void pinkSteps (std::array<double, 7>& b, const double* white, double* pinkOut, int count) noexcept
{
    auto s = pink::States<lanes::Pair>::of (b);
    for (int k = 0; k < count; ++k)
        pinkOut[k] = pink::step (s, white[k]);
    s.into (b);
}
} // namespace zantor::components
