// SPDX-License-Identifier: GPL-3.0-or-later
#include "presets/UserPresetIO.h"

#include "PresetTestSupport.h"
#include "core/Paths.h"
#include "plugin/PluginProcessor.h"
#include "support/AudioThreadGuard.h"
#include "support/HostileFiles.h"

#include <gtest/gtest.h>

#include <cmath>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace zantor;
using namespace zantor::presettest;
namespace id = zantor::paramids;

// Returns the first PARAM child directly under state whose id matches. Nested PARAM nodes are not
// searched. When nothing matches, it returns an invalid ValueTree, so callers either check
// isValid() or read a property that is then void.
juce::ValueTree directParam (const juce::ValueTree& state, const juce::String& paramId)
{
    for (const auto& child : state)
        if (child.hasType ("PARAM") && child["id"].toString() == paramId)
            return child;
    return {};
}

// Counts matching PARAM nodes at every depth below node, not counting node itself. The tests use a
// count of exactly 1 to show that a parameter appears once anywhere in the state, however deep a
// stray copy might be hidden.
int countParamsAnywhere (const juce::ValueTree& node, const juce::String& paramId)
{
    int n = 0;
    for (const auto& child : node)
    {
        if (child.hasType ("PARAM") && child["id"].toString() == paramId)
            ++n;
        // The recursion runs for every child, matched or not, so a PARAM nested inside another
        // PARAM is still counted.
        n += countParamsAnywhere (child, paramId);
    }
    return n;
}

// Builds one self-closing PARAM element as text. The id and value are pasted in as given, with no
// escaping, so callers pass only plain ids and number texts.
juce::String paramXml (const juce::String& paramId, const juce::String& value)
{
    return "<PARAM id=\"" + paramId + "\" value=\"" + value + "\"/>";
}

//==============================================================================
TEST (PresetFileNames, SanitiseFilenameFollowsTheRules)
{
    // Each row pairs an input name with the stem sanitiseFilename must give. Leading and trailing
    // spaces go first, for example "  A/B:C?  " becomes "A/B:C?" and then "A_B_C_". A trailing
    // carriage return is replaced rather than dropped. Dots are kept, so "../../etc/passwd"
    // changes only at its separators. Empty or all-space names become "Untitled".
    const struct
    {
        const char* name;
        const char* stem;
    } cases[] = {
        { "  A/B:C?  ", "A_B_C_" },
        { "", "Untitled" },
        { "    ", "Untitled" },
        { "a\tb", "a_b" },
        { "line\nbreak\r", "line_break_" },
        { "q\"*<>\\|x", "q______x" },
        { "../../etc/passwd", ".._.._etc_passwd" },
        { "Vocal: lead", "Vocal_ lead" },
    };
    // The raw input goes into the failure message so that a failing row names itself.
    for (const auto& c : cases)
        EXPECT_EQ (presets::sanitiseFilename (juce::String::fromUTF8 (c.name)), juce::String::fromUTF8 (c.stem))
            << c.name;

    // Letters beyond ASCII are kept as they are.
    const auto accented = juce::String::fromUTF8 ("Caf\xc3\xa9 \xe2\x80\x94 S\xc3\xbc\xc3\x9f");
    EXPECT_EQ (presets::sanitiseFilename (accented), accented);
}

// The match is exact: a change of case or a trailing space is enough to make a parameter id an
// ordinary preset parameter again.
TEST (PresetFileNames, OnlyTheOversamplingFactorIsAPersonalPreference)
{
    EXPECT_TRUE (presets::isPersonalPreference ("output-oversampling"));
    for (const auto* other : { "Output-Oversampling", "output-oversampling ", "input-gain", "", "main-bypass" })
        EXPECT_FALSE (presets::isPersonalPreference (other)) << other;
}

//==============================================================================
class UserPresetFiles : public ::testing::Test
{
protected:
    // Members are built in declaration order, so the scoped home exists before the processor is
    // constructed. Its userPresets() folder is where savePreset is expected to write.
    ScopedHome home;
    BareProcessor processor;
    // A reference into processor, so it must be declared after processor and lives exactly as long
    // as the fixture.
    juce::AudioProcessorValueTreeState& tree = processor.getValueTreeState();
    // A separate folder for files that are written directly, outside the user preset folder.
    ScopedFolder scratch;
};

