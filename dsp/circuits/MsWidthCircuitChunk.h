// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/circuits/MsWidthCircuit.h"
#include "dsp/components/PairMath.h"

#include <algorithm>

namespace zantor::circuits
{
// MsWidthCircuit::process over a chunk of samples, in three steps, so that a caller can tick the
// supply between the first and the second and run the costly curve of many samples in one loop:
//   stepControls (per sample)  the smoothers, the side and the current the sample draws;
//   curves (over the chunk)    the rail factor each sample sees and its saturated side, four
//                              samples to a register in code built for AVX, two otherwise;
//   finish (over the chunk)    the noise (drawn in one batch), the DC blocker, the output pair
//                              and the correlation powers.
// Called in this order for every sample of a chunk, with the rail each sample sees filled in
// between, they give the bits process() gives sample by sample, from the same formulas
// (MsWidthCircuit's lane templates). Settings change between chunks only.
class MsWidthCircuitChunk
{
public:
    static constexpr int kMaxChunk = 64;

    struct SampleControls
    {
        double side;     // (L - R) / 2 of the input pair
        double h;        // saturation amount
        double sideGain; // smoothed side gain
        double rail;     // positive rail seen by the sample
        double nominal;  // the supply's nominal positive rail; 0 without a supply
    };

    // The controls of one sample at the stage's present mix; the current it draws is returned in
    // drawA, drawB (both 0 when it draws nothing) for a caller that runs the supply itself. The
    // rail and nominal are left at 0 for the caller to fill in.
    static SampleControls stepControls (MsWidthCircuit& c, double left, double right, double mix, double& drawA,
                                        double& drawB) noexcept
    {
        c.stepSmoothers();
        const SampleControls s { (left - right) * 0.5, c.saturationSmoothed, c.sideGainSmoothed, 0.0, 0.0 };
        drawA = drawB = 0.0;
        if (s.h > 1e-4 && mix > 0.0)
            MsWidthCircuit::drawOf (s.side, s.h, mix, drawA, drawB);
        return s;
    }

    // True when a step would leave both smoothed values exactly where they are; every later step
    // then does too, until a target changes.
    static bool smoothersSettled (const MsWidthCircuit& c) noexcept
    {
        return c.sideGainSmoothed + (c.sideGainTarget - c.sideGainSmoothed) * c.smoothingCoefficient
                   == c.sideGainSmoothed
               && c.saturationSmoothed + (c.saturationTarget - c.saturationSmoothed) * c.smoothingCoefficient
                      == c.saturationSmoothed;
    }

    // stepControls for n samples while smoothersSettled() and the mix stays put: the same controls
    // and draws, without the smoothing steps that would change nothing.
    static void stepControlsSettled (const MsWidthCircuit& c, const double* left, const double* right, int n,
                                     double mix, SampleControls* controls, double* drawA, double* drawB) noexcept
    {
        const double h = c.saturationSmoothed;
        const double sideGain = c.sideGainSmoothed;
        const bool draws = h > 1e-4 && mix > 0.0;
        for (int k = 0; k < n; ++k)
        {
            const double side = (left[k] - right[k]) * 0.5;
            controls[k] = { side, h, sideGain, 0.0, 0.0 };
            double a, b;
            MsWidthCircuit::drawOf (side, h, mix, a, b);
            drawA[k] = draws ? a : 0.0;
            drawB[k] = draws ? b : 0.0;
        }
    }

    // The curve of one sample as process() takes it: the rail factor from the sample's rail (kept
    // in the circuit), then the saturated side, 0 at h <= 1e-4.
    static double curveFor (MsWidthCircuit& c, const SampleControls& s) noexcept
    {
        if (s.nominal > 0.0)
            MsWidthCircuit::railFactorOf (s.rail, c.inverseNominalFor (s.nominal), c.railFactor, c.inverseRailFactor);
        return s.h > 1e-4 ? c.curve.of (s.side, c.railFactor, c.inverseRailFactor) : 0.0;
    }

    // curveFor of n samples in order (curves[k] from controls[k]), in loops over up to kMaxChunk
    // samples: first every sample's rail factor, then every sample's curve. No sample's curve
    // depends on another's, and while the samples of a loop see one nominal rail no rail factor
    // does either: both loops then run a group of lanes at a time. Only the last rail factor stays.
    static void curves (MsWidthCircuit& c, const SampleControls* controls, double* __restrict curves, int n) noexcept
    {
        double factors[kMaxChunk], inverseFactors[kMaxChunk];
        for (int start = 0; start < n; start += kMaxChunk)
        {
            const int count = std::min (kMaxChunk, n - start);
            const SampleControls* s = controls + start;
            const double nominal = s[0].nominal;
            bool oneNominal = nominal > 0.0;
            for (int k = 1; k < count; ++k)
                oneNominal = oneNominal && s[k].nominal == nominal;
            if (oneNominal)
            {
                railFactorsOver (s, count, c.inverseNominalFor (nominal), factors, inverseFactors);
                c.railFactor = factors[count - 1];
                c.inverseRailFactor = inverseFactors[count - 1];
            }
            else
            {
                for (int k = 0; k < count; ++k)
                {
                    if (s[k].nominal > 0.0)
                        MsWidthCircuit::railFactorOf (s[k].rail, c.inverseNominalFor (s[k].nominal), c.railFactor,
                                                      c.inverseRailFactor);
                    factors[k] = c.railFactor;
                    inverseFactors[k] = c.inverseRailFactor;
                }
            }
            curvesOver (c, s, count, factors, inverseFactors, curves + start);
        }
    }

