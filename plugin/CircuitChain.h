#pragma once

// How the audio path reaches the circuit models, the meters and the console client. Included by
// plugin/AudioPath.cpp only. Every call into a model of dsp/ goes through one of these hooks, so
// the audio path itself never depends on a model's interface.
//
// The comment of each hook names the calls it makes, in order. The parameter push, the seeding,
// the age rows and the console coupling live in plugin/ParameterPush.cpp and plugin/ConsoleCoupling.h.

#include "plugin/PluginProcessor.h"

#include <array>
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
// crosstalk and thermal drift prepare(osRate), the width circuit's local oversampler at 0 stages.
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
}

// The tier from "input-truerail", the age row from "output-age", the seeding from the instance
// seed and the application of the age row (parameter push).
inline void ZantorProcessor::prepareTierAgeAndSeed()
{
    // Tier and age read as the per-block push reads them (truncated; tier A and age row 1 when
    // missing), so that the first push never sees a difference that is not there.
    const auto rawInt = [] (const std::atomic<float>* p, int fallback)
    {
        if (p == nullptr || ! std::isfinite (p->load()))
            return fallback;
        return (int) std::clamp (p->load(), -1.0e6f, 1.0e6f);
    };
    widthEnableValue = apvts.getRawParameterValue ("width-enable");

    const int t = rawInt (rawParams[rpTrueRail], 0);
    const auto tier = t == 1 ? truerail::TrueRailTier::B : (t == 2 ? truerail::TrueRailTier::C : truerail::TrueRailTier::A);
    instanceSeed.setTier (tier);
    driveStage.setTrueRailTier (tier);

    const int row = std::clamp (rawInt (rawParams[rpAge], 1), 0, 3);
    const double spread = kAgeStates[row][0] * instanceSeed.target;

    // The request is taken before the seed is read, so a restore cannot slip between the two.
    reseedRequested.exchange (false);
    seedModelsFromInstance (instanceSeed.getSeed(), spread, false);
    lastTierValue = t;
    applyAgeRow (row);

    consoleCoupling.startOfflineRun();
}

