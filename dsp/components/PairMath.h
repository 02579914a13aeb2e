#pragma once

#include "dsp/components/FastMath.h"

#include <emmintrin.h>

namespace zantor::pair_math
{
// Left and right side by side in one register: both channels run the same operations, so the
// pair computes each channel's value bit for bit as the channel alone would.
using Pair = components::pairs::Pair;
using PairBits = long long __attribute__ ((vector_size (16))); // what a comparison of two pairs gives

using components::pairs::pairOf;
inline Pair loadPair (const double* const* ch, int i) noexcept { return Pair { ch[0][i], ch[1][i] }; }
inline void storePair (double* const* ch, int i, Pair v) noexcept
{
    ch[0][i] = v[0];
    ch[1][i] = v[1];
}
inline Pair absOf (Pair v) noexcept { return (Pair) ((PairBits) v & PairBits { 0x7fffffffffffffffll, 0x7fffffffffffffffll }); }
// std::min (a, b), std::max (a, b) and std::clamp (v, lo, hi) per lane, NaN handling included.
inline Pair minOf (Pair a, Pair b) noexcept { return b < a ? b : a; }
inline Pair maxOf (Pair a, Pair b) noexcept { return a < b ? b : a; }
// For lo <= hi this is std::clamp's v < lo ? lo : (hi < v ? hi : v) for every v, NaN included (once
// v is below lo, so is min (v, hi)); it compiles to one minpd and one maxpd.
inline Pair clampOf (Pair v, Pair lo, Pair hi) noexcept { return maxOf (minOf (v, hi), lo); }
// Whether any / every lane of a comparison's result is true (one movmskpd).
inline int maskOf (PairBits m) noexcept { return _mm_movemask_pd ((__m128d) m); }
inline bool anyOf (PairBits m) noexcept { return maskOf (m) != 0; }
inline bool allOf (PairBits m) noexcept { return maskOf (m) == 3; }

// fastExp per lane, the same operations (and so the same bits) as the scalar form; lanes outside
// its polynomial's range (and NaN) go through the scalar form itself.
inline Pair fastExpOf (Pair x) noexcept
{
    if (! allOf (absOf (x) < pairOf (700.0)))
        return Pair { components::fastExp (x[0]), components::fastExp (x[1]) };
    return components::pairs::fastExpInRange (x);
}

// fastTanh per lane, bit for bit: 1 - 2 / (e^(2x) + 1) within +-18, the scalar form beyond (and
// for NaN).
inline Pair fastTanhOf (Pair x) noexcept
{
    if (! allOf (absOf (x) <= pairOf (18.0)))
        return Pair { components::fastTanh (x[0]), components::fastTanh (x[1]) };
    return 1.0 - 2.0 / (fastExpOf (2.0 * x) + 1.0);
}

// The drive stage's soft slew limit (steps beyond the slew step compressed, not clipped) per
// lane; memory holds the previous output.
inline Pair slewLimitedOf (Pair& memory, Pair u, Pair step) noexcept
{
    const Pair d = u - memory;
    const Pair ad = absOf (d);
    const PairBits over = ad > step;
    if (anyOf (over))
        u = over ? memory + d / (1.0 + 0.7 * (ad / step - 1.0)) : u;
    memory = u;
    return u;
}
} // namespace zantor::pair_math
