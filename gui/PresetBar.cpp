// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/PresetBar.h"

#include "core/Paths.h"
#include "core/ZantorParams.h"
#include "gui/PresetBarStyle.h"
#include "presets/FactoryPresets.h"
#include "presets/PresetListing.h"
#include "presets/PresetNameRead.h"
#include "presets/UserPresetFiles.h"
#include "presets/UserPresetIO.h"

#include <cmath>
#include <vector>

namespace zantor::gui
{
using namespace barstyle;

namespace
{
// The source tags stored through setLastPresetSource and passed to broadcastPresetLoad.
// createPresetMenu ticks a row only when hookSource() equals the tag of that row's section, so a
// user preset and a factory preset with the same name are told apart.
const char* const kUserKind = "user";
const char* const kFactoryKind = "factory";

// Deletes a component after the current message has been handled. Used where a component ends
// from inside one of its own callbacks (a button's click, a text editor's Return key).
void deleteSoon (std::unique_ptr<juce::Component> component)
{
    // An empty pointer is allowed and does nothing; closeConfirmPopup and the destructor call this
    // whether or not a popup exists.
    if (component == nullptr)
        return;
    if (component->isCurrentlyModal (false))
        component->exitModalState (0);
    component->setVisible (false);
    if (component->isOnDesktop())
        component->removeFromDesktop();
    if (auto* parent = component->getParentComponent())
        parent->removeChildComponent (component.get());
    // The component is detached from the bar's look here, so it never refers to the BarLook, which
    // may be destroyed before the posted deletion runs.
    component->setLookAndFeel (nullptr);

    // std::function needs a copyable callable, so the unique_ptr becomes a shared_ptr. The lambda
    // holds the last reference, and the component is deleted when the posted message has run and
    // the lambda is released.
    std::shared_ptr<juce::Component> holder (std::move (component));
    juce::MessageManager::callAsync ([holder] {});
}
} // namespace

// The bar's look: its typeface on the menu and the popup's buttons, sized by the bar's scale.
class PresetBar::BarLook : public juce::LookAndFeel_V4
{
public:
    // Set by setBarScale. The popup menu font is 29 px times this, and at least 10 px: at the
    // lowest clamped scale of 0.4, 29 × 0.4 = 11.6 goes through nearest.
    float scale = 1.0f;

