// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/components/FastMath.h"
#include "dsp/modules/EnableFade.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zantor::modules
{
// What the drive stage and the transformer stage hold alike: the instance seed their components
// take their tolerances from, the drive setting (0 to 200 %) with its 30 ms one-pole smoother,
// and the enable switch with its fade (20 ms on and off, 1.5 ms into a dip held 10 ms).
struct StageControls
{
    std::uint64_t instanceSeed = 0;
    double toleranceAmount = 1.0;
    bool seeded = false;

    double drivePercent = 100.0;
    double driveTarget = 1.0;      // drivePercent / 100
    double smoothedDrive = 1.0;    // follows driveTarget
    double driveCoefficient = 0.0; // per sample; 0 until prepared

    bool enabled = true;
    EnableFade fade;

    // The smoother's coefficient and the fade's steps and hold at the stage's rate (at least 1 kHz).
    void prepare (double sampleRate) noexcept
    {
        driveCoefficient = components::onePoleCoefficient (1.0 / (0.03 * sampleRate));
        fade.step = stepOver (0.02, sampleRate);
        fade.fastStep = stepOver (0.0015, sampleRate);
        fade.holdLength = static_cast<int> (std::ceil (0.01 * sampleRate));
    }

    // The drive at its target, the fade at rest on the enable state.
    void reset() noexcept
    {
        smoothedDrive = driveTarget;
        fade.reset (enabled);
    }

    void seed (std::uint64_t seed, double amount) noexcept
    {
        instanceSeed = seed;
        toleranceAmount = amount;
        seeded = true;
    }

    // A NaN setting is ignored.
    void setDrivePercent (double percent) noexcept
    {
        if (std::isnan (percent))
            return;
        drivePercent = std::clamp (percent, 0.0, 200.0);
        driveTarget = drivePercent * 0.01;
    }

    // One step of the drive smoother; gives the new smoothed drive.
    double stepDrive() noexcept
    {
        smoothedDrive += (driveTarget - smoothedDrive) * driveCoefficient;
        return smoothedDrive;
    }

    // True when a step would leave the smoothed drive exactly where it is; every later step then
    // does too, until the target changes.
    bool driveSettled() const noexcept
    {
        return smoothedDrive + (driveTarget - smoothedDrive) * driveCoefficient == smoothedDrive;
    }

    // A linear ramp's step per sample over `seconds`: the whole way at once when that is a sample
    // or less.
    static double stepOver (double seconds, double sampleRate) noexcept
    {
        const double samples = seconds * sampleRate;
        return samples <= 1.0 ? 1.0 : 1.0 / samples;
    }
};
} // namespace zantor::modules
