// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/components/FastMath.h"
#include "dsp/components/LaneOps.h"
#include "dsp/oversampling/LocalOversampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace zantor::components
{
// Transformer models: the order of the "inputtransformer-model" choices and the columns of
// kTransformerModelParams. Any other value selects the table's default column.
enum class TransformerModel : std::int32_t
{
    M1166 = 0,
    C9049 = 1,
    K1166 = 2,
    L1544 = 3,
    A2503 = 4
};

// Rows of the model table; each row holds the five models in order, then the default column.
enum TransformerParamRow : int
{
    rowEvenOrderDriveScale = 0,
    rowOutputGain,
    rowInputFieldScale,
    rowSlowCompressionWeight,
    rowReversibilitySplit,
    rowExcessLossCoefficient,
    rowCompressionDepth,
    rowOutputLevel,
    rowHfPeakQ,
    rowHfPeakGain,
    rowHfPeakFrequency,
    rowHfBandwidth,
    rowLfResonanceQ,
    rowLfResonanceGain,
    rowLfResonanceFrequency,
    rowLfCorner,
    rowC,
    rowK,
    rowAlpha,
    rowA,
    rowMs,
    rowEddyLossCoefficient,
    rowRemanenceFraction,
    rowLfCubicCoefficient,
    rowCubicCoefficient,
    rowEvenOrderCoefficient,
    kNumTransformerParamRows
};

inline constexpr int kNumTransformerModels = 5;
inline constexpr int kTransformerDefaultColumn = 5;

extern const std::array<std::array<double, 6>, kNumTransformerParamRows> kTransformerModelParams;

// One channel of an audio transformer around a Jiles-Atherton hysteresis core.
//
// Magnetics (Jiles and Atherton, 1986, explicit sub-steps): the applied field H drives the
// magnetisation M through the effective field He = H + alpha M (+ input DC, - loss field), the
// anhysteretic curve Man = Ms L(He / a) (L the Langevin function), an irreversible part pinned
// by k and a reversible fraction c. Eddy-current and excess losses subtract a field proportional
// to the rate r = dM/dt and to sqrt|r|. At low levels M relaxes toward a small remanence.
//
// Electrical wrapper: a leaky integrator turns the input (a voltage) into flux, which sets H; the
// core's M passes an even/odd shaping polynomial and the inverse integrator (the secondary's
// differentiation), then two high-pass sections, an LF resonance, an HF one-pole and an HF
// peak, and a slow level-dependent gain.
//
// State (Core): M magnetisation; Hprev field of the previous sub-step; Hp field of the previous
// inner sample; delta sweep direction; r previous clamped dM/dt; g the relaxation ramp. The states
// of the stages around the sub-steps (the flux integrator, the envelope, the secondary's and the
// output filters') are kept with their stages: InputSide, Secondary, OutputFilters.
//
// e^x, ln and tanh use the shared fast forms. A non-finite result resets the state and yields 0.
class Transformer_JA
{
public:
    enum Position : std::int32_t
    {
        inputSide = 0,
        outputSide = 1
    };

    // The working copy of one model column (plus the fixed power-average corners and scale).
    struct Params
    {
        double Ms, a, alpha, k, c;
        double lfCorner, lfResonanceFrequency, lfResonanceGain, lfResonanceQ;
        double hfBandwidth, hfPeakFrequency, hfPeakGain, hfPeakQ;
        double outputLevel, compressionDepth;
        double fastPowerCorner = 5.0, slowPowerCorner = 0.05;
        double slowCompressionWeight, inputFieldScale, outputGain, evenOrderDriveScale;
        double fixedScale = 1.0;
        double evenOrderCoefficient, cubicCoefficient, lfCubicCoefficient, remanenceFraction;
        double eddyLossCoefficient, excessLossCoefficient, reversibilitySplit;
    };

    static Params paramsForModel (TransformerModel model) noexcept;

    // The stages around the core's sub-steps, each with its states and the coefficients it runs
    // with, and each formula written once on the lane type V: a double for one core, a pair for
    // the two cores of a stereo transformer side by side (Transformer_JAPair.h). Only V members,
    // so that two cores' copies interleave into one pair copy member by member.

    // The core: the states of the sub-steps (M, Hprev, delta, r, g as above, and Hp the field of the
    // previous inner sample) and the terms they run with (refreshCoreTerms): alpha, the eddy and
    // excess loss coefficients, 1 / aE, MsE, MsE / aE, the pinning kBase before the sweep
    // direction, the reversible fraction cE and 1 - cE, the remanence level and the envelope below
    // which M relaxes toward it. Only V members, as the stages around it.
    template <typename V>
    struct Core
    {
        V M, Hprev, Hp, delta, r, g;
        V alpha, eddyLoss, excessLoss, invAE, MsE, MsOverA, kBase, cE, oneMinusCE, remanence, relaxThreshold;

        // One explicit sub-step toward field H, with the input side's field DC dcIn and envelope
        // env; returns the new M. On pairs each branch of the plain form is a select per lane.
        V subStep (V H, V dcIn, V env, double dt, double rate) noexcept;
    };

    // The input side. Outer rate: the 30 Hz follower lp30 of the input, whose square weights the
    // LF cubic term (p = 16 lp30^2), and the follower dcIn of the field's DC. Inner rate: the
    // envelope env of the inner input and the flux integrator flux, which sets H.
    template <typename V>
    struct InputSide
    {
        V lp30, dcIn, env, flux;
        V c30, cDC, fieldPerInput, envAttack, envRelease, cInt, gInt;

        // The LF cubic weight p of input x.
        V weightOf (V x) noexcept
        {
            lp30 = lp30 + (x - lp30) * c30;
            return 16.0 * lp30 * lp30;
        }
        // The field h of input x at drive drv.
        V fieldOf (V x, V drv) noexcept
        {
            const V h = fieldPerInput * x * drv;
            dcIn = dcIn + (h - dcIn) * cDC;
            return h;
        }
        // The field H of inner input u.
        V innerFieldOf (V u) noexcept
        {
            const V au = lane_ops::absOf (u);
            env = env + (au - env) * (au > env ? envAttack : envRelease);
            flux = flux + (u - flux) * cInt;
            return flux * gInt;
        }
    };

    // The secondary, at the inner rate: from the core's M and the field H, the output side's
    // high-pass around the anhysteretic part Mo (state hp), the DC follower dc, the odd-order
    // shaping 0.85 y + K y^3 (K = cubic + lfCubic p) held monotone beyond its turning point, the
    // inverse integrator (zPrev, its previous input) and the even-order term.
    template <typename V>
    struct Secondary
    {
        V hp, dc, zPrev;
        V moScale, invAE, c25, c05, cubic, lfCubic, gOut, oneMinusCInt, invCIntGInt, g0, evenGain;

        V outputOf (V H, V m, V p, bool outputSide) noexcept
        {
            const V Mo = moScale * langevinOf (H * invAE);

            V y = m;
            if (outputSide)
            {
                const V d = m - Mo;
                hp = hp + (d - hp) * c25;
                y = (d - hp) + Mo;
            }

            dc = dc + (y - dc) * c05;
            y = y - dc;

            // Below the turning point yT this is the plain polynomial, bit for bit.
            const V K = cubic + lfCubic * p;
            const V yT = turningPointOf (K);
            const V yc = lane_ops::minOf (lane_ops::maxOf (y, -yT), yT);
            const V yc3 = yc * yc * yc;
            const V z = (0.15 * H + 0.85 * y + cubic * yc3 + lfCubic * p * yc3) * gOut;

            const V w = (z - oneMinusCInt * zPrev) * invCIntGInt;
            zPrev = z;

            const V e = g0 * w;
            return w + evenGain * (1.0 + p) * (e * e);
        }
    };

    // The output filters at the outer rate: two one-pole high-passes (s1, s2), the LF resonance
    // (lfHist: x1, x2, y1, y2), the HF one-pole (sHF), the HF peak (hfHist), and the gain that
    // falls with the fast and slow powers pFast, pSlow.
    template <typename V>
    struct OutputFilters
    {
        V s1, s2, sHF, pFast, pSlow;
        std::array<V, 4> lfHist, hfHist;
        V cLF, cHF, cFast, cSlow;
        std::array<V, 5> lfBiquad, hfBiquad; // b0, b1, b2, a1, a2
        V compressionDepth, slowCompressionWeight, outputLevel, norm;

        V outputOf (V o0) noexcept
        {
            s1 = s1 + (o0 - s1) * cLF;
            const V o1 = o0 - s1;
            s2 = s2 + (o1 - s2) * cLF;
            const V o2 = o1 - s2;

            const V o3 = biquad (lfBiquad, lfHist, o2);
            sHF = sHF + (o3 - sHF) * cHF;
            const V D = biquad (hfBiquad, hfHist, sHF);

            const V D2 = D * D;
            pFast = pFast + (D2 - pFast) * cFast;
            pSlow = pSlow + (D2 - pSlow) * cSlow;

            return lane_ops::maxOf (lane_ops::splat<V> (0.0),
                                    1.0 - compressionDepth * (pFast + slowCompressionWeight * pSlow))
                   * outputLevel * D * norm;
        }

        static V biquad (const std::array<V, 5>& b, std::array<V, 4>& hist, V x) noexcept
        {
            const V y = b[0] * x + b[1] * hist[0] + b[2] * hist[1] - b[3] * hist[2] - b[4] * hist[3];
            hist[1] = hist[0];
            hist[0] = x;
            hist[3] = hist[2];
            hist[2] = y;
            return y;
        }
    };

    Transformer_JA();

    void setModel (TransformerModel model) noexcept;
    void prepare (double sampleRate, int subSteps) noexcept;
    void reset() noexcept;
    void seedFromInstance (std::uint64_t seed, std::uint32_t roleTag, std::uint32_t channel, double amount) noexcept;

    inline void setDrive (double d) noexcept;
    inline void setRailScale (double s) noexcept;
    void setMsScale (double s) noexcept
    {
        msScale = std::clamp (s, 0.9, 1.1);
        refreshCoreTerms();
    }
    void setKScale (double s) noexcept
    {
        kScale = std::clamp (s, 0.9, 1.1);
        refreshCoreTerms();
    }
    void setAScale (double s) noexcept
    {
        aScale = std::clamp (s, 0.9, 1.1);
        refreshCoreTerms();
    }
    void setCScale (double s) noexcept
    {
        cScale = std::clamp (s, 0.9, 1.1);
        refreshCoreTerms();
    }
    void setLoadingDamping (double d) noexcept;
    void setHFBandwidthScale (double s) noexcept;
    void setPosition (Position p) noexcept;

    inline double processSample (double x) noexcept;
    // Both channels of a stereo transformer in step: the same results as left.processSample (xL)
    // and right.processSample (xR), with the two sub-step chains interleaved so that they overlap.
    static inline void processSamplePair (Transformer_JA& left, Transformer_JA& right, double xL, double xR, double& yL,
                                          double& yR) noexcept;

    inline double jilesAthertonStep (double H, double dt) noexcept;
    // jilesAthertonStep with the sub-step rate 1 / dt given (the stepping loops know it exactly).
    inline double subStep (double H, double dt, double rate) noexcept;
    static inline double dAnhystereticDHe (double He, double Ms, double a) noexcept;
    static inline double langevin (double v) noexcept;
    // langevin on the lane type: a double takes langevin; each lane of a pair its value.
    template <typename V>
    static inline V langevinOf (V v) noexcept;

    // The value below which the odd-order shaping stays monotone: with K the combined cubic
    // coefficient (negative), the polynomial 0.85 y + K y^3 turns at sqrt(0.85 / (-3 K)).
    // Returns +infinity when K >= 0.
    static double cubicTurningPoint (double K) noexcept;
    template <typename V>
    static V turningPointOf (V K) noexcept;

    TransformerModel getModel() const noexcept { return model; }
    const Params& getParams() const noexcept { return params; }
    double getSampleRate() const noexcept { return fs; }
    int getSubSteps() const noexcept { return subSteps; }
    double getDrive() const noexcept { return drive; }
    double getRailScale() const noexcept { return railScale; }
    double getLoadingDamping() const noexcept { return loadingDamping; }
    double getHFBandwidthScale() const noexcept { return hfBandwidthScale; }
    double getToleranceAmount() const noexcept { return toleranceAmount; }
    double getMagnetisation() const noexcept { return core.M; }
    double getNorm() const noexcept { return filters.norm; }
    double getHfCoefficient() const noexcept { return filters.cHF; }
    double getFluxIntegratorCoefficient() const noexcept { return input.cInt; }
    // The flux integrator's state.
    double getFlux() const noexcept { return input.flux; }
    Position getPosition() const noexcept { return position; }
    bool isPrepared() const noexcept { return prepared; }

private:
    void computeCoefficients() noexcept;
    void computeInnerRateCoefficients() noexcept;
    void computeLfResonance() noexcept;
    void computeHfOnePole() noexcept;
    void clearState() noexcept;
    // The terms of the sub-step that depend only on the parameters and the scales.
    void refreshCoreTerms() noexcept;
    inline double innerStep (double u, int n, double dt, double rate, double p) noexcept;
    // innerStep in three parts: the field H of the inner sample, the sub-step field, and the
    // secondary's output from the core's M.
    inline double innerField (double u) noexcept;
    template <typename V>
    static inline V subStepField (V Hp, V H, int i, int n, double invN) noexcept;
    inline double innerOutput (double H, double m, double p) noexcept;
    // processSample in three parts: the input side up to the inner step, the inner-step
    // parameters, and the output side from the inner result.
    struct OuterStep
    {
        double h, p, drv, dt, rate, invN;
        int n;
    };
    inline OuterStep outerInput (double x) noexcept;
    inline double outerOutput (double y, double drv) noexcept;

    static void peakingBiquad (double f0, double Q, double G, double fs, std::array<double, 5>& coeffs) noexcept;

    TransformerModel model = TransformerModel::M1166;
    Params params;

    static constexpr std::array<double, 8> kToleranceSpreads {
        0.0015, 0.0015, 0.002, 0.002, 0.003, 0.0015, 0.002, 0.003
    };
    double toleranceAmount = 1.0;

    friend class Transformer_JAPair;
    Core<double> core {};
    InputSide<double> input {};
    Secondary<double> secondary {};
    OutputFilters<double> filters {};

public:
    oversampling::LocalOversampler localOversampler;

private:
    Position position = inputSide;
    double fs = 48000.0;
    int subSteps = 4;
    double drive = 1.0, railScale = 1.0, msScale = 1.0, kScale = 1.0, aScale = 1.0, cScale = 1.0;
    double loadingDamping = 1.0, hfBandwidthScale = 1.0;
    bool prepared = false;
    int innerStagesOfCoefficients = 0; // the local stage count the inner-rate coefficients belong to
    // Kept with the values they derive from, so that no sample recomputes them: the sub-step count
    // and rate of the inner step (computeInnerRateCoefficients), and the last argument of setDrive
    // (its mapping is a function of the argument alone; NaN until the first call, so that call
    // always maps). The field per unit of input, inputFieldScale / railScale, is input.fieldPerInput.
    OuterStep stepping { 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1 };
    double driveArgument = std::numeric_limits<double>::quiet_NaN();
};

//==============================================================================
namespace ja_detail
{
// The series' coefficients as products: a division by a constant costs several times a
// multiplication, and the series sit on the sub-step's dependent chain.
inline constexpr double kThird = 1.0 / 3.0;
inline constexpr double kL3 = 1.0 / 45.0, kL5 = 2.0 / 945.0, kL7 = 1.0 / 4725.0;
inline constexpr double kD2 = 1.0 / 15.0, kD4 = 2.0 / 189.0;

// The formulas of the Langevin function L(v) = 1/tanh v - 1/v and of its slope
// 1/v^2 - 1/sinh^2 v, each written once for the scalar and the lane forms below (v2 = v^2).
//
// L near zero: v/3 - v^3/45 + 2v^5/945 - v^7/4725 in Horner form.
template <typename V>
inline V langevinSeries (V v, V v2) noexcept
{
    return v * (kThird + v2 * (v2 * (kL5 - v2 * kL7) - kL3));
}

// L over one division: with e = e^2v, 1/tanh v = (e + 1) / (e - 1), so L(v) is
// (v (e + 1) - (e - 1)) / (v (e - 1)). (One division after the exponential, where tanh first and
// then the difference would take two, one after the other, on the sub-step's dependent chain.)
template <typename V>
inline V langevinOfExp (V v, V e) noexcept
{
    return (v * (e + 1.0) - (e - 1.0)) / (v * (e - 1.0));
}

// The slope near zero: 1/3 - v^2/15 + 2v^4/189.
template <typename V>
inline V slopeSeries (V v2, V msOverA) noexcept
{
    return msOverA * (kThird + v2 * (kD4 * v2 - kD2));
}

// The slope over one division, with sh = sinh v.
template <typename V>
inline V slopeOfSinh (V v2, V sh, V msOverA) noexcept
{
    const V sh2 = sh * sh;
    return msOverA * ((sh2 - v2) / (v2 * sh2));
}

// dAnhystereticDHe with v = He / a and Ms / a given.
inline double dAnhystereticOf (double v, double msOverA) noexcept
{
    const double v2 = v * v;
    if (std::abs (v) < 0.05)
        return slopeSeries (v2, msOverA);
    // Beyond |v| = 40, 1/sinh^2 v is below 1e-34 of 1/v^2 (and sinh^2 would overflow further out).
    if (std::abs (v) > 40.0)
        return msOverA / v2;
    return slopeOfSinh (v2, (fastExp (v) - fastExp (-v)) * 0.5, msOverA);
}

// dAnhystereticOf on the lane type: a double takes dAnhystereticOf; a pair the series when both
// lanes are in its range, else every case, each lane taking its own.
template <typename V>
inline V dAnhystereticOf (V v, V msOverA) noexcept
{
    if constexpr (std::is_same_v<V, double>)
        return dAnhystereticOf (v, msOverA);
    else
    {
        const V v2 = v * v;
        const V series = slopeSeries (v2, msOverA);
        const lanes::BitsOf<V> inSeries = lane_ops::absOf (v) < 0.05;
        if (lanes::allOf (inSeries))
            return series;
        const V inner = lane_ops::minOf (lane_ops::maxOf (v, lane_ops::splat<V> (-40.0)), lane_ops::splat<V> (40.0));
        const V sh = (lane_ops::fastExpInRangeOf (inner) - lane_ops::fastExpInRangeOf (-inner)) * 0.5;
        const V main = slopeOfSinh (v2, sh, msOverA);
        const V beyond = msOverA / v2;
        return inSeries ? series : (lane_ops::absOf (v) > 40.0 ? beyond : main);
    }
}
} // namespace ja_detail

inline double Transformer_JA::langevin (double v) noexcept
{
    if (std::abs (v) < 0.05)
        return ja_detail::langevinSeries (v, v * v);
    // Beyond |v| = 18, 1/tanh v is +-1 to the last bit.
    if (v > 18.0)
        return 1.0 - 1.0 / v;
    if (v < -18.0)
        return -1.0 - 1.0 / v;
    return ja_detail::langevinOfExp (v, fastExp (2.0 * v));
}

template <typename V>
inline V Transformer_JA::langevinOf (V v) noexcept
{
    if constexpr (std::is_same_v<V, double>)
        return langevin (v);
    else
    {
        // The series when every lane is in its range, else every case of langevin, each lane
        // taking its own.
        using namespace ja_detail;
        const V series = langevinSeries (v, v * v);
        const lanes::BitsOf<V> inSeries = lane_ops::absOf (v) < 0.05;
        if (lanes::allOf (inSeries))
            return series;
        const V inner = lane_ops::minOf (lane_ops::maxOf (v, lane_ops::splat<V> (-18.0)), lane_ops::splat<V> (18.0));
        const V main = langevinOfExp (v, lane_ops::fastExpInRangeOf (2.0 * inner));
        const V beyond = (v > 18.0 ? lane_ops::splat<V> (1.0) : lane_ops::splat<V> (-1.0)) - 1.0 / v;
        const auto outside = (v > 18.0) | (v < -18.0);
        return inSeries ? series : (outside ? beyond : main);
    }
}

template <typename V>
inline V Transformer_JA::turningPointOf (V K) noexcept
{
    if constexpr (std::is_same_v<V, double>)
        return cubicTurningPoint (K);
    else
        return K < 0.0 ? lane_ops::sqrtOf (0.85 / (-3.0 * K))
                       : lane_ops::splat<V> (std::numeric_limits<double>::infinity());
}

inline double Transformer_JA::dAnhystereticDHe (double He, double Ms, double a) noexcept
{
    return ja_detail::dAnhystereticOf (He / a, Ms / a);
}

inline void Transformer_JA::setDrive (double d) noexcept
{
    // The module sets the drive every sample; it changes only while the drive is smoothed.
    if (d == driveArgument)
        return;
    driveArgument = d;
    d = std::clamp (d, 0.0, 4.0);
    if (d > 1.0)
        d = std::min (4.0, d + 1.5 * (d - 1.0) * (d - 1.0));
    drive = d;
}

inline void Transformer_JA::setRailScale (double s) noexcept
{
    s = std::clamp (s, 0.5, 2.0);
    if (s == railScale)
        return;
    railScale = s;
    input.fieldPerInput = params.inputFieldScale / railScale;
}

inline double Transformer_JA::jilesAthertonStep (double H, double dt) noexcept { return subStep (H, dt, 1.0 / dt); }

inline double Transformer_JA::subStep (double H, double dt, double rate) noexcept
{
    return core.subStep (H, input.dcIn, input.env, dt, rate);
}

template <typename V>
inline V Transformer_JA::Core<V>::subStep (V H, V dcIn, V env, double dt, double rate) noexcept
{
    using lane_ops::absOf;
    const V zero = lane_ops::splat<V> (0.0), one = lane_ops::splat<V> (1.0), minusOne = lane_ops::splat<V> (-1.0);

    const V dH = H - Hprev;
    delta = absOf (dH) > 1e-20 ? (dH > 0.0 ? one : minusOne) : delta;

    // The excess-loss term's sqrt|r|: the square root itself (one instruction), which is the
    // value exp(0.5 ln|r|) stands for, exact to the last bit instead of to the fast forms' error.
    const V root = lane_ops::sqrtOf (absOf (r));
    const V sgnR = r > 0.0 ? one : (r < 0.0 ? minusOne : zero);
    const V Hl = eddyLoss * r + sgnR * excessLoss * root;

    const V He = H + 4.0 * dcIn + alpha * M - Hl;
    const V v = He * invAE;
    const V Man = MsE * langevinOf (v);
    const V dMan = ja_detail::dAnhystereticOf (v, MsOverA);

    const V kE = kBase * delta;

    V den = kE - alpha * (Man - M);
    den = absOf (den) > 1e-6 ? den : (den < 0.0 ? lane_ops::splat<V> (-1e-6) : lane_ops::splat<V> (1e-6));

    const V irr = dH * (Man - M) > 0.0 ? (Man - M) / den : zero;
    const V dMdH = oneMinusCE * irr + cE * dMan;

    r = lane_ops::clampOf (dH * rate * dMdH, lane_ops::splat<V> (-1e6), lane_ops::splat<V> (1e6));
    M = M + dt * r;

    // Below the envelope threshold M relaxes toward the remanence of its sign, faster as g ramps up.
    const auto relax = relaxThreshold > env;
    if (lane_ops::anyOf (relax))
    {
        const auto moving = relax & (absOf (M) > 1e-12);
        const V gNext = g + (1.0 - g) * dt;
        const V R = M > 0.0 ? remanence : -remanence;
        const V relaxed = R + (M - R) * lane_ops::maxOf (zero, 1.0 - 4.0 * gNext * dt);
        M = moving ? relaxed : M;
        g = moving ? gNext : (relax ? g : zero);
    }
    else
    {
        g = zero;
    }

    M = lane_ops::clampOf (M, -MsE, MsE);
    Hprev = H;
    return M;
}

inline double Transformer_JA::innerField (double u) noexcept { return input.innerFieldOf (u); }

template <typename V>
inline V Transformer_JA::subStepField (V Hp, V H, int i, int n, double invN) noexcept
{
    // With n a power of two, invN = 1 / n exactly and the product equals the quotient bit for bit.
    const V t = (H - Hp) * (double) i;
    return Hp + (invN != 0.0 ? t * invN : t / (double) n);
}

inline double Transformer_JA::innerOutput (double H, double m, double p) noexcept
{
    return secondary.outputOf (H, m, p, position == outputSide);
}

inline double Transformer_JA::innerStep (double u, int n, double dt, double rate, double p) noexcept
{
    const double H = innerField (u);
    const double invN = (n & (n - 1)) == 0 ? 1.0 / n : 0.0;

    double m = core.M;
    for (int i = 1; i <= n; ++i)
        m = subStep (subStepField (core.Hp, H, i, n, invN), dt, rate);
    core.Hp = H;

    return innerOutput (H, m, p);
}

inline Transformer_JA::OuterStep Transformer_JA::outerInput (double x) noexcept
{
    if (localOversampler.activeStages != innerStagesOfCoefficients)
        computeInnerRateCoefficients();

    OuterStep o = stepping;
    o.drv = std::max (0.01, drive);
    o.p = input.weightOf (x);
    o.h = input.fieldOf (x, o.drv);
    return o;
}

inline double Transformer_JA::outerOutput (double y, double drv) noexcept
{
    const double out = filters.outputOf (y / drv);
    if (! std::isfinite (out) || ! std::isfinite (core.M))
    {
        clearState();
        localOversampler.resetStages(); // their filters may hold the non-finite value too
        return 0.0;
    }
    return out;
}

inline double Transformer_JA::processSample (double x) noexcept
{
    const auto o = outerInput (x);
    const int n = o.n;
    const double dt = o.dt, rate = o.rate, p = o.p;
    const double y = localOversampler.process (o.h, [this, n, dt, rate, p] (double u) noexcept
                                               { return innerStep (u, n, dt, rate, p); });
    return outerOutput (y, o.drv);
}

inline void Transformer_JA::processSamplePair (Transformer_JA& L, Transformer_JA& R, double xL, double xR, double& yL,
                                               double& yR) noexcept
{
    if (L.localOversampler.isOversampling() || R.localOversampler.isOversampling())
    {
        yL = L.processSample (xL);
        yR = R.processSample (xR);
        return;
    }

    const auto oL = L.outerInput (xL);
    const auto oR = R.outerInput (xR);

    // The inner step of each core, the two sub-step chains side by side.
    const double HL = L.innerField (oL.h);
    const double HR = R.innerField (oR.h);
    double mL = L.core.M, mR = R.core.M;
    if (oL.n == oR.n && oL.dt == oR.dt && oL.invN == oR.invN)
    {
        for (int i = 1; i <= oL.n; ++i)
        {
            mL = L.subStep (subStepField (L.core.Hp, HL, i, oL.n, oL.invN), oL.dt, oL.rate);
            mR = R.subStep (subStepField (R.core.Hp, HR, i, oR.n, oR.invN), oR.dt, oR.rate);
        }
    }
    else
    {
        for (int i = 1; i <= oL.n; ++i)
            mL = L.subStep (subStepField (L.core.Hp, HL, i, oL.n, oL.invN), oL.dt, oL.rate);
        for (int i = 1; i <= oR.n; ++i)
            mR = R.subStep (subStepField (R.core.Hp, HR, i, oR.n, oR.invN), oR.dt, oR.rate);
    }
    L.core.Hp = HL;
    R.core.Hp = HR;
    const double wL = L.innerOutput (HL, mL, oL.p);
    const double wR = R.innerOutput (HR, mR, oR.p);

    yL = L.outerOutput (wL, oL.drv);
    yR = R.outerOutput (wR, oR.drv);
}
} // namespace zantor::components
