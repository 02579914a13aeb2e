// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/components/FastMath.h"
#include "dsp/components/Lanes.h"

namespace zantor::pair_math
{
// Left and right side by side in one register: both channels run the same operations, so the
// pair computes each channel's value bit for bit as the channel alone would. The pair type and its
// per-lane helpers are those of Lanes.h.
using Pair = lanes::Pair;
using PairBits = lanes::PairBits;

using lanes::absOf;
using lanes::allOf;
using lanes::anyOf;
using lanes::clampOf;
using lanes::maskOf;
using lanes::maxOf;
using lanes::minOf;
using lanes::pairOf;

inline Pair loadPair (const double* const* ch, int i) noexcept { return Pair { ch[0][i], ch[1][i] }; }
inline void storePair (double* const* ch, int i, Pair v) noexcept
{
    ch[0][i] = v[0];
    ch[1][i] = v[1];
}

// fastExp per lane, the same operations (and so the same bits) as the scalar form; lanes outside
// its polynomial's range (and NaN) go through the scalar form itself.
inline Pair fastExpOf (Pair x) noexcept
{
    if (! allOf (absOf (x) < pairOf (700.0)))
        return Pair { components::fastExp (x[0]), components::fastExp (x[1]) };
    return lanes::expInRange (x);
}

// fastTanh per lane, bit for bit: tanhOfExp within +-18, the scalar form beyond (and for NaN).
inline Pair fastTanhOf (Pair x) noexcept
{
    if (! allOf (absOf (x) <= pairOf (18.0)))
        return Pair { components::fastTanh (x[0]), components::fastTanh (x[1]) };
    return lanes::tanhOfExp (fastExpOf (2.0 * x));
}
} // namespace zantor::pair_math
