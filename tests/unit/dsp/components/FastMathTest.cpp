// SPDX-License-Identifier: GPL-3.0-or-later
// The fast and precise forms of dsp/components/FastMath.h and their lane forms: fastExp, fastLog
// and fastTanh against an independent reference, preciseLog10 and precisePow1p4 against the
// library, and the two- and four-lane forms bit for bit against the scalar ones.
#include <gtest/gtest.h>

#include "dsp/components/FastMath.h"
#include "dsp/components/FastMathLanes.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

// Golden values come from tests/unit/dsp/components/reference_fastmath.py, an independent
// implementation of the same definitions in plain Python.
namespace
{
using namespace zantor::components;

struct GoldenPair
{
    double x, y;
};

static const GoldenPair kExpGolden[] = {
    { -699.9, 1.0896627355500986e-304 },
    { -300.25, 4.009422348605622e-131 },
    { -20.0, 2.0611536196074656e-09 },
    { -1.0, 0.36787888592170004 },
    { -0.34657359027997264, 0.707104488576719 },
    { -1e-09, 0.999999999 },
    { 0.0, 1.0 },
    { 0.1, 1.1051709166666668 },
    { 0.5, 1.6487211303647331 },
    { 1.0, 2.7182794038926206 },
    { 2.302585092994046, 9.999998583308502 },
    { 10.0, 22026.44983744064 },
    { 88.5, 2.723087264287268e+38 },
    { 699.0, 3.7311478377343934e+303 },
};
static const GoldenPair kLogGolden[] = {
    { 5e-324, -744.4400719213812 },
    { 1e-300, -690.7755278982156 },
    { 1e-12, -27.631021115928547 },
    { 0.001, -6.907755278982137 },
    { 0.5, -0.6931471805599453 },
    { 0.7071067811865475, -0.3465735902975985 },
    { 1.0, 0.0 },
    { 1.4142135623730951, 0.34657359029759843 },
    { 1.5, 0.4054651081097808 },
    { 2.0, 0.6931471805599453 },
    { 3.0, 1.098612288669726 },
    { 10.0, 2.302585092993984 },
    { 12345.678, 9.42106132129314 },
    { 1e+300, 690.7755278982156 },
};
static const GoldenPair kTanhGolden[] = {
    { -18.5, -1.0 },
    { -18.0, -0.9999999999999996 },
    { -3.0, -0.9950547547106554 },
    { -0.5, -0.4621177507629748 },
    { -1e-06, -1.000000000139778e-06 },
    { 0.0, 0.0 },
    { 0.01, 0.009999666679955665 },
    { 0.25, 0.24491862239774687 },
    { 1.0, 0.7615941558772885 },
    { 2.5, 0.9866142979806567 },
    { 17.9, 0.9999999999999994 },
    { 18.0, 0.9999999999999996 },
    { 18.0001, 1.0 },
};

void expectGolden (const GoldenPair* table, size_t n, double (*fn) (double) noexcept, const char* name)
{
    for (size_t i = 0; i < n; ++i)
    {
        const double got = fn (table[i].x);
        const double tol = 4.0 * std::numeric_limits<double>::epsilon() * std::abs (table[i].y);
        EXPECT_NEAR (got, table[i].y, tol) << name << "(" << table[i].x << ")";
    }
}
} // namespace

TEST (FastMath, MatchesIndependentReference)
{
    expectGolden (kExpGolden, std::size (kExpGolden), fastExp, "fastExp");
    expectGolden (kLogGolden, std::size (kLogGolden), fastLog, "fastLog");
    expectGolden (kTanhGolden, std::size (kTanhGolden), fastTanh, "fastTanh");
}

TEST (FastMath, AccuracyOfThePolynomialsAcrossTheirRange)
{
    // Fifth-order exponential: relative error below about e^-rho rho^6 / 720 with |rho| <= ln2 / 2.
    for (double x = -60.0; x <= 60.0; x += 0.01234)
        EXPECT_NEAR (fastExp (x) / std::exp (x), 1.0, 3.5e-6) << x;

    for (double y = 1e-30; y < 1e30; y *= 1.37)
        EXPECT_NEAR (fastLog (y), std::log (y), 2e-9 * std::max (1.0, std::abs (std::log (y)))) << y;

    for (double x = -20.0; x <= 20.0; x += 0.0173)
        EXPECT_NEAR (fastTanh (x), std::tanh (x), 2e-6) << x;
}