    // The end of n samples in place (left[k], right[k] with controls[k], curves[k]): first the
    // noise of every sample that draws it (in order, so the generator and the pink filter step
    // exactly as they do sample by sample) and its sum with the curve, two samples at a time;
    // then the DC blocker, the output pair and the correlation powers sample by sample, with
    // their states in locals.
    static void finish (MsWidthCircuit& c, double* left, double* right, const SampleControls* controls,
                        const double* curves, int n) noexcept
    {
        double white[kMaxChunk], pink[kMaxChunk], shaped[kMaxChunk];
        auto st = c.out;
        const double dcCoefficient = c.dcCoefficient, correlationCoefficient = c.correlationCoefficient;
        for (int start = 0; start < n; start += kMaxChunk)
        {
            const int count = std::min (kMaxChunk, n - start);
            const SampleControls* s = controls + start;
            noiseOver (c, s, count, white, pink);
            shapedOver (c, curves + start, count, white, pink, shaped);
            for (int k = 0; k < count; ++k)
                MsWidthCircuit::outputOf (left[start + k], right[start + k], s[k].side, s[k].h, s[k].sideGain,
                                          shaped[k], st, dcCoefficient, correlationCoefficient);
        }
        c.out = st;
    }

private:
    // The lanes the rail factors and the curves run on: four samples to a register in code built
    // for AVX, two otherwise. Every lane computes what the scalar form computes.
#if defined(__AVX__)
    using CurveLanes = lanes::Quad;
#else
    using CurveLanes = pair_math::Pair;
#endif
    static constexpr int kCurveLanes = lanes::LaneTraits<CurveLanes>::count;

    // Lane l of the group starting at sample k: value (k + l), the last sample of the count
    // standing in for those past it.
    template <typename Value>
    static CurveLanes groupOf (int k, int count, Value&& value) noexcept
    {
        CurveLanes v {};
        for (int l = 0; l < kCurveLanes; ++l)
            v[l] = value (std::min (k + l, count - 1));
        return v;
    }

    // railFactorOf of count samples that see one nominal rail, a group of lanes at a time (the
    // last sample runs in the lanes past the count too).
    static void railFactorsOver (const SampleControls* s, int count, double inverseNominal, double* __restrict factors,
                                 double* __restrict inverseFactors) noexcept
    {
        for (int k = 0; k < count; k += kCurveLanes)
        {
            CurveLanes factor, inverse;
            MsWidthCircuit::railFactorOf (groupOf (k, count, [s] (int j) { return s[j].rail; }), inverseNominal, factor,
                                          inverse);
            for (int l = 0; l < kCurveLanes; ++l)
            {
                const int j = std::min (k + l, count - 1);
                factors[j] = factor[l];
                inverseFactors[j] = inverse[l];
            }
        }
    }

    // The curves of count samples a group of lanes at a time (0 at h <= 1e-4), with the curve's
    // constants in a local (the stores to curves, and the library power a group off its fast path
    // calls, could otherwise make every group reload them).
    static void curvesOver (const MsWidthCircuit& c, const SampleControls* s, int count, const double* factors,
                            const double* inverseFactors, double* __restrict curves) noexcept
    {
        const MsWidthCircuit::SatCurve curve = c.curve;
        for (int k = 0; k < count; k += kCurveLanes)
        {
            const CurveLanes y = curve.of (groupOf (k, count, [s] (int j) { return s[j].side; }),
                                           groupOf (k, count, [factors] (int j) { return factors[j]; }),
                                           groupOf (k, count, [inverseFactors] (int j) { return inverseFactors[j]; }));
            for (int l = 0; l < kCurveLanes; ++l)
            {
                const int j = std::min (k + l, count - 1);
                curves[j] = s[j].h > 1e-4 ? y[l] : 0.0;
            }
        }
    }

    // The white and pink noise of count samples (0 for a sample at h <= 1e-4, which draws none).
    static void noiseOver (MsWidthCircuit& c, const SampleControls* s, int count, double* white, double* pink) noexcept
    {
        int drawn = 0;
        for (int k = 0; k < count; ++k)
        {
            pink[k] = 0.0;
            drawn += s[k].h > 1e-4 ? 1 : 0;
        }
        if (drawn == count)
        {
            c.noise.drawMany (white, count);
            components::pinkSteps (c.pinkState, white, pink, count);
            return;
        }
        // The drawn values go to the samples that draw, in order.
        double drawnValues[kMaxChunk];
        c.noise.drawMany (drawnValues, drawn);
        for (int k = 0, j = 0; k < count; ++k)
            white[k] = s[k].h > 1e-4 ? drawnValues[j++] : 0.0;
        auto pinkLocal = c.pinkState;
        for (int k = 0; k < count; ++k)
            if (s[k].h > 1e-4)
                pink[k] = components::pinkStep (pinkLocal, white[k]);
        c.pinkState = pinkLocal;
    }

    // The noise added to count curves two at a time while the noise is on (an odd last sample in
    // both lanes); the curves themselves while it is off.
    static void shapedOver (const MsWidthCircuit& c, const double* curve, int count, const double* white,
                            const double* pink, double* __restrict shaped) noexcept
    {
        if (! c.noiseEnabled)
        {
            std::copy (curve, curve + count, shaped);
            return;
        }
        using pair_math::Pair;
        const auto noise = c.noiseSettings();
        for (int k = 0; k < count; k += 2)
        {
            const int j = std::min (k + 1, count - 1);
            const Pair sum =
                noise.added (Pair { curve[k], curve[j] }, Pair { white[k], white[j] }, Pair { pink[k], pink[j] });
            shaped[k] = sum[0];
            shaped[j] = sum[1];
        }
    }
};
} // namespace zantor::circuits
