// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "core/Paths.h"
#include "core/SafeFileRead.h"
#include "gui/ZantorGuidePopup.h"
#include "support/HostileFiles.h"
#include "support/TempHome.h"

// What the guide window makes of whatever sits at "guide_text.txt": a folder, a link to nothing
// and a link loop are no file (the built-in message); a FIFO, a device and a file over the size cap
// are a file that cannot be read (an empty text). None of them is waited for.
namespace
{
using zantor::gui::ZantorGuidePopup;
using zantor::test::NotAFile;

TEST (GuideFile, ReadsOnlyARegularFileWithinItsCap)
{
    if (zantor::paths::getBundleResourcesDirectory().getChildFile ("configs").isDirectory())
        GTEST_SKIP() << "the test binary sits next to a bundle configs folder; the configs root cannot be isolated";

    const juce::String message ("Zantor Vavozuz guide text file not found.\nExpected location: configs/guide_text.txt");
    struct Case
    {
        NotAFile kind;
        juce::String expected;
    };
    const Case cases[] = {
        { NotAFile::fifo, {} },          { NotAFile::folder, message },
        { NotAFile::linkLoop, message }, { NotAFile::danglingLink, message },
        { NotAFile::deviceLink, {} },
    };

    zantor::test::TempHome home;
    const auto configs = home.appData().getChildFile ("configs");
    ASSERT_TRUE (configs.createDirectory());
    const auto file = configs.getChildFile ("guide_text.txt");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (describe (c.kind));
        ASSERT_TRUE (putInPlace (c.kind, file));
        const zantor::test::FifoFeeder feeder (file, "## From the FIFO");
        EXPECT_EQ (ZantorGuidePopup::readGuideFile(), c.expected);
        ZantorGuidePopup popup;
        EXPECT_TRUE (popup.getSections().empty());
    }

    file.deleteRecursively();
    auto text = juce::String ("## Title\n");
    text << juce::String::repeatedString ("x", (int) zantor::files::caps::guideText - text.length());
    ASSERT_TRUE (file.replaceWithText (text, false, false, "\n"));
    EXPECT_EQ (ZantorGuidePopup::readGuideFile(), text) << "at the cap exactly";
    ASSERT_TRUE (file.replaceWithText (text + "x", false, false, "\n"));
    EXPECT_EQ (ZantorGuidePopup::readGuideFile(), juce::String()) << "one byte over the cap";
}
} // namespace
