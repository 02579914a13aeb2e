// SPDX-License-Identifier: GPL-3.0-or-later
#include "presets/UserPresetIO.h"

#include "core/Paths.h"
#include "core/SafeFileRead.h"
#include "core/ZantorParams.h"
#include "presets/PresetFolderWalk.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace zantor::presets
{
namespace
{
const juce::Identifier rootType { "ZantorPreset" };
const juce::Identifier stateType { "ZantorState" };
const juce::Identifier paramType { "PARAM" };
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };
const juce::Identifier previousValuesType { "ZantorPreviousValues" };
const juce::Identifier favouritesType { "Favourites" };

bool isPersonalPreferenceParam (const juce::ValueTree& node)
{
    return node.hasType (paramType) && isPersonalPreference (node.getProperty (idProperty).toString());
}

// Parameters read their values only from direct PARAM children of the state. Values outside a
// parameter's range are clamped into it here, so the tree never holds a value its parameter
// cannot take.
void clampParameterValues (juce::ValueTree& state, juce::AudioProcessorValueTreeState& tree)
{
    for (auto child : state)
    {
        if (! child.hasType (paramType) || ! child.hasProperty (valueProperty))
            continue;
        auto* parameter = tree.getParameter (child.getProperty (idProperty).toString());
        if (parameter == nullptr)
            continue;
        const auto& range = parameter->getNormalisableRange();
        const double v = (double) child.getProperty (valueProperty);
        const double clamped = juce::jlimit ((double) range.start, (double) range.end, v);
        if (clamped != v)
            child.setProperty (valueProperty, clamped, nullptr);
    }
}

// Every parameter gets exactly one direct PARAM child with a value. A parameter the file does not
// list takes its default, as a state chunk that does not list it gives it, so that a preset sounds
// the same whatever was loaded before; an entry without a value means the default as well. The
// default is written into the tree so that the tree says what the parameter holds. Of repeated
// entries the parameter takes the last, so only that one is kept.
void completeParameterEntries (juce::ValueTree& state, juce::AudioProcessorValueTreeState& tree)
{
    for (auto* p : tree.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr || isPersonalPreference (ranged->getParameterID())
            || tree.getParameter (ranged->getParameterID()) != ranged)
            continue;
        const auto paramId = ranged->getParameterID();

        juce::ValueTree entry;
        for (int i = state.getNumChildren(); --i >= 0;)
        {
            auto child = state.getChild (i);
            if (! child.hasType (paramType) || child.getProperty (idProperty).toString() != paramId)
                continue;
            if (entry.isValid())
                state.removeChild (i, nullptr);
            else
                entry = child;
        }

        if (! entry.isValid())
        {
            juce::ValueTree param (paramType);
            param.setProperty (idProperty, paramId, nullptr);
            param.setProperty (valueProperty, (double) ranged->convertFrom0to1 (ranged->getDefaultValue()), nullptr);
            state.appendChild (param, nullptr);
        }
        else if (! entry.hasProperty (valueProperty))
        {
            entry.setProperty (valueProperty, (double) ranged->convertFrom0to1 (ranged->getDefaultValue()), nullptr);
        }
    }
}

juce::String stemOf (const juce::File& file) { return file.getFileNameWithoutExtension(); }

// A preset file read through the safe reader and parsed as a preset document; null when either
// refuses it.
std::unique_ptr<juce::XmlElement> readPresetDocument (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! detail::readRegularFileCapped (file, bytes))
        return {};
    return detail::parsePresetDocument (bytes);
}
} // namespace

bool isPersonalPreference (const juce::String& id) { return id == paramids::oversampling; }

void stripPersonalPreferences (juce::ValueTree& tree)
{
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        auto child = tree.getChild (i);
        if (child.hasType (paramType))
        {
            if (isPersonalPreference (child.getProperty (idProperty).toString()))
                tree.removeChild (i, nullptr);
        }
        else
        {
            stripPersonalPreferences (child);
        }
    }
}

void patchPersonalPreferences (juce::ValueTree& target, const juce::ValueTree& current)
{
    if (! target.isValid() || ! current.isValid())
        return;

    juce::var value;
    bool found = false;
    for (const auto& child : current)
    {
        if (isPersonalPreferenceParam (child))
        {
            value = child.getProperty (valueProperty);
            found = true;
            break;
        }
    }

    // A copy nested deeper than the tree's direct children would be invisible to the parameter
    // tree but would travel on in saved projects; remove them all and set one where it is read.
    stripPersonalPreferences (target);
    if (! found)
        return;

    juce::ValueTree param (paramType);
    param.setProperty (idProperty, paramids::oversampling, nullptr);
    param.setProperty (valueProperty, value, nullptr);
    target.appendChild (param, nullptr);
}

