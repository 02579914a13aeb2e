// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/components/GaussianNoise.h"
#include "support/AudioThreadGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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
            u = (long long) (z >> 38) - (1LL << 25);
            v = (long long) ((z >> 12) & 0x3ffffff) - (1LL << 25);
            s = u * u + v * v;
        } while (s < 1 || s >= (1LL << 50));
        const double S = std::ldexp ((double) s, -50);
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
        beyond3 += std::abs (x) > 3.0 * GaussianNoise::kStdDev ? 1.0 : 0.0;
    }
    EXPECT_NEAR (sum / n, 0.0, 3e-3);
    EXPECT_NEAR (std::sqrt (sumSq / n), 0.5773502691896258, 2e-3);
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
    EXPECT_LT (std::abs (dot / std::sqrt (na * nc)), 0.02);
}

TEST (GaussianNoise, DrawIsRealtimeSafe)
{
    GaussianNoise g;
    double s = 0.0;
    EXPECT_REALTIME_SAFE (for (int i = 0; i < 10000; ++i) s += g.draw());
    double batch[200];
    EXPECT_REALTIME_SAFE (for (int i = 0; i < 50; ++i) {
        g.drawMany (batch, 200);
        s += batch[199];
    });
    EXPECT_TRUE (std::isfinite (s));
}

// drawMany (out, n) stands in for n calls of draw() on the audio path: the values, the generator
// state and the cached second value afterwards must all be bit for bit those of the calls, whether
// a value is cached at the start or not, for empty, single, odd and even counts and counts beyond
// one batch, and across consecutive batches of differing lengths.
TEST (GaussianNoise, DrawManyEqualsRepeatedDrawsBitForBit)
{
    const auto sameBits = [] (double x, double y) { return std::memcmp (&x, &y, sizeof x) == 0; };
    const std::uint64_t seeds[] = { 1, 0x5eed, 0xfeedfacecafebeefull, GaussianNoise::kDefaultState };
    const int counts[] = { 0, 1, 2, 3, 17, 63, 64, 65, 127, 300 };
    for (const auto seed : seeds)
        for (const bool cachedAtStart : { false, true })
            for (const int count : counts)
            {
                GaussianNoise a, b;
                a.seed (seed);
                b.seed (seed);
                if (cachedAtStart)
                {
                    a.draw();
                    b.draw();
                }
                // Two batches in a row, the second one of another length, so that the first
                // batch's leftover (cached or not) feeds the second.
                for (const int n : { count, count / 2 + 1 })
                {
                    std::vector<double> want ((size_t) n), got ((size_t) n + 1, -7.0);
                    for (auto& x : want)
                        x = a.draw();
                    b.drawMany (got.data(), n);
                    for (int i = 0; i < n; ++i)
                        ASSERT_TRUE (sameBits (got[(size_t) i], want[(size_t) i]))
                            << "seed " << seed << ", cached " << cachedAtStart << ", count " << n << ", value " << i;
                    EXPECT_EQ (got[(size_t) n], -7.0) << "wrote past the end";
                    ASSERT_EQ (b.state, a.state) << "seed " << seed << ", count " << n;
                    ASSERT_EQ (b.hasCached, a.hasCached) << "seed " << seed << ", count " << n;
                    if (a.hasCached)
                    {
                        ASSERT_TRUE (sameBits (b.cached, a.cached)) << "seed " << seed << ", count " << n;
                    }
                }
            }

    // A long run of odd batches covers many rejections and every lane position of the factors.
    GaussianNoise a, b;
    a.seed (0x1234);
    b.seed (0x1234);
    double got[37];
    for (int batch = 0; batch < 3000; ++batch)
    {
        b.drawMany (got, 37);
        for (int i = 0; i < 37; ++i)
            ASSERT_TRUE (sameBits (got[i], a.draw())) << "batch " << batch << ", value " << i;
    }
    EXPECT_EQ (b.state, a.state);
}
