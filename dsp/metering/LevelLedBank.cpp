// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/metering/LevelLedBank.h"

#include "dsp/components/FastMath.h"
#include "dsp/metering/LevelLedBankLanes.h"

namespace zantor::metering
{
void LevelLedBank::prepare (double fs) noexcept
{
    // A rate that is not positive makes attack and release 1, so levels jump straight to the
    // peak's position, and it gives a hold length of 0 or less, so the peak never holds. The fall
    // step is 1/(0.02 fs) of the upper edge per sample: 960 samples at 48 kHz, capped at the whole
    // edge.
    const bool positive = fs > 0.0;
    const double attack = positive ? components::onePoleCoefficient (1.0 / (0.020 * fs)) : 1.0;
    const double release = positive ? components::onePoleCoefficient (1.0 / (0.045 * fs)) : 1.0;
    const double fallRate = 1.0 / std::max (0.02 * fs, 1.0);

    for (int i = 0; i < kNumBands; ++i)
    {
        auto& band = bands[(size_t) i];
        band.upperEdge = kEdges[(size_t) i];
        band.lowerEdge = kEdges[(size_t) i + 1];
        band.inverseWidth = 1.0 / std::max (band.upperEdge - band.lowerEdge, 1e-9);
        band.holdLength = 1.5 * fs;
        band.fallRate = fallRate;
        band.attack = attack;
        band.release = release;
        // Peak and hold start again, but the smoothed level carries over; reset clears it as well.
        band.peak = 0.0;
        band.holdCounter = 0.0;
    }
    outputs.fill (0.0);
}

const LevelLedBank::LaneBuild LevelLedBank::baselineLanes { &led_lanes::runOne, &led_lanes::runTwoInTurn };

lanes::BuildChoice<LevelLedBank::LaneBuild> LevelLedBank::laneChoice { baselineLanes,
                                                                       { &avx2Lanes, lanes::Isa::avx2 } };
// Setting this flag is what runs useWidest, during static initialisation.
const bool LevelLedBank::laneChoiceMade = laneChoice.useWidest();

void LevelLedBank::reset() noexcept
{
    for (auto& band : bands)
    {
        band.peak = 0.0;
        band.holdCounter = 0.0;
        band.level = 0.0;
    }
    outputs.fill (0.0);
}
} // namespace zantor::metering
