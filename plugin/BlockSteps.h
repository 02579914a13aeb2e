// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The steps of the processor's block start and common tail.
// Included by plugin/AudioPath.cpp only, where processImpl runs them in order.

#include "plugin/PluginProcessor.h"

#include <array>
#include <cmath>

namespace zantor
{
namespace audiopath
{
inline float rawOr (const std::atomic<float>* p, float fallback) noexcept
{
    return p != nullptr ? p->load (std::memory_order_relaxed) : fallback;
}

} // namespace audiopath

//==============================================================================
// Block start

// The dry ring keeps the raw input.
template <typename T>
void ZantorProcessor::writeDryRing (const juce::AudioBuffer<T>& buffer, int n, int nIn)
{
    if (dryRingMask <= 0 || nIn <= 0)
        return;
    dryBlockStart = dryWritePos;
    const T* l = buffer.getReadPointer (0);
    const T* r = buffer.getReadPointer (nIn >= 2 ? 1 : 0);
    for (int i = 0; i < n; ++i)
    {
        const int idx = (dryBlockStart + i) & dryRingMask;
        dryRingLeft[(size_t) idx] = (double) l[i];
        dryRingRight[(size_t) idx] = (double) r[i];
    }
    dryWritePos = (dryBlockStart + n) & dryRingMask;
}

// Soft start: the raw input peak.
template <typename T>
void ZantorProcessor::measureSoftStartInput (const juce::AudioBuffer<T>& buffer, int n, int nIn)
{
    auto& softStart = fadeSet.softStart;
    if (! softStart.softStartActive)
        return;
    double peak = nIn >= 1 ? meter::channelPeak (buffer.getReadPointer (0), n) : 0.0;
    if (nIn >= 2)
        peak = std::max (peak, meter::channelPeak (buffer.getReadPointer (1), n));
    softStart.softStartInputPeak = peak;
}

// One-shot requests from the message thread.
inline void ZantorProcessor::takeOneShotRequests()
{
    if (warmingUp)
        return;
    if (stateLoadFadeRequested.exchange (false))
        fadeSet.startStateLoad();
    if (presetChangeFadeRequested.exchange (false))
        fadeSet.startPreset();
    if (restoreResyncRequested.exchange (false))
    {
        const int r = requestedOsIndex.load();
        restoreResyncPending = r >= 1 && r <= 4 && r != currentOsIndex.load();
        if (restoreResyncPending)
            fadeSet.startStateLoad();
    }
}

// The play head; a jump starts the discontinuity fade.
inline void ZantorProcessor::readPlayHead (int n)
{
    if (warmingUp)
        return;
    if (playHead.read (getPlayHead(), n))
        fadeSet.discontinuity.start();
}

// Oversampling and deferred changes.
inline void ZantorProcessor::changesAtBlockStart()
{
    if (warmingUp || ! oversamplersReady)
        return;

    auto& change = fadeSet.change;

    // A restored state re-prepares the models at the requested rate once the state-load dip has
    // taken the output down; until then the active oversampler keeps running.
    if (restoreResyncPending && ! fadeSet.stateLoad.inDip())
    {
        const int r = requestedOsIndex.load();
        if (r >= 1 && r <= 4 && r != currentOsIndex.load())
            carryOutOsSwitch (r);
        if (pendingOsIndex == currentOsIndex.load())
            pendingOsIndex = -1;
        restoreResyncPending = false;
    }

    const int r = requestedOsIndex.load();
    const bool due = r >= 1 && r <= 4 && r != currentOsIndex.load();

    if (processingActive.load())
    {
        if (due && change.isIdle())
        {
            pendingOsIndex = r;
            change.startFadeOut();
        }
        else if (change.fadeState == fades::ChangeFade::switchPoint)
        {
            if (pendingOsIndex >= 1 && pendingOsIndex <= 4)
            {
                carryOutOsSwitch (pendingOsIndex);
                change.holdCounter = change.osSwitchHold;
            }
            pendingOsIndex = -1;
            change.releaseDeferred();
            change.fadeState = fades::ChangeFade::hold;
        }
        return;
    }

    // Bypassed: everything takes effect at once, without a fade.
    if (due)
        pendingOsIndex = r;
    if (pendingOsIndex >= 1 || ! change.isIdle() || change.anyDeferredRequested())
    {
        if (pendingOsIndex >= 1 && pendingOsIndex <= 4)
            carryOutOsSwitch (pendingOsIndex);
        pendingOsIndex = -1;
        change.releaseDeferred();
        change.fadeState = fades::ChangeFade::idle;
        change.fadeCount = 0;
        change.holdCounter = 0;
    }
}

// The main-enable target.
inline void ZantorProcessor::followMainEnableTarget()
{
    if (! warmingUp)
        fadeSet.mainEnable.onTarget (audiopath::rawOr (rawParams[rpMainEnable], 1.0f) > 0.5f, processingActive.load());
}

// The reported latency. The dry signal, and so the bypassed output, is delayed by exactly the
// path latency, and the processed signal measures the same delay at every factor (impulse peak and
// low-frequency phase; see the latency tests), so the host is told the path latency itself,
// without an extra sample at 16x.
inline void ZantorProcessor::publishLatency()
{
    if (! warmingUp && latencySamples.load() != pathLatency)
        latencySamples.store (pathLatency);
}

//==============================================================================
// Change-fade mixing and the common tail

// Each host sample mixed with the dry signal by the change fade's weight.
template <typename T>
void ZantorProcessor::mixChangeFade (juce::AudioBuffer<T>& buffer, int n, int nIn)
{
    if (fadeSet.change.isIdle())
        return;
    T* c0 = buffer.getWritePointer (0);
    T* c1 = nIn >= 2 ? buffer.getWritePointer (1) : nullptr;
    for (int i = 0; i < n; ++i)
    {
        // dry x (1 - v) + processed x v, written so that v = 0 gives the dry value exactly
        const double v = fadeSet.change.nextWeight();
        const int idx = dryIndex (i);
        const double dl = dryRingLeft[(size_t) idx];
        c0[i] = (T) (dl + v * ((double) c0[i] - dl));
        if (c1 != nullptr)
        {
            const double dr = dryRingRight[(size_t) idx];
            c1[i] = (T) (dr + v * ((double) c1[i] - dr));
        }
    }
}

template <typename T>
void ZantorProcessor::commonTail (juce::AudioBuffer<T>& buffer, int n, int nIn)
{
    runOneShotFades (buffer, n);
    runMainEnableCrossfade (buffer, n);

    // The soft start limits the output while it runs, unless the channel is switched off.
    if (fadeSet.softStart.softStartActive && n > 0 && ! warmingUp && buffer.getNumChannels() > 0
        && audiopath::rawOr (rawParams[rpMainEnable], 1.0f) > 0.5f)
        fadeSet.softStart.limit (buffer.getWritePointer (0),
                                 buffer.getNumChannels() != 1 ? buffer.getWritePointer (1) : nullptr, n);

    meters.measureCorrelation (buffer, n, nIn);
    meters.readNeedles();
}

// The one-shot fades (discontinuity, state load, preset), each over every channel.
template <typename T>
void ZantorProcessor::runOneShotFades (juce::AudioBuffer<T>& buffer, int n)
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

// The main-enable crossfade between the processed output and the dry signal; at the end of its
// first phase it flips processingActive, and the rest of that block is the dry signal.
template <typename T>
void ZantorProcessor::runMainEnableCrossfade (juce::AudioBuffer<T>& buffer, int n)
{
    auto& xfade = fadeSet.mainEnable;
    if (xfade.isIdle() || n <= 0 || buffer.getNumChannels() <= 0)
        return;
    T* c0 = buffer.getWritePointer (0);
    T* c1 = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;
    const auto dryLeft = [this] (int i) { return dryRingMask > 0 ? dryRingLeft[(size_t) dryIndex (i)] : 0.0; };
    const auto dryRight = [this] (int i) { return dryRingMask > 0 ? dryRingRight[(size_t) dryIndex (i)] : 0.0; };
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
