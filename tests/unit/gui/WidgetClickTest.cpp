// SPDX-License-Identifier: GPL-3.0-or-later
#include "unit/gui/WidgetTestSupport.h"

#include "gui/ZantorButton.h"
#include "gui/ZantorLED.h"
#include "gui/ZantorSelector.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace zantor::gui;
using namespace zantor::test;
using namespace zantor::test::widgets;
namespace id = zantor::paramids;

namespace
{
// A window-sized board on the desktop that holds the widgets at their element rectangles.
struct Board
{
    Board()
    {
        // Sizes root to a 400 × 300 window and hosts it on the desktop, so PeerMouse clicks reach
        // the widgets through it.
        root.setBounds (0, 0, 400, 300);
        desktop = std::make_unique<OnDesktop> (root);
    }

    template <typename W>
    W& place (std::unique_ptr<W> widget, juce::Rectangle<int> bounds)
    {
        widget->setBounds (bounds);
        // Each widget placed later sits on top of the earlier ones at the same spot, which the
        // stacking test relies on.
        root.addAndMakeVisible (*widget);
        // The reference is taken before the pointer moves into owned. The widget itself does not
        // move, so the reference stays valid for the board's lifetime.
        auto& ref = *widget;
        owned.push_back (std::move (widget));
        return ref;
    }

    void click (juce::Point<int> p)
    {
        PeerMouse mouse (root);
        mouse.click (p.toFloat());
        pumpPostedMessages(); // whatever the click set in motion has run before the test looks
    }

    // Members are destroyed in reverse order: the owned widgets go first, then the desktop
    // hosting, then root.
    juce::Component root;
    std::unique_ptr<OnDesktop> desktop;
    std::vector<std::unique_ptr<juce::Component>> owned;
};

// Every widget sits here, and each click lands on its centre (55, 50).
const juce::Rectangle<int> spot { 40, 40, 30, 20 };

std::unique_ptr<juce::Component> button (TreeProcessor& p, ButtonMode mode, const char* param, int index)
{
    // index is the choice a setChoice button sets: index 1 gives plain value 1 and index 4 gives
    // 4. The toggle and cycle cases pass 0.
    return std::make_unique<ZantorButton> (p.apvts, makeElement ("hotspot", spot, juce::Colours::transparentBlack),
                                           mode, param, index);
}

std::unique_ptr<juce::Component> led (TreeProcessor& p, LedBindingType type, const char* param, int index,
                                      bool clickable = true)
{
    LedBinding b;
    b.type = type;
    b.parameterId = param;
    b.index = index;
    b.responseMode = 1;
    // clickable defaults to true; only the tests that need a display-only LED pass false.
    b.clickable = clickable;
    return std::make_unique<ZantorLED> (p.apvts, makeElement ("some-led", spot), b);
}
} // namespace