TEST_F (UserPresetFiles, SaveWritesTheDocumentUnderASafeNameAndKeepsTheGivenName)
{
    // Bookkeeping that lives on the live tree must not travel in a preset.
    tree.state.setProperty ("instanceSeed", "abc", nullptr);
    // These two children, along with the instanceSeed property, exist only on the live tree. The
    // checks below find no attributes and only PARAM children in the saved state, which shows that
    // the writer strips them from a copy.
    tree.state.appendChild (juce::ValueTree ("ZantorPreviousValues"), nullptr);
    tree.state.appendChild (juce::ValueTree ("Favourites"), nullptr);
    setPlain (tree, id::txDrive, 77.0f);

    // Both descriptive texts are left empty here. The empty creation text makes the writer stamp
    // the current time.
    const auto file = presets::savePreset ("Vocal: lead", "", tree, "");
    ASSERT_TRUE (file.existsAsFile());
    // The stem is sanitiseFilename of the name ("Vocal: lead" becomes "Vocal_ lead") plus the
    // preset extension. The name attribute checked below still keeps the colon.
    EXPECT_EQ (file, home.userPresets().getChildFile ("Vocal_ lead.zantorpreset"));

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "ZantorPreset");
    // The attribute order is part of the format: each position is checked by index, so reordering
    // the writer's attributes fails this test.
    ASSERT_EQ (xml->getNumAttributes(), 5);
    const char* order[] = { "version", "name", "author", "category", "created" };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (xml->getAttributeName (i), order[i]);
    EXPECT_EQ (xml->getStringAttribute ("version"), "1");
    EXPECT_EQ (xml->getStringAttribute ("name"), "Vocal: lead");
    EXPECT_EQ (xml->getStringAttribute ("author"), "");
    EXPECT_EQ (xml->getStringAttribute ("category"), "");
    // An empty creation text stands for now, in ISO 8601 with dividers and the UTC offset.
    const auto created = juce::Time::fromISO8601 (xml->getStringAttribute ("created"));
    // The two-minute tolerance allows for a slow run. The 'T' check requires a date-and-time text
    // rather than a bare date.
    EXPECT_LT (std::abs ((created - juce::Time::getCurrentTime()).inSeconds()), 120.0);
    EXPECT_TRUE (xml->getStringAttribute ("created").containsChar ('T'));

    // The document holds exactly one wrapper, and the wrapper holds exactly one element: the
    // parameter tree under its own type.
    ASSERT_EQ (xml->getNumChildElements(), 1);
    const auto* wrapper = xml->getChildByName ("ZantorState");
    ASSERT_NE (wrapper, nullptr);
    ASSERT_EQ (wrapper->getNumChildElements(), 1);
    const auto* state = wrapper->getFirstChildElement();
    EXPECT_EQ (state->getTagName(), "ZANTOR_STATE");
    EXPECT_EQ (state->getNumAttributes(), 0);

    juce::StringArray ids;
    for (const auto* child : state->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        ids.add (child->getStringAttribute ("id"));
    }
    // There are fourteen entries and none of them is for the oversampling factor, which stays out
    // of presets.
    EXPECT_EQ (ids.size(), 14);
    EXPECT_FALSE (ids.contains (id::oversampling));
    EXPECT_EQ (state->getChildByAttribute ("id", id::txDrive)->getDoubleAttribute ("value"), 77.0);

    // The live tree is left as it was.
    EXPECT_EQ (tree.state["instanceSeed"].toString(), "abc");
    // Only the saved copy was stripped: the live tree keeps its seed and its single oversampling
    // entry.
    EXPECT_EQ (countParamsAnywhere (tree.state, id::oversampling), 1);
}

// Saving under the same name resolves to the same path, so the second save overwrites the first
// instead of adding a file.
TEST_F (UserPresetFiles, SavingAgainReplacesTheFile)
{
    setPlain (tree, id::width, 10.0f);
    const auto first = presets::savePreset ("Same", "", tree, "");
    setPlain (tree, id::width, -20.0f);
    const auto second = presets::savePreset ("Same", "", tree, "");
    EXPECT_EQ (first, second);
    EXPECT_EQ (presets::listUserPresetFiles().size(), 1);

    setPlain (tree, id::width, 55.0f);
    // Width is moved to 55 before loading, so a load that changed nothing would be caught. Reading
    // -20 back shows that the file holds the second save.
    ASSERT_TRUE (presets::loadPreset (second, tree));
    EXPECT_FLOAT_EQ (plainValues (tree)[id::width], -20.0f);
}

// Every hostile name ends up as a file directly inside the user folder, so no separator, ".." or
// "~" takes effect. The name attribute still returns the exact text that was given.
TEST_F (UserPresetFiles, NamesWithSeparatorsAndControlCharactersStayInTheUserFolder)
{
    for (const auto* name : { "../../escape", "/abs/path", "..", "tab\there\x01", "C:\\x", "~", "~root", "~/x" })
    {
        const auto file = presets::savePreset (name, "", tree, "");
        ASSERT_TRUE (file.existsAsFile()) << name;
        EXPECT_EQ (file.getParentDirectory(), home.userPresets()) << name;
        EXPECT_EQ (presets::readPresetMetadata (file).name, juce::String (name));
    }
}

// On failure savePreset returns a default-constructed juce::File. writePresetXmlTo returns false
// rather than creating missing parent folders.
TEST_F (UserPresetFiles, SaveReportsAFolderThatCannotBeCreated)
{
    // "presets" is a file, so the user folder below it cannot exist.
    ASSERT_TRUE (writeText (home.home().getChildFile (".config/Zantor Vavozuz/presets"), "x"));
    EXPECT_EQ (presets::savePreset ("Nope", "", tree, ""), juce::File());

    const auto target = scratch / "no-such-dir/deeper/x.zantorpreset";
    EXPECT_FALSE (presets::writePresetXmlTo (target, "x", "", tree, "", ""));
}

// The writer takes file, name, category, tree, author and creation text in that order. A non-empty
// creation text is stored verbatim, and the version written is 1.
TEST_F (UserPresetFiles, WriterKeepsGivenDescriptiveTexts)
{
    const auto file = scratch / "d.zantorpreset";
    ASSERT_TRUE (presets::writePresetXmlTo (file, "Name", "Drums", tree, "Someone", "2024-05-06T07:08:09.010+02:00"));
    const auto meta = presets::readPresetMetadata (file);
    EXPECT_EQ (meta.name, "Name");
    EXPECT_EQ (meta.author, "Someone");
    EXPECT_EQ (meta.category, "Drums");
    EXPECT_EQ (meta.created, "2024-05-06T07:08:09.010+02:00");
    EXPECT_EQ (meta.version, 1);
}

