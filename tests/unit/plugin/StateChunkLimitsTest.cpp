// SPDX-License-Identifier: GPL-3.0-or-later
// What an instance keeps of a state chunk, and the writer's check of its own chunks: whatever a
// restored chunk, the window or a linked instance hands the instance, the chunk it saves next is
// one its own reader accepts, and it restores to the same settings.
#include <gtest/gtest.h>

#include "core/ZantorParams.h"
#include "plugin/StateChunkLimits.h"
#include "plugin/StateIdentityText.h"
#include "support/TempHome.h"
#include "unit/plugin/StateTestSupport.h"

#include <functional>
#include <random>

namespace
{
using namespace zantor;
using namespace zantor::test;
using namespace zantor::statechunk;

juce::StringArray knownIdsOf (ZantorProcessor& p) { return parameterIdsOf (p.getValueTreeState()); }

// Long texts are shown by their length and a hash, so that a failure stays readable.
juce::String shown (const juce::String& text)
{
    // Texts of up to 80 characters are shown whole in brackets; longer ones collapse to a length
    // and a 64-bit hash, so two differing long names still compare unequal in a failure message
    // without printing megabytes.
    if (text.length() <= 80)
        return "[" + text + "]";
    return "[" + juce::String (text.length()) + " characters, hash " + juce::String::toHexString (text.hashCode64())
           + "]";
}

// Every setting a saved state carries: the parameters, the seed and console identifier, skin,
// link group, width, the preset's name, kind and modified flag, the favourite slots with the
// known parameters of their trees, and the previous values of the known parameters.
juce::String settingsOf (ZantorProcessor& p)
{
    // Only parameters the processor declares are listed, so unknown PARAM entries carried along in
    // a chunk never affect the comparison.
    const auto known = knownIdsOf (p);
    juce::String s;
    for (const auto& id : known)
        s << id << " = " << plainValue (p, id.toRawUTF8()) << "\n";
    // The seed and console identifier are part of the settings, so a restore that regenerated
    // either would fail every equality check built on settingsOf.
    s << "seed " << toHex64 (p.getInstanceSeedValue()) << ", console " << uuidToText (p.getConsoleUuid()) << "\n";

    auto skin = p.makeSkinHooks();
    s << "skin " << skin.getSelectedSkin() << ", group " << skin.getGroupId() << ", width " << skin.getEditorWidth()
      << "\n";

    auto bar = p.makePresetBarHooks();
    s << "preset " << shown (bar.getLastPresetName()) << ", kind " << shown (bar.getLastPresetSource()) << ", modified "
      << (int) bar.getPresetModified() << "\n";
    // Slots 1 to 5 are read whether occupied or not, so an empty slot that turns occupied, or the
    // reverse, shows up as a difference.
    for (int slot = 1; slot <= 5; ++slot)
    {
        const auto view = bar.getFavourite (slot);
        s << "favourite " << slot << ": " << (int) view.occupied << " " << shown (view.name);
        // Within a favourite's tree only children whose id is a known parameter are listed;
        // unknown children kept or dropped by the limits leave this text unchanged, which is what
        // lets the cases compare settings after extras are dropped.
        for (const auto& child : view.state)
            if (known.contains (child.getProperty ("id").toString()))
                s << " " << child.getProperty ("id").toString() << "=" << child.getProperty ("value").toString();
        s << "\n";
    }

    // Previous values are read only for known ids, so unknown previous values under their cap are
    // not part of the settings.
    auto previous = p.makePreviousValueHooks();
    for (const auto& id : known)
        s << "previous " << id << " = " << previous.getPreviousValue (id) << "\n";
    return s;
}

juce::String textOf (const juce::MemoryBlock& chunk)
{
    // The frame written by framed is two 4-byte ints (magic, then byte length) before the UTF-8
    // text and one zero byte after it, so the text starts at offset 8 and is size minus 9 bytes
    // long.
    return juce::String::fromUTF8 (static_cast<const char*> (chunk.getData()) + 8, (int) chunk.getSize() - 9);
}

// Builds a chunk in the same layout textOf undoes: magic, UTF-8 byte count, the text, then a
// terminating zero byte.
juce::MemoryBlock framed (const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) kMagic);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out << text;
    out.writeByte (0);
    return out.getMemoryBlock();
}

// The text length without the 8-byte header and the trailing zero; this is what is compared
// against kMaxTextBytes.
std::size_t textBytes (const juce::MemoryBlock& chunk) { return chunk.getSize() - 9; }

