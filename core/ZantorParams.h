// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace zantor::gui
{
namespace defaults
{
// Floats must lie inside their ranges in buildParameterLayout (gain 0 within -12..12, drive 120
// within 0..200, width 6 within -100..100). Ints are indices into the choice lists, and the
// comment beside each names the entry it picks.
inline constexpr float input_gain = 0.0f;
inline constexpr int input_circuit = 0;           // "SLL"
inline constexpr int input_truerail = 2;          // "C"
inline constexpr int input_transformer_model = 3; // "L1544"
inline constexpr float input_transformer_drive = 120.0f;
inline constexpr float width_width = 6.0f;
inline constexpr bool output_noise_enabled = true;
inline constexpr bool output_mains_60hz = false;
inline constexpr int output_age = 1; // "2"
inline constexpr bool main_enable = true;
inline constexpr float output_gain = 0.0f;
inline constexpr bool output_metering_tap = false;
} // namespace defaults

// The fifteen parameters, in the order the host and the preset files see them.
juce::AudioProcessorValueTreeState::ParameterLayout buildParameterLayout();
} // namespace zantor::gui

namespace zantor::paramids
{
// Each string is the ID buildParameterLayout gives its parameter, and every ID contains only
// letters and '-'. It is the key the layout stores the value under, so renaming one leaves values
// saved under the old ID unmatched.
inline constexpr const char* inputGain = "input-gain";
inline constexpr const char* circuit = "input-circuit-selector";
inline constexpr const char* trueRail = "input-truerail";
inline constexpr const char* txModel = "inputtransformer-model";
inline constexpr const char* txDrive = "inputtransformer-drive";
inline constexpr const char* txEnable = "inputtransformer-enable";
inline constexpr const char* width = "width-width";
inline constexpr const char* widthEnable = "width-enable";
inline constexpr const char* oversampling = "output-oversampling";
inline constexpr const char* noise = "output-noise-enabled";
inline constexpr const char* mains60 = "output-mains-60hz";
inline constexpr const char* age = "output-age";
inline constexpr const char* mainEnable = "main-enable";
inline constexpr const char* outputGain = "output-gain";
inline constexpr const char* meteringTap = "output-metering-tap";
inline constexpr const char* bypass = "main-bypass";
} // namespace zantor::paramids
