// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

// Checks made on XML text before JUCE's recursive parser sees it (the host's state chunk, preset
// files): strict UTF-8, the element nesting the parser would recurse into, and markup this system
// never writes.
namespace zantor::xml
{
// The deepest element nesting a state chunk may have (ours nest five levels: root, favourites,
// slot, stored tree, parameter). Whatever is loaded into the parameter tree ends up in the chunk,
// so the other readers keep their documents within it too.
inline constexpr int maxStateNesting = 32;

// Strict UTF-8 check of n bytes (no overlong forms, surrogates or values above U+10FFFF).
bool isValidUtf8 (const char* bytes, std::size_t n) noexcept;

// True when n bytes of XML text hold a "<!" that opens neither a comment nor a CDATA section, or
// an "&" that does not start one of the five named entities or a numeric character reference
// ending in ";" (the markup scanElementNesting refuses as kForbiddenMarkup).
bool containsForbiddenMarkup (const char* text, std::size_t n) noexcept;

// Longest character reference accepted above, in bytes ("&#" with twelve digits and ";").
inline constexpr std::size_t maxEntityBytes = 15;

// The character reference at p (which points at '&'), read within the bytes up to end, when it is
// one of those accepted above: one of the five named entities in any letter case, "&#" with one to
// twelve decimal digits or "&#x" with one to eight hexadecimal digits, ending at its first ';'.
struct CharacterReference
{
    std::size_t length = 0; // from the '&' to the ';', both included; 0 when it is not accepted
    std::int64_t code = 0;  // the character code it spells, as written (it may be no character)
};
CharacterReference readCharacterReference (const char* p, const char* end) noexcept;

// Follows JUCE's XML parser without recursing and returns the deepest nesting of elements whose
// content it would read (an element closed by "/>" adds nothing, <a></a> counts 1). Stops early
// and returns stopAbove + 1 once that depth is passed. Returns kForbiddenMarkup for text holding
// a "<!" that opens neither a comment nor a CDATA section, an "&" that does not start one of the
// five named entities or a numeric character reference ending in ";", or a processing
// instruction followed by text inside an element (JUCE's parser never returns from that).
//
// An attribute whose name starts with "base64:" is binary data to JUCE's ValueTree::fromXml, which
// allocates the byte count written before the value's first '.' whatever follows it: such a value
// must declare no more than its own text carries, without entities, or the text counts as
// forbidden markup.
inline constexpr int kForbiddenMarkup = -1;
int scanElementNesting (const juce::String& text, int stopAbove);

// Whether JUCE's parser reads the name back as one tag or attribute name: not empty, and made
// only of the characters it takes into a name. JUCE writes names as they are.
bool isXmlName (const juce::String& name) noexcept;
} // namespace zantor::xml
