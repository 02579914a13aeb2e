// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <benchmark/benchmark.h>

#include <juce_dsp/juce_dsp.h>

// The floor each model's cost is read against: JUCE's half-band polyphase IIR oversampler alone,
// up and down, over `buffer` (all its channels) at 2^stages times. `refill` runs at the start of
// every iteration (for benchmarks whose model runs on a fresh copy of the input each time).
template <typename T, typename Refill>
void runIirFloor (benchmark::State& state, int stages, juce::AudioBuffer<T>& buffer, Refill&& refill)
{
    using Os = juce::dsp::Oversampling<T>;
    Os os ((size_t) buffer.getNumChannels(), (size_t) stages, Os::filterHalfBandPolyphaseIIR, true, true);
    os.initProcessing ((size_t) buffer.getNumSamples());
    for (auto _ : state)
    {
        refill();
        juce::dsp::AudioBlock<T> block (buffer);
        auto up = os.processSamplesUp (block);
        benchmark::DoNotOptimize (up.getChannelPointer (0));
        os.processSamplesDown (block);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
}

template <typename T>
void runIirFloor (benchmark::State& state, int stages, juce::AudioBuffer<T>& buffer)
{
    runIirFloor (state, stages, buffer, [] {});
}
