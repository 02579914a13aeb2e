// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "plugin/ChannelMeters.h"
#include "plugin/DryRing.h"
#include "plugin/Fades.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <atomic>

// The channel's fades as the audio path runs them over its blocks: the change fade's mix with the
// dry signal, the three one-shot fades, the main-enable crossfade and the processing state it
// flips, and the soft start (the state machines themselves are in plugin/Fades.h). Also the
// requests through which the message thread asks for a fade: a state load, a preset change, and
// the resynchronisation of the oversampling after a restore, which waits behind the state-load
// fade's dip.
//
// prepare runs on the message thread while no block runs; the requests are set on the message
// thread and taken on the audio thread with an atomic exchange, so each is seen once; the
// processing state is published for the window. Everything else is the audio thread's, without a
// lock or an allocation.
namespace zantor
{
class ChannelFades
{
public:
    // Every fade's length and state for the sample rate; no request waiting; processing on or
    // off as "main-enable" is, without a crossfade.
    void prepare (double sampleRate, bool mainEnableOn) noexcept;

    const fades::FadeSet& getFadeSet() const noexcept { return fadeSet; }

    //==============================================================================
    // Requests (message thread).

    // After a restore on a prepared processor: the state-load fade, and the oversampling's
    // resynchronisation behind its dip.
    void requestStateRestoreFade() noexcept
    {
        restoreResyncRequested.store (true);
        stateLoadFadeRequested.store (true);
    }
    void requestPresetChangeFade() noexcept { presetChangeFadeRequested.store (true); }
    bool isStateLoadFadeRequested() const noexcept { return stateLoadFadeRequested.load(); }
    bool isPresetChangeFadeRequested() const noexcept { return presetChangeFadeRequested.load(); }

    //==============================================================================
    // Block start (audio thread).

    // Takes the requests: the state-load and preset fades start; a restore's resynchronisation is
    // pending when `switchDue` (asked after the request is taken) says the oversampling must
    // change, and it then starts the state-load fade too.
    template <typename SwitchDue>
    void takeOneShotRequests (SwitchDue&& switchDue) noexcept;

    // A restore's resynchronisation is pending and the state-load dip is over: the oversampling
    // may change now; resyncDone ends the wait.
    bool isResyncDue() const noexcept { return restoreResyncPending && ! fadeSet.stateLoad.inDip(); }
    void resyncDone() noexcept { restoreResyncPending = false; }

    // Soft start: the raw input peak of the block.
    template <typename T>
    void measureSoftStartInput (const juce::AudioBuffer<T>& buffer, int n, int nIn) noexcept;

    // The main-enable switch's target against the present processing state.
    void followMainEnableTarget (bool target) noexcept
    {
        fadeSet.mainEnable.onTarget (target, processingActive.load());
    }

    // The main-enable state: a block takes the processed path while it is on.
    bool isProcessingActive() const noexcept { return processingActive.load(); }

    // The change fade, which the oversampling switch and the parameter push drive.
    fades::ChangeFade& change() noexcept { return fadeSet.change; }

    void startDiscontinuityFade() noexcept { fadeSet.discontinuity.start(); }
    void stopDiscontinuityFade() noexcept { fadeSet.discontinuity.stop(); }
    void rearmSoftStart() noexcept { fadeSet.softStart.rearm(); }

    //==============================================================================
    // Over the block (audio thread). The dry signal is `dry` at `latency` samples behind the block.

    // Each host sample mixed with the dry signal by the change fade's weight (channel 1 only with
    // two inputs).
    template <typename T>
    void mixChangeFade (juce::AudioBuffer<T>& buffer, int n, int nIn, const DryRing& dry, int latency) noexcept;

    // The one-shot fades (discontinuity, state load, preset), each over every channel.
    template <typename T>
    void runOneShotFades (juce::AudioBuffer<T>& buffer, int n) noexcept;

    // The main-enable crossfade between the processed output and the dry signal; at the end of its
    // first phase it flips the processing state, and the rest of that block is the dry signal.
    template <typename T>
    void runMainEnableCrossfade (juce::AudioBuffer<T>& buffer, int n, const DryRing& dry, int latency) noexcept;

