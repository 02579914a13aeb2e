// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "HostProcess.h"
#include "presets/ParameterTreeHolder.h"
#include "presets/UserPresetIO.h"
#include "support/CaseNames.h"
#include "support/PrivateXServer.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"

#include <functional>

#include <unistd.h>

// The preset menu of the built bundle, opened through the headless host's window mode as a user
// opens it: the "PRESETS" button of the window's preset bar, twice (the second opening finds the
// folder as the first left it). Each case fills a user presets folder of its own, in a home of its
// own, with three presets of its own and then what the case adds. The host runs as a child process
// on an X server of its own; it must show the menu both times and end normally, within a bounded
// peak memory. A case that must list only the three presets shows a menu of the same size as the
// three presets alone; a case that adds presets shows a taller one. The time of each opening and
// the host's peak memory are printed.
namespace
{
constexpr long kMemoryGuardKiB = 256L * 1024L;

juce::File userPresetsFolder (const zantor::test::TempHome& home)
{
    return home.appData().getChildFile ("presets").getChildFile ("user");
}

// Preset files written by the project's own writer, from a tree at its defaults.
struct PresetWriter
{
    void write (const juce::File& file, const juce::String& name)
    {
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (zantor::presets::writePresetXmlTo (file, name, {}, holder.apvts, {}, {}))
            << file.getFullPathName();
    }

    zantor::presets::ParameterTreeHolder holder;
};

enum class Lists
{
    theThreeOnly,
    more
};

struct Case
{
    std::string name;
    std::function<void (PresetWriter&, const juce::File& userFolder, const juce::File& elsewhere)> add;
    Lists lists;
};

std::vector<Case> allCases()
{
    return {
        { "200 presets whose names are 1 MB each",
          [] (PresetWriter& writer, const juce::File& user, const juce::File&)
          {
              const auto tail = juce::String::repeatedString ("x", 1000 * 1000);
              for (int i = 0; i < 200; ++i)
                  writer.write (user.getChildFile ("long " + juce::String (i).paddedLeft ('0', 3) + ".zantorpreset"),
                                "Long preset name " + juce::String (i).paddedLeft ('0', 3) + " " + tail);
          },
          Lists::more },
        { "1000 presets",
          [] (PresetWriter& writer, const juce::File& user, const juce::File&)
          {
              for (int i = 0; i < 1000; ++i)
                  writer.write (user.getChildFile ("p" + juce::String (i).paddedLeft ('0', 4) + ".zantorpreset"),
                                "Preset " + juce::String (i).paddedLeft ('0', 4));
          },
          Lists::more },
        { "a link to / in the user preset folder",
          [] (PresetWriter&, const juce::File& user, const juce::File&)
          { ASSERT_EQ (::symlink ("/", user.getChildFile ("everything").getFullPathName().toRawUTF8()), 0); },
          Lists::theThreeOnly },
        { "a link to a folder of 500 presets outside the user preset folder",
          [] (PresetWriter& writer, const juce::File& user, const juce::File& elsewhere)
          {
              for (int i = 0; i < 500; ++i)
                  writer.write (elsewhere.getChildFile ("e" + juce::String (i) + ".zantorpreset"), "Elsewhere");
              ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(),
                                    user.getChildFile ("linked").getFullPathName().toRawUTF8()),
                         0);
          },
          Lists::theThreeOnly },
        { "presets 40 folders deep",
          [] (PresetWriter& writer, const juce::File& user, const juce::File&)
          {
              auto folder = user;
              for (int depth = 0; depth < 40; ++depth)
              {
                  folder = folder.getChildFile ("d" + juce::String (depth));
                  if (depth >= 10)
                      writer.write (folder.getChildFile ("deep.zantorpreset"), "Deep " + juce::String (depth));
              }
          },
          Lists::theThreeOnly },
    };
}

// What the host reports of each opening of the menu.
struct Opening
{
    double shownMs = -1, stillMs = -1;
    int width = 0, height = 0;
};

