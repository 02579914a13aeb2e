// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/components/FastMath.h"
#include "dsp/components/GaussianNoise.h"
#include "dsp/components/LaneOps.h"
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
//
// process() is the model sample by sample. The processor runs it over chunks of samples with
// MsWidthCircuitChunk (MsWidthCircuitChunk.h), which takes the curve, the rail factor and the
// noise from the same templates below, several samples to a register.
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

    // One sample in place; `mix` is the width module's present mix, which scales the current the
    // stage draws from the supply. `correlation` receives the running correlation of the output.
    void process (double& left, double& right, double& correlation, double mix) noexcept;
    // The same without the correlation; currentCorrelation() gives it when it is wanted.
    inline void process (double& left, double& right, double mix) noexcept;

    // The output correlation from the smoothed powers (what process writes to `correlation`).
    double currentCorrelation() const noexcept
    {
        return std::clamp (out.cross / std::sqrt (std::max (out.left * out.right, 1e-20)), -1.0, 1.0);
    }
    double saturateAsym (double side) const noexcept { return curve.of (side, railFactor, inverseRailFactor); }
    // Recomputes the curve's constants; call after writing satBias or satScale.
    void refreshSatCache() noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    double getSideGain() const noexcept { return sideGainSmoothed; }
    double getSideGainTarget() const noexcept { return sideGainTarget; }
    double getSaturationAmount() const noexcept { return saturationSmoothed; }
    double getSaturationTarget() const noexcept { return saturationTarget; }
    double getRailFactor() const noexcept { return railFactor; }
    double getNoiseLevel() const noexcept { return noiseLevel; }
    double getDcState() const noexcept { return out.dc; }

private:
    friend class MsWidthCircuitChunk;

    // The formulas of one sample, each written once on the lane type V: a double here, a pair of
    // samples in MsWidthCircuitChunk.

    // Rail factor 1 + 2 (1 - m), m = 1 + 0.05 tanh(q), q = (rail / nominal - 1) / 0.04; m = 1.05
    // beyond q = 18 and 0.95 below -18. With tanh(q) = 1 - 2 / (E + 1), E = e^(2q), the factor is
    // Q / P with P = E + 1 and Q = 0.9 P + 0.2, and both it and its reciprocal come from the one
    // division 1 / (P Q). The cases are selections, so that a pair takes them lane by lane; a NaN
    // rail gives NaN factors.
    template <typename V>
    static void railFactorOf (V rail, double inverseNominal, V& factor, V& inverseFactor) noexcept
    {
        using lane_ops::splat;
        constexpr double high = 1.0 + 2.0 * (1.0 - 1.05), low = 1.0 + 2.0 * (1.0 - 0.95);
        const V q = (rail * inverseNominal - 1.0) * 25.0;
        const auto inRange = (q >= -18.0) & (q <= 18.0);
        const V P = lane_ops::fastExpInRangeOf (2.0 * (inRange ? q : splat<V> (0.0))) + 1.0;
        const V Q = 0.9 * P + 0.2;
        const V r = 1.0 / (P * Q);
        factor = inRange ? Q * Q * r : (q > 18.0 ? splat<V> (high) : (q < -18.0 ? splat<V> (low) : q));
        inverseFactor =
            inRange ? P * P * r : (q > 18.0 ? splat<V> (1.0 / high) : (q < -18.0 ? splat<V> (1.0 / low) : q));
    }

    // The saturation curve's constants, kept by refreshSatCache, and the curve at a rail factor:
    // a = satScale x 0.032 x factor, b = max(0, (x a + satBias) x 86.9 + 1250 / 127),
    // y = (b^1.4 k / 2276 - value at zero) / (a x slope at zero), the division taken as a product
    // with the cached reciprocals and left out when a x slope at zero is not above 1e-12.
    struct SatCurve
    {
        double bias = kDefaultSatBias;
        double inputScale = kDefaultSatScale * 0.032; // a without the rail factor
        double scale = kCurveK / kCurveDivisor;       // k / 2276
        double valueAtZero = 0.0;
        double slopeBase = 0.0;        // inputScale x the slope at zero
        double inverseSlopeBase = 0.0; // its reciprocal, so that the curve needs no division

        template <typename V>
        V of (V x, V factor, V inverseFactor) const noexcept
        {
            const V a = inputScale * factor;
            const V b = lane_ops::maxOf (lane_ops::splat<V> (0.0), (x * a + bias) * kOperatingScale + kOperatingOffset);
            const V y = lane_ops::precisePow1p4Of (b) * scale - valueAtZero;
            return slopeBase * factor > 1e-12 ? y * (inverseSlopeBase * inverseFactor) : y;
        }
    };

    // The noise's settings, as the processor leaves them, and the curve a with a sample's noise
    // added: white r and its pink step mixed by pinkWeight, at the noise level, rising with the
    // side level (1 + 0.5 sqrt(min(1, 2 |a|))).
    struct NoiseSettings
    {
        double pinkWeight, level, ageScale;

        template <typename V>
        V added (V a, V r, V pink) const noexcept
        {
            using namespace lane_ops;
            return a
                   + ((1.0 - pinkWeight) * r + pinkWeight * 0.11 * pink) * level * ageScale
                         * (1.0 + 0.5 * sqrtOf (minOf (splat<V> (1.0), 2.0 * absOf (a))));
        }
    };
    NoiseSettings noiseSettings() const noexcept { return { pinkWeight, noiseLevel, ageNoiseScale }; }

    // The current drawn at mix by a sample of side level `side` at saturation amount h.
    static void drawOf (double side, double h, double mix, double& drawA, double& drawB) noexcept
    {
        const double D = 0.03 * h;
        drawA = (std::abs (side) * D + 0.04 * h) * mix;
        drawB = D * side * mix;
    }

    // The DC blocker's state and the three correlation powers.
    struct OutputStates
    {
        double dc = 0.0, left = 0.0, right = 0.0, cross = 0.0;
    };
    // The end of a sample: at h > 1e-4 the DC-blocked shaped side (from `shaped`, the curve with
    // its noise) replaces the side by h, then the output pair and the correlation powers.
    static void outputOf (double& left, double& right, double side, double h, double sideGain, double shaped,
                          OutputStates& st, double dcCoefficient, double correlationCoefficient) noexcept
    {
        const double mid = (left + right) * 0.5;
        if (h > 1e-4)
        {
            st.dc += (shaped - st.dc) * dcCoefficient;
            side = h * (shaped - st.dc) + (1.0 - h) * side;
        }
        const double l = mid + side * sideGain;
        const double r = mid - side * sideGain;
        left = l;
        right = r;
        st.left += (l * l - st.left) * correlationCoefficient;
        st.right += (r * r - st.right) * correlationCoefficient;
        st.cross += (l * r - st.cross) * correlationCoefficient;
    }

    void stepSmoothers() noexcept
    {
        sideGainSmoothed += (sideGainTarget - sideGainSmoothed) * smoothingCoefficient;
        saturationSmoothed += (saturationTarget - saturationSmoothed) * smoothingCoefficient;
    }
    // 1 / nominal, kept while the nominal rail stays the same.
    double inverseNominalFor (double nominal) noexcept
    {
        if (nominal != nominalSeen)
        {
            nominalSeen = nominal;
            inverseNominal = 1.0 / nominal;
        }
        return inverseNominal;
    }

    double sampleRate = 48000.0;
    double smoothingCoefficient = 0.0; // 5 ms
    double sideGainSmoothed = 1.0, sideGainTarget = 1.0;
    double saturationSmoothed = 0.0, saturationTarget = 0.0;

