#pragma once

#include "dsp/components/FastMath.h"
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
// State: M magnetisation; Hprev field of the previous sub-step; Hp field of the previous inner
// sample; delta sweep direction; r previous clamped dM/dt; fluxState the flux integrator; zPrev
// the previous shaped output (for the inverse integrator); env envelope of the inner input;
// g the relaxation ramp.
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

    Transformer_JA();

    void setModel (TransformerModel model) noexcept;
    void prepare (double sampleRate, int subSteps) noexcept;
    void reset() noexcept;
    void seedFromInstance (std::uint64_t seed, std::uint32_t roleTag, std::uint32_t channel, double amount) noexcept;

    inline void setDrive (double d) noexcept;
    inline void setRailScale (double s) noexcept;
    void setMsScale (double s) noexcept { msScale = std::clamp (s, 0.9, 1.1); refreshCoreTerms(); }
    void setKScale (double s) noexcept { kScale = std::clamp (s, 0.9, 1.1); refreshCoreTerms(); }
    void setAScale (double s) noexcept { aScale = std::clamp (s, 0.9, 1.1); refreshCoreTerms(); }
    void setCScale (double s) noexcept { cScale = std::clamp (s, 0.9, 1.1); refreshCoreTerms(); }
    void setLoadingDamping (double d) noexcept;
    void setHFBandwidthScale (double s) noexcept;
    void setPosition (Position p) noexcept;

    inline double processSample (double x) noexcept;
    // Both channels of a stereo transformer in step: the same results as left.processSample (xL)
    // and right.processSample (xR), with the two sub-step chains interleaved so that they overlap.
    static inline void processSamplePair (Transformer_JA& left, Transformer_JA& right, double xL, double xR,
                                          double& yL, double& yR) noexcept;

    inline double jilesAthertonStep (double H, double dt) noexcept;
    // jilesAthertonStep with the sub-step rate 1 / dt given (the stepping loops know it exactly).
    inline double subStep (double H, double dt, double rate) noexcept;
    static inline double dAnhystereticDHe (double He, double Ms, double a) noexcept;
    static inline double langevin (double v) noexcept;

    // The value below which the odd-order shaping stays monotone: with K the combined cubic
    // coefficient (negative), the polynomial 0.85 y + K y^3 turns at sqrt(0.85 / (-3 K)).
    // Returns +infinity when K >= 0.
    static double cubicTurningPoint (double K) noexcept;

    TransformerModel getModel() const noexcept { return model; }
    const Params& getParams() const noexcept { return params; }
    double getSampleRate() const noexcept { return fs; }
    int getSubSteps() const noexcept { return subSteps; }
    double getDrive() const noexcept { return drive; }
    double getRailScale() const noexcept { return railScale; }
    double getLoadingDamping() const noexcept { return loadingDamping; }
    double getHFBandwidthScale() const noexcept { return hfBandwidthScale; }
    double getToleranceAmount() const noexcept { return toleranceAmount; }
    double getMagnetisation() const noexcept { return M; }
    double getNorm() const noexcept { return norm; }
    double getHfCoefficient() const noexcept { return cHF; }
    double getFluxIntegratorCoefficient() const noexcept { return cInt; }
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
    static inline double subStepField (double Hp, double H, int i, int n, double invN) noexcept;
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

    static constexpr std::array<double, 8> kToleranceSpreads { 0.0015, 0.0015, 0.002, 0.002, 0.003, 0.0015, 0.002, 0.003 };
    double toleranceAmount = 1.0;

    double M = 0.0, Hprev = 0.0, Hp = 0.0, delta = 1.0;
    double norm = 1.0;
    double r = 0.0, dcIn = 0.0, cDC = 0.0, s1 = 0.0, s2 = 0.0, sHF = 0.0, lp30 = 0.0;
    double gOut = 8.0, g0 = 1.0;

public:
    double fluxState = 0.0; // the flux integrator; the processor reads it on the output transformer

