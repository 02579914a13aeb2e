// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "core/SafeFileRead.h"
#include "support/HostileFiles.h"
#include "support/TempHome.h"

#include <functional>

namespace
{
using namespace zantor::files;
using zantor::test::NotAFile;

// A private temporary folder. It is created on construction and deleted with everything inside on
// destruction. dir is initialised before the constructor body runs, so createDirectory always has
// its path.
struct Scratch
{
    Scratch() { dir.createDirectory(); }
    ~Scratch() { dir.deleteRecursively(); }
    juce::File dir { zantor::test::uniqueTempFolder ("zantor-saferead") };
};

// Only a regular file within the cap is read; everything else is refused at once, with nothing
// read, whatever waits behind it.
TEST (SafeFileRead, OnlyRegularFilesWithinTheCap)
{
    Scratch scratch;
    const auto file = scratch.dir.getChildFile ("f.json");
    juce::MemoryBlock bytes;

    ASSERT_TRUE (file.replaceWithText ("0123456789"));
    // The cap is inclusive: a 10-byte file passes with cap 10 and fails with cap 9.
    EXPECT_TRUE (readRegularFileCapped (file, bytes, 10));
    EXPECT_EQ (bytes.toString(), "0123456789");
    EXPECT_FALSE (readRegularFileCapped (file, bytes, 9)) << "one byte over the cap";
    // A refused read leaves the output block empty, not holding the earlier contents.
    EXPECT_EQ (bytes.getSize(), 0u);

    const auto target = scratch.dir.getChildFile ("target.txt");
    ASSERT_TRUE (target.replaceWithText ("linked"));
    file.deleteFile();
    // The path itself becomes a symbolic link to target, so the read must follow it to the regular
    // file behind it.
    ASSERT_TRUE (target.createSymbolicLink (file, true));
    EXPECT_TRUE (readRegularFileCapped (file, bytes, 100)) << "a link to a regular file is followed";
    EXPECT_EQ (bytes.toString(), "linked");

    // A missing path and a default juce::File are both refused.
    EXPECT_FALSE (readRegularFileCapped (scratch.dir.getChildFile ("missing"), bytes, 100));
    EXPECT_FALSE (readRegularFileCapped (juce::File(), bytes, 100));

    for (const auto kind : zantor::test::allNotAFileKinds)
    {
        SCOPED_TRACE (describe (kind));
        ASSERT_TRUE (putInPlace (kind, file));
        const zantor::test::FifoFeeder feeder (file, "[1]");
        // A byte is appended first, so the size-0 check shows the refusal cleared the block rather
        // than leaving it untouched.
        bytes.append ("x", 1);
        EXPECT_FALSE (readRegularFileCapped (file, bytes, caps::skinLayout));
        EXPECT_EQ (bytes.getSize(), 0u);
        // readJsonFile gives a void var for every kind refused by the raw read.
        EXPECT_TRUE (readJsonFile (file, caps::skinLayout).isVoid());
    }
}

// The start of a file: never more than asked for, the whole of a shorter file, and the same
// refusals as the whole read, judged on the file's size rather than on what is read of it.
TEST (SafeFileRead, PrefixReadTakesOnlyTheStartOfARegularFileWithinTheCap)
{
    Scratch scratch;
    const auto file = scratch.dir.getChildFile ("f.txt");
    juce::MemoryBlock bytes;

    ASSERT_TRUE (file.replaceWithText ("0123456789"));
    // count is how many bytes are asked for, cap limits the file's size, read is the expected
    // result and expected is the expected contents.
    struct Case
    {
        std::size_t count;
        juce::int64 cap;
        bool read;
        const char* expected;
    };
    // Asking for 11 bytes of a 10-byte file gives all 10. Asking for 0 succeeds with nothing. Cap
    // 9 refuses even a 4-byte request, because the check is on the file's size of 10.
    for (const auto& c :
         { Case { 4, 10, true, "0123" }, Case { 10, 10, true, "0123456789" }, Case { 11, 10, true, "0123456789" },
           Case { 0, 10, true, "" }, Case { 4, 9, false, "" } /* the file is one byte over the cap */ })
    {
        SCOPED_TRACE (testing::Message() << "count " << c.count << ", cap " << c.cap);
        // The stray byte shows that each call replaces the block's contents, whether it succeeds
        // or fails.
        bytes.append ("x", 1);
        EXPECT_EQ (readRegularFilePrefix (file, bytes, c.count, c.cap), c.read);
        EXPECT_EQ (bytes.toString(), c.expected);
    }

    EXPECT_FALSE (readRegularFilePrefix (scratch.dir.getChildFile ("missing"), bytes, 4, 100));
    EXPECT_FALSE (readRegularFilePrefix (juce::File(), bytes, 4, 100));
    for (const auto kind : zantor::test::allNotAFileKinds)
    {
        SCOPED_TRACE (describe (kind));
        ASSERT_TRUE (putInPlace (kind, file));
        const zantor::test::FifoFeeder feeder (file, "[1]");
        bytes.append ("x", 1);
        EXPECT_FALSE (readRegularFilePrefix (file, bytes, 4, 100));
        EXPECT_EQ (bytes.getSize(), 0u);
    }
}

// One file has one identity by every path to it; another file, or the same one written again,
// has another; what is not a regular file has none.
TEST (SafeFileRead, FileIdentityFollowsTheFileNotThePath)
{
    Scratch scratch;
    const auto file = scratch.dir.getChildFile ("sprite_a.png");
    ASSERT_TRUE (file.replaceWithText ("0123456789"));
    // identifyRegularFile gives an optional identity. Its fields include size and inode, and it
    // has no value for anything that is not a regular file.
    const auto original = identifyRegularFile (file);
    ASSERT_TRUE (original.has_value());
    EXPECT_EQ (original->size, 10);

    const auto hardLink = scratch.dir.getChildFile ("hard_a.png");
    // POSIX link creates a second name for the same inode.
    ASSERT_EQ (::link (file.getFullPathName().toRawUTF8(), hardLink.getFullPathName().toRawUTF8()), 0);
    const auto symbolicLink = scratch.dir.getChildFile ("soft_a.png");
    ASSERT_TRUE (file.createSymbolicLink (symbolicLink, true));
    const auto copy = scratch.dir.getChildFile ("copy_a.png");
    ASSERT_TRUE (file.copyFileTo (copy));
    // The hard link changed the file's status: identify it again.
    const auto linked = identifyRegularFile (file);
    ASSERT_TRUE (linked.has_value());

    struct Case
    {
        const char* what;
        juce::File path;
        bool same;
    };
    // Equality has to follow the inode and file status, not the path. The copy has the same bytes
    // but another inode.
    const std::vector<Case> cases {
        { "the same path again", file, true },
        { "a hard link", hardLink, true },
        { "a symbolic link", symbolicLink, true },
        { "a copy", copy, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto identity = identifyRegularFile (c.path);
        ASSERT_TRUE (identity.has_value());
        EXPECT_EQ (*identity == *linked, c.same);
        // The hash must agree with equality on each case, so the identity can key hashed
        // containers.
        EXPECT_EQ (FileIdentityHash() (*identity) == FileIdentityHash() (*linked), c.same);
    }

    // The identity of what a read read is the file's identity.
    juce::MemoryBlock bytes;
    FileIdentity read;
    // The optional fourth argument receives the identity of the file actually read, here reached
    // through the hard link.
    ASSERT_TRUE (readRegularFileCapped (hardLink, bytes, 100, &read));
    EXPECT_EQ (read, *linked);

    // Written again in place (same inode, same size): another modification time is another file.
    const struct timespec times[2] = { { 0, UTIME_OMIT }, { 1000000000, 0 } };
    // UTIME_OMIT leaves the access time alone. The modification time is set to 1 000 000 000
    // seconds, while size and inode stay the same.
    ASSERT_EQ (::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0), 0);
    const auto rewritten = identifyRegularFile (file);
    ASSERT_TRUE (rewritten.has_value());
    EXPECT_EQ (rewritten->inode, linked->inode);
    // The modification time is part of the identity, so the same inode with a changed time
    // compares unequal.
    EXPECT_NE (*rewritten, *linked);

    EXPECT_FALSE (identifyRegularFile (scratch.dir.getChildFile ("missing")).has_value());
    EXPECT_FALSE (identifyRegularFile (juce::File()).has_value());
    for (const auto kind : zantor::test::allNotAFileKinds)
    {
        SCOPED_TRACE (describe (kind));
        ASSERT_TRUE (putInPlace (kind, copy));
        EXPECT_FALSE (identifyRegularFile (copy).has_value());
    }
}

// The bytes decode as a file's text does: UTF-8 with or without a byte-order mark, UTF-16 with one.
TEST (SafeFileRead, TextDecodesLikeAFilesText)
{
    Scratch scratch;
    const auto file = scratch.dir.getChildFile ("t.txt");
    // Three encodings are checked: UTF-8 without a mark, UTF-8 with a byte-order mark, and UTF-16
    // with one. UTF-16 without a mark is skipped.
    for (const bool asUtf16 : { false, true })
        for (const bool withMark : { false, true })
        {
            if (asUtf16 && ! withMark)
                continue;
            ASSERT_TRUE (file.replaceWithText (juce::CharPointer_UTF8 ("Gr\xc3\xbc\xc3\x9f"
                                                                       "e \xe2\x80\x94 \xe2\x94\x80"),
                                               asUtf16, withMark, "\n"));
            juce::MemoryBlock bytes;
            ASSERT_TRUE (readRegularFileCapped (file, bytes, 1000));
            // textFromBytes must give the same string as juce's own file loader for each encoding.
            EXPECT_EQ (textFromBytes (bytes), file.loadFileAsString()) << asUtf16 << withMark;
        }
}

//==============================================================================
juce::String repeated (const char* s, int n) { return juce::String::repeatedString (s, n); }

// How deep juce::JSON's result nests (a failed parse gives nothing to measure).
int parsedDepth (const juce::var& v)
{
    int deepest = 0;
    // An array or object counts one more level than its deepest child, and a scalar counts 0. For
    // example, {"a":[1]} measures 2.
    if (auto* array = v.getArray())
        for (const auto& item : *array)
            deepest = std::max (deepest, parsedDepth (item));
    else if (auto* object = v.getDynamicObject())
        for (const auto& property : object->getProperties())
            deepest = std::max (deepest, parsedDepth (property.value));
    else
        return 0;
    return deepest + 1;
}

// scanJsonNesting counts bracket depth without parsing. It skips quoted strings with backslash
// escapes, lets '-' consume the next character, and stops one level past the limit. It returns
// malformedJson when '-' has nothing after it.
TEST (JsonNesting, FollowsWhatTheParserRecursesInto)
{
    struct Case
    {
        const char* what;
        juce::String text;
        int expected;
    };
    // Traces of the table. In "[-],", the '-' swallows ']', so each repeat opens a level and the
    // count caps at 65. Closers with nothing open do not lower the count, so "]]]]}}[1]" gives 1.
    // An unterminated string still counts the brackets before it.
    const std::vector<Case> cases {
        { "empty", "", 0 },
        { "flat", R"({"a":1,"b":[1,2],"c":{}})", 2 },
        { "shipped depth", R"({"vu_per_skin":{"nevy":{"minAngleDeg":-48}},"knobs":{"a":{"b":[1]}}})", 4 },
        { "brackets in strings", R"(["[[[[", "{{{{", "]]]]"])", 1 },
        { "escaped quote in a string", R"(["\"[[[", "\\", [1]])", 2 },
        { "single-quoted strings", R"(['[[["', "]]]'"])", 1 },
        { "closers in strings do not hide depth", R"([["]]]]]]"], [[[1]]]])", 4 },
        { "a '-' takes the next character as a digit", "[-[, -{, -\"]", 1 },
        { "so a closer after '-' closes nothing", repeated ("[-],", 100), 65 },
        { "64 levels", repeated ("[", 64) + repeated ("]", 64), 64 },
        { "65 levels", repeated ("[", 65) + repeated ("]", 65), 65 },
        { "300 000 '['", repeated ("[", 300000), 65 },
        { "200 000 nested objects", repeated (R"({"a":)", 200000) + "1" + repeated ("}", 200000), 65 },
        { "unbalanced closers", "]]]]}}[1]", 1 },
        { "'-' at the end", "[1, -", malformedJson },
        { "'-' and white space at the end", "[-  \n", malformedJson },
        { "'-' alone", "-", malformedJson },
        { "an unterminated string", R"(["[[[)", 1 },
        { "a backslash at the end", "[\"\\", 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int scanned = scanJsonNesting (c.text);
        EXPECT_EQ (scanned, c.expected);
        // Within what may be parsed, the parser never goes deeper than the scan says.
        if (scanned != malformedJson && scanned <= maxJsonNesting)
        {
            EXPECT_LE (parsedDepth (juce::JSON::parse (c.text)), scanned);
        }
    }
    // juce::JSON also takes the ']' after '-' as part of the number, so the scan's rule for '-'
    // matches the parser.
    EXPECT_EQ (parsedDepth (juce::JSON::parse ("[-]]")), 1) << "the parser's view of '-'";
    // With a limit of 3, the ten '[' are counted only to 4, one past the limit.
    EXPECT_EQ (scanJsonNesting (repeated ("[", 10), 3), 4) << "stops just past the limit";
}

TEST (JsonNesting, FilesPastTheLimitAreNotParsed)
{
    Scratch scratch;
    const auto file = scratch.dir.getChildFile ("deep.json");
    // Each call rewrites the same deep.json and returns it, so every read below sees only the
    // latest text.
    const auto write = [&] (const juce::String& text)
    {
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    };

    // 64 levels parse in full, and 65 are refused before parsing, matching the scan's limit.
    EXPECT_EQ (parsedDepth (readJsonFile (write (repeated ("[", 64) + repeated ("]", 64)), caps::skinLayout)), 64);
    EXPECT_TRUE (readJsonFile (write (repeated ("[", 65) + repeated ("]", 65)), caps::skinLayout).isVoid());
    EXPECT_TRUE (readJsonFile (write (repeated ("[", 300000)), caps::skinLayout).isVoid());
    // A trailing '-', a cut-off object and text that is not JSON all give a void var.
    EXPECT_TRUE (readJsonFile (write ("{\"a\": -"), caps::skinLayout).isVoid());
    EXPECT_TRUE (readJsonFile (write ("{\"a\": 1"), caps::skinLayout).isVoid()) << "cut short";
    EXPECT_TRUE (readJsonFile (write ("not json"), caps::skinLayout).isVoid());

    // The cap counts bytes on the disk, white space included.
    auto text = juce::String (R"({"a":1})");
    // The text is ASCII, so the padding brings the file to exactly caps::controlsFile bytes. The
    // read is accepted at that size, and one more space makes it refused.
    text << juce::String::repeatedString (" ", (int) caps::controlsFile - text.length());
    EXPECT_EQ ((int) readJsonFile (write (text), caps::controlsFile)["a"], 1);
    EXPECT_TRUE (readJsonFile (write (text + " "), caps::controlsFile).isVoid());
}
} // namespace
