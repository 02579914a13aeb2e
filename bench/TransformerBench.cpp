// SPDX-License-Identifier: GPL-3.0-or-later
#include <benchmark/benchmark.h>

#include <juce_dsp/juce_dsp.h>

#include "IirFloor.h"

#include "dsp/components/Transformer_JAPair.h"
#include "dsp/modules/Transformer.h"

#include <cmath>
#include <vector>

// Cost of one stereo transformer per host sample at 48 kHz, per oversampling factor, next to the
// oversampling floor (JUCE's half-band IIR up and down alone, same factor, same run).
namespace
{
constexpr int kBlock = 512;
constexpr double kHostRate = 48000.0;

void setPerHostSampleCounter (benchmark::State& state, int factor)
{
    // Seconds per host sample; printed with an SI prefix (for example "38.2n" = 38.2 ns).
    state.counters["per_host_sample"] = benchmark::Counter ((double) state.iterations() * kBlock,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel ("factor " + std::to_string (factor));
}

void BM_TransformerStereo (benchmark::State& state)
{
    const int index = (int) state.range (0); // 1..4: 2x..16x
    const int factor = 1 << index;
    const int n = kBlock * factor;

    zantor::modules::Transformer t;
    t.setRole (zantor::modules::TransformerRole::Input);
    t.prepare (kHostRate * factor, index == 1 ? 4 : 2);
    t.setPersonality (zantor::truerail::Personality::Nevy);
    t.setModel (static_cast<zantor::components::TransformerModel> (state.range (1)));
    t.setDrivePercent (120.0);
    t.reset();
    t.deferCurrentDraw = true;

    std::vector<double> left ((size_t) n), right ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        left[(size_t) i] = 0.3 * std::sin (6.283185307179586 * 440.0 * i / (kHostRate * factor));
        right[(size_t) i] = 0.3 * std::sin (6.283185307179586 * 660.0 * i / (kHostRate * factor));
    }

    for (auto _ : state)
    {
        for (int i = 0; i < n; ++i)
        {
            double l = left[(size_t) i], r = right[(size_t) i];
            t.processSample (l, r);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
    }
    setPerHostSampleCounter (state, factor);
}

void BM_OversamplingFloor (benchmark::State& state)
{
    const int index = (int) state.range (0);
    juce::AudioBuffer<double> buffer (2, kBlock);
    for (int i = 0; i < kBlock; ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, i, 0.3 * std::sin (0.05 * i));
    runIirFloor (state, index, buffer);
    setPerHostSampleCounter (state, 1 << index);
}

// Two cores' sub-steps as one pair of lanes (Transformer_JAPair::subStep, as the stereo block form
// runs them), to read against BM_TransformerSubStepPair (bench/FloorBench.cpp: the same cores and
// fields as two scalar chains) in the same run. range(0) 0: every sub-step in the large-signal
// branches, 1: every sub-step in the small-signal series (the default model at default settings).
void BM_TransformerSubStepLanes (benchmark::State& state)
{
    constexpr int kSteps = 4096;
    const double amplitude = state.range (0) == 0 ? 40.0 : 0.01;
    std::vector<zantor::lanes::Pair> h (kSteps);
    for (int i = 0; i < kSteps; ++i)
    {
        const double x = amplitude * std::sin (6.283185307179586 * 440.0 * i / 384000.0);
        h[(size_t) i] = zantor::lanes::Pair { x, -0.9 * x };
    }
    zantor::components::Transformer_JA left, right;
    for (auto* core : { &left, &right })
    {
        core->setModel (zantor::components::TransformerModel::L1544);
        core->prepare (96000.0, 4);
        core->setDrive (1.2);
        core->reset();
    }
    zantor::components::Transformer_JAPair cores (left, right);
    for (auto _ : state)
        for (int i = 0; i < kSteps; ++i)
            benchmark::DoNotOptimize (cores.subStep (h[(size_t) i]));
    cores.finish();
    state.counters["per_pair_step"] = benchmark::Counter ((double) state.iterations() * kSteps,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (BM_OversamplingFloor)->DenseRange (1, 4)->Unit (benchmark::kMicrosecond);
// Second argument: the transformer model (0 M1166 ... 4 A2503).
BENCHMARK (BM_TransformerStereo)->ArgsProduct ({ { 1, 2, 3, 4 }, { 0, 1, 3 } })->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_TransformerSubStepLanes)->Arg (0)->Arg (1)->ArgName ("small_signal");
