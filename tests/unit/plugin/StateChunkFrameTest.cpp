// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "plugin/StateChunkFrame.h"
#include "plugin/StateIdentityText.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>
#include <random>

namespace
{
using namespace zantor::statechunk;

// Builds a chunk by hand so a test can make the header disagree with the text: magic, then the
// declared length, then n text bytes, then one zero byte. The real text length n and the declared
// length are separate arguments, so a frame can claim more, less or nothing at all. JUCE's
// MemoryOutputStream::writeInt writes little-endian, which matches how the length is read back in
// WritesMagicLengthOneLineTextAndZero.
juce::MemoryBlock frameAround (const void* text, size_t n, std::uint32_t declared, std::uint32_t magic = kMagic)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) magic);
    out.writeInt ((int) declared);
    out.write (text, n);
    out.writeByte (0);
    return out.getMemoryBlock();
}

// Well-formed frame whose declared length is the UTF-8 byte count, not the character count. For
// example, "é" adds 2 to the length but counts as 1 character in length().
juce::MemoryBlock frameAround (const juce::String& text)
{
    return frameAround (text.toRawUTF8(), text.getNumBytesAsUTF8(), (std::uint32_t) text.getNumBytesAsUTF8());
}

// Concatenates piece count times; a count of 0 or less gives an empty string.
juce::String repeated (const char* piece, int count)
{
    juce::String s;
    for (int i = 0; i < count; ++i)
        s << piece;
    return s;
}

TEST (StateChunkFrame, WritesMagicLengthOneLineTextAndZero)
{
    juce::XmlElement root ("ZANTOR_STATE");
    root.setAttribute ("a", "x<y");
    root.createNewChildElement ("PARAM")->setAttribute ("id", "input-gain");

    juce::MemoryBlock block;
    // A zero-filled 1000-byte block is passed in so that any leftover prefix would show up in the
    // size check below.
    block.setSize (1000, true); // previous contents are replaced
    writeFrame (root, block);

    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // Reassembles the declared length little-endian, with bytes[4] as the least significant byte.
    const std::uint32_t n = (std::uint32_t) bytes[4] | ((std::uint32_t) bytes[5] << 8)
                            | ((std::uint32_t) bytes[6] << 16) | ((std::uint32_t) bytes[7] << 24);
    // 9 is 4 magic bytes plus 4 length bytes plus 1 trailing zero. The declared length therefore
    // covers the text only, not the terminator or the header.
    EXPECT_EQ ((size_t) n, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    // Reads exactly n bytes starting after the 8-byte header, so the trailing zero is not part of
    // the compared text.
    const juce::String text (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (bytes + 8)), (size_t) n);
    // The declaration and root element share one line separated by a space, and the "<" in the
    // attribute value must come out escaped as &lt;.
    EXPECT_EQ (text, "<?xml version=\"1.0\" encoding=\"UTF-8\"?> "
                     "<ZANTOR_STATE a=\"x&lt;y\"><PARAM id=\"input-gain\"/></ZANTOR_STATE>");

    // Byte for byte what JUCE's own helper writes.
    juce::MemoryBlock juceBlock;
    // Comparing whole blocks checks the header, the text formatting and the terminator together
    // against JUCE's helper.
    juce::AudioProcessor::copyXmlToBinary (root, juceBlock);
    EXPECT_EQ (block, juceBlock);
}

TEST (StateChunkFrame, ReadsBackWhatItWrites)
{
    juce::XmlElement root ("ZANTOR_STATE");
    // Multibyte UTF-8 characters plus a quote and an ampersand, all of which must survive escaping
    // and decoding.
    root.setAttribute ("name", juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \"&\" \xe2\x82\xac")));
    juce::MemoryBlock block;
    writeFrame (root, block);

    auto parsed = parseChunk (block.getData(), (int) block.getSize());
    ASSERT_NE (parsed, nullptr);
    // The false argument means attribute order counts too, not only names and values.
    EXPECT_TRUE (parsed->isEquivalentTo (&root, false));
}