TEST (FastMath, RangeEdgesAndNonFiniteInputs)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    EXPECT_EQ (fastExp (-700.0), 0.0);
    EXPECT_EQ (fastExp (-inf), 0.0);
    EXPECT_EQ (fastExp (700.0), std::exp (700.0));
    EXPECT_EQ (fastExp (inf), inf);
    EXPECT_TRUE (std::isnan (fastExp (nan)));
    EXPECT_GT (fastExp (-699.99), 0.0); // the shifted exponent stays a normal number

    EXPECT_EQ (fastLog (0.0), -inf);
    EXPECT_TRUE (std::isnan (fastLog (-1.0)));
    EXPECT_EQ (fastLog (inf), inf);
    EXPECT_TRUE (std::isnan (fastLog (nan)));
    EXPECT_EQ (fastLog (1.0), 0.0);

    EXPECT_EQ (fastTanh (18.0000001), 1.0);
    EXPECT_EQ (fastTanh (-18.0000001), -1.0);
    EXPECT_EQ (fastTanh (inf), 1.0);
    EXPECT_EQ (fastTanh (-inf), -1.0);
    EXPECT_TRUE (std::isnan (fastTanh (nan)));
    EXPECT_EQ (fastTanh (0.0), 0.0);
}

TEST (FastMath, ExpRoundsTheSplitToTheNearestInteger)
{
    // Near x = (k + 0.5) ln2 the split changes n; both sides stay within the polynomial's error
    // and the function stays monotone across the change.
    for (int k = -5; k <= 5; ++k)
    {
        const double x = (k + 0.5) * 0.6931471805599453;
        const double below = fastExp (std::nextafter (x, -1e9));
        const double above = fastExp (std::nextafter (x, 1e9));
        EXPECT_NEAR (below / std::exp (x), 1.0, 3.5e-6);
        EXPECT_NEAR (above / std::exp (x), 1.0, 3.5e-6);
    }
}

//==============================================================================
// preciseLog10 replaces the library log10 in per-sample paths: it must give the library's value to
// a few units in the last place everywhere the models use it, and the library's answer where the
// fast form does not apply.
using zantor::components::preciseLog10;

namespace
{
// An input that a precise form leaves to the library, and what it stands for.
struct LibraryInput
{
    double x;
    const char* what;
};

// The precise form gives the library's value for every input (NaN where the library gives NaN).
template <typename Precise, typename Library>
void expectTheLibrarysValues (std::initializer_list<LibraryInput> inputs, Precise precise, Library library)
{
    for (const auto& input : inputs)
    {
        const double want = library (input.x), got = precise (input.x);
        if (std::isnan (want))
            EXPECT_TRUE (std::isnan (got)) << input.what;
        else
            EXPECT_EQ (got, want) << input.what;
    }
}
} // namespace

TEST (PreciseLog10, AgreesWithTheLibraryAcrossTheRangeTheModelsUse)
{
    // Every octave from 1e-6 (the transistor's current floor, in mA) to 1e12, eight points each,
    // and the reduction's edges around sqrt 2 and the powers of ten.
    const auto check = [&] (double y)
    {
        const double want = std::log10 (y);
        EXPECT_LE (std::abs (preciseLog10 (y) - want), 4.0e-16 * std::max (1.0, std::abs (want))) << "y = " << y;
    };
    for (double y = 1.0e-6; y < 1.0e12; y *= std::pow (2.0, 0.125))
        check (y);
    for (double y : { 1.0, 1.4142135623730950, 1.4142135623730951, 1.4142135623730952, 0.99999999999999989,
                      1.0000000000000002, 10.0, 100.0, 0.01, 2.0, 1.0e-300, 1.7e308 })
        check (y);
}

TEST (PreciseLog10, HandsTheLibraryWhatTheFastFormDoesNotCover)
{
    expectTheLibrarysValues (
        { { 0.0, "zero" },
          { -1.0, "negative" },
          { 4.9e-324, "subnormal" },
          { std::numeric_limits<double>::infinity(), "infinity" } },
        [] (double y) { return preciseLog10 (y); }, [] (double y) { return std::log10 (y); });
    EXPECT_TRUE (std::isnan (preciseLog10 (std::numeric_limits<double>::quiet_NaN())));
}

//==============================================================================
// precisePow1p4 replaces the library pow (b, 1.4) in the width circuit's per-sample saturation: it
// must give the library's value to a few units in the last place over the circuit's operating
// range and every exponent of a normal double, and the library's answer where the fast form does
// not apply.
using zantor::components::precisePow1p4;

