// SPDX-License-Identifier: GPL-3.0-or-later
// The preset menu and what it does: loads, Save, Save As, inline rename, delete, linked loads.
// Over 800 lines: every case drives one window fixture through the menu, step by step.

#include "unit/gui/PresetBarTestSupport.h"

#include "gui/Rounding.h"
#include "presets/FactoryPresets.h"
#include "presets/PresetNameRead.h"

#include <cstring>

namespace
{
using namespace zantor::test;
using zantor::gui::PresetBar;
namespace ids = zantor::paramids;
namespace presets = zantor::presets;

const char* const kFactoryNames[] = { "Init",          "SLL Default",  "Nevy Default",    "Amok Default", "Gentle Glue",
                                      "Punchy Master", "Warm Vintage", "Transparent Bus", "Default" };

std::vector<MenuRow> factoryRows (const juce::String& tickedName = {})
{
    std::vector<MenuRow> rows { header ("Factory") };
    for (int i = 0; i < 9; ++i)
        rows.push_back (plainRow (kFactoryNames[i], i + 1, tickedName == kFactoryNames[i]));
    return rows;
}

std::vector<MenuRow> fixedRows()
{
    return { separatorRow(), plainRow ("Save", PresetBar::kSaveItemId),
             plainRow ("Save As...", PresetBar::kSaveAsItemId), plainRow ("Load...", PresetBar::kLoadItemId) };
}

template <typename... Parts>
std::vector<MenuRow> concat (Parts... parts)
{
    std::vector<MenuRow> all;
    (all.insert (all.end(), parts.begin(), parts.end()), ...);
    return all;
}

//==============================================================================
// The menu.

TEST_F (PresetBarTest, MenuListsUserPresetsFirstThenTheFactoryBankThenTheActions)
{
    // Without user presets there is no "User" section.
    EXPECT_EQ (rowsOf (bar->createPresetMenu()), concat (factoryRows(), fixedRows()));

    // User presets come in listing order (by file name, ignoring case) and carry the identifiers
    // after the factory ones; each row shows the file's "name".
    writeUserPreset ("b", "Bravo", 10.0f);
    writeUserPreset ("A", "Alpha", 20.0f);
    writeUserPreset ("c", "", 30.0f); // no name: the file name is shown

    struct Case
    {
        const char* name;
        const char* kind;
        std::vector<MenuRow> expected;
    };
    const Case cases[] = {
        { "", "",
          concat (std::vector<MenuRow> { header ("User"), userRow ("Alpha", 10), userRow ("Bravo", 11),
                                         userRow ("c", 12) },
                  factoryRows(), fixedRows()) },
        { "Bravo", "user",
          concat (std::vector<MenuRow> { header ("User"), userRow ("Alpha", 10), userRow ("Bravo", 11, true),
                                         userRow ("c", 12) },
                  factoryRows(), fixedRows()) },
        { "Punchy Master", "factory",
          concat (std::vector<MenuRow> { header ("User"), userRow ("Alpha", 10), userRow ("Bravo", 11),
                                         userRow ("c", 12) },
                  factoryRows ("Punchy Master"), fixedRows()) },
        // The right name with the wrong kind ticks nothing.
        { "Bravo", "factory",
          concat (std::vector<MenuRow> { header ("User"), userRow ("Alpha", 10), userRow ("Bravo", 11),
                                         userRow ("c", 12) },
                  factoryRows(), fixedRows()) },
        { "Init", "user",
          concat (std::vector<MenuRow> { header ("User"), userRow ("Alpha", 10), userRow ("Bravo", 11),
                                         userRow ("c", 12) },
                  factoryRows(), fixedRows()) },
    };
    for (const auto& c : cases)
    {
        instance->presetBar.setLastPresetName (c.name);
        instance->presetBar.setLastPresetSource (c.kind);
        EXPECT_EQ (rowsOf (bar->createPresetMenu()), c.expected) << "current " << c.name << " (" << c.kind << ")";
    }
}

TEST_F (PresetBarTest, UserAndFactoryPresetOfTheSameNameTickOnlyTheCurrentKind)
{
    writeUserPreset ("Init", "Init", 42.0f);
    instance->presetBar.setLastPresetName ("Init");

    for (const char* kind : { "user", "factory" })
    {
        instance->presetBar.setLastPresetSource (kind);
        const auto rows = rowsOf (bar->createPresetMenu());
        int tickedUser = 0, tickedFactory = 0;
        for (const auto& r : rows)
            if (r.ticked)
                (r.userRow ? tickedUser : tickedFactory)++;
        EXPECT_EQ (tickedUser, std::strcmp (kind, "user") == 0 ? 1 : 0) << kind;
        EXPECT_EQ (tickedFactory, std::strcmp (kind, "factory") == 0 ? 1 : 0) << kind;
    }
}

// A name of a megabyte: the row shows its first characters, a load stores that same name (so the
// row is ticked and a linked instance finds the file by it), and the bar lays out only what it
// can show, wherever the name came from.
TEST_F (PresetBarTest, AVeryLongNameIsListedCutAndLoadsUnderTheNameItShows)
{
    const auto longName = juce::String::repeatedString ("Long name ", 100 * 1000);
    const auto shown = presets::shortenedPresetName (longName);
    ASSERT_EQ ((int) shown.getNumBytesAsUTF8(), presets::maxShownPresetNameBytes);
    writeUserPreset ("long", longName, 66.0f);
    writeUserPreset ("short", "Short", 55.0f);

    EXPECT_EQ (rowsOf (bar->createPresetMenu()),
               concat (std::vector<MenuRow> { header ("User"), userRow (shown, 10), userRow ("Short", 11) },
                       factoryRows(), fixedRows()));

    bar->handleMenuResult (10);
    EXPECT_EQ (instance->plain (ids::txDrive), 66.0f);
    EXPECT_EQ (instance->presetBar.getLastPresetName(), shown);
    EXPECT_EQ (rowsOf (bar->createPresetMenu())[1], userRow (shown, 10, true));
    EXPECT_EQ (shownName(), shown);
    instance->presetBar.setPresetModified (true);
    EXPECT_TRUE (pumpUntil ([this] { return ! instance->presetBar.getPresetModified(); }))
        << "the load's second clearing of the modified mark";

    // A name restored from a project, ten megabytes long: the panel shows its start.
    instance->presetBar.setLastPresetName (juce::String::repeatedString ("0123456789", 1000 * 1000));
    instance->presetBar.setPresetModified (true);
    EXPECT_EQ (shownName(),
               juce::String::repeatedString ("0123456789", presets::maxShownPresetNameBytes / 10) + "0123 *");
    bar->repaint();
    pumpMessages (60); // the picture is for people to look at; nothing is asserted on it
    saveSnapshot ("very-long-name");
}

TEST_F (PresetBarTest, RowsOfTheMenuAreSizedByTheBarsScale)
{
    writeUserPreset ("A", "Alpha", 20.0f);
    for (const float scale : { 0.5f, 1.0f, 2.0f })
    {
        bar->setBarScale (scale);
        const auto menu = bar->createPresetMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (auto* row = dynamic_cast<PresetBar::UserPresetItem*> (it.getItem().customComponent.get()))
            {
                int w = 0, h = 0;
                row->getIdealSize (w, h);
                EXPECT_EQ (w, zantor::gui::roundHalfAway (260.0 * scale));
                EXPECT_EQ (h, zantor::gui::roundHalfAway (36.0 * scale));
                EXPECT_FLOAT_EQ (row->itemScale, scale);
            }
    }
}

//==============================================================================
// Loading from the menu.

TEST_F (PresetBarTest, ChoosingAPresetAppliesItNamesItAndLeavesItUnmodified)
{
    const auto userA = writeUserPreset ("A", "Alpha", 123.0f);
    writeUserPreset ("b", "", 45.0f);
    const auto& bank = presets::compiledFallbackBank();

    auto menu = bar->createPresetMenu();
    const auto rows = rowsOf (menu);
    juce::ignoreUnused (userA);

    struct Case
    {
        int id;
        const char* name;
        const char* kind;
        float drive;
    };
    std::vector<Case> cases;
    for (int i = 0; i < 9; ++i)
    {
        auto* driveParam = instance->processor->getValueTreeState().getParameter (ids::txDrive);
        float drive = driveParam->convertFrom0to1 (driveParam->getDefaultValue());
        for (const auto& [id, value] : bank[(size_t) i].values)
            if (id == ids::txDrive)
                drive = value;
        cases.push_back ({ i + 1, kFactoryNames[i], "factory", drive });
    }
    cases.push_back ({ 10, "Alpha", "user", 123.0f });
    cases.push_back ({ 11, "b", "user", 45.0f });

    // Twice through, in two orders, each checked 600 ms after its load: nothing may mark it
    // modified in that time, so this waits a fixed time (past the load's window and the delayed
    // clearing).
    juce::String lastLoaded;
    for (int round = 0; round < 2; ++round)
        for (size_t k = 0; k < cases.size(); ++k)
        {
            const auto& c = cases[round == 0 ? k : cases.size() - 1 - k];
            instance->presetBar.setPresetModified (true); // left over from an edit
            bar->handleMenuResult (c.id);

            EXPECT_EQ (instance->plain (ids::txDrive), c.drive) << c.name;
            EXPECT_EQ (instance->presetBar.getLastPresetName(), c.name);
            EXPECT_EQ (instance->presetBar.getLastPresetSource(), c.kind);
            EXPECT_TRUE (instance->processor->isPresetChangeFadeRequested()) << c.name;

            pumpMessages (600); // nothing may mark the load modified: a fixed time past its window
            EXPECT_FALSE (instance->presetBar.getPresetModified()) << c.name << ": marked modified after its load";
            EXPECT_EQ (shownName(), c.name) << "a false \" *\" after loading " << c.name;
            lastLoaded = c.name;
        }

    // An edit made after the load's window has closed shows " *" at the next tick.
    waitForLoadWindowToClose();
    instance->setPlain (ids::txDrive, 77.0f);
    EXPECT_TRUE (pumpUntil ([this] { return instance->presetBar.getPresetModified(); }));
    EXPECT_EQ (shownName(), lastLoaded + " *");
    saveSnapshot ("edited-after-load");
}

TEST_F (PresetBarTest, LoadResetsPreviousValuesAndAFailedUserLoadChangesNothing)
{
    const auto file = writeUserPreset ("A", "Alpha", 150.0f);
    bar->createPresetMenu();

    // The file becomes unreadable after the menu was built.
    file.replaceWithText ("not a preset");
    instance->presetBar.setLastPresetName ("Before");
    instance->presetBar.setLastPresetSource ("factory");
    instance->presetBar.setPresetModified (true);
    const float driveBefore = instance->plain (ids::txDrive);

    bar->handleMenuResult (10);
    EXPECT_EQ (instance->plain (ids::txDrive), driveBefore);
    EXPECT_EQ (instance->presetBar.getLastPresetName(), "Before");
    EXPECT_EQ (instance->presetBar.getLastPresetSource(), "factory");
    EXPECT_TRUE (instance->presetBar.getPresetModified());
    EXPECT_TRUE (zantor::gui::isWithinPresetLoadingWindow()) << "the deadline is raised even when the load fails";

    // A factory load leaves the previous values at the loaded values.
    instance->previous.setPreviousValue (ids::txDrive, 11.0f);
    bar->handleMenuResult (6); // "Punchy Master"
    EXPECT_EQ (instance->previous.getPreviousValue (ids::txDrive), 130.0f);
    EXPECT_EQ (instance->previous.getCommittedValue (ids::txDrive), 130.0f);

    // Results that are no row do nothing.
    for (const int result : { 0, -1, 12, 899999 })
    {
        bar->handleMenuResult (result);
        EXPECT_EQ (instance->presetBar.getLastPresetName(), "Punchy Master") << result;
        EXPECT_EQ (Access::saveAsDialog (*bar), nullptr) << result;
    }
}

// Hooks that record what the bar asks of the processor, in order.
struct RecordingHooks
{
    zantor::gui::PresetBarHooks make()
    {
        zantor::gui::PresetBarHooks h;
        h.getLastPresetName = [this] { return name; };
        h.setLastPresetName = [this] (const juce::String& n)
        {
            name = n;
            log.push_back ("name=" + n);
        };
        h.getLastPresetSource = [this] { return kind; };
        h.setLastPresetSource = [this] (const juce::String& k)
        {
            kind = k;
            log.push_back ("kind=" + k);
        };
        h.getPresetModified = [this] { return modified; };
        h.setPresetModified = [this] (bool m)
        {
            modified = m;
            log.push_back (m ? "modified" : "unmodified");
        };
        h.getFavourite = [this] (int)
        {
            log.push_back ("favourite");
            return zantor::gui::PresetBarHooks::FavouriteSlotView();
        };
        h.storeFavourite = [this] (int, const juce::String&, const juce::ValueTree&) { log.push_back ("favourite"); };
        h.clearFavourite = [this] (int) { log.push_back ("favourite"); };
        h.beginPresetLoad = [this]
        {
            log.push_back ("begin");
            windowOpenAtBegin = zantor::gui::isWithinPresetLoadingWindow();
        };
        h.broadcastPresetLoad = [this] (const juce::String& k, int index, const juce::String& n)
        {
            log.push_back ("broadcast " + k + " " + juce::String (index) + " " + n);
            windowOpenAtBroadcast = zantor::gui::isWithinPresetLoadingWindow();
        };
        h.resetPreviousValues = [this] { log.push_back ("reset"); };
        return h;
    }

