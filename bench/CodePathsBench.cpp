// SPDX-License-Identifier: GPL-3.0-or-later
// The channel on each code path, in one run: one stereo instance at 48 kHz with default
// parameters fed pink noise at -18 dBFS, per 512-sample block, at 2x and 16x in both precisions,
// with the library's builds limited for the whole benchmark:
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
#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include "core/ZantorParams.h"
#include "dsp/components/LaneBuilds.h"
#include "dsp/components/PinkFilter.h"
#include "plugin/CircuitPasses.h"
#include "plugin/PluginProcessor.h"

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// Pink noise at -18 dBFS RMS (white noise through the models' own pink filter), distinct per channel.
template <typename T>
juce::AudioBuffer<T> pinkNoise()
{
    juce::AudioBuffer<T> b (2, kBlock);
    juce::Random random (11);
    for (int c = 0; c < 2; ++c)
    {
        std::array<double, 7> state {};
        std::vector<double> x ((size_t) kBlock);
        double sum = 0.0;
        for (int i = -4096; i < kBlock; ++i) // the filter's slowest pole settles first
        {
            const double pink = zantor::components::pinkStep (state, 2.0 * random.nextDouble() - 1.0);
            if (i >= 0)
            {
                x[(size_t) i] = pink;
                sum += pink * pink;
            }
        }
        const double scale = std::pow (10.0, -18.0 / 20.0) / std::sqrt (sum / kBlock);
        for (int i = 0; i < kBlock; ++i)
            b.setSample (c, i, (T) (x[(size_t) i] * scale));
    }
    return b;
}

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
    juce::ScopedJuceInitialiser_GUI juce;
    const int path = (int) state.range (1);
    if (! usePath (path))
    {
        zantor::lanes::useBuildsUpTo (zantor::lanes::Isa::avx512);
        state.SkipWithError ("this processor cannot run the wider builds");
        return;
    }
    auto p = std::make_unique<zantor::ZantorProcessor>();
    if (auto* os = p->getValueTreeState().getParameter (zantor::paramids::oversampling))
        os->setValueNotifyingHost (os->convertTo0to1 ((float) (state.range (0) - 1)));
    p->setRateAndBufferSizeDetails (kRate, kBlock);
    p->prepareToPlay (kRate, kBlock);

    const auto source = pinkNoise<T>();
    juce::AudioBuffer<T> buffer (2, kBlock);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        p->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    zantor::lanes::useBuildsUpTo (zantor::lanes::Isa::avx512);
    state.counters["per_block"] =
        benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel (std::string (std::is_same_v<T, float> ? "float " : "double ")
                    + std::to_string (1 << state.range (0)) + "x " + kPathNames[path]);
}
} // namespace

BENCHMARK_TEMPLATE (BM_ChannelOnPath, float)->ArgsProduct ({ { 1, 4 }, { 0, 1, 2 } })->Unit (benchmark::kMicrosecond);
BENCHMARK_TEMPLATE (BM_ChannelOnPath, double)->ArgsProduct ({ { 1, 4 }, { 0, 1, 2 } })->Unit (benchmark::kMicrosecond);
