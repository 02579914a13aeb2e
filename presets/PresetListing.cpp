// SPDX-License-Identifier: GPL-3.0-or-later
#include "presets/PresetListing.h"

#include "core/Paths.h"
#include "presets/UserPresetFiles.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>

namespace zantor::presets
{
namespace
{
// Nanoseconds since the epoch on the system clock, on the same scale as the modifiedNs of a
// PresetFileIdentity, so the two can be subtracted.
std::int64_t wallClockNs()
{
    return (std::int64_t) std::chrono::duration_cast<std::chrono::nanoseconds> (
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
} // namespace

PresetListing::PresetListing (NameReader reader) : readName (std::move (reader))
{
    // An empty reader falls back to displayedPresetName, so readName is always callable in list.
    if (! readName)
        readName = [] (const juce::File& file) { return displayedPresetName (file); };
}

std::vector<ListedPreset> PresetListing::list (const juce::File& folder)
{
    const auto found = findPresetFiles (folder);

    // A different folder path drops every entry, so no name read in one folder is reused for a
    // file of another.
    if (folder.getFullPathName() != folderPath)
    {
        entries.clear();
        folderPath = folder.getFullPathName();
    }

    // Points into entries; stays valid because entries is only replaced after the last lookup.
    std::unordered_map<juce::String, const Entry*> previous;
    previous.reserve (entries.size());
    for (const auto& e : entries)
        previous.emplace (e.path, &e);

    // Unchanged when every file found is one listed last time, as it was then.
    bool unchanged = found.size() == entries.size();
    std::vector<Entry> next;
    next.reserve (found.size());
    for (const auto& f : found)
    {
        auto path = f.file.getFullPathName();
        const auto known = previous.find (path);
        // A name is reused only when it was settled and the file's identity is unchanged; anything
        // else is read again.
        if (known != previous.end() && known->second->settled && known->second->identity == f.identity)
        {
            next.push_back (*known->second);
            continue;
        }

        unchanged = false;
        Entry e;
        e.file = f.file;
        e.path = std::move (path);
        e.stem = f.file.getFileNameWithoutExtension();
        e.identity = f.identity;
        // Taken before the read, so a write during the read can only shorten the gap. Example:
        // modified at 10 s and read at 12 s gives 2 s, under settleNs, so it is read again next
        // time.
        const auto readAt = wallClockNs();
        e.name = readName (f.file);
        e.settled = readAt - f.identity.modifiedNs > settleNs;
        next.push_back (std::move (e));
    }

    // When nothing changed, entries already holds the same entries in sorted order and is kept as
    // it was.
    if (! unchanged)
    {
        // As listPresetFilesIn sorts: by stem ignoring case, equal stems in the order found.
        std::stable_sort (next.begin(), next.end(),
                          [] (const Entry& a, const Entry& b) { return a.stem.compareIgnoreCase (b.stem) < 0; });
        entries = std::move (next);
    }

    std::vector<ListedPreset> listed;
    listed.reserve (entries.size());
    for (const auto& e : entries)
        listed.push_back ({ e.file, e.name });
    return listed;
}

std::vector<ListedPreset> listUserPresets()
{
    // One listing and one lock for the whole process: the lock stops two calls from updating the
    // shared entries at once.
    static juce::CriticalSection lock;
    static PresetListing listing;
    const juce::ScopedLock sl (lock);
    return listing.list (paths::getUserPresetsDirectory());
}
} // namespace zantor::presets
