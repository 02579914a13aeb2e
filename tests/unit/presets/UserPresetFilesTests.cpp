// SPDX-License-Identifier: GPL-3.0-or-later
#include "presets/UserPresetFiles.h"

#include "PresetTestSupport.h"
#include "presets/PresetNameRead.h"
#include "presets/UserPresetIO.h"

#include <gtest/gtest.h>

namespace
{
using namespace zantor;
using namespace zantor::presettest;

// Each test gets a fresh temporary HOME from ScopedHome, so the user presets folder and everything
// the tests write lie under that home and vanish with it.
class UserPresetFolder : public ::testing::Test
{
protected:
    ScopedHome home;
    BareProcessor processor;
    // The reference is bound after processor is built, because members initialise in declaration
    // order; listing tree above processor would bind it to an unconstructed object.
    juce::AudioProcessorValueTreeState& tree = processor.getValueTreeState();

    // Nothing here creates this folder; presetAt, saving, or the test itself makes it before use.
    juce::File folder() const { return home.userPresets(); }

    // Writes a preset with an empty category and author at any path, so tests can plant files with
    // a chosen stem and a different shown name.
    juce::File presetAt (const juce::File& file, const juce::String& name)
    {
        // Creating the parent lets tests place presets in subfolders such as sub/ or drums/ that
        // do not exist yet.
        file.getParentDirectory().createDirectory();
        // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
        // void.
        EXPECT_TRUE (presets::writePresetXmlTo (file, name, {}, tree, {}, {})) << file.getFullPathName();
        return file;
    }
};

//==============================================================================
// Whatever a preset name holds, it is saved directly inside the user presets folder, under a stem
// the file system takes, and it shows and is found again by that same name.
TEST_F (UserPresetFolder, EveryNameIsSavedInsideTheFolderAndFoundAgain)
{
    const struct
    {
        juce::String name;
        juce::String stem;  // empty: only the byte limit and the folder are checked
        juce::String shown; // empty: the name itself
    } cases[] = {
        { "Vocal: lead", "Vocal_ lead", {} },
        { "a/b/c", "a_b_c", {} },
        { "../../outside", ".._.._outside", {} },
        { "..", "..", {} },
        { ".", ".", {} },
        { ".hidden", ".hidden", {} },
        { "~", "~", {} },
        { "~/escape", "~_escape", {} },
        { "", "Untitled", "Untitled" },
        { "   ", "Untitled", {} },
        { "tab\there", "tab_here", {} },
        { juce::String::fromUTF8 ("\xe5\xa3\xb0\xe3\x81\xae\xe8\x89\xb2 \xd0\x96\xd0\xb8\xd0\xb2\xd0\xbe"),
          juce::String::fromUTF8 ("\xe5\xa3\xb0\xe3\x81\xae\xe8\x89\xb2 \xd0\x96\xd0\xb8\xd0\xb2\xd0\xbe"),
          {} },
        { repeated ("x", 200), repeated ("x", 200), {} },
        { repeated ("x", 201), repeated ("x", 200), {} },
        // A name shows at most its first maxShownPresetNameBytes.
        { repeated ("x", 4000), repeated ("x", 200), repeated ("x", presets::maxShownPresetNameBytes) },
        // Two-, three- and four-byte characters are never cut in half.
        { repeated ("\xd0\x96", 150), repeated ("\xd0\x96", 100), {} },
        { repeated ("\xe8\xaa\x9e", 100), repeated ("\xe8\xaa\x9e", 66), {} },
        { repeated ("\xf0\x9f\x8e\xb8", 60), repeated ("\xf0\x9f\x8e\xb8", 50), {} },
        // A cut that ends in blanks drops them.
        { "a" + repeated (" ", 300) + "b", "a", {} },
        { repeated ("/", 300), repeated ("_", 200), {} },
    };

    // For each name, the test checks the stem, the target path, the save, the shown name and the
    // lookup in that order, so a failure points at the first step that differs.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name.substring (0, 40) + " (" + juce::String (c.name.length()) + " characters)");

        const auto stem = presets::userPresetStemFor (c.name);
        EXPECT_EQ (stem, c.stem);
        // The cases treat the cap as 200 bytes: 100 three-byte characters make 300 bytes, and 66
        // of them (198 bytes) fit where 67 (201 bytes) would not.
        EXPECT_LE ((int) stem.getNumBytesAsUTF8(), presets::maxUserPresetStemBytes);
        // The 1 << 20 bound is far above any stem length, so the whole stem is checked for valid
        // UTF-8.
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (stem.toRawUTF8(), 1 << 20));