TEST (StateChunkFrame, RefusesBrokenFrames)
{
    const juce::String xml ("<ZANTOR_STATE a=\"1\"/>");
    const auto good = frameAround (xml);
    ASSERT_NE (parseChunk (good.getData(), (int) good.getSize()), nullptr);

    const char invalidUtf8[] = "<ZANTOR_STATE a=\"\xc3\x28\"/>";
    const char overlong[] = "<ZANTOR_STATE a=\"\xc0\xbc\"/>";
    const char lead[] = "<ZANTOR_STATE a=\"1\"/>\xf0";
    const char zeroFirst[] = "\0<ZANTOR_STATE/>";

    struct Case
    {
        const char* name;
        juce::MemoryBlock chunk;
    };
    std::vector<Case> cases;
    // Only the header survives: there is no text and no terminator.
    cases.push_back ({ "eight bytes", juce::MemoryBlock (good.getData(), 8) });
    cases.push_back (
        { "wrong magic", frameAround (xml.toRawUTF8(), xml.length(), (std::uint32_t) xml.length(), 0x21324357u) });
    // A declared length of 0 is refused even though valid text follows it.
    cases.push_back ({ "length 0", frameAround (xml.toRawUTF8(), xml.length(), 0) });
    // The largest possible declared length must be refused rather than used to size a read.
    cases.push_back ({ "length 0xFFFFFFFF", frameAround (xml.toRawUTF8(), xml.length(), 0xffffffffu) });
    // The data holds n text bytes plus one zero, which is n + 1 bytes; declaring n + 2 runs one
    // byte past the end.
    cases.push_back (
        { "length beyond the data", frameAround (xml.toRawUTF8(), xml.length(), (std::uint32_t) xml.length() + 2) });
    // Cutting the frame in half leaves a declared length larger than the remaining data.
    cases.push_back ({ "truncated", juce::MemoryBlock (good.getData(), good.getSize() / 2) });
    cases.push_back ({ "not XML", frameAround (juce::String ("this is no XML at all")) });
    // 0xC3 starts a two-byte sequence, but '(' is not a continuation byte.
    cases.push_back ({ "invalid UTF-8", frameAround (invalidUtf8, std::strlen (invalidUtf8),
                                                     (std::uint32_t) std::strlen (invalidUtf8)) });
    // A two-byte sequence led by 0xC0 can only be an overlong form, which must be rejected rather
    // than decoded.
    cases.push_back (
        { "overlong UTF-8", frameAround (overlong, std::strlen (overlong), (std::uint32_t) std::strlen (overlong)) });
    // The text ends on a four-byte lead byte whose continuation bytes never arrive.
    cases.push_back ({ "cut multibyte", frameAround (lead, std::strlen (lead), (std::uint32_t) std::strlen (lead)) });
    // Because the text stops at the first zero, this frame carries empty text and must not parse.
    cases.push_back (
        { "zero first byte", frameAround (zeroFirst, sizeof (zeroFirst) - 1, (std::uint32_t) sizeof (zeroFirst) - 1) });
    // An internal entity that expands to markup must be refused before any expansion happens.
    cases.push_back ({ "document type", frameAround (juce::String (
                                            "<!DOCTYPE x [<!ENTITY e \"<a>\">]><ZANTOR_STATE>&e;</ZANTOR_STATE>")) });

    for (const auto& c : cases)
        EXPECT_EQ (parseChunk (c.chunk.getData(), (int) c.chunk.getSize()), nullptr) << c.name;

    // A null pointer or a negative size must yield nullptr without reading any data.
    EXPECT_EQ (parseChunk (nullptr, 100), nullptr);
    EXPECT_EQ (parseChunk (good.getData(), -5), nullptr);
}

TEST (StateChunkFrame, TextEndsAtTheFirstZeroInsideTheDeclaredLength)
{
    // The zero lies inside the declared length; the "garbage" after it is dropped, so only the
    // element before it is parsed.
    const char text[] = "<ZANTOR_STATE/>\0garbage";
    const auto chunk = frameAround (text, sizeof (text) - 1, (std::uint32_t) sizeof (text) - 1);
    auto parsed = parseChunk (chunk.getData(), (int) chunk.getSize());
    ASSERT_NE (parsed, nullptr);
    EXPECT_TRUE (parsed->hasTagName ("ZANTOR_STATE"));
}

TEST (StateChunkFrame, RefusesTextOverTheSizeCap)
{
    juce::String big ("<ZANTOR_STATE a=\"");
    // The attribute value alone is kMaxTextBytes bytes, so the tags push the text just over the
    // cap.
    big << juce::String::repeatedString ("x", (int) kMaxTextBytes) << "\"/>";
    const auto chunk = frameAround (big);
    EXPECT_EQ (parseChunk (chunk.getData(), (int) chunk.getSize()), nullptr);
}

