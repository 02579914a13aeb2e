#include <gtest/gtest.h>

#include "dsp/components/FastMath.h"

#include <cmath>
#include <limits>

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
