// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

// The window's size rules and the rectangles of its children, as plain functions of the design
// canvas and the scale, so that the window and its tests share one set of formulas. Sizes, the
// minimum scale and the layout round halves to even.
namespace zantor::gui::layout
{
// Default design canvas, used while no skin is loaded.
constexpr int kDefaultCanvasWidth = 2776;
constexpr int kDefaultCanvasHeight = 1372;

// Scale of the opening window without a stored width (5/12 of the canvas).
constexpr float kDefaultScale = 0.41666666f;
constexpr float kSmallestScale = 0.25f;
constexpr float kLargestScale = 1.25f;

// The y of the skin switch used when a skin has none.
constexpr float kDefaultSwitchY = 148.0f;

// nearest(scale x size) with the product taken in float.
int scaledSize (float scale, int size) noexcept;

// A side of the window or of its size limits: scaledSize, but never below one pixel (a window of
// zero size is refused by the windowing system).
int windowSide (float scale, int size) noexcept;

// The width brought into [windowSide(max(minScale, 0.25), W), windowSide(1.25, W)].
int clampWidth (int width, float minScale, int designWidth) noexcept;

// The height that keeps the design's aspect ratio, nearest(w H / W) in double precision, at least 1.
int heightForWidth (int width, int designWidth, int designHeight) noexcept;

// The preset bar's top margin, natural height and the height it gets above a skin switch at y.
struct PresetBarMetrics
{
    int leftMargin = 0, topMargin = 0, naturalHeight = 0;
};
PresetBarMetrics presetBarMetrics (float barScale) noexcept;

// Smallest scale (0.25, then steps of 0.005 accumulated in float, up to 5/12) at which the preset
// bar fits above a skin switch whose top lies at canvas y; 5/12 when no step qualifies.
float minimumScaleForSwitchAt (float switchY) noexcept;

// The preset bar's bounds in a window of the given width at scale s.
juce::Rectangle<int> presetBarBounds (float s, int windowWidth, float switchY) noexcept;

// A canvas rectangle (x, y, w, h) scaled by s, each number rounded on its own.
juce::Rectangle<int> scaleRect (float x, float y, float w, float h, float s) noexcept;

// Children's rectangles before scaling grow the element by a fixed margin of canvas pixels.
juce::Rectangle<int> knobBounds (int x, int y, int w, int h, float s) noexcept;
juce::Rectangle<int> plainBounds (int x, int y, int w, int h, float s) noexcept;
juce::Rectangle<int> needleBounds (int x, int y, int w, int h, float s) noexcept;
juce::Rectangle<int> selectorBounds (int x, int y, int w, int h, float s) noexcept;

// The corner handle's side: max(36, nearest(72 s)).
int cornerHandleSide (float s) noexcept;

// Half the canvas, where the guide window is laid out before it is scaled to fit.
juce::Point<int> halfCanvas (bool skinLoaded, int canvasWidth, int canvasHeight) noexcept;

// The guide window's transform: scaled by the fit factor and centred in the window.
juce::AffineTransform guideTransform (juce::Point<int> half, int windowWidth, int windowHeight) noexcept;
} // namespace zantor::gui::layout
