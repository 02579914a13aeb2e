// SPDX-License-Identifier: GPL-3.0-or-later
#include "unit/gui/KnobTestSupport.h"

// Mouse edits of a knob, as a host sees them: every edit is one gesture (begin, changes, end)
// with the right plain value, and records the previous and committed values through the hooks.
namespace zantor::test::knob
{
namespace
{
const juce::String outGain = paramids::outputGain;

const auto shift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
const auto alt = juce::ModifierKeys (juce::ModifierKeys::altModifier);

//==============================================================================
struct DragCase
{
    const char* what;
    juce::String id;
    float start;
    float dy; // pixels, negative is up
    bool withShift;
    float expected;
};

void PrintTo (const DragCase& c, std::ostream* out) { *out << c.what; }

class KnobDrag : public KnobTest, public ::testing::WithParamInterface<DragCase>
{};

TEST_P (KnobDrag, OneGestureToTheSnappedClampedValue)
{
    const auto& c = GetParam();
    automate (c.id, c.start);
    makeKnob (c.id);
    const auto committedBefore = committedOf (c.id);
    host->events.clear();

    PeerMouse mouse (window);
    const auto from = centre();
    mouse.drag (from, from + juce::Point<float> (0.0f, c.dy), 8, c.withShift ? shift : juce::ModifierKeys());

    EXPECT_NEAR (plain (c.id), c.expected, 1e-4) << c.what;
    EXPECT_EQ (host->gesturePairs (c.id), 1) << c.what;
    EXPECT_TRUE (host->wellFormed (c.id)) << c.what;
    // The previous value is the committed one (the knob's own last edit), not where automation
    // had put the parameter.
    EXPECT_NEAR (previousOf (c.id), committedBefore, 1e-4) << c.what;
    EXPECT_NEAR (committedOf (c.id), c.expected, 1e-4) << c.what;
    EXPECT_FALSE (knob->isDragging());
}

INSTANTIATE_TEST_SUITE_P (
    Knob, KnobDrag,
    ::testing::Values (
        // The whole range takes 250 pixels: 125 up from the middle reaches the top.
        DragCase { "gain 125 px up from 0 dB", gain, 0.0f, -125.0f, false, 12.0f },
        // 10 px is 0.96 dB, snapped to the 0.1 dB interval.
        DragCase { "gain 10 px up snaps to the interval", gain, 0.0f, -10.0f, false, 1.0f },
        DragCase { "gain dragged far past the top is clamped", gain, 6.0f, -140.0f, false, 12.0f },
        DragCase { "drive 50 px down", drive, 120.0f, 50.0f, false, 80.0f },
        // Shift without a partner is the fine drag: a tenth of the speed.
        DragCase { "width fine drag 125 px up moves a twentieth of the range", width, 6.0f, -125.0f, true, 16.0f },
        DragCase { "width 100 px down", width, 0.0f, 100.0f, false, -80.0f }),
    [] (const auto& testInfo) { return "Case" + std::to_string (testInfo.index); });

//==============================================================================
TEST_F (KnobTest, ShiftDragOnAGainKnobCounterRotatesTheOtherGain)
{
    automate (outGain, -1.0f);
    makeKnob (gain);
    const auto outCommittedBefore = committedOf (outGain);
    host->events.clear();

    // 31 px up is 2.976 dB, snapped to +3 dB.
    PeerMouse mouse (window);
    const auto from = centre();
    mouse.drag (from, from + juce::Point<float> (0.0f, -31.0f), 8, shift);

    EXPECT_NEAR (plain (gain), 3.0f, 1e-4);
    EXPECT_NEAR (plain (outGain), -4.0f, 1e-4);
    EXPECT_EQ (host->gesturePairs (gain), 1);
    EXPECT_EQ (host->gesturePairs (outGain), 1);
    EXPECT_TRUE (host->wellFormed (gain));
    EXPECT_TRUE (host->wellFormed (outGain));
    // The partner's previous value is its committed value of the moment the link began; its
    // committed value is where the link left it.
    EXPECT_NEAR (previousOf (outGain), outCommittedBefore, 1e-4);
    EXPECT_NEAR (committedOf (outGain), -4.0f, 1e-4);
    EXPECT_FALSE (knob->isLinking());
}

TEST_F (KnobTest, ReleasingShiftMidDragEndsThePartnersGestureAndPressingItAgainStartsANewOne)
{
    makeKnob (gain);
    host->events.clear();

    PeerMouse mouse (window);
    const auto from = centre();
    mouse.move (from);
    mouse.down (from, shift);
    mouse.dragTo (from + juce::Point<float> (0.0f, -20.0f), shift); // +1.9 dB, linked
    mouse.dragTo (from + juce::Point<float> (0.0f, -30.0f));        // +2.9 dB, not linked
    EXPECT_EQ (host->count (HostEvent::end, outGain), 1);
    EXPECT_NEAR (plain (outGain), -1.9f, 1e-4);
    mouse.dragTo (from + juce::Point<float> (0.0f, -40.0f), shift); // +3.8 dB, a new link from +2.9
    mouse.up (from + juce::Point<float> (0.0f, -40.0f), shift);

    EXPECT_NEAR (plain (gain), 3.8f, 1e-4);
    EXPECT_NEAR (plain (outGain), -1.9f - 0.9f, 1e-4);
    EXPECT_EQ (host->gesturePairs (gain), 1);
    EXPECT_EQ (host->gesturePairs (outGain), 2);
    EXPECT_TRUE (host->wellFormed (gain));
    EXPECT_TRUE (host->wellFormed (outGain));
}

//==============================================================================
TEST_F (KnobTest, EachWheelStepIsOneGestureOfOneInterval)
{
    makeKnob (gain);
    host->events.clear();
    PeerMouse mouse (window);

    // Each event here starts a burst of its own (no carried fraction). A small notch moves one
    // interval; a large one several, at most a tenth of the range.
    auto newBurst = [this] { wheelClockMs += 260; };
    mouse.wheel (centre(), 0.2f);
    EXPECT_NEAR (plain (gain), 0.1f, 1e-4);
    EXPECT_EQ (host->gesturePairs (gain), 1);
    EXPECT_NEAR (committedOf (gain), 0.1f, 1e-4);
    EXPECT_NEAR (previousOf (gain), 0.0f, 1e-4);

    newBurst();
    mouse.wheel (centre(), -0.2f);
    EXPECT_NEAR (plain (gain), 0.0f, 1e-4);

    newBurst();
    mouse.wheel (centre(), 1.0f); // (1.9 + 1) x 0.02 = 0.058 of 240 steps: 13 steps
    EXPECT_NEAR (plain (gain), 1.3f, 1e-4);
    newBurst();
    // Capped at a tenth of the range: 2.4 dB, which in steps of the parameter's (single
    // precision) interval comes to just under 24, so 23 are taken and the rest is carried.
    mouse.wheel (centre(), 8.0f);
    EXPECT_NEAR (plain (gain), 3.6f, 1e-4);

    mouse.wheel (centre(), 0.0f, 5.0f); // horizontal only: ignored
    EXPECT_NEAR (plain (gain), 3.6f, 1e-4);

    EXPECT_EQ (host->gesturePairs (gain), 4);
    EXPECT_TRUE (host->wellFormed (gain));
}

TEST_F (KnobTest, WheelEventsCloseTogetherFormOneBurstThatRecordsThePreviousValueOnce)
{
    makeKnob (drive);
    PeerMouse mouse (window);

    mouse.wheel (centre(), 0.2f);
    wheelClockMs += 250; // the last moment of the same burst
    mouse.wheel (centre(), 0.2f);
    EXPECT_EQ (previousSets[drive], 1);

    wheelClockMs += 251;
    mouse.wheel (centre(), 0.2f);
    EXPECT_EQ (previousSets[drive], 2);
    EXPECT_NEAR (previousOf (drive), 122.0f, 1e-4); // the committed value when the new burst began
}

TEST_F (KnobTest, ShiftWheelOnAGainKnobGivesThePartnerOneGesturePerStep)
{
    automate (outGain, 2.0f);
    makeKnob (gain);
    host->events.clear();
    PeerMouse mouse (window);

    for (int i = 0; i < 3; ++i)
        mouse.wheel (centre(), 0.2f, 0.0f, shift);

    EXPECT_NEAR (plain (gain), 0.3f, 1e-4);
    EXPECT_NEAR (plain (outGain), 1.7f, 1e-4);
    EXPECT_EQ (host->gesturePairs (outGain), 3);
    EXPECT_TRUE (host->wellFormed (gain));
    EXPECT_TRUE (host->wellFormed (outGain));
    EXPECT_NEAR (committedOf (outGain), 1.7f, 1e-4);
}

TEST_F (KnobTest, AWheelStepDuringADragJoinsTheDragsGesture)
{
    makeKnob (gain);
    host->events.clear();
    PeerMouse mouse (window);

    mouse.move (centre());
    mouse.down (centre());
    mouse.dragTo (centre() + juce::Point<float> (0.0f, -10.0f));
    // The wheel turned with the button still held (the harness's wheel would move, and so
    // release, first).
    juce::MouseWheelDetails notch {};
    notch.deltaY = 0.2f;
    window.getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse,
                                        centre() + juce::Point<float> (0.0f, -10.0f), juce::Time::currentTimeMillis(),
                                        notch);
    ASSERT_TRUE (knob->isDragging());
    mouse.up (centre() + juce::Point<float> (0.0f, -10.0f));

