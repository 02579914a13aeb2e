// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include "core/Paths.h"
#include "core/ZantorParams.h"
#include "gui/ZantorKnob.h"
#include "plugin/PluginProcessor.h"
#include "support/GuiHarness.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

// Knob tests: a real processor (its parameter tree and its previous-value hooks), a window of
// our own on the desktop under Xvfb, one knob in it, and a recorder that sees what a host sees.
namespace zantor::test::knob
{
// The knobs the tests turn.
inline const juce::String gain = paramids::inputGain;
inline const juce::String drive = paramids::txDrive;
inline const juce::String width = paramids::width;

// What the host hears of one parameter, in order: gesture begin, value changes, gesture end.
struct HostEvent
{
    enum Kind
    {
        begin,
        change,
        end
    };
    Kind kind;
    juce::String id;
    float plain;
};

class HostRecorder : public juce::AudioProcessorListener
{
public:
    explicit HostRecorder (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostRecorder() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        if (auto* p = parameter (index))
            events.push_back ({ HostEvent::change, p->getParameterID(), p->convertFrom0to1 (value) });
    }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        if (auto* p = parameter (index))
            events.push_back ({ HostEvent::begin, p->getParameterID(), p->convertFrom0to1 (p->getValue()) });
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        if (auto* p = parameter (index))
            events.push_back ({ HostEvent::end, p->getParameterID(), p->convertFrom0to1 (p->getValue()) });
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    int count (HostEvent::Kind kind, const juce::String& id) const
    {
        int n = 0;
        for (const auto& e : events)
            n += (e.kind == kind && e.id == id) ? 1 : 0;
        return n;
    }
    int gesturePairs (const juce::String& id) const { return count (HostEvent::begin, id); }

    // Every begin has its end, gestures of one parameter never nest, and every change of the
    // parameter arrives inside one of its gestures.
    ::testing::AssertionResult wellFormed (const juce::String& id) const
    {
        bool open = false;
        for (const auto& e : events)
        {
            if (e.id != id)
                continue;
            if (e.kind == HostEvent::begin)
            {
                if (open)
                    return ::testing::AssertionFailure() << id << ": gesture begun twice";
                open = true;
            }
            else if (e.kind == HostEvent::end)
            {
                if (! open)
                    return ::testing::AssertionFailure() << id << ": gesture ended without a begin";
                open = false;
            }
            else if (! open)
            {
                return ::testing::AssertionFailure() << id << ": value " << e.plain << " changed outside a gesture";
            }
        }
        if (open)
            return ::testing::AssertionFailure() << id << ": gesture left open";
        return ::testing::AssertionSuccess();
    }

    std::vector<HostEvent> events;

private:
    juce::RangedAudioParameter* parameter (int index) const
    {
        const auto& list = processor.getParameters();
        return juce::isPositiveAndBelow (index, list.size()) ? dynamic_cast<juce::RangedAudioParameter*> (list[index])
                                                             : nullptr;
    }

    juce::AudioProcessor& processor;
};

// A sprite with a pointer: transparent, with a solid bar from near the top edge towards the
// centre, so a rotation about the centre moves it visibly.
inline juce::Image pointerSprite (int size, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    g.setColour (colour);
    g.fillRect (size / 2 - size / 20, size / 25, size / 10, size * 2 / 5);
    return image;
}

// The test window: a plain top-level component with one knob in it.
class KnobTest : public ::testing::Test
{
protected:
    static constexpr int kWindowW = 400, kWindowH = 300;

    KnobTest()
    {
        gui::presetLoadingDeadlineNs().store (0);
        window.setSize (kWindowW, kWindowH);
        host = std::make_unique<HostRecorder> (processor);
    }

    ~KnobTest() override
    {
        knob.reset();
        desktop.reset();
    }

    // A knob for the parameter whose element lies at (x, y, w, h) on a canvas drawn at scale 1.
    gui::ZantorKnob& makeKnob (const juce::String& paramId, juce::Rectangle<int> elementRect = { 100, 100, 100, 100 },
                               juce::Image sprite = {}, const gui::KnobSpec* specOverride = nullptr)
    {
        knob.reset();
        gui::SkinElement element;
        element.name = paramId + "-knob";
        element.id = element.name;
        element.x = elementRect.getX();
        element.y = elementRect.getY();
        element.width = elementRect.getWidth();
        element.height = elementRect.getHeight();
        element.pivotX = 0.5f;
        element.pivotY = 0.5f;
        element.image = sprite;

        const auto* spec = specOverride != nullptr ? specOverride : gui::findKnobSpec (paramId);
        knob = std::make_unique<gui::ZantorKnob> (processor.getValueTreeState(), *spec, element);
        knob->setMillisecondClock ([this] { return wheelClockMs; });

        auto hooks = processor.makePreviousValueHooks();
        knob->setPreviousValueHooks (
            hooks.getPreviousValue,
            [this, set = hooks.setPreviousValue] (const juce::String& id, float v)
            {
                ++previousSets[id];
                set (id, v);
            },
            hooks.getCommittedValue,
            [this, set = hooks.setCommittedValue] (const juce::String& id, float v)
            {
                ++committedSets[id];
                set (id, v);
            });

        knob->setBounds (elementRect.getX() - 30, elementRect.getY() - 8, elementRect.getWidth() + 60,
                         elementRect.getHeight() + 16);
        window.addAndMakeVisible (*knob);
        if (desktop == nullptr)
        {
            desktop = std::make_unique<OnDesktop> (window);
            // The value editor takes the keyboard focus, which only a window that has it can give.
            EXPECT_TRUE (focusWindow (window)) << "the test window did not get the keyboard focus";
        }
        return *knob;
    }

    // Waits until the knob shows `value` (its refresh timer follows the parameter); true if so.
    bool waitForKnobValue (double value)
    {
        return pumpUntil ([this, value] { return std::abs (knob->getValue() - value) < 1e-4; });
    }

    // The element's centre in window coordinates.
    juce::Point<float> centre() const { return knob->getElementArea().getCentre() + knob->getPosition().toFloat(); }

    juce::RangedAudioParameter& param (const juce::String& id)
    {
        return *processor.getValueTreeState().getParameter (id);
    }
    float plain (const juce::String& id) { return param (id).convertFrom0to1 (param (id).getValue()); }

    // A value change as the host's automation makes it (no gesture); the knob follows on its tick.
    void automate (const juce::String& id, float value)
    {
        param (id).setValueNotifyingHost (param (id).convertTo0to1 (value));
    }

    float previousOf (const juce::String& id) { return processor.makePreviousValueHooks().getPreviousValue (id); }
    float committedOf (const juce::String& id) { return processor.makePreviousValueHooks().getCommittedValue (id); }

    ZantorProcessor processor;
    std::unique_ptr<HostRecorder> host;
    juce::Component window;
    std::unique_ptr<gui::ZantorKnob> knob;
    std::unique_ptr<OnDesktop> desktop;
    std::map<juce::String, int> previousSets, committedSets;
    // The knob's wheel clock: it stands still unless a test moves it.
    std::uint32_t wheelClockMs = 100000;
};
} // namespace zantor::test::knob
