#include "plugin/EditorFactory.h"

#include "gui/SkinLoader.h"

namespace zantor::gui
{
namespace
{
struct SharedSkinCache
{
    juce::SharedResourcePointer<SkinCache> cache;
};
} // namespace

std::shared_ptr<SkinCache> acquireSkinCache()
{
    auto holder = std::make_shared<SharedSkinCache>();
    return std::shared_ptr<SkinCache> (holder, &*holder->cache);
}

juce::AudioProcessorEditor* createEditorWindow (juce::AudioProcessor& processor,
                                                juce::AudioProcessorValueTreeState&,
                                                MeteringTaps,
                                                SkinHooks,
                                                PreviousValueHooks,
                                                PresetBarHooks,
                                                SkinCache*)
{
    // The skinned window, which takes the four hook structures, replaces this generic one.
    return new juce::GenericAudioProcessorEditor (processor);
}

void showSkinInEditor (juce::AudioProcessorEditor&, const juce::String&)
{
    // The generic window shows no skin.
}
} // namespace zantor::gui