juce::String sanitiseFilename (const juce::String& name)
{
    static const juce::String forbidden ("\"*/:<>?\\|");
    juce::String result;
    result.preallocateBytes (name.getNumBytesAsUTF8());
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        result += (c < 32 || forbidden.containsChar (c)) ? juce::juce_wchar ('_') : c;
    }
    result = result.trim();
    return result.isEmpty() ? juce::String ("Untitled") : result;
}

bool writePresetXmlTo (const juce::File& file, const juce::String& name, const juce::String& category,
                       juce::AudioProcessorValueTreeState& tree, const juce::String& author,
                       const juce::String& created)
{
    juce::XmlElement root (rootType.toString());
    root.setAttribute ("version", 1);
    root.setAttribute ("name", name);
    root.setAttribute ("author", author);
    root.setAttribute ("category", category);
    root.setAttribute ("created", created.isNotEmpty() ? created : juce::Time::getCurrentTime().toISO8601 (true));

    auto state = tree.copyState();
    stripPersonalPreferences (state);
    state.removeAllProperties (nullptr);
    for (int i = state.getNumChildren(); --i >= 0;)
    {
        const auto child = state.getChild (i);
        if (child.hasType (previousValuesType) || child.hasType (favouritesType))
            state.removeChild (i, nullptr);
    }

    if (auto xml = state.createXml())
    {
        auto* wrapper = root.createNewChildElement (stateType.toString());
        wrapper->addChildElement (xml.release());
    }

    return root.writeTo (file, {});
}

juce::File savePreset (const juce::String& name, const juce::String& category, juce::AudioProcessorValueTreeState& tree,
                       const juce::String& author)
{
    const auto stem = sanitiseFilename (name);
    const auto folder = paths::getUserPresetsDirectory();
    if (! folder.isDirectory())
        folder.createDirectory();
    if (! folder.isDirectory())
        return {};

    // Joined by hand: a child path starting with "~" would be taken as the home folder.
    const auto file =
        juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + stem + presetFileExtension);
    if (! writePresetXmlTo (file, name, category, tree, author, {}))
        return {};
    return file;
}

bool detail::readRegularFileCapped (const juce::File& file, juce::MemoryBlock& out)
{
    return files::readRegularFileCapped (file, out, maxPresetFileBytes);
}

void detail::skipByteOrderMark (const char*& data, std::size_t& size) noexcept
{
    if (size >= 3 && (unsigned char) data[0] == 0xef && (unsigned char) data[1] == 0xbb
        && (unsigned char) data[2] == 0xbf)
    {
        data += 3;
        size -= 3;
    }
}

bool detail::endsWithATag (const char* data, std::size_t size) noexcept
{
    auto last = size;
    while (last > 0 && juce::CharacterFunctions::isWhitespace ((juce::juce_wchar) (unsigned char) data[last - 1]))
        --last;
    return last > 0 && data[last - 1] == '>';
}

bool detail::breaksStructuralLimits (const char* data, std::size_t size) noexcept
{
    // Checked on the raw text before the parser sees it:
    // - every element the parser enters starts at a '<' that is not followed by '/', so counting
    //   those bounds both the number of elements and the nesting depth (the parser recurses);
    // - a "<!" is only accepted as a comment or CDATA section: no document type, so no entity can
    //   expand or read another file;
    // - a "<?" is only accepted at the very start (the XML declaration): the parser loops forever
    //   on a processing instruction followed by text inside an element.
    int opens = 0;
    for (std::size_t i = 0; i < size; ++i)
    {
        if (data[i] != '<')
            continue;
        const char next = (i + 1 < size) ? data[i + 1] : '\0';
        if (next == '/')
            continue;
        if (next == '!')
        {
            const auto rest = size - (i + 2);
            const bool comment = rest >= 2 && std::memcmp (data + i + 2, "--", 2) == 0;
            const bool cdata = rest >= 7 && std::memcmp (data + i + 2, "[CDATA[", 7) == 0;
            if (! comment && ! cdata)
                return true;
        }
        if (next == '?' && i != 0)
            return true;
        if (++opens > maxPresetElements)
            return true;
    }
    return false;
}

