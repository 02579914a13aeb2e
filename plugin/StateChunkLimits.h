// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <string>
#include <unordered_map>

// How much of a state chunk an instance keeps, and the writer's check of its own chunks.
//
// A restored chunk becomes the live parameter tree, and every later chunk is written from the
// live tree and the bookkeeping, grown by XML escaping (JUCE writes "&" as "&amp;", a control or
// non-ASCII character as "&#...;") and by the number forms the writer uses. So a chunk just under
// the reader's cap could come back larger than the reader accepts, and the next load would lose
// every setting. What an instance keeps is therefore bounded, far under the cap:
//
// - Always kept: one entry per parameter of this version (its id and value), the eight root
//   attributes, the previous values of those parameters, and the five favourite slots with the
//   parameters of their stored trees.
// - Texts: the preset name and kind and the favourites' names keep their first kMaxTextLength
//   characters; a number or identity text (a parameter value, a width, a seed) longer than
//   kMaxNumberTextLength is replaced by what it reads as, so every reading stays the same (a
//   skin name that long, which no restore accepts, becomes empty).
// - What this version does not know (a newer version's attributes, children and parameters):
//   of the parameter tree, and of each favourite's tree, the first kMaxUnknownItems unknown
//   attributes and children are looked at, and each is kept when it fits in what is left of
//   kMaxUnknownBytes as written, nests no deeper than the chunk allows at its place, has at most
//   kMaxAttributesPerElement attributes on any element and only names the parser reads back.
//   Of the previous values, at most kMaxUnknownPreviousValues unknown ids (the first ones, each
//   at most kMaxUnknownIdLength characters). Older copies of a repeated entry are dropped: the
//   parameter tree and the restore read only the last (or, for attributes, the first).
//
// At these limits a chunk stays under 2 MB (six trees of extras, the rest at most a few hundred KB).
// The writer still checks what it writes: a state whose chunk would not pass the reader's checks
// is written without its unknown extras, which always fits.
namespace zantor::statechunk
{
// Chosen limits (see above). Names of presets are file names and a few words; a number's text
// needs at most 24 characters; a newer version might add some tens of parameters and a few
// children. Each is far above what a real session carries.
inline constexpr int kMaxTextLength = 1024;
inline constexpr int kMaxNumberTextLength = 64;
inline constexpr int kMaxUnknownItems = 64;
inline constexpr std::size_t kMaxUnknownBytes = 256 * 1024;
inline constexpr int kMaxAttributesPerElement = 256;
inline constexpr int kMaxUnknownPreviousValues = 64;
inline constexpr int kMaxUnknownIdLength = 128;

// The parameter IDs of this version: the ranged parameters of the tree's processor.
juce::StringArray parameterIdsOf (juce::AudioProcessorValueTreeState& parameters);

// The first kMaxTextLength characters of text.
juce::String boundedText (const juce::String& text);

// The restored tree (root and everything below) as the instance keeps it; the root keeps its
// type. Of repeated "ZantorPreviousValues" and "Favourites" children only the last is kept.
juce::ValueTree boundedState (const juce::ValueTree& restored, const juce::StringArray& knownIds);

// A favourite's stored tree as the instance keeps it.
juce::ValueTree boundedFavouriteTree (const juce::ValueTree& tree, const juce::StringArray& knownIds);

// Whether a value for id may go into a previous-value map: always for an id it holds or a known
// one; an unknown id only while the map holds fewer than kMaxUnknownPreviousValues unknown ids,
// and only when it is at most kMaxUnknownIdLength characters long.
bool mayStoreValueFor (const std::unordered_map<std::string, float>& values, const juce::String& id,
                       const juce::StringArray& knownIds);

//==============================================================================
// The writer's side.

// What JUCE writes for a tree as one element on a single line (ValueTree::createXml, then
// XmlElement::writeTo without the header): its length in bytes and its nesting as the reader
// counts it (an element without children adds nothing). `fits` turns false, and the figures stop
// growing, as soon as the element is known to pass maxBytes or maxNesting, to hold an element
// with more than kMaxAttributesPerElement attributes, a name that the parser would not read back
// as written, or a repeated attribute name (which JUCE writes once, with its last value).
struct WrittenForm
{
    std::size_t bytes = 0;
    int nesting = 0;
    bool fits = true;
};
WrittenForm measureWritten (const juce::ValueTree& tree, std::size_t maxBytes, int maxNesting);

// The state without anything this version does not know: the eight root attributes, one entry per
// known parameter, the previous values of known parameters, the favourite slots with the known
// parameters of their trees. Texts bounded as above.
juce::ValueTree withoutUnknownExtras (const juce::ValueTree& state, const juce::StringArray& knownIds);

// Writes the state as a chunk (writeFrame) that the reader accepts: when the state would not pass
// the reader's checks, or what was written does not parse back, it is written again without its
// unknown extras.
void writeStateChunk (const juce::ValueTree& state, const juce::StringArray& knownIds, juce::MemoryBlock& dest);
} // namespace zantor::statechunk