private:
    double zPrev = 0.0, cInt = 0.0, gInt = 1.0, dc = 0.0, c05 = 0.0, hp = 0.0, c25 = 0.0;

public:
    oversampling::LocalOversampler localOversampler;

private:
    Position position = inputSide;
    std::array<double, 4> lfHist {}, hfHist {}; // x1, x2, y1, y2
    double pFast = 0.0, cFast = 0.0, pSlow = 0.0, cSlow = 0.0;
    double fs = 48000.0;
    int subSteps = 4;
    double drive = 1.0, railScale = 1.0, msScale = 1.0, kScale = 1.0, aScale = 1.0, cScale = 1.0;
    double loadingDamping = 1.0, hfBandwidthScale = 1.0;
    double cLF = 0.0, cHF = 1.0;
    // Cached core terms (refreshCoreTerms): MsE = Ms msScale, aE = a aScale and 1 / aE, MsE / aE, the
    // pinning k / split kScale before the sweep direction, the reversible fraction cE and 1 - cE,
    // and the remanence level.
    double MsE = 1.0, aE = 1.0, invAE = 1.0, MsOverA = 1.0, kBase = 0.0, cE = 0.0, oneMinusCE = 1.0, remanence = 0.0;
    // The inverse integrator's constants: 1 - cInt and 1 / (cInt gInt).
    double oneMinusCInt = 1.0, invCIntGInt = 1.0;
    std::array<double, 5> lfBiquad { 1.0, 0.0, 0.0, 0.0, 0.0 }; // b0, b1, b2, a1, a2
    std::array<double, 5> hfBiquad { 1.0, 0.0, 0.0, 0.0, 0.0 };
    double c30 = 0.0, env = 0.0, envAttack = 0.0, envRelease = 0.0, relaxThreshold = 0.0, g = 0.0;
    bool prepared = false;
    int innerStagesOfCoefficients = 0; // the local stage count the inner-rate coefficients belong to
    // Kept with the values they derive from, so that no sample recomputes them: the sub-step count
    // and rate of the inner step (computeInnerRateCoefficients), the field per unit of input
    // inputFieldScale / railScale, and the last argument of setDrive (its mapping is a function of
    // the argument alone; NaN until the first call, so that call always maps).
    OuterStep stepping { 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1 };
    double fieldPerInput = 0.0;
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

// dAnhystereticDHe with v = He / a and Ms / a given.
inline double dAnhystereticOf (double v, double msOverA) noexcept
{
    const double v2 = v * v;
    if (std::abs (v) < 0.05)
        return msOverA * (kThird + v2 * (kD4 * v2 - kD2));
    // Beyond |v| = 40, 1/sinh^2 v is below 1e-34 of 1/v^2 (and sinh^2 would overflow further out).
    if (std::abs (v) > 40.0)
        return msOverA / v2;
    // 1/v^2 - 1/sinh^2 v over one division.
    const double sh = (fastExp (v) - fastExp (-v)) * 0.5;
    const double sh2 = sh * sh;
    return msOverA * ((sh2 - v2) / (v2 * sh2));
}
} // namespace ja_detail

inline double Transformer_JA::langevin (double v) noexcept
{
    if (std::abs (v) < 0.05)
    {
        // v/3 - v^3/45 + 2v^5/945 - v^7/4725 in Horner form.
        using namespace ja_detail;
        const double v2 = v * v;
        return v * (kThird + v2 * (v2 * (kL5 - v2 * kL7) - kL3));
    }
    // 1/tanh v - 1/v over one division, with tanh v = 1 - 2 / (e^2v + 1) as fastTanh has it.
    if (v > 18.0)
        return 1.0 - 1.0 / v;
    if (v < -18.0)
        return -1.0 - 1.0 / v;
    const double t = 1.0 - 2.0 / (fastExp (2.0 * v) + 1.0);
    return (v - t) / (t * v);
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
    fieldPerInput = params.inputFieldScale / railScale;
}

inline double Transformer_JA::jilesAthertonStep (double H, double dt) noexcept
{
    return subStep (H, dt, 1.0 / dt);
}

