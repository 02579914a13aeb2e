// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/circuits/MsWidthCircuitChunk.h"
#include "dsp/modules/Width.h"

#include <algorithm>
#include <array>

namespace zantor::modules
{
// Width::processSample over a chunk of up to kChunk samples, for a caller that runs the supply
// itself between the stage's controls and its curve: for a chunk, controls() once (the stage's
// current draws come back to the caller instead of going to the supply), then railsSeen() with
// the positive rail each sample saw before its supply tick, curves() and finish(). Sample for
// sample the result is exactly that of processSample. Settings change between chunks only (the
// noise switch is read when a sample is finished). The object holds the chunk in flight; the
// stage's own state stays in the Width.
class WidthChunk
{
public:
    static constexpr int kChunk = circuits::MsWidthCircuitChunk::kMaxChunk;

    explicit WidthChunk (Width& stage) noexcept : w (stage) {}

    // The controls of samples 0 .. n - 1 (n <= kChunk): the width and circuit smoothers, the side,
    // the current each sample draws at the present mix (drawA, drawB; 0 when it draws nothing) and
    // the mix. While the smoothers and the mix have settled (a step would leave them exactly as
    // they are), their steps are left out.
    void controls (const double* left, const double* right, int n, double* drawA, double* drawB) noexcept
    {
        using Circuit = circuits::MsWidthCircuitChunk;
        const bool settled =
            w.holdCounter <= 0 && w.mix == (w.enabled ? 1.0 : 0.0)
            && w.widthSmoothed + (w.widthTarget - w.widthSmoothed) * w.widthCoefficient == w.widthSmoothed
            && std::abs (w.widthSmoothed - w.widthApplied) < 0.1 && Circuit::smoothersSettled (w.circuit);
        if (settled)
        {
            Circuit::stepControlsSettled (w.circuit, left, right, n, w.mix, sampleControls.data(), drawA, drawB);
            std::fill (mixes.begin(), mixes.begin() + n, w.mix);
            return;
        }
        for (int k = 0; k < n; ++k)
        {
            w.stepSmoothers();
            sampleControls[(size_t) k] =
                Circuit::stepControls (w.circuit, left[k], right[k], w.mix, drawA[k], drawB[k]);
            w.stepMix();
            mixes[(size_t) k] = w.mix;
        }
    }

    // rails[k]: the positive rail sample k sees, with the supply's nominal positive rail (a nominal
    // rail that is not positive counts as no supply).
    void railsSeen (const double* rails, double nominal, int n) noexcept
    {
        const bool supplied = nominal > 0.0;
        for (int k = 0; k < n; ++k)
        {
            sampleControls[(size_t) k].rail = supplied ? rails[k] : 0.0;
            sampleControls[(size_t) k].nominal = supplied ? nominal : 0.0;
        }
    }

    void curves (int n) noexcept
    {
        circuits::MsWidthCircuitChunk::curves (w.circuit, sampleControls.data(), curveValues.data(), n);
    }

    // The stage's output of samples 0 .. n - 1 in place, from their input pairs.
    void finish (double* left, double* right, int n) noexcept
    {
        if (n <= 0)
            return;
        double dryL[kChunk], dryR[kChunk];
        std::copy (left, left + n, dryL);
        std::copy (right, right + n, dryR);
        circuits::MsWidthCircuitChunk::finish (w.circuit, left, right, sampleControls.data(), curveValues.data(), n);
        w.correlationFromCircuit = w.ledsFromCircuit = true;
        for (int k = 0; k < n; ++k)
        {
            left[k] = Width::mixed (dryL[k], left[k], mixes[(size_t) k]);
            right[k] = Width::mixed (dryR[k], right[k], mixes[(size_t) k]);
        }
    }

private:
    Width& w;
    std::array<circuits::MsWidthCircuitChunk::SampleControls, kChunk> sampleControls;
    std::array<double, kChunk> curveValues;
    std::array<double, kChunk> mixes;
};
} // namespace zantor::modules
