// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "plugin/StateIdentityText.h"
#include "core/ZantorParams.h"
#include "presets/FactoryPresets.h"
#include "support/AudioThreadGuard.h"
#include "support/TempHome.h"
#include "tools/MessageLoop.h"
#include "unit/plugin/StateTestSupport.h"

#include <functional>
#include <random>

namespace
{
using namespace zantor;
using namespace zantor::test;

// The fixture's TempHome member lives for the whole test. make() returns a default-constructed
// processor.
class ProcessorState : public ::testing::Test
{
protected:
    std::unique_ptr<ZantorProcessor> make() { return std::make_unique<ZantorProcessor>(); }

    TempHome home;
};

TEST_F (ProcessorState, ChunkHasTheSpecifiedTreeShape)
{
    auto p = make();
    // chunkOf takes the processor's saved state and xmlOf parses its text; null means it did not
    // parse.
    auto xml = xmlOf (chunkOf (*p));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "ZANTOR_STATE");

    const juce::StringArray expectedAttributes { "zantorInstanceSeed", "consoleUuid",      "selectedSkin",  "groupId",
                                                 "lastPresetName",     "lastPresetSource", "presetModified" };
    // Attribute names are checked by index, so the writer's attribute order is part of the format.
    ASSERT_EQ (xml->getNumAttributes(), expectedAttributes.size()); // no "editorWidth" while it is 0
    for (int i = 0; i < expectedAttributes.size(); ++i)
        EXPECT_EQ (xml->getAttributeName (i), expectedAttributes[i]);
    EXPECT_EQ (xml->getStringAttribute ("selectedSkin"), "nevy");
    EXPECT_EQ (xml->getStringAttribute ("groupId"), "0");
    EXPECT_EQ (xml->getStringAttribute ("presetModified"), "0");

    const int n = xml->getNumChildElements();
    // 15 parameters plus the two bookkeeping children, which always come last.
    ASSERT_EQ (n, 15 + 2);
    for (int i = 0; i < 15; ++i)
    {
        auto* param = xml->getChildElement (i);
        EXPECT_EQ (param->getTagName(), "PARAM");
        EXPECT_TRUE (param->hasAttribute ("id"));
        EXPECT_TRUE (param->hasAttribute ("value"));
    }

    auto* previous = xml->getChildElement (15);
    EXPECT_EQ (previous->getTagName(), "ZantorPreviousValues");
    EXPECT_EQ (previous->getAttributeName (0), "version");
    EXPECT_EQ (previous->getIntAttribute ("version"), 1);
    EXPECT_EQ (previous->getNumChildElements(), 15);
    // On a fresh instance each previous value equals that parameter's current plain value.
    for (auto* param : previous->getChildIterator())
    {
        EXPECT_EQ (param->getTagName(), "Param");
        EXPECT_FLOAT_EQ ((float) param->getDoubleAttribute ("value"),
                         plainValue (*p, param->getStringAttribute ("id").toRawUTF8()));
    }

    auto* favourites = xml->getChildElement (16);
    EXPECT_EQ (favourites->getTagName(), "Favourites");
    // There are always five slots, numbered 1 to 5. Empty ones are still written with a name
    // attribute and no child.
    ASSERT_EQ (favourites->getNumChildElements(), 5);
    for (int i = 0; i < 5; ++i)
    {
        auto* slot = favourites->getChildElement (i);
        EXPECT_EQ (slot->getTagName(), "Slot");
        EXPECT_EQ (slot->getIntAttribute ("index"), i + 1);
        EXPECT_EQ (slot->getStringAttribute ("occupied"), "0");
        EXPECT_TRUE (slot->hasAttribute ("name"));
        EXPECT_EQ (slot->getNumChildElements(), 0);
    }
}

// makeRichProcessor sets a non-default skin, width, group, preset info, a previous value and
// favourites; each one must reach the chunk.
TEST_F (ProcessorState, ChunkCarriesIdentityAndBookkeeping)
{
    auto p = makeRichProcessor();
    auto xml = xmlOf (chunkOf (*p));
    ASSERT_NE (xml, nullptr);

    // The seed goes out as text from toHex64 and the identifier as text from uuidToText, so both
    // are compared as strings.
    EXPECT_EQ (xml->getStringAttribute ("zantorInstanceSeed"), statechunk::toHex64 (p->getInstanceSeedValue()));
    EXPECT_EQ (xml->getStringAttribute ("consoleUuid"), statechunk::uuidToText (p->getConsoleUuid()));
    const auto& uuid = p->getConsoleUuid();
    EXPECT_EQ (uuid[6] & 0xf0, 0x40); // version 4
    EXPECT_EQ (uuid[8] & 0xc0, 0x80); // variant 1

    // editorWidth is written only when it is non-zero, and then at index 3, between selectedSkin
    // and groupId.
    EXPECT_EQ (xml->getAttributeName (3), "editorWidth"); // after the skin, before the group
    EXPECT_EQ (xml->getIntAttribute ("editorWidth"), 1234);
    EXPECT_EQ (xml->getStringAttribute ("selectedSkin"), "amok");
    EXPECT_EQ (xml->getIntAttribute ("groupId"), 5);
    EXPECT_EQ (xml->getStringAttribute ("lastPresetName"), "Lead Vocal");
    EXPECT_EQ (xml->getStringAttribute ("lastPresetSource"), "user");
    EXPECT_EQ (xml->getStringAttribute ("presetModified"), "1");

    auto* previous = xml->getChildByName ("ZantorPreviousValues");
    ASSERT_NE (previous, nullptr);
    auto* gain = previous->getChildByAttribute ("id", paramids::inputGain);
    ASSERT_NE (gain, nullptr);
    EXPECT_DOUBLE_EQ (gain->getDoubleAttribute ("value"), 1.25);

    auto* favourites = xml->getChildByName ("Favourites");
    ASSERT_NE (favourites, nullptr);
    // Slot 2 is child index 1. An occupied slot nests a whole ZANTOR_STATE chunk as its single
    // child.
    auto* two = favourites->getChildElement (1);
    EXPECT_EQ (two->getStringAttribute ("occupied"), "1");
    EXPECT_EQ (two->getStringAttribute ("name"), "Fav Two");
    ASSERT_EQ (two->getNumChildElements(), 1);
    EXPECT_EQ (two->getChildElement (0)->getTagName(), "ZANTOR_STATE");
    auto* four = favourites->getChildElement (3);
    // An unoccupied slot still keeps the name it was given.
    EXPECT_EQ (four->getStringAttribute ("occupied"), "0"); // stored with an invalid tree
    EXPECT_EQ (four->getStringAttribute ("name"), "Empty Four");
}

