// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/ZantorKnob.h"

#include "core/Paths.h"
#include "gui/Rounding.h"

#include <cmath>

namespace zantor::gui
{
namespace
{
// Multiplies degrees into radians (pi / 180) for the sprite rotation in paint.
constexpr double kDegreesToRadians = 0.017453292;

// A knob's timer only turns a raised flag into a repaint, so 30 Hz (the window's own tick rate)
// keeps automation smooth at next to no cost.
constexpr int kRefreshHz = 30;
} // namespace

//==============================================================================
// Binds the knob's value model to its parameter, both ways.
//
// Slider to parameter: every change of the slider that the knob makes goes to the host; the
// slider's drag start and end (a ScopedDragNotification) are the parameter's gesture.
// Parameter to slider: the parameter listener may run on the audio thread, so it only raises
// `dirty`; pull() runs on the message thread and moves the slider without echoing the change
// back to the host.
class ZantorKnob::ParameterLink : private juce::AudioProcessorParameter::Listener, private juce::Slider::Listener
{
public:
    // The link needs both objects to outlive it; the knob's destructor resets it last, after
    // removing its own slider listener.
    ParameterLink (juce::RangedAudioParameter& p, juce::Slider& s) : parameter (p), slider (s)
    {
        // The slider works in plain units over the parameter's own range and snapping.
        auto range = parameter.getNormalisableRange();
        // Each lambda copies the parameter's range and overwrites its start and end with the ones
        // the slider passes, so the conversions follow the slider's bounds while keeping the
        // parameter's skew and custom mappings; `mutable` lets the copy be changed.
        juce::NormalisableRange<double> sliderRange { (double) range.start, (double) range.end,
                                                      [range] (double start, double end, double normalisedValue) mutable
                                                      {
                                                          range.start = (float) start;
                                                          range.end = (float) end;
                                                          return (double) range.convertFrom0to1 (
                                                              (float) normalisedValue);
                                                      },
                                                      [range] (double start, double end, double plainValue) mutable
                                                      {
                                                          range.start = (float) start;
                                                          range.end = (float) end;
                                                          return (double) range.convertTo0to1 ((float) plainValue);
                                                      },
                                                      [range] (double start, double end, double plainValue) mutable
                                                      {
                                                          range.start = (float) start;
                                                          range.end = (float) end;
                                                          return (double) range.snapToLegalValue ((float) plainValue);
                                                      } };
        // The interval and skew fields are copied as well, so the slider snaps and skews exactly
        // like the parameter.
        sliderRange.interval = range.interval;
        sliderRange.skew = range.skew;
        sliderRange.symmetricSkew = range.symmetricSkew;
        slider.setNormalisableRange (sliderRange);

        // The slider takes the parameter's present value before either listener is added, so this
        // first move reaches neither the host nor the link's own slider callback.
        pull();
        parameter.addListener (this);
        slider.addListener (this);
    }

    ~ParameterLink() override
    {
        slider.removeListener (this);
        parameter.removeListener (this);
    }

    // Message thread: true once after the parameter changed.
    bool takeDirty() noexcept { return dirty.exchange (false, std::memory_order_acq_rel); }

    // Message thread: moves the slider to the parameter's value (listeners hear of it).
    void pull()
    {
        // While this guard is set, sliderValueChanged returns at once, so a value that came from
        // the parameter is not sent back to the host; the synchronous notification still reaches
        // the knob, which repaints.
        const juce::ScopedValueSetter<bool> quiet (ignoreSliderChanges, true);
        slider.setValue ((double) parameter.convertFrom0to1 (parameter.getValue()), juce::sendNotificationSync);
    }

private:
    // Any thread: no lock, no allocation, nothing posted.
    void parameterValueChanged (int, float) override { dirty.store (true, std::memory_order_release); }
    // Gestures started elsewhere need no action here; only values are mirrored.
    void parameterGestureChanged (int, bool) override {}

