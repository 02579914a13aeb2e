// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/circuits/MsWidthCircuit.h"
#include "support/AudioThreadGuard.h"
#include "support/Measuring.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

using zantor::circuits::MsWidthCircuit;
using zantor::truerail::Personality;
using zantor::truerail::RailState;

namespace
{

// A prepared circuit at a fixed width (side gain 1 + f, saturation |f|).
void setWidth (MsWidthCircuit& c, double fraction)
{
    // fraction 0.5 gives side gain 1.5 and saturation 0.5, and fraction -1 gives gain 0.
    // jumpToTargets skips smoothing, so the width applies from the first sample.
    c.setTargets (1.0 + fraction, std::abs (fraction));
    c.jumpToTargets();
}

struct Run
{
    std::vector<double> left, right;
    double correlation = 0.0;
};

// The side is a 1 kHz sine and the mid a 300 Hz sine. L = m + s and R = m - s, so (L - R) / 2 is
// the side. process rewrites L and R in place and updates the running correlation.
Run run (MsWidthCircuit& c, int n, double sideAmp, double midAmp, double mix = 1.0)
{
    Run r;
    const double fs = c.getSampleRate();
    for (int i = 0; i < n; ++i)
    {
        const double s = sideAmp * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / fs);
        const double m = midAmp * std::sin (2.0 * juce::MathConstants<double>::pi * 300.0 * i / fs);
        double L = m + s, R = m - s;
        c.process (L, R, r.correlation, mix);
        r.left.push_back (L);
        r.right.push_back (R);
    }
    return r;
}

double sideRms (const Run& r, size_t from) { return zantor::test::measure::sideRms (r.left, r.right, from); }
} // namespace

TEST (MsWidthCircuit, SaturationCurveIsNormalisedAndAsymmetric)
{
    MsWidthCircuit c;
    // The curve gives 0 at 0 and has unit slope near 0, within 3 % of |x|. It rises faster than x
    // for large positive input and is clamped flat far below zero.
    EXPECT_EQ (c.saturateAsym (0.0), 0.0);
    for (const double x : { 1e-4, -1e-4, 1e-3, -1e-3 })
        EXPECT_NEAR (c.saturateAsym (x) / x, 1.0, 0.03 * std::abs (x) + 1e-9) << x;
    EXPECT_GT (c.saturateAsym (5.0), 5.0); // grows faster than x above the operating point
    const double floor = c.saturateAsym (-100.0);
    EXPECT_EQ (c.saturateAsym (-1000.0), floor); // cut off below it
    EXPECT_GT (floor, -12.0);

    // The cached constants follow the bias.
    c.satBias = 0.17;
    // saturateAsym reads cached constants, so changing satBias takes effect only after
    // refreshSatCache. Zero and unit slope must still hold, but the floor moves.
    c.refreshSatCache();
    EXPECT_EQ (c.saturateAsym (0.0), 0.0);
    EXPECT_NEAR (c.saturateAsym (1e-4) / 1e-4, 1.0, 1e-5);
    EXPECT_NE (c.saturateAsym (-100.0), floor);
}

TEST (MsWidthCircuit, ZeroWidthPassesCleanWithoutNoiseOrDraw)
{
    RailState rail;
    MsWidthCircuit c;
    c.prepare (96000.0);
    c.railState = &rail;
    // The noise state is saved so the test can show that processing at zero width never advances
    // the noise source.
    const auto state = c.noise.state;
    double corr = 0.0;
    // No targets are set after prepare, so the circuit runs at its starting width and must pass
    // input through within 1e-15.
    for (int i = 0; i < 1000; ++i)
    {
        const double inL = std::sin (i * 0.01), inR = 0.3 * std::cos (i * 0.023);
        double L = inL, R = inR;
        c.process (L, R, corr, 1.0);
        ASSERT_NEAR (L, inL, 1e-15);
        ASSERT_NEAR (R, inR, 1e-15);
    }
    EXPECT_EQ (c.noise.state, state);
    rail.tick();
    // After a tick, a load of 0 shows no current was drawn at zero width.
    EXPECT_EQ (rail.load, 0.0);
}

TEST (MsWidthCircuit, WidthRangeScalesTheSide)
{
    struct Case
    {
        double fraction, sideRatio;
    };
    // The side scales by 1 + fraction. For example, -0.5 gives 0.5 of the input side.
    for (const auto k : { Case { 1.0, 2.0 }, Case { 0.5, 1.5 }, Case { -0.5, 0.5 }, Case { 0.0, 1.0 } })
    {
        MsWidthCircuit c;
        c.prepare (48000.0);
        setWidth (c, k.fraction);
        const auto r = run (c, 24000, 0.01, 0.2);
        // A sine of amplitude 0.01 has RMS 0.01/√2. This small side keeps the curve near its
        // linear part, and measuring from sample 4800 skips settling.
        EXPECT_NEAR (sideRms (r, 4800) / (0.01 / std::sqrt (2.0)), k.sideRatio, 0.01 * k.sideRatio) << k.fraction;
    }

    // -100 %: side gain 0, the output is mid only.
    MsWidthCircuit mono;
    mono.prepare (48000.0);
    setWidth (mono, -1.0);
    const auto r = run (mono, 4800, 0.3, 0.2);
    for (size_t i = 0; i < r.left.size(); ++i)
        ASSERT_EQ (r.left[i], r.right[i]);
    // With the side removed, L equals R, so the correlation reads 1.
    EXPECT_NEAR (r.correlation, 1.0, 1e-9);
}

