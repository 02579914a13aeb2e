// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "core/Paths.h"
#include "core/ZantorParams.h"
#include "unit/plugin/LinkTestSupport.h"
#include "presets/FactoryPresets.h"
#include "presets/UserPresetIO.h"
#include "support/TempHome.h"

#include <stdexcept>

namespace
{
using zantor::test::LinkedInstance;
namespace ids = zantor::paramids;
namespace presets = zantor::presets;

// Two processors in a private home: A sends with link-all on, B receives. B starts from a
// known bookkeeping state so that every change, or the lack of one, shows.
class LinkedPresetLoad : public ::testing::Test
{
protected:
    // A sends with link-all on. B gets a name, a source, the modified flag and previous and
    // committed drive values (11 and 12) that a load must overwrite, so the expect helpers can
    // tell a change from none. The assertion makes any later fade request on B the load's doing.
    void SetUp() override
    {
        a.skin.setLinkAll (true);
        b.presetBar.setLastPresetName ("Before");
        b.presetBar.setLastPresetSource ("factory");
        b.presetBar.setPresetModified (true);
        b.previous.setPreviousValue (ids::txDrive, 11.0f);
        b.previous.setCommittedValue (ids::txDrive, 12.0f);
        ASSERT_FALSE (b.processor->isPresetChangeFadeRequested());
    }

    // Writes a user preset file with the project's own writer: `displayName` is what the file
    // shows, `stem` its file name; the file holds the drive value given.
    juce::File writeUserPreset (const juce::String& stem, const juce::String& displayName, float drive)
    {
        // A separate processor supplies the state written to the file, so A and B stay untouched;
        // only its drive differs from the defaults.
        LinkedInstance source;
        source.setPlain (ids::txDrive, drive);
        const auto folder = zantor::paths::getUserPresetsDirectory();
        folder.createDirectory();
        // The path is joined as a string, so a stem such as "sub/zz" lands in a subfolder, hence
        // the parent is created too, and "~tilde" stays a literal name inside the folder.
        const juce::File file (folder.getFullPathName() + "/" + stem + ".zantorpreset");
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (presets::writePresetXmlTo (file, displayName, {}, source.processor->getValueTreeState(), {}, {}));
        return file;
    }

    // A load that finds nothing keeps drive, name, source and modified flag as SetUp left them. It
    // still resets the previous and committed values (11 and 12 before) to the current drive,
    // requests the change fade and clears the applying flag.
    void expectUnchangedApartFromTheReset (float driveBefore)
    {
        EXPECT_EQ (b.plain (ids::txDrive), driveBefore);
        EXPECT_EQ (b.presetBar.getLastPresetName(), "Before");
        EXPECT_EQ (b.presetBar.getLastPresetSource(), "factory");
        EXPECT_TRUE (b.presetBar.getPresetModified());
        EXPECT_EQ (b.previous.getPreviousValue (ids::txDrive), driveBefore) << "previous values were not reset";
        EXPECT_EQ (b.previous.getCommittedValue (ids::txDrive), driveBefore);
        EXPECT_TRUE (b.processor->isPresetChangeFadeRequested());
        EXPECT_FALSE (b.skin.isApplyingBroadcast());
    }

    // A completed load gives the preset's drive and the name and source as sent. It clears the
    // modified flag although it changed parameters, and sets previous and committed values to the
    // new drive.
    void expectLoaded (float drive, const juce::String& name, const char* kind)
    {
        EXPECT_EQ (b.plain (ids::txDrive), drive);
        EXPECT_EQ (b.presetBar.getLastPresetName(), name);
        EXPECT_EQ (b.presetBar.getLastPresetSource(), kind);
        EXPECT_FALSE (b.presetBar.getPresetModified());
        EXPECT_EQ (b.previous.getPreviousValue (ids::txDrive), drive);
        EXPECT_EQ (b.previous.getCommittedValue (ids::txDrive), drive);
        EXPECT_TRUE (b.processor->isPresetChangeFadeRequested());
        EXPECT_FALSE (b.skin.isApplyingBroadcast());
    }

