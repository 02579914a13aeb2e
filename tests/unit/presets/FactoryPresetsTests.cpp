// SPDX-License-Identifier: GPL-3.0-or-later
#include "presets/FactoryPresets.h"

#include "PresetTestSupport.h"
#include "core/Paths.h"
#include "presets/UserPresetIO.h"

#include <gtest/gtest.h>

#include <thread>
#include "BuildPaths.h"

namespace
{
using namespace zantor;
using namespace zantor::presettest;
namespace id = zantor::paramids;

// The nine compiled preset names in bank order; tests index it by position and join it with "|" to
// compare a whole listing in one expectation.
const char* const bankNames[] = { "Init",          "SLL Default",  "Nevy Default",    "Amok Default", "Gentle Glue",
                                  "Punchy Master", "Warm Vintage", "Transparent Bus", "Default" };

// Resolved from the source tree, so the shipped-file checks compare the committed files rather
// than anything installed next to the test binary.
juce::File shippedFolder() { return juce::File (ZANTOR_SOURCE_DIR).getChildFile ("resources/presets/factory"); }

std::map<juce::String, float> defaultValues()
{
    // A fresh BareProcessor is never touched, so its plain values are the defaults that a compiled
    // preset gives every parameter it does not list.
    BareProcessor fresh;
    return plainValues (fresh.apvts);
}

// Keeps list order, so the order of a cache's presets can be compared as one joined string.
juce::StringArray namesOf (const std::vector<presets::FactoryPreset>& list)
{
    juce::StringArray names;
    for (const auto& p : list)
        names.add (p.name);
    return names;
}

// Writes a preset file from a tree with one changed value.
juce::File writeMarkedPreset (const juce::File& file, const juce::String& name, float drive)
{
    // Only txDrive differs from the defaults, so applying the written file is recognised later by
    // the drive value alone.
    BareProcessor holder;
    setPlain (holder.apvts, id::txDrive, drive);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_TRUE (presets::writePresetXmlTo (file, name, "", holder.apvts, "", "x"));
    return file;
}

//==============================================================================
TEST (CompiledFactoryBank, NinePresetsInBankOrder)
{
    const auto& bank = presets::compiledFallbackBank();
    // Exactly nine entries; position i must carry bankNames[i].
    ASSERT_EQ (bank.size(), 9u);
    for (size_t i = 0; i < bank.size(); ++i)
        EXPECT_EQ (bank[i].name, bankNames[i]);
    // The last entry, "Default", lists no values, so applying it puts every parameter back to its
    // default except oversampling.
    EXPECT_TRUE (bank[8].values.empty());
}

// Every compiled preset sets what it lists, puts every other parameter to its default and leaves
// the oversampling factor alone, whatever the instance held before.
TEST (CompiledFactoryBank, EachPresetSetsItsValuesAndDefaultsTheRest)
{
    const auto defaults = defaultValues();
    const auto& bank = presets::compiledFallbackBank();
    for (int b = 0; b < (int) bank.size(); ++b)
    {
        BareProcessor processor;
        // Every parameter is moved away from its default first, so a parameter that the preset
        // failed to reset would keep its changed value and break the map comparison.
        changeEveryParameter (processor.apvts);
        // Read after the scramble because the preset must leave oversampling at whatever the
        // instance held, not at its default.
        const auto oversampling = plainValues (processor.apvts)[id::oversampling];

        ASSERT_TRUE (presets::applyCompiledFallback (processor.apvts, b));

        // Expected map: start from the defaults, overlay the listed values, then put back the
        // oversampling value held before applying.
        auto expected = defaults;
        for (const auto& [paramId, value] : bank[(size_t) b].values)
            expected[paramId] = value;
        expected[id::oversampling] = oversampling;
        // Whole maps are compared, so one wrong parameter fails the case; the preset name is
        // streamed to say which one.
        EXPECT_EQ (plainValues (processor.apvts), expected) << bank[(size_t) b].name;
    }
}

TEST (CompiledFactoryBank, WarmVintageAndDefaultReadAsDescribed)
{
    BareProcessor processor;
    auto& tree = processor.apvts;
    changeEveryParameter (tree);

    // Position 6 is "Warm Vintage" in bankNames.
    ASSERT_TRUE (presets::applyCompiledFallback (tree, 6));
    auto v = plainValues (tree);
    EXPECT_EQ (tree.getParameter (id::circuit)->getCurrentValueAsText(), "Amok");
    EXPECT_EQ (tree.getParameter (id::trueRail)->getCurrentValueAsText(), "C");
    EXPECT_EQ (v[id::txDrive], 140.0f);
    EXPECT_EQ (v[id::width], 0.0f);
    EXPECT_EQ (v[id::widthEnable], 0.0f);
    EXPECT_EQ (v[id::inputGain], gui::defaults::input_gain);
    // 2 is the value the scramble gave oversampling; the preset keeps it.
    EXPECT_EQ (v[id::oversampling], 2.0f);

    changeEveryParameter (tree);
    // Position 8 is "Default", which lists nothing, so after the scramble the result must be all
    // defaults with the kept oversampling value of 2.
    ASSERT_TRUE (presets::applyCompiledFallback (tree, 8));
    auto expected = defaultValues();
    expected[id::oversampling] = 2.0f;
    EXPECT_EQ (plainValues (tree), expected);

    // 9 is one past the last position and -1 is below the first; both report failure.
    EXPECT_FALSE (presets::applyCompiledFallback (tree, 9));
    EXPECT_FALSE (presets::applyCompiledFallback (tree, -1));
}

TEST (CompiledFactoryBank, ApplyingIsInsideTheDeadlineWindowAndLeavesTheTreeFlushed)
{
    BareProcessor processor;
    // Taken before applying, so the deadline must land at least 250 ms (250'000'000 ns) after this
    // moment for the test to pass.
    const auto start = gui::steadyNowNs();
    ASSERT_TRUE (presets::applyCompiledFallback (processor.apvts, 5));
    EXPECT_GE (gui::presetLoadingDeadlineNs().load(), start + 250'000'000LL);
    // For each parameter, the value stored on its PARAM child of the state tree must match the
    // parameter's plain value once the apply call has returned. The var goes through double before
    // float to read it numerically.
    for (const auto& [paramId, value] : plainValues (processor.apvts))
        EXPECT_FLOAT_EQ ((float) (double) processor.apvts.state.getChildWithProperty ("id", paramId)["value"], value)
            << paramId;
}

//==============================================================================
TEST (FactoryCache, WithoutFilesTheCompiledPresetsAreTheBank)
{
    // An empty file list gives the compiled bank.
    const presets::detail::FactoryCache cache ({});
    EXPECT_FALSE (cache.isFromFiles());
    ASSERT_EQ (cache.presets().size(), 9u);
    for (int i = 0; i < 9; ++i)
    {
        EXPECT_EQ (cache.presets()[(size_t) i].name, bankNames[i]);
        EXPECT_TRUE (cache.presets()[(size_t) i].values.empty());
        // Compiled entries keep their bank position and an empty File, meaning no file stands
        // behind them.
        EXPECT_EQ (cache.entries()[(size_t) i].bankIndex, i);
        EXPECT_EQ (cache.entries()[(size_t) i].file, juce::File());
    }
}

TEST (FactoryCache, AnEmptyMissingOrBrokenFolderFallsBackToTheCompiledPresets)
{
    ScopedFolder scratch;
    const auto empty = scratch / "empty";
    empty.createDirectory();
    const auto notAFolder = scratch / "file";
    ASSERT_TRUE (writeText (notAFolder, "x"));
    const auto onlyOthers = scratch / "others";
    ASSERT_TRUE (writeText (onlyOthers.getChildFile ("readme.txt"), "x"));

    // Four folders with no preset file in them: an empty folder, a plain file in place of a
    // folder, a folder holding only another kind of file, and a path that does not exist.
    for (const auto& folder : { empty, notAFolder, onlyOthers, scratch / "missing" })
    {
        const presets::detail::FactoryCache cache (presets::listPresetFilesIn (folder));
        EXPECT_FALSE (cache.isFromFiles()) << folder.getFullPathName();
        EXPECT_EQ (namesOf (cache.presets()).joinIntoString ("|"),
                   juce::StringArray (bankNames, 9).joinIntoString ("|"));
    }
}

TEST (FactoryCache, FilesAreOrderedByStemAndShownByTheirName)
{
    ScopedFolder scratch;
    // Stems b, A, c: the cache order Y|X|Z shows the stems sorted with A before b, and each entry
    // shown by the name stored in its file.
    writeMarkedPreset (scratch / "b.zantorpreset", "X", 10.0f);
    writeMarkedPreset (scratch / "A.zantorpreset", "Y", 20.0f);
    writeMarkedPreset (scratch / "c.zantorpreset", "Z", 30.0f);
    // An empty stored name shows the stem; the broken file on the next line is still listed, also
    // by its stem.
    writeMarkedPreset (scratch / "d empty name.zantorpreset", "", 40.0f);
    ASSERT_TRUE (writeText (scratch / "e broken.zantorpreset", "<ZantorPreset name=\"never\""));

    const presets::detail::FactoryCache cache (presets::listPresetFilesIn (scratch.get()));
    EXPECT_TRUE (cache.isFromFiles());
    EXPECT_EQ (namesOf (cache.presets()).joinIntoString ("|"), "Y|X|Z|d empty name|e broken");
    for (const auto& entry : cache.entries())
        EXPECT_EQ (entry.bankIndex, -1);

    BareProcessor processor;
    // Index 1 is stem "b" (name X, drive 10), because A sorts first.
    ASSERT_TRUE (cache.apply (processor.apvts, 1));
    EXPECT_EQ (plainValues (processor.apvts)[id::txDrive], 10.0f);
}

TEST (FactoryCache, AFileThatIsGoneOrBrokenGivesTheCompiledPresetAtItsPosition)
{
    ScopedFolder scratch;
    juce::Array<juce::File> files;
    for (int i = 0; i < 10; ++i)
        files.add (
            writeMarkedPreset (scratch.get().getChildFile (juce::String (i).paddedLeft ('0', 2) + ".zantorpreset"),
                               "File " + juce::String (i), 10.0f + (float) i));
    const presets::detail::FactoryCache cache (presets::listPresetFilesIn (scratch.get()));
    ASSERT_EQ (cache.entries().size(), 10u);

    BareProcessor processor;
    auto& tree = processor.apvts;

    ASSERT_TRUE (cache.apply (tree, 2));
    EXPECT_EQ (plainValues (tree)[id::txDrive], 12.0f) << "the file is used while it loads";

    // Once file 2 is gone, position 2 gives compiled preset 2, "Nevy Default": circuit Nevy, drive
    // 100 and input gain 0, not the file's drive of 12.
    ASSERT_TRUE (files[2].deleteFile());
    changeEveryParameter (tree);
    ASSERT_TRUE (cache.apply (tree, 2));
    EXPECT_EQ (tree.getParameter (id::circuit)->getCurrentValueAsText(), "Nevy");
    EXPECT_EQ (plainValues (tree)[id::txDrive], 100.0f);
    EXPECT_EQ (plainValues (tree)[id::inputGain], 0.0f);

    // Truncated XML at file 1 makes position 1 give compiled "SLL Default".
    ASSERT_TRUE (writeText (files[1], "<ZantorPreset><ZantorState>"));
    ASSERT_TRUE (cache.apply (tree, 1));
    EXPECT_EQ (tree.getParameter (id::circuit)->getCurrentValueAsText(), "SLL");

    // Position 9 has no compiled twin: a failure there applies nothing and says so.
    ASSERT_TRUE (cache.apply (tree, 9));
    // 19 = 10 + 9, from file 09.
    EXPECT_EQ (plainValues (tree)[id::txDrive], 19.0f);
    ASSERT_TRUE (writeText (files[9], "not a preset"));
    changeEveryParameter (tree);
    // The state is compared as XML before and after, to prove the failed apply left the tree
    // exactly as it was.
    const auto before = tree.copyState().toXmlString();
    EXPECT_FALSE (cache.apply (tree, 9));
    EXPECT_EQ (tree.copyState().toXmlString(), before);
}

TEST (FactoryCache, IndexesOutsideTheBankChangeNothing)
{
    const presets::detail::FactoryCache cache ({});
    BareProcessor processor;
    changeEveryParameter (processor.apvts);
    const auto before = processor.apvts.copyState().toXmlString();
    // Indexes below zero, just past the bank, far past it and the most negative int all fail.
    for (int index : { -1, 9, 1000, std::numeric_limits<int>::min() })
    {
        EXPECT_FALSE (cache.apply (processor.apvts, index)) << index;
        // The process bank gets the same negative index, or exactly its own count for the
        // non-negative ones, one past its last entry.
        EXPECT_FALSE (
            presets::applyFactoryPreset (processor.apvts, index < 0 ? index : presets::getNumFactoryPresets()));
    }
    EXPECT_EQ (processor.apvts.copyState().toXmlString(), before);
}

//==============================================================================
// The bundle ships the bank as files written from the compiled presets. Each shipped file is
// byte for byte what the writer makes of its compiled preset, and loads to the same values.
TEST (ShippedFactoryFiles, MirrorTheCompiledPresetsExactly)
{
    const auto folder = shippedFolder();
    ASSERT_TRUE (folder.isDirectory()) << folder.getFullPathName();

    // The listing order must line up with bank order, one file per compiled preset.
    const auto files = presets::listPresetFilesIn (folder);
    const auto& bank = presets::compiledFallbackBank();
    ASSERT_EQ (files.size(), (int) bank.size());

    ScopedFolder scratch;
    for (int i = 0; i < files.size(); ++i)
    {
        const auto& file = files[i];
        SCOPED_TRACE (file.getFileName());
        // Position i must carry the file name factoryPresetFileName(i) gives, so sorted listing
        // and bank numbering agree.
        EXPECT_EQ (file.getFileName(), presets::factoryPresetFileName (i));
        EXPECT_EQ (presets::readPresetMetadata (file).name, bank[(size_t) i].name);

        // The compiled preset is written again into scratch and compared byte for byte with the
        // committed file.
        const auto fresh = scratch.get().getChildFile (presets::factoryPresetFileName (i));
        ASSERT_TRUE (presets::writeCompiledPresetFile (i, fresh));
        juce::MemoryBlock shippedBytes, freshBytes;
        ASSERT_TRUE (file.loadFileAsData (shippedBytes));
        ASSERT_TRUE (fresh.loadFileAsData (freshBytes));
        EXPECT_TRUE (shippedBytes == freshBytes) << "stale shipped file: rebuild and commit resources/presets/factory";

        // Both instances are scrambled first, so each load must set every parameter itself for the
        // two maps to match.
        BareProcessor fromFile, fromBank;
        changeEveryParameter (fromFile.apvts);
        changeEveryParameter (fromBank.apvts);
        ASSERT_TRUE (presets::loadPreset (file, fromFile.apvts));
        ASSERT_TRUE (presets::applyCompiledFallback (fromBank.apvts, i));
        EXPECT_EQ (plainValues (fromFile.apvts), plainValues (fromBank.apvts));
    }

    // A cache built from the shipped files counts as from files and shows the same names as the
    // compiled bank.
    const presets::detail::FactoryCache cache (files);
    EXPECT_TRUE (cache.isFromFiles());
    EXPECT_EQ (namesOf (cache.presets()).joinIntoString ("|"), juce::StringArray (bankNames, 9).joinIntoString ("|"));
}

TEST (ShippedFactoryFiles, FileNamesSortInBankOrder)
{
    juce::StringArray names;
    // Stems only, without the extension, to compare as the listing sorts them.
    for (int i = 0; i < 9; ++i)
        names.add (presets::factoryPresetFileName (i).upToLastOccurrenceOf (".", false, false));
    auto sorted = names;
    // sort(true) ignores case, matching the A-before-b order the cache uses; already sorted means
    // the names keep bank order.
    sorted.sort (true);
    EXPECT_EQ (names, sorted);
    EXPECT_EQ (presets::factoryPresetFileName (0), "00 Init.zantorpreset");
    // Out of range gives an empty name.
    EXPECT_EQ (presets::factoryPresetFileName (9), "");
}

//==============================================================================
// The process-wide bank reads the factory folder of the bundle the code runs in; the test binary
// normally has none, so it holds the compiled presets.
TEST (ProcessFactoryBank, CountNamesAndApplyByIndex)
{
    // With a factory folder beside the binary the process bank would come from files, so the
    // compiled expectations below would not hold.
    if (! presets::listFactoryPresetFiles().isEmpty())
        GTEST_SKIP() << "a factory folder exists next to the test binary: "
                     << paths::getBundlePresetsDirectory().getFullPathName();

    EXPECT_FALSE (presets::isFactoryBankFromFiles());
    ASSERT_EQ (presets::getNumFactoryPresets(), 9);
    // Two calls return the same address: one bank object shared by the process.
    EXPECT_EQ (&presets::getFactoryPresets(), &presets::getFactoryPresets());
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (presets::getFactoryPresetName (i), bankNames[i]);
    EXPECT_EQ (presets::getFactoryPresetName (9), "");
    EXPECT_EQ (presets::getFactoryPresetName (-1), "");

    BareProcessor processor;
    changeEveryParameter (processor.apvts);
    // Position 3 is "Amok Default"; oversampling keeps the scrambled value of 2.
    ASSERT_TRUE (presets::applyFactoryPreset (processor.apvts, 3));
    EXPECT_EQ (processor.apvts.getParameter (id::circuit)->getCurrentValueAsText(), "Amok");
    EXPECT_EQ (plainValues (processor.apvts)[id::oversampling], 2.0f);
}
} // namespace

namespace
{
// The bank is built on first use from whichever thread comes first; every caller sees one bank.
TEST (FactoryBankConcurrency, FirstUseFromManyThreadsGivesOneBank)
{
    constexpr int threads = 8;
    // One slot per thread: each worker writes only its own index, and all are joined before any
    // slot is read, so no lock is needed.
    std::vector<const std::vector<zantor::presets::FactoryPreset>*> seen ((size_t) threads, nullptr);
    std::vector<int> counts ((size_t) threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back (
            [&seen, &counts, t]
            {
                // The first of these calls in the process may build the bank; the check is that
                // every thread gets the same object and count.
                seen[(size_t) t] = &zantor::presets::getFactoryPresets();
                counts[(size_t) t] = zantor::presets::getNumFactoryPresets();
            });
    for (auto& w : workers)
        w.join();
    for (int t = 0; t < threads; ++t)
    {
        // Each pointer seen from a worker must be the one this thread sees afterwards.
        EXPECT_EQ (seen[(size_t) t], &zantor::presets::getFactoryPresets());
        EXPECT_EQ (counts[(size_t) t], (int) zantor::presets::getFactoryPresets().size());
    }
    EXPECT_GT (zantor::presets::getNumFactoryPresets(), 0);
}
} // namespace
