// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "gui/ScaledSprite.h"
#include "gui/SkinLoader.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>

namespace zantor::gui
{
// Which heat picture an overlay is.
enum class TxThermalState : std::int32_t
{
    cold = 0,
    warm = 1,
    hot = 2
};

// A cold, warm or hot overlay of one transformer model's picture, faded by the selected model and
// the drive. Parameter changes only mark it dirty; its 60 Hz timer recomputes and fades, and
// repaints only when the opacity reaches the screen differently. The sprite is kept resampled to
// the overlay's size. The window advances its overlays from its own frame clock (advanceFrame)
// and stops their timers.
class ZantorTransformerVisual : public juce::Component,
                                public juce::Timer,
                                public juce::AudioProcessorValueTreeState::Listener
{
public:
    ZantorTransformerVisual (juce::AudioProcessorValueTreeState& apvts, const SkinElement& element,
                             juce::String modelParameterId, juce::String driveParameterId, int modelIndex,
                             TxThermalState state);
    ~ZantorTransformerVisual() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;
    // One frame of the fade; true when the overlay must be repainted (the timer then repaints it).
    bool advanceFrame();
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    void recomputeTarget();

    // Recomputes the target when a parameter change was heard since the last call; true if so.
    bool applyPendingParameterChange();

    float getTarget() const noexcept { return target; }
    float getOpacity() const noexcept { return opacity; }
    int getModelIndex() const noexcept { return modelIndex; }
    TxThermalState getThermalState() const noexcept { return thermalState; }
    const SkinElement& getElement() const noexcept { return element; }
    const ScaledSprite& getSprite() const noexcept { return sprite; }

    // The overlay's opacity target for a selected model and a drive in percent.
    static float targetFor (int overlayModel, TxThermalState state, int selectedModel, float drivePercent) noexcept;

private:
    juce::AudioProcessorValueTreeState& apvts;
    SkinElement element;
    juce::String modelParameterId, driveParameterId;
    std::int32_t modelIndex;
    TxThermalState thermalState;
    float target = 0.0f;
    float opacity = 0.0f;
    std::atomic<bool> parameterDirty { false };
    ScaledSprite sprite;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZantorTransformerVisual)
};
} // namespace zantor::gui
