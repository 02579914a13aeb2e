// SPDX-License-Identifier: GPL-3.0-or-later
// The processor's side of the window: the four hook structures, and the senders and receivers
// through which linked processors of one process repeat each other's changes.
//
// Everything here runs on the message thread. The hub's lock is the outer lock of every delivery;
// inside it a receiver takes its own bookkeeping locks one at a time, each for one short copy or
// store.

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
constexpr int kNumFavouriteSlots = 5;
constexpr int kMinLinkedWidth = 200, kMaxLinkedWidth = 4000;

bool isKnownSkin (const juce::String& name) { return name == "amok" || name == "nevy"; }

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
    const auto read = [self] (meter::Slot slot) { return self->meterValues[slot].load(); };

    gui::MeteringTaps taps;
    taps.inputVu = [read] { return read (meter::inputVu); };
    taps.outputVu = [read] { return read (meter::outputVu); };
    taps.inputPeakDb = [read] (int channel) { return read (channel == 0 ? meter::inputPeakL : meter::inputPeakR); };
    taps.outputPeakDb = [read] (int channel) { return read (channel == 0 ? meter::outputPeakL : meter::outputPeakR); };
    taps.stereoCorrelation = [read] { return read (meter::correlation); };
    taps.processingActive = [self] { return self->processingActive.load(); };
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
    hooks.getSelectedSkin = [self]
    {
        const juce::ScopedLock sl (self->selectedSkinLock);
        return self->selectedSkin;
    };
    hooks.setSelectedSkin = [self] (const juce::String& name)
    {
        if (! isKnownSkin (name))
            return;
        const juce::ScopedLock sl (self->selectedSkinLock);
        self->selectedSkin = name;
    };
    hooks.getLinkAll = [self] { return self->linkAll.load(); };
    hooks.setLinkAll = [self] (bool on) { self->linkAll.store (on); };
    hooks.getGroupArm = [self] { return self->groupArm.load(); };
    hooks.setGroupArm = [self] (bool on) { self->groupArm.store (on); };
    hooks.getGroupId = [self] { return (int) self->groupId.load(); };
    hooks.setGroupId = [self] (int id) { self->groupId.store (juce::jlimit (0, 7, id)); };
    hooks.getEditorWidth = [self] { return (int) self->editorWidth.load(); };
    hooks.setEditorWidth = [self] (int w) { self->editorWidth.store (w); };
    hooks.getEditorWidthChangeCount = [self] { return (unsigned int) self->editorWidthChangeCount.load(); };
    hooks.isApplyingBroadcast = [self] { return self->applyingBroadcast; };
    hooks.broadcastParameter = [self] (const juce::String& id, float value) { self->broadcastParameter (id, value); };
    hooks.broadcastEditorWidth = [self] (int w) { self->broadcastEditorWidth (w); };
    hooks.broadcastSkin = [self] (const juce::String& name) { self->broadcastSkin (name); };
    return hooks;
}

gui::PreviousValueHooks ZantorProcessor::makePreviousValueHooks()
{
    auto* self = this;

    // The stored value for the ID; without one, the parameter's current plain value (read after
    // the lock is released); 0 for an ID that is no parameter.
    const auto read = [self] (std::unordered_map<std::string, float> ZantorProcessor::*map, const juce::String& id)
    {
        {
            const juce::ScopedLock sl (self->previousValuesLock);
            const auto& values = self->*map;
            const auto it = values.find (id.toStdString());
            if (it != values.end())
                return it->second;
        }
        if (auto* param = self->apvts.getParameter (id))
            return param->convertFrom0to1 (param->getValue());
        return 0.0f;
    };

    // Knob writes are ignored while a linked change is being applied. The maps take any known
    // parameter, and only a bounded number of other ids (plugin/StateChunkLimits.h).
    const auto write =
        [self] (std::unordered_map<std::string, float> ZantorProcessor::*map, const juce::String& id, float value)
    {
        if (self->applyingBroadcast)
            return;
        const auto knownIds = statechunk::parameterIdsOf (self->apvts);
        const juce::ScopedLock sl (self->previousValuesLock);
        if (statechunk::mayStoreValueFor (self->*map, id, knownIds))
            (self->*map)[id.toStdString()] = value;
    };

    gui::PreviousValueHooks hooks;
    hooks.getPreviousValue = [read] (const juce::String& id) { return read (&ZantorProcessor::previousValues, id); };
    hooks.setPreviousValue = [write] (const juce::String& id, float v)
    { write (&ZantorProcessor::previousValues, id, v); };
    hooks.getCommittedValue = [read] (const juce::String& id) { return read (&ZantorProcessor::committedValues, id); };
    hooks.setCommittedValue = [write] (const juce::String& id, float v)
    { write (&ZantorProcessor::committedValues, id, v); };
    return hooks;
}

