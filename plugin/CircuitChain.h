#pragma once

// The channel's circuit models as the audio path prepares, wires, resets and runs them: the
// groups of preparation and reset calls, the passes of the circuit chain over an oversampled
// block, and the supply and thermal steps of the bypass path. Included by plugin/AudioPath.cpp
// only. The parameter push, the seeding, the age rows and the console coupling live in
// plugin/ParameterPush.cpp and plugin/ConsoleCoupling.h.

#include "plugin/PluginProcessor.h"
#include "dsp/modules/OutputSectionChunk.h"
#include "dsp/modules/TransformerBlock.h"

#include <cmath>
#include <type_traits>

namespace zantor
{
// At the host rate: passthrough.prepare(sampleRate, samplesPerBlock, numInputs), the five VU
// meters and the four LED banks prepare(sampleRate).
inline void ZantorProcessor::prepareHostRateModels (double sampleRate, int samplesPerBlock, int numInputs)
{
    passthrough.prepare (sampleRate, samplesPerBlock, numInputs);
    for (auto& vu : vuMeters)
        vu.prepare (sampleRate);
    for (auto& bank : ledBanks)
        bank.prepare (sampleRate);
}

// passthrough.reset(), the VU meters and LED banks reset().
inline void ZantorProcessor::resetHostRateModels()
{
    passthrough.reset();
    for (auto& vu : vuMeters)
        vu.reset();
    for (auto& bank : ledBanks)
        bank.reset();
}

// Preparation of the modules at the oversampled rate: the input transformer in its role, the
// output transformer (configured once as the fixed "APY" output transformer), both with their
// cores' local oversamplers at 0 stages, prepare(osRate, subSteps); the drive stage with its inner
// oversampling bypassed, prepare(osRate, maxBlockSize x 16) and setOsStagesSync(1); width, rail,
// crosstalk, thermal drift and the output section's filters prepare(osRate), the width circuit's
// local oversampler at 0 stages.
inline void ZantorProcessor::prepareCircuitModels (double osRate, int subSteps)
{
    const auto noLocalStages = [] (oversampling::LocalOversampler& os)
    {
        os.requestedStages = 0;
        os.activeStages = 0;
    };

    inputTransformer.setRole (modules::TransformerRole::Input);
    noLocalStages (inputTransformer.coreLeft.localOversampler);
    noLocalStages (inputTransformer.coreRight.localOversampler);
    inputTransformer.prepare (osRate, subSteps);

    if (! outputTransformerConfigured)
    {
        outputTransformer.setRole (modules::TransformerRole::Output);
        outputTransformer.setPersonality (truerail::Personality::APY);
        outputTransformer.setModel (components::TransformerModel::A2503);
        outputTransformer.setDrivePercent (100.0);
        outputTransformer.setEnabled (true);
        outputTransformerConfigured = true;
    }
    noLocalStages (outputTransformer.coreLeft.localOversampler);
    noLocalStages (outputTransformer.coreRight.localOversampler);
    outputTransformer.prepare (osRate, subSteps);

    driveStage.innerOversamplingBypass = true;
    driveStage.prepare (osRate, std::max (maxBlockSize, 1) * 16);
    driveStage.setOsStagesSync (1);

    noLocalStages (width.circuit.oversampler);
    width.prepare (osRate);
    railState.prepare (osRate);
    crosstalk.prepare (osRate);
    thermalDrift.prepare (osRate);
    outputSection.prepare (osRate);
}

// Rail-state pointers of the input transformer, the drive stage and the width circuit; the input
// transformer's deferred current draw; the drive stage's thermal-drift pointer; the models the
// output section runs.
inline void ZantorProcessor::wireCircuitModels()
{
    inputTransformer.railState = &railState;
    driveStage.railState = &railState;
    width.circuit.railState = &railState;
    inputTransformer.deferCurrentDraw = true;
    driveStage.thermalDrift = &thermalDrift;
    outputSection.width = &width;
    outputSection.railState = &railState;
    outputSection.crosstalk = &crosstalk;
    outputSection.bleed = &consoleCoupling.bleed;
}

// releaseResources: reset of the transformers, the drive stage, width, rail and crosstalk.
inline void ZantorProcessor::resetCircuitModels()
{
    inputTransformer.reset();
    outputTransformer.reset();
    driveStage.reset();
    width.reset();
    railState.reset();
    crosstalk.reset();
}

// After a non-finite output: the main oversamplers of the active index reset(), the circuit
// models and the output section's filters from rest.
inline void ZantorProcessor::resetAfterNonFiniteOutput() noexcept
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
    outputSection.reset();
}

// LocalOversampler::applyRequestedStages of the width circuit and of both input-transformer cores.
inline void ZantorProcessor::applyLocalOversamplerStages()
{
    width.circuit.oversampler.applyRequestedStages();
    inputTransformer.coreLeft.localOversampler.applyRequestedStages();
    inputTransformer.coreRight.localOversampler.applyRequestedStages();
}

// The drive stage's active inner oversampler and the input transformer's local oversampler.
inline double ZantorProcessor::circuitModelLatencySamples() const
{
    double latency = 0.0;
    if (driveStage.isPrepared() && ! driveStage.innerOversamplingBypass)
        latency += (double) driveStage.getInnerLatencySamples();
    const auto& local = inputTransformer.coreLeft.localOversampler;
    if (inputTransformer.isEnabled() && local.isPrepared() && local.activeStages >= 1)
        latency += local.getLatencyInSamples();
    return latency;
}

