// SPDX-License-Identifier: GPL-3.0-or-later
// A knob's value as text: the tooltip shown while hovering or turning, and the value editor that a
// double click opens.

#include "gui/ZantorKnob.h"

#include "core/Paths.h"
#include "gui/PresetBar.h"
#include "gui/Rounding.h"

#include <sstream>

namespace zantor::gui
{
namespace
{
// The widest value a gain knob shows; the tooltip and the value editor are never narrower.
const char* const kReferenceText = "-18.0 dB";

// What the value editor accepts, and how much of it.
const char* const kTypedCharacters = "0123456789.-";
// The same cap applies twice: setInputRestrictions enforces it while typing, and commitValueEditor
// enforces it again with substring on the text it reads.
constexpr int kMaxTypedCharacters = 16;

// The branch picks the constructor the JUCE major version offers: from version 8 the font is built
// from FontOptions.
juce::Font makeFont (const juce::String& name, float height)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (name, height, juce::Font::bold));
#else
    return juce::Font (name, height, juce::Font::bold);
#endif
}

// This width in pixels sizes both the tooltip and the value editor around their text. From JUCE 8
// a GlyphArrangement measures it; before that, the font does.
float textWidth (const juce::Font& font, const juce::String& text)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::GlyphArrangement::getStringWidth (font, text);
#else
    return font.getStringWidthFloat (text);
#endif
}

// A number with a positive count of decimals in fixed notation; with 0 (or fewer) in the general
// notation of a standard stream (at most six significant digits, so 120 prints as "120").
juce::String formatNumber (double value, int decimals)
{
    // Fixed notation with the given decimals, so 0.5 with 2 decimals gives "0.50".
    if (decimals > 0)
        return juce::String (value, decimals);

    std::ostringstream out;
    // The classic locale keeps the decimal separator a '.', whatever the global locale is, so the
    // text stays within kTypedCharacters and getDoubleValue reads it back.
    out.imbue (std::locale::classic());
    out << value;
    return juce::String (out.str());
}
} // namespace

//==============================================================================
ZantorValueTooltip::ZantorValueTooltip()
{
    // The tooltip takes no clicks, for itself or its children, and never takes focus, so mouse and
    // keys keep going to what lies beneath it.
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
}

ZantorValueTooltip::~ZantorValueTooltip() = default;

// No point counts as inside the tooltip, so mouse events pass straight through it.
bool ZantorValueTooltip::hitTest (int, int) { return false; }

void ZantorValueTooltip::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    // An off-white at 96 % opacity; the value editor uses the same colour fully opaque.
    g.setColour (juce::Colour ((juce::uint8) 250, (juce::uint8) 247, (juce::uint8) 240, 0.96f));
    g.fillRoundedRectangle (bounds, cornerRadius);
    g.setColour (juce::Colours::black.withAlpha (0.18f));
    g.drawRoundedRectangle (bounds, cornerRadius, 1.0f);
    g.setColour (juce::Colours::black);
    g.setFont (font);
    g.drawText (text, getLocalBounds(), juce::Justification::centred, false);
}

// For frequency knobs, 1000 and above shows in kHz with two decimals (2500 gives "2.50 kHz"), and
// lower values show as whole Hz via roundHalfEven. Other knobs use formatNumber with
// spec.decimals, followed by spec.unitSuffix.
juce::String ZantorKnob::formatValue (float value) const
{
    if (spec.frequencyDisplay)
    {
        if (value >= 1000.0f)
            return juce::String ((double) value / 1000.0, 2) + " kHz";
        return juce::String (roundHalfEven ((double) value)) + " Hz";
    }
    return formatNumber ((double) value, spec.decimals) + spec.unitSuffix;
}

juce::Font ZantorKnob::makeTooltipFont() const
{
    // The height is 32 times scaleX, rounded and at least 8: at scale 0.375 it is 12.
    return makeFont (presetBarFontName(), (float) juce::jmax (8, roundHalfEven (32.0 * scaleX())));
}

bool ZantorKnob::isTooltipShowing() const
{
    // All three must hold. hideTooltip both detaches and hides the tooltip, so after it this
    // returns false.
    return tooltip != nullptr && tooltip->isVisible() && tooltip->getParentComponent() != nullptr;
}

