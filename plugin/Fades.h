// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/components/FastMath.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

// The fades of the audio path, as small state machines that know nothing of buffers or models.
// All lengths and counters are host samples. The processor's fades (plugin/ChannelFades.h) own one
// FadeSet and run it over the audio path's blocks; the state machines can be tested on their own.
//
// Every phase ends when its position reaches or passes its length, and every gain is clamped to
// 0..1, so a reversal at any point (inside a hold, after an empty block) stays bounded.
namespace zantor::fades
{
// Nearest integer, halves away from zero (220.5 gives 221).
inline std::int32_t roundHalfAway (double x) noexcept { return (std::int32_t) std::llround (x); }

// A fade length of `seconds` at `sampleRate`, at least one sample.
inline std::int32_t lengthFor (double seconds, double sampleRate) noexcept
{
    return std::max<std::int32_t> (1, roundHalfAway (seconds * sampleRate));
}

// p / len in 32-bit floating point, clamped to 0..1.
inline float linearGain (std::int32_t p, std::int32_t len) noexcept
{
    if (len <= 0)
        return 1.0f;
    return std::clamp ((float) p / (float) len, 0.0f, 1.0f);
}

// The gain of a raised-cosine dip with `counter` samples left of `length`: 1 at the start,
// close to 0 at the last sample. Computed in double, rounded to 32 bits.
inline float dipGain (std::int32_t counter, std::int32_t length) noexcept
{
    if (length <= 0)
        return 0.0f;
    const double x = std::clamp ((double) counter / (double) length, 0.0, 1.0);
    return (float) ((1.0 - std::cos (juce::MathConstants<double>::pi * x)) * 0.5);
}

//==============================================================================
// A one-shot fade-in, optionally preceded by a raised-cosine dip: the play-position jump fade
// (no dip), the state-load fade and the preset fade.
struct OneShotFade
{
    bool active = false;
    std::int32_t pos = 0;
    std::int32_t length = 0;     // linear fade-in length
    std::int32_t dipCounter = 0; // dip samples left
    std::int32_t dipLength = 0;

    void prepare (std::int32_t fadeInLength) noexcept
    {
        length = std::max<std::int32_t> (1, fadeInLength);
        stop();
    }

    void stop() noexcept
    {
        active = false;
        pos = 0;
        dipCounter = 0;
    }

    // (Re)starts from the beginning; `dip` samples of dip first (0 for none).
    void start (std::int32_t dip = 0) noexcept
    {
        active = true;
        pos = 0;
        dipLength = std::max<std::int32_t> (0, dip);
        dipCounter = dipLength;
    }

    bool inDip() const noexcept { return active && dipCounter > 0; }

    // The gain of the next sample; advances the fade. With `holdAtZero` a fade whose dip is over
    // stays at gain 0 without advancing (used while a forced switch waits behind the dip).
    float next (bool holdAtZero = false) noexcept
    {
        if (! active || pos >= length)
        {
            active = false;
            return 1.0f;
        }
        float g;
        if (dipCounter > 0)
        {
            g = dipGain (dipCounter, dipLength);
            --dipCounter;
        }
        else if (holdAtZero)
        {
            return 0.0f;
        }
        else
        {
            g = linearGain (pos, length);
            ++pos;
        }
        if (pos >= length)
            active = false;
        return g;
    }
};

//==============================================================================
// The change fade: fade to the dry signal, switch at the next block start, hold on the dry
// signal while the models settle, fade back. Carries oversampling switches and the deferred
// personality and tier/age/seed changes.
struct ChangeFade
{
    enum State : std::int32_t
    {
        idle = 0,
        fadeOut = 1,
        switchPoint = 2,
        hold = 3,
        fadeIn = 4
    };

    std::int32_t fadeState = idle;
    std::int32_t fadeCount = 0;
    std::int32_t fadeOutLength = 0, osSwitchHold = 0, personalitySwitchHold = 0, fadeInLength = 0;
    std::int32_t holdCounter = 0;
    bool tierAgeChangeRequested = false, tierAgeChangeReleased = false;
    bool personalityChangeRequested = false, personalityChangeReleased = false;

    void prepare (double sampleRate) noexcept
    {
        fadeOutLength = osSwitchHold = fadeInLength = lengthFor (0.0025, sampleRate);
        personalitySwitchHold = lengthFor (0.025, sampleRate);
        holdCounter = 0;
        fadeState = idle;
        fadeCount = 0;
        tierAgeChangeRequested = tierAgeChangeReleased = false;
        personalityChangeRequested = personalityChangeReleased = false;
    }

