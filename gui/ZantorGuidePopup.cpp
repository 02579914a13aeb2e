// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/ZantorGuidePopup.h"

#include "core/Paths.h"
#include "core/SafeFileRead.h"

#include <algorithm>
#include <limits>

namespace zantor::gui
{
namespace
{
const juce::Colour kPanelFill { 22, 22, 28 };
const juce::Colour kPanelOutline { 80, 80, 95 };
const juce::Colour kCloseButton { 70, 70, 80 };
const juce::Colour kNavBackground { 16, 16, 20 };
const juce::Colour kNavBottomLine { 60, 60, 75 };
const juce::Colour kSectionButton { 35, 35, 42 };
const juce::Colour kSectionButtonOn { 95, 70, 50 };
const juce::Colour kSectionTextOff { 200, 200, 210 };
const juce::Colour kTextColour { 220, 220, 220 };

constexpr float kPanelCorner = 10.0f;
constexpr float kPanelOutlineThickness = 1.5f;
constexpr float kTitleFontHeight = 20.0f;
constexpr float kButtonFontHeight = 13.0f;
constexpr float kTextFontHeight = 15.0f;
constexpr int kTextMargin = 20;       // the text view's inset inside the content panel
constexpr int kMeasureHeight = 10000; // the text view's height while its text height is measured

// Section buttons: 22 high, 24 wider than their text, 4 apart; rows 26 apart, the first 6 down.
constexpr int kButtonHeight = 22;
constexpr int kButtonPadding = 24;
constexpr int kButtonGap = 4;
constexpr int kRowPitch = 26;
constexpr int kFirstRowY = 6;
constexpr int kEmptyNavHeight = 34;

const juce::String kTitle { "Zantor Vavozuz Guide" };
const juce::String kGuideFileName { "guide_text.txt" };

juce::Font defaultFont (float height, bool bold = false)
{
    const int style = bold ? juce::Font::bold : juce::Font::plain;
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, style));
#else
    return juce::Font (height, style);
#endif
}

int textWidth (const juce::String& text, float height)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::roundToInt (juce::GlyphArrangement::getStringWidth (defaultFont (height), text));
#else
    return juce::roundToInt (defaultFont (height).getStringWidthFloat (text));
#endif
}

// Number of button rows for these text widths in the given width.
int countRows (const juce::Array<int>& widths, int availableWidth)
{
    int rows = 1;
    int x = 0;
    for (auto tw : widths)
    {
        if (x > 0 && x + tw + kButtonPadding > availableWidth)
        {
            ++rows;
            x = 0;
        }
        x += tw + kButtonPadding + kButtonGap;
    }
    return rows;
}

bool isRule (const juce::String& line)
{
    const auto trimmed = line.trim();
    return trimmed == "---" || trimmed == juce::String::repeatedString ("_", 24);
}

// What decides how the guide's text view lays its text out; the view that measures heading tops
// is set up the same way.
void setUpTextLayout (juce::TextEditor& view)
{
    view.setMultiLine (true, true);
    view.setScrollbarsShown (false);
    view.setFont (defaultFont (kTextFontHeight));
}
} // namespace

//==============================================================================
// The headings' tops for one layout of the text. Every line of the guide text is a paragraph
// that the text view wraps on its own, whatever stands before it, and all its lines are equally
// high: so the text between two headings takes the same height wherever it stands, and a
// heading's top is the one before it plus the height of the text between them. Each such piece
// is laid out once, in a hidden text view set up like the shown one, so finding the tops costs one
// layout of the text (where asking the shown view walks its text from the start for each heading).
// Tops are measured down the text only as far as they are asked for.
struct ZantorGuidePopup::HeadingTops
{
    int width = -1;      // the text view's width they were measured at
    bool loaded = false; // whether the text view held the guide text then
    std::vector<int> tops;
    juce::String text;                                            // the text view's text
    juce::String::CharPointerType next { text.getCharPointer() }; // where the next piece starts
    int nextOffset = 0;                                           // characters of the text before next
    int nextTop = 0;                                              // top of the line that starts at next
    juce::TextEditor measurer;
};

