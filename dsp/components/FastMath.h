// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/components/FastMathLanes.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// Fast elementary functions shared by every circuit model. Inside a model, e^x, ln and tanh are
// evaluated with these forms (never with the library ones), so that all models agree on the same
// numbers and the per-sample cost stays low. sin, cos, sqrt and pow use the library.
//
// Each formula is written once, as a template on the lane type, in FastMathLanes.h; here are its
// scalar forms, which take every input (the edges below), and its pair forms.
//
//   fastExp(x):  x <= -700 -> 0, x >= 700 -> library exp, NaN -> NaN; otherwise expInRange.
//   fastLog(y):  zero, negative and non-finite inputs use the library log; otherwise lnOfNormal
//                (a subnormal y is first written as m 2^e with m in [1, 2)).
//   fastTanh(x): tanhOfExp of fastExp (2x), exactly +-1 beyond +-18.
//   preciseLog10(y): log10 for a per-sample path, within a few units in the last place of the
//                library's (log10OfNormal). Zero, negative, subnormal and non-finite inputs use the
//                library log10.
//   precisePow1p4(b): b^1.4 for a per-sample path, within a few units in the last place of the
//                library's (pow1p4OfNormal). This is b^(7/5) itself: the library's pow (b, 1.4)
//                takes the literal 1.4, 8.9e-17 below 7/5, and so lies 8.9e-17 ln b (relative)
//                below it, about 3e-16 at the width circuit's operating point. Zero, negative,
//                subnormal and non-finite inputs use the library pow.
//   pairs::fastExpInRange, pairs::fastLogOfNormal, pairs::precisePow1p4OfNormal: fastExp,
//                fastLog and precisePow1p4 of two inputs at once (one SSE2 register), bit for bit
//                the scalar forms' results, for inputs that never take their edge cases (|x| < 700;
//                a positive normal finite y or b).
namespace zantor::components
{
namespace fastmath_detail
{
inline std::uint64_t bitsOf (double v) noexcept
{
    std::uint64_t b;
    std::memcpy (&b, &v, sizeof b);
    return b;
}

// The biased exponent field of y.
inline int exponentFieldOf (double y) noexcept { return static_cast<int> ((bitsOf (y) >> 52) & 0x7ff); }
} // namespace fastmath_detail

inline double fastExp (double x) noexcept
{
    if (x <= -700.0)
        return 0.0;
    if (x >= 700.0)
        return std::exp (x);
    if (x != x)
        return x;
    return lanes::expInRange (x);
}

inline double fastLog (double y) noexcept
{
    if (! (y > 0.0) || ! std::isfinite (y))
        return std::log (y);
    if (fastmath_detail::exponentFieldOf (y) != 0)
        return lanes::lnOfNormal (y);

    int e;
    const double m = std::frexp (y, &e); // subnormal: m in [0.5, 1)
    return lanes::lnOfMantissa (2.0 * m, static_cast<double> (e - 1));
}

inline double preciseLog10 (double y) noexcept
{
    const int field = fastmath_detail::exponentFieldOf (y);
    if (! (y > 0.0) || field == 0 || field == 0x7ff)
        return std::log10 (y);
    return lanes::log10OfNormal (y);
}

inline double precisePow1p4 (double b) noexcept
{
    const int field = fastmath_detail::exponentFieldOf (b);
    if ((fastmath_detail::bitsOf (b) >> 63) != 0 || field == 0 || field == 0x7ff)
        return std::pow (b, 1.4);
    return lanes::pow1p4OfNormal (b);
}

inline double fastTanh (double x) noexcept
{
    if (x > 18.0)
        return 1.0;
    if (x < -18.0)
        return -1.0;
    return lanes::tanhOfExp (fastExp (2.0 * x));
}

// The exponential a one-pole coefficient is worked out with: the fast form of the circuit
// models, or the library's exp at the sites that have always used it (the output section's DC
// followers, the processor's soft start and console terms), where the fast form would move their
// values.
enum class ExpForm
{
    fast,
    library
};

// The coefficient c = 1 - e^(-w) of a one-pole follower s <- s + (x - s) c: w = 2 pi fc / fs for a
// corner fc, or 1 / (tau fs) for a time constant tau.
template <ExpForm form = ExpForm::fast>
inline double onePoleCoefficient (double w) noexcept
{
    if constexpr (form == ExpForm::fast)
        return 1.0 - fastExp (-w);
    else
        return 1.0 - std::exp (-w);
}

namespace pairs
{
using Pair = lanes::Pair;
using PairBits = lanes::PairBits;
using lanes::pairOf;

inline Pair fastExpInRange (Pair x) noexcept { return lanes::expInRange (x); }
inline Pair fastLogOfNormal (Pair y) noexcept { return lanes::lnOfNormal (y); }
inline Pair precisePow1p4OfNormal (Pair b) noexcept { return lanes::pow1p4OfNormal (b); }
} // namespace pairs
} // namespace zantor::components
