// The audio path of the processor: preparation, the two host entries, the per-block driver,
// oversampling switches, the latency-aligned dry ring, gains, meters and every fade.
//
// Every block runs in double precision models at 2, 4, 8 or 16 times the host rate between a
// JUCE oversampler's up- and downsampling. The dry ring holds the raw input; the dry signal (the
// input delayed by the path latency) is the output while bypassed and the partner of every
// crossfade. No lock and no allocation on the audio thread: everything is sized in prepareToPlay.

#include "plugin/CircuitChain.h"
#include "core/DebugLog.h"
#include "core/ZantorParams.h"

#include <cmath>
#include <limits>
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

// The largest host block the path accepts: the 16x block of that many samples must still be
// counted by JUCE's int sample counts, with room to spare.
constexpr int kLargestBlock = std::numeric_limits<int>::max() / 64;
constexpr int kMaxViewChannels = 31; // views of a split block use JUCE's preallocated channel list

float rawOr (const std::atomic<float>* p, float fallback) noexcept
{
    return p != nullptr ? p->load (std::memory_order_relaxed) : fallback;
}

float toDbfs (double peak) noexcept
{
    return peak > 0.0 ? (float) (20.0 * std::log10 (peak)) : -120.0f;
}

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

double dbToGain (double db) noexcept
{
    return std::pow (10.0, db / 20.0);
}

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
        oversamplersReady = false;
        setMetersToFloors();
    }
}

bool ZantorProcessor::prepareAudioPath (double sampleRate, int samplesPerBlock)
{
    prepared.store (false);
    oversamplersReady = false;

    hostSampleRate = sampleRate;
    maxBlockSize = std::max (samplesPerBlock, 1);
    if (maxBlockSize > kLargestBlock)
        return false;

    const int numInputs = getTotalNumInputChannels();
    prepareHostRateModels (sampleRate, samplesPerBlock, numInputs);
    inputIsMono = ! (getBusCount (true) > 0 && getChannelCountOfBus (true, 0) >= 2);

    inputGainRamp.reset (sampleRate, 0.02);
    inputGainRamp.setCurrentAndTargetValue (dbToGain (rawOr (rawParams[rpInputGain], 0.0f)));
    outputGainRamp.reset (sampleRate, 0.02);
    outputGainRamp.setCurrentAndTargetValue (dbToGain (rawOr (rawParams[rpOutputGain], 0.0f)));

    // The main oversamplers, 2x to 16x, for both entries.
    for (int k = 1; k <= 4; ++k)
    {
        using OsF = juce::dsp::Oversampling<float>;
        using OsD = juce::dsp::Oversampling<double>;
        auto& f = oversamplersFloat[(size_t) k - 1];
        f = std::make_unique<OsF> (2, (size_t) k, OsF::filterHalfBandPolyphaseIIR, true, true);
        f->reset();
        f->initProcessing ((size_t) maxBlockSize);
        auto& d = oversamplersDouble[(size_t) k - 1];
        d = std::make_unique<OsD> (2, (size_t) k, OsD::filterHalfBandPolyphaseIIR, true, true);
        d->reset();
        d->initProcessing ((size_t) maxBlockSize);
    }
    oversamplersReady = true;

    const int index = indexFromOversamplingValue (rawOr (rawParams[rpOversampling], 1.0f));
    currentOsIndex.store (index);
    requestedOsIndex.store (index);
    const double osRate = std::ldexp (sampleRate, index);
    prepareCircuitModels (osRate, index == 1 ? 4 : 2);
    // The drive stage reports a memory failure instead of throwing; its draw vectors must cover
    // the largest oversampled block before any block may run.
    const auto drawLength = (size_t) maxBlockSize * 16;
    if (driveStage.drawA.size() < drawLength || driveStage.drawB.size() < drawLength)
        return false;
    prepareTierAgeAndSeed();
    wireCircuitModels();

    pathLatency = totalOversamplingLatencySamples();
    setLatencySamples (pathLatency);
    latencySamples.store (pathLatency);

    fadeSet.prepare (sampleRate);
    processingActive.store (rawOr (rawParams[rpMainEnable], 1.0f) > 0.5f);
    pendingOsIndex = -1;
    restoreResyncRequested.store (false);
    restoreResyncPending = false;
    stateLoadFadeRequested.store (false);
    presetChangeFadeRequested.store (false);
    lastPlayPosition = -1;
    lastBlockLength = 0;
    blockPosition = -1;
    hostPlaying = false;
    pieceOffset = 0;

    // The dry ring: a power of two longer than the largest block plus the largest latency.
    const std::int64_t needed = (std::int64_t) std::max (samplesPerBlock, 4096) + 63;
    std::int64_t ringLength = 1;
    while (ringLength <= needed)
        ringLength <<= 1;
    if (ringLength > ((std::int64_t) 1 << 30))
        return false;
    if ((std::int64_t) dryRingLeft.size() == ringLength && (std::int64_t) dryRingRight.size() == ringLength)
    {
        std::fill (dryRingLeft.begin(), dryRingLeft.end(), 0.0);
        std::fill (dryRingRight.begin(), dryRingRight.end(), 0.0);
    }
    else
    {
        dryRingLeft.assign ((size_t) ringLength, 0.0);
        dryRingRight.assign ((size_t) ringLength, 0.0);
    }
    dryRingMask = (std::int32_t) (ringLength - 1);
    dryWritePos = dryBlockStart = 0;

    txDrawA.assign ((size_t) maxBlockSize * 16, 0.0);
    txDrawB.assign ((size_t) maxBlockSize * 16, 0.0);

    imbalanceDcCoef = outputDcCoef = 1.0 - std::exp (-2.0 * fades::pi * 5.0 / osRate);
    imbalanceDcState = 0.0;
    outputDcState = { { 0.0, 0.0 } };

    prepared.store (true);

    runWarmUp();

    fadeSet.softStart.rearm();
    return true;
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
    pieceOffset = 0;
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

    idleDraw = railLoad();
    setMetersToFloors();
    lastPlayPosition = -1;
    lastBlockLength = 0;
    fadeSet.discontinuity.stop();
}