    EXPECT_NEAR (plain (gain), 1.1f, 1e-4);
    EXPECT_EQ (host->gesturePairs (gain), 1);
    EXPECT_TRUE (host->wellFormed (gain));
}

//==============================================================================
TEST_F (KnobTest, DoubleClickOpensTheValueEditorAndATypedValueIsOneGesture)
{
    makeKnob (gain);
    host->events.clear();
    PeerMouse mouse (window);

    mouse.doubleClick (centre());
    auto* editor = knob->getValueEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getText(), "0.0");
    // The two presses were gestures without a change; both are closed.
    EXPECT_TRUE (host->wellFormed (gain));
    EXPECT_EQ (host->count (HostEvent::change, gain), 0);
    EXPECT_FALSE (knob->isDragging());

    const auto pairsBefore = host->gesturePairs (gain);
    editor->setText ({}, false);
    editor->insertTextAtCaret ("-7.5");
    editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    // The editor hands the return key on as a posted message.
    EXPECT_TRUE (pumpUntil ([this] { return knob->getValueEditor() == nullptr; }));
    EXPECT_NEAR (plain (gain), -7.5f, 1e-4);
    EXPECT_EQ (host->gesturePairs (gain), pairsBefore + 1);
    EXPECT_TRUE (host->wellFormed (gain));
    EXPECT_NEAR (previousOf (gain), 0.0f, 1e-4);
    EXPECT_NEAR (committedOf (gain), -7.5f, 1e-4);
}