// Nesting that JUCE's recursive parser would follow, including nesting hidden from a naive
// count behind quotes, comments, CDATA, entities and the parser's recovery after errors.
TEST (StateChunkNesting, MeasuresWhatTheParserWouldRecurseInto)
{
    struct Case
    {
        const char* name;
        juce::String text;
        int expected;
    };
    const int deep = 5000;
    // A result of kMaxNesting + 1 means the scan stopped once it passed the limit. Self-closing
    // elements add no level: in "our shape", S, Favourites, Slot and the inner S give 4, while the
    // PARAM leaves add nothing.
    const std::vector<Case> cases {
        { "empty", "", 0 },
        { "leaf", "<a/>", 0 },
        { "one level", "<a></a>", 1 },
        { "our shape",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <S x=\"1\"><PARAM id=\"a\" value=\"0.0\"/>"
          "<Favourites><Slot index=\"1\"><S><PARAM id=\"a\"/></S></Slot></Favourites></S>",
          4 },
        { "plain deep", repeated ("<a>", deep), kMaxNesting + 1 },
        { "closes hidden in a quoted value", "<a x=\"" + repeated ("</a>", 100) + "\">" + repeated ("<a>", 40),
          kMaxNesting + 1 },
        { "self-closes hidden in a quoted value", "<a x='" + repeated ("/>", 100) + "'>" + repeated ("<b>", 40),
          kMaxNesting + 1 },
        { "closes inside a comment", "<a><!--" + repeated ("</a>", 100) + "-->" + repeated ("<a>", 40),
          kMaxNesting + 1 },
        { "closes inside CDATA", "<a><![CDATA[" + repeated ("</a>", 100) + "]]>" + repeated ("<a>", 40),
          kMaxNesting + 1 },
        { "closes inside a processing instruction", "<a><?p " + repeated ("</a>", 100) + "?>" + repeated ("<a>", 40),
          kMaxNesting + 1 },
        { "stray quote, parser recovers", "<r><a \"" + repeated ("<b>", 40), kMaxNesting + 1 },
        { "stray quote in the root ends the parse", "<a \"" + repeated ("<b>", 40), 0 },
        { "unquoted value, parser recovers", "<r><a x=1>" + repeated ("<b>", 40), kMaxNesting + 1 },
        { "gap after the bracket", repeated ("< a>", 40), kMaxNesting + 1 },
        { "opens inside a quoted value are not elements", "<a x=\"" + repeated ("<b>", 100) + "\"></a>", 1 },
        { "opens inside a comment are not elements", "<a><!--" + repeated ("<b>", 100) + "--></a>", 1 },
        { "balanced wide tree", repeated ("<a><b/><c></c></a>", 1).replace ("<b/>", repeated ("<b></b>", 500)), 2 },
        { "entity text parsed as elements", "<a>&" + repeated ("<b>", 40) + ";</a>", kForbiddenMarkup },
        { "document type", "<!DOCTYPE a><a/>", kForbiddenMarkup },
        { "processing instruction before text (the parser spins)", "<a><?p?>x</a>", kForbiddenMarkup },
        { "processing instruction before an element", "<a><?p?><b></b></a>", 2 },
        { "bare ampersand", "<a>x & y</a>", kForbiddenMarkup },
        { "named and numeric entities", "<a v=\"&amp;&quot;&apos;&lt;&gt;&#10;&#x41;\">&amp;</a>", 1 },
        // Binary data: the size before the '.' is allocated whatever follows it.
        { "binary data as JUCE writes it", "<a base64:v=\"4.AAAAAA\"><b/></a>", 1 },
        { "binary text without a size", "<a base64:v=\"no size here\"/>", 0 },
        { "binary size beyond its data", "<a base64:v=\"2000000000.AAAA\"/>", kForbiddenMarkup },
        { "binary size beyond its data, single quotes", "<a><b base64:v='9.AAAA'/></a>", kForbiddenMarkup },
        { "negative binary size", "<a base64:v=\"-1.\"/>", kForbiddenMarkup },
        { "binary size spelt with an entity", "<a base64:v=\"&#49;0000.\"/>", kForbiddenMarkup },
        { "binary size with more than ten digits", "<a base64:v=\"00000000001.AAAA\"/>", kForbiddenMarkup },
        { "a name that only starts alike", "<a base64v=\"2000000000.\" base64=\"9.\"/>", 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (scanElementNesting (c.text, kMaxNesting), c.expected) << c.name;
}

// Counts element levels including e itself and skips text nodes, so a leaf gives 1. The check
// against the scan therefore allows one extra level.
int parsedDepth (const juce::XmlElement& e)
{
    int deepest = 0;
    for (auto* child : e.getChildIterator())
        if (! child->isTextElement())
            deepest = std::max (deepest, parsedDepth (*child));
    return 1 + deepest;
}

// Random markup from fragments that stress the parser's corners. Whenever JUCE returns a tree,
// its depth must never exceed what the scan reported (plus the leaf level).
TEST (StateChunkNesting, NeverReportsLessThanTheParsedDepth)
{
    static const char* const fragments[] = {
        "<a>",       "</a>", "<b>",   "</b>",  "<a/>", "<c x=\"1\">", "</c>", " ",          "\"",
        "'",         "=",    ">",     "/>",    "<",    "<!--",        "-->",  "<?p",        "?>",
        "<![CDATA[", "]]>",  "&amp;", "&#65;", "x",    "\r\n",        "< d>", "<e y='2'/>",
    };
    // A fixed seed makes every generated text the same from run to run, so a failure can be
    // reproduced.
    std::mt19937 rng (20240611u);
    int parsedCount = 0, refusedCount = 0;
    for (int round = 0; round < 4000; ++round)
    {
        juce::String text;
        // Each text has between 1 and 60 fragments.
        const int pieces = 1 + (int) (rng() % 60);
        for (int i = 0; i < pieces; ++i)
            text << fragments[rng() % (sizeof (fragments) / sizeof (fragments[0]))];

        // The limit of 1000 is far above what 60 fragments can nest, so the scan reports a real
        // depth rather than a capped one.
        const int scanned = scanElementNesting (text, 1000);
        if (scanned == kForbiddenMarkup)
        {
            ++refusedCount; // text the parser would spin on is never handed to it
            continue;
        }
        // The parser may return nothing for malformed text; only texts that produce a tree are
        // checked against the scan.
        if (auto xml = juce::parseXML (text))
        {
            ++parsedCount;
            EXPECT_LE (parsedDepth (*xml), scanned + 1) << text;
        }
    }
    EXPECT_GT (parsedCount, 100); // the generator must reach the parser's success paths
    EXPECT_GT (refusedCount, 0);
}

TEST (StateChunkIdentity, SeedHexIsLowerCaseWithoutLeadingZeros)
{
    // Zero is written as "0" rather than as an empty string.
    EXPECT_EQ (toHex64 (0), "0");
    EXPECT_EQ (toHex64 (0x1), "1");
    // The leading zero byte is dropped, so only 14 digits remain.
    EXPECT_EQ (toHex64 (0x00ab00cdef000001ull), "ab00cdef000001");
    EXPECT_EQ (toHex64 (0xffffffffffffffffull), "ffffffffffffffff");
    EXPECT_EQ (hexToUInt64 ("ab00cdef000001"), 0x00ab00cdef000001ull);
    EXPECT_EQ (hexToUInt64 ("FFFFFFFFFFFFFFFF"), 0xffffffffffffffffull);
    EXPECT_EQ (hexToUInt64 ("0x1g2"), 0x12ull); // other characters are skipped
    // An empty string gives 0.
    EXPECT_EQ (hexToUInt64 (""), 0ull);
}

TEST (StateChunkIdentity, UuidPacksBothHalvesLittleEndian)
{
    std::array<std::uint8_t, 16> bytes {};
    // Bytes 1 to 16 in order make each byte's position in the packed words easy to see.
    for (int i = 0; i < 16; ++i)
        bytes[(size_t) i] = (std::uint8_t) (i + 1);
    // A = bytes 0..7 read little-endian, B = bytes 8..15.
    EXPECT_EQ (uuidToText (bytes), "807060504030201-100f0e0d0c0b0a09");

    // Parsing the text back must give the same two words and, from them, the original 16 bytes.
    const auto words = uuidWordsFromText ("807060504030201-100f0e0d0c0b0a09");
    EXPECT_EQ (words.a, 0x0807060504030201ull);
    EXPECT_EQ (words.b, 0x100f0e0d0c0b0a09ull);
    EXPECT_EQ (uuidBytesFromWords (words), bytes);

    // "0-0" yields two zero words.
    EXPECT_TRUE (uuidWordsFromText ("0-0").isZero());
    // Text without "-" fills only the first word and leaves the second at 0.
    EXPECT_EQ (uuidWordsFromText ("abc").a, 0xabcull);
    EXPECT_EQ (uuidWordsFromText ("abc").b, 0ull);
    EXPECT_EQ (uuidWordsFromText ("1-2-3").b, 0x23ull); // only the first "-" splits
}
} // namespace