void ZantorProcessor::releaseResources()
{
    const juce::MessageManagerLock messageThread;

    resetHostRateModels();
    resetCircuitModels();
    setMetersToFloors();
    lastPlayPosition = -1;
    lastBlockLength = 0;
    fadeSet.discontinuity.stop();
    prepared.store (false);
}

void ZantorProcessor::setMetersToFloors() noexcept
{
    static constexpr float floors[9] = { -60.0f, -60.0f, -120.0f, -120.0f, -120.0f, -120.0f, -2.0f, -120.0f, -120.0f };
    for (size_t i = 0; i < meterValues.size(); ++i)
        meterValues[i].store (floors[i]);
}

//==============================================================================
// Oversampling and latency

void ZantorProcessor::applyGlobalOsRate (int index)
{
    index = juce::jlimit (1, 4, index);
    const double osRate = std::ldexp (hostSampleRate, index);
    prepareCircuitModels (osRate, index == 1 ? 4 : 2);
    imbalanceDcCoef = outputDcCoef = 1.0 - std::exp (-2.0 * fades::pi * 5.0 / osRate);
    currentOsIndex.store (index);
}

void ZantorProcessor::resetAfterNonFiniteOutput() noexcept
{
    const int k = currentOsIndex.load();
    if (k >= 1 && k <= 4)
    {
        if (auto& d = oversamplersDouble[(size_t) k - 1])
            d->reset();
        if (auto& f = oversamplersFloat[(size_t) k - 1])
            f->reset();
    }
    resetCircuitModels();
    imbalanceDcState = 0.0;
    outputDcState = { { 0.0, 0.0 } };
}

void ZantorProcessor::carryOutOsSwitch (int index)
{
    if (index < 1 || index > 4)
        return;
    if (auto& d = oversamplersDouble[(size_t) index - 1])
        d->reset();
    if (auto& f = oversamplersFloat[(size_t) index - 1])
        f->reset();
    applyGlobalOsRate (index);
}

int ZantorProcessor::totalOversamplingLatencySamples() const
{
    double latency = 0.0;
    const int k = currentOsIndex.load();
    if (oversamplersReady && k >= 1 && k <= 4 && oversamplersDouble[(size_t) k - 1] != nullptr)
        latency += oversamplersDouble[(size_t) k - 1]->getLatencyInSamples();
    latency += circuitModelLatencySamples();
    return (int) std::lround (latency);
}

//==============================================================================
// Host entries

void ZantorProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processHostBlock (buffer);
}

void ZantorProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    processHostBlock (buffer);
}

