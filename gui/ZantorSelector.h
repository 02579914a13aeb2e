// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "gui/SkinLoader.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace zantor::gui
{
// One rotary switch: the choice parameter it steps and where each choice's detent sits.
struct SelectorSpec
{
    juce::String paramId;               // the choice parameter
    juce::String spriteKey;             // ID of the skin element that is the switch's sprite
    std::vector<float> detentAnglesDeg; // detent i belongs to choice i; at most 8 are used
    float imageAngleDeg = 0.0f;         // angle at which the sprite itself is drawn
    bool clampEnds = false;             // the wheel stops at the ends instead of wrapping
};

// The circuit selector and the transformer model selector.
extern std::vector<SelectorSpec> selectorSpecs;

// The first row of selectorSpecs whose sprite key equals the element ID, or null.
const SelectorSpec* findSelectorSpec (const juce::String& elementId);

// A rotary switch sprite that steps a choice parameter through its detents: by wheel, or by a
// vertical drag as if the rim were pulled. Its bounds are the element grown by half its width to
// the left and right and by 30 % of its height above and below, which is its click zone.
class ZantorSelector : public juce::Component, public juce::AudioProcessorValueTreeState::Listener, private juce::Timer
{
public:
    ZantorSelector (juce::AudioProcessorValueTreeState& apvts, const SelectorSpec& spec, const SkinElement& element);
    ~ZantorSelector() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // One step through the detents in angle order, wrapping, as one gesture.
    void advanceBy (int delta);
    // One step, stopping at the first and last detent, as one gesture.
    void advanceByClamped (int delta);
    // One step inside a gesture someone else holds (a drag).
    void stepNoGesture (int delta, bool clamp);

    // Repaints when a parameter change was heard since the last call; true if so. The selector's
    // own timer calls this, or the window's tick after useWindowTick stopped that timer.
    bool applyPendingParameterChange();
    void useWindowTick();

    // Choice indices sorted by their detent angle (at most the first 8 detents).
    std::vector<int> stepIndexAngular() const;
    // The detent drawn for the parameter's current value.
    int displayedDetent() const;
    // The rotation of the sprite, in degrees, for the current value (0 without detents).
    float displayedAngleDeg() const;

    const juce::String& getParamId() const noexcept { return paramId; }
    const SkinElement& getElement() const noexcept { return element; }

    // Canvas margins that grow the element into the selector's bounds.
    static int marginX (const SkinElement& e) noexcept { return (int) ((float) e.width * 0.5f); }
    static int marginY (const SkinElement& e) noexcept { return (int) ((float) e.height * 0.3f); }

    static constexpr int kDragStepPixels = 50;
    static constexpr int kMaxDetents = 8;

private:
    void timerCallback() override;
    void step (int delta, bool clamp, bool withGesture);
    int detentCount() const noexcept;
    int currentIndexRoundedAway() const;
    void endDragGesture();

    juce::AudioProcessorValueTreeState& apvts;
    juce::String paramId, spriteKey;
    std::vector<float> detentAnglesDeg;
    float imageAngleDeg = 0.0f;
    bool clampEnds = false;
    SkinElement element;
    bool dragging = false;
    bool leftHalf = false;
    std::int32_t lastDragY = 0;
    std::int32_t dragStartIndex = 0;
    juce::AudioProcessorParameter* gestureParameter = nullptr;
    std::atomic<bool> parameterDirty { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZantorSelector)
};
} // namespace zantor::gui
