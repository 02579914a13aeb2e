// preciseLog10 replaces the library log10 in per-sample paths: it must give the library's value to
// a few units in the last place everywhere the models use it, and the library's answer where the
// fast form does not apply.
#include <gtest/gtest.h>

#include "dsp/components/FastMath.h"

#include <cmath>
#include <limits>

using zantor::components::preciseLog10;

TEST (PreciseLog10, AgreesWithTheLibraryAcrossTheRangeTheModelsUse)
{
    // Every octave from 1e-6 (the transistor's current floor, in mA) to 1e12, eight points each,
    // and the reduction's edges around sqrt 2 and the powers of ten.
    const auto check = [&] (double y) {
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
    struct Row
    {
        double y;
        const char* what;
    };
    const Row rows[] = {
        { 0.0, "zero" },
        { -1.0, "negative" },
        { 4.9e-324, "subnormal" },
        { std::numeric_limits<double>::infinity(), "infinity" },
    };
    for (const auto& row : rows)
    {
        const double want = std::log10 (row.y), got = preciseLog10 (row.y);
        if (std::isnan (want))
            EXPECT_TRUE (std::isnan (got)) << row.what;
        else
            EXPECT_EQ (got, want) << row.what;
    }
    EXPECT_TRUE (std::isnan (preciseLog10 (std::numeric_limits<double>::quiet_NaN())));
}
