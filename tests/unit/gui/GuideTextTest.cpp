// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "core/Paths.h"
#include "gui/ZantorGuidePopup.h"
#include "support/TempHome.h"

#include <vector>
#include "BuildPaths.h"

// The guide file's mark-up, the built-in message when there is no file, and the shipped guide.
namespace
{
using zantor::gui::ZantorGuidePopup;

const juce::String kRule = juce::String::repeatedString (juce::String::charToString ((juce::juce_wchar) 0x2500), 40);
const juce::String kEmDash = juce::String::charToString ((juce::juce_wchar) 0x2014);

// One line of a guide file: as written, as shown, and the button it makes (nullptr: none).
struct LineCase
{
    juce::String written;
    juce::String shown;
    const char* button;
};

std::vector<LineCase> lineTable()
{
    const auto underscores = [] (int n) { return juce::String::repeatedString ("_", n); };
    return {
        { "# Zantor Vavozuz", "Zantor Vavozuz", nullptr },
        { "", "", nullptr },
        { "Plain text with **bold** words and a lone ** marker", "Plain text with bold words and a lone  marker",
          nullptr },
        { juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f"
                                  "e, na\xc3\xafve caf\xc3\xa9"),
          juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f"
                                  "e, na\xc3\xafve caf\xc3\xa9"),
          nullptr },
        { "## Getting started", "Getting started", "Getting started" },
        { "### A sub-heading", "A sub-heading", nullptr },
        { "#### Four hashes stay", "#### Four hashes stay", nullptr },
        { "##No space is no heading", "##No space is no heading", nullptr },
        { "  ---  ", kRule, nullptr },
        { "---", kRule, nullptr },
        { "----", "----", nullptr },
        { underscores (24), kRule, nullptr },
        { underscores (23), underscores (23), nullptr },
        { underscores (25), underscores (25), nullptr },
        { "## **Bold** heading (with a note)", "Bold heading (with a note)", "**Bold** heading" },
        { "## Circuit " + kEmDash + " four personalities (SLL and more)",
          "Circuit " + kEmDash + " four personalities (SLL and more)", "Circuit" },
        { "## Paren first (x) " + kEmDash + " dash", "Paren first (x) " + kEmDash + " dash", "Paren first" },
        { "***", "*", nullptr },
        { "##  Padded title   ", " Padded title   ", "Padded title" },
        { "## ### Hashes after the marker", "### Hashes after the marker", "### Hashes after the marker" },
        { "# ## Not a section", "## Not a section", nullptr },
        { "## ", "", "" },
        { "## (only a note)", "(only a note)", "" },
        { "## ---", kRule, "---" },
        { "### ---", kRule, nullptr },
        { "**## Bold first**", "## Bold first", nullptr },
        { "## A**B**C", "ABC", "A**B**C" },
        { "#", "#", nullptr },
        { " ## Indented marker", " ## Indented marker", nullptr },
        { juce::String::fromUTF8 ("## \xf0\x9f\x8e\x9b Mixer \xe2\x80\x94 outside the basic plane"),
          juce::String::fromUTF8 ("\xf0\x9f\x8e\x9b Mixer \xe2\x80\x94 outside the basic plane"),
          "\xf0\x9f\x8e\x9b Mixer" },
        { "Last words", "Last words", nullptr },
    };
}

// Joins the written lines with a line break; the processed text always uses line feeds.
juce::String joinWritten (const std::vector<LineCase>& lines, const juce::String& lineBreak)
{
    juce::StringArray written;
    for (const auto& l : lines)
        written.add (l.written);
    return written.joinIntoString (lineBreak);
}

// The text and sections a guide of these lines gives, computed from the table alone.
ZantorGuidePopup::ProcessedText expectedFor (const std::vector<LineCase>& lines)
{
    ZantorGuidePopup::ProcessedText expected;
    juce::StringArray shownLines;
    int offset = 0;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (lines[i].button != nullptr)
            expected.sections.push_back ({ juce::String::fromUTF8 (lines[i].button), (int) i, offset });
        shownLines.add (lines[i].shown);
        offset += lines[i].shown.length() + 1;
    }
    expected.text = shownLines.joinIntoString ("\n");
    return expected;
}

