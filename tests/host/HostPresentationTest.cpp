// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "HostSession.h"
#include "plugin/StateChunkFrame.h"

namespace
{
using zantor::host::HostSession;

// Gives the decimal text of that ID, because a hosted parameter reports its ID as a string; the
// uint32 cast and the mask keep the number non-negative before it is widened for juce::String.
juce::String vst3Id (const char* stringId)
{
    // JUCE's default VST3 parameter ID: the string ID's hash with the top bit cleared.
    return juce::String ((juce::int64) ((juce::uint32) juce::String (stringId).hashCode() & 0x7fffffffu));
}

// Each test gets a fresh hosted instance of the built bundle: 48 kHz, 512-sample blocks, two
// channels, and the last flag false, whereas the one-channel double-buffer session below passes
// true.
class HostedPlugin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        // A fatal failure here skips the test body, and the loader's error text explains why.
        ASSERT_TRUE (session.load (HostSession::defaultBundle(), 48000.0, 512, 2, false, error)) << error;
    }
    HostSession session;
};

TEST_F (HostedPlugin, PresentsItsIdentityAsAHostSeesIt)
{
    // The description is what the host's scan of the bundle reports, not what the processor says
    // of itself.
    const auto& d = session.description();
    EXPECT_EQ (d.name, "Zantor Vavozuz");
    EXPECT_EQ (d.manufacturerName, "Kelvaro");
    EXPECT_EQ (d.version, "1.1.2");
    EXPECT_EQ (d.category, "Fx");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.pluginFormatName, "VST3");

    auto& p = session.plugin();
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p.supportsDoublePrecisionProcessing());
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
}

TEST_F (HostedPlugin, BusLayoutsMonoAndStereoOnly)
{
    auto& p = session.plugin();
    // The plug-in is unprepared before its layout changes, so each tryLayout asks for a layout
    // while no processing is set up.
    p.releaseResources();
    const auto tryLayout = [&] (juce::AudioChannelSet in, juce::AudioChannelSet out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return p.setBusesLayout (l);
    };
    // Only matching mono or stereo pairs are accepted; mixed widths and three-channel LCR are
    // refused.
    EXPECT_TRUE (tryLayout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono()));
    EXPECT_TRUE (tryLayout (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo()));
    EXPECT_FALSE (tryLayout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo()));
    EXPECT_FALSE (tryLayout (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono()));
    EXPECT_FALSE (tryLayout (juce::AudioChannelSet::createLCR(), juce::AudioChannelSet::createLCR()));
}

TEST_F (HostedPlugin, FifteenParametersThenBypassWithTheirIdsNamesAndDefaults)
{
    struct Row
    {
        const char* id;
        const char* name;
        const char* text;
    };
    // The row order must match the processor's parameter order, since row i is checked against
    // params[i], with bypass as the sixteenth.
    const Row rows[] = {
        { "input-gain", "Input Gain", "0.0" },
        { "input-circuit-selector", "Circuit", "SLL" },
        { "input-truerail", "TrueRail", "C" },
        { "inputtransformer-model", "Input TX Model", "L1544" },
        { "inputtransformer-drive", "Input TX Drive", "120" },
        { "inputtransformer-enable", "Input TX On", "On" },
        { "width-width", "Width", "6" },
        { "width-enable", "Width On", "On" },
        { "output-oversampling", "Oversampling", "2x" },
        { "output-noise-enabled", "Noise On", "On" },
        { "output-mains-60hz", "Mains 60Hz", "Off" },
        { "output-age", "Device Age", "2" },
        { "main-enable", "Main Enable", "On" },
        { "output-gain", "Output Gain", "0.0" },
        { "output-metering-tap", "Metering Tap", "Off" },
        { "main-bypass", "Bypass", "Active" },
    };
    const auto& params = session.plugin().getParameters();
    // JUCE's client appends its own "Program" parameter after these when there are programs.
    ASSERT_GE (params.size(), 16);
    for (int i = 0; i < 16; ++i)
    {
        SCOPED_TRACE (rows[i].id);
        // A null result means the entry is not one of the hosted format's parameters, so the ID
        // check cannot run.
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[i]);
        ASSERT_NE (hosted, nullptr);
        EXPECT_EQ (hosted->getParameterID(), vst3Id (rows[i].id));
        EXPECT_EQ (params[i]->getName (100), rows[i].name);
        // The text column is each parameter's default as the plug-in formats it, read straight
        // after load.
        EXPECT_EQ (params[i]->getCurrentValueAsText(), rows[i].text);
    }
    // Any entry past the sixteenth must be exactly the one Program parameter, making seventeen in
    // all.
    if (params.size() > 16)
    {
        EXPECT_EQ (params.size(), 17);
        EXPECT_EQ (params[16]->getName (100), "Program");
    }
    // Stepped parameters report their step counts to the host.
    EXPECT_EQ (params[1]->getNumSteps(), 4);
    EXPECT_EQ (params[8]->getNumSteps(), 4);
    EXPECT_EQ (params[15]->getNumSteps(), 2);
}

