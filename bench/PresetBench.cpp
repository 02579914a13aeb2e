// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of what a user waits for in the preset bar: loading a user preset file into an instance,
// applying a factory preset, saving a user preset, and listing the user presets folder.
#include <benchmark/benchmark.h>

#include "plugin/PluginProcessor.h"
#include "presets/FactoryPresets.h"
#include "presets/UserPresetIO.h"

namespace
{
// One fixed folder under the system temp directory, shared by the file benchmarks below; each one
// creates it before its loop and deletes it recursively after, so a finished run leaves no preset
// files behind.
juce::File scratchFolder()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zantor-preset-bench");
}

void BM_LoadPresetFile (benchmark::State& state)
{
    // The initialiser outlives the processor declared after it, so the processor and its parameter
    // tree are built and destroyed while JUCE is set up.
    juce::ScopedJuceInitialiser_GUI juce;
    zantor::ZantorProcessor p;
    const auto folder = scratchFolder();
    folder.createDirectory();
    const auto file = folder.getChildFile ("bench.zantorpreset");
    // The file is written once, before timing, so the loop measures only reading it back into the
    // parameter tree.
    zantor::presets::writeCompiledPresetFile (6, file);
    for (auto _ : state)
        benchmark::DoNotOptimize (zantor::presets::loadPreset (file, p.getValueTreeState()));
    folder.deleteRecursively();
}
BENCHMARK (BM_LoadPresetFile)->Unit (benchmark::kMicrosecond);

void BM_ApplyFactoryPreset (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    zantor::ZantorProcessor p;
    int index = 0;
    const int count = zantor::presets::getNumFactoryPresets();
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (zantor::presets::applyFactoryPreset (p.getValueTreeState(), index));
        // Steps through every factory preset in turn and wraps at count, so each iteration applies
        // a different preset than the last; with three presets the indices run 0, 1, 2, 0, 1.
        index = (index + 1) % count;
    }
}
BENCHMARK (BM_ApplyFactoryPreset)->Unit (benchmark::kMicrosecond);

void BM_WritePresetFile (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    zantor::ZantorProcessor p;
    const auto folder = scratchFolder();
    folder.createDirectory();
    const auto file = folder.getChildFile ("written.zantorpreset");
    // Every iteration overwrites the same file from the current parameter state, so each timing
    // includes a full write to disk.
    for (auto _ : state)
        benchmark::DoNotOptimize (zantor::presets::writePresetXmlTo (file, "Bench", "", p.getValueTreeState(), "", ""));
    folder.deleteRecursively();
}
BENCHMARK (BM_WritePresetFile)->Unit (benchmark::kMicrosecond);

void BM_ListPresetFolder (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = scratchFolder();
    folder.createDirectory();
    // Fills the folder with range(0) files (10 or 200) before timing; i % 9 cycles through nine
    // compiled presets, so file p9 holds the same preset as p0.
    for (int i = 0; i < state.range (0); ++i)
        zantor::presets::writeCompiledPresetFile (i % 9,
                                                  folder.getChildFile ("p" + juce::String (i) + ".zantorpreset"));
    for (auto _ : state)
        benchmark::DoNotOptimize (zantor::presets::listPresetFilesIn (folder).size());
    folder.deleteRecursively();
}
BENCHMARK (BM_ListPresetFolder)->Arg (10)->Arg (200)->ArgName ("files")->Unit (benchmark::kMicrosecond);
} // namespace
