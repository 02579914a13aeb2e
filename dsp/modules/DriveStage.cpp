// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/modules/DriveStage.h"
#include "dsp/modules/DriveStageBlock.h"

#include <cmath>
#include <new>

namespace zantor::modules
{
namespace
{
using components::fastExp;
using components::onePoleCoefficient;

// The tier's gain: -0.1 dB for Amok in tier C, else none.
double tierGainOf (truerail::Personality p, truerail::TrueRailTier t) noexcept
{
    // Only Amok in tier C gets this factor; every other pairing gets 1.
    return (p == truerail::Personality::Amok && t == truerail::TrueRailTier::C) ? 0.9885530946569389 : 1.0;
}

// One personality's fixed constants, chosen by rowFor.
struct PersonalityRow
{
    double lfPoleHz;
    double envelopeWeight; // negative: keep the previous weight
    double slewRate;       // V/s
    double dcOffset;
};

// rowFor indexes this by the personality's integer value, so the row order has to follow those
// values.
constexpr PersonalityRow kRows[] = {
    { 0.3, 0.002, 12.0e6, 2.0e-6 }, // SLL
    { 7.2, 0.05, 3.0e6, 2.0e-4 },   // Nevy
    { 3.4, 0.008, 1.5e6, 8.0e-4 },  // Amok
    { 0.5, 0.01, 30.0e6, 5.0e-6 },  // APY
};
constexpr PersonalityRow kOtherRow { 0.3, -1.0, 12.0e6, 2.0e-6 };

const PersonalityRow& rowFor (truerail::Personality p) noexcept
{
    const auto i = static_cast<std::int32_t> (p);
    // Any value outside 0 to 3 gets kOtherRow, whose negative weight leaves envelopeWeight as it
    // was.
    return (i >= 0 && i <= 3) ? kRows[i] : kOtherRow;
}

} // namespace

DriveStage::DriveStage()
{
    // The component types are set before the first prepare. A failed allocation in that prepare is
    // not reported here.
    applyKind();
    prepare (48000.0, 4096);
}

void DriveStage::applyKind() noexcept
{
    using truerail::Personality;
    // A personality outside these four changes neither pair's type.
    if (personality == Personality::SLL || personality == Personality::Nevy || personality == Personality::APY)
    {
        bjtLeft.setType (components::BJTType::standard);
        bjtRight.setType (components::BJTType::standard);
    }
    else if (personality == Personality::Amok)
    {
        triodeLeft.setTube (components::TubeType::tube0);
        triodeRight.setTube (components::TubeType::tube0);
    }
}

bool DriveStage::innerOversamplerRuns() const noexcept
{
    // Stage count s uses oversamplers[s - 1], built with s as its second argument, matching
    // innerRate = fs × 2^s. A null slot, as after a bypassed allocation, means no inner
    // oversampling.
    return ! innerOversamplingBypass && activeStages >= 1 && activeStages <= 4
           && oversamplers[(size_t) (activeStages - 1)] != nullptr;
}

int DriveStage::getHeldOversamplerCount() const noexcept
{
    // Counts the non-null slots. allocateFor rebuilds all four when this is not 4.
    int count = 0;
    for (const auto& os : oversamplers)
        count += os != nullptr ? 1 : 0;
    return count;
}

int DriveStage::getInnerLatencySamples() const noexcept
{
    if (! prepared || ! controls.enabled || ! innerOversamplerRuns())
        return 0;
    // The latency is rounded up to whole samples.
    return (int) std::ceil (oversamplers[(size_t) (activeStages - 1)]->getLatencyInSamples());
}

bool DriveStage::allocateFor (int block)
{
    // Everything new is built first and committed only when all of it exists, so a failed
    // allocation leaves the stage as it was.
    try
    {
        const bool needOversamplers = ! innerOversamplingBypass;
        // Oversamplers are rebuilt on the first prepare, on a block-size change, or when any slot
        // is empty. They are never rebuilt while bypassed.
        const bool rebuildOversamplers =
            needOversamplers && (! prepared || block != maxBlock || getHeldOversamplerCount() != 4);
        const bool newWork = workBuffer.getNumChannels() != 2 || workBuffer.getNumSamples() != block;
        const bool newDraws = (int) drawA.size() != block || (int) drawB.size() != block;
        const bool newScratch = (int) scratchLeft.size() != block || (int) scratchRight.size() != block;

        // The work buffer is the largest single block: allocate it first.
        juce::AudioBuffer<double> work;
        if (newWork)
        {
            work.setSize (2, block);
            work.clear();
        }

        std::vector<double> a, b, sl, sr;
        if (newDraws)
        {
            a.assign ((size_t) block, 0.0);
            b.assign ((size_t) block, 0.0);
        }
        if (newScratch)
        {
            sl.assign ((size_t) block, 0.0);
            sr.assign ((size_t) block, 0.0);
        }

        std::array<std::unique_ptr<InnerOversampler>, 4> os;
        if (rebuildOversamplers)
        {
            for (size_t k = 0; k < os.size(); ++k)
            {
                // Two channels each; slot k gets k + 1 as its stage count. Each one is reset and
                // sized for the block before commit.
                os[k] = std::make_unique<InnerOversampler> (2, k + 1, InnerOversampler::filterHalfBandFIREquiripple,
                                                            true, true);
                os[k]->reset();
                os[k]->initProcessing ((size_t) block);
            }
        }

        // The commit phase: only moves and fills follow, so everything above either succeeded or
        // threw before any member changed.
        if (newWork)
            workBuffer = std::move (work);
        if (newDraws)
        {
            drawA = std::move (a);
            drawB = std::move (b);
        }
        else
        {
            // Reused draw buffers are zeroed so that old data does not leak into the new
            // preparation.
            std::fill (drawA.begin(), drawA.end(), 0.0);
            std::fill (drawB.begin(), drawB.end(), 0.0);
        }
        if (newScratch)
        {
            scratchLeft = std::move (sl);
            scratchRight = std::move (sr);
        }
        if (rebuildOversamplers)
            oversamplers = std::move (os);
        else if (! needOversamplers)
            for (auto& o : oversamplers)
                o.reset(); // a bypassed stage never runs them: hold no memory for them
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    catch (const std::length_error&)
    {
        return false;
    }
}

bool DriveStage::prepare (double sampleRate, int newMaxBlock)
{
    // Rates below 1000 Hz are raised to 1000, and blocks are at least 1. On a failed allocation
    // the previous rate, block size and flags stay as they were.
    const double newRate = std::max (1000.0, sampleRate);
    const int block = std::max (1, newMaxBlock);

    if (! allocateFor (block))
        return false;

    fs = newRate;
    maxBlock = block;
    prepared = true;
    // At 48 kHz the argument is 1 / (93.75 × 0.02) = 1 / 1.875.
    txActivityCoefficient = onePoleCoefficient (1.0 / (fs / 512.0 * 0.02));

    // This must follow the fs assignment, since innerRate and the component preparation derive
    // from fs.
    applyOsRateToInnerDsp();

    controls.prepare (fs);
    sagRiseStep = StageControls::stepOver (0.0018, fs);
    // Per-sample decay with a 0.2 s time constant, so at 48 kHz the factor is exp(-1/9600).
    sagFallCoefficient = fastExp (-1.0 / (0.2 * fs));
    sagPeakDecay = fastExp (-1.0 / (0.25 * fs));
    // The offset ramp spans 0.005 s, which is 240 samples at 48 kHz.
    offsetRampStep = 1.0 / (0.005 * fs);

    // Clearing the flag makes setPersonality recompute its rate-dependent coefficients even when
    // the personality has not changed.
    personalityApplied = false;
    setPersonality (personality);

    // Only the first prepare clears state; later prepares keep the filter memories.
    if (! firstPrepareDone)
    {
        firstPrepareDone = true;
        reset();
    }
    return true;
}

// An SLL slew rate of 12e6 at 48 kHz without oversampling gives 12e6 / (48000 × 13.8) ≈ 18.1 per
// inner sample. The max keeps a zero rate from dividing by zero.
void DriveStage::recomputeSlewStep() noexcept { slewStep = slewRate / (std::max (1.0, innerRate) * 13.8); }

void DriveStage::applyOsRateToInnerDsp() noexcept
{
    const int stages = innerOversamplerRuns() ? activeStages : 0;
    // With the oversampler not running, innerRate equals fs. Two stages at 48 kHz give 192 kHz.
    innerRate = fs * (double) (1 << stages);

    bjtLeft.prepare (innerRate);
    bjtRight.prepare (innerRate);
    triodeLeft.prepare (innerRate, 1);
    triodeRight.prepare (innerRate, 1);

    double bjtCoefficient = 0.0, triodeCoefficient = 0.0;
    // Both coefficients stay 0 unless innerRate is above 1.
    if (innerRate > 1.0)
    {
        bjtCoefficient = std::clamp (onePoleCoefficient (251327.41228718346 / innerRate), 0.0, 1.0);   // 40 kHz
        triodeCoefficient = std::clamp (onePoleCoefficient (314159.2653589793 / innerRate), 0.0, 1.0); // 50 kHz
    }
    bjtLowpassCoefficient = { bjtCoefficient, bjtCoefficient };
    triodeLowpassCoefficient = { triodeCoefficient, triodeCoefficient };
    recomputeSlewStep();
}

void DriveStage::setPersonality (truerail::Personality p) noexcept
{
    using truerail::Personality;
    // After the first application, setting the same personality again does nothing.
    if (personalityApplied && p == personality)
        return;

    personalityApplied = true;
    personality = p;
    // Only Amok uses the triode kind. A change of kind calls controls.fade.request().
    const std::int32_t newKind = p == Personality::Amok ? kTriode : kTransistor;
    if (newKind != kind)
    {
        kind = newKind;
        controls.fade.request();
    }
    applyKind();
    // Components are reseeded only once controls has been seeded.
    if (controls.seeded)
        reseedComponents();

    const auto& row = rowFor (p);
    // Nevy's 7.2 Hz at 48 kHz gives exp(-2 pi × 7.2 / 48000) ≈ 0.99906.
    lfPole = fastExp (-juce::MathConstants<double>::twoPi * row.lfPoleHz / fs);
    if (row.envelopeWeight >= 0.0)
        envelopeWeight = row.envelopeWeight;
    envFastCoefficient = onePoleCoefficient (1.0 / (0.5 * fs));
    envSlowCoefficient = onePoleCoefficient (1.0 / (5.0 * fs));
    isNevy = p == Personality::Nevy;
    shelfCoefficient = onePoleCoefficient (1256.6370614359173 / fs); // 200 Hz

    tierGain = tierGainOf (p, tier);
    slewRate = row.slewRate;
    dcOffset = row.dcOffset;
    recomputeSlewStep();
}

void DriveStage::reseedComponents() noexcept
{
    // Left and right of a kind share one channel number, so they get the same tolerances.
    const auto seed = controls.instanceSeed;
    const double amount = controls.toleranceAmount;
    bjtLeft.seedFromInstance (seed, kComponentRoleTag, 0, amount);
    bjtRight.seedFromInstance (seed, kComponentRoleTag, 0, amount);
    triodeLeft.seedFromInstance (seed, kComponentRoleTag, 0, amount);
    triodeRight.seedFromInstance (seed, kComponentRoleTag, 0, amount);
}

void DriveStage::setTrueRailTier (truerail::TrueRailTier t) noexcept
{
    // Setting the same tier again does nothing. Otherwise the gain is recomputed, and only Amok in
    // tier C changes it.
    if (t == tier)
        return;
    tier = t;
    tierGain = tierGainOf (personality, tier);
}

void DriveStage::applyPendingNoiseSwitches() noexcept
{
    if (bjtNoisePending)
    {
        bjtNoiseEnabled = bjtNoisePendingValue;
        bjtLeft.setNoiseEnabled (bjtNoiseEnabled);
        bjtRight.setNoiseEnabled (bjtNoiseEnabled);
        bjtNoisePending = false;
    }
    if (triodeNoisePending)
    {
        triodeNoiseEnabled = triodeNoisePendingValue;
        triodeLeft.setNoiseEnabled (triodeNoiseEnabled);
        triodeRight.setNoiseEnabled (triodeNoiseEnabled);
        triodeNoisePending = false;
    }
}

void DriveStage::reset() noexcept
{
    // Queued noise switches take effect here, before the components are reset.
    applyPendingNoiseSwitches();

    bjtLeft.reset();
    bjtRight.reset();
    triodeLeft.reset();
    triodeRight.reset();

    controls.reset();

    bjtLowpass = {};
    triodeLowpass = {};
    sagGain = 0.0;
    offsetRamp = 0.0;
    muteRemaining = 0;
    lfX1 = {};
    lfH1 = {};
    envFast = {};
    envSlow = {};
    heldDc = {};
    slewMemory = {};
    shelfState = {};
    sagPeak = {};

    // The oversamplers exist only after a prepare.
    if (prepared)
        for (auto& os : oversamplers)
            if (os != nullptr)
                os->reset();
}

void DriveStage::setOsStagesSync (int stages) noexcept
{
    // Active and requested stages are set together; a request of 7 becomes 4.
    activeStages = requestedStages = std::clamp (stages, 1, 4);
    if (prepared)
    {
        applyOsRateToInnerDsp();
        // Only the oversampler that is now active is reset.
        if (auto& os = oversamplers[(size_t) (activeStages - 1)])
            os->reset();
    }
    // Any pending mute is dropped.
    muteRemaining = 0;
}

// This only records the request; activeStages is unchanged.
void DriveStage::requestOsStages (int stages) noexcept { requestedStages = std::clamp (stages, 1, 4); }

void DriveStage::seedFromInstance (std::uint64_t seed, double amount) noexcept
{
    controls.seed (seed, amount);
    reseedComponents();
}

void DriveStage::setDrivePercent (double percent) noexcept { controls.setDrivePercent (percent); }

void DriveStage::setNoiseEnabled (bool on) noexcept
{
    // A switch is queued, with a fade request, only when it differs from the value already
    // pending, or from the current one if nothing is pending. A repeated request therefore queues
    // nothing.
    const auto request = [&] (bool& pending, bool& pendingValue, bool current)
    {
        const bool reference = pending ? pendingValue : current;
        if (on == reference)
            return;
        pending = true;
        pendingValue = on;
        controls.fade.request();
    };

    // The idle kind's components switch at once, while the kind in use waits for
    // applyPendingNoiseSwitches.
    if (kind == kTriode)
    {
        bjtNoiseEnabled = on;
        bjtNoisePending = false;
        bjtLeft.setNoiseEnabled (on);
        bjtRight.setNoiseEnabled (on);
        request (triodeNoisePending, triodeNoisePendingValue, triodeNoiseEnabled);
    }
    else
    {
        triodeNoiseEnabled = on;
        triodeNoisePending = false;
        triodeLeft.setNoiseEnabled (on);
        triodeRight.setNoiseEnabled (on);
        request (bjtNoisePending, bjtNoisePendingValue, bjtNoiseEnabled);
    }
}

void DriveStage::processBlockDouble (double* left, double* right, int numSamples) noexcept
{
    runChunks (left, right, numSamples);
}

//==============================================================================
// The block operations around the per-sample work, the same for both forms.

void DriveStage::holdThroughSilence (double* const* work, int n) noexcept
{
    // The drive smoothing still advances once per sample. The output holds the DC level, and the
    // slew memory starts the next block from it.
    for (int i = 0; i < n; ++i)
        controls.stepDrive();
    for (int c = 0; c < 2; ++c)
    {
        std::fill (work[c], work[c] + n, heldDc[(size_t) c]);
        slewMemory[(size_t) c] = heldDc[(size_t) c];
    }
}

DriveStage::InnerBlock DriveStage::beginNonlinearPass (juce::dsp::AudioBlock<double>& work) noexcept
{
    // By default the pass has no oversampler, a ratio of 1 and both drive factors at 1.
    InnerBlock inner { { work.getChannelPointer (0), work.getChannelPointer (1) }, 1, 1.0, 1.0, nullptr };
    if (innerOversamplerRuns())
    {
        inner.os = oversamplers[(size_t) (activeStages - 1)].get();
        const auto up = inner.os->processSamplesUp (juce::dsp::AudioBlock<const double> (work));
        // The ratio of up-sampled to block length, so 512 samples up to 2048 gives 4.
        inner.r = (int) up.getNumSamples() / (int) work.getNumSamples();
        inner.ch[0] = up.getChannelPointer (0);
        inner.ch[1] = up.getChannelPointer (1);
    }

    txActivitySmoothed += (outputTxActivity - txActivitySmoothed) * txActivityCoefficient;

    // A sagging positive rail drives the stage harder.
    if (railState != nullptr && railState->nominalPositive > 0.0)
    {
        const double q = truerail::softRailScale (railState->positiveRail / railState->nominalPositive, 0.95, 1.05);
        // At q = 1 both factors are 1. At q = 0.9 they are 1.1 and 1.2.
        inner.k1 = 2.0 - q;
        inner.k2 = 3.0 - 2.0 * q;
    }

    if (thermalDrift != nullptr)
    {
        // At t = 1 the Vbe shift drops by 0.00026 and the triode gm scale falls to 0.99 of its
        // aged value.
        const double t =
            (thermalDrift->programHeat + thermalDrift->consoleHeat) * thermalDrift->warmUp * ageThermalDepth;
        bjtLeft.setVbeShift (ageVbeOffset - 0.00026 * t);
        bjtRight.setVbeShift (ageVbeOffset - 0.00026 * t);
        triodeLeft.setGmScale ((1.0 - 0.01 * t) * ageTriodeGmScale);
        triodeRight.setGmScale ((1.0 - 0.01 * t) * ageTriodeGmScale);
    }
    return inner;
}

void DriveStage::endNonlinearPass (const InnerBlock& inner, juce::dsp::AudioBlock<double>& work) noexcept
{
    if (inner.os != nullptr)
        inner.os->processSamplesDown (work);
}

void DriveStage::updateHeldDc (const double (&sum)[2], int n) noexcept
{
    // The block's mean moves heldDc through a one-pole step with a 0.037 s time constant scaled by
    // the block length. n has to be positive, since it divides the sum.
    const double k = onePoleCoefficient ((double) n / (0.037 * fs));
    for (int c = 0; c < 2; ++c)
        heldDc[(size_t) c] += (sum[c] / (double) n - heldDc[(size_t) c]) * k;
}

void DriveStage::muteStart (double* const* work, int n) noexcept
{
    if (muteRemaining <= 0)
        return;
    // At most n samples are muted per block; the rest of a longer mute carries into the following
    // blocks.
    const int m = std::min (n, (int) muteRemaining);
    std::fill (work[0], work[0] + m, 0.0);
    std::fill (work[1], work[1] + m, 0.0);
    muteRemaining -= m;
}

DriveStage::BlockDrift DriveStage::blockDrift (int n) const noexcept
{
    BlockDrift drift { thermalDrift != nullptr, { 0.0, 0.0 }, { 0.0, 0.0 }, 0.0 };
    if (drift.on)
    {
        drift.raw[0] = thermalDrift->getRawDriftState (truerail::Vavozuz::Left);
        drift.raw[1] = thermalDrift->getRawDriftState (truerail::Vavozuz::Right);
        drift.proj[0] = thermalDrift->projectDriftState (truerail::Vavozuz::Left, n);
        drift.proj[1] = thermalDrift->projectDriftState (truerail::Vavozuz::Right, n);
        // The interpolation step runs from the first sample to the last, so n = 5 gives 0.25 and n
        // below 2 gives 0.
        drift.step = n < 2 ? 0.0 : 1.0 / (double) (n - 1);
    }
    return drift;
}

void DriveStage::processBlock (double* const* channels, int numChannels, int numSamples) noexcept
{
    runBlock (channels, numChannels, numSamples);
}

void DriveStage::processBlock (float* const* channels, int numChannels, int numSamples) noexcept
{
    runBlock (channels, numChannels, numSamples);
}
} // namespace zantor::modules
