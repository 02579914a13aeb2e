#pragma once

#include "dsp/components/FastMath.h"
#include "dsp/truerail/TrueRailTypes.h"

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
    static constexpr double kStdDev = 0.5773502691896258;                  // 1 / sqrt(3)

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

        constexpr std::int64_t kHalf = std::int64_t (1) << 25;
        constexpr std::int64_t kLimit = std::int64_t (1) << 50;
        std::int64_t u, v, s;
        do
        {
            const std::uint64_t z = truerail::seeding::next (state);
            u = static_cast<std::int64_t> (z >> 38) - kHalf;
            v = static_cast<std::int64_t> ((z >> 12) & 0x3ffffffull) - kHalf;
            s = u * u + v * v;
        } while (s < 1 || s >= kLimit);

        const double S = static_cast<double> (s) * 0x1.0p-50;
        const double m = std::sqrt (-2.0 * fastLog (S) / S) * 0x1.0p-25 * kStdDev;
        cached = static_cast<double> (v) * m;
        hasCached = true;
        return static_cast<double> (u) * m;
    }
};
} // namespace zantor::components