    juce::Font getPopupMenuFont() override { return barFont (juce::jmax (10, nearest (29.0 * scale))); }
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override
    {
        // Scales with the button rather than the bar: a 40 px high button asks for nearest (20.8),
        // with 9 px as the floor.
        return barFont (juce::jmax (9, nearest (0.52 * buttonHeight)));
    }
    juce::Font getAlertWindowMessageFont() override { return barFont (15); }
    juce::Font getAlertWindowTitleFont() override { return barFont (17).boldened(); }
    juce::Font getAlertWindowFont() override { return barFont (13); }
};

//==============================================================================
PresetBar::PresetBar (juce::AudioProcessorValueTreeState& parameterTree, PresetBarHooks hooks)
    : tree (parameterTree), barHooks (std::move (hooks)), presetsButton ("PRESETS"), namePanel (*this),
      ageButton (*this, "DEVICE AGE"), look (std::make_unique<BarLook>())
{
    // Children without a look of their own inherit this one. createPresetMenu hands it to the
    // menu. The destructor sets it back to nullptr before the look is destroyed.
    setLookAndFeel (look.get());

    setInterceptsMouseClicks (true, true);
    presetsButton.onClick = [this] { showPresetPopup(); };
    addAndMakeVisible (presetsButton);
    addAndMakeVisible (namePanel);

    // Builds one pill switch and binds it to a switch parameter. The attachment takes the button
    // by reference, so the toggle must exist and stay alive as long as the attachment does. Both
    // are owned by the LabelledToggle.
    const auto makeToggle = [this] (LabelledToggle& t, const char* on, const char* off, juce::Colour offColour,
                                    bool hasOffColour, const char* parameterID)
    {
        t.toggle = std::make_unique<PillToggle>();
        t.toggle->onText = on;
        t.toggle->offText = off;
        t.toggle->onColour = kAmberLit;
        t.toggle->offColour = offColour;
        t.toggle->showOffText = true;
        t.toggle->hasOffColour = hasOffColour;
        t.toggle->setName (on);
        addAndMakeVisible (*t.toggle);
        t.attachment = std::make_unique<ToggleAttachment> (tree, parameterID, *t.toggle);
    };
    makeToggle (noiseToggle, "NOISE ON", "NOISE OFF", kButtonBackground, false, paramids::noise);
    makeToggle (mainsToggle, "MAINS: 60HZ", "MAINS: 50HZ", kMainsOffBlue, true, paramids::mains60);

    addAndMakeVisible (ageButton);
    // Seeded so the first timer tick repaints only when the age has really moved since
    // construction.
    lastAgeIndex = ageIndex();
    namePanel.repaint();

    // Seeded for the same reason: the timer compares against these values and repaints only on a
    // difference.
    lastModified = hookModified();
    lastName = hookName();

    // The hooks have no change callbacks, so the bar polls them. This timer, 30 times a second, is
    // the only way it sees name, modified, age and switch changes made elsewhere.
    startTimerHz (30);
}

PresetBar::~PresetBar()
{
    // The timer is stopped first, so no tick reads the hooks or the toggles while the bar is being
    // torn down.
    stopTimer();
    closeConfirmPopup();
    // Open menu rows hold SafePointers to the bar, and the menu was opened with a deletion check.
    // Dismissing it here ends it before the bar goes.
    if (menuOpen)
        juce::PopupMenu::dismissAllActiveMenus();
    if (saveAsDialog != nullptr)
    {
        // The dialog outlives the bar until its modal callback runs. `look` is declared last among
        // the members, so it is destroyed first. The dialog must stop using it now.
        saveAsDialog->setLookAndFeel (nullptr);
        saveAsDialog->exitModalState (0); // its callback finds the bar gone and saves nothing
    }
    // The same holds for a rename editor still owned here: it is destroyed after `look`, so it
    // drops the look first.
    if (renameEditor != nullptr)
        renameEditor->setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

juce::String PresetBar::hookName() const
{
    // A hook member may be empty. Each of these reads then falls back to an empty name, an empty
    // source or "not modified".
    return barHooks.getLastPresetName ? barHooks.getLastPresetName() : juce::String();
}

juce::String PresetBar::hookSource() const
{
    return barHooks.getLastPresetSource ? barHooks.getLastPresetSource() : juce::String();
}

bool PresetBar::hookModified() const { return barHooks.getPresetModified ? barHooks.getPresetModified() : false; }

int PresetBar::ageIndex() const
{
    // A missing age parameter reads as state 1. Otherwise the raw value goes through nearest and
    // is clamped to 0..3: a raw 2.6 gives 3, and a stray 5 gives 3.
    const auto* raw = tree.getRawParameterValue (paramids::age);
    if (raw == nullptr)
        return 1;
    return juce::jlimit (0, 3, nearest (raw->load()));
}

juce::String PresetBar::shownPresetName() const
{
    // A name restored from a host's project may be of any length: only what a panel can show is
    // laid out.
    const auto name = presets::shortenedPresetName (hookName());
    // The name is shortened for the panel. An empty result, such as no preset yet, shows as
    // "Default".
    return name.isNotEmpty() ? name : juce::String ("Default");
}

juce::String PresetBar::currentDisplayName() const
{
    return hookModified() ? shownPresetName() + kModifiedMarker : shownPresetName();
}

void PresetBar::setBarScale (float scale)
{
    // The value is clamped before the threshold test: 3.0 becomes 2.5, and a step from 1.0 to
    // 1.004 is dropped without a relayout.
    scale = juce::jlimit (0.4f, 2.5f, scale);
    if (std::abs (scale - barScale) < 0.005f)
        return;
    barScale = scale;
    // The look's scale is what fonts read when a menu or text button is later drawn, so it must
    // follow the bar's scale.
    look->scale = scale;
    resized();
    repaint();
}

void PresetBar::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    g.setColour (kBarBackground);
    // The fill and the 1 px border are inset by one pixel, so the half-pixel-offset stroke stays
    // inside the bounds. jmax keeps a zero-sized bar from giving negative sizes.
    g.fillRoundedRectangle (0.0f, 0.0f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f), 4.0f);
    g.setColour (kBarBorder);
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f), 4.0f, 1.0f);
}

