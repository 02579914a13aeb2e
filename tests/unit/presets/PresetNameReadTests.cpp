// SPDX-License-Identifier: GPL-3.0-or-later
// The name a preset shows, read from the start of its file, against the full reader: the same name
// for every file the full reader accepts, cut at a character boundary past its bound, and never
// more than the start of the file read.
#include "presets/PresetNameRead.h"

#include "PresetTestSupport.h"
#include "presets/UserPresetFiles.h"
#include "presets/UserPresetIO.h"
#include "support/HostileFiles.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
using namespace zantor;
using namespace zantor::presettest;

juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

// The name as the full reader gives it: the "name" of readPresetMetadata, or the file name
// without its extension when that is empty.
juce::String fullReadName (const juce::File& file)
{
    const auto name = presets::readPresetMetadata (file).name;
    return name.isNotEmpty() ? name : file.getFileNameWithoutExtension();
}

class PresetNameRead : public ::testing::Test
{
protected:
    ScopedFolder scratch;
    BareProcessor processor;
    juce::AudioProcessorValueTreeState& tree = processor.getValueTreeState();

    juce::File written (const juce::String& name, const char* stem = "written")
    {
        const auto file = scratch.get().getChildFile (juce::String (stem) + presets::presetFileExtension);
        EXPECT_TRUE (presets::writePresetXmlTo (file, name, "Cat", tree, "Au", {}));
        return file;
    }

    juce::File withBytes (const juce::MemoryBlock& bytes, const char* stem = "bytes")
    {
        const auto file = scratch.get().getChildFile (juce::String (stem) + presets::presetFileExtension);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }

    juce::File withText (const juce::String& text, const char* stem = "text")
    {
        const auto file = scratch.get().getChildFile (juce::String (stem) + presets::presetFileExtension);
        EXPECT_TRUE (file.replaceWithText (text, false, false, "\n"));
        return file;
    }
};

//==============================================================================
// Files of the project's own writer: the name read from the start is the name the full reader
// gives, whatever characters it holds (the writer turns every character outside ASCII and every
// control character into a numeric reference).
TEST_F (PresetNameRead, WrittenPresetsShowTheNameTheFullReaderGives)
{
    const juce::String names[] = {
        "Warm Bus",
        "",
        "   padded   ",
        "a & b < c > d \" e ' f",
        "&amp; as typed",
        "tab\there, line\nbreak, return\rthere",
        utf8 ("Caf\xc3\xa9 \xe5\xa3\xb0\xe3\x81\xae\xe8\x89\xb2 \xf0\x9f\x8e\xb8 \xd0\x96"),
        utf8 ("\xef\xbb\xbf starts with a byte-order mark character"),
        repeated ("x", presets::maxShownPresetNameBytes),
        repeated ("\"", presets::maxShownPresetNameBytes),                   // six bytes written per byte
        repeated ("\xf4\x8f\xbf\xbf", presets::maxShownPresetNameBytes / 4), // U+10FFFF, the longest reference
        repeated ("\xe8\xaa\x9e", presets::maxShownPresetNameBytes / 3),
    };
    for (const auto& name : names)
    {
        SCOPED_TRACE (name.substring (0, 40) + " (" + juce::String ((int) name.getNumBytesAsUTF8()) + " bytes)");
        const auto file = written (name);
        const auto peeked = presets::peekPresetName (file);
        EXPECT_TRUE (peeked.isPreset);
        EXPECT_FALSE (peeked.shortened);
        EXPECT_EQ (peeked.name, presets::readPresetMetadata (file).name);
        EXPECT_EQ (peeked.name, name);
        EXPECT_EQ (presets::displayedPresetName (file), fullReadName (file));
    }
}

// Many names of random characters, holding the two readers together.
TEST_F (PresetNameRead, RandomNamesReadAsTheFullReaderReadsThem)
{
    std::mt19937 random (37);
    const juce::juce_wchar pool[] = { 'a',  'Z',   '0',    ' ',    '&',    '<',     '>',     '"',
                                      '\'', ';',   '#',    '\t',   '\n',   '\r',    0x1,     0x7f,
                                      0xe9, 0x416, 0x8a9e, 0xfeff, 0xfffd, 0x1f3b8, 0x10ffff };
    for (int n = 0; n < 300; ++n)
    {
        juce::String name;
        const int length = (int) (random() % 200);
        for (int i = 0; i < length; ++i)
            name += pool[random() % std::size (pool)];
        const auto file = written (name);
        ASSERT_EQ (presets::peekPresetName (file).name, presets::readPresetMetadata (file).name) << "name " << n;
    }
}

