// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/StateChunkFrame.h"

#include <cstring>
#include <vector>

namespace zantor::statechunk
{
namespace
{
// Bytes are taken least significant first, so 0x01 0x02 0x00 0x00 gives 0x0201.
std::uint32_t readLittleEndian32 (const unsigned char* p) noexcept
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16)
           | ((std::uint32_t) p[3] << 24);
}

void writeLittleEndian32 (unsigned char* p, std::uint32_t v) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = (unsigned char) ((v >> (8 * i)) & 0xffu);
}
} // namespace

void writeFrame (const juce::XmlElement& root, juce::MemoryBlock& dest)
{
    // Cleared first, so nothing from a previous frame remains.
    dest.reset();
    {
        juce::MemoryOutputStream out (dest, false);
        // JUCE's writeInt is little-endian. The length is written as a placeholder 0 and patched
        // once the size is known.
        out.writeInt ((int) kMagic);
        out.writeInt (0);
        root.writeTo (out, juce::XmlElement::TextFormat().singleLine());
        out.writeByte (0);
    }
    // The stream's scope has ended by now, so dest holds every byte. The length is the size minus
    // the 8 header bytes and the final zero: a 100-byte text gives a size of 109 and a length of
    // 100.
    writeLittleEndian32 (static_cast<unsigned char*> (dest.getData()) + 4, (std::uint32_t) (dest.getSize() - 9));
}

bool readFrameText (const void* data, int sizeInBytes, juce::String& text)
{
    // Exactly 8 bytes is a header with no text.
    if (data == nullptr || sizeInBytes <= 8)
        return false;

    const auto* bytes = static_cast<const unsigned char*> (data);
    if (readLittleEndian32 (bytes) != kMagic)
        return false;

    // Read as signed, so a length with its top bit set is negative and refused.
    const auto declared = (std::int32_t) readLittleEndian32 (bytes + 4);
    if (declared <= 0)
        return false;

    // A frame that claims more than it carries is truncated or corrupt: not trusted.
    const auto available = (std::size_t) sizeInBytes - 8;
    if ((std::size_t) declared > available || (std::size_t) declared > kMaxTextBytes)
        return false;

    const auto* start = reinterpret_cast<const char*> (bytes + 8);
    const auto* zero = static_cast<const char*> (std::memchr (start, 0, (std::size_t) declared));
    const auto length = zero != nullptr ? (std::size_t) (zero - start) : (std::size_t) declared;

    if (! isValidUtf8 (start, length))
        return false;

    text = juce::String::fromUTF8 (start, (int) length);
    return true;
}

std::unique_ptr<juce::XmlElement> parseChunk (const void* data, int sizeInBytes)
{
    juce::String text;
    if (! readFrameText (data, sizeInBytes, text))
        return {};

    // The scan runs before the recursive parser ever sees the text.
    const auto nesting = scanElementNesting (text, kMaxNesting);
    if (nesting == kForbiddenMarkup || nesting > kMaxNesting)
        return {};

    // parseXML can still return null, for example for text with no element.
    return juce::parseXML (text);
}
} // namespace zantor::statechunk
