// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace zantor
{
// The host's bypass switch: "main-enable" inverted. Host writes go through to "main-enable", and
// every change of "main-enable" reaches the host as a bypass change, so the two are one state.
class MainEnableBypassProxy final : public juce::AudioProcessorParameterWithID,
                                    private juce::AudioProcessorParameter::Listener
{
public:
    explicit MainEnableBypassProxy (juce::RangedAudioParameter& mainEnableParameter);
    ~MainEnableBypassProxy() override;

    float getValue() const override;
    void setValue (float newValue) override;
    float getDefaultValue() const override;
    juce::String getName (int maximumStringLength) const override;
    juce::String getLabel() const override;
    int getNumSteps() const override;
    bool isDiscrete() const override;
    bool isBoolean() const override;
    juce::String getText (float value, int maximumStringLength) const override;
    float getValueForText (const juce::String& text) const override;

private:
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    juce::RangedAudioParameter* mainEnable;
};
} // namespace zantor