// `count` copies of makePiece(i), joined.
juce::String repeated (int count, const std::function<juce::String (int)>& makePiece)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < count; ++i)
        out << makePiece (i);
    return out.toUTF8();
}

// As many copies of makePiece(i) (pieces of one length) as keep `text` with them under the
// reader's cap.
juce::String piecesUpToTheCap (const juce::String& text, const std::function<juce::String (int)>& makePiece)
{
    // The room left for pieces keeps 64 bytes of slack below the cap. For example, with a cap of
    // 1,000,000 and a 10,000-byte base text, room is 989,936; the previous-value piece is 34
    // bytes, giving 29,115 copies.
    const auto room = kMaxTextBytes - (std::size_t) text.getNumBytesAsUTF8() - 64;
    // Only the length of piece 0 is measured, so every piece must have the same byte length; the
    // zero-padded ids keep the previous-value pieces at one length.
    return repeated ((int) (room / makePiece (0).getNumBytesAsUTF8()), makePiece);
}

juce::String insertedBefore (const juce::String& text, const juce::String& marker, const juce::String& piece)
{
    // Only the first occurrence of the marker is used; the jassert stops debug builds when the
    // saved text lacks it.
    const int at = text.indexOf (marker);
    jassert (at >= 0);
    return text.substring (0, at) + piece + text.substring (at);
}

// Text inserted among the root element's attributes.
juce::String withRootAttributes (const juce::String& text, const juce::String& attributes)
{
    // The root's own seed attribute serves as the anchor, so the new attributes land inside the
    // root's start tag; each string passed in must begin with a space to stay separate from the
    // preceding attribute.
    return insertedBefore (text, " zantorInstanceSeed=", attributes);
}

juce::String withRootAttributeValue (const juce::String& text, const char* name, const juce::String& value)
{
    // The leading space and the `="` make the key match a whole attribute name rather than the end
    // of a longer one.
    const juce::String key = juce::String (" ") + name + "=\"";
    const int start = text.indexOf (key) + key.length();
    // The value ends at the next double quote; the writer escapes quotes inside values, so that
    // quote closes the attribute.
    const int end = text.indexOfChar (start, '"');
    // Only the text between the quotes is replaced; the name and both quotes stay as they were.
    return text.substring (0, start) + value + text.substring (end);
}

int countChildren (const juce::XmlElement& parent, const std::function<bool (const juce::XmlElement&)>& which)
{
    int n = 0;
    for (auto* child : parent.getChildIterator())
        n += which (*child) ? 1 : 0;
    return n;
}

class StateChunkLimits : public ::testing::Test
{
protected:
    TempHome home;
};

//==============================================================================
// A chunk within the reader's cap carrying more than the instance keeps. Each row restores it
// into a fresh instance, checks the limit in what that instance saves, and restores the saved
// chunk into another one: the saved chunk passes the reader and gives the same settings.

struct Inflation
{
    // Shown through SCOPED_TRACE so a failure names its row.
    const char* name;
    // Receives the saved text of the rich processor and returns the enlarged text, not yet framed.
    std::function<juce::String (const juce::String& chunkText)> inflate;
    bool keepsEverySetting; // else `check` says what changed
    // Runs on the instance that restored the inflated chunk and on the XML of the chunk it then
    // saved.
    std::function<void (ZantorProcessor& restored, const juce::XmlElement& saved)> check;
};

// Restores the inflated chunk into a fresh instance, checks what it saves, and restores that into
// another one.
void checkInflation (const Inflation& c, const juce::String& baseText, const juce::String& sourceSettings)
{
    const auto inflated = framed (c.inflate (baseText));
    // The inflated input must itself lie within the reader's cap; otherwise the row would only
    // show that the reader rejects oversized input.
    ASSERT_LE (textBytes (inflated), kMaxTextBytes);
    // Parsing here proves the enlargement is well-formed and accepted, so whatever is dropped
    // later is dropped by the instance's limits, not by the reader.
    ASSERT_NE (xmlOf (inflated), nullptr) << "the reader must accept the inflated chunk";

    auto restored = std::make_unique<ZantorProcessor>();
    restore (*restored, inflated);
    if (c.keepsEverySetting)
    {
        // Compared with the source before any save, showing that the extras did not disturb the
        // settings on restore.
        EXPECT_EQ (settingsOf (*restored), sourceSettings);
    }

    const auto saved = chunkOf (*restored);
    // The saved chunk must also fit the cap; the cases below make it grow on writing through
    // escaping or repetition unless the instance trims it.
    EXPECT_LE (textBytes (saved), kMaxTextBytes);
    const auto savedXml = xmlOf (saved);
    ASSERT_NE (savedXml, nullptr) << "the reader refuses the saved chunk (" << textBytes (saved) << " bytes)";
    c.check (*restored, *savedXml);

    auto reloaded = std::make_unique<ZantorProcessor>();
    restore (*reloaded, saved);
    // The second restore must give the same settings as the first, so the trimmed chunk loses
    // nothing that settingsOf reads.
    EXPECT_EQ (settingsOf (*reloaded), settingsOf (*restored));
}

