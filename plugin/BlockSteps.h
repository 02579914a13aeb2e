// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The steps of the processor's block start and common tail, each the wiring between the parts it
// runs. Included by plugin/AudioPath.cpp only, where processImpl runs them in order.

#include "plugin/PluginProcessor.h"

#include "console/ConsoleSegment.h"

#include <algorithm>

namespace zantor
{
//==============================================================================
// Block start

// One-shot requests from the message thread.
inline void ZantorProcessor::takeOneShotRequests()
{
    if (warmingUp)
        return;
    fades.takeOneShotRequests (
        [this]
        {
            const int r = oversampling.requested();
            return r >= 1 && r <= 4 && r != oversampling.current();
        });
}

// The play head; a jump starts the discontinuity fade.
inline void ZantorProcessor::readPlayHead (int n)
{
    if (warmingUp)
        return;
    if (playHead.read (getPlayHead(), n))
        fades.startDiscontinuityFade();
}

// Oversampling and deferred changes.
inline void ZantorProcessor::changesAtBlockStart()
{
    if (warmingUp || ! oversampling.isReady())
        return;

    auto& change = fades.change();

    // A restored state re-prepares the models at the requested rate once the state-load dip has
    // taken the output down; until then the active oversampler keeps running.
    if (fades.isResyncDue())
    {
        const int r = oversampling.requested();
        if (r >= 1 && r <= 4 && r != oversampling.current())
            carryOutOsSwitch (r);
        if (oversampling.pending() == oversampling.current())
            oversampling.setPending (-1);
        fades.resyncDone();
    }

    const int r = oversampling.requested();
    const bool due = r >= 1 && r <= 4 && r != oversampling.current();

    if (fades.isProcessingActive())
    {
        if (due && change.isIdle())
        {
            oversampling.setPending (r);
            change.startFadeOut();
        }
        else if (change.fadeState == fades::ChangeFade::switchPoint)
        {
            const int pending = oversampling.pending();
            if (pending >= 1 && pending <= 4)
            {
                carryOutOsSwitch (pending);
                change.holdCounter = change.osSwitchHold;
            }
            oversampling.setPending (-1);
            change.releaseDeferred();
            change.fadeState = fades::ChangeFade::hold;
        }
        return;
    }

    // Bypassed: everything takes effect at once, without a fade.
    if (due)
        oversampling.setPending (r);
    const int pending = oversampling.pending();
    if (pending >= 1 || ! change.isIdle() || change.anyDeferredRequested())
    {
        if (pending >= 1 && pending <= 4)
            carryOutOsSwitch (pending);
        oversampling.setPending (-1);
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
        fades.followMainEnableTarget (rawOr (rawParams[rpMainEnable], 1.0f) > 0.5f);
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
// The parameters and the console

// The parameters into the circuit models, once per block.
inline void ZantorProcessor::pullApvtsToModules()
{
    chain.pullApvtsToModules (rawParams, fades.change(), warmingUp, inputIsMono);
}

// This instance's four values for the block, published to the console segment.
inline void ZantorProcessor::publishToConsole() { console.publish (computePublishedValues(), isNonRealtime()); }

// The console coupling step over the block's oversampled samples, with the others' sums.
inline void ZantorProcessor::runCouplingStep (int oversampledLength)
{
    coupling::BlockContext ctx;
    ctx.n = std::max (0, oversampledLength >> std::clamp (oversampling.current(), 0, 4));
    ctx.m = oversampledLength;
    ctx.fs = getSampleRate();
    ctx.position = playHead.position();
    ctx.playing = playHead.isPlaying();
    ctx.offline = isNonRealtime();
    ctx.noiseEnabled = rawOr (rawParams[rpNoise], 1.0f) > 0.5f;
    ctx.mains60Hz = rawOr (rawParams[rpMains60], 0.0f) > 0.5f;
    ctx.seed = chain.getInstanceSeed().getSeed();
    ctx.segmentCreatedNs = console.segmentCreatedNs();
    if (ctx.segmentCreatedNs != 0 && ! ctx.offline && ! (ctx.playing && ctx.position >= 0))
        ctx.nowNs = console::monotonicNowNs();

    chain.runCouplingStep (ctx, console.sums(), console.switches());
}

//==============================================================================
// The common tail: the one-shot fades, the main-enable crossfade, the soft start (unless the
// channel is switched off), the stereo correlation and the needles.

template <typename T>
void ZantorProcessor::commonTail (juce::AudioBuffer<T>& buffer, int n, int nIn)
{
    fades.runOneShotFades (buffer, n);
    fades.runMainEnableCrossfade (buffer, n, dryRing, pathLatency);
    fades.runSoftStart (buffer, n, ! warmingUp && rawOr (rawParams[rpMainEnable], 1.0f) > 0.5f);
    meters.measureCorrelation (buffer, n, nIn);
    meters.readNeedles();
}
} // namespace zantor