void PresetBar::resized()
{
    const double s = barScale;
    // Any nearest result below 3 becomes 2, so pad is never 0 or 1. At scale 1 pad stays 3. At
    // 0.5, 1.5 falls below 3 and becomes 2.
    int pad = nearest (3.0 * s);
    if (pad < 3)
        pad = 2;
    // Same rule for the gap between widgets. At scale 1, nearest (2.0) is below 3, so gap is 2. At
    // 1.5 it reaches 3 and is kept.
    int gap = nearest (2.0 * s);
    if (gap < 3)
        gap = 2;

    const int x0 = pad, y0 = pad;
    const int innerW = nonNegative (getWidth() - 2 * pad);
    const int innerH = nonNegative (getHeight() - 2 * pad);
    // The top row takes about half of what is left after one pad. For a 60 px bar at scale 1: pad
    // 3, innerH 54, topH = (54 − 3 + 1) / 2 = 26, below = 3, y1 = 32, h2 = 25.
    const int topH = nonNegative (juce::jmin (innerH, (innerH - pad + 1) / 2));

    // The button is at least as wide as it is tall, and never wider than the strip. At scale 1
    // that is 96 px.
    const int buttonW = juce::jmin (innerW, juce::jmax (topH, nearest (96.0 * s)));
    presetsButton.setBounds (x0, y0, buttonW, topH);
    // The gap shrinks when the button already fills the width, so the name panel's x and width
    // never pass the strip's end.
    const int g = juce::jmin (innerW - buttonW, gap);
    namePanel.setBounds (x0 + buttonW + g, y0, nonNegative (innerW - buttonW - g), topH);

    const int below = juce::jmin (innerH - topH, pad);
    const int y1 = y0 + topH + below;
    const int h2 = nonNegative (innerH - topH - below);

    int x = x0, rest = innerW;
    // Lays the bottom row out from left to right. Each widget gets at least h2 width, but never
    // more than remains, followed by a gap that is likewise capped. Example: with innerW 400 at
    // scale 1, the widths are 110 + 2 + 126 + 2 + 136 = 376, leaving 24 px unused. On a narrow bar
    // the later widgets shrink, down to zero.
    const auto place = [&] (juce::Component& c, int wanted)
    {
        const int width = juce::jmin (rest, juce::jmax (h2, wanted));
        c.setBounds (x, y1, width, h2);
        x += width;
        rest -= width;
        const int sep = juce::jmin (rest, gap);
        x += sep;
        rest -= sep;
    };
    place (*noiseToggle.toggle, nearest (110.0 * s));
    place (*mainsToggle.toggle, nearest (126.0 * s));
    place (ageButton, nearest (136.0 * s));

    // A rename in progress keeps its editor over the name panel when the bar is resized.
    if (renameEditor != nullptr)
    {
        const auto p = namePanel.getBounds();
        renameEditor->setBounds (p.getX() + 4, p.getY() + 2, nonNegative (p.getWidth() - 8),
                                 nonNegative (p.getHeight() - 4));
    }
}

void PresetBar::timerCallback()
{
    // Each check repaints only the widget whose source changed, so a quiet bar repaints nothing.
    const bool modified = hookModified();
    if (modified != lastModified)
    {
        lastModified = modified;
        namePanel.repaint();
    }

    const int age = ageIndex();
    if (age != lastAgeIndex)
    {
        lastAgeIndex = age;
        ageButton.repaint();
    }

    const auto name = hookName();
    if (name != lastName)
    {
        lastName = name;
        namePanel.repaint();
    }

    for (auto* t : { &noiseToggle, &mainsToggle })
        if (t->attachment->sync())
            t->toggle->repaint();
}

//==============================================================================
// The preset menu.

void PresetBar::refreshPresetList()
{
    // Factory presets come first, in bank order, with their index; user presets follow with −1.
    // The menu's row IDs are positions here plus one: with three factory presets, the first user
    // preset is item 4.
    presetEntries.clear();
    const auto& factory = presets::getFactoryPresets();
    for (size_t i = 0; i < factory.size(); ++i)
        presetEntries.push_back ({ factory[i].name, juce::File(), (int) i, true });

    // Listed as the folder stands now, with the names read only from files new or changed since
    // the last listing.
    for (const auto& preset : presets::listUserPresets())
        presetEntries.push_back ({ preset.name, preset.file, -1, false });
}

