// SPDX-License-Identifier: GPL-3.0-or-later
// The preset bar's inner widgets: its buttons, the name panel, the pill toggles and their
// parameter attachments, the device-age button, the user preset rows of the menu and the
// confirmation popup.

#include "gui/PresetBar.h"
#include "gui/PresetBarStyle.h"

#include "core/ZantorParams.h"
#include "presets/PresetNameRead.h"
#include "presets/UserPresetIO.h"

namespace zantor::gui
{
using namespace barstyle;

namespace
{
// Text height for pills and bar buttons is about half the widget height, never below 9 px: a 24 px
// button gives nearest (12.48) = 12, while a 14 px one gives 7 and is raised to 9.
int pillFontHeight (int h) { return juce::jmax (9, nearest (0.52 * h)); }

// Black or white text, whichever reads better on the fill.
juce::Colour textOn (juce::Colour fill)
{
    // Weighted channel sum in 0..1 as perceived brightness: white gives 1.0 and gets black text; a
    // fill of red 0.2, green 0.4, blue 0.6 gives 0.06 + 0.235 + 0.068 = 0.363 and gets white text.
    const auto luminance = 0.299f * fill.getFloatRed() + 0.587f * fill.getFloatGreen() + 0.114f * fill.getFloatBlue();
    return luminance > 0.55f ? juce::Colours::black : juce::Colours::white;
}

// The pill shape shared by the toggles and the age button.
void paintPill (juce::Graphics& g, juce::Component& c, juce::Colour fill, juce::Colour outline, juce::Colour text,
                const juce::String& label)
{
    const auto w = (float) c.getWidth(), h = (float) c.getHeight();
    // Half the inset height, so both ends are full semicircles: a 24 px tall component gives a 20
    // px body and a radius of 10.
    const auto radius = juce::jmax (0.0f, h - 4.0f) * 0.5f;
    g.setColour (fill);
    // The fill is inset 2 px on each side. The 1 px outline at 2.5 px lies on pixel centres just
    // inside it. jmax keeps the sizes from going negative when the component is under 4 or 5 px.
    g.fillRoundedRectangle (2.0f, 2.0f, juce::jmax (0.0f, w - 4.0f), juce::jmax (0.0f, h - 4.0f), radius);
    g.setColour (outline);
    g.drawRoundedRectangle (2.5f, 2.5f, juce::jmax (0.0f, w - 5.0f), juce::jmax (0.0f, h - 5.0f), radius, 1.0f);
    g.setColour (text);
    g.setFont (barFont (pillFontHeight (c.getHeight())));
    // Fitted to one line over the whole component, so a long label is squashed or elided rather
    // than wrapped.
    g.drawFittedText (label, c.getLocalBounds(), juce::Justification::centred, 1);
}
} // namespace

//==============================================================================
PresetBar::BarButton::BarButton (const juce::String& name) : juce::Button (name) {}
PresetBar::BarButton::~BarButton() = default;

void PresetBar::BarButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    // Hover and press share one background, so a pressed button looks the same as a hovered one.
    g.setColour (highlighted || down ? kButtonHoverBg : kButtonBackground);
    g.fillRoundedRectangle (2.0f, 2.0f, juce::jmax (0.0f, w - 4.0f), juce::jmax (0.0f, h - 4.0f), 3.0f);
    g.setColour (kNameBorder);
    g.drawRoundedRectangle (2.5f, 2.5f, juce::jmax (0.0f, w - 5.0f), juce::jmax (0.0f, h - 5.0f), 3.0f, 1.0f);
    g.setColour (kButtonText);
    g.setFont (barFont (pillFontHeight (getHeight())));
    g.drawFittedText (getName(), getLocalBounds(), juce::Justification::centred, 1);
}

//==============================================================================
PresetBar::NamePanel::NamePanel (PresetBar& owner) : bar (owner) {}
PresetBar::NamePanel::~NamePanel() = default;

void PresetBar::NamePanel::mouseUp (const juce::MouseEvent& e)
{
    // Only a release still inside the panel starts a rename, so pressing and dragging out cancels
    // it. A release during a rename is ignored.
    if (getLocalBounds().contains (e.getPosition()) && ! bar.renaming)
        bar.beginInlineRename();
}

