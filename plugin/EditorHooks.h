// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

// The four structures through which the window and its children reach the processor. Each is a
// fixed row of callables; the processor fills every member, an empty member means "not
// available" and is skipped by the caller. Every callable captures only its processor, is called
// on the message thread, and never outlives the processor (the window goes first).
namespace zantor::gui
{
// Meter readings the audio thread publishes at the end of each block; read without a lock.
struct MeteringTaps
{
    std::function<float()> inputVu;                  // VU needle value of the input meter
    std::function<float()> outputVu;                 // larger of the two output meters
    std::function<float (int channel)> inputPeakDb;  // channel 0 left, any other right; floor -120
    std::function<float (int channel)> outputPeakDb; // channel 0 left, any other right
    std::function<float()> stereoCorrelation;        // -1..1, or -2 for "none"
    std::function<bool()> processingActive;          // main-enable as the audio path last applied it
    std::function<float()> transformerInputPeakDb;   // peak of the signal entering the input transformer
    std::function<float()> widthInputPeakDb;         // peak of the signal entering the width stage
    std::function<bool()> widthAllowed;              // the input is not mono
    std::function<bool()> inputIsStereo;             // the same value as widthAllowed
};

// Stored skin, link flags and group, stored window width, and the broadcasts to linked instances.
struct SkinHooks
{
    std::function<juce::String()> getSelectedSkin;
    std::function<void (const juce::String& name)> setSelectedSkin; // only "amok" or "nevy"
    std::function<bool()> getLinkAll;
    std::function<void (bool)> setLinkAll;
    std::function<bool()> getGroupArm;
    std::function<void (bool)> setGroupArm;
    std::function<int()> getGroupId;
    std::function<void (int id)> setGroupId;        // clamped to 0..7
    std::function<int()> getEditorWidth;            // 0 until a width was stored
    std::function<void (int width)> setEditorWidth; // stored as given; the change counter stays
    std::function<unsigned int()> getEditorWidthChangeCount;
    std::function<bool()> isApplyingBroadcast;
    std::function<void (const juce::String& parameterID, float value)> broadcastParameter; // plain units
    std::function<void (int width)> broadcastEditorWidth;
    std::function<void (const juce::String& name)> broadcastSkin;
};

// The previous and committed value of each knob, keyed by parameter ID.
struct PreviousValueHooks
{
    std::function<float (const juce::String& parameterID)> getPreviousValue;
    std::function<void (const juce::String& parameterID, float value)> setPreviousValue;
    std::function<float (const juce::String& parameterID)> getCommittedValue;
    std::function<void (const juce::String& parameterID, float value)> setCommittedValue;
};

// The preset bar's bookkeeping: last preset, modified flag, favourite slots and load steps.
struct PresetBarHooks
{
    // One favourite slot as getFavourite returns it; state refers to the slot's own tree.
    struct FavouriteSlotView
    {
        bool occupied = false;
        juce::String name;
        juce::ValueTree state;
    };

    std::function<juce::String()> getLastPresetName;
    std::function<void (const juce::String&)> setLastPresetName;
    std::function<juce::String()> getLastPresetSource; // "user", "factory" or empty
    std::function<void (const juce::String&)> setLastPresetSource;
    std::function<bool()> getPresetModified;
    std::function<void (bool)> setPresetModified;
    std::function<FavouriteSlotView (int slot)> getFavourite; // slots 1..5
    std::function<void (int slot, const juce::String& name, const juce::ValueTree& state)> storeFavourite;
    std::function<void (int slot)> clearFavourite;
    std::function<void()> beginPresetLoad; // requests the short preset fade
    std::function<void (const juce::String& source, int factoryIndex, const juce::String& name)> broadcastPresetLoad;
    std::function<void()> resetPreviousValues;
};
} // namespace zantor::gui
