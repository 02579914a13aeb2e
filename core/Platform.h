// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace juce
{
class File;
}

// The few operating-system facilities the plug-in needs, behind one small interface so the rest
// of the code is the same on every system.
namespace zantor::platform
{
// Monotonic clock in nanoseconds (never jumps with the wall clock).
std::int64_t monotonicNanoseconds() noexcept;

// The folder that holds the loaded plug-in bundle's resources ("Contents/Resources").
juce::File bundleResourcesDirectory();

// The user's per-product application-data folder.
juce::File applicationDataDirectory();
} // namespace zantor::platform
