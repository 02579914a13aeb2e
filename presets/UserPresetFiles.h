// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The user presets folder as the preset bar and linked instances use it: which file a preset name
// is saved to, which name a file shows, which file a shown name means, and which files may be
// deleted. A preset name is outside input here: whatever it holds, the file it maps to lies
// directly inside the user presets folder. Message thread only.
namespace zantor::presets
{
// Longest file-name stem of a user preset, in bytes. File systems take 255 bytes per name; the
// writer replaces a file through a temporary one whose name adds a suffix of its own to the stem,
// so the stem keeps well clear of that limit.
inline constexpr int maxUserPresetStemBytes = 200;

// The name a preset file shows: its "name" attribute, or the file name without its extension
// when that is empty or the file is no preset. Read from the start of the file only
// (peekPresetName): a name longer than maxShownPresetNameBytes shows its first characters.
juce::String displayedPresetName (const juce::File& file);

// The file-name stem for a preset name: the sanitised name, shortened (at a character boundary)
// where the file name would be too long for the file system.
juce::String userPresetStemFor (const juce::String& name);

// The user preset file for a preset name, directly inside the user presets folder. Built from the
// full path, so that a stem starting with "~" names a file in the folder and not a home folder.
juce::File userPresetFileFor (const juce::String& name);

// Writes the current state as the user preset name, into the file userPresetFileFor names (the
// folder is created when missing). Returns the file written, or an empty juce::File on failure.
juce::File saveUserPresetNamed (const juce::String& name, juce::AudioProcessorValueTreeState& tree);

// True when file lies inside the user presets folder, also after resolving the links of the
// folders on its way (the listing follows links into other folders). The file itself may be a
// link: removing it removes the link, which lives inside the folder.
bool liesInsideUserPresetsFolder (const juce::File& file);

// Deletes a preset file of the user presets folder. Anything else (a missing file, another
// extension, a file outside the folder or reached through a link that leads out of it) is left
// alone and gives false.
bool deleteUserPresetFile (const juce::File& file);

// The user preset a shown name stands for (a linked load names the preset by the name the sender
// shows): the file the name maps to when it shows that same name, otherwise the first file of the
// listing (listUserPresets) that does. An empty file when there is none.
juce::File findUserPresetByDisplayedName (const juce::String& name);
} // namespace zantor::presets