    juce::String name, kind;
    bool modified = true;
    std::vector<juce::String> log;
    bool windowOpenAtBegin = true, windowOpenAtBroadcast = false;
};

TEST_F (PresetBarTest, LoadsCallTheHooksInOrderInsideTheLoadWindow)
{
    writeUserPreset ("Good", "Good One", 90.0f);
    writeUserPreset ("Broken", "Broken", 91.0f).replaceWithText ("<ZantorPreset/>");

    struct Case
    {
        int id;
        std::vector<juce::String> expected;
    };
    const Case cases[] = {
        { 1, { "begin", "name=Init", "kind=factory", "unmodified", "reset", "broadcast factory 0 Init" } },
        { 9, { "begin", "name=Default", "kind=factory", "unmodified", "reset", "broadcast factory 8 Default" } },
        { 11, { "begin", "name=Good One", "kind=user", "unmodified", "reset", "broadcast user -1 Good One" } },
        { 10, { "begin" } }, // a user preset that does not load: nothing else, no broadcast
    };

    closeBar();
    for (const auto& c : cases)
    {
        waitForLoadWindowToClose();
        RecordingHooks hooks;
        zantor::gui::PresetBar recorded (instance->processor->getValueTreeState(), hooks.make());
        recorded.createPresetMenu();
        recorded.handleMenuResult (c.id);
        EXPECT_EQ (hooks.log, c.expected) << "row " << c.id;
        EXPECT_FALSE (hooks.windowOpenAtBegin) << "the fade is requested before the deadline is raised";
        if (c.expected.size() > 1)
        {
            EXPECT_TRUE (hooks.windowOpenAtBroadcast) << "the broadcast comes before the closing raise";
        }
        EXPECT_TRUE (zantor::gui::isWithinPresetLoadingWindow());

        // 300 ms later the modified flag is cleared once more (only after a load that applied).
        hooks.log.clear();
        if (c.expected.size() > 1)
            EXPECT_TRUE (pumpUntil ([&recorded] { return ! Access::modifiedResetPending (recorded); }));
        else
            pumpMessages (400); // nothing may come: a fixed time past when the clearing would run
        EXPECT_EQ (hooks.log,
                   c.expected.size() > 1 ? std::vector<juce::String> { "unmodified" } : std::vector<juce::String> {})
            << "row " << c.id;
    }
}

TEST_F (PresetBarTest, EmptyHooksAreSkipped)
{
    writeUserPreset ("A", "Alpha", 99.0f);
    closeBar();
    zantor::gui::PresetBar bare (instance->processor->getValueTreeState(), zantor::gui::PresetBarHooks {});
    bare.setSize (640, 72);
    OnDesktop shown (bare);
    EXPECT_EQ (Access::displayName (bare), "Default");

    // No tick without a current preset; loads and saves still work on the parameters and files.
    for (const auto& row : rowsOf (bare.createPresetMenu()))
        EXPECT_FALSE (row.ticked) << row;
    bare.handleMenuResult (10);
    EXPECT_EQ (instance->plain (ids::txDrive), 99.0f);
    bare.handleMenuResult (6);
    EXPECT_EQ (instance->plain (ids::txDrive), 130.0f);
    // The delayed clearing of the modified mark runs without its hook.
    EXPECT_TRUE (pumpUntil ([&bare] { return ! Access::modifiedResetPending (bare); }));

    // "Save" without a current name opens Save As; saving a new name writes its file.
    bare.handleMenuResult (PresetBar::kSaveItemId);
    auto* dialog = Access::saveAsDialog (bare);
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getTextEditorContents ("name"), "");
    dialog->getTextEditor ("name")->setText ("Bare", false);
    dialog->exitModalState (1);
    EXPECT_TRUE (pumpUntil ([&bare] { return Access::saveAsDialog (bare) == nullptr; })) << "the dialog did not close";
    EXPECT_TRUE (userFolder().getChildFile ("Bare.zantorpreset").existsAsFile());
}

