// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "plugin/EditorHooks.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// The strip across the top of the plug-in window: a "PRESETS" button and the current preset's
// name (top row), and the noise, mains and device-age switches (bottom row). The "PRESETS" button
// opens the preset menu (factory and user presets, "Save", "Save As...", "Load..."); a click on
// the name starts an inline rename that saves the current state under the new name.
//
// The bar reaches the processor only through its copy of the PresetBarHooks and the parameter
// tree. Everything runs on the message thread; parameter listeners only raise atomic flags that
// the bar's 30 Hz timer picks up. Menus and dialogs are asynchronous: nothing blocks the host.
namespace zantor::gui
{
// The typeface of every text of the bar, its menu rows and its popups, and of the knobs' value
// tooltip and value editor: the first installed of a short list of preferred names, else the
// system's default sans-serif face. Resolved once.
const juce::String& presetBarFontName();

// A plain font of that typeface, px high. A character the typeface has no glyph for (a preset
// name in another script) is drawn from the first installed typeface that has one, in the order
// the system's font configuration gives for standing in for it; text the typeface covers is drawn
// exactly as in it.
juce::Font barFont (int px);

class PresetBar : public juce::Component, private juce::Timer
{
public:
    PresetBar (juce::AudioProcessorValueTreeState& tree, PresetBarHooks hooks);
    ~PresetBar() override;

    // The bar's scale relative to its design size, clamped to 0.4..2.5; changes below 0.005 are
    // ignored. The window calls it on each of its layouts.
    void setBarScale (float scale);
    float getBarScale() const noexcept { return barScale; }

    void paint (juce::Graphics&) override;
    void resized() override;

    // Identifiers of the three fixed items at the end of the preset menu. The preset rows carry
    // their position in the preset list plus one.
    static constexpr int kSaveItemId = 900001;
    static constexpr int kSaveAsItemId = 900002;
    static constexpr int kLoadItemId = 900003;

    // One row of the preset menu.
    struct ComboEntry
    {
        juce::String displayName; // the text shown
        juce::File presetFile;    // the user preset file; empty for a factory entry
        int factoryIndex = -1;    // the factory bank index, -1 for a user preset
        bool isFactory = false;
    };

    // The menu the "PRESETS" button shows, built from the current preset lists, and what a
    // result of that menu does (0 or below: nothing). showPresetPopup uses both; tests inspect
    // the menu and choose from it without a real popup.
    juce::PopupMenu createPresetMenu();
    void handleMenuResult (int result);

    //==========================================================================
    // The bar's widgets. Each holds a reference back to the bar where it needs one.

    // The "PRESETS" button.
    class BarButton : public juce::Button
    {
    public:
        explicit BarButton (const juce::String& name);
        ~BarButton() override;
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;
    };

    // The name of the current preset, " *" appended while modified; a click starts a rename.
    class NamePanel : public juce::Component
    {
    public:
        explicit NamePanel (PresetBar& owner);
        ~NamePanel() override;
        void mouseUp (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        void mouseEnter (const juce::MouseEvent&) override { repaint(); }
        void mouseExit (const juce::MouseEvent&) override { repaint(); }

    private:
        PresetBar& bar;
    };

    // A pill-shaped switch whose click toggles its state.
    class PillToggle : public juce::Button
    {
    public:
        PillToggle();
        ~PillToggle() override;
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;

        juce::String onText, offText;
        juce::Colour onColour, offColour;
        bool showOffText = true;
        bool hasOffColour = false;
    };

    // Keeps a toggle and a switch parameter in step. A click changes the parameter as one host
    // gesture; a change of the parameter from any thread only raises a flag, and sync(), called
    // from the bar's timer on the message thread, shows it.
    class ToggleAttachment : private juce::AudioProcessorParameter::Listener
    {
    public:
        ToggleAttachment (juce::AudioProcessorValueTreeState& tree, const juce::String& parameterID,
                          juce::Button& button);
        ~ToggleAttachment() override;

        // When the parameter moved since the last call, sets the toggle to it. Returns whether
        // the toggle changed.
        bool sync();

    private:
        void parameterValueChanged (int, float) override;
        void parameterGestureChanged (int, bool) override {}
        void buttonClicked();

        juce::RangedAudioParameter* parameter = nullptr;
        juce::Button& toggle;
        std::atomic<bool> dirty { true };
    };

    // A toggle and its attachment.
    struct LabelledToggle
    {
        std::unique_ptr<PillToggle> toggle;
        std::unique_ptr<ToggleAttachment> attachment;
    };

