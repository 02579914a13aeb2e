// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

// Text forms of the identity values carried by the state chunk.
namespace zantor::statechunk
{
// Lower-case hexadecimal digits without leading zeros; "0" for 0.
juce::String toHex64 (std::uint64_t value);

// JUCE's lenient hexadecimal reading: hexadecimal digits are taken, anything else is skipped.
std::uint64_t hexToUInt64 (const juce::String& text) noexcept;

// The two 64-bit words of a 16-byte identifier: bytes 0-7 and 8-15, each little-endian.
struct UuidWords
{
    std::uint64_t a = 0, b = 0;
    bool isZero() const noexcept { return a == 0 && b == 0; }
};

UuidWords uuidWordsFromBytes (const std::array<std::uint8_t, 16>& bytes) noexcept;
std::array<std::uint8_t, 16> uuidBytesFromWords (UuidWords words) noexcept;

// "hex(A)-hex(B)" in the form of toHex64.
juce::String uuidToText (const std::array<std::uint8_t, 16>& bytes);

// A from the text before the first "-", B from the text after it (0 when there is no "-").
UuidWords uuidWordsFromText (const juce::String& text) noexcept;
} // namespace zantor::statechunk
