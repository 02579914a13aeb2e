// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/metering/VuMeter.h"
#include "support/AudioThreadGuard.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

using zantor::metering::VuMeter;

namespace
{

// Holds one step response: the needle level the run settles to, the first time the needle reaches
// 99% of that level, and the peak's excess over it as a fraction.
struct StepReading
{
    double final = 0.0;
    // Stays at -1 when no sample reaches 99% of the final value.
    double firstWithin1PercentSeconds = -1.0;
    double overshoot = 0.0;
};

// Runs `seconds` of a signal from silence and reads the needle's step response.
template <typename Signal>
StepReading runFromSilence (double fs, double seconds, Signal signal)
{
    VuMeter m;
    m.prepare (fs);
    std::vector<double> needle;
    // The number of samples to run, truncated; 3 s at 48 kHz gives 144000.
    const int n = (int) (seconds * fs);
    for (int i = 0; i < n; ++i)
    {
        m.processSample (signal (i / fs));
        needle.push_back (m.getNeedleValue());
    }
    StepReading r;
    double tail = 0.0;
    // Averages the last tenth of a second as the settled value; at 48 kHz these are the 4800
    // samples from index 139200 on.
    for (int i = n - (int) fs / 10; i < n; ++i)
        tail += needle[(size_t) i];
    r.final = tail / (fs / 10);
    double peak = 0.0;
    for (int i = 0; i < n; ++i)
    {
        // This needs the final value, so it runs as a second pass over the stored needle.
        if (r.firstWithin1PercentSeconds < 0.0 && needle[(size_t) i] >= 0.99 * r.final)
            r.firstWithin1PercentSeconds = i / fs;
        peak = std::max (peak, needle[(size_t) i]);
    }
    // A peak of 1.0125 over a final of 1.0 gives 0.0125, the overshoot the tests expect.
    r.overshoot = peak / r.final - 1.0;
    return r;
}
} // namespace

TEST (VuMeter, BallisticsSolveTheSettlingPointForEveryRate)
{
    EXPECT_NEAR (VuMeter::solveSettlingPoint(), 2.3618498, 1e-6);
    // The natural frequency must come out the same at each rate, so the coefficients are derived
    // from the rate rather than fixed per sample.
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        VuMeter m;
        m.prepare (fs);
        EXPECT_NEAR (m.getNaturalFrequencyHz(), 2.1505, 1e-4) << fs;
    }
}

TEST (VuMeter, StepReaches99PercentAt300msAndOvershootsSlightly)
{
    // A DC step isolates the ballistics; a 1 kHz sine of RMS -18 dBFS is the standard check.
    const double fs = 48000.0;
    // A constant input scaled by kReference / kRectifierScale is expected to settle the needle at
    // exactly 1.0.
    const auto dc = runFromSilence (fs, 3.0, [] (double) { return VuMeter::kReference / VuMeter::kRectifierScale; });
    EXPECT_NEAR (dc.final, 1.0, 1e-6);
    EXPECT_NEAR (dc.firstWithin1PercentSeconds, 0.300, 0.0005);
    EXPECT_NEAR (dc.overshoot, 0.0125, 0.0005);

    // A peak of sqrt(2) times kReference gives the sine an RMS of kReference, so it should read
    // the same 1.0 as the DC step.
    const double peak = VuMeter::kReference * std::sqrt (2.0); // 0.17804
    const auto sine = runFromSilence (fs, 3.0,
                                      [peak] (double t)
                                      { return peak * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * t); });
    // The needle value in dB is the VU reading.
    EXPECT_NEAR (20.0 * std::log10 (sine.final), 0.0, 0.01); // 0 VU
    EXPECT_NEAR (sine.firstWithin1PercentSeconds, 0.300, 0.002);
    EXPECT_NEAR (sine.overshoot, 0.0125, 0.001);
}

TEST (VuMeter, FullScaleSineStopsAtPlus3Vu)
{
    VuMeter m;
    m.prepare (44100.0);
    double maxNeedle = 0.0;
    for (int i = 0; i < 44100 * 2; ++i)
    {
        m.processSample (std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / 44100.0));
        maxNeedle = std::max (maxNeedle, m.getNeedleValue());
    }
    // Exact equality: the needle's largest value must be the ceiling ratio itself, not something
    // near it.
    EXPECT_EQ (maxNeedle, VuMeter::kCeiling / VuMeter::kReference);
    // 1.41253754 is 10^(3/20), the +3 VU the next check reads.
    EXPECT_NEAR (m.getNeedleValue(), 1.4125375446227544, 1e-12);
    EXPECT_NEAR (m.getNeedleVu(), 3.0, 1e-9);
}

TEST (VuMeter, PrefilterCornerAndRateBelowOne)
{
    struct Case
    {
        double fs, corner;
    };
    // The first two corners are 0.45 fs (0.45 × 44100 = 19845). 96 kHz and 192 kHz share 33900, so
    // the corner stops rising there. Rates 0 and 0.5 give the 48 kHz corner.
    for (const auto c : { Case { 44100.0, 19845.0 }, Case { 48000.0, 21600.0 }, Case { 96000.0, 33900.0 },
                          Case { 192000.0, 33900.0 }, Case { 0.0, 21600.0 }, Case { 0.5, 21600.0 } })
    {
        VuMeter m;
        m.prepare (c.fs);
        EXPECT_NEAR (m.getPrefilterCornerHz(), c.corner, 1e-9) << c.fs;
    }

    // A rate below 1 behaves exactly as 48 kHz.
    VuMeter zero, ref;
    zero.prepare (0.0);
    ref.prepare (48000.0);
    for (int i = 0; i < 10000; ++i)
    {
        const double x = 0.3 * std::sin (i * 0.05);
        zero.processSample (x);
        ref.processSample (x);
    }
    // Exact equality holds only if both meters run identical coefficients.
    EXPECT_EQ (zero.getNeedleValue(), ref.getNeedleValue());
}

TEST (VuMeter, SilenceAndResetRead60Below)
{
    VuMeter m;
    m.prepare (48000.0);
    // -60 is the reading before any sample.
    EXPECT_EQ (m.getNeedleVu(), -60.0);
    for (int i = 0; i < 48000; ++i)
        m.processSample (0.5);
    EXPECT_GT (m.getNeedleVu(), 0.0);
    // reset clears the needle but, as the second half checks, keeps what prepare computed.
    m.reset();
    EXPECT_EQ (m.getNeedleVu(), -60.0);
    m.processSample (0.0);
    EXPECT_EQ (m.getNeedleVu(), -60.0);
    // The coefficients survive the reset: the meter resumes at once.
    VuMeter fresh;
    fresh.prepare (48000.0);
    for (int i = 0; i < 1000; ++i)
    {
        m.processSample (0.2);
        fresh.processSample (0.2);
    }
    // A bit-identical needle shows that reset left the meter in the state of a freshly prepared
    // one.
    EXPECT_EQ (m.getNeedleValue(), fresh.getNeedleValue());
}

TEST (VuMeter, PerSampleCallsAreRealtimeSafe)
{
    VuMeter m;
    m.prepare (48000.0);
    double sum = 0.0;
    EXPECT_REALTIME_SAFE (for (int i = 0; i < 4096; ++i) {
        // i % 7 feeds inputs from 0 to 0.6 in steps of 0.1; the summed readings are checked finite
        // afterwards.
        m.processSample (0.1 * (i % 7));
        sum += m.getNeedleVu();
    });
    EXPECT_TRUE (std::isfinite (sum));
}
