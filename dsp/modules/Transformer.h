// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/components/Transformer_JA.h"
#include "dsp/modules/StageControls.h"
#include "dsp/truerail/RailState.h"
#include "dsp/truerail/TrueRailTypes.h"

#include <array>
#include <cstdint>
#include <limits>

namespace zantor::modules
{
enum class TransformerRole : std::int32_t
{
    Input = 0,
    Output = 1
};

// A stereo transformer stage: one Jiles-Atherton core per channel, a smoothed drive, the
// personality's loading and bandwidth, a per-model make-up gain and a dry/wet mix that hides
// model switches and enable changes. A model switch holds the stage dry for 10 ms: the mix falls
// within 1.5 ms, the cores switch (and restart) while the output is exactly the dry signal, then
// the mix rises over 20 ms. The input role follows the supply rails (a sagging rail raises the
// core's field) and reports its current draw; the output role's dry path is DC-blocked at 5 Hz.
class Transformer
{
public:
    using Model = components::TransformerModel;
    using Personality = truerail::Personality;

    // Slope of the rail-voltage to rail-scale mapping. Over the supply's range (rail ratio 0.9 to
    // 1.05) a slope of 2 moves the cores' input field by about +1.9 dB to -0.8 dB: audible on
    // heavy sag, gentle otherwise.
    static double defaultRailSlope() noexcept;

    static double makeUpGain (Model m) noexcept;
    static double loadingDampingFor (Personality p) noexcept;
    static double hfBandwidthScaleFor (Personality p) noexcept;

    Transformer();

    void setRole (TransformerRole newRole) noexcept;
    void prepare (double sampleRate, int subSteps) noexcept;
    void reset() noexcept;
    void applyPendingSelectorState() noexcept;
    void seedFromInstance (std::uint64_t seed, double amount) noexcept;
    void setModel (Model newModel) noexcept;
    void setPersonality (Personality p) noexcept;
    void setDrivePercent (double percent) noexcept;
    void setEnabled (bool on) noexcept { controls.enabled = on; }

    inline void processSample (double& left, double& right) noexcept;
    // processSample over a block of both channels, in place, for a caller that defers the current
    // draw and ticks the supply only after the block: the draws of sample i go to drawA[i],
    // drawB[i]. Sample for sample the result is exactly that of processSample; while the drive and
    // the mix have settled (a step would leave them as they are), their steps are left out and
    // the two cores run side by side (Transformer_JAPair). Defined in TransformerBlock.h.
    template <typename T>
    inline void processBlockDeferred (T* left, T* right, int n, double* drawA, double* drawB) noexcept;
    // The same for a stage without a supply (the output role): gives the sum over the block of
    // the cores' flux magnitudes |flux L| + |flux R| after each sample.
    template <typename T>
    inline double processBlockUnsupplied (T* left, T* right, int n) noexcept;

