#pragma once

// How the audio path reaches the circuit models, the meters and the console client. Included by
// core/AudioPath.cpp only. Every call into a model of dsp/ goes through one of these hooks, so
// the audio path itself never depends on a model's interface.
//
// Until the models are wired in, each hook is neutral: the chain passes audio through (apart
// from the processor's own DC filters), the rail has no load, the meters read their floors and
// nothing is published. The comment of each hook names the calls it stands for, in order.

#include "core/PluginProcessor.h"

namespace zantor
{
// At the host rate: passthrough.prepare(sampleRate, samplesPerBlock, numInputs), the five VU
// meters and the four LED banks prepare(sampleRate).
inline void ZantorProcessor::prepareHostRateModels (double /*sampleRate*/, int /*samplesPerBlock*/, int /*numInputs*/) {}

// passthrough.reset(), the VU meters and LED banks reset().
inline void ZantorProcessor::resetHostRateModels() {}

// Preparation steps for the modules at the oversampled rate: input transformer role, cores'
// local oversamplers at 0 stages and prepare(osRate, subSteps); the output transformer (configured
// once as the fixed "APY" output transformer) prepare(osRate, subSteps); driveStage.prepare(osRate,
// maxBlockSize x 16) with its inner oversampling bypassed and setOsStagesSync(1); width.prepare,
// railState.prepare, crosstalk.prepare, thermalDrift.prepare at osRate.
inline void ZantorProcessor::prepareCircuitModels (double /*osRate*/, int /*subSteps*/) {}

// The tier from "input-truerail", the age row from "output-age", the seeding from the instance
// seed and the application of the age row (parameter push).
inline void ZantorProcessor::prepareTierAgeAndSeed()
{
    reseedRequested.store (false);
}

// Rail-state pointers of the input transformer, the drive stage and the width circuit; the input
// transformer's deferred current draw; the drive stage's thermal-drift pointer.
inline void ZantorProcessor::wireCircuitModels() {}

// releaseResources: reset of the transformers, the drive stage, width, rail and crosstalk.
inline void ZantorProcessor::resetCircuitModels() {}

// LocalOversampler::applyRequestedStages of the width circuit and of both input-transformer cores.
inline void ZantorProcessor::applyLocalOversamplerStages() {}

// The drive stage's active inner oversampler and the input transformer's local oversampler.
inline double ZantorProcessor::circuitModelLatencySamples() const { return 0.0; }

// railState.load.
inline double ZantorProcessor::railLoad() const { return 0.0; }

// The per-block copy of the parameter values into the modules (pullApvtsToModules), which also
// requests and applies the deferred changes carried by the change fade.
inline void ZantorProcessor::pushParametersToModules() {}

// consoleClient.publishFromAudio with the block's four published values and the offline flag.
inline void ZantorProcessor::publishToConsole() {}

// The console coupling for one oversampled block (uses blockPosition and hostPlaying).
inline void ZantorProcessor::runConsoleCoupling (int /*oversampledLength*/) {}

// instanceSeed.tickSamples(n).
inline void ZantorProcessor::tickInstanceSeed (int /*n*/) {}

// thermalDrift.advanceSamples(m), feedProgramPower(power, m), pushInputTxThermalAgeScales().
inline void ZantorProcessor::advanceThermal (int /*oversampledLength*/, double /*power*/) {}

// Bypassed: m times railState.addCurrentDraw(idleDraw) and railState.tick().
inline void ZantorProcessor::tickIdleRail (int /*oversampledLength*/) {}

// vuMeters[meter].processSample(x).
inline void ZantorProcessor::feedVu (int /*meter*/, double /*x*/) noexcept {}

// ledBanks[bank].pushAbs(magnitude).
inline void ZantorProcessor::feedLed (int /*bank*/, double /*magnitude*/) noexcept {}

// vuMeters[meter].getNeedleVu().
inline float ZantorProcessor::vuNeedle (int /*meter*/) const noexcept { return -60.0f; }

// The circuit chain over one oversampled block, in place. `right` is null without a right
// channel: each step then gets a copy of the left sample and only the left result is kept.
// Passes: 1 input transformer per sample (keeping its deferred draws in txDrawA/B); 2 the drive
// stage over the block; 3 the output transformer while it is active; 4 per sample width, the
// rail-imbalance term, the output DC filters, the current draw, crosstalk, the rail tick with its
// supply-rejection modulation and the console bleed.
template <typename T>
void ZantorProcessor::runCircuitChain (T* left, T* right, int m, ChainPeaks& peaks)
{
    constexpr double invRailSpan = 0.07246376811594203; // 1 / 13.8 V
    for (int i = 0; i < m; ++i)
    {
        double L = (double) left[i];
        double R = right != nullptr ? (double) right[i] : L;
        peaks.tx = std::max (peaks.tx, std::max (std::abs (L), std::abs (R)));
        txDrawA[(size_t) i] = 0.0;
        txDrawB[(size_t) i] = 0.0;

        peaks.width = std::max (peaks.width, std::max (std::abs (L), std::abs (R)));

        // Rail-imbalance term (the supply's signed draw), high-passed at 5 Hz.
        double g = 0.0 * invRailSpan;
        imbalanceDcState += (g - imbalanceDcState) * imbalanceDcCoef;
        g -= imbalanceDcState;
        L += g;
        R += g;
        outputDcState[0] += (L - outputDcState[0]) * outputDcCoef;
        L -= outputDcState[0];
        outputDcState[1] += (R - outputDcState[1]) * outputDcCoef;
        R -= outputDcState[1];

        left[i] = (T) L;
        if (right != nullptr)
            right[i] = (T) R;
    }
}
} // namespace zantor
