// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/ZantorVUNeedle.h"

#include <cmath>

namespace zantor::gui
{
namespace
{
// Transparent sprite pixels kept around the drawn part: the resampler reads one pixel beyond a
// sample point and clamps at the image's edge, so with this border the cut sprite draws exactly
// the pixels the whole sprite draws.
constexpr int kSpriteBorder = 2;

// Window pixels added around a repainted strip for the anti-aliased edges.
constexpr int kRepaintBorder = 2;

// The smallest rectangle holding every pixel of the image that is not fully transparent, grown by
// the border and kept inside the image; empty when every pixel is transparent.
juce::Rectangle<int> drawnArea (const juce::Image& image)
{
    if (! image.isValid())
        return {};
    if (! image.hasAlphaChannel())
        return image.getBounds();

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    int left = pixels.width, right = -1, top = pixels.height, bottom = -1;
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            if (pixels.getPixelColour (x, y).getAlpha() != 0)
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
            }
    if (right < 0)
        return {};
    return juce::Rectangle<int>::leftTopRightBottom (left, top, right + 1, bottom + 1)
        .expanded (kSpriteBorder)
        .getIntersection (image.getBounds());
}
} // namespace

ZantorVUNeedle::ZantorVUNeedle (const SkinElement& e, std::function<float()> src, const juce::String& skinName)
    : element (e), source (std::move (src))
{
    if (skinName.isNotEmpty())
        calibration = getVuCalibrationForSkin (skinName);
    spriteArea = drawnArea (element.image);
    if (! spriteArea.isEmpty())
        drawnSprite = element.image.getClippedImage (spriteArea);
    paintedAngleDeg = angleForVu (calibration, displayedVu);
    setInterceptsMouseClicks (false, false);
    setPaintingIsUnclipped (true);
    startTimerHz (30);
}

ZantorVUNeedle::~ZantorVUNeedle() { stopTimer(); }

float ZantorVUNeedle::angleForVu (const VuCalibration& c, float vu) noexcept
{
    const float u = juce::jlimit (-20.0f, 3.0f, vu);
    if (u <= 0.0f)
        return c.minAngleDeg + (u + 20.0f) * (c.zeroAngleDeg - c.minAngleDeg) / 20.0f;
    return c.zeroAngleDeg + (c.maxAngleDeg - c.zeroAngleDeg) * u / 3.0f;
}

juce::AffineTransform ZantorVUNeedle::spriteTransform (float angleDeg) const
{
    const float ew = (float) element.width, eh = (float) element.height;
    const float e = element.width < -159 ? 1.0f : (float) getWidth() / (ew + 2.0f * (float) kCanvasMargin);
    const float m = (float) kCanvasMargin * e;

    float pivotX = ew * 0.5f + 25.0f, pivotY = eh * 0.5f + 7.0f;
    if (element.pivotX > 0.0f || element.pivotY > 0.0f)
    {
        pivotX = element.pivotX * ew;
        pivotY = element.pivotY * eh;
    }
    const float px = e * pivotX + m, py = e * pivotY + m;

    // The drawn part starts at its offset inside the whole sprite.
    return juce::AffineTransform::translation ((float) spriteArea.getX(), (float) spriteArea.getY())
        .scaled (e)
        .translated (m, m)
        .rotated (angleDeg * 0.017453292f, px, py);
}

float ZantorVUNeedle::tipRadius() const
{
    // The farthest corner of the drawn part from the pivot: every pixel of the needle moves by at
    // most the angle times this.
    const auto t = spriteTransform (0.0f);
    const float w = (float) spriteArea.getWidth(), h = (float) spriteArea.getHeight();
    const juce::Point<float> corners[] = { { 0.0f, 0.0f }, { w, 0.0f }, { 0.0f, h }, { w, h } };

    const auto turned = spriteTransform (90.0f);
    float radius = 0.0f;
    for (const auto& c : corners)
    {
        const auto a = c.transformedBy (t), b = c.transformedBy (turned);
        // Turning by 90 degrees moves a point by radius x sqrt(2).
        radius = juce::jmax (radius, a.getDistanceFrom (b) / std::sqrt (2.0f));
    }
    return radius;
}