        const auto target = presets::userPresetFileFor (c.name);
        EXPECT_EQ (target.getParentDirectory(), folder());
        EXPECT_EQ (target.getFileName(), stem + presets::presetFileExtension);

        // ASSERT stops this case here, so the checks below never read a file other than the one
        // the name maps to.
        const auto saved = presets::saveUserPresetNamed (c.name, tree);
        ASSERT_EQ (saved, target);
        ASSERT_TRUE (saved.existsAsFile());
        EXPECT_TRUE (presets::liesInsideUserPresetsFolder (saved));

        // For the 4000-character name the shown text is the shortened name, and the lookup below
        // must find the file by that shortened text.
        const auto shown = c.shown.isNotEmpty() ? c.shown : c.name;
        EXPECT_EQ (presets::displayedPresetName (saved), shown);
        EXPECT_EQ (presets::findUserPresetByDisplayedName (shown), saved);
    }

    // Nothing was written anywhere but directly inside the folder.
    for (const auto& file : home.home().findChildFiles (juce::File::findFiles, true, "*"))
        EXPECT_EQ (file.getParentDirectory(), folder()) << file.getFullPathName();
}

TEST_F (UserPresetFolder, TheShownNameIsTheNameAttributeElseTheFileStem)
{
    const auto named = presetAt (folder().getChildFile ("stem.zantorpreset"), "Shown name");
    EXPECT_EQ (presets::displayedPresetName (named), "Shown name");

    // The written name is empty, so the file shows its stem.
    const auto unnamed = presetAt (folder().getChildFile ("Stem only.zantorpreset"), {});
    EXPECT_EQ (presets::displayedPresetName (unnamed), "Stem only");

    const auto notAPreset = folder().getChildFile ("Broken.zantorpreset");
    // Text that is not XML is no preset, so it shows its stem; a file that does not exist shows
    // its stem as well.
    ASSERT_TRUE (writeText (notAPreset, "not xml"));
    EXPECT_EQ (presets::displayedPresetName (notAPreset), "Broken");
    EXPECT_EQ (presets::displayedPresetName (folder().getChildFile ("Missing.zantorpreset")), "Missing");
}

TEST_F (UserPresetFolder, AShownNameFindsTheFileThatShowsIt)
{
    // The file the name maps to is taken only when it shows that name; otherwise the listing's
    // first file that does, wherever it lies below the folder.
    presetAt (folder().getChildFile ("Bass.zantorpreset"), "Something else");
    // Bass.zantorpreset shows "Something else", so the name's own file is passed over and the
    // search finds this file in a subfolder.
    const auto deeper = presetAt (folder().getChildFile ("sub/Other stem.zantorpreset"), "Bass");
    EXPECT_EQ (presets::findUserPresetByDisplayedName ("Bass"), deeper);

    const auto direct = presetAt (folder().getChildFile ("Keys.zantorpreset"), "Keys");
    // This file also shows "Keys", but the file the name maps to shows it too, and that file wins
    // over the listing's other matches.
    presetAt (folder().getChildFile ("A first.zantorpreset"), "Keys");
    EXPECT_EQ (presets::findUserPresetByDisplayedName ("Keys"), direct);

    // A name that no file shows, and an empty name, both give a default-constructed File.
    EXPECT_EQ (presets::findUserPresetByDisplayedName ("Nobody"), juce::File());
    EXPECT_EQ (presets::findUserPresetByDisplayedName (""), juce::File());
}

// At 500 bytes the name is far past the 200-byte stem cap; saving it twice must land on one file,
// not make a second one.
TEST_F (UserPresetFolder, SavingANameThatIsTooLongForTheSharedWriterStillReplacesItsFile)
{
    const auto name = repeated ("n", 500);
    const auto first = presets::saveUserPresetNamed (name, tree);
    ASSERT_TRUE (first.existsAsFile());
    // A value changed between the two saves shows, once reloaded, which save the file holds.
    setPlain (tree, paramids::txDrive, 123.0f);
    EXPECT_EQ (presets::saveUserPresetNamed (name, tree), first);
    EXPECT_EQ (folder().getNumberOfChildFiles (juce::File::findFiles), 1);

    // A separate processor, so the value read back comes from the file and not from the tree that
    // was saved.
    BareProcessor other;
    ASSERT_TRUE (presets::loadPreset (first, other.getValueTreeState()));
    EXPECT_EQ (plainValues (other.getValueTreeState())[paramids::txDrive], 123.0f);
}

