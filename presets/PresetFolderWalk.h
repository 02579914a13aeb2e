// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

// The walk through a preset folder that finds its preset files. Whatever the folder holds, the
// walk stays inside it: a link is followed only where it leads to a file or folder inside the
// folder (an alias the user made among their presets), never out of it (a link to "/" or to a
// home folder would otherwise make every opening of the menu walk all of it), each real folder is
// entered once, so no arrangement of links loops, and folders nested deeper than a bound are left
// alone.
namespace zantor::presets
{
// Deepest folder the walk enters below the preset folder: files up to this many subfolders down
// are found. Presets sorted into categories and subcategories sit two or three levels down.
inline constexpr int maxPresetFolderDepth = 8;

// What tells one state of a file from another without reading it: the file (device and inode, of
// the file a link leads to), its size and its modification and status-change times. A file written
// again, replaced, grown or cut shows another identity.
struct PresetFileIdentity
{
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0, modifiedNs = 0, changedNs = 0;

    bool operator== (const PresetFileIdentity& o) const noexcept
    {
        return device == o.device && inode == o.inode && size == o.size && modifiedNs == o.modifiedNs
               && changedNs == o.changedNs;
    }
    bool operator!= (const PresetFileIdentity& o) const noexcept { return ! operator== (o); }
};

struct FoundPresetFile
{
    juce::File file; // its path below the folder, through any link the walk followed
    PresetFileIdentity identity;
};

// Every regular file named "*.zantorpreset" below folder, within the rules above, in the order the
// folders list them. A folder that does not exist gives an empty list. Opens no file.
std::vector<FoundPresetFile> findPresetFiles (const juce::File& folder);
} // namespace zantor::presets
