// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "gui/ZantorEditor.h"

// The window's corner handle: resizes the window from its bottom-right corner, remembers the width
// the user dragged to (so a host's snapping can be corrected) and sends it to linked instances on
// every drag step and at mouse-up.
namespace zantor::gui
{
class ZantorEditor::CornerResizeHandle : public juce::ResizableCornerComponent
{
public:
    CornerResizeHandle (ZantorEditor& editor, juce::ComponentBoundsConstrainer* constrainer);
    ~CornerResizeHandle() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics&) override;

    void setColour (juce::Colour c);
    juce::Colour getColour() const noexcept { return colour; }

private:
    ZantorEditor* editor;
    juce::ComponentBoundsConstrainer* constrainer;
    juce::Rectangle<int> startBounds;
    juce::Point<float> startMouse;
    juce::Colour colour { juce::Colours::white.withAlpha (0.3f) };
};
} // namespace zantor::gui
