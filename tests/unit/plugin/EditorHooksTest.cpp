// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "gui/ZantorEditor.h"
#include "plugin/PluginProcessor.h"
#include "core/ZantorParams.h"

#include <cmath>
#include <memory>

namespace
{
using zantor::ZantorProcessor;
namespace ids = zantor::paramids;

// Reads a parameter in its plain (unnormalised) range by passing the host-facing 0..1 value back
// through the parameter's own range. The result is dereferenced unchecked, so the ID must name a
// parameter of the tree.
float plain (ZantorProcessor& p, const char* id)
{
    auto* param = p.getValueTreeState().getParameter (id);
    return param->convertFrom0to1 (param->getValue());
}

// Converts the plain value to 0..1 and sets it with host notification, so parameter listeners see
// the move just as they would a host automation change.
void setPlain (ZantorProcessor& p, const char* id, float value)
{
    auto* param = p.getValueTreeState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

//==============================================================================
// Every member of every structure is filled.

TEST (EditorHooks, EveryMemberIsFilled)
{
    ZantorProcessor p;
    // Each hook structure is a set of callable members; casting one to bool is true only if a
    // callable was assigned, so any member left empty fails here.
    const auto taps = p.makeMeteringTaps();
    for (bool filled :
         { (bool) taps.inputVu, (bool) taps.outputVu, (bool) taps.inputPeakDb, (bool) taps.outputPeakDb,
           (bool) taps.stereoCorrelation, (bool) taps.processingActive, (bool) taps.transformerInputPeakDb,
           (bool) taps.widthInputPeakDb, (bool) taps.widthAllowed, (bool) taps.inputIsStereo })
        EXPECT_TRUE (filled);

    const auto skin = p.makeSkinHooks();
    for (bool filled :
         { (bool) skin.getSelectedSkin, (bool) skin.setSelectedSkin, (bool) skin.getLinkAll, (bool) skin.setLinkAll,
           (bool) skin.getGroupArm, (bool) skin.setGroupArm, (bool) skin.getGroupId, (bool) skin.setGroupId,
           (bool) skin.getEditorWidth, (bool) skin.setEditorWidth, (bool) skin.getEditorWidthChangeCount,
           (bool) skin.isApplyingBroadcast, (bool) skin.broadcastParameter, (bool) skin.broadcastEditorWidth,
           (bool) skin.broadcastSkin })
        EXPECT_TRUE (filled);

    const auto prev = p.makePreviousValueHooks();
    for (bool filled : { (bool) prev.getPreviousValue, (bool) prev.setPreviousValue, (bool) prev.getCommittedValue,
                         (bool) prev.setCommittedValue })
        EXPECT_TRUE (filled);

    const auto bar = p.makePresetBarHooks();
    for (bool filled : { (bool) bar.getLastPresetName, (bool) bar.setLastPresetName, (bool) bar.getLastPresetSource,
                         (bool) bar.setLastPresetSource, (bool) bar.getPresetModified, (bool) bar.setPresetModified,
                         (bool) bar.getFavourite, (bool) bar.storeFavourite, (bool) bar.clearFavourite,
                         (bool) bar.beginPresetLoad, (bool) bar.broadcastPresetLoad, (bool) bar.resetPreviousValues })
        EXPECT_TRUE (filled);
}

// Hooks must act on the processor that made them and on no other, even after the structure is
// copied.
TEST (EditorHooks, HooksOfOneProcessorReachOnlyThatProcessor)
{
    ZantorProcessor a, b;
    auto skinA = a.makeSkinHooks();
    auto skinB = b.makeSkinHooks();
    // The copy still writes processor a's state, so the hooks carry a link to the processor rather
    // than their own values.
    const auto copyOfA = skinA; // the window and the preset bar keep copies
    copyOfA.setGroupId (3);
    EXPECT_EQ (skinA.getGroupId(), 3);
    // Processor b keeps its default group 0, proving a's write did not leak across instances.
    EXPECT_EQ (skinB.getGroupId(), 0);
}

//==============================================================================
// Metering taps.

TEST (EditorHooksMetering, FloorsBeforeTheFirstBlock)
{
    ZantorProcessor p;
    const auto taps = p.makeMeteringTaps();
    // Before any block is processed the taps report floor values: -60 for VU and -120 dB for
    // peaks.
    EXPECT_EQ (taps.inputVu(), -60.0f);
    EXPECT_EQ (taps.outputVu(), -60.0f);
    // Indices 7 and -1 lie outside the channel range and still read the floor rather than failing.
    for (int channel : { 0, 1, 7, -1 })
    {
        EXPECT_EQ (taps.inputPeakDb (channel), -120.0f);
        EXPECT_EQ (taps.outputPeakDb (channel), -120.0f);
    }
    // A correlation of -2 lies outside the real range -1..1 and marks that no reading exists yet.
    EXPECT_EQ (taps.stereoCorrelation(), -2.0f);
    EXPECT_TRUE (taps.processingActive());
    EXPECT_EQ (taps.transformerInputPeakDb(), -120.0f);
    EXPECT_EQ (taps.widthInputPeakDb(), -120.0f);
    EXPECT_TRUE (taps.widthAllowed());
    EXPECT_TRUE (taps.inputIsStereo());
}

// Runs one prepared processor over a sine of different levels in the two channels.
class EditorHooksMeteringSignal : public ::testing::Test
{
protected:
    // At 48 kHz, the 48 blocks of 512 samples in run give 24576 samples, about 0.51 s.
    static constexpr double kRate = 48000.0;
    static constexpr int kBlock = 512;

    // The channel layout is set before prepareToPlay so the processor prepares for that layout.
    void prepare (int channels)
    {
        p.setPlayConfigDetails (channels, channels, kRate, kBlock);
        p.prepareToPlay (kRate, kBlock);
    }

    // Left at `left` peak, right at `right` peak (in phase), for about half a second.
    void run (int channels, float left, float right)
    {
        juce::AudioBuffer<float> buffer (channels, kBlock);
        juce::MidiBuffer midi;
        for (int block = 0; block < 48; ++block)
        {
            for (int i = 0; i < kBlock; ++i)
            {
                // The phase comes from the absolute sample index, block * kBlock + i, so the sine
                // continues across block edges without a jump that would add spurious peaks.
                const auto s =
                    (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (block * kBlock + i) / kRate);
                buffer.setSample (0, i, left * s);
                // Channel 1 exists only in a stereo buffer, so the right level is used only then.
                if (channels > 1)
                    buffer.setSample (1, i, right * s);
            }
            p.processBlock (buffer, midi);
        }
    }

    ZantorProcessor p;
    // The taps are made once, before prepare; later reads of the same taps show live values, not a
    // snapshot taken here.
    zantor::gui::MeteringTaps taps = p.makeMeteringTaps();
};

TEST_F (EditorHooksMeteringSignal, ReadingsOfAKnownStereoSignal)
{
    prepare (2);
    run (2, 0.5f, 0.25f);

    // A 1 kHz sine at 48 kHz peaks within 0.01 dB of its amplitude in a 512-sample block.
    EXPECT_NEAR (taps.inputPeakDb (0), 20.0f * std::log10 (0.5f), 0.01f);
    // Expected levels are 20 * log10 (0.5) ≈ -6.02 dB for the left and 20 * log10 (0.25) ≈ -12.04
    // dB for the right.
    EXPECT_NEAR (taps.inputPeakDb (1), 20.0f * std::log10 (0.25f), 0.01f);
    EXPECT_EQ (taps.inputPeakDb (7), taps.inputPeakDb (1)) << "any channel but 0 reads the right value";
    EXPECT_EQ (taps.outputPeakDb (7), taps.outputPeakDb (1));
    EXPECT_GT (taps.outputPeakDb (0), taps.outputPeakDb (1)) << "the louder left channel reads lower";
    EXPECT_GT (taps.outputPeakDb (1), -40.0f);
    // Both channels carry the same sine in phase, so correlation is positive, and it must never
    // exceed 1.
    EXPECT_GT (taps.stereoCorrelation(), 0.5f) << "two channels of one sine in phase";
    EXPECT_LE (taps.stereoCorrelation(), 1.0f);
    EXPECT_GT (taps.inputVu(), -60.0f);
    EXPECT_GT (taps.outputVu(), -60.0f);
    EXPECT_GT (taps.transformerInputPeakDb(), -40.0f);
    EXPECT_GT (taps.widthInputPeakDb(), -40.0f);
    EXPECT_TRUE (taps.processingActive());
    EXPECT_TRUE (taps.widthAllowed());

    // Releasing resources resets the meters, so a window open across a stop does not show stale
    // levels.
    p.releaseResources();
    EXPECT_EQ (taps.inputVu(), -60.0f) << "a release takes the meters back to their floors";
    EXPECT_EQ (taps.outputPeakDb (0), -120.0f);
    EXPECT_EQ (taps.stereoCorrelation(), -2.0f);
}

// The tap reports what the audio path has applied, not the parameter, so it changes only after
// blocks have run.
TEST_F (EditorHooksMeteringSignal, ProcessingActiveIsTheStateTheAudioPathApplied)
{
    prepare (2);
    run (2, 0.5f, 0.5f);
    EXPECT_TRUE (taps.processingActive());

    setPlain (p, ids::mainEnable, 0.0f);
    EXPECT_TRUE (taps.processingActive()) << "the switch moved, but no block has applied it yet";
    // One run of 24576 samples covers the main-enable crossfade by far; at 48 kHz its phases are
    // 576 samples with a 960-sample hold.
    run (2, 0.5f, 0.5f);
    EXPECT_FALSE (taps.processingActive());

    setPlain (p, ids::mainEnable, 1.0f);
    run (2, 0.5f, 0.5f);
    EXPECT_TRUE (taps.processingActive());
}

// A mono layout has no second channel to correlate or widen.
TEST_F (EditorHooksMeteringSignal, MonoInputHasNoCorrelationAndNoWidth)
{
    prepare (1);
    run (1, 0.5f, 0.0f);
    // Correlation stays at its -2 floor even after blocks have run.
    EXPECT_EQ (taps.stereoCorrelation(), -2.0f);
    EXPECT_FALSE (taps.widthAllowed());
    EXPECT_FALSE (taps.inputIsStereo());
    // Channel 1 of a one-channel output returns channel 0's reading.
    EXPECT_EQ (taps.outputPeakDb (1), taps.outputPeakDb (0)) << "a mono output reads the same on both sides";
}

//==============================================================================
// Skin hooks.

TEST (EditorHooksSkin, SelectedSkinAcceptsOnlyTheTwoSkinNames)
{
    // The skin setter stores only the exact lowercase names; any other text, including case
    // variants, an empty string or a leading space, leaves the current skin unchanged.
    ZantorProcessor p;
    const auto hooks = p.makeSkinHooks();
    EXPECT_EQ (hooks.getSelectedSkin(), "nevy");
    hooks.setSelectedSkin ("amok");
    EXPECT_EQ (hooks.getSelectedSkin(), "amok");
    for (const char* ignored : { "Nevy", "", "NEVY", " nevy", "plain" })
    {
        hooks.setSelectedSkin (ignored);
        EXPECT_EQ (hooks.getSelectedSkin(), "amok") << "'" << ignored << "'";
    }
    hooks.setSelectedSkin ("nevy");
    EXPECT_EQ (hooks.getSelectedSkin(), "nevy");
}

// The link-all and group-arm flags are independent, and the group ID is clamped into 0..7.
TEST (EditorHooksSkin, LinkFlagsAndGroupClamp)
{
    ZantorProcessor p;
    const auto hooks = p.makeSkinHooks();
    EXPECT_FALSE (hooks.getLinkAll());
    EXPECT_FALSE (hooks.getGroupArm());
    EXPECT_EQ (hooks.getGroupId(), 0);

    hooks.setLinkAll (true);
    hooks.setGroupArm (true);
    EXPECT_TRUE (hooks.getLinkAll());
    EXPECT_TRUE (hooks.getGroupArm());
    hooks.setLinkAll (false);
    EXPECT_FALSE (hooks.getLinkAll());
    // Clearing link-all leaves group-arm set.
    EXPECT_TRUE (hooks.getGroupArm());

    // Each pair gives a value passed in and the value expected back: -1000 stores 0 and 12 stores
    // 7.
    const std::pair<int, int> clamp[] = { { -1, 0 }, { -1000, 0 }, { 0, 0 }, { 3, 3 }, { 7, 7 }, { 8, 7 }, { 12, 7 } };
    for (const auto& [given, stored] : clamp)
    {
        hooks.setGroupId (given);
        EXPECT_EQ (hooks.getGroupId(), stored) << given;
        // The hook writes the processor's own link group, which reads back the same clamped value.
        EXPECT_EQ (p.getLinkGroup(), stored);
    }
}

// The stored editor width is kept exactly as given, with no clamping, even when negative, and
// setting it does not change the width-change counter.
TEST (EditorHooksSkin, StoredWidthTakesAnyValueAndLeavesTheCounter)
{
    ZantorProcessor p;
    const auto hooks = p.makeSkinHooks();
    EXPECT_EQ (hooks.getEditorWidth(), 0);
    for (int w : { 50, 1200, 9000, -5 })
    {
        hooks.setEditorWidth (w);
        EXPECT_EQ (hooks.getEditorWidth(), w);
    }
    EXPECT_EQ (hooks.getEditorWidthChangeCount(), 0u);
    // Outside a broadcast the applying flag is false.
    EXPECT_FALSE (hooks.isApplyingBroadcast());
}

//==============================================================================
// Previous-value hooks.

TEST (EditorHooksPreviousValues, StoredValueElseCurrentPlainValueElseZero)
{
    // A value is looked up in order: the stored entry, else the parameter's current plain value,
    // else 0.
    ZantorProcessor p;
    const auto hooks = p.makePreviousValueHooks();

    // After construction both maps hold every parameter's current value.
    EXPECT_EQ (hooks.getPreviousValue (ids::txDrive), plain (p, ids::txDrive));
    EXPECT_EQ (hooks.getCommittedValue (ids::circuit), plain (p, ids::circuit));

    hooks.setPreviousValue (ids::txDrive, 42.0f);
    hooks.setCommittedValue (ids::txDrive, 43.0f);
    // Moving the parameter afterwards does not touch entries already stored in either map.
    setPlain (p, ids::txDrive, 99.0f);
    EXPECT_EQ (hooks.getPreviousValue (ids::txDrive), 42.0f);
    EXPECT_EQ (hooks.getCommittedValue (ids::txDrive), 43.0f);

    // An ID with no entry falls back to the tree; one that is no parameter gives 0.
    hooks.setPreviousValue ("custom-id", 5.0f);
    EXPECT_EQ (hooks.getPreviousValue ("custom-id"), 5.0f);
    EXPECT_EQ (hooks.getCommittedValue ("custom-id"), 0.0f);
    EXPECT_EQ (hooks.getPreviousValue ("no-such-parameter"), 0.0f);

    // The reset overwrites both maps with current values, so txDrive reads the 99 set above.
    p.resetAllPreviousValuesToCurrent();
    EXPECT_EQ (hooks.getPreviousValue (ids::txDrive), 99.0f);
    EXPECT_EQ (hooks.getCommittedValue (ids::txDrive), 99.0f);
}

// The restored state sets txDrive to 77 and remembers a previous value only for width, at 33.
TEST (EditorHooksPreviousValues, IdWithoutAnEntryReadsTheParametersCurrentValue)
{
    // A restored state that remembers a previous value for one knob only.
    ZantorProcessor source;
    // The tree is copied from a fresh processor, so every other parameter keeps its default.
    auto tree = source.getValueTreeState().copyState();
    for (auto child : tree)
        if (child.hasType ("PARAM") && child.getProperty ("id").toString() == ids::txDrive)
            child.setProperty ("value", 77.0, nullptr);
    // The remembered values travel as a ZantorPreviousValues child, version 1, holding one Param
    // entry per remembered knob.
    juce::ValueTree remembered ("ZantorPreviousValues");
    remembered.setProperty ("version", 1, nullptr);
    remembered.appendChild (
        juce::ValueTree ("Param").setProperty ("id", ids::width, nullptr).setProperty ("value", 33.0, nullptr),
        nullptr);
    tree.appendChild (remembered, nullptr);
    juce::MemoryBlock chunk;
    // copyXmlToBinary wraps the tree's XML in the binary form that setStateInformation reads back.
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), chunk);

