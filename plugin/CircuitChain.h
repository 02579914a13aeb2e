// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The channel's circuit models as the audio path prepares, wires, resets and runs them: the
// groups of preparation and reset calls, the passes of the circuit chain over an oversampled
// block, and the supply and thermal steps of the bypass path. Included by plugin/AudioPath.cpp
// only. The parameter push, the seeding, the age rows and the console coupling live in
// plugin/ParameterPush.cpp and plugin/ConsoleCoupling.h.

#include "plugin/CircuitPasses.h"
#include "plugin/PluginProcessor.h"

#include <cmath>
#include <type_traits>

namespace zantor
{
// The models that run at the host rate: the passthrough and the meters.
inline void ZantorProcessor::prepareHostRateModels (double sampleRate, int samplesPerBlock, int numInputs)
{
    passthrough.prepare (sampleRate, samplesPerBlock, numInputs);
    meters.prepare (sampleRate);
}

inline void ZantorProcessor::resetHostRateModels()
{
    passthrough.reset();
    meters.reset();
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
    oversampling.resetOversamplersOf (oversampling.current());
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
inline void ZantorProcessor::publishToConsole() { console.publish (computePublishedValues(), isNonRealtime()); }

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
// The passes of the circuit chain over an oversampled block, in place. Without a right channel
// (block.right null) each stage gets a copy of the left sample as its right one and only the left
// result is kept.

// The passes run the build of plugin/CircuitPasses.h chosen for this processor.

// The input transformer over the block, keeping its current draws for the output section.
// Returns the block's largest input magnitude (the transformer-input peak).
template <typename T>
double ZantorProcessor::inputTransformerPass (const OversampledBlock<T>& block)
{
    return circuit_passes::active<T>().inputTransformer (inputTransformer,
                                                         circuit_passes::Block<T> { block.left, block.right, block.m },
                                                         txDrawA.data(), txDrawB.data());
}

// The drive stage over the whole block.
template <typename T>
void ZantorProcessor::drivePass (const OversampledBlock<T>& block)
{
    circuit_passes::active<T>().drive (driveStage, circuit_passes::Block<T> { block.left, block.right, block.m });
}

// The output transformer of the "APY" personality; its flux per unit of input steers the
// drive stage's dip from the next block on.
template <typename T>
void ZantorProcessor::outputTransformerPass (const OversampledBlock<T>& block)
{
    circuit_passes::active<T>().outputTransformer (outputTransformer, driveStage,
                                                   circuit_passes::Block<T> { block.left, block.right, block.m });
}

// The output section with this block's console terms and the draws of the input
// transformer and the drive stage. Returns the width stage's input peak.
template <typename T>
double ZantorProcessor::outputSectionPass (const OversampledBlock<T>& block)
{
    outputSection.setConsoleTerms (consoleCoupling.terms);
    return circuit_passes::active<T>().outputSection (outputSection,
                                                      circuit_passes::Block<T> { block.left, block.right, block.m },
                                                      { txDrawA.data(), txDrawB.data(), driveStage.drawA.data(),
                                                        driveStage.drawB.data() });
}
} // namespace zantor