//==============================================================================
ZantorGuidePopup::NavBar::~NavBar()
{
    // Detached last to first, each in constant time: a button deleted while still attached looks
    // itself up among all its siblings.
    removeAllChildren();
}

void ZantorGuidePopup::NavBar::setSections (const std::vector<Section>& newSections)
{
    removeAllChildren();
    sectionButtons.clear();

    for (size_t j = 0; j < newSections.size(); ++j)
    {
        auto* button = sectionButtons.add (new juce::TextButton (newSections[j].title));
        button->setColour (juce::TextButton::buttonColourId, kSectionButton);
        button->setColour (juce::TextButton::buttonOnColourId, kSectionButtonOn);
        button->setColour (juce::TextButton::textColourOffId, kSectionTextOff);
        button->setColour (juce::TextButton::textColourOnId, juce::Colours::white);
        button->setClickingTogglesState (false);
        const int index = (int) j;
        button->onClick = [this, index]
        {
            if (onSectionClicked)
                onSectionClicked (index);
        };
        addAndMakeVisible (button);
    }

    resized();
    repaint();
}

int ZantorGuidePopup::NavBar::getRequiredHeight (int availableWidth) const
{
    if (sectionButtons.isEmpty())
        return kEmptyNavHeight;

    juce::Array<int> widths;
    for (auto* button : sectionButtons)
        widths.add (textWidth (button->getButtonText(), kButtonFontHeight));

    return kRowPitch * countRows (widths, juce::jmax (1, availableWidth)) + 8;
}

void ZantorGuidePopup::NavBar::paint (juce::Graphics& g)
{
    g.fillAll (kNavBackground);
    g.setColour (kNavBottomLine);
    g.fillRect (0, getHeight() - 1, getWidth(), 1);
}

void ZantorGuidePopup::NavBar::resized()
{
    int x = 0;
    int y = kFirstRowY;
    for (auto* button : sectionButtons)
    {
        const int tw = textWidth (button->getButtonText(), kButtonFontHeight);
        if (x > 0 && x + tw + kButtonPadding > getWidth())
        {
            y += kRowPitch;
            x = 0;
        }
        button->setBounds (x, y, tw + kButtonPadding, kButtonHeight);
        x += tw + kButtonPadding + kButtonGap;
    }
}

//==============================================================================
ZantorGuidePopup::ContentPanel::~ContentPanel() = default;

void ZantorGuidePopup::ContentPanel::resized()
{
    textView.setBounds (kTextMargin, kTextMargin, juce::jmax (0, getWidth() - 2 * kTextMargin),
                        juce::jmax (0, getHeight() - 2 * kTextMargin));
}

//==============================================================================
ZantorGuidePopup::TrackingViewport::~TrackingViewport() = default;

void ZantorGuidePopup::TrackingViewport::visibleAreaChanged (const juce::Rectangle<int>&)
{
    if (onVisibleAreaChanged)
        onVisibleAreaChanged();
}

//==============================================================================
juce::String ZantorGuidePopup::readGuideFile()
{
    const auto root = zantor::paths::resolveConfigsRoot();
    if (root != juce::File() && root.isDirectory())
    {
        // Anything in place of the file that is not a folder counts as the file: a FIFO, a device
        // or a file over the cap cannot be read and gives an empty text, without waiting.
        const auto file = root.getChildFile (kGuideFileName);
        if (file.existsAsFile())
        {
            juce::MemoryBlock bytes;
            return zantor::files::readRegularFileCapped (file, bytes, zantor::files::caps::guideText)
                       ? zantor::files::textFromBytes (bytes)
                       : juce::String();
        }
    }
    return "Zantor Vavozuz guide text file not found.\nExpected location: configs/guide_text.txt";
}

