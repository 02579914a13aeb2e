// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/TempHome.h"
#include "presets/ParameterTreeHolder.h"

#include "core/ZantorParams.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <map>

namespace zantor::presettest
{
// Points HOME at a fresh temporary folder, so that ~/.config/Zantor Vavozuz is the test's own.
class ScopedHome : public zantor::test::TempHome
{
public:
    juce::File userPresets() const { return home().getChildFile (".config/Zantor Vavozuz/presets/user"); }
};

// A scratch folder removed at the end of the test.
class ScopedFolder
{
public:
    ScopedFolder() : folder (zantor::test::uniqueTempFolder ("zantor-presets")) { folder.createDirectory(); }
    ~ScopedFolder() { folder.deleteRecursively (false); }

    const juce::File& get() const noexcept { return folder; }
    juce::File operator/ (const char* child) const { return folder.getChildFile (child); }

private:
    juce::File folder;
};

// A text of `times` copies of a UTF-8 piece.
inline juce::String repeated (const char* utf8Piece, int times)
{
    return juce::String::repeatedString (juce::String::fromUTF8 (utf8Piece), times);
}

// A processor that carries only the parameter layout of the plug-in.
using BareProcessor = zantor::presets::ParameterTreeHolder;

// Plain values of every parameter of the tree, by id.
inline std::map<juce::String, float> plainValues (juce::AudioProcessorValueTreeState& tree)
{
    std::map<juce::String, float> values;
    for (auto* p : tree.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            values[ranged->getParameterID()] = ranged->convertFrom0to1 (ranged->getValue());
    return values;
}

inline void setPlain (juce::AudioProcessorValueTreeState& tree, const char* id, float plain)
{
    auto* p = tree.getParameter (id);
    ASSERT_NE (p, nullptr) << id;
    p->setValueNotifyingHost (p->convertTo0to1 (plain));
}

// Moves every parameter away from its default (the oversampling factor included).
inline void changeEveryParameter (juce::AudioProcessorValueTreeState& tree)
{
    namespace id = paramids;
    setPlain (tree, id::inputGain, -7.3f);
    setPlain (tree, id::circuit, 3.0f);
    setPlain (tree, id::trueRail, 1.0f);
    setPlain (tree, id::txModel, 4.0f);
    setPlain (tree, id::txDrive, 187.0f);
    setPlain (tree, id::txEnable, 0.0f);
    setPlain (tree, id::width, -42.0f);
    setPlain (tree, id::widthEnable, 0.0f);
    setPlain (tree, id::oversampling, 2.0f);
    setPlain (tree, id::noise, 0.0f);
    setPlain (tree, id::mains60, 1.0f);
    setPlain (tree, id::age, 3.0f);
    setPlain (tree, id::mainEnable, 0.0f);
    setPlain (tree, id::outputGain, 4.6f);
    setPlain (tree, id::meteringTap, 1.0f);
}

inline bool writeText (const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    return file.replaceWithText (text, false, false, "\n");
}

// A preset document around the given parameter-tree XML.
inline juce::String presetDocument (const juce::String& stateXml,
                                    const juce::String& rootAttributes = "version=\"1\" name=\"T\"")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZantorPreset " + rootAttributes + ">\n<ZantorState>\n"
           + stateXml + "\n</ZantorState>\n</ZantorPreset>\n";
}
} // namespace zantor::presettest