TEST_F (KnobTest, EscapeClosesTheValueEditorWithoutAChange)
{
    makeKnob (drive);
    knob->openValueEditor();
    auto* editor = knob->getValueEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getText(), "120");
    host->events.clear();

    editor->insertTextAtCaret ("5");
    editor->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (pumpUntil ([this] { return knob->getValueEditor() == nullptr; }));
    EXPECT_NEAR (plain (drive), 120.0f, 1e-4);
    EXPECT_TRUE (host->events.empty());
}

TEST_F (KnobTest, AClickElsewhereInTheWindowCommitsAndAClickInsideTheEditorDoesNot)
{
    makeKnob (width);
    PeerMouse mouse (window);
    mouse.doubleClick (centre());
    auto* editor = knob->getValueEditor();
    ASSERT_NE (editor, nullptr);
    editor->setText ({}, false);
    editor->insertTextAtCaret ("42");

    // Inside the editor: left to the editor.
    mouse.click (editor->getScreenBounds().getCentre().toFloat() - window.getScreenPosition().toFloat());
    ASSERT_NE (knob->getValueEditor(), nullptr);
    EXPECT_NEAR (plain (width), 6.0f, 1e-4);

    host->events.clear();
    mouse.click ({ 5.0f, 5.0f }); // the window's corner, far from the knob
    EXPECT_EQ (knob->getValueEditor(), nullptr);
    EXPECT_NEAR (plain (width), 42.0f, 1e-4);
    EXPECT_EQ (host->gesturePairs (width), 1);
    EXPECT_TRUE (host->wellFormed (width));

    // The window no longer reports its clicks to the knob.
    mouse.click ({ 5.0f, 5.0f });
    EXPECT_EQ (host->gesturePairs (width), 1);
}

//==============================================================================
// Typed text: at most 16 characters of "0123456789.-", read as the leading number, clamped.
struct TypedCase
{
    const char* typed;
    juce::String id;
    float expected;
    bool changes; // records previous and committed values
    int gestures;
};

