// SPDX-License-Identifier: GPL-3.0-or-later
#include "presets/UserPresetFiles.h"

#include "core/Paths.h"
#include "presets/PresetListing.h"
#include "presets/PresetNameRead.h"
#include "presets/UserPresetIO.h"

#include <cstdlib>

namespace zantor::presets
{
namespace
{
// The canonical path of an existing folder (links resolved), or empty.
juce::String realFolderPath (const juce::File& folder)
{
    // With a null buffer, realpath allocates the result, which is freed once copied. It returns
    // null for a missing path or a link that cannot be resolved.
    char* resolved = ::realpath (folder.getFullPathName().toRawUTF8(), nullptr);
    if (resolved == nullptr)
        return {};
    const juce::String path { juce::CharPointer_UTF8 (resolved) };
    std::free (resolved);
    return path;
}
} // namespace

juce::String displayedPresetName (const juce::File& file)
{
    const auto peeked = peekPresetName (file);
    // Both a file that is no preset and a preset with an empty name show the stem.
    return peeked.isPreset && peeked.name.isNotEmpty() ? peeked.name : file.getFileNameWithoutExtension();
}

juce::String userPresetStemFor (const juce::String& name)
{
    const auto stem = sanitiseFilename (name);
    const int maxBytes = maxUserPresetStemBytes;
    // A stem within maxUserPresetStemBytes is used unchanged; only longer ones are cut below.
    if ((int) stem.getNumBytesAsUTF8() <= maxBytes)
        return stem;

    juce::String shortened;
    int bytes = 0;
    // Whole characters are copied while their UTF-8 bytes fit. Example: 199 ASCII bytes followed
    // by a two-byte character gives 199 + 2 > 200, so the stem stops at 199 bytes and never ends
    // inside a character.
    for (auto p = stem.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        const int size = (int) juce::CharPointer_UTF8::getBytesRequiredFor (c);
        if (bytes + size > maxBytes)
            break;
        shortened += c;
        bytes += size;
    }
    // White space left at the end of the cut is dropped, since a cut can end just after a space.
    shortened = shortened.trimEnd();
    return shortened.isNotEmpty() ? shortened : juce::String ("Untitled");
}

juce::File userPresetFileFor (const juce::String& name)
{
    const auto folder = paths::getUserPresetsDirectory();
    return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + userPresetStemFor (name)
                       + presetFileExtension);
}

juce::File saveUserPresetNamed (const juce::String& name, juce::AudioProcessorValueTreeState& tree)
{
    // The shared writer is used whenever it would pick that same file.
    const auto target = userPresetFileFor (name);
    const auto folder = paths::getUserPresetsDirectory();
    // Only when the name was not shortened and the plain child path equals the target does
    // savePreset write the very same file.
    if (folder.getChildFile (sanitiseFilename (name) + presetFileExtension) == target)
        return savePreset (name, {}, tree, {});

    if (! folder.isDirectory())
        folder.createDirectory();
    // The target must sit directly in the folder; a folder that could not be created also gives an
    // empty file.
    if (! folder.isDirectory() || target.getParentDirectory() != folder)
        return {};
    // With an empty creation time, the writer stamps the current time.
    return writePresetXmlTo (target, name, {}, tree, {}, {}) ? target : juce::File();
}

bool liesInsideUserPresetsFolder (const juce::File& file)
{
    const auto folder = paths::getUserPresetsDirectory();
    // A purely textual check first; the folders on the way are then resolved through their links.
    if (! file.isAChildOf (folder))
        return false;
    const auto realFolder = realFolderPath (folder);
    const auto realParent = realFolderPath (file.getParentDirectory());
    if (realFolder.isEmpty() || realParent.isEmpty())
        return false;
    // Only the parent folder is resolved, not the file, so a link file inside the folder still
    // counts.
    return realParent == realFolder || juce::File (realParent).isAChildOf (juce::File (realFolder));
}

bool deleteUserPresetFile (const juce::File& file)
{
    if (file.existsAsFile() && file.hasFileExtension (presetFileExtension) && liesInsideUserPresetsFolder (file))
        return file.deleteFile();
    return false;
}

juce::File findUserPresetByDisplayedName (const juce::String& name)
{
    const auto folder = paths::getUserPresetsDirectory();
    // The file the name maps to is tried first, before falling back to the listing.
    const auto named = folder.getChildFile (sanitiseFilename (name) + presetFileExtension);

    // A stem that starts with "~" would be read as a home folder rather than a child of the
    // presets folder; such a candidate is not used.
    if (named.getParentDirectory() == folder && named.existsAsFile() && displayedPresetName (named) == name)
        return named;

    // The first match in the listing's order by stem wins, provided the file still exists.
    for (const auto& preset : listUserPresets())
        if (preset.name == name && preset.file.existsAsFile())
            return preset.file;

    return {};
}
} // namespace zantor::presets
