// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "core/Paths.h"
#include "support/TempHome.h"

#include <thread>
#include <vector>

namespace
{
using zantor::paths::detail::firstExisting;

// firstExisting scans the candidates in order. It returns the first one that is a directory
// holding a child named by the marker. With an empty marker, any existing directory qualifies. It
// returns an empty juce::File when nothing qualifies.
TEST (FolderHelpers, FirstExistingTakesTheFirstDirectoryWithTheMarker)
{
    // While home lives, the path helpers resolve application data to home.appData(), as the next
    // test checks.
    zantor::test::TempHome home;
    const auto a = home.home().getChildFile ("a");
    const auto b = home.home().getChildFile ("b");
    const auto file = home.home().getChildFile ("plain-file");
    a.createDirectory();
    b.createDirectory();
    file.replaceWithText ("x");

    EXPECT_EQ (firstExisting ({ a, b }, {}), a) << "an empty marker takes any directory, even an empty one";
    EXPECT_EQ (firstExisting ({ file, b }, {}), b) << "a file is not a directory";
    EXPECT_EQ (firstExisting ({ a, b }, "amok"), juce::File()) << "no candidate has the marker";
    b.getChildFile ("amok").replaceWithText ("");
    EXPECT_EQ (firstExisting ({ a, b }, "amok"), b) << "a marker may be a file";
    a.getChildFile ("amok").createDirectory();
    EXPECT_EQ (firstExisting ({ a, b }, "amok"), a);
    // A default juce::File and a path that does not exist are both passed over, so the result is
    // empty.
    EXPECT_EQ (firstExisting ({ juce::File(), home.home().getChildFile ("missing") }, {}), juce::File());
}

TEST (FolderHelpers, LinuxApplicationDataAndPresetFolders)
{
    zantor::test::TempHome home;
    EXPECT_EQ (zantor::paths::getAppDataDirectory(), home.appData());
    EXPECT_EQ (zantor::paths::getUserPresetsDirectory(), home.appData().getChildFile ("presets/user"));
    // The helpers only compute paths: asking for them must not create the folders.
    EXPECT_FALSE (home.appData().exists()) << "the helpers create nothing";

    // The bundle's resources folder: <bundle>/Contents/<arch>-linux/<binary> -> <bundle>/Contents/Resources.
    const auto resources = zantor::paths::getBundleResourcesDirectory();
    // currentApplicationFile is the running test binary. Going up two folders from it and then
    // into "Resources" must land on the bundle's resources folder.
    const auto binary = juce::File::getSpecialLocation (juce::File::currentApplicationFile);
    EXPECT_EQ (resources, binary.getParentDirectory().getParentDirectory().getChildFile ("Resources"));
    EXPECT_EQ (zantor::paths::getBundlePresetsDirectory(), resources.getChildFile ("presets/factory"));
}

TEST (FolderHelpers, SkinsAndConfigsRootsFallBackToApplicationData)
{
    zantor::test::TempHome home;
    // With no skins or configs folder in application data, both resolvers return an empty
    // juce::File rather than a path that does not exist.
    EXPECT_EQ (zantor::paths::resolveSkinsRoot(), juce::File());
    EXPECT_EQ (zantor::paths::resolveConfigsRoot(), juce::File());

    home.appData().getChildFile ("skins").createDirectory();
    EXPECT_EQ (zantor::paths::resolveSkinsRoot(), juce::File()) << "a skins folder needs an \"amok\" entry";
    home.appData().getChildFile ("skins/amok").createDirectory();
    // The skins root is accepted once it holds the "amok" entry, a directory here.
    EXPECT_EQ (zantor::paths::resolveSkinsRoot(), home.appData().getChildFile ("skins"));

    home.appData().getChildFile ("configs").createDirectory();
    // An empty configs folder is enough: unlike skins, the configs root needs no marker entry
    // inside it.
    EXPECT_EQ (zantor::paths::resolveConfigsRoot(), home.appData().getChildFile ("configs"));
}

TEST (PresetLoadingDeadline, RaisesOnlyForwardByCompareAndSwap)
{
    // The deadline is one shared atomic count of steady-clock nanoseconds. A raise moves it to now
    // plus 250 ms only when that is later than the stored value.
    auto& deadline = zantor::gui::presetLoadingDeadlineNs();
    const auto before = zantor::gui::steadyNowNs();
    zantor::gui::raisePresetLoadingDeadline();
    const auto first = deadline.load();
    // 250'000'000 ns is 250 ms, so right after a raise the loading window is open.
    EXPECT_GE (first, before + 250'000'000LL);
    EXPECT_TRUE (zantor::gui::isWithinPresetLoadingWindow());

    std::this_thread::sleep_for (std::chrono::milliseconds (10)); // the clock moves on by at least this
    zantor::gui::raisePresetLoadingDeadline();
    const auto second = deadline.load();
    // After a 10 ms sleep, the new now + 250 ms is at least 10 ms past the first deadline, so the
    // compare-and-swap replaces it.
    EXPECT_GE (second, first + 10'000'000LL) << "the later raise wins";

    // A deadline already further in the future is left alone.
    const auto farAway = zantor::gui::steadyNowNs() + 60'000'000'000LL;
    // Sixty seconds ahead is later than any now + 250 ms, so the raise that follows must leave it
    // unchanged.
    deadline.store (farAway);
    zantor::gui::raisePresetLoadingDeadline();
    EXPECT_EQ (deadline.load(), farAway);

    // Concurrent raises end at the largest target, never a smaller one.
    deadline.store (0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back (
            []
            {
                for (int i = 0; i < 1000; ++i)
                    zantor::gui::raisePresetLoadingDeadline();
            });
    for (auto& t : threads)
        t.join();
    const auto after = zantor::gui::steadyNowNs();
    // All raises finished before after was read, so the result is at most after + 250 ms. Being
    // above after shows a raise from near the end survived and no stale smaller target overwrote
    // it.
    EXPECT_LE (deadline.load(), after + 250'000'000LL);
    EXPECT_GT (deadline.load(), after);

    // The deadline outlives the test because it is a reference to shared state. Zeroing it closes
    // the window and keeps later tests unaffected.
    deadline.store (0);
    EXPECT_FALSE (zantor::gui::isWithinPresetLoadingWindow());
}

TEST (PresetLoadingDeadline, ScopedBracketRaisesAgainOnException)
{
    auto& deadline = zantor::gui::presetLoadingDeadlineNs();
    deadline.store (0);
    std::int64_t inside = 0;
    try
    {
        // The bracket raises the deadline when it is constructed and again when it is destroyed,
        // even when destruction comes from stack unwinding.
        const zantor::gui::ScopedPresetLoadingDeadline bracket;
        inside = deadline.load();
        std::this_thread::sleep_for (std::chrono::milliseconds (2)); // so that the raise on the way out is later
        throw std::runtime_error ("load failed");
    }
    catch (const std::runtime_error&)
    {
    }
    // The raise on leaving the scope happened at least 2 ms after the one on entry, so the stored
    // deadline grew.
    EXPECT_GT (deadline.load(), inside);
    deadline.store (0);
}
} // namespace
