// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/truerail/TrueRailTypes.h"

#include <atomic>
#include <cstdint>

namespace zantor::truerail
{
// The instance's 64-bit seed, from which every seeded model derives its own stream, and the
// tolerance amount of the selected TrueRail tier.
//
// `seed` crosses threads: a state restore writes it on the message thread and the audio thread
// reads it when it re-seeds the models, so it is a lock-free atomic word. The writer stores the
// seed before it raises the processor's reseed request; the audio thread takes that request
// with an atomic exchange before it loads the seed, so a restore that lands while a seeding is
// under way leaves the request raised for the next block instead of losing it.
class InstanceSeed
{
public:
    static constexpr std::uint64_t kZeroSeedReplacement = 0xc0ffee7ea7c57e01ull;
    static constexpr std::uint64_t kZeroFreshReplacement = 0xa5a5a5a5deadbeefull;
    static constexpr double kAmountA = 0.0667;
    static constexpr double kAmountB = 0.1333;
    static constexpr double kAmountC = 0.2;
    // 1 - e^(-1 / (0.05 * 48000)): a 50 ms smoother at 48 kHz, applied per block whatever the rate.
    static constexpr double kSmoothingCoefficient = 0.000416579873166;

    InstanceSeed();

    // A fresh non-zero seed from the system's random source mixed with the steady clock.
    static std::uint64_t generateFreshSeed();

    void setTier (TrueRailTier t) noexcept;
    // Stores the seed; 0 becomes kZeroSeedReplacement. Safe to call from any thread.
    void setInstanceSeed (std::uint64_t newSeed) noexcept;
    // Moves the current amount toward the target by n samples of the smoother.
    void tickSamples (int n) noexcept;

    std::uint64_t getSeed() const noexcept { return seed.load (std::memory_order_acquire); }

    std::atomic<std::uint64_t> seed { 0 };
    TrueRailTier tier = TrueRailTier::A;
    double target = kAmountA;  // tolerance amount of the tier
    double current = kAmountA; // the target through the smoother
    double coefficient = kSmoothingCoefficient;

    static_assert (std::atomic<std::uint64_t>::is_always_lock_free, "the seed must be a lock-free word");
};
} // namespace zantor::truerail
