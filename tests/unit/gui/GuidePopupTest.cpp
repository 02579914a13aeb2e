// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "core/Paths.h"
#include "gui/ZantorGuidePopup.h"
#include "support/GuiHarness.h"
#include "support/TempHome.h"

#include <cstdlib>
#include <memory>
#include <vector>
#include "BuildPaths.h"

// The guide window under Xvfb at the size the editor gives it (half the 2776 x 1372 design
// canvas), inside a parent the way the editor holds it: layout, lazy loading, section buttons,
// scroll tracking and hiding by a click outside the panel.
namespace
{
using zantor::gui::ZantorGuidePopup;
using zantor::test::PeerMouse;

constexpr int kW = 1388;
constexpr int kH = 686;

// A guide with n sections of several paragraphs each; titles carry a note after a dash.
juce::String makeGuide (int numSections, int paragraphsPerSection, const juce::String& lineBreak = "\r\n")
{
    juce::StringArray lines;
    lines.add ("# Fixture guide");
    lines.add ("---");
    for (int s = 0; s < numSections; ++s)
    {
        lines.add ("## Section " + juce::String (s + 1) + " " + juce::String::charToString ((juce::juce_wchar) 0x2014)
                   + " notes");
        for (int p = 0; p < paragraphsPerSection; ++p)
        {
            lines.add ("Paragraph " + juce::String (p + 1) + " of section " + juce::String (s + 1)
                       + ": **words** that wrap across the width of the guide when the window is narrow enough, "
                         "and a few more so that each paragraph takes more than one line of text at this size.");
            lines.add ("");
        }
    }
    return lines.joinIntoString (lineBreak);
}

// A temporary home whose configs folder holds the given guide text, and a parent component of
// the editor's guide size on the desktop holding the guide window.
class GuideWindow
{
public:
    explicit GuideWindow (const juce::String& guideText, bool writeFile = true)
    {
        if (writeFile)
        {
            const auto configs = home.appData().getChildFile ("configs");
            configs.createDirectory();
            configs.getChildFile ("guide_text.txt").replaceWithText (guideText);
        }
        parent.setSize (kW, kH);
        popup = std::make_unique<ZantorGuidePopup>();
        parent.addChildComponent (*popup);
        popup->setBounds (0, 0, kW, kH);
        desktop = std::make_unique<zantor::test::OnDesktop> (parent);
    }

    ~GuideWindow()
    {
        desktop.reset();
        popup.reset();
    }

    // The centre of a component, in the parent's coordinates.
    juce::Point<float> centreOf (juce::Component& c) const
    {
        return parent.getLocalPoint (&c, c.getLocalBounds().getCentre()).toFloat();
    }

    std::vector<juce::TextButton*> sectionButtons() const
    {
        std::vector<juce::TextButton*> buttons;
        for (auto* b : popup->getNavBar()->sectionButtons)
            buttons.push_back (b);
        return buttons;
    }

    std::vector<int> litButtons() const
    {
        std::vector<int> lit;
        auto buttons = sectionButtons();
        for (size_t i = 0; i < buttons.size(); ++i)
            if (buttons[i]->getToggleState())
                lit.push_back ((int) i);
        return lit;
    }

    // Top of a section's heading within the content panel, as the layout places it.
    int sectionTop (int index) const
    {
        const auto& tv = popup->getContentPanel()->textView;
        return tv.getBounds().getY()
               + tv.getTextBounds ({ popup->getSections()[(size_t) index].charOffset,
                                     popup->getSections()[(size_t) index].charOffset + 1 })
                     .getBounds()
                     .getY();
    }

    int viewY() const { return popup->getViewport()->getViewPositionY(); }
    int maxViewY() const
    {
        return juce::jmax (0, popup->getContentPanel()->getHeight() - popup->getViewport()->getHeight());
    }

