// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The steps of the processor's block start and common tail, and the meters of both paths.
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

// dBFS of a linear peak; -120 for none.
inline float toDbfs (double peak) noexcept { return peak > 0.0 ? (float) (20.0 * std::log10 (peak)) : -120.0f; }

// Largest magnitude of a channel, max(|min|, |max|), through JUCE's vector search.
template <typename T>
double channelPeak (const T* p, int n) noexcept
{
    if (p == nullptr || n <= 0)
        return 0.0;
    const auto range = juce::FloatVectorOperations::findMinAndMax (p, n);
    return std::max (std::abs ((double) range.getStart()), std::abs ((double) range.getEnd()));
}

// One channel's samples read as doubles, the form the meters take them in.
template <typename T>
auto samplesOf (const T* p) noexcept
{
    return [p] (int i) { return (double) p[i]; };
}

// The input peaks (left, right) at their floor.
inline void floorInputPeaks (std::array<std::atomic<float>, meter::numSlots>& meterValues) noexcept
{
    meterValues[meter::inputPeakL].store (meter::peakFloor);
    meterValues[meter::inputPeakR].store (meter::peakFloor);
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
    double peak = nIn >= 1 ? audiopath::channelPeak (buffer.getReadPointer (0), n) : 0.0;
    if (nIn >= 2)
        peak = std::max (peak, audiopath::channelPeak (buffer.getReadPointer (1), n));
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

// The play head. Every piece of a split host block reads the host block's own position and runs
// at that position advanced by the samples before it. A jump is looked for once per host block, on
// its first piece that runs, against the previous host block: it is a jump when the position is
// more than the previous piece's length away both from where the previous block's pieces led (a
// playing host) and from where its last piece would have led had it stayed at the block's position
// (a stopped host, which sends the same position with every block). For blocks of at most the
// prepared size the two are one and the same test.
inline void ZantorProcessor::readPlayHead (int n)
{
    if (warmingUp)
        return;
    blockPosition = -1;
    hostPlaying = false;
    auto* hostPlayHead = getPlayHead();
    if (hostPlayHead == nullptr)
        return;
    const auto position = hostPlayHead->getPosition();
    if (! position)
        return;
    hostPlaying = position->getIsPlaying();
    const auto samples = position->getTimeInSamples();
    if (! samples)
        return;
    const std::int64_t hostPosition = *samples;
    if (! hostBlockTracked)
    {
        const auto awayFrom = [&] (std::int64_t expected)
        { return std::abs (hostPosition - expected) > (std::int64_t) lastBlockLength; };
        if (lastPlayPosition >= 0 && awayFrom (lastPlayPosition + lastHostBlockLength)
            && awayFrom (lastPlayPosition + lastBlockLength))
            fadeSet.discontinuity.start();
        lastPlayPosition = hostPosition;
        lastHostBlockLength = hostBlockLength;
        hostBlockTracked = true;
    }
    lastBlockLength = n;
    blockPosition = hostPosition + pieceOffset;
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
// Meters

// Input power, and (with the metering tap off) the input meters and peaks. Returns the
// block's mean power over both channels.
template <typename T>
double ZantorProcessor::meterInput (const juce::AudioBuffer<T>& buffer, int n, int nIn, bool tap)
{
    const T* l = buffer.getReadPointer (0);
    const T* r = nIn >= 2 ? buffer.getReadPointer (1) : l;
    double sumSquares = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double L = (double) l[i], R = (double) r[i];
        sumSquares += L * L + R * R;
    }
    if (! tap)
    {
        feedInputMeters (n, audiopath::samplesOf (l), audiopath::samplesOf (r), nIn >= 2);
        const bool cleared = buffer.hasBeenCleared();
        meterValues[meter::inputPeakL].store (
            cleared ? meter::peakFloor : audiopath::toDbfs (audiopath::channelPeak (buffer.getReadPointer (0), n)));
        meterValues[meter::inputPeakR].store (
            cleared || buffer.getNumChannels() < 2
                ? meter::peakFloor
                : audiopath::toDbfs (audiopath::channelPeak (buffer.getReadPointer (1), n)));
    }
    return n > 0 ? sumSquares / (2.0 * n) : 0.0;
}

// The output meters and peaks, of both paths; with the metering tap on, the input meters and
// peaks show the output too.
template <typename T>
void ZantorProcessor::meterOutput (const juce::AudioBuffer<T>& buffer, int n, int nIn, bool tap)
{
    const T* l = buffer.getReadPointer (0);
    const T* r = nIn >= 2 ? buffer.getReadPointer (1) : l;
    double peakOutL = 0.0, peakOutR = 0.0;
    for (int i = 0; i < n; ++i)
    {
        peakOutL = std::max (peakOutL, std::abs ((double) l[i]));
        peakOutR = std::max (peakOutR, std::abs ((double) r[i]));
    }
    feedOutputMeters (l, r, n, nIn >= 2);
    if (tap)
    {
        feedInputMeters (n, audiopath::samplesOf (l), audiopath::samplesOf (r), nIn >= 2);
        meterValues[meter::inputPeakL].store (
            audiopath::toDbfs (audiopath::channelPeak (buffer.getReadPointer (0), n)));
        meterValues[meter::inputPeakR].store (
            buffer.getNumChannels() >= 2 ? audiopath::toDbfs (audiopath::channelPeak (buffer.getReadPointer (1), n))
                                         : meter::peakFloor);
    }
    meterValues[meter::outputPeakL].store (audiopath::toDbfs (peakOutL));
    meterValues[meter::outputPeakR].store (audiopath::toDbfs (nIn >= 2 ? peakOutR : peakOutL));
}

// The input meters over n samples, sample i being left (i) and right (i):
// VuMeter::processSideBySide over vuMeters[0], [1], [2] with left, right and (left + right) * 0.5;
// ledBanks[0].pushEach with |left|, or with a stereo input LevelLedBank::pushEachPair over
// ledBanks[0] with |left| and ledBanks[1] with |right|. The block forms end bit for bit where
// processSample and pushAbs per sample would.
template <typename Left, typename Right>
inline void ZantorProcessor::feedInputMeters (int n, Left&& left, Right&& right, bool stereo) noexcept
{
    metering::VuMeter* const vu[3] { &vuMeters[0], &vuMeters[1], &vuMeters[2] };
    metering::VuMeter::processSideBySide (vu, n,
                                          [&] (int i)
                                          {
                                              const double l = left (i), r = right (i);
                                              return std::array<double, 3> { l, r, (l + r) * 0.5 };
                                          });
    const auto magnitudeLeft = [&] (int i) { return std::abs (left (i)); };
    if (stereo)
        metering::LevelLedBank::pushEachPair (ledBanks[0], ledBanks[1], n, magnitudeLeft,
                                              [&] (int i) { return std::abs (right (i)); });
    else
        ledBanks[0].pushEach (n, magnitudeLeft);
}

// The output meters over n samples: VuMeter::processSideBySide over vuMeters[3], [4] with left and
// right; ledBanks[2].pushAbsBlock (left), or with a stereo output LevelLedBank::pushEachPair over
// ledBanks[2] with |left| and ledBanks[3] with |right|. `right` is `left` with a mono output.
template <typename T>
inline void ZantorProcessor::feedOutputMeters (const T* left, const T* right, int n, bool stereo) noexcept
{
    metering::VuMeter* const vu[2] { &vuMeters[3], &vuMeters[4] };
    metering::VuMeter::processSideBySide (vu, n,
                                          [left, right] (int i) {
                                              return std::array<double, 2> { (double) left[i], (double) right[i] };
                                          });
    if (stereo)
        metering::LevelLedBank::pushEachPair (
            ledBanks[2], ledBanks[3], n, [left] (int i) { return std::abs ((double) left[i]); },
            [right] (int i) { return std::abs ((double) right[i]); });
    else
        ledBanks[2].pushAbsBlock (left, n);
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

    storeCorrelation (buffer, n, nIn);

    // The needles of the input and output VU meters.
    meterValues[meter::inputVu].store ((float) vuMeters[2].getNeedleVu());
    meterValues[meter::outputVu].store (
        std::max ((float) vuMeters[4].getNeedleVu(), (float) vuMeters[3].getNeedleVu()));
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

// The stereo correlation of the final block: -2 when there is none (mono, empty or silent).
template <typename T>
void ZantorProcessor::storeCorrelation (const juce::AudioBuffer<T>& buffer, int n, int nIn)
{
    float correlation = -2.0f;
    if (n > 0 && nIn >= 2)
    {
        const T* l = buffer.getReadPointer (0);
        const T* r = buffer.getReadPointer (1);
        double sLL = 0.0, sRR = 0.0, sLR = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double L = (double) l[i], R = (double) r[i];
            sLL += L * L;
            sRR += R * R;
            sLR += L * R;
        }
        if (std::sqrt ((sLL + sRR) / (2.0 * n)) >= 1.0e-6)
        {
            const double d = std::sqrt (sLL * sRR);
            correlation = d > 1.0e-18 ? (float) juce::jlimit (-1.0, 1.0, sLR / d) : 1.0f;
        }
    }
    meterValues[meter::correlation].store (correlation);
}
} // namespace zantor
