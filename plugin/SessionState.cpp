// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/SessionState.h"

#include "plugin/StateChunkLimits.h"

#include <cfloat>
#include <cmath>

namespace zantor
{
namespace
{
// Built once on first use and shared by previousValuesTree and restorePreviousValues, so writing
// and reading use the same attribute name.
const juce::Identifier& valueId()
{
    static const juce::Identifier id ("value");
    return id;
}

// A stored float: non-finite values, and finite doubles beyond the float range, become 0.
float toFiniteFloat (double v) noexcept
{
    // A double such as 1e39 is finite but above FLT_MAX, so casting it would give infinity; it
    // becomes 0, as NaN does.
    if (! std::isfinite (v) || std::abs (v) > (double) FLT_MAX)
        return 0.0f;
    return (float) v;
}
} // namespace

//==============================================================================
// Skin

bool SessionState::isKnownSkin (const juce::String& name) { return name == "amok" || name == "nevy"; }

// Returns a copy taken under the lock, so the caller keeps no reference to the shared string.
juce::String SessionState::getSelectedSkin() const
{
    const juce::ScopedLock sl (selectedSkinLock);
    return selectedSkin;
}

void SessionState::setSelectedSkin (const juce::String& name)
{
    // Unknown names are dropped before the lock is taken, so the stored skin stays "amok" or
    // "nevy". restoreAttributes relies on this to ignore a bad skin in a chunk.
    if (! isKnownSkin (name))
        return;
    const juce::ScopedLock sl (selectedSkinLock);
    selectedSkin = name;
}

//==============================================================================
// Last preset

juce::String SessionState::getLastPresetName() const
{
    // The name and the kind share presetInfoLock, but each getter and setter takes it on its own.
    // A name and a kind read one after the other can therefore come from different writes.
    const juce::ScopedLock sl (presetInfoLock);
    return lastPresetName;
}

void SessionState::setLastPresetName (const juce::String& name)
{
    const juce::ScopedLock sl (presetInfoLock);
    lastPresetName = name;
}

juce::String SessionState::getLastPresetSource() const
{
    const juce::ScopedLock sl (presetInfoLock);
    return lastPresetSource;
}

void SessionState::setLastPresetSource (const juce::String& source)
{
    const juce::ScopedLock sl (presetInfoLock);
    lastPresetSource = source;
}

//==============================================================================
// Favourites

SessionState::FavouriteSlot SessionState::getFavourite (int slot) const
{
    // Slots are numbered from 1 and stored at slot - 1. Slot 0 or 6 gives a default slot:
    // unoccupied, with an empty name and an invalid tree.
    if (! isFavouriteSlot (slot))
        return {};
    const juce::ScopedLock sl (favouritesLock);
    return favourites[(size_t) (slot - 1)];
}

void SessionState::storeFavourite (int slot, FavouriteSlot contents)
{
    if (! isFavouriteSlot (slot))
        return;
    const juce::ScopedLock sl (favouritesLock);
    favourites[(size_t) (slot - 1)] = std::move (contents);
}

//==============================================================================
// Previous and committed values

std::optional<float> SessionState::storedValue (ValueMap map, const juce::String& parameterID) const
{
    // Both maps share previousValuesLock; values (map) picks which one is used.
    const juce::ScopedLock sl (previousValuesLock);
    const auto& stored = values (map);
    // Keys are the UTF-8 std::string of the ID, so every lookup converts the same way.
    const auto it = stored.find (parameterID.toStdString());
    if (it != stored.end())
        return it->second;
    return std::nullopt;
}

void SessionState::storeValue (ValueMap map, const juce::String& parameterID, float value,
                               const juce::StringArray& knownIds)
{
    const juce::ScopedLock sl (previousValuesLock);
    auto& stored = values (map);
    // Known IDs and IDs already present are always stored. A new unknown ID is stored only while
    // its length and the count of unknown IDs stay within the limits; otherwise the call does
    // nothing.
    if (statechunk::mayStoreValueFor (stored, parameterID, knownIds))
        stored[parameterID.toStdString()] = value;
}

void SessionState::resetValuesToCurrent (const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    const juce::ScopedLock sl (previousValuesLock);
    // Both maps are emptied first, so an ID that is not a ranged parameter's disappears from both.
    previousValues.clear();
    committedValues.clear();
    for (auto* p : parameters)
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            const auto id = ranged->getParameterID().toStdString();
            // getValue is normalised to 0..1 and convertFrom0to1 maps it into the parameter's own
            // range. For a linear range of -24..24, 0.5 becomes 0.
            const float v = ranged->convertFrom0to1 (ranged->getValue());
            previousValues[id] = v;
            committedValues[id] = v;
        }
}

//==============================================================================
// The state chunk. Each lock is taken for its own copy, one at a time; the preset name and kind
// are two acquisitions.

void SessionState::writeAttributes (juce::ValueTree& root) const
{
    root.setProperty ("selectedSkin", getSelectedSkin(), nullptr);
    // A width of 0 (none stored) or less is left out, so a reload keeps whatever width the
    // instance has.
    if (const int savedWidth = editorWidth.load(); savedWidth > 0)
        root.setProperty ("editorWidth", savedWidth, nullptr);
    root.setProperty ("groupId", (int) groupId.load(), nullptr);
    {
        // Two separate lock acquisitions, one for the name and one for the kind.
        const auto name = getLastPresetName();
        const auto source = getLastPresetSource();
        root.setProperty ("lastPresetName", name, nullptr);
        root.setProperty ("lastPresetSource", source, nullptr);
    }
    // Written as 1 or 0; restoreAttributes treats any nonzero integer as true.
    root.setProperty ("presetModified", presetModified.load() ? 1 : 0, nullptr);
}