void PrintTo (const TypedCase& c, std::ostream* out) { *out << "\"" << c.typed << "\" in " << c.id; }

class KnobTyped : public KnobTest, public ::testing::WithParamInterface<TypedCase>
{};

TEST_P (KnobTyped, TypedTextIsFilteredReadAndClamped)
{
    const auto& c = GetParam();
    makeKnob (c.id);
    const auto startValue = plain (c.id);
    knob->openValueEditor();
    auto* editor = knob->getValueEditor();
    ASSERT_NE (editor, nullptr);
    host->events.clear();

    editor->setText ({}, false);
    editor->insertTextAtCaret (juce::String::fromUTF8 (c.typed)); // as typing or a paste delivers it
    EXPECT_LE (editor->getText().length(), 16) << c.typed;
    knob->commitValueEditor();

    EXPECT_EQ (knob->getValueEditor(), nullptr) << c.typed;
    EXPECT_NEAR (plain (c.id), c.expected, 1e-4) << c.typed;
    EXPECT_EQ (host->gesturePairs (c.id), c.gestures) << c.typed;
    EXPECT_TRUE (host->wellFormed (c.id)) << c.typed;
    EXPECT_EQ (previousSets[c.id], c.changes ? 1 : 0) << c.typed;
    EXPECT_EQ (committedSets[c.id], c.changes ? 1 : 0) << c.typed;
    if (! c.changes)
    {
        EXPECT_NEAR (plain (c.id), startValue, 1e-4) << c.typed;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Knob, KnobTyped,
    ::testing::Values (TypedCase { "3.5", gain, 3.5f, true, 1 },
                       TypedCase { "-7.26", gain, -7.3f, true, 1 },  // snapped to the interval
                       TypedCase { "12.5.3", gain, 12.0f, true, 1 }, // the number up to the second point, clamped
                       TypedCase { "-99999", gain, -12.0f, true, 1 },
                       TypedCase { "5-3", gain, 5.0f, true, 1 }, // the leading number
                       TypedCase { ".5", gain, 0.5f, true, 1 }, TypedCase { "-.5", gain, -0.5f, true, 1 },
                       TypedCase { " 7 dB", gain, 7.0f, true, 1 },  // blanks and letters never get in
                       TypedCase { "1e308", gain, 12.0f, true, 1 }, // no exponent: "1308", clamped
                       TypedCase { "9999999999999999999999", gain, 12.0f, true, 1 },
                       TypedCase { "00000000000000001", gain, 0.0f, false,
                                   1 },                         // cut at 16 characters: zero, the current value
                       TypedCase { "0", gain, 0.0f, false, 1 }, // the value it has: a gesture, nothing recorded
                       TypedCase { "-", gain, 0.0f, false, 0 }, TypedCase { ".", gain, 0.0f, false, 0 },
                       TypedCase { "-.", gain, 0.0f, false, 0 }, TypedCase { "", gain, 0.0f, false, 0 },
                       TypedCase { "nan", gain, 0.0f, false, 0 }, TypedCase { "inf", gain, 0.0f, false, 0 },
                       TypedCase { "-inf", gain, 0.0f, false, 0 }, // "-" alone is left
                       TypedCase { "\xe2\x88\x92"
                                   "5",
                                   gain, 5.0f, true, 1 }, // a typographic minus is dropped
                       TypedCase { "150.6", drive, 151.0f, true, 1 }, TypedCase { "-250", width, -100.0f, true, 1 },
                       TypedCase { "250", drive, 200.0f, true, 1 }),
    [] (const auto& testInfo) { return "Case" + std::to_string (testInfo.index); });

TEST_F (KnobTest, TextPutIntoTheEditorDirectlyObeysTheSameRule)
{
    makeKnob (gain);
    for (const char* text : { "1e999", "inf", "NaN", "-1e999" })
    {
        knob->openValueEditor();
        knob->getValueEditor()->setText (text, false);
        knob->commitValueEditor();
        EXPECT_TRUE (std::isfinite (plain (gain))) << text;
    }
    EXPECT_NEAR (plain (gain), -12.0f, 1e-4);
}

//==============================================================================
TEST_F (KnobTest, AltClickReturnsToTheValueBeforeTheLastEditOnce)
{
    makeKnob (gain);
    PeerMouse mouse (window);
    mouse.drag (centre(), centre() + juce::Point<float> (0.0f, -31.0f)); // 0 -> +3 dB
    ASSERT_NEAR (plain (gain), 3.0f, 1e-4);
    host->events.clear();

    mouse.click (centre(), alt);
    EXPECT_NEAR (plain (gain), 0.0f, 1e-4);
    EXPECT_EQ (host->gesturePairs (gain), 1);
    EXPECT_TRUE (host->wellFormed (gain));
    EXPECT_NEAR (committedOf (gain), 0.0f, 1e-4);

    // Nothing left to restore: no gesture at all.
    mouse.click (centre(), alt);
    EXPECT_NEAR (plain (gain), 0.0f, 1e-4);
    EXPECT_EQ (host->gesturePairs (gain), 1);
}

TEST_F (KnobTest, AltClickAfterAutomationReturnsToTheKnobsOwnLastValue)
{
    makeKnob (gain);
    PeerMouse mouse (window);
    mouse.drag (centre(), centre() + juce::Point<float> (0.0f, -31.0f)); // 0 -> +3 dB
    automate (gain, -5.0f);
    ASSERT_TRUE (waitForKnobValue (-5.0)) << knob->getValue();

    mouse.click (centre(), alt);
    EXPECT_NEAR (plain (gain), 3.0f, 1e-4);
    EXPECT_NEAR (previousOf (gain), 3.0f, 1e-4);
}

//==============================================================================
TEST_F (KnobTest, DestroyingAKnobWhilePressedEndsItsGestures)
{
    makeKnob (gain);
    host->events.clear();
    PeerMouse mouse (window);

    mouse.move (centre());
    mouse.down (centre(), shift);
    mouse.dragTo (centre() + juce::Point<float> (0.0f, -20.0f), shift);
    ASSERT_TRUE (knob->isLinking());
    ASSERT_EQ (host->count (HostEvent::end, gain), 0);

    const auto where = centre();
    knob.reset(); // the window closes, or the skin switches, with the button still down

    EXPECT_EQ (host->count (HostEvent::end, gain), 1);
    EXPECT_EQ (host->count (HostEvent::end, outGain), 1);
    EXPECT_TRUE (host->wellFormed (gain));
    EXPECT_TRUE (host->wellFormed (outGain));
    mouse.up (where);
    EXPECT_TRUE (host->wellFormed (gain));
}

TEST_F (KnobTest, DestroyingAKnobWithItsValueEditorOpenStopsWatchingTheWindow)
{
    makeKnob (gain);
    knob->openValueEditor();
    knob.reset();

    // A click in the window after the knob is gone must reach nothing of it.
    PeerMouse mouse (window);
    mouse.click ({ 5.0f, 5.0f });
    EXPECT_EQ (window.getNumChildComponents(), 0);
}
} // namespace
} // namespace zantor::test::knob

