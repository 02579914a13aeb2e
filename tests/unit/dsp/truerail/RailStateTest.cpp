// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/truerail/RailState.h"
#include "support/AudioThreadGuard.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

using namespace zantor::truerail;

namespace
{

double wrapPi (double d)
{
    // Wraps an angle difference into [-π, π). For example, 2π - 0.1 becomes -0.1.
    return d - juce::MathConstants<double>::twoPi * std::floor (d / juce::MathConstants<double>::twoPi + 0.5);
}

// Counts rising zero crossings of the mains oscillator's sine over n ticks.
int countTurns (RailState& r, int n)
{
    int turns = 0;
    // Element 0 of the phasor is the sine part and element 1 the cosine part.
    double prev = r.mainsPhasor[0];
    for (int i = 0; i < n; ++i)
    {
        r.tick();
        const double now = r.mainsPhasor[0];
        // A rising zero crossing of the sine marks one full turn, so counting over `fs` ticks
        // gives the frequency in Hz.
        if (prev < 0.0 && now >= 0.0)
            ++turns;
        prev = now;
    }
    return turns;
}
} // namespace

TEST (RailState, FreshStateHoldsTheSllRowWithUnitModulation)
{
    RailState r;
    EXPECT_EQ (r.getPersonality(), Personality::SLL);
    EXPECT_EQ (r.positiveRail, 18.5);
    EXPECT_EQ (r.negativeRail, -18.5);
    EXPECT_EQ (r.channelRails[0], 18.5);
    EXPECT_EQ (r.getRailPsrrModulation(), 1.0);
    EXPECT_EQ (r.ageScale, 1.0);
    EXPECT_EQ (r.consoleRippleScale, 1.0);
    EXPECT_EQ (r.getSampleRate(), 48000.0);

    // No draw at all, yet the reservoir charges from the mains and ripples the rails.
    r.setInstanceSeed (7);
    double maxDev = 0.0;
    for (int i = 0; i < 48000; ++i)
    {
        r.tick();
        maxDev = std::max (maxDev, std::abs (r.positiveRail - 18.5));
    }
    EXPECT_GT (maxDev, 0.0);
    EXPECT_LT (maxDev, 0.05);
}

TEST (RailState, PersonalityRows)
{
    struct Case
    {
        int p;
        double pos, neg, sag, rejP, rejN;
        bool single;
    };
    // SLL and APY rejections are our own choices (38 dB and 40 dB).
    const Case cases[] = {
        { 0, 18.5, -18.5, 0.092, std::pow (10.0, -38.0 / 20.0), std::pow (10.0, -38.0 / 20.0), false },
        { 1, 24.0, 0.0, 0.238, 0.006, 0.0, true },
        { 2, 17.5, -17.5, 0.363, 0.03, 0.03, false },
        { 3, 16.0, -16.0, 0.08, 0.01, 0.01, false },
        { 9, 18.0, -18.0, 0.05, 0.0, 0.0, false },
    };
    for (const auto& c : cases)
    {
        RailState r;
        r.setPersonality (static_cast<Personality> (c.p));
        EXPECT_EQ (r.nominalPositive, c.pos) << c.p;
        EXPECT_EQ (r.nominalNegative, c.neg) << c.p;
        EXPECT_EQ (r.positiveRail, c.pos) << c.p;
        EXPECT_EQ (r.negativeRail, c.neg) << c.p;
        EXPECT_EQ (r.sagGain, c.sag) << c.p;
        EXPECT_NEAR (r.getRejectionPositive(), c.rejP, 1e-15) << c.p;
        EXPECT_NEAR (r.getRejectionNegative(), c.rejN, 1e-15) << c.p;
        EXPECT_EQ (r.isSingleSupply(), c.single) << c.p;
    }
}

