#include "gui/ZantorVUNeedle.h"

namespace zantor::gui
{
ZantorVUNeedle::ZantorVUNeedle (const SkinElement& e, std::function<float()> src, const juce::String& skinName)
    : element (e), source (std::move (src))
{
    if (skinName.isNotEmpty())
        calibration = getVuCalibrationForSkin (skinName);
    setInterceptsMouseClicks (false, false);
    setPaintingIsUnclipped (true);
    startTimerHz (30);
}

ZantorVUNeedle::~ZantorVUNeedle()
{
    stopTimer();
}

float ZantorVUNeedle::angleForVu (const VuCalibration& c, float vu) noexcept
{
    const float u = juce::jlimit (-20.0f, 3.0f, vu);
    if (u <= 0.0f)
        return c.minAngleDeg + (u + 20.0f) * (c.zeroAngleDeg - c.minAngleDeg) / 20.0f;
    return c.zeroAngleDeg + (c.maxAngleDeg - c.zeroAngleDeg) * u / 3.0f;
}

void ZantorVUNeedle::timerCallback()
{
    float v = source ? source() : -20.0f;
    if (std::isnan (v))
        v = -20.0f; // a broken reading rests the needle instead of losing it for good
    displayedVu += (juce::jlimit (-20.0f, 3.0f, v) - displayedVu) * 0.35f;
    repaint();
}

void ZantorVUNeedle::paint (juce::Graphics& g)
{
    if (! element.image.isValid())
        return;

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

    const float angle = angleForVu (calibration, displayedVu) * 0.017453292f;
    g.drawImageTransformed (element.image,
                            juce::AffineTransform::scale (e).translated (m, m).rotated (angle, px, py));
}
} // namespace zantor::gui
