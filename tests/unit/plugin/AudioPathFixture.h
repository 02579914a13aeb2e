// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include "plugin/PluginProcessor.h"
#include "core/ZantorParams.h"
#include "support/AudioThreadGuard.h"

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

// Helpers shared by the audio-path tests: a processor prepared as a host would prepare it, a play
// head under the test's control, parameter moves and signals.
namespace zantor::test
{
struct FakePlayHead : juce::AudioPlayHead
{
    std::optional<juce::int64> samples;
    bool playing = true;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        if (samples)
            info.setTimeInSamples (*samples);
        return info;
    }
};

inline void setParam (ZantorProcessor& p, const char* id, float plainValue)
{
    auto* param = p.getValueTreeState().getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

// Oversampling factor 2^index, index 1..4 (the parameter's choice is index - 1).
inline void setOversamplingIndex (ZantorProcessor& p, int index)
{
    setParam (p, paramids::oversampling, (float) (index - 1));
}

inline std::unique_ptr<ZantorProcessor> makeProcessor (int channels = 2)
{
    auto p = std::make_unique<ZantorProcessor>();
    if (channels == 1)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::mono());
        layout.outputBuses.add (juce::AudioChannelSet::mono());
        EXPECT_TRUE (p->setBusesLayout (layout));
    }
    return p;
}

// Prepares the way JUCE's wrapper does: rate and block size first, then prepareToPlay.
inline void prepare (ZantorProcessor& p, double sampleRate, int blockSize)
{
    p.setRateAndBufferSizeDetails (sampleRate, blockSize);
    p.prepareToPlay (sampleRate, blockSize);
}

// A deterministic test signal: two sines and a little seeded noise, per channel.
template <typename T>
juce::AudioBuffer<T> makeSignal (int channels, int samples, double sampleRate, double level = 0.3, int seed = 1)
{
    juce::AudioBuffer<T> b (channels, samples);
    juce::Random random (seed);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
        {
            const double t = (double) i / sampleRate;
            const double x = std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 + 110.0 * c) * t)
                             + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 3170.0 * t)
                             + 0.1 * (random.nextDouble() * 2.0 - 1.0);
            b.setSample (c, i, (T) (level * x / 1.6));
        }
    return b;
}

template <typename T>
juce::AudioBuffer<T> slice (const juce::AudioBuffer<T>& src, int start, int len)
{
    jassert (start >= 0 && start + len <= src.getNumSamples());
    if (start < 0 || start + len > src.getNumSamples())
        ADD_FAILURE() << "slice out of range";
    juce::AudioBuffer<T> b (src.getNumChannels(), len);
    for (int c = 0; c < src.getNumChannels(); ++c)
        b.copyFrom (c, 0, src, c, start, len);
    return b;
}

// Runs `input` through `p` in host blocks of `blockSize`, checking every block for allocations
// and locks. Returns the output.
template <typename T>
juce::AudioBuffer<T> run (ZantorProcessor& p, const juce::AudioBuffer<T>& input, int blockSize,
                          FakePlayHead* playHead = nullptr)
{
    juce::AudioBuffer<T> out (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        const int len = std::min (blockSize, input.getNumSamples() - start);
        auto block = slice (input, start, len);
        if (playHead != nullptr && playHead->samples)
            playHead->samples = (juce::int64) start;
        EXPECT_REALTIME_SAFE (p.processBlock (block, midi));
        for (int c = 0; c < out.getNumChannels(); ++c)
            out.copyFrom (c, start, block, c, 0, len);
    }
    return out;
}

template <typename T>
double peakOf (const juce::AudioBuffer<T>& b, int start = 0, int len = -1)
{
    if (len < 0)
        len = b.getNumSamples() - start;
    double peak = 0.0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = start; i < start + len; ++i)
            peak = std::max (peak, std::abs ((double) b.getSample (c, i)));
    return peak;
}

template <typename T>
bool bitIdentical (const juce::AudioBuffer<T>& a, const juce::AudioBuffer<T>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (T) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

// Makes `twin` a copy of `original` before preparation (same parameters, same seed once the state
// carries it).
inline void copyState (ZantorProcessor& original, ZantorProcessor& twin)
{
    juce::MemoryBlock state;
    original.getStateInformation (state);
    twin.setStateInformation (state.getData(), (int) state.getSize());
}

// Two processors with the same state (and so the same seed), prepared alike: the second is the
// twin that shows what the first would have done. index 0 keeps the default oversampling.
struct Twins
{
    std::unique_ptr<ZantorProcessor> a, b;
};

inline Twins makePreparedTwins (int channels, int index, double sampleRate, int blockSize)
{
    Twins t { makeProcessor (channels), makeProcessor (channels) };
    if (index > 0)
        setOversamplingIndex (*t.a, index);
    copyState (*t.a, *t.b);
    prepare (*t.a, sampleRate, blockSize);
    prepare (*t.b, sampleRate, blockSize);
    return t;
}
} // namespace zantor::test
