// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ZantorParams.h"

namespace zantor::gui
{
// Each add appends, so the order of these calls is the order of the layout. IDs come from paramids
// and defaults from the defaults namespace, so each choice list here must keep the index its
// default names (input_truerail 2 is "C").
juce::AudioProcessorValueTreeState::ParameterLayout buildParameterLayout()
{
    using Float = juce::AudioParameterFloat;
    using Choice = juce::AudioParameterChoice;
    using Bool = juce::AudioParameterBool;
    namespace id = zantor::paramids;

    // Every parameter ID carries version hint 1.
    const auto pid = [] (const char* s) { return juce::ParameterID { s, 1 }; };
    // Linear ranges (skew 1.0) snapped to the step: range (-12, 12, 0.1) gives 240 steps of 0.1,
    // so 241 values.
    const auto range = [] (float lo, float hi, float step)
    { return juce::NormalisableRange<float> (lo, hi, step, 1.0f); };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (
        std::make_unique<Float> (pid (id::inputGain), "Input Gain", range (-12.0f, 12.0f, 0.1f), defaults::input_gain));
    // A choice's default is an index into its list: defaults::input_circuit 0 selects "SLL".
    layout.add (std::make_unique<Choice> (pid (id::circuit), "Circuit",
                                          juce::StringArray { "SLL", "Nevy", "Amok", "APY" }, defaults::input_circuit));
    layout.add (std::make_unique<Choice> (pid (id::trueRail), "TrueRail", juce::StringArray { "A", "B", "C" },
                                          defaults::input_truerail));
    layout.add (std::make_unique<Choice> (pid (id::txModel), "Input TX Model",
                                          juce::StringArray { "M1166", "C9049", "K1166", "L1544", "A2503" },
                                          defaults::input_transformer_model));
    layout.add (std::make_unique<Float> (pid (id::txDrive), "Input TX Drive", range (0.0f, 200.0f, 1.0f),
                                         defaults::input_transformer_drive));
    // The two "On" switches are meta parameters defaulting to true written here, while the other
    // bools take their defaults from the defaults namespace.
    layout.add (std::make_unique<Bool> (pid (id::txEnable), "Input TX On", true,
                                        juce::AudioParameterBoolAttributes().withMeta (true)));
    layout.add (
        std::make_unique<Float> (pid (id::width), "Width", range (-100.0f, 100.0f, 1.0f), defaults::width_width));
    layout.add (std::make_unique<Bool> (pid (id::widthEnable), "Width On", true,
                                        juce::AudioParameterBoolAttributes().withMeta (true)));
    // Oversampling's default index 0 ("2x") is written here rather than taken from defaults, and
    // the host may not automate it.
    layout.add (std::make_unique<Choice> (pid (id::oversampling), "Oversampling",
                                          juce::StringArray { "2x", "4x", "8x", "16x" }, 0,
                                          juce::AudioParameterChoiceAttributes().withAutomatable (false)));
    layout.add (std::make_unique<Bool> (pid (id::noise), "Noise On", defaults::output_noise_enabled));
    layout.add (std::make_unique<Bool> (pid (id::mains60), "Mains 60Hz", defaults::output_mains_60hz));
    // The labels are the strings "1" to "4", so the stored index is one below the shown number:
    // default 1 shows "2".
    layout.add (std::make_unique<Choice> (pid (id::age), "Device Age", juce::StringArray { "1", "2", "3", "4" },
                                          defaults::output_age));
    layout.add (std::make_unique<Bool> (pid (id::mainEnable), "Main Enable", defaults::main_enable));
    layout.add (std::make_unique<Float> (pid (id::outputGain), "Output Gain", range (-12.0f, 12.0f, 0.1f),
                                         defaults::output_gain));
    layout.add (std::make_unique<Bool> (pid (id::meteringTap), "Metering Tap", defaults::output_metering_tap));
    return layout;
}
} // namespace zantor::gui