// consoleClient.publishFromAudio with the block's four published values and the offline flag.
inline void ZantorProcessor::publishToConsole()
{
    const auto v = computePublishedValues();
    consoleClient.publishFromAudio (v.a, v.b, v.c, v.d, isNonRealtime());
}

// thermalDrift.advanceSamples(m), feedProgramPower(power, m), pushInputTxThermalAgeScales().
inline void ZantorProcessor::advanceThermal (int oversampledLength, double power)
{
    thermalDrift.advanceSamples (oversampledLength);
    thermalDrift.feedProgramPower (power, oversampledLength);
    pushInputTxThermalAgeScales();
}

// Bypassed: m times railState.addCurrentDraw(idleDraw) and railState.tick().
inline void ZantorProcessor::tickIdleRail (int oversampledLength)
{
    for (int i = 0; i < oversampledLength; ++i)
    {
        railState.addCurrentDraw (idleDraw);
        railState.tick();
    }
}

//==============================================================================
// The passes of the circuit chain over an oversampled block, in place. Without a right channel
// (block.right null) each stage gets a copy of the left sample as its right one and only the left
// result is kept.

// Upsampling through the main oversampler of the active index (the host block itself at the host
// rate when there is none).
template <typename T>
ZantorProcessor::OversampledBlock<T> ZantorProcessor::upsample (juce::AudioBuffer<T>& buffer, int n, int nIn)
{
    const int k = currentOsIndex.load();
    const bool stereo = nIn >= 2 && buffer.getNumChannels() >= 2;
    OversampledBlock<T> block { buffer.getWritePointer (0), stereo ? buffer.getWritePointer (1) : nullptr, n, nullptr };
    if (! oversamplersReady || k < 1 || k > 4 || n <= 0)
        return block;
    if constexpr (std::is_same_v<T, float>)
        block.oversampler = oversamplersFloat[(size_t) k - 1].get();
    else
        block.oversampler = oversamplersDouble[(size_t) k - 1].get();
    if (block.oversampler == nullptr)
        return block;

    juce::dsp::AudioBlock<T> hostBlock (buffer.getArrayOfWritePointers(), stereo ? 2 : 1, (size_t) n);
    auto up = block.oversampler->processSamplesUp (juce::dsp::AudioBlock<const T> (hostBlock));
    block.left = up.getChannelPointer (0);
    block.right = stereo ? up.getChannelPointer (1) : nullptr;
    block.m = (int) up.getNumSamples();
    return block;
}

// Downsampling back into the host block, through the oversampler that upsampled it.
template <typename T>
void ZantorProcessor::downsample (juce::AudioBuffer<T>& buffer, int n, const OversampledBlock<T>& block)
{
    if (block.oversampler == nullptr)
        return;
    juce::dsp::AudioBlock<T> hostBlock (buffer.getArrayOfWritePointers(), block.right != nullptr ? 2 : 1, (size_t) n);
    block.oversampler->processSamplesDown (hostBlock);
}

// Pass 1: the input transformer over the block, keeping its current draws for the output section.
// Returns the block's largest input magnitude (the transformer-input peak).
template <typename T>
double ZantorProcessor::inputTransformerPass (const OversampledBlock<T>& block)
{
    double peak = 0.0;
    for (int i = 0; i < block.m; ++i)
    {
        const double L = (double) block.left[i];
        const double R = block.right != nullptr ? (double) block.right[i] : L;
        peak = std::max (peak, std::max (std::abs (L), std::abs (R)));
    }
    inputTransformer.processBlockDeferred (block.left, block.right, block.m, txDrawA.data(), txDrawB.data());
    return peak;
}

// Pass 2: the drive stage over the whole block.
template <typename T>
void ZantorProcessor::drivePass (const OversampledBlock<T>& block)
{
    T* channels[2] = { block.left, block.right != nullptr ? block.right : block.left };
    driveStage.processBlock (channels, block.right != nullptr ? 2 : 1, block.m);
}

// Pass 3: the output transformer of the "APY" personality; its flux per unit of input steers the
// drive stage's dip from the next block on.
template <typename T>
void ZantorProcessor::outputTransformerPass (const OversampledBlock<T>& block)
{
    double sumIn = 0.0;
    for (int i = 0; i < block.m; ++i)
    {
        const double L = (double) block.left[i];
        const double R = block.right != nullptr ? (double) block.right[i] : L;
        sumIn += std::abs (L) + std::abs (R);
    }
    const double sumFlux = outputTransformer.processBlockUnsupplied (block.left, block.right, block.m);
    driveStage.outputTxActivity = sumIn > 1.0e-4 ? sumFlux / sumIn : 0.0;
}

// Pass 4: the output section with this block's console terms and the draws of the input
// transformer and the drive stage. Returns the width stage's input peak.
template <typename T>
double ZantorProcessor::outputSectionPass (const OversampledBlock<T>& block)
{
    outputSection.setConsoleTerms (consoleCoupling.terms);
    return outputSection.processBlock (block.left, block.right, block.m,
                                       { txDrawA.data(), txDrawB.data(), driveStage.drawA.data(), driveStage.drawB.data() });
}
} // namespace zantor