TEST_F (ProcessorState, SavingLeavesTheLiveTreeAlone)
{
    auto p = makeRichProcessor();

    struct Watcher : juce::ValueTree::Listener
    {
        int rootProperties = 0, children = 0;
        juce::ValueTree root;
        void valueTreePropertyChanged (juce::ValueTree& t, const juce::Identifier&) override
        {
            // Only property changes on the root are counted; changes on parameter children do not
            // add to this count.
            rootProperties += t == root ? 1 : 0;
        }
        void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { ++children; }
        void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { ++children; }
    } watcher;
    // A listener on the live tree over two saves must see no root property change and no child
    // added or removed.
    auto& state = p->getValueTreeState().state;
    watcher.root = state;
    state.addListener (&watcher);

    chunkOf (*p);
    chunkOf (*p);

    state.removeListener (&watcher);
    EXPECT_EQ (watcher.rootProperties, 0);
    EXPECT_EQ (watcher.children, 0);
    // After saving, the live root has no attributes and no bookkeeping children, so those exist
    // only in the written chunk.
    EXPECT_EQ (state.getNumProperties(), 0);
    EXPECT_FALSE (state.getChildWithName ("ZantorPreviousValues").isValid());
    EXPECT_FALSE (state.getChildWithName ("Favourites").isValid());
}

TEST_F (ProcessorState, RoundTripGivesTheSameChunkAndBitIdenticalAudio)
{
    auto a = makeRichProcessor();
    const auto chunkA = chunkOf (*a);

    auto b = make();
    restore (*b, chunkA);
    const auto chunkB = chunkOf (*b);

    // isEquivalentTo with false does not ignore attribute order, so order must match as well as
    // content.
    auto xmlA = canonical (chunkA), xmlB = canonical (chunkB);
    ASSERT_NE (xmlA, nullptr);
    ASSERT_NE (xmlB, nullptr);
    // On failure both trees are printed in full for comparison.
    EXPECT_TRUE (xmlA->isEquivalentTo (xmlB.get(), false)) << xmlA->toString() << "\n" << xmlB->toString();
    EXPECT_EQ (b->getInstanceSeedValue(), a->getInstanceSeedValue());
    EXPECT_EQ (b->getConsoleUuid(), a->getConsoleUuid());

    // The restored processor's own chunk restores to the same chunk again.
    auto c = make();
    restore (*c, chunkB);
    auto xmlC = canonical (chunkOf (*c));
    EXPECT_TRUE (xmlB->isEquivalentTo (xmlC.get(), false));

    // Same parameters, same seed: the same audio, sample for sample.
    const int block = 256;
    // Both instances are prepared with the same rate and block size. Their output must then depend
    // only on the restored parameters and seed.
    a->prepareToPlay (48000.0, block);
    b->prepareToPlay (48000.0, block);
    // The fixed seed 7 makes the input noise the same on every run.
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    juce::MidiBuffer midi;
    for (int round = 0; round < 40; ++round)
    {
        juce::AudioBuffer<float> inA (2, block);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                inA.setSample (ch, i, noise (rng));
        // A copy gives both processors the same input, because processBlock overwrites its buffer
        // in place.
        juce::AudioBuffer<float> inB (inA);
        a->processBlock (inA, midi);
        b->processBlock (inB, midi);
        // ASSERT stops at the first differing sample rather than reporting thousands.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                ASSERT_EQ (inA.getSample (ch, i), inB.getSample (ch, i)) << "block " << round << " sample " << i;
    }
}

//==============================================================================
// The restore's range rules, one edit of a real chunk per row.

// What a processor was before the restore.
struct Identity
{
    // Captured from the target before the restore, so rows where the chunk's value is refused can
    // check that the old value stayed.
    std::uint64_t seed = 0;
    std::array<std::uint8_t, 16> uuid {};
};