TEST_F (PresetBarTest, PresetsButtonOpensTheRealMenuAndARowClickLoadsIt)
{
    writeUserPreset ("A", "Alpha", 133.0f);
    clickChild (Access::presetsButton (*bar));

    // Find the user row in the menu window (it opens asynchronously; a loaded machine may take a
    // while) and click its name.
    PresetBar::UserPresetItem* row = nullptr;
    const auto findRow = [&row]
    {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents() && row == nullptr; ++i)
            if (auto* window = juce::Desktop::getInstance().getComponent (i))
                for (auto* found : findDescendants<PresetBar::UserPresetItem> (*window))
                    row = found;
        return row != nullptr;
    };
    EXPECT_TRUE (pumpUntil ([this, &findRow] { return Access::menuOpen (*bar) && findRow(); }, 5000));
    EXPECT_TRUE (Access::menuOpen (*bar));
    ASSERT_NE (row, nullptr) << "the menu did not open";
    saveSnapshotOf (*row->getTopLevelComponent(), "menu");

    PeerMouse mouse (*row);
    mouse.click ({ 30.0f, (float) row->getHeight() / 2.0f });
    // The menu hands its result on once it has closed.
    EXPECT_TRUE (pumpUntil ([this] { return ! Access::menuOpen (*bar); }));
    EXPECT_EQ (instance->plain (ids::txDrive), 133.0f);
    EXPECT_EQ (instance->presetBar.getLastPresetName(), "Alpha");
    EXPECT_EQ (instance->presetBar.getLastPresetSource(), "user");
}