// Rail-state pointers of the input transformer, the drive stage and the width circuit; the input
// transformer's deferred current draw; the drive stage's thermal-drift pointer.
inline void ZantorProcessor::wireCircuitModels()
{
    inputTransformer.railState = &railState;
    driveStage.railState = &railState;
    width.circuit.railState = &railState;
    inputTransformer.deferCurrentDraw = true;
    driveStage.thermalDrift = &thermalDrift;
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

// railState.load.
inline double ZantorProcessor::railLoad() const { return railState.load; }

// The per-block copy of the parameter values into the modules (pullApvtsToModules), which also
// requests and applies the deferred changes carried by the change fade.
inline void ZantorProcessor::pushParametersToModules() { pullApvtsToModules(); }

// consoleClient.publishFromAudio with the block's four published values and the offline flag.
inline void ZantorProcessor::publishToConsole()
{
    const auto v = computePublishedValues();
    consoleClient.publishFromAudio (v.a, v.b, v.c, v.d, isNonRealtime());
}

// The console coupling for one oversampled block (uses blockPosition and hostPlaying).
inline void ZantorProcessor::runConsoleCoupling (int oversampledLength) { runCouplingStep (oversampledLength); }

// instanceSeed.tickSamples(n).
inline void ZantorProcessor::tickInstanceSeed (int n) { instanceSeed.tickSamples (n); }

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

// The input meters over n samples, sample i being left (i) and right (i):
// VuMeter::processSideBySide over vuMeters[0], [1], [2] with left, right and (left + right) * 0.5;
// ledBanks[0].pushEach with |left|, or with a stereo input LevelLedBank::pushEachPair over
// ledBanks[0] with |left| and ledBanks[1] with |right|. The block forms end bit for bit where
// processSample and pushAbs per sample would.
template <typename Left, typename Right>
inline void ZantorProcessor::feedInputMeters (int n, Left&& left, Right&& right, bool stereo) noexcept
{
    metering::VuMeter* const vu[3] { &vuMeters[0], &vuMeters[1], &vuMeters[2] };
    metering::VuMeter::processSideBySide (vu, n, [&] (int i) {
        const double l = left (i), r = right (i);
        return std::array<double, 3> { l, r, (l + r) * 0.5 };
    });
    const auto magnitudeLeft = [&] (int i) { return std::abs (left (i)); };
    if (stereo)
        metering::LevelLedBank::pushEachPair (ledBanks[0], ledBanks[1], n, magnitudeLeft, [&] (int i) { return std::abs (right (i)); });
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
    metering::VuMeter::processSideBySide (vu, n, [left, right] (int i) {
        return std::array<double, 2> { (double) left[i], (double) right[i] };
    });
    if (stereo)
        metering::LevelLedBank::pushEachPair (ledBanks[2], ledBanks[3], n, [left] (int i) { return std::abs ((double) left[i]); },
                                              [right] (int i) { return std::abs ((double) right[i]); });
    else
        ledBanks[2].pushAbsBlock (left, n);
}

// vuMeters[meter].getNeedleVu().
inline float ZantorProcessor::vuNeedle (int meter) const noexcept { return (float) vuMeters[(size_t) meter].getNeedleVu(); }

// The circuit chain over one oversampled block, in place. `right` is null without a right
// channel: each step then gets a copy of the left sample and only the left result is kept.
// Passes: 1 input transformer over the block (keeping its deferred draws in txDrawA/B); 2 the drive
// stage over the block; 3 the output transformer while it is active; 4 per sample width, the
// rail-imbalance term, the output DC filters, the current draw, crosstalk, the rail tick with its
// supply-rejection modulation and the console bleed.
template <typename T>
void ZantorProcessor::runCircuitChain (T* left, T* right, int m, ChainPeaks& peaks)
{
    constexpr double invRailSpan = 0.07246376811594203; // 1 / 13.8 V
    const bool stereo = right != nullptr;

    // Pass 1: the input transformer, keeping its current draws for pass 4.
    double* drawTxA = txDrawA.data();
    double* drawTxB = txDrawB.data();
    double peakTx = peaks.tx;
    for (int i = 0; i < m; ++i)
    {
        const double L = (double) left[i];
        const double R = stereo ? (double) right[i] : L;
        peakTx = std::max (peakTx, std::max (std::abs (L), std::abs (R)));
    }
    peaks.tx = peakTx;
    inputTransformer.processBlockDeferred (left, right, m, drawTxA, drawTxB);

    // Pass 2: the drive stage over the whole block.
    {
        T* channels[2] = { left, stereo ? right : left };
        driveStage.processBlock (channels, stereo ? 2 : 1, m);
    }

    // Pass 3: the output transformer of the "APY" personality; its flux per unit of input
    // steers the drive stage's dip from the next block on.
    if (outputTransformerActive)
    {
        double sumIn = 0.0, sumFlux = 0.0;
        for (int i = 0; i < m; ++i)
        {
            double L = (double) left[i];
            double R = stereo ? (double) right[i] : L;
            sumIn += std::abs (L) + std::abs (R);
            outputTransformer.processSample (L, R);
            sumFlux += std::abs (outputTransformer.coreLeft.fluxState) + std::abs (outputTransformer.coreRight.fluxState);
            left[i] = (T) L;
            if (stereo)
                right[i] = (T) R;
        }
        driveStage.outputTxActivity = sumIn > 1.0e-4 ? sumFlux / sumIn : 0.0;
    }

    // Pass 4: width, rail imbalance, output DC filters, current draw, crosstalk, the supply tick
    // with its supply-rejection modulation, and the console bleed. The channel layout and the
    // console terms are fixed for the block, so each combination gets a loop of its own.
    //
    // The supply never depends on the width stage's output (only on its input, its smoothers and
    // its mix), so the pass runs in chunks: first, per sample, the width stage's controls and
    // current draw and the other draws; then the supply's ticks over the chunk, keeping what each
    // sample reads of the supply (the imbalance term, the rail the width stage sees and the load
    // before the tick, the modulation after it); then the width stage's curve over the whole
    // chunk; then, per sample, the rest of the chain. Each sample sees exactly the values it sees
    // when everything runs sample by sample. The console bleed reads the supply after the
    // sample's tick, so with the bleed on a chunk is one sample.
    const double* drawDriveA = driveStage.drawA.data();
    const double* drawDriveB = driveStage.drawB.data();
    double peakWidth = peaks.width;
    const auto pass4 = [&] (auto stereoTag, auto groundTag, auto bleedTag)
    {
        constexpr bool isStereo = decltype (stereoTag)::value;
        constexpr bool withGround = decltype (groundTag)::value;
        constexpr bool withBleed = decltype (bleedTag)::value;
        constexpr int chunk = withBleed ? 1 : modules::Width::kChunk;
        double inL[chunk], inR[chunk];
        double widthDrawA[chunk], widthDrawB[chunk], otherDrawA[chunk], otherDrawB[chunk];
        double imbalance[chunk], railSeen[chunk], load[chunk], psrr[chunk];
        const truerail::RailState::ChunkTrace trace { imbalance, railSeen, load, psrr };
        for (int start = 0; start < m; start += chunk)
        {
            const int n = std::min (chunk, m - start);

            for (int k = 0; k < n; ++k)
            {
                const int i = start + k;
                const double L = (double) left[i];
                const double R = isStereo ? (double) right[i] : L;
                peakWidth = std::max (peakWidth, std::max (std::abs (L), std::abs (R)));
                inL[k] = L;
                inR[k] = R;
                otherDrawA[k] = drawTxA[i] + drawDriveA[i];
                otherDrawB[k] = drawTxB[i] + drawDriveB[i];
            }
            width.controlChunkDeferred (inL, inR, n, widthDrawA, widthDrawB);

            railState.tickChunk (n, widthDrawA, widthDrawB, otherDrawA, otherDrawB, trace);
            width.setRailsSeen (railSeen, railState.nominalPositive, n);
            if constexpr (withGround)
                for (int k = 0; k < n; ++k)
                    imbalance[k] += consoleCoupling.groundAt (start + k);

            width.curveChunk (n);
            width.finishChunk (inL, inR, n);

            // The filter and crosstalk states in locals over the chunk (the output pointers could
            // otherwise alias them, and every sample would store and reload them), left and right
            // side by side.
            using pair_math::Pair;
            double imbalanceDc = imbalanceDcState;
            Pair dc { outputDcState[0], outputDcState[1] };
            auto xt = crosstalk;
            for (int k = 0; k < n; ++k)
            {
                const int i = start + k;
                double g = imbalance[k] * invRailSpan;
                imbalanceDc += (g - imbalanceDc) * imbalanceDcCoef;
                g -= imbalanceDc;
                Pair x = Pair { inL[k], inR[k] } + g;
                dc += (x - dc) * outputDcCoef;
                x -= dc;

                xt.updateCoupling (load[k]);
                xt.processPair (x);
                x *= psrr[k];

                double L = x[0], R = x[1];
                if constexpr (withBleed)
                    consoleCoupling.addBleed (L, R, railState, i);

                left[i] = (T) L;
                if constexpr (isStereo)
                    right[i] = (T) R;
            }
            imbalanceDcState = imbalanceDc;
            outputDcState = { dc[0], dc[1] };
            crosstalk = xt;
        }
    };
    const auto chooseBleed = [&] (auto stereoTag, auto groundTag)
    {
        if (consoleCoupling.bleedActive)
            pass4 (stereoTag, groundTag, std::true_type {});
        else
            pass4 (stereoTag, groundTag, std::false_type {});
    };
    const auto chooseGround = [&] (auto stereoTag)
    {
        if (consoleCoupling.groundActive)
            chooseBleed (stereoTag, std::true_type {});
        else
            chooseBleed (stereoTag, std::false_type {});
    };
    if (stereo)
        chooseGround (std::true_type {});
    else
        chooseGround (std::false_type {});
    peaks.width = peakWidth;
}
} // namespace zantor
