#include "gui/PresetBar.h"

namespace zantor::gui
{
const juce::String& presetBarFontName()
{
    static const juce::String name = juce::Font::getDefaultSansSerifFontName();
    return name;
}

juce::Font barFont (int px) { return juce::Font (presetBarFontName(), (float) px, juce::Font::plain); }

PresetBar::BarButton::BarButton (const juce::String& name) : juce::Button (name) {}
PresetBar::BarButton::~BarButton() = default;
void PresetBar::BarButton::paintButton (juce::Graphics&, bool, bool) {}

PresetBar::NamePanel::NamePanel (PresetBar& owner) : bar (owner) {}
PresetBar::NamePanel::~NamePanel() = default;
void PresetBar::NamePanel::mouseUp (const juce::MouseEvent&) {}
void PresetBar::NamePanel::paint (juce::Graphics&) {}

PresetBar::PillToggle::PillToggle() : juce::Button ({}) { setClickingTogglesState (true); }
PresetBar::PillToggle::~PillToggle() = default;
void PresetBar::PillToggle::paintButton (juce::Graphics&, bool, bool) {}

PresetBar::ToggleAttachment::ToggleAttachment (juce::AudioProcessorValueTreeState&, const juce::String&, juce::Button& b)
    : toggle (b) {}
PresetBar::ToggleAttachment::~ToggleAttachment() = default;
bool PresetBar::ToggleAttachment::sync() { return false; }
void PresetBar::ToggleAttachment::parameterValueChanged (int, float) { dirty.store (true); }
void PresetBar::ToggleAttachment::buttonClicked() {}

PresetBar::AgeCycleButton::AgeCycleButton (PresetBar& owner, const juce::String& name) : juce::Button (name), bar (owner) {}
PresetBar::AgeCycleButton::~AgeCycleButton() = default;
void PresetBar::AgeCycleButton::clicked() {}
void PresetBar::AgeCycleButton::paintButton (juce::Graphics&, bool, bool) {}

PresetBar::UserPresetItem::UserPresetItem (PresetBar& owner, const juce::File& file, const juce::String& name, bool isTicked, float scale)
    : juce::PopupMenu::CustomComponent (false), bar (&owner), presetFile (file), displayName (name), ticked (isTicked), itemScale (scale) {}
PresetBar::UserPresetItem::~UserPresetItem() = default;
void PresetBar::UserPresetItem::mouseUp (const juce::MouseEvent&) {}
void PresetBar::UserPresetItem::paint (juce::Graphics&) {}
void PresetBar::UserPresetItem::getIdealSize (int& w, int& h) { w = 260; h = 36; }
juce::Rectangle<int> PresetBar::UserPresetItem::deleteColumn() const { return {}; }

PresetBar::ConfirmPopup::ConfirmPopup (PresetBar& owner, const juce::String&, std::function<void()> action)
    : bar (owner), onConfirm (std::move (action)) {}
PresetBar::ConfirmPopup::~ConfirmPopup() = default;
void PresetBar::ConfirmPopup::paint (juce::Graphics&) {}
void PresetBar::ConfirmPopup::resized() {}
void PresetBar::ConfirmPopup::inputAttemptWhenModal() {}
void PresetBar::ConfirmPopup::confirm() {}

PresetBar::PresetBar (juce::AudioProcessorValueTreeState& t, PresetBarHooks hooks)
    : tree (t), barHooks (std::move (hooks)), presetsButton ("PRESETS"), namePanel (*this), ageButton (*this, "DEVICE AGE") {}
PresetBar::~PresetBar() = default;
void PresetBar::setBarScale (float scale) { barScale = juce::jlimit (0.4f, 2.5f, scale); }
void PresetBar::paint (juce::Graphics&) {}
void PresetBar::resized() {}
juce::PopupMenu PresetBar::createPresetMenu() { return {}; }
void PresetBar::handleMenuResult (int) {}
void PresetBar::timerCallback() {}
juce::String PresetBar::currentDisplayName() const { return {}; }
int PresetBar::ageIndex() const { return 1; }
juce::String PresetBar::hookName() const { return {}; }
juce::String PresetBar::hookSource() const { return {}; }
bool PresetBar::hookModified() const { return false; }
void PresetBar::refreshPresetList() {}
void PresetBar::showPresetPopup() {}
void PresetBar::savePresetNamed (const juce::String&) {}
void PresetBar::doSavePreset (const juce::String&) {}
void PresetBar::scheduleDelayedModifiedReset() {}
void PresetBar::applyPresetFile (const juce::File&) {}
void PresetBar::applyFactoryByIndex (int, const juce::String&) {}
void PresetBar::handleSaveAsPressed() {}
void PresetBar::handleLoadPressed() {}
void PresetBar::beginInlineRename() {}
void PresetBar::commitInlineRename() {}
void PresetBar::cancelInlineRename() {}
void PresetBar::deleteUserPresetFile (const juce::File&) {}
void PresetBar::showConfirm (const juce::String&, juce::Rectangle<int>, std::function<void()>) {}
void PresetBar::closeConfirmPopup() {}
} // namespace zantor::gui