std::array<juce::Rectangle<int>, ZantorVUNeedle::kStrips> ZantorVUNeedle::areasCoveredAt (float angleDeg) const
{
    std::array<juce::Rectangle<int>, kStrips> areas {};
    if (spriteArea.isEmpty())
        return areas;

    // The drawn part cut across its longer side into strips: the bounding boxes of a turned thin
    // needle's strips cover far less than the box of the whole needle.
    const auto t = spriteTransform (angleDeg);
    const float w = (float) spriteArea.getWidth(), h = (float) spriteArea.getHeight();
    const bool alongY = h >= w;
    for (int i = 0; i < kStrips; ++i)
    {
        const float from = (alongY ? h : w) * (float) i / (float) kStrips;
        const float to = (alongY ? h : w) * (float) (i + 1) / (float) kStrips;
        const auto strip = alongY ? juce::Rectangle<float> (0.0f, from, w, to - from)
                                  : juce::Rectangle<float> (from, 0.0f, to - from, h);
        areas[(std::size_t) i] = strip.transformedBy (t).getSmallestIntegerContainer().expanded (kRepaintBorder);
    }
    return areas;
}

void ZantorVUNeedle::timerCallback() { advanceTick(); }

juce::Rectangle<int> ZantorVUNeedle::drawnBoundsAt (float angleDeg) const
{
    if (! drawnSprite.isValid())
        return {};
    return drawnSprite.getBounds()
        .toFloat()
        .transformedBy (spriteTransform (angleDeg))
        .getSmallestIntegerContainer()
        .expanded (1);
}

void ZantorVUNeedle::advanceTick (std::vector<juce::Rectangle<int>>* movedAreas)
{
    float v = source ? source() : -20.0f;
    if (std::isnan (v))
        v = -20.0f; // a broken reading rests the needle instead of losing it for good
    displayedVu += (juce::jlimit (-20.0f, 3.0f, v) - displayedVu) * 0.35f;

    const float angle = angleForVu (calibration, displayedVu);
    if (getWidth() <= 0 || getHeight() <= 0)
    {
        paintedAngleDeg = angle; // nothing on screen to move
        return;
    }
    if (getWidth() != paintedWidth || getHeight() != paintedHeight)
    {
        // A new size was repainted whole: the needle takes the current angle at once.
        paintedWidth = getWidth();
        paintedHeight = getHeight();
        paintedAngleDeg = angle;
        repaint();
        return;
    }
    if (std::abs (angle - paintedAngleDeg) * 0.017453292f * tipRadius() < kMinTipTravelPx)
        return;

    if (movedAreas != nullptr)
    {
        movedAreas->push_back (drawnBoundsAt (paintedAngleDeg));
        paintedAngleDeg = angle;
        movedAreas->push_back (drawnBoundsAt (paintedAngleDeg));
        return;
    }
    for (const auto& area : areasCoveredAt (paintedAngleDeg))
        repaint (area);
    paintedAngleDeg = angle;
    for (const auto& area : areasCoveredAt (paintedAngleDeg))
        repaint (area);
}

void ZantorVUNeedle::paint (juce::Graphics& g)
{
    if (! drawnSprite.isValid())
        return;

    // The needle paints unclipped, so it is asked to paint whenever the bounding box of the
    // window's repainted areas meets its bounds, which with level LEDs moving on both sides of the
    // window is on every repaint. The turned part's bounding box holds every pixel it draws: when
    // no repainted area meets it nothing is drawn, and otherwise the sprite is turned into the
    // repainted areas inside it only, not into every repainted area of the window.
    if (! g.reduceClipRegion (drawnBoundsAt (paintedAngleDeg)))
        return;
    g.drawImageTransformed (drawnSprite, spriteTransform (paintedAngleDeg));
}
} // namespace zantor::gui
