// SPDX-License-Identifier: GPL-3.0-or-later
#include <benchmark/benchmark.h>

#include <juce_dsp/juce_dsp.h>

#include "IirFloor.h"

#include "dsp/modules/DriveStage.h"

#include <cmath>
#include <malloc.h>
#include <memory>
#include <vector>

// Cost of the stereo drive stage per host sample at 48 kHz, per personality and oversampling
// factor, set up as the processor runs it (inner oversampling bypassed, 16 x 512-sample maximum
// block), next to the oversampling floor (JUCE's half-band IIR up and down alone, same factor,
// same run) and to the stage's plain per-sample form (what the block form saves); and the heap
// held by one prepared drive stage.
namespace
{
constexpr int kBlock = 512;
constexpr double kHostRate = 48000.0;

void setPerHostSampleCounter (benchmark::State& state)
{
    // Seconds per host sample; printed with an SI prefix (for example "38.2n" = 38.2 ns).
    state.counters["per_host_sample"] = benchmark::Counter ((double) state.iterations() * kBlock,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const char* personalityName (int p)
{
    static const char* names[] = { "SLL", "Nevy", "Amok", "APY" };
    return names[p & 3];
}

void runDriveStage (benchmark::State& state, bool plainForm)
{
    const int personality = (int) state.range (0);
    const int index = (int) state.range (1); // 1..4: 2x..16x
    const int factor = 1 << index;
    const int n = kBlock * factor;

    auto d = std::make_unique<zantor::modules::DriveStage>();
    d->innerOversamplingBypass = true;
    d->prepare (kHostRate * factor, kBlock * 16);
    d->setOsStagesSync (1);
    d->seedFromInstance (0x0123456789abcdefull, 0.0667);
    d->setPersonality (static_cast<zantor::truerail::Personality> (personality));
    d->setDrivePercent (100.0);
    d->reset();
    d->usePlainForm (plainForm);

    std::vector<double> inL ((size_t) n), inR ((size_t) n), left ((size_t) n), right ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        inL[(size_t) i] = 0.25 * std::sin (6.283185307179586 * 440.0 * i / (kHostRate * factor));
        inR[(size_t) i] = 0.25 * std::sin (6.283185307179586 * 660.0 * i / (kHostRate * factor));
    }

    for (auto _ : state)
    {
        std::copy (inL.begin(), inL.end(), left.begin());
        std::copy (inR.begin(), inR.end(), right.begin());
        d->processBlockDouble (left.data(), right.data(), n);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }
    setPerHostSampleCounter (state);
    state.SetLabel (std::string (personalityName (personality)) + " factor " + std::to_string (factor)
                    + (plainForm ? ", plain form" : ""));
}

void BM_DriveStage (benchmark::State& state) { runDriveStage (state, false); }

void BM_DriveStagePlainForm (benchmark::State& state) { runDriveStage (state, true); }

void BM_DriveStageOversamplingFloor (benchmark::State& state)
{
    const int index = (int) state.range (0);
    juce::AudioBuffer<double> buffer (2, kBlock);
    for (int i = 0; i < kBlock; ++i)
    {
        buffer.setSample (0, i, 0.25 * std::sin (0.05 * i));
        buffer.setSample (1, i, 0.25 * std::sin (0.07 * i));
    }

    runIirFloor (state, index, buffer);
    setPerHostSampleCounter (state);
    state.SetLabel ("floor factor " + std::to_string (1 << index));
}

// Bytes in use on the heap: small blocks plus the mmapped large ones.
double heapInUse()
{
    const auto info = mallinfo2();
    return (double) info.uordblks + (double) info.hblkhd;
}

// Heap held by one drive stage after prepare, at a host block size (the processor prepares it
// for 16 times that); with the processor's bypass, and with the inner oversamplers held.
void BM_DriveStageHeldBytes (benchmark::State& state)
{
    const int hostBlock = (int) state.range (0);
    const bool innerOversampling = state.range (1) != 0;
    double bytes = 0.0;
    for (auto _ : state)
    {
        const double before = heapInUse();
        auto d = std::make_unique<zantor::modules::DriveStage>();
        d->innerOversamplingBypass = ! innerOversampling;
        d->prepare (192000.0, hostBlock * 16);
        bytes = heapInUse() - before;
        benchmark::DoNotOptimize (d.get());
    }
    state.counters["held_bytes"] = bytes;
    state.SetLabel (std::string (innerOversampling ? "inner oversamplers held" : "bypassed (processor)")
                    + ", host block " + std::to_string (hostBlock));
}
} // namespace

BENCHMARK (BM_DriveStageOversamplingFloor)->DenseRange (1, 4)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_DriveStage)->ArgsProduct ({ { 0, 1, 2, 3 }, { 1, 2, 3, 4 } })->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_DriveStagePlainForm)->ArgsProduct ({ { 0, 1, 2, 3 }, { 1, 2, 3, 4 } })->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_DriveStageHeldBytes)
    ->ArgsProduct ({ { 512, 8192 }, { 0, 1 } })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);
