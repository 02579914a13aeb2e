// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/circuits/MsWidthCircuit.h"

namespace zantor::modules
{
// The width stage as the processor holds it: smooths the width setting (percent, -100..100)
// and hands it to the mid/side circuit, crossfades the stage in and out with its enable switch
// (20 ms), dips to dry for 3 ms around a noise toggle, and turns the output correlation into
// nine LED levels (0, 22.5, ..., 180 degrees of phase angle).
class Width
{
public:
    static constexpr int kNumLeds = 9;

    Width();

    void prepare (double sampleRate);
    void reset() noexcept;

    void setWidthPct (double percent) noexcept;
    void setEnabled (bool on) noexcept { enabled = on; }
    // A change sets the circuit's noise switch and holds the stage on the dry signal for the
    // hold length, so the noise never switches under the signal.
    void setNoiseEnabled (bool on) noexcept;

    // Sets the correlation the LED levels are read from (processSample does so every sample).
    void updateLeds (double correlation) noexcept
    {
        ledCorrelation = correlation;
        ledsFromCircuit = false;
    }
    // One oversampled sample of the stage in place. The processor runs it over chunks of samples
    // with WidthChunk (WidthChunk.h).
    inline void processSample (double& left, double& right) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    double getWidthTarget() const noexcept { return widthTarget; }
    double getWidthSmoothed() const noexcept { return widthSmoothed; }
    double getWidthApplied() const noexcept { return widthApplied; }
    double getLastCorrelation() const noexcept
    {
        return correlationFromCircuit ? circuit.currentCorrelation() : lastCorrelation;
    }
    // The LED levels are computed when read, from the last correlation.
    double getLed (int i) const noexcept;
    bool isEnabled() const noexcept { return enabled; }
    double getMix() const noexcept { return mix; }
    double getMixStep() const noexcept { return mixStep; }

    circuits::MsWidthCircuit circuit;

private:
    friend class WidthChunk;

    void applyToCircuit (double percent) noexcept;
    // The dry and the processed value at the mix m.
    static double mixed (double dry, double processed, double m) noexcept { return dry * (1.0 - m) + processed * m; }
    inline void stepSmoothers() noexcept;
    inline void stepMix() noexcept;

    double sampleRate = 48000.0;
    double widthTarget = 0.0, widthSmoothed = 0.0, widthApplied = 0.0;
    double widthCoefficient = 0.0; // 5 ms; 0 until prepared
    double lastCorrelation = 1.0;
    double ledCorrelation = 1.0;
    // After a processed sample the correlation and the LEDs are read from the circuit's powers.
    bool correlationFromCircuit = false, ledsFromCircuit = false;
    bool enabled = true;
    double mix = 1.0;
    double mixStep = 1.0;

public:
    int holdLength = 0;
    int holdCounter = 0;
};

inline void Width::applyToCircuit (double percent) noexcept
{
    const double f = std::clamp (percent / 100.0, -1.0, 1.0);
    circuit.setTargets (1.0 + f, std::abs (f));
}

inline void Width::processSample (double& left, double& right) noexcept
{
    // The smoothed width, applied to the circuit when it has moved by 0.1 %.
    stepSmoothers();

    // The circuit at the present mix (the current it draws scales with it).
    const double dryL = left, dryR = right;
    circuit.process (left, right, mix);
    correlationFromCircuit = ledsFromCircuit = true;

    // The mix moves toward its target, and mixes the dry pair with the processed one.
    stepMix();
    left = mixed (dryL, left, mix);
    right = mixed (dryR, right, mix);
}

inline void Width::stepSmoothers() noexcept
{
    widthSmoothed += (widthTarget - widthSmoothed) * widthCoefficient;
    if (std::abs (widthSmoothed - widthApplied) >= 0.1)
    {
        widthApplied = widthSmoothed;
        applyToCircuit (widthSmoothed);
    }
}

inline void Width::stepMix() noexcept
{
    double mixTarget;
    if (holdCounter > 0)
    {
        --holdCounter;
        mixTarget = 0.0;
    }
    else
    {
        mixTarget = enabled ? 1.0 : 0.0;
    }
    if (mix < mixTarget)
        mix = std::min (mixTarget, mix + mixStep);
    else if (mix > mixTarget)
        mix = std::max (mixTarget, mix - mixStep);
}

inline double Width::getLed (int index) const noexcept
{
    const int i = std::clamp (index, 0, kNumLeds - 1);
    const double c = ledsFromCircuit ? circuit.currentCorrelation() : ledCorrelation;
    const double angle = std::acos (std::clamp (c, -1.0, 1.0)) * 57.29577951308232;
    return std::clamp (1.0 - std::abs (angle - 22.5 * i) / 22.5, 0.0, 1.0);
}
} // namespace zantor::modules
