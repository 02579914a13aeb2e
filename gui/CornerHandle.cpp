// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/CornerHandle.h"

#include "gui/Rounding.h"

namespace zantor::gui
{
// The editor goes to the base class as the component to resize. The handle also keeps its own
// pointers, because the mouse handlers below take over the drag.
ZantorEditor::CornerResizeHandle::CornerResizeHandle (ZantorEditor& e, juce::ComponentBoundsConstrainer* c)
    : juce::ResizableCornerComponent (&e, c), editor (&e), constrainer (c)
{
}

ZantorEditor::CornerResizeHandle::~CornerResizeHandle() = default;

void ZantorEditor::CornerResizeHandle::setColour (juce::Colour c)
{
    if (c != colour)
    {
        colour = c;
        repaint();
    }
}

void ZantorEditor::CornerResizeHandle::mouseDown (const juce::MouseEvent& event)
{
    // Anchors the drag in screen coordinates, which stay fixed while the handle moves with the
    // window. Each step is then measured from the press, not from the previous step.
    startMouse = event.getScreenPosition().toFloat();
    startBounds = editor->getBounds();
    if (constrainer != nullptr)
        constrainer->resizeStart();
    // userResizing stays true until mouseUp clears it.
    editor->userResizing = true;
    editor->rememberedWidth = editor->getWidth();
}

void ZantorEditor::CornerResizeHandle::mouseDrag (const juce::MouseEvent& event)
{
    const auto now = event.getScreenPosition().toFloat();
    // Example: a start width of 1157 and a pointer moved 10.5 px right gives roundHalfEven(10.5) =
    // 10, so the width becomes 1167. A negative result is clamped to zero before the constrainer
    // sees it.
    const int newWidth = juce::jmax (0, startBounds.getWidth() + roundHalfEven ((double) (now.x - startMouse.x)));
    const int newHeight = juce::jmax (0, startBounds.getHeight() + roundHalfEven ((double) (now.y - startMouse.y)));
    const juce::Rectangle<int> wanted (startBounds.getX(), startBounds.getY(), newWidth, newHeight);
    {
        // inSetSize is true only while the bounds change below is made. The guard restores the old
        // value when it leaves this scope.
        const juce::ScopedValueSetter<bool> guard (editor->inSetSize, true);
        if (constrainer != nullptr)
            constrainer->setBoundsForComponent (editor, wanted, false, false, true, true);
        else
            editor->setBounds (wanted);
    }
    // The width is read back after the constrainer may have adjusted it. The remembered and linked
    // width is therefore the one actually applied.
    editor->rememberedWidth = editor->getWidth();
    editor->sendWidthToLinked();
}

void ZantorEditor::CornerResizeHandle::mouseUp (const juce::MouseEvent&)
{
    if (constrainer != nullptr)
        constrainer->resizeEnd();
    editor->userResizing = false;
    editor->lastResizeEndMs = juce::Time::getMillisecondCounter();
    editor->sendWidthToLinked();
}

// The whole square takes the drag, not just the drawn strokes.
bool ZantorEditor::CornerResizeHandle::hitTest (int, int) { return true; }

void ZantorEditor::CornerResizeHandle::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const float thickness = juce::jmax (w / 10.0f, 1.5f);
    g.setColour (colour);
    for (int k = 1; k <= 3; ++k)
    {
        // Three 45-degree strokes run from the bottom edge to the right edge. For w = h = 40 the
        // start points are 6.8, 16.8 and 26.8, and the thickness is max(4, 1.5) = 4.
        const float along = (float) k * w / 4.0f - 0.08f * w;
        g.drawLine (along, h, w, along, thickness);
    }
}
} // namespace zantor::gui
