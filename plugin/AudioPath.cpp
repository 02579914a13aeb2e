// SPDX-License-Identifier: GPL-3.0-or-later
// The audio path of the processor: preparation, the two host entries, the per-block driver with
// its block start, its processed and bypass paths and their common tail, each step a call into the
// part that owns it.
//
// Every block runs in double precision models at 2, 4, 8 or 16 times the host rate between the
// main oversampler's up- and downsampling (JUCE's half-band filters, both channels side by side).
// The dry ring holds the raw input; the dry signal (the input delayed by the path latency) is the
// output while bypassed and the partner of every crossfade. No lock and no allocation on the
// audio thread: everything is sized in prepareToPlay.

#include "plugin/PluginProcessor.h"

#include "console/ConsoleSegment.h"
#include "core/DebugLog.h"

#include <cmath>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace zantor
{
namespace
{
// Input beyond any real signal: a block with a sample above +40 dBFS (a hundred times full scale)
// is treated like one with a non-finite sample. The level is a judgement: no recording comes
// near it, and from a burst at +60 dBFS the models take seconds to come back, while up to
// +40 dBFS they are back within the fades.
constexpr double kBadInputLevel = 100.0;

constexpr int kMaxViewChannels = 31; // views of a split block use JUCE's preallocated channel list

double dbToGain (double db) noexcept { return std::pow (10.0, db / 20.0); }

// Applies one block of a linear gain ramp to channel 0 (and 1 with two inputs). The 32-bit entry
// runs the ramp in 32-bit arithmetic.
template <typename T>
void applyGainRamp (juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear>& ramp, double target,
                    juce::AudioBuffer<T>& buffer, int n, int nIn)
{
    if (! juce::approximatelyEqual (target, ramp.getTargetValue()))
        ramp.setTargetValue (target);
    const double start = ramp.getCurrentValue();
    ramp.skip (n);
    const double end = ramp.getCurrentValue();
    if (! (std::abs (start - 1.0) > 1.0e-9 || std::abs (end - 1.0) > 1.0e-9) || n <= 0 || buffer.hasBeenCleared())
        return;

    const int channels = nIn >= 2 ? 2 : 1;
    for (int c = 0; c < channels; ++c)
    {
        T* p = buffer.getWritePointer (c);
        if constexpr (std::is_same_v<T, float>)
        {
            const float s = (float) start, e = (float) end;
            const float inc = (e - s) / (float) n;
            for (int i = 0; i < n; ++i)
                p[i] *= s + (float) i * inc;
        }
        else
        {
            const double inc = (end - start) / (double) n;
            for (int i = 0; i < n; ++i)
                p[i] *= start + (double) i * inc;
        }
    }
}

template <typename T>
bool allFinite (const juce::AudioBuffer<T>& buffer, int n, int channels) noexcept
{
    for (int c = 0; c < channels; ++c)
    {
        const T* p = buffer.getReadPointer (c);
        for (int i = 0; i < n; ++i)
            if (! std::isfinite (p[i]))
                return false;
    }
    return true;
}

// A non-finite sample, or one beyond +40 dBFS.
template <typename T>
bool isBadInput (const juce::AudioBuffer<T>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const T* p = buffer.getReadPointer (c);
        for (int i = 0; i < n; ++i)
            if (! (std::abs ((double) p[i]) <= kBadInputLevel))
                return true;
    }
    return false;
}

int indexFromOversamplingValue (float raw) noexcept
{
    const long v = std::lround ((double) raw);
    return v < 0 ? 1 : (int) std::min<long> (v, 3) + 1;
}
} // namespace

//==============================================================================
// Preparation

void ZantorProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const juce::MessageManagerLock messageThread;

    debugging::defaultLog().logStartup ("prepareToPlay sampleRate=" + juce::String (sampleRate, 1)
                                        + " samplesPerBlock=" + juce::String (samplesPerBlock)
                                        + " inputs=" + juce::String (getTotalNumInputChannels())
                                        + " outputs=" + juce::String (getTotalNumOutputChannels()));

    bool ok = false;
    try
    {
        ok = prepareAudioPath (sampleRate, samplesPerBlock);
    }
    catch (const std::bad_alloc&)
    {
    }
    catch (const std::length_error&)
    {
    }

    if (! ok)
    {
        // Out of memory (or a block size beyond what the buffers can count): stay unprepared, so
        // every block comes out silent until the next successful preparation.
        prepared.store (false);
        warmingUp = false;
        oversampling.setNotReady();
        meters.setToFloors();
    }
}

