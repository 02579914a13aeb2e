// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>
#include <vector>

// The factory bank: the presets that ship with the plug-in. It is built once per process from the
// ".zantorpreset" files of the bundle's factory folder when there are any, else from the nine
// presets compiled in below. The bundle's files are written from the compiled presets by the
// build (tools/write_factory_presets.cpp), so both sources give the same bank.
namespace zantor::presets
{
struct FactoryPreset
{
    juce::String name;
    // (parameter id, plain value) pairs; filled in the compiled bank only.
    std::vector<std::pair<juce::String, float>> values;
};

// The nine compiled presets, in bank order, with their values.
const std::vector<FactoryPreset>& compiledFallbackBank();

// The bank as the host and the preset bar see it: names only, in bank order. Its size is the
// number of host programs. Built on first use (from any thread) and kept for the process.
const std::vector<FactoryPreset>& getFactoryPresets();

// Convenience over getFactoryPresets(): the count, and the name of entry index ("" outside).
int getNumFactoryPresets();
juce::String getFactoryPresetName (int index);

// True when the bank came from the bundle's files.
bool isFactoryBankFromFiles();

// Applies bank entry index: its file when that loads, else the compiled preset at the same
// position. Returns false when nothing was applied (index out of range, or a file entry beyond
// the compiled presets whose file does not load). Message thread; the caller raises the
// preset-loading deadline around it, and the tree is flushed before returning.
bool applyFactoryPreset (juce::AudioProcessorValueTreeState& tree, int index);

// Sets every parameter to compiled preset bankIndex: the listed values, every other parameter
// (except the oversampling factor) to its default. False when bankIndex is not a compiled preset.
bool applyCompiledFallback (juce::AudioProcessorValueTreeState& tree, int bankIndex);

// The shipped file of compiled preset bankIndex: its name, with a two-digit position in front so
// that the files list in bank order ("00 Init.zantorpreset").
juce::String factoryPresetFileName (int bankIndex);

// Writes compiled preset bankIndex as a preset file, exactly as shipped in the bundle.
bool writeCompiledPresetFile (int bankIndex, const juce::File& file);

namespace detail
{
struct CacheEntry
{
    juce::String name;
    juce::File file;    // empty for a compiled preset
    int bankIndex = -1; // position in the compiled bank, -1 for a file entry
};

// A bank built from a list of preset files (or, when the list is empty, from the compiled
// presets). The process-wide bank is one of these, built from the bundle's factory folder.
class FactoryCache
{
public:
    explicit FactoryCache (const juce::Array<juce::File>& files);

    const std::vector<FactoryPreset>& presets() const noexcept { return names; }
    const std::vector<CacheEntry>& entries() const noexcept { return cacheEntries; }
    bool isFromFiles() const noexcept { return fromFiles; }

    bool apply (juce::AudioProcessorValueTreeState& tree, int index) const;

private:
    std::vector<FactoryPreset> names;
    std::vector<CacheEntry> cacheEntries;
    bool fromFiles = false;
};

const FactoryCache& ensureCachePopulated();
} // namespace detail
} // namespace zantor::presets