    ZantorProcessor p;
    p.setStateInformation (chunk.getData(), (int) chunk.getSize());
    const auto hooks = p.makePreviousValueHooks();
    EXPECT_EQ (hooks.getPreviousValue (ids::width), 33.0f);
    EXPECT_EQ (hooks.getPreviousValue (ids::txDrive), 77.0f) << "no entry: the parameter's current value";
    EXPECT_EQ (hooks.getCommittedValue (ids::txDrive), 77.0f);
}

// Broadcast values are applied to the receiver through its parameters; its knob listeners then try
// to store previous and committed values, and the hooks must ignore those writes for as long as
// the broadcast is being applied.
TEST (EditorHooksPreviousValues, WritesAreIgnoredWhileABroadcastIsApplied)
{
    ZantorProcessor sender, receiver;
    // Only the sender has link-all set; the skin hooks are temporaries, and the flag stays on the
    // processor.
    sender.makeSkinHooks().setLinkAll (true);
    const auto hooks = receiver.makePreviousValueHooks();
    hooks.setPreviousValue (ids::width, 10.0f);
    hooks.setCommittedValue (ids::width, 11.0f);

    // The receiver's knob writes its values while the received change is being applied.
    struct KnobWrite : juce::AudioProcessorParameter::Listener
    {
        // The hooks are held by reference, so the listener must be removed before they go out of
        // scope.
        explicit KnobWrite (const zantor::gui::PreviousValueHooks& h) : hooks (h) {}
        void parameterValueChanged (int, float) override
        {
            hooks.setPreviousValue (ids::width, -77.0f);
            hooks.setCommittedValue (ids::width, -77.0f);
        }
        void parameterGestureChanged (int, bool) override {}
        const zantor::gui::PreviousValueHooks& hooks;
    } knob (hooks);
    auto* param = receiver.getValueTreeState().getParameter (ids::width);
    // The listener is attached only around the broadcast, so the only value change it sees is the
    // received one.
    param->addListener (&knob);
    sender.makeSkinHooks().broadcastParameter (ids::width, 50.0f);
    param->removeListener (&knob);

    // The broadcast itself still moved the receiver's parameter to 50.
    EXPECT_EQ (plain (receiver, ids::width), 50.0f);
    EXPECT_EQ (hooks.getPreviousValue (ids::width), 10.0f);
    EXPECT_EQ (hooks.getCommittedValue (ids::width), 11.0f);

    hooks.setPreviousValue (ids::width, -77.0f); // after the broadcast, writes count again
    EXPECT_EQ (hooks.getPreviousValue (ids::width), -77.0f);
}