// One row: edit changes a copy of a real chunk, and check inspects a fresh processor after that
// chunk is restored.
struct EdgeCase
{
    const char* name;
    std::function<void (juce::XmlElement&)> edit;
    std::function<void (ZantorProcessor& restored, const Identity& before)> check;
};

// Returns the first child whose id matches, or null. Callers dereference it directly, so the id
// must exist.
juce::XmlElement* paramElement (juce::XmlElement& root, const char* id) { return root.getChildByAttribute ("id", id); }

// createNewChildElement appends, so added elements come after the existing ones; the "last wins"
// rows depend on that.
juce::XmlElement* addChild (juce::XmlElement& root, const char* type) { return root.createNewChildElement (type); }

TEST_F (ProcessorState, RestoreAppliesTheRangeRules)
{
    // A width is taken only within 200 to 4000. Outside that range the width stays 0 with no
    // change notice; inside it, the width is applied with exactly one notice.
    const auto widthCase = [] (const char* name, int w, int expectedWidth, unsigned expectedCount)
    {
        return EdgeCase { name, [w] (juce::XmlElement& x) { x.setAttribute ("editorWidth", w); },
                          [expectedWidth, expectedCount] (ZantorProcessor& r, const Identity&)
                          {
                              auto hooks = r.makeSkinHooks();
                              EXPECT_EQ (hooks.getEditorWidth(), expectedWidth);
                              EXPECT_EQ (hooks.getEditorWidthChangeCount(), expectedCount);
                          } };
    };
    // groupId is clamped to 0 to 7: "9" gives 7 and "-3" gives 0.
    const auto groupCase = [] (const char* name, const char* g, int expected)
    {
        return EdgeCase { name, [g] (juce::XmlElement& x) { x.setAttribute ("groupId", g); },
                          [expected] (ZantorProcessor& r, const Identity&)
                          { EXPECT_EQ (r.getLinkGroup(), expected); } };
    };
    // The skin name must match exactly. "Amok" and "../x" leave the default "nevy"; only "amok" is
    // applied.
    const auto skinCase = [] (const char* name, const char* s, const char* expected)
    {
        return EdgeCase { name, [s] (juce::XmlElement& x) { x.setAttribute ("selectedSkin", s); },
                          [expected] (ZantorProcessor& r, const Identity&)
                          { EXPECT_EQ (r.makeSkinHooks().getSelectedSkin(), expected); } };
    };
    // Text that is not finite or overflows a double restores txDrive as 0, and the tree stores a
    // finite number, not the text.
    const auto valueCase = [] (const char* name, const char* text)
    {
        return EdgeCase { name,
                          [text] (juce::XmlElement& x)
                          { paramElement (x, paramids::txDrive)->setAttribute ("value", text); },
                          [] (ZantorProcessor& r, const Identity&)
                          {
                              EXPECT_EQ (plainValue (r, paramids::txDrive), 0.0f);
                              // The live tree holds the sanitised number, not the text.
                              const auto t = r.getValueTreeState().state.getChildWithProperty ("id", paramids::txDrive);
                              EXPECT_TRUE (std::isfinite ((double) t.getProperty ("value")));
                          } };
    };

    // The seed rows show that "0" keeps the target's own seed while a non-zero hex value is
    // adopted.
    const std::vector<EdgeCase> cases {
        widthCase ("width 199 ignored", 199, 0, 0u),
        widthCase ("width 200 applied", 200, 200, 1u),
        widthCase ("width 4000 applied", 4000, 4000, 1u),
        widthCase ("width 4001 ignored", 4001, 0, 0u),
        groupCase ("group 9 clamps to 7", "9", 7),
        groupCase ("group -3 clamps to 0", "-3", 0),
        skinCase ("skin Amok ignored", "Amok", "nevy"),
        skinCase ("skin amok applied", "amok", "amok"),
        skinCase ("skin path ignored", "../x", "nevy"),
        { "seed 0 keeps the seed", [] (juce::XmlElement& x) { x.setAttribute ("zantorInstanceSeed", "0"); },
          [] (ZantorProcessor& r, const Identity& before) { EXPECT_EQ (r.getInstanceSeedValue(), before.seed); } },
        { "seed adopted", [] (juce::XmlElement& x) { x.setAttribute ("zantorInstanceSeed", "1234abcd5678ef"); },
          [] (ZantorProcessor& r, const Identity&) { EXPECT_EQ (r.getInstanceSeedValue(), 0x1234abcd5678efull); } },
        { "identifier 0-0 keeps the identifier", [] (juce::XmlElement& x) { x.setAttribute ("consoleUuid", "0-0"); },
          [] (ZantorProcessor& r, const Identity& before) { EXPECT_EQ (r.getConsoleUuid(), before.uuid); } },
        { "identifier adopted", [] (juce::XmlElement& x) { x.setAttribute ("consoleUuid", "1-2"); },
          [] (ZantorProcessor& r, const Identity&)
          {
              // "0-0" keeps the old identifier, while "1-2" is adopted and reaches the console
              // client as words 1 and 2.
              EXPECT_EQ (statechunk::uuidToText (r.getConsoleUuid()), "1-2");
              const auto config = r.getConsoleClient().getConfig();
              EXPECT_EQ (config.uuidA, 1u);
              EXPECT_EQ (config.uuidB, 2u);
          } },
        valueCase ("value nan", "nan"),
        valueCase ("value inf", "inf"),
        valueCase ("value 1e999", "1e999"),
        { "duplicated previous values: the last wins",
          [] (juce::XmlElement& x)
          {
              // A second ZantorPreviousValues element is appended after the real one.
              auto* second = addChild (x, "ZantorPreviousValues");
              auto* param = second->createNewChildElement ("Param");
              param->setAttribute ("id", paramids::inputGain);
              param->setAttribute ("value", 7.5);
          },
          [] (ZantorProcessor& r, const Identity&)
          {
              // The restore reads the last such element and keeps exactly one of them in the live
              // tree.
              EXPECT_EQ (r.makePreviousValueHooks().getPreviousValue (paramids::inputGain), 7.5f);
              int count = 0;
              for (const auto& child : r.getValueTreeState().state)
                  count += child.hasType ("ZantorPreviousValues") ? 1 : 0;
              EXPECT_EQ (count, 1);
          } },
        { "duplicated favourites: the last wins",
          [] (juce::XmlElement& x)
          {
              // Slot 2 existed only in the first Favourites element. Because the last element
              // wins, slot 2 ends up empty and slot 3 comes from this one.
              auto* second = addChild (x, "Favourites");
              auto* slot = second->createNewChildElement ("Slot");
              slot->setAttribute ("index", 3);
              slot->setAttribute ("occupied", 1);
              slot->setAttribute ("name", "Second");
              slot->createNewChildElement ("ZANTOR_STATE");
          },
          [] (ZantorProcessor& r, const Identity&)
          {
              auto bar = r.makePresetBarHooks();
              EXPECT_FALSE (bar.getFavourite (2).occupied); // only in the first, dropped element
              EXPECT_TRUE (bar.getFavourite (3).occupied);
              EXPECT_EQ (bar.getFavourite (3).name, "Second");
              EXPECT_TRUE (bar.getFavourite (3).state.isValid());
          } },
        { "favourite slots 0 and 6 skipped, occupied slot without a tree kept",
          [] (juce::XmlElement& x)
          {
              // The old Favourites element is removed. Slots with index 0 and 6 fall outside 1 to
              // 5 and are skipped; slot 5 is occupied but has no child tree.
              x.deleteAllChildElementsWithTagName ("Favourites");
              auto* favourites = addChild (x, "Favourites");
              for (int index : { 0, 6, 5 })
              {
                  auto* slot = favourites->createNewChildElement ("Slot");
                  slot->setAttribute ("index", index);
                  slot->setAttribute ("occupied", 1);
                  slot->setAttribute ("name", "slot" + juce::String (index));
              }
          },
          [] (ZantorProcessor& r, const Identity&)
          {
              auto bar = r.makePresetBarHooks();
              for (int i = 1; i <= 4; ++i)
                  EXPECT_FALSE (bar.getFavourite (i).occupied) << i;
              EXPECT_TRUE (bar.getFavourite (5).occupied);
              EXPECT_EQ (bar.getFavourite (5).name, "slot5");
              // Slot 5 stays occupied even without a tree, and is saved again that way.
              EXPECT_FALSE (bar.getFavourite (5).state.isValid());
              // Saved again as occupied, without a child.
              auto xml = xmlOf (chunkOf (r));
              auto* five = xml->getChildByName ("Favourites")->getChildElement (4);
              EXPECT_EQ (five->getStringAttribute ("occupied"), "1");
              EXPECT_EQ (five->getNumChildElements(), 0);
          } },
        { "previous value beyond the float range becomes 0",
          [] (juce::XmlElement& x)
          {
              // 1e300 fits in a double but not in a float, so the restored previous value becomes
              // 0.
              x.getChildByName ("ZantorPreviousValues")
                  ->getChildByAttribute ("id", paramids::inputGain)
                  ->setAttribute ("value", "1e300");
          },
          [] (ZantorProcessor& r, const Identity&)
          { EXPECT_EQ (r.makePreviousValueHooks().getPreviousValue (paramids::inputGain), 0.0f); } },
        { "previous values with an empty id skipped, a later entry wins",
          [] (juce::XmlElement& x)
          {
              // The entry with an empty id is skipped. The later "Other" element is still read for
              // outputGain, and its non-numeric value gives 0.
              auto* previous = x.getChildByName ("ZantorPreviousValues");
              auto* empty = previous->createNewChildElement ("Param");
              empty->setAttribute ("id", "");
              empty->setAttribute ("value", 3.0);
              auto* again = previous->createNewChildElement ("Other");
              again->setAttribute ("id", paramids::outputGain);
              again->setAttribute ("value", "not a number");
          },
          [] (ZantorProcessor& r, const Identity&)
          { EXPECT_EQ (r.makePreviousValueHooks().getPreviousValue (paramids::outputGain), 0.0f); } },
        { "no previous values: both maps take the restored values",
          [] (juce::XmlElement& x)
          {
              // With the element gone, both the previous and committed maps take the restored
              // parameter values: inputGain 4.0 gives 4.0 in each.
              x.deleteAllChildElementsWithTagName ("ZantorPreviousValues");
              paramElement (x, paramids::inputGain)->setAttribute ("value", 4.0);
          },
          [] (ZantorProcessor& r, const Identity&)
          {
              auto hooks = r.makePreviousValueHooks();
              EXPECT_FLOAT_EQ (hooks.getPreviousValue (paramids::inputGain), 4.0f);
              EXPECT_FLOAT_EQ (hooks.getCommittedValue (paramids::inputGain), 4.0f);
          } },
        { "missing preset info resets it",
          [] (juce::XmlElement& x)
          {
              // Missing preset attributes reset the target's preset info to empty and unmodified;
              // its own values are not kept.
              x.removeAttribute ("lastPresetName");
              x.removeAttribute ("lastPresetSource");
              x.removeAttribute ("presetModified");
          },
          [] (ZantorProcessor& r, const Identity&)
          {
              auto bar = r.makePresetBarHooks();
              EXPECT_EQ (bar.getLastPresetName(), "");
              EXPECT_EQ (bar.getLastPresetSource(), "");
              EXPECT_FALSE (bar.getPresetModified());
          } },
        { "presetModified is what the chunk says, whatever the restore changes",
          [] (juce::XmlElement& x)
          {
              // The restore changes outputGain, yet presetModified stays false as the chunk says,
              // so the restore's own changes are not counted as edits.
              x.setAttribute ("presetModified", 0);
              paramElement (x, paramids::outputGain)->setAttribute ("value", -6.0);
          },
          [] (ZantorProcessor& r, const Identity&) { EXPECT_FALSE (r.makePresetBarHooks().getPresetModified()); } },
        { "root name in other letter case keeps the tree's own type",
          [] (juce::XmlElement& x) { x.setTagName ("zantor_state"); },
          [] (ZantorProcessor& r, const Identity&)
          {
              // The root tag is matched without regard to case. The live tree and later chunks
              // keep the upper-case type, and 3.5 from the rich source shows the parameters were
              // applied.
              EXPECT_EQ (r.getValueTreeState().state.getType().toString(), "ZANTOR_STATE");
              EXPECT_EQ (xmlOf (chunkOf (r))->getTagName(), "ZANTOR_STATE");
              EXPECT_EQ (plainValue (r, paramids::inputGain), 3.5f);
          } },
    };

    // Every row edits its own copy of this one base chunk, so no row affects another.
    auto source = makeRichProcessor();
    const auto base = xmlOf (chunkOf (*source));
    ASSERT_NE (base, nullptr);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto edited = std::make_unique<juce::XmlElement> (*base);
        c.edit (*edited);
        auto target = make();
        const Identity before { target->getInstanceSeedValue(), target->getConsoleUuid() };
        restore (*target, chunkFromXml (*edited));
        c.check (*target, before);
    }
}

