// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "core/SafeFileRead.h"
#include "core/XmlNesting.h"

// Preset files (".zantorpreset"): the XML document that holds a copy of the parameter tree and
// four descriptive attributes, the writer and loader shared by user and factory presets, file-name
// rules and the listing of the preset folders. Message thread only.
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <ZantorPreset version="1" name=".." author=".." category=".." created="..">
//     <ZantorState>
//       <ZANTOR_STATE>
//         <PARAM id="input-gain" value="0.0"/>  ... one per parameter, never "output-oversampling"
//       </ZANTOR_STATE>
//     </ZantorState>
//   </ZantorPreset>
namespace zantor::presets
{
inline constexpr const char* presetFileExtension = ".zantorpreset";

// Files are read whole into memory before parsing, and only up to this size.
inline constexpr juce::int64 maxPresetFileBytes = files::caps::presetFile;

// Upper bound on the elements of a preset document (a preset has about twenty). It also bounds
// the nesting depth, and so the recursion of the XML parser, whatever the file holds.
inline constexpr int maxPresetElements = 256;

// Deepest element nesting of a preset document (ours nest four levels). The parameter tree sits two
// levels down in the file and goes into the host's state chunk, where a favourite keeps a copy
// three levels down: a deeper document would make the saved project one the chunk reader refuses.
inline constexpr int maxPresetNesting = xml::maxStateNesting - 1;

struct PresetMetadata
{
    juce::String name;
    juce::String author;
    juce::String category;
    juce::String created;
    int version = 1;
};

// The one parameter a preset never stores and never changes: the oversampling factor.
bool isPersonalPreference (const juce::String& id);

// Removes, at every depth, each "PARAM" child whose "id" is the personal preference.
void stripPersonalPreferences (juce::ValueTree& tree);

// Makes target carry current's personal preference where the parameter tree reads it: every
// personal-preference "PARAM" anywhere in target is removed and one direct child "PARAM" with
// current's value is appended. When current holds no such value, target is only stripped, so the
// parameter keeps whatever value it has. Nothing happens when either tree is invalid.
void patchPersonalPreferences (juce::ValueTree& target, const juce::ValueTree& current);

// File-name stem for a preset name: control characters and  " * / : < > ? \ |  become "_",
// white space is trimmed at both ends, and an empty result becomes "Untitled".
juce::String sanitiseFilename (const juce::String& name);

// Writes the preset document for the tree's present state. An empty created text stands for now.
bool writePresetXmlTo (const juce::File& file, const juce::String& name, const juce::String& category,
                       juce::AudioProcessorValueTreeState& tree, const juce::String& author,
                       const juce::String& created);

// Writes a user preset into the user presets folder (created when missing), replacing a file of
// the same name. Returns the file written, or an empty juce::File on failure.
juce::File savePreset (const juce::String& name, const juce::String& category, juce::AudioProcessorValueTreeState& tree,
                       const juce::String& author);

// Reads a preset into the parameter tree. Returns false, leaving the tree untouched, when the
// file is not a readable regular file of at most maxPresetFileBytes, is not a well-formed preset
// document, or holds no parameter tree. The tree keeps its own type; the personal preference
// keeps its present value; parameters the file does not list take their defaults; non-finite
// values load as 0 and values outside a parameter's range are clamped to it. The load is bracketed by preset-loading deadline raises and the tree is
// flushed before the closing raise.
bool loadPreset (const juce::File& file, juce::AudioProcessorValueTreeState& tree);

// After the tree's state was replaced (a preset, a program, a state chunk): every parameter is set
// to exactly the normalised form of the value the tree now holds for it, and the host hears of
// every one. The parameter tree itself skips a parameter whose value it already reads as the new
// one, which leaves a switch at a fractional value a host wrote before (0.83 reads as "on") and
// the host's view of a choice at whatever the host last wrote.
void settleParametersAfterReplace (juce::AudioProcessorValueTreeState& tree);

// The descriptive attributes, or an empty record (version 1) when the file is not a preset.
// A preset without a "name" attribute is named after its file.
PresetMetadata readPresetMetadata (const juce::File& file);

// Every regular ".zantorpreset" file below folder, as findPresetFiles (PresetFolderWalk.h) finds
// them (staying inside the folder, to a bounded depth), sorted by file-name stem ignoring case.
// A missing folder gives an empty list.
juce::Array<juce::File> listPresetFilesIn (const juce::File& folder);

juce::Array<juce::File> listUserPresetFiles();
juce::Array<juce::File> listFactoryPresetFiles();

namespace detail
{
// Reads a file whole, refusing anything that is not a regular file (after following links) or is
// larger than maxPresetFileBytes. Opening never blocks (FIFOs, devices).
bool readRegularFileCapped (const juce::File& file, juce::MemoryBlock& out);

// Steps over a UTF-8 byte-order mark at the start of the text, which the reader accepts.
void skipByteOrderMark (const char*& data, std::size_t& size) noexcept;

// Whether the text's last character before any trailing white space closes a tag. The parser
// accepts a document cut off inside its root's start tag without complaint, so parsePresetDocument
// refuses a text that does not end so.
bool endsWithATag (const char* data, std::size_t size) noexcept;

// True when the text breaks the structural limits that parsePresetDocument checks before parsing:
// more than maxPresetElements element starts, a "<!" that is neither a comment nor a CDATA
// section, or a "<?" anywhere but at the very start. `data` begins after any byte-order mark.
bool breaksStructuralLimits (const char* data, std::size_t size) noexcept;

// Parses preset text with the structural limits above; no document type is accepted, so no
// entity can pull in other files. Returns null for anything that is not a "ZantorPreset" root.
std::unique_ptr<juce::XmlElement> parsePresetDocument (const juce::MemoryBlock& bytes);

// Sets every non-finite "value" at any depth to 0.0.
void sanitiseNonFiniteValues (juce::ValueTree& tree);
} // namespace detail
} // namespace zantor::presets
