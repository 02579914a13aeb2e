// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "gui/ElementVocabulary.h"
#include "plugin/PluginProcessor.h"
#include "presets/ParameterTreeHolder.h"

#include <array>

namespace
{
using namespace zantor::gui;

//==============================================================================
// One table for the LED rules: rule order, and the IDs that almost match another rule.

struct LedCase
{
    // The ID handed to classifyLed.
    const char* id;
    // Whether classifyLed must return a role; when false, every later field in the row is ignored.
    bool makesLed;
    // The binding type as a plain int, compared after a cast, so the table needs no enum names: 0
    // toggle-like, 1 choice, 2 level, 3 step, 4 width ladder, 5 clip, 6 link group, going by the
    // rows below.
    int type;
    const char* parameter;
    // For choice rows, the option number; for group rows, the letter's offset from A, held at 0
    // below A and at 7 from H upward.
    int index;
    int stepIndex;
    // Rung on the width ladder: "width-180-led" is 0, "width-90-led" 4, "width-0-led" 8, and an
    // unlisted angle such as 33 also gives 0.
    int ladderPosition;
    // 1 for toggle, choice and group LEDs, 0 for level, clip, step and ladder LEDs.
    int responseMode;
    bool clickable;
    LedList list;
    ValueSource source;
};

// Short name so the last column of the table stays readable.
constexpr auto none = ValueSource::none;

// Rows are grouped so that near-miss IDs sit beside the rule they must not trigger:
// "circuit-Nevy-button" fails only on case, "input-L-12-led-x" on its suffix,
// "subcomp-enable-3-led-L" on its extra word, and "Input-L-12-led" on its capital letter.
const LedCase ledCases[] = {
    // toggles: clickable, switch response; main-enable is not dimmed
    { "tx-enable-led", true, 0, "inputtransformer-enable", 0, 0, 0, 1, true, LedList::dimmable, none },
    { "inputtransformer-enable-led", true, 0, "inputtransformer-enable", 0, 0, 0, 1, true, LedList::dimmable, none },
    { "width-enable-led", true, 0, "width-enable", 0, 0, 0, 1, true, LedList::dimmable, none },
    { "main-enable-led", true, 0, "main-enable", 0, 0, 0, 1, true, LedList::none, none },
    { "meter-selector-button", true, 0, "output-metering-tap", 0, 0, 0, 1, true, LedList::none, none },
    // choices: circuit and supply dimmed, oversampling not
    { "circuit-SLL-button", true, 1, "input-circuit-selector", 0, 0, 0, 1, false, LedList::dimmable, none },
    { "circuit-apy-button", true, 1, "input-circuit-selector", 3, 0, 0, 1, false, LedList::dimmable, none },
    { "truerail-c-button", true, 1, "input-truerail", 2, 0, 0, 1, false, LedList::dimmable, none },
    { "oversampling-16x-visual", true, 1, "output-oversampling", 3, 0, 0, 1, false, LedList::none, none },
    { "circuit-Nevy-button", false, 0, "", 0, 0, 0, 0, false, LedList::none, none },
    // link group letters: empty, below "A", A..G, H and above, lower case
    { "group-A-visual", true, 6, "", 0, 0, 0, 1, false, LedList::group, none },
    { "group-C-visual", true, 6, "", 2, 0, 0, 1, false, LedList::group, none },
    { "group-G-visual", true, 6, "", 6, 0, 0, 1, false, LedList::group, none },
    { "group-H-visual", true, 6, "", 7, 0, 0, 1, false, LedList::group, none },
    { "group-Z-visual", true, 6, "", 7, 0, 0, 1, false, LedList::group, none },
    { "group-h-visual", true, 6, "", 7, 0, 0, 1, false, LedList::group, none },
    { "group--visual", true, 6, "", 0, 0, 0, 1, false, LedList::group, none },
    { "group-3-visual", true, 6, "", 0, 0, 0, 1, false, LedList::group, none },
    // level before clip: a level-shaped ID ending in clip-led is a level LED without threshold
    { "input-L-12-led", true, 2, "", 0, 0, 0, 0, false, LedList::level, ValueSource::inputLeftPeak },
    { "input-R-0-led", true, 2, "", 0, 0, 0, 0, false, LedList::level, ValueSource::inputRightPeak },
    { "output-L-24-led", true, 2, "", 0, 0, 0, 0, false, LedList::level, ValueSource::outputLeftPeak },
    { "output-R-3-led", true, 2, "", 0, 0, 0, 0, false, LedList::level, ValueSource::outputRightPeak },
    { "input-L-clip-led", true, 2, "", 0, 0, 0, 0, false, LedList::level, ValueSource::inputLeftPeak },
    { "input-L-12-led-x", false, 0, "", 0, 0, 0, 0, false, LedList::none, none },
    // clip sources by prefix, gated ones for the transformer and width stages
    { "input-clip-led", true, 5, "", 0, 0, 0, 0, false, LedList::clip, ValueSource::inputClip },
    { "inputtransformer-clip-led", true, 5, "", 0, 0, 0, 0, false, LedList::clip, ValueSource::transformerClip },
    { "width-clip-led", true, 5, "", 0, 0, 0, 0, false, LedList::clip, ValueSource::widthClip },
    { "output-clip-led", true, 5, "", 0, 0, 0, 0, false, LedList::clip, ValueSource::outputClip },
    { "drive-clip-led", true, 5, "", 0, 0, 0, 0, false, LedList::clip, none },
    // step LEDs, with and without "enable"
    { "subcomp-3-led-L", true, 3, "", 0, 3, 0, 0, false, LedList::step, none },
    { "subcomp-x-led-R", true, 3, "", 0, 0, 0, 0, false, LedList::step, none },
    { "subcomp-enable-3-led-L", false, 0, "", 0, 0, 0, 0, false, LedList::none, none },
    // the width ladder, an unknown position, and what it must not swallow
    { "width-0-led", true, 4, "", 0, 0, 8, 0, false, LedList::widthLadder, none },
    { "width-90-led", true, 4, "", 0, 0, 4, 0, false, LedList::widthLadder, none },
    { "width-157half-led", true, 4, "", 0, 0, 1, 0, false, LedList::widthLadder, none },
    { "width-180-led", true, 4, "", 0, 0, 0, 0, false, LedList::widthLadder, none },
    { "width-33-led", true, 4, "", 0, 0, 0, 0, false, LedList::widthLadder, none },
    { "width-enabled-led", false, 0, "", 0, 0, 0, 0, false, LedList::none, none },
    // no rule
    { "faceplate", false, 0, "", 0, 0, 0, 0, false, LedList::none, none },
    { "Input-L-12-led", false, 0, "", 0, 0, 0, 0, false, LedList::none, none },
};

// Each row of ledCases goes through classifyLed in turn; SCOPED_TRACE names the failing ID, and
// the ASSERT on presence stops the test at the first row whose LED-or-not verdict is wrong, so the
// field checks never read a missing role.
TEST (ElementVocabulary, LedRulesFirstMatchWins)
{
    for (const auto& c : ledCases)
    {
        SCOPED_TRACE (c.id);
        const auto role = classifyLed (c.id);
        ASSERT_EQ (role.has_value(), c.makesLed);
        if (! role)
            continue;
        EXPECT_EQ (static_cast<int> (role->binding.type), c.type);
        EXPECT_EQ (role->binding.parameterId, juce::String (c.parameter));
        EXPECT_EQ (role->binding.index, c.index);
        EXPECT_EQ (role->binding.stepIndex, c.stepIndex);
        EXPECT_EQ (role->binding.ladderPosition, c.ladderPosition);
        // No rule in the table produces an inverted binding, so this is checked for every row
        // rather than stored per row.
        EXPECT_FALSE (role->binding.invert);
        EXPECT_EQ (role->binding.responseMode, c.responseMode);
        EXPECT_EQ (role->binding.clickable, c.clickable);
        EXPECT_EQ (role->list, c.list);
        EXPECT_EQ (role->source, c.source);
        // Only the exact ID "width-enable-led" sets this flag; "width-enabled-led" makes no LED at
        // all.
        EXPECT_EQ (role->isWidthEnable, juce::String (c.id) == "width-enable-led");
    }
}

TEST (ElementVocabulary, NeedlesCoversKnobsAndOverlays)
{
    // An ID that names a needle but no known meter, such as "aux", still yields a value,
    // ValueSource::none; a cover sprite yields no value, which tells the two cases apart.
    EXPECT_EQ (classifyNeedle ("input-vuneedle-meter"), ValueSource::inputVu);
    EXPECT_EQ (classifyNeedle ("output-meter-needle"), ValueSource::outputVu);
    EXPECT_EQ (classifyNeedle ("aux-meter-needle"), ValueSource::none);
    EXPECT_FALSE (classifyNeedle ("input-meter-cover").has_value());
    EXPECT_TRUE (isCoverSprite ("output-meter-cover"));
    EXPECT_FALSE (isCoverSprite ("output-vuneedle-meter"));

    // An empty expected string means knobParameterFor finds no parameter: a bare stage name, a
    // plural suffix and a missing "-knob" all miss, while "tx-" is accepted in place of
    // "inputtransformer-".
    const std::array<std::pair<const char*, const char*>, 8> knobs { {
        { "input-gain-knob", "input-gain" },
        { "output-gain-knob", "output-gain" },
        { "inputtransformer-drive-knob", "inputtransformer-drive" },
        { "tx-drive-knob", "inputtransformer-drive" },
        { "width-width-knob", "width-width" },
        { "width-knob", "" },
        { "input-gain-knobs", "" },
        { "tx-drive", "" },
    } };
    for (const auto& [id, parameter] : knobs)
        EXPECT_EQ (knobParameterFor (id), juce::String (parameter)) << id;

    const auto& overlays = transformerOverlayIds();
    // Twelve overlay entries, ordered from the m1166 cold image to the l1544 hot one; entry 4
    // pairs model 1 with thermal state 1, and no entry names the a2503 model.
    ASSERT_EQ (overlays.size(), 12u);
    EXPECT_EQ (overlays.front().elementId, "inputtransformer-m1166-cold-visual");
    EXPECT_EQ (overlays.back().elementId, "inputtransformer-l1544-hot-visual");
    EXPECT_EQ (overlays[4].modelIndex, 1);
    EXPECT_EQ (overlays[4].thermalState, 1);
    for (const auto& o : overlays)
        EXPECT_FALSE (o.elementId.contains ("a2503"));
}

TEST (ElementVocabulary, ButtonRules)
{
    struct Case
    {
        const char* id;
        bool makesButton;
        ButtonRole role;
        int step;
        const char* parameter;
        int index;
    };
    // When makesButton is false the role, step, parameter and index columns are placeholders and
    // are never compared.
    const Case cases[] = {
        { "skin-switch-button", true, ButtonRole::skinSwitch, 0, "", 0 },
        { "output-handle-bonus-skin-click-area", true, ButtonRole::skinSwitch, 0, "", 0 },
        { "guide-button", true, ButtonRole::guide, 0, "", 0 },
        { "output-guide-click-area", true, ButtonRole::guide, 0, "", 0 },
        { "oversampling-up-arrow", true, ButtonRole::oversamplingStep, 1, "", 0 },
        { "oversampling-down-arrow", true, ButtonRole::oversamplingStep, -1, "", 0 },
        { "all-button", true, ButtonRole::linkAll, 0, "", 0 },
        { "group-button", true, ButtonRole::groupArm, 0, "", 0 },
        { "group-up-arrow", true, ButtonRole::groupStep, 1, "", 0 },
        { "group-down-arrow", true, ButtonRole::groupStep, -1, "", 0 },
        { "mono-visual", true, ButtonRole::monoBanner, 0, "", 0 },
        { "tx-enable-button", true, ButtonRole::toggleParameter, 0, "inputtransformer-enable", 0 },
        { "width-enable-button", true, ButtonRole::toggleParameter, 0, "width-enable", 0 },
        { "circuit-nevy-button", true, ButtonRole::setChoice, 0, "input-circuit-selector", 1 },
        { "truerail-b-button", true, ButtonRole::setChoice, 0, "input-truerail", 1 },
        { "tx-a2503-button", true, ButtonRole::setChoice, 0, "inputtransformer-model", 4 },
        { "tx-l1544-button", true, ButtonRole::setChoice, 0, "inputtransformer-model", 3 },
        // drawn only: LEDs and clickable LEDs make no hotspot
        { "main-enable-led", false, ButtonRole::skinSwitch, 0, "", 0 },
        { "meter-selector-button", false, ButtonRole::skinSwitch, 0, "", 0 },
        { "oversampling-2x-visual", false, ButtonRole::skinSwitch, 0, "", 0 },
        { "tx-a2503-visual", false, ButtonRole::skinSwitch, 0, "", 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        const auto rule = classifyButton (c.id);
        ASSERT_EQ (rule.has_value(), c.makesButton);
        if (! rule)
            continue;
        EXPECT_EQ (rule->role, c.role);
        EXPECT_EQ (rule->step, c.step);
        EXPECT_EQ (rule->parameterId, juce::String (c.parameter));
        EXPECT_EQ (rule->index, c.index);
    }
}

//==============================================================================
// Value sources against stub taps.

struct StubTaps
{
    // Indexed [stage][channel], so input reads -30 left and -6 right, output -40 left and -1
    // right; the right channel is the louder in both stages.
    float peaks[2][2] = { { -30.0f, -6.0f }, { -40.0f, -1.0f } }; // [input/output][channel]
    bool stereo = true;
    float transformerPeak = -2.0f;
    float widthPeak = -2.5f;

    // The lambdas capture this, so the StubTaps must outlive the returned taps, and any later
    // change to its fields shows in the next call; outputVu is left unset on purpose.
    MeteringTaps make()
    {
        MeteringTaps t;
        t.inputVu = [] { return -7.0f; };
        // Any channel other than 0 reads the right-hand entry.
        t.inputPeakDb = [this] (int ch) { return peaks[0][ch == 0 ? 0 : 1]; };
        t.outputPeakDb = [this] (int ch) { return peaks[1][ch == 0 ? 0 : 1]; };
        t.inputIsStereo = [this] { return stereo; };
        t.transformerInputPeakDb = [this] { return transformerPeak; };
        t.widthInputPeakDb = [this] { return widthPeak; };
        return t;
    }
};

// Converts a plain value to the 0..1 range before setting it; the parameter ID must exist in the
// tree, since the pointer is used unchecked.
void setPlain (juce::AudioProcessorValueTreeState& apvts, const char* id, float value)
{
    auto* p = apvts.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

TEST (ElementVocabulary, ValueSourcesReadTheirTapsAtCallTime)
{
    zantor::ZantorProcessor processor;
    auto& apvts = processor.getValueTreeState();
    StubTaps stub;
    const auto taps = stub.make();

    // Both none and a source whose tap is unset yield an empty function, which tests false.
    EXPECT_FALSE (makeValueSource (ValueSource::none, taps, apvts));
    EXPECT_FALSE (makeValueSource (ValueSource::outputVu, taps, apvts)); // tap absent
    EXPECT_FLOAT_EQ (makeValueSource (ValueSource::inputVu, taps, apvts)(), -7.0f);

    const auto inL = makeValueSource (ValueSource::inputLeftPeak, taps, apvts);
    const auto inR = makeValueSource (ValueSource::inputRightPeak, taps, apvts);
    const auto outR = makeValueSource (ValueSource::outputRightPeak, taps, apvts);
    const auto inClip = makeValueSource (ValueSource::inputClip, taps, apvts);
    const auto outClip = makeValueSource (ValueSource::outputClip, taps, apvts);
    EXPECT_FLOAT_EQ (inL(), -30.0f);
    EXPECT_FLOAT_EQ (inR(), -6.0f);
    EXPECT_FLOAT_EQ (outR(), -1.0f);
    // Clipping on the right channel alone lights the clip LEDs.
    EXPECT_FLOAT_EQ (inClip(), -6.0f);
    EXPECT_FLOAT_EQ (outClip(), -1.0f);

    // A mono input shows its only channel on the right-hand LEDs too, read at call time.
    stub.stereo = false;
    // With the stereo flag off, the right-hand sources read channel 0, for the output stage as
    // well, so inR gives -30, outR -40, and inClip falls to -30 because both of its channels now
    // read left.
    EXPECT_FLOAT_EQ (inR(), -30.0f);
    EXPECT_FLOAT_EQ (outR(), -40.0f);
    EXPECT_FLOAT_EQ (inClip(), -30.0f);

    // Without the stereo tap the right LEDs read the right channel.
    auto noStereo = taps;
    // The copy keeps every other tap; only the stereo query is cleared, and the right peak then
    // reads channel 1 again at -6.
    noStereo.inputIsStereo = nullptr;
    EXPECT_FLOAT_EQ (makeValueSource (ValueSource::inputRightPeak, noStereo, apvts)(), -6.0f);
}

TEST (ElementVocabulary, GatedClipSourcesGiveTheFloorWhileTheirStageIsOff)
{
    zantor::ZantorProcessor processor;
    auto& apvts = processor.getValueTreeState();
    StubTaps stub;
    const auto taps = stub.make();
    const auto tx = makeValueSource (ValueSource::transformerClip, taps, apvts);
    const auto width = makeValueSource (ValueSource::widthClip, taps, apvts);

    // The true, false, true order checks that a gate which has closed opens again, not just that
    // each state works once.
    for (const bool on : { true, false, true })
    {
        SCOPED_TRACE (on);
        setPlain (apvts, "inputtransformer-enable", on ? 1.0f : 0.0f);
        setPlain (apvts, "width-enable", on ? 1.0f : 0.0f);
        // While its stage is enabled the source passes the tap through; while disabled it gives
        // the -120 floor.
        EXPECT_FLOAT_EQ (tx(), on ? -2.0f : -120.0f);
        EXPECT_FLOAT_EQ (width(), on ? -2.5f : -120.0f);
    }

    // A tree without the gate parameter: the floor for ever.
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // A tree holding only "x" has neither enable parameter, so the gated source can only ever give
    // the floor.
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "x", 1 }, "x", 0.0f, 1.0f, 0.5f));
    zantor::presets::ParameterTreeHolder bare (std::move (layout));
    EXPECT_FLOAT_EQ (makeValueSource (ValueSource::widthClip, taps, bare.getValueTreeState())(), -120.0f);
}

