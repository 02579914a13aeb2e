// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "gui/SkinLoader.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <vector>

namespace zantor::gui
{
// A needle sprite turned by a VU value. Its bounds are the element grown by 80 canvas pixels on
// every side, so the turning sprite is not cut off; the scale comes from its own width.
//
// A needle moves on most ticks, so it keeps its repaints small: it draws only the part of the
// sprite that holds any pixels (a needle sprite is mostly transparent), repaints only the few
// strips that the needle covered and now covers rather than its whole bounds, and repaints only
// when the tip has moved by a visible amount. Paint draws the needle at the angle of the last
// repaint, so a repaint of its neighbours never shows it somewhere its own repaints did not
// cover.
//
// The needle follows its source on its own 30 Hz timer; the window stops it and moves its needles
// from its own 30 Hz tick instead (advanceTick).
class ZantorVUNeedle : public juce::Component, public juce::Timer
{
public:
    ZantorVUNeedle (const SkinElement& element, std::function<float()> source, const juce::String& skinName);
    ~ZantorVUNeedle() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;
    // One step of the ballistics towards the source's reading, and the repaints it needs: what
    // the timer does. Given a list, a move adds to it the bounding boxes (own coordinates) of the
    // needle where it was and where it goes instead of repainting its strips, so that a window can
    // join them with its other repaints.
    void advanceTick (std::vector<juce::Rectangle<int>>* movedAreas = nullptr);
    // The bounding box (own coordinates) of every pixel the needle draws at an angle.
    juce::Rectangle<int> drawnBoundsAt (float angleDeg) const;

    float getDisplayedVu() const noexcept { return displayedVu; }
    // The angle (degrees) at which the needle is drawn: the one of its last repaint.
    float getPaintedAngle() const noexcept { return paintedAngleDeg; }
    // The part of the sprite that holds pixels, with a transparent border; in sprite pixels.
    juce::Rectangle<int> getDrawnSpriteArea() const noexcept { return spriteArea; }
    // The areas (own coordinates) that the needle covers when drawn at an angle.
    static constexpr int kStrips = 4;
    std::array<juce::Rectangle<int>, kStrips> areasCoveredAt (float angleDeg) const;
    const VuCalibration& getCalibration() const noexcept { return calibration; }
    const SkinElement& getElement() const noexcept { return element; }

    // The needle angle in degrees for a VU value: linear in VU dB from -20 to 0 and from 0 to +3.
    static float angleForVu (const VuCalibration& calibration, float vu) noexcept;

    // Canvas margin around the element that the needle's bounds add on every side.
    static constexpr int kCanvasMargin = 80;

    // A move of the tip shorter than this (window pixels) is not repainted: it would change no
    // pixel a user can tell apart.
    static constexpr float kMinTipTravelPx = 0.2f;

private:
    juce::AffineTransform spriteTransform (float angleDeg) const;
    float tipRadius() const;

    SkinElement element;
    std::function<float()> source;
    float displayedVu = -20.0f;
    VuCalibration calibration;
    juce::Rectangle<int> spriteArea;
    juce::Image drawnSprite;
    float paintedAngleDeg = 0.0f;
    int paintedWidth = 0, paintedHeight = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZantorVUNeedle)
};
} // namespace zantor::gui
