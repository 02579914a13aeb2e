// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/truerail/RailState.h"

#include "dsp/components/FastMath.h"

namespace zantor::truerail
{
namespace
{
// One personality's supply constants, copied field by field into the RailState by setPersonality;
// either rejection field may hold kBuiltAtRunTime instead of a coefficient.
struct SupplyRow
{
    double nominalPositive, nominalNegative;
    bool singleSupply;
    double sagGain, attackTime, releaseTime, rippleDepth, rectifierThreshold;
    double bleedLevelB, bleedLevelC, signedDrawGain;
    double rejectionPositive, rejectionNegative; // negative: built when the row is applied
    double regulationTime, regulationDepth;
};

// setPersonality compares against this constant exactly, so a row must hold this very value for
// its rejection to be computed from a dB constant.
constexpr double kBuiltAtRunTime = -1.0;

// Rows: SLL, Nevy, Amok, APY, any other.
constexpr SupplyRow kSupplyRows[5] = {
    { 18.5, -18.5, false, 0.092, 0.005, 0.0055, 0.0003, 0.75, 2.512e-11, 2.818e-07, 0.015, kBuiltAtRunTime,
      kBuiltAtRunTime, 0.001, 0.2 },
    { 24.0, 0.0, true, 0.238, 0.008, 0.022, 0.006, 0.85, 1.585e-10, 8.913e-07, 0.3, 0.006, 0.0, 0.005, 0.2 },
    { 17.5, -17.5, false, 0.363, 0.006, 0.0105, 0.002, 0.9, 6.31e-11, 5.012e-07, 0.1, 0.03, 0.03, 0.01, 0.4 },
    { 16.0, -16.0, false, 0.08, 0.004, 0.0045, 0.00025, 0.75, 2.512e-11, 2.818e-07, 0.01, kBuiltAtRunTime,
      kBuiltAtRunTime, 0.001, 0.25 },
    { 18.0, -18.0, false, 0.05, 0.005, 0.005, 0.0003, 0.75, 2.512e-11, 2.818e-07, 0.05, 0.0, 0.0, 0.0, 0.0 },
};

// Maps a personality to its row. Values 0 to 3 index the named rows in enum order, and any other
// value, negative or above 3, falls to row 4.
int rowIndex (Personality p) noexcept
{
    const auto v = static_cast<std::int32_t> (p);
    return (v >= 0 && v <= 3) ? v : 4;
}

} // namespace

RailState::RailState()
{
    setPersonality (Personality::SLL);
    // setPersonality has just set positiveRail to the SLL nominal of 18.5, so both channel rails
    // start there.
    channelRails = { positiveRail, positiveRail };
    // The constructor's row does not count as applied: the first call from outside always loads.
    personalityApplied = false;
}

void RailState::setPersonality (Personality p)
{
    // Once a row has been applied, asking for the same personality again is skipped. Applying a
    // row resets both rails to nominal, which would make them jump mid-stream.
    if (personalityApplied && p == personality)
        return;

    personality = p;
    personalityApplied = true;
    const auto index = rowIndex (p);
    const auto& row = kSupplyRows[index];
    nominalPositive = row.nominalPositive;
    nominalNegative = row.nominalNegative;
    singleSupply = row.singleSupply;
    sagGain = row.sagGain;
    attackTime = row.attackTime;
    releaseTime = row.releaseTime;
    rippleDepth = row.rippleDepth;
    // Ripple frequency and ripple gain come from class constants and are the same for every row.
    rippleBaseFrequency = kRippleBaseFrequency;
    rectifierThreshold = row.rectifierThreshold;
    rippleGain = kRippleGain;
    bleedLevelB = row.bleedLevelB;
    bleedLevelC = row.bleedLevelC;
    signedDrawGain = row.signedDrawGain;
    regulationTime = row.regulationTime;
    regulationDepth = row.regulationDepth;

    // Only the SLL and APY rows carry the sentinel. Their rejection is 10^(-dB/20) on both rails,
    // so 40 dB gives 0.01.
    if (row.rejectionPositive == kBuiltAtRunTime)
    {
        const double db = index == 0 ? kRejectionDbSLL : kRejectionDbAPY;
        rejectionPositive = rejectionNegative = std::pow (10.0, -db / 20.0);
    }
    else
    {
        rejectionPositive = row.rejectionPositive;
        rejectionNegative = row.rejectionNegative;
    }

    // The rails restart at the new nominals and the coefficients are rebuilt at the current sample
    // rate. The load, reservoir and regulator states are kept.
    positiveRail = nominalPositive;
    negativeRail = nominalNegative;
    computeCoefficients();
}

void RailState::prepare (double newSampleRate)
{
    // Rates under 1000 Hz, zero and negative included, are raised to 1000 so that the per-sample
    // coefficients and rates below stay finite.
    sampleRate = std::max (newSampleRate, 1000.0);
    computeCoefficients();
}

void RailState::computeCoefficients()
{
    const double fs = sampleRate;
    // Each one-pole gets the reciprocal of its time constant in samples. A 5 ms attack at 48 kHz
    // spans 240 samples, so 1/240 is passed.
    attackCoefficient = components::onePoleCoefficient (1.0 / (attackTime * fs));
    releaseCoefficient = components::onePoleCoefficient (1.0 / (releaseTime * fs));
    computeRotation();
    // A zero regulation time, as in the fallback row, gives a zero coefficient. regulationState
    // then stays where reset left it, so the regulator subtracts nothing.
    regulationCoefficient = regulationTime > 0.0 ? components::onePoleCoefficient (1.0 / (regulationTime * fs)) : 0.0;
    averageCoefficient = components::onePoleCoefficient (1.0 / (0.2 * fs));
    signedDrawCoefficient = components::onePoleCoefficient (1.0 / (0.05 * fs));
    // Discharge and charge are per-sample fractions scaled by the rate so that their per-second
    // effect holds; at 48 kHz they are 0.002 and 0.06.
    dischargeRate = 96.0 / fs;
    chargeRate = 2880.0 / fs;
}

void RailState::computeRotation()
{
    // Half of the 100 Hz ripple base is 50 Hz mains, and the factor 1.2 makes it 60 Hz. At 48 kHz
    // and 50 Hz the step is 2 pi 50 / 48000, about 0.00654 rad.
    const double m = mains60Hz ? 1.2 : 1.0;
    oscillatorStep = m * rippleBaseFrequency * 0.5 * juce::MathConstants<double>::twoPi / sampleRate;
    // The rotation turns the phasor by the same angle that step() adds to mainsPhase, console
    // offset included, so phasor and phase advance together.
    const double angle = oscillatorStep + consolePhaseOffset;
    rotationCos = std::cos (angle);
    rotationSin = std::sin (angle);
}

double RailState::mainsPhaseForSeed (std::uint64_t s) noexcept
{
    // u lies in [0, 1), so the phase lies in [0, 2 pi).
    return juce::MathConstants<double>::twoPi * seeding::toUniform (seeding::finalise (s ^ seeding::kGamma));
}

void RailState::setInstanceSeed (std::uint64_t newSeed)
{
    seed = newSeed;
    mainsPhase = mainsPhaseForSeed (newSeed);
    // The oscillator follows the phase at once, so instances with one seed share one mains
    // phase without waiting for a reset.
    mainsPhasor = { std::sin (mainsPhase), std::cos (mainsPhase) };
}

void RailState::setMains60Hz (bool on)
{
    // An unchanged setting skips recomputing the sine and cosine.
    if (on == mains60Hz)
        return;
    mains60Hz = on;
    computeRotation();
}

void RailState::reset()
{
    // The console pull is cleared first, so the rotation rebuilt below from oscillatorStep alone
    // equals what computeRotation would give.
    consolePhaseOffset = 0.0;
    consoleActive = false;
    consoleSag = 0.0;
    consoleRippleBoost = 0.0;
    consoleRippleScale = 1.0;

    regulationState = 0.0;
    drawAccumulator = 0.0;
    load = 0.0;
    signedDrawAccumulator = 0.0;
    railDrawAccumulator = { 0.0, 0.0 };
    railDrawSmoothed = { 0.0, 0.0 };
    signedDrawTerm = 0.0;
    signedDrawSmoothed = 0.0;
    reservoir = 0.0;
    reservoirAverage = 0.0;

    positiveRail = nominalPositive;
    negativeRail = nominalNegative;
    channelRails = { nominalPositive, nominalPositive };

    // Phase and phasor return to the seed's start, so instances sharing a seed restart in phase.
    mainsPhase = mainsPhaseForSeed (seed);
    mainsPhasor = { std::sin (mainsPhase), std::cos (mainsPhase) };
    rotationCos = std::cos (oscillatorStep);
    rotationSin = std::sin (oscillatorStep);
}

void RailState::setConsolePhaseTarget (double targetPhase, bool active, int numSamples)
{
    if (active)
    {
        consoleActive = true;
        // The pull is limited to 2 pi / sampleRate rad per sample, which shifts the mains
        // frequency by at most 1 Hz.
        const double maxStep = juce::MathConstants<double>::twoPi / sampleRate;
        double offset = 0.0;
        // With no samples the console is still marked active but gets no pull.
        if (numSamples > 0)
        {
            double d = targetPhase - mainsPhase;
            // The phase error is wrapped into [-pi, pi) so the pull takes the short way round.
            // Target 0.1 and phase 6.2 give d = -6.1; floor(-0.971 + 0.5) = -1, so d becomes about
            // 0.183.
            d -= juce::MathConstants<double>::twoPi * std::floor (d / juce::MathConstants<double>::twoPi + 0.5);
            // The error is spread over the block. 0.183 over 512 samples is about 3.6e-4 rad per
            // sample, above the 1.3e-4 limit at 48 kHz, so the offset is clamped to 1.3e-4.
            offset = std::clamp (d / static_cast<double> (numSamples), -maxStep, maxStep);
        }
        // An unchanged offset returns before the sine and cosine are recomputed.
        if (offset == consolePhaseOffset)
            return;
        consolePhaseOffset = offset;
        computeRotation();
        return;
    }

    // Deactivating rebuilds the rotation only when there is an active flag or an offset to clear.
    if (! consoleActive && consolePhaseOffset == 0.0)
        return;
    consoleActive = false;
    consolePhaseOffset = 0.0;
    computeRotation();
}
} // namespace zantor::truerail