//==============================================================================
void ZantorKnob::showOrUpdateHoverTooltip()
{
    // The tooltip lives in the top-level component; a knob without a parent has none to offer.
    auto* top = getTopLevelComponent();
    // No tooltip is shown while isWithinPresetLoadingWindow is true.
    if (top == nullptr || top == this || isWithinPresetLoadingWindow())
        return;

    // The tooltip is created on first use and reused afterwards.
    if (tooltip == nullptr)
        tooltip = std::make_unique<ZantorValueTooltip>();

    const auto sx = scaleX();
    const auto font = makeTooltipFont();
    const auto text = formatValue ((float) slider.getValue());
    const auto textW = (double) textWidth (font, text);
    const auto fontH = (double) font.getHeight();
    const auto referenceW = (double) textWidth (font, kReferenceText);

    tooltip->text = text;
    tooltip->font = font;
    // The radius is 4 at scale 0.375 and grows in proportion (8 at 0.75), with a floor of 1.5.
    tooltip->cornerRadius = (float) juce::jmax (4.0 * sx / 0.375, 1.5);
    tooltip->repaint();

    // Padding is 16·sx on each side, at least 4. The width is the larger of the reference text and
    // the actual text plus padding, so a short value never makes the box narrower than "-18.0 dB".
    const auto padding = 2.0 * juce::jmax (16.0 * sx, 4.0);
    const auto w = juce::jmax (referenceW + padding, textW + padding);
    // The height is the font height plus 8·sx above and below, each at least 2.
    const auto h = 2.0 * juce::jmax (8.0 * sx, 2.0) + fontH;
    const auto gap = roundHalfEven (juce::jmax (8.0 * sx, 3.0));
    const auto width = roundHalfEven (w), height = roundHalfEven (h);

    const auto areaF = getElementArea();
    // The element area is rounded to whole pixels in the knob's coordinates, then mapped into the
    // top-level component's coordinates.
    const juce::Rectangle<int> areaLocal (roundHalfEven (areaF.getX()), roundHalfEven (areaF.getY()),
                                          roundHalfEven (areaF.getWidth()), roundHalfEven (areaF.getHeight()));
    const auto area = top->getLocalArea (this, areaLocal);

    // The tooltip is centred under the element, gap pixels below it.
    auto x = area.getX() + area.getWidth() / 2 - roundHalfEven (w / 2.0);
    auto y = area.getBottom() + gap;

    juce::Rectangle<int> limits = top->getLocalBounds();
    // Inside a plugin editor, the tooltip is kept within that editor's bounds rather than the
    // whole top-level component.
    if (auto* editor = findParentComponentOfClass<juce::AudioProcessorEditor>())
        limits = top->getLocalArea (editor, editor->getLocalBounds());

    // The left edge is checked first. The right clamp never goes left of limits.getX(), so a
    // tooltip wider than the limits sits at their left edge.
    if (x < limits.getX())
        x = limits.getX();
    else
        x = juce::jmin (x, juce::jmax (limits.getX(), limits.getRight() - width));
    // Only the bottom overflow triggers the move above the element; whether the tooltip fits above
    // is not checked.
    if (y + height > limits.getBottom())
        y = area.getY() - gap - height; // no room below: above the element

    tooltip->setBounds (x, y, width, height);
    // If the tooltip is already a child of top, it only needs showing. Otherwise it is added, kept
    // above its siblings, and brought to the front without taking focus.
    if (tooltip->getParentComponent() == top)
    {
        tooltip->setVisible (true);
    }
    else
    {
        top->addAndMakeVisible (*tooltip);
        tooltip->setAlwaysOnTop (true);
        tooltip->toFront (false);
    }
}

void ZantorKnob::hideTooltip()
{
    // The tooltip was never created, so there is nothing to hide.
    if (tooltip == nullptr)
        return;
    // The tooltip is detached from top and also hidden, so isTooltipShowing fails on either check.
    if (auto* parent = tooltip->getParentComponent())
        parent->removeChildComponent (tooltip.get());
    tooltip->setVisible (false);
}

