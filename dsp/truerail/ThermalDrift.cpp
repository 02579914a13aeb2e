// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/truerail/ThermalDrift.h"

#include "dsp/components/PinkFilter.h"

#include "dsp/components/FastMath.h"

#include <algorithm>
#include <cmath>

namespace zantor::truerail
{
ThermalDrift::ThermalDrift()
{
    // Until prepare runs, the coefficients are built for the default 48 kHz rate, with an 18 s
    // time constant for heat and 50 ms for warm-up.
    heatCoefficient = components::onePoleCoefficient (1.0 / (18.0 * sampleRate));
    warmUpCoefficient = components::onePoleCoefficient (1.0 / (0.05 * sampleRate));
}

void ThermalDrift::prepare (double newSampleRate)
{
    const double rate = std::max (newSampleRate, 1000.0);
    // The clock counts samples, so it is rescaled to keep the elapsed time. 2 s is 96000 samples
    // at 48 kHz and becomes 192000 at 96 kHz.
    if (clock > 0.0 && sampleRate > 0.0)
        clock = clock * rate / sampleRate;
    sampleRate = rate;
    heatCoefficient = components::onePoleCoefficient (1.0 / (18.0 * sampleRate));
    warmUpCoefficient = components::onePoleCoefficient (1.0 / (0.05 * sampleRate));
}

std::int64_t ThermalDrift::wholeSteps (double atClock) const noexcept
{
    // Counts completed 5 s periods. At 48 kHz one period is 240000 samples, so a clock of 500000
    // gives 2.
    return static_cast<std::int64_t> (std::floor (atClock / (kStepSeconds * sampleRate)));
}

void ThermalDrift::setInstanceSeed (std::uint64_t newSeed)
{
    const auto k = wholeSteps (clock);
    // Nothing is done when the generator already sits at the present step for this seed.
    if (generatorSeeded && newSeed == seed && stepIndex == std::max<std::int64_t> (k, 0))
        return;

    seed = newSeed;
    laneState[0] = seeding::streamStart (newSeed, kTagShared);
    laneState[1] = seeding::streamStart (newSeed, kTagLeft);
    laneState[2] = seeding::streamStart (newSeed, kTagRight);
    // Pink filters and both interpolation ends restart from zero, so the replay matches a
    // generator run from construction.
    for (auto& lane : pinkState)
        lane.fill (0.0);
    leftPrevious = leftTarget = rightPrevious = rightTarget = 0.0;
    stepIndex = -1;
    generatorSeeded = true;

    // The replay starts from step -1. A clock of 12 s gives k = 2 and three generator steps, the
    // same draws advanceSamples would have taken.
    if (k >= 0)
        while (stepIndex < k)
            generatorStep();
}

void ThermalDrift::feedProgramPower (double power, int n) noexcept
{
    if (n < 1)
        return;
    const double p = std::clamp (power, 0.0, 4.0);
    // Closed form of n one-pole steps toward the clamped power: the gap to p shrinks by (1 - c)^n.
    // With n = 1 this is one ordinary step, and one call covers a whole block.
    programHeat = p - (p - programHeat) * std::pow (1.0 - heatCoefficient, static_cast<double> (n));
}

void ThermalDrift::advanceSamples (int n) noexcept
{
    if (n < 1)
        return;
    clock += static_cast<double> (n);
    // The same closed form with target 1, so warm-up rises from 0 toward 1 without passing it.
    warmUp = 1.0 - (1.0 - warmUp) * std::pow (1.0 - warmUpCoefficient, static_cast<double> (n));
    const auto k = wholeSteps (clock);
    // A long block may cross several step boundaries. Each boundary gets its own generator step,
    // so the draws do not depend on block size.
    while (stepIndex < k)
        generatorStep();
}

void ThermalDrift::generatorStep() noexcept
{
    std::array<double, 3> value {};
    for (size_t lane = 0; lane < 3; ++lane)
    {
        // Each lane draws in [-1, 1) from its own stream and keeps its own pink filter state.
        const double w = seeding::toSignedUniform (seeding::next (laneState[lane]));
        const double pink = components::pinkStep (pinkState[lane], w);
        value[lane] = 0.11 * pink;
    }

    // The old target becomes the start of the new interpolation span.
    leftPrevious = leftTarget;
    rightPrevious = rightTarget;
    // Both channels share the lane 0 term, which correlates their drift. value[1] and value[2]
    // come from the left and right lanes.
    leftTarget = components::fastTanh (2.7 * (0.7 * value[0] + 0.3 * value[1]));
    rightTarget = components::fastTanh (2.7 * (0.7 * value[0] + 0.3 * value[2]));
    ++stepIndex;
    ++generatorSteps;
}

double ThermalDrift::driftAt (Vavozuz c, double atClock) const noexcept
{
    // f is the fraction of the present 5 s period that has passed. At 48 kHz, stepIndex 2 and a
    // clock of 600000 give 2.5 - 2 = 0.5, halfway from previous to target. The clamp holds the
    // target for projections past the next step.
    const double f = std::clamp (atClock / (kStepSeconds * sampleRate) - static_cast<double> (stepIndex), 0.0, 1.0);
    // Any non-zero channel value reads the right lane.
    const bool left = isLeft (c);
    const double prev = left ? leftPrevious : rightPrevious;
    const double tgt = left ? leftTarget : rightTarget;
    return prev + (tgt - prev) * f;
}
} // namespace zantor::truerail