TEST_F (StateChunkLimits, InflatedChunksSaveAChunkTheReaderAcceptsWithTheSameSettings)
{
    // ridge(n, c) is c repeated n times; it builds both the inflated texts and the truncated
    // values the checks expect.
    const auto ridge = [] (int n, const char* c) { return juce::String::repeatedString (c, n); };
    // A character that takes two bytes in UTF-8, so a name of such characters has twice as many
    // bytes as characters.
    const juce::String e_acute (juce::CharPointer_UTF8 ("\xc3\xa9"));

    const std::vector<Inflation> cases {
        { "unknown previous values up to the cap (each value written back twice as long)",
          [] (const juce::String& t)
          {
              // Unknown previous values go just before the closing tag, after the known ones
              // already present.
              return insertedBefore (t, "</ZantorPreviousValues>",
                                     piecesUpToTheCap (t,
                                                       [] (int i) {
                                                           return "<Param id=\"u" + juce::String (i).paddedLeft ('0', 7)
                                                                  + "\" value=\"0.1\"/>";
                                                       }));
          },
          true,
          [] (ZantorProcessor&, const juce::XmlElement& saved)
          {
              auto* previous = saved.getChildByName ("ZantorPreviousValues");
              ASSERT_NE (previous, nullptr);
              // The count is the known entries already present plus exactly the cap of unknown
              // ones, so the extra thousands were dropped.
              EXPECT_EQ (previous->getNumChildElements(), 15 + kMaxUnknownPreviousValues);
              // The first unknown ids are the ones kept.
              EXPECT_NE (previous->getChildByAttribute ("id", "u0000000"), nullptr);
              // The 63/64 boundary ties these ids to the value of kMaxUnknownPreviousValues;
              // changing the cap means changing these ids.
              EXPECT_NE (previous->getChildByAttribute ("id", "u0000063"), nullptr);
              EXPECT_EQ (previous->getChildByAttribute ("id", "u0000064"), nullptr);
          } },
        { "unknown parameter entries",
          [] (const juce::String& t)
          {
              // Inserted before the first known PARAM, so the 20,000 unknown entries come ahead of
              // the known ones, which must still all be read.
              return insertedBefore (t, "<PARAM",
                                     repeated (20000,
                                               [] (int i) {
                                                   // The id counter makes each entry distinct, so
                                                   // duplicates play no part in how many are kept.
                                                   return "<PARAM id=\"future-" + juce::String (i) + "\" value=\"1\"/>";
                                               }));
          },
          true,
          [] (ZantorProcessor&, const juce::XmlElement& saved)
          {
              EXPECT_EQ (countChildren (saved, [] (const juce::XmlElement& e)
                                        { return e.getStringAttribute ("id").startsWith ("future-"); }),
                         kMaxUnknownItems);
              EXPECT_NE (saved.getChildByAttribute ("id", "future-63"), nullptr);
          } },
        { "unknown root attributes",
          [] (const juce::String& t) {
              return withRootAttributes (t, repeated (20000,
                                                      [] (int i) { return " future" + juce::String (i) + "=\"x\""; }));
          },
          true,
          [] (ZantorProcessor&, const juce::XmlElement& saved)
          {
              // The count assumes the root keeps 8 attributes of its own besides the kept unknown
              // ones.
              EXPECT_EQ (saved.getNumAttributes(), 8 + kMaxUnknownItems);
              EXPECT_TRUE (saved.hasAttribute ("future63"));
              EXPECT_FALSE (saved.hasAttribute ("future64"));
          } },
        { "an unknown child larger than what is kept of extras, then a small one",
          [] (const juce::String& t)
          {
              // The Huge child holds 30,000 elements of 19 bytes each, about 570,000 bytes; the
              // Small child after it checks that dropping one oversized extra does not stop later,
              // smaller extras from being kept.
              return insertedBefore (t, "<PARAM",
                                     "<Huge>"
                                         + repeated (30000, [] (int) { return juce::String ("<e a=\"0123456789\"/>"); })
                                         + "</Huge><Small note=\"kept\"><Map cc=\"1\"/></Small>");
          },
          true,
          [] (ZantorProcessor&, const juce::XmlElement& saved)
          {
              EXPECT_EQ (saved.getChildByName ("Huge"), nullptr);
              auto* small = saved.getChildByName ("Small");
              ASSERT_NE (small, nullptr);
              EXPECT_EQ (small->getStringAttribute ("note"), "kept");
              EXPECT_NE (small->getChildByName ("Map"), nullptr);
          } },
        { "an unknown attribute at the cap that escaping makes four times longer",
          [] (const juce::String& t)
          {
              // Same 64-byte slack as piecesUpToTheCap, so the input fits the cap with room to
              // spare.
              const auto room = kMaxTextBytes - (std::size_t) t.getNumBytesAsUTF8() - 64;
              // Each '>' is written back as "&gt;", four bytes, so keeping this attribute would
              // make the saved text about four times the room and push it past the cap.
              return withRootAttributes (t, " future=\"" + juce::String::repeatedString (">", (int) room) + "\"");
          },
          true,
          [] (ZantorProcessor&, const juce::XmlElement& saved) { EXPECT_FALSE (saved.hasAttribute ("future")); } },
        { "a favourite's tree with unknown children",
          [] (const juce::String& t)
          {
              // Only favourite 2 was stored with a tree by makeRichProcessor, so the first tree
              // closing inside a Slot is favourite 2's.
              return insertedBefore (t, "</ZANTOR_STATE></Slot>",
                                     repeated (20000,
                                               [] (int i) { return "<Future n=\"" + juce::String (i) + "\"/>"; }));
          },
          true,
          [] (ZantorProcessor& r, const juce::XmlElement&)
          {
              // The view is read from the restored instance, since the check covers the tree as
              // held in memory, not as written.
              const auto tree = r.makePresetBarHooks().getFavourite (2).state;
              EXPECT_EQ (tree.getNumChildren(), 15 + kMaxUnknownItems);
              // The last kept child carries n = 63, so the unknown children kept are the first
              // ones in document order.
              EXPECT_EQ (tree.getChild (15 + kMaxUnknownItems - 1).getProperty ("n").toString(), "63");
          } },
        { "preset name, kind and a favourite's name that escaping makes several times longer",
          [ridge, e_acute] (const juce::String& t)
          {
              // Three million '>' characters, each escaped to four bytes on writing.
              auto inflated = withRootAttributeValue (t, "lastPresetName", ridge (3000000, ">"));
              // A control character that is also lengthened by escaping when written.
              inflated = withRootAttributeValue (inflated, "lastPresetSource", ridge (2000000, "\x01"));
              return inflated.replace ("name=\"Fav Two\"",
                                       "name=\"" + juce::String::repeatedString (e_acute, 1000000) + "\"");
          },
          false,
          [ridge, e_acute] (ZantorProcessor& r, const juce::XmlElement&)
          {
              auto bar = r.makePresetBarHooks();
              // Preset name and kind are cut to the first kMaxTextLength characters rather than
              // dropped, which is why this row does not keep every setting.
              EXPECT_EQ (bar.getLastPresetName(), ridge (kMaxTextLength, ">"));
              EXPECT_EQ (bar.getLastPresetSource(), ridge (kMaxTextLength, "\x01"));
              EXPECT_EQ (bar.getFavourite (2).name, juce::String::repeatedString (e_acute, kMaxTextLength));
              // The favourite stays occupied with its name shortened; only the name is cut, not
              // the slot cleared.
              EXPECT_TRUE (bar.getFavourite (2).occupied);
          } },
        { "number and identity texts padded far beyond any number",
          [ridge] (const juce::String& t)
          {
              // "150.0" is txDrive's value from makeRichProcessor; a million trailing zeros leave
              // the number unchanged while making its text enormous.
              auto inflated = t.replace ("\"150.0\"", "\"150." + ridge (1000000, "0") + "\"");
              for (auto* name : { "zantorInstanceSeed", "consoleUuid", "editorWidth", "groupId", "presetModified" })
              {
                  const auto key = juce::String (name) + "=\"";
                  // Leading zeros are inserted right after the opening quote of each numeric or
                  // identity attribute, which again leaves the value unchanged.
                  inflated = inflated.replace (key, key + ridge (500000, "0"));
              }
              return inflated;
          },
          true,
          [] (ZantorProcessor&, const juce::XmlElement& saved)
          {
              // Every root attribute in the saved chunk must be within kMaxTextLength, so the
              // padding does not survive the round trip.
              for (int i = 0; i < saved.getNumAttributes(); ++i)
                  EXPECT_LE (saved.getAttributeValue (i).length(), kMaxTextLength) << saved.getAttributeName (i);
          } },
        { "repeated bookkeeping children and parameter entries",
          [] (const juce::String& t)
          {
              // Each of the 30,000 pieces repeats both bookkeeping children and an input-gain
              // entry; because this row keeps every setting, these -20 entries must not override
              // the original entry that follows them.
              return insertedBefore (t, "<PARAM",
                                     repeated (30000,
                                               [] (int)
                                               {
                                                   return juce::String ("<ZantorPreviousValues/><Favourites/>"
                                                                        "<PARAM id=\"input-gain\" value=\"-20\"/>");
                                               }));
          },
          true,
          [] (ZantorProcessor& r, const juce::XmlElement&)
          {
              // Counted in the live state tree, so duplicates must be removed on restore, not only
              // on writing.
              const auto& live = r.getValueTreeState().state;
              int previous = 0, favourites = 0, gain = 0;
              for (const auto& child : live)
              {
                  previous += child.hasType ("ZantorPreviousValues") ? 1 : 0;
                  favourites += child.hasType ("Favourites") ? 1 : 0;
                  gain += child.getProperty ("id").toString() == paramids::inputGain ? 1 : 0;
              }
              EXPECT_EQ (previous, 1);
              EXPECT_EQ (favourites, 1);
              EXPECT_EQ (gain, 1);
          } },
        { "binary data as JUCE writes it",
          [] (const juce::String& t)
          {
              // Eight bytes: the six letters and two control bytes.
              const juce::MemoryBlock data ("binary\x01\x02", 8);
              // The base64: attribute prefix, as the row's name says, is the form JUCE writes
              // binary data in.
              return withRootAttributes (t, " base64:future=\"" + data.toBase64Encoding() + "\"");
          },
          true,
          [] (ZantorProcessor&, const juce::XmlElement& saved)
          {
              const juce::MemoryBlock data ("binary\x01\x02", 8);
              // The binary extra returns with identical base64 text, so it is neither decoded to
              // text nor dropped.
              EXPECT_EQ (saved.getStringAttribute ("base64:future"), data.toBase64Encoding());
          } },
    };

    // One rich source serves every row; each row inflates its own copy of the text, so rows do not
    // affect each other.
    auto source = makeRichProcessor();
    const auto sourceSettings = settingsOf (*source);
    // The unframed text is what the inflate functions edit; framed adds the header back.
    const auto baseText = textOf (chunkOf (*source));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        checkInflation (c, baseText, sourceSettings);
    }
}

