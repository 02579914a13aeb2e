// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Paths.h"

#include "core/Platform.h"

namespace zantor::paths
{
juce::File detail::firstExisting (std::initializer_list<juce::File> candidates, const juce::String& marker)
{
    for (const auto& candidate : candidates)
    {
        // A default juce::File, with its empty path, and any candidate that is not an existing
        // directory are both skipped.
        if (candidate == juce::File() || ! candidate.isDirectory())
            continue;
        if (marker.isEmpty() || candidate.getChildFile (marker).exists())
            return candidate;
    }
    return {};
}

juce::File getBundleResourcesDirectory() { return platform::bundleResourcesDirectory(); }
juce::File getAppDataDirectory() { return platform::applicationDataDirectory(); }

juce::File getUserPresetsDirectory() { return getAppDataDirectory().getChildFile ("presets").getChildFile ("user"); }

juce::File getBundlePresetsDirectory()
{
    return getBundleResourcesDirectory().getChildFile ("presets").getChildFile ("factory");
}

juce::File resolveSkinsRoot()
{
    // The bundle folder wins only if it holds "amok"; a bundle skins folder without it falls
    // through to the application-data one.
    return detail::firstExisting ({ getBundleResourcesDirectory().getChildFile ("skins"),
                                    getAppDataDirectory().getChildFile ("skins") },
                                  "amok");
}

juce::File resolveConfigsRoot()
{
    // With an empty marker, the first existing directory is taken, and the bundle's is tried
    // first.
    return detail::firstExisting ({ getBundleResourcesDirectory().getChildFile ("configs"),
                                    getAppDataDirectory().getChildFile ("configs") },
                                  {});
}
} // namespace zantor::paths

namespace zantor::gui
{
std::atomic<std::int64_t>& presetLoadingDeadlineNs() noexcept
{
    // This function-local static is the one deadline for the process, initialised once on first
    // use; it starts at 0, so the window stays closed until the first raise.
    static std::atomic<std::int64_t> deadline { 0 };
    return deadline;
}

std::int64_t steadyNowNs() noexcept
{
    return (std::int64_t) std::chrono::duration_cast<std::chrono::nanoseconds> (
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void raisePresetLoadingDeadline() noexcept
{
    // 250,000,000 ns is 250 ms.
    const std::int64_t target = steadyNowNs() + 250'000'000LL;
    auto& deadline = presetLoadingDeadlineNs();
    auto seen = deadline.load();
    // The loop stores only while the stored value is below target: if another thread already set
    // 900 ms and this target is 800 ms, nothing is written, so the deadline never moves back.
    while (seen < target && ! deadline.compare_exchange_weak (seen, target))
    {
        // compare_exchange_weak refreshed `seen` with the value it found; test again.
    }
}

// Reads the shared deadline, so a raise made on any thread opens the window for every caller.
bool isWithinPresetLoadingWindow() noexcept { return steadyNowNs() < presetLoadingDeadlineNs().load(); }
} // namespace zantor::gui
