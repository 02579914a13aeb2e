// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/modules/Width.h"
#include "support/AudioThreadGuard.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>

using zantor::modules::Width;

namespace
{

// Output side RMS over input side RMS for a 1 kHz side signal on a quiet mid, after `settle`
// samples (the circuit's 8 Hz DC blocker removes a constant side, so the probe is a tone).
double sideGainFor (Width& w, int settle, int measure = 4800)
{
    // Reading the rate back from the stage keeps the probe tones at 1 kHz and 200 Hz whatever rate
    // the test prepared.
    const double fs = w.getSampleRate();
    double in = 0.0, out = 0.0;
    for (int i = 0; i < settle + measure; ++i)
    {
        // The side tone is ten times quieter than the mid tone. With L = m + s and R = m - s, the
        // input side (L - R) / 2 is exactly s.
        const double s = 0.001 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / fs);
        const double m = 0.01 * std::sin (2.0 * juce::MathConstants<double>::pi * 200.0 * i / fs);
        double L = m + s, R = m - s;
        w.processSample (L, R);
        if (i >= settle)
        {
            in += s * s;
            // The output side is (L - R) / 2, so this adds its square. For example, a side gain of
            // 2 gives L - R = 4s, and 0.25 * 16 s² = 4 s², so the RMS ratio is sqrt(4) = 2.
            out += 0.25 * (L - R) * (L - R);
        }
    }
    // Both sums cover the same `measure` samples, so their ratio is the ratio of mean squares. The
    // `in` sum is zero if `measure` is 0, so callers keep it positive.
    return std::sqrt (out / in);
}

// n samples of silence.
void idle (Width& w, int n)
{
    for (int i = 0; i < n; ++i)
    {
        double L = 0.0, R = 0.0;
        w.processSample (L, R);
    }
}
} // namespace

TEST (Width, WidthChangedWhileIdleIsAppliedByTheNextPrepare)
{
    // A width set while the stage is not processing (bypassed), followed by a re-prepare or an
    // oversampling switch, must reach the circuit.
    Width w;
    // The width is set between two prepares and no sample is processed in between. The second
    // prepare alone must carry 100 % through to the target, the current side gain and the
    // saturation.
    w.prepare (96000.0);
    w.setWidthPct (100.0);
    w.prepare (192000.0);
    EXPECT_EQ (w.getWidthApplied(), 100.0);
    EXPECT_EQ (w.circuit.getSideGainTarget(), 2.0);
    EXPECT_EQ (w.circuit.getSideGain(), 2.0);
    EXPECT_EQ (w.circuit.getSaturationAmount(), 1.0);
    // A settle of 0 measures from the first sample, so the side gain must already be 2 with no
    // ramp left to run.
    EXPECT_NEAR (sideGainFor (w, 0), 2.0, 0.02);
}

TEST (Width, TargetIsClampedAndSmoothedIn5ms)
{
    Width w;
    w.prepare (48000.0);
    // Targets are clamped to the range -100 to +100. A NaN request is dropped and the previous
    // target, -100, stays.
    w.setWidthPct (250.0);
    EXPECT_EQ (w.getWidthTarget(), 100.0);
    w.setWidthPct (-250.0);
    EXPECT_EQ (w.getWidthTarget(), -100.0);
    w.setWidthPct (std::nan (""));
    EXPECT_EQ (w.getWidthTarget(), -100.0);

    w.setWidthPct (60.0);
    idle (w, 240); // 5 ms
    // The 240 samples are one time constant, so a start at 0 reaches 60 * (1 - e^-1), about 37.93.
    EXPECT_NEAR (w.getWidthSmoothed(), 60.0 * (1.0 - std::exp (-1.0)), 1e-3);
    // The circuit follows in steps of at least 0.1 %.
    EXPECT_LT (std::abs (w.getWidthApplied() - w.getWidthSmoothed()), 0.1);
    // The circuit's side gain target is 1 + applied / 100. It follows the stepped applied width,
    // not the smoothed one.
    EXPECT_NEAR (w.circuit.getSideGainTarget(), 1.0 + w.getWidthApplied() / 100.0, 1e-12);
    idle (w, 48000);
    // One second later the smoother has settled at 60, so the target is 1 + 60 / 100 = 1.6.
    EXPECT_NEAR (w.circuit.getSideGainTarget(), 1.6, 0.001);
}