//==============================================================================

TEST_F (ProcessorState, MalformedChunksChangeNothing)
{
    // Every malformed chunk must leave the saved chunk unchanged and raise neither the fade flag
    // nor the reseed flag.
    auto p = makeRichProcessor();
    const auto before = chunkOf (*p);
    const auto good = chunkOf (*p);
    // A chunk is a 4-byte magic, a 4-byte length, then the XML text ending in a NUL byte. Skipping
    // 8 bytes gives that text.
    const auto text = juce::String (juce::CharPointer_UTF8 (static_cast<const char*> (good.getData()) + 8));

    // The declared length counts only the text bytes, without the trailing NUL.
    const auto framed = [] (const juce::String& xml, std::uint32_t declared, std::uint32_t magic)
    {
        juce::MemoryOutputStream out;
        out.writeInt ((int) magic);
        out.writeInt ((int) declared);
        out << xml;
        out.writeByte (0);
        return out.getMemoryBlock();
    };
    const auto n = (std::uint32_t) text.getNumBytesAsUTF8();
    // Adds a base64-typed attribute whose value declares a decoded size of about two gigabytes; it
    // must be refused without changing anything.
    const auto binaryBomb = text.replace ("<ZANTOR_STATE ", "<ZANTOR_STATE base64:x=\"2000000000.\" ");
    const auto otherRoot = text.replace ("ZANTOR_STATE", "OTHER_STATE");
    // Checks that otherRoot does parse, so the "wrong root" row fails on the root name rather than
    // on parsing.
    ASSERT_NE (xmlOf (framed (otherRoot, (std::uint32_t) otherRoot.getNumBytesAsUTF8(), statechunk::kMagic)), nullptr);

    // For the nesting rows, 14 is the length of "<ZANTOR_STATE>", 300000 is 100000 × 3 bytes of
    // "<a>", and the closed form adds 40×3 + 40×4 + 15 bytes. That closed form is well formed and
    // must still change nothing.
    std::vector<std::pair<const char*, juce::MemoryBlock>> cases {
        { "8 bytes", juce::MemoryBlock (good.getData(), 8) },
        { "wrong magic", framed (text, n, 0x12345678u) },
        { "length 0", framed (text, 0, statechunk::kMagic) },
        { "length 0xFFFFFFFF", framed (text, 0xffffffffu, statechunk::kMagic) },
        { "frame around non-XML", framed ("definitely not xml", 18, statechunk::kMagic) },
        { "wrong root", framed (otherRoot, (std::uint32_t) otherRoot.getNumBytesAsUTF8(), statechunk::kMagic) },
        { "declared length beyond the data", framed (text, n + 64, statechunk::kMagic) },
        { "truncated", juce::MemoryBlock (good.getData(), good.getSize() - 40) },
        { "deep nesting", framed ("<ZANTOR_STATE>" + juce::String::repeatedString ("<a>", 100000),
                                  (std::uint32_t) (14 + 300000), statechunk::kMagic) },
        { "deep nesting closed", framed ("<ZANTOR_STATE>" + juce::String::repeatedString ("<a>", 40)
                                             + juce::String::repeatedString ("</a>", 40) + "</ZANTOR_STATE>",
                                         (std::uint32_t) (14 + 120 + 160 + 15), statechunk::kMagic) },
        { "binary attribute declaring two gigabytes", framed (binaryBomb, n + 33, statechunk::kMagic) },
    };

    // Preparing the processor means an accepted restore would raise the fade and reseed flags;
    // none being raised shows each chunk was refused before any change.
    p->prepareToPlay (48000.0, 128);
    for (auto& [name, chunk] : cases)
    {
        SCOPED_TRACE (name);
        restore (*p, chunk);
        EXPECT_EQ (chunkOf (*p), before);
        EXPECT_FALSE (p->isStateLoadFadeRequested());
        EXPECT_FALSE (p->isReseedRequested());
    }
    EXPECT_EQ (p->getCurrentOsIndex(), 3); // 8x, from the rich processor's setting, untouched
}