inline double Transformer_JA::subStep (double H, double dt, double rate) noexcept
{
    const double dH = H - Hprev;
    if (std::abs (dH) > 1e-20)
        delta = dH > 0.0 ? 1.0 : -1.0;

    // The excess-loss term's sqrt|r|: the square root itself (one instruction), which is the
    // value exp(0.5 ln|r|) stands for, exact to the last bit instead of to the fast forms' error.
    const double root = std::sqrt (std::abs (r));
    const double sgnR = r > 0.0 ? 1.0 : (r < 0.0 ? -1.0 : 0.0);
    const double Hl = params.eddyLossCoefficient * r + sgnR * params.excessLossCoefficient * root;

    const double He = H + 4.0 * dcIn + params.alpha * M - Hl;
    const double v = He * invAE;
    const double Man = MsE * langevin (v);
    const double dMan = ja_detail::dAnhystereticOf (v, MsOverA);

    const double kE = kBase * delta;

    double den = kE - params.alpha * (Man - M);
    if (! (std::abs (den) > 1e-6))
        den = den < 0.0 ? -1e-6 : 1e-6;

    const double irr = dH * (Man - M) > 0.0 ? (Man - M) / den : 0.0;
    const double dMdH = oneMinusCE * irr + cE * dMan;

    r = std::clamp (dH * rate * dMdH, -1e6, 1e6);
    M = M + dt * r;

    if (relaxThreshold > env)
    {
        if (std::abs (M) > 1e-12)
        {
            g = g + (1.0 - g) * dt;
            const double R = M > 0.0 ? remanence : -remanence;
            M = R + (M - R) * std::max (0.0, 1.0 - 4.0 * g * dt);
        }
    }
    else
    {
        g = 0.0;
    }

    M = std::clamp (M, -MsE, MsE);
    Hprev = H;
    return M;
}

inline double Transformer_JA::innerField (double u) noexcept
{
    const double au = std::abs (u);
    env = env + (au - env) * (au > env ? envAttack : envRelease);

    fluxState = fluxState + (u - fluxState) * cInt;
    return fluxState * gInt;
}

inline double Transformer_JA::subStepField (double Hp, double H, int i, int n, double invN) noexcept
{
    // With n a power of two, invN = 1 / n exactly and the product equals the quotient bit for bit.
    const double t = (H - Hp) * i;
    return Hp + (invN != 0.0 ? t * invN : t / n);
}

inline double Transformer_JA::innerOutput (double H, double m, double p) noexcept
{
    const double Mo = 0.923 * MsE * langevin (H * invAE);

    double y = m;
    if (position == outputSide)
    {
        const double d = m - Mo;
        hp = hp + (d - hp) * c25;
        y = (d - hp) + Mo;
    }

    dc = dc + (y - dc) * c05;
    y = y - dc;

    // Odd-order shaping 0.85 y + K y^3 (K = cubic + lfCubic p). With K < 0 the polynomial turns
    // at yT and would fold hot signals back toward huge values of the opposite sign; the value
    // entering the cubic terms is held at the turning point so the curve stays monotone. Below
    // yT this is the plain polynomial, bit for bit.
    double yc = y;
    const double K = params.cubicCoefficient + params.lfCubicCoefficient * p;
    if (K < 0.0)
    {
        const double yT = cubicTurningPoint (K);
        yc = std::clamp (y, -yT, yT);
    }
    const double yc3 = yc * yc * yc;
    const double z = (0.15 * H + 0.85 * y + params.cubicCoefficient * yc3 + params.lfCubicCoefficient * p * yc3) * gOut;

    const double w = (z - oneMinusCInt * zPrev) * invCIntGInt;
    zPrev = z;

    const double e = g0 * w;
    return w + params.evenOrderCoefficient * gOut * (1.0 + p) * (e * e);
}

