// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/EnvSwitches.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>

namespace zantor::env
{
// std::getenv returns null only for an absent variable, so a variable set to an empty value still
// counts as present.
bool isPresent (const char* name) { return std::getenv (name) != nullptr; }

bool mechanismOn (const char* name)
{
    const char* v = std::getenv (name);
    // The value's first character alone decides: "0", "00" or "0ff" switch the mechanism off,
    // while an empty value (v[0] is '\0'), "1" or "off" leave it on.
    return v == nullptr || v[0] != '0';
}

int hostFormatFor (int wrapperType)
{
    // Taking a plain int lets the header declare this without the JUCE audio headers; the cast
    // restores the enum.
    switch ((juce::AudioProcessor::WrapperType) wrapperType)
    {
        case juce::AudioProcessor::wrapperType_VST3: return 2;
        case juce::AudioProcessor::wrapperType_AudioUnit: return 1;
        case juce::AudioProcessor::wrapperType_AAX: return 4;
        default: return 3;
    }
}

bool consoleEnabledFor (int wrapperType, bool forcePresent)
{
    const auto w = (juce::AudioProcessor::WrapperType) wrapperType;
    // Forcing enables every wrapper type except Standalone; otherwise only VST3, AU and AAX
    // qualify.
    if (forcePresent)
        return w != juce::AudioProcessor::wrapperType_Standalone;
    return w == juce::AudioProcessor::wrapperType_VST3 || w == juce::AudioProcessor::wrapperType_AudioUnit
           || w == juce::AudioProcessor::wrapperType_AAX;
}
} // namespace zantor::env

namespace zantor
{
std::array<std::uint8_t, 16> makeVersion4Uuid (juce::Random& random)
{
    std::array<std::uint8_t, 16> bytes {};
    for (auto& b : bytes)
        b = (std::uint8_t) random.nextInt (256);
    // Byte 6's high nibble becomes 4 (the version) and byte 8's top two bits become 10 (the
    // variant), e.g. 0xB7 becomes 0x47 and 0xFF becomes 0xBF.
    bytes[6] = (std::uint8_t) ((bytes[6] & 0x0F) | 0x40);
    bytes[8] = (std::uint8_t) ((bytes[8] & 0x3F) | 0x80);
    return bytes;
}
} // namespace zantor