//==============================================================================
void ZantorKnob::openValueEditor()
{
    // The value at opening time: commitValueEditor compares against it to decide whether to record
    // the change.
    editorStartValue = slider.getValue();
    // The start text carries no unit, so it holds only characters from kTypedCharacters. A
    // frequency knob starts with whole Hz, even at 1000 and above.
    const auto initialText = spec.frequencyDisplay ? juce::String (roundHalfEven (editorStartValue))
                                                   : formatNumber (editorStartValue, spec.decimals);

    // Any earlier editor is destroyed before a new one is made.
    valueEditor.reset();
    valueEditor = std::make_unique<juce::TextEditor>();
    auto& ed = *valueEditor;
    ed.setInputRestrictions (kMaxTypedCharacters, kTypedCharacters);
    ed.setMultiLine (false);
    ed.setReturnKeyStartsNewLine (false);
    // Return and Escape stay with the editor, so they reach onReturnKey and onEscapeKey instead of
    // its parents.
    ed.setEscapeAndReturnKeysConsumed (true);
    ed.setJustification (juce::Justification::centred);
    ed.setSelectAllWhenFocused (false);
    ed.setBorder (juce::BorderSize<int> (0));
    ed.setIndents (4, 2);

    ed.setColour (juce::TextEditor::backgroundColourId,
                  juce::Colour ((juce::uint8) 250, (juce::uint8) 247, (juce::uint8) 240));
    ed.setColour (juce::TextEditor::textColourId, juce::Colours::black);
    ed.setColour (juce::TextEditor::highlightColourId, juce::Colours::black.withAlpha (0.2f));
    ed.setColour (juce::TextEditor::highlightedTextColourId, juce::Colours::black);
    ed.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    ed.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::black.withAlpha (0.3f));
    ed.setColour (juce::CaretComponent::caretColourId, juce::Colours::black);

    const auto font = makeTooltipFont();
    ed.setFont (font);
    // The width is the wider of the reference text and the start text plus 16 px, and the height
    // is the font height plus 8. The box is centred in the knob.
    const auto u =
        juce::jmax ((double) textWidth (font, kReferenceText) + 16.0, (double) textWidth (font, initialText) + 16.0);
    const auto t = (double) font.getHeight() + 8.0;
    ed.setBounds (roundHalfEven ((getWidth() - u) / 2.0), roundHalfEven ((getHeight() - t) / 2.0), roundHalfEven (u),
                  roundHalfEven (t));

    ed.setText (initialText, false);
    // With all text selected, the first key typed replaces the whole value.
    ed.selectAll();
    ed.setWantsKeyboardFocus (true);
    // The editor's callbacks arrive as posted messages, so closing (and deleting) it from them
    // never pulls the editor out from under its own code.
    ed.onReturnKey = [this] { commitValueEditor(); };
    ed.onEscapeKey = [this] { dismissValueEditor(); };
    // Escape and losing focus both discard the text; only Return commits it.
    ed.onFocusLost = [this] { dismissValueEditor(); };

    addAndMakeVisible (ed);
    ed.grabKeyboardFocus();
    // The tooltip is hidden so it does not show over the editor.
    hideTooltip();

    if (auto* top = getTopLevelComponent())
    {
        // While the editor is open, mouse events anywhere under the top-level component also reach
        // this knob. clickWatch keeps that component so closeValueEditor can remove the listener.
        top->addMouseListener (this, true);
        clickWatch = top;
    }
    repaint();
}

void ZantorKnob::commitValueEditor()
{
    // Closing the editor can take its focus away, which calls dismissValueEditor. The flag turns
    // that call, and any repeated commit, into a no-op until closeValueEditor clears it.
    if (valueEditor == nullptr || editorBusy)
        return;
    editorBusy = true;

    // The editor already keeps typed and pasted text to this rule; the text is held to it here as
    // well, however it got into the editor.
    const auto text =
        valueEditor->getText().trim().retainCharacters (kTypedCharacters).substring (0, kMaxTypedCharacters);

    // The text must contain at least one digit, so "-", "." or "-." close the editor with the
    // value unchanged.
    if (text.isNotEmpty() && text != "-" && text != "." && text != "-." && text.containsAnyOf ("0123456789"))
    {
        auto v = text.getDoubleValue();
        // Infinite or NaN results are dropped, and the editor still closes.
        if (std::isfinite (v))
        {
            // The typed value is held to the range: typing 50 into a 0 to 10 knob sets 10.
            v = juce::jlimit (rangeStart(), rangeEnd(), v);
            const auto delta = std::abs (v - editorStartValue);
            // recordPrevious and recordCommitted run only if the value moved by more than 1e-6.
            // Retyping the current value sets it without either call.
            if (delta > 0.000001)
                recordPrevious ((float) editorStartValue);
            setValueInOneGesture (v);
            if (delta > 0.000001)
                recordCommitted();
        }
    }

    // Invalid text also ends up here, so every commit closes the editor.
    closeValueEditor();
}

void ZantorKnob::dismissValueEditor()
{
    if (valueEditor == nullptr || editorBusy)
        return;
    editorBusy = true;
    // The editor is closed without reading its text.
    closeValueEditor();
}

void ZantorKnob::closeValueEditor()
{
    if (valueEditor != nullptr)
    {
        // The editor is removed from the knob before it is destroyed.
        removeChildComponent (valueEditor.get());
        valueEditor.reset();
    }
    // clickWatch can already be null if the watched component is gone; then there is no listener
    // to remove.
    if (auto* watched = clickWatch.get())
        watched->removeMouseListener (this);
    clickWatch = nullptr;
    giveAwayKeyboardFocus();
    // The flag is cleared last, so callbacks fired by the closing steps above are ignored.
    editorBusy = false;
    // If the pointer is still over the knob, the tooltip comes back at once.
    if (hovering)
        showOrUpdateHoverTooltip();
    repaint();
}
} // namespace zantor::gui
