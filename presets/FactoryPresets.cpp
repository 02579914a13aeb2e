// SPDX-License-Identifier: GPL-3.0-or-later
#include "presets/FactoryPresets.h"

#include "core/Paths.h"
#include "core/ZantorParams.h"
#include "presets/ParameterTreeHolder.h"
#include "presets/UserPresetIO.h"

#include <set>

namespace zantor::presets
{
namespace
{
// Descriptive attributes of the shipped files. The creation text is fixed so that the build
// writes byte-identical files every time.
constexpr const char* factoryAuthor = "Kelvaro";
// This category is written into every preset file from writeCompiledPresetFile.
constexpr const char* factoryCategory = "Factory";
constexpr const char* factoryCreated = "2025-01-01T00:00:00.000+00:00";
} // namespace

// The bank is built once, on first call. Positions matter: file names, cache entries and the
// position-based fallback all index into it. "Default" lists no values, so applying it resets
// every parameter that is not a personal preference to its default.
const std::vector<FactoryPreset>& compiledFallbackBank()
{
    namespace id = paramids;
    static const std::vector<FactoryPreset> bank {
        { "Init",
          { { id::trueRail, 0.0f },
            { id::txDrive, 50.0f },
            { id::width, 0.0f },
            { id::widthEnable, 0.0f },
            { id::noise, 1.0f } } },
        { "SLL Default",
          { { id::circuit, 0.0f }, { id::txDrive, 100.0f }, { id::width, 0.0f }, { id::widthEnable, 0.0f } } },
        { "Nevy Default",
          { { id::circuit, 1.0f }, { id::txDrive, 100.0f }, { id::width, 0.0f }, { id::widthEnable, 0.0f } } },
        { "Amok Default",
          { { id::circuit, 2.0f }, { id::txDrive, 100.0f }, { id::width, 0.0f }, { id::widthEnable, 0.0f } } },
        { "Gentle Glue",
          { { id::circuit, 0.0f },
            { id::trueRail, 0.0f },
            { id::txDrive, 70.0f },
            { id::width, 0.0f },
            { id::widthEnable, 0.0f } } },
        { "Punchy Master",
          { { id::circuit, 1.0f },
            { id::trueRail, 1.0f },
            { id::txDrive, 130.0f },
            { id::width, 0.0f },
            { id::widthEnable, 0.0f } } },
        { "Warm Vintage",
          { { id::circuit, 2.0f },
            { id::trueRail, 2.0f },
            { id::txDrive, 140.0f },
            { id::width, 0.0f },
            { id::widthEnable, 0.0f } } },
        { "Transparent Bus",
          { { id::circuit, 0.0f },
            { id::trueRail, 0.0f },
            { id::txDrive, 50.0f },
            { id::width, 0.0f },
            { id::widthEnable, 0.0f } } },
        { "Default", {} },
    };
    return bank;
}

// Works in two passes. First, every ranged parameter not listed in the preset is reset to its
// default. Then each listed value is set. Personal preferences are skipped in both passes, so they
// keep their current setting.
bool applyCompiledFallback (juce::AudioProcessorValueTreeState& tree, int bankIndex)
{
    const auto& bank = compiledFallbackBank();
    if (bankIndex < 0 || bankIndex >= (int) bank.size())
        return false;
    const auto& preset = bank[(size_t) bankIndex];

    // The listed ids are excluded from the reset pass, so each parameter is set and reported to
    // the host only once.
    std::set<juce::String> listed;
    for (const auto& [id, value] : preset.values)
        listed.insert (id);

    // The bracket is held until return, so both passes and the flush happen inside it.
    const gui::ScopedPresetLoadingDeadline bracket;

    for (auto* p : tree.processor.getParameters())
    {
        // Only ranged parameters carry an ID to look up. Any other parameter is left untouched.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;
        const auto id = ranged->getParameterID();
        if (listed.count (id) != 0 || isPersonalPreference (id))
            continue;
        if (auto* param = tree.getParameter (id))
            param->setValueNotifyingHost (param->getDefaultValue());
    }

    for (const auto& [id, value] : preset.values)
    {
        if (isPersonalPreference (id))
            continue;
        if (auto* param = tree.getParameter (id))
            param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    tree.copyState(); // flush into the tree while the caller's load window is open
    return true;
}

// Returns an empty string outside the bank. For example, index 3 gives "03 " + the sanitised "Amok
// Default" + the preset extension. Two-digit padding keeps name order equal to bank order up to
// index 99.
juce::String factoryPresetFileName (int bankIndex)
{
    const auto& bank = compiledFallbackBank();
    if (bankIndex < 0 || bankIndex >= (int) bank.size())
        return {};
    return juce::String (bankIndex).paddedLeft ('0', 2) + " " + sanitiseFilename (bank[(size_t) bankIndex].name)
           + presetFileExtension;
}

// Applies the preset to a throwaway tree, so the file holds every parameter: the listed values and
// defaults for the rest. It then writes the file with the fixed author and creation text.
bool writeCompiledPresetFile (int bankIndex, const juce::File& file)
{
    const auto& bank = compiledFallbackBank();
    if (bankIndex < 0 || bankIndex >= (int) bank.size())
        return false;

    ParameterTreeHolder holder;
    if (! applyCompiledFallback (holder.apvts, bankIndex))
        return false;
    return writePresetXmlTo (file, bank[(size_t) bankIndex].name, factoryCategory, holder.apvts, factoryAuthor,
                             factoryCreated);
}

namespace detail
{
// A non-empty list gives one entry per file, in list order, with bankIndex -1. Its name comes from
// the file's metadata, or from the file name when that is empty. An empty list mirrors the
// compiled bank. The names vector always has empty values.
FactoryCache::FactoryCache (const juce::Array<juce::File>& files)
{
    fromFiles = ! files.isEmpty();
    if (fromFiles)
    {
        for (const auto& file : files)
        {
            auto name = readPresetMetadata (file).name;
            if (name.isEmpty())
                name = file.getFileNameWithoutExtension();
            cacheEntries.push_back ({ name, file, -1 });
            names.push_back ({ name, {} });
        }
        return;
    }

    const auto& bank = compiledFallbackBank();
    for (int i = 0; i < (int) bank.size(); ++i)
    {
        cacheEntries.push_back ({ bank[(size_t) i].name, juce::File(), i });
        names.push_back ({ bank[(size_t) i].name, {} });
    }
}

// A file entry loads its file first. If the file is missing or fails to load, the entry falls back
// to the compiled preset at the same position. For example, if file entry 4 fails, "Gentle Glue"
// is applied. A file entry beyond the compiled bank then returns false.
bool FactoryCache::apply (juce::AudioProcessorValueTreeState& tree, int index) const
{
    if (index < 0 || index >= (int) cacheEntries.size())
        return false;
    const auto& entry = cacheEntries[(size_t) index];
    if (entry.file != juce::File() && entry.file.existsAsFile() && loadPreset (entry.file, tree))
        return true;
    return applyCompiledFallback (tree, entry.bankIndex >= 0 ? entry.bankIndex : index);
}

const FactoryCache& ensureCachePopulated()
{
    // Function-local static: built exactly once, and other callers wait for it.
    static const FactoryCache cache (listFactoryPresetFiles());
    return cache;
}
} // namespace detail

const std::vector<FactoryPreset>& getFactoryPresets() { return detail::ensureCachePopulated().presets(); }
int getNumFactoryPresets() { return (int) getFactoryPresets().size(); }

juce::String getFactoryPresetName (int index)
{
    const auto& list = getFactoryPresets();
    // Returns an empty name for a negative or too-large index.
    return (index >= 0 && index < (int) list.size()) ? list[(size_t) index].name : juce::String();
}

bool isFactoryBankFromFiles() { return detail::ensureCachePopulated().isFromFiles(); }

bool applyFactoryPreset (juce::AudioProcessorValueTreeState& tree, int index)
{
    return detail::ensureCachePopulated().apply (tree, index);
}
} // namespace zantor::presets
