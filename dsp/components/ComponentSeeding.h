// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/truerail/TrueRailTypes.h"

#include <cstdint>

// Tolerance seeding of the circuit components: each component instance mixes its role tag and
// channel into the instance seed and reads numbered SplitMix64 draws from that state.
namespace zantor::components
{
// s = seed XOR (roleTag * 0xd1b54a32d192ed03) XOR (channel * 0xc4ceb9fe1a85ec53), modulo 2^64;
// a zero state becomes the component's own non-zero constant.
inline constexpr std::uint64_t componentToleranceState (std::uint64_t seed, std::uint32_t roleTag,
                                                        std::uint32_t channel, std::uint64_t zeroReplacement) noexcept
{
    const std::uint64_t s = seed ^ (static_cast<std::uint64_t> (roleTag) * 0xd1b54a32d192ed03ull)
                            ^ (static_cast<std::uint64_t> (channel) * 0xc4ceb9fe1a85ec53ull);
    return s != 0 ? s : zeroReplacement;
}

// Draw j (counted from 1) of the SplitMix64 stream that starts at state s, as a double in [0, 1).
inline constexpr double componentToleranceUniform (std::uint64_t s, int j) noexcept
{
    const std::uint64_t z = s + static_cast<std::uint64_t> (j) * truerail::seeding::kGamma;
    return truerail::seeding::toUniform (truerail::seeding::finalise (z));
}
} // namespace zantor::components