//==============================================================================
TEST (UserPresetRoundTrip, EveryParameterComesBackAndTheOversamplingFactorStays)
{
    // The source processor lives in its own scope, so it is destroyed before the target is built.
    // The load therefore depends on nothing but the file.
    ScopedHome home;
    juce::File file;
    std::map<juce::String, float> saved;
    {
        ZantorProcessor source;
        changeEveryParameter (source.getValueTreeState());
        saved = plainValues (source.getValueTreeState());
        file = presets::savePreset ("Everything", "", source.getValueTreeState(), "");
        ASSERT_TRUE (file.existsAsFile());
    }

    ZantorProcessor target;
    // The target's factor is set to 1 so that it differs from the value changeEveryParameter gave
    // the source. Otherwise the "stays" check below could pass by coincidence.
    setPlain (target.getValueTreeState(), id::oversampling, 1.0f);
    const auto before = plainValues (target.getValueTreeState());
    ASSERT_TRUE (presets::loadPreset (file, target.getValueTreeState()));

    const auto after = plainValues (target.getValueTreeState());
    for (const auto& [paramId, value] : saved)
    {
        if (paramId == id::oversampling)
            EXPECT_EQ (after.at (paramId), before.at (paramId)) << "the oversampling factor moved";
        else
            EXPECT_FLOAT_EQ (after.at (paramId), value) << paramId;
        // This guards every row, the oversampling factor included: a parameter already holding the
        // saved value before the load would prove nothing.
        EXPECT_NE (before.at (paramId), value) << paramId << " was not changed by the test";
    }
    // Loading never renames the live state.
    EXPECT_EQ (target.getValueTreeState().state.getType().toString(), "ZANTOR_STATE");
}

//==============================================================================
class PresetLoading : public UserPresetFiles
{
protected:
    // Each call picks a new file name under scratch, so several files in one test never overwrite
    // each other. It uses EXPECT rather than ASSERT because gtest's ASSERT macros need a function
    // returning void.
    juce::File write (const juce::String& stateXml, const juce::String& rootAttributes = "version=\"1\" name=\"T\"")
    {
        const auto file = scratch.get().getNonexistentChildFile ("p", ".zantorpreset", false);
        EXPECT_TRUE (writeText (file, presetDocument (stateXml, rootAttributes)));
        return file;
    }
};

TEST_F (PresetLoading, APresetNeverMovesTheOversamplingFactor)
{
    // The present factor is 1, and each file below offers 3 or nothing.
    setPlain (tree, id::oversampling, 1.0f);

    // Held by the file (made by hand): overwritten with the present value.
    ASSERT_TRUE (presets::loadPreset (write ("<ZANTOR_STATE>" + paramXml (id::oversampling, "3")
                                             + paramXml (id::width, "12") + "</ZANTOR_STATE>"),
                                      tree));
    EXPECT_EQ (plainValues (tree)[id::oversampling], 1.0f);
    EXPECT_EQ (plainValues (tree)[id::width], 12.0f);

    // Hidden deeper, where the parameter tree does not read it but a saved project would carry it.
    ASSERT_TRUE (presets::loadPreset (write ("<ZANTOR_STATE><Group>" + paramXml (id::oversampling, "3")
                                             + "</Group></ZANTOR_STATE>"),
                                      tree));
    EXPECT_EQ (plainValues (tree)[id::oversampling], 1.0f);
    // After the load there is exactly one oversampling entry anywhere in the state, and it sits
    // directly under the root with the present value. The nested copy that a saved project would
    // have carried is gone.
    EXPECT_EQ (countParamsAnywhere (tree.state, id::oversampling), 1);
    ASSERT_TRUE (directParam (tree.state, id::oversampling).isValid());
    EXPECT_EQ ((double) directParam (tree.state, id::oversampling)["value"], 1.0);

    // Absent from the file: added with the present value.
    ASSERT_TRUE (presets::loadPreset (write ("<ZANTOR_STATE>" + paramXml (id::width, "3") + "</ZANTOR_STATE>"), tree));
    EXPECT_EQ (plainValues (tree)[id::oversampling], 1.0f);
    EXPECT_EQ (countParamsAnywhere (tree.state, id::oversampling), 1);
    EXPECT_EQ ((double) directParam (tree.state, id::oversampling)["value"], 1.0);
}

// A non-finite text loads as 0 and is then clamped into the parameter's range. The rows show the
// limits: width stays within -100 to 100, drive and age at least 0, circuit at most 3, and input
// gain at most 12. The text "1e999" overflows to infinity and so also lands on 0.
TEST_F (PresetLoading, NonFiniteValuesLoadAsZeroAndOutOfRangeValuesAreClamped)
{
    const struct
    {
        const char* param;
        const char* text;
        float expected;
    } cases[] = {
        { id::width, "inf", 0.0f },       { id::inputGain, "nan", 0.0f }, { id::outputGain, "-inf", 0.0f },
        { id::txDrive, "1e999", 0.0f },   { id::width, "500", 100.0f },   { id::width, "-1e30", -100.0f },
        { id::txDrive, "-5", 0.0f },      { id::circuit, "9", 3.0f },     { id::age, "-2", 0.0f },
        { id::inputGain, "12.5", 12.0f },
    };
    for (const auto& c : cases)
    {
        // Every parameter is moved before each row, so a value left over from an earlier row
        // cannot pass as the expected one.
        changeEveryParameter (tree);
        ASSERT_TRUE (
            presets::loadPreset (write ("<ZANTOR_STATE>" + paramXml (c.param, c.text) + "</ZANTOR_STATE>"), tree))
            << c.param << "=" << c.text;
        EXPECT_FLOAT_EQ (plainValues (tree)[c.param], c.expected) << c.param << "=" << c.text;
        // The stored tree value is clamped too, so the state and the parameter agree. A project
        // saved afterwards therefore carries no out-of-range text.
        const double inTree = directParam (tree.state, c.param)["value"];
        EXPECT_FLOAT_EQ ((float) inTree, c.expected) << "the tree keeps what the parameter cannot take";
    }

    // Any node with a non-finite "value", at any depth, becomes 0.
    juce::ValueTree deep ("A");
    juce::ValueTree child ("B");
    child.setProperty ("value", "inf", nullptr);
    child.setProperty ("other", "nan", nullptr);
    deep.appendChild (child, nullptr);
    presets::detail::sanitiseNonFiniteValues (deep);
    EXPECT_EQ ((double) deep.getChild (0)["value"], 0.0);
    EXPECT_EQ (deep.getChild (0)["other"].toString(), "nan");
}

