// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "gui/ZantorLED.h"
#include "plugin/EditorHooks.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>

// What a skin element means to the window. A skin is only named rectangles and images; these pure
// functions read an element ID and say which widget it makes, what that widget is bound to and
// where its reading comes from. The window's build steps ask them in turn (one question per build
// step), so an element can make an LED in one step and a hotspot in another.
namespace zantor::gui
{
// Where an LED or a needle reads its value at every tick.
enum class ValueSource
{
    none,
    inputVu,
    outputVu,
    inputLeftPeak,
    inputRightPeak,
    outputLeftPeak,
    outputRightPeak,
    inputClip,
    outputClip,
    transformerClip,
    widthClip
};

// The window's lists an LED is entered in besides the LED array.
enum class LedList
{
    none,
    dimmable,
    group,
    level,
    clip,
    step,
    widthLadder
};

struct LedRole
{
    LedBinding binding;
    LedList list = LedList::none;
    ValueSource source = ValueSource::none;
    bool isWidthEnable = false; // the LED of "width-enable", which the window keeps a pointer to
};

enum class ButtonRole
{
    skinSwitch,
    guide,
    oversamplingStep,
    linkAll,
    groupArm,
    groupStep,
    monoBanner,
    toggleParameter,
    setChoice
};

struct ButtonRule
{
    ButtonRole role = ButtonRole::skinSwitch;
    int step = 0;             // +1 or -1 for the oversampling and group arrows
    juce::String parameterId; // toggle and choice hotspots
    int index = 0;            // the choice a setChoice hotspot selects
};

struct TransformerOverlayId
{
    juce::String elementId;
    int modelIndex;
    int thermalState; // a TxThermalState value
};

// The needle's VU source, or none when the element is not a needle.
std::optional<ValueSource> classifyNeedle (const juce::String& id);
bool isCoverSprite (const juce::String& id);
// The first LED rule the ID matches, or nothing. The source is what the rule names; whether the
// hook behind it exists is decided when the source is made.
std::optional<LedRole> classifyLed (const juce::String& id);
// The knob parameter an element ending in "-knob" stands for, or empty.
juce::String knobParameterFor (const juce::String& id);
// The twelve overlay IDs in build order (four models, three heat states each).
const std::vector<TransformerOverlayId>& transformerOverlayIds();
std::optional<ButtonRule> classifyButton (const juce::String& id);

// The link group an ExternalIndex LED lights for, from the letter part of "group-X-visual".
int groupIndexForLetters (const juce::String& letters);
// The first "-"-separated token that is non-empty and all digits, or nothing.
std::optional<int> firstNumericToken (const juce::String& id);

// Makes the callable an LED or needle reads, from the window's copy of the metering taps. Empty when
// the tap it needs is absent. Gated clip sources read their gate parameter's raw value pointer
// (taken now) and give the floor while the gate is off or unknown. The input and output clip
// sources see both channels (the larger peak), so clipping on the right alone lights them.
std::function<float()> makeValueSource (ValueSource source, const MeteringTaps& taps,
                                        juce::AudioProcessorValueTreeState& apvts);

// The choice steps of the arrows: nothing changes and no gesture opens at either end.
void stepOversampling (juce::AudioProcessorValueTreeState& apvts, int step);
void stepLinkGroup (const SkinHooks& hooks, int step);
} // namespace zantor::gui