template <typename T>
void ZantorProcessor::processHostBlock (juce::AudioBuffer<T>& buffer)
{
    const juce::ScopedNoDenormals noDenormals;

    if (! prepared.load())
    {
        buffer.clear();
        return;
    }

    // A non-finite sample, or one beyond +40 dBFS, makes the whole block bad: it is muted and
    // nothing else changes.
    const int total = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    for (int c = 0; c < numChannels; ++c)
    {
        const T* p = buffer.getReadPointer (c);
        for (int i = 0; i < total; ++i)
            if (! (std::abs ((double) p[i]) <= kBadInputLevel))
            {
                buffer.clear();
                return;
            }
    }

    const int chunk = std::max (1, maxBlockSize);
    hostBlockLength = total;
    if (total <= chunk)
    {
        pieceOffset = 0;
        processImpl (buffer);
        return;
    }

    // Longer than prepared: consecutive views of the same channel memory. Each piece sees the
    // host position advanced by the samples before it (the console coupling's time base); the
    // jump check looks at the host block as a whole, on its first piece.
    const int viewChannels = std::min (numChannels, kMaxViewChannels);
    T* pointers[kMaxViewChannels] = {};
    for (int start = 0; start < total; start += chunk)
    {
        const int len = std::min (chunk, total - start);
        for (int c = 0; c < viewChannels; ++c)
            pointers[c] = buffer.getWritePointer (c, start);
        juce::AudioBuffer<T> view (pointers, viewChannels, len);
        pieceOffset = start;
        processImpl (view);
    }
    pieceOffset = 0;
}

//==============================================================================
// The per-block driver

