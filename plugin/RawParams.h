// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

// The parameters the audio path reads by value pointer, never by name: the processor looks the
// fourteen pointers up once, at construction (a missing ID leaves its pointer null), in this order.
namespace zantor
{
enum RawParam
{
    rpInputGain,
    rpCircuit,
    rpTrueRail,
    rpTxModel,
    rpTxDrive,
    rpTxEnable,
    rpWidth,
    rpOversampling,
    rpNoise,
    rpMains60,
    rpAge,
    rpMainEnable,
    rpOutputGain,
    rpMeteringTap,
    kNumRawParams
};

using RawParams = std::array<std::atomic<float>*, kNumRawParams>;

// A raw value, or the fallback when the parameter is missing.
inline float rawOr (const std::atomic<float>* p, float fallback) noexcept
{
    return p != nullptr ? p->load (std::memory_order_relaxed) : fallback;
}

// A raw value taken as an integer, truncated toward zero; the fallback when missing or not finite.
inline int rawInt (const std::atomic<float>* p, int fallback) noexcept
{
    if (p == nullptr)
        return fallback;
    const float v = p->load (std::memory_order_relaxed);
    if (! std::isfinite (v))
        return fallback;
    return (int) std::clamp (v, -1.0e6f, 1.0e6f);
}
} // namespace zantor
