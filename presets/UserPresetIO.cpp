#include "presets/UserPresetIO.h"

namespace zantor::presets
{
bool loadPreset (const juce::File&, juce::AudioProcessorValueTreeState&)
{
    return false; // placeholder until the preset format lands
}
} // namespace zantor::presets
