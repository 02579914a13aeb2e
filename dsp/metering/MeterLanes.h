#pragma once

#include <emmintrin.h>

namespace zantor::metering
{
// Two doubles side by side, for running several meters (or a meter's bands) in one pass. These are
// GCC vector types: on any x86-64 they compile to SSE2, and each lane gets exactly the scalar
// operation, so a model run in lanes ends bit for bit where the scalar model does. No fused
// multiply-add is formed (the baseline target has none).
using Lanes2 = double __attribute__ ((vector_size (16)));
using LaneMask2 = long long __attribute__ ((vector_size (16)));

// Lane by lane: a > b ? a : b (b when either is NaN).
__attribute__ ((always_inline)) inline Lanes2 laneMax (Lanes2 a, Lanes2 b) noexcept { return _mm_max_pd (a, b); }

// Lane by lane: a < b ? a : b (b when either is NaN).
__attribute__ ((always_inline)) inline Lanes2 laneMin (Lanes2 a, Lanes2 b) noexcept { return _mm_min_pd (a, b); }

// Lane by lane: x where the mask is set, else +0.
__attribute__ ((always_inline)) inline Lanes2 laneAnd (LaneMask2 mask, Lanes2 x) noexcept { return (Lanes2) (mask & (LaneMask2) x); }

// Lane by lane: mask ? b : a, given flip = a's bits ^ b's bits (2 operations instead of 3).
__attribute__ ((always_inline)) inline Lanes2 laneFlip (Lanes2 a, LaneMask2 mask, LaneMask2 flip) noexcept { return (Lanes2) ((LaneMask2) a ^ (mask & flip)); }

// Lane by lane: |x| (the sign bit cleared, as std::abs does).
__attribute__ ((always_inline)) inline Lanes2 laneAbs (Lanes2 x) noexcept
{
    const LaneMask2 magnitudeBits { 0x7fffffffffffffffLL, 0x7fffffffffffffffLL };
    return (Lanes2) ((LaneMask2) x & magnitudeBits);
}
} // namespace zantor::metering
