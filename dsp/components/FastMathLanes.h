// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/components/Lanes.h"

#include <cstddef>
#include <utility>

// The fast elementary functions of the circuit models, each formula written once as a template on
// the lane type (Lanes.h): FastMath.h's scalar and pair forms and the transistor solve's four-lane
// forms instantiate these. They take only the inputs where no edge case arises (each says which);
// the scalar forms in FastMath.h handle the edges around them.
//
//   expInRange (x), |x| < 700: x = n ln2 + rho with n the nearest integer to x / ln2, e^rho by its
//       fifth-order Taylor polynomial, and 2^n applied by adding n to the exponent field.
//   lnOfNormal (y), y positive, normal and finite: y = m 2^e, m in [1, 2), halved (and e raised)
//       when m >= sqrt 2; with t = (m - 1) / (m + 1): ln y = e ln2 + 2t (1 + t^2/3 + ... + t^10/11).
//   log10OfNormal (y), likewise: the reduction of lnOfNormal, the atanh series carried to t^18/19
//       (the first term left out is below 1e-16 of the sum), and the two logarithms of 10's base
//       change as products.
//   pow1p4OfNormal (b), likewise: b = m 2^e with m in [1, 2) and e = 5q + r (r in 0..4), so that
//       b^0.4 = m^0.4 2^(2q) 2^(0.4 r); m^0.4 from a fifth-degree Chebyshev fit (relative error
//       below 2e-6) refined by one Halley step on y^5 = m^2 (cubic convergence: the error left is
//       below the rounding), and b^1.4 = b b^0.4.
//   tanhOfExp (e^(2x)): tanh x = 1 - 2 / (e^(2x) + 1).
//
// Polynomials are evaluated in Horner's order, except in a build with fused multiply-adds (the
// transistor solve's AVX2 build), where Estrin's order takes fewer dependent steps; the two orders
// round differently, far below the models' tolerance. Every other build gives the scalar form's
// bits in every lane.
namespace zantor::lanes
{
namespace fastmath
{
inline constexpr double kLog2e = 1.4426950408889634;
inline constexpr double kLn2 = 0.6931471805599453;
inline constexpr double kSqrt2 = 1.4142135623730951;
inline constexpr double kLog10Of2 = 0.30102999566398120;
inline constexpr double kLog10OfE = 0.43429448190325182;
// Adding and subtracting 1.5 * 2^52 rounds a double of magnitude below 2^51 to the nearest
// integer (ties to even) in the default rounding mode, without a library call. The rounded sum
// lies in [2^52, 2^53), where one unit in the last place is 1: its bits less those of 1.5 * 2^52
// are that integer itself.
inline constexpr double kRoundMagic = 6755399441055744.0;

// e^rho = 1 + rho + rho^2/2 + ... + rho^5/120.
inline constexpr double kExpTaylor[] = { 1.0, 1.0, 1.0 / 2.0, 1.0 / 6.0, 1.0 / 24.0, 1.0 / 120.0 };
// atanh t / t = 1 + t^2/3 + t^4/5 + ..., in powers of t^2: 1/1, 1/3, 1/5, ...
template <int N>
struct AtanhSeries
{
    double c[N];
    constexpr AtanhSeries() : c {}
    {
        for (int k = 0; k < N; ++k)
            c[k] = 1.0 / (2 * k + 1);
    }
};
inline constexpr AtanhSeries<6> kAtanhTo11 {};  // to t^10/11
inline constexpr AtanhSeries<10> kAtanhTo19 {}; // to t^18/19
// m^0.4 for m in [1, 2), in powers of 2m - 3.
inline constexpr double kMantissaPow0p4[] = { 1.1760777248264793,   0.15681088459080755,    -0.015657791328008635,
                                              0.002781501503558677, -0.0006645755829908968, 0.00016119132185998808 };
// 2^(0.4 r) for r = 0 .. 4.
inline constexpr double kTwoToPointFour[5] = { 1.0, 1.3195079107728942, 1.7411011265922482, 2.2973967099940698,
                                               3.0314331330207964 };
} // namespace fastmath

inline namespace ZANTOR_LANE_BUILD
{
// The terms of a polynomial, lowest power first.
template <typename V, int N>
struct Terms
{
    V c[N];
};

// c0 + x (c1 + x (c2 + ...)).
template <int I = 0, typename V, int N>
ZANTOR_LANE_INLINE V horner (V x, const Terms<V, N>& t) noexcept
{
    if constexpr (I + 1 == N)
        return t.c[I];
    else
        return t.c[I] + x * horner<I + 1> (x, t);
}

template <int K, typename V, int N>
ZANTOR_LANE_INLINE V pairedTerm (V x, const Terms<V, N>& t) noexcept
{
    if constexpr (2 * K + 1 < N)
        return t.c[2 * K] + x * t.c[2 * K + 1];
    else
        return t.c[2 * K];
}

template <typename V, int N, std::size_t... K>
ZANTOR_LANE_INLINE Terms<V, (N + 1) / 2> paired (V x, const Terms<V, N>& t, std::index_sequence<K...>) noexcept
{
    return { { pairedTerm<(int) K> (x, t)... } };
}

// Estrin's order: neighbouring terms paired (c0 + x c1, c2 + x c3, ...), a polynomial in x^2,
// paired again while more than three terms remain; the last three in Horner's order.
template <typename V, int N>
ZANTOR_LANE_INLINE V estrin (V x, const Terms<V, N>& t) noexcept
{
    if constexpr (N <= 3)
        return horner (x, t);
    else
        return estrin (x * x, paired (x, t, std::make_index_sequence<(N + 1) / 2> {}));
}

template <typename V, int N, std::size_t... I>
ZANTOR_LANE_INLINE Terms<V, N> termsOf (const double (&c)[N], std::index_sequence<I...>) noexcept
{
    return { { splat<V> (c[I])... } };
}

// c[0] + c[1] x + ... + c[N-1] x^(N-1), in the order of this build (see above).
template <typename V, int N>
ZANTOR_LANE_INLINE V polynomial (V x, const double (&c)[N]) noexcept
{
    const Terms<V, N> t = termsOf<V> (c, std::make_index_sequence<N> {});
#if defined(__FMA__)
    return estrin (x, t);
#else
    return horner (x, t);
#endif
}

// The exponent field of a non-negative double, as an exact double (0 .. 2047): the field placed
// in the mantissa of 2^52, less 2^52.
template <typename V>
ZANTOR_LANE_INLINE V biasedExponentOf (WordOf<V> bits) noexcept
{
    return fromWords<V> ((bits >> 52) | 0x4330000000000000ull) - 4503599627370496.0;
}

// The mantissa with the exponent of 1: in [1, 2).
template <typename V>
ZANTOR_LANE_INLINE V mantissaOf (WordOf<V> bits) noexcept
{
    return fromWords<V> ((bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull);
}

template <typename V>
ZANTOR_LANE_INLINE V expInRange (V x) noexcept
{
    using namespace fastmath;
    const V shifted = x * kLog2e + kRoundMagic;
    const V n = shifted - kRoundMagic;
    const V rho = x - n * kLn2;
    const V p = polynomial (rho, kExpTaylor);
    // p lies in about [0.7, 1.42] and |n| <= 1010, so the shifted exponent stays normal.
    const WordOf<V> shift = wordsOf (shifted) - wordsOf (splat<V> (kRoundMagic));
    return fromWords<V> (wordsOf (p) + (shift << 52));
}

// For y = m 2^e (m in [1, 2)): m halved and e raised by 1 when m >= sqrt 2, then
// t = (m - 1) / (m + 1), so that y = 2^e (1 + t) / (1 - t).
template <typename V>
ZANTOR_LANE_INLINE V atanhArgument (V m, V& e) noexcept
{
    const auto high = m >= fastmath::kSqrt2;
    const V reduced = high ? m * 0.5 : m;
    e = e + (high ? splat<V> (1.0) : splat<V> (0.0));
    return (reduced - 1.0) / (reduced + 1.0);
}

// ln (m 2^e) for m in [1, 2) and a whole number e.
template <typename V>
ZANTOR_LANE_INLINE V lnOfMantissa (V m, V e) noexcept
{
    const V t = atanhArgument (m, e);
    const V series = polynomial (t * t, fastmath::kAtanhTo11.c);
    return e * fastmath::kLn2 + 2.0 * t * series;
}

template <typename V>
ZANTOR_LANE_INLINE V lnOfNormal (V y) noexcept
{
    const WordOf<V> bits = wordsOf (y);
    return lnOfMantissa (mantissaOf<V> (bits), biasedExponentOf<V> (bits) - 1023.0);
}

template <typename V>
ZANTOR_LANE_INLINE V log10OfNormal (V y) noexcept
{
    const WordOf<V> bits = wordsOf (y);
    V e = biasedExponentOf<V> (bits) - 1023.0;
    const V t = atanhArgument (mantissaOf<V> (bits), e);
    const V series = polynomial (t * t, fastmath::kAtanhTo19.c);
    return e * fastmath::kLog10Of2 + (2.0 * t * series) * fastmath::kLog10OfE;
}

// m^1.4 for a mantissa m in [1, 2): the polynomial in 2m - 3, then one Halley step on y^5 = m^2.
template <typename V>
ZANTOR_LANE_INLINE V mantissaPow1p4 (V m) noexcept
{
    V y = polynomial (2.0 * m - 3.0, fastmath::kMantissaPow0p4);
    const V c = m * m;
    const V y2 = y * y;
    const V y5 = y2 * y2 * y;
    y *= (2.0 * y5 + 3.0 * c) / (3.0 * y5 + 2.0 * c);
    return y;
}

template <typename V>
ZANTOR_LANE_INLINE V pow1p4OfNormal (V b) noexcept
{
    using namespace fastmath;
    const WordOf<V> bits = wordsOf (b);
    // e + 1025 = 5 (q + 205) + r with r in 0..4: (e + 1025) / 5 lies 0, 0.2, ..., 0.8 above a
    // whole number k (the product by 0.2 is off by far less than 0.1), so that product less 0.4,
    // rounded to the nearest integer, is k; q = k - 205.
    const V e = biasedExponentOf<V> (bits) - 1023.0;
    const V kShifted = (e + 1025.0) * 0.2 - 0.4 + kRoundMagic;
    const V q = (kShifted - kRoundMagic) - 205.0;
    const V r = e - 5.0 * q;
    // 2^(2q): the exponent field 2q + 1023 = 2k + 613, k read from the bits of kShifted.
    const WordOf<V> k = wordsOf (kShifted) - wordsOf (splat<V> (kRoundMagic));
    const V scale = fromWords<V> ((2 * k + 613) << 52) * lookup (kTwoToPointFour, r);
    return b * (mantissaPow1p4 (mantissaOf<V> (bits)) * scale);
}

template <typename V>
ZANTOR_LANE_INLINE V tanhOfExp (V expOfTwiceX) noexcept
{
    return 1.0 - 2.0 / (expOfTwiceX + 1.0);
}
} // namespace ZANTOR_LANE_BUILD
} // namespace zantor::lanes
