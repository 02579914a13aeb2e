// SPDX-License-Identifier: GPL-3.0-or-later
// The pink filter's block form (states two to a register) against pinkStep value by value, bit
// for bit, over runs of every length from a state left by the run before.
#include "dsp/components/GaussianNoise.h"
#include "dsp/components/PinkFilter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST (PinkFilterForms, BlockFormEqualsPinkStepBitForBit)
{
    using zantor::components::pinkStep;
    using zantor::components::pinkSteps;
    zantor::components::GaussianNoise source;
    source.seed (0xB1EEDu);
    std::array<double, 7> plain {}, block {};
    for (int count = 0; count <= 70; ++count)
    {
        std::vector<double> white ((size_t) count + 1), got ((size_t) count + 1, -7.0);
        for (int k = 0; k < count; ++k)
            white[(size_t) k] = (k % 11 == 5) ? 0.0 : source.draw() * (1.0 + count);
        pinkSteps (block, white.data(), got.data(), count);
        for (int k = 0; k < count; ++k)
        {
            const double want = pinkStep (plain, white[(size_t) k]);
            ASSERT_EQ (std::memcmp (&want, &got[(size_t) k], sizeof want), 0) << "count " << count << ", value " << k;
        }
        ASSERT_EQ (got[(size_t) count], -7.0) << "wrote past the end";
        ASSERT_EQ (plain, block) << "count " << count;
    }
}
