// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "presets/PresetFolderWalk.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

// The presets of a folder with the names they show, as the preset menu lists them, kept between
// listings: each opening of the menu walks the folder again (so saves, deletes and changes made
// outside show at once), but reads only the files that are new or changed since the last listing.
namespace zantor::presets
{
struct ListedPreset
{
    juce::File file;
    juce::String name; // the name it shows (displayedPresetName)
};

class PresetListing
{
public:
    using NameReader = std::function<juce::String (const juce::File&)>;

    // A name read less than this long after the file's last modification is read again at the next
    // listing, whatever the file looks like then: a file system that keeps times to the second (or
    // two) shows a change made within the same second as no change at all.
    static constexpr std::int64_t settleNs = 3'000'000'000LL;

    // readName gives the name a file shows; displayedPresetName when empty.
    explicit PresetListing (NameReader readName = {});

    // Every preset file below folder as listPresetFilesIn finds and sorts them, each with its
    // name. A file whose identity (PresetFileIdentity) and path are as at the last listing keeps
    // the name read then; a listing of another folder starts afresh.
    std::vector<ListedPreset> list (const juce::File& folder);

private:
    struct Entry
    {
        juce::File file;
        juce::String path, stem, name;
        PresetFileIdentity identity;
        bool settled = false; // the name was read long enough after the file last changed
    };

    NameReader readName;
    juce::String folderPath;
    std::vector<Entry> entries; // sorted as listed
};

// The user presets folder through one listing kept for the whole process (every window lists the
// same folder). Message thread.
std::vector<ListedPreset> listUserPresets();
} // namespace zantor::presets
