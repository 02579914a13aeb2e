// SPDX-License-Identifier: GPL-3.0-or-later
// The console coupling's block step on its own: laws, switches, offline snapshot, time base and
// the published values, against synthetic console sums.
#include <gtest/gtest.h>

#include "plugin/ConsoleCoupling.h"
#include "support/AudioThreadGuard.h"

#include <cmath>

namespace
{
using namespace zantor;
using coupling::BlockContext;
using coupling::ConsoleCoupling;
using coupling::ConsoleSums;
using coupling::Switches;

// The rail is prepared at 96000, twice ctx.fs. m = 1024 is likewise twice n = 512, so the rail is
// ticked m times for each block of n samples.
struct CouplingRig
{
    truerail::RailState rail;
    truerail::ThermalDrift thermal;
    ConsoleCoupling coupling;
    Switches switches;
    BlockContext ctx;

    CouplingRig()
    {
        rail.prepare (96000.0);
        ctx.n = 512;
        ctx.m = 1024;
        ctx.fs = 48000.0;
        // A fixed seed keeps the phase offset and any bleed that depends on it the same on every
        // run.
        ctx.seed = 0x1234;
    }

    // Runs `seconds` of blocks with the same sums.
    void run (const ConsoleSums& sums, double seconds)
    {
        // Rounded up to whole blocks. For example, 3 s gives 3 × 48000 / 512 = 281.25, so 282
        // blocks.
        const int blocks = (int) std::ceil (seconds * ctx.fs / ctx.n);
        for (int b = 0; b < blocks; ++b)
            coupling.runBlock (ctx, sums, switches, rail, thermal);
    }
};

// Builds the sums that n identical peers would produce. For example, n = 3 with load 0.5 each
// gives loadSum = 1.5.
ConsoleSums peers (std::uint32_t n, double loadEach, double bEach, double cEach, double dEach)
{
    ConsoleSums s;
    s.contributorCount = n;
    s.loadSum = n * loadEach;
    s.bleedSumB = n * bEach;
    s.bleedSumC = n * cEach;
    s.groundSum = n * dEach;
    return s;
}

TEST (ConsoleCouplingLaws, HumFollowsTheCountLawOrItsSwitch)
{
    for (std::uint32_t n = 1; n <= 4; ++n)
        for (bool noLaw : { false, true })
        {
            CouplingRig rig;
            rig.switches.bleedNoNLaw = noLaw;
            rig.run (peers (n, 0.0, 0.0, 1.0e-5, 0.0), 3.0);
            // The count law divides by 1 + n. For example, n = 2 gives 1e-5 / 3 ≈ 3.33e-6.
            const double expected = noLaw ? 1.0e-5 : 1.0e-5 / (1.0 + n);
            EXPECT_NEAR (rig.coupling.bleedAmplitude[1], expected, expected * 1e-6) << n << " peers, no law " << noLaw;
            EXPECT_TRUE (rig.coupling.bleedActive);
        }
}

TEST (ConsoleCouplingLaws, NoiseTargetScalesWithTheOversampledRate)
{
    CouplingRig rig;
    const double b = 1.0e-9;
    rig.run (peers (2, 0.0, b, 0.0, 0.0), 3.0);
    // Worked through: two peers give bleedSumB = 2b, so q = 2b / 2 / 3 = b / 3 ≈ 3.33e-10.
    const double q = 2.0 * b / 2.0 / 3.0;
    // k = 2 × 48000 × 0.5 / 24000 = 2. It scales with the oversampled rate of 2 × fs.
    const double k = 2.0 * 48000.0 * 0.5 / 24000.0;
    const double expected = std::sqrt (3.0) * std::sqrt (k) * 2.065 * std::sqrt (q);
    EXPECT_NEAR (rig.coupling.bleedAmplitude[0], expected, expected * 1e-6);
}

TEST (ConsoleCouplingLaws, BleedStopsWithTheNoiseSwitchOrMechanismDAndDecaysToExactZero)
{
    // The three variants are: the noise switch off, mechanism D off, and every peer gone (empty
    // sums).
    for (int variant = 0; variant < 3; ++variant)
    {
        CouplingRig rig;
        rig.run (peers (2, 0.0, 1.0e-9, 1.0e-5, 0.0), 1.0);
        ASSERT_GT (rig.coupling.bleedAmplitude[1], 0.0);
        if (variant == 0)
            rig.ctx.noiseEnabled = false;
        else if (variant == 1)
            rig.switches.mechD = false;
        // Ten seconds after the change, both amplitudes must have decayed to an exact zero, not
        // just a small value.
        rig.run (variant == 2 ? ConsoleSums {} : peers (2, 0.0, 1.0e-9, 1.0e-5, 0.0), 10.0);
        EXPECT_EQ (rig.coupling.bleedAmplitude[0], 0.0) << variant;
        EXPECT_EQ (rig.coupling.bleedAmplitude[1], 0.0) << variant;
        EXPECT_FALSE (rig.coupling.bleedActive) << variant;
    }
}

TEST (ConsoleCouplingLaws, GroundTermWithAndWithoutItsSoftLaw)
{
    for (bool noLaw : { false, true })
    {
        CouplingRig rig;
        // The rail's personality is set before the run so the ground gain applies to it.
        rig.rail.setPersonality (truerail::Personality::Nevy); // signed draw gain 0.3
        rig.switches.groundNoLaw = noLaw;
        rig.run (peers (4, 0.0, 0.0, 0.0, 0.5), 5.0);
        // The sum is 4 × 0.5 = 2. The soft law gives 2 / (1 + 1) = 1, so the level is 0.25 × 0.3 ×
        // 1 = 0.075. Without the law it is 0.15.
        const double sum = 2.0;
        const double g = noLaw ? sum : sum / (0.5 * sum + 1.0);
        EXPECT_NEAR (rig.coupling.groundLevel, 0.25 * 0.3 * g, 1e-9) << noLaw;
        EXPECT_TRUE (rig.coupling.groundActive);
    }

    CouplingRig off;
    off.run (peers (4, 0.0, 0.0, 0.0, 0.5), 2.0);
    ASSERT_NE (off.coupling.groundLevel, 0.0);
    // Mechanism ground is switched off after the level has built up, so this checks the decay
    // rather than a term that never started.
    off.switches.mechGround = false;
    off.run (peers (4, 0.0, 0.0, 0.0, 0.5), 10.0);
    EXPECT_EQ (off.coupling.groundLevel, 0.0) << "without its mechanism the ground term decays to exactly 0";
    EXPECT_FALSE (off.coupling.groundActive);
}

TEST (ConsoleCouplingLaws, LoadSagsAndBoostsTheRippleAndTheCountScalesIt)
{
    CouplingRig rig;
    rig.rail.setPersonality (truerail::Personality::Amok); // sag gain 0.363
    rig.run (peers (3, 0.5, 0.0, 0.0, 0.0), 5.0);
    // x = 1.5 / (0.75 + 1) ≈ 0.857. The expected sag is 0.3 × 0.363 × x ≈ 0.0933.
    const double x = 1.5 / (0.5 * 1.5 + 1.0);
    EXPECT_NEAR (rig.rail.consoleSag, 0.3 * 0.363 * x, 1e-9);
    EXPECT_NEAR (rig.rail.consoleRippleBoost, x, 1e-9);
    EXPECT_NEAR (rig.rail.consoleRippleScale, 0.5, 1e-9) << "four channels share one ripple";

    // With no contributors, the sag returns to 0 and the ripple scale returns to 1.
    rig.run (ConsoleSums {}, 10.0);
    EXPECT_NEAR (rig.rail.consoleSag, 0.0, 1e-12);
    EXPECT_NEAR (rig.rail.consoleRippleScale, 1.0, 1e-9);
}

TEST (ConsoleCouplingLaws, ConsoleHeatOnlyWithMechanismE)
{
    CouplingRig rig;
    rig.run (peers (4, 0.5, 0.0, 0.0, 0.0), 60.0);
    EXPECT_GT (rig.thermal.consoleHeat, 0.0);
    // Upper bound: 0.25 × 2.0 / 10 = 0.05.
    EXPECT_LE (rig.thermal.consoleHeat, 0.25 * 2.0 / 10.0);

    CouplingRig off;
    off.switches.mechE = false;
    // Heat is seeded as non-zero, so keeping it unchanged shows it is neither raised nor decayed
    // while mechanism E is off.
    off.thermal.consoleHeat = 0.01;
    off.run (peers (4, 0.5, 0.0, 0.0, 0.0), 60.0);
    EXPECT_EQ (off.thermal.consoleHeat, 0.01) << "without mechanism E the heat stays where it was";
}

TEST (ConsoleCouplingOffline, SnapshotHoldsForTheRenderAndRealtimeDropsIt)
{
    CouplingRig rig;
    rig.ctx.offline = true;
    const auto live = peers (2, 0.0, 0.0, 1.0e-5, 0.0);
    rig.run (live, 1.0);
    const double held = rig.coupling.bleedAmplitude[1];
    rig.run (ConsoleSums {}, 5.0); // the peer is gone, the render goes on
    EXPECT_TRUE (rig.coupling.offlineSnapshotTaken);
    EXPECT_GE (rig.coupling.bleedAmplitude[1], held);
    // The held level is the two-peer hum, 1e-5 / (1 + 2).
    EXPECT_NEAR (rig.coupling.bleedAmplitude[1], 1.0e-5 / 3.0, 1e-12);

    // Back in realtime, the snapshot is dropped and the empty sums take over.
    rig.ctx.offline = false;
    rig.run (ConsoleSums {}, 10.0);
    EXPECT_FALSE (rig.coupling.offlineSnapshotTaken);
    EXPECT_EQ (rig.coupling.bleedAmplitude[1], 0.0);
}

TEST (ConsoleCouplingTimeBase, HostPositionRenderedSamplesOrSegmentTime)
{
    CouplingRig rig;
    const auto live = peers (1, 0.0, 0.0, 0.0, 0.0);

    rig.ctx.playing = true;
    rig.ctx.position = 96000;
    rig.coupling.runBlock (rig.ctx, live, rig.switches, rig.rail, rig.thermal);
    // The host position 96000 at 48000 Hz gives 2.0 s.
    EXPECT_DOUBLE_EQ (rig.coupling.lastTimeBase, 2.0);
    EXPECT_TRUE (rig.coupling.lastPhaseOn);

    rig.ctx.playing = false;
    rig.ctx.segmentCreatedNs = 5'000'000'000ull;
    rig.ctx.nowNs = 8'500'000'000ull;
    rig.coupling.runBlock (rig.ctx, live, rig.switches, rig.rail, rig.thermal);
    // Not playing, so the time comes from the segment: (8.5e9 − 5e9) ns = 3.5 s.
    EXPECT_DOUBLE_EQ (rig.coupling.lastTimeBase, 3.5);

    rig.ctx.segmentCreatedNs = 0;
    rig.coupling.runBlock (rig.ctx, live, rig.switches, rig.rail, rig.thermal);
    EXPECT_FALSE (rig.coupling.lastPhaseOn) << "no position and no segment time: the phase is not steered";
    EXPECT_FALSE (rig.rail.isConsoleActive());

    rig.ctx.offline = true;
    rig.ctx.position = -1;
    // Resets the rendered-sample counter. After two blocks the time base is the second block's
    // start, 512 / 48000, and the counter is 2 × 512.
    rig.coupling.startOfflineRun();
    rig.coupling.runBlock (rig.ctx, live, rig.switches, rig.rail, rig.thermal);
    rig.coupling.runBlock (rig.ctx, live, rig.switches, rig.rail, rig.thermal);
    EXPECT_DOUBLE_EQ (rig.coupling.lastTimeBase, 512.0 / 48000.0) << "offline without a position: rendered samples";
    EXPECT_EQ (rig.coupling.offlineSampleCounter, 1024);

    rig.ctx.offline = false;
    rig.ctx.segmentCreatedNs = 1;
    rig.ctx.nowNs = 1;
    // Empty sums mean no other contributor is present.
    rig.coupling.runBlock (rig.ctx, ConsoleSums {}, rig.switches, rig.rail, rig.thermal);
    EXPECT_FALSE (rig.coupling.lastPhaseOn) << "alone on the console the phase is released";
}

TEST (ConsoleCouplingTimeBase, PhaseOffsetIsWithinFourDegreesAndFollowsTheSeed)
{
    double lo = 1.0, hi = -1.0;
    for (std::uint64_t seed = 1; seed < 2000; ++seed)
    {
        // Each seed is spread by a fixed multiplier so that the 1999 inputs are far apart.
        const double u = coupling::phaseUnitOffsetFor (seed * 0x9E3779B97F4A7C15ull);
        ASSERT_GE (u, -1.0);
        ASSERT_LT (u, 1.0);
        lo = std::min (lo, u);
        hi = std::max (hi, u);
    }
    EXPECT_LT (lo, -0.9);
    EXPECT_GT (hi, 0.9);
    // The same seed always gives the same offset.
    EXPECT_EQ (coupling::phaseUnitOffsetFor (77), coupling::phaseUnitOffsetFor (77));

    // The offset reaches the phase target: mains 50 Hz, t = 0.
    CouplingRig rig;
    rig.ctx.playing = true;
    rig.ctx.position = 0;
    rig.ctx.seed = 77;
    rig.coupling.runBlock (rig.ctx, peers (1, 0, 0, 0, 0), rig.switches, rig.rail, rig.thermal);
    double expected = coupling::phaseUnitOffsetFor (77) * ConsoleCoupling::kMaxPhaseOffset;
    // A negative offset is wrapped into [0, 2π) by adding 2π.
    if (expected < 0.0)
        expected += 6.283185307179586;
    EXPECT_DOUBLE_EQ (rig.coupling.lastPhaseTarget, expected);
}

TEST (ConsoleCouplingPublished, ValuesFollowTheRailAndTheSwitches)
{
    truerail::RailState rail;
    rail.setPersonality (truerail::Personality::Nevy);
    rail.prepare (96000.0);
    for (int i = 0; i < 2000; ++i)
    {
        rail.addCurrentDrawClassA (0.04, 0.01);
        rail.tick();
    }
    Switches on;
    // 1.25 and 1.35 are the age row 2 factors, and 1.585e-10 and 8.913e-07 are the Nevy levels.
    // The returned a and d are not clamped to the segment's limits.
    const auto v = coupling::computePublishedValues (rail, 1.25, 1.35, on);
    EXPECT_EQ (v.a, rail.load);
    EXPECT_EQ (v.b, (0.25 + 0.75 * std::min (std::abs (rail.load) / 0.1, 1.0)) * 1.585e-10 * 1.25 * 1.25);
    EXPECT_EQ (v.c, 8.913e-07 * 1.35);
    EXPECT_EQ (v.d, rail.signedDrawSmoothed);

    Switches off;
    off.mechD = false;
    off.mechGround = false;
    const auto w = coupling::computePublishedValues (rail, 1.25, 1.35, off);
    EXPECT_EQ (w.a, rail.load);
    EXPECT_EQ (w.b, 0.0);
    EXPECT_EQ (w.c, 0.0);
    EXPECT_EQ (w.d, 0.0);
}

TEST (ConsoleCouplingRealtime, BlockStepAndBleedAllocateNothing)
{
    CouplingRig rig;
    rig.coupling.bleed.seed (42);
    const auto live = peers (3, 0.3, 1.0e-9, 1.0e-5, 0.2);
    // Fifty blocks of the block step plus the per-sample bleed loop at m samples per block, all
    // checked for allocations and locks.
    EXPECT_REALTIME_SAFE (for (int b = 0; b < 50; ++b) {
        rig.coupling.runBlock (rig.ctx, live, rig.switches, rig.rail, rig.thermal);
        double L = 0.0, R = 0.0;
        const auto& terms = rig.coupling.terms;
        for (int i = 0; i < rig.ctx.m; ++i)
        {
            rig.rail.tick();
            rig.coupling.bleed.add (L, R, terms.noiseAt (i), 2.0 * rig.rail.mainsPhasor[0] * rig.rail.mainsPhasor[1],
                                    terms.humAt (i));
            L += terms.groundAt (i);
        }
    });
}

TEST (ConsoleCouplingBleed, SeedingGivesReproducibleDistinctSources)
{
    using zantor::truerail::ConsoleBleed;
    ConsoleBleed a, b, c;
    a.seed (5);
    b.seed (5);
    c.seed (6);
    // After seeding, both pink mixes are 0.9.
    EXPECT_EQ (a.pinkMixLeft, 0.9);
    EXPECT_EQ (a.pinkMixRight, 0.9);
    for (int i = 0; i < 100; ++i)
    {
        const double x = a.noiseLeft.draw();
        // The same seed gives the same sequence, and a different seed gives a different one.
        EXPECT_EQ (x, b.noiseLeft.draw());
        EXPECT_NE (x, c.noiseLeft.draw());
        EXPECT_NE (a.noiseRight.draw(), x);
        // Draws from b's right source so that b stays in step with a.
        b.noiseRight.draw();
    }
    // The tags of the seeding: left = seed XOR tag, right = that times gamma XOR 0x5A...
    ConsoleBleed d;
    d.seed (ConsoleBleed::kTag);
    EXPECT_EQ (d.noiseLeft.state, 0x434F4E424C454544ull);
    EXPECT_EQ (d.noiseRight.state, 0x5A5A5A5A5A5A5A5Aull);
}
} // namespace
