// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace zantor::gui
{
// A blank image of the given format and size, made by the image type, or an invalid image when a
// side is below 1, when it would hold more than maxPixels pixels, or when its pixel memory could
// not be allocated (the toolkit then hands back an image without memory, which the first drawing
// into it would write through). Every image the window makes from sizes that a skin decides
// comes from here, and is drawn into only when valid.
juce::Image makeImage (juce::Image::PixelFormat format, int width, int height, bool clear, std::int64_t maxPixels,
                       const juce::ImageType& type = juce::NativeImageType());

// Whether the image has pixel memory behind it: valid, and its pixels allocated.
bool hasPixelMemory (const juce::Image& image);

// The pixel size of the window a component is shown in (its top-level component's width times
// height; the component's own when it has no parent), before the display's scale.
std::int64_t windowPixelsOf (const juce::Component& component);

// A skin sprite drawn stretched over a widget's area, kept resampled to that area. The skin's
// images are at canvas size, several times larger than the window shows them; resampling one on
// every repaint costs far more than copying it. The scaled copy is made on the first paint at a
// size (and at the context's pixel scale) and reused until the size, the pixel scale or the image
// changes; each paint then copies it without scaling, at an opacity. The copy is made with the
// same stretch-to-fit resampling as a direct draw, so the pixels shown are the same.
//
// A copy is never larger than the window it is shown in: when the area holds more pixels than
// the window (times the display's scale squared), or the copy's memory cannot be had, no copy is
// kept and the image is drawn stretched straight into the context, which touches only the pixels
// being painted.
class ScaledSprite
{
public:
    ScaledSprite() = default;
    explicit ScaledSprite (const juce::Image& image) : source (image) {}

    // A new image drops the scaled copy (the next draw makes one).
    void setImage (const juce::Image& image);
    const juce::Image& getImage() const noexcept { return source; }

    // Draws the image stretched over area (the context's coordinates) at the opacity, and nothing
    // outside area. windowPixels is the pixel size of the window shown in (windowPixelsOf), which
    // bounds the copy. Nothing is drawn when the image is invalid, the area empty or outside the
    // context's clip region.
    void draw (juce::Graphics& g, juce::Rectangle<int> area, float opacity, std::int64_t windowPixels);

    // Draws at the alpha byte that visibleAlphaFor gives for the opacity (nothing at 0), so every
    // opacity with one byte paints the same pixels.
    void drawAtVisibleAlpha (juce::Graphics& g, juce::Rectangle<int> area, float opacity, std::int64_t windowPixels);

    // How many times a scaled copy was made, and the pixels of the copy kept now (0: none); for
    // diagnostics and tests.
    int getBuildCount() const noexcept { return builds; }
    std::int64_t getCopyPixels() const noexcept;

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
