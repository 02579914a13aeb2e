// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/truerail/InstanceSeed.h"
#include "dsp/truerail/TrueRailTypes.h"
#include "support/AudioThreadGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace zantor::truerail;

TEST (SplitMix64, MatchesThePublishedGeneratorFromStateZero)
{
    // Reference outputs of SplitMix64 started from state 0.
    std::uint64_t state = 0;
    // Each call advances the state by kGamma and returns a mixed value. After three calls the
    // state is exactly 3 * kGamma.
    EXPECT_EQ (seeding::next (state), 0xe220a8397b1dcdafull);
    EXPECT_EQ (seeding::next (state), 0x6e789e6aa1b965f4ull);
    EXPECT_EQ (seeding::next (state), 0x06c45d188009454full);
    EXPECT_EQ (state, 3 * seeding::kGamma);
}

TEST (SplitMix64, UniformsUseTheTop53Bits)
{
    EXPECT_EQ (seeding::toUniform (0), 0.0);
    // The value is taken as (x >> 11) * 2^-53, so the low 11 bits never count. 1 << 63 becomes
    // 2^52 * 2^-53 = 0.5.
    EXPECT_EQ (seeding::toUniform (0x7ffull), 0.0); // the low 11 bits never count
    EXPECT_LT (seeding::toUniform (~0ull), 1.0);
    EXPECT_EQ (seeding::toUniform (1ull << 63), 0.5);
    // The signed form maps the uniform onto [-1, 1) as 2u - 1: 0 gives -1 and one half gives 0.
    EXPECT_EQ (seeding::toSignedUniform (0), -1.0);
    EXPECT_EQ (seeding::toSignedUniform (1ull << 63), 0.0);
}

TEST (SplitMix64, CharacterTagsAreBigEndian)
{
    // The first character becomes the most significant byte, so 'S' (0x53) leads the value.
    EXPECT_EQ (seeding::tagFromChars ("SHARED\0\0"), 0x5348415245440000ull);
    EXPECT_EQ (seeding::tagFromChars ("LLLLLLLL"), 0x4c4c4c4c4c4c4c4cull);
    EXPECT_EQ (seeding::tagFromChars ("GausNois"), 0x476175734e6f6973ull);
}

TEST (InstanceSeed, ZeroSeedIsReplacedByTheFixedConstant)
{
    InstanceSeed s;
    // A zero seed is swapped for a fixed nonzero constant; any other seed is stored unchanged.
    s.setInstanceSeed (0);
    EXPECT_EQ (s.getSeed(), 0xc0ffee7ea7c57e01ull);
    s.setInstanceSeed (42);
    EXPECT_EQ (s.seed.load(), 42u);
}

TEST (InstanceSeed, FreshSeedsAreNonZeroAndDiffer)
{
    // Default construction draws a fresh seed, so two instances start with different seeds.
    const InstanceSeed a, b;
    EXPECT_NE (a.getSeed(), 0u);
    EXPECT_NE (b.getSeed(), 0u);
    EXPECT_NE (a.getSeed(), b.getSeed());
    EXPECT_NE (InstanceSeed::generateFreshSeed(), InstanceSeed::generateFreshSeed());
}

TEST (InstanceSeed, TierSetsTheToleranceAmount)
{
    struct Case
    {
        int tier;
        double target;
    };
    for (const auto c :
         { Case { 0, 0.0667 }, Case { 1, 0.1333 }, Case { 2, 0.2 }, Case { 7, 0.0667 }, Case { -1, 0.0667 } })
    {
        InstanceSeed s;
        s.setTier (TrueRailTier::C);
        // Each case starts from tier C, so it shows the value the tier writes and not one left
        // over. Tiers 0, 1 and 2 give 0.0667, 0.1333 and 0.2; values out of range fall back to
        // 0.0667.
        s.setTier (static_cast<TrueRailTier> (c.tier));
        EXPECT_DOUBLE_EQ (s.target, c.target) << "tier " << c.tier;
    }
}

TEST (InstanceSeed, CurrentAmountFollowsTheTargetAt50msOf48k)
{
    InstanceSeed s;
    EXPECT_DOUBLE_EQ (s.current, 0.0667);
    s.setTier (TrueRailTier::C);
    // setTier moves only the target. The current amount stays at its start value, 0.0667.
    EXPECT_DOUBLE_EQ (s.current, 0.0667); // follows only through tickSamples

    s.tickSamples (0);
    // Tick counts of zero or below leave the amount unchanged.
    s.tickSamples (-5);
    EXPECT_DOUBLE_EQ (s.current, 0.0667);

    s.tickSamples (2400); // one time constant at the fixed coefficient
    // 2400 samples at 48 kHz are 50 ms, one time constant, so the amount moves from 0.0667 toward
    // 0.2 and reaches about 0.151.
    const double expected = 0.2 + (0.0667 - 0.2) * std::exp (-1.0);
    EXPECT_NEAR (s.current, expected, 1e-6);

    InstanceSeed split;
    split.setTier (TrueRailTier::C);
    for (int i = 0; i < 24; ++i)
        split.tickSamples (100);
    // Twenty-four ticks of 100 samples equal one tick of 2400, so a tick over n samples is the
    // same as n single steps.
    EXPECT_NEAR (split.current, s.current, 1e-12);

    EXPECT_REALTIME_SAFE (s.tickSamples (512); s.setTier (TrueRailTier::B));
}

TEST (InstanceSeedConcurrency, SeedStoredOnOneThreadIsSeenWholeOnAnother)
{
    // A restore writes the seed on the message thread while the audio thread reads it: every
    // value read is one that was written, never a torn mix of two.
    InstanceSeed s;
    s.setInstanceSeed (0x1111111111111111ull);
    std::atomic<bool> stop { false };
    std::thread writer (
        [&]
        {
            for (int i = 0; i < 20000; ++i)
                s.setInstanceSeed ((i & 1) ? 0x1111111111111111ull : 0xeeeeeeeeeeeeeeeeull);
            stop = true;
        });
    bool onlyWritten = true;
    while (! stop)
    {
        const auto v = s.getSeed();
        // Any value other than the two written would be a torn read of the 64-bit seed.
        onlyWritten &= (v == 0x1111111111111111ull || v == 0xeeeeeeeeeeeeeeeeull);
    }
    writer.join();
    EXPECT_TRUE (onlyWritten);
}