TEST (RailState, UntabulatedRejectionsLieBetweenNevyAndAmok)
{
    for (const auto p : { Personality::SLL, Personality::APY })
    {
        RailState r;
        r.setPersonality (Personality::Amok);
        r.setPersonality (p);
        // The SLL and APY values, about 0.0126 (-38 dB) and 0.01 (-40 dB), lie inside Nevy's 0.006
        // and Amok's 0.03. Loading Amok first shows each value comes from the row itself.
        EXPECT_GE (r.getRejectionPositive(), 0.006);
        EXPECT_LE (r.getRejectionPositive(), 0.03);
        EXPECT_EQ (r.getRejectionPositive(), r.getRejectionNegative());
    }
}

TEST (RailState, RepeatedPersonalityIsIgnored)
{
    RailState r;
    r.setPersonality (Personality::Amok);
    r.addCurrentDraw (5.0);
    r.tick();
    const double sagged = r.positiveRail;
    ASSERT_LT (sagged, 17.5);
    r.setPersonality (Personality::Amok);
    // Choosing the same personality again does nothing, so the sagged rail stays. A different
    // personality reloads the nominal rails.
    EXPECT_EQ (r.positiveRail, sagged);
    r.setPersonality (Personality::Nevy);
    EXPECT_EQ (r.positiveRail, 24.0);

    // The row the constructor applies does not count: the first call always loads, even "SLL".
    RailState fresh;
    fresh.addCurrentDraw (5.0);
    fresh.tick();
    ASSERT_LT (fresh.positiveRail, 18.5);
    fresh.setPersonality (Personality::SLL);
    // The constructor's SLL row does not count as a choice, so the first setPersonality reloads
    // even though it asks for SLL again.
    EXPECT_EQ (fresh.positiveRail, 18.5);
}

TEST (RailState, SingleSupplyKeepsTheNegativeRailAtZero)
{
    RailState r;
    r.setPersonality (Personality::Nevy);
    r.setInstanceSeed (99);
    for (int i = 0; i < 24000; ++i)
    {
        r.addCurrentDraw (0.5);
        r.tick();
        // On the single-supply row the negative rail stays exactly 0 under steady draw and ripple.
        ASSERT_EQ (r.negativeRail, 0.0);
    }
    // Only the positive rail term enters the rejection.
    r.positiveRail = 24.0 * 0.9;
    r.negativeRail = -3.0;
    // The positive rail sits 10 % low, giving 1 + 0.006 * -0.1. The -3 on the negative rail is
    // ignored.
    EXPECT_DOUBLE_EQ (r.getRailPsrrModulation(), 1.0 + 0.006 * -0.1);
}

TEST (RailState, PsrrModulationFollowsTheRelativeRailDeviation)
{
    RailState r;
    r.setPersonality (Personality::Amok);
    r.positiveRail = 17.5 - 0.35; // -2 %
    r.negativeRail = -17.5 + 0.7; // -4 % in magnitude
    // Modulation is 1 plus each rejection times that rail's relative change in magnitude: -0.35 /
    // 17.5 = -2 % and 0.7 / 17.5 = -4 %.
    EXPECT_DOUBLE_EQ (r.getRailPsrrModulation(), 1.0 + 0.03 * (-0.02) + 0.03 * (-0.04));
}

TEST (RailState, SteadyDrawOnAmokSettlesWithRegulatedSag)
{
    RailState r;
    r.setPersonality (Personality::Amok);
    // An ageScale of 0 silences the ripple, so only the sag moves the rails.
    r.ageScale = 0.0; // no ripple: the sag alone
    for (int i = 0; i < 48000; ++i)
    {
        r.addCurrentDraw (1.0);
        r.tick();
    }
    EXPECT_NEAR (r.load, 1.0, 1e-9);
    // Under a steady load of 1 each rail settles 0.2178 from nominal, less than Amok's sag gain of
    // 0.363.
    EXPECT_NEAR (r.positiveRail, 17.5 - 0.2178, 1e-9);
    EXPECT_NEAR (r.negativeRail, -17.5 + 0.2178, 1e-9);
    // Both per-channel rails follow the positive rail.
    EXPECT_NEAR (r.channelRails[0], r.positiveRail, 1e-12);
    EXPECT_NEAR (r.channelRails[1], r.positiveRail, 1e-12);
}

