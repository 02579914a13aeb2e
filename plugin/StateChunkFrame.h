// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include "core/XmlNesting.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// The host state chunk's outer frame and the checks a chunk passes before its XML is parsed.
//
//   offset 0      u32 little-endian  magic 0x21324356
//   offset 4      u32 little-endian  n, the XML text's length in bytes (without the final zero)
//   offset 8      n bytes            the XML document, UTF-8, one line, default declaration
//   offset 8 + n  1 byte             0
//
// A chunk may come from a project file written by anyone, so reading is strict: a frame that is
// short, carries another magic, declares a length of zero or less, declares more bytes than it
// carries or more than kMaxTextBytes, or whose text is not valid UTF-8, is refused; so is text
// whose element nesting would take JUCE's recursive XML parser deeper than kMaxNesting levels,
// or that uses markup this system never writes (document types, custom entities) or that the
// parser would never finish.
namespace zantor::statechunk
{
inline constexpr std::uint32_t kMagic = 0x21324356u;

// Our own chunks nest five levels (root, favourites, slot, stored tree, parameter). A chunk
// refused for depth is treated like any other malformed chunk.
inline constexpr int kMaxNesting = xml::maxStateNesting;

// A chunk of this system is a few kilobytes; anything over 16 MiB is not one of ours.
inline constexpr std::size_t kMaxTextBytes = 16u * 1024u * 1024u;

// Writes root as one line behind the default XML declaration, framed as above. The block's
// previous contents are replaced.
void writeFrame (const juce::XmlElement& root, juce::MemoryBlock& dest);

// Takes the XML text out of a frame. Returns false, leaving text untouched, when the frame is
// refused. The text ends at the first zero byte inside the declared length.
bool readFrameText (const void* data, int sizeInBytes, juce::String& text);

// The strict UTF-8 check and the nesting scan of the text (core/XmlNesting.h), with this
// chunk's limit as the default.
using xml::isValidUtf8;
using xml::kForbiddenMarkup;
inline int scanElementNesting (const juce::String& text, int stopAbove = kMaxNesting)
{
    return xml::scanElementNesting (text, stopAbove);
}

// The whole read: frame, checks, parse. Null when the chunk is refused or holds no element.
std::unique_ptr<juce::XmlElement> parseChunk (const void* data, int sizeInBytes);
} // namespace zantor::statechunk
