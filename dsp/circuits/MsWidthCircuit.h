#pragma once

#include "dsp/components/FastMath.h"
#include "dsp/components/GaussianNoise.h"
#include "dsp/components/PairMath.h"
#include "dsp/components/PinkFilter.h"
#include "dsp/oversampling/LocalOversampler.h"
#include "dsp/truerail/RailState.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <emmintrin.h>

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

    // One sample of process() in three steps, so that a caller can tick the supply after the
    // first and run the costly curve of many samples in one tight loop before the third:
    //   stepControls  the smoothers, the rail the sample sees and the stage's current draw;
    //   curveFor      the rail factor from that rail, and the saturated side (0 at h <= 1e-4);
    //   finishSample  noise, DC blocking, the output pair and the correlation powers.
    // Called in this order for every sample (curveFor of later samples may come in between, as
    // it touches only the rail factor), they give exactly what process() gives.
    struct SampleControls
    {
        double side;     // (L - R) / 2 of the input pair
        double h;        // saturation amount
        double sideGain; // smoothed side gain
        double rail;     // positive rail seen by the sample
        double nominal;  // the supply's nominal positive rail; 0 without a supply
    };
    inline SampleControls stepControls (double left, double right, double mix) noexcept;
    // stepControls for a caller that runs the supply itself: the rail is left at 0 for the caller
    // to fill in as stepControls reads it, and the draw stepControls would add is returned in
    // drawA, drawB (both 0 when the stage draws nothing).
    inline SampleControls stepControlsDeferred (double left, double right, double mix, double& drawA, double& drawB) noexcept;
    // True when a step would leave both smoothed values exactly where they are; every later step
    // then does too, until a target changes.
    bool smoothersSettled() const noexcept
    {
        return sideGainSmoothed + (sideGainTarget - sideGainSmoothed) * smoothingCoefficient == sideGainSmoothed
               && saturationSmoothed + (saturationTarget - saturationSmoothed) * smoothingCoefficient == saturationSmoothed;
    }
    // stepControlsDeferred for n samples while smoothersSettled() and the mix stays put: the same
    // controls and draws, without the smoothing steps that would change nothing.
    inline void stepControlsSettled (const double* left, const double* right, int n, double mix, SampleControls* controls,
                                     double* drawA, double* drawB) const noexcept;
    inline double curveFor (const SampleControls& c) noexcept;
    // curveFor of n samples in order (curves[k] from controls[k]).
    static constexpr int kMaxCurveChunk = 64;
    inline void curveChunk (const SampleControls* controls, double* curves, int n) noexcept;
    inline void finishSample (double& left, double& right, const SampleControls& c, double curve) noexcept;
    // finishSample of n samples in order, in place (left[k], right[k] with controls[k], curves[k]).
    inline void finishChunk (double* left, double* right, const SampleControls* controls, const double* curves, int n) noexcept;
    // The output correlation from the smoothed powers (what process writes to `correlation`).
    double currentCorrelation() const noexcept
    {
        return std::clamp (crossPower / std::sqrt (std::max (powerLeft * powerRight, 1e-20)), -1.0, 1.0);
    }
    double saturateAsym (double side) const noexcept;
    // Recomputes the curve's constants; call after writing satBias or satScale.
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
    void updateRailFactor (double positiveRail, double nominalPositive) noexcept;
    static inline void railFactorsFor (double q, double& factor, double& inverseFactor) noexcept;
    // railFactorsFor of count samples that see one nominal rail (its reciprocal given).
    static inline void railFactorsOver (const SampleControls* c, int count, double inverseNominalRail, double* factors,
                                        double* inverseFactors) noexcept;
    // The curves of count samples (0 at h <= 1e-4) from their rail factors.
    inline void curvesOver (const SampleControls* c, int count, const double* factors, const double* inverseFactors,
                            double* curves) const noexcept;
    // The states finishSample moves, held in locals over a chunk.
    struct FinishStates
    {
        double dc, left, right, cross;
        double dcCoefficient, correlationCoefficient; // copies, which the outputs' stores cannot alias
    };
    // components::pinkStep of count white values in order, with the filter's first six states
    // held two to a register.
    inline void pinkSteps (const double* white, double* pink, int count) noexcept;
    // The curve with the sample's noise added (white r and its pink step), the value the DC
    // blocker takes; used at h > 1e-4 only.
    inline double withNoise (double curve, double r, double pink) const noexcept;
    // finishSample from that value (unused at h <= 1e-4).
    inline void finishWith (double& left, double& right, const SampleControls& c, double shaped, FinishStates& st) const noexcept;
    inline double curveWith (double x, double factor, double inverseFactor) const noexcept;

    double curveK = kCurveK;
    double curveScale = kCurveK / kCurveDivisor; // k / 2276
    double valueAtZero = 0.0;
    double slopeAtZero = 0.0;
    // satScale x 0.032 (the input scale a without the rail factor), the slope at zero times it,
    // and that product's reciprocal, so that the curve needs no division per sample.
    double inputScale = kDefaultSatScale * 0.032;
    double slopeBase = 0.0;
    double inverseSlopeBase = 0.0;
    double railFactor = 1.0;
    double inverseRailFactor = 1.0;
    double nominalSeen = 0.0;        // the nominal rail inverseNominal belongs to
    double inverseNominal = 0.0;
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
    return curveWith (x, railFactor, inverseRailFactor);
}

