// SPDX-License-Identifier: GPL-3.0-or-later
// The walk through a preset folder (it stays inside the folder, enters each folder once and goes
// only so deep) and the listing kept between openings of the menu (it reads only what changed).
#include "presets/PresetListing.h"

#include "PresetTestSupport.h"
#include "presets/UserPresetFiles.h"
#include "presets/UserPresetIO.h"
#include "support/HostileFiles.h"

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>

namespace
{
using namespace zantor;
using namespace zantor::presettest;

// A folder "user" inside a scratch folder, with "outside" beside it for what lies elsewhere.
class PresetFolder : public ::testing::Test
{
public: // the cases of a table work on the fixture
    // Members initialise in declaration order: scratch comes before folder and outside, which are
    // built from it, and processor before the tree reference into it.
    ScopedFolder scratch;
    BareProcessor processor;
    juce::AudioProcessorValueTreeState& tree = processor.getValueTreeState();
    juce::File folder = scratch / "user";
    juce::File outside = scratch / "outside";

    void SetUp() override
    {
        // Called again by the table tests after they delete both folders.
        folder.createDirectory();
        outside.createDirectory();
    }

    // Writes the tree's current values under the given name, creating the parent folders first.
    juce::File preset (const juce::File& file, const juce::String& name)
    {
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (presets::writePresetXmlTo (file, name, {}, tree, {}, {})) << file.getFullPathName();
        return file;
    }

    juce::File preset (const char* relative)
    {
        // The stored name differs from the stem, so a listing that shows stems could be told apart
        // from one that reads names.
        return preset (folder.getChildFile (relative), "Shown " + juce::String (relative));
    }

    static bool link (const juce::String& target, const juce::File& at)
    {
        at.getParentDirectory().createDirectory();
        // Raw symlink keeps the target text exactly as given, relative or absolute; true only on
        // success.
        return ::symlink (target.toRawUTF8(), at.getFullPathName().toRawUTF8()) == 0;
    }