// The file chooser of "Load...". Where a desktop dialog program is installed, the chooser is
// that program's window and cannot be driven from here.
TEST_F (PresetBarTest, LoadOpensAFileChooserInTheUserFolderAndLoadsTheChosenFile)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "a native file chooser program is installed";

    writeUserPreset ("Picked", "Picked Name", 111.0f);
    instance->presetBar.setLastPresetName ("Before");
    const float driveBefore = instance->plain (ids::txDrive);

    for (const bool open : { false, true })
    {
        bar->handleMenuResult (PresetBar::kLoadItemId);

        // The chooser opens asynchronously; a loaded machine may take a while.
        juce::FileBrowserComponent* browser = nullptr;
        pumpUntil (
            [&browser]
            {
                for (int i = 0; i < juce::Desktop::getInstance().getNumComponents() && browser == nullptr; ++i)
                    if (auto* window = juce::Desktop::getInstance().getComponent (i))
                        for (auto* found : findDescendants<juce::FileBrowserComponent> (*window))
                            browser = found;
                return browser != nullptr;
            },
            5000);
        ASSERT_NE (browser, nullptr) << "no file chooser opened";
        EXPECT_EQ (browser->getRoot(), userFolder());
        browser->setFileName ("Picked.zantorpreset");

        juce::TextButton* answer = nullptr;
        for (auto* button : findDescendants<juce::TextButton> (*browser->getTopLevelComponent()))
            if (button->getButtonText() == (open ? "Open" : "Cancel"))
                answer = button;
        ASSERT_NE (answer, nullptr);
        // "Open" is enabled once the chooser has taken the file name.
        ASSERT_TRUE (pumpUntil ([answer] { return answer->isEnabled(); })) << answer->getButtonText();
        answer->triggerClick();
        // The chooser hands its result on as it closes.
        EXPECT_TRUE (pumpUntil ([] { return findOnDesktop<juce::FileBrowserComponent>() == nullptr; }))
            << "the file chooser did not close";

        if (open)
        {
            EXPECT_EQ (instance->plain (ids::txDrive), 111.0f);
            EXPECT_EQ (instance->presetBar.getLastPresetName(), "Picked Name");
            EXPECT_EQ (instance->presetBar.getLastPresetSource(), "user");
        }
        else
        {
            EXPECT_EQ (instance->plain (ids::txDrive), driveBefore) << "a cancelled chooser loaded something";
            EXPECT_EQ (instance->presetBar.getLastPresetName(), "Before");
        }
    }
}

