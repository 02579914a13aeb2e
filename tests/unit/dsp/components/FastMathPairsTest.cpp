// The two-lane forms of fastExp, fastLog and precisePow1p4, and the four-lane forms the transistor
// solve uses, stand in for the scalar ones in loops whose output must not move: each lane must give
// the scalar function's bits exactly, over every exponent the form accepts, the mantissa edges where
// the scalar forms switch branches, and dense sweeps of the ranges the width stage and the noise
// source use.
#include <gtest/gtest.h>

#include "dsp/components/FastMath.h"
#include "dsp/components/FastMathLanes.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#pragma GCC diagnostic ignored "-Wpsabi" // see onFourLanes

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
void expectLanesEqualScalar (const std::vector<double>& inputs, LaneForm laneForm, ScalarForm scalarForm, const char* what)
{
    for (size_t i = 0; i + N <= inputs.size(); ++i)
    {
        double out[N];
        laneForm (&inputs[i], out);
        for (int l = 0; l < N; ++l)
            ASSERT_EQ (bitsOf (out[l]), bitsOf (scalarForm (inputs[i + (size_t) l]))) << what << " (" << inputs[i + (size_t) l] << ")";
    }
}

// A pair form as expectLanesEqualScalar<2> takes it.
template <typename PairForm>
auto onPairs (PairForm pairForm)
{
    return [pairForm] (const double* in, double* out) {
        const Pair p = pairForm (Pair { in[0], in[1] });
        out[0] = p[0];
        out[1] = p[1];
    };
}

// The four-lane forms as expectLanesEqualScalar<4> takes them: four-lane values never cross a
// call in this file, so the note that they are passed differently with AVX does not apply.
enum class FourLaneForm
{
    exp,
    ln,
    log10,
    pow1p4
};

auto onFourLanes (FourLaneForm form)
{
    return [form] (const double* in, double* out) {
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
    expectLanesEqualScalar<4> (y, onFourLanes (FourLaneForm::log10), [] (double v) { return fm::preciseLog10 (v); },
                               "preciseLog10, four lanes");
}
