#pragma once

#include "dsp/components/FastMath.h"
#include "dsp/components/GaussianNoise.h"
#include "dsp/components/PinkFilter.h"
#include "dsp/oversampling/LocalOversampler.h"
#include "dsp/truerail/RailState.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zantor::circuits
{
// Mid/side width circuit modelled on an analog side amplifier.
//
// The side signal is scaled by the side gain (1 + width). In proportion to the saturation amount
// h (|width|), it is replaced by its image through an asymmetric power-law stage (a class-A
// device whose transfer grows as b^1.4 above its operating point and cuts off below it), high-
// passed at 8 Hz and given a little pink noise that rises with the side level. The stage draws
// current from the supply, and a sagging positive rail drives it harder (rail factor).
// Symbols: h the saturation amount, b the device's operating variable, k the curve constant.
class MsWidthCircuit
{
public:
    static constexpr double kCurveK = 1.46954376812848;
    static constexpr double kOperatingScale = 86.9;
    static constexpr double kOperatingOffset = 9.84251968503937; // 1250 / 127
    static constexpr double kCurveDivisor = 2276.0;
    static constexpr double kDefaultSatBias = 0.15;
    static constexpr double kDefaultSatScale = 1.0;

    MsWidthCircuit();

    void prepare (double sampleRate);
    // Clears the correlation and DC states, lets the smoothed values jump to their targets and
    // re-derives the local oversampler's stages; noise and pink states stay.
    void reset() noexcept;

    void setTargets (double sideGain, double saturationAmount) noexcept
    {
        sideGainTarget = sideGain;
        saturationTarget = saturationAmount;
    }
    void jumpToTargets() noexcept
    {
        sideGainSmoothed = sideGainTarget;
        saturationSmoothed = saturationTarget;
    }

    void process (double& left, double& right, double& correlation, double mix) noexcept;
    // The same without the correlation; currentCorrelation() gives it when it is wanted.
    inline void process (double& left, double& right, double mix) noexcept;
    // The output correlation from the smoothed powers (what process writes to `correlation`).
    double currentCorrelation() const noexcept
    {
        return std::clamp (crossPower / std::sqrt (std::max (powerLeft * powerRight, 1e-20)), -1.0, 1.0);
    }
    double saturateAsym (double side) const noexcept;
    void refreshSatCache() noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    double getSideGain() const noexcept { return sideGainSmoothed; }
    double getSideGainTarget() const noexcept { return sideGainTarget; }
    double getSaturationAmount() const noexcept { return saturationSmoothed; }
    double getSaturationTarget() const noexcept { return saturationTarget; }
    double getRailFactor() const noexcept { return railFactor; }
    double getNoiseLevel() const noexcept { return noiseLevel; }
    double getDcState() const noexcept { return dcState; }

private:
    double sampleRate = 48000.0;
    double smoothingCoefficient = 0.0; // 5 ms
    double sideGainSmoothed = 1.0, sideGainTarget = 1.0;
    double saturationSmoothed = 0.0, saturationTarget = 0.0;

public:
    double satBias = kDefaultSatBias;   // operating point, written when the stage is seeded
    double satScale = kDefaultSatScale; // input scale, written when the stage is seeded

private:
    double curveK = kCurveK;
    double valueAtZero = 0.0;
    double slopeAtZero = 0.0;
    double railFactor = 1.0;
    double dcState = 0.0;
    double dcCoefficient = 0.0; // 8 Hz

public:
    oversampling::LocalOversampler oversampler;
    components::GaussianNoise noise;

private:
    double noiseLevel = 0.0;

public:
    double ageNoiseScale = 1.0;
    std::array<double, 7> pinkState {}; // b0 .. b6
    double pinkWeight = 1.0;            // share of pink against white noise
    bool noiseEnabled = true;
    truerail::RailState* railState = nullptr;

private:
    double correlationCoefficient = 0.0; // 20 ms
    double powerLeft = 0.0, powerRight = 0.0, crossPower = 0.0;
};

inline double MsWidthCircuit::saturateAsym (double x) const noexcept
{
    const double a = satScale * 0.032 * railFactor;
    const double b = std::max (0.0, (x * a + satBias) * kOperatingScale + kOperatingOffset);
    double y = components::precisePow1p4 (b) / kCurveDivisor * curveK - valueAtZero;
    const double slope = a * slopeAtZero;
    if (slope > 1e-12)
        y /= slope;
    return y;
}

inline void MsWidthCircuit::process (double& left, double& right, double& correlation, double mix) noexcept
{
    process (left, right, mix);
    correlation = currentCorrelation();
}

inline void MsWidthCircuit::process (double& left, double& right, double mix) noexcept
{
    sideGainSmoothed += (sideGainTarget - sideGainSmoothed) * smoothingCoefficient;
    saturationSmoothed += (saturationTarget - saturationSmoothed) * smoothingCoefficient;
    const double h = saturationSmoothed;

    if (railState != nullptr && railState->nominalPositive > 0.0)
    {
        const double q = (railState->positiveRail / railState->nominalPositive - 1.0) / 0.04;
        const double m = q > 18.0 ? 1.05 : (q < -18.0 ? 0.95 : 1.0 + 0.05 * components::fastTanh (q));
        railFactor = 1.0 + 2.0 * (1.0 - m);
    }

    double side = (left - right) * 0.5;
    const double mid = (left + right) * 0.5;

    if (h > 1e-4)
    {
        double a = saturateAsym (side);

        const double r = noise.draw();
        const double pink = components::pinkStep (pinkState, r);

        if (noiseEnabled)
            a += ((1.0 - pinkWeight) * r + pinkWeight * 0.11 * pink) * noiseLevel * ageNoiseScale
                 * (1.0 + 0.5 * std::sqrt (std::min (1.0, 2.0 * std::abs (a))));

        dcState += (a - dcState) * dcCoefficient;
        const double shaped = h * (a - dcState) + (1.0 - h) * side;

        if (railState != nullptr && mix > 0.0)
        {
            const double D = 0.03 * h;
            railState->addCurrentDrawClassA ((std::abs (side) * D + 0.04 * h) * mix, D * side * mix);
        }
        side = shaped;
    }

    left = mid + side * sideGainSmoothed;
    right = mid - side * sideGainSmoothed;

    powerLeft += (left * left - powerLeft) * correlationCoefficient;
    powerRight += (right * right - powerRight) * correlationCoefficient;
    crossPower += (left * right - crossPower) * correlationCoefficient;
}
} // namespace zantor::circuits
