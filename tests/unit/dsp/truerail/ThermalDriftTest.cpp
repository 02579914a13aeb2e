// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/truerail/ThermalDrift.h"
#include "support/AudioThreadGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace zantor::truerail;

namespace
{
// Feeds a span to advanceSamples in blocks of at most `block`, with the last block taking the
// remainder. For example, 1000 samples in blocks of 480 give calls of 480, 480 and 40. A zero or
// negative span makes no call.
void advance (ThermalDrift& t, long long samples, int block)
{
    while (samples > 0)
    {
        // The result is at most `block`, so the narrowing cast cannot overflow, even for the
        // hour-long spans used below.
        const int n = (int) std::min<long long> (samples, block);
        t.advanceSamples (n);
        samples -= n;
    }
}

// Everything a reader can observe, for bit-exact comparisons.
std::vector<double> readings (const ThermalDrift& t)
{
    // Packs every observable value into doubles so that two objects compare with one vector
    // equality. The step index converts to double exactly.
    return { t.getRawDriftState (Vavozuz::Left),
             t.getRawDriftState (Vavozuz::Right),
             t.projectDriftState (Vavozuz::Left, 100000),
             t.projectDriftState (Vavozuz::Right, 100000),
             t.getClock(),
             (double) t.getStepIndex() };
}

// Readings at every 1 s over the next `seconds`, advancing the object.
std::vector<double> trace (ThermalDrift& t, int seconds)
{
    // Each second is getSampleRate() samples, fed in blocks of 480. The result holds left and
    // right for each second, so it has 2 × seconds values.
    std::vector<double> out;
    for (int s = 0; s < seconds; ++s)
    {
        advance (t, (long long) t.getSampleRate(), 480);
        out.push_back (t.getRawDriftState (Vavozuz::Left));
        out.push_back (t.getRawDriftState (Vavozuz::Right));
    }
    return out;
}
} // namespace

TEST (ThermalDrift, ConstructorCoefficientsAndState)
{
    ThermalDrift t;
    // A fresh object has taken no step yet.
    EXPECT_EQ (t.getStepIndex(), -1);
    EXPECT_EQ (t.getClock(), 0.0);
    EXPECT_EQ (t.getRawDriftState (Vavozuz::Left), 0.0);
    // 18 s heat smoother: one call of n samples equals the closed form.
    t.feedProgramPower (4.0, 1);
    // Dividing by the fed power of 4 leaves the smoother's gain for a single sample, checked to a
    // relative tolerance of 1e-5.
    EXPECT_NEAR (t.programHeat / 4.0, 1.157406737561928e-06, 1e-5 * 1.157406737561928e-06);
    t.advanceSamples (1);
    // advanceSamples also moves the warm-up smoother; HeatAndWarmUp below checks its 50 ms time
    // constant.
    EXPECT_NEAR (t.warmUp, 0.000416579873166, 1e-5 * 0.000416579873166);
}

TEST (ThermalDrift, OneLongAdvanceEqualsManyBlocks)
{
    ThermalDrift a, b;
    // Both objects get the same seed, so only the block split differs. Equal readings show the
    // result does not depend on how a span is split.
    a.setInstanceSeed (0xdeadbeef);
    b.setInstanceSeed (0xdeadbeef);
    a.advanceSamples (60 * 48000);
    advance (b, 60LL * 48000, 512);
    EXPECT_EQ (readings (a), readings (b));
    // Steps fall every 5 s from 0 s, so 60 s reaches index 60 / 5 = 12. The same rule gives 2 at
    // 12 s and 6 at 30 s below.
    EXPECT_EQ (a.getStepIndex(), 12);
}

TEST (ThermalDrift, ReseedingAt12sReplaysThreeSteps)
{
    ThermalDrift t;
    t.setInstanceSeed (1);
    t.advanceSamples (12 * 48000);
    const auto before = t.getGeneratorStepCount();
    t.setInstanceSeed (2);
    // At 12 s the index is 2, so a new seed replays index + 1 = 3 steps.
    EXPECT_EQ (t.getGeneratorStepCount() - before, 3u); // steps 0, 1 and 2
    EXPECT_EQ (t.getStepIndex(), 2);

    // The replay leaves exactly what running the new seed from the start would have.
    ThermalDrift fresh;
    fresh.setInstanceSeed (2);
    fresh.advanceSamples (12 * 48000);
    EXPECT_EQ (readings (t), readings (fresh));
    // Tracing 30 s further shows the generator state after the replay matches too, not just the
    // current readings.
    EXPECT_EQ (trace (t, 30), trace (fresh, 30));
}

