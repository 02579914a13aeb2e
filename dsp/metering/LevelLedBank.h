// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/components/LaneBuilds.h"
#include "dsp/components/Lanes.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zantor::metering
{
namespace led_lanes
{
inline namespace ZANTOR_LANE_BUILD
{
// One sample of one band (V a double), or of a vector of bands lane by lane (LevelLedBankLanes.h).
// Above the peak: take it and start the hold. Else the hold counts down while it lasts, and after
// it the peak falls by its fall step, not below 0. During the hold the step taken is 0, and peak -
// 0 is the peak, which is never below 0 (it only ever takes magnitudes above it, or a fallen value
// of at least 0), so the lower bound leaves it as it is. Then the peak's position in the band
// (0 at the lower edge, 1 at the upper) moves the level with the attack when it is above the
// level, else with the release. maxOf and clampOf are std::max and std::clamp lane by lane.
template <typename V>
ZANTOR_LANE_INLINE void stepBands (const V& a, V& peak, V& holdCounter, V& level, const V& fallStep, const V& lowerEdge,
                                   const V& inverseWidth, const V& holdLength, const V& attack,
                                   const V& release) noexcept
{
    const V zero = lanes::splat<V> (0.0);
    const V one = lanes::splat<V> (1.0);
    const auto above = a > peak;
    const auto holding = holdCounter > zero;
    const V fallen = peak - (holding ? zero : fallStep);
    peak = above ? a : lanes::maxOf (fallen, zero);
    const V position = lanes::clampOf ((peak - lowerEdge) * inverseWidth, zero, one);
    holdCounter = above ? holdLength : holdCounter - (holding ? one : zero);
    level += (position - level) * (position > level ? attack : release);
}
} // namespace ZANTOR_LANE_BUILD
} // namespace led_lanes

// Six LED levels 3 dB apart (0 dBFS down to -18 dBFS). Each band holds the peak of the absolute
// input for 1.5 s, then lets it fall by the band's upper edge in 20 ms; the LED level is the
// peak's position inside the band, smoothed with a 20 ms attack and a 45 ms release.
class LevelLedBank
{
public:
    static constexpr int kNumBands = 6;

    struct Band
    {
        double upperEdge = 0.0;
        double lowerEdge = 0.0;
        double peak = 0.0;
        double holdLength = 0.0;  // samples
        double holdCounter = 0.0; // samples
        double fallRate = 0.0;    // fraction of the upper edge lost per sample after the hold
        double level = 0.0;       // 0 .. 1
        double attack = 1.0;
        double release = 1.0;
        double inverseWidth = 1.0; // 1 / max (upperEdge - lowerEdge, 1e-9)
    };

    // Upper edge of band i; band i's lower edge is entry i + 1.
    static constexpr std::array<double, kNumBands + 1> kEdges { 1.0,
                                                                0.7079457843841379,
                                                                0.5011872336272722,
                                                                0.35481338923357547,
                                                                0.25118864315095796,
                                                                0.1778279410038923,
                                                                0.12589254117941673 };

    LevelLedBank() { prepare (48000.0); }

    // Uses the rate it is given; a rate that is not positive gives instant levels.
    void prepare (double sampleRate) noexcept;
    void reset() noexcept;

    // One sample: every band in order.
    void pushAbs (double a) noexcept
    {
        for (int i = 0; i < kNumBands; ++i)
        {
            auto& band = bands[(size_t) i];
            led_lanes::stepBands (a, band.peak, band.holdCounter, band.level, band.fallRate * band.upperEdge,
                                  band.lowerEdge, band.inverseWidth, band.holdLength, band.attack, band.release);
            outputs[(size_t) i] = band.level;
        }
    }

    // pushAbs (|x[i]|) for i = 0 .. n-1.
    template <typename T>
    void pushAbsBlock (const T* x, int n) noexcept
    {
        pushEach (n, [x] (int i) { return std::abs ((double) x[i]); });
    }

    // pushAbs (magnitude (i)) for i = 0 .. n-1, ending with the same bands and outputs bit for bit.
    // The magnitudes are taken a chunk at a time; over a chunk the bands stay in registers and run
    // side by side in vector lanes, through the same stepBands (LevelLedBankLanes.h). On processors with AVX2 the lane code built for AVX2 runs
    // (LevelLedBankAvx2.cpp): the same operations, lane by lane, in three-operand form (no fused
    // multiply-add), so the same results.
    template <typename Magnitude>
    void pushEach (int n, Magnitude&& magnitude) noexcept
    {
        pushEachWith (activeLanes(), n, magnitude);
    }

    // a.pushEach (n, magnitudeA) and b.pushEach (n, magnitudeB); with AVX2 the two banks' twelve
    // bands run together, four to a vector.
    template <typename MagnitudeA, typename MagnitudeB>
    static void pushEachPair (LevelLedBank& a, LevelLedBank& b, int n, MagnitudeA&& magnitudeA,
                              MagnitudeB&& magnitudeB) noexcept
    {
        pushEachPairWith (activeLanes(), a, b, n, magnitudeA, magnitudeB);
    }

    // Whether pushEach and pushEachPair run the AVX2 build on this processor.
    static bool avx2Build() noexcept { return laneChoice.inUse() == lanes::Isa::avx2; }

    // The builds, for tests; the AVX2 ones only where avx2Build().
    template <typename Magnitude>
    void pushEachBaseline (int n, Magnitude&& magnitude) noexcept
    {
        pushEachWith (baselineLanes, n, magnitude);
    }
    template <typename Magnitude>
    void pushEachAvx2 (int n, Magnitude&& magnitude) noexcept
    {
        pushEachWith (avx2Lanes, n, magnitude);
    }
    template <typename MagnitudeA, typename MagnitudeB>
    static void pushEachPairAvx2 (LevelLedBank& a, LevelLedBank& b, int n, MagnitudeA&& magnitudeA,
                                  MagnitudeB&& magnitudeB) noexcept
    {
        pushEachPairWith (avx2Lanes, a, b, n, magnitudeA, magnitudeB);
    }

    double getLevel (int led) const noexcept { return outputs[(size_t) std::clamp (led, 0, kNumBands - 1)]; }
    const std::array<double, kNumBands>& getOutputs() const noexcept { return outputs; }
    const Band& getBand (int i) const noexcept { return bands[(size_t) std::clamp (i, 0, kNumBands - 1)]; }

private:
    // One build of the lane code: pushAbs over n magnitudes (n > 0) for one bank (its bands and
    // outputs), and for two banks at once.
    struct LaneBuild
    {
        void (*one) (Band* bands, double* outputs, const double* magnitudes, int n) noexcept;
        void (*two) (Band* bandsA, double* outputsA, const double* magnitudesA, Band* bandsB, double* outputsB,
                     const double* magnitudesB, int n) noexcept;
    };
    // LevelLedBank.cpp and LevelLedBankAvx2.cpp.
    static const LaneBuild baselineLanes, avx2Lanes;
    // The build that pushEach and pushEachPair run, chosen when the library loads.
    static lanes::BuildChoice<LaneBuild> laneChoice;
    static const bool laneChoiceMade;

    // The magnitudes a chunk of pushEach takes at once.
    static constexpr int kChunk = 256;

    static const LaneBuild& activeLanes() noexcept { return laneChoice.get(); }

    template <typename Magnitude>
    void pushEachWith (const LaneBuild& build, int n, Magnitude& magnitude) noexcept
    {
        double m[kChunk];
        for (int start = 0; start < n; start += kChunk)
        {
            const int length = std::min (kChunk, n - start);
            for (int i = 0; i < length; ++i)
                m[i] = magnitude (start + i);
            build.one (bands.data(), outputs.data(), m, length);
        }
    }

    template <typename MagnitudeA, typename MagnitudeB>
    static void pushEachPairWith (const LaneBuild& build, LevelLedBank& a, LevelLedBank& b, int n,
                                  MagnitudeA& magnitudeA, MagnitudeB& magnitudeB) noexcept
    {
        double mA[kChunk], mB[kChunk];
        for (int start = 0; start < n; start += kChunk)
        {
            const int length = std::min (kChunk, n - start);
            for (int i = 0; i < length; ++i)
            {
                mA[i] = magnitudeA (start + i);
                mB[i] = magnitudeB (start + i);
            }
            build.two (a.bands.data(), a.outputs.data(), mA, b.bands.data(), b.outputs.data(), mB, length);
        }
    }

    std::array<Band, kNumBands> bands {};
    std::array<double, kNumBands> outputs {};
};
} // namespace zantor::metering
