// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A preset bar on the desktop, bound to a real processor, in a private home folder.

#include "core/Paths.h"
#include "core/ZantorParams.h"
#include "gui/PresetBar.h"
#include "presets/UserPresetIO.h"
#include "support/GuiHarness.h"
#include "support/TempHome.h"
#include "unit/plugin/LinkTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace zantor::gui
{
// The bar's private parts that the tests look at or drive directly.
struct PresetBarTestAccess
{
    static juce::String displayName (PresetBar& b) { return b.currentDisplayName(); }
    static PresetBar::ConfirmPopup* confirmPopup (PresetBar& b) { return b.confirmPopup.get(); }
    static juce::AlertWindow* saveAsDialog (PresetBar& b) { return b.saveAsDialog.getComponent(); }
    static juce::TextEditor* renameEditor (PresetBar& b) { return b.renameEditor.get(); }
    static bool renaming (PresetBar& b) { return b.renaming; }
    static bool menuOpen (PresetBar& b) { return b.menuOpen; }
    static juce::Component& presetsButton (PresetBar& b) { return b.presetsButton; }
    static juce::Component& namePanel (PresetBar& b) { return b.namePanel; }
    static juce::Button& noiseToggle (PresetBar& b) { return *b.noiseToggle.toggle; }
    static juce::Button& mainsToggle (PresetBar& b) { return *b.mainsToggle.toggle; }
    static juce::Button& ageButton (PresetBar& b) { return b.ageButton; }
    static void savePresetNamed (PresetBar& b, const juce::String& name) { b.savePresetNamed (name); }
    static void deleteUserPresetFile (PresetBar& b, const juce::File& f) { b.deleteUserPresetFile (f); }
    static void handleSaveAsPressed (PresetBar& b) { b.handleSaveAsPressed(); }
    // The second clearing of the modified mark after a load is still to come.
    static bool modifiedResetPending (PresetBar& b) { return b.delayedModifiedReset.isTimerRunning(); }
};
} // namespace zantor::gui

namespace zantor::test
{
using Access = gui::PresetBarTestAccess;

// A row of the preset menu as the tests compare it.
struct MenuRow
{
    juce::String text;
    int id = 0;
    bool ticked = false;
    bool header = false;
    bool separator = false;
    bool userRow = false; // drawn by the bar's own row component

    bool operator== (const MenuRow& o) const
    {
        return text == o.text && id == o.id && ticked == o.ticked && header == o.header && separator == o.separator
               && userRow == o.userRow;
    }
};

inline std::ostream& operator<< (std::ostream& os, const MenuRow& r)
{
    return os << (r.header      ? "[header] "
                  : r.separator ? "[separator]"
                  : r.userRow   ? "[user] "
                                : "")
              << r.text << " #" << r.id << (r.ticked ? " (ticked)" : "");
}

inline std::vector<MenuRow> rowsOf (const juce::PopupMenu& menu)
{
    std::vector<MenuRow> rows;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        rows.push_back ({ item.text, item.itemID, item.isTicked, item.isSectionHeader, item.isSeparator,
                          dynamic_cast<gui::PresetBar::UserPresetItem*> (item.customComponent.get()) != nullptr });
    }
    return rows;
}

inline MenuRow header (const char* text) { return { text, 0, false, true, false, false }; }
inline MenuRow userRow (const juce::String& text, int id, bool ticked = false)
{
    return { text, id, ticked, false, false, true };
}
inline MenuRow plainRow (const juce::String& text, int id, bool ticked = false)
{
    return { text, id, ticked, false, false, false };
}
inline MenuRow separatorRow() { return { {}, 0, false, false, true, false }; }

// Every regular file below a home folder, recursively, except the desktop's caches (".cache",
// where the windowing libraries keep their settings).
inline juce::Array<juce::File> filesWrittenBelow (const juce::File& home)
{
    auto files = home.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no);
    files.removeIf ([cache = home.getChildFile (".cache")] (const juce::File& f) { return f.isAChildOf (cache); });
    return files;
}