template <typename T>
void ZantorProcessor::processImpl (juce::AudioBuffer<T>& buffer)
{
    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    const int nIn = std::min (getTotalNumInputChannels(), numChannels);

    // 1. Output channels beyond the inputs.
    for (int c = std::max (nIn, 0); c < numChannels; ++c)
        buffer.clear (c, 0, n);

    // 2. The dry ring keeps the raw input.
    if (dryRingMask > 0 && nIn > 0)
    {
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

    // 3. Soft start: the raw input peak.
    auto& softStart = fadeSet.softStart;
    if (softStart.softStartActive)
    {
        double peak = nIn >= 1 ? channelPeak (buffer.getReadPointer (0), n) : 0.0;
        if (nIn >= 2)
            peak = std::max (peak, channelPeak (buffer.getReadPointer (1), n));
        softStart.softStartInputPeak = peak;
    }

    // 4. One-shot requests from the message thread.
    if (! warmingUp)
    {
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

    // 5. The play head. Every piece of a split host block reads the host block's own position.
    // A jump is looked for only on a host block's first piece, against the position and length
    // of the previous host block: a stopped host sends the same position with every block, which
    // the pieces' advanced positions would otherwise turn into a jump on every block.
    if (! warmingUp)
    {
        blockPosition = -1;
        hostPlaying = false;
        if (auto* playHead = getPlayHead())
            if (const auto position = playHead->getPosition())
            {
                hostPlaying = position->getIsPlaying();
                if (const auto samples = position->getTimeInSamples())
                {
                    const std::int64_t hostPosition = *samples;
                    if (pieceOffset == 0)
                    {
                        if (lastPlayPosition >= 0
                            && std::abs (hostPosition - (lastPlayPosition + lastBlockLength)) > (std::int64_t) lastBlockLength)
                            fadeSet.discontinuity.start();
                        lastPlayPosition = hostPosition;
                        lastBlockLength = hostBlockLength;
                    }
                    blockPosition = hostPosition + pieceOffset;
                }
            }
    }

    // 6. Oversampling and deferred changes.
    changesAtBlockStart();

    // 7. Local oversamplers of the models.
    applyLocalOversamplerStages();

    // 8. The latency of the processed path.
    pathLatency = totalOversamplingLatencySamples();

    // 9. The main-enable target.
    if (! warmingUp)
        fadeSet.mainEnable.onTarget (rawOr (rawParams[rpMainEnable], 1.0f) > 0.5f, processingActive.load());

    // 10. The reported latency. The dry signal, and so the bypassed output, is delayed by
    // exactly the path latency, and the processed signal measures the same delay at every factor
    // (impulse peak and low-frequency phase; see the latency tests), so the host is told the path
    // latency itself, without an extra sample at 16x.
    if (! warmingUp && latencySamples.load() != pathLatency)
        latencySamples.store (pathLatency);

    // 11. Processed or bypassed.
    if (processingActive.load() || warmingUp)
        processedPath (buffer, n, nIn);
    else
        bypassPath (buffer, n, nIn);

    commonTail (buffer, n, nIn);
}

void ZantorProcessor::changesAtBlockStart()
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

template <typename T>
void ZantorProcessor::processedPath (juce::AudioBuffer<T>& buffer, int n, int nIn)
{
    const bool tap = rawOr (rawParams[rpMeteringTap], 0.0f) > 0.5f;
    const int numChannels = buffer.getNumChannels();

    if (nIn < 1)
    {
        if (! tap)
        {
            meterValues[2].store (-120.0f);
            meterValues[3].store (-120.0f);
        }
        return;
    }

    // P1. Input gain.
    applyGainRamp (inputGainRamp, dbToGain (rawOr (rawParams[rpInputGain], 0.0f)), buffer, n, nIn);

    // P3. Input power and input meters.
    double power = 0.0;
    {
        const T* l = buffer.getReadPointer (0);
        const T* r = nIn >= 2 ? buffer.getReadPointer (1) : l;
        double sumSquares = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double L = (double) l[i], R = (double) r[i];
            sumSquares += L * L + R * R;
        }
        power = n > 0 ? sumSquares / (2.0 * n) : 0.0;
        if (! tap)
        {
            feedInputMeters (n, samplesOf (l), samplesOf (r), nIn >= 2);
            const bool cleared = buffer.hasBeenCleared();
            meterValues[2].store (cleared ? -120.0f : toDbfs (channelPeak (buffer.getReadPointer (0), n)));
            meterValues[3].store (cleared || numChannels < 2 ? -120.0f : toDbfs (channelPeak (buffer.getReadPointer (1), n)));
        }
    }

    // P4 to P6. Parameters, console publication, instance seed.
    pushParametersToModules();
    if (! warmingUp)
        publishToConsole();
    tickInstanceSeed (n);

    // P7. Upsampling.
    const int k = currentOsIndex.load();
    const int osChannels = nIn >= 2 && numChannels >= 2 ? 2 : 1;
    juce::dsp::AudioBlock<T> hostBlock (buffer.getArrayOfWritePointers(), (size_t) osChannels, (size_t) n);
    juce::dsp::Oversampling<T>* oversampler = nullptr;
    if (oversamplersReady && k >= 1 && k <= 4 && n > 0)
    {
        if constexpr (std::is_same_v<T, float>)
            oversampler = oversamplersFloat[(size_t) k - 1].get();
        else
            oversampler = oversamplersDouble[(size_t) k - 1].get();
    }

    T* left = buffer.getWritePointer (0);
    T* right = osChannels == 2 ? buffer.getWritePointer (1) : nullptr;
    int m = n;
    if (oversampler != nullptr)
    {
        auto up = oversampler->processSamplesUp (juce::dsp::AudioBlock<const T> (hostBlock));
        m = (int) up.getNumSamples();
        left = up.getChannelPointer (0);
        right = osChannels == 2 ? up.getChannelPointer (1) : nullptr;
    }

    // P8. Console coupling.
    if (! warmingUp)
        runConsoleCoupling (m);

    // P9 to P12. The circuit chain.
    ChainPeaks peaks;
    runCircuitChain (left, right, m, peaks);

    // P13. Downsampling.
    if (oversampler != nullptr)
        oversampler->processSamplesDown (hostBlock);

    // A block the chain turned non-finite is muted before anything measures or mixes it, every
    // model it ran through starts again from rest, and the next blocks fade in from silence.
    if (! allFinite (buffer, n, nIn >= 2 ? 2 : 1))
    {
        for (int c = 0; c < numChannels; ++c)
            buffer.clear (c, 0, n);
        resetAfterNonFiniteOutput();
        peaks = {};
        fadeSet.discontinuity.start();
    }

    // P14. Change-fade mixing with the dry signal.
    if (! fadeSet.change.isIdle())
    {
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

    // P15. Output gain.
    applyGainRamp (outputGainRamp, dbToGain (rawOr (rawParams[rpOutputGain], 0.0f)), buffer, n, nIn);

    // P16, P17, P20. Output meters; with the tap on, the input meters show the output too.
    {
        const T* l = buffer.getReadPointer (0);
        const T* r = nIn >= 2 ? buffer.getReadPointer (1) : l;
        double peakOutL = 0.0, peakOutR = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double L = (double) l[i], R = (double) r[i];
            peakOutL = std::max (peakOutL, std::abs (L));
            peakOutR = std::max (peakOutR, std::abs (R));
        }
        feedOutputMeters (l, r, n, nIn >= 2);
        if (tap)
        {
            feedInputMeters (n, samplesOf (l), samplesOf (r), nIn >= 2);
            meterValues[2].store (toDbfs (channelPeak (buffer.getReadPointer (0), n)));
            meterValues[3].store (numChannels >= 2 ? toDbfs (channelPeak (buffer.getReadPointer (1), n)) : -120.0f);
        }
        // P18. Peaks inside the chain.
        meterValues[7].store (toDbfs (peaks.tx));
        meterValues[8].store (toDbfs (peaks.width));
        // P19. Thermal drift.
        advanceThermal (m, power);
        meterValues[4].store (toDbfs (peakOutL));
        meterValues[5].store (toDbfs (nIn >= 2 ? peakOutR : peakOutL));
    }
}

template <typename T>
void ZantorProcessor::bypassPath (juce::AudioBuffer<T>& buffer, int n, int nIn)
{
    // B1. The input meters see silence.
    const auto silence = [] (int) { return 0.0; };
    feedInputMeters (n, silence, silence, nIn >= 2);
    meterValues[2].store (-120.0f);
    meterValues[3].store (-120.0f);

    if (nIn < 1)
        return;

    // B2. Parameters and instance seed; the oversampled length the block stands for.
    pushParametersToModules();
    tickInstanceSeed (n);
    const int m = n << juce::jlimit (0, 4, currentOsIndex.load());

    // B3. The output is the dry input delayed by the path latency, without gain.
    if (dryRingMask > 0)
    {
        T* l = buffer.getWritePointer (0);
        T* r = nIn >= 2 ? buffer.getWritePointer (1) : nullptr;
        double peakOutL = 0.0, peakOutR = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const int idx = dryIndex (i);
            l[i] = (T) dryRingLeft[(size_t) idx];
            if (r != nullptr)
                r[i] = (T) dryRingRight[(size_t) idx];
            const double L = (double) l[i], R = r != nullptr ? (double) r[i] : L;
            peakOutL = std::max (peakOutL, std::abs (L));
            peakOutR = std::max (peakOutR, std::abs (R));
        }
        feedOutputMeters (l, r != nullptr ? r : l, n, r != nullptr);
        meterValues[4].store (toDbfs (peakOutL));
        meterValues[5].store (toDbfs (nIn >= 2 ? peakOutR : peakOutL));
    }
    else
    {
        meterValues[4].store (-120.0f);
        meterValues[5].store (-120.0f);
    }

    // B4 to B6. Idle rail, thermal drift at zero power, console publication.
    tickIdleRail (m);
    advanceThermal (m, 0.0);
    if (! warmingUp)
        publishToConsole();
}

