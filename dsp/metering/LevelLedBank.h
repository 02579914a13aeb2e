#pragma once

#include "dsp/metering/MeterLanes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <immintrin.h>

namespace zantor::metering
{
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
    static constexpr std::array<double, kNumBands + 1> kEdges { 1.0, 0.7079457843841379, 0.5011872336272722,
                                                                0.35481338923357547, 0.25118864315095796,
                                                                0.1778279410038923, 0.12589254117941673 };

    LevelLedBank() { prepare (48000.0); }

    // Uses the rate it is given; a rate that is not positive gives instant levels.
    void prepare (double sampleRate) noexcept;
    void reset() noexcept;

    void pushAbs (double a) noexcept
    {
        for (int i = 0; i < kNumBands; ++i)
        {
            auto& band = bands[(size_t) i];
            if (a > band.peak)
            {
                band.peak = a;
                band.holdCounter = band.holdLength;
            }
            else if (band.holdCounter > 0.0)
            {
                band.holdCounter -= 1.0;
            }
            else
            {
                band.peak -= band.fallRate * band.upperEdge;
                if (band.peak < 0.0)
                    band.peak = 0.0;
            }

            const double position = std::clamp ((band.peak - band.lowerEdge) * band.inverseWidth, 0.0, 1.0);
            band.level += (position - band.level) * (position > band.level ? band.attack : band.release);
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
    // The bands stay in registers over the block and run side by side in vector lanes, the
    // branches of pushAbs becoming lane selects (dsp/metering/LevelLedBankLanes.inl). On
    // processors with AVX2 the lane code built for AVX2 runs: the same operations, lane by lane,
    // in three-operand form (no fused multiply-add), so the same results.
    template <typename Magnitude>
    void pushEach (int n, Magnitude&& magnitude) noexcept;

    // a.pushEach (n, magnitudeA) and b.pushEach (n, magnitudeB); with AVX2 the two banks' twelve
    // bands run together, four to a vector.
    template <typename MagnitudeA, typename MagnitudeB>
    static void pushEachPair (LevelLedBank& a, LevelLedBank& b, int n, MagnitudeA&& magnitudeA, MagnitudeB&& magnitudeB) noexcept;

    // Whether pushEach and pushEachPair run the AVX2 build on this processor.
    static bool avx2Build() noexcept;

    // The builds, for tests; the AVX2 ones only where avx2Build().
    template <typename Magnitude>
    void pushEachBaseline (int n, Magnitude&& magnitude) noexcept;
    template <typename Magnitude>
    void pushEachAvx2 (int n, Magnitude&& magnitude) noexcept;
    template <typename MagnitudeA, typename MagnitudeB>
    static void pushEachPairAvx2 (LevelLedBank& a, LevelLedBank& b, int n, MagnitudeA&& magnitudeA, MagnitudeB&& magnitudeB) noexcept;

    double getLevel (int led) const noexcept { return outputs[(size_t) std::clamp (led, 0, kNumBands - 1)]; }
    const std::array<double, kNumBands>& getOutputs() const noexcept { return outputs; }
    const Band& getBand (int i) const noexcept { return bands[(size_t) std::clamp (i, 0, kNumBands - 1)]; }

private:
    std::array<Band, kNumBands> bands {};
    std::array<double, kNumBands> outputs {};
};
} // namespace zantor::metering

// The lane code, once as the baseline builds it and once built for AVX2.
namespace zantor::metering::led_lanes
{
#include "dsp/metering/LevelLedBankLanes.inl"
}
#pragma GCC push_options
#pragma GCC target("avx2")
namespace zantor::metering::led_lanes_avx2
{
#include "dsp/metering/LevelLedBankLanes.inl"
}
#pragma GCC pop_options

namespace zantor::metering
{
template <typename Magnitude>
void LevelLedBank::pushEach (int n, Magnitude&& magnitude) noexcept
{
    if (avx2Build())
        pushEachAvx2 (n, magnitude);
    else
        pushEachBaseline (n, magnitude);
}

template <typename MagnitudeA, typename MagnitudeB>
void LevelLedBank::pushEachPair (LevelLedBank& a, LevelLedBank& b, int n, MagnitudeA&& magnitudeA, MagnitudeB&& magnitudeB) noexcept
{
    if (avx2Build())
        pushEachPairAvx2 (a, b, n, magnitudeA, magnitudeB);
    else
    {
        a.pushEachBaseline (n, magnitudeA);
        b.pushEachBaseline (n, magnitudeB);
    }
}

template <typename Magnitude>
void LevelLedBank::pushEachBaseline (int n, Magnitude&& magnitude) noexcept
{
    Band* const banks[1] { bands.data() };
    double* const levels[1] { outputs.data() };
    led_lanes::runBands<Lanes2> (banks, levels, n, [&magnitude] (int i) { return std::array<double, 1> { magnitude (i) }; });
}

template <typename Magnitude>
void LevelLedBank::pushEachAvx2 (int n, Magnitude&& magnitude) noexcept
{
    Band* const banks[1] { bands.data() };
    double* const levels[1] { outputs.data() };
    led_lanes_avx2::runBands<Lanes2> (banks, levels, n, [&magnitude] (int i) { return std::array<double, 1> { magnitude (i) }; });
}

template <typename MagnitudeA, typename MagnitudeB>
void LevelLedBank::pushEachPairAvx2 (LevelLedBank& a, LevelLedBank& b, int n, MagnitudeA&& magnitudeA, MagnitudeB&& magnitudeB) noexcept
{
    Band* const banks[2] { a.bands.data(), b.bands.data() };
    double* const levels[2] { a.outputs.data(), b.outputs.data() };
    led_lanes_avx2::runBands<Lanes4> (banks, levels, n, [&magnitudeA, &magnitudeB] (int i) {
        return std::array<double, 2> { magnitudeA (i), magnitudeB (i) };
    });
}
} // namespace zantor::metering
