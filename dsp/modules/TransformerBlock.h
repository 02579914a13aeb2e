#pragma once

#include "dsp/modules/Transformer.h"

namespace zantor::modules
{
// Transformer::processBlockDeferred, the input transformer's block form.
template <typename T>
inline void Transformer::processBlockDeferred (T* left, T* right, int n, double* drawA, double* drawB) noexcept
{
    const bool stereo = right != nullptr;
    const bool settled = deferCurrentDraw && role == TransformerRole::Input && controls.fade.isSettled (controls.enabled)
                         && controls.driveSettled();
    if (! settled)
    {
        for (int i = 0; i < n; ++i)
        {
            double L = (double) left[i];
            double R = stereo ? (double) right[i] : L;
            processSample (L, R);
            drawA[i] = deferredDrawA;
            drawB[i] = deferredDrawB;
            left[i] = (T) L;
            if (stereo)
                right[i] = (T) R;
        }
        return;
    }

    // What processSample does before the cores, once: the drive and the rails cannot move within
    // the block (the drive has settled; the supply ticks after it).
    const double d = controls.smoothedDrive * roleDriveFactor();
    coreLeft.setDrive (d);
    coreRight.setDrive (d);
    followRails();

    const double gain = modelGain, mix = controls.fade.mix, s = controls.smoothedDrive;
    double a = 0.0, b = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double inL = (double) left[i];
        const double inR = stereo ? (double) right[i] : inL;
        double yL, yR;
        components::Transformer_JA::processSamplePair (coreLeft, coreRight, inL, inR, yL, yR);
        left[i] = (T) mixed (inL, yL, gain, mix);
        if (stereo)
            right[i] = (T) mixed (inR, yR, gain, mix);
        if (mix > 0.0)
            currentDraw (inL, inR, mix, s, a, b);
        drawA[i] = a;
        drawB[i] = b;
    }
    if (n > 0)
    {
        deferredDrawA = a;
        deferredDrawB = b;
    }
}
} // namespace zantor::modules