// The paths of a list of files, one a line, for failure messages.
inline std::string pathsOf (const juce::Array<juce::File>& files)
{
    juce::String text;
    for (const auto& f : files)
        text << "\n  " << f.getFullPathName();
    return text.toStdString();
}

// A private home (HOME and XDG_CONFIG_HOME), one processor with its bar on the desktop.
class PresetBarTest : public ::testing::Test
{
protected:
    PresetBarTest() : xdg ("XDG_CONFIG_HOME", home.home().getChildFile (".config").getFullPathName().toRawUTF8()) {}

    void SetUp() override
    {
        instance = std::make_unique<LinkedInstance>();
        makeBar();
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        closeBar();
        instance.reset();
        pumpPostedMessages(); // the bar's windows, handed to posted deletions, go now
    }

    void makeBar (int width = 640, int height = 72)
    {
        bar = std::make_unique<gui::PresetBar> (instance->processor->getValueTreeState(),
                                                instance->processor->makePresetBarHooks());
        bar->setSize (width, height);
        onDesktop.emplace (*bar);
    }

    void closeBar()
    {
        onDesktop.reset();
        bar.reset();
    }

    juce::File userFolder() const { return paths::getUserPresetsDirectory(); }

    // A user preset file written with the project's writer from a processor whose drive is set.
    juce::File writeUserPreset (const juce::String& stem, const juce::String& shownName, float drive)
    {
        LinkedInstance source;
        source.setPlain (paramids::txDrive, drive);
        userFolder().createDirectory();
        const juce::File file (userFolder().getFullPathName() + "/" + stem + presets::presetFileExtension);
        EXPECT_TRUE (presets::writePresetXmlTo (file, shownName, {}, source.processor->getValueTreeState(), {}, {}));
        return file;
    }

    juce::String shownName() { return Access::displayName (*bar); }

    // Waits until the bar's timer has shown the switch parameters (a loaded machine may be late).
    void waitForSwitchesToFollow()
    {
        const auto follows = [this]
        {
            return Access::noiseToggle (*bar).getToggleState() == (instance->plain (paramids::noise) >= 0.5f)
                   && Access::mainsToggle (*bar).getToggleState() == (instance->plain (paramids::mains60) >= 0.5f);
        };
        EXPECT_TRUE (pumpUntil (follows)) << "the switches did not follow their parameters";
    }

    // Gives the bar's window the keyboard focus, as a user's click into the host window would.
    void focusBarWindow() { EXPECT_TRUE (focusWindow (*bar)) << "the bar's window did not get the keyboard focus"; }

    // Clicks the centre of a child of the bar through the bar's window, and lets what the click
    // posted run.
    void clickChild (juce::Component& child)
    {
        PeerMouse mouse (*bar);
        mouse.click (child.getBounds().getCentre().toFloat());
        pumpPostedMessages();
    }

    // Answers the open confirmation popup by clicking one of its buttons.
    void answerConfirm (bool yes)
    {
        auto* popup = Access::confirmPopup (*bar);
        ASSERT_NE (popup, nullptr) << "no confirmation popup is open";
        auto& button = yes ? popup->yesButton : popup->noButton;
        PeerMouse mouse (*popup);
        mouse.click (button.getBounds().getCentre().toFloat());
        pumpPostedMessages(); // the closed popup, handed to a posted deletion, goes
    }

    // Writes a snapshot of the bar (or another component) beside the test binary, for people to
    // look at.
    void saveSnapshot (const juce::String& name) { saveSnapshotOf (*bar, name); }

    static void saveSnapshotOf (juce::Component& component, const juce::String& name)
    {
        const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("presetbar-snapshots");
        folder.createDirectory();
        const auto file = folder.getChildFile (name + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        if (out.openedOk())
            png.writeImageToStream (snapshot (component), out);
    }

    TempHome home;
    ScopedEnv xdg;
    std::unique_ptr<LinkedInstance> instance;
    std::unique_ptr<gui::PresetBar> bar;
    std::optional<OnDesktop> onDesktop;
};
} // namespace zantor::test