// On an unprepared instance the seed is adopted but no audio flag is raised. The requested
// oversampling index comes from the chunk, while the current one stays 0.
TEST_F (ProcessorState, RestoreOnAnUnpreparedProcessorRaisesNoAudioFlags)
{
    auto source = makeRichProcessor();
    auto p = make();
    restore (*p, chunkOf (*source));
    EXPECT_EQ (p->getInstanceSeedValue(), source->getInstanceSeedValue());
    EXPECT_FALSE (p->isReseedRequested());
    EXPECT_FALSE (p->isStateLoadFadeRequested());
    EXPECT_EQ (p->getRequestedOsIndex(), 3);
    EXPECT_EQ (p->getCurrentOsIndex(), 0);

    // prepareToPlay takes both indexes from the parameter.
    p->prepareToPlay (48000.0, 256);
    EXPECT_EQ (p->getCurrentOsIndex(), 3);
    EXPECT_EQ (p->getRequestedOsIndex(), 3);
}

// Once prepared, a restore that brings a different seed requests both a fade and a reseed.
TEST_F (ProcessorState, RestoreOnAPreparedProcessorRequestsFadeAndReseed)
{
    auto source = makeRichProcessor();
    const auto chunk = chunkOf (*source);

    auto p = make();
    p->prepareToPlay (48000.0, 256);
    restore (*p, chunk);
    EXPECT_TRUE (p->isReseedRequested());
    EXPECT_TRUE (p->isStateLoadFadeRequested());
    EXPECT_EQ (p->getRequestedOsIndex(), 3);

    // Its own chunk brings no new seed.
    source->prepareToPlay (48000.0, 256);
    // Restoring a processor's own chunk gives the same seed, so only the fade is requested.
    restore (*source, chunk);
    EXPECT_FALSE (source->isReseedRequested());
    EXPECT_TRUE (source->isStateLoadFadeRequested());
}

