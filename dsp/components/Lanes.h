// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <immintrin.h>
#include <type_traits>

// Lane types: one double, a pair of doubles (one SSE2 register; left and right side by side),
// four doubles (one AVX register in code built for AVX2, two SSE2 registers otherwise) and eight
// (one AVX-512 register in code built for it). A formula
// written once as a template on the lane type runs on any of them; every operation acts lane by
// lane exactly as on one double, so each lane gives the scalar form's bits (where the build itself
// rounds alike: a build with fused multiply-adds rounds differently, see FastMathLanes.h).
//
// The templates here, and the lane code built on them, live in a namespace named after the
// instruction set the translation unit is built for (ZANTOR_LANE_BUILD: baseline, avx2, avx2fma
// or avx512), so that code built for AVX2 in one translation unit is never chosen by the linker for
// another one built for the baseline. Callers name them without it (zantor::lanes::absOf).
#if defined(__AVX512F__)
# define ZANTOR_LANE_BUILD avx512
#elif defined(__AVX2__) && defined(__FMA__)
# define ZANTOR_LANE_BUILD avx2fma
#elif defined(__AVX2__)
# define ZANTOR_LANE_BUILD avx2
#else
# define ZANTOR_LANE_BUILD baseline
#endif

// Lane helpers are always inlined into the formula that uses them, so that the formula compiles as
// it would written out by hand (and vectors never cross a call in a build without AVX).
#define ZANTOR_LANE_INLINE [[gnu::always_inline]] inline