    TransformerRole getRole() const noexcept { return role; }
    Model getModel() const noexcept { return model; }
    bool isModelPending() const noexcept { return modelPending; }
    Model getPendingModel() const noexcept { return pendingModel; }
    double getMix() const noexcept { return controls.fade.mix; }
    int getHoldCounter() const noexcept { return controls.fade.holdCounter; }
    int getHoldLength() const noexcept { return controls.fade.holdLength; }
    double getDriveTarget() const noexcept { return controls.driveTarget; }
    double getSmoothedDrive() const noexcept { return controls.smoothedDrive; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getCoreSubSteps() const noexcept { return coreSubSteps; }
    bool isEnabled() const noexcept { return controls.enabled; }
    double getRailSlope() const noexcept { return railSlope; }

private:
    void applyPersonalityToCores() noexcept;
    // The cores' rail scales from the supply's channel rails, when they have moved.
    inline void followRails() noexcept;
    // The dry signal and the cores' output y at the make-up gain, at the mix.
    static double mixed (double dry, double y, double gain, double mix) noexcept
    {
        return (1.0 - mix) * dry + y * gain * mix;
    }
    // The stage after its cores, for one sample: from the inputs inL, inR as they arrived and the
    // cores' outputs yL, yR, the dry signal (for the output role, each channel less its 5 Hz
    // average) mixed with the cores' outputs at the make-up gain `gain`; gives the left and right
    // outputs. `output`: the stage has the output role.
    inline void tail (double inL, double inR, double yL, double yR, double gain, double mix, bool output, double& left,
                      double& right) noexcept;
    // The current drawn by a sample of inputs inL, inR at the mix and the smoothed drive s
    // (without the role's factor).
    static void currentDraw (double inL, double inR, double mix, double s, double& drawA, double& drawB) noexcept
    {
        drawA = ((std::abs (inL) + std::abs (inR)) * 0.02 * s + 0.01) * mix;
        drawB = (inL + inR) * mix * 0.02 * s;
    }
    void reseedCores() noexcept;
    // The block forms' pass: draws to drawA, drawB when deferred; gives the flux sum. It runs the
    // settled pass (both cores side by side, in chunks) when nothing can move within the block,
    // otherwise the per-sample pass.
    template <typename T>
    inline double blockPass (T* left, T* right, int n, double* drawA, double* drawB) noexcept;
    template <typename T>
    inline double samplePass (T* left, T* right, int n, double* drawA, double* drawB) noexcept;
    template <typename T>
    inline double settledPass (T* left, T* right, int n, double* drawA, double* drawB) noexcept;
    std::uint32_t roleTag() const noexcept { return role == TransformerRole::Output ? 39770u : 29009u; }
    double roleDriveFactor() const noexcept { return role == TransformerRole::Output ? 0.88 : 1.14; }

    TransformerRole role = TransformerRole::Input;
    Model model = Model::M1166;
    Personality personality = Personality::Amok;
    bool personalityApplied = false;
    std::int32_t loadingIndex = 0;
    double loadingFactor = 1.0;

public:
    components::Transformer_JA coreLeft, coreRight;

private:
    double sampleRate = 48000.0;
    int coreSubSteps = 4;
    StageControls controls;
    bool prepared = false;
    double dcBlockLeft = 0.0, dcBlockRight = 0.0, dcBlockCoefficient = 0.0;
    bool modelPending = false;
    Model pendingModel = Model::M1166;
    bool loadingPending = false;
    std::int32_t pendingLoadingIndex = 0;
    double railSlope;
    double modelGain = makeUpGain (Model::M1166); // makeUpGain (model)
    // The rails (left, right, nominal) the cores' rail scales were last set from; NaN: none yet.
    std::array<double, 3> railsSeen { std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0 };

public:
    truerail::RailState* railState = nullptr; // the processor's supply; not owned
    bool deferCurrentDraw = false;
    double deferredDrawA = 0.0, deferredDrawB = 0.0;
};

//==============================================================================
inline void Transformer::followRails() noexcept
{
    if (railState != nullptr && railState->nominalPositive > 0.0)
    {
        // The rails move once per sample of the supply's tick, which the processor runs after
        // this stage's pass: the scales are worked out again only when a rail has moved.
        const double nominal = railState->nominalPositive;
        const double railL = railState->channelRails[0], railR = railState->channelRails[1];
        if (railL != railsSeen[0] || railR != railsSeen[1] || nominal != railsSeen[2])
        {
            railsSeen = { railL, railR, nominal };
            const double xL = std::clamp (railL / nominal, 0.9, 1.05) - 1.0;
            const double xR = std::clamp (railR / nominal, 0.9, 1.05) - 1.0;
            coreLeft.setRailScale (1.0 + railSlope * xL);
            coreRight.setRailScale (1.0 + railSlope * xR);
        }
    }
}

inline void Transformer::tail (double inL, double inR, double yL, double yR, double gain, double mix, bool output,
                               double& left, double& right) noexcept
{
    double dryL = inL, dryR = inR;
    if (output)
    {
        dcBlockLeft = dcBlockLeft + (inL - dcBlockLeft) * dcBlockCoefficient;
        dcBlockRight = dcBlockRight + (inR - dcBlockRight) * dcBlockCoefficient;
        dryL = inL - dcBlockLeft;
        dryR = inR - dcBlockRight;
    }
    left = mixed (dryL, yL, gain, mix);
    right = mixed (dryR, yR, gain, mix);
}

inline void Transformer::processSample (double& left, double& right) noexcept
{
    const double inL = left, inR = right;

    const double d = controls.stepDrive() * roleDriveFactor();
    coreLeft.setDrive (d);
    coreRight.setDrive (d);

    followRails();

    double yL, yR;
    components::Transformer_JA::processSamplePair (coreLeft, coreRight, inL, inR, yL, yR);
    const double gain = modelGain;

    if (controls.fade.advance (controls.enabled))
        applyPendingSelectorState();
    const double mix = controls.fade.mix;

    tail (inL, inR, yL, yR, gain, mix, role == TransformerRole::Output, left, right);

    if (mix > 0.0)
    {
        double a, b;
        currentDraw (inL, inR, mix, controls.smoothedDrive, a, b);
        if (deferCurrentDraw)
        {
            deferredDrawA = a;
            deferredDrawB = b;
        }
        else if (railState != nullptr)
        {
            railState->addCurrentDrawClassA (a, b);
        }
    }
    else
    {
        deferredDrawA = 0.0;
        deferredDrawB = 0.0;
    }
}

} // namespace zantor::modules