void PresetBar::NamePanel::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    const juce::Rectangle<float> box (0.5f, 0.5f, (float) nonNegative (w - 1), (float) nonNegative (h - 1));
    g.setColour (isMouseOver() ? kNameHoverBg : kNameBackground);
    g.fillRoundedRectangle (box, 3.0f);
    g.setColour (kNameBorder);
    g.drawRoundedRectangle (box, 3.0f, 1.0f);

    // While renaming, only the box is painted and the name text is left out.
    if (bar.renaming)
        return;

    const bool modified = bar.hookModified();
    const auto text = bar.currentDisplayName();
    // Height follows the bar scale as 31 * barScale, capped at h - 4 and floored at 8. barScale
    // 0.5 with h = 24 gives nearest (15.5) = 16, under the cap of 20. With h = 10 the cap is 6,
    // which is then raised to 8.
    const auto font = barFont (juce::jmax (8, juce::jmin (h - 4, juce::jmax (1, nearest (31.0 * bar.barScale)))));
    // An 8 px margin on each side.
    const juce::Rectangle<float> area (8.0f, 0.0f, (float) nonNegative (w - 16), (float) h);
    g.setColour (modified ? kNameModifiedText : kNameText);
    g.setFont (font);

    if (! modified || lineWidth (font, text) <= area.getWidth() + 1.0f) // as a shortened line is measured
    {
        // drawText with ellipsis on may shorten the whole string, marker included, which is
        // harmless when nothing is modified.
        g.drawText (text, area, juce::Justification::centredLeft, true);
        return;
    }

    // Too long while modified: the name alone is shortened with an ellipsis and the mark follows
    // it, so that it stays in sight.
    juce::GlyphArrangement line;
    // The plain name is curtailed with an ellipsis to the width left after the marker's own width,
    // so the marker always has room.
    line.addCurtailedLineOfText (font, bar.shownPresetName(), 0.0f, 0.0f,
                                 juce::jmax (0.0f, area.getWidth() - lineWidth (font, kModifiedMarker)), true);
    // The marker starts at the right edge of the curtailed name, trailing whitespace included, or
    // at 0 if the name laid out no glyphs.
    line.addLineOfText (font, kModifiedMarker,
                        line.getNumGlyphs() > 0 ? line.getBoundingBox (0, -1, true).getRight() : 0.0f, 0.0f);
    // The finished line is moved into the area, left-aligned and vertically centred, like the
    // drawText branch.
    line.justifyGlyphs (0, line.getNumGlyphs(), area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                        juce::Justification::centredLeft);
    line.draw (g);
}

//==============================================================================
PresetBar::PillToggle::PillToggle() : juce::Button ({}) { setClickingTogglesState (true); }

PresetBar::PillToggle::~PillToggle() = default;

void PresetBar::PillToggle::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const bool on = getToggleState();
    // On: onColour at 85% alpha. Off: offColour likewise when one is set, otherwise the plain
    // button background.
    auto fill = on ? onColour.withMultipliedAlpha (0.85f)
                   : (hasOffColour ? offColour.withMultipliedAlpha (0.85f) : kButtonBackground);
    if (highlighted || down)
        fill = fill.brighter (0.1f);

    // The outline takes the undimmed colour of the current state, or the name border for an off
    // toggle without an off colour.
    const auto outline = hasOffColour ? (on ? onColour : offColour) : (on ? onColour : kNameBorder);
    // An off toggle without an off colour gets muted text. Every other state picks black or white
    // against its fill.
    const auto textColour = (! on && ! hasOffColour) ? kButtonTextMuted : textOn (fill);
    // The off text appears only when off and showOffText is set. Otherwise onText is shown in both
    // states.
    paintPill (g, *this, fill, outline, textColour, (! on && showOffText) ? offText : onText);
}