TEST (RailState, LoadFollowsAStepWithAttackAndRelease)
{
    RailState r;
    r.setPersonality (Personality::Amok); // attack 6 ms, release 10.5 ms
    const int attack = 288;               // 6 ms at 48 kHz
    for (int i = 0; i < attack; ++i)
    {
        r.addCurrentDraw (1.0);
        r.tick();
    }
    // After 6 ms, one attack time constant, the load reaches 1 - e^-1, about 0.632.
    EXPECT_NEAR (r.load, 1.0 - std::exp (-1.0), 2e-3);
    for (int i = 0; i < 48000; ++i)
    {
        r.addCurrentDraw (1.0);
        r.tick();
    }
    for (int i = 0; i < 504; ++i) // 10.5 ms
        r.tick();
    // After a long hold at 1, the 504 silent ticks (one release time constant) leave e^-1, about
    // 0.368.
    EXPECT_NEAR (r.load, std::exp (-1.0), 2e-3);

    // Before the regulator has moved, the rail sags by the unregulated amount.
    RailState s;
    s.setPersonality (Personality::Amok);
    s.ageScale = 0.0;
    s.addCurrentDraw (1000.0);
    s.tick();
    // A draw of 1000 in a single tick drops the rail more than 1 below 17.5 before any regulation
    // acts.
    EXPECT_LT (s.positiveRail, 17.5 - 1.0);
}

TEST (RailState, MainsOscillatorTurnsAt50And60Hz)
{
    for (const double fs : { 48000.0, 96000.0, 384000.0 })
    {
        RailState r;
        r.prepare (fs);
        r.setInstanceSeed (1234);
        r.reset();
        // One second of ticks gives 50 turns and then 60, within ±1, at each rate.
        EXPECT_NEAR (countTurns (r, (int) fs), 50, 1) << fs;
        r.setMains60Hz (true);
        EXPECT_NEAR (countTurns (r, (int) fs), 60, 1) << fs;
        // The phasor stays on the unit circle through the rotation and its renormalisation.
        for (int i = 0; i < (int) fs * 10; ++i)
            r.tick();
        // Ten seconds of rotation leave the phasor's length within 1e-9 of 1. Its angle,
        // atan2(sin, cos), still matches getMainsPhase.
        EXPECT_NEAR (std::hypot (r.mainsPhasor[0], r.mainsPhasor[1]), 1.0, 1e-9) << fs;
        EXPECT_NEAR (wrapPi (std::atan2 (r.mainsPhasor[0], r.mainsPhasor[1]) - r.getMainsPhase()), 0.0, 1e-6) << fs;
    }
}

TEST (RailState, RailRippleRunsAtTwiceTheMainsFrequency)
{
    for (const bool sixty : { false, true })
    {
        RailState r;
        r.setPersonality (Personality::Nevy);
        r.setMains60Hz (sixty);
        r.setInstanceSeed (5);
        r.reset();
        // Two seconds at 48 kHz let the reservoir and the mean settle.
        for (int i = 0; i < 96000; ++i) // let the reservoir and its average settle
            r.tick();
        double mean = 0.0;
        std::vector<double> rail (48000);
        for (auto& v : rail)
        {
            r.tick();
            v = r.positiveRail;
            mean += v;
        }
        mean /= (double) rail.size();
        int rising = 0;
        for (size_t i = 1; i < rail.size(); ++i)
            rising += (rail[i - 1] < mean && rail[i] >= mean) ? 1 : 0;
        // The rail ripple rises through its mean twice per mains cycle: 100 times a second at 50
        // Hz and 120 times at 60 Hz.
        EXPECT_NEAR (rising, sixty ? 120 : 100, 2) << (sixty ? "60 Hz" : "50 Hz");
    }
}

