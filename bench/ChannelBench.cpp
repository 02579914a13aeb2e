// SPDX-License-Identifier: GPL-3.0-or-later
// The whole channel: one stereo instance at 48 kHz, console off, fed pink noise at -18 dBFS
// (bench/ChannelFeed.h), per oversampling factor and in both precisions, as CPU time per
// 512-sample block and as a real-time factor, in three variants: default settings, hot settings
// (input gain +12 dB, the C9049 input transformer at 200 % drive) and automation (four parameters
// moved before every block, as a host's automation moves them). Beside it: JUCE's IIR
// oversampling up and down alone at the same factor (the oversampling floor), and the heap an
// instance holds after prepareToPlay at 512-sample blocks.
//
// Read it in one run with the two model floors of bench/FloorBench.cpp (the input transformer's
// cores and the transistor stages whole, and their recurrences and solves alone), with
// interleaved repetitions:
//
//     zantor_bench --benchmark_filter='BM_Channel|BM_TransformerCores|BM_RecurrencesAndSolves'
//         --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true   (one line)
//
// scripts/bench-compare.sh runs it against a build of another commit and prints the table.
#include <benchmark/benchmark.h>

#include <juce_dsp/juce_dsp.h>
#include <juce_events/juce_events.h>

#include "ChannelFeed.h"
#include "IirFloor.h"
#include "plugin/PluginProcessor.h"

#include <malloc.h>
#include <memory>

namespace
{
namespace zb = zantor::bench;

enum Variant
{
    defaults = 0,
    hot = 1,
    automated = 2
};

const char* variantName (int v) { return v == hot ? " hot" : v == automated ? " automated" : ""; }

// range(0): oversampling index 1..4 (2x..16x); range(1): the variant.
template <typename T>
void BM_Channel (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const int index = (int) state.range (0);
    const int variant = (int) state.range (1);
    const std::size_t before = mallinfo2().uordblks;
    auto p = std::make_unique<zantor::ZantorProcessor>();
    zb::setParameter (*p, zantor::paramids::oversampling, (float) (index - 1));
    const std::size_t constructed = mallinfo2().uordblks;
    zb::prepare (*p, index, variant == hot);
    const std::size_t prepared = mallinfo2().uordblks;

    const auto feed = zb::pinkFeed<T> (7);
    juce::AudioBuffer<T> block (2, zb::kBlock);
    juce::MidiBuffer midi;
    std::int64_t k = 0;
    for (auto _ : state)
    {
        if (variant == automated)
            zb::automate (*p, false, k);
        zb::feedBlock (feed, block, k++);
        p->processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
    zb::setBlockCounters (state, (double) state.iterations(),
                          std::string ("channel ") + (std::is_same_v<T, float> ? "float " : "double ")
                              + std::to_string (1 << index) + "x" + variantName (variant));
    // Heap in use after prepareToPlay: the whole instance, and the change made by prepareToPlay.
    state.counters["bytes_held"] = (double) prepared - (double) before;
    state.counters["bytes_by_prepare"] = (double) prepared - (double) constructed;
}

// JUCE's half-band IIR oversampler alone, up and down, two channels, same block.
template <typename T>
void BM_ChannelIirFloor (benchmark::State& state)
{
    const auto feed = zb::pinkFeed<T> (7);
    juce::AudioBuffer<T> block (2, zb::kBlock);
    std::int64_t k = 0;
    runIirFloor (state, (int) state.range (0), block, [&] { zb::feedBlock (feed, block, k++); });
    zb::setBlockCounters (state, (double) state.iterations(),
                          std::string ("IIR floor ") + (std::is_same_v<T, float> ? "float " : "double ")
                              + std::to_string (1 << state.range (0)) + "x");
}
} // namespace

BENCHMARK_TEMPLATE (BM_Channel, float)
    ->ArgsProduct ({ { 1, 2, 3, 4 }, { defaults, hot, automated } })
    ->Unit (benchmark::kMicrosecond);
BENCHMARK_TEMPLATE (BM_ChannelIirFloor, float)->DenseRange (1, 4)->Unit (benchmark::kMicrosecond);
BENCHMARK_TEMPLATE (BM_Channel, double)
    ->ArgsProduct ({ { 1, 2, 3, 4 }, { defaults, hot, automated } })
    ->Unit (benchmark::kMicrosecond);
BENCHMARK_TEMPLATE (BM_ChannelIirFloor, double)->DenseRange (1, 4)->Unit (benchmark::kMicrosecond);