//==============================================================================
PresetBar::ToggleAttachment::ToggleAttachment (juce::AudioProcessorValueTreeState& tree,
                                               const juce::String& parameterID, juce::Button& button)
    : parameter (tree.getParameter (parameterID)), toggle (button)
{
    // An unknown ID gives a null parameter. The button then still toggles, but nothing is sent or
    // synced.
    if (parameter != nullptr)
        parameter->addListener (this);
    // Replaces any existing onClick. The destructor clears it, so the button never calls into a
    // destroyed attachment.
    toggle.onClick = [this] { buttonClicked(); };
    // Brings the toggle to the parameter's value, but only if the dirty flag is already raised.
    // See sync.
    sync();
}

PresetBar::ToggleAttachment::~ToggleAttachment()
{
    toggle.onClick = nullptr;
    if (parameter != nullptr)
        parameter->removeListener (this);
}

bool PresetBar::ToggleAttachment::sync()
{
    // The flag is cleared before the value is read. A change stored in between raises it again, so
    // the next call picks that change up. Returns true only when the toggle actually changed.
    if (parameter == nullptr || ! dirty.exchange (false))
        return false;
    // A normalised value of 0.5 or more counts as on.
    const bool on = parameter->getValue() >= 0.5f;
    if (toggle.getToggleState() == on)
        return false;
    // No notification, so this never fires onClick and never echoes the value back to the
    // parameter.
    toggle.setToggleState (on, juce::dontSendNotification);
    return true;
}

// Any thread, the audio thread under host automation included: only the flag.
void PresetBar::ToggleAttachment::parameterValueChanged (int, float) { dirty.store (true); }

// The toggle has already flipped its state; the parameter follows as one gesture.
void PresetBar::ToggleAttachment::buttonClicked()
{
    if (parameter == nullptr)
        return;
    const float target = toggle.getToggleState() ? 1.0f : 0.0f;
    // Begin and end bracket the single set, so the host records one gesture.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (target);
    parameter->endChangeGesture();
}

//==============================================================================
PresetBar::AgeCycleButton::AgeCycleButton (PresetBar& owner, const juce::String& name)
    : juce::Button (name), bar (owner)
{
}

PresetBar::AgeCycleButton::~AgeCycleButton() = default;

void PresetBar::AgeCycleButton::clicked()
{
    if (auto* parameter = bar.tree.getParameter (paramids::age))
    {
        const auto* raw = bar.tree.getRawParameterValue (paramids::age);
        // The raw value is the denormalised index. Without it, 2 is assumed, which advances to 3.
        const int current = raw != nullptr ? nearest (raw->load()) : 2;
        // Example: raw 1.6 rounds to 2 and advances to 3. Any value of 3 or above goes to 0. A
        // negative value is clamped to 0 and goes to 1.
        const int next = current < 3 ? juce::jlimit (0, 3, current) + 1 : 0; // 0 -> 1 -> 2 -> 3 -> 0
        parameter->beginChangeGesture();
        // The plain index is converted to the parameter's normalised range before it is sent.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) next));
        parameter->endChangeGesture();
    }
    // Repaints even when the parameter is missing.
    repaint();
}

void PresetBar::AgeCycleButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const int index = bar.ageIndex();
    // Odd indices paint amber, even ones blue. The label counts from one.
    const auto colour = (index % 2 != 0) ? kAmberLit : kMainsOffBlue;
    auto fill = colour.withMultipliedAlpha (0.85f);
    if (highlighted || down)
        fill = fill.brighter (0.1f);
    paintPill (g, *this, fill, colour, textOn (fill), "DEVICE AGE: " + juce::String (index + 1));
}

//==============================================================================
PresetBar::UserPresetItem::UserPresetItem (PresetBar& owner, const juce::File& file, const juce::String& name,
                                           bool isTicked, float scale)
    : juce::PopupMenu::CustomComponent (false), bar (&owner), presetFile (file), displayName (name), ticked (isTicked),
      itemScale (scale)
{
}

PresetBar::UserPresetItem::~UserPresetItem() = default;

void PresetBar::UserPresetItem::getIdealSize (int& idealWidth, int& idealHeight)
{
    // Scaled from 260 x 36 and never below 1: scale 1.5 gives 390 x 54.
    idealWidth = juce::jmax (1, nearest (260.0 * itemScale));
    idealHeight = juce::jmax (1, nearest (36.0 * itemScale));
}