namespace
{
// The reference is the extended-precision power with 1.4 in extended precision: the double literal
// 1.4 lies 8.9e-17 below 7/5, so the double library's pow (b, 1.4) itself departs from b^1.4 by
// 8.9e-17 ln b relative (4.5e-14 at 2^729), while the fast form computes b^(7/5) itself.
void expectNearExactPower (double b)
{
    const long double want = std::pow (static_cast<long double> (b), 1.4L);
    EXPECT_LE (std::abs (static_cast<long double> (precisePow1p4 (b)) - want), 2.0e-15L * want) << "b = " << b;
    // Over the circuit's operating range the double library agrees to the same few units.
    if (b > 1.0e-3 && b < 200.0)
    {
        EXPECT_LE (std::abs (precisePow1p4 (b) - std::pow (b, 1.4)), 2.0e-15 * std::pow (b, 1.4)) << "b = " << b;
    }
}
} // namespace

TEST (PrecisePow1p4, AgreesWithTheLibraryOverTheOperatingRange)
{
    // The saturation's base runs from 0 (deep negative side) through the operating point near 23
    // to about 50 for a side at +10: a dense sweep covers the fit's whole mantissa interval in
    // several binades.
    for (double b = 1.0e-3; b < 200.0; b *= 1.0009765625)
        expectNearExactPower (b);
    // The mantissa interval's edges and the exponent residues (e = 5q + r) on both sides of 1.
    for (double b : { 1.0, 0.99999999999999989, 1.0000000000000002, 1.9999999999999998, 2.0, 4.0, 8.0, 16.0, 32.0, 0.5,
                      0.25, 0.125, 0.0625, 0.03125, 22.876968503937, 31.999999999999996 })
        expectNearExactPower (b);
}

TEST (PrecisePow1p4, AgreesWithTheLibraryAcrossEveryExponent)
{
    // Every binade of the normal doubles whose power neither underflows nor overflows, at two
    // mantissas each; floor division of negative exponents is where an off-by-one would show.
    for (int e = -729; e <= 729; ++e)
        for (double m : { 1.0, 1.7320508075688772 })
            expectNearExactPower (std::ldexp (m, e));
}

TEST (PrecisePow1p4, HandsTheLibraryWhatTheFastFormDoesNotCover)
{
    expectTheLibrarysValues (
        { { 0.0, "zero" },
          { -0.0, "negative zero" },
          { -1.0, "negative" },
          { -22.9, "negative operating value" },
          { 4.9e-324, "smallest subnormal" },
          { 1.0e-310, "subnormal" },
          { 2.2250738585072014e-308, "smallest normal (power underflows)" },
          { std::numeric_limits<double>::max(), "largest (power overflows)" },
          { std::numeric_limits<double>::infinity(), "infinity" },
          { -std::numeric_limits<double>::infinity(), "negative infinity" },
          { std::numeric_limits<double>::quiet_NaN(), "NaN" } },
        [] (double b) { return precisePow1p4 (b); }, [] (double b) { return std::pow (b, 1.4); });
}

//==============================================================================
// The two-lane forms of fastExp, fastLog and precisePow1p4, and the four-lane forms the transistor
// solve uses, stand in for the scalar ones in loops whose output must not move: each lane must give
// the scalar function's bits exactly, over every exponent the form accepts, the mantissa edges where
// the scalar forms switch branches, and dense sweeps of the ranges the width stage and the noise
// source use.
namespace fm = zantor::components;
using fm::pairs::Pair;

