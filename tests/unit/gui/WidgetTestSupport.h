// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "presets/ParameterTreeHolder.h"

#include "core/ZantorParams.h"
#include "gui/SkinLoader.h"
#include "support/GuiHarness.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

// Shared pieces of the widget tests: a bare processor that owns the real parameter tree, a host
// stand-in that records every value and gesture the widgets send, and skin elements with small
// solid-colour sprites.
namespace zantor::test::widgets
{
// The plug-in's parameter tree without a channel behind it.
class TreeProcessor final : public zantor::presets::ParameterTreeHolder
{
public:
    // Sets a parameter by its plain value, as the host would.
    void setPlain (const juce::String& id, float plain)
    {
        auto* p = apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    float plain (const juce::String& id) { return apvts.getRawParameterValue (id)->load(); }
};

// What the host hears: parameter values and gesture edges, in order.
class HostRecorder final : public juce::AudioProcessorListener
{
public:
    enum class Kind
    {
        value,
        begin,
        end
    };
    struct Event
    {
        Kind kind;
        juce::String parameterId;
        float value;
    };

    explicit HostRecorder (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostRecorder() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float v) override
    {
        add (Kind::value, index, v);
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        add (Kind::begin, index, 0.0f);
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        add (Kind::end, index, 0.0f);
    }

    int count (Kind kind, const juce::String& id = {}) const
    {
        int n = 0;
        for (const auto& e : events)
            n += (e.kind == kind && (id.isEmpty() || e.parameterId == id)) ? 1 : 0;
        return n;
    }

    // The parameters that received a value, each once, in order of first appearance.
    juce::StringArray changedParameters() const
    {
        juce::StringArray ids;
        for (const auto& e : events)
            if (e.kind == Kind::value)
                ids.addIfNotAlreadyThere (e.parameterId);
        return ids;
    }

    // True when the events of that parameter are exactly one begin, then values, then one end.
    bool oneClosedGesture (const juce::String& id) const
    {
        std::vector<Kind> kinds;
        for (const auto& e : events)
            if (e.parameterId == id)
                kinds.push_back (e.kind);
        if (kinds.size() < 2 || kinds.front() != Kind::begin || kinds.back() != Kind::end)
            return false;
        for (std::size_t i = 1; i + 1 < kinds.size(); ++i)
            if (kinds[i] != Kind::value)
                return false;
        return true;
    }

    void clear() { events.clear(); }

    std::vector<Event> events;

private:
    void add (Kind kind, int index, float v)
    {
        const auto params = processor.getParameters();
        juce::String id;
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[index]))
            id = withId->paramID;
        events.push_back ({ kind, id, v });
    }

    juce::AudioProcessor& processor;
};

// A skin element with a sprite of one colour (no sprite when the colour is transparent).
inline zantor::gui::SkinElement makeElement (const juce::String& id, juce::Rectangle<int> r,
                                             juce::Colour colour = juce::Colours::red, float pivotX = 0.0f,
                                             float pivotY = 0.0f)
{
    zantor::gui::SkinElement e;
    e.name = "fixture-" + id;
    e.id = id;
    e.x = r.getX();
    e.y = r.getY();
    e.width = r.getWidth();
    e.height = r.getHeight();
    e.pivotX = pivotX;
    e.pivotY = pivotY;
    if (! colour.isTransparent())
    {
        e.image = juce::Image (juce::Image::ARGB, juce::jmax (1, r.getWidth()), juce::jmax (1, r.getHeight()), true);
        e.image.clear (e.image.getBounds(), colour);
    }
    return e;
}

// Where the tests write the pictures they make, for a person to look at.
inline juce::File snapshotFolder()
{
    auto dir = juce::File::getCurrentWorkingDirectory().getChildFile ("widget-snapshots");
    dir.createDirectory();
    return dir;
}

inline void savePng (const juce::Image& image, const juce::String& name)
{
    const auto file = snapshotFolder().getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    if (out.openedOk())
        png.writeImageToStream (image, out);
}
} // namespace zantor::test::widgets