juce::Rectangle<int> PresetBar::UserPresetItem::deleteColumn() const
{
    const auto s = (double) itemScale;
    const int pad = juce::jmax (1, nearest (10.0 * s));
    const int innerW = nonNegative (getWidth() - 2 * pad);
    const int right = pad + innerW;
    const int tickW = juce::jmin (juce::jmax (1, nearest (14.0 * s)), innerW);
    // The cross takes 22 * s at most, limited to what remains of the inner width after the tick
    // column. Example at s = 1 and width 260: pad 10, innerW 240, right 250, tickW 14, crossW 22,
    // so the column is x 228 to 250 over the full height.
    const int crossW = juce::jmin (juce::jmax (1, nearest (22.0 * s)), nonNegative (innerW - tickW));
    return { right - crossW, 0, crossW, getHeight() };
}

void PresetBar::UserPresetItem::paint (juce::Graphics& g)
{
    const auto s = (double) itemScale;
    const int w = getWidth(), h = getHeight();
    const int pad = juce::jmax (1, nearest (10.0 * s));
    const int innerW = nonNegative (w - 2 * pad);
    const int left = pad;
    const int tickW = juce::jmin (juce::jmax (1, nearest (14.0 * s)), innerW);
    const auto cross = deleteColumn();
    // right matches deleteColumn's own computation, so the drawn cross and the clickable column
    // line up.
    const int crossW = cross.getWidth(), crossLeft = cross.getX(), right = pad + innerW;

    auto& lf = getLookAndFeel();
    juce::Colour text;
    if (isItemHighlighted())
    {
        // Colours come from the look and feel's popup menu entries, so these rows match the menu's
        // other items.
        g.fillAll (lf.findColour (juce::PopupMenu::highlightedBackgroundColourId));
        text = lf.findColour (juce::PopupMenu::highlightedTextColourId);
    }
    else
    {
        text = lf.findColour (juce::PopupMenu::textColourId);
    }

    g.setColour (text);
    if (ticked)
    {
        // A fixed-size check mark: from left + 2 it drops 4 px, then rises 8 px. Only its stroke
        // width scales.
        const float mid = (float) (h / 2);
        juce::Path tick;
        tick.startNewSubPath ((float) left + 2.0f, mid);
        tick.lineTo ((float) left + 6.0f, mid + 4.0f);
        tick.lineTo ((float) left + 12.0f, mid - 4.0f);
        g.strokePath (tick, juce::PathStrokeType (juce::jmax (1.0f, 1.6f * itemScale)));
    }

    g.setFont (barFont (juce::jmax (10, nearest (29.0 * s))));
    // The name runs from the tick column's right edge to the cross column's left edge and is
    // shortened by shortenedPresetName before fitting.
    g.drawFittedText (presets::shortenedPresetName (displayName),
                      juce::Rectangle<int> (left + tickW, 0, nonNegative (innerW - tickW - crossW), h),
                      juce::Justification::centredLeft, 1);

    // Inset of the cross inside its column, at least 2. At s = 1, i = 3 and the strokes span x 234
    // to 244 and y 6 to h - 6.
    const int i = juce::jmax (2, nearest (3.0 * s));
    // The hover colour applies only while the pointer is inside the cross column, as found at
    // paint time.
    const bool overCross = isMouseOver() && cross.contains (getMouseXYRelative());
    g.setColour (overCross ? kDeleteMarkHover : kDeleteMark);
    const float thickness = juce::jmax (1.0f, 1.4f * itemScale);
    g.drawLine ((float) (crossLeft + 2 * i), (float) (2 * i), (float) (right - 2 * i), (float) (h - 2 * i), thickness);
    g.drawLine ((float) (right - 2 * i), (float) (2 * i), (float) (crossLeft + 2 * i), (float) (h - 2 * i), thickness);
}

