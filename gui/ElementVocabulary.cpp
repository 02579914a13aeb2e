// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/ElementVocabulary.h"

#include <algorithm>
#include <cmath>

namespace zantor::gui
{
namespace
{
// Pairs a skin element ID with the boolean parameter it toggles. The fields point to string
// literals, which lets the tables be constexpr.
struct ToggleRow
{
    const char* id;
    const char* parameter;
};

// Adds the choice index that the element selects in its parameter.
struct ChoiceRow
{
    const char* id;
    const char* parameter;
    int index;
};

// Both the "tx-" and "inputtransformer-" spellings map to one parameter. switchLedRole keeps
// "main-enable-led" out of the dimmable list.
constexpr ToggleRow toggleLeds[] = {
    { "tx-enable-led", "inputtransformer-enable" },
    { "inputtransformer-enable-led", "inputtransformer-enable" },
    { "width-enable-led", "width-enable" },
    { "main-enable-led", "main-enable" },
};

// The circuit and supply choices are drawn as LEDs and clicked as hotspots: both tables hold them.
constexpr ChoiceRow circuitAndSupplyChoices[] = {
    { "circuit-sll-button", "input-circuit-selector", 0 },  { "circuit-SLL-button", "input-circuit-selector", 0 },
    { "circuit-nevy-button", "input-circuit-selector", 1 }, { "circuit-amok-button", "input-circuit-selector", 2 },
    { "circuit-apy-button", "input-circuit-selector", 3 },  { "truerail-a-button", "input-truerail", 0 },
    { "truerail-b-button", "input-truerail", 1 },           { "truerail-c-button", "input-truerail", 2 },
};

// Used only for LEDs, never for buttons, so clicking these visuals selects nothing.
constexpr ChoiceRow oversamplingLeds[] = {
    { "oversampling-2x-visual", "output-oversampling", 0 },
    { "oversampling-4x-visual", "output-oversampling", 1 },
    { "oversampling-8x-visual", "output-oversampling", 2 },
    { "oversampling-16x-visual", "output-oversampling", 3 },
};

// main-enable has an LED row but no button row, so classifyButton does not match
// "main-enable-button".
constexpr ToggleRow toggleButtons[] = {
    { "tx-enable-button", "inputtransformer-enable" },
    { "inputtransformer-enable-button", "inputtransformer-enable" },
    { "width-enable-button", "width-enable" },
};

// Five models with indexes 0 to 4. transformerOverlayIds builds overlays only for the first four.
constexpr ChoiceRow transformerButtons[] = {
    { "tx-m1166-button", "inputtransformer-model", 0 }, { "tx-c9049-button", "inputtransformer-model", 1 },
    { "tx-k1166-button", "inputtransformer-model", 2 }, { "tx-l1544-button", "inputtransformer-model", 3 },
    { "tx-a2503-button", "inputtransformer-model", 4 },
};

// The row of the first table that holds the ID, or null.
template <size_t... Sizes>
const ChoiceRow* findChoice (const juce::String& id, const ChoiceRow (&... tables)[Sizes])
{
    // The fold searches the tables in argument order. found is set once and never replaced, so
    // when an ID repeats, the earliest table and row win.
    const ChoiceRow* found = nullptr;
    const auto search = [&] (const auto& table)
    {
        for (const auto& row : table)
            if (found == nullptr && id == row.id)
                found = &row;
    };
    (search (tables), ...);
    return found;
}

struct LadderRow
{
    const char* id;
    int position;
};

// Positions count down from 8 at 0 degrees to 0 at 180 degrees.
constexpr LadderRow ladderPositions[] = {
    { "width-0-led", 8 },      { "width-22-5-led", 7 },    { "width-45-led", 6 },
    { "width-67half-led", 5 }, { "width-90-led", 4 },      { "width-112half-led", 3 },
    { "width-135-led", 2 },    { "width-157half-led", 1 }, { "width-180-led", 0 },
};

// The knob parameters in the order they are tried.
constexpr const char* knobParameters[] = { "input-gain", "output-gain", "inputtransformer-drive", "width-width" };

// Switch LEDs always get responseMode 1. Only this helper can make a binding clickable.
LedBinding switchBinding (LedBindingType type, const juce::String& parameterId, int index, bool clickable)
{
    LedBinding b {};
    b.type = type;
    b.parameterId = parameterId;
    b.index = index;
    b.responseMode = 1;
    b.clickable = clickable;
    return b;
}

// Meter bindings get responseMode 0, are never clickable and carry no parameter.
LedBinding meterBinding (LedBindingType type)
{
    LedBinding b {};
    b.type = type;
    b.responseMode = 0;
    b.clickable = false;
    return b;
}

// An empty token fails. A token with leading zeros such as "007" passes.
bool allDigits (const juce::String& s) { return s.isNotEmpty() && s.containsOnly ("0123456789"); }
} // namespace

// Non-needle IDs return nullopt. A needle ID without an input or output prefix, such as
// "meter-needle", returns none.
std::optional<ValueSource> classifyNeedle (const juce::String& id)
{
    if (! id.contains ("meter-needle") && ! id.contains ("vuneedle-meter"))
        return std::nullopt;
    if (id.startsWith ("input-"))
        return ValueSource::inputVu;
    if (id.startsWith ("output-"))
        return ValueSource::outputVu;
    return ValueSource::none;
}

bool isCoverSprite (const juce::String& id) { return id.contains ("meter-cover"); }

// Splits the ID on '-' and takes the first token made only of digits. Tokens longer than nine
// digits saturate at INT_MAX rather than overflow getIntValue. Example: "width-22-5-led" gives 22,
// and "subcomp-3-led-L" gives 3.
std::optional<int> firstNumericToken (const juce::String& id)
{
    juce::StringArray tokens;
    tokens.addTokens (id, "-", "");
    for (const auto& t : tokens)
        if (allDigits (t))
            return t.length() > 9 ? std::numeric_limits<int>::max() : t.getIntValue();
    return std::nullopt;
}

// Only the first character counts: "A" gives 0, "C" gives 2 and "G" gives 6. Anything above 'G',
// including any lowercase letter, gives 7. An empty string or one starting below 'A' gives 0.
int groupIndexForLetters (const juce::String& letters)
{
    if (letters.isEmpty() || letters[0] < 'A')
        return 0;
    if (letters[0] <= 'G')
        return static_cast<int> (letters[0] - 'A');
    return 7;
}

namespace
{
// The LEDs that show a switch, a choice or the link group.
std::optional<LedRole> switchLedRole (const juce::String& id)
{
    LedRole role;

    for (const auto& row : toggleLeds)
        if (id == row.id)
        {
            role.binding = switchBinding (LedBindingType::ParamToggle, row.parameter, 0, true);
            // Every toggle LED except main-enable joins the dimmable list.
            role.list = id == "main-enable-led" ? LedList::none : LedList::dimmable;
            role.isWidthEnable = juce::String (row.parameter) == "width-enable";
            return role;
        }

    if (id == "meter-selector-button")
    {
        // The metering-tap LED is a clickable toggle that stays in the role's default list.
        role.binding = switchBinding (LedBindingType::ParamToggle, "output-metering-tap", 0, true);
        return role;
    }

    if (const auto* row = findChoice (id, circuitAndSupplyChoices, oversamplingLeds))
    {
        // Choice LEDs are not clickable, because classifyButton handles the circuit and supply IDs
        // as hotspots. Oversampling LEDs go in no list.
        role.binding = switchBinding (LedBindingType::ParamChoice, row->parameter, row->index, false);
        role.list = (id.startsWith ("circuit-") || id.startsWith ("truerail-")) ? LedList::dimmable : LedList::none;
        return role;
    }

    if (id.startsWith ("group-") && id.endsWith ("-visual"))
    {
        // Example: "group-C-visual" leaves "C-visual", the letters before "-visual" are "C", and
        // the index is 2.
        const auto afterPrefix = id.substring (6);
        const auto end = afterPrefix.indexOf ("-visual");
        const auto letters = afterPrefix.substring (0, end);
        role.binding = switchBinding (LedBindingType::ExternalIndex, {}, groupIndexForLetters (letters), false);
        role.binding.parameterId = {};
        role.list = LedList::group;
        return role;
    }
    return std::nullopt;
}

// The LEDs fed by a meter: level, clip, step and the width ladder.
std::optional<LedRole> meterLedRole (const juce::String& id)
{
    LedRole role;
    // Level is tested before clip, so "input-L-clip-led" becomes a level LED. Only a clip ID
    // without a channel prefix reaches the clip branch.
    const bool level = (id.startsWith ("input-L-") || id.startsWith ("input-R-") || id.startsWith ("output-L-")
                        || id.startsWith ("output-R-"))
                       && id.endsWith ("-led");
    const bool clip = id.endsWith ("clip-led");
    const bool step =
        id.startsWith ("subcomp-") && (id.endsWith ("-led-L") || id.endsWith ("-led-R")) && ! id.contains ("enable");
    // Excluding clip and enable keeps "width-clip-led" in the clip branch and "width-enable-led"
    // out of the ladder.
    const bool ladder =
        id.startsWith ("width-") && id.endsWith ("-led") && ! id.endsWith ("clip-led") && ! id.contains ("enable");

    if (level)
    {
        role.binding = meterBinding (LedBindingType::Level);
        role.list = LedList::level;
        // The final else can only mean output right, because level guarantees one of the four
        // prefixes.
        role.source = id.startsWith ("input-L-")    ? ValueSource::inputLeftPeak
                      : id.startsWith ("input-R-")  ? ValueSource::inputRightPeak
                      : id.startsWith ("output-L-") ? ValueSource::outputLeftPeak
                                                    : ValueSource::outputRightPeak;
        return role;
    }
    if (clip)
    {
        role.binding = meterBinding (LedBindingType::Clip);
        role.list = LedList::clip;
        // "input-" does not match "inputtransformer-", so the order of these tests does not
        // matter. An unknown prefix yields none.
        role.source = id.startsWith ("input-")              ? ValueSource::inputClip
                      : id.startsWith ("inputtransformer-") ? ValueSource::transformerClip
                      : id.startsWith ("width-")            ? ValueSource::widthClip
                      : id.startsWith ("output-")           ? ValueSource::outputClip
                                                            : ValueSource::none;
        return role;
    }
    if (step)
    {
        role.binding = meterBinding (LedBindingType::Step);
        // The step index comes from the first numeric token, or 0 when the ID has none.
        role.binding.stepIndex = firstNumericToken (id).value_or (0);
        role.list = LedList::step;
        return role;
    }
    if (ladder)
    {
        role.binding = meterBinding (LedBindingType::WidthLadder);
        for (const auto& row : ladderPositions)
            if (id == row.id)
                role.binding.ladderPosition = row.position;
        role.list = LedList::widthLadder;
        return role;
    }
    return std::nullopt;
}
} // namespace

std::optional<LedRole> classifyLed (const juce::String& id)
{
    // Switch and choice roles are tried before the meter patterns, so an ID matching both gets the
    // switch role.
    if (auto role = switchLedRole (id))
        return role;
    return meterLedRole (id);
}

juce::String knobParameterFor (const juce::String& id)
{
    if (! id.endsWith ("-knob"))
        return {};
    // Drops the five characters of "-knob". "tx-drive" is renamed before the check, and any key
    // outside the four knob parameters yields an empty string.
    auto key = id.dropLastCharacters (5);
    if (key == "tx-drive")
        key = "inputtransformer-drive";
    for (const auto* parameter : knobParameters)
        if (key == parameter)
            return key;
    return {};
}

const std::vector<TransformerOverlayId>& transformerOverlayIds()
{
    // The table is built once, on the first call. It has 12 entries in model-major order, with the
    // model index 0 to 3 and the state index 0 to 2; for example
    // "inputtransformer-k1166-hot-visual" carries 2 and 2.
    static const std::vector<TransformerOverlayId> ids = []
    {
        std::vector<TransformerOverlayId> out;
        const char* models[] = { "m1166", "c9049", "k1166", "l1544" };
        const char* states[] = { "cold", "warm", "hot" };
        for (int m = 0; m < 4; ++m)
            for (int s = 0; s < 3; ++s)
                out.push_back ({ juce::String ("inputtransformer-") + models[m] + "-" + states[s] + "-visual", m, s });
        return out;
    }();
    return ids;
}

std::optional<ButtonRule> classifyButton (const juce::String& id)
{
    ButtonRule rule;
    // Fixed IDs are checked first. Only unmatched IDs fall through to the toggle table and then
    // the choice tables.
    if (id == "skin-switch-button" || id == "output-handle-bonus-skin-click-area")
        rule.role = ButtonRole::skinSwitch;
    else if (id == "guide-button" || id == "output-guide-click-area")
        rule.role = ButtonRole::guide;
    else if (id == "oversampling-up-arrow" || id == "oversampling-down-arrow")
    {
        rule.role = ButtonRole::oversamplingStep;
        // An up arrow steps by +1 and a down arrow by -1.
        rule.step = id.endsWith ("-up-arrow") ? 1 : -1;
    }
    else if (id == "all-button")
        rule.role = ButtonRole::linkAll;
    else if (id == "group-button")
        rule.role = ButtonRole::groupArm;
    else if (id == "group-up-arrow" || id == "group-down-arrow")
    {
        rule.role = ButtonRole::groupStep;
        rule.step = id.endsWith ("-up-arrow") ? 1 : -1;
    }
    else if (id == "mono-visual")
        rule.role = ButtonRole::monoBanner;
    else
    {
        for (const auto& row : toggleButtons)
            if (id == row.id)
            {
                rule.role = ButtonRole::toggleParameter;
                rule.parameterId = row.parameter;
                return rule;
            }
        // Circuit and supply IDs match here as well as in classifyLed. The element is then both an
        // LED and a hotspot.
        if (const auto* row = findChoice (id, circuitAndSupplyChoices, transformerButtons))
        {
            rule.role = ButtonRole::setChoice;
            rule.parameterId = row->parameter;
            rule.index = row->index;
            return rule;
        }
        return std::nullopt;
    }
    return rule;
}

std::function<float()> makeValueSource (ValueSource source, const MeteringTaps& taps,
                                        juce::AudioProcessorValueTreeState& apvts)
{
    constexpr float floorDb = -120.0f;
    // Wraps a meter so it reads -120 dB while its enable parameter is missing or below 0.5. The
    // parameter's raw value pointer is looked up once, when the source is made.
    const auto gated = [&apvts] (const char* gateId, std::function<float()> inner) -> std::function<float()>
    {
        // A missing tap gives an empty function, so callers must test the result before calling
        // it.
        if (! inner)
            return {};
        const std::atomic<float>* gate = apvts.getRawParameterValue (gateId);
        return [gate, inner = std::move (inner)]
        {
            if (gate == nullptr || gate->load (std::memory_order_relaxed) < 0.5f)
                return floorDb;
            return inner();
        };
    };
    const auto bothChannels = [&taps] (const std::function<float (int)>& peak) -> std::function<float()>
    {
        if (! peak)
            return {};
        const auto stereo = taps.inputIsStereo;
        // Returns the louder of both channels. With no inputIsStereo hook, channel 1 is read.
        // While the input is mono, channel 0 is read twice.
        return [peak, stereo] { return std::max (peak (0), peak ((! stereo || stereo()) ? 1 : 0)); };
    };
    const auto channel = [&taps] (const std::function<float (int)>& peak, bool rightSide) -> std::function<float()>
    {
        if (! peak)
            return {};
        if (! rightSide)
            return [peak] { return peak (0); };
        const auto stereo = taps.inputIsStereo;
        // Right-side LEDs fall back to channel 0 while the input reports mono.
        return [peak, stereo] { return peak ((! stereo || stereo()) ? 1 : 0); };
    };

    switch (source)
    {
        case ValueSource::none: return {};
        // The VU taps are returned as they are, without gating or channel selection.
        case ValueSource::inputVu: return taps.inputVu;
        case ValueSource::outputVu: return taps.outputVu;
        case ValueSource::inputLeftPeak: return channel (taps.inputPeakDb, false);
        case ValueSource::inputRightPeak: return channel (taps.inputPeakDb, true);
        case ValueSource::outputLeftPeak: return channel (taps.outputPeakDb, false);
        case ValueSource::outputRightPeak: return channel (taps.outputPeakDb, true);
        case ValueSource::inputClip: return bothChannels (taps.inputPeakDb);
        case ValueSource::outputClip: return bothChannels (taps.outputPeakDb);
        case ValueSource::transformerClip: return gated ("inputtransformer-enable", taps.transformerInputPeakDb);
        case ValueSource::widthClip: return gated ("width-enable", taps.widthInputPeakDb);
    }
    // Reached only for a value outside the enumeration.
    return {};
}

void stepOversampling (juce::AudioProcessorValueTreeState& apvts, int step)
{
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (apvts.getParameter ("output-oversampling"));
    if (choice == nullptr)
        return;
    const int n = choice->choices.size();
    // With fewer than two choices there is nothing to step to. Returning here also avoids dividing
    // by n − 1 = 0 below.
    if (n < 2)
        return;
    const int current = choice->getIndex();
    // Example: with n = 4, index 3 stepped by +1 stays at 3 and nothing is sent. Index 1 stepped
    // by +1 sends 2/3.
    const int next = juce::jlimit (0, n - 1, current + step);
    if (next == current)
        return;
    // The begin and end calls bracket the change, so a host records it as one gesture.
    choice->beginChangeGesture();
    choice->setValueNotifyingHost (static_cast<float> (next) / static_cast<float> (n - 1));
    choice->endChangeGesture();
}

void stepLinkGroup (const SkinHooks& hooks, int step)
{
    if (! hooks.getGroupId || ! hooks.setGroupId)
        return;
    const int group = hooks.getGroupId();
    // The group is clamped to 0 through 7, the same range groupIndexForLetters produces. Stepping
    // past either end does nothing.
    const int next = juce::jlimit (0, 7, group + step);
    if (next != group)
        hooks.setGroupId (next);
}
} // namespace zantor::gui
