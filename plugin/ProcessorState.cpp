// SPDX-License-Identifier: GPL-3.0-or-later
// The host's state chunk and programs, and the two listeners that decide when the loaded preset
// counts as modified.
//
// The chunk is one line of XML in JUCE's binary frame: a copy of the parameter tree with the
// instance's bookkeeping as root attributes, then its previous values and favourite slots as two
// children. A restore reads it back in a fixed order; anything it does not recognise is ignored,
// and a chunk that fails the frame, nesting or root checks changes nothing at all. What a restore
// keeps, and so what later chunks carry, is bounded (plugin/StateChunkLimits.h): every chunk the
// writer makes is one its own reader accepts.
//
// Threads: JUCE's Linux VST3 client calls state and program operations on the host's thread
// while timers run on JUCE's message thread, so each entry point holds the message manager lock.
// The session state's four locks are taken one at a time, each for one short copy or store
// (plugin/SessionState.h).

#include "plugin/PluginProcessor.h"

#include "core/DebugLog.h"
#include "core/Paths.h"
#include "plugin/StateChunkFrame.h"
#include "plugin/StateChunkLimits.h"
#include "plugin/StateIdentityText.h"
#include "core/ZantorParams.h"
#include "presets/FactoryPresets.h"
#include "presets/UserPresetIO.h"

#include <cmath>
#include <vector>

namespace zantor
{
namespace
{
const juce::Identifier& valueId()
{
    static const juce::Identifier id ("value");
    return id;
}

constexpr const char* kStateType = "ZANTOR_STATE";

// Oversampling index 1..4 from the parameter's plain value (choice index 0..3): rounded half
// away from zero, negative values give 1, large ones 4.
int oversamplingIndexFor (double plainValue) noexcept
{
    if (! std::isfinite (plainValue))
        return 1;
    const double r = std::round (plainValue);
    if (r < 0.0)
        return 1;
    return (int) std::min (r, 3.0) + 1;
}

// The tree without its children of the two given types, in one pass (a tree may hold many).
void removeChildrenOfTypes (juce::ValueTree& tree, const juce::Identifier& first, const juce::Identifier& second)
{
    std::vector<juce::ValueTree> kept;
    kept.reserve ((size_t) tree.getNumChildren());
    for (const auto& child : tree)
        if (! child.hasType (first) && ! child.hasType (second))
            kept.push_back (child);
    if ((int) kept.size() == tree.getNumChildren())
        return;
    tree.removeAllChildren (nullptr);
    for (auto& child : kept)
        tree.appendChild (child, nullptr);
}

// The tree under the parameter tree's own type, whatever type it came with: a chunk or preset
// with another root name can then never make later chunks unreadable.
juce::ValueTree withStateType (const juce::ValueTree& tree)
{
    if (tree.getType().toString() == kStateType)
        return tree;
    juce::ValueTree renamed (kStateType);
    renamed.copyPropertiesAndChildrenFrom (tree, nullptr);
    return renamed;
}

// Every "value" that reads as infinite or NaN becomes the double 0.0, at every depth. The walk
// is bounded: the chunk's nesting was checked before parsing.
void sanitiseValueTreeFiniteness (juce::ValueTree& tree)
{
    if (! tree.isValid())
        return;

    if (tree.hasProperty (valueId()))
    {
        const double v = tree.getProperty (valueId());
        if (! std::isfinite (v))
            tree.setProperty (valueId(), 0.0, nullptr);
    }

    for (auto child : tree)
        sanitiseValueTreeFiniteness (child);
}

// Raises the preset-loading deadline before and after a load. The parameter tree is flushed
// before the closing raise, so JUCE's delayed tree update lands inside the window and never
// marks the load as an edit; the destructor's raise also runs when the load throws.
class LoadBracket
{
public:
    explicit LoadBracket (juce::AudioProcessorValueTreeState& s) : state (s) {}
    ~LoadBracket() = default;
    void flushTree() { state.copyState(); }

private:
    juce::AudioProcessorValueTreeState& state;
    const gui::ScopedPresetLoadingDeadline deadline;
};
} // namespace

//==============================================================================
// Host programs: the factory bank.

int ZantorProcessor::getNumPrograms() { return (int) presets::getFactoryPresets().size(); }

int ZantorProcessor::getCurrentProgram() { return currentProgram.load(); }

const juce::String ZantorProcessor::getProgramName (int index)
{
    const auto& bank = presets::getFactoryPresets();
    if (index < 0 || index >= (int) bank.size())
        return {};
    return bank[(size_t) index].name;
}

void ZantorProcessor::changeProgramName (int, const juce::String&) {}

void ZantorProcessor::setCurrentProgram (int index)
{
    const juce::MessageManagerLock messageThread;

    const auto& bank = presets::getFactoryPresets();
    if (index < 0 || index >= (int) bank.size())
        return;

    currentProgram.store (index);
    fades.requestPresetChangeFade();

    LoadBracket bracket (apvts);
    presets::applyFactoryPreset (apvts, index);
    resetAllPreviousValuesToCurrent();
    debugging::defaultLog().logStartup ("applied factory preset " + juce::String (index) + ": "
                                        + bank[(size_t) index].name);
    bracket.flushTree();
}

//==============================================================================
// The state chunk.

void ZantorProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const juce::MessageManagerLock messageThread;