//==============================================================================
// Saving.

// Every parameter's normalised value, bit for bit, except the personal preference.
std::vector<std::uint32_t> parameterBits (juce::AudioProcessorValueTreeState& tree, juce::AudioProcessor& processor)
{
    std::vector<std::uint32_t> bits;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (! presets::isPersonalPreference (ranged->getParameterID()))
            {
                const float v = tree.getParameter (ranged->getParameterID())->getValue();
                std::uint32_t b;
                std::memcpy (&b, &v, sizeof b);
                bits.push_back (b);
            }
    return bits;
}

TEST_F (PresetBarTest, SaveAsksBeforeOverwritingAndWritesWhatTheReaderReadsBack)
{
    instance->presetBar.setLastPresetName ("Punchy Master");
    instance->presetBar.setLastPresetSource ("factory");
    instance->setPlain (ids::txDrive, 123.456f);
    instance->setPlain (ids::inputGain, -7.3f);
    instance->setPlain (ids::age, 3.0f);

    // "Save" always asks when the name is the current one, even with no file of that name.
    bar->handleMenuResult (PresetBar::kSaveItemId);
    ASSERT_NE (Access::confirmPopup (*bar), nullptr);
    EXPECT_EQ (Access::confirmPopup (*bar)->messageLabel.getText(), "Overwrite preset 'Punchy Master'?");
    saveSnapshotOf (*Access::confirmPopup (*bar), "confirm-overwrite");
    answerConfirm (false);
    EXPECT_EQ (Access::confirmPopup (*bar), nullptr);
    EXPECT_TRUE (filesWrittenBelow (home.home()).isEmpty())
        << "\"No\" wrote something" << pathsOf (filesWrittenBelow (home.home()));

    bar->handleMenuResult (PresetBar::kSaveItemId);
    answerConfirm (true);
    const auto file = userFolder().getChildFile ("Punchy Master.zantorpreset");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (filesWrittenBelow (home.home()), juce::Array<juce::File> { file })
        << pathsOf (filesWrittenBelow (home.home()));
    EXPECT_EQ (presets::readPresetMetadata (file).name, "Punchy Master");
    EXPECT_EQ (instance->presetBar.getLastPresetSource(), "user");
    EXPECT_FALSE (instance->presetBar.getPresetModified());

    LinkedInstance reader;
    ASSERT_TRUE (presets::loadPreset (file, reader.processor->getValueTreeState()));
    EXPECT_EQ (parameterBits (reader.processor->getValueTreeState(), *reader.processor),
               parameterBits (instance->processor->getValueTreeState(), *instance->processor));

    // With no current name, "Save" opens the Save As dialog instead.
    instance->presetBar.setLastPresetName ("");
    bar->handleMenuResult (PresetBar::kSaveItemId);
    EXPECT_NE (Access::saveAsDialog (*bar), nullptr);
    EXPECT_EQ (Access::confirmPopup (*bar), nullptr);
}

// Runs the Save As dialog with a text and a button.
void runSaveAs (PresetBar& bar, const juce::String& text, int result)
{
    Access::handleSaveAsPressed (bar);
    auto* dialog = Access::saveAsDialog (bar);
    ASSERT_NE (dialog, nullptr);
    dialog->getTextEditor ("name")->setText (text, false);
    dialog->exitModalState (result);
    EXPECT_TRUE (pumpUntil ([&bar] { return Access::saveAsDialog (bar) == nullptr; })) << "the dialog did not close";
}