ZantorGuidePopup::ProcessedText ZantorGuidePopup::processGuideText (const juce::String& rawText)
{
    ProcessedText result;

    juce::StringArray lines;
    lines.addLines (rawText);

    const juce::String rule = juce::String::repeatedString (juce::String::charToString ((juce::juce_wchar) 0x2500), 40);
    const juce::juce_wchar emDash = 0x2014;

    // The shown lines are joined once at the end: growing one string line by line copies the
    // whole text again for every line.
    juce::StringArray shown;
    shown.ensureStorageAllocated (lines.size());
    int count = 0;

    for (int i = 0; i < lines.size(); ++i)
    {
        const auto& raw = lines[i];
        const bool isSection = raw.startsWith ("## ") && ! raw.startsWith ("### ");

        auto line = raw;
        if (line.startsWith ("### "))
            line = line.substring (4);
        else if (line.startsWith ("## "))
            line = line.substring (3);
        else if (line.startsWith ("# "))
            line = line.substring (2);

        line = line.replace ("**", "");

        if (isRule (line))
            line = rule;

        if (isSection)
        {
            auto title = raw.substring (3);
            const int paren = title.indexOfChar ('(');
            const int dash = title.indexOfChar (emDash);
            int cut = -1;
            if (paren >= 0 && dash >= 0)
                cut = juce::jmin (paren, dash);
            else
                cut = juce::jmax (paren, dash);
            if (cut >= 0)
                title = title.substring (0, cut);
            result.sections.push_back ({ title.trim(), i, count });
        }

        count += line.length() + 1;
        shown.add (line);
    }

    result.text = shown.joinIntoString ("\n");
    return result;
}

//==============================================================================
ZantorGuidePopup::ZantorGuidePopup()
{
    auto processed = processGuideText (readGuideFile());
    pendingText = processed.text;
    sections = std::move (processed.sections);

    contentPanel = std::make_unique<ContentPanel>();
    auto& tv = contentPanel->textView;
    setUpTextLayout (tv);
    tv.setReadOnly (true);
    tv.setCaretVisible (false);
    tv.setPopupMenuEnabled (false);
    tv.setColour (juce::TextEditor::backgroundColourId, kPanelFill);
    tv.setColour (juce::TextEditor::textColourId, kTextColour);
    tv.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    tv.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    tv.setInterceptsMouseClicks (false, false);
    contentPanel->addAndMakeVisible (tv);

    guideViewport = std::make_unique<TrackingViewport>();
    guideViewport->setViewedComponent (contentPanel.get(), false);
    guideViewport->setScrollBarsShown (true, false, false, false);
    addAndMakeVisible (*guideViewport);

    navBar = std::make_unique<NavBar>();
    navBar->setSections (sections);
    navBar->onSectionClicked = [this] (int index) { scrollToSection (index); };
    addAndMakeVisible (*navBar);

    guideViewport->onVisibleAreaChanged = [this] { updateActiveSectionFromScroll(); };

    closeButton.setColour (juce::TextButton::buttonColourId, kCloseButton);
    closeButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    closeButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    closeButton.onClick = [this] { setVisible (false); };
    addAndMakeVisible (closeButton);

    setVisible (false);
    setAlwaysOnTop (true);
    setInterceptsMouseClicks (true, true);
}

ZantorGuidePopup::~ZantorGuidePopup()
{
    if (guideViewport != nullptr)
    {
        guideViewport->onVisibleAreaChanged = nullptr;
        guideViewport->setViewedComponent (nullptr, false);
    }
}

void ZantorGuidePopup::toggleVisibility()
{
    if (isVisible())
    {
        setVisible (false);
        return;
    }

    if (! textLoaded && contentPanel != nullptr)
    {
        contentPanel->textView.setText (pendingText, false);
        contentPanel->measuredHeight = 0;
        contentPanel->measuredWidth = 0;
        pendingText.clear();
        textLoaded = true;
    }

    setVisible (true);
    toFront (true);
    resized();
}

