// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "gui/EditorLayout.h"

// The size rules as plain arithmetic: the float steps of the minimum scale, the width clamp and
// the rounding of the children's rectangles.
namespace
{
using namespace zantor::gui::layout;

TEST (EditorLayout, MinimumScaleStepsInFloatUntilTheBarFitsAboveTheSwitch)
{
    struct Case
    {
        float switchY;
        float scale;
    };
    const Case cases[] = {
        { 148.0f, 0.25f },       { 190.0f, 0.25f },
        { 100.0f, 0.36499989f }, // 0.36 accumulated in float falls just short
        { 80.0f, 0.41666666f },  // no step qualifies
        { 0.0f, 0.41666666f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (minimumScaleForSwitchAt (c.switchY), c.scale) << c.switchY;
}

TEST (EditorLayout, WidthClampAndHeight)
{
    struct Case
    {
        int width;
        float minScale;
        int clamped;
        int height;
    };
    const Case cases[] = {
        { 1157, 0.25f, 1157, 572 }, { 2000, 0.25f, 2000, 988 }, { 4000, 0.25f, 3470, 1715 },
        { 100, 0.25f, 694, 343 },   { 100, 0.1f, 694, 343 },    { 900, 0.36499989f, 1013, 501 },
    };
    for (const auto& c : cases)
    {
        const int w = clampWidth (c.width, c.minScale, 2776);
        EXPECT_EQ (w, c.clamped) << c.width;
        EXPECT_EQ (heightForWidth (w, 2776, 1372), c.height) << c.width;
    }
}

// However small the canvas, the window and its limits keep at least one pixel on either axis
// (the windowing system refuses a window of zero size).
TEST (EditorLayout, TinyCanvasesStillGiveAWindowOfOnePixel)
{
    struct Case
    {
        int canvasW, canvasH, width;
        int clamped, height;
    };
    const Case cases[] = {
        { 1, 1, 0, 1, 1 }, { 1, 1, 500, 1, 1 }, { 2, 1, 0, 1, 1 }, { 1, 2776, 0, 1, 2776 }, { 2776, 1, 1157, 1157, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.canvasW) + " x " + juce::String (c.canvasH));
        const int w = clampWidth (c.width, kSmallestScale, c.canvasW);
        EXPECT_EQ (w, c.clamped);
        EXPECT_EQ (heightForWidth (w, c.canvasW, c.canvasH), c.height);
        EXPECT_GE (windowSide (kSmallestScale, c.canvasW), 1);
        EXPECT_GE (windowSide (kSmallestScale, c.canvasH), 1);
    }
}

TEST (EditorLayout, RectanglesGrowByTheirMarginsAndRoundHalvesToEven)
{
    EXPECT_EQ (knobBounds (100, 100, 50, 50, 1.0f), juce::Rectangle<int> (70, 92, 110, 66));
    EXPECT_EQ (needleBounds (100, 100, 50, 50, 1.0f), juce::Rectangle<int> (20, 20, 210, 210));
    // mx = trunc(0.5 x 51) = 25, my = trunc(0.3 x 51) = 15.
    EXPECT_EQ (selectorBounds (100, 100, 51, 51, 1.0f), juce::Rectangle<int> (75, 85, 101, 81));
    // 5 x 0.5 = 2.5 -> 2, 7 x 0.5 = 3.5 -> 4.
    EXPECT_EQ (plainBounds (5, 7, 5, 7, 0.5f), juce::Rectangle<int> (2, 4, 2, 4));
    EXPECT_EQ (cornerHandleSide (0.25f), 36);
    EXPECT_EQ (cornerHandleSide (1.0f), 72);
}

TEST (EditorLayout, PresetBarTakesTheRoomAboveTheSwitch)
{
    // Scale 0.25: bar scale 0.5, margins 4 and 2, floor(148 x 0.25) = 37, room 34.
    EXPECT_EQ (presetBarBounds (0.25f, 694, 148.0f), juce::Rectangle<int> (4, 2, 686, 34));
    // The bar is never narrower than 200 nor lower than 32.
    EXPECT_EQ (presetBarBounds (0.25f, 100, 40.0f), juce::Rectangle<int> (4, 2, 200, 32));
}

TEST (EditorLayout, TheGuideIsLaidOutAtHalfTheCanvasAndFittedCentred)
{
    const auto half = halfCanvas (false, 0, 0);
    EXPECT_EQ (half, juce::Point<int> (1388, 686));
    const auto t = guideTransform (half, 1388, 1000);
    EXPECT_FLOAT_EQ (t.mat00, 1.0f);
    EXPECT_FLOAT_EQ (t.getTranslationX(), 0.0f);
    EXPECT_FLOAT_EQ (t.getTranslationY(), (1000.0f - 686.0f) / 2.0f);
}
} // namespace