TEST (WidgetClicks, OneClickChangesExactlyItsParameterInOneGesture)
{
    const struct
    {
        const char* what;
        std::function<std::unique_ptr<juce::Component> (TreeProcessor&)> make;
        const char* param;
        // before is written to the tree ahead of the click and after is expected once it has run.
        // Both are plain values, not normalised ones.
        float before, after; // plain values
    } cases[] = {
        { "toggle button on to off", [] (TreeProcessor& p) { return button (p, ButtonMode::toggle, id::txEnable, 0); },
          id::txEnable, 1.0f, 0.0f },
        { "toggle button off to on",
          [] (TreeProcessor& p) { return button (p, ButtonMode::toggle, id::widthEnable, 0); }, id::widthEnable, 0.0f,
          1.0f },
        { "choice button", [] (TreeProcessor& p) { return button (p, ButtonMode::setChoice, id::txModel, 1); },
          id::txModel, 3.0f, 1.0f },
        { "choice button to the last",
          [] (TreeProcessor& p) { return button (p, ButtonMode::setChoice, id::txModel, 4); }, id::txModel, 0.0f,
          4.0f },
        { "cycle button wraps", [] (TreeProcessor& p) { return button (p, ButtonMode::cycleChoice, id::age, 0); },
          id::age, 3.0f, 0.0f },
        { "cycle button steps", [] (TreeProcessor& p) { return button (p, ButtonMode::cycleChoice, id::age, 0); },
          id::age, 1.0f, 2.0f },
        { "toggle LED", [] (TreeProcessor& p) { return led (p, LedBindingType::ParamToggle, id::mainEnable, 0); },
          id::mainEnable, 1.0f, 0.0f },
        { "metering tap LED",
          [] (TreeProcessor& p) { return led (p, LedBindingType::ParamToggle, id::meteringTap, 0); }, id::meteringTap,
          0.0f, 1.0f },
        { "circuit LED", [] (TreeProcessor& p) { return led (p, LedBindingType::ParamChoice, id::circuit, 3); },
          id::circuit, 0.0f, 3.0f },
        { "TrueRail LED", [] (TreeProcessor& p) { return led (p, LedBindingType::ParamChoice, id::trueRail, 0); },
          id::trueRail, 2.0f, 0.0f },
        { "choice LED already selected",
          [] (TreeProcessor& p) { return led (p, LedBindingType::ParamChoice, id::trueRail, 1); }, id::trueRail, 1.0f,
          1.0f },
    };

    // Each case gets a fresh tree, board and recorder, so nothing carries over. The recorder is
    // made after setPlain, so only what the click does is recorded.
    for (const auto& c : cases)
    {
        TreeProcessor p;
        p.setPlain (c.param, c.before);
        Board board;
        board.place (c.make (p), spot);
        HostRecorder host (p);

        // Clicks the centre of spot. The board pumps posted messages before returning.
        board.click (spot.getCentre());

        EXPECT_EQ (p.plain (c.param), c.after) << c.what;
        // A click must open and close exactly one gesture on its parameter, even when the value
        // does not change.
        EXPECT_TRUE (host.oneClosedGesture (c.param)) << c.what;
        EXPECT_EQ (host.count (HostRecorder::Kind::begin), 1) << c.what;
        EXPECT_EQ (host.count (HostRecorder::Kind::end), 1) << c.what;
        const auto changed = host.changedParameters();
        // When the value stays the same, as for the choice LED already on index 1, the host may
        // see no change or a change to that same parameter. A change to any other parameter fails.
        if (c.before != c.after)
        {
            EXPECT_EQ (changed, juce::StringArray (c.param)) << c.what;
        }
        else
        {
            EXPECT_TRUE (changed.isEmpty() || changed == juce::StringArray (c.param)) << c.what;
        }
    }
}

TEST (WidgetClicks, ClicksThatMustDoNothing)
{
    const struct
    {
        const char* what;
        std::function<std::unique_ptr<juce::Component> (TreeProcessor&)> make;
    } cases[] = {
        { "LED that is not clickable",
          [] (TreeProcessor& p) { return led (p, LedBindingType::ParamToggle, id::mainEnable, 0, false); } },
        { "choice LED on a bool",
          [] (TreeProcessor& p) { return led (p, LedBindingType::ParamChoice, id::mainEnable, 1); } },
        { "level LED", [] (TreeProcessor& p) { return led (p, LedBindingType::Level, "", 0); } },
        { "LED of a missing parameter",
          [] (TreeProcessor& p) { return led (p, LedBindingType::ParamToggle, "no-such", 0); } },
        { "choice button on a bool",
          [] (TreeProcessor& p) { return button (p, ButtonMode::setChoice, id::mainEnable, 1); } },
        { "cycle button on a bool",
          [] (TreeProcessor& p) { return button (p, ButtonMode::cycleChoice, id::noise, 0); } },
        { "button of a missing parameter",
          [] (TreeProcessor& p) { return button (p, ButtonMode::toggle, "no-such", 0); } },
        { "callback mode given to a parameter button",
          [] (TreeProcessor& p) { return button (p, ButtonMode::callback, id::mainEnable, 0); } },
        { "disabled button",
          [] (TreeProcessor& p)
          {
              auto b = button (p, ButtonMode::toggle, id::mainEnable, 0);
              b->setEnabled (false);
              return b;
          } },
        { "disabled LED",
          [] (TreeProcessor& p)
          {
              auto l = led (p, LedBindingType::ParamToggle, id::mainEnable, 0);
              l->setEnabled (false);
              return l;
          } },
    };

    // Every case, from a display-only LED to a missing parameter or a disabled widget, must leave
    // the host without a single event: no gesture and no value change.
    for (const auto& c : cases)
    {
        TreeProcessor p;
        Board board;
        board.place (c.make (p), spot);
        HostRecorder host (p);
        board.click (spot.getCentre());
        EXPECT_TRUE (host.events.empty()) << c.what;
    }
}

