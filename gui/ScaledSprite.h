// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace zantor::gui
{
// A skin sprite drawn stretched over a widget's area, kept resampled to that area. The skin's
// images are at canvas size, several times larger than the window shows them; resampling one on
// every repaint costs far more than copying it. The scaled copy is made on the first paint at a
// size (and at the context's pixel scale) and reused until the size, the pixel scale or the image
// changes; each paint then copies it without scaling, at an opacity. The copy is made with the
// same stretch-to-fit resampling as a direct draw, so the pixels shown are the same.
class ScaledSprite
{
public:
    ScaledSprite() = default;
    explicit ScaledSprite (const juce::Image& image) : source (image) {}

    // A new image drops the scaled copy (the next draw makes one).
    void setImage (const juce::Image& image);
    const juce::Image& getImage() const noexcept { return source; }

    // Draws the image stretched over area (the context's coordinates) at the opacity, and nothing
    // outside area. Nothing is drawn when the image is invalid, the area empty or outside the
    // context's clip region.
    void draw (juce::Graphics& g, juce::Rectangle<int> area, float opacity = 1.0f);

    // Draws at the alpha byte that visibleAlphaFor gives for the opacity (nothing at 0), so every
    // opacity with one byte paints the same pixels.
    void drawAtVisibleAlpha (juce::Graphics& g, juce::Rectangle<int> area, float opacity);

    // How many times a scaled copy was made; for diagnostics and tests.
    int getBuildCount() const noexcept { return builds; }

private:
    juce::Image source, scaled;
    int scaledForWidth = 0, scaledForHeight = 0;
    float scaledForPixelScale = 0.0f;
    int builds = 0;
};

// The alpha byte with which a sprite drawn at this opacity reaches the screen (0: not drawn).
// Two opacities with the same byte give the same pixels, so a widget need not repaint between
// them.
int visibleAlphaFor (float opacity) noexcept;

// One frame of a fade: value moves toward target by rate times their distance, or lands on target
// within 0.0001 of it. True when the alpha byte it reaches the screen with changed (most steps of
// a slow fade change it by less than one byte: the screen would show the same pixels again).
bool fadeTowards (float& value, float target, float rate) noexcept;
} // namespace zantor::gui