//==============================================================================
// Preset-bar hooks.

TEST (EditorHooksPresetBar, PresetInfoAndModifiedFlag)
{
    // A fresh processor has an empty preset name and source and is not marked modified.
    ZantorProcessor p;
    const auto bar = p.makePresetBarHooks();
    EXPECT_EQ (bar.getLastPresetName(), "");
    EXPECT_EQ (bar.getLastPresetSource(), "");
    EXPECT_FALSE (bar.getPresetModified());

    bar.setLastPresetName ("Vocal: lead");
    bar.setLastPresetSource ("anything at all"); // any text is stored
    bar.setPresetModified (true);
    EXPECT_EQ (bar.getLastPresetName(), "Vocal: lead");
    EXPECT_EQ (bar.getLastPresetSource(), "anything at all");
    EXPECT_TRUE (bar.getPresetModified());
    bar.setPresetModified (false);
    EXPECT_FALSE (bar.getPresetModified());
}

// Preset info, skin and group are written as attributes of the state chunk's root XML element and
// restored from it into a fresh processor.
TEST (EditorHooksPresetBar, PresetInfoTravelsInTheStateChunk)
{
    ZantorProcessor p;
    const auto bar = p.makePresetBarHooks();
    const auto skin = p.makeSkinHooks();
    bar.setLastPresetName ("Warm Bus");
    bar.setLastPresetSource ("user");
    bar.setPresetModified (true);
    skin.setSelectedSkin ("amok");
    skin.setGroupId (5);

    juce::MemoryBlock chunk;
    p.getStateInformation (chunk);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    // ASSERT stops the test here so the attribute reads below never dereference a null pointer.
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("lastPresetName"), "Warm Bus");
    EXPECT_EQ (xml->getStringAttribute ("lastPresetSource"), "user");
    // The modified flag is stored as the integer 1 rather than as text.
    EXPECT_EQ (xml->getIntAttribute ("presetModified"), 1);
    EXPECT_EQ (xml->getStringAttribute ("selectedSkin"), "amok");
    EXPECT_EQ (xml->getIntAttribute ("groupId"), 5);

    ZantorProcessor restored;
    restored.setStateInformation (chunk.getData(), (int) chunk.getSize());
    const auto restoredBar = restored.makePresetBarHooks();
    EXPECT_EQ (restoredBar.getLastPresetName(), "Warm Bus");
    EXPECT_EQ (restoredBar.getLastPresetSource(), "user");
    EXPECT_TRUE (restoredBar.getPresetModified());
    EXPECT_EQ (restored.makeSkinHooks().getSelectedSkin(), "amok");
    EXPECT_EQ (restored.makeSkinHooks().getGroupId(), 5);
}

