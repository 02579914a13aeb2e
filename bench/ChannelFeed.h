// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the channel and session benchmarks share: a prepared instance at 48 kHz and 512-sample
// blocks, the music-like signal they feed (pink noise at -18 dBFS), the hot settings, the four
// parameters an automation run moves every block, and the per-block counters.
#include <benchmark/benchmark.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include "core/ZantorParams.h"
#include "dsp/components/PinkFilter.h"
#include "plugin/PluginProcessor.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

namespace zantor::bench
{
inline constexpr double kRate = 48000.0;
inline constexpr int kBlock = 512;
inline constexpr int kFeedBlocks = 32; // the feed loops every 32 blocks (0.34 s)

// Stereo pink noise (Kellet's filter over uniform white noise, each channel its own stream from
// `seed`) scaled to an RMS of -18 dBFS in each channel, kFeedBlocks blocks long.
template <typename T>
juce::AudioBuffer<T> pinkFeed (std::uint64_t seed)
{
    const int length = kBlock * kFeedBlocks;
    juce::AudioBuffer<T> b (2, length);
    const double target = std::pow (10.0, -18.0 / 20.0);
    for (int c = 0; c < 2; ++c)
    {
        juce::Random random ((juce::int64) (seed * 2 + (std::uint64_t) c));
        std::array<double, 7> state {};
        std::vector<double> x ((size_t) length);
        for (int i = -4096; i < length; ++i) // the filter settles before the feed starts
        {
            const double y = components::pinkStep (state, 2.0 * random.nextDouble() - 1.0);
            if (i >= 0)
                x[(size_t) i] = y;
        }
        double sum = 0.0;
        for (double v : x)
            sum += v * v;
        const double gain = target / std::sqrt (sum / length);
        for (int i = 0; i < length; ++i)
            b.setSample (c, i, (T) (x[(size_t) i] * gain));
    }
    return b;
}

// Copies block k of the feed (looping) into `block`.
template <typename T>
void feedBlock (const juce::AudioBuffer<T>& feed, juce::AudioBuffer<T>& block, std::int64_t k)
{
    const int start = (int) (k % kFeedBlocks) * kBlock;
    for (int c = 0; c < 2; ++c)
        block.copyFrom (c, 0, feed, c, start, kBlock);
}

inline void setParameter (ZantorProcessor& p, const char* id, float value)
{
    if (auto* param = p.getValueTreeState().getParameter (id))
        param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Hot settings: input gain +12 dB, the C9049 input transformer at 200 % drive; otherwise the
// defaults.
inline void applySettings (ZantorProcessor& p, bool hot)
{
    setParameter (p, paramids::inputGain, hot ? 12.0f : gui::defaults::input_gain);
    setParameter (p, paramids::txModel, hot ? 1.0f : (float) gui::defaults::input_transformer_model);
    setParameter (p, paramids::txDrive, hot ? 200.0f : gui::defaults::input_transformer_drive);
}

// The oversampling index (1..4: 2x..16x) and the settings, then prepareToPlay.
inline void prepare (ZantorProcessor& p, int index, bool hot)
{
    setParameter (p, paramids::oversampling, (float) (index - 1));
    applySettings (p, hot);
    p.setRateAndBufferSizeDetails (kRate, kBlock);
    p.prepareToPlay (kRate, kBlock);
}

// Automation as a host sends it: before block k, four parameters (input gain, transformer drive,
// width, output gain) each take a new value on slow curves around the settings' values.
inline void automate (ZantorProcessor& p, bool hot, std::int64_t k)
{
    const double t = (double) k;
    const float gain = hot ? 12.0f : 0.0f;
    setParameter (p, paramids::inputGain, gain - 3.0f + 3.0f * (float) std::sin (0.05 * t));
    setParameter (p, paramids::txDrive, (hot ? 180.0f : 120.0f) + 20.0f * (float) std::sin (0.031 * t));
    setParameter (p, paramids::width, 6.0f + 30.0f * (float) std::sin (0.023 * t));
    setParameter (p, paramids::outputGain, -2.0f + 2.0f * (float) std::sin (0.041 * t));
}

// CPU time per 512-sample block of one instance ("per_block", printed with an SI prefix: 931.6u is
// 931.6 microseconds) and the real-time factor (audio seconds per CPU second), from `blocks`
// instance blocks run.
inline void setBlockCounters (benchmark::State& state, double blocks, const std::string& label)
{
    state.counters["per_block"] =
        benchmark::Counter (blocks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"] = benchmark::Counter (blocks * kBlock / kRate, benchmark::Counter::kIsRate);
    state.SetLabel (label);
}
} // namespace zantor::bench
