#pragma once

#include "dsp/metering/MeterLanes.h"

#include <algorithm>
#include <array>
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

    // processSample (x[i]) for i = 0 .. n-1.
    template <typename T>
    void processBlock (const T* x, int n) noexcept
    {
        VuMeter* const meter[1] { this };
        processSideBySide (meter, n, [x] (int i) { return std::array<double, 1> { (double) x[i] }; });
    }

    // Runs N meters over n samples side by side, meter j taking input (i)[j] at sample i: each
    // ends with the same state and needle, bit for bit, as processSample on its inputs in order.
    // The states stay in registers over the block and the meters run two to a lane pair, so
    // their filter recursions overlap.
    template <int N, typename Input>
    static void processSideBySide (VuMeter* const (&meters)[N], int n, Input&& input) noexcept
    {
        constexpr int kPairs = (N + 1) / 2;
        Lanes2 cb0[kPairs], cb1[kPairs], cb2[kPairs], ca1[kPairs], ca2[kPairs];
        Lanes2 cg[kPairs], cgPlusK[kPairs], cInverseDenominator[kPairs];
        Lanes2 sx1[kPairs], sx2[kPairs], sy1[kPairs], sy2[kPairs], ss1[kPairs], ss2[kPairs], sl[kPairs];
        for (int p = 0; p < kPairs; ++p)
        {
            // With N odd, the last pair's second lane runs a copy of its first, which is not kept.
            const VuMeter& u = *meters[2 * p];
            const VuMeter& w = 2 * p + 1 < N ? *meters[2 * p + 1] : u;
            cb0[p] = Lanes2 { u.b0, w.b0 };
            cb1[p] = Lanes2 { u.b1, w.b1 };
            cb2[p] = Lanes2 { u.b2, w.b2 };
            ca1[p] = Lanes2 { u.a1, w.a1 };
            ca2[p] = Lanes2 { u.a2, w.a2 };
            cg[p] = Lanes2 { u.g, w.g };
            cgPlusK[p] = Lanes2 { u.gPlusK, w.gPlusK };
            cInverseDenominator[p] = Lanes2 { u.inverseDenominator, w.inverseDenominator };
            sx1[p] = Lanes2 { u.x1, w.x1 };
            sx2[p] = Lanes2 { u.x2, w.x2 };
            sy1[p] = Lanes2 { u.y1, w.y1 };
            sy2[p] = Lanes2 { u.y2, w.y2 };
            ss1[p] = Lanes2 { u.s1, w.s1 };
            ss2[p] = Lanes2 { u.s2, w.s2 };
            sl[p] = Lanes2 {};
        }

        for (int i = 0; i < n; ++i)
        {
            const std::array<double, N> in = input (i);
            for (int p = 0; p < kPairs; ++p)
            {
                const Lanes2 x { in[(size_t) (2 * p)], in[(size_t) std::min (2 * p + 1, N - 1)] };
                const Lanes2 y = cb0[p] * x + cb1[p] * sx1[p] + cb2[p] * sx2[p] - ca1[p] * sy1[p] - ca2[p] * sy2[p];
                sx2[p] = sx1[p];
                sx1[p] = x;
                sy2[p] = sy1[p];
                sy1[p] = y;

                const Lanes2 v = pair_math::absOf (y) * kRectifierScale;
                const Lanes2 h = (v - cgPlusK[p] * ss1[p] - ss2[p]) * cInverseDenominator[p];
                const Lanes2 b = cg[p] * h + ss1[p];
                sl[p] = cg[p] * b + ss2[p];
                ss1[p] = b + cg[p] * h;
                ss2[p] = sl[p] + cg[p] * b;
            }
        }

        for (int j = 0; j < N; ++j)
        {
            VuMeter& meter = *meters[j];
            const int p = j / 2, lane = j % 2;
            meter.x1 = sx1[p][lane];
            meter.x2 = sx2[p][lane];
            meter.y1 = sy1[p][lane];
            meter.y2 = sy2[p][lane];
            meter.s1 = ss1[p][lane];
            meter.s2 = ss2[p][lane];
            if (n > 0)
                meter.needle = std::min (sl[p][lane], meter.ceiling) / meter.reference;
        }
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
