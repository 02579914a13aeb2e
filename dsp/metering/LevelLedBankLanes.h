// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/components/Lanes.h"
#include "dsp/metering/LevelLedBank.h"

#include <cstring>

// The lane code of LevelLedBank::pushEach and pushEachPair, built by LevelLedBank.cpp for the
// baseline and by LevelLedBankAvx2.cpp for AVX2 (in a namespace named after the instruction set,
// Lanes.h). Pair vectors hold one bank's six bands, two to a vector; Quad vectors (AVX2 build)
// hold two banks' twelve, four to a vector.
namespace zantor::metering::led_lanes
{
inline namespace ZANTOR_LANE_BUILD
{
// pushAbs over n samples (n > 0) for N banks side by side (one in Pair vectors, two in Quad):
// lane k runs band k % 6 of bank k / 6, bands[b] being bank b's bands, outputs[b] its outputs and
// magnitudes[b][i] its magnitude at sample i. The states stay in registers over the samples.
template <typename V, int N>
ZANTOR_LANE_INLINE void runBands (LevelLedBank::Band* const (&bands)[N], double* const (&outputs)[N],
                                  const double* const (&magnitudes)[N], int n) noexcept
{
    constexpr int kBands = LevelLedBank::kNumBands;
    constexpr int kLanes = N * kBands;
    constexpr int kVectors = 3;
    static_assert (kVectors * sizeof (V) == kLanes * sizeof (double), "three vectors hold the bands");

    double field[9][kLanes];
    for (int k = 0; k < kLanes; ++k)
    {
        const LevelLedBank::Band& band = bands[k / kBands][k % kBands];
        field[0][k] = band.peak;
        field[1][k] = band.holdCounter;
        field[2][k] = band.level;
        field[3][k] = band.fallRate * band.upperEdge;
        field[4][k] = band.lowerEdge;
        field[5][k] = band.inverseWidth;
        field[6][k] = band.holdLength;
        field[7][k] = band.attack;
        field[8][k] = band.release;
    }
    V peak[kVectors], holdCounter[kVectors], level[kVectors], fallStep[kVectors], lowerEdge[kVectors],
        inverseWidth[kVectors], holdLength[kVectors], attack[kVectors], release[kVectors];
    V* const vectors[9] { peak, holdCounter, level, fallStep, lowerEdge, inverseWidth, holdLength, attack, release };
    for (int f = 0; f < 9; ++f)
        std::memcpy (vectors[f], field[f], sizeof (field[f]));

    for (int i = 0; i < n; ++i)
    {
        V a[kVectors];
        if constexpr (N == 1)
        {
            a[0] = lanes::splat<V> (magnitudes[0][i]);
            a[1] = a[0];
            a[2] = a[0];
        }
        else
        {
            a[0] = lanes::splat<V> (magnitudes[0][i]);
            a[2] = lanes::splat<V> (magnitudes[1][i]);
            a[1] = __builtin_shufflevector (a[0], a[2], 0, 1, 6, 7);
        }
        for (int p = 0; p < kVectors; ++p)
            stepBands (a[p], peak[p], holdCounter[p], level[p], fallStep[p], lowerEdge[p], inverseWidth[p],
                       holdLength[p], attack[p], release[p]);
    }

    std::memcpy (field[0], peak, sizeof (field[0]));
    std::memcpy (field[1], holdCounter, sizeof (field[1]));
    std::memcpy (field[2], level, sizeof (field[2]));
    for (int k = 0; k < kLanes; ++k)
    {
        LevelLedBank::Band& band = bands[k / kBands][k % kBands];
        band.peak = field[0][k];
        band.holdCounter = field[1][k];
        band.level = field[2][k];
        outputs[k / kBands][k % kBands] = band.level;
    }
}

// One bank in pair vectors.
inline void runOne (LevelLedBank::Band* bands, double* outputs, const double* magnitudes, int n) noexcept
{
    LevelLedBank::Band* const b[1] { bands };
    double* const o[1] { outputs };
    const double* const m[1] { magnitudes };
    runBands<lanes::Pair> (b, o, m, n);
}

// Two banks, one after the other in pair vectors.
inline void runTwoInTurn (LevelLedBank::Band* bandsA, double* outputsA, const double* magnitudesA,
                          LevelLedBank::Band* bandsB, double* outputsB, const double* magnitudesB, int n) noexcept
{
    runOne (bandsA, outputsA, magnitudesA, n);
    runOne (bandsB, outputsB, magnitudesB, n);
}

// Two banks together in four-lane vectors.
inline void runTwoTogether (LevelLedBank::Band* bandsA, double* outputsA, const double* magnitudesA,
                            LevelLedBank::Band* bandsB, double* outputsB, const double* magnitudesB, int n) noexcept
{
    LevelLedBank::Band* const b[2] { bandsA, bandsB };
    double* const o[2] { outputsA, outputsB };
    const double* const m[2] { magnitudesA, magnitudesB };
    runBands<lanes::Quad> (b, o, m, n);
}
} // namespace ZANTOR_LANE_BUILD
} // namespace zantor::metering::led_lanes
