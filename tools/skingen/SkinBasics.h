// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What every part of the skin generator shares: the canvas, the needle and knob mappings that the
// drawn scales and the controls file agree on, the fonts and the text helpers.

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace zantor::skingen
{
using juce::Colour;
using juce::Graphics;
using juce::Image;
using juce::String;
using RectI = juce::Rectangle<int>;
using RectF = juce::Rectangle<float>;
using PointF = juce::Point<float>;

constexpr int kCanvasWidth = 2776;
constexpr int kCanvasHeight = 1372;
constexpr float kPi = juce::MathConstants<float>::pi;

// VU needle mapping shared by the drawn scale and the controls file: the needle sprite points
// straight up; these are its rotations at -20, 0 and +3 VU.
constexpr float kVuMinDeg = -48.0f, kVuZeroDeg = 22.0f, kVuMaxDeg = 48.0f;

float vuAngleDeg (float vu);

// Knob pointer angles at the bottom and top of the range (the middle is always 0).
constexpr float kKnobMinDeg = -120.0f, kKnobMaxDeg = 120.0f;

// A point at a clock-wise angle from 12 o'clock.
PointF polar (PointF centre, float radius, float degrees);

//==============================================================================
// Fonts: DejaVu Sans (Debian's fonts-dejavu-core), read from its file so the output does not
// depend on what else is installed.
struct Fonts
{
    juce::Typeface::Ptr bold, regular, condensedBold;

    static juce::Typeface::Ptr load (const char* fileName)
    {
        const juce::File file (String ("/usr/share/fonts/truetype/dejavu/") + fileName);
        juce::MemoryBlock data;
        if (! file.loadFileAsData (data) || data.getSize() == 0)
            return nullptr;
        return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
    }

    bool load()
    {
        bold = load ("DejaVuSans-Bold.ttf");
        regular = load ("DejaVuSans.ttf");
        condensedBold = load ("DejaVuSansCondensed-Bold.ttf");
        return bold != nullptr && regular != nullptr && condensedBold != nullptr;
    }
};

// Loaded once by the program before anything is drawn.
extern Fonts fonts;

juce::Font font (const juce::Typeface::Ptr& face, float height, float kerning = 0.0f);

void text (Graphics& g, const String& s, RectF area, juce::Font f, Colour c,
           juce::Justification j = juce::Justification::centred);

void textAt (Graphics& g, const String& s, PointF centre, juce::Font f, Colour c);

// A label outside a circle: its nearest edge is `gap` beyond the radius, whatever its width.
void textAround (Graphics& g, const String& s, PointF centre, float radius, float degrees, juce::Font f, Colour c);
} // namespace zantor::skingen