// A restore's parameter changes fall inside the deadline it opens; the tree is flushed before
// the window closes, so JUCE's delayed tree update cannot mark the load as an edit later.
TEST_F (ProcessorState, LoadsAreNeverMarkedModifiedAfterTheirWindowCloses)
{
    // Clearing the flag first means the chunk itself says "unmodified".
    auto source = makeRichProcessor();
    source->makePresetBarHooks().setPresetModified (false);
    const auto chunk = chunkOf (*source);

    auto p = make();
    restore (*p, chunk);
    EXPECT_FALSE (p->makePresetBarHooks().getPresetModified());

    const auto& bank = presets::getFactoryPresets();
    ASSERT_GE (bank.size(), 7u);
    // Program 6 needs at least seven presets, which the ASSERT above guarantees.
    p->setCurrentProgram (6);

    // The window is closed at once, so only the tree's delayed update during the 400 ms run could
    // set the flag.
    expirePresetLoadingDeadline();
    // Nothing may mark it modified: a fixed time in which the tree's update timer runs.
    zantor::runMessageLoopFor (400);
    EXPECT_FALSE (p->makePresetBarHooks().getPresetModified());

    // A real edit after the window does count.
    setPlainValue (*p, paramids::outputGain, 3.0f);
    // outputGain changed outside any window is a real edit.
    EXPECT_TRUE (p->makePresetBarHooks().getPresetModified());
}

//==============================================================================
// The fuzz: thousands of mutated real chunks. No crash, hang or sanitizer report; the instance
// keeps processing finite audio, and a good chunk still restores afterwards.

