// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/ZantorSelector.h"

#include "gui/Rounding.h"

#include <algorithm>
#include <numeric>

namespace zantor::gui
{
// Angles are in degrees, listed by choice index. The transformer model's five detents alternate
// sides, which stepIndexAngular puts in angle order. Only this spec stops at the ends on the
// wheel.
std::vector<SelectorSpec> selectorSpecs {
    { "input-circuit-selector", "input-circuit-selector", { -50.0f, 0.0f, 50.0f }, 0.0f, false },
    { "inputtransformer-model", "tx-selector-switch", { 0.0f, 57.0f, -57.0f, 107.0f, -107.0f }, 0.0f, true },
};

// A linear search that returns the first match. The pointer stays valid only while selectorSpecs
// is not resized.
const SelectorSpec* findSelectorSpec (const juce::String& elementId)
{
    for (const auto& spec : selectorSpecs)
        if (spec.spriteKey == elementId)
            return &spec;
    return nullptr;
}

ZantorSelector::ZantorSelector (juce::AudioProcessorValueTreeState& tree, const SelectorSpec& spec,
                                const SkinElement& e)
    : apvts (tree), paramId (spec.paramId), spriteKey (spec.spriteKey), detentAnglesDeg (spec.detentAnglesDeg),
      imageAngleDeg (spec.imageAngleDeg), clampEnds (spec.clampEnds), element (e)
{
    // The selector takes clicks itself; its children get none.
    setInterceptsMouseClicks (true, false);
    setPaintingIsUnclipped (true);
    apvts.addParameterListener (paramId, this);
    startTimerHz (30); // turns heard parameter changes into repaints
}

ZantorSelector::~ZantorSelector()
{
    stopTimer();
    apvts.removeParameterListener (paramId, this);
    endDragGesture();
}

int ZantorSelector::detentCount() const noexcept
{
    // Angles past kMaxDetents are ignored: at most 8 detents count.
    return (int) std::min<std::size_t> (detentAnglesDeg.size(), (std::size_t) kMaxDetents);
}

std::vector<int> ZantorSelector::stepIndexAngular() const
{
    // The stable sort keeps equal angles in index order. For the transformer angles {0, 57, -57,
    // 107, -107} the order is {4, 2, 0, 1, 3}.
    std::vector<int> order ((std::size_t) detentCount());
    std::iota (order.begin(), order.end(), 0);
    std::stable_sort (order.begin(), order.end(),
                      [this] (int a, int b)
                      { return detentAnglesDeg[(std::size_t) a] < detentAnglesDeg[(std::size_t) b]; });
    return order;
}

int ZantorSelector::currentIndexRoundedAway() const
{
    const auto* raw = apvts.getRawParameterValue (paramId);
    const int count = detentCount();
    if (raw == nullptr || count == 0)
        return 0;
    // The raw value of a choice parameter is its index. It is rounded half away from zero and
    // clamped to the detents; a missing parameter or no detents gives 0.
    return juce::jlimit (0, count - 1, roundHalfAway ((double) raw->load()));
}

int ZantorSelector::displayedDetent() const { return currentIndexRoundedAway(); }

float ZantorSelector::displayedAngleDeg() const
{
    if (detentCount() == 0)
        return 0.0f;
    // The sprite is already drawn at imageAngleDeg, so only the difference is applied.
    return detentAnglesDeg[(std::size_t) displayedDetent()] - imageAngleDeg;
}

void ZantorSelector::step (int delta, bool clamp, bool withGesture)
{
    const int f = detentCount();
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (apvts.getParameter (paramId));
    // Stepping needs at least two detents and a choice parameter with at least two choices.
    if (f < 2 || choice == nullptr || choice->choices.size() < 2)
        return;

    const int n = choice->choices.size();
    // t is the current index's position in angle order; an index beyond the detents counts as
    // position 0.
    const int current = roundHalfEven ((double) apvts.getRawParameterValue (paramId)->load());
    const auto order = stepIndexAngular();
    const auto found = std::find (order.begin(), order.end(), current);
    const int t = found != order.end() ? (int) (found - order.begin()) : 0;

    // In 64 bits so that no delta can overflow.
    const auto wanted = (long long) t + (long long) delta;
    // Wrapping uses a non-negative modulo: with 5 detents, position 0 and delta -1 give 4.
    // Clamping gives 0 instead.
    const int position = clamp ? (int) juce::jlimit (0LL, (long long) f - 1, wanted) : (int) (((wanted % f) + f) % f);
    const int next = order[(std::size_t) position];
    if (next == current)
        return;

    // The index is normalised over the choices: 5 choices and index 3 give 0.75.
    const float v = juce::jlimit (0.0f, 1.0f, (float) next / (float) (n - 1));
    if (withGesture)
        choice->beginChangeGesture();
    choice->setValueNotifyingHost (v);
    if (withGesture)
        choice->endChangeGesture();
}

void ZantorSelector::advanceBy (int delta) { step (delta, false, true); }
void ZantorSelector::advanceByClamped (int delta) { step (delta, true, true); }
void ZantorSelector::stepNoGesture (int delta, bool clamp) { step (delta, clamp, false); }

void ZantorSelector::mouseDown (const juce::MouseEvent& e)
{
    leftHalf = e.x < getWidth() / 2;
    lastDragY = e.y;
    dragStartIndex = currentIndexRoundedAway();
    dragging = true;

    // endDragGesture closes any earlier gesture before a new one begins.
    endDragGesture(); // a press without its release (never expected) still closes its gesture
    if (auto* parameter = apvts.getParameter (paramId))
    {
        parameter->beginChangeGesture();
        gestureParameter = parameter;
    }
}

void ZantorSelector::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging)
        return;
    const int dy = e.y - lastDragY;
    // Each 50 px of vertical movement makes one step. lastDragY moves only when a step is taken,
    // so smaller movements add up.
    if (std::abs (dy) < kDragStepPixels)
        return;

    // Up on the left half or down on the right half turns the switch toward larger angles.
    const int direction = ((dy < 0 && leftHalf) || (dy >= 0 && ! leftHalf)) ? 1 : -1;
    // Dragging wraps only when the spec allows it and there are at least 4 detents, so the
    // three-detent circuit selector stops at its ends.
    stepNoGesture (direction, clampEnds || detentCount() < 4);
    lastDragY = e.y;
}