TEST (ThermalDrift, SeedingBeforeTheFirstStepTakesOneStep)
{
    ThermalDrift t;
    t.setInstanceSeed (0); // a fresh object holds seed 0 but no seeded generator
    // Seeding a fresh object takes step 0 at once.
    EXPECT_EQ (t.getGeneratorStepCount(), 1u);
    EXPECT_EQ (t.getStepIndex(), 0);
    EXPECT_EQ (t.getRawDriftState (Vavozuz::Left), 0.0);             // the first step starts from 0
    EXPECT_NE (t.projectDriftState (Vavozuz::Left, 5 * 48000), 0.0); // toward its target
}

TEST (ThermalDrift, SameSeedReseedSkipsTheReplayWithIdenticalOutput)
{
    // A tier or age change re-seeds with the same seed: nothing may change, and nothing needs
    // to be replayed.
    ThermalDrift t, twin;
    t.setInstanceSeed (0x5eed);
    twin.setInstanceSeed (0x5eed);
    advance (t, 3600LL * 48000, 4096);
    advance (twin, 3600LL * 48000, 4096);

    const auto steps = t.getGeneratorStepCount();
    t.setInstanceSeed (0x5eed);
    // Re-seeding with the held seed adds no generator step.
    EXPECT_EQ (t.getGeneratorStepCount(), steps);
    EXPECT_EQ (readings (t), readings (twin));

    // A full replay of the same seed gives the very same generator.
    ThermalDrift replayed;
    // This object is seeded only after the hour, which forces a replay of every step so far.
    // Matching t shows the replay rebuilds what seeding from the start gives.
    replayed.advanceSamples (1);
    advance (replayed, 3600LL * 48000 - 1, 4096);
    replayed.setInstanceSeed (0x5eed);
    EXPECT_EQ (readings (replayed), readings (t));
    EXPECT_EQ (trace (t, 20), trace (replayed, 20));
}

TEST (ThermalDrift, DifferentSeedStillReplaysAfterARateChange)
{
    ThermalDrift t;
    t.setInstanceSeed (9);
    t.advanceSamples (30 * 48000);
    t.prepare (96000.0); // elapsed time stays 30 s
    // The clock counts samples at the new rate: 30 × 96000 = 2,880,000.
    EXPECT_DOUBLE_EQ (t.getClock(), 30.0 * 96000.0);
    EXPECT_EQ (t.getStepIndex(), 6);

    const auto steps = t.getGeneratorStepCount();
    t.setInstanceSeed (10);
    // The replay covers steps 0 through 6.
    EXPECT_EQ (t.getGeneratorStepCount() - steps, 7u);

    ThermalDrift fresh;
    fresh.prepare (96000.0);
    fresh.setInstanceSeed (10);
    fresh.advanceSamples (30 * 96000);
    EXPECT_EQ (readings (t), readings (fresh));
}

TEST (ThermalDrift, ReadingsInterpolateBetweenSteps)
{
    ThermalDrift t;
    t.setInstanceSeed (123);
    t.advanceSamples (5 * 48000); // step 1 taken
    const double atStep = t.getRawDriftState (Vavozuz::Left);
    // 2.5 s more brings the clock to 7.5 s, the middle of the step running from 5 s to 10 s.
    t.advanceSamples (2 * 48000 + 24000); // half way through the step
    const double half = t.getRawDriftState (Vavozuz::Left);
    const double end = t.projectDriftState (Vavozuz::Left, 2 * 48000 + 24000);
    // A projection of the remaining 2.5 s lands on the step's end, so linear interpolation puts
    // the midpoint at the mean of start and end.
    EXPECT_NEAR (half, 0.5 * (atStep + end), 1e-15);
    // Projection within one step equals advancing by the same amount.
    const double projected = t.projectDriftState (Vavozuz::Right, 1000);
    t.advanceSamples (1000);
    EXPECT_DOUBLE_EQ (t.getRawDriftState (Vavozuz::Right), projected);
    // Any channel value other than 0 is the right channel.
    EXPECT_EQ (t.getRawDriftState (static_cast<Vavozuz> (5)), t.getRawDriftState (Vavozuz::Right));
}