    // The paths below the folder of what the plain listing finds, in its order.
    juce::StringArray listed() const
    {
        juce::StringArray paths;
        for (const auto& f : presets::listPresetFilesIn (folder))
        {
            // Every listed path must lie under the folder's path plus "/", so a file reached
            // through a link out of it fails here.
            EXPECT_TRUE (f.getFullPathName().startsWith (folder.getFullPathName() + "/")) << f.getFullPathName();
            paths.add (f.getRelativePathFrom (folder));
        }
        return paths;
    }
};

//==============================================================================
// Links out of the folder are not followed; links within it are, and no arrangement loops.
TEST_F (PresetFolder, TheWalkStaysInsideTheFolder)
{
    const struct
    {
        const char* what;
        std::function<void (PresetFolder&)> make;
        // Where two paths reach the same file, either may be listed, but only once.
        juce::StringArray expected; // paths below the folder; "|" separates equally good answers
    } cases[] = {
        { "a link to /",
          [] (PresetFolder& t) { ASSERT_TRUE (link ("/", t.folder.getChildFile ("root"))); },
          { "a.zantorpreset" } },
        { "a link to a folder outside",
          [] (PresetFolder& t)
          {
              t.preset (t.outside.getChildFile ("victim.zantorpreset"), "Victim");
              ASSERT_TRUE (link (t.outside.getFullPathName(), t.folder.getChildFile ("out")));
          },
          { "a.zantorpreset" } },
        { "a link to a file outside",
          [] (PresetFolder& t)
          {
              const auto victim = t.preset (t.outside.getChildFile ("victim.zantorpreset"), "Victim");
              ASSERT_TRUE (link (victim.getFullPathName(), t.folder.getChildFile ("victim.zantorpreset")));
          },
          { "a.zantorpreset" } },
        { "a relative link up and out",
          [] (PresetFolder& t)
          {
              t.preset (t.outside.getChildFile ("victim.zantorpreset"), "Victim");
              ASSERT_TRUE (link ("../../outside", t.folder.getChildFile ("sub/out")));
          },
          { "a.zantorpreset" } },
        { "a link to a sibling folder whose name begins like the folder's",
          [] (PresetFolder& t)
          {
              // Its path begins with the folder's path text but lies outside it, so it must not be
              // listed.
              t.preset (t.scratch.get().getChildFile ("user2/victim.zantorpreset"), "Victim");
              ASSERT_TRUE (link ("../user2", t.folder.getChildFile ("sibling")));
          },
          { "a.zantorpreset" } },
        { "a loop of links",
          [] (PresetFolder& t)
          {
              // loop and loop2 point at each other, up leads to the folder and top is the folder
              // itself; only a and sub/b are expected, each once.
              t.preset ("sub/b.zantorpreset");
              ASSERT_TRUE (link ("loop2", t.folder.getChildFile ("sub/loop")));
              ASSERT_TRUE (link ("loop", t.folder.getChildFile ("sub/loop2")));
              ASSERT_TRUE (link ("..", t.folder.getChildFile ("sub/up")));
              ASSERT_TRUE (link (t.folder.getFullPathName(), t.folder.getChildFile ("sub/top")));
          },
          { "a.zantorpreset", "sub/b.zantorpreset" } },
        { "a link to a folder inside",
          [] (PresetFolder& t)
          {
              t.preset ("sub/b.zantorpreset");
              ASSERT_TRUE (link ("sub", t.folder.getChildFile ("alias")));
          },
          { "a.zantorpreset", "alias/b.zantorpreset|sub/b.zantorpreset" } },
        { "a link to a file inside",
          [] (PresetFolder& t) { ASSERT_TRUE (link ("a.zantorpreset", t.folder.getChildFile ("alias.zantorpreset"))); },
          { "a.zantorpreset", "alias.zantorpreset" } },
        { "an absolute link to a file inside, through a link outside that leads back in",
          [] (PresetFolder& t)
          {
              // The file link goes out through back and returns inside, so it resolves within the
              // folder and is listed.
              ASSERT_TRUE (link (t.folder.getFullPathName(), t.outside.getChildFile ("back")));
              ASSERT_TRUE (link (t.outside.getChildFile ("back/a.zantorpreset").getFullPathName(),
                                 t.folder.getChildFile ("round.zantorpreset")));
          },
          { "a.zantorpreset", "round.zantorpreset" } },
        { "devices, FIFOs and links to nothing",
          [] (PresetFolder& t)
          {
              int n = 0;
              // Each odd entry has the preset extension, so only its kind keeps it out of the
              // listing.
              for (const auto kind : zantor::test::allNotAFileKinds)
                  ASSERT_TRUE (zantor::test::putInPlace (kind, t.folder.getChildFile ("odd" + juce::String (n++)
                                                                                      + presets::presetFileExtension)))
                      << zantor::test::describe (kind);
          },
          { "a.zantorpreset" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts from nothing: both folders and user2 removed, recreated, and
        // a.zantorpreset written.
        folder.deleteRecursively();
        outside.deleteRecursively();
        scratch.get().getChildFile ("user2").deleteRecursively();
        SetUp();
        preset ("a.zantorpreset");
        c.make (*this);

        const auto paths = listed();
        // Counts first, then each path against its set of accepted answers.
        ASSERT_EQ (paths.size(), c.expected.size()) << paths.joinIntoString (", ");
        for (int i = 0; i < paths.size(); ++i)
            EXPECT_TRUE (juce::StringArray::fromTokens (c.expected[i], "|", "").contains (paths[i]))
                << paths[i] << " where " << c.expected[i] << " was expected";
    }
}

TEST_F (PresetFolder, TheWalkGoesOnlySoDeep)
{
    juce::String path;
    // p0 at the top, p1 under d0, p2 under d0/d1 and so on, two levels past the limit; the path
    // grows after each write.
    for (int depth = 0; depth <= presets::maxPresetFolderDepth + 2; ++depth)
    {
        preset (folder.getChildFile (path + "p" + juce::String (depth) + presets::presetFileExtension), "Deep");
        path << "d" << depth << "/";
    }

    juce::StringArray stems;
    for (const auto& f : presets::listPresetFilesIn (folder))
        stems.add (f.getFileNameWithoutExtension());
    juce::StringArray expected;
    // Files down to maxPresetFolderDepth folders deep are listed; the two deeper ones are not.
    for (int depth = 0; depth <= presets::maxPresetFolderDepth; ++depth)
        expected.add ("p" + juce::String (depth));
    // Both sorted naturally because the walk order is not what is checked, only which files are
    // found.
    expected.sortNatural();
    stems.sortNatural();
    EXPECT_EQ (stems, expected);
}

TEST_F (PresetFolder, AFolderThatIsItselfALinkIsWalkedWhereItLies)
{
    preset ("a.zantorpreset");
    preset ("sub/b.zantorpreset");
    // Walked through the link, so the results must lie under linked-user, not under the folder's
    // real path.
    const auto linked = scratch / "linked-user";
    ASSERT_TRUE (link (folder.getFullPathName(), linked));
    // An absolute link through the real path of the folder leads inside.
    ASSERT_TRUE (link (folder.getChildFile ("sub").getFullPathName(), folder.getChildFile ("alias")));

    juce::StringArray stems;
    for (const auto& f : presets::listPresetFilesIn (linked))
    {
        EXPECT_TRUE (f.isAChildOf (linked)) << f.getFullPathName();
        stems.add (f.getFileNameWithoutExtension());
    }
    // b appears once, whether reached through sub or alias, since the folder is entered once.
    EXPECT_EQ (stems.joinIntoString (","), "a,b");
}

//==============================================================================
// The listing kept between openings.

// Sets a file's modification time an hour back, as for a file that has not changed for a while.
void settle (const juce::File& file)
{
    // An hour back keeps the file clear of the freshly-changed window, so the kept listing may
    // trust what it read.
    ASSERT_TRUE (file.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));
}

class KeptListing : public PresetFolder
{
public:
    int reads = 0;
    // The reader passed to the listing counts each call, which tells how many files a listing
    // read.
    presets::PresetListing listing { [this] (const juce::File& f)
                                     {
                                         ++reads;
                                         return presets::displayedPresetName (f);
                                     } };

    // Lists and returns how many files were read for it.
    int readsForListing()
    {
        const int before = reads;
        lastListing = listing.list (folder);
        // Reads done by this listing alone.
        return reads - before;
    }

    // "stem=name" of each listed preset, in order.
    static juce::StringArray describe (const std::vector<presets::ListedPreset>& presetsListed)
    {
        juce::StringArray rows;
        for (const auto& p : presetsListed)
            rows.add (p.file.getFileName() + "=" + p.name);
        return rows;
    }

    // The same through the plain forms: the sorted walk, then the full reader for every file.
    juce::StringArray plainListing() const
    {
        juce::StringArray rows;
        for (const auto& f : presets::listPresetFilesIn (folder))
        {
            const auto name = presets::readPresetMetadata (f).name;
            // The reference: the full reader for every file, falling back to the stem when the
            // stored name is empty.
            rows.add (f.getFileName() + "=" + (name.isNotEmpty() ? name : f.getFileNameWithoutExtension()));
        }
        return rows;
    }

    void settleAll()
    {
        // Recursive, so files in subfolders are settled too.
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*"))
            settle (f);
    }

    std::vector<presets::ListedPreset> lastListing;
};

TEST_F (KeptListing, AnUnchangedFolderIsListedWithoutReadingAFile)
{
    for (const auto* relative :
         { "b.zantorpreset", "A.zantorpreset", "sub/c.zantorpreset", "sub/deeper/d.zantorpreset" })
        preset (relative);
    settleAll();

    // Four files, four reads the first time.
    EXPECT_EQ (readsForListing(), 4);
    const auto first = describe (lastListing);
    EXPECT_EQ (first, plainListing());
    for (int again = 0; again < 3; ++again)
    {
        // Unchanged and settled, so nothing is read again and the result stays the same.
        EXPECT_EQ (readsForListing(), 0);
        EXPECT_EQ (describe (lastListing), first);
    }
}

// Each change to a settled folder is seen at the next listing, reading only the files it touched.
TEST_F (KeptListing, EveryChangeIsSeenAtTheNextListing)
{
    const auto rewriteInPlace = [] (const juce::File& file, const juce::String& from, const juce::String& to)
    {
        // Same size, same modification time: only the status-change time tells.
        const auto text = file.loadFileAsString();
        // Replacements keep the byte count, so the file keeps its size.
        ASSERT_TRUE (text.contains (from));
        const auto mtime = file.getLastModificationTime();
        // No O_TRUNC: the bytes are overwritten in place and the length stays the same.
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY);
        ASSERT_GE (fd, 0);
        const auto changed = text.replace (from, to);
        ASSERT_EQ (::write (fd, changed.toRawUTF8(), changed.getNumBytesAsUTF8()),
                   (ssize_t) changed.getNumBytesAsUTF8());
        ::close (fd);
        // The old modification time is put back, so only the status-change time moves.
        ASSERT_TRUE (file.setLastModificationTime (mtime));
    };

    const struct
    {
        const char* what;
        std::function<void (KeptListing&)> change;
        // How many files the next listing must read after the change.
        int reads;
    } cases[] = {
        { "nothing", [] (KeptListing&) {}, 0 },
        { "a file written again under another name",
          [] (KeptListing& t) { settle (t.preset (t.folder.getChildFile ("b.zantorpreset"), "Renamed inside")); }, 1 },
        { "a file rewritten in place, size and time kept",
          [=] (KeptListing& t)
          { rewriteInPlace (t.folder.getChildFile ("b.zantorpreset"), "Renamed inside", "Renamed insidE"); },
          1 },
        { "a file added in a subfolder", [] (KeptListing& t) { settle (t.preset ("sub/e.zantorpreset")); }, 1 },
        { "a file deleted",
          [] (KeptListing& t) { ASSERT_TRUE (t.folder.getChildFile ("A.zantorpreset").deleteFile()); }, 0 },
        { "a file moved to a subfolder",
          [] (KeptListing& t)
          {
              // Moved to a new path, so it is read once under that path.
              ASSERT_TRUE (t.folder.getChildFile ("sub/e.zantorpreset")
                               .moveFileTo (t.folder.getChildFile ("sub/deeper/e.zantorpreset")));
          },
          1 },
        { "a file cut short",
          [] (KeptListing& t)
          {
              const auto f = t.folder.getChildFile ("sub/c.zantorpreset");
              // Cut to 40 characters, then settled so only its size and content tell.
              ASSERT_TRUE (f.replaceWithText (f.loadFileAsString().substring (0, 40)));
              settle (f);
          },
          1 },
        { "a folder removed",
          [] (KeptListing& t) { ASSERT_TRUE (t.folder.getChildFile ("sub/deeper").deleteRecursively()); }, 0 },
    };

    for (const auto* relative :
         { "b.zantorpreset", "A.zantorpreset", "sub/c.zantorpreset", "sub/deeper/d.zantorpreset" })
        preset (relative);
    settleAll();
    // The first listing reads all four files; the cases below count only what follows.
    readsForListing();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.change (*this); // each change leaves what it wrote settled: read once, then kept
        EXPECT_EQ (readsForListing(), c.reads);
        EXPECT_EQ (describe (lastListing), plainListing());
        EXPECT_EQ (readsForListing(), 0) << "the change is read once";
    }
}

