#pragma once

#include <algorithm>
#include <cmath>

namespace zantor::metering
{
// VU meter with standard ballistics: a Butterworth low-pass guard filter, full-wave
// rectification scaled so that a sine's rectified mean reads as its RMS, then a second-order
// state-variable low-pass (trapezoidal integrators) damped so that a step first comes within
// 1 % of its final value at 300 ms and overshoots by about 1.25 %. 0 VU is -18 dBFS; the needle
// stops at +3 VU.
class VuMeter
{
public:
    static constexpr double kReference = 0.12589254117941673; // -18 dBFS, 0 VU
    static constexpr double kCeiling = 0.1778279410038923;    // -15 dBFS, +3 VU
    static constexpr double kDamping = 1.625433972857355;     // k = 2 zeta
    static constexpr double kRectifierScale = 1.1107207345395915; // pi / (2 sqrt 2)
    static constexpr double kMaxPrefilterHz = 33900.0;

    VuMeter() { prepare (48000.0); }

    // A rate below 1 is taken as 48 kHz.
    void prepare (double sampleRate);
    void reset() noexcept;

    void processSample (double x) noexcept
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;

        const double v = std::abs (y) * kRectifierScale;
        const double h = (v - gPlusK * s1 - s2) * inverseDenominator;
        const double b = g * h + s1;
        const double l = g * b + s2;
        s1 = b + g * h;
        s2 = l + g * b;

        needle = std::min (l, ceiling) / reference;
    }

    // The needle in VU (dB relative to 0 VU); -60 for a needle value at or below 1e-10.
    double getNeedleVu() const noexcept
    {
        return needle <= 1e-10 ? -60.0 : 20.0 * std::log10 (needle);
    }

    double getNeedleValue() const noexcept { return needle; }
    double getPrefilterCornerHz() const noexcept { return prefilterCornerHz; }
    double getNaturalFrequencyHz() const noexcept { return naturalFrequencyHz; }

    // Solves A e^(-D u) sin(u + phi) = 0.01 by Newton's method (the normalised time at which the
    // step response first comes within 1 % of its final value).
    static double solveSettlingPoint();

private:
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;
    double g = 0.0, k = kDamping, denominator = 1.0;
    double gPlusK = kDamping, inverseDenominator = 1.0; // g + k and 1 / denominator, set with them
    double reference = kReference;
    double ceiling = kCeiling;
    double needle = 0.0;
    double prefilterCornerHz = 0.0;
    double naturalFrequencyHz = 0.0;
};
} // namespace zantor::metering