bool ZantorProcessor::prepareAudioPath (double sampleRate, int samplesPerBlock)
{
    prepared.store (false);
    oversampling.setNotReady();

    hostSampleRate = sampleRate;
    // Everything below is sized for the bounded block, never for the host's announcement.
    maxBlockSize = preparedBlockSizeFor (samplesPerBlock);

    // The models that run at the host rate: the input stage's buffer and the meters.
    passthrough.prepare (sampleRate, maxBlockSize, getTotalNumInputChannels());
    meters.prepare (sampleRate);
    inputIsMono = ! (getBusCount (true) > 0 && getChannelCountOfBus (true, 0) >= 2);
    prepareGainRamps (sampleRate);
    oversampling.build (maxBlockSize);

    const int index = indexFromOversamplingValue (rawOr (rawParams[rpOversampling], 1.0f));
    oversampling.start (index);
    chain.prepare (std::ldexp (sampleRate, index), index == 1 ? 4 : 2, maxBlockSize);
    // The drive stage reports a memory failure instead of throwing; its draw vectors must cover
    // the largest oversampled block before any block may run.
    const auto drawLength = (size_t) maxBlockSize * 16;
    if (! chain.hasDriveDrawsFor (drawLength))
        return false;
    chain.prepareTierAgeAndSeed (rawParams, apvts.getRawParameterValue ("width-enable"));
    chain.wire();

    pathLatency = totalOversamplingLatencySamples();
    setLatencySamples (pathLatency);
    latencySamples.store (pathLatency);

    fades.prepare (sampleRate, rawOr (rawParams[rpMainEnable], 1.0f) > 0.5f);
    playHead.prepare();
    if (! dryRing.prepare (maxBlockSize))
        return false;
    chain.prepareDraws (drawLength);

    prepared.store (true);
    runWarmUp();
    fades.rearmSoftStart();
    return true;
}

// The input and output gain ramps: 20 ms, starting at their parameters' present gains.
void ZantorProcessor::prepareGainRamps (double sampleRate)
{
    inputGainRamp.reset (sampleRate, 0.02);
    inputGainRamp.setCurrentAndTargetValue (dbToGain (rawOr (rawParams[rpInputGain], 0.0f)));
    outputGainRamp.reset (sampleRate, 0.02);
    outputGainRamp.setCurrentAndTargetValue (dbToGain (rawOr (rawParams[rpOutputGain], 0.0f)));
}

// One second of near-silence through the complete chain, in chunks no longer than the buffers
// were sized for, so that every filter, smoother and supply state settles before the first block.
void ZantorProcessor::runWarmUp()
{
    const juce::ScopedNoDenormals noDenormals;
    const double rate = getSampleRate();
    const int hostBlock = getBlockSize();
    if (! prepared.load() || ! (rate > 0.0) || hostBlock < 1)
        return;

    std::int64_t remaining = std::llround (std::min (rate, 1.0e9));
    if (remaining <= 0)
        return;

    const int chunk = std::min (hostBlock, maxBlockSize);
    juce::AudioBuffer<double> scratch (2, chunk);
    warmingUp = true;
    playHead.setPieceOffset (0);
    while (remaining > 0)
    {
        const int len = (int) std::min<std::int64_t> (chunk, remaining);
        for (int c = 0; c < 2; ++c)
        {
            auto* p = scratch.getWritePointer (c);
            for (int i = 0; i < len; ++i)
                p[i] = (i % 2 == 0) ? -1.0e-15 : 1.0e-15;
        }
        juce::AudioBuffer<double> view (scratch.getArrayOfWritePointers(), 2, len);
        processImpl (view);
        remaining -= len;
    }
    warmingUp = false;

    chain.captureIdleDraw();
    meters.setToFloors();
    playHead.forgetPosition();
    fades.stopDiscontinuityFade();
}

void ZantorProcessor::releaseResources()
{
    const juce::MessageManagerLock messageThread;

    passthrough.reset();
    meters.reset();
    chain.reset();
    meters.setToFloors();
    playHead.forgetPosition();
    fades.stopDiscontinuityFade();
    prepared.store (false);
}

//==============================================================================
// Oversampling and latency

