// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "HostSession.h"
#include "support/GuiHarness.h"
#include "support/TempHome.h"

#include <map>
#include "BuildPaths.h"

// The headless host's window mode run as a user runs it: the built bundle loaded through VST3
// hosting, its window opened on an X server of its own that is large enough for a 2000-pixel
// window, switched with the skin's own switch, and read back from the screen.
namespace
{
using namespace zantor::test;

struct WindowModeRun
{
    WindowModeRun() { folder.createDirectory(); }
    ~WindowModeRun() { folder.deleteRecursively(); }

    // Runs the tool with a bundle; false when the run could not happen at all.
    bool run (const juce::File& bundle, const juce::StringArray& extra = {},
              const juce::String& screen = "3000x1600x24")
    {
        const juce::File xvfbRun ("/usr/bin/xvfb-run");
        if (! xvfbRun.existsAsFile())
            return false;
        juce::StringArray args { xvfbRun.getFullPathName(),
                                 "-a",
                                 "-s",
                                 "-screen 0 " + screen,
                                 ZANTOR_HOST_TOOL,
                                 "--plugin",
                                 bundle.getFullPathName(),
                                 "window",
                                 "--png",
                                 folder.getChildFile ("shot").getFullPathName() };
        args.addArray (extra);
        juce::ChildProcess child;
        if (! child.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return false;
        output = child.readAllProcessOutput(); // until the child closes its output as it ends
        if (! child.waitForProcessToFinish (120000))
            return false;
        exitCode = (int) child.getExitCode();
        return true;
    }

    juce::Image shot (const juce::String& suffix) const
    {
        return juce::ImageFileFormat::loadFrom (folder.getChildFile ("shot-" + suffix + ".png"));
    }

    juce::File folder { zantor::test::uniqueTempFolder ("zantor-window") };
    juce::String output;
    int exitCode = -1;
};

TEST (HostWindowMode, SavesTheShippedWindowAtTheDefaultSizeAndTwoThousandWide)
{
    WindowModeRun r;
    if (! r.run (zantor::host::HostSession::defaultBundle()))
        GTEST_SKIP() << "xvfb-run is not installed";
    ASSERT_EQ (r.exitCode, 0) << r.output;

    const auto skins = zantor::host::HostSession::defaultBundle().getChildFile ("Contents/Resources/skins");
    juce::StringArray names;
    for (const char* n : { "nevy", "amok" })
        if (skins.getChildFile (n).isDirectory())
            names.add (n);
    if (names.isEmpty())
        names.add ("noskin");

    for (const auto& name : names)
    {
        SCOPED_TRACE (name);
        const auto normal = r.shot (name + "-default"), wide = r.shot (name + "-2000");
        ASSERT_TRUE (normal.isValid());
        ASSERT_TRUE (wide.isValid());
        EXPECT_EQ (normal.getWidth(), 1157);
        EXPECT_EQ (normal.getHeight(), 572);
        EXPECT_EQ (wide.getWidth(), 2000);
        EXPECT_EQ (wide.getHeight(), 988);
        EXPECT_NE (wide.getPixelAt (10, 10), juce::Colours::black) << "the plug-in's window was drawn";
    }
}

// A drag on the input gain knob, made through the X server's pointer in the host's view, reaches
// the host as a new value of that parameter and of no other.
TEST (HostWindowMode, ADragOnTheGainKnobReachesTheHost)
{
    WindowModeRun r;
    if (! r.run (zantor::host::HostSession::defaultBundle(), { "--drag", "input-gain-knob,-60" }))
        GTEST_SKIP() << "xvfb-run is not installed";
    ASSERT_EQ (r.exitCode, 0) << r.output;

    std::map<juce::String, float> before, after;
    for (const auto& line : juce::StringArray::fromLines (r.output))
    {
        auto* target = line.startsWith ("before drag: ")  ? &before
                       : line.startsWith ("after drag: ") ? &after
                                                          : nullptr;
        if (target != nullptr)
        {
            const auto rest = line.fromFirstOccurrenceOf (": ", false, false);
            (*target)[rest.upToFirstOccurrenceOf (" = ", false, false)] =
                rest.fromFirstOccurrenceOf (" = ", false, false).getFloatValue();
        }
    }
    ASSERT_TRUE (before.count ("Input Gain")) << r.output;
    ASSERT_EQ (before.size(), after.size());
    EXPECT_GT (after["Input Gain"], before["Input Gain"] + 0.01f) << "an upward drag raises the gain";
    for (const auto& [name, value] : before)
    {
        if (name != "Input Gain")
        {
            EXPECT_EQ (after[name], value) << name;
        }
    }
}

TEST (HostWindowMode, TheSkinSwitchOfTheBundlesSkinShowsTheOtherSkin)
{
    // A copy of the built bundle carrying two fixture skins of different faceplates.
    WindowModeRun r;
    const auto bundle = r.folder.getChildFile ("Zantor Vavozuz.vst3");
    ASSERT_TRUE (zantor::host::HostSession::defaultBundle().copyDirectoryTo (bundle));
    const auto skins = bundle.getChildFile ("Contents/Resources/skins");
    skins.deleteRecursively();
    skins.createDirectory();
    const std::pair<const char*, juce::Colour> faces[] = { { "nevy", juce::Colour (40, 40, 90) },
                                                           { "amok", juce::Colour (200, 180, 60) } };
    for (const auto& [name, colour] : faces)
        writeFixtureSkin (skins, name, 2776, 1372,
                          { { juce::String (name) + "-faceplate", 0, 0, 2776, 1372, colour },
                            { juce::String (name) + "-skin-switch-button", 100, 190, 200, 100 } });

    if (! r.run (bundle))
        GTEST_SKIP() << "xvfb-run is not installed";
    ASSERT_EQ (r.exitCode, 0) << r.output;
    for (const auto& [name, colour] : faces)
        for (const char* size : { "default", "2000" })
        {
            const auto image = r.shot (juce::String (name) + "-" + size);
            ASSERT_TRUE (image.isValid()) << name << " " << size;
            EXPECT_EQ (image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2).getPixelARGB().getNativeARGB()
                           & 0xffffff,
                       colour.getPixelARGB().getNativeARGB() & 0xffffff)
                << name << " " << size;
        }
}
// A window larger than the X screen cannot be read back: the tool says so and fails, and does
// not die on the X server's error.
TEST (HostWindowMode, AScreenTooSmallForTheWindowIsReportedAsAFailure)
{
    WindowModeRun r;
    if (! r.run (zantor::host::HostSession::defaultBundle(), {}, "1280x1024x24"))
        GTEST_SKIP() << "xvfb-run is not installed";
    EXPECT_EQ (r.exitCode, 1) << r.output;
    EXPECT_TRUE (r.output.contains ("needs an X screen at least that large")) << r.output;
    EXPECT_TRUE (r.shot ("nevy-default").isValid());
    EXPECT_FALSE (r.shot ("nevy-2000").isValid());
}
} // namespace