// A state tree holding one parameter, "width-width" at the value given.
juce::ValueTree stateWithWidth (double value)
{
    // Builds a minimal ZANTOR_STATE tree with one PARAM child, used as a favourite's stored state.
    juce::ValueTree state ("ZANTOR_STATE");
    state.appendChild (
        juce::ValueTree ("PARAM").setProperty ("id", "width-width", nullptr).setProperty ("value", value, nullptr),
        nullptr);
    return state;
}

// A favourite slot keeps its own deep copy of the tree it is given.
TEST (EditorHooksPresetBar, FavouriteSlotsHoldDeepCopies)
{
    ZantorProcessor p;
    const auto bar = p.makePresetBarHooks();

    auto state = stateWithWidth (12.0);
    bar.storeFavourite (2, "Wide", state);

    // Changing the caller's tree afterwards does not reach the slot.
    state.getChild (0).setProperty ("value", 99.0, nullptr);
    const auto view = bar.getFavourite (2);
    EXPECT_TRUE (view.occupied);
    EXPECT_EQ (view.name, "Wide");
    ASSERT_TRUE (view.state.isValid());
    EXPECT_EQ ((double) view.state.getChild (0).getProperty ("value"), 12.0);

    // The view refers to the slot's own tree, not to a copy.
    EXPECT_EQ (view.state, bar.getFavourite (2).state);

    // Clearing resets all three fields: occupied, name and state.
    bar.clearFavourite (2);
    const auto cleared = bar.getFavourite (2);
    EXPECT_FALSE (cleared.occupied);
    EXPECT_EQ (cleared.name, "");
    EXPECT_FALSE (cleared.state.isValid());
}

