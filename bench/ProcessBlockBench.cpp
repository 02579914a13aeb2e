#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include "core/PluginProcessor.h"

namespace
{
// One stereo instance at 48 kHz, 512-sample blocks, per oversampling factor.
void BM_ProcessBlock (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    zantor::ZantorProcessor p;
    if (auto* os = p.getValueTreeState().getParameter ("output-oversampling"))
        os->setValueNotifyingHost (os->convertTo0to1 ((float) state.range (0)));
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < 512; ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, i, 0.25f * std::sin (0.05f * (float) i));
    for (auto _ : state)
    {
        p.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    const double seconds = 512.0 / 48000.0;
    state.counters["us_per_block"] = benchmark::Counter ((double) state.iterations() * 1.0e6,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"] = benchmark::Counter ((double) state.iterations() * seconds, benchmark::Counter::kIsRate);
    state.SetLabel ("factor " + std::to_string (1 << (state.range (0) + 1)));
}
} // namespace

BENCHMARK (BM_ProcessBlock)->DenseRange (0, 3)->Unit (benchmark::kMicrosecond);
BENCHMARK_MAIN();