// Whatever the file names its state element, the live tree and the XML from copyState keep the
// ZANTOR_STATE type.
TEST_F (PresetLoading, TheLiveTreeKeepsItsTypeWhateverTheFileCallsItsState)
{
    ASSERT_TRUE (
        presets::loadPreset (write ("<SOMETHING_ELSE>" + paramXml (id::width, "-33") + "</SOMETHING_ELSE>"), tree));
    EXPECT_EQ (tree.state.getType().toString(), "ZANTOR_STATE");
    EXPECT_EQ (plainValues (tree)[id::width], -33.0f);
    EXPECT_EQ (tree.copyState().createXml()->getTagName(), "ZANTOR_STATE");
}

TEST_F (PresetLoading, ALoadIsInsideTheDeadlineWindowAndLeavesTheTreeFlushed)
{
    // A valid two-parameter file, so the load succeeds and sets the deadline.
    const auto file =
        write ("<ZANTOR_STATE>" + paramXml (id::txDrive, "33") + paramXml (id::width, "-9") + "</ZANTOR_STATE>");
    const auto start = gui::steadyNowNs();
    ASSERT_TRUE (presets::loadPreset (file, tree));
    // The stored deadline lies at least 250 ms (250'000'000 ns) past a steady-clock time taken
    // before the call.
    EXPECT_GE (gui::presetLoadingDeadlineNs().load(), start + 250'000'000LL);

    // The tree already holds what the parameters hold: no delayed update is left to arrive later.
    for (const auto& [paramId, value] : plainValues (tree))
        EXPECT_FLOAT_EQ ((float) (double) directParam (tree.state, paramId)["value"], value) << paramId;
}

// A file that lists only some parameters, one twice and one without a value: the parameters it
// does not list take their defaults (as a state restore gives them), whatever was loaded before,
// and the tree holds one entry with a value for every parameter, so that a project saved
// afterwards restores the same values. Only the oversampling factor keeps its present value.
TEST_F (PresetLoading, APartialPresetGivesTheUnlistedParametersTheirDefaults)
{
    // The expected values start from a fresh processor's defaults. Width becomes -9 because the
    // later of the two duplicate entries wins over 5. The output-gain entry has no value, so it
    // takes the listed default.
    BareProcessor fresh;
    auto expected = plainValues (fresh.apvts);
    expected[id::width] = -9.0f;
    expected[id::outputGain] = gui::defaults::output_gain;

    const auto file = write ("<ZANTOR_STATE>" + paramXml (id::width, "5") + paramXml (id::width, "-9")
                             + "<PARAM id=\"output-gain\"/></ZANTOR_STATE>");
    // The first pass loads over changed values. The second pass loads over the result of the
    // first, which shows that loading the same file twice gives the same state.
    for (const bool changedBefore : { true, false })
    {
        SCOPED_TRACE (changedBefore ? "after other values" : "after the defaults");
        if (changedBefore)
            changeEveryParameter (tree);
        // The factor is read before each load because the load must leave it unchanged, whatever
        // the current value is.
        expected[id::oversampling] = plainValues (tree)[id::oversampling];

        ASSERT_TRUE (presets::loadPreset (file, tree));
        EXPECT_EQ (plainValues (tree), expected);
        for (const auto& [paramId, value] : expected)
        {
            EXPECT_EQ (countParamsAnywhere (tree.state, paramId), 1) << paramId;
            EXPECT_TRUE (directParam (tree.state, paramId).hasProperty ("value")) << paramId;
        }

        // Replacing a fresh processor's state with a copy of this tree stands in for restoring a
        // saved project. Matching values show that the load left a complete tree behind.
        BareProcessor reopened;
        reopened.apvts.replaceState (tree.copyState());
        EXPECT_EQ (plainValues (reopened.apvts), expected);
    }
}

