// SPDX-License-Identifier: GPL-3.0-or-later
// The drive stage's block form, the one the processor runs: the per-sample steps the plain form
// (DriveStagePlain.cpp) also calls (DriveStageSteps.h), over a chunk with left and right side by
// side in one register, the transistor's base-emitter solves of up to eight samples of both
// channels at once (TransistorLanes), the per-sample states in locals for each pass (stores to the
// audio buffer would otherwise reload every member after each sample), and the products of some
// one-pole filters regrouped so that each state's chain is one product and one sum. It agrees with
// the plain form within rounding; tests/unit/dsp/modules/DriveStageFormsTest.cpp holds the two
// together.
//
// A header, so that each build of the audio path (plugin/CircuitPasses.h) compiles the block form
// for its own instruction set: the helpers live in a namespace named after it, and the members
// below are inlined into each build's pass.
#pragma once

#include "dsp/modules/DriveStage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace zantor::modules
{
namespace drive_block
{
inline namespace ZANTOR_LANE_BUILD
{
using namespace pair_math;
using namespace drive_steps;
using components::BJTSolveConstants;
using OutputFilterPair = components::BJT_ClassA::OutputFilter<Pair>;

// Copies a chunk into the work buffer, taking a non-finite sample as 0 (in the caller's buffer
// too) so that no state is poisoned; true when every sample is exactly 0. Two samples at a time:
// a lane is finite when its magnitude is at most the largest double (false for NaN).
inline bool copyInIsSilent (double* const* io, double* const* work, int n) noexcept
{
    PairBits nonZero {};
    for (int c = 0; c < 2; ++c)
    {
        double* const from = io[c];
        double* const to = work[c];
        int i = 0;
        for (; i + 2 <= n; i += 2)
        {
            Pair x { from[i], from[i + 1] };
            const PairBits finite = absOf (x) <= pairOf (std::numeric_limits<double>::max());
            if (! allOf (finite))
            {
                x = finite ? x : pairOf (0.0);
                from[i] = x[0];
                from[i + 1] = x[1];
            }
            to[i] = x[0];
            to[i + 1] = x[1];
            nonZero |= x != pairOf (0.0);
        }
        for (; i < n; ++i)
        {
            double x = from[i];
            if (! std::isfinite (x))
                from[i] = x = 0.0;
            to[i] = x;
            nonZero[0] |= x != 0.0 ? -1 : 0;
        }
    }
    return ! anyOf (nonZero);
}

// The transistor drive of each inner sample in turn: the smoothed drive advances at the first
// inner sample of each outer one, as s + (target - s) c up to rounding, and the drive is the
// value setDrive would store.
struct TransistorDrive
{
    double sd, drive, keep, targetShare, k2;
    int r;
    int innerLeft = 0; // inner samples left before the next outer sample

    double next() noexcept
    {
        if (innerLeft == 0)
        {
            innerLeft = r;
            sd = sd * keep + targetShare;
            drive = std::clamp (transistorDriveOf (sd, k2), 0.0, 2.0);
        }
        --innerLeft;
        return drive;
    }
};

// The transistor pass from the collector currents on, both channels side by side: the stages'
// output filters, the personality's dip, the 40 kHz low-pass, the even-order term and the slew
// limit. The steps that keep nothing between samples (the collector swing, the dips) run side by
// side around the filters' chains.
struct TransistorChain
{
    OutputFilterPair output;
    Pair lowpass, lowpassCoefficient, lowpassKeep, slew, step;
    DipTerms dips;

    Pair lowpassStep (Pair y) noexcept
    {
        lowpass = lowpass * lowpassKeep + y * lowpassCoefficient; // lp + (y - lp) c, up to rounding
        return lowpass;
    }

    // G consecutive samples of both channels from their 2 G collector currents (left, right per
    // sample), each step over the group before the next.
    template <Personality P, int G>
    void shape (const double (&Ic)[2 * G], double* const* ch, int first) noexcept
    {
        Pair y[G];
        for (int k = 0; k < G; ++k)
            y[k] = output.collectorSwing (Pair { Ic[2 * k], Ic[2 * k + 1] });
        for (int k = 0; k < G; ++k)
            y[k] = 0.956 * output.highPass (y[k]);
        for (int k = 0; k < G; ++k)
            y[k] = dip<P> (y[k], dips);
        for (int k = 0; k < G; ++k)
            y[k] = lowpassStep (y[k]);
        for (int k = 0; k < G; ++k)
            y[k] = evenOrder<P> (y[k]);
        for (int k = 0; k < G; ++k)
            storePair (ch, first + k, slewLimited (slew, y[k], step));
    }
};

// The base-emitter solves of G consecutive samples of both channels side by side (2 G lanes, in
// the build chosen for this processor), then their shaping in sample order.
template <Personality P, int G>
inline void transistorGroup (TransistorChain& chain, TransistorDrive& drive,
                             const BJTSolveConstants* const (&constants)[4],
                             const components::BJT_ClassA* const (&stages)[2], double* const* ch, int first) noexcept
{
    namespace lanes = components::transistor_lanes;
    double drives[2 * G], x[2 * G], Ic[2 * G];
    for (int k = 0; k < G; ++k)
    {
        const Pair d = pairOf (drive.next());
        const Pair in = loadPair (ch, first + k) * kHeadroomPad_BJT;
        std::memcpy (drives + 2 * k, &d, sizeof d);
        std::memcpy (x + 2 * k, &in, sizeof in);
    }
    if constexpr (G == 8)
        lanes::solveSixteen (constants, drives, x, Ic); // four interleaved four-lane solves
    else if constexpr (G == 4)
        lanes::solveEight (constants, drives, x, Ic);
    else if constexpr (G == 2)
        lanes::solveFour (constants, drives, x, Ic);
    else
        components::BJT_ClassA::solveLanes (stages, drives, x, Ic);
    chain.shape<P, G> (Ic, ch, first);
}

// Samples whose transistor solves run side by side (with both channels, twice as many lanes):
// eight, as four groups of four lanes whose Newton iterations interleave. Each iteration is a
// chain of dependent steps; four chains keep the processor's units busier than two.
constexpr int kGroup = 8;

// The whole pass over `total` inner samples: groups of eight, then four, two and one at the end.
template <Personality P>
inline void runTransistorPass (TransistorChain& chain, TransistorDrive& drive,
                               const BJTSolveConstants* const (&constants)[4],
                               const components::BJT_ClassA* const (&stages)[2], double* const* ch, int total) noexcept
{
    int j = 0;
    for (; j + kGroup <= total; j += kGroup)
        transistorGroup<P, kGroup> (chain, drive, constants, stages, ch, j);
    for (; j + 4 <= total; j += 4)
        transistorGroup<P, 4> (chain, drive, constants, stages, ch, j);
    for (; j + 2 <= total; j += 2)
        transistorGroup<P, 2> (chain, drive, constants, stages, ch, j);
    for (; j < total; ++j)
        transistorGroup<P, 1> (chain, drive, constants, stages, ch, j);
}

// The post pass's states (left and right side by side) and constants, in locals for the pass.
struct PostPass
{
    Pair x1, h1, fast, slow, shelf, peak;
    double sag, ramp;
    double pole, fastCoefficient, slowCoefficient, fastKeep, slowKeep, weight, shelfK;
    Sag sagTerms;
    double offset, rampStep;
    bool silent, drifting;
    Pair driftStart, driftSpan;
    Drift drift;
    double s, idle; // the drive at the end of the block, the current drawn at rest
    Pair dcSum;
    double* const* io;
    const double* const* work;
    double *outA, *outB;

    // One sample of both channels at the mix given. Nevy's shelf and the triode's sag are chosen
    // per pass; drift and the offset ramp are fixed for the block (their tests are predicted).
    template <bool withShelf, bool withSag>
    void sample (int i, double mix) noexcept
    {
        const Pair dry = loadPair (io, i);
        const Pair x = loadPair (work, i);
        dcSum += x; // each channel in sample order
        // The one-pole filters with their state's term apart, so that each state's chain is one
        // product and one sum: pole (h1 + x - x1) and s + (u - s) c, up to rounding.
        const Pair h = pole * h1 + pole * (x - x1);
        x1 = x;
        h1 = h;
        const Pair lf = x - h;
        fast = fast * fastKeep + lf * fastCoefficient;
        slow = slow * slowKeep + lf * slowCoefficient;
        Pair y = h + weight * (0.6 * fast + 0.4 * slow);

        if constexpr (withShelf)
            y = shelved (shelf, y, shelfK);

        if constexpr (withSag)
        {
            peak = sagTerms.peakOf (peak, dry);
            sag = sagTerms.gainOf (sag, peak[0], peak[1]);
            y = Sag::sagged (y, sag);
        }

        if (silent)
            ramp = std::min (1.0, ramp + rampStep);

        Pair m = pairOf (1.0);
        if (drifting)
        {
            const Pair d = drift.at (i, driftStart, driftSpan);
            y = drift.drifted (y, d);
            m = Drift::offsetScale (d);
        }
        y = withOffset (y, offset, m, ramp);

        storePair (io, i, mixed (dry, y, mix));
        currentDraw (dry[0], dry[1], s, idle, mix, outA[i], outB[i]);
    }
};
} // namespace ZANTOR_LANE_BUILD
} // namespace drive_block

template <typename T>
inline void DriveStage::runBlock (T* const* channels, int numChannels, int numSamples) noexcept
{
    if (channels == nullptr || numChannels <= 0 || numSamples <= 0 || channels[0] == nullptr || ! prepared)
        return;

    if constexpr (std::is_same_v<T, double>)
    {
        if (numChannels >= 2 && channels[1] != nullptr)
        {
            runChunks (channels[0], channels[1], numSamples);
            return;
        }

        for (int start = 0; start < numSamples; start += maxBlock)
        {
            const int n = std::min (maxBlock, numSamples - start);
            double* left = channels[0] + start;
            std::copy (left, left + n, scratchRight.begin());
            runChunks (left, scratchRight.data(), n);
        }
    }
    else
    {
        float* right = (numChannels >= 2) ? channels[1] : nullptr;
        for (int start = 0; start < numSamples; start += maxBlock)
        {
            const int n = std::min (maxBlock, numSamples - start);
            float* left = channels[0] + start;
            for (int i = 0; i < n; ++i)
                scratchLeft[(size_t) i] = (double) left[i];
            if (right != nullptr)
                for (int i = 0; i < n; ++i)
                    scratchRight[(size_t) i] = (double) right[start + i];
            else
                std::copy (scratchLeft.begin(), scratchLeft.begin() + n, scratchRight.begin());

            runChunks (scratchLeft.data(), scratchRight.data(), n);

            for (int i = 0; i < n; ++i)
                left[i] = (float) scratchLeft[(size_t) i];
            if (right != nullptr)
                for (int i = 0; i < n; ++i)
                    right[start + i] = (float) scratchRight[(size_t) i];
        }
    }
}

inline void DriveStage::runChunks (double* left, double* right, int numSamples) noexcept
{
    if (numSamples < 1 || left == nullptr || right == nullptr || ! prepared)
        return;

    if (requestedStages != activeStages)
    {
        activeStages = requestedStages;
        applyOsRateToInnerDsp();
        if (auto& os = oversamplers[(size_t) (activeStages - 1)])
            os->reset();
        if (innerOversamplerRuns())
            muteRemaining = (std::int32_t) std::ceil (0.005 * fs);
    }

    for (int start = 0; start < numSamples; start += maxBlock)
    {
        const int n = std::min (maxBlock, numSamples - start);
        if (plainForm)
            processChunkPlain (left + start, right + start, n);
        else
            processChunkBlock (left + start, right + start, n);
    }
}

inline void DriveStage::processChunkBlock (double* left, double* right, int n) noexcept
{
    using namespace drive_block;
    double* work[2] = { workBuffer.getWritePointer (0), workBuffer.getWritePointer (1) };
    double* io[2] = { left, right };

    const bool silent = copyInIsSilent (io, work, n);
    // The block's mean follows into the held DC. The post pass reads every sample and sums it on
    // the way, unless the mute is about to clear the block's start first.
    bool dcFromPass = false;
    if (silent)
    {
        holdThroughSilence (work, n);
    }
    else
    {
        juce::dsp::AudioBlock<double> block (work, 2, (size_t) n);
        const InnerBlock inner = beginNonlinearPass (block);
        if (kind == kTriode)
            triodePass (inner.ch, n, inner.r, inner.k2);
        else
            transistorPass (inner.ch, n, inner.r, inner.k1, inner.k2);
        endNonlinearPass (inner, block);

        if (muteRemaining > 0)
        {
            Pair sum {};
            for (int i = 0; i < n; ++i)
                sum += Pair { work[0][i], work[1][i] };
            updateHeldDc ({ sum[0], sum[1] }, n);
        }
        else
        {
            dcFromPass = true;
        }
    }

    muteStart (work, n);
    double sum[2];
    postPassBlock (io, work, n, silent, sum);
    if (dcFromPass)
        updateHeldDc (sum, n);
}

inline void DriveStage::triodePass (double* const* ch, int n, int r, double k2) noexcept
{
    using namespace drive_block;
    const double tanhScale = tanhScaleOf (tierGain);
    Pair lowpass { triodeLowpass[0], triodeLowpass[1] };
    Pair slew { slewMemory[0], slewMemory[1] };
    const Pair lowpassCoefficient { triodeLowpassCoefficient[0], triodeLowpassCoefficient[1] };
    const Pair step = pairOf (slewStep);
    const auto termsLeft = triodeLeft.sampleTerms(), termsRight = triodeRight.sampleTerms();

    for (int i = 0; i < n; ++i)
    {
        const double s = controls.stepDrive();
        triodeLeft.setDrive (s * k2);
        triodeRight.setDrive (s * k2);

        for (int j = i * r; j < (i + 1) * r; ++j)
        {
            const Pair y { triodeLeft.processSample (ch[0][j] * kHeadroomPad_Tube, termsLeft),
                           triodeRight.processSample (ch[1][j] * kHeadroomPad_Tube, termsRight) };
            const Pair z = triodeShaped (y, tanhScale);
            storePair (ch, j,
                       slewLimited (slew, followed (lowpass, z, lowpassCoefficient) * kHeadroomRestore_Tube, step));
        }
    }

    for (size_t c = 0; c < 2; ++c)
    {
        triodeLowpass[c] = lowpass[c];
        slewMemory[c] = slew[c];
    }
}

inline void DriveStage::transistorPass (double* const* ch, int n, int r, double k1, double k2) noexcept
{
    using namespace drive_block;
    const double keep = 1.0 - controls.driveCoefficient;
    TransistorDrive drive {
        controls.smoothedDrive, bjtLeft.getDrive(), keep, controls.driveTarget * controls.driveCoefficient, k2, r
    };

    const auto fl = bjtLeft.outputFilter(), fr = bjtRight.outputFilter();
    const Pair lowpassCoefficient { bjtLowpassCoefficient[0], bjtLowpassCoefficient[1] };
    TransistorChain chain { { { fl.Vcc, fr.Vcc },
                              { fl.lowest, fr.lowest },
                              { fl.Rc, fr.Rc },
                              { fl.Vq, fr.Vq },
                              { fl.RcOutputScale, fr.RcOutputScale },
                              { fl.pole, fr.pole },
                              { fl.x1, fr.x1 },
                              { fl.y1, fr.y1 } },
                            { bjtLowpass[0], bjtLowpass[1] },
                            lowpassCoefficient,
                            1.0 - lowpassCoefficient,
                            { slewMemory[0], slewMemory[1] },
                            pairOf (slewStep),
                            DipTerms::of (txActivitySmoothed, k1) };

    // Left and right stages, twice: the lanes of two consecutive samples.
    const BJTSolveConstants* const constants[4] = { &bjtLeft.getSolveConstants(), &bjtRight.getSolveConstants(),
                                                    &bjtLeft.getSolveConstants(), &bjtRight.getSolveConstants() };
    const components::BJT_ClassA* const stages[2] = { &bjtLeft, &bjtRight };
    const int total = n * r;
    // One loop per personality, so that no sample asks which one it is.
    switch (personality)
    {
        case Personality::SLL: runTransistorPass<Personality::SLL> (chain, drive, constants, stages, ch, total); break;
        case Personality::Nevy:
            runTransistorPass<Personality::Nevy> (chain, drive, constants, stages, ch, total);
            break;
        case Personality::APY: runTransistorPass<Personality::APY> (chain, drive, constants, stages, ch, total); break;
        default: runTransistorPass<kOtherPersonality> (chain, drive, constants, stages, ch, total); break;
    }

    controls.smoothedDrive = drive.sd;
    bjtLeft.setDrive (drive.drive);
    bjtRight.setDrive (drive.drive);
    for (int c = 0; c < 2; ++c)
    {
        auto f = c == 0 ? fl : fr;
        f.x1 = chain.output.x1[c];
        f.y1 = chain.output.y1[c];
        bjt (c).keepOutputFilterState (f);
        bjtLowpass[(size_t) c] = chain.lowpass[c];
        slewMemory[(size_t) c] = chain.slew[c];
    }
}

inline void DriveStage::postPassBlock (double* const* io, const double* const* work, int n, bool silent,
                                       double (&sum)[2]) noexcept
{
    using namespace drive_block;
    if (! silent)
        offsetRamp = 1.0;

    const auto drift = blockDrift (n);
    double heatFactor = 0.0;
    if (drift.on)
        heatFactor = Drift::heatFactorOf (driftDepth(), thermalDrift->programHeat + thermalDrift->consoleHeat,
                                          thermalDrift->warmUp);

    // The pass's state and coefficients, grouped as the algorithm names them.
    // clang-format off
    PostPass p {
        { lfX1[0], lfX1[1] }, { lfH1[0], lfH1[1] }, { envFast[0], envFast[1] }, { envSlow[0], envSlow[1] },
        { shelfState[0], shelfState[1] }, { sagPeak[0], sagPeak[1] }, sagGain, offsetRamp,
        lfPole, envFastCoefficient, envSlowCoefficient, 1.0 - envFastCoefficient, 1.0 - envSlowCoefficient,
        envelopeWeight * ageEnvelopeWeightScale, shelfCoefficient,
        { sagPeakDecay, sagRiseStep, sagFallCoefficient }, dcOffset, offsetRampStep,
        silent, drift.on, { drift.raw[0], drift.raw[1] }, Pair { drift.proj[0], drift.proj[1] } - Pair { drift.raw[0], drift.raw[1] },
        { drift.step, heatFactor },
        controls.smoothedDrive, idleCurrent(), Pair {}, io, work, drawA.data(), drawB.data()
    };
    // clang-format on

    // While the enable fade is settled the mix is the same for every sample of the block.
    const bool settled = controls.fade.isSettled (controls.enabled);
    const auto run = [&] (auto shelfTag, auto sagTag) noexcept
    {
        constexpr bool withShelf = decltype (shelfTag)::value, withSag = decltype (sagTag)::value;
        if (settled)
        {
            const double mix = controls.fade.mix;
            for (int i = 0; i < n; ++i)
                p.sample<withShelf, withSag> (i, mix);
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                updateEnableSmoother();
                p.sample<withShelf, withSag> (i, controls.fade.mix);
            }
        }
    };
    using Yes = std::true_type;
    using No = std::false_type;
    if (kind == kTriode)
        isNevy ? run (Yes {}, Yes {}) : run (No {}, Yes {});
    else
        isNevy ? run (Yes {}, No {}) : run (No {}, No {});

    for (size_t c = 0; c < 2; ++c)
    {
        lfX1[c] = p.x1[c];
        lfH1[c] = p.h1[c];
        envFast[c] = p.fast[c];
        envSlow[c] = p.slow[c];
        shelfState[c] = p.shelf[c];
        sagPeak[c] = p.peak[c];
        sum[c] = p.dcSum[c];
    }
    sagGain = p.sag;
    offsetRamp = p.ramp;
}
} // namespace zantor::modules