    // The soft start limits the output while it runs, unless the channel is switched off
    // (`channelOn` false) or the buffer is empty.
    template <typename T>
    void runSoftStart (juce::AudioBuffer<T>& buffer, int n, bool channelOn) noexcept
    {
        if (fadeSet.softStart.softStartActive && n > 0 && channelOn && buffer.getNumChannels() > 0)
            fadeSet.softStart.limit (buffer.getWritePointer (0),
                                     buffer.getNumChannels() != 1 ? buffer.getWritePointer (1) : nullptr, n);
    }

private:
    fades::FadeSet fadeSet;
    std::atomic<bool> processingActive { true };
    std::atomic<bool> stateLoadFadeRequested { false }, presetChangeFadeRequested { false };
    std::atomic<bool> restoreResyncRequested { false };
    bool restoreResyncPending = false;
};

//==============================================================================

template <typename SwitchDue>
void ChannelFades::takeOneShotRequests (SwitchDue&& switchDue) noexcept
{
    if (stateLoadFadeRequested.exchange (false))
        fadeSet.startStateLoad();
    if (presetChangeFadeRequested.exchange (false))
        fadeSet.startPreset();
    if (restoreResyncRequested.exchange (false))
    {
        restoreResyncPending = switchDue();
        if (restoreResyncPending)
            fadeSet.startStateLoad();
    }
}

template <typename T>
void ChannelFades::measureSoftStartInput (const juce::AudioBuffer<T>& buffer, int n, int nIn) noexcept
{
    auto& softStart = fadeSet.softStart;
    if (! softStart.softStartActive)
        return;
    double peak = nIn >= 1 ? meter::channelPeak (buffer.getReadPointer (0), n) : 0.0;
    if (nIn >= 2)
        peak = std::max (peak, meter::channelPeak (buffer.getReadPointer (1), n));
    softStart.softStartInputPeak = peak;
}

template <typename T>
void ChannelFades::mixChangeFade (juce::AudioBuffer<T>& buffer, int n, int nIn, const DryRing& dry,
                                  int latency) noexcept
{
    if (fadeSet.change.isIdle())
        return;
    T* c0 = buffer.getWritePointer (0);
    T* c1 = nIn >= 2 ? buffer.getWritePointer (1) : nullptr;
    for (int i = 0; i < n; ++i)
    {
        // dry x (1 - v) + processed x v, written so that v = 0 gives the dry value exactly
        const double v = fadeSet.change.nextWeight();
        const int idx = dry.index (i, latency);
        const double dl = dry.left (idx);
        c0[i] = (T) (dl + v * ((double) c0[i] - dl));
        if (c1 != nullptr)
        {
            const double dr = dry.right (idx);
            c1[i] = (T) (dr + v * ((double) c1[i] - dr));
        }
    }
}

template <typename T>
void ChannelFades::runOneShotFades (juce::AudioBuffer<T>& buffer, int n) noexcept
{
    const auto runOneShot = [&] (fades::OneShotFade& fade, bool holdAtZero)
    {
        for (int i = 0; i < n && fade.active; ++i)
        {
            const double g = (double) fade.next (holdAtZero);
            for (int c = 0; c < buffer.getNumChannels(); ++c)
            {
                T* p = buffer.getWritePointer (c);
                p[i] = (T) ((double) p[i] * g);
            }
        }
    };
    if (n <= 0)
        return;
    runOneShot (fadeSet.discontinuity, false);
    runOneShot (fadeSet.stateLoad, restoreResyncPending);
    runOneShot (fadeSet.preset, false);
}

template <typename T>
void ChannelFades::runMainEnableCrossfade (juce::AudioBuffer<T>& buffer, int n, const DryRing& dry,
                                           int latency) noexcept
{
    auto& xfade = fadeSet.mainEnable;
    if (xfade.isIdle() || n <= 0 || buffer.getNumChannels() <= 0)
        return;
    T* c0 = buffer.getWritePointer (0);
    T* c1 = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;
    const auto dryLeft = [&dry, latency] (int i) { return dry.isPrepared() ? dry.left (dry.index (i, latency)) : 0.0; };
    const auto dryRight = [&dry, latency] (int i)
    { return dry.isPrepared() ? dry.right (dry.index (i, latency)) : 0.0; };
    for (int i = 0; i < n; ++i)
    {
        float gain = 1.0f;
        const auto step = xfade.next (gain);
        // processed x g + dry x (1 - g), exact where the two are equal or g is 0
        const double g = (double) gain;
        const double dl = dryLeft (i);
        c0[i] = (T) (dl + g * ((double) c0[i] - dl));
        if (c1 != nullptr)
        {
            const double dr = dryRight (i);
            c1[i] = (T) (dr + g * ((double) c1[i] - dr));
        }

        if (step == fades::MainEnableCrossfade::Step::flipped)
        {
            const bool nowOn = ! processingActive.load();
            processingActive.store (nowOn);
            xfade.enterSecondPhase (nowOn);
            for (int j = i + 1; j < n; ++j)
            {
                c0[j] = (T) dryLeft (j);
                if (c1 != nullptr)
                    c1[j] = (T) dryRight (j);
            }
            return;
        }
        if (step == fades::MainEnableCrossfade::Step::finished)
            return;
    }
}
} // namespace zantor