TEST_F (PresetLoading, MetadataOfPresetsAndOfOtherFiles)
{
    // Every metadata attribute is read verbatim, and the version comes from the attribute when one
    // is present.
    const auto named =
        write ("<ZANTOR_STATE/>", "version=\"3\" name=\"Shown\" author=\"Au\" category=\"Cat\" created=\"C\"");
    auto meta = presets::readPresetMetadata (named);
    EXPECT_EQ (meta.name, "Shown");
    EXPECT_EQ (meta.author, "Au");
    EXPECT_EQ (meta.category, "Cat");
    EXPECT_EQ (meta.created, "C");
    EXPECT_EQ (meta.version, 3);

    // With no attributes, the name falls back to the file stem and the version to 1.
    const auto unnamed = scratch / "My Stem.zantorpreset";
    ASSERT_TRUE (writeText (unnamed, presetDocument ("<ZANTOR_STATE/>", "")));
    meta = presets::readPresetMetadata (unnamed);
    EXPECT_EQ (meta.name, "My Stem");
    EXPECT_EQ (meta.version, 1);

    // A document with any other root gives empty texts and version 1, and it does not load even
    // though it carries a state wrapper.
    const auto foreign = scratch / "foreign.zantorpreset";
    ASSERT_TRUE (
        writeText (foreign,
                   "<OtherRoot name=\"x\" version=\"7\"><ZantorState><ZANTOR_STATE/></ZantorState></OtherRoot>"));
    meta = presets::readPresetMetadata (foreign);
    EXPECT_TRUE (meta.name.isEmpty() && meta.author.isEmpty() && meta.category.isEmpty() && meta.created.isEmpty());
    EXPECT_EQ (meta.version, 1);
    EXPECT_FALSE (presets::loadPreset (foreign, tree));

    // A missing file gives empty metadata rather than failing.
    EXPECT_EQ (presets::readPresetMetadata (scratch / "missing.zantorpreset").name, "");
}

//==============================================================================
// Files that are not presets, or that try to be more than one, leave the tree and the deadline as
// they were, and return at once.
TEST_F (PresetLoading, HostileFilesChangeNothing)
{
    const auto secret = scratch / "secret.txt";
    ASSERT_TRUE (writeText (secret, "TOPSECRET"));
    const auto secretUrl = "file://" + secret.getFullPathName();

    // A hundred thousand unclosed openings, used for the deep-nesting case.
    const auto deep = juce::String::repeatedString ("<a>", 100000);

    juce::String manyElements;
    // Exactly the cap's worth of width entries. The root, wrapper and state openings around them
    // push the document past maxPresetElements.
    for (int i = 0; i < presets::maxPresetElements; ++i)
        manyElements << paramXml (id::width, "1");

    // A document with the right root but no parameter tree still has readable metadata.
    struct Case
    {
        const char* what;
        std::function<juce::File()> make;
        // False by default. Only the two cases that have the right root but no usable parameter
        // tree set it.
        bool hasMetadata = false;
    };
    const std::vector<Case> cases = {
        { "missing", [&] { return scratch / "nothing.zantorpreset"; } },
        { "empty file",
          [&]
          {
              auto f = scratch / "empty.zantorpreset";
              // Creates a file of zero length.
              f.create();
              return f;
          } },
        { "malformed XML",
          [&]
          {
              auto f = scratch / "bad.zantorpreset";
              writeText (f, "<ZantorPreset><ZantorState><ZANTOR_STATE>");
              return f;
          } },
        { "cut short",
          [&]
          {
              auto f = scratch / "short.zantorpreset";
              // Everything from the closing wrapper tag onward is cut off, leaving a document that
              // is never closed.
              writeText (f, presetDocument ("<ZANTOR_STATE>" + paramXml (id::width, "1") + "</ZANTOR_STATE>")
                                .upToLastOccurrenceOf ("</ZantorState>", false, false));
              return f;
          } },
        { "processing instruction before text",
          [&]
          {
              // The XML parser never returns from this one.
              return write ("<ZANTOR_STATE>" + paramXml (id::width, "1") + "<?pi x?>text</ZANTOR_STATE>");
          } },
        { "not XML",
          [&]
          {
              auto f = scratch / "text.zantorpreset";
              writeText (f, "hello world");
              return f;
          } },
        { "wrong root",
          [&]
          {
              auto f = scratch / "root.zantorpreset";
              writeText (f, "<Other><ZantorState><ZANTOR_STATE>" + paramXml (id::width, "1")
                                + "</ZANTOR_STATE></ZantorState></Other>");
              return f;
          } },
        { "no state wrapper",
          [&]
          {
              auto f = scratch / "nowrap.zantorpreset";
              writeText (f, "<ZantorPreset><ZANTOR_STATE/></ZantorPreset>");
              return f;
          },
          true },
        { "empty state wrapper",
          [&]
          {
              auto f = scratch / "nostate.zantorpreset";
              writeText (f, "<ZantorPreset><ZantorState/></ZantorPreset>");
              return f;
          },
          true },
        { "directory",
          [&]
          {
              auto f = scratch / "dir.zantorpreset";
              f.createDirectory();
              return f;
          } },
        { "FIFO",
          [&]
          {
              auto f = scratch / "fifo.zantorpreset";
              ::mkfifo (f.getFullPathName().toRawUTF8(), 0600);
              return f;
          } },
        { "link to a device",
          [&]
          {
              auto f = scratch / "zero.zantorpreset";
              // The link carries the preset extension but leads to a device that yields zero bytes
              // without end.
              juce::File ("/dev/zero").createSymbolicLink (f, true);
              return f;
          } },
        { "link to a random device",
          [&]
          {
              auto f = scratch / "rnd.zantorpreset";
              juce::File ("/dev/urandom").createSymbolicLink (f, true);
              return f;
          } },
        { "dangling link",
          [&]
          {
              auto f = scratch / "dangling.zantorpreset";
              (scratch / "gone").createSymbolicLink (f, true);
              return f;
          } },
        { "loop of links",
          [&]
          {
              auto f = scratch / "linkloop.zantorpreset";
              zantor::test::putInPlace (zantor::test::NotAFile::linkLoop, f);
              return f;
          } },
        { "50 MB file",
          [&]
          {
              auto f = scratch / "huge.zantorpreset";
              writeText (f, presetDocument ("<ZANTOR_STATE>" + paramXml (id::width, "1") + "</ZANTOR_STATE>"));
              // truncate extends the small valid document with zero bytes up to 50 MiB. The file
              // is then refused on its size, although its start is a proper preset.
              EXPECT_EQ (::truncate (f.getFullPathName().toRawUTF8(), 50 * 1024 * 1024), 0);
              return f;
          } },
        { "external entity",
          [&]
          {
              auto f = scratch / "xxe.zantorpreset";
              // Both entities name the secret file, by URL and by relative path. The case expects
              // empty metadata, so the entity text never reaches the name attribute and the
              // document is not read at all.
              writeText (f, "<?xml version=\"1.0\"?>\n<!DOCTYPE ZantorPreset [<!ENTITY xxe SYSTEM \"" + secretUrl
                                + "\">"
                                  "<!ENTITY local SYSTEM \"secret.txt\">]>\n"
                                  "<ZantorPreset name=\"&xxe;&local;\"><ZantorState><ZANTOR_STATE>"
                                + paramXml (id::width, "1") + "</ZANTOR_STATE></ZantorState></ZantorPreset>");
              return f;
          } },
        { "recursive entity",
          [&]
          {
              auto f = scratch / "loop.zantorpreset";
              // The entity refers to itself twice, so expanding it would never end.
              writeText (f, "<!DOCTYPE ZantorPreset [<!ENTITY a \"&a;&a;\">]><ZantorPreset "
                            "name=\"&a;\"><ZantorState><ZANTOR_STATE/>"
                            "</ZantorState></ZantorPreset>");
              return f;
          } },
        { "deep nesting",
          [&]
          {
              auto f = scratch / "deep.zantorpreset";
              writeText (f, "<ZantorPreset>" + deep);
              return f;
          } },
        { "too many elements", [&] { return write ("<ZANTOR_STATE>" + manyElements + "</ZANTOR_STATE>"); } },
        { "binary attribute declaring two gigabytes",
          [&] {
              // The attribute's text declares a size of 2,000,000,000 bytes with no data behind
              // it.
              return write ("<ZANTOR_STATE base64:x=\"2000000000.\">" + paramXml (id::width, "1") + "</ZANTOR_STATE>");
          } },
        { "invalid UTF-8",
          [&]
          {
              auto f = scratch / "utf.zantorpreset";
              auto text = presetDocument ("<ZANTOR_STATE>" + paramXml (id::width, "1") + "</ZANTOR_STATE>");
              juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
              // Three bytes appended after the document, which the case treats as invalid UTF-8.
              bytes.append ("\xf0\x28\x8c", 3);
              f.replaceWithData (bytes.getData(), bytes.getSize());
              return f;
          } },
        { "NUL byte",
          [&]
          {
              auto f = scratch / "nul.zantorpreset";
              auto text = presetDocument ("<ZANTOR_STATE>" + paramXml (id::width, "1") + "</ZANTOR_STATE>");
              juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
              // The byte at offset 40, inside the document, is replaced by a zero byte.
              bytes[40] = 0;
              f.replaceWithData (bytes.getData(), bytes.getSize());
              return f;
          } },
    };

    // The tree is moved away from its defaults before any case runs. Its XML text is captured once
    // and serves as the reference for every case.
    changeEveryParameter (tree);
    const auto stateBefore = tree.copyState().toXmlString();
    for (const auto& c : cases)
    {
        const auto file = c.make();
        // The deadline is read just before each load, so every case is compared with its own
        // starting value.
        const auto deadlineBefore = gui::presetLoadingDeadlineNs().load();
        EXPECT_FALSE (presets::loadPreset (file, tree)) << c.what;
        EXPECT_EQ (tree.copyState().toXmlString(), stateBefore) << c.what;
        EXPECT_EQ (gui::presetLoadingDeadlineNs().load(), deadlineBefore) << c.what;

        const auto meta = presets::readPresetMetadata (file);
        // For most cases the name must be empty. Only the two rightly rooted cases still give a
        // name, since write() supplies name="T".
        EXPECT_EQ (meta.name.isEmpty(), ! c.hasMetadata) << c.what << ": " << meta.name;
        EXPECT_EQ (meta.version, 1) << c.what;
    }
}