//==============================================================================
// Deleting removes preset files of the folder and nothing else.
TEST_F (UserPresetFolder, DeleteRemovesOnlyPresetFilesOfTheFolder)
{
    const auto outside = home.home().getChildFile ("outside");
    const auto victim = outside.getChildFile ("victim.zantorpreset");
    ASSERT_TRUE (writeText (victim, "keep me"));
    const auto notes = folder().getChildFile ("notes.txt");
    ASSERT_TRUE (writeText (notes, "keep me too"));

    // A folder link inside the user folder that leads out of it: neither the listing nor the
    // delete follows it.
    const auto folderLink = folder().getChildFile ("linked");
    // Makes folderLink a link that points at the outside folder, so victim is reachable through a
    // path that looks as if it were inside the user folder.
    ASSERT_TRUE (outside.createSymbolicLink (folderLink, true));
    ASSERT_TRUE (folderLink.getChildFile ("victim.zantorpreset").existsAsFile());
    EXPECT_FALSE (presets::listUserPresetFiles().contains (folderLink.getChildFile ("victim.zantorpreset")));

    // Each target is outside the folder, reached through the link or through "..", not a preset
    // file, missing, the folder itself, or an empty File; each delete must return false.
    const juce::File refused[] = {
        victim,
        folderLink.getChildFile ("victim.zantorpreset"),
        folder().getChildFile ("../../../../outside/victim.zantorpreset"),
        juce::File (folder().getFullPathName() + "/../../../../outside/victim.zantorpreset"),
        notes,
        folder().getChildFile ("missing.zantorpreset"),
        folder(),
        juce::File(),
    };
    // Both kept files are checked after every target, so a wrong delete is traced to the target
    // that caused it.
    for (const auto& target : refused)
    {
        EXPECT_FALSE (presets::deleteUserPresetFile (target)) << target.getFullPathName();
        EXPECT_TRUE (victim.existsAsFile()) << target.getFullPathName();
        EXPECT_TRUE (notes.existsAsFile()) << target.getFullPathName();
    }
    EXPECT_FALSE (presets::liesInsideUserPresetsFolder (victim));
    EXPECT_FALSE (presets::liesInsideUserPresetsFolder (folderLink.getChildFile ("victim.zantorpreset")));

    // Preset files of the folder and of its own subfolders go.
    const auto own = presetAt (folder().getChildFile ("Mine.zantorpreset"), "Mine");
    // A file in a subfolder of the user folder counts as the folder's own and may be deleted.
    const auto nested = presetAt (folder().getChildFile ("drums/Kick.zantorpreset"), "Kick");
    EXPECT_TRUE (presets::deleteUserPresetFile (own));
    EXPECT_TRUE (presets::deleteUserPresetFile (nested));
    EXPECT_FALSE (own.exists());
    EXPECT_FALSE (nested.exists());
}

TEST_F (UserPresetFolder, DeletingAFileLinkRemovesTheLinkAndNotWhatItPointsAt)
{
    const auto outside = home.home().getChildFile ("elsewhere/real.zantorpreset");
    presetAt (outside, "Real");
    folder().createDirectory();
    const auto fileLink = folder().getChildFile ("Pointer.zantorpreset");
    // The link sits inside the folder under a preset name but points at a file outside it.
    ASSERT_TRUE (outside.createSymbolicLink (fileLink, true));

    EXPECT_TRUE (presets::deleteUserPresetFile (fileLink));
    EXPECT_FALSE (fileLink.existsAsFile());
    EXPECT_TRUE (outside.existsAsFile());
}

TEST_F (UserPresetFolder, AFolderThatIsItselfALinkStillHoldsItsOwnFiles)
{
    const auto real = home.home().getChildFile ("real-presets");
    real.createDirectory();
    folder().getParentDirectory().createDirectory();
    // The parent must exist before the link can be made at the folder's own path, which makes the
    // user folder a link to real-presets.
    ASSERT_TRUE (real.createSymbolicLink (folder(), true));

    const auto own = presets::saveUserPresetNamed ("Through a link", tree);
    ASSERT_TRUE (own.existsAsFile());
    // The save went through the link, so the file is found in the real folder it points at.
    EXPECT_TRUE (real.getChildFile (own.getFileName()).existsAsFile());
    EXPECT_TRUE (presets::deleteUserPresetFile (own));
    EXPECT_FALSE (real.getChildFile (own.getFileName()).exists());
}
} // namespace
