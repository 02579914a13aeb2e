// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/components/BJT_ClassA.h"

#include "dsp/components/ComponentSeeding.h"

namespace zantor::components
{
namespace
{
// Nominal values for one transistor type; loadSet copies them, and seedFromInstance scatters hFE
// and Vbe around them.
struct BJTSet
{
    double hFE, Vcc, Rc, Vbe;
};

constexpr BJTSet kStandardSet { 500.0, 24.0, 4700.0, 0.673 };
constexpr BJTSet kAlternativeSet { 450.0, 18.0, 6800.0, 0.66 };

const BJTSet& setFor (BJTType t) noexcept { return t == BJTType::alternative ? kAlternativeSet : kStandardSet; }

constexpr double kNominalIs = 1.0e-14;
constexpr std::uint64_t kZeroStateReplacement = 0x8c8c8c8c8c8c8c8cull;
} // namespace

// Marks the standard set as applied, so a later setType (standard) keeps the stage as it is;
// prepare gives hpPole a value at 48 kHz.
BJT_ClassA::BJT_ClassA() noexcept
{
    loadSet (BJTType::standard);
    typeApplied = true;
    prepare (48000.0);
}

void BJT_ClassA::loadSet (BJTType t) noexcept
{
    const auto& set = setFor (t);
    type = t;
    Is = kNominalIs;
    Vt = 0.02585;
    hFE = set.hFE;
    quiescentMilliamps = 2.0;
    Vcc = set.Vcc;
    Rc = set.Rc;
    Re = 1000.0;
    Vbe = set.Vbe;
    inputGain = 0.25;
    outputScale = 1.25e-4;
    lowestCollectorVoltage = 0.2;
    updateDerived();
}

void BJT_ClassA::updateDerived() noexcept
{
    // This is the collector voltage at the 2 mA quiescent current: standard 24 - 0.002 * 4700 =
    // 14.6 V, alternative 18 - 13.6 = 4.4 V.
    Vq = std::clamp (Vcc - 0.002 * Rc, lowestCollectorVoltage, Vcc);
    log10Quiescent = std::log10 (quiescentMilliamps);
    log10Low = std::log10 (0.01);
    log10High = std::log10 (100.0);
    slopeLow = 1.0 / (log10Quiescent - log10Low);
    slopeHigh = 1.0 / (log10High - log10Quiescent);

    // The solve reads only these copies, so every parameter change must end here.
    auto& k = solveConstants;
    const double Iq = quiescentMilliamps * 0.001;
    k.inputGain = inputGain;
    k.Vbe = Vbe;
    k.IqRe = Iq * Re;
    k.initialDivisor = 1.0 + Iq / Vt * Re;
    // This uses the present shiftCurrentFactor, so a Vbe shift set earlier survives a reload.
    k.IsShift = Is * shiftCurrentFactor;
    k.invVt = 1.0 / Vt;
    k.Re = Re;
    k.maxStep = transistor_lanes::kStepLimitInVt * Vt;
    k.hFE = hFE;
    k.invHFE = 1.0 / hFE;
    k.log10Quiescent = log10Quiescent;
    k.log10Low = log10Low;
    k.slopeLow = slopeLow;
    k.slopeHigh = slopeHigh;
}

void BJT_ClassA::setType (BJTType t) noexcept
{
    // A different type reloads the nominal values, which drops drawn tolerances, and clears the
    // high-pass state.
    if (typeApplied && t == type)
        return;
    loadSet (t);
    hpX1 = hpY1 = 0.0;
    typeApplied = true;
}

void BJT_ClassA::prepare (double newSampleRate) noexcept
{
    sampleRate = std::max (1000.0, newSampleRate);
    // The 20 Hz pole is exp(-2π·20 / fs); at 48 kHz it is about 0.99739.
    hpPole = fastExp (-125.66370614359172 / sampleRate);
}

void BJT_ClassA::reset() noexcept { hpX1 = hpY1 = 0.0; }

void BJT_ClassA::seedFromInstance (std::uint64_t seed, std::uint32_t roleTag, std::uint32_t channel,
                                   double amount) noexcept
{
    const auto s = componentToleranceState (seed, roleTag, channel, kZeroStateReplacement);
    toleranceAmount = amount;

    // Starting from the nominal set keeps repeated seeding from compounding earlier draws.
    loadSet (type);
    const auto f = [&] (int j, double spread)
    { return 1.0 + (2.0 * componentToleranceUniform (s, j) - 1.0) * amount * spread; };
    // With amount 1, hFE 500 lands in 497.5 to 502.5, and never below 10.
    hFE = std::max (10.0, setFor (type).hFE * f (1, spreadHFE));
    Vbe = setFor (type).Vbe + (2.0 * componentToleranceUniform (s, 2) - 1.0) * amount * spreadVbeMillivolts / 1000.0;
    Is = std::max (1.0e-20, kNominalIs * f (3, spreadIs));
    updateDerived();
}

void BJT_ClassA::setVbeShift (double volts) noexcept
{
    vbeShift = std::clamp (volts, -0.04, 0.04);
    // At +0.04 V and Vt 0.02585, the factor is about 0.213.
    shiftCurrentFactor = fastExp (-vbeShift / Vt);
    solveConstants.IsShift = Is * shiftCurrentFactor;
}
} // namespace zantor::components