    bool isIdle() const noexcept { return fadeState == idle; }
    bool anyDeferredRequested() const noexcept { return tierAgeChangeRequested || personalityChangeRequested; }

    void startFadeOut() noexcept
    {
        fadeState = fadeOut;
        fadeCount = 0;
    }

    // The parameter push asks for a deferred change: accepted only from idle and only when that
    // change is not already waiting. Returns whether the request was taken.
    bool requestTierAgeChange() noexcept { return request (tierAgeChangeRequested); }
    bool requestPersonalityChange() noexcept { return request (personalityChangeRequested); }

    // At the switch point: requested deferred changes become released; a personality change
    // lengthens the hold.
    void releaseDeferred() noexcept
    {
        if (tierAgeChangeRequested)
        {
            tierAgeChangeRequested = false;
            tierAgeChangeReleased = true;
        }
        if (personalityChangeRequested)
        {
            personalityChangeRequested = false;
            personalityChangeReleased = true;
            holdCounter = std::max (holdCounter, personalitySwitchHold);
        }
    }

    // The weight of the processed signal at the next host sample; advances the state.
    double nextWeight() noexcept
    {
        switch (fadeState)
        {
            case fadeOut:
            {
                const double v =
                    (1.0 + std::cos (juce::MathConstants<double>::pi * ratio (fadeCount, fadeOutLength))) * 0.5;
                if (++fadeCount >= fadeOutLength)
                {
                    fadeState = switchPoint;
                    fadeCount = 0;
                }
                return std::clamp (v, 0.0, 1.0);
            }
            case switchPoint: return 0.0;
            case hold:
                if (holdCounter <= 0 || --holdCounter <= 0)
                {
                    holdCounter = 0;
                    fadeState = fadeIn;
                    fadeCount = 0;
                }
                return 0.0;
            case fadeIn:
            {
                const double v =
                    (1.0 - std::cos (juce::MathConstants<double>::pi * ratio (fadeCount, fadeInLength))) * 0.5;
                if (++fadeCount >= fadeInLength)
                {
                    fadeState = idle;
                    fadeCount = 0;
                }
                return std::clamp (v, 0.0, 1.0);
            }
            default: return 1.0;
        }
    }

private:
    bool request (bool& flag) noexcept
    {
        if (fadeState != idle || flag)
            return false;
        flag = true;
        startFadeOut();
        return true;
    }

    static double ratio (std::int32_t count, std::int32_t length) noexcept
    {
        return length > 0 ? std::min ((double) count / (double) length, 1.0) : 1.0;
    }
};

//==============================================================================
// The main-enable crossfade between the processed output and the dry signal.
// State 0 idle; 1 moving away from the current state (at its end the processor's
// processing flag flips); 2 moving into the new state (after switching on: a hold of dry output
// while the circuits start, then the fade).
struct MainEnableCrossfade
{
    std::int32_t bypassXfadeState = 0;
    std::int32_t bypassXfadePos = 0, bypassXfadeLength = 0;
    std::int32_t bypassHoldCounter = 0, bypassHoldLength = 0;

    void prepare (double sampleRate) noexcept
    {
        bypassXfadeLength = lengthFor (0.012, sampleRate);
        bypassHoldLength = lengthFor (0.02, sampleRate);
        bypassHoldCounter = 0;
        bypassXfadeState = 0;
        bypassXfadePos = 0;
    }

    bool isIdle() const noexcept { return bypassXfadeState == 0; }

    // At the block start: compare the switch's target with the present processing state.
    void onTarget (bool target, bool processingActive) noexcept
    {
        if (target != processingActive)
        {
            if (bypassXfadeState == 2)
            {
                bypassXfadeState = 1;
                bypassXfadePos = mirrored();
            }
            else if (bypassXfadeState == 0)
            {
                bypassXfadeState = 1;
                bypassXfadePos = 0;
            }
        }
        else if (bypassXfadeState == 1)
        {
            bypassXfadeState = 2;
            bypassXfadePos = mirrored();
        }
    }

    enum class Step
    {
        carryOn,
        flipped,
        finished
    };

