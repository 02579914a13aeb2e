// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/ZantorTransformerVisual.h"

#include <cmath>

namespace zantor::gui
{
ZantorTransformerVisual::ZantorTransformerVisual (juce::AudioProcessorValueTreeState& tree, const SkinElement& e,
                                                  juce::String modelId, juce::String driveId, int model,
                                                  TxThermalState state)
    : apvts (tree), element (e), modelParameterId (std::move (modelId)), driveParameterId (std::move (driveId)),
      modelIndex (model), thermalState (state), sprite (element.image)
{
    apvts.addParameterListener (modelParameterId, this);
    apvts.addParameterListener (driveParameterId, this);
    // The overlay starts at its target opacity, so it shows at once when created instead of fading
    // in.
    recomputeTarget();
    opacity = target;
    startTimerHz (60);
    setInterceptsMouseClicks (false, false);
    setPaintingIsUnclipped (true); // the sprite draws nothing outside the bounds
}

ZantorTransformerVisual::~ZantorTransformerVisual()
{
    stopTimer();
    apvts.removeParameterListener (modelParameterId, this);
    apvts.removeParameterListener (driveParameterId, this);
}

float ZantorTransformerVisual::targetFor (int overlayModel, TxThermalState state, int selectedModel,
                                          float drive) noexcept
{
    // Only the overlays of the selected model are visible; every other overlay's target is 0.
    if (selectedModel != overlayModel)
        return 0.0f;

    float t = 0.0f;
    switch (state)
    {
        // Cold is fully shown up to 100% drive and hidden above it.
        case TxThermalState::cold: t = drive <= 100.0f ? 1.0f : 0.0f; break;
        // Warm fades in with drive: 50% gives 0.5, and anything above 100% gives 1.
        case TxThermalState::warm: t = drive <= 100.0f ? juce::jlimit (0.0f, 1.0f, drive / 100.0f) : 1.0f; break;
        // Hot starts at 100% drive: 150% gives 0.5, and 200% or more gives 1.
        case TxThermalState::hot: t = juce::jlimit (0.0f, 1.0f, (drive - 100.0f) / 100.0f); break;
        default: break;
    }
    // A NaN drive can pass through the clamp, so a NaN result becomes 0 and hides the overlay.
    return std::isnan (t) ? 0.0f : juce::jmax (0.0f, t);
}

void ZantorTransformerVisual::recomputeTarget()
{
    const auto* model = apvts.getRawParameterValue (modelParameterId);
    const auto* drive = apvts.getRawParameterValue (driveParameterId);
    // The model choice is read as a float and truncated to an index. A missing parameter reads as
    // model 0 and drive 0.
    const int selected = model != nullptr ? (int) std::trunc (model->load()) : 0;
    const float drivePercent = drive != nullptr ? drive->load() : 0.0f;
    target = targetFor (modelIndex, thermalState, selected, drivePercent);
}

bool ZantorTransformerVisual::applyPendingParameterChange()
{
    // The flag is cleared before recomputing. A change that arrives during the recompute sets it
    // again and is picked up on the next frame.
    if (! parameterDirty.exchange (false))
        return false;
    recomputeTarget();
    return true;
}

void ZantorTransformerVisual::parameterChanged (const juce::String&, float)
{
    // May run on the audio thread: only mark; the timer does the work.
    parameterDirty.store (true);
}

void ZantorTransformerVisual::timerCallback()
{
    if (advanceFrame())
        repaint();
}

bool ZantorTransformerVisual::advanceFrame()
{
    applyPendingParameterChange();
    // The fade rate is 0.22, and the result of fadeTowards decides whether to repaint.
    return fadeTowards (opacity, target, 0.22f);
}

void ZantorTransformerVisual::paint (juce::Graphics& g)
{
    sprite.drawAtVisibleAlpha (g, getLocalBounds(), opacity, windowPixelsOf (*this));
}
} // namespace zantor::gui