TEST_F (PresetBarTest, SaveAsWithHostileNamesWritesOneSanitisedFileInsideTheUserFolder)
{
    struct Case
    {
        juce::String name;
    };
    const Case cases[] = {
        { "../x" },
        { "a/b" },
        { "../../../../etc/passwd" },
        { "/tmp/absolute" },
        { juce::String ("ctl") + juce::String::charToString (1) + "\t" + juce::String::charToString (0x1f) + "end" },
        { juce::String::repeatedString ("n", 300) },
        { juce::String::repeatedString (juce::String (juce::CharPointer_UTF8 ("\xc3\xa9")), 300) }, // two bytes each
        { "~" },
        { "~root" },
        { ".." },
        { "  spaced  " },
    };

    for (const auto& c : cases)
    {
        userFolder().deleteRecursively();
        Access::handleSaveAsPressed (*bar);
        auto* dialog = Access::saveAsDialog (*bar);
        ASSERT_NE (dialog, nullptr);
        dialog->getTextEditor ("name")->setText (c.name, false);
        const auto asTyped = dialog->getTextEditorContents ("name").trim();
        dialog->exitModalState (1);
        EXPECT_TRUE (pumpUntil ([this] { return Access::saveAsDialog (*bar) == nullptr; }))
            << "the dialog did not close";

        const auto written = filesWrittenBelow (home.home());
        ASSERT_EQ (written.size(), 1) << "for " << c.name.quoted() << pathsOf (written);
        const auto& file = written.getFirst();
        EXPECT_EQ (file.getParentDirectory(), userFolder()) << file.getFullPathName();
        EXPECT_TRUE (file.hasFileExtension (".zantorpreset"));
        EXPECT_LE ((int) file.getFileName().getNumBytesAsUTF8(), 255);

        // The stem is the sanitised name (shortened only where it would be too long).
        const auto stem = file.getFileNameWithoutExtension();
        EXPECT_TRUE (presets::sanitiseFilename (asTyped).startsWith (stem)) << stem;
        for (const auto* bad : { "/", "\\", ":", "\t" })
            EXPECT_FALSE (stem.contains (bad)) << stem;

        // The file keeps the name as typed and loads.
        EXPECT_EQ (presets::readPresetMetadata (file).name, asTyped);
        EXPECT_EQ (instance->presetBar.getLastPresetName(), asTyped);
        EXPECT_TRUE (presets::loadPreset (file, instance->processor->getValueTreeState()));

        // Nothing next to the working folder either (a leading "~" is no home folder here).
        EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile (file.getFileName()).existsAsFile());
    }
}

TEST_F (PresetBarTest, SaveAsCancelledOrBlankSavesNothingAndOpensOnlyOneDialog)
{
    instance->presetBar.setLastPresetName ("Start");
    Access::handleSaveAsPressed (*bar);
    auto* dialog = Access::saveAsDialog (*bar);
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getTextEditorContents ("name"), "Start");

    Access::handleSaveAsPressed (*bar); // a second press brings the same dialog forward
    EXPECT_EQ (Access::saveAsDialog (*bar), dialog);
    int alertWindows = 0;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)) != nullptr)
            ++alertWindows;
    EXPECT_EQ (alertWindows, 1);
    dialog->exitModalState (0);
    EXPECT_TRUE (pumpUntil ([this] { return Access::saveAsDialog (*bar) == nullptr; })) << "the dialog did not close";

    runSaveAs (*bar, "Cancelled", 0);
    runSaveAs (*bar, "   ", 1);
    runSaveAs (*bar, "", 1);
    EXPECT_TRUE (filesWrittenBelow (home.home()).isEmpty()) << pathsOf (filesWrittenBelow (home.home()));
    EXPECT_EQ (instance->presetBar.getLastPresetName(), "Start");
}

TEST_F (PresetBarTest, SaveAsOverAnExistingFileAsksFirst)
{
    // "a/b" maps to the file "a_b", which exists: asks; "No" keeps the old file.
    const auto existing = writeUserPreset ("a_b", "a_b", 11.0f);
    const auto before = existing.loadFileAsString();
    runSaveAs (*bar, "a/b", 1);
    ASSERT_NE (Access::confirmPopup (*bar), nullptr);
    answerConfirm (false);
    EXPECT_EQ (existing.loadFileAsString(), before);

    runSaveAs (*bar, "a/b", 1);
    answerConfirm (true);
    EXPECT_EQ (presets::readPresetMetadata (existing).name, "a/b");

    // A new name saves at once.
    runSaveAs (*bar, "Fresh", 1);
    EXPECT_EQ (Access::confirmPopup (*bar), nullptr);
    EXPECT_TRUE (userFolder().getChildFile ("Fresh.zantorpreset").existsAsFile());
}

//==============================================================================
// Inline rename.

// The editor hands return and escape on as posted messages; each ends the rename.
void pressKey (PresetBar& bar, int key)
{
    Access::renameEditor (bar)->keyPressed (juce::KeyPress (key));
    EXPECT_TRUE (pumpUntil ([&bar] { return ! Access::renaming (bar); })) << "the key did not end the rename";
    pumpPostedMessages();
}