gui::PresetBarHooks ZantorProcessor::makePresetBarHooks()
{
    auto* self = this;
    const auto validSlot = [] (int slot) { return slot >= 1 && slot <= kNumFavouriteSlots; };

    gui::PresetBarHooks hooks;
    hooks.getLastPresetName = [self]
    {
        const juce::ScopedLock sl (self->presetInfoLock);
        return self->lastPresetName;
    };
    hooks.setLastPresetName = [self] (const juce::String& name)
    {
        const auto kept = statechunk::boundedText (name);
        const juce::ScopedLock sl (self->presetInfoLock);
        self->lastPresetName = kept;
    };
    hooks.getLastPresetSource = [self]
    {
        const juce::ScopedLock sl (self->presetInfoLock);
        return self->lastPresetSource;
    };
    hooks.setLastPresetSource = [self] (const juce::String& source)
    {
        const auto kept = statechunk::boundedText (source);
        const juce::ScopedLock sl (self->presetInfoLock);
        self->lastPresetSource = kept;
    };
    hooks.getPresetModified = [self] { return self->presetModified.load(); };
    hooks.setPresetModified = [self] (bool modified) { self->presetModified.store (modified); };
    hooks.getFavourite = [self, validSlot] (int slot)
    {
        gui::PresetBarHooks::FavouriteSlotView view;
        if (! validSlot (slot))
            return view;
        const juce::ScopedLock sl (self->favouritesLock);
        const auto& stored = self->favourites[(size_t) (slot - 1)];
        view.occupied = stored.occupied;
        view.name = stored.name;
        view.state = stored.state;
        return view;
    };
    hooks.storeFavourite = [self, validSlot] (int slot, const juce::String& name, const juce::ValueTree& state)
    {
        if (! validSlot (slot))
            return;
        // A bounded copy: the slot is written into every later chunk.
        const auto keptName = statechunk::boundedText (name);
        const auto keptState = statechunk::boundedFavouriteTree (state, statechunk::parameterIdsOf (self->apvts));
        const juce::ScopedLock sl (self->favouritesLock);
        auto& stored = self->favourites[(size_t) (slot - 1)];
        stored.occupied = state.isValid();
        stored.name = keptName;
        stored.state = keptState;
    };
    hooks.clearFavourite = [self, validSlot] (int slot)
    {
        if (! validSlot (slot))
            return;
        const juce::ScopedLock sl (self->favouritesLock);
        self->favourites[(size_t) (slot - 1)] = FavouriteSlot {};
    };
    hooks.beginPresetLoad = [self] { self->presetChangeFadeRequested.store (true); };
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

    const AllBroadcastHub::Selection selection { linkAll.load(), groupArm.load(), (int) groupId.load() };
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

    const AllBroadcastHub::Selection selection { linkAll.load(), groupArm.load(), (int) groupId.load() };
    broadcastHub->forEachLinkedPeer (this, selection,
                                     [newWidth] (ZantorProcessor& peer)
                                     {
                                         const juce::ScopedValueSetter<bool> applying (peer.applyingBroadcast, true);
                                         peer.editorWidth.store (newWidth);
                                         peer.editorWidthChangeCount.fetch_add (1);
                                     });
}

void ZantorProcessor::broadcastSkin (const juce::String& name)
{
    if (applyingBroadcast)
        return;

    const AllBroadcastHub::Selection selection { linkAll.load(), groupArm.load(), (int) groupId.load() };
    broadcastHub->forEachLinkedPeer (this, selection,
                                     [&name] (ZantorProcessor& peer) { peer.applyBroadcastSkin (name); });
}

void ZantorProcessor::broadcastPresetLoad (const juce::String& source, int factoryIndex, const juce::String& name)
{
    if (applyingBroadcast)
        return;

    const AllBroadcastHub::Selection selection { linkAll.load(), groupArm.load(), (int) groupId.load() };
    broadcastHub->forEachLinkedPeer (this, selection,
                                     [&] (ZantorProcessor& peer)
                                     { peer.applyBroadcastPresetLoad (source, factoryIndex, name); });
}

//==============================================================================
// Receivers. The applying mark is restored by a scope guard, so a receiver that leaves by an
// exception does not stay deaf to its own window's sends.

void ZantorProcessor::applyBroadcastSkin (const juce::String& name)
{
    if (! isKnownSkin (name))
        return;

    const juce::ScopedValueSetter<bool> applying (applyingBroadcast, true);
    {
        const juce::ScopedLock sl (selectedSkinLock);
        selectedSkin = name;
    }
    // A closed window takes the stored skin when it opens.
    if (auto* editor = getActiveEditor())
        gui::showSkinInEditor (*editor, name);
}

void ZantorProcessor::applyBroadcastPresetLoad (const juce::String& source, int factoryIndex, const juce::String& name)
{
    const juce::ScopedValueSetter<bool> applying (applyingBroadcast, true);
    presetChangeFadeRequested.store (true);

    const auto storePresetInfo = [this, &name] (const char* kind)
    {
        const auto keptName = statechunk::boundedText (name);
        {
            const juce::ScopedLock sl (presetInfoLock);
            lastPresetName = keptName;
        }
        {
            const juce::ScopedLock sl (presetInfoLock);
            lastPresetSource = kind;
        }
        presetModified.store (false);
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