    // Turns a slider move into the normalised value and sends it to the host only when it differs,
    // so setting the same value twice makes one host call.
    void sliderValueChanged (juce::Slider*) override
    {
        if (ignoreSliderChanges)
            return;
        const auto normalisedValue = parameter.convertTo0to1 ((float) slider.getValue());
        if (parameter.getValue() != normalisedValue)
            parameter.setValueNotifyingHost (normalisedValue);
    }

    // A ScopedDragNotification on the slider calls these two, so every bracketed edit becomes one
    // begin/end pair on the parameter.
    void sliderDragStarted (juce::Slider*) override { parameter.beginChangeGesture(); }
    void sliderDragEnded (juce::Slider*) override { parameter.endChangeGesture(); }

    juce::RangedAudioParameter& parameter;
    juce::Slider& slider;
    // Written by the parameter listener on any thread and cleared by takeDirty on the message
    // thread; many automation changes between two ticks collapse into one pull.
    std::atomic<bool> dirty { false };
    // Message-thread only; set just for the duration of pull.
    bool ignoreSliderChanges = false;
};

// Polls the link's flag at kRefreshHz until useWindowTick stops it.
class ZantorKnob::RefreshTimer : public juce::Timer
{
public:
    explicit RefreshTimer (ZantorKnob& k) : knob (k) {}
    void timerCallback() override { knob.refreshFromParameter(); }

private:
    ZantorKnob& knob;
};

//==============================================================================
ZantorKnob::ZantorKnob (juce::AudioProcessorValueTreeState& apvts, const KnobSpec& knobSpec,
                        const SkinElement& skinElement)
    : spec (knobSpec), element (skinElement)
{
    // The slider is hidden and only holds the value and its range; the knob draws the sprite and
    // turns mouse events into slider values itself.
    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    addChildComponent (slider); // the value model only; the knob draws and handles the mouse

    if (auto* parameter = apvts.getParameter (spec.paramId))
        attachment = std::make_unique<ParameterLink> (*parameter, slider);
    else
        jassertfalse; // the window builds knobs only for parameters that exist

    slider.addListener (this);

    // Only the two gain knobs have a partner; the counter-rotating link is available only when the
    // partner parameter exists in the tree.
    if (spec.paramId == "input-gain")
        partnerId = "output-gain";
    else if (spec.paramId == "output-gain")
        partnerId = "input-gain";
    if (partnerId.isNotEmpty())
        partner = apvts.getParameter (partnerId);

    // Clicks on the knob and its children are taken; hitTest decides which points count.
    setInterceptsMouseClicks (true, true);

    refreshTimer = std::make_unique<RefreshTimer> (*this);
    refreshTimer->startTimerHz (kRefreshHz);
}

ZantorKnob::~ZantorKnob()
{
    // The timer goes first, so no refresh can run while the members below are being torn down.
    refreshTimer.reset();

    // clickWatch is a weak reference, so a component already deleted reads as null here and is
    // skipped.
    if (auto* watched = clickWatch.get())
        watched->removeMouseListener (this);
    clickWatch = nullptr;

    // A partner gesture left open by a shift-drag or wheel step is closed so the host sees a
    // matching end.
    if (linking)
        endLinkGesture();

    hideTooltip();

    // An open gesture of our own parameter ends while the attachment still listens.
    dragNotification.reset();
    valueEditor.reset();
    slider.removeListener (this);
    attachment.reset();
}

void ZantorKnob::setPreviousValueHooks (GetValueHook getPrevious, SetValueHook setPrevious, GetValueHook getCommitted,
                                        SetValueHook setCommitted)
{
    getPreviousValue = std::move (getPrevious);
    setPreviousValue = std::move (setPrevious);
    getCommittedValue = std::move (getCommitted);
    setCommittedValue = std::move (setCommitted);
}

// valueToProportionOfLength is not const, hence the cast; the result is clamped to 0..1 so a value
// outside the range cannot swing the pointer beyond its end angles.
float ZantorKnob::normalised() const
{
    // The slider's own conversion is the parameter's (installed by the parameter link).
    const auto n = const_cast<juce::Slider&> (slider).valueToProportionOfLength (slider.getValue());
    return (float) juce::jlimit (0.0, 1.0, n);
}

// The two halves map linearly: with minimum -135 and maximum 135, n = 0.25 gives -135 + 0.5 * 135
// = -67.5 and n = 0.75 gives 0.5 * 135 = 67.5.
float ZantorKnob::pointerAngleDegrees() const
{
    const auto n = normalised();
    if (n <= 0.5f)
        return spec.minAngleDeg + 2.0f * n * (0.0f - spec.minAngleDeg);
    return 2.0f * (n - 0.5f) * spec.maxAngleDeg;
}

double ZantorKnob::scaleX() const noexcept
{
    // A width below -59 would make the divisor (width + 60) zero or negative; the scale then falls
    // back to 1. Example: width 100 in a 320 px knob scales by 320 / 160 = 2.
    if (element.width < -(2 * kMarginX - 1))
        return 1.0;
    return (double) getWidth() / (double) (element.width + 2 * kMarginX);
}

double ZantorKnob::scaleY() const noexcept
{
    if (element.height < -(2 * kMarginY - 1))
        return 1.0;
    return (double) getHeight() / (double) (element.height + 2 * kMarginY);
}

// The element sits inside the knob's scaled margins: with scale 2 it starts 60 px from the left
// and 16 px from the top.
juce::Rectangle<float> ZantorKnob::getElementArea() const
{
    const auto sx = scaleX(), sy = scaleY();
    return { (float) (kMarginX * sx), (float) (kMarginY * sy), (float) (element.width * sx),
             (float) (element.height * sy) };
}

double ZantorKnob::rangeStart() const { return slider.getMinimum(); }
double ZantorKnob::rangeEnd() const { return slider.getMaximum(); }
double ZantorKnob::rangeInterval() const { return slider.getInterval(); }

//==============================================================================
void ZantorKnob::recordPrevious (float fallback)
{
    const auto p = getCommittedValue ? getCommittedValue (spec.paramId) : fallback;
    if (setPreviousValue)
        setPreviousValue (spec.paramId, p);
}

void ZantorKnob::recordCommitted()
{
    if (setCommittedValue)
        setCommittedValue (spec.paramId, (float) slider.getValue());
}

// The drag notification brackets the single setValue in begin and end gesture calls, so the host
// records the jump as one edit.
void ZantorKnob::setValueInOneGesture (double v)
{
    const juce::Slider::ScopedDragNotification gesture (slider);
    slider.setValue (v, juce::sendNotificationSync);
}

// The timer object is kept, only stopped; refreshFromParameter still works when called from the
// window's tick.
void ZantorKnob::useWindowTick()
{
    if (refreshTimer != nullptr)
        refreshTimer->stopTimer();
}

void ZantorKnob::refreshFromParameter()
{
    // takeDirty clears the flag, so a tick without a parameter change does no work.
    if (attachment != nullptr && attachment->takeDirty())
        attachment->pull();
}

void ZantorKnob::sliderValueChanged (juce::Slider*)
{
    if (tooltip != nullptr)
        showOrUpdateHoverTooltip();
    repaint();
}

//==============================================================================
void ZantorKnob::paint (juce::Graphics& g)
{
    // Without a sprite nothing is drawn, though the knob still takes the mouse.
    if (! element.image.isValid())
        return;

    // The sprite is drawn at imageAngleDeg already, so it turns by the difference: pointer 45 with
    // image angle 10 rotates by 35 degrees.
    const auto r = ((double) pointerAngleDegrees() - (double) spec.imageAngleDeg) * kDegreesToRadians;
    const auto sx = scaleX(), sy = scaleY();

    // Sizes of 1 or less become 1, which keeps the divisions in the scale below away from zero.
    auto atLeastOne = [] (int v) { return v < 2 ? 1 : v; };
    const auto dw = atLeastOne (roundHalfEven (element.width * sx));
    const auto dh = atLeastOne (roundHalfEven (element.height * sy));
    const auto iw = atLeastOne (element.image.getWidth());
    const auto ih = atLeastOne (element.image.getHeight());

    const auto ox = kMarginX * sx, oy = kMarginY * sy;
    // The pivot is a fraction of the drawn size plus the margin, so the sprite turns about the
    // same spot at any scale.
    const auto px = element.pivotX * dw + ox;
    const auto py = element.pivotY * dh + oy;

    // The sprite is first scaled to its drawn size, then moved into the margin, then rotated about
    // the pivot; a different order would rotate about the wrong point.
    const auto transform = juce::AffineTransform::scale ((float) dw / (float) iw, (float) dh / (float) ih)
                               .translated ((float) ox, (float) oy)
                               .rotated ((float) r, (float) px, (float) py);
    g.drawImageTransformed (element.image, transform, false);
}

void ZantorKnob::resized() { slider.setBounds (getLocalBounds()); }

bool ZantorKnob::hitTest (int x, int y)
{
    // The open value editor stays clickable even where it overlaps the margins.
    if (valueEditor != nullptr && valueEditor->getBounds().contains (x, y))
        return true;
    // For the degenerate sizes that scaleX and scaleY treat as 1, the whole knob takes clicks.
    if (element.width < -(2 * kMarginX - 1) || element.height < -(2 * kMarginY - 1))
        return true;

    const auto sx = scaleX(), sy = scaleY();
    const auto left = kMarginX * sx, top = kMarginY * sy;
    // Otherwise only the element proper takes clicks; points in the margins pass through to
    // whatever lies behind.
    return x >= left && x < left + element.width * sx && y >= top && y < top + element.height * sy;
}

//==============================================================================
void ZantorKnob::mouseEnter (const juce::MouseEvent& e)
{
    // The knob also listens to other components while the value editor is open, so only its own
    // events count here.
    if (e.eventComponent != this)
        return;
    hovering = true;
    showOrUpdateHoverTooltip();
}

void ZantorKnob::mouseExit (const juce::MouseEvent& e)
{
    if (e.eventComponent != this)
        return;
    hovering = false;
    // During a drag the tooltip stays up even after the pointer leaves; mouseUp hides it.
    if (! dragging)
        hideTooltip();
}

// Alt-click restores and starts no drag.
void ZantorKnob::mouseDown (const juce::MouseEvent& e)
{
    if (valueEditor != nullptr)
    {
        // With the value editor open the knob also hears every mouse-down of its window: a
        // click anywhere but in the editor commits the typed value.
        auto* target = e.eventComponent;
        if (target != valueEditor.get() && ! valueEditor->isParentOf (target))
            commitValueEditor();
        return;
    }

    if (e.eventComponent != this)
        return;

    if (e.mods.isAltDown())
    {
        restoreToPreviousValue();
        return;
    }

    dragging = true;
    dragStartValue = slider.getValue();
    dragStartY = (std::int32_t) e.y;
    // The previous value is recorded only on the first drag movement, so a click without movement
    // records nothing.
    gestureRecorded = false;
    // The old notification is ended before the new one begins; assigning the new one directly
    // would open the second gesture before the first closed.
    dragNotification.reset();
    dragNotification = std::make_unique<juce::Slider::ScopedDragNotification> (slider);
    showOrUpdateHoverTooltip();
}

void ZantorKnob::beginPartnerLink (double ownValueBefore)
{
    // The partner's gesture stays open until endLinkGesture; its start value is taken once, so
    // every later delta is measured from here.
    partner->beginChangeGesture();
    linking = true;
    ownStartValue = ownValueBefore;
    partnerStartValue = (double) partner->convertFrom0to1 (partner->getValue());

    if (partnerId.isNotEmpty())
    {
        const auto p = getCommittedValue ? getCommittedValue (partnerId) : (float) partnerStartValue;
        if (setPreviousValue)
            setPreviousValue (partnerId, p);
    }
}

void ZantorKnob::mouseDrag (const juce::MouseEvent& e)
{
    if (e.eventComponent != this || ! dragging)
        return;

    const bool shift = e.mods.isShiftDown();
    const bool link = shift && partner != nullptr;
    // Each pixel moves 0.4% of the span, or 0.04% with shift on a knob without a partner. Example:
    // span 48 from -24, start 0, 10 px up gives 1.92; with interval 0.5 it snaps to -24 + 0.5 * 52
    // = 2.0.
    const double sensitivity = (shift && partner == nullptr) ? 0.0004 : 0.004;

    if (! gestureRecorded)
    {
        recordPrevious ((float) dragStartValue);
        gestureRecorded = true;
    }

    const auto start = rangeStart(), end = rangeEnd(), interval = rangeInterval();
    auto v = dragStartValue + (end - start) * sensitivity * (double) (dragStartY - e.y);
    v = juce::jlimit (start, end, v);
    if (interval > 0.0)
        v = start + interval * std::round ((v - start) / interval);

    if (partner != nullptr)
    {
        // The link opens with the value from before this move, so the first delta includes it;
        // releasing shift mid-drag ends the link but not the drag.
        if (link && ! linking)
            beginPartnerLink (slider.getValue());
        else if (! link && linking)
            endLinkGesture();
    }

    slider.setValue (v, juce::sendNotificationSync);

    // The partner moves by the opposite of the total change since the link began: own value 2 to 5
    // moves a partner from 0 to -3.
    if (linking)
        applyLinkCounterRotation (v - ownStartValue);
    repaint();
}

void ZantorKnob::mouseUp (const juce::MouseEvent& e)
{
    if (e.eventComponent != this)
        return;

    const bool was = dragging;
    dragging = false;
    // A click without movement commits nothing; endLinkGesture returns at once when no link is
    // open.
    if (was && gestureRecorded)
        recordCommitted();
    gestureRecorded = false;
    dragNotification.reset();
    endLinkGesture();
    if (was && ! hovering)
        hideTooltip();
    repaint();
}

void ZantorKnob::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (e.eventComponent != this || isWithinPresetLoadingWindow())
        return;