juce::PopupMenu PresetBar::createPresetMenu()
{
    // handleMenuResult turns IDs back into entries of presetEntries. The list is rebuilt here, so
    // the IDs match the listing this menu was made from.
    refreshPresetList();

    juce::PopupMenu menu;
    // Without this the menu would use the default look, not BarLook's scaled popup font.
    menu.setLookAndFeel (&getLookAndFeel());
    const auto currentName = hookName();
    const auto currentKind = hookSource();

    bool headerShown = false;
    for (size_t i = 0; i < presetEntries.size(); ++i)
    {
        const auto& entry = presetEntries[i];
        if (entry.isFactory)
            continue;
        if (! headerShown)
        {
            menu.addSectionHeader ("User");
            headerShown = true;
        }
        // A tick needs both the same name and the user source, so a factory preset sharing a user
        // preset's name does not tick the user row.
        const bool ticked = entry.displayName == currentName && currentKind == kUserKind;
        juce::PopupMenu::Item item (entry.displayName);
        item.itemID = (int) i + 1;
        item.isEnabled = true;
        item.isTicked = ticked;
        // The item takes the row component through a reference-counted pointer, so the menu owns
        // it. The row reaches the bar through a SafePointer.
        item.customComponent = new UserPresetItem (*this, entry.presetFile, entry.displayName, ticked, barScale);
        menu.addItem (std::move (item));
    }

    headerShown = false;
    for (size_t i = 0; i < presetEntries.size(); ++i)
    {
        const auto& entry = presetEntries[i];
        if (! entry.isFactory)
            continue;
        if (! headerShown)
        {
            menu.addSectionHeader ("Factory");
            headerShown = true;
        }
        // The row shows the shortened name, but the tick compares the full bank name. That full
        // name is what notePresetLoaded stored for a factory load.
        menu.addItem ((int) i + 1, presets::shortenedPresetName (entry.displayName), true,
                      entry.displayName == currentName && currentKind == kFactoryKind);
    }

    // The fixed IDs are far above any row ID (list position plus one), so handleMenuResult can
    // test them before treating a result as a row.
    menu.addSeparator();
    menu.addItem (kSaveItemId, "Save");
    menu.addItem (kSaveAsItemId, "Save As...");
    menu.addItem (kLoadItemId, "Load...");
    return menu;
}

void PresetBar::showPresetPopup()
{
    auto menu = createPresetMenu();
    // The menu is at least as wide as the name panel, and at least 260 px at scale 1.
    const int minimumWidth = juce::jmax (1, juce::jmax (namePanel.getWidth(), nearest (260.0 * barScale)));
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (&presetsButton)
                             .withDeletionCheck (*this)
                             .withMinimumWidth (minimumWidth);

    // Read by the destructor, which dismisses the menu while it is open. The callback clears it
    // through a SafePointer, because the bar may be deleted while the menu is up.
    menuOpen = true;
    juce::Component::SafePointer<PresetBar> safeThis (this);
    menu.showMenuAsync (options,
                        [safeThis] (int result)
                        {
                            if (safeThis == nullptr)
                                return;
                            safeThis->menuOpen = false;
                            safeThis->handleMenuResult (result);
                        });
}

void PresetBar::handleMenuResult (int result)
{
    // Zero or below means the menu was dismissed without a choice.
    if (result <= 0)
        return;

    if (result == kLoadItemId)
        return handleLoadPressed();
    if (result == kSaveAsItemId)
        return handleSaveAsPressed();
    if (result == kSaveItemId)
    {
        const auto name = hookName();
        if (name.isNotEmpty())
            savePresetNamed (name);
        else
            handleSaveAsPressed();
        return;
    }

    // Row IDs run from 1 to the list size; anything past that is ignored. The entry is copied, so
    // it stays valid whatever the apply does to presetEntries.
    if (result > (int) presetEntries.size())
        return;
    const auto entry = presetEntries[(size_t) (result - 1)];
    if (entry.factoryIndex < 0)
        applyPresetFile (entry.presetFile);
    else
        applyFactoryByIndex (entry.factoryIndex, entry.displayName);
}

//==============================================================================
// Saving.