inline double MsWidthCircuit::curveWith (double x, double factor, double inverseFactor) const noexcept
{
    // a = satScale x 0.032 x rail factor; y = (b^1.4 k / 2276 - value at zero) / (a x slope at zero),
    // the division taken as a product with the cached reciprocals.
    const double a = inputScale * factor;
    const double b = std::max (0.0, (x * a + satBias) * kOperatingScale + kOperatingOffset);
    double y = components::precisePow1p4 (b) * curveScale - valueAtZero;
    if (slopeBase * factor > 1e-12)
        y *= inverseSlopeBase * inverseFactor;
    return y;
}

// Rail factor 1 + 2 (1 - m), m = 1 + 0.05 tanh(q), q = (rail / nominal - 1) / 0.04, with tanh(q) =
// 1 - 2 / (E + 1), E = e^(2q): the factor is Q / P with P = E + 1 and Q = 0.9 P + 0.2, and both it
// and its reciprocal come from the one division 1 / (P Q).
inline void MsWidthCircuit::updateRailFactor (double positiveRail, double nominalPositive) noexcept
{
    if (nominalPositive != nominalSeen)
    {
        nominalSeen = nominalPositive;
        inverseNominal = 1.0 / nominalPositive;
    }
    railFactorsFor ((positiveRail * inverseNominal - 1.0) * 25.0, railFactor, inverseRailFactor);
}

inline void MsWidthCircuit::railFactorsFor (double q, double& factor, double& inverseFactor) noexcept
{
    if (q > 18.0)
    {
        factor = 1.0 + 2.0 * (1.0 - 1.05);
        inverseFactor = 1.0 / factor;
    }
    else if (q < -18.0)
    {
        factor = 1.0 + 2.0 * (1.0 - 0.95);
        inverseFactor = 1.0 / factor;
    }
    else
    {
        const double P = components::fastExp (2.0 * q) + 1.0;
        const double Q = 0.9 * P + 0.2;
        const double r = 1.0 / (P * Q);
        factor = Q * Q * r;
        inverseFactor = P * P * r;
    }
}

inline void MsWidthCircuit::curveChunk (const SampleControls* controls, double* curves, int n) noexcept
{
    // curveFor sample after sample, in loops over up to kMaxCurveChunk samples: first every
    // sample's rail factor, then every sample's curve. No sample's curve depends on another's, and
    // while the samples of a chunk see one nominal rail no rail factor does either: both loops then
    // run two samples at a time. Only the last rail factor stays.
    double factors[kMaxCurveChunk], inverseFactors[kMaxCurveChunk];
    double factor = railFactor, inverseFactor = inverseRailFactor;
    for (int start = 0; start < n; start += kMaxCurveChunk)
    {
        const int count = std::min (kMaxCurveChunk, n - start);
        const SampleControls* c = controls + start;
        const double nominal = c[0].nominal;
        bool oneNominal = nominal > 0.0;
        for (int k = 1; k < count; ++k)
            oneNominal = oneNominal && c[k].nominal == nominal;
        if (oneNominal)
        {
            if (nominal != nominalSeen)
            {
                nominalSeen = nominal;
                inverseNominal = 1.0 / nominal;
            }
            railFactorsOver (c, count, inverseNominal, factors, inverseFactors);
            factor = factors[count - 1];
            inverseFactor = inverseFactors[count - 1];
        }
        else
        {
            for (int k = 0; k < count; ++k)
            {
                if (c[k].nominal > 0.0)
                {
                    if (c[k].nominal != nominalSeen)
                    {
                        nominalSeen = c[k].nominal;
                        inverseNominal = 1.0 / c[k].nominal;
                    }
                    railFactorsFor ((c[k].rail * inverseNominal - 1.0) * 25.0, factor, inverseFactor);
                }
                factors[k] = factor;
                inverseFactors[k] = inverseFactor;
            }
        }
        curvesOver (c, count, factors, inverseFactors, curves + start);
    }
    railFactor = factor;
    inverseRailFactor = inverseFactor;
}

