// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/components/FastMath.h"
#include "dsp/components/PairMath.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>
#include <type_traits>

// The few per-lane operations that a model's formula needs in order to be written once, as a
// template on its lane type: a double (the plain per-sample form), a pair of doubles (two
// samples or two channels side by side in one register) or, in code built for AVX, four doubles.
// Every vector form gives, lane for lane, the bits of the scalar form.
namespace zantor::lane_ops
{
using pair_math::Pair;

// x in every lane.
template <typename V>
inline V splat (double x) noexcept
{
    return lanes::splat<V> (x);
}

inline double absOf (double x) noexcept { return std::abs (x); }
using pair_math::absOf;

// std::min (a, b) and std::max (a, b), NaN handling included.
inline double minOf (double a, double b) noexcept { return std::min (a, b); }
inline double maxOf (double a, double b) noexcept { return std::max (a, b); }
using pair_math::maxOf;
using pair_math::minOf;

// Whether a comparison holds in any lane (a double's comparison gives a bool).
template <typename Mask>
inline bool anyOf (Mask holds) noexcept
{
    if constexpr (std::is_same_v<Mask, bool>)
        return holds;
    else
        return pair_math::anyOf ((pair_math::PairBits) holds);
}

// std::clamp (v, lo, hi), NaN handling included.
inline double clampOf (double v, double lo, double hi) noexcept { return std::clamp (v, lo, hi); }
using pair_math::clampOf;

inline double sqrtOf (double x) noexcept { return std::sqrt (x); }
inline Pair sqrtOf (Pair x) noexcept { return (Pair) _mm_sqrt_pd ((__m128d) x); }

// components::fastExp of a value known to lie within +-700 (and not NaN): a pair takes its
// polynomial without testing for the scalar form's edge cases.
inline double fastExpInRangeOf (double x) noexcept { return components::fastExp (x); }
inline Pair fastExpInRangeOf (Pair x) noexcept { return components::pairs::fastExpInRange (x); }

// components::fastLog of a positive, normal, finite value.
inline double fastLogOfNormal (double y) noexcept { return components::fastLog (y); }
inline Pair fastLogOfNormal (Pair y) noexcept { return components::pairs::fastLogOfNormal (y); }

// components::precisePow1p4: a pair whose lanes are both positive normal finite values takes the
// pair form, any other the scalar form lane by lane.
inline double precisePow1p4Of (double b) noexcept { return components::precisePow1p4 (b); }
inline Pair precisePow1p4Of (Pair b) noexcept
{
    constexpr double smallestNormal = 0x1.0p-1022, largest = 0x1.fffffffffffffp+1023;
    if (__builtin_expect (_mm_movemask_pd ((__m128d) ((b >= smallestNormal) & (b <= largest))) == 3, 1))
        return components::pairs::precisePow1p4OfNormal (b);
    return Pair { components::precisePow1p4 (b[0]), components::precisePow1p4 (b[1]) };
}

#if defined(__AVX__)
// Four lanes (one register) in code built for AVX: the same forms as a pair's, lane for lane.
using lanes::Quad;
inline Quad fastExpInRangeOf (Quad x) noexcept { return lanes::expInRange (x); }
inline Quad precisePow1p4Of (Quad b) noexcept
{
    constexpr double smallestNormal = 0x1.0p-1022, largest = 0x1.fffffffffffffp+1023;
    if (__builtin_expect (lanes::allOf ((b >= smallestNormal) & (b <= largest)), 1))
        return lanes::pow1p4OfNormal (b);
    return Quad { components::precisePow1p4 (b[0]), components::precisePow1p4 (b[1]), components::precisePow1p4 (b[2]),
                  components::precisePow1p4 (b[3]) };
}
#endif
} // namespace zantor::lane_ops
