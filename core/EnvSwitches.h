// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>

namespace juce
{
class Random;
}

namespace zantor::env
{
// True when the variable is present, whatever its value (the empty value included).
bool isPresent (const char* name);

// A mechanism switch: on when absent, or present with a first character other than '0'.
bool mechanismOn (const char* name);

// Console host format code for a JUCE wrapper type (VST3 2, AU 1, AAX 4, anything else 3).
int hostFormatFor (int wrapperType);

// Whether the console link is enabled for this wrapper type.
bool consoleEnabledFor (int wrapperType, bool forcePresent);
} // namespace zantor::env

namespace zantor
{
// Sixteen random bytes made into a version-4 identifier.
std::array<std::uint8_t, 16> makeVersion4Uuid (juce::Random& random);
} // namespace zantor