//==============================================================================
// The arrows: one gesture per real change, none at the ends.

struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    // Counts are kept per callback kind, so a gesture without a value change, or the reverse,
    // shows up as unequal numbers.
    int begins = 0, ends = 0, changes = 0;
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }
};

// Oversampling is a four-choice parameter whose normalized value is index / 3, so index 2 is
// stored as 0.667 and read back by multiplying by 3 and rounding.
TEST (ElementVocabulary, OversamplingArrowsStepWithinTheRange)
{
    zantor::ZantorProcessor processor;
    auto& apvts = processor.getValueTreeState();
    auto* param = apvts.getParameter ("output-oversampling");
    GestureCounter counter;
    param->addListener (&counter);

    struct Step
    {
        int startIndex, step, expectedIndex;
    };
    for (const auto& s : { Step { 0, 1, 1 }, Step { 2, 1, 3 }, Step { 3, 1, 3 }, Step { 1, -1, 0 }, Step { 0, -1, 0 } })
    {
        // Encodes start and step in one number, so a row starting at 3 with step +1 traces as 31.
        SCOPED_TRACE (s.startIndex * 10 + s.step);
        param->setValueNotifyingHost (static_cast<float> (s.startIndex) / 3.0f);
        // Reset after setting the start value, so the setValueNotifyingHost above is not counted
        // as a step.
        counter = {};
        stepOversampling (apvts, s.step);
        EXPECT_EQ (juce::roundToInt (param->getValue() * 3.0f), s.expectedIndex);
        // A step that moves the index must give exactly one begin, one end and one change; at
        // either end (3 going up, 0 going down) it must give none.
        const int gestures = s.expectedIndex == s.startIndex ? 0 : 1;
        EXPECT_EQ (counter.begins, gestures);
        EXPECT_EQ (counter.ends, gestures);
        EXPECT_EQ (counter.changes, gestures);
    }
    // The counter is destroyed before the processor that owns the parameter, so it has to be
    // detached first.
    param->removeListener (&counter);
}

// The group ID runs from 0 to 7; sets counts calls to setGroupId, so a step held at either end
// must make no call at all.
TEST (ElementVocabulary, GroupArrowsStopAtTheEnds)
{
    int group = 0;
    int sets = 0;
    SkinHooks hooks;
    hooks.getGroupId = [&] { return group; };
    hooks.setGroupId = [&] (int g)
    {
        group = g;
        ++sets;
    };

    stepLinkGroup (hooks, -1);
    EXPECT_EQ (sets, 0);
    stepLinkGroup (hooks, 1);
    EXPECT_EQ (group, 1);
    group = 7;
    stepLinkGroup (hooks, 1);
    EXPECT_EQ (group, 7);
    EXPECT_EQ (sets, 1);

    // With only the getter present, stepLinkGroup makes no change; stepping -1 from 7 would
    // otherwise have given 6.
    hooks.setGroupId = nullptr; // half the hooks: the arrows do nothing
    stepLinkGroup (hooks, -1);
    EXPECT_EQ (group, 7);
}
} // namespace
