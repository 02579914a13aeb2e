// SPDX-License-Identifier: GPL-3.0-or-later
#include "SkinBasics.h"

namespace zantor::skingen
{
// Clamps to −20..+3 VU, then maps on two linear slopes: 3.5° per VU below 0 and about 8.7° above.
// So −10 VU gives −48 + 10 × 70 / 20 = −13°, and +1.5 gives 22 + 26 × 0.5 = 35°.
float vuAngleDeg (float vu)
{
    vu = juce::jlimit (-20.0f, 3.0f, vu);
    return vu <= 0.0f ? kVuMinDeg + (vu + 20.0f) * (kVuZeroDeg - kVuMinDeg) / 20.0f
                      : kVuZeroDeg + (kVuMaxDeg - kVuZeroDeg) * vu / 3.0f;
}

PointF polar (PointF centre, float radius, float degrees)
{
    // Screen y grows downward, hence the minus on cos: 0° points up and 90° to the right.
    const auto a = degrees * kPi / 180.0f;
    return { centre.x + radius * std::sin (a), centre.y - radius * std::cos (a) };
}

Fonts fonts;

juce::Font font (const juce::Typeface::Ptr& face, float height, float kerning)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions {}.withTypeface (face).withHeight (height)).withExtraKerningFactor (kerning);
#else
    return juce::Font (face).withHeight (height).withExtraKerningFactor (kerning);
#endif
}

void text (Graphics& g, const String& s, RectF area, juce::Font f, Colour c, juce::Justification j)
{
    g.setColour (c);
    g.setFont (f);
    g.drawText (s, area, j, false);
}

void textAt (Graphics& g, const String& s, PointF centre, juce::Font f, Colour c)
{
    text (g, s, RectF (centre.x - 120.0f, centre.y - f.getHeight(), 240.0f, f.getHeight() * 2.0f), f, c);
}

void textAround (Graphics& g, const String& s, PointF centre, float radius, float degrees, juce::Font f, Colour c)
{
    const auto a = degrees * kPi / 180.0f;
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (f, s, 0.0f, 0.0f);
    // Pushes the label out by its half-box measured along the radial direction, so its nearest
    // edge meets the radius. At 90° the push is half the text width; at 0° it is half the ascent.
    const auto halfW = glyphs.getBoundingBox (0, -1, true).getWidth() * 0.5f, halfH = f.getAscent() * 0.5f;
    const auto reach = halfW * std::abs (std::sin (a)) + halfH * std::abs (std::cos (a));
    textAt (g, s, polar (centre, radius + reach, degrees), f, c);
}
} // namespace zantor::skingen