void ZantorSelector::mouseUp (const juce::MouseEvent&)
{
    dragging = false;
    if (gestureParameter == nullptr)
        return;

    const int current = currentIndexRoundedAway();
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (apvts.getParameter (paramId));
    // If the drag changed the detent, the parameter is set again to its current index's normalised
    // value while the gesture is still open.
    if (current != dragStartIndex && choice != nullptr && choice->choices.size() > 1)
    {
        const int index = roundHalfEven ((double) apvts.getRawParameterValue (paramId)->load());
        choice->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, (float) index / (float) (choice->choices.size() - 1)));
    }
    endDragGesture();
}

void ZantorSelector::endDragGesture()
{
    // The pointer is cleared before the gesture ends, so a second call does nothing.
    if (auto* p = std::exchange (gestureParameter, nullptr))
        p->endChangeGesture();
}

void ZantorSelector::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // A deltaY of 0 counts as -1.
    const int direction = wheel.deltaY > 0.0f ? 1 : -1;
    if (clampEnds)
        advanceByClamped (direction);
    else
        advanceBy (direction);
}

void ZantorSelector::parameterChanged (const juce::String&, float)
{
    // May run on the audio thread: only mark; the timer repaints.
    parameterDirty.store (true);
}

bool ZantorSelector::applyPendingParameterChange()
{
    if (! parameterDirty.exchange (false))
        return false;
    repaint();
    return true;
}

// After this, applyPendingParameterChange runs only when the window's tick calls it.
void ZantorSelector::useWindowTick() { stopTimer(); }

void ZantorSelector::timerCallback() { applyPendingParameterChange(); }

void ZantorSelector::paint (juce::Graphics& g)
{
    if (! element.image.isValid() || detentCount() == 0)
        return;

    // Degrees converted to radians.
    const float r = displayedAngleDeg() * 0.017453292f;
    const float ew = (float) element.width, eh = (float) element.height;
    const float mx = (float) marginX (element), my = (float) marginY (element);
    const float span = ew + 2.0f * mx;
    // s scales the element plus its margins to the component's width; a zero span leaves the scale
    // at 1.
    const float s = span > 0.0f ? (float) getWidth() / span : 1.0f;
    // The pivot, as a fraction of the element, is mapped into component pixels including the
    // margin.
    const float px = ew * s * element.pivotX + mx * s;
    const float py = eh * s * element.pivotY + my * s;

    // The sprite is scaled, offset by the margins, then turned about the pivot.
    const auto transform = juce::AffineTransform::scale (s).translated (mx * s, my * s).rotated (r, px, py);

    // Painting unclipped, the switch is asked to paint whenever the bounding box of the window's
    // repainted areas meets its bounds (with meters moving, on most repaints): it draws only where
    // its turned sprite lies in an area being repainted.
    const auto drawn =
        element.image.getBounds().toFloat().transformedBy (transform).getSmallestIntegerContainer().expanded (1);
    // If no part of the turned sprite falls inside the current clip, nothing is drawn.
    if (! g.reduceClipRegion (drawn))
        return;
    g.drawImageTransformed (element.image, transform);
}
} // namespace zantor::gui