template <typename T>
void ZantorProcessor::commonTail (juce::AudioBuffer<T>& buffer, int n, int nIn)
{
    const int numChannels = buffer.getNumChannels();

    // T1 to T3. The one-shot fades, each over every channel.
    const auto runOneShot = [&] (fades::OneShotFade& fade, bool holdAtZero)
    {
        for (int i = 0; i < n && fade.active; ++i)
        {
            const double g = (double) fade.next (holdAtZero);
            for (int c = 0; c < numChannels; ++c)
            {
                T* p = buffer.getWritePointer (c);
                p[i] = (T) ((double) p[i] * g);
            }
        }
    };
    if (n > 0)
    {
        runOneShot (fadeSet.discontinuity, false);
        runOneShot (fadeSet.stateLoad, restoreResyncPending);
        runOneShot (fadeSet.preset, false);
    }

    // T4. The main-enable crossfade.
    auto& xfade = fadeSet.mainEnable;
    if (! xfade.isIdle() && n > 0 && numChannels > 0)
    {
        T* c0 = buffer.getWritePointer (0);
        T* c1 = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;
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
                break;
            }
            if (step == fades::MainEnableCrossfade::Step::finished)
                break;
        }
    }

    // T5. Soft start.
    if (fadeSet.softStart.softStartActive && n > 0 && ! warmingUp && numChannels > 0
        && rawOr (rawParams[rpMainEnable], 1.0f) > 0.5f)
        fadeSet.softStart.limit (buffer.getWritePointer (0), numChannels != 1 ? buffer.getWritePointer (1) : nullptr, n);

    // T6. Stereo correlation.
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
    meterValues[6].store (correlation);

    // T7. VU needles.
    meterValues[0].store (vuNeedle (2));
    meterValues[1].store (std::max (vuNeedle (4), vuNeedle (3)));
}

//==============================================================================
// State restore

void ZantorProcessor::noteStateRestored() noexcept
{
    if (! prepared.load())
        return;
    restoreResyncRequested.store (true);
    stateLoadFadeRequested.store (true);
}
} // namespace zantor
