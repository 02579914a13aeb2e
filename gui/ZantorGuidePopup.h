// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// The user guide inside the plug-in window: a dark rounded panel with a title, a close button, a
// strip of section buttons and a scrolling read-only text read from "guide_text.txt" in the
// configs folder. The editor creates it hidden, gives it its bounds and transform, shows a dim
// veil while it is visible and calls toggleVisibility from the skin's guide hotspot. Message
// thread only.
//
// The guide file's mark-up, line by line:
//   "## Title"   a section heading: shown without "## ", and it gets a section button whose text is
//                the title up to the first "(" or em dash, trimmed;
//   "### Text"   a sub-heading, shown without "### " (no button);
//   "# Text"     a heading, shown without "# " (no button);
//   "**"         removed everywhere (no bold face is drawn);
//   "---" or 24 underscores (surrounding white space allowed): a rule of 40 box-drawing lines.
namespace zantor::gui
{
class ZantorGuidePopup : public juce::Component
{
public:
    // One "## " heading of the guide file.
    struct Section
    {
        juce::String title; // the button's text
        int lineIndex = 0;  // 0-based index of its line in the file
        int charOffset = 0; // characters of the processed text before its line
    };

    // The guide text after the mark-up rules, and its section headings in file order.
    struct ProcessedText
    {
        juce::String text;
        std::vector<Section> sections;
    };

    // The strip of section buttons; rows wrap when the buttons do not fit the width.
    class NavBar : public juce::Component
    {
    public:
        NavBar() = default;
        ~NavBar() override;

        void setSections (const std::vector<Section>& sections);
        int getRequiredHeight (int availableWidth) const;

        void paint (juce::Graphics&) override;
        void resized() override;

        std::function<void (int)> onSectionClicked;
        juce::OwnedArray<juce::TextButton> sectionButtons;
        int activeIndex = 0;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NavBar)
    };

    // The component the viewport scrolls: the text view with a 20 px margin all round.
    class ContentPanel : public juce::Component
    {
    public:
        ContentPanel() = default;
        ~ContentPanel() override;

        void resized() override;

        juce::TextEditor textView;
        int measuredHeight = 0; // panel height at the last measurement
        int measuredWidth = 0;  // text width at the last measurement

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ContentPanel)
    };

    // A viewport that reports every change of its visible area.
    class TrackingViewport : public juce::Viewport
    {
    public:
        TrackingViewport() = default;
        ~TrackingViewport() override;

        void visibleAreaChanged (const juce::Rectangle<int>& newVisibleArea) override;

        std::function<void()> onVisibleAreaChanged;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrackingViewport)
    };

    ZantorGuidePopup();
    ~ZantorGuidePopup() override;

    // Hides a visible guide; shows a hidden one (loading the text into the view the first time).
    void toggleVisibility();

    // Scrolls so that the section's heading sits just below the top of the view and lights its
    // button. Out-of-range indexes are ignored.
    void scrollToSection (int index);

    // Lights the button of the last section whose heading lies at or above the top of the view.
    void updateActiveSectionFromScroll();

    // Where a section's heading line starts within the content panel, for the present layout of
    // the text (-1 for an index out of range). sectionTop reads it from the headings' tops,
    // measured once per layout and only as far down the text as they are needed;
    // sectionTopByCaret asks the text view for the heading's caret, walking the text from its
    // start. The two agree.
    int sectionTop (int index);
    int sectionTopByCaret (int index) const;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    // The guide file's whole text, or the built-in two-line message when there is no such file;
    // empty when the file cannot be read (not a regular file, or over its size cap).
    static juce::String readGuideFile();

    // Applies the mark-up rules to a guide text.
    static ProcessedText processGuideText (const juce::String& rawText);

    // The panel's rectangle within this component.
    juce::Rectangle<int> getPanelBounds() const;

    // Read access for the window and its tests.
    const std::vector<Section>& getSections() const noexcept { return sections; }
    int getActiveSection() const noexcept { return activeSection; }
    bool isTextLoaded() const noexcept { return textLoaded; }
    const juce::String& getPendingText() const noexcept { return pendingText; }
    TrackingViewport* getViewport() const noexcept { return guideViewport.get(); }
    ContentPanel* getContentPanel() const noexcept { return contentPanel.get(); }
    NavBar* getNavBar() const noexcept { return navBar.get(); }
    juce::TextButton& getCloseButton() noexcept { return closeButton; }

private:
    struct HeadingTops;

    // The y of a character's line within the content panel, read without moving the caret.
    int textTopForOffset (int charOffset) const;
    // The headings' tops for the present layout of the text, measured down the text until at
    // least count of them are known and the last one known lies below y (or all are known).
    const std::vector<int>& measureHeadingTops (size_t count, int y);
    void lightSection (int index);

    std::unique_ptr<TrackingViewport> guideViewport;
    std::unique_ptr<ContentPanel> contentPanel;
    std::unique_ptr<NavBar> navBar;
    juce::TextButton closeButton { "X" };
    std::vector<Section> sections;
    int activeSection = 0;
    juce::String pendingText;
    bool textLoaded = false;

    std::unique_ptr<HeadingTops> headingTops;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZantorGuidePopup)
};
} // namespace zantor::gui
