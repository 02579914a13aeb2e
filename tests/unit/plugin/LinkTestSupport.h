// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Helpers shared by the tests of linked processors.

#include <gtest/gtest.h>

#include "core/Paths.h"
#include "plugin/PluginProcessor.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace zantor::test
{
// One processor with the hook structures its window would get.
struct LinkedInstance
{
    LinkedInstance()
        : processor (std::make_unique<ZantorProcessor>()), skin (processor->makeSkinHooks()),
          presetBar (processor->makePresetBarHooks()), previous (processor->makePreviousValueHooks())
    {
    }

    float plain (const char* id) const
    {
        auto* p = processor->getValueTreeState().getParameter (id);
        return p->convertFrom0to1 (p->getValue());
    }

    // Sets a parameter as the user or the host would, outside any broadcast.
    void setPlain (const char* id, float value)
    {
        auto* p = processor->getValueTreeState().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    std::unique_ptr<ZantorProcessor> processor;
    gui::SkinHooks skin;
    gui::PresetBarHooks presetBar;
    gui::PreviousValueHooks previous;
};

inline std::vector<std::unique_ptr<LinkedInstance>> makeInstances (int count)
{
    std::vector<std::unique_ptr<LinkedInstance>> list;
    for (int i = 0; i < count; ++i)
        list.push_back (std::make_unique<LinkedInstance>());
    return list;
}

// Preset loads open a 250 ms window in which parameter changes count as part of the load; tests
// of user edits wait until it has closed (it closes by the clock).
inline void waitForLoadWindowToClose()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (gui::isWithinPresetLoadingWindow() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    EXPECT_FALSE (gui::isWithinPresetLoadingWindow()) << "the preset-loading window did not close";
}

// Stands in for the window's parameter listener: sends a change made on the message thread to
// the linked processors unless the processor is applying a received change or a load is under
// way. With honourApplyingFlag false it behaves like a careless window that forgets the check.
class WindowParameterSender : public juce::AudioProcessorValueTreeState::Listener
{
public:
    WindowParameterSender (LinkedInstance& i, const juce::String& id, bool honourApplyingFlag = true)
        : instance (i), parameterID (id), honourApplying (honourApplyingFlag)
    {
        instance.processor->getValueTreeState().addParameterListener (parameterID, this);
    }

    ~WindowParameterSender() override
    {
        instance.processor->getValueTreeState().removeParameterListener (parameterID, this);
    }

    void parameterChanged (const juce::String& id, float newValue) override
    {
        if (! juce::MessageManager::existsAndIsCurrentThread())
            return;
        if (! (instance.skin.getLinkAll() || instance.skin.getGroupArm()))
            return;
        if (honourApplying && instance.skin.isApplyingBroadcast())
            return;
        if (gui::isWithinPresetLoadingWindow())
            return;
        ++sends;
        instance.skin.broadcastParameter (id, newValue);
    }

    int sends = 0;

private:
    LinkedInstance& instance;
    juce::String parameterID;
    bool honourApplying;
};

// Records what the host and the parameter's own listeners hear of one parameter.
class ParameterRecorder : public juce::AudioProcessorParameter::Listener
{
public:
    ParameterRecorder (LinkedInstance& i, const char* id) : param (*i.processor->getValueTreeState().getParameter (id))
    {
        param.addListener (this);
    }

    ~ParameterRecorder() override { param.removeListener (this); }

    void parameterValueChanged (int, float newValue) override
    {
        events.push_back ("value");
        values.push_back (param.convertFrom0to1 (newValue));
        if (onValue)
            onValue();
    }

    void parameterGestureChanged (int, bool starting) override { events.push_back (starting ? "begin" : "end"); }

    juce::RangedAudioParameter& param;
    std::vector<std::string> events;
    std::vector<float> values;
    std::function<void()> onValue;
};
} // namespace zantor::test