    if (valueEditor != nullptr)
    {
        valueEditor->selectAll();
        valueEditor->grabKeyboardFocus();
        return;
    }

    // The first click's mouseDown opened a drag gesture; it is closed here before the editor
    // opens.
    if (dragging)
    {
        dragging = false;
        dragNotification.reset();
    }
    openValueEditor();
}

void ZantorKnob::setMillisecondClock (MillisecondClock clock) { millisecondClock = std::move (clock); }

void ZantorKnob::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (e.eventComponent != this || wheel.deltaY == 0.0f)
        return;

    const auto now = millisecondClock != nullptr ? millisecondClock() : juce::Time::getMillisecondCounter();
    // Unsigned subtraction keeps the gap right across a wrap of the counter; events less than 251
    // ms apart form one burst, and only the first event of a burst records the previous value and
    // clears the remainder.
    if ((std::uint32_t) (now - lastWheelMs) < 251u)
    {
        lastWheelMs = now; // the same burst
    }
    else
    {
        wheelAccumulator = 0.0;
        lastWheelMs = now;
        recordPrevious ((float) slider.getValue());
    }

    const auto start = rangeStart(), end = rangeEnd(), interval = rangeInterval();
    const auto span = end - start;
    // Without an interval each step is 1% of the span; a zero span or step leaves nothing to move.
    const auto step = interval > 0.0 ? interval : 0.01 * span;
    if (step <= 0.0 || span <= 0.0)
        return;

    const auto m = std::abs ((double) wheel.deltaY);
    // Delta magnitude 1 gives (1.9 + 1) * 0.02 = 0.058 of the span, capped at 0.1 from about 1.38
    // upward. With span 48 and interval 0.5 that is 96 * 0.058 = 5.568 steps: 5 are taken and
    // 0.568 carries to the next event.
    auto amount = juce::jmin ((1.9 * m + 1.0) * 0.02 * m, 0.1);
    if (wheel.deltaY < 0.0f)
        amount = -amount;
    wheelAccumulator += span * amount / step;

    // trunc keeps the sign, so wheeling down works the same and fractions below one step wait for
    // the next event.
    const auto k = std::trunc (wheelAccumulator);
    if (k == 0.0)
        return;
    wheelAccumulator -= k;

    const auto before = slider.getValue();
    auto v = juce::jlimit (start, end, before + k * step);
    const bool link = e.mods.isShiftDown() && partner != nullptr;

    // One gesture per step; a step taken while the button holds a drag gesture open joins that
    // one, so the host never sees a second begin before the first end.
    std::unique_ptr<juce::Slider::ScopedDragNotification> gesture;
    if (dragNotification == nullptr)
        gesture = std::make_unique<juce::Slider::ScopedDragNotification> (slider);

    if (link)
    {
        if (! linking)
        {
            partner->beginChangeGesture();
            linking = true;
        }
        // Each wheel event links only its own step: the partner's start is re-read and the link is
        // closed again below.
        ownStartValue = before;
        partnerStartValue = (double) partner->convertFrom0to1 (partner->getValue());
    }
    // The clamped value is snapped back onto the step grid counted from the range start.
    v = start + step * std::round ((v - start) / step);
    slider.setValue (v, juce::sendNotificationSync);
    recordCommitted();
    if (link)
    {
        applyLinkCounterRotation (v - ownStartValue);
        endLinkGesture();
    }
}

