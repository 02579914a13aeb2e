// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/truerail/CrosstalkMatrix.h"

#include "dsp/components/FastMath.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace zantor::truerail
{
namespace
{
// Picks the coupling and the dB slope from a table row by personality, sets the capacitive path's
// one-pole coefficient from the sample rate, and derives both path gains as ageScale x coupling x
// base gain. setPersonality and prepare each end in recomputeGains, so the gains are current
// whichever runs last. reset clears the low-pass states and puts the coupling gain back at 0 dB.
struct CouplingRow
{
    double coupling, slopeDb;
};

// SLL, Nevy, Amok, APY, any other.
constexpr CouplingRow kCouplingRows[5] = { { 0.35, 4.0 }, { 1.1, 10.0 }, { 0.7, 6.0 }, { 0.25, 3.0 }, { 1.0, 0.0 } };
} // namespace

CrosstalkMatrix::CrosstalkMatrix() { recomputeGains(); }

void CrosstalkMatrix::setPersonality (Personality p)
{
    personality = p;
    const auto v = static_cast<std::int32_t> (p);
    // Values 0 to 3 take their own row; any other value, negative ones included, takes the last
    // row, whose slope of 0 dB keeps load from raising the coupling.
    const auto& row = kCouplingRows[(v >= 0 && v <= 3) ? v : 4];
    coupling = row.coupling;
    slopeDb = row.slopeDb;
    resistiveBaseGain = kResistiveBaseGain;
    capacitiveBaseGain = kCapacitiveBaseGain;
    cornerHz = kCornerHz;
    recomputeGains();
}

void CrosstalkMatrix::prepare (double newSampleRate)
{
    sampleRate = std::max (newSampleRate, 1000.0);
    // The corner stays below Nyquist: at the 1000 Hz floor it is 0.45 x 1000 = 450 Hz rather than
    // 2000 Hz.
    const double corner = std::min (0.45 * sampleRate, cornerHz);
    highpassCoefficient = components::onePoleCoefficient (2.0 * juce::MathConstants<double>::pi * corner / sampleRate);
    recomputeGains();
}

void CrosstalkMatrix::recomputeGains() noexcept
{
    // For example, SLL at ageScale 1 gives 0.35 x 0.000316 = 0.0001106.
    resistiveGain = ageScale * coupling * resistiveBaseGain;
    capacitiveGain = ageScale * coupling * capacitiveBaseGain;
}

void CrosstalkMatrix::reset() noexcept
{
    lowpassLeft = 0.0;
    lowpassRight = 0.0;
    couplingGain = 1.0;
    lastCouplingDb = 0.0;
}
} // namespace zantor::truerail