    // Members are built in declaration order, so the private home exists before a and b and
    // outlives them.
    zantor::test::TempHome home;
    LinkedInstance a, b;
};

TEST_F (LinkedPresetLoad, UserPresetPresentInTheReceiversFolderIsLoaded)
{
    writeUserPreset ("Warm Bus", "Warm Bus", 150.0f);
    a.presetBar.broadcastPresetLoad ("user", -1, "Warm Bus");
    expectLoaded (150.0f, "Warm Bus", "user");
    // The sender does not apply its own broadcast load, so it requests no fade.
    EXPECT_FALSE (a.processor->isPresetChangeFadeRequested()) << "the sender received its own load";
}

TEST_F (LinkedPresetLoad, UserPresetAbsentLeavesTheReceiverAsItWas)
{
    const float before = b.plain (ids::txDrive);
    a.presetBar.broadcastPresetLoad ("user", -1, "Nowhere");
    expectUnchangedApartFromTheReset (before);
}

TEST_F (LinkedPresetLoad, LoadWindowCoversTheReceiversParameterChanges)
{
    writeUserPreset ("Warm Bus", "Warm Bus", 150.0f);
    // The wait makes sure that the window seen below is the one this load opens.
    zantor::test::waitForLoadWindowToClose();
    a.presetBar.broadcastPresetLoad ("user", -1, "Warm Bus");
    // B's changes from the load fall inside the window, which is why the modified flag stays
    // false.
    EXPECT_TRUE (zantor::gui::isWithinPresetLoadingWindow());
    EXPECT_FALSE (b.presetBar.getPresetModified()) << "the load's own changes marked the preset modified";
}

// The name travels as the sender shows it. The receiver takes the file that name maps to only
// when that file shows the same name, else the first listed file that does.
struct DisplayNameCase
{
    const char* what;
    const char* sentName;
    struct File
    {
        const char* stem;
        const char* shownName;
        float drive;
    } files[2];
    int fileCount;
    float expectedDrive; // < 0: nothing is loaded
};

// gtest prints a parameter with this, so failures show the case's description.
void PrintTo (const DisplayNameCase& c, std::ostream* out) { *out << c.what; }

class LinkedPresetLoadByName : public LinkedPresetLoad, public ::testing::WithParamInterface<DisplayNameCase>
{};

TEST_P (LinkedPresetLoadByName, ReceiverFindsThePresetByTheNameItShows)
{
    const auto& c = GetParam();
    for (int i = 0; i < c.fileCount; ++i)
        writeUserPreset (c.files[i].stem, c.files[i].shownName, c.files[i].drive);

    const float before = b.plain (ids::txDrive);
    a.presetBar.broadcastPresetLoad ("user", -1, c.sentName);

    // A negative expectedDrive selects the no-load check against B's drive before the send.
    if (c.expectedDrive < 0.0f)
        expectUnchangedApartFromTheReset (before);
    else
        expectLoaded (c.expectedDrive, c.sentName, "user");
}

// Cases are named by index because the descriptions hold spaces and colons. In the second case the
// mapped file "Vocal_ lead" shows another name, so the sub/zz file showing "Vocal: lead" is taken
// and the drive becomes 55. In the fifth case "warm bus" does not match "Warm Bus" and nothing
// loads.
INSTANTIATE_TEST_SUITE_P (
    Table, LinkedPresetLoadByName,
    ::testing::Values (
        DisplayNameCase { "a name with file-unsafe characters maps to its safe file",
                          "Vocal: lead",
                          { { "Vocal_ lead", "Vocal: lead", 44.0f } },
                          1,
                          44.0f },
        DisplayNameCase { "the mapped file shows another name, a listed file shows this one",
                          "Vocal: lead",
                          { { "Vocal_ lead", "Vocal_ lead", 44.0f }, { "sub/zz", "Vocal: lead", 55.0f } },
                          2,
                          55.0f },
        DisplayNameCase { "the mapped file shows another name and no file shows this one",
                          "Vocal: lead",
                          { { "Vocal_ lead", "Something else", 44.0f } },
                          1,
                          -1.0f },
        DisplayNameCase {
            "a file without a shown name goes by its stem", "Plain", { { "Plain", "", 33.0f } }, 1, 33.0f },
        DisplayNameCase { "names are compared exactly", "warm bus", { { "Warm Bus", "Warm Bus", 70.0f } }, 1, -1.0f },
        DisplayNameCase { "a name starting with a tilde stays inside the presets folder",
                          "~tilde",
                          { { "~tilde", "~tilde", 66.0f } },
                          1,
                          66.0f }),
    [] (const auto& testInfo) { return "Case" + std::to_string (testInfo.index); });

TEST_F (LinkedPresetLoad, FactoryPresetWithinTheBankIsAppliedAndNamed)
{
    const auto& bank = presets::getFactoryPresets();
    // The last index must differ from index 0, so the bank needs at least two entries.
    ASSERT_GT ((int) bank.size(), 1);
    const int index = (int) bank.size() - 1;

    // What the same entry does to a processor of its own, for comparison.
    LinkedInstance reference;
    presets::applyFactoryPreset (reference.processor->getValueTreeState(), index);

    // B starts away from its default drive, unlike the reference.
    b.setPlain (ids::txDrive, 3.0f);
    a.presetBar.broadcastPresetLoad ("factory", index, "Shown Name");
    // The recorded name is the one sent, not one looked up in the bank.
    expectLoaded (reference.plain (ids::txDrive), "Shown Name", "factory");
}

TEST_F (LinkedPresetLoad, FactoryIndexOutsideTheBankChangesNoBookkeeping)
{
    const int count = (int) presets::getFactoryPresets().size();
    // -1 lies below the bank, count just past its end and count + 5 well past it. All three reuse
    // one fixture, so SetUp's name and source must survive each.
    for (const int index : { -1, count, count + 5 })
    {
        SCOPED_TRACE (index);
        const float before = b.plain (ids::txDrive);
        a.presetBar.broadcastPresetLoad ("factory", index, "Ghost");
        expectUnchangedApartFromTheReset (before);
    }
}

TEST_F (LinkedPresetLoad, AProcessorApplyingAReceivedChangeSendsNoPresetLoad)
{
    // C sends a parameter to A; while A applies it, A's window asks to send a preset load.
    LinkedInstance c;
    c.skin.setLinkAll (true);
    writeUserPreset ("Warm Bus", "Warm Bus", 150.0f);
    const float before = b.plain (ids::txDrive);

    zantor::test::ParameterRecorder onA (a, ids::width);
    bool sawApplying = false;
    onA.onValue = [&]
    {
        // Captured inside A's apply of C's width change, to show the load was attempted while A
        // was applying.
        sawApplying = a.skin.isApplyingBroadcast();
        a.presetBar.broadcastPresetLoad ("user", -1, "Warm Bus");
    };
    c.skin.broadcastParameter (ids::width, 30.0f);

    EXPECT_TRUE (sawApplying);
    // B gets no fade, unlike the absent-preset case, which still requests one, so the load was
    // never sent.
    EXPECT_EQ (b.plain (ids::txDrive), before);
    EXPECT_FALSE (b.processor->isPresetChangeFadeRequested());
}

TEST_F (LinkedPresetLoad, ApplyingFlagIsRestoredWhenTheLoadThrows)
{
    writeUserPreset ("Warm Bus", "Warm Bus", 150.0f);
    zantor::test::ParameterRecorder onB (b, ids::txDrive);
    // Each drive change on B throws, so the load unwinds through B's apply and out of A's
    // broadcast.
    onB.onValue = [] { throw std::runtime_error ("listener failed"); };

    EXPECT_THROW (a.presetBar.broadcastPresetLoad ("user", -1, "Warm Bus"), std::runtime_error);
    EXPECT_FALSE (b.skin.isApplyingBroadcast());
    EXPECT_TRUE (zantor::gui::isWithinPresetLoadingWindow()) << "the closing raise of the deadline was skipped";

    // The throwing callback is removed so that no later drive change on B throws.
    onB.onValue = nullptr;
    b.skin.broadcastParameter (ids::width, 10.0f); // B can still send (nothing linked: a no-op)
    EXPECT_FALSE (b.skin.isApplyingBroadcast());
}
} // namespace
