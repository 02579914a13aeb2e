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

void ScaledSprite::draw (juce::Graphics& g, juce::Rectangle<int> area, float opacity)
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
        scaled = juce::Image (juce::Image::ARGB, width, height, true);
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

void ScaledSprite::drawAtVisibleAlpha (juce::Graphics& g, juce::Rectangle<int> area, float opacity)
{
    const int alpha = visibleAlphaFor (opacity);
    if (alpha == 0)
        return;
    draw (g, area, (float) alpha / 255.0f);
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