void expectSameSections (const std::vector<ZantorGuidePopup::Section>& actual,
                         const std::vector<ZantorGuidePopup::Section>& expected)
{
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t j = 0; j < expected.size(); ++j)
    {
        if (actual[j].title == expected[j].title && actual[j].lineIndex == expected[j].lineIndex
            && actual[j].charOffset == expected[j].charOffset)
            continue;
        ADD_FAILURE() << "section " << j << ": \"" << actual[j].title << "\" at line " << actual[j].lineIndex
                      << ", offset " << actual[j].charOffset << "; expected \"" << expected[j].title << "\" at line "
                      << expected[j].lineIndex << ", offset " << expected[j].charOffset;
        return;
    }
}

TEST (GuideText, MarkupRulesForEveryLineBreak)
{
    const auto table = lineTable();
    const auto expected = expectedFor (table);

    for (const juce::String lineBreak : { "\n", "\r\n", "\r" })
    {
        SCOPED_TRACE (lineBreak == "\n" ? "LF" : lineBreak == "\r\n" ? "CRLF" : "CR");
        const auto processed = ZantorGuidePopup::processGuideText (joinWritten (table, lineBreak));

        EXPECT_EQ (processed.text, expected.text);
        expectSameSections (processed.sections, expected.sections);
        for (const auto& section : processed.sections)
        {
            // The offset counts characters of the shown text, so it lands on the heading's line.
            EXPECT_TRUE (
                processed.text.substring (section.charOffset).startsWith (table[(size_t) section.lineIndex].shown))
                << section.title;
        }
    }
}

// A long guide: the table's lines over and over, each copy's lines ending in another of the
// three line breaks, about 24000 sections in all. Every heading still makes its section, at its
// own line and offset, and the text is the shown lines joined.
TEST (GuideText, ManySectionsParseToTheirSections)
{
    const auto table = lineTable();
    constexpr int copies = 2200;
    const juce::String breaks[] = { "\n", "\r\n", "\r" };

    std::vector<LineCase> lines;
    juce::StringArray copiesWritten;
    for (int c = 0; c < copies; ++c)
    {
        copiesWritten.add (joinWritten (table, breaks[c % 3]) + (c < copies - 1 ? breaks[c % 3] : juce::String()));
        lines.insert (lines.end(), table.begin(), table.end());
    }
    const auto expected = expectedFor (lines);
    ASSERT_GT (expected.sections.size(), 20000u);

    const auto processed = ZantorGuidePopup::processGuideText (copiesWritten.joinIntoString ({}));
    EXPECT_TRUE (processed.text == expected.text);
    expectSameSections (processed.sections, expected.sections);
}

TEST (GuideText, LineSplittingAtTheEnds)
{
    struct Case
    {
        const char* raw;
        const char* text;
        int sections;
        int lastLineIndex; // of the last section, -1 when none
    };
    const Case cases[] = {
        { "", "", 0, -1 },         // an empty text has no lines
        { "\n", "\n", 0, -1 },     // two empty lines
        { "## A\n", "A\n", 1, 0 }, // the text after the last break is a line
        { "## A\r\n\r\n## B", "A\n\nB", 2, 2 },
        { "## A\r\r## B\n", "A\n\nB\n", 2, 2 },
        { "\r\n\r\n## C\r\n", "\n\nC\n", 1, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.raw).replace ("\r", "\\r").replace ("\n", "\\n"));
        const auto processed = ZantorGuidePopup::processGuideText (c.raw);
        EXPECT_EQ (processed.text, juce::String (c.text));
        ASSERT_EQ ((int) processed.sections.size(), c.sections);
        if (c.sections > 0)
        {
            EXPECT_EQ (processed.sections.back().lineIndex, c.lastLineIndex);
        }
    }
}

