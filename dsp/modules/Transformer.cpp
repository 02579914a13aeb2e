// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/modules/Transformer.h"

#include "dsp/components/FastMath.h"

#include <cmath>

namespace zantor::modules
{
double Transformer::defaultRailSlope() noexcept { return 2.0; }

// The make-up gain that scales the cores' output in the wet part of the mix. The switch covers
// every model, so the 1.0 fallback is reached only by a value outside the enumerators.
double Transformer::makeUpGain (Model m) noexcept
{
    switch (m)
    {
        case Model::M1166: return 1.479;
        case Model::C9049: return 1.349;
        case Model::K1166: return 1.318;
        case Model::L1544: return 1.023;
        case Model::A2503: return 1.064;
    }
    return 1.0;
}

// The personality's damping before the loading factor. applyPersonalityToCores multiplies it by
// that factor, so SLL at loading index 1 gives 0.8 × 1.4 = 1.12.
double Transformer::loadingDampingFor (Personality p) noexcept
{
    switch (p)
    {
        case Personality::SLL: return 0.8;
        case Personality::Nevy: return 0.92;
        case Personality::Amok: return 1.0;
        case Personality::APY: return 0.78;
    }
    return 1.0;
}

// Unlike the damping, the HF bandwidth scale does not depend on the loading.
double Transformer::hfBandwidthScaleFor (Personality p) noexcept
{
    switch (p)
    {
        case Personality::SLL: return 0.46;
        case Personality::Nevy: return 0.5;
        case Personality::Amok: return 0.4;
        case Personality::APY: return 0.52;
    }
    return 1.0;
}

// Preparing at 48 kHz with 4 sub-steps makes the stage usable before the host prepares it. That
// first prepare also runs reset.
Transformer::Transformer() : railSlope (defaultRailSlope()) { prepare (48000.0, 4); }

void Transformer::setRole (TransformerRole newRole) noexcept
{
    if (newRole == role)
        return;
    role = newRole;
    const auto position = role == TransformerRole::Output ? components::Transformer_JA::outputSide
                                                          : components::Transformer_JA::inputSide;
    coreLeft.setPosition (position);
    coreRight.setPosition (position);
    // Reseeding waits until seedFromInstance has run. The seed includes roleTag, so a role change
    // gives the cores different seeds.
    if (controls.seeded)
        reseedCores();
}

void Transformer::prepare (double newSampleRate, int subSteps) noexcept
{
    // The 1 kHz floor keeps the rate-derived coefficients finite. A zero or negative rate becomes
    // 1000.
    sampleRate = std::max (1000.0, newSampleRate);
    // Any count below 2, including zero or negative, becomes 1.
    coreSubSteps = subSteps < 2 ? 1 : subSteps;
    coreLeft.prepare (sampleRate, coreSubSteps);
    coreRight.prepare (sampleRate, coreSubSteps);

    controls.prepare (sampleRate);
    // The argument is 2π × 5 Hz over the sample rate, about 0.000654 at 48 kHz. This is the output
    // role's 5 Hz DC block.
    dcBlockCoefficient = components::onePoleCoefficient (31.41592653589793 / sampleRate);

    // Nothing personality-related reaches the cores until setPersonality has been called once.
    if (personalityApplied)
        applyPersonalityToCores();

    // Only the first prepare clears the stage. Later prepares keep the DC-block state, the rails
    // seen and any pending switch.
    if (! prepared)
    {
        reset();
        prepared = true;
    }
}

void Transformer::reset() noexcept
{
    // A reset applies a pending model or loading at once, without waiting for the fade.
    applyPendingSelectorState();
    coreLeft.reset();
    coreRight.reset();
    controls.reset();
    dcBlockLeft = dcBlockRight = 0.0;
    // NaN never compares equal, so the next followRails recomputes the rail scales.
    railsSeen[0] = std::numeric_limits<double>::quiet_NaN();
}

void Transformer::applyPendingSelectorState() noexcept
{
    if (modelPending)
    {
        model = pendingModel;
        modelGain = makeUpGain (model);
        coreLeft.setModel (model);
        coreRight.setModel (model);
        if (controls.seeded)
            reseedCores();
        if (personalityApplied)
            applyPersonalityToCores();
        modelPending = false;
    }

    if (loadingPending)
    {
        loadingIndex = pendingLoadingIndex;
        // Any other index keeps the previous loading factor.
        if (loadingIndex == 0)
            loadingFactor = 1.0;
        else if (loadingIndex == 1)
            loadingFactor = 1.4;
        else if (loadingIndex == 2)
            loadingFactor = 0.6;
        if (personalityApplied)
            applyPersonalityToCores();
        loadingPending = false;
    }
}

void Transformer::seedFromInstance (std::uint64_t seed, double amount) noexcept
{
    controls.seed (seed, amount);
    reseedCores();
}

void Transformer::reseedCores() noexcept
{
    coreLeft.seedFromInstance (controls.instanceSeed, roleTag(), 0, controls.toleranceAmount);
    coreRight.seedFromInstance (controls.instanceSeed, roleTag(), 1, controls.toleranceAmount);
}

void Transformer::setModel (Model newModel) noexcept
{
    // While a switch is pending, the request is compared with the pending model, so repeating it
    // does not restart the fade. Asking for the current model during a switch retargets the
    // pending switch to it.
    if (modelPending ? newModel == pendingModel : newModel == model)
        return;
    pendingModel = newModel;
    // The model takes effect only when fade.advance reports the dry hold in processSample.
    controls.fade.request();
    modelPending = true;
}

void Transformer::setPersonality (Personality p) noexcept
{
    // The first call always applies, even for the default Amok, because personalityApplied starts
    // false.
    if (personalityApplied && p == personality)
        return;
    personality = p;
    personalityApplied = true;
    applyPersonalityToCores();
}

void Transformer::applyPersonalityToCores() noexcept
{
    // For example, APY at loading index 2 gives 0.78 × 0.6 = 0.468.
    const double damping = loadingDampingFor (personality) * loadingFactor;
    const double hfScale = hfBandwidthScaleFor (personality);
    coreLeft.setLoadingDamping (damping);
    coreRight.setLoadingDamping (damping);
    coreLeft.setHFBandwidthScale (hfScale);
    coreRight.setHFBandwidthScale (hfScale);
}

void Transformer::setDrivePercent (double percent) noexcept { controls.setDrivePercent (percent); }
} // namespace zantor::modules
