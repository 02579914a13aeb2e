// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/truerail/InstanceSeed.h"

#include <chrono>
#include <cmath>
#include <random>

namespace zantor::truerail
{
// Makes a seed from two 32-bit draws of the system random device XORed with the steady clock's
// nanosecond count, and publishes it with release stores that pair with getSeed's acquire load.
// Neither the fresh path nor setInstanceSeed stores zero; each replaces it by its own constant.
// setTier picks the target amount, and tickSamples moves the current amount toward it in closed
// form.
InstanceSeed::InstanceSeed() { seed.store (generateFreshSeed(), std::memory_order_release); }

std::uint64_t InstanceSeed::generateFreshSeed()
{
    std::uint64_t value = 0;
    // If the device cannot be opened or fails, the exception is caught and a mix of this local's
    // address stands in.
    try
    {
        std::random_device source ("/dev/urandom");
        const auto high = static_cast<std::uint64_t> (static_cast<std::uint32_t> (source()));
        const auto low = static_cast<std::uint64_t> (static_cast<std::uint32_t> (source()));
        value = (high << 32) | low;
    }
    catch (...)
    {
        // No random source: the clock below still makes the seed differ between instances.
        value = seeding::finalise (reinterpret_cast<std::uintptr_t> (&value));
    }

    const auto nowNs =
        std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch())
            .count();
    value ^= static_cast<std::uint64_t> (nowNs);
    return value != 0 ? value : kZeroFreshReplacement;
}

void InstanceSeed::setTier (TrueRailTier t) noexcept
{
    tier = t;
    switch (static_cast<std::int32_t> (t))
    {
        case 2: target = kAmountC; break;
        case 1: target = kAmountB; break;
        default: target = kAmountA; break;
    }
}

void InstanceSeed::setInstanceSeed (std::uint64_t newSeed) noexcept
{
    seed.store (newSeed != 0 ? newSeed : kZeroSeedReplacement, std::memory_order_release);
}

void InstanceSeed::tickSamples (int n) noexcept
{
    if (n < 1)
        return;
    // n single-sample steps of current += c x (target - current) shrink the distance by (1 - c)^n;
    // with the default c and n = 2400, that is e^-1, about 0.368.
    current = target + (current - target) * std::pow (1.0 - coefficient, static_cast<double> (n));
}
} // namespace zantor::truerail
