// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/components/FastMath.h"
#include "dsp/components/LaneOps.h"
#include "dsp/truerail/TrueRailTypes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zantor::components
{
// Seeded Gaussian noise with standard deviation 1/sqrt(3), drawn by the polar method over a
// SplitMix64 stream. Each accepted pair gives two values: the first is returned, the second is
// cached for the next call.
//
// The owner seeds the source by writing `state` directly and dropping the cached value
// (`seed` does both).
class GaussianNoise
{
public:
    static constexpr std::uint64_t kDefaultState = 0x476175734e6f6973ull; // "GausNois"
    static constexpr double kStdDev = 0.5773502691896258;                 // 1 / sqrt(3)

    std::uint64_t state = kDefaultState; // SplitMix64 state
    double cached = 0.0;                 // second value of the last pair
    bool hasCached = false;

    void seed (std::uint64_t newState) noexcept
    {
        state = newState;
        cached = 0.0;
        hasCached = false;
    }

    double draw() noexcept
    {
        if (hasCached)
        {
            hasCached = false;
            return cached;
        }

        std::int64_t u, v;
        while (! candidate (truerail::seeding::next (state), u, v))
        {
        }
        const double m = scaleOf (static_cast<double> (u * u + v * v));
        cached = static_cast<double> (v) * m;
        hasCached = true;
        return static_cast<double> (u) * m;
    }

    // count calls of draw() in one: the same values in out[0 .. count - 1] and the same state,
    // cached value and flag afterwards. The candidates are drawn in order with the rejected ones
    // overwritten instead of branched around, and the accepted pairs' scale factors (a logarithm,
    // a division and a square root each) are then computed two at a time.
    void drawMany (double* out, int count) noexcept
    {
        int i = 0;
        if (count > 0 && hasCached)
        {
            out[i++] = cached;
            hasCached = false;
        }
        while (i < count)
        {
            const int wanted = std::min (kBatchPairs, (count - i + 1) / 2); // pairs
            double us[kBatchPairs + 1], vs[kBatchPairs + 1], ss[kBatchPairs + 1];
            std::uint64_t z = state;
            for (int accepted = 0; accepted < wanted;)
            {
                std::int64_t u, v;
                const bool inside = candidate (truerail::seeding::next (z), u, v);
                us[accepted] = static_cast<double> (u);
                vs[accepted] = static_cast<double> (v);
                ss[accepted] = static_cast<double> (u * u + v * v);
                accepted += static_cast<int> (inside);
            }
            state = z;

            ss[wanted] = 1.0; // the second lane of an odd last pair
            double ms[kBatchPairs + 1];
            for (int k = 0; k < wanted; k += 2)
            {
                const pairs::Pair m = scaleOf (pairs::Pair { ss[k], ss[k + 1] });
                ms[k] = m[0];
                ms[k + 1] = m[1];
            }

            const int whole = std::min (wanted, (count - i) / 2);
            for (int k = 0; k < whole; ++k)
            {
                out[i + 2 * k] = us[k] * ms[k];
                out[i + 2 * k + 1] = vs[k] * ms[k];
            }
            i += 2 * whole;
            if (whole < wanted) // one value short of the last pair: its second one is cached
            {
                out[i++] = us[whole] * ms[whole];
                cached = vs[whole] * ms[whole];
                hasCached = true;
            }
        }
    }

private:
    // A candidate pair from one SplitMix64 output z: u and v from its top two 26-bit fields, each
    // less 2^25; true when s = u^2 + v^2 lies in [1, 2^50) and the pair is accepted.
    static bool candidate (std::uint64_t z, std::int64_t& u, std::int64_t& v) noexcept
    {
        u = static_cast<std::int64_t> (z >> 38) - kHalf;
        v = static_cast<std::int64_t> ((z >> 12) & 0x3ffffffull) - kHalf;
        const std::int64_t s = u * u + v * v;
        return (s >= 1) & (s < kLimit);
    }

    // The scale of an accepted pair from its s (an integer below 2^50, exact in a double):
    // m = sqrt (-2 ln S / S) 2^-25 / sqrt 3 with S = s 2^-50, a normal double in [2^-50, 1).
    // On a double or on a pair of them.
    template <typename V>
    static V scaleOf (V s) noexcept
    {
        const V S = s * 0x1.0p-50;
        return lane_ops::sqrtOf (-2.0 * lane_ops::fastLogOfNormal (S) / S) * 0x1.0p-25 * kStdDev;
    }

    static constexpr int kBatchPairs = 32;
    static constexpr std::int64_t kHalf = std::int64_t (1) << 25;
    static constexpr std::int64_t kLimit = std::int64_t (1) << 50;
};
} // namespace zantor::components
