// precisePow1p4 replaces the library pow (b, 1.4) in the width circuit's per-sample saturation: it
// must give the library's value to a few units in the last place over the circuit's operating
// range and every exponent of a normal double, and the library's answer where the fast form does
// not apply.
#include <gtest/gtest.h>

#include "dsp/components/FastMath.h"

#include <cmath>
#include <limits>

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
    for (double b : { 1.0, 0.99999999999999989, 1.0000000000000002, 1.9999999999999998, 2.0, 4.0, 8.0,
                      16.0, 32.0, 0.5, 0.25, 0.125, 0.0625, 0.03125, 22.876968503937, 31.999999999999996 })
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
    struct Row
    {
        double b;
        const char* what;
    };
    const Row rows[] = {
        { 0.0, "zero" },
        { -0.0, "negative zero" },
        { -1.0, "negative" },
        { -22.9, "negative operating value" },
        { 4.9e-324, "smallest subnormal" },
        { 1.0e-310, "subnormal" },
        { 2.2250738585072014e-308, "smallest normal (power underflows)" },
        { std::numeric_limits<double>::max(), "largest (power overflows)" },
        { std::numeric_limits<double>::infinity(), "infinity" },
        { -std::numeric_limits<double>::infinity(), "negative infinity" },
        { std::numeric_limits<double>::quiet_NaN(), "NaN" },
    };
    for (const auto& row : rows)
    {
        const double want = std::pow (row.b, 1.4), got = precisePow1p4 (row.b);
        if (std::isnan (want))
            EXPECT_TRUE (std::isnan (got)) << row.what;
        else
            EXPECT_EQ (got, want) << row.what;
    }
}