inline void MsWidthCircuit::railFactorsOver (const SampleControls* c, int count, double inverseNominalRail, double* factors,
                                             double* inverseFactors) noexcept
{
    // railFactorsFor of two samples at a time, its cases taken as selections (an odd last sample
    // runs in both lanes).
    using components::pairs::Pair;
    using components::pairs::pairOf;
    constexpr double high = 1.0 + 2.0 * (1.0 - 1.05), low = 1.0 + 2.0 * (1.0 - 0.95);
    for (int k = 0; k < count; k += 2)
    {
        const int j = std::min (k + 1, count - 1);
        const Pair q = (Pair { c[k].rail, c[j].rail } * inverseNominalRail - 1.0) * 25.0;
        const auto inRange = (q >= -18.0) & (q <= 18.0);
        const Pair P = components::pairs::fastExpInRange (2.0 * (inRange ? q : pairOf (0.0))) + 1.0;
        const Pair Q = 0.9 * P + 0.2;
        const Pair r = 1.0 / (P * Q);
        // Beyond +-18 the constants; a NaN q gives NaN factors, as railFactorsFor does.
        const Pair factor = inRange ? Q * Q * r : (q > 18.0 ? pairOf (high) : (q < -18.0 ? pairOf (low) : q));
        const Pair inverse = inRange ? P * P * r : (q > 18.0 ? pairOf (1.0 / high) : (q < -18.0 ? pairOf (1.0 / low) : q));
        factors[k] = factor[0];
        inverseFactors[k] = inverse[0];
        if (j > k)
        {
            factors[j] = factor[1];
            inverseFactors[j] = inverse[1];
        }
    }
}

inline void MsWidthCircuit::curvesOver (const SampleControls* c, int count, const double* factors, const double* inverseFactors,
                                        double* curves) const noexcept
{
    // curveWith of two samples at a time (0 at h <= 1e-4), as selections, with the power in its
    // form for a positive normal operating variable; a pair with a zero or non-finite one (the
    // device cut off, or an input that is not finite) takes curveWith instead.
    using components::pairs::Pair;
    using components::pairs::pairOf;
    constexpr double smallestNormal = 0x1.0p-1022, largest = 0x1.fffffffffffffp+1023;
    // The constants in locals: the stores to curves could otherwise alias them.
    const Pair scale = pairOf (inputScale), bias = pairOf (satBias), powerScale = pairOf (curveScale);
    const Pair atZero = pairOf (valueAtZero), slope = pairOf (slopeBase), inverseSlope = pairOf (inverseSlopeBase);
    for (int k = 0; k < count; k += 2)
    {
        const int j = std::min (k + 1, count - 1);
        const Pair factor { factors[k], factors[j] }, inverse { inverseFactors[k], inverseFactors[j] };
        const Pair raw = (Pair { c[k].side, c[j].side } * (scale * factor) + bias) * kOperatingScale + kOperatingOffset;
        const Pair b = 0.0 < raw ? raw : pairOf (0.0); // std::max (0.0, raw)
        Pair y;
        if (__builtin_expect (_mm_movemask_pd ((__m128d) ((b >= smallestNormal) & (b <= largest))) == 3, 1))
        {
            y = components::pairs::precisePow1p4OfNormal (b) * powerScale - atZero;
            y = slope * factor > 1e-12 ? y * (inverseSlope * inverse) : y;
        }
        else
        {
            y = Pair { curveWith (c[k].side, factor[0], inverse[0]), curveWith (c[j].side, factor[1], inverse[1]) };
        }
        curves[k] = c[k].h > 1e-4 ? y[0] : 0.0;
        if (j > k)
            curves[j] = c[j].h > 1e-4 ? y[1] : 0.0;
    }
}

inline void MsWidthCircuit::process (double& left, double& right, double& correlation, double mix) noexcept
{
    process (left, right, mix);
    correlation = currentCorrelation();
}

