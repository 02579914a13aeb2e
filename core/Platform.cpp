// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Platform.h"

#include <juce_core/juce_core.h>

#include <time.h>

namespace zantor::platform
{
std::int64_t monotonicNanoseconds() noexcept
{
#if JUCE_MAC
    // The macOS build uses the same steady clock through the standard library.
    return (std::int64_t) std::chrono::duration_cast<std::chrono::nanoseconds> (
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
#else
    timespec ts {};
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return (std::int64_t) ts.tv_sec * 1000000000LL + (std::int64_t) ts.tv_nsec;
#endif
}

juce::File bundleResourcesDirectory()
{
    const auto binary = juce::File::getSpecialLocation (juce::File::currentApplicationFile);
#if JUCE_MAC
    return binary.getChildFile ("Contents").getChildFile ("Resources");
#else
    // On Linux JUCE reports the shared object inside <name>.vst3/Contents/<arch>-linux/.
    return binary.getParentDirectory().getParentDirectory().getChildFile ("Resources");
#endif
}

juce::File applicationDataDirectory()
{
    const auto base = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
#if JUCE_MAC
    return base.getChildFile ("Application Support").getChildFile ("Zantor Vavozuz");
#else
    // ~/.config is the Linux counterpart of "Application Support".
    return base.getChildFile ("Zantor Vavozuz");
#endif
}
} // namespace zantor::platform
