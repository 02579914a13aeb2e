// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "plugin/PluginProcessor.h"
#include "core/ZantorParams.h"

namespace
{
// One expected parameter, in the form the host and preset files see it.
struct Row
{
    const char* id;
    const char* name;
    const char* defaultText;
    int numSteps; // 0: continuous (JUCE's default step count)
    bool automatable;
    bool meta;
};

// The layout as the host and the preset files see it.
const Row kRows[] = {
    { "input-gain", "Input Gain", "0.0", 0, true, false },
    { "input-circuit-selector", "Circuit", "SLL", 4, true, false },
    { "input-truerail", "TrueRail", "C", 3, true, false },
    { "inputtransformer-model", "Input TX Model", "L1544", 5, true, false },
    { "inputtransformer-drive", "Input TX Drive", "120", 0, true, false },
    { "inputtransformer-enable", "Input TX On", "On", 2, true, true },
    { "width-width", "Width", "6", 0, true, false },
    { "width-enable", "Width On", "On", 2, true, true },
    { "output-oversampling", "Oversampling", "2x", 4, false, false },
    { "output-noise-enabled", "Noise On", "On", 2, true, false },
    { "output-mains-60hz", "Mains 60Hz", "Off", 2, true, false },
    { "output-age", "Device Age", "2", 4, true, false },
    { "main-enable", "Main Enable", "On", 2, true, false },
    { "output-gain", "Output Gain", "0.0", 0, true, false },
    { "output-metering-tap", "Metering Tap", "Off", 2, true, false },
};

TEST (ParameterLayout, FifteenParametersInOrderWithIdsNamesDefaultsAndAttributes)
{
    zantor::ZantorProcessor p;
    const auto& params = p.getParameters();
    // Exactly the 15 rows. The host bypass parameter is not in this list.
    ASSERT_EQ (params.size(), 15);
    for (int i = 0; i < 15; ++i)
    {
        SCOPED_TRACE (kRows[i].id);
        // Every entry must be a ranged parameter so that ids, ranges and text can be checked.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), kRows[i].id);
        // A ParameterID at version 1 yields the bare id, so paramID must be exactly the id string.
        EXPECT_EQ (ranged->paramID, juce::ParameterID (kRows[i].id, 1).getParamID());
        EXPECT_EQ (ranged->getName (100), kRows[i].name);
        // On a fresh processor, the current text is the default's text.
        EXPECT_EQ (ranged->getCurrentValueAsText(), kRows[i].defaultText);
        EXPECT_EQ (ranged->getNumSteps(),
                   kRows[i].numSteps == 0 ? juce::AudioProcessor::getDefaultNumParameterSteps() : kRows[i].numSteps);
        EXPECT_EQ (ranged->isAutomatable(), kRows[i].automatable);
        EXPECT_EQ (ranged->isMetaParameter(), kRows[i].meta);
        EXPECT_EQ (ranged->getLabel(), "");
    }
}

TEST (ParameterLayout, RangesAndChoicesMatchTheirMeaning)
{
    zantor::ZantorProcessor p;
    auto& t = p.getValueTreeState();
    const auto range = [&] (const char* id) { return t.getParameter (id)->getNormalisableRange(); };
    EXPECT_FLOAT_EQ (range ("input-gain").start, -12.0f);
    EXPECT_FLOAT_EQ (range ("input-gain").end, 12.0f);
    EXPECT_FLOAT_EQ (range ("input-gain").interval, 0.1f);
    EXPECT_FLOAT_EQ (range ("inputtransformer-drive").end, 200.0f);
    EXPECT_FLOAT_EQ (range ("width-width").start, -100.0f);
    EXPECT_FLOAT_EQ (range ("width-width").end, 100.0f);
    // A skew of 1 means output gain maps linearly between normalised and real values.
    EXPECT_FLOAT_EQ (range ("output-gain").skew, 1.0f);

    auto* circuit = dynamic_cast<juce::AudioParameterChoice*> (t.getParameter ("input-circuit-selector"));
    ASSERT_NE (circuit, nullptr);
    // Choice order matters because the stored value is the index. The circuit default "SLL" is
    // index 0, and the model default "L1544" is index 3 of 5.
    EXPECT_EQ (circuit->choices, juce::StringArray ({ "SLL", "Nevy", "Amok", "APY" }));
    auto* os = dynamic_cast<juce::AudioParameterChoice*> (t.getParameter ("output-oversampling"));
    ASSERT_NE (os, nullptr);
    EXPECT_EQ (os->choices, juce::StringArray ({ "2x", "4x", "8x", "16x" }));
    auto* model = dynamic_cast<juce::AudioParameterChoice*> (t.getParameter ("inputtransformer-model"));
    ASSERT_NE (model, nullptr);
    EXPECT_EQ (model->choices, juce::StringArray ({ "M1166", "C9049", "K1166", "L1544", "A2503" }));
    // This is the type name of the root state tree.
    EXPECT_EQ (t.state.getType().toString(), "ZANTOR_STATE");
}
} // namespace