    // Steps "output-age" through its four states, one host gesture per click.
    class AgeCycleButton : public juce::Button
    {
    public:
        AgeCycleButton (PresetBar& owner, const juce::String& name);
        ~AgeCycleButton() override;
        void clicked() override;
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    private:
        PresetBar& bar;
    };

    // One user preset row of the menu: tick, name and a delete cross.
    class UserPresetItem : public juce::PopupMenu::CustomComponent
    {
    public:
        UserPresetItem (PresetBar& owner, const juce::File& file, const juce::String& name, bool isTicked, float scale);
        ~UserPresetItem() override;
        void mouseUp (const juce::MouseEvent&) override;
        void mouseMove (const juce::MouseEvent&) override { repaint(); }
        void mouseExit (const juce::MouseEvent&) override { repaint(); }
        void paint (juce::Graphics&) override;
        void getIdealSize (int& idealWidth, int& idealHeight) override;

        // The delete column, in the row's own coordinates.
        juce::Rectangle<int> deleteColumn() const;

        juce::Component::SafePointer<PresetBar> bar;
        juce::File presetFile;
        juce::String displayName;
        bool ticked = false;
        float itemScale = 1.0f;
    };

    // A small "Yes" / "No" question on the desktop; a click elsewhere counts as "No".
    class ConfirmPopup : public juce::Component
    {
    public:
        ConfirmPopup (PresetBar& owner, const juce::String& message, std::function<void()> action);
        ~ConfirmPopup() override;
        void paint (juce::Graphics&) override;
        void resized() override;
        void inputAttemptWhenModal() override;

        // "Yes": closes the popup, then runs the action.
        void confirm();

        PresetBar& bar;
        std::function<void()> onConfirm;
        juce::Label messageLabel;
        juce::TextButton yesButton, noButton;
    };

private:
    void timerCallback() override;

    // The name panel's text: the preset name ("Default" when there is none), then the modified
    // marker while the preset is modified.
    juce::String currentDisplayName() const;
    juce::String shownPresetName() const;
    int ageIndex() const;

    // Hook reads with the fallbacks for empty members.
    juce::String hookName() const;
    juce::String hookSource() const;
    bool hookModified() const;

    // The preset operations.
    void refreshPresetList();
    void showPresetPopup();
    void savePresetNamed (const juce::String& name);
    void doSavePreset (const juce::String& name);
    void scheduleDelayedModifiedReset();
    void applyPresetFile (const juce::File& file);
    void applyFactoryByIndex (int index, const juce::String& name);
    // After a load: the name and its source are stored, the preset is unmodified (and again once
    // the load's late parameter echoes are through), the previous values restart and linked
    // instances hear of it (factoryIndex -1 for a user preset).
    void notePresetLoaded (const juce::String& name, const char* kind, int factoryIndex);
    void handleSaveAsPressed();
    void handleLoadPressed();
    void beginInlineRename();
    void commitInlineRename();
    void cancelInlineRename();
    void deleteUserPresetFile (const juce::File& file);
    void showConfirm (const juce::String& message, juce::Rectangle<int> anchorOnScreen, std::function<void()> action);
    void closeConfirmPopup();

    // The bar's look-and-feel: its typeface on the menu, the popup and the Save As dialog.
    class BarLook;

    juce::AudioProcessorValueTreeState& tree;
    PresetBarHooks barHooks;
    BarButton presetsButton;
    NamePanel namePanel;
    LabelledToggle noiseToggle, mainsToggle;
    AgeCycleButton ageButton;
    int lastAgeIndex = -1;
    std::unique_ptr<juce::TextEditor> renameEditor;
    bool renaming = false;
    float barScale = 1.0f;
    bool lastModified = false;

    // The re-clear of the modified flag 300 ms after a load: owned by the bar, so nothing is left
    // pending once the bar is gone.
    struct OneShot final : juce::Timer
    {
        std::function<void()> action;
        void timerCallback() override
        {
            stopTimer();
            if (action)
                action();
        }
    };
    OneShot delayedModifiedReset;
    juce::String lastName;
    std::unique_ptr<ConfirmPopup> confirmPopup;
    bool menuOpen = false;
    juce::Component::SafePointer<juce::AlertWindow> saveAsDialog;
    std::vector<ComboEntry> presetEntries;
    std::unique_ptr<BarLook> look;

    // Tests reach the private operations through this.
    friend struct PresetBarTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBar)
};
} // namespace zantor::gui