TEST_F (PresetLoading, DocumentsAtTheStructuralLimitsStillLoad)
{
    // A UTF-8 byte-order mark, a comment and a CDATA section are fine, and so is the largest allowed
    // number of elements (every '<' that opens something counts, the declaration included).
    const int fixedOpens = 9;
    juce::String params;
    for (int i = 0; i < presets::maxPresetElements - fixedOpens; ++i)
        params << paramXml (id::width, "4");
    const auto text = presetDocument ("<!-- made by hand --><ZANTOR_STATE>" + params + paramXml (id::txDrive, "21")
                                      + "<Note><![CDATA[ <x> ]]></Note>" + "</ZANTOR_STATE>");
    const auto file = scratch / "limits.zantorpreset";
    // The bytes start with a UTF-8 byte-order mark, followed by the text.
    juce::MemoryBlock bytes ("\xef\xbb\xbf", 3);
    bytes.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    ASSERT_TRUE (presets::loadPreset (file, tree));
    EXPECT_EQ (plainValues (tree)[id::width], 4.0f);
    EXPECT_EQ (plainValues (tree)[id::txDrive], 21.0f);

    // Exactly at the size cap still loads; one byte more does not.
    const auto padded = scratch / "padded.zantorpreset";
    auto doc = presetDocument ("<ZANTOR_STATE>" + paramXml (id::width, "-8") + "</ZANTOR_STATE>");
    // Spaces are one byte each in UTF-8, so padding by the byte difference makes the file exactly
    // maxPresetFileBytes long.
    doc << juce::String::repeatedString (" ", (int) (presets::maxPresetFileBytes - doc.getNumBytesAsUTF8()));
    // Written without Unicode header bytes, so the size on disk matches the counted bytes.
    ASSERT_TRUE (padded.replaceWithText (doc, false, false, nullptr));
    ASSERT_EQ (padded.getSize(), presets::maxPresetFileBytes);
    ASSERT_TRUE (presets::loadPreset (padded, tree));
    EXPECT_EQ (plainValues (tree)[id::width], -8.0f);

    // One more space puts the file one byte over the cap.
    doc << " ";
    ASSERT_TRUE (padded.replaceWithText (doc, false, false, nullptr));
    EXPECT_FALSE (presets::loadPreset (padded, tree));
}

