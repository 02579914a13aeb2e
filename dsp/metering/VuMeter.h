// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/components/Lanes.h"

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
    static constexpr double kReference = 0.12589254117941673;     // -18 dBFS, 0 VU
    static constexpr double kCeiling = 0.1778279410038923;        // -15 dBFS, +3 VU
    static constexpr double kDamping = 1.625433972857355;         // k = 2 zeta
    static constexpr double kRectifierScale = 1.1107207345395915; // pi / (2 sqrt 2)
    static constexpr double kMaxPrefilterHz = 33900.0;

    VuMeter() { prepare (48000.0); }

    // A rate below 1 is taken as 48 kHz.
    void prepare (double sampleRate);
    void reset() noexcept;

    void processSample (double x) noexcept { needle = std::min (filters.step (x), ceiling) / reference; }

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
        using lanes::Pair;
        constexpr int kPairs = (N + 1) / 2;
        Filters<Pair> pairs[kPairs];
        Pair l[kPairs] {};
        for (int p = 0; p < kPairs; ++p)
        {
            // With N odd, the last pair's second lane runs a copy of its first, which is not kept.
            const VuMeter& u = *meters[2 * p];
            const VuMeter& w = 2 * p + 1 < N ? *meters[2 * p + 1] : u;
            pairs[p] = sideBySide (u.filters, w.filters);
        }

        for (int i = 0; i < n; ++i)
        {
            const std::array<double, N> in = input (i);
            for (int p = 0; p < kPairs; ++p)
                l[p] = pairs[p].step (Pair { in[(size_t) (2 * p)], in[(size_t) std::min (2 * p + 1, N - 1)] });
        }

        for (int j = 0; j < N; ++j)
        {
            VuMeter& meter = *meters[j];
            const int p = j / 2, lane = j % 2;
            meter.filters.takeStateOf (pairs[p], lane);
            if (n > 0)
                meter.needle = std::min (l[p][lane], meter.ceiling) / meter.reference;
        }
    }

    // The needle in VU (dB relative to 0 VU); -60 for a needle value at or below 1e-10.
    double getNeedleVu() const noexcept { return needle <= 1e-10 ? -60.0 : 20.0 * std::log10 (needle); }

    double getNeedleValue() const noexcept { return needle; }
    double getPrefilterCornerHz() const noexcept { return prefilterCornerHz; }
    double getNaturalFrequencyHz() const noexcept { return naturalFrequencyHz; }

    // Solves A e^(-D u) sin(u + phi) = 0.01 by Newton's method (the normalised time at which the
    // step response first comes within 1 % of its final value).
    static double solveSettlingPoint();

private:
    // The coefficients and state of the meter's filters, for one meter (double) or for meters side
    // by side, one to a lane (lanes::Pair): one sample's arithmetic is written once, in step.
    template <typename V>
    struct Filters
    {
        V b0 {}, b1 {}, b2 {}, a1 {}, a2 {};      // pre-filter
        V g {}, gPlusK {}, inverseDenominator {}; // ballistics: g, g + k and 1 / (1 + g (g + k))
        V x1 {}, x2 {}, y1 {}, y2 {};             // pre-filter memory (Direct Form I)
        V s1 {}, s2 {};                           // the ballistics' integrators

        // One sample of the metered signal through the pre-filter, the rectifier and the
        // ballistics; gives the ballistics' output.
        V step (V x) noexcept
        {
            const V y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;

            const V v = lanes::absOf (y) * kRectifierScale;
            const V h = (v - gPlusK * s1 - s2) * inverseDenominator;
            const V b = g * h + s1;
            const V l = g * b + s2;
            s1 = b + g * h;
            s2 = l + g * b;
            return l;
        }

        // The state of lane `lane` of meters side by side.
        void takeStateOf (const Filters<lanes::Pair>& pair, int lane) noexcept
        {
            x1 = pair.x1[lane];
            x2 = pair.x2[lane];
            y1 = pair.y1[lane];
            y2 = pair.y2[lane];
            s1 = pair.s1[lane];
            s2 = pair.s2[lane];
        }
    };

    // Meters u and w side by side, u in lane 0.
    static Filters<lanes::Pair> sideBySide (const Filters<double>& u, const Filters<double>& w) noexcept
    {
        using lanes::Pair;
        Filters<Pair> f;
        f.b0 = Pair { u.b0, w.b0 };
        f.b1 = Pair { u.b1, w.b1 };
        f.b2 = Pair { u.b2, w.b2 };
        f.a1 = Pair { u.a1, w.a1 };
        f.a2 = Pair { u.a2, w.a2 };
        f.g = Pair { u.g, w.g };
        f.gPlusK = Pair { u.gPlusK, w.gPlusK };
        f.inverseDenominator = Pair { u.inverseDenominator, w.inverseDenominator };
        f.x1 = Pair { u.x1, w.x1 };
        f.x2 = Pair { u.x2, w.x2 };
        f.y1 = Pair { u.y1, w.y1 };
        f.y2 = Pair { u.y2, w.y2 };
        f.s1 = Pair { u.s1, w.s1 };
        f.s2 = Pair { u.s2, w.s2 };
        return f;
    }

    Filters<double> filters;
    double k = kDamping, denominator = 1.0;
    double reference = kReference;
    double ceiling = kCeiling;
    double needle = 0.0;
    double prefilterCornerHz = 0.0;
    double naturalFrequencyHz = 0.0;
};
} // namespace zantor::metering
