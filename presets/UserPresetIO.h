#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace zantor::presets
{
// Loads a ".zantorpreset" file into the parameter tree. Returns false when nothing was applied.
bool loadPreset (const juce::File& file, juce::AudioProcessorValueTreeState& apvts);
} // namespace zantor::presets
