#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// Fast elementary functions shared by every circuit model. Inside a model, e^x, ln and tanh are
// evaluated with these forms (never with the library ones), so that all models agree on the same
// numbers and the per-sample cost stays low. sin, cos, sqrt and pow use the library.
//
//   fastExp(x):  x <= -700 -> 0, x >= 700 -> library exp; otherwise x = n ln2 + rho with n the
//                nearest integer to x / ln2, e^rho by its fifth-order Taylor polynomial, and 2^n
//                applied by adding n to the exponent field.
//   fastLog(y):  y = m 2^e, m in [1, 2), halved (and e raised) when m >= sqrt 2; with
//                t = (m - 1) / (m + 1): ln y = e ln2 + 2t (1 + t^2/3 + ... + t^10/11).
//                Zero, negative and non-finite inputs use the library log.
//   fastTanh(x): 1 - 2 / (e^(2x) + 1) with fastExp, exactly +-1 beyond +-18.
//   preciseLog10(y): log10 for a per-sample path, within a few units in the last place of the
//                library's: the reduction of fastLog, the atanh series carried to t^18/19 (the
//                first term left out is below 1e-16 of the sum), and the two logarithms of 10's
//                base change as products. Zero, negative, subnormal and non-finite inputs use
//                the library log10.
//   precisePow1p4(b): b^1.4 for a per-sample path, within a few units in the last place of the
//                library's: b = m 2^e with m in [1, 2) and e = 5q + r (r in 0..4), so that
//                b^0.4 = m^0.4 2^(2q) 2^(0.4 r); m^0.4 from a fifth-degree Chebyshev fit (relative
//                error below 2e-6) refined by one Halley step on y^5 = m^2 (cubic convergence: the
//                error left is below the rounding), and b^1.4 = b b^0.4. This is b^(7/5) itself:
//                the library's pow (b, 1.4) takes the literal 1.4, 8.9e-17 below 7/5, and so lies
//                8.9e-17 ln b (relative) below it, about 3e-16 at the width circuit's operating
//                point. Zero, negative, subnormal and non-finite inputs use the library pow.
//   pairs::fastExpInRange, pairs::fastLogOfNormal, pairs::precisePow1p4OfNormal: fastExp,
//                fastLog and precisePow1p4 of two inputs at once (one SSE2 register), bit for bit
//                the scalar forms' results, for inputs that never take their edge cases (|x| < 700;
//                a positive normal finite y or b). They carry every integer the scalar forms need
//                in a double or read it from the bits of one (the power's table of 2^(0.4 r) is
//                read lane by lane).
namespace zantor::components
{
namespace fastmath_detail
{
inline constexpr double kLog2e = 1.4426950408889634;
inline constexpr double kLn2 = 0.6931471805599453;
inline constexpr double kSqrt2 = 1.4142135623730951;
// Adding and subtracting 1.5 * 2^52 rounds a double of magnitude below 2^51 to the nearest
// integer (ties to even) in the default rounding mode, without a library call.
inline constexpr double kRoundMagic = 6755399441055744.0;

inline std::uint64_t bitsOf (double v) noexcept
{
    std::uint64_t b;
    std::memcpy (&b, &v, sizeof b);
    return b;
}

inline double fromBits (std::uint64_t b) noexcept
{
    double v;
    std::memcpy (&v, &b, sizeof v);
    return v;
}

// m^1.4 for a mantissa m in [1, 2): a polynomial in t = 2m - 3, then one Halley step on y^5 = m^2.
// For a double or a vector of doubles (the same operations lane by lane).
template <typename V>
inline V mantissaPow1p4 (V m) noexcept
{
    const V t = 2.0 * m - 3.0;
    V y = 1.1760777248264793
          + t * (0.15681088459080755 + t * (-0.015657791328008635 + t * (0.002781501503558677
          + t * (-0.0006645755829908968 + t * 0.00016119132185998808))));
    const V c = m * m;
    const V y2 = y * y;
    const V y5 = y2 * y2 * y;
    y *= (2.0 * y5 + 3.0 * c) / (3.0 * y5 + 2.0 * c);
    return y;
}
} // namespace fastmath_detail

inline double fastExp (double x) noexcept
{
    using namespace fastmath_detail;
    if (x <= -700.0)
        return 0.0;
    if (x >= 700.0)
        return std::exp (x);
    if (x != x)
        return x;

    // Strict IEEE evaluation (no -ffast-math) keeps the add-and-subtract rounding intact.
    const double n = (x * kLog2e + kRoundMagic) - kRoundMagic;
    const double rho = x - n * kLn2;
    const double p = 1.0 + rho * (1.0 + rho * (1.0 / 2.0 + rho * (1.0 / 6.0 + rho * (1.0 / 24.0 + rho * (1.0 / 120.0)))));

    // p lies in about [0.7, 1.42] and |n| <= 1010, so the shifted exponent stays normal.
    const auto shift = static_cast<std::int64_t> (n);
    return fromBits (static_cast<std::uint64_t> (static_cast<std::int64_t> (bitsOf (p)) + shift * (std::int64_t (1) << 52)));
}

inline double fastLog (double y) noexcept
{
    using namespace fastmath_detail;
    if (! (y > 0.0) || ! std::isfinite (y))
        return std::log (y);

    double m;
    int e;
    const std::uint64_t b = bitsOf (y);
    const int biased = static_cast<int> ((b >> 52) & 0x7ff);
    if (biased != 0)
    {
        e = biased - 1023;
        m = fromBits ((b & 0x000fffffffffffffull) | 0x3ff0000000000000ull);
    }
    else
    {
        m = std::frexp (y, &e); // subnormal: m in [0.5, 1)
        m *= 2.0;
        e -= 1;
    }

    if (m >= kSqrt2)
    {
        m *= 0.5;
        e += 1;
    }

    const double t = (m - 1.0) / (m + 1.0);
    const double t2 = t * t;
    const double series = 1.0 + t2 * (1.0 / 3.0 + t2 * (1.0 / 5.0 + t2 * (1.0 / 7.0 + t2 * (1.0 / 9.0 + t2 * (1.0 / 11.0)))));
    return static_cast<double> (e) * kLn2 + 2.0 * t * series;
}

inline double preciseLog10 (double y) noexcept
{
    using namespace fastmath_detail;
    const std::uint64_t b = bitsOf (y);
    const int biased = static_cast<int> ((b >> 52) & 0x7ff);
    if (! (y > 0.0) || biased == 0 || biased == 0x7ff)
        return std::log10 (y);

    double e = static_cast<double> (biased - 1023);
    double m = fromBits ((b & 0x000fffffffffffffull) | 0x3ff0000000000000ull);
    if (m >= kSqrt2)
    {
        m *= 0.5;
        e += 1.0;
    }
    const double t = (m - 1.0) / (m + 1.0);
    const double t2 = t * t;
    const double s = 1.0
                     + t2 * (1.0 / 3.0 + t2 * (1.0 / 5.0 + t2 * (1.0 / 7.0 + t2 * (1.0 / 9.0
                     + t2 * (1.0 / 11.0 + t2 * (1.0 / 13.0 + t2 * (1.0 / 15.0 + t2 * (1.0 / 17.0
                     + t2 * (1.0 / 19.0)))))))));
    return e * 0.30102999566398120 + (2.0 * t * s) * 0.43429448190325182;
}

inline double precisePow1p4 (double b) noexcept
{
    using namespace fastmath_detail;
    const std::uint64_t bits = bitsOf (b);
    const int biased = static_cast<int> ((bits >> 52) & 0x7ff);
    if ((bits >> 63) != 0 || biased == 0 || biased == 0x7ff)
        return std::pow (b, 1.4);

    const int e = biased - 1023;
    const int q = (e + 1025) / 5 - 205; // floor (e / 5) for every exponent of a normal double
    const int r = e - 5 * q;
    static constexpr double kTwoToPointFour[5] = { 1.0, 1.3195079107728942, 1.7411011265922482,
                                                   2.2973967099940698, 3.0314331330207964 };
    const double scale = fromBits (static_cast<std::uint64_t> (2 * q + 1023) << 52) * kTwoToPointFour[r];

    const double m = fromBits ((bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull);
    return b * (fastmath_detail::mantissaPow1p4 (m) * scale);
}

inline double fastTanh (double x) noexcept
{
    if (x > 18.0)
        return 1.0;
    if (x < -18.0)
        return -1.0;
    return 1.0 - 2.0 / (fastExp (2.0 * x) + 1.0);
}

namespace pairs
{
using Pair = double __attribute__ ((vector_size (16)));
using PairBits = unsigned long long __attribute__ ((vector_size (16)));

inline Pair pairOf (double x) noexcept { return Pair { x, x }; }
inline PairBits bitsPairOf (unsigned long long x) noexcept { return PairBits { x, x }; }

// The exponent field of two non-negative doubles, as exact doubles (0 .. 2047): 2^52 + field,
// less 2^52.
inline Pair biasedExponentOf (PairBits bits) noexcept
{
    return (Pair) ((bits >> 52) | bitsPairOf (0x4330000000000000ull)) - 4503599627370496.0;
}

inline Pair mantissaOf (PairBits bits) noexcept
{
    return (Pair) ((bits & bitsPairOf (0x000fffffffffffffull)) | bitsPairOf (0x3ff0000000000000ull));
}

inline Pair fastExpInRange (Pair x) noexcept
{
    using namespace fastmath_detail;
    // The rounded sum x log2e + 1.5 * 2^52 lies in [2^52, 2^53), where one unit in the last place
    // is 1: its bits less those of 1.5 * 2^52 are the nearest integer n itself.
    const Pair shifted = x * kLog2e + kRoundMagic;
    const Pair n = shifted - kRoundMagic;
    const Pair rho = x - n * kLn2;
    const Pair p = 1.0 + rho * (1.0 + rho * (1.0 / 2.0 + rho * (1.0 / 6.0 + rho * (1.0 / 24.0 + rho * (1.0 / 120.0)))));
    const PairBits shift = (PairBits) shifted - bitsPairOf (bitsOf (kRoundMagic));
    return (Pair) ((PairBits) p + (shift << 52));
}

inline Pair fastLogOfNormal (Pair y) noexcept
{
    using namespace fastmath_detail;
    const PairBits b = (PairBits) y;
    const Pair m0 = mantissaOf (b);
    const auto high = m0 >= kSqrt2;
    const Pair m = high ? m0 * 0.5 : m0;
    const Pair e = (biasedExponentOf (b) - 1023.0) + (high ? pairOf (1.0) : pairOf (0.0));
    const Pair t = (m - 1.0) / (m + 1.0);
    const Pair t2 = t * t;
    const Pair series = 1.0 + t2 * (1.0 / 3.0 + t2 * (1.0 / 5.0 + t2 * (1.0 / 7.0 + t2 * (1.0 / 9.0 + t2 * (1.0 / 11.0)))));
    return e * kLn2 + 2.0 * t * series;
}

inline Pair precisePow1p4OfNormal (Pair b) noexcept
{
    using namespace fastmath_detail;
    const PairBits bits = (PairBits) b;
    // e + 1025 = 5 (q + 205) + r with r in 0..4: (e + 1025) / 5 lies 0, 0.2, ..., 0.8 above an
    // integer k (the product by 0.2 is off by far less than 0.1), so that product less 0.4,
    // rounded to the nearest integer, is k.
    const Pair e = biasedExponentOf (bits) - 1023.0;
    const Pair kShifted = (e + 1025.0) * 0.2 - 0.4 + kRoundMagic;
    const Pair q = (kShifted - kRoundMagic) - 205.0;
    const Pair r = e - 5.0 * q;
    static constexpr double kTwoToPointFour[5] = { 1.0, 1.3195079107728942, 1.7411011265922482, 2.2973967099940698,
                                                   3.0314331330207964 };
    const Pair twoToPointFourR { kTwoToPointFour[static_cast<int> (r[0])], kTwoToPointFour[static_cast<int> (r[1])] };
    // 2^(2q): the exponent field 2q + 1023 = 2k + 613, k read from the bits of kShifted.
    const PairBits k = (PairBits) kShifted - bitsPairOf (bitsOf (kRoundMagic));
    const Pair scale = (Pair) ((2 * k + 613) << 52) * twoToPointFourR;

    return b * (fastmath_detail::mantissaPow1p4 (mantissaOf (bits)) * scale);
}
} // namespace pairs
} // namespace zantor::components
