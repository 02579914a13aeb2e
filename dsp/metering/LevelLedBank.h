#pragma once

#include "dsp/metering/MeterLanes.h"

#include <algorithm>
#include <array>
#include <cmath>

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
    // The bands stay in registers over the block and run two to a lane pair, the branches of
    // pushAbs becoming lane selects. On processors with AVX2 the same lane code is built with
    // its three-operand instructions (no fused multiply-add, so the results are the same).
    template <typename Magnitude>
    void pushEach (int n, Magnitude&& magnitude) noexcept
    {
        if (avx2Build())
            pushEachAvx2 (n, magnitude);
        else
            pushEachLanes (n, magnitude);
    }

    // Whether pushEach runs the AVX2 build on this processor.
    static bool avx2Build() noexcept;

    // The two builds of pushEach, for tests.
    template <typename Magnitude>
    __attribute__ ((target ("avx2"))) void pushEachAvx2 (int n, Magnitude& magnitude) noexcept
    {
        pushEachLanes (n, magnitude);
    }

    template <typename Magnitude>
    __attribute__ ((always_inline)) void pushEachLanes (int n, Magnitude& magnitude) noexcept
    {
        constexpr int kPairs = kNumBands / 2;
        Lanes2 peak[kPairs], holdCounter[kPairs], level[kPairs];
        Lanes2 fallStep[kPairs], lowerEdge[kPairs], inverseWidth[kPairs], holdLength[kPairs], release[kPairs];
        LaneMask2 attackFlip[kPairs]; // the bits that turn release into attack
        for (int p = 0; p < kPairs; ++p)
        {
            const Band& u = bands[(size_t) (2 * p)];
            const Band& w = bands[(size_t) (2 * p + 1)];
            peak[p] = Lanes2 { u.peak, w.peak };
            holdCounter[p] = Lanes2 { u.holdCounter, w.holdCounter };
            level[p] = Lanes2 { u.level, w.level };
            fallStep[p] = Lanes2 { u.fallRate * u.upperEdge, w.fallRate * w.upperEdge };
            lowerEdge[p] = Lanes2 { u.lowerEdge, w.lowerEdge };
            inverseWidth[p] = Lanes2 { u.inverseWidth, w.inverseWidth };
            holdLength[p] = Lanes2 { u.holdLength, w.holdLength };
            release[p] = Lanes2 { u.release, w.release };
            attackFlip[p] = (LaneMask2) Lanes2 { u.attack, w.attack } ^ (LaneMask2) release[p];
        }

        const Lanes2 zero {}, one { 1.0, 1.0 };
        for (int i = 0; i < n; ++i)
        {
            const double m = magnitude (i);
            const Lanes2 a { m, m };
            for (int p = 0; p < kPairs; ++p)
            {
                // Above the peak: take it and start the hold. Else the hold counts down while it
                // lasts, and after it the peak falls, not below 0. During the hold the step taken is
                // 0 and peak - 0 is the peak, which is never below 0 (it only ever takes magnitudes
                // above it, or a fallen value at least 0), so the lower bound leaves it as it is.
                const LaneMask2 above = a > peak[p];
                const LaneMask2 holding = holdCounter[p] > zero;
                const Lanes2 kept = laneMax (zero, peak[p] - laneAnd (~holding, fallStep[p]));
                peak[p] = above ? a : kept;
                holdCounter[p] = above ? holdLength[p] : holdCounter[p] - laneAnd (holding, one);

                const Lanes2 position = laneMax (zero, laneMin (one, (peak[p] - lowerEdge[p]) * inverseWidth[p]));
                const Lanes2 rate = laneFlip (release[p], position > level[p], attackFlip[p]);
                level[p] += (position - level[p]) * rate;
            }
        }

        for (int p = 0; p < kPairs; ++p)
        {
            for (int j = 0; j < 2; ++j)
            {
                Band& band = bands[(size_t) (2 * p + j)];
                band.peak = peak[p][j];
                band.holdCounter = holdCounter[p][j];
                band.level = level[p][j];
                if (n > 0)
                    outputs[(size_t) (2 * p + j)] = band.level;
            }
        }
    }

    double getLevel (int led) const noexcept { return outputs[(size_t) std::clamp (led, 0, kNumBands - 1)]; }
    const std::array<double, kNumBands>& getOutputs() const noexcept { return outputs; }
    const Band& getBand (int i) const noexcept { return bands[(size_t) std::clamp (i, 0, kNumBands - 1)]; }

private:
    std::array<Band, kNumBands> bands {};
    std::array<double, kNumBands> outputs {};
};
} // namespace zantor::metering