    // One sample: `gain` is the weight of the processed (or present-state) signal. `flipped`
    // means the first phase has ended: the caller flips its processing flag, calls
    // enterSecondPhase and outputs the dry signal for the rest of the block. `finished` means
    // the crossfade has gone idle.
    Step next (float& gain) noexcept
    {
        const std::int32_t len = std::max<std::int32_t> (1, bypassXfadeLength);
        if (bypassXfadeState == 1)
        {
            gain = 1.0f - linearGain (bypassXfadePos, len);
            if (++bypassXfadePos >= len)
                return Step::flipped;
            return Step::carryOn;
        }
        if (bypassXfadeState == 2)
        {
            if (bypassHoldCounter > 0)
            {
                --bypassHoldCounter;
                gain = 0.0f;
                if (bypassHoldCounter > 0)
                    return Step::carryOn;
            }
            else
            {
                gain = linearGain (bypassXfadePos, len);
            }
            if (++bypassXfadePos >= len)
            {
                bypassXfadeState = 0;
                bypassXfadePos = 0;
                return Step::finished;
            }
            return Step::carryOn;
        }
        gain = 1.0f;
        return Step::finished;
    }

    // After the flip: the second phase from position 0, with the start-up hold when processing
    // has just been switched on.
    void enterSecondPhase (bool switchedOn) noexcept
    {
        bypassXfadeState = 2;
        bypassXfadePos = 0;
        bypassHoldCounter = switchedOn ? bypassHoldLength : 0;
    }

private:
    std::int32_t mirrored() const noexcept
    {
        return bypassXfadeLength - std::clamp (bypassXfadePos, 0, bypassXfadeLength);
    }
};

//==============================================================================
// The soft start: during the first stretch of non-silent input after preparation no block leaves
// with an output peak above its input peak. The gain drops at once and recovers with a one-pole.
struct SoftStart
{
    bool softStartActive = true;
    std::int32_t softStartCount = 0, softStartLimit = 0;
    double softStartGain = 1.0;
    double softStartRelease = 0.0;
    double softStartInputPeak = 0.0;

    void prepare (double sampleRate) noexcept
    {
        softStartLimit = roundHalfAway (0.3 * sampleRate);
        softStartRelease = components::onePoleCoefficient<components::ExpForm::library> (1.0 / (0.05 * sampleRate));
        rearm();
    }

    void rearm() noexcept
    {
        softStartActive = true;
        softStartCount = 0;
        softStartGain = 1.0;
    }

    // Limits one block in place; `b` may be null (one channel).
    template <typename T>
    void limit (T* a, T* b, int n) noexcept
    {
        if (n <= 0 || a == nullptr)
            return;
        const bool limitReached = softStartCount >= softStartLimit;
        double outPeak = 0.0;
        for (int i = 0; i < n; ++i)
            outPeak = std::max (outPeak, std::abs ((double) a[i]));
        if (b != nullptr)
            for (int i = 0; i < n; ++i)
                outPeak = std::max (outPeak, std::abs ((double) b[i]));

        double target = 1.0;
        if (! limitReached && softStartInputPeak < outPeak && softStartInputPeak > 1.0e-6)
            target = softStartInputPeak / outPeak;
        if (softStartGain > target)
            softStartGain = target;

        for (int i = 0; i < n; ++i)
        {
            if (target > softStartGain)
                softStartGain += (target - softStartGain) * softStartRelease;
            if (softStartGain < 1.0)
            {
                a[i] = (T) ((double) a[i] * softStartGain);
                if (b != nullptr)
                    b[i] = (T) ((double) b[i] * softStartGain);
            }
        }

        if (softStartInputPeak > 0.001)
            softStartCount = (std::int32_t) std::min<std::int64_t> ((std::int64_t) softStartCount + n,
                                                                    std::numeric_limits<std::int32_t>::max());
        if (limitReached && softStartGain > 0.995)
            softStartActive = false;
    }
};

//==============================================================================
// Every fade of the audio path, prepared together.
struct FadeSet
{
    ChangeFade change;
    MainEnableCrossfade mainEnable;
    OneShotFade discontinuity, stateLoad, preset;
    std::int32_t dipLength = 0;
    SoftStart softStart;

    void prepare (double sampleRate) noexcept
    {
        discontinuity.prepare (lengthFor (0.005, sampleRate));
        stateLoad.prepare (lengthFor (0.3, sampleRate));
        preset.prepare (lengthFor (0.04, sampleRate));
        softStart.prepare (sampleRate);
        change.prepare (sampleRate);
        mainEnable.prepare (sampleRate);
        dipLength = lengthFor (0.0015, sampleRate);
    }

    void startStateLoad() noexcept { stateLoad.start (dipLength); }
    void startPreset() noexcept { preset.start (std::min<std::int32_t> (dipLength, 8)); }
};
} // namespace zantor::fades
