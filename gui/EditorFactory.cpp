// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/EditorFactory.h"

#include "gui/SkinLoader.h"
#include "gui/ZantorEditor.h"

namespace zantor::gui
{
namespace
{
// One heap object holds a SharedResourcePointer. All holders therefore share a single SkinCache,
// which stays alive while any holder exists.
struct SharedSkinCache
{
    juce::SharedResourcePointer<SkinCache> cache;
};
} // namespace

std::shared_ptr<SkinCache> acquireSkinCache()
{
    auto holder = std::make_shared<SharedSkinCache>();
    // Uses the aliasing constructor: the result points at the cache but owns the holder. The cache
    // outlives the caller's copies only as long as some holder remains.
    return std::shared_ptr<SkinCache> (holder, &*holder->cache);
}

juce::AudioProcessorEditor* createEditorWindow (juce::AudioProcessor& processor,
                                                juce::AudioProcessorValueTreeState& apvts, MeteringTaps taps,
                                                SkinHooks skinHooks, PreviousValueHooks previousValueHooks,
                                                PresetBarHooks presetBarHooks, SkinCache* skinCache)
{
    // The returned editor is allocated here and belongs to the caller.
    return new ZantorEditor (processor, apvts, std::move (taps), std::move (skinHooks), std::move (previousValueHooks),
                             std::move (presetBarHooks), skinCache);
}

void showSkinInEditor (juce::AudioProcessorEditor& editor, const juce::String& name)
{
    // Editors of any other type are left unchanged.
    if (auto* window = dynamic_cast<ZantorEditor*> (&editor))
        window->setCurrentSkinByName (name);
}
} // namespace zantor::gui
