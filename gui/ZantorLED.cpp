// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/ZantorLED.h"

#include "gui/Rounding.h"

#include <cmath>
#include <limits>

namespace zantor::gui
{
namespace
{
// Normalised value a click sets, or a negative number when the click does nothing.
float clickValueFor (const LedBinding& binding, juce::AudioProcessorParameter& parameter)
{
    switch (binding.type)
    {
        case LedBindingType::ParamToggle: return parameter.getValue() >= 0.5f ? 0.0f : 1.0f;

        case LedBindingType::ParamChoice:
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter);
            if (choice == nullptr || choice->choices.size() < 2)
                return -1.0f;
            // An index outside the choices sets the nearest end.
            return juce::jlimit (0.0f, 1.0f, (float) binding.index / (float) (choice->choices.size() - 1));
        }

        case LedBindingType::Level:
        case LedBindingType::Step:
        case LedBindingType::WidthLadder:
        case LedBindingType::Clip:
        case LedBindingType::ExternalIndex:
        default: return -1.0f;
    }
}
} // namespace

float ZantorLED::parseThresholdDb (const juce::String& elementId)
{
    juce::StringArray tokens;
    tokens.addTokens (elementId, "-", {});
    for (const auto& token : tokens)
        if (token.isNotEmpty() && token.containsOnly ("0123456789"))
            return -(float) token.getLargeIntValue();
    return std::numeric_limits<float>::quiet_NaN();
}

ZantorLED::ZantorLED (juce::AudioProcessorValueTreeState& tree, const SkinElement& e, LedBinding b)
    : apvts (tree), element (e), binding (std::move (b)), thresholdDb (parseThresholdDb (element.id)),
      sprite (element.image)
{
    if (binding.parameterId.isNotEmpty())
        apvts.addParameterListener (binding.parameterId, this);

    // A meter LED starts from silence: from a reading of 0 dBFS every level and clip LED of a new
    // window would light fully and take a second to fade out.
    if (binding.type == LedBindingType::Level || binding.type == LedBindingType::Clip)
        externalValue = -120.0f;

    recomputeTarget();
    brightness = target;
    startTimerHz (60);
    setInterceptsMouseClicks (binding.clickable, false);
    // The sprite fills the bounds and draws nothing outside them: the window then skips cutting its
    // clip region down to every LED on every repaint.
    setPaintingIsUnclipped (true);
}

ZantorLED::~ZantorLED()
{
    stopTimer();
    if (binding.parameterId.isNotEmpty())
        apvts.removeParameterListener (binding.parameterId, this);
    pressGesture.end();
}

void ZantorLED::recomputeTarget()
{
    float t = target;
    const float v = externalValue;

    switch (binding.type)
    {
        case LedBindingType::ParamToggle:
            if (auto* raw = apvts.getRawParameterValue (binding.parameterId))
                t = ((raw->load() >= 0.5f) != binding.invert) ? 1.0f : 0.0f;
            break;

        case LedBindingType::ParamChoice:
            if (auto* raw = apvts.getRawParameterValue (binding.parameterId))
                t = ((int) std::trunc (raw->load()) == binding.index) ? 1.0f : 0.0f;
            break;

        case LedBindingType::Level:
            // Starts to glow 3 dB below the threshold, fully lit at it.
            t = std::isnan (thresholdDb) ? 0.0f : juce::jlimit (0.0f, 1.0f, (v - thresholdDb + 3.0f) / 3.0f);
            break;

        case LedBindingType::Step:
        {
            const float n = (float) binding.stepIndex;
            if (v <= n - 1.0f)
                t = 0.0f;
            else if (v >= n)
                t = 1.0f;
            else
                t = v - (n - 1.0f);
            break;
        }

        case LedBindingType::WidthLadder:
        {
            if (v < -1.0f)
            {
                t = 0.0f;
            }
            else
            {
                const float d = std::abs ((v + 1.0f) * 4.0f - (float) binding.ladderPosition);
                t = d >= 1.5f ? 0.0f : juce::jlimit (0.0f, 1.0f, 1.5f - d);
            }
            break;
        }

        case LedBindingType::Clip:
            if (v >= -3.0f)
                t = 1.0f;
            else if (v < -5.0f)
                t = 0.0f;
            else
                t = (v + 5.0f) * 0.5f;
            break;

        case LedBindingType::ExternalIndex:
            t = (std::isfinite (v) && roundHalfAway (v) == binding.index) ? 1.0f : 0.0f;
            break;

        default: break;
    }

    // A value that is not a number (a broken meter reading) shows as dark rather than poisoning
    // the fade for good.
    if (std::isnan (t))
        t = 0.0f;

    if (bypassDimmed)
    {
        if (binding.type == LedBindingType::ParamToggle)
            t = 0.2f;
        else if (binding.type == LedBindingType::ParamChoice)
            t = 0.0f;
    }

    if (forcedOff)
        t = 0.0f;

    target = t;
}

void ZantorLED::setExternalValue (float value)
{
    externalValue = value;
    recomputeTarget();
}

void ZantorLED::setBypassDimmed (bool dimmed)
{
    if (dimmed == bypassDimmed)
        return;
    bypassDimmed = dimmed;
    recomputeTarget();
}

void ZantorLED::setForcedOff (bool off)
{
    if (off == forcedOff)
        return;
    forcedOff = off;
    recomputeTarget();
}

bool ZantorLED::applyPendingParameterChange()
{
    if (! parameterDirty.exchange (false))
        return false;
    recomputeTarget();
    return true;
}

void ZantorLED::parameterChanged (const juce::String&, float)
{
    // May run on the audio thread: only mark; the timer does the work.
    parameterDirty.store (true);
}

void ZantorLED::timerCallback()
{
    if (advanceFrame())
        repaint();
}

bool ZantorLED::advanceFrame()
{
    applyPendingParameterChange();

    // Switches light and go dark quickly; meters rise quickly and fall slowly.
    const bool isSwitch = binding.responseMode == 1;
    const float rate = target > brightness ? (isSwitch ? 0.55f : 0.22f) : (isSwitch ? 0.45f : 0.08f);
    return fadeTowards (brightness, target, rate);
}

void ZantorLED::paint (juce::Graphics& g)
{
    sprite.drawAtVisibleAlpha (g, getLocalBounds(), brightness, windowPixelsOf (*this));
}

void ZantorLED::mouseDown (const juce::MouseEvent&)
{
    if (! isEnabled() || ! binding.clickable || binding.parameterId.isEmpty())
        return;

    auto* parameter = apvts.getParameter (binding.parameterId);
    if (parameter == nullptr)
        return;

    const float v = clickValueFor (binding, *parameter);
    if (v < 0.0f)
        return;

    pressGesture.press (*parameter, v);
}

void ZantorLED::mouseUp (const juce::MouseEvent&) { pressGesture.release(); }
} // namespace zantor::gui