TEST (ThermalDrift, ChannelsShareMostOfTheirWanderAndStayInsideUnity)
{
    ThermalDrift t;
    // At 1000 Hz, 5000 samples is 5 s, one step per reading, so 4000 readings span 20000 s.
    t.prepare (1000.0);
    t.setInstanceSeed (77);
    double sl = 0, sr = 0, sll = 0, srr = 0, slr = 0;
    const int n = 4000;
    for (int i = 0; i < n; ++i)
    {
        t.advanceSamples (5000);
        const double l = t.getRawDriftState (Vavozuz::Left), r = t.getRawDriftState (Vavozuz::Right);
        ASSERT_LT (std::abs (l), 1.0);
        ASSERT_LT (std::abs (r), 1.0);
        sl += l;
        sr += r;
        sll += l * l;
        srr += r * r;
        slr += l * r;
    }
    const double cov = slr / n - (sl / n) * (sr / n);
    // Pearson correlation from running sums, using population variances.
    const double corr = cov / std::sqrt ((sll / n - sl * sl / n / n) * (srr / n - sr * sr / n / n));
    EXPECT_GT (corr, 0.7);
    // The bounds require the channels to be strongly alike but not identical.
    EXPECT_LT (corr, 0.98);
    EXPECT_GT (sll / n, 1e-3); // it does wander
}

TEST (ThermalDrift, SameSeedIsBitIdenticalAndAnotherSeedDiffers)
{
    auto run = [] (std::uint64_t seed)
    {
        ThermalDrift t;
        t.prepare (96000.0);
        t.setInstanceSeed (seed);
        return trace (t, 120);
    };
    // The third seed differs from the first in its lowest bit only.
    const auto a = run (0x123456789ull), b = run (0x123456789ull), c = run (0x123456788ull);
    EXPECT_EQ (a, b);
    EXPECT_NE (a, c);
    double maxDiff = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        maxDiff = std::max (maxDiff, std::abs (a[i] - c[i]));
    // A difference below 2 is what two readings each inside unity allow.
    EXPECT_LT (maxDiff, 2.0);
}

TEST (ThermalDrift, HeatAndWarmUp)
{
    ThermalDrift t;
    t.feedProgramPower (9.0, 18 * 48000); // clamped to 4, one time constant
    EXPECT_NEAR (t.programHeat, 4.0 * (1.0 - std::exp (-1.0)), 1e-5);
    // A zero-sample call leaves the heat unchanged whatever the power.
    t.feedProgramPower (-3.0, 0);
    EXPECT_NEAR (t.programHeat, 4.0 * (1.0 - std::exp (-1.0)), 1e-5);
    t.feedProgramPower (-3.0, 48000 * 1000);
    // Negative power counts as no heat. After about 55 time constants the heat sits at 0 rather
    // than heading toward -3.
    EXPECT_NEAR (t.programHeat, 0.0, 1e-9);

    t.advanceSamples (2400); // 50 ms
    // 2400 samples at 48 kHz is 50 ms, and the warm-up reaches 1 − e⁻¹ there, so its time constant
    // is 50 ms.
    EXPECT_NEAR (t.warmUp, 1.0 - std::exp (-1.0), 1e-6);
    t.advanceSamples (-10);
    // A negative count leaves the clock where it was.
    EXPECT_EQ (t.getClock(), 2400.0);
}

TEST (ThermalDrift, PerBlockCallsAreRealtimeSafe)
{
    ThermalDrift t;
    // After 60 s the index is 12, so the re-seed under the guard replays 13 steps.
    t.advanceSamples (48000 * 60);
    EXPECT_REALTIME_SAFE (t.prepare (96000.0); t.setInstanceSeed (4));
    // 2000 blocks of 512 at 96 kHz are about 10.7 s, so at least two step changes fall under the
    // guard.
    EXPECT_REALTIME_SAFE (for (int i = 0; i < 2000; ++i) {
        t.advanceSamples (512);
        t.feedProgramPower (0.5, 512);
        (void) t.projectDriftState (Vavozuz::Left, 512);
    });
}
