// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/components/Transformer_JAPair.h"
#include "dsp/modules/Transformer.h"

#include <algorithm>
#include <cmath>

namespace zantor::modules
{
// Transformer::processBlockDeferred and processBlockUnsupplied, the stage's block forms.
template <typename T>
inline void Transformer::processBlockDeferred (T* left, T* right, int n, double* drawA, double* drawB) noexcept
{
    // Each sample's draws go to drawA and drawB. The flux sum is dropped.
    blockPass (left, right, n, drawA, drawB);
}

template <typename T>
inline double Transformer::processBlockUnsupplied (T* left, T* right, int n) noexcept
{
    // Null draw pointers mean no per-sample draws are written.
    return blockPass (left, right, n, nullptr, nullptr);
}

template <typename T>
inline double Transformer::blockPass (T* left, T* right, int n, double* drawA, double* drawB) noexcept
{
    // Nothing ticks the supply within the block: the caller ticks it after, or there is none.
    const bool settled = (deferCurrentDraw || railState == nullptr) && controls.fade.isSettled (controls.enabled)
                         && controls.driveSettled() && components::Transformer_JAPair::applies (coreLeft, coreRight);
    // The settled pass also needs a fade and drive that cannot move, and a core pair that
    // Transformer_JAPair accepts. If any condition fails, the per-sample path runs.
    return settled ? settledPass (left, right, n, drawA, drawB) : samplePass (left, right, n, drawA, drawB);
}

template <typename T>
inline double Transformer::samplePass (T* left, T* right, int n, double* drawA, double* drawB) noexcept
{
    double fluxSum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        // processSample works in double, so each sample of type T is converted there and back.
        double L = (double) left[i];
        double R = (double) right[i];
        processSample (L, R);
        fluxSum += std::abs (coreLeft.getFlux()) + std::abs (coreRight.getFlux());
        if (drawA != nullptr)
        {
            // These are the values processSample left for this sample. They are zero when the mix
            // was 0.
            drawA[i] = deferredDrawA;
            drawB[i] = deferredDrawB;
        }
        left[i] = (T) L;
        right[i] = (T) R;
    }
    return fluxSum;
}

template <typename T>
inline double Transformer::settledPass (T* left, T* right, int n, double* drawA, double* drawB) noexcept
{
    const bool deferred = drawA != nullptr;
    double fluxSum = 0.0;

    // What processSample does before the cores, once: the drive and the rails cannot move within
    // the block.
    const double d = controls.smoothedDrive * roleDriveFactor();
    // Because the drive has settled, smoothedDrive equals what stepDrive would return, so no step
    // is taken.
    coreLeft.setDrive (d);
    coreRight.setDrive (d);
    // The rails cannot move within the block, so they are followed once.
    followRails();

    const double gain = modelGain, mix = controls.fade.mix, s = controls.smoothedDrive;
    const bool output = role == TransformerRole::Output;
    // a and b carry over between samples. When the mix is 0, currentDraw is skipped and they stay
    // 0, as in processSample.
    double a = 0.0, b = 0.0;
    components::Transformer_JAPair cores (coreLeft, coreRight);
    constexpr int chunk = components::Transformer_JAPair::kChunk;
    double inLs[chunk], inRs[chunk], yLs[chunk], yRs[chunk], fluxes[chunk];
    for (int i = 0; i < n; ++i)
    {
        // Whenever j returns to 0, the next chunk of inputs is read and run through both cores at
        // once. With a chunk of 4, n = 10 gives runs of 4, 4 and 2.
        const int j = i % chunk;
        if (j == 0)
        {
            // The last chunk is shorter when n is not a multiple of the chunk.
            const int count = std::min (chunk, n - i);
            for (int k = 0; k < count; ++k)
            {
                // The inputs are copied before tail overwrites left and right in place, because
                // tail needs the dry inputs.
                inLs[k] = (double) left[i + k];
                inRs[k] = (double) right[i + k];
            }
            cores.processChunk (inLs, inRs, yLs, yRs, fluxes, count);
        }
        const double inL = inLs[j], inR = inRs[j], yL = yLs[j], yR = yRs[j];
        fluxSum += fluxes[j];

        double outL, outR;
        tail (inL, inR, yL, yR, gain, mix, output, outL, outR);
        left[i] = (T) outL;
        right[i] = (T) outR;
        if (mix > 0.0)
            currentDraw (inL, inR, mix, s, a, b);
        if (deferred)
        {
            drawA[i] = a;
            drawB[i] = b;
        }
    }
    // The pair is finished only after every chunk has been processed.
    cores.finish();
    // This leaves the last sample's draw, as processSample would when deferring or at mix 0.
    // Otherwise, or when n is 0, the earlier values stay.
    if (n > 0 && (deferCurrentDraw || mix <= 0.0))
    {
        deferredDrawA = a;
        deferredDrawB = b;
    }
    return fluxSum;
}
} // namespace zantor::modules
