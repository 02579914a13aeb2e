// SPDX-License-Identifier: GPL-3.0-or-later
#include "unit/gui/WidgetTestSupport.h"

#include "gui/ZantorSelector.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zantor::gui;
using namespace zantor::test;
using namespace zantor::test::widgets;
namespace id = zantor::paramids;

namespace
{
const SelectorSpec& circuitSpec() { return *findSelectorSpec ("input-circuit-selector"); }
const SelectorSpec& txSpec() { return *findSelectorSpec ("tx-selector-switch"); }

// The canvas element of a switch, and the selector's bounds grown around it (a window at scale 1).
const juce::Rectangle<int> switchElement { 100, 100, 40, 40 };

// Grows the element by the selector's margins on every side; for the 40 x 40 element at (100, 100)
// the zone test expects (80, 88, 80, 64), so the margins there are 20 across and 12 down.
juce::Rectangle<int> selectorBounds (const SkinElement& e)
{
    const int mx = ZantorSelector::marginX (e), my = ZantorSelector::marginY (e);
    return { e.x - mx, e.y - my, e.width + 2 * mx, e.height + 2 * my };
}

// A pointer sprite: a bar from the centre up to the top, on a transparent square.
SkinElement pointerElement (const juce::String& id)
{
    // The sprite is square and pivots at its centre, so the bar filled over x 18 to 22 and y 0 to
    // 20 runs from the pivot straight up; the paint test probes it along the detent angle.
    auto e = makeElement (id, switchElement, juce::Colours::transparentBlack, 0.5f, 0.5f);
    e.image = juce::Image (juce::Image::ARGB, 40, 40, true);
    juce::Graphics g (e.image);
    g.setColour (juce::Colours::darkblue);
    g.fillRect (18, 0, 4, 20);
    return e;
}

struct SelectorBoard
{
    // The root is 300 x 250, which holds the grown zone; the desktop holder is made last, once the
    // selector has bounds and a parent.
    SelectorBoard (TreeProcessor& p, const SelectorSpec& spec)
        : selector (p.apvts, spec, pointerElement (spec.spriteKey))
    {
        root.setBounds (0, 0, 300, 250);
        selector.setBounds (selectorBounds (selector.getElement()));
        root.addAndMakeVisible (selector);
        desktop = std::make_unique<OnDesktop> (root);
    }

    // A point of the switch in the root, from a point relative to the selector's top-left.
    juce::Point<float> at (float x, float y) const
    {
        // Converts a point relative to the selector into root coordinates, which is what the peer
        // mouse takes.
        return selector.getPosition().toFloat() + juce::Point<float> (x, y);
    }

    // Members are destroyed in reverse order, so the desktop holder goes first, then the selector,
    // then the root that holds it.
    juce::Component root;
    ZantorSelector selector;
    std::unique_ptr<OnDesktop> desktop;
};
} // namespace

// Lookup is by sprite key: the circuit spec has no end clamping (its wheel wraps) and the
// transformer spec clamps at both ends.
TEST (SelectorSpecs, TableRowsAndLookupBySpriteKey)
{
    ASSERT_EQ (selectorSpecs.size(), 2u);
    EXPECT_EQ (findSelectorSpec ("input-circuit-selector"), &selectorSpecs[0]);
    EXPECT_EQ (findSelectorSpec ("tx-selector-switch"), &selectorSpecs[1]);
    EXPECT_EQ (findSelectorSpec ("inputtransformer-model"), nullptr) << "found by sprite, not by parameter";
    EXPECT_EQ (findSelectorSpec (""), nullptr);
    EXPECT_EQ (circuitSpec().paramId, id::circuit);
    EXPECT_FALSE (circuitSpec().clampEnds);
    EXPECT_EQ (txSpec().paramId, id::txModel);
    EXPECT_TRUE (txSpec().clampEnds);
}

TEST (SelectorSteps, OrderFollowsTheDetentAngles)
{
    TreeProcessor p;
    // Only the first 8 angles count, 9 down to 2, and sorting them ascending gives indices 7 to 0;
    // in the ties spec the two 0 angles come first (indices 1, 3), then the two 10s (0, 2).
    SelectorSpec many { id::age, "many", { 9, 8, 7, 6, 5, 4, 3, 2, 1, 0 }, 0.0f, false }; // only 8 are used
    SelectorSpec ties { id::age, "ties", { 10, 0, 10, 0 }, 0.0f, false };                 // ties keep index order
    const struct
    {
        const SelectorSpec* spec;
        std::vector<int> order;
    } cases[] = {
        { &circuitSpec(), { 0, 1, 2 } },
        { &txSpec(), { 4, 2, 0, 1, 3 } },
        { &many, { 7, 6, 5, 4, 3, 2, 1, 0 } },
        { &ties, { 1, 3, 0, 2 } },
    };
    // The expected order is the detent indices sorted by angle; for the transformer that is 4, 2,
    // 0, 1, 3, matching the paint test's -107 for detent 4 and 57 for detent 1.
    for (const auto& c : cases)
    {
        ZantorSelector s (p.apvts, *c.spec, makeElement (c.spec->spriteKey, switchElement));
        EXPECT_EQ (s.stepIndexAngular(), c.order) << c.spec->spriteKey;
    }
}

