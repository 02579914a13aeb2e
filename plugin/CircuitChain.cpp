// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/CircuitChain.h"

#include "dsp/truerail/TrueRailTypes.h"

#include <algorithm>
#include <cmath>

namespace zantor
{
namespace
{
truerail::TrueRailTier tierFor (int t) noexcept
{
    return t == 1 ? truerail::TrueRailTier::B : (t == 2 ? truerail::TrueRailTier::C : truerail::TrueRailTier::A);
}

int ageRowFor (const std::atomic<float>* p) noexcept { return std::clamp (rawInt (p, 1), 0, 3); }

constexpr std::uint64_t kWidthSeedTag = 0xCC59D25A401F0A6Eull;
constexpr std::uint64_t kWidthNoiseTag = 0xC731E58F92A4BD16ull;
constexpr std::uint64_t kOutputTransformerTag = 0xA2503A25ull;
} // namespace

//==============================================================================
// Preparation, wiring and reset

void CircuitChain::prepare (double osRate, int subSteps, int preparedBlock)
{
    const auto noLocalStages = [] (oversampling::LocalOversampler& os)
    {
        os.requestedStages = 0;
        os.activeStages = 0;
    };

    inputTransformer.setRole (modules::TransformerRole::Input);
    noLocalStages (inputTransformer.coreLeft.localOversampler);
    noLocalStages (inputTransformer.coreRight.localOversampler);
    inputTransformer.prepare (osRate, subSteps);

    if (! outputTransformerConfigured)
    {
        outputTransformer.setRole (modules::TransformerRole::Output);
        outputTransformer.setPersonality (truerail::Personality::APY);
        outputTransformer.setModel (components::TransformerModel::A2503);
        outputTransformer.setDrivePercent (100.0);
        outputTransformer.setEnabled (true);
        outputTransformerConfigured = true;
    }
    noLocalStages (outputTransformer.coreLeft.localOversampler);
    noLocalStages (outputTransformer.coreRight.localOversampler);
    outputTransformer.prepare (osRate, subSteps);

    driveStage.innerOversamplingBypass = true;
    driveStage.prepare (osRate, std::max (preparedBlock, 1) * 16);
    driveStage.setOsStagesSync (1);

    noLocalStages (width.circuit.oversampler);
    width.prepare (osRate);
    // A mono block's right channel for the largest oversampled block. A factor switch on the audio
    // thread prepares again with the same block, so the size stays and nothing is allocated.
    monoRightFloat.resize ((std::size_t) std::max (preparedBlock, 1) * 16);
    monoRightDouble.resize ((std::size_t) std::max (preparedBlock, 1) * 16);
    railState.prepare (osRate);
    crosstalk.prepare (osRate);
    thermalDrift.prepare (osRate);
    outputSection.prepare (osRate);
}

void CircuitChain::wire()
{
    inputTransformer.railState = &railState;
    driveStage.railState = &railState;
    width.circuit.railState = &railState;
    inputTransformer.deferCurrentDraw = true;
    driveStage.thermalDrift = &thermalDrift;
    outputSection.width = &width;
    outputSection.railState = &railState;
    outputSection.crosstalk = &crosstalk;
    outputSection.bleed = &consoleCoupling.bleed;
}

void CircuitChain::prepareDraws (std::size_t length)
{
    txDrawA.assign (length, 0.0);
    txDrawB.assign (length, 0.0);
    outputSection.reset();
}

void CircuitChain::reset()
{
    inputTransformer.reset();
    outputTransformer.reset();
    driveStage.reset();
    width.reset();
    railState.reset();
    crosstalk.reset();
}

void CircuitChain::resetAfterNonFiniteOutput() noexcept
{
    reset();
    outputSection.reset();
}

//==============================================================================
// Seeding and age rows

void CircuitChain::prepareTierAgeAndSeed (const RawParams& raw, std::atomic<float>* widthEnable)
{
    widthEnableValue = widthEnable;

    const int t = rawInt (raw[rpTrueRail], 0);
    const auto tier = tierFor (t);
    instanceSeed.setTier (tier);
    driveStage.setTrueRailTier (tier);

    const int row = ageRowFor (raw[rpAge]);
    const double spread = ageRow (row).toleranceSpread() * instanceSeed.target;

    // The request is taken before the seed is read, so a restore cannot slip between the two.
    reseedRequested.exchange (false);
    seedModelsFromInstance (instanceSeed.getSeed(), spread, false);
    lastTierValue = t;
    applyAgeRow (row);

    consoleCoupling.startOfflineRun();
}

void CircuitChain::seedModelsFromInstance (std::uint64_t seed, double spread, bool railAndThermalLast)
{
    const auto seedRailAndThermal = [&]
    {
        railState.setInstanceSeed (seed);
        thermalDrift.setInstanceSeed (seed);
    };

    if (! railAndThermalLast)
        seedRailAndThermal();

    inputTransformer.seedFromInstance (seed, spread);
    outputTransformer.seedFromInstance (seed ^ kOutputTransformerTag, spread);
    driveStage.seedFromInstance (seed, spread);

    // Two draws for the width circuit's operating point and input scale.
    std::uint64_t x = seed ^ kWidthSeedTag;
    if (x == 0)
        x = 0x5A5A5A5A5A5A5A5Aull;
    const std::uint64_t state1 = x + truerail::seeding::kGamma;
    const std::uint64_t state2 = state1 + truerail::seeding::kGamma;
    const double d1 = truerail::seeding::toSignedUniform (truerail::seeding::finalise (state1));
    const double d2 = truerail::seeding::toSignedUniform (truerail::seeding::finalise (state2));
    auto& circuit = width.circuit;
    circuit.satBias = 0.15 + 0.02 * spread * d1;
    circuit.satScale = 1.0 + 0.05 * spread * d2;
    circuit.refreshSatCache();

    std::uint64_t noiseState = state2 ^ kWidthNoiseTag;
    if (noiseState == 0)
        noiseState = 0x57494454484E5345ull; // "WIDTHNSE"
    circuit.noise.seed (noiseState);
    circuit.pinkState.fill (0.0);
    circuit.pinkWeight = 0.9;

    consoleCoupling.bleed.seed (seed);

    if (railAndThermalLast)
        seedRailAndThermal();
}

void CircuitChain::applyAgeRow (int row)
{
    row = std::clamp (row, 0, 3);
    const auto age = ageRow (row);

    railState.ageScale = std::clamp (age.railRippleAndHumBleed(), 0.5, 2.5);
    crosstalk.ageScale = age.crosstalk();
    crosstalk.recomputeGains();

    driveStage.ageTriodeGmScale = age.triodeTransconductance();
    driveStage.ageVbeOffset = age.baseEmitterOffset();
    driveStage.ageEnvelopeWeightScale = age.driveEnvelopeWeight();
    driveStage.ageNoiseScale = age.noise();
    driveStage.ageThermalDepth = age.thermalDepth();

    width.circuit.ageNoiseScale = age.noise();

    consoleCoupling.bleedAgeB = age.noise();
    consoleCoupling.bleedAgeC = age.railRippleAndHumBleed();

    ageRowInUse = row;
    pushInputTxThermalAgeScales();
    lastAgeRow = row;
    reseedPending = false;
}

void CircuitChain::pushInputTxThermalAgeScales()
{
    const auto age = ageRow (ageRowInUse);
    const double heat =
        (thermalDrift.programHeat + thermalDrift.consoleHeat) * thermalDrift.warmUp * age.thermalDepth();
    const double ms = (1.0 - 0.004 * heat) * age.coreMsScale();
    const double k = (1.0 - 0.008 * heat) * age.coreKScale();
    const double a = (1.0 + 0.015 * heat) * age.coreAScale();
    const double c = (1.0 + 0.004 * heat) * age.coreCScale();

    components::Transformer_JA* cores[4] = { &inputTransformer.coreLeft, &inputTransformer.coreRight,
                                             &outputTransformer.coreLeft, &outputTransformer.coreRight };
    for (auto* core : cores)
        core->setMsScale (ms);
    for (auto* core : cores)
        core->setKScale (k);
    for (auto* core : cores)
        core->setAScale (a);
    for (auto* core : cores)
        core->setCScale (c);
}

//==============================================================================
// The per-block push

void CircuitChain::applyPersonality (truerail::Personality p)
{
    railState.setPersonality (p);
    crosstalk.setPersonality (p);
    driveStage.setPersonality (p);
    inputTransformer.setPersonality (p);
    if (p == truerail::Personality::APY)
        outputTransformer.reset();
    driveStage.outputTxActivity = 0.0;
    outputTransformerActive = p == truerail::Personality::APY;
}

void CircuitChain::applyTierAgeChange (int tierValue, truerail::TrueRailTier tier, int row)
{
    // The request was taken from reseedRequested before this read, so a restore that lands from
    // here on raises it again and is seeded at a later block; the models never mix two seeds.
    const std::uint64_t seed = instanceSeed.getSeed();
    const double spread = ageRow (row).toleranceSpread() * instanceSeed.target;
    seedModelsFromInstance (seed, spread, true);
    driveStage.setTrueRailTier (tier);
    lastTierValue = tierValue;
    applyAgeRow (row);
}

void CircuitChain::pullApvtsToModules (const RawParams& raw, fades::ChangeFade& change, bool warmingUp,
                                       bool inputIsMono)
{
    pushPersonality (raw, change, warmingUp);
    railState.setMains60Hz (rawOr (raw[rpMains60], 0.0f) > 0.5f);
    pushTierAgeAndSeed (raw, change, warmingUp);

    // Input transformer.
    const int model = rawInt (raw[rpTxModel], 0);
    inputTransformer.setModel ((model >= 1 && model <= 4) ? (components::TransformerModel) model
                                                          : components::TransformerModel::M1166);
    inputTransformer.setDrivePercent ((double) rawOr (raw[rpTxDrive], 0.0f));
    inputTransformer.setEnabled (rawOr (raw[rpTxEnable], 1.0f) > 0.5f);

    // The drive stage always runs.
    driveStage.setEnabled (true);

    // Noise, of the drive stage and the width circuit.
    const bool noiseOn = rawOr (raw[rpNoise], 1.0f) > 0.5f;
    driveStage.setNoiseEnabled (noiseOn);
    width.setNoiseEnabled (noiseOn);

    // The drive stage at its nominal drive; "inputtransformer-drive" reaches the input
    // transformer only.
    driveStage.setDrivePercent (100.0);

    // Width; a mono input never gets the width stage.
    width.setWidthPct ((double) rawOr (raw[rpWidth], 0.0f));
    if (widthEnableValue != nullptr && widthEnableValue->load (std::memory_order_relaxed) <= 0.5f)
        width.setEnabled (false);
    else
        width.setEnabled (! inputIsMono);
}

// The personality: applied at once the first time and while warming up, otherwise requested
// from the change fade and applied when the fade releases it.
void CircuitChain::pushPersonality (const RawParams& raw, fades::ChangeFade& change, bool warmingUp)
{
    const int v = rawInt (raw[rpCircuit], 0);
    const auto p = (v >= 1 && v <= 3) ? (truerail::Personality) v : truerail::Personality::SLL;
    // A released change is applied before the comparison, so that the change it carries does not
    // raise a second request in the same block (while bypassed that would cost a block and, with
    // another change waiting, delay it).
    if (change.personalityChangeReleased)
    {
        change.personalityChangeReleased = false;
        applyPersonality (p);
        lastPersonalityValue = v;
    }
    if (v != lastPersonalityValue)
    {
        if (lastPersonalityValue == -1 || warmingUp)
        {
            applyPersonality (p);
            lastPersonalityValue = v;
        }
        else
        {
            change.requestPersonalityChange(); // refused while the fade is busy: retried next block
        }
    }
}

// The tier every block; a changed tier, age row or restored seed re-seeds the models, at
// once the first time and while warming up, otherwise through the change fade.
void CircuitChain::pushTierAgeAndSeed (const RawParams& raw, fades::ChangeFade& change, bool warmingUp)
{
    const int t = rawInt (raw[rpTrueRail], 0);
    const auto tier = tierFor (t);
    instanceSeed.setTier (tier);

    const int row = ageRowFor (raw[rpAge]);
    if (reseedRequested.exchange (false))
        reseedPending = true;
    if (change.tierAgeChangeReleased)
    {
        change.tierAgeChangeReleased = false;
        applyTierAgeChange (t, tier, row);
    }
    if (t != lastTierValue || reseedPending || row != lastAgeRow)
    {
        if (lastTierValue == -1 || warmingUp)
            applyTierAgeChange (t, tier, row);
        else
            change.requestTierAgeChange();
    }
}

//==============================================================================
// Instance seed

bool CircuitChain::adoptInstanceSeed (std::uint64_t seed) noexcept
{
    if (seed == 0 || seed == instanceSeed.getSeed())
        return false;
    instanceSeed.setInstanceSeed (seed);
    return true;
}

//==============================================================================
// Per block

void CircuitChain::applyLocalOversamplerStages()
{
    width.circuit.oversampler.applyRequestedStages();
    inputTransformer.coreLeft.localOversampler.applyRequestedStages();
    inputTransformer.coreRight.localOversampler.applyRequestedStages();
}

double CircuitChain::latencySamples() const
{
    double latency = 0.0;
    if (driveStage.isPrepared() && ! driveStage.innerOversamplingBypass)
        latency += (double) driveStage.getInnerLatencySamples();
    const auto& local = inputTransformer.coreLeft.localOversampler;
    if (inputTransformer.isEnabled() && local.isPrepared() && local.activeStages >= 1)
        latency += local.getLatencyInSamples();
    return latency;
}

coupling::PublishedValues CircuitChain::computePublishedValues (const coupling::Switches& switches) const noexcept
{
    return coupling::computePublishedValues (railState, consoleCoupling.bleedAgeB, consoleCoupling.bleedAgeC, switches);
}

void CircuitChain::runCouplingStep (const coupling::BlockContext& ctx, const coupling::ConsoleSums& sums,
                                    const coupling::Switches& switches) noexcept
{
    consoleCoupling.runBlock (ctx, sums, switches, railState, thermalDrift);
}

void CircuitChain::advanceThermal (int oversampledLength, double power)
{
    thermalDrift.advanceSamples (oversampledLength);
    thermalDrift.feedProgramPower (power, oversampledLength);
    pushInputTxThermalAgeScales();
}

// Bypassed: the supply ticks on under the idle draw, once per oversampled sample.
void CircuitChain::tickIdleRail (int oversampledLength)
{
    for (int i = 0; i < oversampledLength; ++i)
    {
        railState.addCurrentDraw (idleDraw);
        railState.tick();
    }
}
} // namespace zantor