void PresetBar::savePresetNamed (const juce::String& name)
{
    auto current = hookName();
    // An empty current name is treated as "Default", matching the panel. Saving as "Default" then
    // counts as saving under the current name.
    if (current.isEmpty())
        current = "Default";

    const auto target = presets::userPresetFileFor (name);
    // Saving under the current name, or onto an existing file, asks first. For example, "Save"
    // while "Warm" is current ends up here and shows the overwrite question.
    if (name == current || target.existsAsFile())
    {
        juce::Component::SafePointer<PresetBar> safeThis (this);
        // The action runs later, from the popup's "Yes"; the SafePointer drops it if the bar is
        // gone by then.
        showConfirm ("Overwrite preset '" + name + "'?", namePanel.getScreenBounds(),
                     [safeThis, name]
                     {
                         if (safeThis != nullptr)
                             safeThis->doSavePreset (name);
                     });
        return;
    }
    doSavePreset (name);
}

void PresetBar::doSavePreset (const juce::String& name)
{
    const auto file = presets::saveUserPresetNamed (name, tree);
    // An empty file means the save failed. The name, source and modified flag then stay as they
    // were.
    if (file == juce::File())
        return;

    // Stored as the file will show it in the menu, so that the menu ticks it.
    if (barHooks.setLastPresetName)
        barHooks.setLastPresetName (presets::shortenedPresetName (name));
    if (barHooks.setLastPresetSource)
        barHooks.setLastPresetSource (kUserKind);
    if (barHooks.setPresetModified)
        barHooks.setPresetModified (false);
    // Matches the hook's new value, so the next tick sees no change. The repaint below shows it
    // now.
    lastModified = false;
    refreshPresetList();
    namePanel.repaint();
}

//==============================================================================
// Loading.

void PresetBar::scheduleDelayedModifiedReset()
{
    // The action is replaced and the timer restarted on each load. Two loads within 300 ms
    // therefore give one reset, 300 ms after the second.
    delayedModifiedReset.action = [this]
    {
        if (barHooks.setPresetModified)
            barHooks.setPresetModified (false);
        lastModified = false;
        namePanel.repaint();
    };
    delayedModifiedReset.startTimer (300);
}

void PresetBar::applyPresetFile (const juce::File& file)
{
    if (barHooks.beginPresetLoad)
        barHooks.beginPresetLoad();

    const ScopedPresetLoadingDeadline bracket; // raised now and again on the way out
    // A failed load stops here. The stored name, source and modified flag are left untouched, and
    // no broadcast goes out.
    if (! presets::loadPreset (file, tree))
        return;

    // The tree takes the new values now, inside the load's window, so that no later flush of
    // the parameters counts as an edit.
    tree.copyState();

    // The name comes from the file itself, so a file picked through "Load..." outside the menu
    // still gets a name.
    notePresetLoaded (presets::displayedPresetName (file), kUserKind, -1);
}

void PresetBar::applyFactoryByIndex (int index, const juce::String& name)
{
    if (barHooks.beginPresetLoad)
        barHooks.beginPresetLoad();

    const ScopedPresetLoadingDeadline bracket;
    // Unlike a file load, there is no failure branch: the factory preset is always noted as
    // loaded.
    presets::applyFactoryPreset (tree, index);
    tree.copyState();

    notePresetLoaded (name, kFactoryKind, index);
}

void PresetBar::notePresetLoaded (const juce::String& name, const char* kind, int factoryIndex)
{
    if (barHooks.setLastPresetName)
        barHooks.setLastPresetName (name);
    if (barHooks.setLastPresetSource)
        barHooks.setLastPresetSource (kind);
    if (barHooks.setPresetModified)
        barHooks.setPresetModified (false);
    lastModified = false;
    namePanel.repaint();
    // The flag is cleared at once and again 300 ms later, covering parameter changes that arrive
    // after the load returns.
    scheduleDelayedModifiedReset();
    if (barHooks.resetPreviousValues)
        barHooks.resetPreviousValues();
    if (barHooks.broadcastPresetLoad)
        barHooks.broadcastPresetLoad (kind, factoryIndex, name);
}

//==============================================================================
// Save As and Load.

