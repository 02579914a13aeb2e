// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "dsp/oversampling/StereoOversampler.h"
#include "support/AudioThreadGuard.h"

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

// The main oversampler against its plain form, JUCE's oversampler with the same filters: the same
// bits up and down, for every factor, both precisions, stereo and mono blocks (and a switch between
// them), blocks of any length, a reset between blocks, and signals small enough for the filter
// states to be snapped to zero.
namespace
{
using zantor::oversampling::StereoOversampler;

constexpr size_t kMaxBlock = 512;

template <typename T>
struct Pair
{
    juce::dsp::Oversampling<T> plain;
    StereoOversampler<T> fast;

    explicit Pair (int sections)
        : plain (2, (size_t) sections, juce::dsp::Oversampling<T>::filterHalfBandPolyphaseIIR, true, true),
          fast (sections)
    {
        plain.reset();
        plain.initProcessing (kMaxBlock);
        fast.initProcessing (kMaxBlock);
    }
};

template <typename T>
bool sameBits (const T* a, const T* b, size_t n)
{
    return std::memcmp (a, b, n * sizeof (T)) == 0;
}

// One block through both: the upsampled blocks and, after the same nonlinearity at the high rate,
// the downsampled blocks must match bit for bit.
template <typename T>
void runBlock (Pair<T>& p, int channels, size_t n, std::mt19937& rng, double level, const std::string& where)
{
    std::normal_distribution<double> noise (0.0, level);
    juce::AudioBuffer<T> a (channels, (int) n), b (channels, (int) n);
    for (int c = 0; c < channels; ++c)
        for (size_t i = 0; i < n; ++i)
        {
            const auto x = static_cast<T> (noise (rng));
            a.setSample (c, (int) i, x);
            b.setSample (c, (int) i, x);
        }
    juce::dsp::AudioBlock<T> blockA (a), blockB (b);

    auto upA = p.plain.processSamplesUp (juce::dsp::AudioBlock<const T> (blockA));
    juce::dsp::AudioBlock<T> upB;
    EXPECT_REALTIME_SAFE (upB = p.fast.processSamplesUp (juce::dsp::AudioBlock<const T> (blockB)));
    ASSERT_EQ (upA.getNumSamples(), upB.getNumSamples()) << where;
    ASSERT_EQ (upA.getNumSamples(), n * p.fast.getOversamplingFactor()) << where;
    for (int c = 0; c < channels; ++c)
    {
        ASSERT_TRUE (
            sameBits (upA.getChannelPointer ((size_t) c), upB.getChannelPointer ((size_t) c), upA.getNumSamples()))
            << where << " up, channel " << c;
        for (size_t i = 0; i < upA.getNumSamples(); ++i)
        {
            const T shaped = std::tanh (static_cast<T> (3) * upA.getSample (c, (int) i));
            upA.setSample (c, (int) i, shaped);
            upB.setSample (c, (int) i, shaped);
        }
    }

    p.plain.processSamplesDown (blockA);
    EXPECT_REALTIME_SAFE (p.fast.processSamplesDown (blockB));
    for (int c = 0; c < channels; ++c)
        ASSERT_TRUE (sameBits (a.getReadPointer (c), b.getReadPointer (c), n)) << where << " down, channel " << c;
}

template <typename T>
void holdsTogether (int sections)
{
    SCOPED_TRACE (std::string (sizeof (T) == 8 ? "double, " : "float, ") + std::to_string (1 << sections) + "x");
    Pair<T> p (sections);
    EXPECT_EQ (p.fast.getLatencyInSamples(), p.plain.getLatencyInSamples());
    EXPECT_EQ (p.fast.getOversamplingFactor(), p.plain.getOversamplingFactor());

    std::mt19937 rng (1234u + (unsigned) sections);
    const size_t lengths[] = { 512, 1, 7, 333, 64, 512, 2, 100 };
    int block = 0;
    for (int channels : { 2, 1, 2 })
        for (size_t n : lengths)
            runBlock (p, channels, n, rng, 0.3, "block " + std::to_string (block++));

    // Near silence: the states fall under the snapping threshold.
    for (int i = 0; i < 6; ++i)
        runBlock (p, 2, 256, rng, 1.0e-9, "quiet block " + std::to_string (i));

    p.plain.reset();
    p.fast.reset();
    for (size_t n : lengths)
        runBlock (p, 2, n, rng, 0.5, "after reset, block " + std::to_string (block++));
}
} // namespace

TEST (StereoOversampler, GivesThePlainOversamplersBitsAtEveryFactorAndPrecision)
{
    for (int sections = 1; sections <= 4; ++sections)
    {
        holdsTogether<double> (sections);
        holdsTogether<float> (sections);
    }
}
