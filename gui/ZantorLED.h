// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "gui/PressGesture.h"
#include "gui/ScaledSprite.h"
#include "gui/SkinLoader.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>

namespace zantor::gui
{
// What an LED's brightness follows.
enum class LedBindingType : std::int32_t
{
    ParamToggle = 0,  // a bool parameter (optionally inverted)
    ParamChoice = 1,  // one choice of a choice parameter
    Level = 2,        // a level in dBFS against the threshold in the element ID
    Step = 3,         // a stepped external value
    WidthLadder = 4,  // a stereo correlation on a ladder of nine positions
    Clip = 5,         // a peak level in dBFS near full scale
    ExternalIndex = 6 // an external value that names one index
};

// What an LED shows and how it fades.
struct LedBinding
{
    LedBindingType type = LedBindingType::ParamToggle;
    juce::String parameterId;        // types ParamToggle and ParamChoice; empty for the others
    std::int32_t index = 0;          // the choice (ParamChoice) or external index (ExternalIndex) that lights it
    std::int32_t stepIndex = 0;      // step number n (Step)
    std::int32_t ladderPosition = 0; // position 0..8 (WidthLadder)
    bool invert = false;             // ParamToggle lights while the parameter is off
    std::int32_t responseMode = 0;   // 1: fast switch fade; anything else: slow meter fade
    bool clickable = false;          // clicks change the parameter
};

// A sprite that fades in and out with what it is bound to. Drawn at an opacity equal to its
// brightness. Parameter changes may be heard on any thread; they only mark the LED dirty, and its
// 60 Hz timer recomputes and fades on the message thread. The fade repaints only when the
// brightness reaches the screen differently (another alpha byte), and the sprite is kept
// resampled to the LED's size. A window holding many LEDs stops their timers and advances them
// all from one 60 Hz clock of its own, so that the message thread wakes once per frame rather
// than once per LED.
class ZantorLED : public juce::Component, public juce::Timer, public juce::AudioProcessorValueTreeState::Listener
{
public:
    ZantorLED (juce::AudioProcessorValueTreeState& apvts, const SkinElement& element, LedBinding binding);
    ~ZantorLED() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;
    // One frame of the fade; true when the LED must be repainted (which its timer then does, and a
    // window driving its LEDs does with their neighbours' repaints joined).
    bool advanceFrame();
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // The value a meter-fed LED shows (dBFS, a correlation, a step or an index, by type).
    void setExternalValue (float value);
    void setBypassDimmed (bool dimmed);
    void setForcedOff (bool off);
    void recomputeTarget();

    // Recomputes the target when a parameter change was heard since the last call; true if so.
    bool applyPendingParameterChange();

    float getBrightness() const noexcept { return brightness; }
    float getTarget() const noexcept { return target; }
    float getThresholdDb() const noexcept { return thresholdDb; }
    float getExternalValue() const noexcept { return externalValue; }
    bool isBypassDimmed() const noexcept { return bypassDimmed; }
    bool isForcedOff() const noexcept { return forcedOff; }
    const LedBinding& getBinding() const noexcept { return binding; }
    const SkinElement& getElement() const noexcept { return element; }
    // The sprite as resampled for painting (its build count shows when it was remade).
    const ScaledSprite& getSprite() const noexcept { return sprite; }

    // The level threshold an element ID names: minus the first all-digit token between "-"
    // separators ("input-L-18-led" gives -18), NaN when there is none.
    static float parseThresholdDb (const juce::String& elementId);

private:
    juce::AudioProcessorValueTreeState& apvts;
    SkinElement element;
    LedBinding binding;
    float brightness = 0.0f;
    float target = 0.0f;
    float externalValue = 0.0f;
    bool bypassDimmed = false;
    bool forcedOff = false;
    float thresholdDb;
    PressGesture pressGesture;
    std::atomic<bool> parameterDirty { false };
    ScaledSprite sprite;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZantorLED)
};
} // namespace zantor::gui
