// SPDX-License-Identifier: GPL-3.0-or-later
// The console bleed's block form (termsOf: the white noise in batches, the pink filters stepped
// over each batch) against add() sample by sample, bit for bit, over runs of every length across
// the batch size, each from the states the run before left (a cached Gaussian value included),
// with ramps that move and a hum that changes every sample.
#include "dsp/truerail/ConsoleBleed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using zantor::truerail::ConsoleBleed;
using zantor::truerail::ConsoleTerms;

namespace
{
bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof a) == 0; }
} // namespace

TEST (ConsoleBleedForms, BlockFormEqualsAddBitForBit)
{
    for (const bool seeded : { true, false }) // seeded: 90 % pink; unseeded: the pink part alone
    {
        ConsoleBleed plain, block;
        if (seeded)
        {
            plain.seed (0x5eed0f0123456789ull);
            block.seed (0x5eed0f0123456789ull);
        }
        for (int n = 0; n <= 140; n += (n < 70 ? 1 : 7))
        {
            SCOPED_TRACE (testing::Message() << (seeded ? "seeded" : "unseeded") << ", run of " << n);
            ConsoleTerms terms;
            terms.bleedActive = true;
            terms.bleedFrom = { { 1.0e-3 * (n % 5), 2.0e-4 } };
            terms.bleedStep = { { 1.0e-5, -3.0e-7 } };
            const int start = n % 3; // a run need not start at the block's first sample
            std::vector<double> hum ((size_t) n + 1), left ((size_t) n + 1, -7.0), right ((size_t) n + 1, -7.0);
            for (int k = 0; k < n; ++k)
                hum[(size_t) k] = std::sin (0.01 * (k + 3 * n));
            block.termsOf (terms, start, n, hum.data(), left.data(), right.data());
            for (int k = 0; k < n; ++k)
            {
                const int i = start + k;
                double L = 0.25, R = -0.5;
                plain.add (L, R, terms.noiseAt (i), hum[(size_t) k], terms.humAt (i));
                ASSERT_TRUE (sameBits (L, 0.25 + left[(size_t) k])) << "left, sample " << k;
                ASSERT_TRUE (sameBits (R, -0.5 + right[(size_t) k])) << "right, sample " << k;
            }
            ASSERT_EQ (left[(size_t) n], -7.0) << "wrote past the end";
            ASSERT_EQ (right[(size_t) n], -7.0) << "wrote past the end";
            ASSERT_EQ (plain.pinkLeft, block.pinkLeft);
            ASSERT_EQ (plain.pinkRight, block.pinkRight);
            ASSERT_EQ (plain.noiseLeft.state, block.noiseLeft.state);
            ASSERT_EQ (plain.noiseRight.hasCached, block.noiseRight.hasCached);
        }
    }
}