// A file that changed moments before it was read is read again at the next listing: on a file
// system that keeps times to the second, a second change within that second would not show.
TEST_F (KeptListing, AFreshlyChangedFileIsReadAgainUntilItSettles)
{
    preset ("a.zantorpreset");
    const auto fresh = preset ("b.zantorpreset");
    settle (folder.getChildFile ("a.zantorpreset"));

    // a is settled and b is fresh: both are read the first time.
    EXPECT_EQ (readsForListing(), 2);
    // b changed moments ago, so it is read again each time.
    EXPECT_EQ (readsForListing(), 1);
    EXPECT_EQ (readsForListing(), 1);
    settle (fresh);
    // Settling changes b's time, so it is read once more, then kept.
    EXPECT_EQ (readsForListing(), 1);
    EXPECT_EQ (readsForListing(), 0);
    EXPECT_EQ (describe (lastListing), plainListing());
}

TEST_F (KeptListing, AnotherFolderStartsAfresh)
{
    preset ("a.zantorpreset");
    preset (outside.getChildFile ("x.zantorpreset"), "X");
    preset (outside.getChildFile ("y.zantorpreset"), "Y");
    settleAll();
    for (const auto& f : outside.findChildFiles (juce::File::findFiles, false, "*"))
        settle (f);

    // Only a.zantorpreset lies in the folder itself.
    EXPECT_EQ (readsForListing(), 1);
    const int before = reads;
    EXPECT_EQ (describe (listing.list (outside)), (juce::StringArray { "x.zantorpreset=X", "y.zantorpreset=Y" }));
    // Another folder reads both of its files.
    EXPECT_EQ (reads - before, 2);
    // Back to the first folder, a is read again: the listing keeps one folder at a time.
    EXPECT_EQ (readsForListing(), 1);
}

