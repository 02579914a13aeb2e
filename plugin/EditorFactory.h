// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "plugin/EditorHooks.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The window sits above the processor: the processor reaches it only through these functions,
// which the window's code defines. The processor includes nothing of the window.
namespace zantor::gui
{
class SkinCache;

// The process-wide skin cache: created by the first holder, freed with the last.
std::shared_ptr<SkinCache> acquireSkinCache();

// Builds the plug-in window with the four hook structures; the caller owns it.
juce::AudioProcessorEditor* createEditorWindow (juce::AudioProcessor& processor,
                                                juce::AudioProcessorValueTreeState& apvts, MeteringTaps taps,
                                                SkinHooks skinHooks, PreviousValueHooks previousValueHooks,
                                                PresetBarHooks presetBarHooks, SkinCache* skinCache);

// Shows a skin received from a linked instance in an open window (no store, no broadcast).
void showSkinInEditor (juce::AudioProcessorEditor& editor, const juce::String& name);
} // namespace zantor::gui