// Whatever a preset holds goes into the parameter tree and from there into the host's state chunk,
// a favourite keeping a copy one level further down. A document nested as deep as that allows
// loads, and the project saved after it restores; one level more is refused, so no preset can make
// a saved project unreadable.
TEST (PresetNesting, APresetLoadsOnlyWhenAProjectSavedAfterItStillRestores)
{
    ScopedHome home;
    ScopedFolder scratch;
    const auto nested = [] (int levels)
    {
        // ZantorPreset, ZantorState, the parameter tree, then levels of nested elements.
        return presetDocument ("<ZANTOR_STATE>" + paramXml (id::width, "37")
                               + juce::String::repeatedString ("<Nest>", levels)
                               + juce::String::repeatedString ("</Nest>", levels) + "</ZANTOR_STATE>");
    };
    // The root, wrapper and parameter tree take three levels, so the deepest case brings the total
    // depth exactly to maxPresetNesting.
    const int deepest = presets::maxPresetNesting - 3;

    for (const int levels : { deepest, deepest + 1 })
    {
        SCOPED_TRACE (levels);
        const auto file = scratch.get().getChildFile ("deep" + juce::String (levels) + ".zantorpreset");
        ASSERT_TRUE (writeText (file, nested (levels)));
        ZantorProcessor source;
        const bool loaded = presets::loadPreset (file, source.getValueTreeState());
        // Of the two depths, only the one at the limit loads.
        EXPECT_EQ (loaded, levels == deepest);
        if (! loaded)
            continue;

        // Kept as a favourite as well: the deepest the chunk gets.
        juce::ValueTree slot ("Slot");
        slot.setProperty ("index", 1, nullptr);
        slot.setProperty ("occupied", 1, nullptr);
        slot.appendChild (source.getValueTreeState().copyState(), nullptr);
        juce::ValueTree favourites ("Favourites");
        favourites.appendChild (slot, nullptr);
        source.getValueTreeState().state.appendChild (favourites, nullptr);
        juce::MemoryBlock chunk;
        // The chunk is written with the copy inside, then restored into a new processor. The
        // restored width shows that the extra nesting did not make the chunk unreadable.
        source.getStateInformation (chunk);

        ZantorProcessor target;
        target.setStateInformation (chunk.getData(), (int) chunk.getSize());
        EXPECT_EQ (plainValues (target.getValueTreeState())[id::width], 37.0f) << "the saved project did not restore";
    }
}

