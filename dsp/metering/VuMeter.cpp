// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/metering/VuMeter.h"

#include "dsp/components/FastMath.h"

#include <juce_core/juce_core.h>

namespace zantor::metering
{
namespace
{
constexpr double kSqrtOneMinusZeta2 = 0.5826586478979685;
constexpr double kD = 1.3948423993373824;   // zeta / sqrt(1 - zeta^2)
constexpr double kA = 1.7162707592303919;   // 1 / sqrt(1 - zeta^2)
constexpr double kPhi = 0.6219961777569991; // acos(zeta)
constexpr double kSettleSeconds = 0.3;
} // namespace

// Newton's method from u = 2 for at most 60 steps. It stops early when the derivative is nearly
// zero, which would make the step blow up, or when a step falls below 1e-9. It returns the last u
// even if it has not converged.
double VuMeter::solveSettlingPoint()
{
    double u = 2.0;
    for (int i = 0; i < 60; ++i)
    {
        const double e = kA * components::fastExp (-kD * u);
        const double f = e * std::sin (u + kPhi) - 0.01;
        const double df = e * (std::cos (u + kPhi) - kD * std::sin (u + kPhi));
        if (std::abs (df) < 1e-12)
            break;
        const double step = f / df;
        u -= step;
        if (std::abs (step) < 1e-9)
            break;
    }
    return u;
}

void VuMeter::prepare (double sampleRate)
{
    const double fs = sampleRate < 1.0 ? 48000.0 : sampleRate;

    // At 48 kHz the corner is 0.45 × 48000 = 21600 Hz. At 96 kHz, 43200 Hz is capped to 33900.
    // Keeping the corner below 0.45 fs keeps the tan argument below pi/2.
    prefilterCornerHz = std::min (0.45 * fs, kMaxPrefilterHz);
    // Bilinear-transform Butterworth low-pass with the corner prewarped into K. n normalises a0 to
    // 1, and b1 = 2 b0, b2 = b0 give unity gain at DC.
    const double K = std::tan (juce::MathConstants<double>::pi * prefilterCornerHz / fs);
    const double sqrt2 = std::sqrt (2.0);
    const double n = 1.0 / (1.0 + sqrt2 * K + K * K);
    auto& f = filters;
    f.b0 = K * K * n;
    f.b1 = 2.0 * f.b0;
    f.b2 = f.b0;
    f.a1 = 2.0 * (K * K - 1.0) * n;
    f.a2 = (1.0 - sqrt2 * K + K * K) * n;

    const double u = solveSettlingPoint();
    // u is the settling time scaled by the natural angular frequency times sqrt(1 - zeta^2).
    // Dividing by 0.3 s and that factor gives the angular frequency, and dividing by 2 pi gives
    // Hz.
    naturalFrequencyHz = u / (kSettleSeconds * kSqrtOneMinusZeta2) / (2.0 * juce::MathConstants<double>::pi);
    k = kDamping;
    // The prewarped integrator gain. gPlusK and inverseDenominator are precomputed so that
    // Filters::step solves each sample without a division.
    f.g = std::tan (juce::MathConstants<double>::pi * naturalFrequencyHz / fs);
    denominator = 1.0 + f.g * (f.g + k);
    f.gPlusK = f.g + k;
    f.inverseDenominator = 1.0 / denominator;

    reference = kReference;
    ceiling = kCeiling;
    // Clears the filter memory and the needle so that the new coefficients start from rest.
    reset();
}

void VuMeter::reset() noexcept
{
    auto& f = filters;
    f.x1 = f.x2 = f.y1 = f.y2 = 0.0;
    f.s1 = f.s2 = 0.0;
    needle = 0.0;
}
} // namespace zantor::metering