juce::ValueTree SessionState::previousValuesTree() const
{
    // The version is written here, but restorePreviousValues never reads it.
    juce::ValueTree previous (kPreviousValuesType);
    previous.setProperty ("version", 1, nullptr);
    const juce::ScopedLock sl (previousValuesLock);
    for (const auto& [id, value] : previousValues)
    {
        juce::ValueTree param ("Param");
        // The explicit size gives back the ID exactly as it was converted to UTF-8.
        param.setProperty ("id", juce::String::fromUTF8 (id.c_str(), (int) id.size()), nullptr);
        param.setProperty (valueId(), (double) value, nullptr);
        previous.appendChild (param, nullptr);
    }
    return previous;
}

juce::ValueTree SessionState::favouritesTree() const
{
    juce::ValueTree slots (kFavouritesType);
    const juce::ScopedLock sl (favouritesLock);
    // Every slot is written, empty ones included, with its 1-based index. An occupied slot whose
    // tree is invalid gets no child.
    for (int i = 0; i < kNumFavouriteSlots; ++i)
    {
        const auto& slot = favourites[(size_t) i];
        juce::ValueTree slotTree ("Slot");
        slotTree.setProperty ("index", i + 1, nullptr);
        slotTree.setProperty ("occupied", slot.occupied ? 1 : 0, nullptr);
        slotTree.setProperty ("name", slot.name, nullptr);
        if (slot.occupied && slot.state.isValid())
            slotTree.appendChild (slot.state.createCopy(), nullptr);
        slots.appendChild (slotTree, nullptr);
    }
    return slots;
}

void SessionState::restoreAttributes (const juce::ValueTree& root)
{
    // setSelectedSkin ignores unknown names, so a bad value keeps the current skin.
    if (root.hasProperty ("selectedSkin"))
        setSelectedSkin (root.getProperty ("selectedSkin").toString());

    // setGroupId clamps the value, so 12 becomes 7 and -3 becomes 0.
    if (root.hasProperty ("groupId"))
        setGroupId ((int) root.getProperty ("groupId"));

    if (root.hasProperty ("editorWidth"))
    {
        // Widths outside 200..4000 are ignored. followEditorWidth also bumps the change counter,
        // so an open window resizes to the restored width.
        const int restoredWidth = root.getProperty ("editorWidth");
        if (restoredWidth >= kMinEditorWidth && restoredWidth <= kMaxEditorWidth)
            followEditorWidth (restoredWidth);
    }

    // A missing name or kind becomes an empty string, which clears the one held before.
    setLastPresetName (root.getProperty ("lastPresetName", juce::String()).toString());
    setLastPresetSource (root.getProperty ("lastPresetSource", juce::String()).toString());
    presetModified.store (root.hasProperty ("presetModified") && (int) root.getProperty ("presetModified") != 0);
}

void SessionState::restorePreviousValues (const juce::ValueTree& previous,
                                          const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    // Without a previous-values child, both maps take the parameters' current values.
    if (! previous.isValid())
    {
        resetValuesToCurrent (parameters);
        return;
    }

    const juce::ScopedLock sl (previousValuesLock);
    previousValues.clear();
    // Children with an empty ID are skipped. A later entry for the same ID overwrites an earlier
    // one, and a missing value reads as 0.
    for (const auto& child : previous)
    {
        const auto id = child.getProperty ("id").toString();
        if (id.isEmpty())
            continue;
        previousValues[id.toStdString()] = toFiniteFloat (child.getProperty (valueId(), 0.0));
    }

    // Committed values come from the parameters as they are now, so this must run after the
    // parameters have been restored for the two to match.
    committedValues.clear();
    for (auto* p : parameters)
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            committedValues[ranged->getParameterID().toStdString()] = ranged->convertFrom0to1 (ranged->getValue());
}

void SessionState::restoreFavourites (const juce::ValueTree& slots)
{
    const juce::ScopedLock sl (favouritesLock);
    // All slots are reset first, so any slot the chunk does not name ends up empty.
    for (auto& slot : favourites)
        slot = FavouriteSlot {};

    for (const auto& child : slots)
    {
        // A missing index reads as 0 and is skipped. A repeated index overwrites the flag and the
        // name, but it replaces the tree only when the slot is occupied and has a child. An entry
        // with occupied=0 therefore keeps an earlier tree while marking the slot unoccupied.
        const int index = child.getProperty ("index", 0);
        if (! isFavouriteSlot (index))
            continue;
        auto& slot = favourites[(size_t) index - 1];
        slot.occupied = (int) child.getProperty ("occupied", 0) != 0;
        slot.name = child.getProperty ("name", juce::String()).toString();
        // Only the first child is taken as the slot's tree.
        if (slot.occupied && child.getNumChildren() > 0)
            slot.state = child.getChild (0).createCopy();
    }
}
} // namespace zantor