TEST_F (ProcessorState, FuzzedChunksNeverBreakTheInstance)
{
    // Each of 3000 rounds mutates a copy of one good chunk in one of six ways, restores it, and
    // runs a block. At the end the good chunk must restore to an equivalent tree.
    auto source = makeRichProcessor();
    const auto good = chunkOf (*source);

    // Markup pieces, entities, comment and CDATA markers, deep nesting, bookkeeping tags and an
    // overflowing number, inserted at random points.
    static const char* const fragments[] = {
        "<",
        ">",
        "/>",
        "</PARAM>",
        "<PARAM id=\"input-gain\" value=\"nan\"/>",
        "\"",
        "'",
        "&",
        "&amp;",
        "&#0;",
        "<!--",
        "-->",
        "<![CDATA[",
        "]]>",
        "<!DOCTYPE x>",
        "<a><a><a><a><a><a><a><a>",
        "=",
        " ",
        "\xc3",
        "\xff",
        "<Slot index=\"3\" occupied=\"1\"><X/></Slot>",
        "<ZantorPreviousValues>",
        "<Favourites>",
        "1e999",
        "-",
        "<?p?>",
        "<?p?>x",
    };

    auto p = make();
    const int block = 64;
    p->prepareToPlay (48000.0, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    // A fixed seed makes any failing round reproducible.
    std::mt19937 rng (0x5eed1234u);

    for (int round = 0; round < 3000; ++round)
    {
        juce::MemoryBlock chunk (good);
        auto* bytes = static_cast<char*> (chunk.getData());
        const auto size = chunk.getSize();
        // Case 5 falls into default, which writes a random declared length.
        switch (rng() % 6)
        {
            case 0: // flip bits
                // Any byte may be hit, including the magic and the length header.
                for (int i = 0, n = 1 + (int) (rng() % 8); i < n; ++i)
                    bytes[rng() % size] ^= (char) (1 << (rng() % 8));
                break;
            case 1: // overwrite bytes inside the text with markup characters
                // Offsets start at 8, so the header stays intact. The ten characters include a
                // NUL.
                for (int i = 0, n = 1 + (int) (rng() % 4); i < n; ++i)
                    bytes[8 + rng() % (size - 8)] = "<>/\"&;=\0\xff'"[rng() % 10];
                break;
            case 2: // truncate
                // The new size is from 0 to size−1, so the cut may fall inside the header.
                chunk.setSize (rng() % size);
                break;
            case 3: // insert a fragment, keeping the declared length right half of the time
            {
                const juce::String frag (fragments[rng() % (sizeof (fragments) / sizeof (fragments[0]))]);
                // at runs from 8 to size−2, always before the final byte.
                const auto at = 8 + rng() % (size - 9);
                chunk.insert (frag.toRawUTF8(), frag.getNumBytesAsUTF8(), at);
                if (rng() % 2 == 0)
                {
                    // size − 9 leaves out the 8 header bytes and the trailing NUL, matching the
                    // framing used above.
                    const auto n = (std::uint32_t) (chunk.getSize() - 9);
                    std::memcpy (static_cast<char*> (chunk.getData()) + 4, &n, 4);
                }
                break;
            }
            case 4: // duplicate a slice of the text
            {
                const auto from = 8 + rng() % (size - 9);
                // The length is at most 400 and at most size − from − 1, so the slice never
                // reaches the final byte.
                const auto len = 1 + rng() % std::min<size_t> (400, size - from - 1);
                juce::MemoryBlock slice (bytes + from, len);
                chunk.insert (slice.getData(), slice.getSize(), from);
                const auto n = (std::uint32_t) (chunk.getSize() - 9);
                std::memcpy (static_cast<char*> (chunk.getData()) + 4, &n, 4);
                break;
            }
            default: // random declared length
            {
                // The 4 random bytes are copied in native byte order, replacing the length.
                const auto n = (std::uint32_t) rng();
                std::memcpy (bytes + 4, &n, 4);
                break;
            }
        }

        restore (*p, chunk);

        // Each round feeds one impulse per channel, and every output sample must be finite,
        // whatever the restore accepted.
        buffer.clear();
        buffer.setSample (0, 0, 0.25f);
        buffer.setSample (1, block / 2, -0.25f);
        p->processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << "round " << round;
    }

    // The good chunk restored last must still give an equivalent tree.
    restore (*p, good);
    auto xmlGood = canonical (good), xmlAfter = canonical (chunkOf (*p));
    ASSERT_NE (xmlAfter, nullptr);
    EXPECT_TRUE (xmlGood->isEquivalentTo (xmlAfter.get(), false));
}

//==============================================================================
// Programs.

TEST_F (ProcessorState, ProgramsAreTheFactoryBank)
{
    // The program list mirrors the factory bank. Indexes out of range give an empty name, and
    // renaming a program has no effect.
    auto p = make();
    const auto& bank = presets::getFactoryPresets();
    ASSERT_EQ (p->getNumPrograms(), (int) bank.size());
    for (int i = 0; i < (int) bank.size(); ++i)
        EXPECT_EQ (p->getProgramName (i), bank[(size_t) i].name);
    EXPECT_EQ (p->getProgramName (-1), "");
    EXPECT_EQ (p->getProgramName ((int) bank.size()), "");
    EXPECT_EQ (p->getCurrentProgram(), 0);

    p->changeProgramName (0, "Renamed");
    EXPECT_EQ (p->getProgramName (0), bank[0].name);
}

TEST_F (ProcessorState, OutOfRangeProgramsChangeNothing)
{
    // For -1, the count itself and 1000, the chunk, the current program and the fade flag all stay
    // as they were.
    auto p = makeRichProcessor();
    const auto before = chunkOf (*p);
    for (int index : { -1, p->getNumPrograms(), 1000 })
    {
        p->setCurrentProgram (index);
        EXPECT_EQ (chunkOf (*p), before) << index;
        EXPECT_EQ (p->getCurrentProgram(), 0);
        EXPECT_FALSE (p->isPresetChangeFadeRequested());
    }
}

TEST_F (ProcessorState, SetCurrentProgramAppliesTheFactoryPresetOnly)
{
    auto p = makeRichProcessor();
    const auto& bank = presets::getFactoryPresets();
    int warm = -1;
    // The preset is found by name, so its position in the bank does not matter.
    for (int i = 0; i < (int) bank.size(); ++i)
        if (bank[(size_t) i].name == "Warm Vintage")
            warm = i;
    ASSERT_GE (warm, 0);

    p->setCurrentProgram (warm);
    EXPECT_EQ (p->getCurrentProgram(), warm);
    EXPECT_TRUE (p->isPresetChangeFadeRequested());
    EXPECT_EQ (plainValue (*p, paramids::circuit), 2.0f);
    EXPECT_EQ (plainValue (*p, paramids::trueRail), 2.0f);
    EXPECT_EQ (plainValue (*p, paramids::txDrive), 140.0f);
    EXPECT_EQ (plainValue (*p, paramids::inputGain), gui::defaults::input_gain);
    // Oversampling keeps its value of 2 through a program change.
    EXPECT_EQ (plainValue (*p, paramids::oversampling), 2.0f); // the personal preference stays

    // The preset bar's bookkeeping is left as it was.
    auto bar = p->makePresetBarHooks();
    EXPECT_EQ (bar.getLastPresetName(), "Lead Vocal");
    EXPECT_EQ (bar.getLastPresetSource(), "user");
    EXPECT_TRUE (bar.getPresetModified());

    // Both previous-value maps follow the new values.
    auto previous = p->makePreviousValueHooks();
    // Both previous-value maps take the preset's values: the previous inputGain becomes the
    // default, and the committed txDrive becomes 140.
    EXPECT_EQ (previous.getPreviousValue (paramids::inputGain), gui::defaults::input_gain);
    EXPECT_EQ (previous.getCommittedValue (paramids::txDrive), 140.0f);
}

//==============================================================================
// Listeners.

TEST_F (ProcessorState, EditsMarkTheLoadedPresetModified)
{
    // Edits set presetModified only outside a load window, and never for the oversampling
    // parameter.
    auto p = make();
    auto bar = p->makePresetBarHooks();

    gui::raisePresetLoadingDeadline();
    setPlainValue (*p, paramids::inputGain, 2.0f);
    EXPECT_FALSE (bar.getPresetModified()) << "inside a load's window";

    expirePresetLoadingDeadline();
    // Setting 3.0 makes the requested index 4, matching the rounding table below.
    setPlainValue (*p, paramids::oversampling, 3.0f);
    EXPECT_FALSE (bar.getPresetModified()) << "the personal preference is no edit";
    EXPECT_EQ (p->getRequestedOsIndex(), 4);

    setPlainValue (*p, paramids::inputGain, 1.0f);
    EXPECT_TRUE (bar.getPresetModified());

    // The tree listener: "value" of any tree but the personal preference's PARAM.
    bar.setPresetModified (false);
    // Tree listener: a "value" change on any tree except the oversampling PARAM marks the preset
    // modified, and other property names never do.
    juce::ValueTree os ("PARAM"), other ("Something");
    os.setProperty ("id", paramids::oversampling, nullptr);
    p->valueTreePropertyChanged (os, "value");
    EXPECT_FALSE (bar.getPresetModified());
    p->valueTreePropertyChanged (other, "name");
    EXPECT_FALSE (bar.getPresetModified());
    p->valueTreePropertyChanged (other, "value");
    EXPECT_TRUE (bar.getPresetModified());
}

TEST_F (ProcessorState, OversamplingRequestRoundsHalfAwayFromZero)
{
    // The rows match index = value rounded half away from zero, plus 1, clamped to 1 to 4. For
    // example, -0.6 gives -1 + 1 = 0, clamped to 1; 0.5 gives 2; 2.5 gives 4; 9.0 is clamped to 4.
    auto p = make();
    const std::vector<std::pair<float, int>> table {
        { -0.6f, 1 }, { -0.4f, 1 }, { 0.0f, 1 }, { 0.49f, 1 }, { 0.5f, 2 },
        { 1.5f, 3 },  { 2.5f, 4 },  { 3.0f, 4 }, { 9.0f, 4 },
    };
    for (const auto& [value, index] : table)
    {
        p->parameterChanged (paramids::oversampling, value);
        EXPECT_EQ (p->getRequestedOsIndex(), index) << value;
    }
}

TEST_F (ProcessorState, ParameterListenerIsRealtimeSafe)
{
    auto p = make();
    // The strings are built before the guarded calls, so their allocation is not counted.
    const juce::String gain (paramids::inputGain), os (paramids::oversampling);
    // parameterChanged must be real-time safe both outside and inside a load window, for an
    // ordinary parameter and for oversampling.
    expirePresetLoadingDeadline();
    EXPECT_REALTIME_SAFE (p->parameterChanged (gain, 1.0f));
    EXPECT_REALTIME_SAFE (p->parameterChanged (os, 2.0f));
    gui::raisePresetLoadingDeadline();
    EXPECT_REALTIME_SAFE (p->parameterChanged (gain, 1.0f));
}
} // namespace
