// SPDX-License-Identifier: GPL-3.0-or-later
#include <benchmark/benchmark.h>

#include <juce_dsp/juce_dsp.h>
#include <juce_events/juce_events.h>

#include "IirFloor.h"
#include "plugin/PluginProcessor.h"

#include <cmath>
#include <type_traits>

namespace
{
// The one block size, used for the buffer, for setRateAndBufferSizeDetails and for prepareToPlay
// alike.
constexpr int kBlock = 512;

template <typename T>
juce::AudioBuffer<T> makeBlock()
{
    // Two channels of a 0.25-amplitude sine, the right channel one radian ahead in phase, built in
    // the sample type under test so the 32-bit and 64-bit entries see the same signal.
    juce::AudioBuffer<T> buffer (2, kBlock);
    for (int i = 0; i < kBlock; ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, i, (T) (0.25 * std::sin (0.05 * i + c)));
    return buffer;
}

void addCounters (benchmark::State& state, double sampleRate)
{
    // Audio seconds in one block: at 48000 Hz, 512 / 48000 is about 10.67 ms.
    const double seconds = kBlock / sampleRate;
    // CPU time per block, printed with an SI prefix (for example "931.6u" = 931.6 microseconds).
    state.counters["per_block"] =
        benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Audio seconds processed per CPU second: a 931.6 µs block holding 10.67 ms of audio gives a
    // factor of about 11.4, and anything below 1 cannot keep up in real time.
    state.counters["realtime_factor"] =
        benchmark::Counter ((double) state.iterations() * seconds, benchmark::Counter::kIsRate);
}

std::string label (const char* what, double sampleRate, int index)
{
    // 1 << index turns the argument into the factor, so index 3 prints as "factor 8".
    return std::string (what) + " " + std::to_string ((int) sampleRate) + " Hz, factor " + std::to_string (1 << index);
}

// The whole processBlock of one stereo instance, 512-sample blocks, per factor (arg 0: index 1..4)
// and rate (arg 1: Hz), in the host's 32-bit or 64-bit entry.
template <typename T>
void BM_ProcessBlock (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const int index = (int) state.range (0);
    const double rate = (double) state.range (1);
    zantor::ZantorProcessor p;
    if (auto* os = p.getValueTreeState().getParameter ("output-oversampling"))
        os->setValueNotifyingHost (os->convertTo0to1 ((float) (index - 1)));
    // The rate and block size are set before prepareToPlay so the processor sees them when it
    // prepares.
    p.setRateAndBufferSizeDetails (rate, kBlock);
    p.prepareToPlay (rate, kBlock);
    auto buffer = makeBlock<T>();
    // An untouched copy of the input block.
    const auto source = buffer;
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        // Each iteration restores the input from source before processing, so every block starts
        // from the same signal rather than the last block's output.
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source, c, 0, kBlock);
        p.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    addCounters (state, rate);
    state.SetLabel (label (std::is_same_v<T, float> ? "f32" : "f64", rate, index));
}

// The floor: JUCE's IIR oversampler alone, up and down, same factor and precision.
template <typename T>
void BM_OversamplingFloor (benchmark::State& state)
{
    const int index = (int) state.range (0);
    const double rate = (double) state.range (1);
    auto buffer = makeBlock<T>();
    runIirFloor (state, index, buffer);
    addCounters (state, rate);
    state.SetLabel (label (std::is_same_v<T, float> ? "floor f32" : "floor f64", rate, index));
}

void factorsAndRates (benchmark::internal::Benchmark* b)
{
    // Three rates times four indices gives twelve argument pairs for each registration that
    // applies this.
    for (int rate : { 44100, 48000, 96000 })
        for (int index = 1; index <= 4; ++index)
            b->Args ({ index, rate });
}
} // namespace

BENCHMARK_TEMPLATE (BM_ProcessBlock, float)->Apply (factorsAndRates)->Unit (benchmark::kMicrosecond);
BENCHMARK_TEMPLATE (BM_OversamplingFloor, float)->Apply (factorsAndRates)->Unit (benchmark::kMicrosecond);
BENCHMARK_TEMPLATE (BM_ProcessBlock, double)->Apply (factorsAndRates)->Unit (benchmark::kMicrosecond);
BENCHMARK_TEMPLATE (BM_OversamplingFloor, double)->Apply (factorsAndRates)->Unit (benchmark::kMicrosecond);
BENCHMARK_MAIN();
