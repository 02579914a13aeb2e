// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "core/ZantorParams.h"

namespace zantor::presets
{
// A processor that carries only the plug-in's parameter tree: enough to write, read or compare
// preset files without a whole channel.
class ParameterTreeHolder : public juce::AudioProcessor
{
public:
    // Uses the plug-in's own layout, so the tree has the same parameters, ids and ranges as the
    // real processor.
    ParameterTreeHolder() : ParameterTreeHolder (gui::buildParameterLayout()) {}
    explicit ParameterTreeHolder (juce::AudioProcessorValueTreeState::ParameterLayout layout)
        : apvts (*this, nullptr, "ZANTOR_STATE", std::move (layout))
    {
    }

    // Every processing, program and editor override below does nothing. The holder produces no
    // audio and exposes one unnamed program.
    const juce::String getName() const override { return "ZantorPresetWriter"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    // These do nothing, so state must be read or written through apvts directly.
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState& getValueTreeState() noexcept { return apvts; }

    // Public so that callers such as writeCompiledPresetFile can pass holder.apvts straight to
    // preset functions.
    juce::AudioProcessorValueTreeState apvts;
};
} // namespace zantor::presets