TEST (MsWidthCircuit, LargeSidesSaturateWithEvenHarmonics)
{
    // The asymmetric curve adds a second harmonic that grows with the side level.
    auto secondHarmonicRatio = [] (double amplitude)
    {
        MsWidthCircuit c;
        c.prepare (48000.0);
        setWidth (c, 1.0);
        const auto r = run (c, 48000, amplitude, 0.0);
        // Single-bin DFTs at 1 kHz and 2 kHz over samples 24000 to 47999. That span is 0.5 s,
        // holding whole cycles of both, so the bins fall exactly on the tones.
        double re1 = 0, im1 = 0, re2 = 0, im2 = 0;
        for (size_t i = 24000; i < r.left.size(); ++i)
        {
            const double s = 0.5 * (r.left[i] - r.right[i]);
            const double w = 2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) i / 48000.0;
            re1 += s * std::cos (w);
            im1 += s * std::sin (w);
            re2 += s * std::cos (2.0 * w);
            im2 += s * std::sin (2.0 * w);
        }
        return std::hypot (re2, im2) / std::hypot (re1, im1);
    };
    const double quiet = secondHarmonicRatio (0.01), loud = secondHarmonicRatio (4.0);
    EXPECT_GT (loud, 0.03);
    EXPECT_LT (quiet, loud / 50.0) << quiet;
}

TEST (MsWidthCircuit, MonoInputReadsFullCorrelation)
{
    MsWidthCircuit c;
    c.prepare (48000.0);
    setWidth (c, 0.7);
    // Mid-only input keeps L equal to R, so the correlation is 1. The second circuit gets side
    // only at its starting width, so R = -L and the correlation is -1.
    const auto r = run (c, 4800, 0.0, 0.5);
    EXPECT_NEAR (r.correlation, 1.0, 1e-6);

    MsWidthCircuit opposite;
    opposite.prepare (48000.0);
    const auto o = run (opposite, 4800, 0.5, 0.0);
    EXPECT_NEAR (o.correlation, -1.0, 1e-9);
}

TEST (MsWidthCircuit, DrawsCurrentAndFollowsASaggingRail)
{
    RailState rail;
    rail.setPersonality (Personality::Nevy);
    MsWidthCircuit c;
    c.prepare (48000.0);
    c.railState = &rail;
    setWidth (c, 1.0);
    double corr = 0.0;
    for (int i = 0; i < 4800; ++i)
    {
        // A constant side of 0.5 with no mid: (0.5 - (-0.5)) / 2 = 0.5.
        double L = 0.5, R = -0.5;
        c.process (L, R, corr, 1.0);
        rail.tick();
    }
    EXPECT_GT (rail.load, 0.03); // (|side| 0.03 + 0.04) per sample
    // 0.5 × 0.03 + 0.04 = 0.055 per sample.
    EXPECT_NEAR (rail.load, 0.5 * 0.03 + 0.04, 1e-3);

    // No draw while the module's mix is 0.
    RailState idle;
    c.railState = &idle;
    double L = 0.5, R = -0.5;
    c.process (L, R, corr, 0.0);
    idle.tick();
    EXPECT_EQ (idle.load, 0.0);

    // A rail 4 % low drives the saturation harder; the factor never leaves 0.9 .. 1.1.
    idle.positiveRail = idle.nominalPositive * 0.96;
    c.process (L, R, corr, 1.0);
    EXPECT_NEAR (c.getRailFactor(), 1.0 + 2.0 * 0.05 * std::tanh (1.0), 1e-6);
    // A rail at 0 would push the factor past 1.1, so it is clamped to 1.1.
    idle.positiveRail = 0.0;
    c.process (L, R, corr, 1.0);
    EXPECT_DOUBLE_EQ (c.getRailFactor(), 1.1);
}

TEST (MsWidthCircuit, NoiseIsSeededAndSwitchable)
{
    auto render = [] (std::uint64_t noiseState, bool enabled)
    {
        // Each render uses a fresh circuit with a fixed seed, heavy pink weighting and width 0.5.
        // The only differences are the seed and the switch.
        MsWidthCircuit c;
        c.prepare (96000.0);
        c.noise.seed (noiseState);
        c.pinkWeight = 0.9;
        c.noiseEnabled = enabled;
        setWidth (c, 0.5);
        return run (c, 9600, 0.1, 0.1).left;
    };
    const auto a = render (1, true), b = render (1, true), other = render (2, true);
    EXPECT_EQ (a, b);
    double maxDiff = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        maxDiff = std::max (maxDiff, std::abs (a[i] - other[i]));
    EXPECT_GT (maxDiff, 0.0);
    // Different seeds must change the output, but by less than 1e-4 on signals of 0.1.
    EXPECT_LT (maxDiff, 1e-4); // the noise sits far below the signal

    // Switched off, the source still advances but adds nothing, so the seed no longer shows.
    EXPECT_EQ (render (1, false), render (2, false));
}

TEST (MsWidthCircuit, PrepareIsSizeStableAndProcessingIsRealtimeSafe)
{
    RailState rail;
    MsWidthCircuit c;
    c.prepare (48000.0);
    c.railState = &rail;
    setWidth (c, 0.8);
    // Re-preparing at four times the rate, then resetting, must pass the same real-time check as
    // the processing loop below.
    EXPECT_REALTIME_SAFE (c.prepare (192000.0); c.reset());
    double corr = 0.0;
    EXPECT_REALTIME_SAFE (for (int i = 0; i < 4096; ++i) {
        double L = std::sin (i * 0.1), R = std::cos (i * 0.07);
        c.process (L, R, corr, 1.0);
        rail.tick();
    });
}