TEST_F (PresetBarTest, InlineRenameSavesOnReturnAndNothingOnEscapeOrBlank)
{
    instance->presetBar.setLastPresetName ("Old");
    instance->presetBar.setLastPresetSource ("user");

    struct Case
    {
        const char* typed;
        int key;
        bool saves;
    };
    const Case cases[] = {
        { "Escaped", juce::KeyPress::escapeKey, false },
        { "   ", juce::KeyPress::returnKey, false },
        { "Renamed", juce::KeyPress::returnKey, true },
    };
    focusBarWindow();
    for (const auto& c : cases)
    {
        clickChild (Access::namePanel (*bar));
        ASSERT_TRUE (Access::renaming (*bar)) << c.typed;
        auto* editor = Access::renameEditor (*bar);
        ASSERT_NE (editor, nullptr);
        if (std::strcmp (c.typed, "Escaped") == 0)
        {
            EXPECT_EQ (editor->getText(), "Old");
            EXPECT_EQ (editor->getHighlightedText(), "Old") << "the whole name is selected";
            saveSnapshot ("renaming");
        }
        editor->setText (c.typed, false);
        pressKey (*bar, c.key);

        EXPECT_FALSE (Access::renaming (*bar)) << c.typed;
        EXPECT_EQ (Access::renameEditor (*bar), nullptr) << c.typed;
        EXPECT_EQ (userFolder().getChildFile (juce::String (c.typed).trim() + ".zantorpreset").existsAsFile(), c.saves)
            << c.typed;
    }
    EXPECT_EQ (instance->presetBar.getLastPresetName(), "Renamed");
    EXPECT_EQ (filesWrittenBelow (home.home()).size(), 1)
        << "the old preset keeps its own file; nothing else is written" << pathsOf (filesWrittenBelow (home.home()));
}

TEST_F (PresetBarTest, InlineRenameEndsWithoutSavingWhenItLosesFocus)
{
    focusBarWindow();
    clickChild (Access::namePanel (*bar));
    auto* editor = Access::renameEditor (*bar);
    ASSERT_NE (editor, nullptr);
    editor->setText ("Lost", false);
    editor->focusLost (juce::Component::focusChangedByMouseClick);
    EXPECT_TRUE (pumpUntil ([this] { return ! Access::renaming (*bar); }));
    EXPECT_TRUE (filesWrittenBelow (home.home()).isEmpty()) << pathsOf (filesWrittenBelow (home.home()));
    EXPECT_EQ (shownName(), "Default");

    // The focus loss of an editor that has already closed arrives late (it is a posted message),
    // after a new rename began: the new rename goes on.
    clickChild (Access::namePanel (*bar));
    ASSERT_NE (Access::renameEditor (*bar), nullptr);
    auto lateFocusLoss = Access::renameEditor (*bar)->onFocusLost;
    pressKey (*bar, juce::KeyPress::escapeKey);
    ASSERT_FALSE (Access::renaming (*bar));
    clickChild (Access::namePanel (*bar));
    ASSERT_TRUE (Access::renaming (*bar));
    lateFocusLoss();
    EXPECT_TRUE (Access::renaming (*bar)) << "a closed editor's late focus loss ended the new rename";
    EXPECT_NE (Access::renameEditor (*bar), nullptr);
}

//==============================================================================
// Deleting.

TEST_F (PresetBarTest, DeleteCrossRemovesOnlyTheChosenFileAfterYes)
{
    const auto keep = writeUserPreset ("A", "Alpha", 1.0f);
    const auto doomed = writeUserPreset ("B", "Bravo", 2.0f);

    auto menu = bar->createPresetMenu();
    PresetBar::UserPresetItem* row = nullptr;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (auto* r = dynamic_cast<PresetBar::UserPresetItem*> (it.getItem().customComponent.get()))
            if (r->displayName == "Bravo")
                row = r;
    ASSERT_NE (row, nullptr);
    EXPECT_EQ (row->presetFile, doomed);

    int w = 0, h = 0;
    row->getIdealSize (w, h);
    row->setSize (w, h);
    OnDesktop rowOnDesktop (*row);
    row->setTopLeftPosition (400, 300); // clear of the screen's edges
    PeerMouse rowMouse (*row);
    const auto cross = row->deleteColumn().getCentre().toFloat();

    // "No", then a click outside the popup: the file stays.
    for (const bool clickOutside : { false, true })
    {
        rowMouse.click (cross);
        pumpPostedMessages();
        auto* popup = Access::confirmPopup (*bar);
        ASSERT_NE (popup, nullptr);
        EXPECT_EQ (popup->messageLabel.getText(), "Remove this user preset?");
        // Below the cross and ending at its right edge.
        const auto crossOnScreen = row->localAreaToGlobal (row->deleteColumn());
        EXPECT_EQ (popup->getScreenBounds().getRight(), crossOnScreen.getRight());
        EXPECT_EQ (popup->getScreenY(), crossOnScreen.getBottom() + 4);

        if (clickOutside)
        {
            PeerMouse barMouse (*bar);
            barMouse.click ({ 5.0f, 5.0f });
            pumpPostedMessages();
        }
        else
        {
            answerConfirm (false);
        }
        EXPECT_EQ (Access::confirmPopup (*bar), nullptr);
        EXPECT_TRUE (doomed.existsAsFile());
    }

    rowMouse.click (cross);
    pumpPostedMessages();
    answerConfirm (true);
    EXPECT_FALSE (doomed.existsAsFile());
    EXPECT_TRUE (keep.existsAsFile());
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()) << "the menu did not reopen";

    // The reopened menu has no row for it.
    const auto rows = rowsOf (bar->createPresetMenu());
    EXPECT_EQ (std::count_if (rows.begin(), rows.end(), [] (const MenuRow& r) { return r.userRow; }), 1);
}