inline void MsWidthCircuit::process (double& left, double& right, double mix) noexcept
{
    const auto c = stepControls (left, right, mix);
    finishSample (left, right, c, curveFor (c));
}

inline MsWidthCircuit::SampleControls MsWidthCircuit::stepControlsDeferred (double left, double right, double mix,
                                                                            double& drawA, double& drawB) noexcept
{
    sideGainSmoothed += (sideGainTarget - sideGainSmoothed) * smoothingCoefficient;
    saturationSmoothed += (saturationTarget - saturationSmoothed) * smoothingCoefficient;
    const SampleControls c { (left - right) * 0.5, saturationSmoothed, sideGainSmoothed, 0.0, 0.0 };
    drawA = drawB = 0.0;
    if (c.h > 1e-4 && mix > 0.0)
    {
        const double D = 0.03 * c.h;
        drawA = (std::abs (c.side) * D + 0.04 * c.h) * mix;
        drawB = D * c.side * mix;
    }
    return c;
}

inline void MsWidthCircuit::stepControlsSettled (const double* left, const double* right, int n, double mix,
                                                 SampleControls* controls, double* drawA, double* drawB) const noexcept
{
    const double h = saturationSmoothed;
    const double sideGain = sideGainSmoothed;
    const bool draws = h > 1e-4 && mix > 0.0;
    const double D = 0.03 * h;
    for (int k = 0; k < n; ++k)
    {
        const double side = (left[k] - right[k]) * 0.5;
        controls[k] = { side, h, sideGain, 0.0, 0.0 };
        drawA[k] = draws ? (std::abs (side) * D + 0.04 * h) * mix : 0.0;
        drawB[k] = draws ? D * side * mix : 0.0;
    }
}

inline MsWidthCircuit::SampleControls MsWidthCircuit::stepControls (double left, double right, double mix) noexcept
{
    double drawA, drawB;
    auto c = stepControlsDeferred (left, right, mix, drawA, drawB);
    if (railState != nullptr)
    {
        if (railState->nominalPositive > 0.0)
        {
            c.rail = railState->positiveRail;
            c.nominal = railState->nominalPositive;
        }
        if (c.h > 1e-4 && mix > 0.0)
            railState->addCurrentDrawClassA (drawA, drawB);
    }
    return c;
}

inline double MsWidthCircuit::curveFor (const SampleControls& c) noexcept
{
    if (c.nominal > 0.0)
        updateRailFactor (c.rail, c.nominal);
    return c.h > 1e-4 ? saturateAsym (c.side) : 0.0;
}

inline void MsWidthCircuit::finishSample (double& left, double& right, const SampleControls& c, double curve) noexcept
{
    double r = 0.0, pink = 0.0;
    if (c.h > 1e-4)
    {
        r = noise.draw();
        pink = components::pinkStep (pinkState, r);
    }
    FinishStates st { dcState, powerLeft, powerRight, crossPower, dcCoefficient, correlationCoefficient };
    finishWith (left, right, c, c.h > 1e-4 ? withNoise (curve, r, pink) : 0.0, st);
    dcState = st.dc;
    powerLeft = st.left;
    powerRight = st.right;
    crossPower = st.cross;
}

