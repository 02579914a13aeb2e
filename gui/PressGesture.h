// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>

namespace zantor::gui
{
// A click on a parameter as one host gesture from mouse-down to mouse-up: the press opens the
// gesture and sets the value, the release sets it again and closes the gesture. A gesture still
// open is closed when another press begins (a press without its release, never expected) and when
// the owner is destroyed while pressed.
class PressGesture
{
public:
    PressGesture() = default;
    ~PressGesture() { end(); }

    void press (juce::AudioProcessorParameter& parameter, float value)
    {
        end();
        pressed = &parameter;
        pressedValue = value;
        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost (value);
    }

    void release()
    {
        if (pressed == nullptr)
            return;
        pressed->setValueNotifyingHost (pressedValue);
        end();
    }

    void end()
    {
        if (auto* p = std::exchange (pressed, nullptr))
            p->endChangeGesture();
    }

private:
    juce::AudioProcessorParameter* pressed = nullptr;
    float pressedValue = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (PressGesture)
};
} // namespace zantor::gui