public:
    double satBias = kDefaultSatBias;   // operating point, written when the stage is seeded
    double satScale = kDefaultSatScale; // input scale, written when the stage is seeded

private:
    SatCurve curve;
    double railFactor = 1.0;
    double inverseRailFactor = 1.0;
    double nominalSeen = 0.0; // the nominal rail inverseNominal belongs to
    double inverseNominal = 0.0;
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
    OutputStates out;
};

inline void MsWidthCircuit::process (double& left, double& right, double& correlation, double mix) noexcept
{
    process (left, right, mix);
    correlation = currentCorrelation();
}

inline void MsWidthCircuit::process (double& left, double& right, double mix) noexcept
{
    // The side gain and the saturation amount follow their targets.
    stepSmoothers();
    const double h = saturationSmoothed;

    // The rail factor, while a supply is attached.
    if (railState != nullptr && railState->nominalPositive > 0.0)
        railFactorOf (railState->positiveRail, inverseNominalFor (railState->nominalPositive), railFactor,
                      inverseRailFactor);

    // Side and (in outputOf) mid.
    const double side = (left - right) * 0.5;

    // In proportion to h: the saturated side with its noise, and the stage's current draw.
    // At h <= 1e-4 the side passes clean and the noise source does not advance.
    double shaped = 0.0;
    if (h > 1e-4)
    {
        shaped = curve.of (side, railFactor, inverseRailFactor);
        const double r = noise.draw();
        const double pink = components::pinkStep (pinkState, r);
        if (noiseEnabled)
            shaped = noiseSettings().added (shaped, r, pink);
        if (railState != nullptr && mix > 0.0)
        {
            double drawA, drawB;
            drawOf (side, h, mix, drawA, drawB);
            railState->addCurrentDrawClassA (drawA, drawB);
        }
    }

    // DC blocking, the output pair and the correlation.
    outputOf (left, right, side, h, sideGainSmoothed, shaped, out, dcCoefficient, correlationCoefficient);
}
} // namespace zantor::circuits
