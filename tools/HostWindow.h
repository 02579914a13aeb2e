// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>
#include <ostream>
#include <vector>

// The plug-in's window as a host shows it: the host's view of the loaded instance, put on the
// desktop, resized as a host resizes it, clicked through the X server's pointer, and read back
// from the screen. The plug-in draws into its own embedded window, so its pixels are taken from
// the X server rather than from the host's components. Needs an X display (Xvfb will do) with
// the XTEST extension.
namespace zantor::host
{
class HostWindow
{
public:
    explicit HostWindow (juce::AudioPluginInstance& instance);
    ~HostWindow();

    bool isOpen() const noexcept { return editor != nullptr; }
    int getWidth() const;
    int getHeight() const;

    // Resizes the host's view; the plug-in answers with the size it accepts.
    void setWidth (int width, int height);

    // Moves the pointer to a point of the window (its own pixels), clicks there and runs the
    // message loop for `settleMs` (0: returns as soon as the click is sent).
    bool clickAt (juce::Point<int> windowPoint, int settleMs = 400);

    // Clicks at a point of the screen, wherever it lies.
    void clickOnScreen (juce::Point<int> screenPoint);

    // Presses and releases a key, given by its X key symbol.
    void pressKey (unsigned long keySymbol);

    // The windows shown on the screen itself (not inside another window): the host's own, and any
    // menu or popup a plug-in puts up. X window identifiers.
    std::vector<unsigned long> screenWindows() const;

    // Where a window of screenWindows() lies on the screen; empty once it is no longer shown.
    juce::Rectangle<int> screenAreaOf (unsigned long window) const;

    // Where the plug-in's window lies on the screen, and the screen's own size.
    juce::Rectangle<int> screenArea() const;
    juce::Rectangle<int> screenBounds() const;

    // The pixels of a part of the screen, cut to the screen.
    juce::Image captureScreen (juce::Rectangle<int> area);

    // Presses at a point of the window, moves the pointer by dy pixels in small steps and releases.
    bool dragFrom (juce::Point<int> windowPoint, int dy);

    // The window's pixels as the screen shows them.
    juce::Image capture();

    // Runs the host's message loop (which also drives the plug-in's window).
    static void pump (int milliseconds);

private:
    // Moves the pointer to a point of the window and presses the button there (nothing is sent
    // yet); the screen point, or nothing when there is no window.
    std::optional<juce::Point<int>> pressAt (juce::Point<int> windowPoint);

    struct X11;
    std::unique_ptr<X11> x11;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace zantor::host

namespace zantor::host
{
// The headless host's window mode: opens the window, optionally clicks at a canvas point, and
// saves "<prefix>-<skin>-default.png" and "<prefix>-<skin>-2000.png" for every skin the window
// shows: the first one ("nevy", else "amok"), then the other one through the skin's own switch, or
// "<prefix>-noskin-..." when it can show none. When the other skin cannot be loaded, the switch is
// clicked all the same and "<prefix>-<skin>-kept.png" shows the window it leaves.
struct WindowModeOptions
{
    juce::File bundle;
    juce::String pngPrefix;
    bool click = false;
    juce::Point<float> clickCanvasPoint;
    // Drags the first skin's element of this ID (e.g. "input-gain-knob") by dragPixels window
    // pixels (negative is up) and reports every parameter as the host reads it before and after.
    juce::String dragElement;
    int dragPixels = 0;
    // Opens the preset menu through the preset bar's "PRESETS" button, twice (the second opening
    // finds the preset folder as the first left it), reports how long each took to show and until
    // its picture held still, saves "<prefix>-menu.png" of the first (the window and the menu), closes the menu and
    // ends, with no skin switch. Waits at most presetMenuWaitMs for each opening.
    bool presetMenu = false;
    int presetMenuWaitMs = 120000;
};

// Returns 0 on success; reports what it wrote and any failure on the streams given.
int runWindowMode (juce::AudioPluginInstance& instance, const WindowModeOptions& options, std::ostream& out,
                   std::ostream& err);
} // namespace zantor::host
