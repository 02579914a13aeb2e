// SPDX-License-Identifier: GPL-3.0-or-later
// The per-block parameter push, the seeding from the instance seed, the device-age rows, the
// transformer cores' thermal and age scales, the published console values and the console
// coupling step of the processor.
//
// Values that would click (personality, TrueRail tier, device age, a restored seed) wait for the
// change fade and are applied while the output is held on the dry signal; during the warm-up and
// for the very first push they are applied at once. Runs on the audio thread: no lock, no
// allocation, no lookup by name.

#include "plugin/PluginProcessor.h"

#include "console/ConsoleSegment.h"
#include "dsp/truerail/TrueRailTypes.h"

#include <algorithm>
#include <cmath>

namespace zantor
{
namespace
{
float rawOr (const std::atomic<float>* p, float fallback) noexcept
{
    return p != nullptr ? p->load (std::memory_order_relaxed) : fallback;
}

// A raw value taken as an integer, truncated toward zero.
int rawInt (const std::atomic<float>* p, int fallback) noexcept
{
    if (p == nullptr)
        return fallback;
    const float v = p->load (std::memory_order_relaxed);
    if (! std::isfinite (v))
        return fallback;
    return (int) std::clamp (v, -1.0e6f, 1.0e6f);
}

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
// Seeding and age rows

// prepareToPlay: the tier from "input-truerail" and the age row from "output-age", read as the
// per-block push reads them (so that the first push never sees a difference that is not there),
// the seeding from the instance seed and the application of the age row; a new offline run of
// the console coupling.
void ZantorProcessor::prepareTierAgeAndSeed()
{
    widthEnableValue = apvts.getRawParameterValue ("width-enable");

    const int t = rawInt (rawParams[rpTrueRail], 0);
    const auto tier = tierFor (t);
    instanceSeed.setTier (tier);
    driveStage.setTrueRailTier (tier);

    const int row = ageRowFor (rawParams[rpAge]);
    const double spread = ageRow (row).toleranceSpread() * instanceSeed.target;

    // The request is taken before the seed is read, so a restore cannot slip between the two.
    reseedRequested.exchange (false);
    seedModelsFromInstance (instanceSeed.getSeed(), spread, false);
    lastTierValue = t;
    applyAgeRow (row);

    consoleCoupling.startOfflineRun();
}

void ZantorProcessor::seedModelsFromInstance (std::uint64_t seed, double spread, bool railAndThermalLast)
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

void ZantorProcessor::applyAgeRow (int row)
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

void ZantorProcessor::pushInputTxThermalAgeScales()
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

void ZantorProcessor::applyPersonality (truerail::Personality p)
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

void ZantorProcessor::applyTierAgeChange (int tierValue, truerail::TrueRailTier tier, int row)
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

void ZantorProcessor::pullApvtsToModules()
{
    pushPersonality();
    railState.setMains60Hz (rawOr (rawParams[rpMains60], 0.0f) > 0.5f);
    pushTierAgeAndSeed();

    // Input transformer.
    const int model = rawInt (rawParams[rpTxModel], 0);
    inputTransformer.setModel ((model >= 1 && model <= 4) ? (components::TransformerModel) model
                                                          : components::TransformerModel::M1166);
    inputTransformer.setDrivePercent ((double) rawOr (rawParams[rpTxDrive], 0.0f));
    inputTransformer.setEnabled (rawOr (rawParams[rpTxEnable], 1.0f) > 0.5f);

    // The drive stage always runs.
    driveStage.setEnabled (true);

    // Noise, of the drive stage and the width circuit.
    const bool noiseOn = rawOr (rawParams[rpNoise], 1.0f) > 0.5f;
    driveStage.setNoiseEnabled (noiseOn);
    width.setNoiseEnabled (noiseOn);

    // The drive stage at its nominal drive; "inputtransformer-drive" reaches the input
    // transformer only.
    driveStage.setDrivePercent (100.0);

    // Width; a mono input never gets the width stage.
    width.setWidthPct ((double) rawOr (rawParams[rpWidth], 0.0f));
    if (widthEnableValue != nullptr && widthEnableValue->load (std::memory_order_relaxed) <= 0.5f)
        width.setEnabled (false);
    else
        width.setEnabled (! inputIsMono);
}

// The personality: applied at once the first time and while warming up, otherwise requested
// from the change fade and applied when the fade releases it.
void ZantorProcessor::pushPersonality()
{
    auto& change = fades.change();
    const int v = rawInt (rawParams[rpCircuit], 0);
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
void ZantorProcessor::pushTierAgeAndSeed()
{
    auto& change = fades.change();
    const int t = rawInt (rawParams[rpTrueRail], 0);
    const auto tier = tierFor (t);
    instanceSeed.setTier (tier);

    const int row = ageRowFor (rawParams[rpAge]);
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
// Console

coupling::PublishedValues ZantorProcessor::computePublishedValues() const noexcept
{
    return coupling::computePublishedValues (railState, consoleCoupling.bleedAgeB, consoleCoupling.bleedAgeC,
                                             console.switches());
}

void ZantorProcessor::runCouplingStep (int oversampledLength)
{
    coupling::BlockContext ctx;
    ctx.n = std::max (0, oversampledLength >> std::clamp (oversampling.current(), 0, 4));
    ctx.m = oversampledLength;
    ctx.fs = getSampleRate();
    ctx.position = playHead.position();
    ctx.playing = playHead.isPlaying();
    ctx.offline = isNonRealtime();
    ctx.noiseEnabled = rawOr (rawParams[rpNoise], 1.0f) > 0.5f;
    ctx.mains60Hz = rawOr (rawParams[rpMains60], 0.0f) > 0.5f;
    ctx.seed = instanceSeed.getSeed();
    ctx.segmentCreatedNs = console.segmentCreatedNs();
    if (ctx.segmentCreatedNs != 0 && ! ctx.offline && ! (ctx.playing && ctx.position >= 0))
        ctx.nowNs = console::monotonicNowNs();

    consoleCoupling.runBlock (ctx, console.sums(), console.switches(), railState, thermalDrift);
}
} // namespace zantor
