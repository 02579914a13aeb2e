// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "gui/PressGesture.h"
#include "gui/SkinLoader.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

namespace zantor::gui
{
// What a click on a hotspot does.
enum class ButtonMode : std::int32_t
{
    toggle = 0,      // flips a bool parameter
    setChoice = 1,   // sets a choice parameter to the button's index
    cycleChoice = 2, // moves a choice parameter to its next choice, wrapping
    callback = 3     // runs the button's callback
};

// An invisible hotspot over the skin's painted image. A parameter click is one host gesture from
// mouse-down to mouse-up (closed as well when the button is destroyed while pressed).
class ZantorButton : public juce::Component
{
public:
    ZantorButton (juce::AudioProcessorValueTreeState& apvts, const SkinElement& element, ButtonMode mode,
                  juce::String parameterId, int index);
    ZantorButton (const SkinElement& element, std::function<void()> callback);
    ~ZantorButton() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    ButtonMode getMode() const noexcept { return mode; }
    const juce::String& getParameterId() const noexcept { return parameterId; }
    int getIndex() const noexcept { return index; }
    const SkinElement& getElement() const noexcept { return element; }

private:
    juce::AudioProcessorValueTreeState* apvts = nullptr;
    SkinElement element;
    ButtonMode mode = ButtonMode::callback;
    juce::String parameterId;
    std::int32_t index = 0;
    std::function<void()> callback;
    PressGesture pressGesture;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZantorButton)
};
} // namespace zantor::gui