inline void MsWidthCircuit::finishChunk (double* left, double* right, const SampleControls* controls, const double* curves, int n) noexcept
{
    // finishSample sample after sample, in two loops: first the noise of every sample that draws
    // it (in order, so the generator and the pink filter step exactly as they do sample by
    // sample), then the rest with the DC and power states in locals.
    double white[kMaxCurveChunk], pink[kMaxCurveChunk];
    FinishStates st { dcState, powerLeft, powerRight, crossPower, dcCoefficient, correlationCoefficient };
    for (int start = 0; start < n; start += kMaxCurveChunk)
    {
        const int count = std::min (kMaxCurveChunk, n - start);
        const SampleControls* c = controls + start;
        int drawn = 0;
        for (int k = 0; k < count; ++k)
        {
            pink[k] = 0.0;
            drawn += c[k].h > 1e-4 ? 1 : 0;
        }
        if (drawn == count)
        {
            noise.drawMany (white, count);
            pinkSteps (white, pink, count);
        }
        else
        {
            // The drawn values go to the samples that draw, in order.
            double drawnValues[kMaxCurveChunk];
            noise.drawMany (drawnValues, drawn);
            for (int k = 0, j = 0; k < count; ++k)
                white[k] = c[k].h > 1e-4 ? drawnValues[j++] : 0.0;
            auto pinkLocal = pinkState;
            for (int k = 0; k < count; ++k)
                if (c[k].h > 1e-4)
                    pink[k] = components::pinkStep (pinkLocal, white[k]);
            pinkState = pinkLocal;
        }
        // The noise added to the curves two samples at a time (an odd last sample in both lanes),
        // then the states' recursions sample by sample.
        double shaped[kMaxCurveChunk];
        const double* curve = curves + start;
        if (noiseEnabled)
        {
            using components::pairs::Pair;
            const double whiteShare = 1.0 - pinkWeight, pinkShare = pinkWeight * 0.11, level = noiseLevel;
            const double age = ageNoiseScale;
            for (int k = 0; k < count; k += 2)
            {
                const int j = std::min (k + 1, count - 1);
                const Pair a { curve[k], curve[j] };
                const Pair limited = pair_math::minOf (pair_math::pairOf (1.0), 2.0 * pair_math::absOf (a)); // std::min (1.0, 2 |a|)
                const Pair root = (Pair) _mm_sqrt_pd ((__m128d) limited);
                const Pair noise = (whiteShare * Pair { white[k], white[j] } + pinkShare * Pair { pink[k], pink[j] }) * level * age
                                   * (1.0 + 0.5 * root);
                const Pair sum = a + noise;
                shaped[k] = sum[0];
                shaped[j] = sum[1];
            }
        }
        else
        {
            std::copy (curve, curve + count, shaped);
        }
        for (int k = 0; k < count; ++k)
            finishWith (left[start + k], right[start + k], c[k], shaped[k], st);
    }
    dcState = st.dc;
    powerLeft = st.left;
    powerRight = st.right;
    crossPower = st.cross;
}

inline void MsWidthCircuit::pinkSteps (const double* white, double* pink, int count) noexcept
{
    // pinkStep's operations state by state; b5's "- 0.016898 w" is the sum with -0.016898 w, the
    // same value. The sum runs b0 + b1 + ... + b6 + 0.5362 w in pinkStep's order.
    using components::pairs::Pair;
    Pair b01 { pinkState[0], pinkState[1] }, b23 { pinkState[2], pinkState[3] }, b45 { pinkState[4], pinkState[5] };
    double b6 = pinkState[6];
    const Pair c01 { 0.99886, 0.99332 }, c23 { 0.969, 0.8665 }, c45 { 0.55, -0.7616 };
    const Pair d01 { 0.0555179, 0.0750759 }, d23 { 0.153852, 0.3104856 }, d45 { 0.5329522, -0.016898 };
    for (int k = 0; k < count; ++k)
    {
        const double w = white[k];
        const Pair ww { w, w };
        b01 = c01 * b01 + d01 * ww;
        b23 = c23 * b23 + d23 * ww;
        b45 = c45 * b45 + d45 * ww;
        pink[k] = b01[0] + b01[1] + b23[0] + b23[1] + b45[0] + b45[1] + b6 + 0.5362 * w;
        b6 = 0.115926 * w;
    }
    pinkState = { b01[0], b01[1], b23[0], b23[1], b45[0], b45[1], b6 };
}

inline double MsWidthCircuit::withNoise (double curve, double r, double pink) const noexcept
{
    double a = curve;
    if (noiseEnabled)
        a += ((1.0 - pinkWeight) * r + pinkWeight * 0.11 * pink) * noiseLevel * ageNoiseScale
             * (1.0 + 0.5 * std::sqrt (std::min (1.0, 2.0 * std::abs (a))));
    return a;
}

inline void MsWidthCircuit::finishWith (double& left, double& right, const SampleControls& c, double shaped,
                                        FinishStates& st) const noexcept
{
    const double h = c.h;
    double side = c.side;
    const double mid = (left + right) * 0.5;

    if (h > 1e-4)
    {
        st.dc += (shaped - st.dc) * st.dcCoefficient;
        side = h * (shaped - st.dc) + (1.0 - h) * side;
    }

    const double l = mid + side * c.sideGain;
    const double r = mid - side * c.sideGain;
    left = l;
    right = r;

    st.left += (l * l - st.left) * st.correlationCoefficient;
    st.right += (r * r - st.right) * st.correlationCoefficient;
    st.cross += (l * r - st.cross) * st.correlationCoefficient;
}
} // namespace zantor::circuits