//==============================================================================
void ZantorKnob::applyLinkCounterRotation (double delta)
{
    if (partner == nullptr)
        return;
    const auto& range = partner->getNormalisableRange();
    // The partner's target is clamped to its own range, so a partner at its end stops while this
    // knob keeps turning.
    const auto target = juce::jlimit ((double) range.start, (double) range.end, partnerStartValue - delta);
    partner->setValueNotifyingHost (partner->convertTo0to1 ((float) target));
}

void ZantorKnob::endLinkGesture()
{
    if (! linking || partner == nullptr)
        return;
    // The partner's final value is recorded as its committed value before its gesture ends.
    if (partnerId.isNotEmpty() && setCommittedValue)
        setCommittedValue (partnerId, partner->convertFrom0to1 (partner->getValue()));
    partner->endChangeGesture();
    linking = false;
}

void ZantorKnob::restoreToPreviousValue()
{
    const auto c = (float) slider.getValue();
    const auto k = getCommittedValue ? getCommittedValue (spec.paramId) : c;

    double target = 0.0;
    // A committed value that differs from the present one means something else moved the knob;
    // otherwise alt-click goes to the previous value, and does nothing when that equals the
    // present value within 0.0001.
    if (std::abs (k - c) > 0.0001f)
    {
        // Something else (automation, a preset) moved the value since our last edit: go back
        // to what we left it at.
        if (setPreviousValue)
            setPreviousValue (spec.paramId, k);
        target = k;
    }
    else
    {
        target = getPreviousValue ? (double) getPreviousValue (spec.paramId) : slider.getValue();
        if (std::abs (target - (double) c) <= 0.0001)
            return;
    }

    // The target is clamped to the range, applied as one gesture and then recorded as the
    // committed value.
    setValueInOneGesture (juce::jlimit (rangeStart(), rangeEnd(), target));
    recordCommitted();
}

} // namespace zantor::gui
