// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The channel's circuit models as the audio path prepares, wires, resets and runs them: the
// groups of preparation and reset calls, the passes of the circuit chain over an oversampled
// block, and the supply and thermal steps of the bypass path. Included by plugin/AudioPath.cpp
// only. The parameter push, the seeding, the age rows and the console coupling live in
// plugin/ParameterPush.cpp and plugin/ConsoleCoupling.h.

#include "plugin/CircuitPasses.h"
#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace zantor
{
// The models that run at the host rate: the passthrough, the VU meters and the LED banks.
inline void ZantorProcessor::prepareHostRateModels (double sampleRate, int samplesPerBlock, int numInputs)
{
    passthrough.prepare (sampleRate, samplesPerBlock, numInputs);
    for (auto& vu : vuMeters)
        vu.prepare (sampleRate);
    for (auto& bank : ledBanks)
        bank.prepare (sampleRate);
}

inline void ZantorProcessor::resetHostRateModels()
{
    passthrough.reset();
    for (auto& vu : vuMeters)
        vu.reset();
    for (auto& bank : ledBanks)
        bank.reset();
}

// The models at the oversampled rate. The main oversampler carries the whole factor, so the
// circuits' own oversamplers stay at 0 stages and the drive stage's inner one is bypassed; the
// output transformer is configured once, as the fixed "APY" output transformer.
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
    // Sized for the largest block at every factor, so that a switch on the audio thread allocates
    // nothing.
    monoRightFloat.resize ((size_t) std::max (maxBlockSize, 1) * 16);
    monoRightDouble.resize ((size_t) std::max (maxBlockSize, 1) * 16);
    railState.prepare (osRate);
    crosstalk.prepare (osRate);
    thermalDrift.prepare (osRate);
    outputSection.prepare (osRate);
}

// Connects the models that share state: the supply every circuit draws from, the thermal drift the
// drive stage follows and the models the output section runs. The input transformer's current
// draws are kept for the output section, which adds them to the supply sample by sample.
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

// The circuit models back at rest.
inline void ZantorProcessor::resetCircuitModels()
{
    inputTransformer.reset();
    outputTransformer.reset();
    driveStage.reset();
    width.reset();
    railState.reset();
    crosstalk.reset();
}

// After a non-finite output the active main oversamplers, the circuit models and the output
// section start again from rest.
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

// The circuits' local oversamplers take the stage counts requested of them.
inline void ZantorProcessor::applyLocalOversamplerStages()
{
    width.circuit.oversampler.applyRequestedStages();
    inputTransformer.coreLeft.localOversampler.applyRequestedStages();
    inputTransformer.coreRight.localOversampler.applyRequestedStages();
}

// The latency the circuit models add: the drive stage's inner oversampler and the input
// transformer's local oversampler, while they run.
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

// This instance's four values for the block, published to the console segment.
inline void ZantorProcessor::publishToConsole()
{
    const auto v = computePublishedValues();
    consoleClient.publishFromAudio (v.a, v.b, v.c, v.d, isNonRealtime());
}

// The thermal drift over the block's oversampled samples, heated by the block's program power;
// the input transformer follows it.
inline void ZantorProcessor::advanceThermal (int oversampledLength, double power)
{
    thermalDrift.advanceSamples (oversampledLength);
    thermalDrift.feedProgramPower (power, oversampledLength);
    pushInputTxThermalAgeScales();
}

// Bypassed: the supply ticks on under the idle draw, once per oversampled sample.
inline void ZantorProcessor::tickIdleRail (int oversampledLength)
{
    for (int i = 0; i < oversampledLength; ++i)
    {
        railState.addCurrentDraw (idleDraw);
        railState.tick();
    }
}

//==============================================================================
// The passes of the circuit chain over an oversampled block, in place, always on two channels. A
// mono block's right channel is a scratch buffer that takes a copy of the left channel before each
// pass: each stage gets the left sample as its right one, and only the left result is kept.

namespace circuit_chain
{
// The block as a pass takes it; a mono block's right channel takes the left one's samples first.
template <typename Block>
auto forPass (const Block& block) noexcept
{
    if (block.mono)
        std::copy (block.left, block.left + block.m, block.right);
    return circuit_passes::Block<std::remove_pointer_t<decltype (block.left)>> { block.left, block.right, block.m };
}
} // namespace circuit_chain

// Upsampling through the main oversampler of the active index (the host block itself at the host
// rate when there is none).
template <typename T>
ZantorProcessor::OversampledBlock<T> ZantorProcessor::upsample (juce::AudioBuffer<T>& buffer, int n, int nIn)
{
    const int k = currentOsIndex.load();
    const bool stereo = nIn >= 2 && buffer.getNumChannels() >= 2;
    T* monoRight = nullptr;
    if constexpr (std::is_same_v<T, float>)
        monoRight = monoRightFloat.data();
    else
        monoRight = monoRightDouble.data();
    OversampledBlock<T> block { buffer.getWritePointer (0), stereo ? buffer.getWritePointer (1) : monoRight, n, nullptr,
                                ! stereo };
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
    block.right = stereo ? up.getChannelPointer (1) : monoRight;
    block.m = (int) up.getNumSamples();
    return block;
}

// Downsampling back into the host block, through the oversampler that upsampled it.
template <typename T>
void ZantorProcessor::downsample (juce::AudioBuffer<T>& buffer, int n, const OversampledBlock<T>& block)
{
    if (block.oversampler == nullptr)
        return;
    juce::dsp::AudioBlock<T> hostBlock (buffer.getArrayOfWritePointers(), block.mono ? 1 : 2, (size_t) n);
    block.oversampler->processSamplesDown (hostBlock);
}

// The passes run the build of plugin/CircuitPasses.h chosen for this processor.

// The input transformer over the block, keeping its current draws for the output section.
// Returns the block's largest input magnitude (the transformer-input peak).
template <typename T>
double ZantorProcessor::inputTransformerPass (const OversampledBlock<T>& block)
{
    return circuit_passes::active<T>().inputTransformer (inputTransformer, circuit_chain::forPass (block),
                                                         txDrawA.data(), txDrawB.data());
}

// The drive stage over the whole block.
template <typename T>
void ZantorProcessor::drivePass (const OversampledBlock<T>& block)
{
    circuit_passes::active<T>().drive (driveStage, circuit_chain::forPass (block));
}

// The output transformer of the "APY" personality; its flux per unit of input steers the
// drive stage's dip from the next block on.
template <typename T>
void ZantorProcessor::outputTransformerPass (const OversampledBlock<T>& block)
{
    circuit_passes::active<T>().outputTransformer (outputTransformer, driveStage, circuit_chain::forPass (block));
}

// The output section with this block's console terms and the draws of the input
// transformer and the drive stage. Returns the width stage's input peak.
template <typename T>
double ZantorProcessor::outputSectionPass (const OversampledBlock<T>& block)
{
    outputSection.setConsoleTerms (consoleCoupling.terms);
    return circuit_passes::active<T>().outputSection (outputSection, circuit_chain::forPass (block),
                                                      { txDrawA.data(), txDrawB.data(), driveStage.drawA.data(),
                                                        driveStage.drawB.data() });
}
} // namespace zantor
