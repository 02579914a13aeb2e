// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "tools/MessageLoop.h"

#include <utility>
#include <vector>

// Window tests under Xvfb: put a component on the desktop, feed it mouse events through its peer
// exactly as the windowing system would (hit-testing, capture, click counting included), run the
// message loop so that timers fire, and paint it into an image to probe pixels. Fixture skins are
// written by the tests themselves with solid-colour sprites.
namespace zantor::test
{
// Runs the message loop for a fixed time, so timers and posted messages run on this thread. Only
// for a check that something does NOT happen within that time (say so where it is used): a test
// that waits for something to happen waits for it with pumpUntil.
inline void pumpMessages (int milliseconds) { zantor::runMessageLoopFor (milliseconds); }

// Runs the message loop until `condition` holds, at most `timeoutMilliseconds`; returns whether it
// held. Use it before an assertion on anything asynchronous: EXPECT_TRUE (pumpUntil ([&] { ... })).
template <typename Condition>
bool pumpUntil (Condition&& condition, int timeoutMilliseconds = 10000)
{
    return zantor::runMessageLoopUntil (std::forward<Condition> (condition), timeoutMilliseconds);
}

// Runs the message loop until every message posted so far (asynchronous calls, command messages,
// asynchronous updates) has been delivered, so that what an action set in motion has run.
inline void pumpPostedMessages()
{
    if (! zantor::runPostedMessages())
        ADD_FAILURE() << "the messages posted so far were not delivered";
}

// Puts a component on the desktop (a borderless window of its own) for the object's lifetime. The
// window's peer exists and the component is showing once the constructor returns; the tests feed
// input through the peer, so nothing waits for the X server here (a test that needs the keyboard
// focus waits for it with focusWindow).
class OnDesktop
{
public:
    explicit OnDesktop (juce::Component& c) : component (c)
    {
        component.setOpaque (component.isOpaque());
        component.addToDesktop (0);
        component.setVisible (true);
        if (component.getPeer() == nullptr || ! component.isShowing())
            ADD_FAILURE() << "the test window is not on the desktop";
    }

    ~OnDesktop()
    {
        if (component.isOnDesktop())
            component.removeFromDesktop();
    }

    OnDesktop (const OnDesktop&) = delete;
    OnDesktop& operator= (const OnDesktop&) = delete;

private:
    juce::Component& component;
};

// Gives a window on the desktop the keyboard focus, as a click into a host's window would, and
// waits until the X server says the window has it; returns whether it did. Until the server has
// mapped the window it refuses the focus, so the request is repeated while waiting.
inline bool focusWindow (juce::Component& window)
{
    auto* peer = window.getPeer();
    return peer != nullptr
           && pumpUntil (
               [peer]
               {
                   if (! peer->isFocused())
                       peer->grabFocus();
                   return peer->isFocused();
               });
}

// Mouse input through the component's peer. Positions are in the component's local coordinates;
// the component (or one of its parents) must be on the desktop.
class PeerMouse
{
public:
    explicit PeerMouse (juce::Component& c) : component (c) {}

    void move (juce::Point<float> p) { send (p, juce::ModifierKeys::currentModifiers.withoutMouseButtons()); }
    void down (juce::Point<float> p, juce::ModifierKeys mods = {})
    {
        send (p, mods.withFlags (juce::ModifierKeys::leftButtonModifier));
    }
    void dragTo (juce::Point<float> p, juce::ModifierKeys mods = {})
    {
        send (p, mods.withFlags (juce::ModifierKeys::leftButtonModifier));
    }
    void up (juce::Point<float> p, juce::ModifierKeys mods = {}) { send (p, mods.withoutMouseButtons()); }

    // A click; successive clicks at one place closer than the double-click time count up.
    void click (juce::Point<float> p, juce::ModifierKeys mods = {})
    {
        move (p);
        down (p, mods);
        up (p, mods);
    }

    void doubleClick (juce::Point<float> p)
    {
        click (p);
        click (p);
    }

    // Press at from, move to to in steps, release there.
    void drag (juce::Point<float> from, juce::Point<float> to, int steps = 8, juce::ModifierKeys mods = {})
    {
        move (from);
        down (from, mods);
        for (int i = 1; i <= steps; ++i)
            dragTo (from + (to - from) * ((float) i / (float) steps), mods);
        up (to, mods);
    }