TEST (RailState, SwitchingMainsFrequencyKeepsThePhase)
{
    RailState r;
    r.setInstanceSeed (77);
    r.reset();
    for (int i = 0; i < 1000; ++i)
        r.tick();
    const double phase = r.getMainsPhase();
    const auto phasor = r.mainsPhasor;
    const double step50 = r.getOscillatorStep();
    r.setMains60Hz (true);
    // Switching to 60 Hz scales the step by 60 / 50 = 1.2. Switching back restores the exact 50 Hz
    // step and leaves the phase and phasor untouched.
    EXPECT_NEAR (r.getOscillatorStep(), step50 * 1.2, 1e-15);
    r.setMains60Hz (false);
    EXPECT_EQ (r.getOscillatorStep(), step50);
    EXPECT_EQ (r.getMainsPhase(), phase);
    EXPECT_EQ (r.mainsPhasor, phasor);
}

TEST (RailState, SeedSetsTheMainsPhaseAndTheOscillatorTogether)
{
    // Two instances with one seed share one mains phase at once, whatever each ran before and
    // without a reset in between.
    const std::uint64_t seed = 0x0123456789abcdefull;
    RailState a, b;
    a.setInstanceSeed (1);
    for (int i = 0; i < 12345; ++i)
        a.tick();
    // Setting the seed writes the phase and phasor directly, so `a`'s 12345 earlier ticks under
    // another seed leave no trace and no reset is needed.
    a.setInstanceSeed (seed);
    b.setInstanceSeed (seed);

    const double phase = RailState::mainsPhaseForSeed (seed);
    EXPECT_EQ (a.getMainsPhase(), phase);
    EXPECT_NEAR (a.mainsPhasor[0], std::sin (phase), 1e-15);
    EXPECT_NEAR (a.mainsPhasor[1], std::cos (phase), 1e-15);
    for (int i = 0; i < 48000; ++i)
    {
        a.tick();
        b.tick();
    }
    // After a second of ticking, the two instances still agree within 1e-9.
    EXPECT_NEAR (a.mainsPhasor[0], b.mainsPhasor[0], 1e-9);
    EXPECT_NEAR (a.mainsPhasor[1], b.mainsPhasor[1], 1e-9);
    EXPECT_NEAR (wrapPi (a.getMainsPhase() - b.getMainsPhase()), 0.0, 1e-9);
}

TEST (RailState, MainsPhaseFollowsTheSeedingRule)
{
    const std::uint64_t seed = 42;
    // The phase is 2π times a uniform value: the top 53 bits of finalise(seed XOR a fixed
    // constant), scaled by 2^-53.
    const double u = (double) (seeding::finalise (seed ^ 0x9e3779b97f4a7c15ull) >> 11) * std::ldexp (1.0, -53);
    EXPECT_EQ (RailState::mainsPhaseForSeed (seed), juce::MathConstants<double>::twoPi * u);
}

TEST (RailState, ConsolePhaseTargetPullsTwoInstancesIntoOnePhase)
{
    // Two instances with different seeds (so different mains phases) steered per block toward
    // the same common phase end up in that phase.
    const double fs = 96000.0;
    const int block = 512;
    RailState a, b;
    a.prepare (fs);
    b.prepare (fs);
    a.setInstanceSeed (11);
    b.setInstanceSeed (0xfeedfacecafebeefull);
    a.reset();
    b.reset();
    // The two seeds start at least 0.1 rad apart, so the pull has something to close.
    ASSERT_GT (std::abs (wrapPi (a.getMainsPhase() - b.getMainsPhase())), 0.1);

    double common = 1.0;
    const double step = a.getOscillatorStep();
    // 400 blocks of 512 samples are 204800 samples, about 2.13 s at 96 kHz.
    for (int blk = 0; blk < 400; ++blk) // about 2 s
    {
        // The target is the common phase at the block start, as the console coupling gives it.
        a.setConsolePhaseTarget (common, true, block);
        b.setConsolePhaseTarget (common, true, block);
        for (int i = 0; i < block; ++i)
        {
            a.tick();
            b.tick();
        }
        // The common phase advances by the oscillator step for every sample of the block and wraps
        // into [0, 2π).
        common = std::fmod (common + step * block, juce::MathConstants<double>::twoPi);
    }
    const double tolerance = 0.01; // well inside the console's +-4 degree spread
    EXPECT_NEAR (wrapPi (a.getMainsPhase() - common), 0.0, tolerance);
    EXPECT_NEAR (wrapPi (b.getMainsPhase() - common), 0.0, tolerance);
    EXPECT_NEAR (wrapPi (std::atan2 (a.mainsPhasor[0], a.mainsPhasor[1])
                         - std::atan2 (b.mainsPhasor[0], b.mainsPhasor[1])),
                 0.0, tolerance);
}