// The "main-enable" value the plug-in itself holds, read from its state chunk.
float savedMainEnable (HostSession& session)
{
    // The host wraps the component's chunk in its own document, base64-encoded.
    const auto hostState = session.saveState();
    // Every failed step below returns -1, which never equals the 0 or 1 the callers wait for, so a
    // broken chunk makes the wait time out.
    const auto wrapper = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (wrapper == nullptr || wrapper->getChildByName ("IComponent") == nullptr)
        return -1.0f;
    juce::MemoryBlock chunk;
    if (! chunk.fromBase64Encoding (wrapper->getChildByName ("IComponent")->getAllSubText()))
        return -1.0f;
    juce::String text;
    if (! zantor::statechunk::readFrameText (chunk.getData(), (int) chunk.getSize(), text))
        return -1.0f;
    const auto xml = juce::parseXML (text);
    if (xml == nullptr)
        return -1.0f;
    // The first PARAM whose id is main-enable decides; a missing value attribute also yields -1.
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        if (param->getStringAttribute ("id") == "main-enable")
            return (float) param->getDoubleAttribute ("value", -1.0);
    return -1.0f;
}

TEST_F (HostedPlugin, BypassAndMainEnableAreOneStateBothWays)
{
    auto* bypass = session.findParameter ("main-bypass");
    auto* mainEnable = session.findParameter ("main-enable");
    ASSERT_NE (bypass, nullptr);
    ASSERT_NE (mainEnable, nullptr);
    // The host must treat main-bypass as the plug-in's own bypass, not as an ordinary parameter.
    EXPECT_EQ (session.plugin().getBypassParameter(), bypass);

    // A host change reaches the processor with the next block. (JUCE's VST3 client does not echo
    // the linked parameter back to the host from inside its own parameter callback, so the
    // plug-in's state is read from its chunk.)
    const auto block = zantor::host::makeSine (48000.0, 2, 512.0 / 48000.0, 440.0, -20.0);
    // Two blocks carry the host's change into the processor; pumpUntil then polls the saved chunk
    // until it shows the expected value, and its result says whether that happened.
    const auto settleAt = [&] (float mainEnableValue)
    {
        for (int i = 0; i < 2; ++i)
            session.process (block);
        return HostSession::pumpUntil ([&] { return savedMainEnable (session) == mainEnableValue; });
    };

    // A normalized 1.0 is bypass on, which should turn main-enable to 0.
    bypass->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (settleAt (0.0f));
    EXPECT_FLOAT_EQ (savedMainEnable (session), 0.0f) << "bypass on switches main-enable off";

    bypass->setValueNotifyingHost (0.0f);
    EXPECT_TRUE (settleAt (1.0f));
    EXPECT_FLOAT_EQ (savedMainEnable (session), 1.0f);

    // The reverse direction is checked only through main-enable in the chunk, since the linked
    // bypass is not echoed back.
    mainEnable->setValueNotifyingHost (0.0f);
    EXPECT_TRUE (settleAt (0.0f));
    EXPECT_FLOAT_EQ (savedMainEnable (session), 0.0f);
}

TEST_F (HostedPlugin, ProcessesBothPrecisionsAndBlockSizes)
{
    // A quarter second at 48 kHz gives 12000 stereo samples, and every output sample must be
    // finite.
    const auto input = zantor::host::makeSine (48000.0, 2, 0.25, 440.0, -12.0);
    const auto out = session.process (input);
    EXPECT_EQ (out.getNumSamples(), input.getNumSamples());
    for (int c = 0; c < out.getNumChannels(); ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (out.getSample (c, i)));

    // A second instance, loaded beside the fixture's, runs mono at 44.1 kHz with 333-sample blocks
    // and double precision.
    HostSession session64;
    juce::String error;
    ASSERT_TRUE (session64.load (HostSession::defaultBundle(), 44100.0, 333, 1, true, error)) << error;
    juce::AudioBuffer<double> in64 (1, 4000);
    // The input is a slow sine peaking at 0.1.
    for (int i = 0; i < 4000; ++i)
        in64.setSample (0, i, 0.1 * std::sin (0.01 * i));
    const auto out64 = session64.process (in64);
    EXPECT_EQ (out64.getNumSamples(), 4000);
    EXPECT_EQ (out64.getNumChannels(), 1);
}
} // namespace