// The built-in message stands in for a missing file, a missing configs folder and a folder
// in the file's place.
TEST (GuideText, MissingFileGivesTheBuiltInMessage)
{
    if (zantor::paths::getBundleResourcesDirectory().getChildFile ("configs").isDirectory())
        GTEST_SKIP() << "the test binary sits next to a bundle configs folder; the fallback cannot be isolated";

    const juce::String message ("Zantor Vavozuz guide text file not found.\nExpected location: configs/guide_text.txt");

    enum class Setup
    {
        noConfigs,
        emptyConfigs,
        folderInPlace,
        realFile
    };
    for (auto setup : { Setup::noConfigs, Setup::emptyConfigs, Setup::folderInPlace, Setup::realFile })
    {
        SCOPED_TRACE ((int) setup);
        zantor::test::TempHome home;
        const auto configs = home.appData().getChildFile ("configs");
        if (setup != Setup::noConfigs)
            configs.createDirectory();
        if (setup == Setup::folderInPlace)
            configs.getChildFile ("guide_text.txt").createDirectory();
        if (setup == Setup::realFile)
            configs.getChildFile ("guide_text.txt").replaceWithText ("## Only\r\nline");

        const auto text = ZantorGuidePopup::readGuideFile();
        if (setup == Setup::realFile)
        {
            EXPECT_EQ (text, "## Only\r\nline");
            continue;
        }
        EXPECT_EQ (text, message);

        // The window shows the two lines and an empty navigation strip 34 high.
        ZantorGuidePopup popup;
        EXPECT_TRUE (popup.getSections().empty());
        EXPECT_EQ (popup.getNavBar()->getRequiredHeight (500), 34);
        EXPECT_EQ (popup.getPendingText(), message);
    }
}

// The guide that ships in the bundle's configs folder.
TEST (GuideText, ShippedGuideParsesIntoItsSections)
{
    const auto file = juce::File (ZANTOR_SOURCE_DIR).getChildFile ("resources/configs/guide_text.txt");
    ASSERT_TRUE (file.existsAsFile());
    const auto raw = file.loadFileAsString();
    const auto processed = ZantorGuidePopup::processGuideText (raw);

    juce::StringArray rawLines;
    rawLines.addLines (raw);
    juce::StringArray shownLines;
    shownLines.addLines (processed.text);

    // Every "## " line makes a section, in order, with a short title of its own.
    int headings = 0;
    for (const auto& line : rawLines)
        if (line.startsWith ("## ") && ! line.startsWith ("### "))
            ++headings;
    ASSERT_EQ ((int) processed.sections.size(), headings);
    ASSERT_GE (headings, 8);

    juce::StringArray titles;
    for (const auto& s : processed.sections)
    {
        SCOPED_TRACE (s.title);
        EXPECT_TRUE (s.title.isNotEmpty());
        EXPECT_LE (s.title.length(), 24) << "a section button's title stays short";
        EXPECT_FALSE (titles.contains (s.title)) << "two sections share a title";
        titles.add (s.title);
        EXPECT_TRUE (processed.text.substring (s.charOffset).startsWith (shownLines[s.lineIndex]));
        EXPECT_TRUE (shownLines[s.lineIndex].startsWith (s.title));
    }

    // No mark-up is left in what the reader sees.
    EXPECT_FALSE (processed.text.contains ("**"));
    for (const auto& line : shownLines)
        EXPECT_FALSE (line.startsWith ("# ") || line.startsWith ("## ") || line.startsWith ("### ")) << line;
    EXPECT_TRUE (shownLines.contains (kRule));

    // It describes every control and choice of the plug-in.
    for (const char* word :
         { "SLL",      "Nevy", "Amok", "APY",        "M1166",       "C9049", "K1166", "L1544",      "A2503",
           "TrueRail", "2x",   "4x",   "8x",         "16x",         "NOISE", "MAINS", "DEVICE AGE", "PRESETS",
           "nevy",     "amok", "VU",   "Input Gain", "Output Gain", "Drive", "Width" })
        EXPECT_TRUE (processed.text.contains (word)) << word;
}
} // namespace