juce::Rectangle<int> ZantorGuidePopup::getPanelBounds() const
{
    const int w = getWidth();
    const int h = getHeight();
    const int pw = juce::roundToInt (0.92f * (float) w);
    const int ph = juce::roundToInt (0.86f * (float) h);
    return { (w - pw) / 2, (h - ph) / 2, pw, ph };
}

void ZantorGuidePopup::paint (juce::Graphics& g)
{
    const auto panel = getPanelBounds();
    const auto panelF = panel.toFloat();

    g.setColour (kPanelFill);
    g.fillRoundedRectangle (panelF, kPanelCorner);
    g.setColour (kPanelOutline);
    g.drawRoundedRectangle (panelF, kPanelCorner, kPanelOutlineThickness);

    g.setColour (juce::Colours::white);
    g.setFont (defaultFont (kTitleFontHeight, true));
    g.drawText (kTitle, panel.getX(), panel.getY(), panel.getWidth(), juce::jmin (40, panel.getHeight()),
                juce::Justification::centred, true);
}

void ZantorGuidePopup::resized()
{
    const auto panel = getPanelBounds();
    const int px = panel.getX(), py = panel.getY(), pw = panel.getWidth(), ph = panel.getHeight();

    const int cw = juce::jmin (44, pw);
    const int ch = juce::jmin (44, ph);
    closeButton.setBounds (px + pw - cw + 8, py + 8, juce::jmax (0, cw - 16), juce::jmax (0, ch - 16));

    const int x0 = px + 16;
    const int iw = juce::jmax (0, pw - 32);
    int y = py + ch + 16;
    int rh = juce::jmax (0, ph - ch - 32);

    const int t = guideViewport != nullptr ? guideViewport->getScrollBarThickness() : 0;

    if (navBar != nullptr)
    {
        const int height = juce::jmin (rh, navBar->getRequiredHeight (juce::jmax (1, iw - t - 44)));
        const int li = juce::jmin (20, iw);
        navBar->setBounds (x0 + li, y, juce::jmax (0, iw - li - juce::jmin (iw - li, t + 24)), height);
        const int gap = juce::jmin (4, rh - height);
        y += height + gap;
        rh -= height + gap;
    }

    if (guideViewport == nullptr)
        return;

    guideViewport->setBounds (x0, y, iw, rh);

    if (contentPanel != nullptr)
    {
        const int vw = juce::jmax (0, guideViewport->getWidth() - t - 4);
        const bool remeasure = contentPanel->measuredHeight <= 0 || contentPanel->measuredWidth != vw;
        if (remeasure)
        {
            auto& tv = contentPanel->textView;
            tv.setBounds (kTextMargin, kTextMargin, juce::jmax (1, vw - 2 * kTextMargin), kMeasureHeight);
            tv.setCaretPosition (0);
            // The text view draws its text inside its border: the border belongs to the height,
            // or the last line loses its lowest pixels.
            contentPanel->measuredHeight = tv.getTextHeight() + tv.getBorder().getTopAndBottom() + 2 * kTextMargin;
            contentPanel->measuredWidth = vw;
        }
        const bool sizeChanges =
            contentPanel->getWidth() != vw || contentPanel->getHeight() != contentPanel->measuredHeight;
        contentPanel->setSize (vw, contentPanel->measuredHeight);
        // A measurement that ends at the panel's old size gets no resized() call from setSize;
        // fit the text view back from its measuring height here.
        if (remeasure && ! sizeChanges)
            contentPanel->resized();
    }
}

void ZantorGuidePopup::mouseDown (const juce::MouseEvent& e)
{
    if (! getPanelBounds().contains (e.getPosition()))
        setVisible (false);
}

//==============================================================================
int ZantorGuidePopup::textTopForOffset (int charOffset) const
{
    // The const caret rectangle: asking where a character sits leaves the caret, the text view's
    // scrolling and its repaint state alone, so tracking the scroll position costs only layout
    // look-ups.
    const auto& tv = contentPanel->textView;
    return tv.getCaretRectangleForCharIndex (juce::jmax (0, charOffset)).getY() + tv.getY();
}