TEST (RailState, ConsolePullIsLimitedAndInactiveIsIdempotent)
{
    RailState r;
    r.setInstanceSeed (3);
    r.reset();
    const double fs = r.getSampleRate();
    // With a block of one sample, a 3.1 rad error is held to a pull of 2π / fs per sample, in
    // either direction.
    r.setConsolePhaseTarget (r.getMainsPhase() + 3.1, true, 1);
    EXPECT_TRUE (r.isConsoleActive());
    EXPECT_DOUBLE_EQ (r.getConsolePhaseOffset(), juce::MathConstants<double>::twoPi / fs);
    r.setConsolePhaseTarget (r.getMainsPhase() - 3.1, true, 1);
    EXPECT_DOUBLE_EQ (r.getConsolePhaseOffset(), -juce::MathConstants<double>::twoPi / fs);
    r.setConsolePhaseTarget (r.getMainsPhase() + 3.1, true, 0);
    // A block length of 0 gives no pull.
    EXPECT_EQ (r.getConsolePhaseOffset(), 0.0);

    r.setConsolePhaseTarget (1.0, true, 100000);
    r.setConsolePhaseTarget (0.0, false, 512);
    EXPECT_FALSE (r.isConsoleActive());
    // Turning the console off clears the offset.
    EXPECT_EQ (r.getConsolePhaseOffset(), 0.0);
    const auto phasor = r.mainsPhasor;
    r.setConsolePhaseTarget (0.0, false, 512);
    EXPECT_FALSE (r.isConsoleActive());
    // A second inactive call leaves the phasor untouched.
    EXPECT_EQ (r.mainsPhasor, phasor);
}

TEST (RailState, ResetReturnsToTheSeedPhaseAndNominalRails)
{
    RailState r;
    r.setPersonality (Personality::APY);
    r.setInstanceSeed (555);
    r.ageScale = 2.0;
    r.consoleSag = 0.5;
    r.consoleRippleBoost = 2.0;
    r.consoleRippleScale = 0.3;
    r.setConsolePhaseTarget (2.0, true, 10);
    for (int i = 0; i < 5000; ++i)
    {
        r.addCurrentDrawClassA (0.8, 0.2);
        r.tick();
    }
    // Reset clears the load, both signed-draw values and the console terms, and restores APY's
    // nominal ±16 rails. It keeps ageScale and returns the oscillator to the seed's phase.
    r.reset();
    EXPECT_EQ (r.load, 0.0);
    EXPECT_EQ (r.signedDrawTerm, 0.0);
    EXPECT_EQ (r.signedDrawSmoothed, 0.0);
    EXPECT_EQ (r.positiveRail, 16.0);
    EXPECT_EQ (r.negativeRail, -16.0);
    EXPECT_EQ (r.channelRails[1], 16.0);
    EXPECT_EQ (r.consoleSag, 0.0);
    EXPECT_EQ (r.consoleRippleBoost, 0.0);
    EXPECT_EQ (r.consoleRippleScale, 1.0);
    EXPECT_FALSE (r.isConsoleActive());
    EXPECT_EQ (r.ageScale, 2.0);
    EXPECT_EQ (r.getMainsPhase(), RailState::mainsPhaseForSeed (555));
    EXPECT_DOUBLE_EQ (r.mainsPhasor[0], std::sin (r.getMainsPhase()));
    EXPECT_EQ (r.getRailPsrrModulation(), 1.0);
}

