#pragma once

namespace zantor::metering
{
// Two doubles side by side, for running several meters (or a meter's bands) in one pass. These are
// GCC vector types: on any x86-64 they compile to SSE2, and each lane gets exactly the scalar
// operation, so a model run in lanes ends bit for bit where the scalar model does. No fused
// multiply-add is formed (the baseline target has none).
using Lanes2 = double __attribute__ ((vector_size (16)));
using LaneMask2 = long long __attribute__ ((vector_size (16)));

// Four doubles side by side, for code built for AVX2 only.
using Lanes4 = double __attribute__ ((vector_size (32)));

// Lane by lane: |x| (the sign bit cleared, as std::abs does).
__attribute__ ((always_inline)) inline Lanes2 laneAbs (Lanes2 x) noexcept
{
    const LaneMask2 magnitudeBits { 0x7fffffffffffffffLL, 0x7fffffffffffffffLL };
    return (Lanes2) ((LaneMask2) x & magnitudeBits);
}
} // namespace zantor::metering