//==============================================================================
// The writer's own check: a live state grown beyond what the reader accepts, by ways no restore
// allows, is written without its unknown extras, and restores with every setting.

struct Growth
{
    const char* name;
    std::function<void (ZantorProcessor&)> grow;
    std::function<void (const juce::XmlElement& saved)> check;
};

void checkGrowth (const Growth& c)
{
    auto p = makeRichProcessor();
    // The growth acts on the live state directly, bypassing the limits applied on restore.
    c.grow (*p);

    const auto saved = chunkOf (*p);
    // The writer must trim on its own so the chunk it produces fits the reader's cap.
    EXPECT_LE (textBytes (saved), kMaxTextBytes);
    const auto savedXml = xmlOf (saved);
    ASSERT_NE (savedXml, nullptr) << "the reader refuses the saved chunk (" << textBytes (saved) << " bytes)";
    c.check (*savedXml);

    auto reloaded = std::make_unique<ZantorProcessor>();
    restore (*reloaded, saved);
    // Compared with the grown instance itself; since settingsOf ignores unknown extras, dropping
    // them leaves the two equal.
    EXPECT_EQ (settingsOf (*reloaded), settingsOf (*p));
}

TEST_F (StateChunkLimits, WriterDropsUnknownExtrasWhenItsChunkWouldNotReadBack)
{
    const std::vector<Growth> cases {
        { "twenty megabytes of unknown children in the live tree",
          [] (ZantorProcessor& p)
          {
              auto& state = p.getValueTreeState().state;
              // 200,000 children each with a 100-character property give about 20 MB of text.
              const auto text = juce::String::repeatedString ("x", 100);
              for (int i = 0; i < 200000; ++i)
                  state.appendChild (juce::ValueTree ("Future").setProperty ("text", text, nullptr), nullptr);
          },
          [] (const juce::XmlElement& saved) { EXPECT_EQ (saved.getChildByName ("Future"), nullptr); } },
        { "an attribute name the parser would not read back",
          [] (ZantorProcessor& p) { p.getValueTreeState().state.setProperty ("two words", 1, nullptr); },
          [] (const juce::XmlElement& saved) { EXPECT_EQ (saved.getNumAttributes(), 8); } },
        { "binary data beyond the cap on the live root",
          [] (ZantorProcessor& p)
          {
              // A zero-filled 20 MiB block; its base64 form would be larger still.
              juce::MemoryBlock blob (20 * 1024 * 1024, true);
              p.getValueTreeState().state.setProperty ("blob", juce::var (blob), nullptr);
          },
          [] (const juce::XmlElement& saved) { EXPECT_FALSE (saved.hasAttribute ("base64:blob")); } },
        { "a favourite's tree grown through its view past the nesting the reader allows",
          [] (ZantorProcessor& p)
          {
              // A ValueTree shares its data with the tree it came from, so appending to this view
              // changes the favourite stored in the instance.
              auto tree = p.makePresetBarHooks().getFavourite (2).state;
              for (int i = 0; i < 40; ++i)
              {
                  juce::ValueTree deeper ("Deeper");
                  tree.appendChild (deeper, nullptr);
                  // Moving down each time nests every new level inside the previous one, building
                  // a chain 40 levels deep.
                  tree = deeper;
              }
          },
          [] (const juce::XmlElement& saved)
          {
              // Child 1 of Favourites is taken as favourite 2's slot.
              auto* slot = saved.getChildByName ("Favourites")->getChildElement (1);
              ASSERT_EQ (slot->getNumChildElements(), 1);
              EXPECT_EQ (slot->getChildElement (0)->getChildByName ("Deeper"), nullptr);
              // The tree keeps its 15 children with the Deeper chain removed, rather than the
              // whole favourite being dropped.
              EXPECT_EQ (slot->getChildElement (0)->getNumChildElements(), 15);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        checkGrowth (c);
    }
}

// What a newer version may add, within the limits, is written back as it came.
TEST_F (StateChunkLimits, ExtrasWithinTheLimitsTravelUnchanged)
{
    auto source = makeRichProcessor();
    // The chunk is parsed, given extras, and reframed, so the extras enter through the reader
    // rather than through the live tree.
    const auto plain = chunkOf (*source);
    auto xml = xmlOf (plain);
    ASSERT_NE (xml, nullptr);
    // The value contains characters the writer must escape; reading them back must restore them
    // exactly.
    xml->setAttribute ("futureSetting", "a & b < c");
    auto* future = xml->createNewChildElement ("FutureChild");
    future->setAttribute ("version", 2);
    future->createNewChildElement ("Entry")->setAttribute ("cc", 7);
    // An extra PARAM entry with an id no parameter has.
    xml->createNewChildElement ("PARAM")->setAttribute ("id", "future-parameter");

    auto restored = std::make_unique<ZantorProcessor>();
    restore (*restored, chunkFromXml (*xml));
    auto saved = xmlOf (chunkOf (*restored));
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("futureSetting"), "a & b < c");
    ASSERT_NE (saved->getChildByName ("FutureChild"), nullptr);
    // Passing false compares the attributes in order too, so the child must come back unchanged.
    EXPECT_TRUE (saved->getChildByName ("FutureChild")->isEquivalentTo (future, false));
    EXPECT_NE (saved->getChildByAttribute ("id", "future-parameter"), nullptr);
}

//==============================================================================
// The hooks through which the window and linked instances store into the bookkeeping keep it
// within the same limits.

TEST_F (StateChunkLimits, HooksKeepTheBookkeepingBounded)
{
    auto p = makeRichProcessor();
    // A million characters, all of which escaping lengthens.
    const auto longText = juce::String::repeatedString ("&\"", 500000);

    auto previous = p->makePreviousValueHooks();
    // A thousand unknown ids, far more than the unknown previous values kept.
    for (int i = 0; i < 1000; ++i)
    {
        previous.setPreviousValue ("unknown-" + juce::String (i), 1.0f);
        previous.setCommittedValue ("unknown-" + juce::String (i), 1.0f);
    }
    EXPECT_EQ (previous.getPreviousValue ("unknown-63"), 1.0f);
    // An id that was neither kept nor matched by a parameter reads as 0.
    EXPECT_EQ (previous.getPreviousValue ("unknown-64"), 0.0f) << "no parameter and no stored value";
    EXPECT_EQ (previous.getCommittedValue ("unknown-63"), 1.0f);
    EXPECT_EQ (previous.getCommittedValue ("unknown-64"), 0.0f);
    // The cap applies only to adding new unknown ids; one already held can still change.
    previous.setPreviousValue ("unknown-5", 2.0f); // an id already held is always updated
    EXPECT_EQ (previous.getPreviousValue ("unknown-5"), 2.0f);
    previous.setPreviousValue (paramids::txDrive, 42.0f); // a known one always
    EXPECT_EQ (previous.getPreviousValue (paramids::txDrive), 42.0f);

    auto fresh = std::make_unique<ZantorProcessor>();
    auto freshPrevious = fresh->makePreviousValueHooks();
    // Ids at the length limit are stored, one character longer are not.
    const auto idOfLength = [] (int n) { return juce::String::repeatedString ("i", n); };
    freshPrevious.setPreviousValue (idOfLength (kMaxUnknownIdLength), 3.0f);
    freshPrevious.setPreviousValue (idOfLength (kMaxUnknownIdLength + 1), 3.0f);
    EXPECT_EQ (freshPrevious.getPreviousValue (idOfLength (kMaxUnknownIdLength)), 3.0f);
    EXPECT_EQ (freshPrevious.getPreviousValue (idOfLength (kMaxUnknownIdLength + 1)), 0.0f);

    auto bar = p->makePresetBarHooks();
    bar.setLastPresetName (longText);
    bar.setLastPresetSource (longText);
    // Hook setters cut to the first kMaxTextLength characters, as restore does.
    EXPECT_EQ (bar.getLastPresetName(), longText.substring (0, kMaxTextLength));
    EXPECT_EQ (bar.getLastPresetSource(), longText.substring (0, kMaxTextLength));

    // A chain nested deeper than a favourite's tree may go, then more unknown children than kept.
    juce::ValueTree big = p->getValueTreeState().copyState();
    // The copy of the live state is grown: first a 40-level chain, then 5,000 unknown children.
    auto deep = big;
    for (int i = 0; i < 40; ++i)
    {
        juce::ValueTree deeper ("Deeper");
        deep.appendChild (deeper, nullptr);
        deep = deeper;
    }
    for (int i = 0; i < 5000; ++i)
        big.appendChild (juce::ValueTree ("Future").setProperty ("n", i, nullptr), nullptr);
    // The oversized name and tree go through storeFavourite, the same path the window uses.
    bar.storeFavourite (3, longText, big);
    const auto three = bar.getFavourite (3);
    EXPECT_TRUE (three.occupied);
    EXPECT_EQ (three.name, longText.substring (0, kMaxTextLength));
    // The nesting limit removes the whole chain, not just its levels beyond the limit.
    EXPECT_FALSE (three.state.getChildWithName ("Deeper").isValid()) << "past the nesting a favourite may have";
    EXPECT_EQ (three.state.getNumChildren(), 15 + kMaxUnknownItems - 1);

    // The path used by linked instances also cuts the preset name.
    p->applyBroadcastPresetLoad ("factory", 0, longText);
    EXPECT_EQ (bar.getLastPresetName(), longText.substring (0, kMaxTextLength));

    // After every hook has pushed its limit, the saved chunk must still parse and restore to the
    // same settings.
    const auto saved = chunkOf (*p);
    ASSERT_NE (xmlOf (saved), nullptr);
    auto reloaded = std::make_unique<ZantorProcessor>();
    restore (*reloaded, saved);
    EXPECT_EQ (settingsOf (*reloaded), settingsOf (*p));
}

//==============================================================================
// The writer's size estimate is the plain form (write the XML, count the bytes) in fast form:
// for trees of every kind of value, text and nesting, the two agree byte for byte.

TEST (StateChunkWrittenForm, MeasureEqualsWhatJuceWrites)
{
    // A fixed seed makes every run draw the same trees, so a failure can be reproduced.
    std::mt19937 rng (0x57a7e5u);
    // pick(n) gives a value from 0 to n-1.
    const auto pick = [&rng] (int n) { return (int) (rng() % (unsigned) n); };
    // The samples hold ASCII letters and digits, characters XML escapes, control characters, and
    // code points at each UTF-8 length boundary (127/128, 0x7ff/0x800, 0xffff/0x10000) up to
    // 0x10ffff.
    const juce::juce_wchar samples[] = { 'a',  'Z', '0',   ' ',   '&',    '"',     '<',     '>', '\'',
                                         '\\', '^', '`',   '\n',  '\r',   '\t',    1,       31,  127,
                                         128,  233, 0x7ff, 0x800, 0xffff, 0x10000, 0x10ffff };
    const auto randomText = [&]
    {
        juce::String s;
        // Texts are 0 to 11 characters long, so empty strings are among them.
        for (int i = 0, n = pick (12); i < n; ++i)
            s += juce::String::charToString (samples[pick ((int) (sizeof (samples) / sizeof (samples[0])))]);
        return s;
    };
    const auto randomValue = [&]() -> juce::var
    {
        // Six kinds of value: text, int, double, int64, bool and binary.
        switch (pick (6))
        {
            case 0: return randomText();
            case 1: return pick (2000) - 1000;
            case 2: return (double) (pick (100000) - 50000) / 7.0;
            // Shifting by 20 bits takes the value beyond the 32-bit range, so the int64 form is
            // exercised.
            case 3: return (juce::int64) rng() << 20;
            case 4: return pick (2) == 0;
            default:
            {
                // Blocks of 0 to 39 bytes, so an empty block is also measured.
                juce::MemoryBlock block ((size_t) pick (40), true);
                for (size_t i = 0; i < block.getSize(); ++i)
                    block[i] = (char) rng();
                return juce::var (block);
            }
        }
    };
    // Declared as std::function so the lambda can call itself.
    std::function<juce::ValueTree (int)> randomTree = [&] (int depth)
    {
        // Only three element names, so siblings often share a name.
        juce::ValueTree t (juce::String ("T") + juce::String (pick (3)));
        for (int i = 0, n = pick (4); i < n; ++i)
            t.setProperty ("p" + juce::String (i), randomValue(), nullptr);
        // Depth comes from pick(6) in the loop, so trees range from a single element to six
        // levels.
        if (depth > 0)
            for (int i = 0, n = pick (4); i < n; ++i)
                t.appendChild (randomTree (depth - 1), nullptr);
        return t;
    };

    for (int round = 0; round < 500; ++round)
    {
        const auto tree = randomTree (pick (6));
        juce::MemoryOutputStream out;
        // The plain form: a single line with no XML header.
        tree.createXml()->writeTo (out, juce::XmlElement::TextFormat().singleLine().withoutHeader());
        // Limits of kMaxTextBytes and nesting 1000 are far above any tree built here, so each tree
        // must fit.
        const auto form = measureWritten (tree, kMaxTextBytes, 1000);
        ASSERT_TRUE (form.fits);
        ASSERT_EQ (form.bytes, out.getDataSize()) << out.toUTF8();
        // The nesting measured from the tree must equal what scanning the written text finds.
        ASSERT_EQ (form.nesting, scanElementNesting (out.toUTF8(), 1000)) << out.toUTF8();
    }
}

TEST (StateChunkWrittenForm, StopsAtEachLimit)
{
    juce::ValueTree tree ("Root");
    // Each '>' is written as "&gt;", giving 4,000 bytes, between the two limits below.
    tree.setProperty ("text", juce::String::repeatedString (">", 1000), nullptr); // 4000 bytes written
    EXPECT_FALSE (measureWritten (tree, 3000, 32).fits);
    EXPECT_TRUE (measureWritten (tree, 5000, 32).fits);

    juce::ValueTree chain ("Root"), end = chain;
    for (int i = 0; i < 10; ++i)
    {
        juce::ValueTree next ("Level");
        end.appendChild (next, nullptr);
        end = next;
    }
    // For Root and ten Levels measureWritten reports 10; a nesting limit equal to that fits.
    EXPECT_EQ (measureWritten (chain, 100000, 10).nesting, 10);
    // One below the chain's nesting and the tree no longer fits.
    EXPECT_FALSE (measureWritten (chain, 100000, 9).fits);

    juce::ValueTree wide ("Root");
    // The loop runs to kMaxAttributesPerElement inclusive, one attribute over the limit.
    for (int i = 0; i <= kMaxAttributesPerElement; ++i)
        wide.setProperty ("a" + juce::String (i), i, nullptr);
    EXPECT_FALSE (measureWritten (wide, kMaxTextBytes, 32).fits);

    // An attribute name with a space cannot be read back as XML, so the tree does not fit at any
    // size.
    EXPECT_FALSE (measureWritten (juce::ValueTree ("Root").setProperty ("two words", 1, nullptr), 1000, 32).fits);
    // An element name holding angle brackets fails in the same way.
    EXPECT_FALSE (measureWritten (juce::ValueTree ("not<a>name"), 1000, 32).fits);
}
} // namespace
