// SPDX-License-Identifier: GPL-3.0-or-later
// The channel on each code path, in one run: one stereo instance at 48 kHz with default
// parameters fed the channel bench's pink noise at -18 dBFS, per 512-sample block, at 2x and 16x
// in both precisions, with the library's builds limited for the whole benchmark:
//   0 baseline   every choice on its x86-64 baseline build
//   1 passes     the circuit passes on the baseline build, every other choice (the transistor
//                solve, the LED banks) on its widest build: the path before the circuit passes
//                had wider builds
//   2 widest     every choice on its widest build (the load-time choice)
// Paths the processor cannot run are skipped. Read with interleaved repetitions on one core:
//
//     taskset -c 4 zantor_bench --benchmark_filter=BM_ChannelOnPath --benchmark_repetitions=12
//         --benchmark_enable_random_interleaving=true --benchmark_min_time=0.3   (one line)
//
// Recorded figures: CPU time per block, medians of 12 randomly interleaved repetitions, one run
// pinned to one core of an AMD EPYC (AVX2 and FMA, no AVX-512) shared with other builds (load
// about 17 on 6 cores: absolute figures swing 10-40 %, compare within the run).
//                         baseline    passes baseline    widest    widest / passes baseline
//     2x, 64-bit           931 us         619 us          524 us        0.85
//     2x, 32-bit           947 us         622 us          543 us        0.87
//     16x, 64-bit         6182 us        3499 us         3342 us        0.96
//     16x, 32-bit         6362 us        3795 us         3375 us        0.89
// At 16x the input transformer's core (a dependent chain per sample) is about half of the block
// and gains little from wider registers.
#include "ChannelFeed.h"
#include "dsp/components/LaneBuilds.h"
#include "plugin/CircuitPasses.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <string>

namespace
{
// Limits the builds as the path says; false where the processor cannot run it.
bool usePath (int path)
{
    using zantor::lanes::Isa;
    zantor::lanes::useBuildsUpTo (path == 0 ? Isa::baseline : Isa::avx512);
    if (path == 1)
        zantor::circuit_passes::useBuild (Isa::baseline);
    return path == 0 || zantor::lanes::widestBuildInUse() != Isa::baseline;
}

const char* const kPathNames[] = { "baseline", "passes baseline", "widest" };

// range(0): oversampling index 1..4 (2x..16x); range(1): the path.
template <typename T>
void BM_ChannelOnPath (benchmark::State& state)
{
    namespace zb = zantor::bench;
    juce::ScopedJuceInitialiser_GUI juce;
    const int path = (int) state.range (1);
    if (! usePath (path))
    {
        zantor::lanes::useBuildsUpTo (zantor::lanes::Isa::avx512);
        state.SkipWithError ("this processor cannot run the wider builds");
        return;
    }
    auto p = std::make_unique<zantor::ZantorProcessor>();
    zb::prepare (*p, (int) state.range (0), false);

    const auto feed = zb::pinkFeed<T> (11);
    juce::AudioBuffer<T> block (2, zb::kBlock);
    juce::MidiBuffer midi;
    std::int64_t k = 0;
    for (auto _ : state)
    {
        zb::feedBlock (feed, block, k++);
        p->processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
    zantor::lanes::useBuildsUpTo (zantor::lanes::Isa::avx512);
    zb::setBlockCounters (state, (double) state.iterations(),
                          std::string (std::is_same_v<T, float> ? "float " : "double ")
                              + std::to_string (1 << state.range (0)) + "x " + kPathNames[path]);
}
} // namespace

BENCHMARK_TEMPLATE (BM_ChannelOnPath, float)->ArgsProduct ({ { 1, 4 }, { 0, 1, 2 } })->Unit (benchmark::kMicrosecond);
BENCHMARK_TEMPLATE (BM_ChannelOnPath, double)->ArgsProduct ({ { 1, 4 }, { 0, 1, 2 } })->Unit (benchmark::kMicrosecond);