namespace zantor::lanes
{
using Pair = double __attribute__ ((vector_size (16)));
using Quad = double __attribute__ ((vector_size (32)));
using Octo = double __attribute__ ((vector_size (64)));
// Two floats side by side: the 32-bit audio buffers' left and right (the main oversampler runs its
// filters on them in the buffers' own precision).
using FloatPair = float __attribute__ ((vector_size (8)));

// The bits of a pair or of four lanes, as signed 64-bit words: also what a comparison gives
// (all ones where it holds, 0 where not).
using PairBits = long long __attribute__ ((vector_size (16)));
using QuadBits = long long __attribute__ ((vector_size (32)));
using OctoBits = long long __attribute__ ((vector_size (64)));

// Each lane type's number of lanes, its bits as unsigned 64-bit words (the type of arithmetic on
// exponent fields, where signed words would shift a negative number) and the type of its
// comparisons' results (a bool for one double).
template <typename V>
struct LaneTraits;
template <>
struct LaneTraits<double>
{
    static constexpr int count = 1;
    using Word = std::uint64_t;
    using Bits = bool;
};
template <>
struct LaneTraits<Pair>
{
    static constexpr int count = 2;
    using Word = unsigned long long __attribute__ ((vector_size (16)));
    using Bits = PairBits;
};
template <>
struct LaneTraits<Quad>
{
    static constexpr int count = 4;
    using Word = unsigned long long __attribute__ ((vector_size (32)));
    using Bits = QuadBits;
};
template <>
struct LaneTraits<Octo>
{
    static constexpr int count = 8;
    using Word = unsigned long long __attribute__ ((vector_size (64)));
    using Bits = OctoBits;
};
template <typename V>
using WordOf = typename LaneTraits<V>::Word;
// A lane type's comparison results (for vectors, all ones where a comparison holds).
template <typename V>
using BitsOf = typename LaneTraits<V>::Bits;

inline namespace ZANTOR_LANE_BUILD
{
// x in every lane.
template <typename V>
ZANTOR_LANE_INLINE V splat (double x) noexcept
{
    if constexpr (LaneTraits<V>::count == 1)
        return x;
    else if constexpr (LaneTraits<V>::count == 2)
        return V { x, x };
    else if constexpr (LaneTraits<V>::count == 4)
        return V { x, x, x, x };
    else
        return V { x, x, x, x, x, x, x, x };
}

inline Pair pairOf (double x) noexcept { return Pair { x, x }; }

template <typename V>
ZANTOR_LANE_INLINE WordOf<V> wordsOf (V v) noexcept
{
    return __builtin_bit_cast(WordOf<V>, v);
}

template <typename V>
ZANTOR_LANE_INLINE V fromWords (WordOf<V> w) noexcept
{
    return __builtin_bit_cast(V, w);
}

// |v|: the sign bit cleared.
template <typename V>
ZANTOR_LANE_INLINE V absOf (V v) noexcept
{
    return fromWords<V> (wordsOf (v) & 0x7fffffffffffffffull);
}

// b < a ? b : a (the smaller) or a < b ? b : a (the larger) per lane, NaN handling included:
// what minpd and maxpd with the operands (b, a) give, written as such for vectors (the compiler
// turns a vector select into a compare and a blend).
template <bool Larger, typename V>
ZANTOR_LANE_INLINE V extremeOf (V a, V b) noexcept
{
    if constexpr (std::is_same_v<V, Pair>)
        return (Pair) (Larger ? _mm_max_pd ((__m128d) b, (__m128d) a) : _mm_min_pd ((__m128d) b, (__m128d) a));
#if defined(__AVX__)
    else if constexpr (std::is_same_v<V, Quad>)
        return (Quad) (Larger ? _mm256_max_pd ((__m256d) b, (__m256d) a) : _mm256_min_pd ((__m256d) b, (__m256d) a));
#endif
    else
        return (Larger ? a < b : b < a) ? b : a;
}

// std::min (a, b) and std::max (a, b) per lane.
template <typename V>
ZANTOR_LANE_INLINE V minOf (V a, V b) noexcept
{
    return extremeOf<false> (a, b);
}

template <typename V>
ZANTOR_LANE_INLINE V maxOf (V a, V b) noexcept
{
    return extremeOf<true> (a, b);
}

// std::clamp (v, lo, hi) per lane: for lo <= hi it is std::clamp's v < lo ? lo : (hi < v ? hi : v)
// for every v, NaN included (once v is below lo, so is min (v, hi)).
template <typename V>
ZANTOR_LANE_INLINE V clampOf (V v, V lo, V hi) noexcept
{
    return maxOf (minOf (v, hi), lo);
}

// Whether any / every lane of a comparison's result holds (one double's comparison: a bool).
ZANTOR_LANE_INLINE bool anyOf (bool m) noexcept { return m; }
ZANTOR_LANE_INLINE bool allOf (bool m) noexcept { return m; }
inline int maskOf (PairBits m) noexcept { return _mm_movemask_pd ((__m128d) m); }
inline bool anyOf (PairBits m) noexcept { return maskOf (m) != 0; }
inline bool allOf (PairBits m) noexcept { return maskOf (m) == 3; }
ZANTOR_LANE_INLINE bool anyOf (QuadBits m) noexcept { return m[0] || m[1] || m[2] || m[3]; }
ZANTOR_LANE_INLINE bool allOf (QuadBits m) noexcept { return m[0] && m[1] && m[2] && m[3]; }
#if defined(__AVX512F__)
ZANTOR_LANE_INLINE bool anyOf (OctoBits m) noexcept { return _mm512_test_epi64_mask ((__m512i) m, (__m512i) m) != 0; }
ZANTOR_LANE_INLINE bool allOf (OctoBits m) noexcept
{
    return _mm512_test_epi64_mask ((__m512i) m, (__m512i) m) == 0xff;
}
#endif

// table[index] per lane, for a whole number index in range.
template <typename V, int N>
ZANTOR_LANE_INLINE V lookup (const double (&table)[N], V index) noexcept
{
    if constexpr (LaneTraits<V>::count == 1)
        return table[static_cast<int> (index)];
    else
    {
        V v {};
        for (int l = 0; l < LaneTraits<V>::count; ++l)
            v[l] = table[static_cast<int> (index[l])];
        return v;
    }
}
} // namespace ZANTOR_LANE_BUILD
} // namespace zantor::lanes
