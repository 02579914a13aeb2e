// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Paths.h"
#include "core/ZantorParams.h"
#include "plugin/PluginProcessor.h"
#include "plugin/StateChunkFrame.h"

#include <memory>

namespace zantor::test
{
inline juce::MemoryBlock chunkOf (ZantorProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

inline std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& chunk)
{
    return statechunk::parseChunk (chunk.getData(), (int) chunk.getSize());
}

inline juce::MemoryBlock chunkFromXml (const juce::XmlElement& root)
{
    juce::MemoryBlock block;
    statechunk::writeFrame (root, block);
    return block;
}

inline void restore (ZantorProcessor& p, const juce::MemoryBlock& chunk)
{
    p.setStateInformation (chunk.getData(), (int) chunk.getSize());
}

// Ends any open preset-loading window, so that the next parameter change counts as an edit.
inline void expirePresetLoadingDeadline() { gui::presetLoadingDeadlineNs().store (0); }

inline float plainValue (ZantorProcessor& p, const char* id)
{
    auto* param = p.getValueTreeState().getParameter (id);
    return param != nullptr ? param->convertFrom0to1 (param->getValue()) : -12345.0f;
}

inline void setPlainValue (ZantorProcessor& p, const char* id, float v)
{
    if (auto* param = p.getValueTreeState().getParameter (id))
        param->setValueNotifyingHost (param->convertTo0to1 (v));
}

// A processor with every kind of bookkeeping set, so that its chunk carries all of it.
inline std::unique_ptr<ZantorProcessor> makeRichProcessor()
{
    auto p = std::make_unique<ZantorProcessor>();
    setPlainValue (*p, paramids::inputGain, 3.5f);
    setPlainValue (*p, paramids::circuit, 2.0f);
    setPlainValue (*p, paramids::txDrive, 150.0f);
    setPlainValue (*p, paramids::oversampling, 2.0f);

    auto skin = p->makeSkinHooks();
    skin.setSelectedSkin ("amok");
    skin.setGroupId (5);
    skin.setEditorWidth (1234);

    auto bar = p->makePresetBarHooks();
    bar.setLastPresetName ("Lead Vocal");
    bar.setLastPresetSource ("user");
    bar.setPresetModified (true);
    bar.storeFavourite (2, "Fav Two", p->getValueTreeState().copyState());
    bar.storeFavourite (4, "Empty Four", juce::ValueTree());

    auto previous = p->makePreviousValueHooks();
    previous.setPreviousValue (paramids::inputGain, 1.25f);
    previous.setCommittedValue (paramids::inputGain, 2.5f);
    return p;
}

// The chunk's XML with the previous values in ID order (their order in the chunk follows a
// hash map and carries no meaning).
inline std::unique_ptr<juce::XmlElement> canonical (const juce::MemoryBlock& chunk)
{
    auto xml = xmlOf (chunk);
    if (xml == nullptr)
        return xml;
    struct ById
    {
        static int compareElements (const juce::XmlElement* a, const juce::XmlElement* b)
        {
            return a->getStringAttribute ("id").compare (b->getStringAttribute ("id"));
        }
    } byId;
    for (auto* child : xml->getChildWithTagNameIterator ("ZantorPreviousValues"))
        child->sortChildElements (byId);
    return xml;
}
} // namespace zantor::test
