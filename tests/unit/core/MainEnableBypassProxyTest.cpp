// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "plugin/PluginProcessor.h"

namespace
{
// Collects each normalised value a parameter reports, in the order it arrives. The tests use it to
// count notifications and to check the last value sent. Gesture callbacks are ignored.
struct Recorder : juce::AudioProcessorParameter::Listener
{
    std::vector<float> values;
    void parameterValueChanged (int, float v) override { values.push_back (v); }
    void parameterGestureChanged (int, bool) override {}
};

class BypassProxy : public ::testing::Test
{
protected:
    zantor::ZantorProcessor processor;
    // These references are bound after processor is built, because members are initialised in
    // declaration order. bypass is the host-facing bypass parameter and mainEnable is the
    // "main-enable" entry of the value-tree state. The tests tie the two together.
    juce::AudioProcessorParameter& bypass = *processor.getBypassParameter();
    juce::RangedAudioParameter& mainEnable = *processor.getValueTreeState().getParameter ("main-enable");
};

TEST_F (BypassProxy, PresentsAsTheHostBypassParameter)
{
    auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (&bypass);
    ASSERT_NE (withId, nullptr);
    EXPECT_EQ (withId->getParameterID(), "main-bypass");
    EXPECT_EQ (bypass.getName (100), "Bypass");
    EXPECT_EQ (bypass.getName (3), "Byp");
    EXPECT_EQ (bypass.getName (0), "");
    EXPECT_EQ (bypass.getLabel(), "");
    // Two steps and boolean: the host sees an on/off switch, not a continuous control.
    EXPECT_EQ (bypass.getNumSteps(), 2);
    EXPECT_TRUE (bypass.isDiscrete());
    EXPECT_TRUE (bypass.isBoolean());
    EXPECT_TRUE (bypass.isAutomatable());
    EXPECT_FALSE (bypass.isMetaParameter());
    EXPECT_FLOAT_EQ (bypass.getDefaultValue(), 0.0f);
    EXPECT_FLOAT_EQ (bypass.getValue(), 0.0f) << "a fresh processor is not bypassed";
    EXPECT_FALSE (processor.getParameters().contains (&bypass)) << "JUCE's client appends it, not our list";
}

TEST_F (BypassProxy, TextConversions)
{
    // The text threshold is 0.5: 0.5 and above reads "Bypassed", 0.49 reads "Active".
    EXPECT_EQ (bypass.getText (0.5f, 100), "Bypassed");
    EXPECT_EQ (bypass.getText (0.49f, 100), "Active");
    EXPECT_EQ (bypass.getText (1.0f, 2), "Bypassed") << "the length limit is not applied";

    // Parsing rules shown by the table. Any casing of "bypassed" gives 1. A leading integer that
    // is not zero gives 1, even with a sign, leading spaces or trailing junk ("-1", "   7",
    // "2abc", "+3"). Zero, "Active", empty text and text with no leading digits give 0. " 0x1"
    // gives 0 because only the leading 0 counts.
    const std::pair<const char*, float> cases[] = {
        { "Bypassed", 1.0f }, { "bYPASSED", 1.0f }, { "1", 1.0f },    { "-1", 1.0f }, { "   7", 1.0f },
        { "2abc", 1.0f },     { "+3", 1.0f },       { "0", 0.0f },    { "00", 0.0f }, { "Active", 0.0f },
        { "", 0.0f },         { "abc", 0.0f },      { " 0x1", 0.0f },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_FLOAT_EQ (bypass.getValueForText (text), expected) << '"' << text << '"';
}

TEST_F (BypassProxy, HostWritesReachMainEnableInvertedAndSameValueWritesAreNoOps)
{
    Recorder enableListener, bypassListener;
    mainEnable.addListener (&enableListener);
    bypass.addListener (&bypassListener);

    // A host write of 1 (bypassed) stores 0 in mainEnable. Each parameter's listener hears exactly
    // one change, each in its own sense.
    bypass.setValue (1.0f);
    EXPECT_FLOAT_EQ (mainEnable.getValue(), 0.0f);
    ASSERT_EQ (enableListener.values.size(), 1u);
    EXPECT_FLOAT_EQ (enableListener.values.back(), 0.0f);
    ASSERT_EQ (bypassListener.values.size(), 1u);
    EXPECT_FLOAT_EQ (bypassListener.values.back(), 1.0f);

    // Already off: writing "bypassed" again notifies nobody.
    bypass.setValue (1.0f);
    // A value within 5e-7 of the current one counts as unchanged, so neither parameter notifies.
    bypass.setValue (1.0f - 5.0e-7f);
    EXPECT_EQ (enableListener.values.size(), 1u);
    EXPECT_EQ (bypassListener.values.size(), 1u);

    bypass.setValue (0.0f);
    EXPECT_FLOAT_EQ (mainEnable.getValue(), 1.0f);
    EXPECT_EQ (enableListener.values.size(), 2u);
    EXPECT_FLOAT_EQ (bypassListener.values.back(), 0.0f);

    // The recorders are locals and die before the fixture's processor. Leaving them registered
    // would leave dangling listener pointers.
    mainEnable.removeListener (&enableListener);
    bypass.removeListener (&bypassListener);
}

TEST_F (BypassProxy, EveryMainEnableChangeReachesTheHostAsBypass)
{
    Recorder bypassListener;
    bypass.addListener (&bypassListener);
    // A change made on mainEnable, not on bypass, still reaches bypass listeners once, inverted: 0
    // becomes 1.
    mainEnable.setValueNotifyingHost (0.0f);
    ASSERT_EQ (bypassListener.values.size(), 1u);
    EXPECT_FLOAT_EQ (bypassListener.values.back(), 1.0f);
    EXPECT_FLOAT_EQ (bypass.getValue(), 1.0f);
    mainEnable.setValueNotifyingHost (1.0f);
    EXPECT_FLOAT_EQ (bypassListener.values.back(), 0.0f);
    bypass.removeListener (&bypassListener);
}
} // namespace
