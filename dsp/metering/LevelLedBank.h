#pragma once

#include <algorithm>
#include <array>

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

    double getLevel (int led) const noexcept { return outputs[(size_t) std::clamp (led, 0, kNumBands - 1)]; }
    const std::array<double, kNumBands>& getOutputs() const noexcept { return outputs; }
    const Band& getBand (int i) const noexcept { return bands[(size_t) std::clamp (i, 0, kNumBands - 1)]; }

private:
    std::array<Band, kNumBands> bands {};
    std::array<double, kNumBands> outputs {};
};
} // namespace zantor::metering
