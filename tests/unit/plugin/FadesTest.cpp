// SPDX-License-Identifier: GPL-3.0-or-later
// The fade state machines on their own: lengths and rounding, the change-fade sequence, the
// main-enable crossfade under reversals, the one-shot dips.

#include <gtest/gtest.h>

#include "plugin/Fades.h"

#include <juce_core/juce_core.h>

namespace zantor::fades
{
namespace
{
// One sample rate and the length in samples expected for each fade at that rate.
struct LengthRow
{
    double rate;
    int discontinuity, stateLoad, preset, dip, changeFade, personalityHold, xfade, xfadeHold, softStart;
};

TEST (FadeLengths, RoundHalvesAwayFromZeroAtCommonRates)
{
    // Each length is rate times a duration, with halves rounded away from zero. At 44100 Hz, 25 ms
    // is 1102.5 samples and becomes 1103, and 5 ms is 220.5 and becomes 221. At 88200 Hz, 2.5 ms
    // is 220.5 and becomes 221.
    const LengthRow rows[] = {
        { 22050.0, 110, 6615, 882, 33, 55, 551, 265, 441, 6615 },
        { 44100.0, 221, 13230, 1764, 66, 110, 1103, 529, 882, 13230 },
        { 48000.0, 240, 14400, 1920, 72, 120, 1200, 576, 960, 14400 },
        { 88200.0, 441, 26460, 3528, 132, 221, 2205, 1058, 1764, 26460 },
        { 96000.0, 480, 28800, 3840, 144, 240, 2400, 1152, 1920, 28800 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.rate);
        FadeSet f;
        f.prepare (row.rate);
        EXPECT_EQ (f.discontinuity.length, row.discontinuity);
        EXPECT_EQ (f.stateLoad.length, row.stateLoad);
        EXPECT_EQ (f.preset.length, row.preset);
        EXPECT_EQ (f.dipLength, row.dip);
        EXPECT_EQ (f.change.fadeOutLength, row.changeFade);
        // The oversampling-switch hold and the fade-in are the same length as the fade-out.
        EXPECT_EQ (f.change.osSwitchHold, row.changeFade);
        EXPECT_EQ (f.change.fadeInLength, row.changeFade);
        EXPECT_EQ (f.change.personalitySwitchHold, row.personalityHold);
        EXPECT_EQ (f.mainEnable.bypassXfadeLength, row.xfade);
        EXPECT_EQ (f.mainEnable.bypassHoldLength, row.xfadeHold);
        EXPECT_EQ (f.softStart.softStartLimit, row.softStart);
    }
}

// At 10 Hz every computed length rounds to 0, so the floor of one sample is what comes out.
TEST (FadeLengths, NeverShorterThanOneSample)
{
    FadeSet f;
    f.prepare (10.0);
    EXPECT_EQ (f.discontinuity.length, 1);
    EXPECT_EQ (f.dipLength, 1);
    EXPECT_EQ (f.change.fadeOutLength, 1);
    EXPECT_EQ (f.mainEnable.bypassXfadeLength, 1);
}

// The preset fade: a dip of at most 8 samples, then 40 ms linear, matching the gain formula.
TEST (OneShotFade, PresetDipThenLinearFadeIn)
{
    // At 48 kHz the preset fade has an 8-sample dip and a 1920-sample (40 ms) ramp.
    FadeSet f;
    f.prepare (48000.0);
    f.startPreset();
    ASSERT_EQ (f.preset.dipLength, 8);
    // The dip follows half a cosine from 1 down: j = 0 gives (1 - cos pi) / 2 = 1, j = 4 gives
    // 0.5, and j = 7 gives about 0.038.
    for (int j = 0; j < 8; ++j)
        EXPECT_NEAR (f.preset.next(), (1.0 - std::cos (juce::MathConstants<double>::pi * (8 - j) / 8.0)) / 2.0, 1.0e-6)
            << j;
    // The ramp then rises linearly as p / 1920 from 0, after which the fade is inactive and
    // returns 1.
    for (int p = 0; p < 1920; ++p)
        ASSERT_NEAR (f.preset.next(), p / 1920.0, 1.0e-6) << p;
    EXPECT_FALSE (f.preset.active);
    EXPECT_EQ (f.preset.next(), 1.0f);
}

TEST (OneShotFade, RestartBeginsAgainAndHoldAtZeroWaitsAfterTheDip)
{
    // A fade of 100 samples with a 4-sample dip, restarted after 30 samples.
    OneShotFade fade;
    fade.prepare (100);
    fade.start (4);
    for (int i = 0; i < 30; ++i)
        fade.next();
    // A restart rewinds the position and the dip counter wherever the fade was.
    fade.start (4);
    EXPECT_EQ (fade.pos, 0);
    EXPECT_EQ (fade.dipCounter, 4);
    EXPECT_FLOAT_EQ (fade.next(), 1.0f);
    for (int i = 0; i < 3; ++i)
        fade.next();
    // Once the dip is over, next (true) holds the gain at 0 without moving the position, and the
    // fade stays active.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ (fade.next (true), 0.0f);
    EXPECT_EQ (fade.pos, 0);
    EXPECT_TRUE (fade.active);
    EXPECT_EQ (fade.next(), 0.0f);
    // Without the hold the ramp resumes from 0, and its second step is 1 / 100.
    EXPECT_FLOAT_EQ (fade.next(), 0.01f);
}

//==============================================================================
// Change fade

struct Trace
{
    // For each sample, the weight it returned and the state the fade was left in.
    std::vector<double> weights;
    std::vector<int> states;
};

Trace runChange (ChangeFade& c, int samples)
{
    Trace t;
    for (int i = 0; i < samples; ++i)
    {
        t.weights.push_back (c.nextWeight());
        t.states.push_back (c.fadeState);
    }
    return t;
}

// At 48 kHz the fade-out lasts 120 samples with weight 1 - i / 120, so sample 60 is 0.5; it
// reaches the switch point on its last sample and then stays at weight 0.
TEST (ChangeFade, OversamplingSwitchSequence)
{
    ChangeFade c;
    c.prepare (48000.0);
    c.startFadeOut();
    const auto out = runChange (c, 200);
    EXPECT_DOUBLE_EQ (out.weights[0], 1.0);
    EXPECT_NEAR (out.weights[60], 0.5, 1.0e-12);
    EXPECT_EQ (out.states[118], ChangeFade::fadeOut);
    EXPECT_EQ (out.states[119], ChangeFade::switchPoint) << "the fade-out is 120 samples";
    for (int i = 120; i < 200; ++i)
        EXPECT_EQ (out.weights[(size_t) i], 0.0);

    // The block start carries out the switch: 120 samples of hold, then 120 of fade-in.
    c.holdCounter = c.osSwitchHold;
    c.releaseDeferred();
    c.fadeState = ChangeFade::hold;
    const auto after = runChange (c, 260);
    for (int i = 0; i < 120; ++i)
        EXPECT_EQ (after.weights[(size_t) i], 0.0) << i;
    // The state turns to fade-in on the last hold sample, so the ramp's weight starts at 0 at
    // index 120 and reaches 0.5 at 180.
    EXPECT_EQ (after.states[119], ChangeFade::fadeIn);
    EXPECT_DOUBLE_EQ (after.weights[120], 0.0);
    EXPECT_NEAR (after.weights[180], 0.5, 1.0e-12);
    EXPECT_EQ (after.states[239], ChangeFade::idle);
    EXPECT_DOUBLE_EQ (after.weights[240], 1.0);
}

// A request is accepted only from idle, so a tier or age change or a second personality change is
// refused while a fade runs.
TEST (ChangeFade, PersonalityHoldsAtLeast25msAndRequestsQueueOneAfterTheOther)
{
    ChangeFade c;
    c.prepare (48000.0);
    EXPECT_TRUE (c.requestPersonalityChange());
    EXPECT_FALSE (c.requestTierAgeChange()) << "only from idle";
    EXPECT_FALSE (c.requestPersonalityChange());
    runChange (c, 120);
    ASSERT_EQ (c.fadeState, ChangeFade::switchPoint);

    // Releasing turns the pending personality request into a released one.
    c.releaseDeferred();
    c.fadeState = ChangeFade::hold;
    EXPECT_TRUE (c.personalityChangeReleased);
    EXPECT_FALSE (c.personalityChangeRequested);
    // A personality change holds for 1200 samples (25 ms at 48 kHz) instead of 120, and then fades
    // in over 120.
    const auto held = runChange (c, 1200 + 120);
    for (int i = 0; i < 1200; ++i)
        ASSERT_EQ (held.weights[(size_t) i], 0.0) << i;
    EXPECT_EQ (c.fadeState, ChangeFade::idle);

    // The tier change that had to wait now starts its own fade.
    EXPECT_TRUE (c.requestTierAgeChange());
    EXPECT_EQ (c.fadeState, ChangeFade::fadeOut);
}

// A hold whose counter is already 0 gives one zero-weight sample and moves straight to fade-in,
// adding no extra hold.
TEST (ChangeFade, ZeroHoldGoesStraightToFadeIn)
{
    ChangeFade c;
    c.prepare (48000.0);
    c.fadeState = ChangeFade::hold;
    c.holdCounter = 0;
    EXPECT_EQ (c.nextWeight(), 0.0);
    EXPECT_EQ (c.fadeState, ChangeFade::fadeIn);
}

//==============================================================================
// Main-enable crossfade

// Runs n samples the way the tail does; returns false if a gain left 0..1.
bool runXfade (MainEnableCrossfade& x, bool& processing, int n)
{
    // The loop stops early once the crossfade is idle, and returns right after a flip or the end
    // of the fade.
    for (int i = 0; i < n && ! x.isIdle(); ++i)
    {
        // Starting at -1 makes a next() call that never writes the gain fail the range check.
        float g = -1.0f;
        const auto step = x.next (g);
        if (! (g >= 0.0f && g <= 1.0f))
            return false;
        if (step == MainEnableCrossfade::Step::flipped)
        {
            // The flip is where the tail swaps between processed and bypassed; the second phase is
            // told the new state.
            processing = ! processing;
            x.enterSecondPhase (processing);
            return true;
        }
        if (step == MainEnableCrossfade::Step::finished)
            return true;
    }
    return true;
}

// At 48 kHz, turning off gives a 576-sample first phase, a flip, then 576 samples to idle with no
// hold.
TEST (MainEnableCrossfade, OffThenOnLengths)
{
    MainEnableCrossfade x;
    x.prepare (48000.0);
    bool processing = true;
    x.onTarget (false, processing);
    int samples = 0;
    while (processing && samples < 10000)
    {
        ASSERT_TRUE (runXfade (x, processing, 1));
        ++samples;
    }
    EXPECT_EQ (samples, 576);
    samples = 0;
    while (! x.isIdle() && samples < 10000)
    {
        ASSERT_TRUE (runXfade (x, processing, 1));
        ++samples;
    }
    EXPECT_EQ (samples, 576);

    // Turning on adds the 960-sample hold, and onTarget is called on every sample, as at each
    // block start, with a steady target.
    x.onTarget (true, processing);
    samples = 0;
    while (! x.isIdle() && samples < 10000)
    {
        x.onTarget (true, processing);
        ASSERT_TRUE (runXfade (x, processing, 1));
        ++samples;
    }
    // The sample on which the hold runs out already advances the fade, so 575 remain.
    EXPECT_TRUE (processing);
    EXPECT_EQ (samples, 576 + 960 + 575);
}

TEST (MainEnableCrossfade, ReversalInsideTheHoldEndsAtOnce)
{
    // Turning on, then reversing 100 samples into the hold.
    MainEnableCrossfade x;
    x.prepare (48000.0);
    bool processing = false;
    x.onTarget (true, processing);
    while (! processing)
        ASSERT_TRUE (runXfade (x, processing, 1));
    ASSERT_EQ (x.bypassXfadeState, 2);
    ASSERT_TRUE (runXfade (x, processing, 100)); // inside the 20 ms hold
    ASSERT_GT (x.bypassHoldCounter, 0);

    // The reversal returns to the first phase with its position already at its length.
    x.onTarget (false, processing);
    EXPECT_EQ (x.bypassXfadeState, 1);
    EXPECT_EQ (x.bypassXfadePos, x.bypassXfadeLength);
    ASSERT_TRUE (runXfade (x, processing, 1));
    EXPECT_FALSE (processing) << "a phase at or past its length ends at the next sample";
    EXPECT_EQ (x.bypassXfadeState, 2);
    // The new second phase begins with no hold left.
    EXPECT_EQ (x.bypassHoldCounter, 0);
}

// Random targets at every block start, random block lengths including empty blocks: gains stay
// within 0..1, positions within 0..len, and a steady target always ends idle.
TEST (MainEnableCrossfade, RandomReversalsStayBounded)
{
    // A fixed seed makes each run repeat the same sequence; about one block in four is empty.
    juce::Random random (7);
    for (int trial = 0; trial < 200; ++trial)
    {
        MainEnableCrossfade x;
        x.prepare (44100.0);
        bool processing = random.nextBool();
        for (int block = 0; block < 60; ++block)
        {
            x.onTarget (random.nextBool(), processing);
            const int n = random.nextInt (4) == 0 ? 0 : random.nextInt (300);
            ASSERT_TRUE (runXfade (x, processing, n));
            ASSERT_GE (x.bypassXfadePos, 0);
            ASSERT_LE (x.bypassXfadePos, x.bypassXfadeLength);
            ASSERT_LE (x.bypassHoldCounter, x.bypassHoldLength);
        }
        const bool target = random.nextBool();
        int samples = 0;
        while (! x.isIdle() || processing != target)
        {
            x.onTarget (target, processing);
            ASSERT_TRUE (runXfade (x, processing, 1));
            // Settling must take fewer than 2 * length + hold + 2 samples, which at 44100 Hz is 2
            // * 529 + 882 + 2 = 1942.
            ASSERT_LT (++samples, 2 * x.bypassXfadeLength + x.bypassHoldLength + 2);
        }
    }
}

//==============================================================================
// Soft start

TEST (SoftStart, OutputPeakNeverAboveInputPeakWhileArmed)
{
    // The test feeds peaks up to 2.0 while the recorded input peak is 0.5, so the limiter must
    // hold each block's output at 0.5 or below.
    SoftStart s;
    s.prepare (48000.0);
    std::vector<double> a (256), b (256);
    int blocks = 0;
    while (s.softStartCount < s.softStartLimit)
    {
        for (int i = 0; i < 256; ++i)
        {
            a[(size_t) i] = 2.0 * std::sin (0.01 * (blocks * 256 + i));
            b[(size_t) i] = 1.5 * std::sin (0.013 * (blocks * 256 + i));
        }
        s.softStartInputPeak = 0.5; // the input peak before a 4x..ish gain
        s.limit (a.data(), b.data(), 256);
        double outPeak = 0.0;
        for (int i = 0; i < 256; ++i)
            outPeak = std::max ({ outPeak, std::abs (a[(size_t) i]), std::abs (b[(size_t) i]) });
        ASSERT_LE (outPeak, 0.5 * (1.0 + 1.0e-12)) << "block " << blocks;
        ++blocks;
    }
    // The armed window is counted in samples, so 14400 samples (300 ms at 48 kHz) need 57 blocks
    // of 256.
    EXPECT_EQ (blocks, (14400 + 255) / 256);
    // Past the window the gain recovers and the limiter disarms.
    for (int k = 0; k < 200 && s.softStartActive; ++k)
    {
        std::fill (a.begin(), a.end(), 1.0);
        // A null second channel is accepted and treated as mono.
        s.limit (a.data(), static_cast<double*> (nullptr), 256);
    }
    EXPECT_FALSE (s.softStartActive);
    EXPECT_GT (s.softStartGain, 0.995);
}

// A block counts toward the window only when the input peak is loud enough: a peak of 0.0005 adds
// nothing, while 0.002 adds the whole 512-sample block.
TEST (SoftStart, QuietBlocksDoNotCount)
{
    SoftStart s;
    s.prepare (48000.0);
    std::vector<float> a (512, 0.0005f);
    s.softStartInputPeak = 0.0005;
    s.limit (a.data(), static_cast<float*> (nullptr), 512);
    EXPECT_EQ (s.softStartCount, 0);
    s.softStartInputPeak = 0.002;
    s.limit (a.data(), static_cast<float*> (nullptr), 512);
    EXPECT_EQ (s.softStartCount, 512);
}
} // namespace
} // namespace zantor::fades
