// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/modules/Width.h"

namespace zantor::modules
{
Width::Width()
{
    circuit.refreshSatCache();
    prepare (48000.0);
}

void Width::prepare (double newSampleRate)
{
    sampleRate = std::max (newSampleRate, 1000.0);
    const double fs = sampleRate;

    // The target (possibly changed while the stage was not running) becomes the applied width,
    // and the circuit receives it before its smoothed values jump to their targets.
    widthTarget = std::clamp (widthTarget, -100.0, 100.0);
    widthSmoothed = widthApplied = widthTarget;
    applyToCircuit (widthTarget);
    circuit.prepare (fs);

    mixStep = 0.02 * fs > 1.0 ? 1.0 / (0.02 * fs) : 1.0;
    holdLength = static_cast<int> (std::ceil (0.003 * fs));
    widthCoefficient = components::onePoleCoefficient (1.0 / (0.005 * fs));

    lastCorrelation = 1.0;
    ledCorrelation = 1.0;
    correlationFromCircuit = ledsFromCircuit = false;
    mix = enabled ? 1.0 : 0.0;
}

void Width::reset() noexcept
{
    circuit.reset();
    lastCorrelation = 1.0;
    ledCorrelation = 1.0;
    correlationFromCircuit = ledsFromCircuit = false;
    mix = enabled ? 1.0 : 0.0;
}

void Width::setWidthPct (double percent) noexcept
{
    if (! std::isfinite (percent))
        return;
    widthTarget = std::clamp (percent, -100.0, 100.0);
    if (widthCoefficient == 0.0)
    {
        widthSmoothed = widthApplied = widthTarget;
        applyToCircuit (widthTarget);
    }
}

void Width::setNoiseEnabled (bool on) noexcept
{
    if (on == circuit.noiseEnabled)
        return;
    circuit.noiseEnabled = on;
    holdCounter = std::max (holdCounter, holdLength);
}
} // namespace zantor::modules