void ZantorProcessor::applyGlobalOsRate (int index)
{
    index = juce::jlimit (1, 4, index);
    chain.prepare (std::ldexp (hostSampleRate, index), index == 1 ? 4 : 2, maxBlockSize);
    oversampling.setCurrent (index);
}

void ZantorProcessor::carryOutOsSwitch (int index)
{
    if (index < 1 || index > 4)
        return;
    oversampling.resetOversamplersOf (index);
    applyGlobalOsRate (index);
}

int ZantorProcessor::totalOversamplingLatencySamples() const
{
    double latency = oversampling.latencySamples();
    latency += chain.latencySamples();
    return (int) std::lround (latency);
}

//==============================================================================
// Host entries

void ZantorProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) { processHostBlock (buffer); }

void ZantorProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&) { processHostBlock (buffer); }

template <typename T>
void ZantorProcessor::processHostBlock (juce::AudioBuffer<T>& buffer)
{
    const juce::ScopedNoDenormals noDenormals;

    // Unprepared: silence.
    if (! prepared.load())
    {
        buffer.clear();
        return;
    }

    const int total = buffer.getNumSamples();
    const int chunk = std::max (1, maxBlockSize);
    playHead.startHostBlock (total);
    if (total <= chunk)
    {
        playHead.setPieceOffset (0);
        processPiece (buffer);
        return;
    }

    // Longer than prepared: consecutive views of the same channel memory, each processed as the
    // same samples sent as a block of their own would be (the play head: readPlayHead).
    const int viewChannels = std::min (buffer.getNumChannels(), kMaxViewChannels);
    T* pointers[kMaxViewChannels] = {};
    for (int start = 0; start < total;)
    {
        const int len = std::min (chunk, total - start);
        for (int c = 0; c < viewChannels; ++c)
            pointers[c] = buffer.getWritePointer (c, start);
        juce::AudioBuffer<T> view (pointers, viewChannels, len);
        playHead.setPieceOffset (start);
        processPiece (view);
        start += len;
    }
    playHead.setPieceOffset (0);
}

// One block of at most the prepared size. A bad input block (a non-finite sample, or one beyond
// +40 dBFS) is muted and nothing else changes; in a split host block only the piece that holds it.
template <typename T>
void ZantorProcessor::processPiece (juce::AudioBuffer<T>& buffer)
{
    if (isBadInput (buffer))
    {
        buffer.clear();
        return;
    }
    processImpl (buffer);
}

//==============================================================================
// The per-block driver

template <typename T>
void ZantorProcessor::processImpl (juce::AudioBuffer<T>& buffer)
{
    const int n = buffer.getNumSamples();
    const int nIn = std::min (getTotalNumInputChannels(), buffer.getNumChannels());

    // Block start: the dry ring, the soft start's input peak, the message thread's requests, the
    // play head, pending changes, the main-enable target and the latency.
    for (int c = std::max (nIn, 0); c < buffer.getNumChannels(); ++c) // outputs beyond the inputs
        buffer.clear (c, 0, n);
    dryRing.write (buffer, n, nIn);
    fades.measureSoftStartInput (buffer, n, nIn);
    takeOneShotRequests();
    readPlayHead (n);
    changesAtBlockStart();
    chain.applyLocalOversamplerStages();
    pathLatency = totalOversamplingLatencySamples();
    followMainEnableTarget();
    publishLatency();

    // Processed or bypassed, then the tail both share.
    if (fades.isProcessingActive() || warmingUp)
        processedPath (buffer, n, nIn);
    else
        bypassPath (buffer, n, nIn);
    commonTail (buffer, n, nIn);
    meters.publish();
}

//==============================================================================
// Block start

// One-shot requests from the message thread.
void ZantorProcessor::takeOneShotRequests()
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
void ZantorProcessor::readPlayHead (int n)
{
    if (warmingUp)
        return;
    if (playHead.read (getPlayHead(), n))
        fades.startDiscontinuityFade();
}

// Oversampling and deferred changes.
void ZantorProcessor::changesAtBlockStart()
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
void ZantorProcessor::followMainEnableTarget()
{
    if (! warmingUp)
        fades.followMainEnableTarget (rawOr (rawParams[rpMainEnable], 1.0f) > 0.5f);
}

// The reported latency. The dry signal, and so the bypassed output, is delayed by exactly the
// path latency, and the processed signal measures the same delay at every factor (impulse peak and
// low-frequency phase; see the latency tests), so the host is told the path latency itself,
// without an extra sample at 16x.
void ZantorProcessor::publishLatency()
{
    if (! warmingUp && latencySamples.load() != pathLatency)
        latencySamples.store (pathLatency);
}

