// SPDX-License-Identifier: GPL-3.0-or-later
// The window's 30 Hz tick and its 60 Hz frames: meters, flags, the stored width and the moving
// parts, repainted where they changed; and the window's side of parameter moves.

#include "gui/ZantorEditor.h"

#include "core/DebugLog.h"
#include "core/Paths.h"
#include "gui/EditorOverlays.h"

#include <algorithm>

namespace zantor::gui
{
namespace
{
constexpr float kMeterFloorDb = -120.0f;
constexpr int kBlinkHalfPeriodTicks = 15;
} // namespace

//==============================================================================
// Meter readings.

float ZantorEditor::readTapNow (TapReading which) const
{
    switch (which)
    {
        case tapInputPeakL: return meteringTaps.inputPeakDb (0);
        case tapInputPeakR: return meteringTaps.inputPeakDb (1);
        case tapOutputPeakL: return meteringTaps.outputPeakDb (0);
        case tapOutputPeakR: return meteringTaps.outputPeakDb (1);
        case tapTransformerPeak: return meteringTaps.transformerInputPeakDb();
        case tapWidthPeak: return meteringTaps.widthInputPeakDb();
        case tapInputIsStereo: return meteringTaps.inputIsStereo() ? 1.0f : 0.0f;
        case numTapReadings: break;
    }
    return kMeterFloorDb;
}

float ZantorEditor::readTap (TapReading which)
{
    if (! inTick)
        return readTapNow (which);
    if (! tapRead[(size_t) which])
    {
        tapValue[(size_t) which] = readTapNow (which);
        tapRead[(size_t) which] = true;
    }
    return tapValue[(size_t) which];
}

MeteringTaps ZantorEditor::makeTickTaps()
{
    MeteringTaps t;
    if (meteringTaps.inputPeakDb)
        t.inputPeakDb = [this] (int c) { return readTap (c == 0 ? tapInputPeakL : tapInputPeakR); };
    if (meteringTaps.outputPeakDb)
        t.outputPeakDb = [this] (int c) { return readTap (c == 0 ? tapOutputPeakL : tapOutputPeakR); };
    if (meteringTaps.transformerInputPeakDb)
        t.transformerInputPeakDb = [this] { return readTap (tapTransformerPeak); };
    if (meteringTaps.widthInputPeakDb)
        t.widthInputPeakDb = [this] { return readTap (tapWidthPeak); };
    if (meteringTaps.inputIsStereo)
        t.inputIsStereo = [this] { return readTap (tapInputIsStereo) != 0.0f; };
    t.inputVu = meteringTaps.inputVu;
    t.outputVu = meteringTaps.outputVu;
    t.stereoCorrelation = meteringTaps.stereoCorrelation;
    t.processingActive = meteringTaps.processingActive;
    t.widthAllowed = meteringTaps.widthAllowed;
    return t;
}

//==============================================================================
// The 30 Hz tick.

void ZantorEditor::timerCallback()
{
    noteMessageThread();
    inTick = true;
    tapRead.fill (false);

    const bool processing = meteringTaps.processingActive ? meteringTaps.processingActive() : true;
    updateMeterLeds (processing);
    updateWidthLadder();
    applyStoredWidth();
    applyWidthAllowed();
    blinkLinkButtons();
    updateMonoBanner();
    updateGroupLeds();
    takeHeardParameterChanges();
    moveNeedles();

    inTick = false;
}

void ZantorEditor::updateMeterLeds (bool processing)
{
    for (auto& [led, source] : levelLeds)
        if (led != nullptr && source)
            led->setExternalValue (source());

    // While processing is off the meters hold no signal: clip LEDs get the floor, so switching
    // the channel off never lights them.
    for (auto& [led, source] : clipLeds)
    {
        if (led == nullptr)
            continue;
        if (processing)
        {
            if (source)
                led->setExternalValue (source());
        }
        else
        {
            led->setExternalValue (kMeterFloorDb);
        }
    }

    for (auto* led : dimmableLeds)
        led->setBypassDimmed (! processing);

    for (auto& [led, source] : stepLeds)
        if (led != nullptr && source)
            led->setExternalValue (source());
}

void ZantorEditor::updateWidthLadder()
{
    if (meteringTaps.stereoCorrelation && ! widthLadderLeds.empty())
    {
        const float correlation = meteringTaps.stereoCorrelation();
        for (auto* led : widthLadderLeds)
            led->setExternalValue (correlation);
    }
}

void ZantorEditor::applyStoredWidth()
{
    if (! initialWidthApplied)
    {
        initialWidthApplied = true;
        if (initialWidth > 0 && initialWidth != getWidth())
            applyClampedWidth (initialWidth);
    }

    if (skinHooks.getEditorWidthChangeCount && skinHooks.getEditorWidth)
    {
        const auto count = skinHooks.getEditorWidthChangeCount();
        if (count != lastWidthChangeCount)
        {
            lastWidthChangeCount = count;
            const int stored = skinHooks.getEditorWidth();
            if (stored > 0)
                applyClampedWidth (stored);
        }
    }
}

void ZantorEditor::applyWidthAllowed()
{
    const bool widthAllowed = meteringTaps.widthAllowed ? meteringTaps.widthAllowed() : true;
    if (widthAllowed == widthAllowedApplied)
        return;
    widthAllowedApplied = widthAllowed;
    if (widthEnableLed != nullptr)
    {
        widthEnableLed->setForcedOff (! widthAllowed);
        widthEnableLed->setEnabled (widthAllowed);
    }
    if (widthEnableButton != nullptr)
        widthEnableButton->setEnabled (widthAllowed);
}

void ZantorEditor::blinkLinkButtons()
{
    ++blinkCounter;
    const bool phase = (blinkCounter / kBlinkHalfPeriodTicks) % 2 == 0;
    if (allButton != nullptr && allButton->setBlinkPhase (phase))
        allButton->repaint();
    if (groupArmButton != nullptr && groupArmButton->setBlinkPhase (phase))
        groupArmButton->repaint();
}

void ZantorEditor::updateMonoBanner()
{
    if (monoBanner == nullptr)
        return;
    const bool shown = meteringTaps.inputIsStereo ? readTap (tapInputIsStereo) == 0.0f : false;
    if (shown != monoShown)
    {
        monoShown = shown;
        monoBanner->setVisible (shown);
    }
}

void ZantorEditor::updateGroupLeds()
{
    if (! groupLeds.empty() && skinHooks.getGroupId)
    {
        const float group = (float) skinHooks.getGroupId();
        for (auto* led : groupLeds)
            led->setExternalValue (group);
    }
}

void ZantorEditor::takeHeardParameterChanges()
{
    // The widgets' own timers are stopped: knobs and selectors take heard parameter changes here.
    for (auto& knob : knobs)
        knob->refreshFromParameter();
    for (auto& selector : selectors)
        selector->applyPendingParameterChange();
}

void ZantorEditor::moveNeedles()
{
    movedAreas.clear();
    std::vector<juce::Rectangle<int>> needleAreas;
    for (auto& needle : vuNeedles)
    {
        needleAreas.clear();
        needle->advanceTick (&needleAreas);
        for (const auto& area : needleAreas)
            movedAreas.push_back (area + needle->getPosition());
    }
    repaintJoined (movedAreas);
}

void ZantorEditor::advanceFrames()
{
    movedAreas.clear();
    for (auto& led : leds)
        if (led->advanceFrame())
            movedAreas.push_back (led->getBounds());
    for (auto& visual : transformerVisuals)
        if (visual->advanceFrame())
            movedAreas.push_back (visual->getBounds());
    repaintJoined (movedAreas);
}

void ZantorEditor::repaintJoined (std::vector<juce::Rectangle<int>>& areas)
{
    // Two areas are joined when their bounding box is at most half as large again as the two: a
    // row of LEDs becomes one area, a needle's old and new place one, while areas apart from each
    // other stay apart. Repainting more of the window than changed shows the same pixels.
    const auto size = [] (const juce::Rectangle<int>& r) { return (std::int64_t) r.getWidth() * r.getHeight(); };
    areas.erase (std::remove_if (areas.begin(), areas.end(), [] (const auto& r) { return r.isEmpty(); }), areas.end());
    for (bool joined = true; joined;)
    {
        joined = false;
        for (std::size_t i = 0; i < areas.size(); ++i)
            for (std::size_t j = i + 1; j < areas.size();)
            {
                const auto both = areas[i].getUnion (areas[j]);
                if (2 * size (both) <= 3 * (size (areas[i]) + size (areas[j])))
                {
                    areas[i] = both;
                    areas.erase (areas.begin() + (std::ptrdiff_t) j);
                    joined = true;
                }
                else
                {
                    ++j;
                }
            }
    }
    for (const auto& area : areas)
        repaint (area);
}

//==============================================================================
// Parameter moves.

void ZantorEditor::noteMessageThread() noexcept { messageThread.store (juce::Thread::getCurrentThreadId()); }

void ZantorEditor::parameterChanged (const juce::String& parameterID, float newValue)
{
    // Host automation arrives here on the audio thread, where nothing may lock: JUCE's own test
    // for the message thread takes a mutex, so the window compares with the thread it last saw
    // running its timer (or its constructor). Only there does anything happen, the debug log's
    // line included (the log drops lines from other threads in any case).
    if (juce::Thread::getCurrentThreadId() != messageThread.load())
        return;
    debugging::defaultLog().logParameter (parameterID, newValue);

    if (! ready)
        return;
    if (! isLinked() || ! skinHooks.broadcastParameter)
        return;
    if (skinHooks.isApplyingBroadcast && skinHooks.isApplyingBroadcast())
        return;
    if (isWithinPresetLoadingWindow())
        return;
    skinHooks.broadcastParameter (parameterID, newValue);
}
} // namespace zantor::gui
