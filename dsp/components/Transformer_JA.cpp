// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/components/Transformer_JA.h"

#include "dsp/truerail/TrueRailTypes.h"

#include <limits>

namespace zantor::components
{
// Columns: M1166, C9049, K1166, L1544, A2503, default.
const std::array<std::array<double, 6>, kNumTransformerParamRows> kTransformerModelParams { {
    { 0.010644, 0.004934, 0.012765, 1.0, 0.01, 1.0 },         // evenOrderDriveScale
    { 69.54, 96.53, 62.97, 300.0, 15.1, 8.0 },                // outputGain
    { 0.021, 0.021, 0.022, 0.008, 0.0845, 0.22 },             // inputFieldScale
    { 0.25, 0.25, 0.25, 0.1, 0.25, 0.0 },                     // slowCompressionWeight
    { 0.7238, 0.7238, 0.7238, 1.0, 1.0, 1.0 },                // reversibilitySplit
    { 3e-06, 1.5e-06, 3e-06, 3e-07, 3e-06, 0.0 },             // excessLossCoefficient
    { 0.01, 0.02, 0.03, 0.005, 0.02, 0.0 },                   // compressionDepth
    { 0.89, 0.91, 0.88, 0.977, 0.94, 0.89 },                  // outputLevel
    { 2.2, 2.2, 2.2, 1.2, 1.2, 0.707 },                       // hfPeakQ
    { 1.109, 1.084, 1.129, 1.06, 1.03, 1.0 },                 // hfPeakGain
    { 30000.0, 26000.0, 33000.0, 40000.0, 60000.0, 30000.0 }, // hfPeakFrequency
    { 50000.0, 55000.0, 48000.0, 70000.0, 60000.0, 45000.0 }, // hfBandwidth
    { 1.0, 1.0, 1.0, 0.5, 0.7, 1.0 },                         // lfResonanceQ
    { 2.0, 1.15, 1.32, 1.0, 1.15, 1.25 },                     // lfResonanceGain
    { 19.0, 15.5, 21.0, 5.0, 7.0, 19.0 },                     // lfResonanceFrequency
    { 12.0, 12.0, 9.0, 2.0, 2.0, 6.0 },                       // lfCorner
    { 0.9, 0.88, 0.92, 0.995, 0.97, 0.2 },                    // c
    { 0.03, 0.028, 0.033, 0.005, 0.006, 0.15 },               // k
    { 0.0016, 0.0011, 0.0018, 0.0005, 0.0017, 0.0016 },       // alpha
    { 0.7, 0.95, 0.58, 1.2, 0.45, 0.7 },                      // a
    { 1.0, 0.96, 1.05, 1.2, 1.05, 1.0 },                      // Ms
    { 3e-07, 1.5e-07, 3e-07, 3e-08, 3e-07, 0.0 },             // eddyLossCoefficient
    { 0.0005, 0.0005, 0.0005, 0.0, 0.0005, 0.0 },             // remanenceFraction
    { -8.0, 0.0, -3.0, 0.0, 0.0, 0.0 },                       // lfCubicCoefficient
    { 0.0, -1000.0, 0.0, 0.0, 0.0, 0.0 },                     // cubicCoefficient
    { 0.353, 0.5745, 0.201, 0.0, 0.006, 0.5 },                // evenOrderCoefficient
} };

namespace
{
// Replaces a mixed seed of zero in seedFromInstance before any draw is taken, so every seed starts
// the draws from a nonzero state.
constexpr std::uint64_t kZeroSeedState = 0xa5a5a5a5a5a5a5a5ull;

// Maps a model to its table column; any value outside 0 .. 4 (for example -1 or 7) falls back to
// column 5, the default.
int columnOf (TransformerModel m) noexcept
{
    const auto i = static_cast<int> (m);
    return (i >= 0 && i < kNumTransformerModels) ? i : kTransformerDefaultColumn;
}
} // namespace

// Each field comes from its row in the model's column, except the two power-average corners and
// fixedScale, which are fixed. Any tolerance spread from seedFromInstance is lost when this is
// called again.
Transformer_JA::Params Transformer_JA::paramsForModel (TransformerModel m) noexcept
{
    const int col = columnOf (m);
    const auto v = [col] (int row) { return kTransformerModelParams[(size_t) row][(size_t) col]; };

    Params p;
    p.Ms = v (rowMs);
    p.a = v (rowA);
    p.alpha = v (rowAlpha);
    p.k = v (rowK);
    p.c = v (rowC);
    p.lfCorner = v (rowLfCorner);
    p.lfResonanceFrequency = v (rowLfResonanceFrequency);
    p.lfResonanceGain = v (rowLfResonanceGain);
    p.lfResonanceQ = v (rowLfResonanceQ);
    p.hfBandwidth = v (rowHfBandwidth);
    p.hfPeakFrequency = v (rowHfPeakFrequency);
    p.hfPeakGain = v (rowHfPeakGain);
    p.hfPeakQ = v (rowHfPeakQ);
    p.outputLevel = v (rowOutputLevel);
    p.compressionDepth = v (rowCompressionDepth);
    p.fastPowerCorner = 5.0;
    p.slowPowerCorner = 0.05;
    p.slowCompressionWeight = v (rowSlowCompressionWeight);
    p.inputFieldScale = v (rowInputFieldScale);
    p.outputGain = v (rowOutputGain);
    p.evenOrderDriveScale = v (rowEvenOrderDriveScale);
    p.fixedScale = 1.0;
    p.evenOrderCoefficient = v (rowEvenOrderCoefficient);
    p.cubicCoefficient = v (rowCubicCoefficient);
    p.lfCubicCoefficient = v (rowLfCubicCoefficient);
    p.remanenceFraction = v (rowRemanenceFraction);
    p.eddyLossCoefficient = v (rowEddyLossCoefficient);
    p.excessLossCoefficient = v (rowExcessLossCoefficient);
    p.reversibilitySplit = v (rowReversibilitySplit);
    return p;
}

double Transformer_JA::cubicTurningPoint (double K) noexcept
{
    // The negated test also sends NaN to +infinity. For K = -1000 the turning point is sqrt (0.85
    // / 3000) ≈ 0.0168.
    if (! (K < 0.0))
        return std::numeric_limits<double>::infinity();
    return std::sqrt (0.85 / (-3.0 * K));
}

// setModel runs prepare with the member defaults, and that first prepare resets the state and
// marks it prepared. The closing prepare (48000, 4) then only recomputes coefficients.
Transformer_JA::Transformer_JA() : params (paramsForModel (static_cast<TransformerModel> (kTransformerDefaultColumn)))
{
    setModel (TransformerModel::M1166);
    prepare (48000.0, 4);
}

void Transformer_JA::setModel (TransformerModel newModel) noexcept
{
    // A model change rebuilds params from the table, recomputes every coefficient at the current
    // rate and clears all states.
    model = newModel;
    params = paramsForModel (newModel);
    prepare (fs, subSteps);
    reset();
}

void Transformer_JA::prepare (double sampleRate, int newSubSteps) noexcept
{
    // The rate is floored at 1000 Hz, and any sub-step count below 2 (0 or negative included)
    // becomes 1.
    fs = std::max (1000.0, sampleRate);
    subSteps = newSubSteps < 2 ? 1 : newSubSteps;

    // The local oversampler settles its stage count first, so that the inner-rate coefficients
    // below belong to the rate the inner step will actually run at.
    localOversampler.prepare (fs);
    computeCoefficients();

    // Only the first prepare clears the states; later calls keep them and change only the
    // coefficients.
    if (! prepared)
    {
        reset();
        prepared = true;
    }
}

void Transformer_JA::computeCoefficients() noexcept
{
    filters.cFast =
        onePoleCoefficient (juce::MathConstants<double>::twoPi * std::max (0.1, params.fastPowerCorner) / fs);
    filters.cSlow =
        onePoleCoefficient (juce::MathConstants<double>::twoPi * std::max (0.001, params.slowPowerCorner) / fs);
    filters.cLF = onePoleCoefficient (juce::MathConstants<double>::twoPi * params.lfCorner / fs);
    computeHfOnePole();
    input.c30 = onePoleCoefficient (188.49555921538757 / fs);
    input.cDC = onePoleCoefficient (1.9999999999761824 / fs);
    // The relaxation threshold scales with the model's inputFieldScale relative to 0.22: 1e-4 at
    // 0.22, about 9.5e-6 for 0.021.
    core.relaxThreshold = params.inputFieldScale / 0.22 * 1e-4;
    secondary.c05 = onePoleCoefficient (juce::MathConstants<double>::pi / std::max (1.0, fs));
    // refreshCoreTerms comes after this and also writes secondary.invAE, which the secondary's Mo
    // term reads. The line after clears the output-side high-pass state.
    computeInnerRateCoefficients();
    secondary.hp = 0.0;
    computeLfResonance();
    refreshCoreTerms();

    // The same formula as setRailScale; it has to be rerun here whenever params change.
    input.fieldPerInput = params.inputFieldScale / railScale;
    secondary.gOut = params.outputGain * params.fixedScale;
    secondary.g0 = params.evenOrderDriveScale / params.fixedScale;
    secondary.cubic = params.cubicCoefficient;
    secondary.lfCubic = params.lfCubicCoefficient;
    secondary.evenGain = params.evenOrderCoefficient * secondary.gOut;

    // Peaks below 5 kHz are raised to 5 kHz, and others are capped at 0.49 fs. At 48 kHz, 30000
    // becomes 23520. At low rates the cap can fall below 5 kHz.
    double hfF0 = params.hfPeakFrequency < 5000.0 ? 5000.0 : std::min (0.49 * fs, params.hfPeakFrequency);
    peakingBiquad (hfF0, std::max (0.1, params.hfPeakQ), params.hfPeakGain, fs, filters.hfBiquad);

    filters.compressionDepth = params.compressionDepth;
    filters.slowCompressionWeight = params.slowCompressionWeight;
    filters.outputLevel = params.outputLevel;
    filters.norm = 1.0;
    // With the unscaled params, s = 0.85 c Ms / 3a and norm = (s + 0.15) / (split s + 0.15). norm
    // is 1 when the split is 1. For M1166, s ≈ 0.3643 and norm ≈ 1.243.
    const double threeA = 3.0 * params.a;
    if (threeA > 0.0)
    {
        const double s = 0.85 * params.c * params.Ms / threeA;
        const double denom = params.reversibilitySplit * s + 0.15;
        if (denom > 1e-9)
            filters.norm = (s + 0.15) / denom;
    }
}

void Transformer_JA::refreshCoreTerms() noexcept
{
    // The user scales enter here. kBase is divided by the reversibility split and cE is multiplied
    // by it.
    const double aE = params.a * aScale;
    core.MsE = params.Ms * msScale;
    core.invAE = 1.0 / aE;
    core.MsOverA = core.MsE / aE;
    core.kBase = params.k / params.reversibilitySplit * kScale;
    core.cE = params.c * params.reversibilitySplit * cScale;
    core.oneMinusCE = 1.0 - core.cE;
    core.remanence = params.remanenceFraction * core.MsE;
    core.alpha = params.alpha;
    core.eddyLoss = params.eddyLossCoefficient;
    core.excessLoss = params.excessLossCoefficient;
    secondary.moScale = 0.923 * core.MsE;
    secondary.invAE = core.invAE;
}

void Transformer_JA::computeInnerRateCoefficients() noexcept
{
    // Recording the stage count lets outerInput detect a change and recompute. fi is the
    // oversampled inner rate.
    innerStagesOfCoefficients = localOversampler.activeStages;
    const double fi = static_cast<double> (1 << innerStagesOfCoefficients) * fs;

    const int N = 1 << innerStagesOfCoefficients;
    // n = ceil (subSteps / N), at least 1. For subSteps 4, one stage and 48 kHz: N = 2, n = 2,
    // rate = 192000, invN = 0.5. For subSteps 3 with no stages, n = 3 and invN = 0, so
    // subStepField divides instead.
    stepping.n = std::max (1, (subSteps + N - 1) / N);
    stepping.rate = static_cast<double> (stepping.n) * N * fs;
    stepping.dt = 1.0 / stepping.rate;
    stepping.invN = (stepping.n & (stepping.n - 1)) == 0 ? 1.0 / stepping.n : 0.0;

    input.cInt = onePoleCoefficient (juce::MathConstants<double>::twoPi * params.lfCorner / fi);
    // q floors lfCorner at 0.5. For lfCorner 12, q ≈ 1.667 and gInt ≈ 1.944. The secondary divides
    // by cInt · gInt to undo the integrator.
    const double q = 20.0 / std::max (0.5, params.lfCorner);
    input.gInt = std::sqrt (q * q + 1.0);
    secondary.oneMinusCInt = 1.0 - input.cInt;
    secondary.invCIntGInt = 1.0 / (input.cInt * input.gInt);
    input.envAttack = onePoleCoefficient (1.0 / (0.005 * fi));
    input.envRelease = onePoleCoefficient (1.0 / (0.2 * fi));
    secondary.c25 = onePoleCoefficient (157.07963267948966 / fi);
}

void Transformer_JA::peakingBiquad (double f0, double Q, double G, double sampleRate,
                                    std::array<double, 5>& co) noexcept
{
    // G is floored at 1e-6 so that the square root stays real. G = 1 makes numerator and
    // denominator equal, a flat response. The layout is b0, b1, b2, a1, a2, all divided by a0, and
    // a1 equals b1.
    const double A = std::sqrt (std::max (1e-6, G));
    const double w0 = juce::MathConstants<double>::twoPi * f0 / sampleRate;
    const double s = std::sin (w0) / (2.0 * Q);
    const double a0 = 1.0 + s / A;
    co[0] = (1.0 + s * A) / a0;
    co[1] = -2.0 * std::cos (w0) / a0;
    co[2] = (1.0 - s * A) / a0;
    co[3] = co[1];
    co[4] = (1.0 - s / A) / a0;
}

void Transformer_JA::computeLfResonance() noexcept
{
    // Loading damping scales only the boost above unity. A gain of 2.0 at damping 0.5 gives 1.5.
    const double G = (params.lfResonanceGain - 1.0) * loadingDamping + 1.0;
    peakingBiquad (std::max (1.0, params.lfResonanceFrequency), std::max (0.1, params.lfResonanceQ), G, fs,
                   filters.lfBiquad);
}

void Transformer_JA::computeHfOnePole() noexcept
{
    const double fh = params.hfBandwidth * hfBandwidthScale;
    // The same clamp as the HF peak: 5 kHz at the low end, 0.49 fs at the top.
    const double corner = fh < 5000.0 ? 5000.0 : std::min (0.49 * fs, fh);
    filters.cHF = onePoleCoefficient (juce::MathConstants<double>::twoPi * corner / fs);
}

void Transformer_JA::clearState() noexcept
{
    core.M = core.Hprev = core.Hp = core.r = core.g = 0.0;
    // delta starts at 1, so a first sub-step with no field change counts as a rising sweep.
    core.delta = 1.0;
    input.lp30 = input.dcIn = input.env = input.flux = 0.0;
    secondary.hp = secondary.dc = secondary.zPrev = 0.0;
    filters.s1 = filters.s2 = filters.sHF = filters.pFast = filters.pSlow = 0.0;
    filters.lfHist = {};
    filters.hfHist = {};
}

void Transformer_JA::reset() noexcept
{
    clearState();
    // The requested count is clamped to 0 .. kMaxStages. If it differs from
    // innerStagesOfCoefficients, the next outerInput recomputes the inner-rate coefficients.
    localOversampler.activeStages =
        std::clamp (localOversampler.requestedStages, 0, oversampling::LocalOversampler::kMaxStages);
    localOversampler.resetStages();
}

void Transformer_JA::seedFromInstance (std::uint64_t seed, std::uint32_t roleTag, std::uint32_t channel,
                                       double amount) noexcept
{
    toleranceAmount = amount;
    // roleTag and channel are spread by odd 64-bit multipliers and XORed in, so that each role and
    // channel of one instance seed gets its own stream.
    std::uint64_t s = seed ^ (static_cast<std::uint64_t> (roleTag) * 0xd1b54a32d192ed03ull)
                      ^ (static_cast<std::uint64_t> (channel) * 0xc4ceb9fe1a85ec53ull);
    if (s == 0)
        s = kZeroSeedState;
    // Starting again from the table keeps repeated seeding from compounding the spreads.
    params = paramsForModel (model);

    // Draw j is the j-th SplitMix64 output from state s.
    std::array<double, 8> f {};
    std::uint64_t state = s;
    for (size_t j = 0; j < f.size(); ++j)
    {
        const double u = truerail::seeding::toUniform (truerail::seeding::next (state));
        // f[j] = 1 + (2u - 1) · amount · spread[j]. For example, u = 0.75, amount 1 and spread
        // 0.002 give 1.001. All eight draws are always taken, so each parameter keeps its own draw
        // index.
        f[j] = 1.0 + (2.0 * u - 1.0) * amount * kToleranceSpreads[j];
    }

    // Floors keep the scaled core and corner values positive.
    params.Ms = std::max (0.1, params.Ms * f[0]);
    params.a = std::max (0.05, params.a * f[1]);
    params.k = std::max (0.01, params.k * f[2]);
    params.lfCorner = std::max (0.5, params.lfCorner * f[3]);
    params.hfBandwidth = std::max (1000.0, params.hfBandwidth * f[4]);
    params.outputLevel = params.outputLevel * f[5];
    params.evenOrderCoefficient = params.evenOrderCoefficient * f[6];
    if (params.cubicCoefficient != 0.0)
        params.cubicCoefficient = params.cubicCoefficient * f[7];

    // Rebuilds the coefficients from the varied params without clearing the states, since the
    // object is already prepared.
    prepare (fs, subSteps);
}

void Transformer_JA::setLoadingDamping (double d) noexcept
{
    // Changes within 1e-6 return early and skip rebuilding the biquad. The biquad history is kept
    // across a change.
    d = std::clamp (d, 0.1, 4.0);
    if (std::abs (d - loadingDamping) <= 1e-6)
        return;
    loadingDamping = d;
    computeLfResonance();
}

void Transformer_JA::setHFBandwidthScale (double s) noexcept
{
    s = std::clamp (s, 0.25, 4.0);
    if (std::abs (s - hfBandwidthScale) <= 1e-6)
        return;
    hfBandwidthScale = s;
    computeHfOnePole();
}

void Transformer_JA::setPosition (Position p) noexcept
{
    position = p;
    // The same coefficient formula as computeCoefficients. The position itself is read on each
    // inner sample by innerOutput.
    secondary.c05 = onePoleCoefficient (juce::MathConstants<double>::pi / std::max (1.0, fs));
}
} // namespace zantor::components
