// SPDX-License-Identifier: GPL-3.0-or-later
// After any restore (state chunk, host program, preset file, a linked instance's preset load),
// every parameter holds exactly the restored value in its legal normalised form: the value the
// host reads back. A host may have written a fractional value to a switch or a choice before
// (0.83 on a switch reads as "on"); a restore that leaves such a value in place tells the host
// something the plug-in never restored.
#include <gtest/gtest.h>

#include "core/ZantorParams.h"
#include "presets/FactoryPresets.h"
#include "presets/UserPresetIO.h"
#include "support/TempHome.h"
#include "unit/plugin/StateTestSupport.h"

#include <functional>
#include <map>
#include <random>

namespace
{
using namespace zantor;
using namespace zantor::test;

std::map<juce::String, float> plainValuesOf (ZantorProcessor& p)
{
    std::map<juce::String, float> values;
    for (auto* param : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            values[ranged->getParameterID()] = ranged->convertFrom0to1 (ranged->getValue());
    return values;
}

// A host write that the parameter reads as `plain` but that is not that value's normalised form:
// as far off the legal value as the parameter still reads it as `plain`.
float offLegalWriteFor (const juce::RangedAudioParameter& p, float plain)
{
    const float legal = p.convertTo0to1 (plain);
    const int steps = p.getNumSteps();
    const float halfStep = steps > 1 && steps < 0x7fffffff ? 0.4f / (float) (steps - 1) : 0.0f;
    const float towardsMiddle = legal < 0.5f ? halfStep : -halfStep;
    return juce::jlimit (0.0f, 1.0f, legal + (halfStep > 0.0f ? towardsMiddle : 1.0e-4f));
}

struct RestorePath
{
    const char* what;
    // Gives `target` the state of `source` the way this path does.
    std::function<void (ZantorProcessor& source, ZantorProcessor& target)> restore;
    bool keepsOversampling; // presets never move the oversampling factor
};

void PrintTo (const RestorePath& c, std::ostream* out) { *out << c.what; }

class RestoredValues : public ::testing::TestWithParam<RestorePath>
{};

TEST_P (RestoredValues, EveryParameterHoldsTheLegalRestoredValue)
{
    const auto& path = GetParam();
    TempHome home;
    for (unsigned seed = 1; seed <= 12; ++seed)
    {
        SCOPED_TRACE (juce::String (path.what) + ", seed " + juce::String (seed));
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);

        ZantorProcessor source, target;
        for (auto* p : source.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                ranged->setValueNotifyingHost (unit (rng));

        // The target already reads every value the source holds, but through fractional writes.
        const auto wanted = plainValuesOf (source);
        for (auto* p : target.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                ranged->setValueNotifyingHost (offLegalWriteFor (*ranged, wanted.at (ranged->getParameterID())));
        const auto oversamplingBefore = target.getValueTreeState().getParameter (paramids::oversampling)->getValue();

        path.restore (source, target);

        for (auto* p : target.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            if (ranged == nullptr)
                continue;
            const auto id = ranged->getParameterID();
            if (path.keepsOversampling && id == paramids::oversampling)
            {
                EXPECT_EQ (ranged->getValue(), oversamplingBefore) << id;
                continue;
            }
            EXPECT_EQ (ranged->getValue(), ranged->convertTo0to1 (wanted.at (id))) << id;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (
    Paths, RestoredValues,
    ::testing::Values (
        RestorePath { "state chunk",
                      [] (ZantorProcessor& source, ZantorProcessor& target) { restore (target, chunkOf (source)); },
                      false },
        RestorePath { "user preset file",
                      [] (ZantorProcessor& source, ZantorProcessor& target)
                      {
                          const auto file = presets::savePreset ("Restore Me", {}, source.getValueTreeState(), {});
                          ASSERT_TRUE (presets::loadPreset (file, target.getValueTreeState()));
                      },
                      true },
        RestorePath { "linked user preset load",
                      [] (ZantorProcessor& source, ZantorProcessor& target)
                      {
                          ASSERT_NE (presets::savePreset ("Linked", {}, source.getValueTreeState(), {}), juce::File());
                          target.applyBroadcastPresetLoad ("user", -1, "Linked");
                      },
                      true }),
    [] (const auto& testInfo) { return "Path" + std::to_string (testInfo.index); });

// A host program (a factory preset) holds fixed values; the parameters must hold exactly those
// whatever fractional values the host wrote before.
TEST (RestoredValues, HostProgramLeavesOnlyLegalValues)
{
    TempHome home;
    ASSERT_GT (presets::getNumFactoryPresets(), 0);
    for (int program = 0; program < presets::getNumFactoryPresets(); ++program)
    {
        ZantorProcessor reference, target;
        reference.setCurrentProgram (program);
        const auto wanted = plainValuesOf (reference);
        for (auto* p : target.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                ranged->setValueNotifyingHost (offLegalWriteFor (*ranged, wanted.at (ranged->getParameterID())));

        target.setCurrentProgram (program);
        for (auto* p : target.getParameters())
        {
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            {
                EXPECT_EQ (ranged->getValue(), ranged->convertTo0to1 (wanted.at (ranged->getParameterID())))
                    << "program " << program << ", " << ranged->getParameterID();
            }
        }
    }
}
} // namespace

namespace
{
// The same settings given as a preset file and as a state chunk that list only some parameters
// give the same values: the parameters neither lists take their defaults either way.
TEST (RestoredValues, PartialPresetAndPartialChunkGiveTheSameValues)
{
    TempHome home;
    const juce::String listed = "<PARAM id=\"input-gain\" value=\"4.5\"/><PARAM id=\"width-enable\" value=\"0\"/>"
                                "<PARAM id=\"output-age\" value=\"3\"/>";
    const auto presetFile = home.home().getChildFile ("partial.zantorpreset");
    ASSERT_TRUE (presetFile.replaceWithText (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZantorPreset version=\"1\" name=\"P\">"
        "<ZantorState><ZANTOR_STATE>"
        + listed + "</ZANTOR_STATE></ZantorState></ZantorPreset>\n"));
    const auto chunkXml = juce::parseXML ("<ZANTOR_STATE>" + listed + "</ZANTOR_STATE>");
    ASSERT_NE (chunkXml, nullptr);

    const auto moveEverything = [] (ZantorProcessor& p)
    {
        for (auto* param : p.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
                if (ranged->getParameterID() != paramids::oversampling)
                    ranged->setValueNotifyingHost (ranged->getDefaultValue() < 0.5f ? 0.9f : 0.1f);
    };

    ZantorProcessor fromPreset, fromChunk;
    moveEverything (fromPreset);
    moveEverything (fromChunk);
    ASSERT_TRUE (presets::loadPreset (presetFile, fromPreset.getValueTreeState()));
    restore (fromChunk, chunkFromXml (*chunkXml));

    const auto a = plainValuesOf (fromPreset), b = plainValuesOf (fromChunk);
    for (const auto& [id, value] : a)
    {
        if (id != paramids::oversampling)
        {
            EXPECT_EQ (value, b.at (id)) << id;
        }
    }
    EXPECT_EQ (a.at (paramids::inputGain), 4.5f);
    EXPECT_EQ (a.at (paramids::widthEnable), 0.0f);
    EXPECT_EQ (a.at (paramids::txDrive), gui::defaults::input_transformer_drive);
}
} // namespace