namespace zantor::test::knob
{
namespace
{
TEST_F (KnobTest, EveryEditWorksWithoutHooks)
{
    makeKnob (paramids::inputGain);
    knob->setPreviousValueHooks ({}, {}, {}, {});
    host->events.clear();
    PeerMouse mouse (window);

    mouse.drag (centre(), centre() + juce::Point<float> (0.0f, -31.0f), 8,
                juce::ModifierKeys (juce::ModifierKeys::shiftModifier));
    EXPECT_NEAR (plain (paramids::inputGain), 3.0f, 1e-4);
    EXPECT_NEAR (plain (paramids::outputGain), -3.0f, 1e-4);

    mouse.wheel (centre(), 0.2f);
    EXPECT_NEAR (plain (paramids::inputGain), 3.1f, 1e-4);

    // Without a committed value to go back to, alt-click has nothing to restore.
    mouse.click (centre(), juce::ModifierKeys (juce::ModifierKeys::altModifier));
    EXPECT_NEAR (plain (paramids::inputGain), 3.1f, 1e-4);

    knob->openValueEditor();
    knob->getValueEditor()->setText ("-2", false);
    knob->commitValueEditor();
    EXPECT_NEAR (plain (paramids::inputGain), -2.0f, 1e-4);

    EXPECT_TRUE (host->wellFormed (paramids::inputGain));
    EXPECT_TRUE (host->wellFormed (paramids::outputGain));
    EXPECT_TRUE (previousSets.empty());
    EXPECT_TRUE (committedSets.empty());
}
} // namespace
} // namespace zantor::test::knob
