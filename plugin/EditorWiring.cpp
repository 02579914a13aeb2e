// SPDX-License-Identifier: GPL-3.0-or-later
// The processor's side of the window: the four hook structures, and the senders and receivers
// through which linked processors of one process repeat each other's changes.
//
// Everything here runs on the message thread. The hub's lock is the outer lock of every delivery;
// inside it a receiver takes its session state's locks one at a time, each for one short copy or
// store (plugin/SessionState.h).

#include "plugin/PluginProcessor.h"

#include "core/Paths.h"
#include "plugin/StateChunkLimits.h"
#include "presets/FactoryPresets.h"
#include "presets/UserPresetFiles.h"
#include "presets/UserPresetIO.h"

namespace zantor
{
namespace
{
constexpr int kMinLinkedWidth = 200, kMaxLinkedWidth = 4000;

// Opens a host gesture around a parameter change and closes it on every way out.
class ScopedChangeGesture
{
public:
    explicit ScopedChangeGesture (juce::AudioProcessorParameter& p) : param (p) { param.beginChangeGesture(); }
    ~ScopedChangeGesture() { param.endChangeGesture(); }
    ScopedChangeGesture (const ScopedChangeGesture&) = delete;
    ScopedChangeGesture& operator= (const ScopedChangeGesture&) = delete;

private:
    juce::AudioProcessorParameter& param;
};
} // namespace

juce::AudioProcessorEditor* ZantorProcessor::createEditor()
{
    auto taps = makeMeteringTaps();
    auto skinHooks = makeSkinHooks();
    auto previousValueHooks = makePreviousValueHooks();
    auto presetBarHooks = makePresetBarHooks();
    return gui::createEditorWindow (*this, apvts, std::move (taps), std::move (skinHooks),
                                    std::move (previousValueHooks), std::move (presetBarHooks), skinCache.get());
}

//==============================================================================
// Hook structures.

gui::MeteringTaps ZantorProcessor::makeMeteringTaps()
{
    auto* self = this;
    const auto read = [self] (meter::Slot slot) { return self->meters.value (slot); };

    gui::MeteringTaps taps;
    taps.inputVu = [read] { return read (meter::inputVu); };
    taps.outputVu = [read] { return read (meter::outputVu); };
    taps.inputPeakDb = [read] (int channel) { return read (channel == 0 ? meter::inputPeakL : meter::inputPeakR); };
    taps.outputPeakDb = [read] (int channel) { return read (channel == 0 ? meter::outputPeakL : meter::outputPeakR); };
    taps.stereoCorrelation = [read] { return read (meter::correlation); };
    taps.processingActive = [self] { return self->fades.isProcessingActive(); };
    taps.transformerInputPeakDb = [read] { return read (meter::transformerInputPeak); };
    taps.widthInputPeakDb = [read] { return read (meter::widthInputPeak); };
    taps.widthAllowed = [self] { return ! self->inputIsMono; };
    taps.inputIsStereo = [self] { return ! self->inputIsMono; };
    return taps;
}

gui::SkinHooks ZantorProcessor::makeSkinHooks()
{
    auto* self = this;
    gui::SkinHooks hooks;
    hooks.getSelectedSkin = [self] { return self->session.getSelectedSkin(); };
    hooks.setSelectedSkin = [self] (const juce::String& name) { self->session.setSelectedSkin (name); };
    hooks.getLinkAll = [self] { return self->session.getLinkAll(); };
    hooks.setLinkAll = [self] (bool on) { self->session.setLinkAll (on); };
    hooks.getGroupArm = [self] { return self->session.getGroupArm(); };
    hooks.setGroupArm = [self] (bool on) { self->session.setGroupArm (on); };
    hooks.getGroupId = [self] { return self->session.getGroupId(); };
    hooks.setGroupId = [self] (int id) { self->session.setGroupId (id); };
    hooks.getEditorWidth = [self] { return self->session.getEditorWidth(); };
    hooks.setEditorWidth = [self] (int w) { self->session.setEditorWidth (w); };
    hooks.getEditorWidthChangeCount = [self] { return self->session.getEditorWidthChangeCount(); };
    hooks.isApplyingBroadcast = [self] { return self->applyingBroadcast; };
    hooks.broadcastParameter = [self] (const juce::String& id, float value) { self->broadcastParameter (id, value); };
    hooks.broadcastEditorWidth = [self] (int w) { self->broadcastEditorWidth (w); };
    hooks.broadcastSkin = [self] (const juce::String& name) { self->broadcastSkin (name); };
    return hooks;
}

gui::PreviousValueHooks ZantorProcessor::makePreviousValueHooks()
{
    auto* self = this;
    using ValueMap = SessionState::ValueMap;

    // The stored value for the ID; without one, the parameter's current plain value (read after
    // the session state's lock is released); 0 for an ID that is no parameter.
    const auto read = [self] (ValueMap map, const juce::String& id)
    {
        if (const auto stored = self->session.storedValue (map, id))
            return *stored;
        if (auto* param = self->apvts.getParameter (id))
            return param->convertFrom0to1 (param->getValue());
        return 0.0f;
    };

    // Knob writes are ignored while a linked change is being applied. The maps take any known
    // parameter, and only a bounded number of other ids (plugin/StateChunkLimits.h).
    const auto write = [self] (ValueMap map, const juce::String& id, float value)
    {
        if (self->applyingBroadcast)
            return;
        self->session.storeValue (map, id, value, statechunk::parameterIdsOf (self->apvts));
    };

    gui::PreviousValueHooks hooks;
    hooks.getPreviousValue = [read] (const juce::String& id) { return read (ValueMap::previous, id); };
    hooks.setPreviousValue = [write] (const juce::String& id, float v) { write (ValueMap::previous, id, v); };
    hooks.getCommittedValue = [read] (const juce::String& id) { return read (ValueMap::committed, id); };
    hooks.setCommittedValue = [write] (const juce::String& id, float v) { write (ValueMap::committed, id, v); };
    return hooks;
}

gui::PresetBarHooks ZantorProcessor::makePresetBarHooks()
{
    auto* self = this;

    gui::PresetBarHooks hooks;
    hooks.getLastPresetName = [self] { return self->session.getLastPresetName(); };
    hooks.setLastPresetName = [self] (const juce::String& name)
    { self->session.setLastPresetName (statechunk::boundedText (name)); };
    hooks.getLastPresetSource = [self] { return self->session.getLastPresetSource(); };
    hooks.setLastPresetSource = [self] (const juce::String& source)
    { self->session.setLastPresetSource (statechunk::boundedText (source)); };
    hooks.getPresetModified = [self] { return self->session.isPresetModified(); };
    hooks.setPresetModified = [self] (bool modified) { self->session.setPresetModified (modified); };
    hooks.getFavourite = [self] (int slot)
    {
        const auto stored = self->session.getFavourite (slot);
        gui::PresetBarHooks::FavouriteSlotView view;
        view.occupied = stored.occupied;
        view.name = stored.name;
        view.state = stored.state;
        return view;
    };
    hooks.storeFavourite = [self] (int slot, const juce::String& name, const juce::ValueTree& tree)
    {
        if (! SessionState::isFavouriteSlot (slot))
            return;
        // A bounded copy: the slot is written into every later chunk.
        auto kept = statechunk::boundedFavouriteTree (tree, statechunk::parameterIdsOf (self->apvts));
        self->session.storeFavourite (slot, { tree.isValid(), statechunk::boundedText (name), std::move (kept) });
    };
    hooks.clearFavourite = [self] (int slot) { self->session.clearFavourite (slot); };
    hooks.beginPresetLoad = [self] { self->fades.requestPresetChangeFade(); };
    hooks.broadcastPresetLoad = [self] (const juce::String& source, int factoryIndex, const juce::String& name)
    { self->broadcastPresetLoad (source, factoryIndex, name); };
    hooks.resetPreviousValues = [self] { self->resetAllPreviousValuesToCurrent(); };
    return hooks;
}

//==============================================================================
// Senders. Each reads its own link flags and group once, then lets the hub walk the peers under
// its lock. A processor that is applying a received change sends nothing, so a change can never
// travel on from a receiver or come back to its sender.

void ZantorProcessor::broadcastParameter (const juce::String& parameterID, float value)
{
    if (applyingBroadcast)
        return;

    const auto selection = session.linkSelection();
    broadcastHub->forEachLinkedPeer (this, selection,
                                     [&parameterID, value] (ZantorProcessor& peer)
                                     {
                                         auto* param = peer.apvts.getParameter (parameterID);
                                         if (param == nullptr)
                                             return;

                                         // Set as a host gesture would: the host and every listener, the peer's window among
                                         // them, hear the change while the peer is marked as applying it.
                                         const juce::ScopedValueSetter<bool> applying (peer.applyingBroadcast, true);
                                         const ScopedChangeGesture gesture (*param);
                                         const float normalised = param->convertTo0to1 (value);
                                         param->setValue (normalised);
                                         param->sendValueChangedMessageToListeners (normalised);
                                     });
}

void ZantorProcessor::broadcastEditorWidth (int newWidth)
{
    if (applyingBroadcast || newWidth < kMinLinkedWidth || newWidth > kMaxLinkedWidth)
        return;

    const auto selection = session.linkSelection();
    broadcastHub->forEachLinkedPeer (this, selection,
                                     [newWidth] (ZantorProcessor& peer)
                                     {
                                         const juce::ScopedValueSetter<bool> applying (peer.applyingBroadcast, true);
                                         peer.session.followEditorWidth (newWidth);
                                     });
}

void ZantorProcessor::broadcastSkin (const juce::String& name)
{
    if (applyingBroadcast)
        return;

    const auto selection = session.linkSelection();
    broadcastHub->forEachLinkedPeer (this, selection,
                                     [&name] (ZantorProcessor& peer) { peer.applyBroadcastSkin (name); });
}

void ZantorProcessor::broadcastPresetLoad (const juce::String& source, int factoryIndex, const juce::String& name)
{
    if (applyingBroadcast)
        return;

    const auto selection = session.linkSelection();
    broadcastHub->forEachLinkedPeer (this, selection,
                                     [&] (ZantorProcessor& peer)
                                     { peer.applyBroadcastPresetLoad (source, factoryIndex, name); });
}

//==============================================================================
// Receivers. The applying mark is restored by a scope guard, so a receiver that leaves by an
// exception does not stay deaf to its own window's sends.

void ZantorProcessor::applyBroadcastSkin (const juce::String& name)
{
    if (! SessionState::isKnownSkin (name))
        return;

    const juce::ScopedValueSetter<bool> applying (applyingBroadcast, true);
    session.setSelectedSkin (name);
    // A closed window takes the stored skin when it opens.
    if (auto* editor = getActiveEditor())
        gui::showSkinInEditor (*editor, name);
}

void ZantorProcessor::applyBroadcastPresetLoad (const juce::String& source, int factoryIndex, const juce::String& name)
{
    const juce::ScopedValueSetter<bool> applying (applyingBroadcast, true);
    fades.requestPresetChangeFade();

    const auto storePresetInfo = [this, &name] (const char* kind)
    {
        session.setLastPresetName (statechunk::boundedText (name));
        session.setLastPresetSource (kind);
        session.setPresetModified (false);
    };

    {
        const gui::ScopedPresetLoadingDeadline bracket;

        if (source == "factory")
        {
            // The name and kind are stored only when an entry of this processor's bank applied.
            if (presets::applyFactoryPreset (apvts, factoryIndex))
                storePresetInfo ("factory");
        }
        else
        {
            const auto file = presets::findUserPresetByDisplayedName (name);
            if (file != juce::File() && presets::loadPreset (file, apvts))
                storePresetInfo ("user");
        }
    }

    resetAllPreviousValuesToCurrent();
}
} // namespace zantor