TEST (Width, WidthOverItsRange)
{
    struct Case
    {
        double pct, side;
    };
    for (const auto c :
         { Case { -100, 0.0 }, Case { -50, 0.5 }, Case { 0, 1.0 }, Case { 25, 1.25 }, Case { 100, 2.0 } })
    {
        Width w;
        // The width is set before prepare, so prepare has to pick it up.
        w.setWidthPct (c.pct);
        w.prepare (48000.0);
        // The tolerance is 1 % of the side gain plus 1e-6 absolute, so the -100 case with side
        // gain 0 still has a nonzero margin.
        EXPECT_NEAR (sideGainFor (w, 4800), c.side, 0.01 * c.side + 1e-6) << c.pct;
    }
}

TEST (Width, EnableSwitchRampsTheMixIn20ms)
{
    Width w;
    w.prepare (48000.0);
    w.setWidthPct (100.0);
    // A second prepare puts the mix straight to its end value, 1 for an enabled stage.
    w.prepare (48000.0);
    EXPECT_EQ (w.getMix(), 1.0);
    w.setEnabled (false);
    // The ramp is linear, 1/960 per sample, so after 959 samples 1/960 of the wet signal is still
    // left.
    idle (w, 959);
    EXPECT_GT (w.getMix(), 0.0);
    idle (w, 1); // 960 samples = 20 ms
    EXPECT_NEAR (w.getMix(), 0.0, 1e-9);
    EXPECT_NEAR (sideGainFor (w, 0), 1.0, 1e-9); // dry

    w.setEnabled (true);
    idle (w, 480);
    // Half of the 960-sample ramp back up gives a mix of exactly 0.5, which shows the ramp is
    // linear in both directions.
    EXPECT_NEAR (w.getMix(), 0.5, 1e-9);

    // Disabled before a prepare: the stage starts dry.
    Width off;
    off.setEnabled (false);
    off.prepare (48000.0);
    // Prepare sets the mix from the enabled flag, so a disabled stage starts at 0 and does not
    // ramp down.
    EXPECT_EQ (off.getMix(), 0.0);
}

TEST (Width, NoiseToggleDipsToDryForTheHold)
{
    Width w;
    w.prepare (48000.0);
    EXPECT_EQ (w.holdLength, 144); // ceil(3 ms)
    w.setNoiseEnabled (true);      // unchanged: no hold
    EXPECT_EQ (w.holdCounter, 0);
    w.setNoiseEnabled (false);
    EXPECT_FALSE (w.circuit.noiseEnabled);
    // Turning the noise off switches the circuit flag at once and starts a 144-sample hold.
    EXPECT_EQ (w.holdCounter, 144);
    idle (w, 144);
    EXPECT_EQ (w.holdCounter, 0);
    // During the hold the mix falls at the same 1/960 per sample as the enable ramp: 144 samples
    // give 1 - 144/960 = 0.85.
    EXPECT_NEAR (w.getMix(), 1.0 - 144.0 / 960.0, 1e-9);
    idle (w, 144);
    // Once the hold has ended, the mix climbs back at the same rate, so another 144 samples
    // restore 1.
    EXPECT_NEAR (w.getMix(), 1.0, 1e-9);
}

