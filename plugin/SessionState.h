// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "plugin/AllBroadcastHub.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

// What the window and the host see of one instance besides its parameters: the chosen skin, the
// link flags and group, the stored window width, the last preset with its modified flag, the five
// favourite slots, and each knob's previous and committed value. The state chunk carries all of it
// except the two link flags (plugin/ProcessorState.cpp writes the chunk; this class writes and
// reads its own part of it).
//
// Message thread, except presetModified, which the processor's parameter listener also sets on
// the audio thread under host automation. The values a window timer polls are atomics; the skin,
// the preset name and kind, the favourite slots and the two value maps each have their own lock,
// held for one short copy or store and never together with another.
namespace zantor
{
class SessionState
{
public:
    static constexpr int kNumFavouriteSlots = 5;
    // The chunk's children that hold the previous values and the favourite slots.
    static constexpr const char* kPreviousValuesType = "ZantorPreviousValues";
    static constexpr const char* kFavouritesType = "Favourites";

    //==============================================================================
    // Skin: only "amok" and "nevy" (letter case included) are ever stored.
    static bool isKnownSkin (const juce::String& name);
    juce::String getSelectedSkin() const;
    void setSelectedSkin (const juce::String& name);

    //==============================================================================
    // Link flags and group (0..7), and the selection a sender hands to the hub.
    bool getLinkAll() const noexcept { return linkAll.load(); }
    void setLinkAll (bool on) noexcept { linkAll.store (on); }
    bool getGroupArm() const noexcept { return groupArm.load(); }
    void setGroupArm (bool on) noexcept { groupArm.store (on); }
    int getGroupId() const noexcept { return groupId.load(); }
    void setGroupId (int id) noexcept { groupId.store (juce::jlimit (0, kMaxGroupId, id)); }
    AllBroadcastHub::Selection linkSelection() const noexcept
    {
        return { linkAll.load(), groupArm.load(), (int) groupId.load() };
    }

    //==============================================================================
    // Window width: 0 until one is stored. The change counter tells an open window to follow a
    // width that came from elsewhere (a restored chunk, a linked instance).
    int getEditorWidth() const noexcept { return editorWidth.load(); }
    // Stored as given; the counter stays (the window's own width).
    void setEditorWidth (int width) noexcept { editorWidth.store (width); }
    // Stored and counted.
    void followEditorWidth (int width) noexcept
    {
        editorWidth.store (width);
        editorWidthChangeCount.fetch_add (1);
    }
    unsigned int getEditorWidthChangeCount() const noexcept { return (unsigned int) editorWidthChangeCount.load(); }

    //==============================================================================
    // The last preset: its name, its kind ("user", "factory" or empty) and whether it was edited
    // since it loaded.
    juce::String getLastPresetName() const;
    void setLastPresetName (const juce::String& name);
    juce::String getLastPresetSource() const;
    void setLastPresetSource (const juce::String& source);
    bool isPresetModified() const noexcept { return presetModified.load(); }
    void setPresetModified (bool modified) noexcept { presetModified.store (modified); }

    //==============================================================================
    // Favourite slots 1..5; the state of a slot is a parameter tree as the preset bar stored it.
    struct FavouriteSlot
    {
        bool occupied = false;
        juce::String name;
        juce::ValueTree state;
    };
    static bool isFavouriteSlot (int slot) noexcept { return slot >= 1 && slot <= kNumFavouriteSlots; }
    // A copy of the slot; its state refers to the slot's own tree. Empty for any other slot.
    FavouriteSlot getFavourite (int slot) const;
    // Replaces the slot (any other slot: nothing).
    void storeFavourite (int slot, FavouriteSlot contents);
    void clearFavourite (int slot) { storeFavourite (slot, FavouriteSlot {}); }

    //==============================================================================
    // Each knob's previous and committed value, keyed by parameter ID.
    enum class ValueMap
    {
        previous,
        committed
    };
    // The value stored for the ID, if any.
    std::optional<float> storedValue (ValueMap map, const juce::String& parameterID) const;
    // Stores the value for any known parameter, and for a bounded number of other IDs
    // (plugin/StateChunkLimits.h).
    void storeValue (ValueMap map, const juce::String& parameterID, float value, const juce::StringArray& knownIds);
    // Both maps := every ranged parameter's current plain value.
    void resetValuesToCurrent (const juce::Array<juce::AudioProcessorParameter*>& parameters);

    //==============================================================================
    // The state chunk's part of this state.

    // The root attributes "selectedSkin", "editorWidth" (only when one is stored), "groupId",
    // "lastPresetName", "lastPresetSource" and "presetModified", in this order.
    void writeAttributes (juce::ValueTree& root) const;
    juce::ValueTree previousValuesTree() const;
    juce::ValueTree favouritesTree() const;

    // The same attributes read back: skin, group and width only when valid, the preset's name,
    // kind and flag reset when missing.
    void restoreAttributes (const juce::ValueTree& root);
    // The previous values from the chunk and the committed values from the (restored) parameters;
    // without a chunk's previous values both maps take the parameters' values.
    void restorePreviousValues (const juce::ValueTree& previous,
                                const juce::Array<juce::AudioProcessorParameter*>& parameters);
    // Every slot empty, then those the chunk names.
    void restoreFavourites (const juce::ValueTree& slots);

private:
    static constexpr int kMaxGroupId = 7;
    static constexpr int kMinEditorWidth = 200, kMaxEditorWidth = 4000;

    std::unordered_map<std::string, float>& values (ValueMap map) noexcept
    {
        return map == ValueMap::previous ? previousValues : committedValues;
    }
    const std::unordered_map<std::string, float>& values (ValueMap map) const noexcept
    {
        return map == ValueMap::previous ? previousValues : committedValues;
    }

    juce::CriticalSection selectedSkinLock;
    juce::String selectedSkin { "nevy" };
    std::atomic<bool> linkAll { false }, groupArm { false };
    std::atomic<std::int32_t> groupId { 0 };
    std::atomic<std::int32_t> editorWidth { 0 };
    std::atomic<std::uint32_t> editorWidthChangeCount { 0 };
    juce::CriticalSection presetInfoLock;
    juce::String lastPresetName, lastPresetSource;
    std::atomic<bool> presetModified { false };
    juce::CriticalSection favouritesLock;
    std::array<FavouriteSlot, kNumFavouriteSlots> favourites;
    juce::CriticalSection previousValuesLock;
    std::unordered_map<std::string, float> previousValues, committedValues;
};
} // namespace zantor
