// SPDX-License-Identifier: GPL-3.0-or-later
#include "unit/gui/KnobTestSupport.h"

#include "support/AudioThreadGuard.h"

#include <thread>

// What a knob shows: the value text, the pointer's angle and pixels, and the value tooltip with
// its show and hide rules; and how host automation reaches the picture.
namespace zantor::test::knob
{
namespace
{
//==============================================================================
struct FormatCase
{
    int decimals;
    const char* suffix;
    bool frequency;
    float value;
    const char* expected;
};

TEST_F (KnobTest, ValueTextFormats)
{
    const FormatCase cases[] = {
        { 1, " dB", false, -12.0f, "-12.0 dB" },
        { 1, " dB", false, 0.0f, "0.0 dB" },
        { 1, " dB", false, 3.26f, "3.3 dB" },
        { 2, " dB", false, 0.126f, "0.13 dB" },
        // No decimals: the general notation of a standard stream, at most six significant digits.
        { 0, " %", false, 120.0f, "120 %" },
        { 0, " %", false, -100.0f, "-100 %" },
        { 0, " %", false, 6.5f, "6.5 %" },
        { 0, " %", false, 1234567.0f, "1.23457e+06 %" },
        { 0, "", false, 42.0f, "42" },
        // Frequencies: Hz below 1000 as the nearest integer (halves to even), kHz from 1000.
        { 0, " %", true, 440.4f, "440 Hz" },
        { 0, " %", true, 2.5f, "2 Hz" },
        { 0, " %", true, 3.5f, "4 Hz" },
        { 0, " %", true, 999.4f, "999 Hz" },
        { 0, " %", true, 1000.0f, "1.00 kHz" },
        { 3, " %", true, 15500.0f, "15.50 kHz" },
    };
    for (const auto& c : cases)
    {
        gui::KnobSpec spec = *gui::findKnobSpec (gain);
        spec.decimals = c.decimals;
        spec.unitSuffix = c.suffix;
        spec.frequencyDisplay = c.frequency;
        makeKnob (gain, { 100, 100, 100, 100 }, {}, &spec);
        EXPECT_EQ (knob->formatValue (c.value), juce::String (c.expected))
            << c.value << " with " << c.decimals << " decimals" << (c.frequency ? " as a frequency" : "");
    }
}

//==============================================================================
struct AngleCase
{
    juce::String id;
    float minAngle, maxAngle;
    float plain;
    float expectedDegrees;
};

TEST_F (KnobTest, PointerAngleHasTheMiddleOfTheRangeAtZero)
{
    const AngleCase cases[] = {
        { gain, -120.0f, 120.0f, -12.0f, -120.0f },
        { gain, -120.0f, 120.0f, 0.0f, 0.0f },
        { gain, -120.0f, 120.0f, 12.0f, 120.0f },
        { width, -120.0f, 120.0f, 0.0f, 0.0f },   // 0 % is the middle of -100..100
        { drive, -120.0f, 120.0f, 100.0f, 0.0f }, // 100 % is the middle of 0..200
        { gain, -150.0f, 90.0f, -6.0f, -75.0f },  // a quarter of the range
        { gain, -150.0f, 90.0f, 6.0f, 45.0f },    // three quarters
        { gain, -150.0f, 90.0f, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        gui::KnobSpec spec = *gui::findKnobSpec (c.id);
        spec.minAngleDeg = c.minAngle;
        spec.maxAngleDeg = c.maxAngle;
        automate (c.id, c.plain);
        makeKnob (c.id, { 100, 100, 100, 100 }, {}, &spec);
        EXPECT_NEAR (knob->pointerAngleDegrees(), c.expectedDegrees, 1e-3) << c.id << " at " << c.plain;
    }
}

//==============================================================================
// The pointer bar of the fixture sprite, probed at its middle: straight up at angle 0, and where
// a rotation about the element's centre takes it.
juce::Point<int> pointerProbe (const gui::ZantorKnob& k, float degrees)
{
    const auto area = k.getElementArea();
    const auto radius = area.getHeight() * 0.25f; // the bar spans 4 % to 44 % of the height
    const auto rad = juce::degreesToRadians (degrees);
    return (area.getCentre() + juce::Point<float> (radius * std::sin (rad), -radius * std::cos (rad))).roundToInt();
}

bool isPointerColour (juce::Colour c) { return c.getAlpha() > 200 && c.getRed() > 150 && c.getGreen() < 80; }

void saveSnapshot (const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("knob-snapshots");
    folder.createDirectory();
    const auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

TEST_F (KnobTest, PointerPixelsFollowHostAutomation)
{
    const auto red = juce::Colour (0xffd02020);
    makeKnob (gain, { 100, 100, 100, 100 }, pointerSprite (100, red));

    auto picture = snapshot (*knob);
    saveSnapshot (picture, "gain-0dB");
    EXPECT_TRUE (isPointerColour (picture.getPixelAt (pointerProbe (*knob, 0.0f).x, pointerProbe (*knob, 0.0f).y)));
    EXPECT_FALSE (
        isPointerColour (picture.getPixelAt (pointerProbe (*knob, 120.0f).x, pointerProbe (*knob, 120.0f).y)));

    // Automation from another thread, as a host delivers it during playback.
    std::thread automation ([this] { automate (gain, 12.0f); });
    automation.join();
    EXPECT_TRUE (waitForKnobValue (12.0)) << knob->getValue();

    picture = snapshot (*knob);
    saveSnapshot (picture, "gain-12dB");
    EXPECT_FALSE (isPointerColour (picture.getPixelAt (pointerProbe (*knob, 0.0f).x, pointerProbe (*knob, 0.0f).y)));
    EXPECT_TRUE (isPointerColour (picture.getPixelAt (pointerProbe (*knob, 120.0f).x, pointerProbe (*knob, 120.0f).y)));

    std::thread down ([this] { automate (gain, -12.0f); });
    down.join();
    EXPECT_TRUE (waitForKnobValue (-12.0)) << knob->getValue();
    picture = snapshot (*knob);
    saveSnapshot (picture, "gain-minus12dB");
    EXPECT_TRUE (
        isPointerColour (picture.getPixelAt (pointerProbe (*knob, -120.0f).x, pointerProbe (*knob, -120.0f).y)));

    // The margins around the element stay empty.
    EXPECT_TRUE (picture.getPixelAt (5, knob->getHeight() / 2).isTransparent());
}

TEST_F (KnobTest, AnInvalidSpriteDrawsNothingButTheKnobStillTurns)
{
    makeKnob (gain);
    const auto picture = snapshot (*knob);
    bool anything = false;
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
            anything = anything || ! picture.getPixelAt (x, y).isTransparent();
    EXPECT_FALSE (anything);

    PeerMouse mouse (window);
    mouse.drag (centre(), centre() + juce::Point<float> (0.0f, -50.0f));
    EXPECT_NEAR (plain (gain), 4.8f, 1e-4);
}

TEST_F (KnobTest, OnlyTheElementTakesClicksNotTheMargins)
{
    makeKnob (gain);
    PeerMouse mouse (window);
    // In the left margin: the knob's bounds, but not its element.
    const juce::Point<float> margin (knob->getX() + 10.0f, centre().y);
    mouse.drag (margin, margin + juce::Point<float> (0.0f, -50.0f));
    EXPECT_NEAR (plain (gain), 0.0f, 1e-4);
    EXPECT_TRUE (host->events.empty());
}

//==============================================================================
TEST_F (KnobTest, AutomationOnAnotherThreadCostsTheKnobNoLockAndNoAllocation)
{
    host.reset(); // the recorder itself allocates; here only JUCE's own path and the knob's listener run
    auto& parameter = param (gain);

    auto automateOnAPlainThread = [&parameter]
    {
        AudioThreadCounts counts;
        std::thread audio (
            [&]
            {
                AudioThreadGuard guard;
                for (int i = 0; i < 200; ++i)
                    parameter.setValueNotifyingHost ((i % 2) == 0 ? 0.25f : 0.75f);
                counts = guard.stop();
            });
        audio.join();
        return counts;
    };

    // What the parameter, the tree and the processor cost on their own ...
    const auto without = automateOnAPlainThread();
    automate (gain, 0.0f); // back to where the first run began, so the knob starts away from the last value
    makeKnob (gain);
    // ... must stay the same with a knob listening.
    const auto with = automateOnAPlainThread();

    EXPECT_EQ (with.allocations, without.allocations) << "the knob allocated on the automating thread";
    EXPECT_EQ (with.locks, without.locks) << "the knob took a lock on the automating thread";

    EXPECT_TRUE (waitForKnobValue (6.0)) << knob->getValue(); // the last value, 0.75 of -12..12
}

//==============================================================================
TEST_F (KnobTest, TooltipShowsWhileHoveringOrDraggingAndHidesOtherwise)
{
    makeKnob (gain);
    PeerMouse mouse (window);

    mouse.move ({ 5.0f, 5.0f });
    EXPECT_FALSE (knob->isTooltipShowing());

    mouse.move (centre());
    ASSERT_TRUE (knob->isTooltipShowing());
    auto* tip = knob->getTooltip();
    EXPECT_EQ (tip->text, "0.0 dB");
    EXPECT_EQ (tip->getParentComponent(), &window);
    // Centred under the element, 8 px below it.
    const auto element = knob->getElementArea().translated ((float) knob->getX(), (float) knob->getY());
    EXPECT_NEAR (tip->getBounds().getCentreX(), element.getCentreX(), 1.0);
    EXPECT_EQ (tip->getY(), juce::roundToInt (element.getBottom()) + 8);

    mouse.move ({ 5.0f, 5.0f });
    EXPECT_FALSE (knob->isTooltipShowing());

    // Dragging keeps it while the pointer leaves the knob; it shows the value as it moves, and
    // goes at the release outside.
    mouse.move (centre());
    mouse.down (centre());
    mouse.dragTo ({ centre().x, centre().y - 60.0f });
    mouse.dragTo ({ 5.0f, centre().y - 125.0f });
    EXPECT_TRUE (knob->isTooltipShowing());
    EXPECT_EQ (tip->text, "12.0 dB");
    mouse.up ({ 5.0f, centre().y - 125.0f });
    EXPECT_FALSE (knob->isTooltipShowing());

    // A value change after it has been shown once brings it back with the new value.
    automate (gain, -3.0f);
    EXPECT_TRUE (pumpUntil ([&] { return knob->isTooltipShowing() && tip->text == "-3.0 dB"; }));
    EXPECT_TRUE (knob->isTooltipShowing());
    EXPECT_EQ (tip->text, "-3.0 dB");

    // The value editor hides it.
    mouse.move (centre());
    knob->openValueEditor();
    EXPECT_FALSE (knob->isTooltipShowing());
    knob->dismissValueEditor();
}

TEST_F (KnobTest, TooltipTakesNoClicks)
{
    makeKnob (gain);
    PeerMouse mouse (window);
    mouse.move (centre());
    auto* tip = knob->getTooltip();
    ASSERT_NE (tip, nullptr);
    EXPECT_FALSE (tip->hitTest (2, 2));
    EXPECT_FALSE (tip->getWantsKeyboardFocus());
    EXPECT_NE (window.getComponentAt (tip->getBounds().getCentre()), tip);
}

struct PlacementCase
{
    const char* what;
    juce::Rectangle<int> element;
    bool above;
    bool atLeftEdge;
};

TEST_F (KnobTest, TooltipFlipsAboveAtTheBottomAndStaysInsideAtTheLeft)
{
    const PlacementCase cases[] = {
        { "in the middle", { 150, 100, 100, 100 }, false, false },
        { "at the bottom edge", { 150, kWindowH - 108, 100, 100 }, true, false },
        { "at the left edge", { 30, 100, 60, 60 }, false, true },
        { "at the bottom left", { 30, kWindowH - 68, 60, 60 }, true, true },
    };
    for (const auto& c : cases)
    {
        makeKnob (gain, c.element);
        knob->showOrUpdateHoverTooltip();
        ASSERT_TRUE (knob->isTooltipShowing()) << c.what;
        const auto tip = knob->getTooltip()->getBounds();
        const auto element = c.element;
        if (c.above)
        {
            EXPECT_EQ (tip.getBottom(), element.getY() - 8) << c.what;
        }
        else
        {
            EXPECT_EQ (tip.getY(), element.getBottom() + 8) << c.what;
        }
        if (c.atLeftEdge)
        {
            EXPECT_EQ (tip.getX(), 0) << c.what;
        }
        EXPECT_GE (tip.getX(), 0) << c.what;
        EXPECT_LE (tip.getRight(), kWindowW) << c.what;
    }
}

TEST_F (KnobTest, TooltipIsPaintedAsACardWithTheValue)
{
    makeKnob (gain, { 100, 100, 100, 100 }, pointerSprite (100, juce::Colour (0xffd02020)));
    PeerMouse mouse (window);
    mouse.move (centre());
    auto* tip = knob->getTooltip();
    ASSERT_NE (tip, nullptr);
    const auto picture = snapshot (*tip);
    saveSnapshot (picture, "tooltip");
    saveSnapshot (snapshot (window), "window-with-tooltip");

    // The card's colour in the corners' inside, dark text somewhere in the middle row.
    const auto card = picture.getPixelAt (picture.getWidth() / 2, 3);
    EXPECT_NEAR (card.getRed(), 250, 6);
    EXPECT_NEAR (card.getBlue(), 240, 6);
    bool dark = false;
    for (int x = 0; x < picture.getWidth(); ++x)
        dark = dark || picture.getPixelAt (x, picture.getHeight() / 2).getBrightness() < 0.3f;
    EXPECT_TRUE (dark);
}

TEST_F (KnobTest, DuringAPresetLoadNeitherTooltipNorValueEditorOpens)
{
    makeKnob (gain);
    // A load that is still running (its deadline far enough ahead for a slow machine).
    gui::presetLoadingDeadlineNs().store (gui::steadyNowNs() + 60'000'000'000LL);
    PeerMouse mouse (window);

    mouse.move (centre());
    EXPECT_FALSE (knob->isTooltipShowing());
    mouse.doubleClick (centre());
    EXPECT_EQ (knob->getValueEditor(), nullptr);
    EXPECT_TRUE (host->wellFormed (gain));

    gui::presetLoadingDeadlineNs().store (0); // the load is over
    mouse.move ({ 5.0f, 5.0f });
    mouse.move (centre());
    EXPECT_TRUE (knob->isTooltipShowing());
}

TEST_F (KnobTest, DestroyingTheKnobTakesItsTooltipOutOfTheWindow)
{
    makeKnob (gain);
    PeerMouse mouse (window);
    mouse.move (centre());
    ASSERT_TRUE (knob->isTooltipShowing());
    knob.reset();
    EXPECT_EQ (window.getNumChildComponents(), 0);
}
} // namespace
} // namespace zantor::test::knob

namespace zantor::test::knob
{
namespace
{
// A plug-in window inside a larger top-level component, as some hosts embed it.
struct EmbeddedEditor : juce::AudioProcessorEditor
{
    explicit EmbeddedEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p) {}
};

TEST_F (KnobTest, TooltipStaysInsideThePluginWindowNotJustTheTopLevelComponent)
{
    EmbeddedEditor editor (processor);
    editor.setBounds (100, 0, 250, kWindowH);
    window.addAndMakeVisible (editor);

    makeKnob (paramids::inputGain, { 30, 100, 60, 60 }); // near the editor's left edge
    window.removeChildComponent (knob.get());
    editor.addAndMakeVisible (*knob);

    knob->showOrUpdateHoverTooltip();
    ASSERT_TRUE (knob->isTooltipShowing());
    EXPECT_EQ (knob->getTooltip()->getParentComponent(), &window);
    EXPECT_EQ (knob->getTooltip()->getX(), 100); // the editor's left edge, in the window
    knob.reset();
}

TEST_F (KnobTest, LosingTheKeyboardFocusDismissesTheValueEditor)
{
    juce::TextEditor elsewhere;
    elsewhere.setBounds (300, 250, 80, 30);
    window.addAndMakeVisible (elsewhere);

    makeKnob (paramids::inputGain);
    knob->openValueEditor();
    auto* editor = knob->getValueEditor();
    ASSERT_NE (editor, nullptr);
    if (! editor->hasKeyboardFocus (true))
        GTEST_SKIP() << "the test window did not get the keyboard focus from the X server";

    // The editor sits centred in the knob.
    EXPECT_NEAR (editor->getBounds().getCentreX(), knob->getWidth() / 2, 1);
    EXPECT_NEAR (editor->getBounds().getCentreY(), knob->getHeight() / 2, 1);

    editor->insertTextAtCaret ("5");
    elsewhere.grabKeyboardFocus();
    EXPECT_TRUE (pumpUntil ([this] { return knob->getValueEditor() == nullptr; }));
    EXPECT_NEAR (plain (paramids::inputGain), 0.0f, 1e-4);
    knob.reset();
}
} // namespace
} // namespace zantor::test::knob