//==============================================================================
TEST_F (UserPresetFiles, ListingIsSortedByStemIgnoringCaseAndSkipsWhatIsNoPreset)
{
    const auto folder = scratch.get();
    // Only names ending in .zantorpreset are candidates, so notes.txt and the .bak file are never
    // listed.
    for (const auto* rel :
         { "b.zantorpreset", "A.zantorpreset", "sub/c.zantorpreset", "notes.txt", "d.zantorpreset.bak" })
        ASSERT_TRUE (writeText (folder.getChildFile (rel), "x"));
    // The FIFO and the link to /dev/null carry the right extension but are not regular files, and
    // the listing skips both.
    ASSERT_EQ (::mkfifo (folder.getChildFile ("fifo.zantorpreset").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (juce::File ("/dev/null").createSymbolicLink (folder.getChildFile ("null.zantorpreset"), true));
    // A link back up the tree: followed links must not loop.
    ASSERT_TRUE (folder.createSymbolicLink (folder.getChildFile ("sub/loop"), true));

    juce::StringArray stems;
    for (const auto& f : presets::listPresetFilesIn (folder))
        stems.add (f.getFileNameWithoutExtension());
    // The order ignores case, so "A" comes before "b". c is found in the subfolder, and it appears
    // only once even though the loop link leads back to the folder.
    EXPECT_EQ (stems.joinIntoString (","), "A,b,c");

    // A missing folder and a path that is a plain file both give an empty list.
    EXPECT_TRUE (presets::listPresetFilesIn (folder.getChildFile ("missing")).isEmpty());
    EXPECT_TRUE (presets::listPresetFilesIn (folder.getChildFile ("notes.txt")).isEmpty());
}

TEST_F (UserPresetFiles, UserListingReadsTheUserFolderAndSurvivesALinkLoop)
{
    // The scoped home starts with no user presets.
    EXPECT_TRUE (presets::listUserPresetFiles().isEmpty());
    presets::savePreset ("zeta", "", tree, "");
    presets::savePreset ("Alpha", "", tree, "");
    const auto user = home.userPresets();
    ASSERT_TRUE (user.createSymbolicLink (user.getChildFile ("loop"), true));
    // loop points to the user folder and loop2 points to loop, so there are two ways back into the
    // same folder.
    ASSERT_TRUE (user.getChildFile ("loop").createSymbolicLink (user.getChildFile ("loop2"), true));

    juce::StringArray stems;
    for (const auto& f : presets::listUserPresetFiles())
        stems.add (f.getFileNameWithoutExtension());
    // Each saved preset appears once, in case-insensitive order.
    EXPECT_EQ (stems.joinIntoString (","), "Alpha,zeta");
}

//==============================================================================
// The user preset "Default" at the start of an instance.
class DefaultPresetAtStart : public ::testing::Test
{
protected:
    // The switch is set before each test body and cleared after it. The last test shows that
    // without it a new processor reads no Default preset.
    void SetUp() override { ::setenv ("ZANTOR_FORCE_DEFAULT_PRESET", "1", 1); }
    void TearDown() override { ::unsetenv ("ZANTOR_FORCE_DEFAULT_PRESET"); }

    // The values of a newly built BareProcessor, built anew on each call.
    std::map<juce::String, float> defaults()
    {
        BareProcessor fresh;
        return plainValues (fresh.apvts);
    }

    // As a member, it is constructed before SetUp runs, so the home is in place before the switch
    // is set or any processor is built.
    ScopedHome home;
};

TEST_F (DefaultPresetAtStart, AUserDefaultPresetGivesTheStartingValues)
{
    std::map<juce::String, float> saved;
    {
        BareProcessor source;
        changeEveryParameter (source.getValueTreeState());
        saved = plainValues (source.getValueTreeState());
        ASSERT_TRUE (presets::savePreset ("Default", "", source.getValueTreeState(), "").existsAsFile());
    }

    // A new instance starts from the saved Default preset for every parameter except the
    // oversampling factor, which keeps its default.
    ZantorProcessor instance;
    const auto values = plainValues (instance.getValueTreeState());
    for (const auto& [paramId, value] : saved)
    {
        if (paramId == id::oversampling)
            EXPECT_EQ (values.at (paramId), defaults().at (paramId));
        else
            EXPECT_FLOAT_EQ (values.at (paramId), value) << paramId;
    }
}

TEST_F (DefaultPresetAtStart, ADirectoryOrABrokenFileLeavesTheDefaults)
{
    const auto file = home.userPresets().getChildFile ("Default.zantorpreset");
    // Four unusable forms of Default.zantorpreset: a directory, XML that is never closed, a FIFO,
    // and a link to a device.
    const std::function<void()> makers[] = {
        [&] { file.createDirectory(); },
        [&] { writeText (file, "<ZantorPreset><ZantorState><ZANTOR_STATE>"); },
        [&] { ::mkfifo (file.getFullPathName().toRawUTF8(), 0600); },
        [&]
        {
            // Makes sure the preset folder exists before the link is placed in it.
            file.getParentDirectory().createDirectory();
            juce::File ("/dev/zero").createSymbolicLink (file, true);
        },
    };
    for (const auto& make : makers)
    {
        // deleteRecursively removes only the Default entry left by the previous maker. The folder
        // made by the first maker stays, and the FIFO maker relies on it.
        file.deleteRecursively();
        make();
        ZantorProcessor instance;
        EXPECT_EQ (plainValues (instance.getValueTreeState()), defaults());
        // Even when startup loading fails, the state keeps its type and every value stays at its
        // default.
        EXPECT_EQ (instance.getValueTreeState().state.getType().toString(), "ZANTOR_STATE");
    }
}

TEST_F (DefaultPresetAtStart, WithoutAWrapperOrTheSwitchNoPresetIsRead)
{
    ::unsetenv ("ZANTOR_FORCE_DEFAULT_PRESET");
    {
        BareProcessor source;
        changeEveryParameter (source.getValueTreeState());
        ASSERT_TRUE (presets::savePreset ("Default", "", source.getValueTreeState(), "").existsAsFile());
    }
    ZantorProcessor instance;
    EXPECT_EQ (plainValues (instance.getValueTreeState()), defaults());
}

//==============================================================================
// A preset load reaches the audio path only through the parameters: the next block after a load
// allocates nothing and takes no lock.
TEST (PresetLoadAndAudio, TheBlockAfterALoadIsRealtimeSafe)
{
    ScopedHome home;
    ZantorProcessor processor;
    // The processor is prepared at 48 kHz with 256-sample blocks, and one block runs before the
    // load. The blocks checked afterwards are therefore not the first ones after prepareToPlay.
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    buffer.clear();
    processor.processBlock (buffer, midi);

    BareProcessor source;
    changeEveryParameter (source.getValueTreeState());
    // The file is saved from a separate processor with every parameter changed, so the load really
    // moves the audio processor's parameters.
    const auto file = presets::savePreset ("Changed", "", source.getValueTreeState(), "");
    ASSERT_TRUE (presets::loadPreset (file, processor.getValueTreeState()));

    // Four blocks after the load are each checked. The buffer is refilled every time because
    // processBlock works on it in place.
    for (int i = 0; i < 4; ++i)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < buffer.getNumSamples(); ++n)
                buffer.setSample (ch, n, 0.1f * std::sin (0.05f * (float) n));
        EXPECT_REALTIME_SAFE (processor.processBlock (buffer, midi));
    }
    // Releases what prepareToPlay set up, before the processor goes out of scope.
    processor.releaseResources();
}
} // namespace