TEST (Width, CorrelationLeds)
{
    struct Case
    {
        double correlation;
        int lit;
        double level;
    };
    // The cases fit an LED position of acos(correlation) / 22.5 degrees. Correlation 1 gives LED
    // 0, 0 gives 90° and LED 4, and -1 gives LED 8. A correlation of 2 lands on LED 0. The 33.75°
    // angle sits at position 1.5 and splits 0.5 and 0.5 between LEDs 1 and 2.
    for (const auto c : { Case { 1.0, 0, 1.0 }, Case { 0.0, 4, 1.0 }, Case { -1.0, 8, 1.0 }, Case { 2.0, 0, 1.0 },
                          Case { std::cos (33.75 * juce::MathConstants<double>::pi / 180.0), 1, 0.5 },
                          Case { std::cos (33.75 * juce::MathConstants<double>::pi / 180.0), 2, 0.5 },
                          Case { std::cos (45.0 * juce::MathConstants<double>::pi / 180.0), 2, 1.0 } })
    {
        Width w;
        w.updateLeds (c.correlation);
        EXPECT_NEAR (w.getLed (c.lit), c.level, 1e-9) << c.correlation;
        double total = 0.0;
        for (int i = 0; i < Width::kNumLeds; ++i)
            total += w.getLed (i);
        // In every case the LED levels add up to 1.
        EXPECT_NEAR (total, 1.0, 1e-9) << c.correlation;
    }

    Width w;
    w.prepare (48000.0);
    double L = 0.0, R = 0.0;
    for (int i = 0; i < 4800; ++i)
    {
        // Identical channels have a correlation of exactly 1. The 1e-3 tolerance on LED 0 leaves
        // room for the meter's settling.
        L = R = std::sin (i * 0.05); // mono
        w.processSample (L, R);
    }
    EXPECT_NEAR (w.getLastCorrelation(), 1.0, 1e-9);
    EXPECT_NEAR (w.getLed (0), 1.0, 1e-3);
}

TEST (Width, ResetKeepsNoiseAndHold)
{
    Width w;
    w.prepare (48000.0);
    w.setWidthPct (50.0);
    double L = 0.0, R = 0.0;
    for (int i = 0; i < 100; ++i)
    {
        L = 0.3;
        R = -0.1;
        w.processSample (L, R);
    }
    const auto noiseState = w.circuit.noise.state;
    // Turning the noise off just before reset starts a hold, and reset has to leave it running.
    w.setNoiseEnabled (false);
    w.reset();
    // Reset keeps the noise generator's state and the started hold. It puts the correlation back
    // to 1 with LED 0 lit, clears the DC blocker and snaps the side gain onto its target.
    EXPECT_EQ (w.circuit.noise.state, noiseState);
    EXPECT_EQ (w.holdCounter, w.holdLength);
    EXPECT_EQ (w.getLastCorrelation(), 1.0);
    EXPECT_EQ (w.getLed (0), 1.0);
    EXPECT_EQ (w.circuit.getDcState(), 0.0);
    EXPECT_EQ (w.circuit.getSideGain(), w.circuit.getSideGainTarget());
}

TEST (Width, PrepareIsSizeStableAndProcessingIsRealtimeSafe)
{
    Width w;
    // Prepare at the highest and a low rate, then reset, must not allocate or lock, so sizes
    // cannot depend on the rate.
    EXPECT_REALTIME_SAFE (w.prepare (384000.0); w.prepare (44100.0); w.reset());
    EXPECT_REALTIME_SAFE (for (int i = 0; i < 8192; ++i) {
        if (i % 512 == 0)
        {
            // Over the 16 blocks the width steps from -100 by 13 each time, reaching 95, so each
            // value stays inside the clamp.
            w.setWidthPct ((i / 512) * 13.0 - 100.0);
            // The stage is disabled on every third block and the noise flips every 1024 samples.
            // This exercises the mix ramp and the noise hold together.
            w.setEnabled ((i / 512) % 3 != 0);
            w.setNoiseEnabled ((i / 1024) % 2 == 0);
        }
        double L = std::sin (i * 0.01), R = std::sin (i * 0.013);
        w.processSample (L, R);
    });
}
