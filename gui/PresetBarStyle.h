// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the preset bar's sources share: its colours, its rounding, the modified marker and the
// width of a line of text in the bar's fonts. Only the bar's sources include this.

#include "gui/Rounding.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace zantor::gui::barstyle
{
// Colours of the bar, its menu rows and its popup (ARGB).
inline const juce::Colour kBarBackground { 0xdc1a1c1fu };
inline const juce::Colour kBarBorder { 0xff3a3d42u };
inline const juce::Colour kNameBackground { 0xff2a2d32u };
inline const juce::Colour kNameHoverBg { 0xff35383eu };
inline const juce::Colour kNameBorder { 0xff505358u };
inline const juce::Colour kNameText { 0xffedeff2u };
inline const juce::Colour kNameModifiedText { 0xffd8aa48u };
inline const juce::Colour kButtonBackground { 0xff2e3138u };
inline const juce::Colour kButtonHoverBg { 0xff3b3f47u };
inline const juce::Colour kButtonText { 0xffd8dbe0u };
inline const juce::Colour kButtonTextMuted { 0xff7a7d82u };
inline const juce::Colour kAmberLit { 0xffe7b04du };
inline const juce::Colour kMainsOffBlue { 0xff3c6ba0u };
inline const juce::Colour kDeleteMark { 0xff8a8c90u };
inline const juce::Colour kDeleteMarkHover { 0xffd8dbe0u };
inline const juce::Colour kConfirmBackground { 0xff23252au };
inline const juce::Colour kConfirmBorder { 0xff505358u };
inline const juce::Colour kConfirmText { 0xffedeff2u };
inline const juce::Colour kRenameHighlight { 76, 118, 168 };
inline const juce::Colour kRenameFocusedOutline { 108, 156, 220 };

// The bar rounds halves away from zero.
inline int nearest (double x) noexcept { return roundHalfAway (x); }

// A width or height computed by subtraction is never negative.
inline int nonNegative (int x) noexcept { return juce::jmax (0, x); }

// Shown after the preset name while the preset is modified.
inline const juce::String kModifiedMarker { " *" };

// The width of a line of text in a font, as the framework lays the line out to draw or shorten it.
float lineWidth (const juce::Font& font, const juce::String& text);
} // namespace zantor::gui::barstyle
