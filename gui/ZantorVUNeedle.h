#pragma once

#include "gui/SkinLoader.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace zantor::gui
{
// A needle sprite turned by a VU value. Its bounds are the element grown by 80 canvas pixels on
// every side, so the turning sprite is not cut off; the scale comes from its own width.
class ZantorVUNeedle : public juce::Component,
                       public juce::Timer
{
public:
    ZantorVUNeedle (const SkinElement& element, std::function<float()> source, const juce::String& skinName);
    ~ZantorVUNeedle() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    float getDisplayedVu() const noexcept { return displayedVu; }
    const VuCalibration& getCalibration() const noexcept { return calibration; }
    const SkinElement& getElement() const noexcept { return element; }

    // The needle angle in degrees for a VU value: linear in VU dB from -20 to 0 and from 0 to +3.
    static float angleForVu (const VuCalibration& calibration, float vu) noexcept;

    // Canvas margin around the element that the needle's bounds add on every side.
    static constexpr int kCanvasMargin = 80;

private:
    SkinElement element;
    std::function<float()> source;
    float displayedVu = -20.0f;
    VuCalibration calibration;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZantorVUNeedle)
};
} // namespace zantor::gui