// Up moves one place forward in the angular order and down one place back. For the transformer
// (order 4, 2, 0, 1, 3), 0 goes down to 2 and up to 1, 2 goes down to 4, and 3 and 4 stay put at
// the ends.
TEST (SelectorWheel, StepsWrapsAndClampsInOneGesture)
{
    const struct
    {
        const char* what;
        bool tx;
        float before;
        float deltaY;
        float after;
    } cases[] = {
        { "circuit from APY (no detent) up starts at the first", false, 3, +1, 1 },
        { "circuit from APY down", false, 3, -1, 2 },
        { "circuit wraps at the top", false, 2, +1, 0 },
        { "circuit wraps at the bottom", false, 0, -1, 2 },
        { "a horizontal scroll counts as down", false, 1, 0, 0 },
        { "transformer clamps at L1544", true, 3, +1, 3 },
        { "transformer clamps at A2503", true, 4, -1, 4 },
        { "transformer from M1166 down", true, 0, -1, 2 },
        { "transformer from M1166 up", true, 0, +1, 1 },
        { "transformer from K1166 down", true, 2, -1, 4 },
    };
    for (const auto& c : cases)
    {
        TreeProcessor p;
        const auto& spec = c.tx ? txSpec() : circuitSpec();
        p.setPlain (spec.paramId, c.before);
        SelectorBoard board (p, spec);
        HostRecorder host (p);

        // The wheel lands at the selector's centre; posted messages are pumped before the
        // parameter is read.
        PeerMouse (board.root).wheel (board.selector.getBounds().getCentre().toFloat(), c.deltaY * 0.25f);
        pumpPostedMessages();

        EXPECT_EQ (p.plain (spec.paramId), c.after) << c.what;
        // A change must come as exactly one begin/end gesture on this parameter alone; no change
        // must leave the host with no events at all.
        if (c.before != c.after)
        {
            EXPECT_TRUE (host.oneClosedGesture (spec.paramId)) << c.what;
            EXPECT_EQ (host.changedParameters(), juce::StringArray (spec.paramId)) << c.what;
        }
        else
        {
            EXPECT_TRUE (host.events.empty()) << c.what << ": no change, no gesture";
        }
    }
}

// Pulled upward on the left half, or downward on the right, the selector turns forward, one step
// per 50 pixels. Example: the transformer from 0 pulled up 100 on the left takes two steps in the
// order 4, 2, 0, 1, 3 and lands on 3. Unlike the wheel, the circuit clamps here.
TEST (SelectorDrag, FiftyPixelsPerStepTurningLikeTheRim)
{
    const struct
    {
        const char* what;
        bool tx;
        float before;
        bool leftHalf;
        int dy;
        float after;
    } cases[] = {
        { "circuit up on the left, three steps clamp at Amok", false, 0, true, -150, 2 },
        { "circuit down on the right turns forward", false, 0, false, 100, 2 },
        { "circuit down on the left turns back", false, 2, true, 50, 1 },
        { "circuit up on the right turns back, clamped", false, 1, false, -150, 0 },
        { "under fifty pixels nothing moves", false, 0, true, -49, 0 },
        { "transformer forward two detents", true, 0, true, -100, 3 },
        { "transformer back clamps at A2503", true, 1, true, 200, 4 },
    };
    for (const auto& c : cases)
    {
        TreeProcessor p;
        const auto& spec = c.tx ? txSpec() : circuitSpec();
        p.setPlain (spec.paramId, c.before);
        SelectorBoard board (p, spec);
        HostRecorder host (p);

        const auto bounds = board.selector.getBounds().toFloat();
        // Five pixels inside the left or right edge picks the half of the selector that sets the
        // turning direction.
        const float x = c.leftHalf ? bounds.getX() + 5.0f : bounds.getRight() - 5.0f;
        const float y = bounds.getCentreY();
        PeerMouse mouse (board.root);
        // One pixel per event, as a real mouse delivers it; the drag may leave the selector.
        mouse.drag ({ x, y }, { x, y + (float) c.dy }, std::abs (c.dy));
        pumpPostedMessages();

        EXPECT_EQ (p.plain (spec.paramId), c.after) << c.what;
        // Every drag opens and closes one gesture, even the 49-pixel one that moves nothing.
        EXPECT_EQ (host.count (HostRecorder::Kind::begin), 1) << c.what;
        EXPECT_EQ (host.count (HostRecorder::Kind::end), 1) << c.what;
        if (c.before != c.after)
        {
            EXPECT_TRUE (host.oneClosedGesture (spec.paramId)) << c.what;
        }
        // A drag may report no change or a change to this parameter only, never to another.
        EXPECT_TRUE (host.changedParameters().isEmpty() || host.changedParameters() == juce::StringArray (spec.paramId))
            << c.what;
    }
}