std::vector<Opening> openingsIn (const juce::String& output)
{
    std::vector<Opening> openings;
    for (const auto& line : juce::StringArray::fromLines (output))
    {
        if (! line.startsWith ("preset menu: opening "))
            continue;
        Opening o;
        o.shownMs = line.fromFirstOccurrenceOf ("shown after ", false, false).getDoubleValue();
        o.stillMs = line.fromFirstOccurrenceOf ("still after ", false, false).getDoubleValue();
        const auto size = line.fromFirstOccurrenceOf ("(", false, false);
        o.width = size.getIntValue();
        o.height = size.fromFirstOccurrenceOf (" x ", false, false).getIntValue();
        openings.push_back (o);
    }
    return openings;
}

void PrintTo (const Case& c, std::ostream* out) { *out << c.name; }

class PresetMenuInTheHost : public ::testing::TestWithParam<Case>
{
protected:
    // Opens the menu twice in a host of its own; checks that it showed both times and that the host
    // ended normally, and returns the second opening.
    Opening openMenu (const std::string& what)
    {
        const auto run = zantor::test::runHost (x.display,
                                                { "window", "--preset-menu", "--png",
                                                  folder.getChildFile ("shot").getFullPathName() },
                                                folder.getChildFile ("host.log"));
        const auto openings = openingsIn (run.output);
        std::cout << "[ presets  ] " << what << ": " << juce::String (run.seconds, 1) << " s in all, peak "
                  << run.peakKiB / 1024 << " MB";
        for (const auto& o : openings)
            std::cout << "; opening shown after " << juce::String (o.shownMs, 1) << " ms (still after "
                      << juce::String (o.stillMs, 1) << " ms)";
        std::cout << std::endl;

        EXPECT_TRUE (run.started);
        EXPECT_FALSE (run.hung) << "still running after the hang guard\n" << run.output;
        EXPECT_EQ (run.signal, 0) << "the host died on signal " << run.signal << "\n" << run.output;
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_LT (run.peakKiB, kMemoryGuardKiB) << "the host held " << run.peakKiB / 1024 << " MB";
        EXPECT_EQ (openings.size(), 2u) << run.output;
        EXPECT_TRUE (folder.getChildFile ("shot-menu.png").existsAsFile()) << run.output;
        return openings.empty() ? Opening {} : openings.back();
    }

    zantor::test::TempHome home;
    zantor::test::ScopedEnv configHome { "XDG_CONFIG_HOME",
                                         home.home().getChildFile (".config").getFullPathName().toRawUTF8() };
    juce::File folder = zantor::test::uniqueTempFolder ("zantor-presetmenu");
    zantor::test::PrivateXServer x { "1600x1200x24" };

    void TearDown() override { folder.deleteRecursively(); }
};

TEST_P (PresetMenuInTheHost, OpensListingWhatItShouldAndEndsNormally)
{
    if (! juce::File ("/usr/bin/Xvfb").existsAsFile())
        GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_FALSE (x.display.empty()) << "Xvfb did not start";
    ASSERT_TRUE (folder.createDirectory());

    const auto& c = GetParam();
    const auto user = userPresetsFolder (home);
    PresetWriter writer;
    for (const char* name : { "Alpha", "Bravo", "Charlie" })
        writer.write (user.getChildFile (juce::String (name) + ".zantorpreset"), name);
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    const auto alone = openMenu ("the three presets alone");

    const auto elsewhere = folder.getChildFile ("elsewhere");
    c.add (writer, user, elsewhere);
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    const auto opened = openMenu (c.name);
    RecordProperty ("secondOpeningMs", juce::String (opened.shownMs, 1).toStdString());

    if (c.lists == Lists::theThreeOnly)
    {
        EXPECT_EQ (opened.width, alone.width) << "the menu lists more than the three presets";
        EXPECT_EQ (opened.height, alone.height) << "the menu lists more than the three presets";
    }
    else
    {
        EXPECT_GT (opened.height, alone.height) << "the menu lists no more than the three presets";
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, PresetMenuInTheHost, ::testing::ValuesIn (allCases()),
                          zantor::test::IndexedCaseName());
} // namespace