    // A deep copy, flushed from the parameters: the live tree is never touched below.
    auto tree = withStateType (apvts.copyState());

    removeChildrenOfTypes (tree, SessionState::kPreviousValuesType, SessionState::kFavouritesType);
    writeIdentity (tree);
    session.writeAttributes (tree);
    tree.appendChild (session.previousValuesTree(), nullptr);
    tree.appendChild (session.favouritesTree(), nullptr);

    statechunk::writeStateChunk (tree, statechunk::parameterIdsOf (apvts), destData);
}

// The first two root attributes: the instance seed and the console identifier; the session state
// writes the other six after them.
void ZantorProcessor::writeIdentity (juce::ValueTree& tree)
{
    tree.setProperty ("zantorInstanceSeed", statechunk::toHex64 (chain.getInstanceSeed().getSeed()), nullptr);
    tree.setProperty ("consoleUuid", statechunk::uuidToText (console.getConsoleUuid()), nullptr);
}

void ZantorProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const juce::MessageManagerLock messageThread;

    // Frame, size, nesting and root checks: a chunk that fails any of them changes nothing. Of
    // what passes, the instance keeps every setting of this version and bounded extras (of
    // repeated previous values and favourites only the last); the parsed document is let go first.
    juce::ValueTree tree;
    {
        auto root = statechunk::parseChunk (data, sizeInBytes);
        if (root == nullptr || ! root->hasTagName (kStateType))
            return;
        auto restored = juce::ValueTree::fromXml (*root);
        root.reset();
        tree = withStateType (statechunk::boundedState (restored, statechunk::parameterIdsOf (apvts)));
    }
    if (! tree.isValid())
        return;

    sanitiseValueTreeFiniteness (tree);

    restoreIdentity (tree);
    session.restoreAttributes (tree);
    {
        LoadBracket bracket (apvts);
        apvts.replaceState (tree);
        presets::settleParametersAfterReplace (apvts);
        bracket.flushTree();
    }
    // The live tree is now `tree`; its previous values and favourites are read from it.
    session.restorePreviousValues (tree.getChildWithName (SessionState::kPreviousValuesType), getParameters());
    session.restoreFavourites (tree.getChildWithName (SessionState::kFavouritesType));

    {
        double plainValue = 1.0;
        if (auto* p = apvts.getParameter (paramids::oversampling))
            plainValue = p->convertFrom0to1 (p->getValue());
        oversampling.request (oversamplingIndexFor (plainValue));
    }

    // A prepared processor hands the switch to the audio path: it raises the state-load fade and
    // re-prepares the models at the requested factor behind the fade's dip. An unprepared one
    // only marks no factor as active; prepareToPlay sets both indexes from the parameter.
    if (prepared.load())
        noteStateRestored();
    else
        oversampling.setCurrent (0);
}

// The instance seed (a new one is handed to the audio thread for re-seeding behind a fade) and
// the console identifier.
void ZantorProcessor::restoreIdentity (const juce::ValueTree& tree)
{
    if (tree.hasProperty ("zantorInstanceSeed"))
    {
        const auto seed = statechunk::hexToUInt64 (tree.getProperty ("zantorInstanceSeed").toString());
        if (chain.adoptInstanceSeed (seed) && prepared.load())
            chain.requestReseed();
    }

    if (tree.hasProperty ("consoleUuid"))
        console.adoptUuid (statechunk::uuidWordsFromText (tree.getProperty ("consoleUuid").toString()));
}

//==============================================================================
// Listeners. parameterChanged also runs on the audio thread under host automation: it reads the
// clock and the deadline, compares strings without allocating, and stores two atomic words.

void ZantorProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (! gui::isWithinPresetLoadingWindow() && ! presets::isPersonalPreference (parameterID))
        session.setPresetModified (true);

    if (parameterID == paramids::oversampling)
        oversampling.request (oversamplingIndexFor ((double) newValue));
}

void ZantorProcessor::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (property != valueId() || gui::isWithinPresetLoadingWindow())
        return;

    if (tree.hasType ("PARAM") && presets::isPersonalPreference (tree.getProperty ("id").toString()))
        return;

    session.setPresetModified (true);
}

void ZantorProcessor::resetAllPreviousValuesToCurrent() { session.resetValuesToCurrent (getParameters()); }
} // namespace zantor
