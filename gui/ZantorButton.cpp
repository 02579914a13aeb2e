// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/ZantorButton.h"

#include "gui/Rounding.h"

namespace zantor::gui
{
ZantorButton::ZantorButton (juce::AudioProcessorValueTreeState& tree, const SkinElement& e, ButtonMode m,
                            juce::String id, int i)
    : apvts (&tree), element (e), mode (m), parameterId (std::move (id)), index (i)
{
    // Clicks are taken by the button itself and never passed to children, so the whole element
    // rectangle acts as one hotspot.
    setInterceptsMouseClicks (true, false);
    setPaintingIsUnclipped (true); // draws nothing: no clip region is cut down for it
}

// The callback form leaves apvts null and the parameter ID empty, so mouseDown only ever runs the
// callback.
ZantorButton::ZantorButton (const SkinElement& e, std::function<void()> cb)
    : element (e), mode (ButtonMode::callback), callback (std::move (cb))
{
    setInterceptsMouseClicks (true, false);
    setPaintingIsUnclipped (true);
}

// Ends a gesture still open when the button goes away mid-press.
ZantorButton::~ZantorButton() { pressGesture.end(); }

void ZantorButton::mouseDown (const juce::MouseEvent&)
{
    if (! isEnabled())
        return;

    if (mode == ButtonMode::callback)
    {
        // The callback may delete this button (a skin switch rebuilds the window): run a copy and
        // touch nothing afterwards.
        if (auto cb = callback)
            cb();
        return;
    }

    if (apvts == nullptr || parameterId.isEmpty())
        return;

    auto* parameter = apvts->getParameter (parameterId);
    if (parameter == nullptr)
        return;

    // -1 marks "no value": it stays so for a parameter that is not a choice, or a choice with
    // fewer than two entries, in the choice modes.
    float v = -1.0f;
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter);
    const int n = choice != nullptr ? choice->choices.size() : 0;

    switch (mode)
    {
        case ButtonMode::toggle: v = parameter->getValue() >= 0.5f ? 0.0f : 1.0f; break;
        case ButtonMode::setChoice:
            // Index i of n choices maps to i / (n - 1): with 3 choices, index 1 gives 0.5 and
            // index 2 gives 1.0; an index past the end is clamped to 1.
            if (n >= 2)
                v = juce::jlimit (0.0f, 1.0f, (float) index / (float) (n - 1));
            break;
        case ButtonMode::cycleChoice:
            if (n >= 2)
            {
                const int current = roundHalfEven ((double) choice->convertFrom0to1 (parameter->getValue()));
                // With 3 choices, current 2 gives (3 % 3) = 0, so v = 0; current 1 gives 2 / 2 =
                // 1.0.
                v = (float) (((current + 1) % n + n) % n) / (float) (n - 1);
            }
            break;
        case ButtonMode::callback:
        default: break;
    }

    if (v < 0.0f)
        return;

    // The gesture opened here is closed by mouseUp, or by the destructor when the button is
    // deleted first.
    pressGesture.press (*parameter, v);
}

void ZantorButton::mouseUp (const juce::MouseEvent&) { pressGesture.release(); }
} // namespace zantor::gui