TEST_F (PresetBarTest, DeleteNeverRemovesAnythingOutsideTheUserFolder)
{
    const auto outside = home.home().getChildFile ("outside");
    outside.createDirectory();
    const auto victim = outside.getChildFile ("victim.zantorpreset");
    victim.replaceWithText ("keep me");
    const auto plainFile = userFolder().getChildFile ("notes.txt");
    userFolder().createDirectory();
    plainFile.replaceWithText ("keep me too");

    // A link inside the user folder to a folder elsewhere: the menu does not list what lies there.
    const auto link = userFolder().getChildFile ("linked");
    ASSERT_TRUE (outside.createSymbolicLink (link, true));
    const auto throughLink = link.getChildFile ("victim.zantorpreset");
    ASSERT_TRUE (throughLink.existsAsFile());
    for (const auto& row : rowsOf (bar->createPresetMenu()))
        EXPECT_FALSE (row.userRow) << row;

    for (const auto& target :
         { victim, throughLink, plainFile, userFolder().getChildFile ("../../../outside/victim.zantorpreset") })
    {
        Access::deleteUserPresetFile (*bar, target);
        pumpPostedMessages(); // the menu reopens, as after every delete
        juce::PopupMenu::dismissAllActiveMenus();
        EXPECT_TRUE (pumpUntil ([this] { return ! Access::menuOpen (*bar); }));
        EXPECT_TRUE (victim.existsAsFile()) << target.getFullPathName();
        EXPECT_TRUE (plainFile.existsAsFile()) << target.getFullPathName();
    }
}

//==============================================================================
// Closing the window while something is open.

TEST_F (PresetBarTest, ClosingTheBarClosesItsPopupsAndSavesNothing)
{
    instance->presetBar.setLastPresetName ("Current");
    bar->handleMenuResult (PresetBar::kSaveItemId); // confirmation open
    ASSERT_NE (Access::confirmPopup (*bar), nullptr);
    juce::Component::SafePointer<juce::Component> popup (Access::confirmPopup (*bar));
    closeBar();
    EXPECT_TRUE (pumpUntil ([&popup] { return popup.getComponent() == nullptr; }));

    makeBar();
    Access::handleSaveAsPressed (*bar);
    juce::Component::SafePointer<juce::Component> dialog (Access::saveAsDialog (*bar));
    ASSERT_NE (dialog.getComponent(), nullptr);
    static_cast<juce::AlertWindow*> (dialog.getComponent())->getTextEditor ("name")->setText ("Unsaved", false);
    closeBar();
    EXPECT_TRUE (pumpUntil ([&dialog] { return dialog.getComponent() == nullptr; }));

    makeBar();
    clickChild (Access::presetsButton (*bar));
    closeBar();
    pumpPostedMessages(); // a dismissed menu is deleted by a posted message
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus()) << "the menu outlived the bar";

    EXPECT_TRUE (filesWrittenBelow (home.home()).isEmpty()) << pathsOf (filesWrittenBelow (home.home()));
}

//==============================================================================
// Linked instances.

TEST_F (PresetBarTest, LoadsFromTheMenuReachLinkedInstances)
{
    LinkedInstance peer;
    writeUserPreset ("Shared", "Shared", 144.0f);
    instance->skin.setLinkAll (true);
    bar->createPresetMenu();

    bar->handleMenuResult (6); // "Punchy Master"
    EXPECT_EQ (peer.plain (ids::txDrive), 130.0f);
    EXPECT_EQ (peer.presetBar.getLastPresetName(), "Punchy Master");
    EXPECT_EQ (peer.presetBar.getLastPresetSource(), "factory");
    EXPECT_FALSE (peer.presetBar.getPresetModified());

    bar->handleMenuResult (10); // the user preset, which the peer finds in the same folder
    EXPECT_EQ (peer.plain (ids::txDrive), 144.0f);
    EXPECT_EQ (peer.presetBar.getLastPresetName(), "Shared");
    EXPECT_EQ (peer.presetBar.getLastPresetSource(), "user");

    // The peer's own bar, unlinked, sends nothing back.
    zantor::gui::PresetBar peerBar (peer.processor->getValueTreeState(), peer.processor->makePresetBarHooks());
    peerBar.createPresetMenu();
    peerBar.handleMenuResult (1); // "Init"
    EXPECT_EQ (instance->presetBar.getLastPresetName(), "Shared");
    EXPECT_EQ (peer.presetBar.getLastPresetName(), "Init");

    pumpMessages (600); // nothing may mark either modified: a fixed time past both loads' windows
    EXPECT_FALSE (peer.presetBar.getPresetModified());
    EXPECT_FALSE (instance->presetBar.getPresetModified());
}
} // namespace