// Valid slots are 1..5; slots 0, 6, -1 and 100 are ignored by store, clear and get alike.
TEST (EditorHooksPresetBar, FavouriteSlotEdges)
{
    ZantorProcessor p;
    const auto bar = p.makePresetBarHooks();
    const juce::ValueTree state ("ZANTOR_STATE");

    for (int slot : { 0, 6, -1, 100 })
    {
        bar.storeFavourite (slot, "Out of range", state);
        bar.clearFavourite (slot);
        const auto view = bar.getFavourite (slot);
        EXPECT_FALSE (view.occupied) << slot;
        EXPECT_EQ (view.name, "") << slot;
        EXPECT_FALSE (view.state.isValid()) << slot;
    }
    // Checks that none of the out-of-range stores landed in a valid slot.
    for (int slot = 1; slot <= 5; ++slot)
        EXPECT_FALSE (bar.getFavourite (slot).occupied) << "an out-of-range slot wrote into slot " << slot;

    // An invalid tree leaves the slot unoccupied but keeps the name.
    bar.storeFavourite (3, "Nothing yet", juce::ValueTree());
    const auto view = bar.getFavourite (3);
    EXPECT_FALSE (view.occupied);
    EXPECT_EQ (view.name, "Nothing yet");
    EXPECT_FALSE (view.state.isValid());

    // Slots are independent.
    bar.storeFavourite (1, "One", state);
    bar.storeFavourite (5, "Five", state);
    EXPECT_EQ (bar.getFavourite (1).name, "One");
    EXPECT_EQ (bar.getFavourite (5).name, "Five");
    EXPECT_EQ (bar.getFavourite (3).name, "Nothing yet");
}