inline double Transformer_JA::innerStep (double u, int n, double dt, double rate, double p) noexcept
{
    const double H = innerField (u);
    const double invN = (n & (n - 1)) == 0 ? 1.0 / n : 0.0;

    double m = M;
    for (int i = 1; i <= n; ++i)
        m = subStep (subStepField (Hp, H, i, n, invN), dt, rate);
    Hp = H;

    return innerOutput (H, m, p);
}

inline Transformer_JA::OuterStep Transformer_JA::outerInput (double x) noexcept
{
    if (localOversampler.activeStages != innerStagesOfCoefficients)
        computeInnerRateCoefficients();

    OuterStep o = stepping;
    o.drv = std::max (0.01, drive);

    lp30 = lp30 + (x - lp30) * c30;
    o.p = 16.0 * lp30 * lp30;

    o.h = fieldPerInput * x * o.drv;
    dcIn = dcIn + (o.h - dcIn) * cDC;
    return o;
}

inline double Transformer_JA::outerOutput (double y, double drv) noexcept
{
    const double o0 = y / drv;

    s1 = s1 + (o0 - s1) * cLF;
    const double o1 = o0 - s1;
    s2 = s2 + (o1 - s2) * cLF;
    const double o2 = o1 - s2;

    const double o3 = lfBiquad[0] * o2 + lfBiquad[1] * lfHist[0] + lfBiquad[2] * lfHist[1] - lfBiquad[3] * lfHist[2] - lfBiquad[4] * lfHist[3];
    lfHist[1] = lfHist[0];
    lfHist[0] = o2;
    lfHist[3] = lfHist[2];
    lfHist[2] = o3;

    sHF = sHF + (o3 - sHF) * cHF;
    const double o4 = sHF;

    const double D = hfBiquad[0] * o4 + hfBiquad[1] * hfHist[0] + hfBiquad[2] * hfHist[1] - hfBiquad[3] * hfHist[2] - hfBiquad[4] * hfHist[3];
    hfHist[1] = hfHist[0];
    hfHist[0] = o4;
    hfHist[3] = hfHist[2];
    hfHist[2] = D;

    const double D2 = D * D;
    pFast = pFast + (D2 - pFast) * cFast;
    pSlow = pSlow + (D2 - pSlow) * cSlow;

    const double out = std::max (0.0, 1.0 - params.compressionDepth * (pFast + params.slowCompressionWeight * pSlow))
                       * params.outputLevel * D * norm;

    if (! std::isfinite (out) || ! std::isfinite (M))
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
    const double y = localOversampler.process (o.h, [this, n, dt, rate, p] (double u) noexcept { return innerStep (u, n, dt, rate, p); });
    return outerOutput (y, o.drv);
}

inline void Transformer_JA::processSamplePair (Transformer_JA& L, Transformer_JA& R, double xL, double xR,
                                               double& yL, double& yR) noexcept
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
    double mL = L.M, mR = R.M;
    if (oL.n == oR.n && oL.dt == oR.dt && oL.invN == oR.invN)
    {
        for (int i = 1; i <= oL.n; ++i)
        {
            mL = L.subStep (subStepField (L.Hp, HL, i, oL.n, oL.invN), oL.dt, oL.rate);
            mR = R.subStep (subStepField (R.Hp, HR, i, oR.n, oR.invN), oR.dt, oR.rate);
        }
    }
    else
    {
        for (int i = 1; i <= oL.n; ++i)
            mL = L.subStep (subStepField (L.Hp, HL, i, oL.n, oL.invN), oL.dt, oL.rate);
        for (int i = 1; i <= oR.n; ++i)
            mR = R.subStep (subStepField (R.Hp, HR, i, oR.n, oR.invN), oR.dt, oR.rate);
    }
    L.Hp = HL;
    R.Hp = HR;
    const double wL = L.innerOutput (HL, mL, oL.p);
    const double wR = R.innerOutput (HR, mR, oR.p);

    yL = L.outerOutput (wL, oL.drv);
    yR = R.outerOutput (wR, oR.drv);
}
} // namespace zantor::components