// The zone includes its left and top edges and excludes its right and bottom ones: 159 = 80 + 80 -
// 1 and 151 = 88 + 64 - 1 are inside. A wheel step up from 0 gives 1 only when the point is
// inside.
TEST (SelectorZone, TheWholeGrownRectangleTakesTheWheel)
{
    // The element is 40 x 40 at (100, 100): the zone is 20 pixels wider each side, 12 taller.
    const struct
    {
        const char* what;
        float x, y;
        bool inside;
    } cases[] = {
        { "centre", 120, 120, true },           { "left edge", 80, 120, true },
        { "right edge", 159, 120, true },       { "top edge", 120, 88, true },
        { "bottom edge", 120, 151, true },      { "corner", 80, 88, true },
        { "left of the zone", 79, 120, false }, { "right of the zone", 160, 120, false },
        { "above the zone", 120, 87, false },   { "below the zone", 120, 152, false },
    };
    for (const auto& c : cases)
    {
        TreeProcessor p;
        p.setPlain (id::circuit, 0);
        SelectorBoard board (p, circuitSpec());
        ASSERT_EQ (board.selector.getBounds(), juce::Rectangle<int> (80, 88, 80, 64));
        PeerMouse (board.root).wheel ({ c.x, c.y }, 0.25f);
        pumpPostedMessages();
        EXPECT_EQ (p.plain (id::circuit), c.inside ? 1.0f : 0.0f) << c.what;
    }
}

// Value 3 of the circuit has no detent of its own, so the selector draws detent 2 at its 50
// degrees.
TEST (SelectorPaint, DrawsTheDetentOfTheCurrentChoice)
{
    const struct
    {
        const char* what;
        bool tx;
        float value;
        int detent;
        float angle;
    } cases[] = {
        { "SLL", false, 0, 0, -50 },   { "Nevy", false, 1, 1, 0 },  { "APY draws Amok", false, 3, 2, 50 },
        { "A2503", true, 4, 4, -107 }, { "C9049", true, 1, 1, 57 },
    };
    for (const auto& c : cases)
    {
        TreeProcessor p;
        const auto& spec = c.tx ? txSpec() : circuitSpec();
        p.setPlain (spec.paramId, c.value);
        SelectorBoard board (p, spec);
        EXPECT_EQ (board.selector.displayedDetent(), c.detent) << c.what;
        EXPECT_FLOAT_EQ (board.selector.displayedAngleDeg(), c.angle) << c.what;

        // The pointer bar, 20 pixels long from the pivot, is drawn along the detent angle.
        auto image = snapshot (board.selector);
        // Each case's snapshot is also saved as a PNG under its own name.
        savePng (image, juce::String ("selector-") + c.what);
        // An angle of 0 points straight up, so the direction is (sin a, -cos a); the pivot (40,
        // 32) is the centre of the 80 x 64 selector.
        const float a = c.angle * juce::MathConstants<float>::pi / 180.0f;
        const auto pivot = juce::Point<float> (40.0f, 32.0f);
        const auto onBar = pivot + juce::Point<float> (std::sin (a), -std::cos (a)) * 14.0f;
        // A point 1.2 radians off the detent angle, at the same 14-pixel radius, must be fully
        // transparent.
        const auto offBar = pivot + juce::Point<float> (std::sin (a + 1.2f), -std::cos (a + 1.2f)) * 14.0f;
        EXPECT_GT (image.getPixelAt ((int) onBar.x, (int) onBar.y).getAlpha(), 200) << c.what;
        EXPECT_EQ (image.getPixelAt ((int) offBar.x, (int) offBar.y).getAlpha(), 0) << c.what;
    }
}

// With no such parameter, none of the three stepping calls nor a 110-pixel drag (over two steps'
// worth) reaches the host, and detent 0 is drawn.
TEST (SelectorMissingParameter, NoStepsNoGestureFirstDetentDrawn)
{
    TreeProcessor p;
    SelectorSpec spec { "no-such-parameter", "x-switch", { -30, 30 }, 0.0f, false };
    SelectorBoard board (p, spec);
    HostRecorder host (p);
    board.selector.advanceBy (1);
    board.selector.advanceByClamped (-1);
    board.selector.stepNoGesture (1, false);
    PeerMouse (board.root).drag (board.at (5, 30), board.at (5, -80), 110);
    EXPECT_TRUE (host.events.empty());
    EXPECT_EQ (board.selector.displayedDetent(), 0);

    // A selector on a bool parameter (not a choice) does not step either.
    SelectorSpec onBool { id::mainEnable, "y-switch", { -30, 30 }, 0.0f, false };
    // A bool parameter is not a choice, so stepping it sends the host no value event.
    ZantorSelector boolSelector (p.apvts, onBool, makeElement ("y-switch", switchElement));
    boolSelector.advanceBy (1);
    EXPECT_EQ (host.count (HostRecorder::Kind::value), 0);
}
