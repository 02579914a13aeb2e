// The whole channel: one stereo instance at 48 kHz with default parameters, per oversampling
// factor, as a real-time factor and CPU time per 512-sample block, beside JUCE's IIR
// oversampling up and down alone at the same factor (the oversampling floor), and the heap an
// instance holds after prepareToPlay at 512-sample blocks. Read it in one run with the critical
// path's floor (bench/CriticalPathBench.cpp):
//
//     zantor_bench --benchmark_filter='BM_Channel|BM_CriticalPath' --benchmark_min_time=0.5
//         --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true   (one line)
//
// Recorded figures, realtime_factor (audio seconds per CPU second), on an 8-core x86-64 machine
// shared with other builds (absolute figures move by up to a third between runs; compare within
// a run). Oversampling floor: about 550 / 230 / 110 / 53 at 2x / 4x / 8x / 16x in both precisions.
//
//   before the speed work        2x         4x        8x        16x
//     channel, 32-bit          7.9-11.4   4.6-7.0   2.4-3.6   1.5-1.7
//     channel, 64-bit          8.2-10.8   6.0-7.1   3.3-3.6   1.7-1.8
//     critical path, default  10.8-12.9   6.7-8.8   3.3-4.7   1.7-1.9
//     critical path, hot      10.7-11.5   6.5-7.6   3.4-4.7   1.7-2.4
//
//   after the square root, the series and divisions, preciseLog10, no math errno and the
//   vector transistor solve (AVX2+FMA build chosen; best of 5 repetitions, one run)
//     channel, 32-bit           17.4       10.2       5.1       2.33
//     channel, 64-bit           17.3       10.5       5.2       2.67
//     critical path, default    30.0       18.4       9.2       4.58
//     critical path, hot        29.1       17.7       9.0       4.44
//     channel / floor (64-bit)  1.73       1.76       1.76      1.71
//
//   after the drive stage's pairs, the block forms of the meters and the input transformer, the
//   width stage's pair curve and batched noise and the supply's single follower (medians of 5
//   repetitions, randomly interleaved, one run; per block: channel 332 / 535 / 1050 / 2098 us)
//     channel, 32-bit           31.6       19.7      10.0       5.03
//     channel, 64-bit           32.1       19.9      10.2       5.08
//     critical path, default    44.6       29.5      14.8       7.41
//     channel / floor (64-bit)  1.39       1.48       1.46      1.46
//     channel / floor (32-bit)  1.41       1.50       1.48      1.47
//
//   the models made readable again (the output section a model of its own, each chunk form in a
//   file beside its plain form, the audio path as its stages): per block, the median over ten
//   alternating runs of a build of the commit before and of this one, each run 5 randomly
//   interleaved repetitions on one pinned core, on a machine shared with other builds (load
//   about 14 on 8 cores, so the absolute figures are about 1.6x those above). The instructions
//   per block (callgrind, processBlock only) moved by less than 0.15 % either way.
//                               2x before / after      16x before / after
//     channel, 32-bit           640 / 643 us           3951 / 3948 us
//     channel, 64-bit           638 / 626 us           3954 / 3902 us
#include <benchmark/benchmark.h>

#include <juce_dsp/juce_dsp.h>
#include <juce_events/juce_events.h>

#include "IirFloor.h"
#include "plugin/PluginProcessor.h"
#include "core/ZantorParams.h"

#include <cmath>
#include <malloc.h>
#include <memory>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

template <typename T>
juce::AudioBuffer<T> programme()
{
    juce::AudioBuffer<T> b (2, kBlock);
    juce::Random random (7);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kBlock; ++i)
            b.setSample (c, i, (T) (0.25 * std::sin (0.05 * i + c) + 0.02 * (random.nextDouble() - 0.5)));
    return b;
}

void setCounters (benchmark::State& state, const char* what)
{
    const double audioSeconds = (double) kBlock / kRate;
    // CPU time per block, printed with an SI prefix (for example "931.6u" = 931.6 microseconds).
    state.counters["per_block"] = benchmark::Counter ((double) state.iterations(),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"] = benchmark::Counter ((double) state.iterations() * audioSeconds,
                                                            benchmark::Counter::kIsRate);
    state.SetLabel (std::string (what) + " " + std::to_string (1 << state.range (0)) + "x");
}

std::unique_ptr<zantor::ZantorProcessor> makePrepared (int index, double* bytesHeld, double* bytesByPrepare)
{
    const std::size_t before = mallinfo2().uordblks;
    auto p = std::make_unique<zantor::ZantorProcessor>();
    if (auto* os = p->getValueTreeState().getParameter (zantor::paramids::oversampling))
        os->setValueNotifyingHost (os->convertTo0to1 ((float) (index - 1)));
    const std::size_t constructed = mallinfo2().uordblks;
    p->setRateAndBufferSizeDetails (kRate, kBlock);
    p->prepareToPlay (kRate, kBlock);
    const std::size_t prepared = mallinfo2().uordblks;
    if (bytesHeld != nullptr)
        *bytesHeld = (double) prepared - (double) before;
    if (bytesByPrepare != nullptr)
        *bytesByPrepare = (double) prepared - (double) constructed;
    return p;
}

// range(0): oversampling index 1..4 (2x..16x).
template <typename T>
void BM_Channel (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    double held = 0.0, byPrepare = 0.0;
    auto p = makePrepared ((int) state.range (0), &held, &byPrepare);
    const auto source = programme<T>();
    juce::AudioBuffer<T> buffer (2, kBlock);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        p->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    setCounters (state, std::is_same_v<T, float> ? "channel float" : "channel double");
    // Heap in use after prepareToPlay: the whole instance, and the change made by prepareToPlay.
    state.counters["bytes_held"] = held;
    state.counters["bytes_by_prepare"] = byPrepare;
}

// JUCE's half-band IIR oversampler alone, up and down, two channels, same block.
template <typename T>
void BM_ChannelIirFloor (benchmark::State& state)
{
    const auto source = programme<T>();
    juce::AudioBuffer<T> buffer (2, kBlock);
    runIirFloor (state, (int) state.range (0), buffer, [&] { buffer.makeCopyOf (source, true); });
    setCounters (state, std::is_same_v<T, float> ? "IIR floor float" : "IIR floor double");
}
} // namespace

BENCHMARK_TEMPLATE (BM_Channel, float)->DenseRange (1, 4)->Unit (benchmark::kMicrosecond);
BENCHMARK_TEMPLATE (BM_ChannelIirFloor, float)->DenseRange (1, 4)->Unit (benchmark::kMicrosecond);
BENCHMARK_TEMPLATE (BM_Channel, double)->DenseRange (1, 4)->Unit (benchmark::kMicrosecond);
BENCHMARK_TEMPLATE (BM_ChannelIirFloor, double)->DenseRange (1, 4)->Unit (benchmark::kMicrosecond);
