// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "gui/SkinLoader.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

// The rotary knob of the four continuous parameters and the small value tooltip it shows.
//
// A knob draws one skin sprite rotated by its parameter's value and handles the mouse itself:
// vertical drag (shift: fine drag, or on the two gain knobs a linked counter-rotation of the
// other gain), the wheel, a typed value after a double-click, and alt-click back to the value
// before the last edit. Every edit records the previous and committed value through four hooks.
//
// Threads: everything runs on the message thread except the parameter listener, which may run on
// the audio thread under host automation. That listener only raises an atomic flag; the knob's
// timer (or refreshFromParameter, called by the window's tick) takes the flag on the message
// thread, moves the value model and repaints. Nothing is posted, locked or allocated on the
// thread that changed the parameter.
namespace zantor::gui
{
// The value shown beside a knob while the pointer rests on it or drags it. It takes no clicks
// and never takes the keyboard focus; its parent is the knob's top-level component.
class ZantorValueTooltip : public juce::Component
{
public:
    ZantorValueTooltip();
    ~ZantorValueTooltip() override;

    bool hitTest (int x, int y) override; // always false
    void paint (juce::Graphics& g) override;

    juce::String text;
#if JUCE_MAJOR_VERSION >= 8
    juce::Font font { juce::FontOptions {} };
#else
    juce::Font font;
#endif
    float cornerRadius = 4.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZantorValueTooltip)
};

class ZantorKnob : public juce::Component, public juce::Slider::Listener
{
public:
    using GetValueHook = std::function<float (const juce::String& parameterID)>;
    using SetValueHook = std::function<void (const juce::String& parameterID, float value)>;

    // The knob's parameter must exist in the tree (the window builds knobs only for the four
    // continuous parameters). The partner of a gain knob is looked up here; a missing partner
    // leaves the knob without a link.
    ZantorKnob (juce::AudioProcessorValueTreeState& apvts, const KnobSpec& spec, const SkinElement& element);
    ~ZantorKnob() override;

    // The previous/committed value hooks, in the order previous get, previous set, committed get,
    // committed set. Empty ones are skipped (with the fallbacks the edits name).
    void setPreviousValueHooks (GetValueHook getPrevious, SetValueHook setPrevious, GetValueHook getCommitted,
                                SetValueHook setCommitted);

    // The value as the tooltip shows it ("3.5 dB", "120 %", "1.50 kHz", "440 Hz").
    juce::String formatValue (float value) const;

    // The value as a fraction 0..1 of the parameter's range (the parameter's own conversion).
    float normalised() const;

    // Pointer angle in degrees for the current value: the bottom of the range at the knob's
    // minimum angle, the middle at 0, the top at the maximum angle.
    float pointerAngleDegrees() const;

    void showOrUpdateHoverTooltip();
    void hideTooltip();
    void openValueEditor();
    void commitValueEditor();
    void dismissValueEditor();
    void restoreToPreviousValue();
    void applyLinkCounterRotation (double delta);
    void endLinkGesture();

    // Takes a parameter change that arrived on another thread (or any pending one) and moves the
    // knob to it. The knob's own timer calls this; the window's tick may call it too.
    void refreshFromParameter();
    // Stops the knob's own timer: the window's tick calls refreshFromParameter instead.
    void useWindowTick();

    // The clock that groups wheel events into bursts, in milliseconds (wrapping like
    // juce::Time::getMillisecondCounter, which it is unless replaced; tests step it by hand).
    using MillisecondClock = std::function<std::uint32_t()>;
    void setMillisecondClock (MillisecondClock clock);

    // Read-only views for the window and for tests.
    const KnobSpec& getSpec() const noexcept { return spec; }
    const SkinElement& getElement() const noexcept { return element; }
    const juce::String& getParameterID() const noexcept { return spec.paramId; }
    double getValue() const { return slider.getValue(); }
    juce::TextEditor* getValueEditor() const noexcept { return valueEditor.get(); }
    ZantorValueTooltip* getTooltip() const noexcept { return tooltip.get(); }
    bool isTooltipShowing() const;
    bool isDragging() const noexcept { return dragging; }
    bool isLinking() const noexcept { return linking; }

    // The element's rectangle inside the knob (the knob is the element grown by 30 canvas pixels
    // left and right and 8 above and below, scaled).
    juce::Rectangle<float> getElementArea() const;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    void sliderValueChanged (juce::Slider* s) override;

    // The pixels of the element's margins around the element proper (x and y), in canvas pixels.
    static constexpr int kMarginX = 30;
    static constexpr int kMarginY = 8;

private:
    class ParameterLink;
    class RefreshTimer;

    double scaleX() const noexcept;
    double scaleY() const noexcept;
    juce::Font makeTooltipFont() const;
    void recordPrevious (float fallback);
    void recordCommitted();
    void beginPartnerLink (double ownValueBefore);
    void closeValueEditor();
    void setValueInOneGesture (double v);
    double rangeStart() const;
    double rangeEnd() const;
    double rangeInterval() const;

    KnobSpec spec;
    SkinElement element;
    juce::Slider slider;
    std::unique_ptr<ParameterLink> attachment;
    std::unique_ptr<juce::Slider::ScopedDragNotification> dragNotification;
    bool hovering = false;
    bool dragging = false;
    double dragStartValue = 0.0;
    std::int32_t dragStartY = 0;
    std::unique_ptr<juce::TextEditor> valueEditor;
    double editorStartValue = 0.0;
    bool editorBusy = false;
    std::unique_ptr<ZantorValueTooltip> tooltip;
    juce::WeakReference<juce::Component> clickWatch;
    GetValueHook getPreviousValue;
    SetValueHook setPreviousValue;
    GetValueHook getCommittedValue;
    SetValueHook setCommittedValue;
    bool gestureRecorded = false;
    juce::String partnerId;
    double wheelAccumulator = 0.0;
    std::uint32_t lastWheelMs = 0;
    MillisecondClock millisecondClock;
    juce::RangedAudioParameter* partner = nullptr;
    bool linking = false;
    double partnerStartValue = 0.0;
    double ownStartValue = 0.0;

    std::unique_ptr<RefreshTimer> refreshTimer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZantorKnob)
};
} // namespace zantor::gui
