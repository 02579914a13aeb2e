// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/circuits/MsWidthCircuit.h"

namespace zantor::circuits
{
namespace
{}

MsWidthCircuit::MsWidthCircuit() { refreshSatCache(); }

void MsWidthCircuit::refreshSatCache() noexcept
{
    curve.bias = satBias;
    curve.scale = kCurveK / kCurveDivisor;
    const double b0 = std::max (0.0, satBias * kOperatingScale + kOperatingOffset);
    // The same power and scale as the per-sample curve, so that the curve is exactly 0 at zero input.
    curve.valueAtZero = components::precisePow1p4 (b0) * curve.scale;
    const double slopeAtZero = std::pow (b0, 0.4) * (1.4 * kOperatingScale) / kCurveDivisor * kCurveK;
    curve.inputScale = satScale * 0.032;
    curve.slopeBase = curve.inputScale * slopeAtZero;
    curve.inverseSlopeBase = curve.slopeBase > 0.0 ? 1.0 / curve.slopeBase : 0.0;
}

void MsWidthCircuit::prepare (double newSampleRate)
{
    sampleRate = std::max (newSampleRate, 1000.0);
    const double fs = sampleRate;
    correlationCoefficient = components::onePoleCoefficient (1.0 / (0.02 * fs));
    smoothingCoefficient = components::onePoleCoefficient (1.0 / (0.005 * fs));
    dcCoefficient = components::onePoleCoefficient (juce::MathConstants<double>::twoPi * 8.0 / fs);
    noiseLevel = std::sqrt (fs * 0.5 / 24000.0) * 1e-6 * 1.7320508075688772;
    // Creates the stages on the first call only; later calls reset them and derive the active
    // stage count from the requested one.
    oversampler.prepare (fs);
    out = {};
    jumpToTargets();
}

void MsWidthCircuit::reset() noexcept
{
    out = {};
    jumpToTargets();
    oversampler.activeStages = std::clamp (oversampler.requestedStages, 0, oversampling::LocalOversampler::kMaxStages);
    oversampler.resetStages();
}
} // namespace zantor::circuits