void PresetBar::UserPresetItem::mouseUp (const juce::MouseEvent& e)
{
    if (deleteColumn().contains (e.getPosition()))
    {
        if (bar == nullptr)
            return;
        // The file is copied and the bar is held by a SafePointer. The confirm action, run later,
        // then needs nothing from this row and does nothing if the bar has been deleted.
        const auto file = presetFile;
        juce::Component::SafePointer<PresetBar> safeBar (bar);
        // The popup is placed using the cross column's area in screen coordinates.
        bar->showConfirm ("Remove this user preset?", localAreaToGlobal (deleteColumn()),
                          [safeBar, file]
                          {
                              if (safeBar != nullptr)
                                  safeBar->deleteUserPresetFile (file);
                          });
        return;
    }
    // A release anywhere else in the row selects it as an ordinary menu item.
    triggerMenuItem();
}

//==============================================================================
PresetBar::ConfirmPopup::ConfirmPopup (PresetBar& owner, const juce::String& message, std::function<void()> action)
    : bar (owner), onConfirm (std::move (action)), yesButton ("Yes"), noButton ("No")
{
    messageLabel.setText (message, juce::dontSendNotification);
    messageLabel.setJustificationType (juce::Justification::centredLeft);
    messageLabel.setColour (juce::Label::textColourId, kConfirmText);
    // The same 31 * barScale rule as the name panel, without the panel's clamp to its height.
    messageLabel.setFont (barFont (juce::jmax (1, nearest (31.0 * bar.barScale))));
    // The label ignores clicks, so they reach the popup behind it.
    messageLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (messageLabel);

    for (auto* button : { &yesButton, &noButton })
    {
        button->setColour (juce::TextButton::buttonColourId, kButtonBackground);
        button->setColour (juce::TextButton::buttonOnColourId, kButtonHoverBg);
        button->setColour (juce::TextButton::textColourOnId, kButtonText);
        button->setColour (juce::TextButton::textColourOffId, kButtonText);
        addAndMakeVisible (*button);
    }
    yesButton.onClick = [this] { confirm(); };
    // No closes the popup, and the action is dropped with it.
    noButton.onClick = [this] { bar.closeConfirmPopup(); };
}

PresetBar::ConfirmPopup::~ConfirmPopup() = default;

void PresetBar::ConfirmPopup::paint (juce::Graphics& g)
{
    const juce::Rectangle<float> box (0.5f, 0.5f, (float) nonNegative (getWidth() - 1),
                                      (float) nonNegative (getHeight() - 1));
    g.setColour (kConfirmBackground);
    g.fillRoundedRectangle (box, 3.0f);
    g.setColour (kConfirmBorder);
    g.drawRoundedRectangle (box, 3.0f, 1.0f);
}

void PresetBar::ConfirmPopup::resized()
{
    // The buttons sit in one row at the bottom, at most 28 px tall. Yes is flush right and up to
    // 60 px wide, then a 6 px gap, then No, with each shrinking to fit. Example 200 x 80: content
    // is 180 x 64, rowY 44, Yes at x 130, No at x 64, and the label gets 180 x 36.
    const juce::Rectangle<int> content (10, 8, nonNegative (getWidth() - 20), nonNegative (getHeight() - 16));
    const int bh = juce::jmin (28, content.getHeight());
    const int rowY = content.getBottom() - bh;
    const int yesW = juce::jmin (60, content.getWidth());
    yesButton.setBounds (content.getRight() - yesW, rowY, yesW, bh);
    int rest = content.getWidth() - yesW;
    const int gap = juce::jmin (6, rest);
    rest -= gap;
    const int noW = juce::jmin (60, rest);
    noButton.setBounds (content.getRight() - yesW - gap - noW, rowY, noW, bh);
    messageLabel.setBounds (content.getX(), content.getY(), content.getWidth(), nonNegative (content.getHeight() - bh));
}

// Any input outside the popup while it is modal closes it without running the action.
void PresetBar::ConfirmPopup::inputAttemptWhenModal() { bar.closeConfirmPopup(); }

void PresetBar::ConfirmPopup::confirm()
{
    // The action moves into a local because closing destroys this popup and its members. onConfirm
    // is cleared explicitly because a moved-from std::function's state is unspecified.
    auto action = std::move (onConfirm);
    onConfirm = nullptr;
    bar.closeConfirmPopup(); // this popup is gone after this line
    if (action)
        action();
}
} // namespace zantor::gui