    void savePng (const juce::String& name)
    {
        const auto image = zantor::test::snapshot (parent);
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (name);
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    zantor::test::TempHome home;
    juce::Component parent;
    std::unique_ptr<ZantorGuidePopup> popup;
    std::unique_ptr<zantor::test::OnDesktop> desktop;
};

bool bundleConfigsInTheWay()
{
    return zantor::paths::getBundleResourcesDirectory().getChildFile ("configs").isDirectory();
}

#define SKIP_WHEN_BUNDLE_CONFIGS_EXIST()                                                                               \
 if (bundleConfigsInTheWay())                                                                                          \
 GTEST_SKIP() << "a bundle configs folder next to the test binary would shadow the test's guide"

TEST (GuidePopup, CreatedHiddenAndLoadsItsTextAtTheFirstOpening)
{
    SKIP_WHEN_BUNDLE_CONFIGS_EXIST();
    const auto raw = makeGuide (3, 6);
    GuideWindow w (raw);
    auto& popup = *w.popup;
    const auto& tv = popup.getContentPanel()->textView;
    const auto processed = ZantorGuidePopup::processGuideText (raw);

    EXPECT_FALSE (popup.isVisible());
    EXPECT_FALSE (popup.isTextLoaded());
    EXPECT_TRUE (tv.isEmpty());
    EXPECT_EQ (popup.getPendingText(), processed.text);
    EXPECT_EQ (popup.getSections().size(), 3u);
    EXPECT_EQ (popup.getActiveSection(), 0);
    EXPECT_TRUE (w.litButtons().empty());

    // The file is read once, with the window: an edit made later shows only in a new window.
    w.home.appData().getChildFile ("configs/guide_text.txt").replaceWithText ("## Changed later");

    popup.toggleVisibility();
    EXPECT_TRUE (popup.isVisible());
    EXPECT_TRUE (popup.isTextLoaded());
    EXPECT_EQ (tv.getText(), processed.text);
    EXPECT_TRUE (popup.getPendingText().isEmpty());
    // The text height was measured with the text in place: the panel holds all of it.
    EXPECT_GT (popup.getContentPanel()->getHeight(), popup.getViewport()->getHeight());
    EXPECT_EQ (tv.getHeight(), popup.getContentPanel()->getHeight() - 40);
    // All of it is shown: the text view is tall enough for its text inside its border, so its
    // last line is not clipped.
    EXPECT_EQ (tv.getHeight(), tv.getTextHeight() + tv.getBorder().getTopAndBottom());

    popup.toggleVisibility();
    EXPECT_FALSE (popup.isVisible());
    popup.toggleVisibility();
    EXPECT_TRUE (popup.isVisible());
    EXPECT_EQ (tv.getText(), processed.text);

    ZantorGuidePopup fresh;
    ASSERT_EQ (fresh.getSections().size(), 1u);
    EXPECT_EQ (fresh.getSections()[0].title, "Changed later");
}

TEST (GuidePopup, MissingFileShowsTheMessageAndAnEmptyStrip)
{
    SKIP_WHEN_BUNDLE_CONFIGS_EXIST();
    GuideWindow w ({}, false);
    w.popup->toggleVisibility();
    EXPECT_EQ (w.popup->getContentPanel()->textView.getText(),
               "Zantor Vavozuz guide text file not found.\nExpected location: configs/guide_text.txt");
    EXPECT_TRUE (w.sectionButtons().empty());
    EXPECT_EQ (w.popup->getNavBar()->getHeight(), 34);
    const auto& tv = w.popup->getContentPanel()->textView;
    EXPECT_GE (tv.getHeight(), tv.getTextHeight() + tv.getBorder().getTopAndBottom()) << "the second line is clipped";
    w.savePng ("guide_missing_file.png");
}

TEST (GuidePopup, PanelCloseButtonStripAndViewGeometry)
{
    SKIP_WHEN_BUNDLE_CONFIGS_EXIST();
    GuideWindow w (makeGuide (4, 3));
    auto& popup = *w.popup;
    popup.toggleVisibility();

    // pw = round(0.92 * 1388) = 1277, ph = round(0.86 * 686) = 590, centred.
    EXPECT_EQ (popup.getPanelBounds(), juce::Rectangle<int> (55, 48, 1277, 590));
    EXPECT_EQ (popup.getCloseButton().getBounds(), juce::Rectangle<int> (1296, 56, 28, 28));
    EXPECT_EQ (popup.getCloseButton().getButtonText(), "X");

    const int t = popup.getViewport()->getScrollBarThickness();
    const int iw = 1277 - 32;
    auto* nav = popup.getNavBar();
    const int navHeight = nav->getRequiredHeight (iw - t - 44);
    EXPECT_EQ (navHeight, 34); // four short titles fit one row
    EXPECT_EQ (nav->getBounds(), juce::Rectangle<int> (71 + 20, 108, iw - 20 - (t + 24), navHeight));
    EXPECT_EQ (popup.getViewport()->getBounds(),
               juce::Rectangle<int> (71, 108 + navHeight + 4, iw, 514 - navHeight - 4));

    const int vw = iw - t - 4;
    EXPECT_EQ (popup.getContentPanel()->getWidth(), vw);
    EXPECT_EQ (popup.getContentPanel()->textView.getBounds().withHeight (0), juce::Rectangle<int> (20, 20, vw - 40, 0));

    // Buttons: 24 wider than their titles, 22 high, 4 apart, the first row 6 down.
    int x = 0;
    for (auto* b : w.sectionButtons())
    {
        SCOPED_TRACE (b->getButtonText());
        EXPECT_EQ (b->getY(), 6);
        EXPECT_EQ (b->getHeight(), 22);
        EXPECT_EQ (b->getX(), x);
        EXPECT_FALSE (b->getClickingTogglesState());
        x = b->getRight() + 4;
    }
    EXPECT_EQ (w.sectionButtons().size(), 4u);
    EXPECT_EQ (w.sectionButtons()[0]->getButtonText(), "Section 1");

    // Colours: the panel, the strip and its bottom line.
    const auto image = zantor::test::snapshot (w.parent);
    EXPECT_EQ (image.getPixelAt (5, 5), juce::Colour()) << "outside the panel the window is transparent";
    EXPECT_EQ (image.getPixelAt (55 + 6, 48 + 300), juce::Colour (22, 22, 28)); // left margin of the panel
    const auto navOrigin = nav->getBounds().getPosition();
    EXPECT_EQ (image.getPixelAt (navOrigin.x + nav->getWidth() - 2, navOrigin.y + 2), juce::Colour (16, 16, 20));
    EXPECT_EQ (image.getPixelAt (navOrigin.x + nav->getWidth() - 2, navOrigin.y + navHeight - 1),
               juce::Colour (60, 60, 75));
    w.savePng ("guide_fixture_open.png");
}

TEST (GuidePopup, ManyLongTitlesWrapIntoRowsAndPushTheTextDown)
{
    SKIP_WHEN_BUNDLE_CONFIGS_EXIST();
    juce::StringArray lines;
    for (int s = 0; s < 14; ++s)
    {
        lines.add ("## A rather long section title number " + juce::String (s + 1) + " (details)");
        lines.add ("Text.");
    }
    GuideWindow w (lines.joinIntoString ("\n"));
    auto& popup = *w.popup;
    popup.toggleVisibility();

    auto* nav = popup.getNavBar();
    const auto buttons = w.sectionButtons();
    ASSERT_EQ (buttons.size(), 14u);
    EXPECT_EQ (buttons[0]->getButtonText(), "A rather long section title number 1");

    // Rows 26 apart; a row is full when the next button would cross the strip's width.
    juce::SortedSet<int> rowYs;
    for (size_t i = 0; i < buttons.size(); ++i)
    {
        SCOPED_TRACE ((int) i);
        rowYs.add (buttons[i]->getY());
        EXPECT_EQ ((buttons[i]->getY() - 6) % 26, 0);
        if (buttons[i]->getX() > 0)
        {
            EXPECT_LE (buttons[i]->getRight(), nav->getWidth());
        }
        if (i > 0 && buttons[i]->getX() == 0)
        {
            EXPECT_GT (buttons[i - 1]->getRight() + 4 + buttons[i]->getWidth(), nav->getWidth()) << "wrapped too early";
        }
        if (i > 0 && buttons[i]->getX() > 0)
        {
            EXPECT_EQ (buttons[i]->getX(), buttons[i - 1]->getRight() + 4);
        }
    }
    const int rows = rowYs.size();
    EXPECT_GE (rows, 3);
    EXPECT_EQ (nav->getHeight(), 26 * rows + 8);
    EXPECT_EQ (popup.getViewport()->getY(), nav->getBottom() + 4);
    EXPECT_EQ (popup.getViewport()->getBottom(), 48 + 590 - 16);

    // The bar's row count for its own width is the one the window asked for.
    EXPECT_EQ (nav->getRequiredHeight (nav->getWidth()), nav->getHeight());
    w.savePng ("guide_wrapped_titles.png");
}

TEST (GuidePopup, SectionClicksScrollToTheHeadingAndLightOneButton)
{
    SKIP_WHEN_BUNDLE_CONFIGS_EXIST();
    GuideWindow w (makeGuide (6, 6));
    auto& popup = *w.popup;
    popup.toggleVisibility();
    PeerMouse mouse (w.parent);
    const auto buttons = w.sectionButtons();
    ASSERT_EQ (buttons.size(), 6u);
    ASSERT_GT (w.maxViewY(), 0);

    // Section 1 is already the active one: clicking it scrolls to it but lights nothing (a
    // button lights only when the active section changes).
    mouse.click (w.centreOf (*buttons[0]));
    EXPECT_EQ (w.viewY(), w.sectionTop (0) - 8);
    EXPECT_TRUE (w.litButtons().empty());

    for (int index : { 2, 4, 1, 5, 0, 3 })
    {
        SCOPED_TRACE (index);
        mouse.click (w.centreOf (*buttons[(size_t) index]));
        const int top = w.sectionTop (index);
        EXPECT_EQ (w.viewY(), juce::jmin (w.maxViewY(), juce::jmax (0, top - 8)));
        if (top - 8 <= w.maxViewY())
        {
            EXPECT_EQ (top - w.viewY(), 8) << "the heading sits 8 pixels below the top of the view";
        }
        EXPECT_EQ (popup.getActiveSection(), index);
        EXPECT_EQ (w.litButtons(), std::vector<int> { index });
        EXPECT_EQ (popup.getNavBar()->activeIndex, index);
    }

    // The last section lies within the last screen: the view stops at the end of the text.
    mouse.click (w.centreOf (*buttons[5]));
    EXPECT_EQ (w.viewY(), w.maxViewY());
    EXPECT_EQ (w.litButtons(), std::vector<int> { 5 });

    // Out-of-range indexes change nothing.
    popup.scrollToSection (-1);
    popup.scrollToSection (6);
    EXPECT_EQ (w.litButtons(), std::vector<int> { 5 });
    EXPECT_EQ (w.viewY(), w.maxViewY());

    mouse.click (w.centreOf (*buttons[2]));
    w.savePng ("guide_fixture_section3.png");

    // The lit button is drawn in the warm on colour, the others in the dark grey.
    mouse.move ({ 2.0f, 2.0f }); // no button under the mouse
    const auto image = zantor::test::snapshot (w.parent);
    const auto fill = [&] (juce::TextButton& b)
    {
        const auto p = w.parent.getLocalPoint (&b, juce::Point<int> (4, b.getHeight() / 2));
        return image.getPixelAt (p.x, p.y);
    };
    const auto lit = fill (*buttons[2]);
    const auto unlit = fill (*buttons[3]);
    EXPECT_GT ((int) lit.getRed() - (int) lit.getBlue(), 25) << lit.toDisplayString (true);
    EXPECT_LT (std::abs ((int) unlit.getRed() - (int) unlit.getBlue()), 12) << unlit.toDisplayString (true);
}

TEST (GuidePopup, ScrollingLightsTheSectionAtTheTopOfTheView)
{
    SKIP_WHEN_BUNDLE_CONFIGS_EXIST();
    GuideWindow w (makeGuide (5, 8));
    auto& popup = *w.popup;
    popup.toggleVisibility();
    auto* viewport = popup.getViewport();
    const auto& tv = popup.getContentPanel()->textView;
    const int caretBefore = tv.getCaretPosition();

    // A section is active once its heading lies at most 12 pixels below the top of the view.
    for (int index = 1; index < 5; ++index)
    {
        SCOPED_TRACE (index);
        const int top = w.sectionTop (index);
        if (top - 12 > w.maxViewY())
            break;
        viewport->setViewPosition (0, top - 13);
        EXPECT_EQ (popup.getActiveSection(), index - 1);
        viewport->setViewPosition (0, top - 12);
        EXPECT_EQ (popup.getActiveSection(), index);
        EXPECT_EQ (w.litButtons(), std::vector<int> { index });
    }

    // Back at the top the first section lights.
    viewport->setViewPosition (0, 0);
    EXPECT_EQ (popup.getActiveSection(), 0);
    EXPECT_EQ (w.litButtons(), std::vector<int> { 0 });

    // Tracking reads where the headings are without moving the text view's caret.
    EXPECT_EQ (tv.getCaretPosition(), caretBefore);

    // A narrower window wraps the text into more lines: the headings move down, and tracking
    // follows the new layout.
    const int topBefore = w.sectionTop (3);
    popup.setBounds (0, 0, kW / 2, kH);
    ASSERT_GT (w.sectionTop (3), topBefore);
    viewport->setViewPosition (0, w.sectionTop (3) - 13);
    EXPECT_EQ (popup.getActiveSection(), 2);
    viewport->setViewPosition (0, w.sectionTop (3) - 12);
    EXPECT_EQ (popup.getActiveSection(), 3);
    popup.setBounds (0, 0, kW, kH);
    viewport->setViewPosition (0, 0);

    // The mouse wheel over the text scrolls the view (the text takes no clicks itself), and the
    // lit button follows.
    PeerMouse mouse (w.parent);
    const auto overText = w.centreOf (*viewport);
    for (int i = 0; i < 40 && w.viewY() < w.sectionTop (2); ++i)
        mouse.wheel (overText, -0.5f);
    EXPECT_GT (w.viewY(), 0);
    int expected = 0;
    for (int index = 0; index < (int) popup.getSections().size(); ++index)
        if (w.sectionTop (index) <= w.viewY() + 12)
            expected = index;
    EXPECT_EQ (popup.getActiveSection(), expected);
    EXPECT_GE (expected, 1);
}

// A guide of awkward lines for the text layout: words longer than a line, tabs and runs of
// spaces, lines of text without spaces, characters outside the basic plane, empty lines, rules
// and headings of every length.
juce::String makeAwkwardGuide (int numSections)
{
    const auto kanji = juce::String::fromUTF8 ("\xe6\x96\x87");
    juce::StringArray lines;
    lines.add ("# Awkward guide");
    for (int s = 0; s < numSections; ++s)
    {
        lines.add ("## Section " + juce::String (s) + (s % 3 == 0 ? " (with a note)" : ""));
        lines.add (juce::String::repeatedString ("longword", 1 + s % 40) + " tail");
        lines.add ("\tTabbed   spaced    text " + juce::String (s) + "   ");
        lines.add (juce::String::repeatedString (kanji, s % 90));
        lines.add (juce::String::fromUTF8 ("\xf0\x9f\x8e\x9b ") + juce::String::repeatedString ("word ", s % 30));
        if (s % 5 == 0)
            lines.add ("---");
        if (s % 7 == 0)
            lines.add ("");
        lines.add ("Plain **bold** words that wrap across the width of the guide when the window is narrow "
                   "enough, and more words after them to fill a line or two.");
    }
    return lines.joinIntoString ("\n");
}

// Heading tops come from the heading pieces measured one after another; they agree with the text
// view's own caret for every heading, in the shipped guide and in the awkward one, at three
// widths, before and after the text is in the view, whichever heading is asked for first.
TEST (GuidePopup, HeadingTopsAgreeWithTheTextViewsCaret)
{
    SKIP_WHEN_BUNDLE_CONFIGS_EXIST();
    const auto shipped = juce::File (ZANTOR_SOURCE_DIR).getChildFile ("resources/configs/guide_text.txt");
    ASSERT_TRUE (shipped.existsAsFile());

    for (const auto& text : { shipped.loadFileAsString(), makeAwkwardGuide (120) })
    {
        GuideWindow w (text);
        auto& popup = *w.popup;
        const int count = (int) popup.getSections().size();
        ASSERT_GT (count, 8);

        const auto expectAgreement = [&] (const char* when)
        {
            SCOPED_TRACE (when);
            // The last heading first (measures them all), then the first, then every one.
            EXPECT_EQ (popup.sectionTop (count - 1), popup.sectionTopByCaret (count - 1));
            EXPECT_EQ (popup.sectionTop (0), popup.sectionTopByCaret (0));
            for (int i = 0; i < count; ++i)
                if (popup.sectionTop (i) != popup.sectionTopByCaret (i))
                {
                    ADD_FAILURE() << "heading " << i << " (" << popup.getSections()[(size_t) i].title
                                  << "): " << popup.sectionTop (i) << " against the caret's "
                                  << popup.sectionTopByCaret (i);
                    break;
                }
            EXPECT_EQ (popup.sectionTop (-1), -1);
            EXPECT_EQ (popup.sectionTop (count), -1);
        };

        expectAgreement ("before the text is in the view");
        popup.toggleVisibility();
        expectAgreement ("at the editor's size");

        for (const int width : { kW / 2, 360 })
        {
            popup.setBounds (0, 0, width, kH);
            // Scroll tracking measures the tops only down to the view; a heading further down
            // is measured on from there.
            popup.getViewport()->setViewPosition (0, w.maxViewY() / 3);
            EXPECT_EQ (popup.sectionTop (count / 2), popup.sectionTopByCaret (count / 2));
            expectAgreement (width == 360 ? "narrow" : "half width");
        }

        // Scroll tracking lights the section that the caret's tops give, anywhere in the text.
        std::vector<int> tops;
        for (int i = 0; i < count; ++i)
            tops.push_back (popup.sectionTopByCaret (i));
        for (int step = 0; step <= 40; ++step)
        {
            const int y = w.maxViewY() * step / 40;
            popup.getViewport()->setViewPosition (0, y);
            int expected = count - 1;
            for (int i = 0; i < count; ++i)
                if (tops[(size_t) i] > y + 12)
                {
                    expected = juce::jmax (0, i - 1);
                    break;
                }
            EXPECT_EQ (popup.getActiveSection(), expected) << "view at " << y;
        }
    }
}

TEST (GuidePopup, AClickOutsideThePanelHidesItAndOneInsideDoesNot)
{
    SKIP_WHEN_BUNDLE_CONFIGS_EXIST();
    GuideWindow w (makeGuide (3, 2));
    auto& popup = *w.popup;
    PeerMouse mouse (w.parent);
    const auto panel = juce::Rectangle<int> (55, 48, 1277, 590);

    struct Press
    {
        const char* where;
        juce::Point<int> at;
        bool hides;
    };
    const Press presses[] = {
        { "title area", { panel.getCentreX() - 200, panel.getY() + 20 }, false },
        { "bottom margin of the panel", { panel.getCentreX(), panel.getBottom() - 6 }, false },
        { "left margin of the panel", { panel.getX() + 4, panel.getCentreY() }, false },
        { "panel's top-left pixel", panel.getPosition(), false },
        { "panel's bottom-right pixel", panel.getBottomRight() - juce::Point<int> (1, 1), false },
        { "window corner", { 2, 2 }, true },
        { "just left of the panel", { panel.getX() - 1, panel.getCentreY() }, true },
        { "just below the panel", { panel.getCentreX(), panel.getBottom() }, true },
        { "bottom-right corner", { kW - 2, kH - 2 }, true },
    };
    for (const auto& p : presses)
    {
        SCOPED_TRACE (p.where);
        popup.toggleVisibility();
        ASSERT_TRUE (popup.isVisible());
        mouse.click (p.at.toFloat());
        EXPECT_EQ (popup.isVisible(), ! p.hides);
        if (popup.isVisible())
            popup.toggleVisibility();
    }

    // The close button hides it as well; pressing on the text does not.
    popup.toggleVisibility();
    mouse.click (w.centreOf (*popup.getViewport()));
    EXPECT_TRUE (popup.isVisible());
    mouse.click (w.centreOf (popup.getCloseButton()));
    EXPECT_FALSE (popup.isVisible());
}

TEST (GuidePopup, ShippedGuideSnapshot)
{
    SKIP_WHEN_BUNDLE_CONFIGS_EXIST();
    const auto shipped = juce::File (ZANTOR_SOURCE_DIR).getChildFile ("resources/configs/guide_text.txt");
    ASSERT_TRUE (shipped.existsAsFile());
    GuideWindow w (shipped.loadFileAsString());
    auto& popup = *w.popup;
    popup.toggleVisibility();
    ASSERT_FALSE (popup.getSections().empty());
    // The strip leaves most of the panel to the text.
    EXPECT_LT (popup.getNavBar()->getHeight(), popup.getViewport()->getHeight());
    w.savePng ("guide_shipped_top.png");

    PeerMouse mouse (w.parent);
    const auto buttons = w.sectionButtons();
    const auto middle = buttons.size() / 2;
    mouse.click (w.centreOf (*buttons[middle]));
    EXPECT_EQ (w.litButtons(), std::vector<int> { (int) middle });
    w.savePng ("guide_shipped_middle.png");
}
} // namespace

namespace
{
// The editor can lay the guide out at any size, tiny ones included: nothing gets a negative
// size and the panel stays centred.
TEST (GuidePopup, TinySizesLayOutWithoutNegativeSizes)
{
    SKIP_WHEN_BUNDLE_CONFIGS_EXIST();
    GuideWindow w (makeGuide (5, 2));
    auto& popup = *w.popup;
    popup.toggleVisibility();

    for (const auto size : { juce::Point<int> (0, 0), juce::Point<int> (1, 1), juce::Point<int> (30, 20),
                             juce::Point<int> (80, 60), juce::Point<int> (200, 120), juce::Point<int> (kW, kH) })
    {
        SCOPED_TRACE (size.toString());
        popup.setBounds (0, 0, size.x, size.y);
        const auto panel = popup.getPanelBounds();
        EXPECT_GE (panel.getWidth(), 0);
        EXPECT_GE (panel.getHeight(), 0);
        EXPECT_EQ (panel.getX(), (size.x - panel.getWidth()) / 2);
        EXPECT_EQ (panel.getY(), (size.y - panel.getHeight()) / 2);

        std::vector<juce::Component*> parts { &popup.getCloseButton(), popup.getNavBar(), popup.getViewport(),
                                              popup.getContentPanel() };
        for (auto* b : w.sectionButtons())
            parts.push_back (b);
        for (auto* c : parts)
        {
            EXPECT_GE (c->getWidth(), 0);
            EXPECT_GE (c->getHeight(), 0);
        }
        // The strip and the view stay inside the panel.
        EXPECT_LE (popup.getNavBar()->getBottom(), juce::jmax (panel.getBottom(), popup.getNavBar()->getY()));
        EXPECT_LE (popup.getViewport()->getBottom(), juce::jmax (panel.getBottom(), popup.getViewport()->getY()));
        popup.updateActiveSectionFromScroll();
        popup.scrollToSection (4);
        EXPECT_EQ (popup.getActiveSection(), 4);
    }
}
} // namespace
