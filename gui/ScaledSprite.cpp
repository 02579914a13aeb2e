#include "gui/ScaledSprite.h"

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

    g.setOpacity (juce::jlimit (0.0f, 1.0f, opacity));
    g.drawImage (scaled, area.toFloat());
}

int visibleAlphaFor (float opacity) noexcept
{
    if (! (opacity > kInvisibleOpacity))
        return 0;
    return juce::Colours::black.withAlpha (juce::jmin (opacity, 1.0f)).getAlpha();
}
} // namespace zantor::gui