//==============================================================================
// Documents the writer does not make but the full reader accepts, and documents it refuses within
// their first bytes: each shows what the full reader shows.
TEST_F (PresetNameRead, HandWrittenDocumentsShowWhatTheFullReaderShows)
{
    const auto body = juce::String ("<ZantorState><ZANTOR_STATE/></ZantorState></ZantorPreset>\n");
    const auto decl = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    const struct
    {
        const char* what;
        juce::String text;
        juce::String shown;
    } cases[] = {
        { "the name last",
          decl + "<ZantorPreset version=\"1\" author=\"A\" category=\"C\" created=\"x\" name=\"Last\">" + body,
          "Last" },
        { "single quotes", decl + "<ZantorPreset version='1' name='Single \"q\"'>" + body, "Single \"q\"" },
        { "no declaration", "<ZantorPreset name=\"Bare\">" + body, "Bare" },
        { "comments and blanks before the root",
          decl + "<!-- a comment -->\n\n  <!-- another -->\n<ZantorPreset name=\"After comments\">" + body,
          "After comments" },
        { "attributes over several lines", decl + "<ZantorPreset\n   version = \"1\"\n\tname\n=\n'Spread'  >" + body,
          "Spread" },
        { "references in any letter case, decimal and hex with zeros",
          decl + "<ZantorPreset name=\"&AMP;&Lt;&#000065;&#x0042;&#X63;&#233;&#x1F3B8;\">" + body,
          utf8 ("&<ABc\xc3\xa9\xf0\x9f\x8e\xb8") },
        { "the first of two names", decl + "<ZantorPreset name=\"First\" name=\"Second\">" + body, "First" },
        { "an empty root element", decl + "<ZantorPreset name=\"Empty\"/>\n", "Empty" },
        { "no name", decl + "<ZantorPreset version=\"1\">" + body, "text" },
        { "an empty name", decl + "<ZantorPreset name=\"\">" + body, "text" },
        { "an unquoted value before the name ends the attributes",
          decl + "<ZantorPreset version=1 name=\"Hidden\">" + body, "text" },
        { "a name in a child only", decl + "<ZantorPreset><name name=\"Child\"/></ZantorPreset>", "text" },
        // Refused by the full reader within the first bytes.
        { "another root", decl + "<OtherRoot name=\"Other\"><ZantorState/></OtherRoot>", "text" },
        { "a document type", decl + "<!DOCTYPE x>\n<ZantorPreset name=\"Typed\">" + body, "text" },
        { "an unknown entity in the name", decl + "<ZantorPreset name=\"a &nbsp; b\">" + body, "text" },
        { "an entity without its semicolon", decl + "<ZantorPreset name=\"a &#65 b\">" + body, "text" },
        { "a processing instruction after the start", "\n" + decl + "<ZantorPreset name=\"Late\">" + body, "text" },
        { "no equals sign", decl + "<ZantorPreset version \"1\" name=\"NoEquals\">" + body, "text" },
        { "an illegal character in the tag", decl + "<ZantorPreset name=\"Bad\" %>" + body, "text" },
        { "a name never closed", decl + "<ZantorPreset name=\"Open>" + body, "text" },
        { "a file that ends inside its tag", decl + "<ZantorPreset name=\"Cut\" ", "text" },
        { "text before the root", decl + "hello <ZantorPreset name=\"Text\">" + body, "text" },
        { "nothing but a declaration", decl, "text" },
        { "empty", "", "text" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = withText (c.text);
        EXPECT_EQ (fullReadName (file), c.shown) << "the full reader";
        EXPECT_EQ (presets::displayedPresetName (file), c.shown);
    }
}

TEST_F (PresetNameRead, ByteOrderMarksNulBytesAndBrokenUtf8ReadAsTheFullReaderReadsThem)
{
    const auto document = [] (const char* nameBytes)
    {
        juce::MemoryBlock b;
        const juce::String start ("<?xml version=\"1.0\"?>\n<ZantorPreset name=\"");
        b.append (start.toRawUTF8(), start.getNumBytesAsUTF8());
        b.append (nameBytes, std::strlen (nameBytes));
        const juce::String end ("\"><ZantorState><ZANTOR_STATE/></ZantorState></ZantorPreset>\n");
        b.append (end.toRawUTF8(), end.getNumBytesAsUTF8());
        return b;
    };
    const auto withBom = [&] (const char* nameBytes)
    {
        juce::MemoryBlock b ("\xef\xbb\xbf", 3);
        b.append (document (nameBytes).getData(), document (nameBytes).getSize());
        return b;
    };
    const auto withNul = [&]
    {
        auto b = document ("Nul");
        b.append ("\0", 1);
        return b;
    };

    const struct
    {
        const char* what;
        juce::MemoryBlock bytes;
        juce::String shown;
        bool fullReaderAgrees = true;
    } cases[] = {
        { "a byte-order mark", withBom ("Marked"), "Marked" },
        { "raw UTF-8 in the name", document ("Caf\xc3\xa9 \xf0\x9f\x8e\xb8"), utf8 ("Caf\xc3\xa9 \xf0\x9f\x8e\xb8") },
        { "a cut sequence inside the name", document ("\xe8\xaa"), "bytes" },
        { "Latin-1", document ("Caf\xe9"), "bytes" },
        { "a NUL byte after the document", withNul(), "bytes" },
        // The full reader lets its decoder walk these; the name shown takes strict UTF-8 only, so
        // that no malformed text reaches the window.
        { "an overlong form", document ("\xc0\xaf"), "bytes", false },
        { "a surrogate", document ("\xed\xa0\x80"), "bytes", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = withBytes (c.bytes);
        EXPECT_EQ (fullReadName (file) == c.shown, c.fullReaderAgrees) << "the full reader";
        EXPECT_EQ (presets::displayedPresetName (file), c.shown);
    }
}

//==============================================================================
// Past its bound a name shows its first characters that fit, never part of a character.
TEST_F (PresetNameRead, ANamePastTheBoundIsCutAtACharacterBoundary)
{
    const int bound = presets::maxShownPresetNameBytes;
    const struct
    {
        juce::String name;
        juce::String shown;
    } cases[] = {
        { repeated ("x", bound + 1), repeated ("x", bound) },
        { repeated ("x", 1000 * 1000), repeated ("x", bound) },
        { "y" + repeated ("\xc3\xa9", bound), "y" + repeated ("\xc3\xa9", (bound - 1) / 2) },
        { repeated ("\xe8\xaa\x9e", bound), repeated ("\xe8\xaa\x9e", bound / 3) },
        { "ab" + repeated ("\xf0\x9f\x8e\xb8", bound), "ab" + repeated ("\xf0\x9f\x8e\xb8", (bound - 2) / 4) },
        { repeated ("&", bound + 10), repeated ("&", bound) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name.substring (0, 20) + " (" + juce::String ((int) c.name.getNumBytesAsUTF8()) + " bytes)");
        const auto file = written (c.name);
        const auto peeked = presets::peekPresetName (file);
        EXPECT_TRUE (peeked.isPreset);
        EXPECT_TRUE (peeked.shortened);
        EXPECT_EQ (peeked.name, c.shown);
        EXPECT_LE ((int) peeked.name.getNumBytesAsUTF8(), bound);
        EXPECT_TRUE (presets::readPresetMetadata (file).name.startsWith (peeked.name)) << "a start of the full name";
        EXPECT_EQ (presets::displayedPresetName (file), c.shown);
        EXPECT_EQ (presets::shortenedPresetName (c.name), c.shown) << "the same cut for a name already in memory";
    }
}

TEST (PresetNameCut, ShortenedNamesEndAtACharacterBoundary)
{
    const struct
    {
        juce::String text;
        int maxBytes;
        juce::String expected;
    } cases[] = {
        { "", 4, "" },
        { "abc", 3, "abc" },
        { "abcd", 3, "abc" },
        { utf8 ("a\xc3\xa9"), 2, "a" },
        { utf8 ("a\xc3\xa9"), 3, utf8 ("a\xc3\xa9") },
        { utf8 ("\xe8\xaa\x9e\xe8\xaa\x9e"), 5, utf8 ("\xe8\xaa\x9e") },
        { utf8 ("\xf0\x9f\x8e\xb8"), 3, "" },
        { utf8 ("\xf0\x9f\x8e\xb8!"), 4, utf8 ("\xf0\x9f\x8e\xb8") },
        { "abc", 0, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (presets::shortenedPresetName (c.text, c.maxBytes), c.expected)
            << c.text << " in " << c.maxBytes << " bytes";
}

//==============================================================================
// Only the start of a file is read: what lies further on, however large or broken, plays no part.
TEST_F (PresetNameRead, OnlyTheStartOfAFileIsRead)
{
    const auto start = juce::String ("<?xml version=\"1.0\"?>\n<ZantorPreset version=\"1\" name=\"Big\">");

    // 900 KB of NUL bytes after the first 16 KiB: the full reader refuses the file, the name is
    // read all the same.
    juce::MemoryBlock bytes (start.toRawUTF8(), start.getNumBytesAsUTF8());
    bytes.setSize (presets::presetNamePrefixBytes, true);
    std::memset (static_cast<char*> (bytes.getData()) + start.getNumBytesAsUTF8(), ' ',
                 presets::presetNamePrefixBytes - start.getNumBytesAsUTF8());
    bytes.setSize (900 * 1000, true);
    const auto padded = withBytes (bytes, "padded");
    EXPECT_EQ (fullReadName (padded), "padded");
    EXPECT_EQ (presets::displayedPresetName (padded), "Big");

    // A name that runs on past the part read shows what was read of it.
    const auto longName = written (repeated ("&", 100 * 1000), "long");
    const auto peeked = presets::peekPresetName (longName);
    EXPECT_TRUE (peeked.shortened);
    EXPECT_EQ (peeked.name, repeated ("&", presets::maxShownPresetNameBytes));

    // Another attribute before the name, longer than the part read: the name lies beyond it and
    // the file shows its file name.
    const auto late = withText ("<?xml version=\"1.0\"?>\n<ZantorPreset author=\"" + repeated ("a", 20000)
                                    + "\" name=\"Late\"><ZantorState><ZANTOR_STATE/></ZantorState></ZantorPreset>\n",
                                "late");
    EXPECT_EQ (fullReadName (late), "Late");
    EXPECT_EQ (presets::displayedPresetName (late), "late");

    // A file over the preset size cap is no preset for either reader.
    const auto oversized =
        written (repeated ("x", (int) presets::maxPresetFileBytes), "oversized"); // the file is larger than its name
    ASSERT_GT (oversized.getSize(), presets::maxPresetFileBytes);
    EXPECT_EQ (fullReadName (oversized), "oversized");
    EXPECT_EQ (presets::displayedPresetName (oversized), "oversized");
}

// Markup cut off at the end of the part read is left out rather than judged: a reference or a
// character split there neither refuses the file nor shows in the name.
TEST (PresetNamePrefix, MarkupCutAtTheEndOfThePartReadIsLeftOut)
{
    const std::string start = "<ZantorPreset name=\"ab";
    const struct
    {
        const char* what;
        std::string tail;
        const char* shown;
    } cases[] = {
        { "a named reference", "&am", "ab" },
        { "a numeric reference", "&#12", "ab" },
        { "a hex reference", "&#x1F3", "ab" },
        { "a two-byte character", "\xc3", "ab" },
        { "a four-byte character", "\xf0\x9f\x8e", "ab" },
        // Markup in the last few bytes is left out even when whole; before them it counts.
        { "whole references in the last bytes", "&amp;&#65;", "ab" },
        { "whole references before the last bytes", "&amp;&#65;cdefghijklmnopq", "ab&Acdefghijklmnopq" },
    };
    for (const auto& c : cases)
    {
        const auto text = start + c.tail;
        const auto peeked = presets::peekPresetName (text.data(), text.size(), false);
        EXPECT_TRUE (peeked.isPreset) << c.what;
        EXPECT_TRUE (peeked.shortened) << c.what;
        EXPECT_EQ (peeked.name, juce::String (c.shown)) << c.what;

        // The same bytes as a whole file are cut short: no preset.
        EXPECT_FALSE (presets::peekPresetName (text.data(), text.size(), true).isPreset) << c.what;
    }
}

// Whatever stands in place of a preset file, reading its name returns at once with the file name.
TEST_F (PresetNameRead, WhatIsNoRegularFileShowsItsFileName)
{
    for (const auto kind : zantor::test::allNotAFileKinds)
    {
        const auto at = scratch.get().getChildFile ("odd.zantorpreset");
        ASSERT_TRUE (zantor::test::putInPlace (kind, at)) << zantor::test::describe (kind);
        const zantor::test::FifoFeeder feeder (at, "<ZantorPreset name=\"Fed\"/>");
        EXPECT_FALSE (presets::peekPresetName (at).isPreset) << zantor::test::describe (kind);
        EXPECT_EQ (presets::displayedPresetName (at), "odd") << zantor::test::describe (kind);
        at.deleteRecursively();
        at.getSiblingFile ("odd.zantorpreset.loop").deleteFile();
    }
    EXPECT_EQ (presets::displayedPresetName (scratch.get().getChildFile ("missing.zantorpreset")), "missing");
}
} // namespace