    void wheel (juce::Point<float> p, float deltaY, float deltaX = 0.0f, juce::ModifierKeys mods = {})
    {
        move (p);
        juce::ModifierKeys::currentModifiers = mods.withoutMouseButtons();
        juce::MouseWheelDetails details;
        details.deltaX = deltaX;
        details.deltaY = deltaY;
        details.isReversed = false;
        details.isSmooth = false;
        details.isInertial = false;
        if (auto* peer = component.getPeer())
            peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, toPeer (p), nextTime(), details);
    }

private:
    juce::Point<float> toPeer (juce::Point<float> p) const
    {
        auto* peer = component.getPeer();
        return peer != nullptr ? peer->getComponent().getLocalPoint (&component, p) : p;
    }

    void send (juce::Point<float> p, juce::ModifierKeys mods)
    {
        // Mouse events take their keyboard modifiers from here, as the windowing system sets them.
        juce::ModifierKeys::currentModifiers = mods;
        if (auto* peer = component.getPeer())
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, toPeer (p), mods,
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    nextTime());
    }

    juce::int64 nextTime() { return time += 10; }

    juce::Component& component;
    juce::int64 time = juce::Time::currentTimeMillis();
};

// The component and its children painted into an image at its own size.
inline juce::Image snapshot (juce::Component& c) { return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f); }

// Every descendant of a component that is of type T, in child order (depth first).
template <typename T>
std::vector<T*> findDescendants (juce::Component& root)
{
    std::vector<T*> found;
    for (auto* child : root.getChildren())
    {
        if (auto* t = dynamic_cast<T*> (child))
            found.push_back (t);
        for (auto* nested : findDescendants<T> (*child))
            found.push_back (nested);
    }
    return found;
}

// The first component of type T in any window on the desktop (depth first), or nullptr.
template <typename T>
T* findOnDesktop()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i))
        {
            if (auto* t = dynamic_cast<T*> (window))
                return t;
            if (const auto found = findDescendants<T> (*window); ! found.empty())
                return found.front();
        }
    return nullptr;
}

// One element of a fixture skin; a sprite of a solid colour is written when colour is not
// transparent.
struct FixtureElement
{
    juce::String name;
    int x = 0, y = 0, width = 0, height = 0;
    juce::Colour colour = juce::Colours::transparentBlack;
    float pivotX = 0.0f, pivotY = 0.0f;
};

// Writes a PNG of one solid colour.
inline bool writeSolidPng (const juce::File& file, int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, width), juce::jmax (1, height), true);
    image.clear (image.getBounds(), colour);
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}

// Writes a skin folder <skinsRoot>/<skinName> with "gui_layout.json" and one sprite per coloured
// element ("<name>_sprite.png"). Returns the folder.
inline juce::File writeFixtureSkin (const juce::File& skinsRoot, const juce::String& skinName, int canvasWidth,
                                    int canvasHeight, const std::vector<FixtureElement>& elements)
{
    const auto folder = skinsRoot.getChildFile (skinName);
    folder.createDirectory();

    juce::Array<juce::var> list;
    for (const auto& e : elements)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("name", e.name);
        object->setProperty ("x", e.x);
        object->setProperty ("y", e.y);
        object->setProperty ("width", e.width);
        object->setProperty ("height", e.height);
        if (e.pivotX != 0.0f || e.pivotY != 0.0f)
        {
            object->setProperty ("pivotX", e.pivotX);
            object->setProperty ("pivotY", e.pivotY);
        }
        list.add (juce::var (object));

        if (! e.colour.isTransparent())
            writeSolidPng (folder.getChildFile (e.name + "_sprite.png"), e.width, e.height, e.colour);
    }

    auto* canvas = new juce::DynamicObject();
    canvas->setProperty ("width", canvasWidth);
    canvas->setProperty ("height", canvasHeight);

    auto* root = new juce::DynamicObject();
    root->setProperty ("skin", skinName);
    root->setProperty ("canvas", juce::var (canvas));
    root->setProperty ("elements", juce::var (list));
    folder.getChildFile ("gui_layout.json").replaceWithText (juce::JSON::toString (juce::var (root)));
    return folder;
}
} // namespace zantor::test