TEST (RailState, SignedDrawFeedsItsTermAndSmoother)
{
    RailState r;
    r.setPersonality (Personality::Nevy);
    r.addCurrentDrawClassA (1.0, 0.4);
    r.tick();
    // On Nevy the signed draw term is 0.3 times the signed input: 0.3 * 0.4 = 0.12.
    EXPECT_DOUBLE_EQ (r.signedDrawTerm, 0.3 * 0.4);
    // The smoother takes the raw 0.4 through a one-pole with a 2400-sample time constant: 0.4 * (1
    // - exp(-1/2400)).
    EXPECT_NEAR (r.signedDrawSmoothed, 0.4 * (1.0 - std::exp (-1.0 / 2400.0)), 1e-12);
    r.tick();
    EXPECT_EQ (r.signedDrawTerm, 0.0); // the accumulator is cleared by each tick
}

TEST (RailState, PrepareClampsTheRateAndKeepsTheState)
{
    RailState r;
    r.addCurrentDraw (3.0);
    r.tick();
    const double load = r.load;
    r.prepare (10.0);
    // Rates are clamped to at least 1000 Hz. The load is kept, and the step is recomputed as 2π *
    // 50 / 1000.
    EXPECT_EQ (r.getSampleRate(), 1000.0);
    EXPECT_EQ (r.load, load);
    EXPECT_NEAR (r.getOscillatorStep(), juce::MathConstants<double>::twoPi * 50.0 / 1000.0, 1e-15);
}

TEST (RailState, SameSeedIsBitIdenticalAndAnotherSeedDiffersSlightly)
{
    auto run = [] (std::uint64_t seed)
    {
        RailState r;
        r.prepare (96000.0);
        r.setPersonality (Personality::Nevy);
        r.setInstanceSeed (seed);
        r.reset();
        std::vector<double> out;
        for (int i = 0; i < 96000; ++i)
        {
            r.addCurrentDrawClassA (0.3 + 0.2 * std::sin (i * 0.001), 0.1);
            r.tick();
            out.push_back (r.getRailPsrrModulation());
        }
        return out;
    };
    const auto a = run (0xabcdef);
    const auto b = run (0xabcdef);
    const auto c = run (0xabcdee);
    // The same seed gives identical output over a second of class-A draw.
    EXPECT_EQ (a, b);
    double maxDiff = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        maxDiff = std::max (maxDiff, std::abs (a[i] - c[i]));
    EXPECT_GT (maxDiff, 0.0);
    // Seeds one apart give output that differs, but by less than 1e-3.
    EXPECT_LT (maxDiff, 1e-3); // a phase shift of the ripple, not a different supply
}

TEST (RailState, PerSampleCallsAreRealtimeSafe)
{
    RailState r;
    // The oversampling switch and the parameter push run these on the audio thread too.
    EXPECT_REALTIME_SAFE (r.prepare (192000.0); r.setInstanceSeed (1); r.setPersonality (Personality::Amok); r.reset());
    EXPECT_REALTIME_SAFE (for (int blk = 0; blk < 16; ++blk) {
        // The console pull turns on every other block and the mains frequency flips every two
        // blocks, all inside the guard.
        r.setConsolePhaseTarget (blk * 0.3, (blk & 1) != 0, 512);
        r.setMains60Hz ((blk & 2) != 0);
        for (int i = 0; i < 512; ++i)
        {
            r.addCurrentDraw (0.1);
            r.addCurrentDrawClassA (0.1, -0.05);
            r.tick();
            (void) r.getRailPsrrModulation();
        }
    });
}
