/*
 * Tests GaussianNoise against an independently written polar-method reference, whose inner loop
 * mixes a 64-bit counter and splits the result into two centred 26-bit coordinates. The draws must
 * match that reference to within a small relative tolerance. The tests then check the caching of
 * each accepted pair's second value and how seeding resets it. Over long runs they check the
 * spread (unit over root three), the Gaussian tails, that equal seeds repeat and different seeds
 * decorrelate, and that drawing stays realtime-safe.
 */
#include "dsp/components/GaussianNoise.h"
#include "support/AudioThreadGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using zantor::components::GaussianNoise;

namespace
{
// The polar method written out independently, with the library logarithm.
std::vector<double> referenceDraws (std::uint64_t state, int count)
{
    std::vector<double> out;
    while ((int) out.size() < count)
    {
        long long u, v, s;
        do
        {
            state += 0x9e3779b97f4a7c15ull;
            std::uint64_t z = state;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
            z ^= z >> 31;
            // u takes the top 26 bits (64 - 38) and v takes bits 12 to 37; subtracting 2^25
            // centres each in [-2^25, 2^25).
            u = (long long) (z >> 38) - (1LL << 25);
            v = (long long) ((z >> 12) & 0x3ffffff) - (1LL << 25);
            s = u * u + v * v;
        } while (s < 1 || s >= (1LL << 50));
        const double S = std::ldexp ((double) s, -50);
        // Dividing by 2^25 maps u and v into the unit square, and the root-three divisor gives the
        // draws a standard deviation of 1/sqrt(3).
        const double m = std::sqrt (-2.0 * std::log (S) / S) * std::ldexp (1.0, -25) / std::sqrt (3.0);
        out.push_back ((double) u * m);
        out.push_back ((double) v * m);
    }
    return out;
}
} // namespace

TEST (GaussianNoise, DrawsFollowThePolarMethodOverSplitMix64)
{
    GaussianNoise g;
    EXPECT_EQ (g.state, 0x476175734e6f6973ull);
    EXPECT_FALSE (g.hasCached);
    const auto ref = referenceDraws (g.state, 2000);
    for (size_t i = 0; i < ref.size(); ++i)
        ASSERT_NEAR (g.draw(), ref[i], 1e-9 * (1.0 + std::abs (ref[i]))) << i; // fast logarithm inside
}

TEST (GaussianNoise, TwoCallsConsumeOneAcceptedPair)
{
    GaussianNoise g;
    g.seed (12345);
    const double first = g.draw();
    const auto stateAfterPair = g.state;
    EXPECT_TRUE (g.hasCached);
    const double second = g.draw();
    EXPECT_EQ (second, g.cached);
    EXPECT_FALSE (g.hasCached);
    // The second value of a pair comes from the cache, so the generator state must not advance.
    EXPECT_EQ (g.state, stateAfterPair); // the cached value costs no draw
    EXPECT_NE (first, second);

    // Re-seeding drops a pending cached value.
    g.draw();
    ASSERT_TRUE (g.hasCached);
    g.seed (12345);
    EXPECT_FALSE (g.hasCached);
    EXPECT_EQ (g.draw(), first);
}

TEST (GaussianNoise, LongRunMomentsMatchAUnitOverRootThreeGaussian)
{
    GaussianNoise g;
    g.seed (0xfeed);
    const int n = 1000000;
    double sum = 0.0, sumSq = 0.0, beyond3 = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double x = g.draw();
        sum += x;
        sumSq += x * x;
        // The threshold is 3 sigma of this distribution, not of a unit Gaussian.
        beyond3 += std::abs (x) > 3.0 * GaussianNoise::kStdDev ? 1.0 : 0.0;
    }
    EXPECT_NEAR (sum / n, 0.0, 3e-3);
    EXPECT_NEAR (std::sqrt (sumSq / n), 0.5773502691896258, 2e-3);
    // About 0.27% of a Gaussian lies beyond 3 sigma; a uniform of the same spread never reaches
    // that far.
    EXPECT_NEAR (beyond3 / n, 0.0027, 0.0005); // Gaussian tails, not a uniform
}

TEST (GaussianNoise, SameStateSameSequenceOtherStateIndependent)
{
    GaussianNoise a, b, c;
    a.seed (77);
    b.seed (77);
    c.seed (78);
    double dot = 0.0, na = 0.0, nc = 0.0;
    for (int i = 0; i < 100000; ++i)
    {
        const double x = a.draw(), y = b.draw(), z = c.draw();
        ASSERT_EQ (x, y);
        dot += x * z;
        na += x * x;
        nc += z * z;
    }
    // The normalised correlation between seeds 77 and 78 must stay under 0.02.
    EXPECT_LT (std::abs (dot / std::sqrt (na * nc)), 0.02);
}

TEST (GaussianNoise, DrawIsRealtimeSafe)
{
    GaussianNoise g;
    double s = 0.0;
    EXPECT_REALTIME_SAFE (for (int i = 0; i < 10000; ++i) s += g.draw());
    EXPECT_TRUE (std::isfinite (s));
}
