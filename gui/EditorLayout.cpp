// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/EditorLayout.h"

#include "gui/Rounding.h"

#include <algorithm>
#include <cmath>

namespace zantor::gui::layout
{
// The product is taken in float, then rounded half to even. For example, 0.41666666 × 2776 ≈
// 1156.67 gives 1157.
int scaledSize (float scale, int size) noexcept { return roundHalfEven ((double) (scale * (float) size)); }

int windowSide (float scale, int size) noexcept { return std::max (1, scaledSize (scale, size)); }

int clampWidth (int width, float minScale, int designWidth) noexcept
{
    // A minScale below 0.25 is raised to it. For W = 2776 the range is [694, 3470], so a width of
    // 500 becomes 694.
    const int lower = windowSide (std::max (minScale, kSmallestScale), designWidth);
    const int upper = windowSide (kLargestScale, designWidth);
    if (width < lower)
        return lower;
    if (width > upper)
        return upper;
    return width;
}

int heightForWidth (int width, int designWidth, int designHeight) noexcept
{
    // The design width is clamped to at least 1, which avoids a division by zero. Example: 1157 ×
    // 1372 / 2776 ≈ 571.83 gives 572.
    return std::max (1, roundHalfEven ((double) width * (double) designHeight / (double) std::max (1, designWidth)));
}

PresetBarMetrics presetBarMetrics (float barScale) noexcept
{
    PresetBarMetrics m;
    m.leftMargin = std::max (4, roundHalfEven ((double) (8.0f * barScale)));
    m.topMargin = std::max (2, roundHalfEven ((double) (4.0f * barScale)));
    // The natural height is twice a term of at least 13 plus three gaps of at least 2. At barScale
    // 1 that is 2·36 + 3·3 = 81.
    m.naturalHeight = 2 * std::max (13, roundHalfEven ((double) (36.0f * barScale)))
                      + 3 * std::max (2, roundHalfEven ((double) (3.0f * barScale)));
    return m;
}

float minimumScaleForSwitchAt (float switchY) noexcept
{
    // s accumulates in float, so later steps drift slightly from exact multiples of 0.005. The bar
    // scale is twice the window scale.
    for (float s = kSmallestScale; s <= kDefaultScale; s += 0.005f)
    {
        const auto m = presetBarMetrics (2.0f * s);
        const float top = switchY * s;
        const int room = std::min ((int) std::floor (top) - m.topMargin - 1, m.naturalHeight);
        // Example at switchY 148, s 0.25: topMargin 2, natural height 42, top 37, room min(34, 42)
        // = 34. Since 37 ≥ 2 + 34 + 1, the loop returns 0.25.
        if (top >= (float) (m.topMargin + std::max (32, room) + 1))
            return s;
    }
    return kDefaultScale;
}

juce::Rectangle<int> presetBarBounds (float s, int windowWidth, float switchY) noexcept
{
    const auto m = presetBarMetrics (2.0f * s);
    // The width is at least 200 even when the window is narrower than the margins allow.
    const int width = std::max (200, windowWidth - 2 * m.leftMargin);
    const int room = std::min ((int) std::floor (switchY * s) - m.topMargin - 1, m.naturalHeight);
    // The height is at least 32, even when the switch leaves less room above it.
    return { m.leftMargin, m.topMargin, width, std::max (32, room) };
}

juce::Rectangle<int> scaleRect (float x, float y, float w, float h, float s) noexcept
{
    // Each number is rounded separately, so the right edge can differ by one pixel from round((x +
    // w)·s).
    return { roundHalfEven ((double) (x * s)), roundHalfEven ((double) (y * s)), roundHalfEven ((double) (w * s)),
             roundHalfEven ((double) (h * s)) };
}

juce::Rectangle<int> knobBounds (int x, int y, int w, int h, float s) noexcept
{
    // Before scaling, a knob's area grows by 30 canvas pixels left and right and by 8 above and
    // below.
    return scaleRect ((float) (x - 30), (float) (y - 8), (float) (w + 60), (float) (h + 16), s);
}

juce::Rectangle<int> plainBounds (int x, int y, int w, int h, float s) noexcept
{
    return scaleRect ((float) x, (float) y, (float) w, (float) h, s);
}

juce::Rectangle<int> needleBounds (int x, int y, int w, int h, float s) noexcept
{
    // A needle grows by 80 canvas pixels on every side, which leaves room for its swing.
    return scaleRect ((float) (x - 80), (float) (y - 80), (float) (w + 160), (float) (h + 160), s);
}

juce::Rectangle<int> selectorBounds (int x, int y, int w, int h, float s) noexcept
{
    // The margins are truncated, not rounded: w = 45 gives mx = 22.
    const int mx = (int) ((float) w * 0.5f);
    const int my = (int) ((float) h * 0.3f);
    return scaleRect ((float) (x - mx), (float) (y - my), (float) (w + 2 * mx), (float) (h + 2 * my), s);
}

// At s = 5/12, 72·s = 30, so the floor of 36 applies. At s = 1 the side is 72.
int cornerHandleSide (float s) noexcept { return std::max (36, roundHalfEven ((double) (72.0f * s))); }

juce::Point<int> halfCanvas (bool skinLoaded, int canvasWidth, int canvasHeight) noexcept
{
    // Without a skin the arguments are ignored and the default canvas gives (1388, 686).
    if (! skinLoaded)
        return { kDefaultCanvasWidth / 2, kDefaultCanvasHeight / 2 };
    return { std::max (1, roundHalfEven (0.5 * canvasWidth)), std::max (1, roundHalfEven (0.5 * canvasHeight)) };
}

juce::AffineTransform guideTransform (juce::Point<int> half, int windowWidth, int windowHeight) noexcept
{
    // k is the smaller of the two fit ratios, so the half canvas fits inside the window. The spare
    // space on the other axis is split evenly by ox or oy.
    const float k = std::min ((float) windowWidth / (float) half.x, (float) windowHeight / (float) half.y);
    const float ox = ((float) windowWidth - (float) half.x * k) / 2.0f;
    const float oy = ((float) windowHeight - (float) half.y * k) / 2.0f;
    return juce::AffineTransform::scale (k).translated (ox, oy);
}
} // namespace zantor::gui::layout