// The channel, stage by stage: input gain and meters, parameters and console publication, the
// circuit chain between up- and downsampling, the change fade's mix, output gain and meters. With
// no input channel only the input meters' peaks are set.
template <typename T>
void ZantorProcessor::processedPath (juce::AudioBuffer<T>& buffer, int n, int nIn)
{
    const bool tap = rawOr (rawParams[rpMeteringTap], 0.0f) > 0.5f;
    if (nIn < 1)
    {
        if (! tap)
            meters.floorInputPeaks();
        return;
    }

    applyGainRamp (inputGainRamp, dbToGain (rawOr (rawParams[rpInputGain], 0.0f)), buffer, n, nIn);
    const double power = meters.meterInput (buffer, n, nIn, tap);
    pullApvtsToModules();
    if (! warmingUp)
        publishToConsole();
    chain.tickInstanceSeed (n);

    const auto block = oversampling.upsample (buffer, n, nIn);
    if (! warmingUp)
        runCouplingStep (block.m);
    auto peaks = chain.process (circuit_passes::Block<T> { block.left, block.right, block.m });
    oversampling.downsample (buffer, n, block);

    // A block the chain turned non-finite is muted before anything measures or mixes it, every
    // model it ran through starts again from rest, and the next blocks fade in from silence.
    if (! allFinite (buffer, n, nIn >= 2 ? 2 : 1))
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.clear (c, 0, n);
        oversampling.resetOversamplersOf (oversampling.current());
        chain.resetAfterNonFiniteOutput();
        peaks = { 0.0, 0.0 };
        fades.startDiscontinuityFade();
    }

    fades.mixChangeFade (buffer, n, nIn, dryRing, pathLatency);
    applyGainRamp (outputGainRamp, dbToGain (rawOr (rawParams[rpOutputGain], 0.0f)), buffer, n, nIn);
    meters.meterOutput (buffer, n, nIn, tap);
    meters.setChainPeaks (peaks.transformerInput, peaks.widthInput);
    chain.advanceThermal (block.m, power);
}

// The dry input delayed by the path latency, with the circuits idle.
template <typename T>
void ZantorProcessor::bypassPath (juce::AudioBuffer<T>& buffer, int n, int nIn)
{
    // The input meters see silence.
    const auto silence = [] (int) { return 0.0; };
    meters.feedInputMeters (n, silence, silence, nIn >= 2);
    meters.floorInputPeaks();

    if (nIn < 1)
        return;

    // Parameters and instance seed; the oversampled length the block stands for.
    pullApvtsToModules();
    chain.tickInstanceSeed (n);
    const int m = n << juce::jlimit (0, 4, oversampling.current());

    // The output is the dry input delayed by the path latency, without gain.
    if (dryRing.isPrepared())
    {
        T* l = buffer.getWritePointer (0);
        T* r = nIn >= 2 ? buffer.getWritePointer (1) : nullptr;
        for (int i = 0; i < n; ++i)
        {
            const int idx = dryRing.index (i, pathLatency);
            l[i] = (T) dryRing.left (idx);
            if (r != nullptr)
                r[i] = (T) dryRing.right (idx);
        }
        meters.meterOutput (buffer, n, nIn, false);
    }
    else
    {
        meters.floorOutputPeaks();
    }

    // Idle rail, thermal drift at zero power, console publication.
    chain.tickIdleRail (m);
    chain.advanceThermal (m, 0.0);
    if (! warmingUp)
        publishToConsole();
}

//==============================================================================
// The parameters and the console

// The parameters into the circuit models, once per block.
void ZantorProcessor::pullApvtsToModules()
{
    chain.pullApvtsToModules (rawParams, fades.change(), warmingUp, inputIsMono);
}

// This instance's four values for the block, published to the console segment.
void ZantorProcessor::publishToConsole() { console.publish (computePublishedValues(), isNonRealtime()); }

// The console coupling step over the block's oversampled samples, with the others' sums.
void ZantorProcessor::runCouplingStep (int oversampledLength)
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
//==============================================================================
// State restore

void ZantorProcessor::noteStateRestored() noexcept
{
    if (! prepared.load())
        return;
    fades.requestStateRestoreFade();
}
} // namespace zantor
