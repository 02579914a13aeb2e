/*
 * Defines lightweight components with the constructor signatures the window calls. Each
 * constructor copies the skin element, plus any spec, binding, mode, hooks or callback it is
 * given, and drops the value tree state and the remaining arguments. Led only records the flags
 * set on it. Button is the only one that reacts to input, and only in callback mode.
 * findSelectorSpec maps a sprite key to the parameter that a Selector is built with.
 */
#pragma once

#include "gui/SkinLoader.h"
#include "plugin/EditorHooks.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

// Placeholders for the window's widgets, preset bar and guide window while those are built
// elsewhere: each takes the real one's constructor and the calls the window makes, keeps what it
// is told, and paints nothing. The aliases at the end are what the window uses; each is pointed at
// the real class as it arrives.
namespace zantor::gui::standin
{
// The enumerators carry explicit numbers, so reordering them does not change their values.
enum class LedBindingType : std::int32_t
{
    ParamToggle = 0, ParamChoice = 1, Level = 2, Step = 3, WidthLadder = 4, Clip = 5, ExternalIndex = 6
};

// The classifiers set index for choice and group LEDs, stepIndex for step LEDs and ladderPosition
// for width-ladder LEDs. The remaining fields keep their defaults.
struct LedBinding
{
    LedBindingType type = LedBindingType::ParamToggle;
    juce::String parameterId;
    std::int32_t index = 0, stepIndex = 0, ladderPosition = 0;
    bool invert = false;
    // switchBinding sets responseMode to 1 and meterBinding sets it to 0.
    std::int32_t responseMode = 0;
    bool clickable = false;
};

enum class TxThermalState : std::int32_t { cold = 0, warm = 1, hot = 2 };
enum class ButtonMode : std::int32_t { toggle = 0, setChoice = 1, callback = 2 };

struct SelectorSpec
{
    juce::String paramId, spriteKey;
};

// The search compares spriteKey, not paramId. "tx-selector-switch" finds the spec for
// "inputtransformer-model", while "inputtransformer-model" itself finds nothing. The returned
// pointer refers to a function-static array, so it stays valid for the whole run.
inline const SelectorSpec* findSelectorSpec (const juce::String& elementId)
{
    static const SelectorSpec specs[] = { { "input-circuit-selector", "input-circuit-selector" },
                                          { "inputtransformer-model", "tx-selector-switch" } };
    for (const auto& s : specs)
        if (s.spriteKey == elementId)
            return &s;
    return nullptr;
}

class Knob : public juce::Component
{
public:
    Knob (juce::AudioProcessorValueTreeState&, const KnobSpec& s, const SkinElement& e) : spec (s), element (e) {}
    // The four hook functions are accepted and discarded.
    void setPreviousValueHooks (std::function<float (const juce::String&)>, std::function<void (const juce::String&, float)>,
                                std::function<float (const juce::String&)>, std::function<void (const juce::String&, float)>) {}
    KnobSpec spec;
    SkinElement element;
};

class Led : public juce::Component
{
public:
    Led (juce::AudioProcessorValueTreeState&, const SkinElement& e, LedBinding b) : element (e), binding (b)
    {
        // A clickable binding lets the LED itself take clicks. Its children never do.
        setInterceptsMouseClicks (binding.clickable, false);
    }
    // These setters only store their values and trigger no repaint.
    void setExternalValue (float v) { externalValue = v; }
    void setBypassDimmed (bool d) { bypassDimmed = d; }
    void setForcedOff (bool o) { forcedOff = o; }

    float getExternalValue() const noexcept { return externalValue; }
    bool isBypassDimmed() const noexcept { return bypassDimmed; }
    bool isForcedOff() const noexcept { return forcedOff; }

    SkinElement element;
    LedBinding binding;

private:
    float externalValue = 0.0f;
    bool bypassDimmed = false, forcedOff = false;
};

class VUNeedle : public juce::Component
{
public:
    // The third argument is ignored. source is kept but not called here.
    VUNeedle (const SkinElement& e, std::function<float()> s, const juce::String&) : element (e), source (std::move (s))
    {
        setInterceptsMouseClicks (false, false);
    }
    SkinElement element;
    std::function<float()> source;
};

class TransformerVisual : public juce::Component
{
public:
    // Only the element is kept. Both strings, the integer and the thermal state are dropped.
    TransformerVisual (juce::AudioProcessorValueTreeState&, const SkinElement& e, juce::String, juce::String, int, TxThermalState)
        : element (e)
    {
        setInterceptsMouseClicks (false, false);
    }
    SkinElement element;
};

// Calls its callback on a click released inside it; the callback is copied first, because it may
// delete this button.
class Button : public juce::Component
{
public:
    // A button built from a parameter has mode toggle or setChoice, so mouseUp never acts for it.
    Button (juce::AudioProcessorValueTreeState&, const SkinElement& e, ButtonMode m, juce::String, int) : element (e), mode (m) {}
    Button (const SkinElement& e, std::function<void()> cb) : element (e), mode (ButtonMode::callback), callback (std::move (cb)) {}

    void mouseUp (const juce::MouseEvent& event) override
    {
        // A release outside the bounds does nothing, so dragging off the button before letting go
        // cancels the click.
        if (mode != ButtonMode::callback || ! getLocalBounds().contains (event.getPosition()))
            return;
        auto action = callback;
        if (action)
            action();
    }

    SkinElement element;
    ButtonMode mode;
    std::function<void()> callback;
};

class Selector : public juce::Component
{
public:
    Selector (juce::AudioProcessorValueTreeState&, const SelectorSpec& s, const SkinElement& e) : spec (s), element (e) {}
    SelectorSpec spec;
    SkinElement element;
};

class PresetBar : public juce::Component
{
public:
    // barScale stays at 1 until setBarScale is called.
    PresetBar (juce::AudioProcessorValueTreeState&, PresetBarHooks h) : hooks (std::move (h)) {}
    void setBarScale (float s) { barScale = s; }
    PresetBarHooks hooks;
    float barScale = 1.0f;
};

class GuidePopup : public juce::Component
{
public:
    // The popup starts hidden. Each toggleVisibility call flips it.
    GuidePopup() { setVisible (false); }
    void toggleVisibility() { setVisible (! isVisible()); }
};
} // namespace zantor::gui::standin

namespace zantor::gui::parts
{
using LedBinding = standin::LedBinding;
using LedBindingType = standin::LedBindingType;
using TxThermalState = standin::TxThermalState;
using ButtonMode = standin::ButtonMode;
using SelectorSpec = standin::SelectorSpec;
using standin::findSelectorSpec;

using Knob = standin::Knob;
using Led = standin::Led;
using VUNeedle = standin::VUNeedle;
using TransformerVisual = standin::TransformerVisual;
using Button = standin::Button;
using Selector = standin::Selector;
using PresetBar = standin::PresetBar;
using GuidePopup = standin::GuidePopup;
} // namespace zantor::gui::parts
