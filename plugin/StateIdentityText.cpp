// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/StateIdentityText.h"

namespace zantor::statechunk
{
// Fills a 17-character buffer backwards, one hex digit per 4 bits, and returns the text from the
// last digit written. A 64-bit value needs at most 16 digits, so pos never drops below 0. The
// do-while writes one digit even for 0, giving "0". For example, 0x1f0 writes '0', 'f', '1' at 15,
// 14, 13 and returns "1f0".
juce::String toHex64 (std::uint64_t value)
{
    static constexpr char digits[] = "0123456789abcdef";
    char text[17];
    int pos = 16;
    text[pos] = 0;
    do
    {
        text[--pos] = digits[value & 0xfu];
        value >>= 4;
    } while (value != 0);
    return juce::String (text + pos);
}

std::uint64_t hexToUInt64 (const juce::String& text) noexcept { return (std::uint64_t) text.getHexValue64(); }

// Walks bytes 7 down to 0, shifting each word left by 8 each time, so byte 0 lands in the lowest 8
// bits. For example, bytes 01 02 ... 08 give a = 0x0807060504030201.
UuidWords uuidWordsFromBytes (const std::array<std::uint8_t, 16>& bytes) noexcept
{
    UuidWords w;
    for (int i = 7; i >= 0; --i)
    {
        w.a = (w.a << 8) | bytes[(size_t) i];
        w.b = (w.b << 8) | bytes[(size_t) i + 8];
    }
    return w;
}

// This is the inverse of uuidWordsFromBytes: byte i is bits 8i to 8i+7 of its word.
std::array<std::uint8_t, 16> uuidBytesFromWords (UuidWords words) noexcept
{
    std::array<std::uint8_t, 16> bytes {};
    for (int i = 0; i < 8; ++i)
    {
        bytes[(size_t) i] = (std::uint8_t) ((words.a >> (8 * i)) & 0xffu);
        bytes[(size_t) i + 8] = (std::uint8_t) ((words.b >> (8 * i)) & 0xffu);
    }
    return bytes;
}

juce::String uuidToText (const std::array<std::uint8_t, 16>& bytes)
{
    const auto w = uuidWordsFromBytes (bytes);
    return toHex64 (w.a) + "-" + toHex64 (w.b);
}

UuidWords uuidWordsFromText (const juce::String& text) noexcept
{
    UuidWords w;
    const int dash = text.indexOfChar ('-');
    // Without a dash, the whole text is read as a, and b stays 0.
    if (dash < 0)
    {
        w.a = hexToUInt64 (text);
        return w;
    }
    w.a = hexToUInt64 (text.substring (0, dash));
    // Only the first dash splits the text. A later dash is part of b's text, and the lenient hex
    // reading skips it.
    w.b = hexToUInt64 (text.substring (dash + 1));
    return w;
}
} // namespace zantor::statechunk