// Favourites travel in the state chunk as well.
TEST (EditorHooksPresetBar, FavouritesTravelInTheStateChunk)
{
    ZantorProcessor p;
    const auto bar = p.makePresetBarHooks();
    auto state = stateWithWidth (12.0);
    bar.storeFavourite (4, "Wide", state);

    juce::MemoryBlock chunk;
    p.getStateInformation (chunk);
    ZantorProcessor restored;
    restored.setStateInformation (chunk.getData(), (int) chunk.getSize());
    const auto view = restored.makePresetBarHooks().getFavourite (4);
    EXPECT_TRUE (view.occupied);
    EXPECT_EQ (view.name, "Wide");
    ASSERT_TRUE (view.state.isValid());
    // The restored tree is a different object from the original, so its content is compared with
    // isEquivalentTo rather than ==.
    EXPECT_TRUE (view.state.isEquivalentTo (state));
}

// A fresh processor has no fade request; beginPresetLoad sets one.
TEST (EditorHooksPresetBar, BeginPresetLoadRequestsThePresetFade)
{
    ZantorProcessor p;
    EXPECT_FALSE (p.isPresetChangeFadeRequested());
    p.makePresetBarHooks().beginPresetLoad();
    EXPECT_TRUE (p.isPresetChangeFadeRequested());
}