TEST (WidgetClicks, StackedWidgetsTheTopmostClickableOneTakesTheClick)
{
    // A clickable LED over a hotspot takes the click; a display-only LED lets it through.
    const struct
    {
        const char* what;
        bool ledClickable;
        const char* changed;
    } cases[] = {
        { "clickable LED on top", true, id::meteringTap },
        { "display LED on top", false, id::mainEnable },
    };
    for (const auto& c : cases)
    {
        TreeProcessor p;
        Board board;
        // The hotspot button is placed first and the LED second, so the LED lies on top at the
        // same spot.
        board.place (button (p, ButtonMode::toggle, id::mainEnable, 0), spot);
        board.place (led (p, LedBindingType::ParamToggle, id::meteringTap, 0, c.ledClickable), spot);
        HostRecorder host (p);
        board.click (spot.getCentre());
        // Exactly one parameter changes: the LED's when it is clickable, otherwise the button's
        // beneath it.
        EXPECT_EQ (host.changedParameters(), juce::StringArray (c.changed)) << c.what;
        EXPECT_TRUE (host.oneClosedGesture (c.changed)) << c.what;
    }
}

TEST (WidgetClicks, CallbackButtonRunsOnPressAndMayDeleteItself)
{
    TreeProcessor p;
    juce::Component root;
    root.setBounds (0, 0, 200, 100);
    OnDesktop desktop (root);
    HostRecorder host (p);

    int calls = 0;
    std::unique_ptr<ZantorButton> hotspot;
    // The callback destroys the very button that is running it, by resetting the only pointer that
    // owns it.
    hotspot = std::make_unique<ZantorButton> (makeElement ("skin-switch-button", spot, juce::Colours::transparentBlack),
                                              [&]
                                              {
                                                  ++calls;
                                                  hotspot.reset();
                                              }); // as a skin switch rebuilds the window
    hotspot->setBounds (spot);
    root.addAndMakeVisible (*hotspot);

    PeerMouse mouse (root);
    mouse.click (spot.getCentre().toFloat());
    pumpPostedMessages();
    EXPECT_EQ (calls, 1);
    // The button is gone, so a second click at the same spot finds nothing to call and calls stays
    // at 1.
    EXPECT_EQ (hotspot, nullptr);
    mouse.click (spot.getCentre().toFloat());
    EXPECT_EQ (calls, 1);
    // A callback button touches no parameter, so the host has seen no events at all.
    EXPECT_TRUE (host.events.empty());

    // An empty callback is harmless.
    ZantorButton empty (makeElement ("guide-button", spot, juce::Colours::transparentBlack), {});
    // The button takes the spot the deleted one held on the same root, and it is given an empty
    // std::function as its callback.
    empty.setBounds (spot);
    root.addAndMakeVisible (empty);
    mouse.click (spot.getCentre().toFloat());
    EXPECT_TRUE (host.events.empty());
}

TEST (WidgetClicks, DestroyedWhilePressedClosesItsGesture)
{
    const struct
    {
        const char* what;
        std::function<std::unique_ptr<juce::Component> (TreeProcessor&)> make;
        const char* param;
    } cases[] = {
        { "button", [] (TreeProcessor& p) { return button (p, ButtonMode::toggle, id::txEnable, 0); }, id::txEnable },
        { "LED", [] (TreeProcessor& p) { return led (p, LedBindingType::ParamChoice, id::trueRail, 0); },
          id::trueRail },
        { "selector",
          [] (TreeProcessor& p) -> std::unique_ptr<juce::Component>
          {
              return std::make_unique<ZantorSelector> (p.apvts, *findSelectorSpec ("tx-selector-switch"),
                                                       makeElement ("tx-selector-switch", spot));
          },
          id::txModel },
    };

    for (const auto& c : cases)
    {
        TreeProcessor p;
        juce::Component root;
        root.setBounds (0, 0, 200, 100);
        OnDesktop desktop (root);
        auto widget = c.make (p);
        widget->setBounds (spot);
        root.addAndMakeVisible (*widget);
        HostRecorder host (p);

        PeerMouse mouse (root);
        mouse.move (spot.getCentre().toFloat());
        // Only the press is sent. The gesture opens on mouse down and must still be open while the
        // widget is held.
        mouse.down (spot.getCentre().toFloat());
        EXPECT_EQ (host.count (HostRecorder::Kind::begin, c.param), 1) << c.what;
        EXPECT_EQ (host.count (HostRecorder::Kind::end, c.param), 0) << c.what;

        widget.reset(); // the window closes or the skin switches while the mouse is down
        // Destroying the widget closes its gesture at once, before any mouse up arrives.
        EXPECT_EQ (host.count (HostRecorder::Kind::end, c.param), 1) << c.what;
        // The late mouse up reaches no widget, so across all parameters the totals stay at one
        // begin and one end.
        mouse.up (spot.getCentre().toFloat());
        pumpPostedMessages();
        EXPECT_EQ (host.count (HostRecorder::Kind::begin), 1) << c.what;
        EXPECT_EQ (host.count (HostRecorder::Kind::end), 1) << c.what;
    }
}
