// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

// Shared types of the supply models, and the seeding rule every seeded model follows.
//
// Seeding: every model derives its own random stream from the instance's 64-bit seed with
// SplitMix64. The state advances by the golden-ratio gamma per draw; a draw is the finaliser of
// the new state. Each model mixes a tag of its own into the seed (a 64-bit constant, or eight
// characters read as a big-endian number), so the streams differ between models and between
// instances, and the same seed gives the same streams bit for bit.
namespace zantor::truerail
{
// Console circuit personality: the order of the "input-circuit-selector" choices. Values above
// 3 select the tables' "any other" rows.
enum class Personality : std::int32_t
{
    SLL = 0,
    Nevy = 1,
    Amok = 2,
    APY = 3
};

// TrueRail tier: the order of the "input-truerail" choices; any other value behaves as A.
enum class TrueRailTier : std::int32_t
{
    A = 0,
    B = 1,
    C = 2
};

// Channel selector: 0 is left, any other value is right.
enum class Vavozuz : std::int32_t
{
    Left = 0,
    Right = 1
};

inline constexpr bool isLeft (Vavozuz c) noexcept { return static_cast<std::int32_t> (c) == 0; }

namespace seeding
{
inline constexpr std::uint64_t kGamma = 0x9e3779b97f4a7c15ull;

// The SplitMix64 output function.
inline constexpr std::uint64_t finalise (std::uint64_t z) noexcept
{
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// One draw: advance the state by gamma and return the finalised new state.
inline constexpr std::uint64_t next (std::uint64_t& state) noexcept
{
    state += kGamma;
    return finalise (state);
}

// Top 53 bits of a draw as a double in [0, 1).
inline constexpr double toUniform (std::uint64_t z) noexcept { return static_cast<double> (z >> 11) * 0x1.0p-53; }

// A draw as a double in [-1, 1).
inline constexpr double toSignedUniform (std::uint64_t z) noexcept { return 2.0 * toUniform (z) - 1.0; }

// Eight characters read as a big-endian 64-bit number ("SHARED\0\0" -> 0x5348415245440000).
inline constexpr std::uint64_t tagFromChars (const char (&text)[9]) noexcept
{
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | static_cast<std::uint8_t> (text[i]);
    return v;
}

// Start state of a tagged stream: finalise((seed XOR tag) + gamma). The stream then runs
// SplitMix64 from this state.
inline constexpr std::uint64_t streamStart (std::uint64_t seed, std::uint64_t tag) noexcept
{
    return finalise ((seed ^ tag) + kGamma);
}
} // namespace seeding
} // namespace zantor::truerail