const std::vector<int>& ZantorGuidePopup::measureHeadingTops (size_t count, int y)
{
    if (headingTops == nullptr)
        headingTops = std::make_unique<HeadingTops>();
    auto& h = *headingTops;
    const auto& tv = contentPanel->textView;

    if (h.width != tv.getWidth() || h.loaded != textLoaded)
    {
        h.width = tv.getWidth();
        h.loaded = textLoaded;
        h.tops.clear();
        h.text = tv.getText();
        h.next = h.text.getCharPointer();
        h.nextOffset = 0;
        h.nextTop = textTopForOffset (0);

        auto& m = h.measurer;
        setUpTextLayout (m);
        m.setBorder (tv.getBorder());
        m.setIndents (tv.getLeftIndent(), tv.getTopIndent());
        m.setLineSpacing (tv.getLineSpacing());
        m.setJustification (tv.getJustificationType());
        m.setBounds (tv.getBounds());
    }

    while (h.tops.size() < sections.size() && (h.tops.size() < count || h.tops.empty() || h.tops.back() <= y))
    {
        const int offset = juce::jmax (0, sections[h.tops.size()].charOffset);
        const auto start = h.next;
        int length = 0;
        while (h.nextOffset + length < offset && ! h.next.isEmpty())
        {
            ++h.next;
            ++length;
        }
        h.nextOffset = offset;

        if (length > 0)
        {
            // The piece's height: from its first line's top to the top of the line after it.
            h.measurer.setText (juce::String (start, h.next), false);
            h.nextTop += h.measurer.getCaretRectangleForCharIndex (length).getY()
                         - h.measurer.getCaretRectangleForCharIndex (0).getY();
        }
        h.tops.push_back (h.nextTop);
    }
    return h.tops;
}

int ZantorGuidePopup::sectionTop (int index)
{
    if (index < 0 || index >= (int) sections.size() || contentPanel == nullptr)
        return -1;

    return measureHeadingTops ((size_t) index + 1, std::numeric_limits<int>::min())[(size_t) index];
}

int ZantorGuidePopup::sectionTopByCaret (int index) const
{
    if (index < 0 || index >= (int) sections.size() || contentPanel == nullptr)
        return -1;
    return textTopForOffset (sections[(size_t) index].charOffset);
}

void ZantorGuidePopup::lightSection (int index)
{
    if (navBar == nullptr || index == navBar->activeIndex)
        return;

    navBar->activeIndex = index;
    for (int j = 0; j < navBar->sectionButtons.size(); ++j)
        navBar->sectionButtons[j]->setToggleState (j == index, juce::dontSendNotification);
}

void ZantorGuidePopup::scrollToSection (int index)
{
    if (index < 0 || index >= (int) sections.size() || contentPanel == nullptr)
        return;

    const int offset = juce::jmax (0, sections[(size_t) index].charOffset);
    contentPanel->textView.setCaretPosition (offset);
    const int top = textTopForOffset (offset);

    if (guideViewport != nullptr)
    {
        const int maxY = juce::jmax (0, contentPanel->getHeight() - guideViewport->getHeight());
        guideViewport->setViewPosition (0, juce::jmin (maxY, juce::jmax (0, top - 8)));
    }

    activeSection = index;
    lightSection (index);
}

void ZantorGuidePopup::updateActiveSectionFromScroll()
{
    if (sections.empty() || contentPanel == nullptr || guideViewport == nullptr)
        return;

    // The last section whose heading lies at most 12 pixels below the top of the view (the
    // first when every heading lies lower).
    const int threshold = guideViewport->getViewPositionY() + 12;
    const auto& tops = measureHeadingTops (0, threshold);
    const auto firstBelow = std::upper_bound (tops.begin(), tops.end(), threshold);
    const int index =
        firstBelow == tops.end() ? (int) sections.size() - 1 : juce::jmax (0, (int) (firstBelow - tops.begin()) - 1);

    if (index == activeSection)
        return;

    activeSection = index;
    lightSection (index);
}
} // namespace zantor::gui