std::unique_ptr<juce::XmlElement> detail::parsePresetDocument (const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    auto size = bytes.getSize();
    if (data == nullptr || size == 0)
        return {};
    detail::skipByteOrderMark (data, size);

    // The writer produces UTF-8 without NUL bytes; anything else is not one of ours.
    if (std::memchr (data, 0, size) != nullptr || ! juce::CharPointer_UTF8::isValidString (data, (int) size))
        return {};

    if (detail::breaksStructuralLimits (data, size))
        return {};

    if (! detail::endsWithATag (data, size))
        return {};

    const auto text = juce::String::fromUTF8 (data, (int) size);
    const auto nesting = xml::scanElementNesting (text, maxPresetNesting);
    if (nesting == xml::kForbiddenMarkup || nesting > maxPresetNesting)
        return {};

    juce::XmlDocument document (text);
    auto xml = document.getDocumentElement();
    // The parser hands back what it got so far even when the text is cut short or malformed;
    // only a document that parsed without complaint is a preset.
    if (xml == nullptr || document.getLastParseError().isNotEmpty() || ! xml->hasTagName (rootType.toString()))
        return {};
    return xml;
}

void detail::sanitiseNonFiniteValues (juce::ValueTree& tree)
{
    if (! tree.isValid())
        return;
    if (tree.hasProperty (valueProperty) && ! std::isfinite ((double) tree.getProperty (valueProperty)))
        tree.setProperty (valueProperty, 0.0, nullptr);
    for (auto child : tree)
        sanitiseNonFiniteValues (child);
}

bool loadPreset (const juce::File& file, juce::AudioProcessorValueTreeState& tree)
{
    const auto xml = readPresetDocument (file);
    if (xml == nullptr)
        return false;
    const auto* wrapper = xml->getChildByName (stateType.toString());
    if (wrapper == nullptr || wrapper->getFirstChildElement() == nullptr)
        return false;

    const auto loaded = juce::ValueTree::fromXml (*wrapper->getFirstChildElement());
    if (! loaded.isValid())
        return false;

    // The live tree keeps its own type whatever the file calls its state: the host's state chunk
    // is recognised by that type, so a foreign one here would make every later project unreadable.
    juce::ValueTree newState (tree.state.getType());
    newState.copyPropertiesAndChildrenFrom (loaded, nullptr);

    detail::sanitiseNonFiniteValues (newState);
    completeParameterEntries (newState, tree);
    clampParameterValues (newState, tree);
    patchPersonalPreferences (newState, tree.copyState());

    const gui::ScopedPresetLoadingDeadline bracket;
    tree.replaceState (newState);
    settleParametersAfterReplace (tree);
    // Push the new values into the tree now, inside the window, so that the tree's own delayed
    // update cannot later count as an edit.
    tree.copyState();
    return true;
}

void settleParametersAfterReplace (juce::AudioProcessorValueTreeState& tree)
{
    for (auto* p : tree.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr || tree.getParameter (ranged->getParameterID()) != ranged)
            continue;
        const auto* raw = tree.getRawParameterValue (ranged->getParameterID());
        if (raw == nullptr)
            continue;
        ranged->setValueNotifyingHost (ranged->convertTo0to1 (raw->load()));
    }
}

PresetMetadata readPresetMetadata (const juce::File& file)
{
    PresetMetadata meta;
    const auto xml = readPresetDocument (file);
    if (xml == nullptr)
        return meta;

    meta.name = xml->hasAttribute ("name") ? xml->getStringAttribute ("name") : stemOf (file);
    meta.author = xml->getStringAttribute ("author");
    meta.category = xml->getStringAttribute ("category");
    meta.created = xml->getStringAttribute ("created");
    meta.version = xml->getIntAttribute ("version", 1);
    return meta;
}

juce::Array<juce::File> listPresetFilesIn (const juce::File& folder)
{
    auto found = findPresetFiles (folder);
    std::vector<std::pair<juce::String, juce::File>> byStem;
    byStem.reserve (found.size());
    for (auto& f : found)
        byStem.emplace_back (stemOf (f.file), std::move (f.file));
    std::stable_sort (byStem.begin(), byStem.end(),
                      [] (const auto& a, const auto& b) { return a.first.compareIgnoreCase (b.first) < 0; });

    juce::Array<juce::File> result;
    result.ensureStorageAllocated ((int) byStem.size());
    for (const auto& f : byStem)
        result.add (f.second);
    return result;
}

juce::Array<juce::File> listUserPresetFiles() { return listPresetFilesIn (paths::getUserPresetsDirectory()); }
juce::Array<juce::File> listFactoryPresetFiles() { return listPresetFilesIn (paths::getBundlePresetsDirectory()); }
} // namespace zantor::presets