void PresetBar::handleSaveAsPressed()
{
    // Only one Save As dialog exists at a time; a second request brings the open one to the front.
    if (saveAsDialog != nullptr)
    {
        saveAsDialog->toFront (true);
        return;
    }

    // The dialog is created with new. Its modal state is entered with deletion on dismissal, so
    // the modal manager deletes it. saveAsDialog is a SafePointer and goes null then.
    auto* dialog =
        new juce::AlertWindow ("Save preset as", "Enter a name for the new preset:", juce::MessageBoxIconType::NoIcon,
                               nullptr);
    dialog->setLookAndFeel (look.get());
    saveAsDialog = dialog;
    // The field is prefilled with the current shortened name, so saving a variant needs only an
    // edit.
    dialog->addTextEditor ("name", presets::shortenedPresetName (hookName()), {}, false);
    // Return maps to result 1 and Escape to 0. Only 1 leads to a save.
    dialog->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    juce::Component::SafePointer<PresetBar> safeThis (this);
    juce::Component::SafePointer<juce::AlertWindow> safeDialog (dialog);
    dialog->enterModalState (true,
                             juce::ModalCallbackFunction::create (
                                 [safeThis, safeDialog] (int result)
                                 {
                                     // The look is dropped before anything else, because the bar
                                     // that owns it may already be gone.
                                     if (safeDialog != nullptr)
                                         safeDialog->setLookAndFeel (nullptr);
                                     if (safeThis == nullptr)
                                         return;
                                     safeThis->saveAsDialog = nullptr;
                                     // A cancel, or a dialog already deleted, saves nothing. The
                                     // bar's pointer is cleared either way, so the next Save As
                                     // makes a new dialog.
                                     if (result != 1 || safeDialog == nullptr)
                                         return;
                                     // Surrounding spaces are trimmed, and a blank name is
                                     // ignored. savePresetNamed still asks before overwriting.
                                     const auto text = safeDialog->getTextEditorContents ("name").trim();
                                     if (text.isNotEmpty())
                                         safeThis->savePresetNamed (text);
                                 }),
                             true);
}

void PresetBar::handleLoadPressed()
{
    // The chooser is shared and captured by its own callback. It stays alive until the
    // asynchronous result has been handled, and is then released with the lambda.
    auto chooser = std::make_shared<juce::FileChooser> ("Load preset", paths::getUserPresetsDirectory(),
                                                        juce::String ("*") + presets::presetFileExtension, true, false);
    juce::Component::SafePointer<PresetBar> safeThis (this);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safeThis, chooser] (const juce::FileChooser& fc)
                          {
                              const auto result = fc.getResult();
                              // A cancelled chooser gives an empty file, which is ignored, as is a
                              // path that is not an existing file.
                              if (safeThis != nullptr && result != juce::File() && result.existsAsFile())
                                  safeThis->applyPresetFile (result);
                          });
}

//==============================================================================
// Inline rename.

void PresetBar::beginInlineRename()
{
    // A second click on the name while a rename is in progress does nothing.
    if (renaming)
        return;
    renaming = true;

    // An editor left from an earlier rename is handed to deleteSoon rather than destroyed here,
    // since one of its callbacks may still be on the stack.
    if (renameEditor != nullptr)
        deleteSoon (std::move (renameEditor));
    renameEditor = std::make_unique<juce::TextEditor>();
    auto& editor = *renameEditor;
    // The font is 31 px × scale, capped at the panel height less 6, and never below 8. A 26 px
    // panel at scale 1 gives 20 px.
    editor.setFont (
        barFont (juce::jmax (8, juce::jmin (namePanel.getHeight() - 6, juce::jmax (1, nearest (31.0 * barScale))))));
    editor.setColour (juce::TextEditor::backgroundColourId, kNameBackground);
    editor.setColour (juce::TextEditor::textColourId, kNameText);
    editor.setColour (juce::TextEditor::highlightColourId, kRenameHighlight);
    editor.setColour (juce::TextEditor::outlineColourId, kNameBorder);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, kRenameFocusedOutline);
    editor.setIndents (6, 3);
    editor.setBorder (juce::BorderSize<int> (0));
    editor.setText (shownPresetName(), false);
    // Everything is selected, so the first keystroke replaces the old name.
    editor.selectAll();

    // The editor ends from inside these callbacks; it is deleted only after they return. Its
    // callbacks are posted messages, so one may arrive after a newer rename has begun (the focus
    // loss of an editor that was just closed): only the current editor's callbacks count.
    juce::Component::SafePointer<PresetBar> safeThis (this);
    const juce::Component::SafePointer<juce::TextEditor> self (&editor); // null once deleted
    const auto isCurrent = [safeThis, self]
    { return safeThis != nullptr && self != nullptr && safeThis->renameEditor.get() == self.getComponent(); };
    editor.onReturnKey = [safeThis, isCurrent]
    {
        if (isCurrent())
            safeThis->commitInlineRename();
    };
    editor.onEscapeKey = [safeThis, isCurrent]
    {
        if (isCurrent())
            safeThis->cancelInlineRename();
    };
    // Focus loss counts as a cancel: clicking elsewhere drops the typed name without saving.
    editor.onFocusLost = [safeThis, isCurrent]
    {
        if (isCurrent())
            safeThis->cancelInlineRename();
    };

    const auto p = namePanel.getBounds();
    addAndMakeVisible (editor);
    editor.setBounds (p.getX() + 4, p.getY() + 3, nonNegative (p.getWidth() - 8), nonNegative (p.getHeight() - 6));
    // The editor needs focus for typing to reach it, and for the focus-loss cancel to fire later.
    editor.grabKeyboardFocus();
    namePanel.repaint();
}

