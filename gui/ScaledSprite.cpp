// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/ScaledSprite.h"

#include <cmath>

namespace zantor::gui
{
namespace
{
// Below this opacity the widgets draw nothing at all.
constexpr float kInvisibleOpacity = 0.001f;
} // namespace

void ScaledSprite::setImage (const juce::Image& image)
{
    if (image == source)
        return;
    source = image;
    scaled = {};
}

juce::Image makeImage (juce::Image::PixelFormat format, int width, int height, bool clear, std::int64_t maxPixels,
                       const juce::ImageType& type)
{
    if (width < 1 || height < 1 || (std::int64_t) width * height > maxPixels)
        return {};
    juce::Image image (format, width, height, clear, type);
    return hasPixelMemory (image) ? image : juce::Image();
}

bool hasPixelMemory (const juce::Image& image)
{
    if (! image.isValid() || image.getWidth() < 1 || image.getHeight() < 1)
        return false;
    auto shared = image; // the same pixels: BitmapData wants an image it may write to
    const juce::Image::BitmapData pixels (shared, 0, 0, 1, 1, juce::Image::BitmapData::readOnly);
    return pixels.data != nullptr;
}

std::int64_t windowPixelsOf (const juce::Component& component)
{
    const auto* window = component.getTopLevelComponent();
    return (std::int64_t) window->getWidth() * window->getHeight();
}

std::int64_t ScaledSprite::getCopyPixels() const noexcept
{
    return scaled.isValid() ? (std::int64_t) scaled.getWidth() * scaled.getHeight() : 0;
}

void ScaledSprite::draw (juce::Graphics& g, juce::Rectangle<int> area, float opacity, std::int64_t windowPixels)
{
    if (! source.isValid() || area.isEmpty())
        return;
    // Widgets that paint unclipped are asked to paint whenever the repainted areas' bounding box
    // meets them; where no repainted area meets the sprite there is nothing to draw.
    if (! g.clipRegionIntersects (area))
        return;

    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int width = juce::roundToInt ((float) area.getWidth() * pixelScale);
    const int height = juce::roundToInt ((float) area.getHeight() * pixelScale);
    if (width < 1 || height < 1)
        return;

    if (! scaled.isValid() || width != scaledForWidth || height != scaledForHeight || pixelScale != scaledForPixelScale)
    {
        // The copy may hold as many pixels as the window shows, and no more (the product kept
        // within what a 64-bit count holds).
        const double windowScaled = (double) juce::jmax ((std::int64_t) 0, windowPixels) * pixelScale * pixelScale;
        const auto maxPixels = (std::int64_t) juce::jmin (windowScaled, 9.0e18);
        scaled = makeImage (juce::Image::ARGB, width, height, true, maxPixels);
        if (! scaled.isValid())
        {
            juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (area);
            g.setOpacity (juce::jlimit (0.0f, 1.0f, opacity));
            g.drawImage (source, area.toFloat(), juce::RectanglePlacement::stretchToFit);
            return;
        }
        juce::Graphics sg (scaled);
        sg.addTransform (juce::AffineTransform::scale (pixelScale));
        sg.drawImage (source, area.withZeroOrigin().toFloat(), juce::RectanglePlacement::stretchToFit);
        scaledForWidth = width;
        scaledForHeight = height;
        scaledForPixelScale = pixelScale;
        ++builds;
    }

    if (opacity >= 1.0f)
    {
        // Fully opaque (covers, banners, lit buttons), the copy is an image fill of the area
        // rather than an image drawn: the fill walks the clip region's rectangles as they are,
        // where drawing an image first turns the clip into an edge table. Within the area the
        // image lies exactly once, so the pixels are the same. (At a lower opacity the two round
        // the blend differently, so a fading sprite is drawn as before.)
        juce::Graphics::ScopedSaveState state (g);
        g.setFillType (juce::FillType (scaled, juce::AffineTransform::scale (1.0f / pixelScale)
                                                   .translated ((float) area.getX(), (float) area.getY())));
        g.fillRect (area);
        return;
    }

    g.setOpacity (juce::jlimit (0.0f, 1.0f, opacity));
    g.drawImage (scaled, area.toFloat());
}

void ScaledSprite::drawAtVisibleAlpha (juce::Graphics& g, juce::Rectangle<int> area, float opacity,
                                       std::int64_t windowPixels)
{
    const int alpha = visibleAlphaFor (opacity);
    if (alpha == 0)
        return;
    draw (g, area, (float) alpha / 255.0f, windowPixels);
}

int visibleAlphaFor (float opacity) noexcept
{
    if (! (opacity > kInvisibleOpacity))
        return 0;
    return juce::Colours::black.withAlpha (juce::jmin (opacity, 1.0f)).getAlpha();
}

bool fadeTowards (float& value, float target, float rate) noexcept
{
    const float d = target - value;
    if (d == 0.0f)
        return false;

    const int shownAlpha = visibleAlphaFor (value);
    if (std::abs (d) < 0.0001f)
        value = target;
    else
        value += d * rate;
    return visibleAlphaFor (value) != shownAlpha;
}
} // namespace zantor::gui
