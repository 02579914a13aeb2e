// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "HostSession.h"
#include "presets/FactoryPresets.h"
#include "presets/ParameterTreeHolder.h"

#include <functional>
#include <map>
#include <random>

// State and programs as a host sees them: the built bundle loaded through JUCE's VST3 hosting.
namespace
{
using zantor::host::HostSession;

std::unique_ptr<HostSession> loadSession()
{
    auto session = std::make_unique<HostSession>();
    juce::String error;
    if (! session->load (HostSession::defaultBundle(), 48000.0, 256, 2, false, error))
    {
        ADD_FAILURE() << error;
        return {};
    }
    return session;
}

void setPlain (HostSession& s, const char* id, float normalised)
{
    auto* p = s.findParameter (id);
    ASSERT_NE (p, nullptr) << id;
    p->setValueNotifyingHost (normalised);
}

// Settings away from the defaults across the strip: gain, circuit, transformer, width, age.
void setSomeSettings (HostSession& s)
{
    setPlain (s, "input-gain", 0.7f);
    setPlain (s, "input-circuit-selector", 1.0f);
    setPlain (s, "inputtransformer-drive", 0.8f);
    setPlain (s, "width-width", 0.25f);
    setPlain (s, "output-age", 1.0f);
}

float valueOf (HostSession& s, const char* id)
{
    auto* p = s.findParameter (id);
    return p != nullptr ? p->getValue() : -1.0f;
}

// The host keeps the plug-in's chunk inside a state block of its own; this wraps a chunk the way
// the host stores it, so that the plug-in (not the host) receives exactly these bytes.
juce::MemoryBlock hostStateAround (const juce::MemoryBlock& pluginChunk)
{
    juce::XmlElement head ("VST3PluginState");
    head.createNewChildElement ("IComponent")->addTextElement (pluginChunk.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (head, block);
    return block;
}

// The plug-in's own chunk out of the host's state block (JUCE's VST3 client appends a trailer
// of its own after the chunk).
juce::MemoryBlock pluginChunkOf (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock chunk;
    if (auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* component = head->getChildByName ("IComponent"))
            chunk.fromBase64Encoding (component->getAllSubText());
    return chunk;
}

std::unique_ptr<juce::XmlElement> pluginXmlOf (const juce::MemoryBlock& hostState)
{
    const auto chunk = pluginChunkOf (hostState);
    return juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
}

const char* const kParameterIds[] = {
    "input-gain",
    "input-circuit-selector",
    "input-truerail",
    "inputtransformer-model",
    "inputtransformer-drive",
    "inputtransformer-enable",
    "width-width",
    "width-enable",
    "output-oversampling",
    "output-noise-enabled",
    "output-mains-60hz",
    "output-age",
    "main-enable",
    "output-gain",
    "output-metering-tap",
};

juce::AudioBuffer<float> testSignal (double rate, double seconds)
{
    auto signal = zantor::host::makeSine (rate, 2, seconds, 220.0, -12.0);
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            signal.addSample (c, i, noise (rng));
    return signal;
}

TEST (StateHost, ProgramListIsTheFactoryBankInOrder)
{
    auto session = loadSession();
    ASSERT_NE (session, nullptr);
    auto& plugin = session->plugin();

    const auto& compiled = zantor::presets::compiledFallbackBank();
    ASSERT_EQ (plugin.getNumPrograms(), (int) compiled.size());
    ASSERT_EQ (plugin.getNumPrograms(), 9);
    for (int i = 0; i < plugin.getNumPrograms(); ++i)
        EXPECT_EQ (plugin.getProgramName (i), compiled[(size_t) i].name) << i;
}

TEST (StateHost, SaveAndReloadGivesTheSameParametersAndAudio)
{
    auto original = loadSession();
    ASSERT_NE (original, nullptr);
    setSomeSettings (*original);
    const auto saved = original->saveState();
    ASSERT_GT (saved.getSize(), 0u);

    auto reloaded = loadSession();
    ASSERT_NE (reloaded, nullptr);
    reloaded->restoreState (saved);
    for (auto* id : kParameterIds)
        EXPECT_NEAR (valueOf (*reloaded, id), valueOf (*original, id), 1e-6f) << id;

    // The reloaded instance saves what it was given.
    auto savedXml = pluginXmlOf (saved), reloadedXml = pluginXmlOf (reloaded->saveState());
    ASSERT_NE (savedXml, nullptr);
    ASSERT_NE (reloadedXml, nullptr);
    EXPECT_EQ (reloadedXml->getStringAttribute ("zantorInstanceSeed"),
               savedXml->getStringAttribute ("zantorInstanceSeed"));
    EXPECT_EQ (reloadedXml->getStringAttribute ("consoleUuid"), savedXml->getStringAttribute ("consoleUuid"));
    for (auto* param : savedXml->getChildWithTagNameIterator ("PARAM"))
    {
        auto* twin = reloadedXml->getChildByAttribute ("id", param->getStringAttribute ("id"));
        ASSERT_NE (twin, nullptr);
        EXPECT_EQ (twin->getStringAttribute ("value"), param->getStringAttribute ("value"));
    }

    // When the host starts playback, both instances, with the same parameters and the same
    // seed, produce the same audio sample for sample.
    for (auto* s : { original.get(), reloaded.get() })
    {
        s->plugin().releaseResources();
        s->plugin().prepareToPlay (48000.0, 256);
    }
    const auto input = testSignal (48000.0, 1.5);
    const auto a = original->process (input);
    const auto b = reloaded->process (input);
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "channel " << c << " sample " << i;
}

// JUCE's "Program" parameter turns a host program change into setCurrentProgram. A project
// saved after choosing a program and then editing must reopen with the edits.
TEST (StateHost, ProgramChangeThenEditsReopenWithTheEdits)
{
    auto session = loadSession();
    ASSERT_NE (session, nullptr);
    auto& plugin = session->plugin();

    int warm = -1;
    for (int i = 0; i < plugin.getNumPrograms(); ++i)
        if (plugin.getProgramName (i) == "Warm Vintage")
            warm = i;
    ASSERT_GE (warm, 0);

    plugin.setCurrentProgram (warm);
    EXPECT_EQ (plugin.getCurrentProgram(), warm);
    const float amok = 2.0f / 3.0f; // "Warm Vintage" selects the "Amok" circuit
    // The edits come once the plug-in has applied the program: its state holds the program's
    // circuit (choice 2).
    EXPECT_TRUE (HostSession::pumpUntil (
        [&session]
        {
            const auto xml = pluginXmlOf (session->saveState());
            const auto* circuit = xml != nullptr ? xml->getChildByAttribute ("id", "input-circuit-selector") : nullptr;
            return circuit != nullptr && circuit->getDoubleAttribute ("value", -1.0) == 2.0;
        }));

    setPlain (*session, "input-gain", 0.9f);
    setPlain (*session, "inputtransformer-drive", 0.3f);
    const auto saved = session->saveState();

    auto reopened = loadSession();
    ASSERT_NE (reopened, nullptr);
    reopened->restoreState (saved);
    EXPECT_NEAR (valueOf (*reopened, "input-gain"), 0.9f, 1e-3f);
    EXPECT_NEAR (valueOf (*reopened, "inputtransformer-drive"), 0.3f, 1e-3f);
    EXPECT_NEAR (valueOf (*reopened, "input-circuit-selector"), amok, 1e-6f);

    // Restoring into the instance that chose the program keeps the edits as well.
    setPlain (*session, "input-gain", 0.1f);
    session->restoreState (saved);
    EXPECT_NEAR (valueOf (*session, "input-gain"), 0.9f, 1e-3f);
}

TEST (StateHost, MalformedStateLeavesTheInstanceAsItWas)
{
    auto session = loadSession();
    ASSERT_NE (session, nullptr);
    setPlain (*session, "output-gain", 0.8f);
    const auto before = session->saveState();

    juce::MemoryBlock garbage;
    garbage.setSize (64, true);
    std::memset (garbage.getData(), '<', garbage.getSize());
    session->restoreState (hostStateAround (garbage));

    juce::MemoryOutputStream deep;
    deep.writeInt (0x21324356);
    deep.writeInt (14 + 3 * 50000);
    deep << "<ZANTOR_STATE>" << juce::String::repeatedString ("<a>", 50000);
    deep.writeByte (0);
    session->restoreState (hostStateAround (deep.getMemoryBlock()));

    auto truncated = pluginChunkOf (before);
    truncated.setSize (truncated.getSize() / 2);
    session->restoreState (hostStateAround (truncated));
    HostSession::pump (100); // nothing may change the instance: a fixed time for anything late to arrive

    EXPECT_NEAR (valueOf (*session, "output-gain"), 0.8f, 1e-6f);
    EXPECT_EQ (pluginChunkOf (session->saveState()), pluginChunkOf (before));

    const auto out = session->process (testSignal (48000.0, 0.2));
    for (int c = 0; c < out.getNumChannels(); ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (out.getSample (c, i)));
}

// The plug-in's chunk around an XML text, in the plug-in's own frame.
juce::MemoryBlock pluginChunkAround (const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out << text;
    out.writeByte (0);
    return out.getMemoryBlock();
}

// The reader's cap on the XML text of a chunk.
constexpr std::size_t kReadCap = 16u * 1024u * 1024u;

struct Inflation
{
    const char* name;
    // The chunk's XML text grown to just under the cap.
    std::function<juce::String (const juce::String& text)> inflate;
};

// A host restores a chunk that was grown to just under the plug-in's read cap, saves the state and
// restores that into a fresh instance: the fresh instance has every setting the chunk carried.
TEST (StateHost, StateInflatedToTheReadCapSavesAStateThatReloadsWithItsSettings)
{
    // The settings: parameters through the host, the bookkeeping written into the chunk.
    juce::MemoryBlock settingsChunk;
    std::map<juce::String, float> hostValues;
    {
        auto original = loadSession();
        ASSERT_NE (original, nullptr);
        setSomeSettings (*original);
        setPlain (*original, "output-oversampling", 1.0f);
        for (auto* id : kParameterIds)
            hostValues[id] = valueOf (*original, id);
        settingsChunk = pluginChunkOf (original->saveState());
    }
    auto settings = juce::AudioProcessor::getXmlFromBinary (settingsChunk.getData(), (int) settingsChunk.getSize());
    ASSERT_NE (settings, nullptr);
    settings->setAttribute ("selectedSkin", "amok");
    settings->setAttribute ("editorWidth", 1500);
    settings->setAttribute ("groupId", 5);
    settings->setAttribute ("lastPresetName", "Vocal Take");
    settings->setAttribute ("lastPresetSource", "user");
    settings->setAttribute ("presetModified", 1);
    auto* previous = settings->getChildByName ("ZantorPreviousValues");
    ASSERT_NE (previous, nullptr);
    previous->getChildByAttribute ("id", "input-gain")->setAttribute ("value", 2.5);
    previous->getChildByAttribute ("id", "output-gain")->setAttribute ("value", -7.25);
    auto* slot = settings->getChildByName ("Favourites")->getChildElement (2);
    slot->setAttribute ("occupied", 1);
    slot->setAttribute ("name", "Chorus");
    auto* stored = slot->createNewChildElement ("ZANTOR_STATE");
    stored->createNewChildElement ("PARAM")->setAttribute ("id", "input-gain");
    stored->getChildElement (0)->setAttribute ("value", 6.0);
    stored->createNewChildElement ("PARAM")->setAttribute ("id", "output-gain");
    stored->getChildElement (1)->setAttribute ("value", -3.0);
    const auto settingsText = settings->toString (juce::XmlElement::TextFormat().singleLine());

    const auto upToTheCap =
        [] (const juce::String& text, const juce::String& marker, const std::function<juce::String (int)>& piece)
    {
        const auto room = kReadCap - (std::size_t) text.getNumBytesAsUTF8() - 64;
        const auto pieceBytes = (std::size_t) piece (0).getNumBytesAsUTF8();
        juce::MemoryOutputStream pieces;
        for (int i = 0; i < (int) (room / pieceBytes); ++i)
            pieces << piece (i);
        const int at = text.indexOf (marker);
        return text.substring (0, at) + pieces.toUTF8() + text.substring (at);
    };
    const std::vector<Inflation> cases {
        { "hundreds of thousands of unknown ids under the previous values",
          [&] (const juce::String& text)
          {
              return upToTheCap (text, "</ZantorPreviousValues>",
                                 [] (int i) {
                                     return "<Param id=\"u" + juce::String (i).paddedLeft ('0', 7)
                                            + "\" value=\"0.1\"/>";
                                 });
          } },
        { "an unknown attribute of characters that are written four times longer",
          [&] (const juce::String& text)
          {
              return upToTheCap (text.replace ("<ZANTOR_STATE ", "<ZANTOR_STATE future=\"\" "), "\" zantorInstanceSeed",
                                 [] (int) { return juce::String (">"); });
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto inflated = pluginChunkAround (c.inflate (settingsText));
        ASSERT_LE (inflated.getSize() - 9, kReadCap);
        ASSERT_GT (inflated.getSize() - 9, kReadCap - 1024);

        juce::MemoryBlock saved;
        {
            auto restoring = loadSession();
            ASSERT_NE (restoring, nullptr);
            restoring->restoreState (hostStateAround (inflated));
            saved = restoring->saveState();
        }
        const auto savedChunk = pluginChunkOf (saved);
        EXPECT_LE (savedChunk.getSize() - 9, kReadCap);

        auto reloaded = loadSession();
        ASSERT_NE (reloaded, nullptr);
        reloaded->restoreState (saved);
        for (auto* id : kParameterIds)
            EXPECT_NEAR (valueOf (*reloaded, id), hostValues[id], 1e-6f) << id;

        const auto xml = pluginXmlOf (reloaded->saveState());
        ASSERT_NE (xml, nullptr) << "the reloaded instance's state";
        for (auto* attribute : { "zantorInstanceSeed", "consoleUuid", "selectedSkin", "editorWidth", "groupId",
                                 "lastPresetName", "lastPresetSource", "presetModified" })
            EXPECT_EQ (xml->getStringAttribute (attribute), settings->getStringAttribute (attribute)) << attribute;

        auto* reloadedPrevious = xml->getChildByName ("ZantorPreviousValues");
        ASSERT_NE (reloadedPrevious, nullptr);
        for (auto* id : kParameterIds)
        {
            auto* entry = reloadedPrevious->getChildByAttribute ("id", id);
            ASSERT_NE (entry, nullptr) << id;
            EXPECT_NEAR (entry->getDoubleAttribute ("value"),
                         previous->getChildByAttribute ("id", id)->getDoubleAttribute ("value"), 1e-5)
                << id;
        }

        auto* favourites = xml->getChildByName ("Favourites");
        ASSERT_NE (favourites, nullptr);
        ASSERT_EQ (favourites->getNumChildElements(), 5);
        auto* chorus = favourites->getChildElement (2);
        EXPECT_EQ (chorus->getIntAttribute ("occupied"), 1);
        EXPECT_EQ (chorus->getStringAttribute ("name"), "Chorus");
        ASSERT_EQ (chorus->getNumChildElements(), 1);
        EXPECT_TRUE (chorus->getChildElement (0)->isEquivalentTo (stored, false));
    }
}
} // namespace

// A host writes random normalised values to every parameter (fractional ones on switches and
// choices too), saves, writes other random values and restores. Afterwards every parameter reads,
// on the host's side, exactly the normalised form of the value that was saved: a switch reads 0
// or 1, a choice one of its steps. The saved plain values are read from the chunk, and their
// normalised forms come from the plug-in's own parameter definitions.
TEST (StateHost, RestoreGivesTheHostTheSavedValueOfEveryParameter)
{
    auto session = loadSession();
    ASSERT_NE (session, nullptr);
    zantor::presets::ParameterTreeHolder definitions;

    std::vector<juce::AudioProcessorParameter*> hostParams;
    for (auto* id : kParameterIds)
        hostParams.push_back (session->findParameter (id));
    auto* bypass = session->findParameter ("main-bypass");
    ASSERT_NE (bypass, nullptr);
    for (auto* p : hostParams)
        ASSERT_NE (p, nullptr);

    const auto scramble = [&] (std::mt19937& rng)
    {
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        for (auto* p : hostParams)
            p->setValueNotifyingHost (unit (rng));
    };

    for (unsigned seed = 1; seed <= 24; ++seed)
    {
        SCOPED_TRACE ("seed " + std::to_string (seed));
        std::mt19937 rng (seed);
        scramble (rng);
        const auto saved = session->saveState();
        const auto xml = pluginXmlOf (saved);
        ASSERT_NE (xml, nullptr);

        scramble (rng);
        session->restoreState (saved);

        float mainEnable = -1.0f;
        for (size_t i = 0; i < hostParams.size(); ++i)
        {
            const auto* id = kParameterIds[i];
            auto* definition = definitions.apvts.getParameter (id);
            ASSERT_NE (definition, nullptr) << id;
            auto* param = xml->getChildByAttribute ("id", id);
            ASSERT_NE (param, nullptr) << id;
            const float expected = definition->convertTo0to1 ((float) param->getDoubleAttribute ("value"));
            EXPECT_NEAR (hostParams[i]->getValue(), expected, 1.0e-6f) << id << " as the host reads it";
            if (juce::String (id) == "main-enable")
                mainEnable = expected;
        }
        EXPECT_NEAR (bypass->getValue(), 1.0f - mainEnable, 1.0e-6f) << "the host's bypass";
    }
}
