// SPDX-License-Identifier: GPL-3.0-or-later
// The drive stage's plain form: a chunk sample by sample, in the order of the algorithm. The
// per-sample steps that the block form (DriveStageBlock.h) shares are called from
// DriveStageSteps.h, one double at a time; the block form runs them with both channels side by
// side, the transistor solves in lanes and the one-pole filters' products regrouped.
// tests/unit/dsp/modules/DriveStageFormsTest.cpp holds the two within rounding.
#include "dsp/modules/DriveStage.h"

#include <algorithm>
#include <cmath>

namespace zantor::modules
{
namespace steps = drive_steps;

void DriveStage::processChunkPlain (double* left, double* right, int n) noexcept
{
    double* const io[2] = { left, right };
    double* const work[2] = { workBuffer.getWritePointer (0), workBuffer.getWritePointer (1) };

    // The input into the work buffer; a non-finite sample is taken as 0 so that no state is
    // poisoned.
    bool silent = true;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
        {
            if (! std::isfinite (io[c][i]))
                io[c][i] = 0.0;
            work[c][i] = io[c][i];
            silent = silent && io[c][i] == 0.0;
        }

    if (silent)
        holdThroughSilence (work, n);
    else
        nonlinearPassPlain (work, n);
    muteStart (work, n);
    postPassPlain (io, work, n, silent);
}

void DriveStage::nonlinearPassPlain (double* const* work, int n) noexcept
{
    juce::dsp::AudioBlock<double> block (work, 2, (size_t) n);
    const InnerBlock inner = beginNonlinearPass (block);
    const auto dips = steps::DipTerms::of (txActivitySmoothed, inner.k1);

    for (int i = 0; i < n; ++i)
    {
        const double s = controls.stepDrive();
        for (int c = 0; c < 2; ++c)
        {
            if (kind == kTriode)
                triode (c).setDrive (s * inner.k2);
            else
                bjt (c).setDrive (steps::transistorDriveOf (s, inner.k2));
        }

        for (int j = i * inner.r; j < (i + 1) * inner.r; ++j)
            for (int c = 0; c < 2; ++c)
            {
                double& x = inner.ch[c][j];
                x = slewLimit (c, kind == kTriode ? triodeSample (c, x) : transistorSample (c, x, dips));
            }
    }
    endNonlinearPass (inner, block);

    double sum[2] = { 0.0, 0.0 };
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            sum[c] += work[c][i];
    updateHeldDc (sum, n);
}

// The triode through its headroom pad, a tanh that the tier gain scales, the 50 kHz low-pass and
// the headroom restore.
double DriveStage::triodeSample (int c, double x) noexcept
{
    const double z =
        steps::triodeShaped (triode (c).processSample (x * kHeadroomPad_Tube), steps::tanhScaleOf (tierGain));
    return steps::followed (triodeLowpass[(size_t) c], z, triodeLowpassCoefficient[(size_t) c]) * kHeadroomRestore_Tube;
}

// The transistor through its headroom pad, the personality's low-level dip, the 40 kHz low-pass,
// the headroom restore and the personality's even-order term.
double DriveStage::transistorSample (int c, double x, const drive_steps::DipTerms& dips) noexcept
{
    const double y = steps::dipFor (personality, 0.956 * bjt (c).processSample (x * kHeadroomPad_BJT), dips);
    return steps::evenOrderFor (personality,
                                steps::followed (bjtLowpass[(size_t) c], y, bjtLowpassCoefficient[(size_t) c]));
}

// The soft slew limit.
double DriveStage::slewLimit (int c, double u) noexcept
{
    return steps::slewLimited (slewMemory[(size_t) c], u, slewStep);
}

// The LF pole's high-pass, with the envelope of what it removed added back (the low end that
// follows the programme), then Nevy's 200 Hz shelf.
double DriveStage::lowFrequencyShift (int c, double x) noexcept
{
    const auto k = (size_t) c;
    const double h = lfPole * (lfH1[k] + x - lfX1[k]);
    lfX1[k] = x;
    lfH1[k] = h;
    const double lf = x - h;
    const double fast = steps::followed (envFast[k], lf, envFastCoefficient);
    const double slow = steps::followed (envSlow[k], lf, envSlowCoefficient);
    const double y = h + envelopeWeight * ageEnvelopeWeightScale * (0.6 * fast + 0.4 * slow);
    return isNevy ? steps::shelved (shelfState[k], y, shelfCoefficient) : y;
}

// Per sample: the LF shift, the triode's sag, the thermal drift, the DC offset, the enable mix
// with the dry input and the current draw.
void DriveStage::postPassPlain (double* const* io, const double* const* work, int n, bool silent) noexcept
{
    const BlockDrift drift = blockDrift (n);
    steps::Drift driftTerms { drift.step, 0.0 };
    if (drift.on)
        driftTerms.heatFactor =
            steps::Drift::heatFactorOf (driftDepth(), thermalDrift->programHeat + thermalDrift->consoleHeat,
                                        thermalDrift->warmUp);
    const steps::Sag sag { sagPeakDecay, sagRiseStep, sagFallCoefficient };
    const double s = controls.smoothedDrive; // the drive at the end of the block
    const double idle = idleCurrent();
    if (! silent)
        offsetRamp = 1.0;

    for (int i = 0; i < n; ++i)
    {
        const double dry[2] = { io[0][i], io[1][i] };
        double y[2] = { lowFrequencyShift (0, work[0][i]), lowFrequencyShift (1, work[1][i]) };

        if (kind == kTriode)
        {
            // One sag gain for both channels: it rises while either channel's input peak is up.
            for (size_t c = 0; c < 2; ++c)
                sagPeak[c] = sag.peakOf (sagPeak[c], dry[c]);
            sagGain = sag.gainOf (sagGain, sagPeak[0], sagPeak[1]);
            for (double& v : y)
                v = steps::Sag::sagged (v, sagGain);
        }

        if (silent)
            offsetRamp = std::min (1.0, offsetRamp + offsetRampStep);

        updateEnableSmoother();
        const double mix = controls.fade.mix;
        for (int c = 0; c < 2; ++c)
        {
            double m = 1.0;
            if (drift.on)
            {
                const double d = driftTerms.at (i, drift.raw[c], drift.proj[c] - drift.raw[c]);
                y[c] = driftTerms.drifted (y[c], d);
                m = steps::Drift::offsetScale (d);
            }
            io[c][i] = steps::mixed (dry[c], steps::withOffset (y[c], dcOffset, m, offsetRamp), mix);
        }
        steps::currentDraw (dry[0], dry[1], s, idle, mix, drawA[(size_t) i], drawB[(size_t) i]);
    }
}
} // namespace zantor::modules