// Resetting through the preset bar replaces both stored values of 3 with the parameter's current
// 1.
TEST (EditorHooksPresetBar, ResetPreviousValuesTakesTheCurrentValues)
{
    ZantorProcessor p;
    const auto bar = p.makePresetBarHooks();
    const auto prev = p.makePreviousValueHooks();
    prev.setPreviousValue (ids::circuit, 3.0f);
    prev.setCommittedValue (ids::circuit, 3.0f);
    setPlain (p, ids::circuit, 1.0f);
    bar.resetPreviousValues();
    EXPECT_EQ (prev.getPreviousValue (ids::circuit), 1.0f);
    EXPECT_EQ (prev.getCommittedValue (ids::circuit), 1.0f);
}

//==============================================================================

TEST (EditorHooks, CreateEditorGivesTheSkinnedWindow)
{
    ZantorProcessor p;
    EXPECT_TRUE (p.hasEditor());
    // The caller owns the editor createEditor returns, so unique_ptr deletes it when the test
    // ends.
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    ASSERT_NE (editor, nullptr);
    // The dynamic_cast fails with null unless the editor is the skinned ZantorEditor.
    EXPECT_NE (dynamic_cast<zantor::gui::ZantorEditor*> (editor.get()), nullptr);
    EXPECT_EQ (&editor->processor, &p);

    // The processor keeps working while a window is open; broadcasts skip the window.
    p.applyBroadcastSkin ("amok");
    EXPECT_EQ (p.makeSkinHooks().getSelectedSkin(), "amok");
}
} // namespace