namespace
{
std::uint64_t bitsOf (double v)
{
    std::uint64_t b;
    std::memcpy (&b, &v, sizeof b);
    return b;
}

// Runs the inputs through a form of N lanes (reading N doubles, writing N), N at a time and each
// input in every lane position in turn (in the company of its neighbours), and compares every lane
// with the scalar form bit for bit.
template <int N, typename LaneForm, typename ScalarForm>
void expectLanesEqualScalar (const std::vector<double>& inputs, LaneForm laneForm, ScalarForm scalarForm,
                             const char* what)
{
    for (size_t i = 0; i + N <= inputs.size(); ++i)
    {
        double out[N];
        laneForm (&inputs[i], out);
        for (int l = 0; l < N; ++l)
            ASSERT_EQ (bitsOf (out[l]), bitsOf (scalarForm (inputs[i + (size_t) l])))
                << what << " (" << inputs[i + (size_t) l] << ")";
    }
}

// A pair form as expectLanesEqualScalar<2> takes it.
template <typename PairForm>
auto onPairs (PairForm pairForm)
{
    return [pairForm] (const double* in, double* out)
    {
        const Pair p = pairForm (Pair { in[0], in[1] });
        out[0] = p[0];
        out[1] = p[1];
    };
}

// The four-lane forms as expectLanesEqualScalar<4> takes them.
enum class FourLaneForm
{
    exp,
    ln,
    log10,
    pow1p4
};

auto onFourLanes (FourLaneForm form)
{
    return [form] (const double* in, double* out)
    {
        namespace lanes = zantor::lanes;
        const lanes::Quad q { in[0], in[1], in[2], in[3] };
        lanes::Quad r {};
        switch (form)
        {
            case FourLaneForm::exp: r = lanes::expInRange (q); break;
            case FourLaneForm::ln: r = lanes::lnOfNormal (q); break;
            case FourLaneForm::log10: r = lanes::log10OfNormal (q); break;
            case FourLaneForm::pow1p4: r = lanes::pow1p4OfNormal (q); break;
        }
        std::memcpy (out, &r, sizeof r);
    };
}

// Positive normal doubles: every binade at mantissas around the branch points (1, sqrt 2 and 2),
// and a pseudo-random spread of bit patterns.
std::vector<double> positiveNormals()
{
    std::vector<double> v;
    const double sqrt2 = 1.4142135623730951;
    for (int e = -1022; e <= 1023; ++e)
        for (double m : { 1.0, std::nextafter (sqrt2, 0.0), sqrt2, std::nextafter (sqrt2, 2.0), 1.7320508075688772,
                          std::nextafter (2.0, 0.0) })
            v.push_back (std::ldexp (m, e));
    std::uint64_t x = 0x9e3779b97f4a7c15ull;
    for (int i = 0; i < 200000; ++i)
    {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        const std::uint64_t exponent = 1 + (x >> 11) % 2046;
        const std::uint64_t bits = (exponent << 52) | ((x * 0xbf58476d1ce4e5b9ull) >> 12);
        double d;
        std::memcpy (&d, &bits, sizeof d);
        v.push_back (d);
    }
    v.push_back (std::numeric_limits<double>::min());
    v.push_back (std::numeric_limits<double>::max());
    return v;
}
} // namespace

// The pair forms, and the four-lane forms as the baseline build compiles them (the transistor
// solve's baseline build). preciseLog10 has a four-lane form only.
TEST (FastMathPairs, EveryLaneEqualsTheScalarFormBitForBit)
{
    // fastExp: a dense sweep of (-700, 700), the points where the nearest integer of x / ln2 flips,
    // and the small arguments the width stage's rail factor takes (2q within +-36).
    std::vector<double> x;
    for (double v = -699.999; v < 700.0; v += 0.0137)
        x.push_back (v);
    for (int n = -1000; n <= 1000; ++n)
        for (double d : { -1e-12, 0.0, 1e-12 })
            x.push_back ((n + 0.5) * 0.6931471805599453 + d);
    for (double v = -36.0; v <= 36.0; v += 1.0 / 1024.0 + 1e-9)
        x.push_back (v);
    for (double v : { 0.0, -0.0, 1e-300, -1e-300, 699.99999, -699.99999 })
        x.push_back (v);
    const auto fastExp = [] (double v) { return fm::fastExp (v); };
    expectLanesEqualScalar<2> (x, onPairs ([] (Pair p) { return fm::pairs::fastExpInRange (p); }), fastExp, "fastExp");
    expectLanesEqualScalar<4> (x, onFourLanes (FourLaneForm::exp), fastExp, "fastExp, four lanes");

    // fastLog, preciseLog10 and precisePow1p4 over positive normal doubles, plus the noise source's
    // S values (s / 2^50 for s in 1 .. 2^50 - 1) and the width curve's operating variable (0.5 .. 60).
    auto y = positiveNormals();
    for (std::int64_t s = 1; s < (std::int64_t (1) << 50); s = s * 3 + 1)
        y.push_back (std::ldexp ((double) s, -50));
    y.push_back (std::ldexp ((double) ((std::int64_t (1) << 50) - 1), -50));
    for (double b = 0.5; b < 60.0; b += 0.000731)
        y.push_back (b);
    const auto fastLog = [] (double v) { return fm::fastLog (v); };
    const auto precisePow1p4 = [] (double v) { return fm::precisePow1p4 (v); };
    expectLanesEqualScalar<2> (y, onPairs ([] (Pair p) { return fm::pairs::fastLogOfNormal (p); }), fastLog, "fastLog");
    expectLanesEqualScalar<4> (y, onFourLanes (FourLaneForm::ln), fastLog, "fastLog, four lanes");
    expectLanesEqualScalar<2> (y, onPairs ([] (Pair p) { return fm::pairs::precisePow1p4OfNormal (p); }), precisePow1p4,
                               "precisePow1p4");
    expectLanesEqualScalar<4> (y, onFourLanes (FourLaneForm::pow1p4), precisePow1p4, "precisePow1p4, four lanes");
    expectLanesEqualScalar<4> (
        y, onFourLanes (FourLaneForm::log10), [] (double v) { return fm::preciseLog10 (v); },
        "preciseLog10, four lanes");
}
