// The two-lane forms of fastExp, fastLog and precisePow1p4 stand in for the scalar ones in loops
// whose output must not move: each lane must give the scalar function's bits exactly, over every
// exponent the form accepts, the mantissa edges where the scalar forms switch branches, and dense
// sweeps of the ranges the width stage and the noise source use.
#include <gtest/gtest.h>

#include "dsp/components/FastMath.h"
#include "dsp/components/FastMathLanes.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#pragma GCC diagnostic ignored "-Wpsabi" // see runFourLanes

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

// Runs the inputs through the pair form two at a time, each also in the other lane's company of
// its neighbour, and compares every lane with the scalar form bit for bit.
template <typename PairForm, typename ScalarForm>
void expectLanesEqualScalar (const std::vector<double>& inputs, PairForm pairForm, ScalarForm scalarForm, const char* what)
{
    for (size_t i = 0; i + 1 < inputs.size(); ++i)
    {
        const Pair out = pairForm (Pair { inputs[i], inputs[i + 1] });
        ASSERT_EQ (bitsOf (out[0]), bitsOf (scalarForm (inputs[i]))) << what << " (" << inputs[i] << ")";
        ASSERT_EQ (bitsOf (out[1]), bitsOf (scalarForm (inputs[i + 1]))) << what << " (" << inputs[i + 1] << ")";
    }
}

// The four-lane forms, reading and writing four doubles: four-lane values never cross a call in
// this file, so the note that they are passed differently with AVX does not apply.
enum class FourLaneForm
{
    exp,
    ln,
    log10,
    pow1p4
};

void runFourLanes (FourLaneForm form, const double* in, double* out)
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
}

// Runs the inputs through a four-lane form four at a time, each input in every lane position in
// turn, and compares every lane with the scalar form bit for bit.
template <typename ScalarForm>
void expectFourLanesEqualScalar (const std::vector<double>& inputs, FourLaneForm form, ScalarForm scalarForm, const char* what)
{
    for (size_t i = 0; i + 3 < inputs.size(); ++i)
    {
        double out[4];
        runFourLanes (form, &inputs[i], out);
        for (int l = 0; l < 4; ++l)
            ASSERT_EQ (bitsOf (out[l]), bitsOf (scalarForm (inputs[i + (size_t) l]))) << what << " (" << inputs[i + (size_t) l] << ")";
    }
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
    expectLanesEqualScalar (x, [] (Pair p) { return fm::pairs::fastExpInRange (p); },
                            [] (double v) { return fm::fastExp (v); }, "fastExp");

    // fastLog and precisePow1p4 over positive normal doubles, plus the noise source's S values
    // (s / 2^50 for s in 1 .. 2^50 - 1) and the width curve's operating variable (0.5 .. 60).
    auto y = positiveNormals();
    for (std::int64_t s = 1; s < (std::int64_t (1) << 50); s = s * 3 + 1)
        y.push_back (std::ldexp ((double) s, -50));
    y.push_back (std::ldexp ((double) ((std::int64_t (1) << 50) - 1), -50));
    for (double b = 0.5; b < 60.0; b += 0.000731)
        y.push_back (b);
    expectLanesEqualScalar (y, [] (Pair p) { return fm::pairs::fastLogOfNormal (p); },
                            [] (double v) { return fm::fastLog (v); }, "fastLog");
    expectLanesEqualScalar (y, [] (Pair p) { return fm::pairs::precisePow1p4OfNormal (p); },
                            [] (double v) { return fm::precisePow1p4 (v); }, "precisePow1p4");
}

// The four-lane forms as the baseline build compiles them (the transistor solve's baseline build):
// every lane the scalar form's bits. preciseLog10 has no pair form; its four-lane form is checked
// here for every normal exponent and the mantissas where the reduction switches.
TEST (FastMathPairs, EveryLaneOfFourEqualsTheScalarFormBitForBit)
{
    std::vector<double> x;
    for (double v = -699.999; v < 700.0; v += 0.0371)
        x.push_back (v);
    for (int n = -1000; n <= 1000; ++n)
        for (double d : { -1e-12, 0.0, 1e-12 })
            x.push_back ((n + 0.5) * 0.6931471805599453 + d);
    expectFourLanesEqualScalar (x, FourLaneForm::exp, [] (double v) { return fm::fastExp (v); },
                                "fastExp");

    const auto y = positiveNormals();
    expectFourLanesEqualScalar (y, FourLaneForm::ln, [] (double v) { return fm::fastLog (v); },
                                "fastLog");
    expectFourLanesEqualScalar (y, FourLaneForm::log10,
                                [] (double v) { return fm::preciseLog10 (v); }, "preciseLog10");
    expectFourLanesEqualScalar (y, FourLaneForm::pow1p4,
                                [] (double v) { return fm::precisePow1p4 (v); }, "precisePow1p4");
}