void PresetBar::commitInlineRename()
{
    if (! renaming || renameEditor == nullptr)
        return;
    // The text is read before the editor is handed off. Once renameEditor is null, the editor's
    // later focus loss fails isCurrent and cannot cancel.
    const auto text = renameEditor->getText().trim();
    renaming = false;
    deleteSoon (std::move (renameEditor));
    namePanel.repaint();
    // An empty name saves nothing. Renaming to the current name goes through savePresetNamed's
    // overwrite question.
    if (text.isNotEmpty())
        savePresetNamed (text);
}

void PresetBar::cancelInlineRename()
{
    if (! renaming)
        return;
    renaming = false;
    deleteSoon (std::move (renameEditor));
    namePanel.repaint();
}

//==============================================================================
// Deleting and the confirmation popup.

void PresetBar::deleteUserPresetFile (const juce::File& file)
{
    // Only a preset file of the user presets folder is ever removed.
    presets::deleteUserPresetFile (file);

    // The deleted row must leave both the listing and the open menu. The menu is closed here and
    // reopened on a later message, after the row that asked for the deletion has returned.
    refreshPresetList();
    namePanel.repaint();
    juce::PopupMenu::dismissAllActiveMenus();

    juce::Component::SafePointer<PresetBar> safeThis (this);
    juce::MessageManager::callAsync (
        [safeThis]
        {
            if (safeThis != nullptr)
                safeThis->showPresetPopup();
        });
}

void PresetBar::showConfirm (const juce::String& message, juce::Rectangle<int> anchor, std::function<void()> action)
{
    // Only one question is shown at a time; a new one replaces any open popup.
    closeConfirmPopup();

    confirmPopup = std::make_unique<ConfirmPopup> (*this, message, std::move (action));
    auto& popup = *confirmPopup;
    popup.setLookAndFeel (look.get());

    // At scale 1 the popup is 260 × 88 px, never smaller than 210 × 66. Its right edge is aligned
    // with the anchor's, 4 px below it.
    const int width = juce::jmax (nearest (260.0 * barScale), 210);
    const int height = juce::jmax (nearest (88.0 * barScale), 66);
    int x = anchor.getRight() - width;
    int y = anchor.getBottom() + 4;

    // Positions are clamped only when the anchor's centre lies on a display. Otherwise the raw
    // position is used.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint (anchor.getCentre());
        display != nullptr && display->totalArea.contains (anchor.getCentre()))
    {
        const auto area = display->userArea;
        // The lower limit wins when the popup does not fit.
        const auto keepInside = [] (int v, int start, int end, int size)
        { return juce::jmax (start + 4, juce::jmin (v, end - size - 4)); };
        // Example: on a user area 0..1920 wide, a 260 px popup at x 1800 moves to min (1800, 1920
        // − 260 − 4) = 1656.
        x = keepInside (x, area.getX(), area.getRight(), width);
        y = keepInside (y, area.getY(), area.getBottom(), height);
    }

    popup.setBounds (x, y, width, height);
    popup.setAlwaysOnTop (true);
    // The popup is a temporary window of its own on the desktop, not a child of the bar, so it can
    // extend past the plug-in window.
    popup.addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowHasDropShadow);
    popup.setVisible (true);
    popup.toFront (true);
    // It is modal without a callback and without auto-deletion. Clicks elsewhere go to its
    // inputAttemptWhenModal, and closeConfirmPopup deletes it.
    popup.enterModalState (true, nullptr, false);
}

void PresetBar::closeConfirmPopup()
{
    // The popup may be closing from inside its own button; it is deleted once that returns.
    deleteSoon (std::move (confirmPopup));
}
} // namespace zantor::gui
