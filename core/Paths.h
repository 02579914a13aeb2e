// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>

// The one place where the plug-in's folders are built. Nothing else assembles these paths.
namespace zantor::paths
{
namespace detail
{
// First candidate that is a directory and, when marker is not empty, has a child named marker.
// Returns an empty juce::File when none qualifies.
juce::File firstExisting (std::initializer_list<juce::File> candidates, const juce::String& marker);
} // namespace detail

juce::File getBundleResourcesDirectory();
juce::File getAppDataDirectory();
juce::File getUserPresetsDirectory();
juce::File getBundlePresetsDirectory();
juce::File resolveSkinsRoot();
juce::File resolveConfigsRoot();
} // namespace zantor::paths

namespace zantor::gui
{
// Process-wide steady-clock deadline (ns). Until it has passed, parameter changes are treated as
// part of a preset or state load rather than user edits.
std::atomic<std::int64_t>& presetLoadingDeadlineNs() noexcept;

// Steady-clock now in nanoseconds, the time base of the deadline.
std::int64_t steadyNowNs() noexcept;

// Raises the deadline to at least now + 250 ms; it never moves backwards.
void raisePresetLoadingDeadline() noexcept;

// True while a load's window is open (now < deadline).
bool isWithinPresetLoadingWindow() noexcept;

// Raises the deadline on construction and again on destruction, so the closing raise also runs
// when the load it brackets leaves by an exception.
struct ScopedPresetLoadingDeadline
{
    ScopedPresetLoadingDeadline() noexcept { raisePresetLoadingDeadline(); }
    ~ScopedPresetLoadingDeadline() { raisePresetLoadingDeadline(); }
    ScopedPresetLoadingDeadline (const ScopedPresetLoadingDeadline&) = delete;
    ScopedPresetLoadingDeadline& operator= (const ScopedPresetLoadingDeadline&) = delete;
};
} // namespace zantor::gui
