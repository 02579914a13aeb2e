// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/components/PairMath.h"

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
} // namespace pink

inline double pinkStep (std::array<double, 7>& b, double w) noexcept
{
    using namespace pink;
    for (int j = 0; j < 6; ++j)
        b[(size_t) j] = kPole[j] * b[(size_t) j] + kGain[j] * w;
    const double sum = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + kDirect * w;
    b[6] = kLast * w;
    return sum;
}

// pinkStep of count white values in order (pink[k] from white[k]), with the first six states
// held two to a register: the same operations state by state, and the same sum in the same
// order, so the same bits.
inline void pinkSteps (std::array<double, 7>& b, const double* white, double* pinkOut, int count) noexcept
{
    using namespace pink;
    using pair_math::Pair;
    Pair b01 { b[0], b[1] }, b23 { b[2], b[3] }, b45 { b[4], b[5] };
    double b6 = b[6];
    const Pair p01 { kPole[0], kPole[1] }, p23 { kPole[2], kPole[3] }, p45 { kPole[4], kPole[5] };
    const Pair g01 { kGain[0], kGain[1] }, g23 { kGain[2], kGain[3] }, g45 { kGain[4], kGain[5] };
    for (int k = 0; k < count; ++k)
    {
        const double w = white[k];
        const Pair ww { w, w };
        b01 = p01 * b01 + g01 * ww;
        b23 = p23 * b23 + g23 * ww;
        b45 = p45 * b45 + g45 * ww;
        pinkOut[k] = b01[0] + b01[1] + b23[0] + b23[1] + b45[0] + b45[1] + b6 + kDirect * w;
        b6 = kLast * w;
    }
    b = { b01[0], b01[1], b23[0], b23[1], b45[0], b45[1], b6 };
}
} // namespace zantor::components