// The user listing of the process reads the user presets folder as the plain forms do.
TEST (UserPresetListing, ListsTheUserFolderWithTheNamesFilesShow)
{
    // A scratch home, so the user presets folder starts empty.
    ScopedHome home;
    BareProcessor processor;
    EXPECT_TRUE (presets::listUserPresets().empty());

    presets::savePreset ("zeta", "", processor.getValueTreeState(), "");
    // The colon turns into an underscore in the file name, while the stored name keeps it.
    presets::savePreset ("Alpha: one", "", processor.getValueTreeState(), "");
    // A broken file in a subfolder is still listed, by its stem.
    ASSERT_TRUE (writeText (home.userPresets().getChildFile ("sub/Broken.zantorpreset"), "not a preset"));

    juce::StringArray rows;
    for (const auto& p : presets::listUserPresets())
        rows.add (p.file.getFileName() + "=" + p.name);
    // Sorted by stem across subfolders: Broken from sub lies between Alpha_ one and zeta.
    EXPECT_EQ (rows.joinIntoString (","),
               "Alpha_ one.zantorpreset=Alpha: one,Broken.zantorpreset=Broken,zeta.zantorpreset=zeta");

    ASSERT_TRUE (home.userPresets().getChildFile ("zeta.zantorpreset").deleteFile());
    // The deletion shows at the next call.
    EXPECT_EQ (presets::listUserPresets().size(), 2u);
}
} // namespace
