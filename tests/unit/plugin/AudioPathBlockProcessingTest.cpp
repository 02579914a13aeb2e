// SPDX-License-Identifier: GPL-3.0-or-later
// Block processing: unprepared and released silence, non-finite input, bypass, split and empty
// blocks, mono, the warm-up chunks and preparation that runs out of memory. Host blocks longer
// than the prepared size and the bounded preparation: AudioPathLongBlockTest.cpp.

#include "unit/plugin/AudioPathFixture.h"

#include <malloc.h>
#include <sys/resource.h>

#include <fstream>

namespace zantor::test
{
namespace
{
template <typename T>
class BlockProcessing : public testing::Test
{
};

using SampleTypes = testing::Types<float, double>;
TYPED_TEST_SUITE (BlockProcessing, SampleTypes);

void expectMetersAtFloors (const ZantorProcessor& p)
{
    const float floors[9] = { -60.0f, -60.0f, -120.0f, -120.0f, -120.0f, -120.0f, -2.0f, -120.0f, -120.0f };
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (p.getMeterValue (i), floors[i]) << "meter " << i;
}

TYPED_TEST (BlockProcessing, UnpreparedAndReleasedAreSilentWithMetersAtFloors)
{
    using T = TypeParam;
    auto p = makeProcessor();
    const auto input = makeSignal<T> (2, 2048, 48000.0);
    auto out = run (*p, input, 512);
    EXPECT_EQ (peakOf (out), 0.0);
    expectMetersAtFloors (*p);

    prepare (*p, 48000.0, 512);
    out = run (*p, input, 512);
    EXPECT_GT (peakOf (out), 0.0);
    p->releaseResources();
    EXPECT_FALSE (p->isPrepared());
    expectMetersAtFloors (*p);
    out = run (*p, input, 512);
    EXPECT_EQ (peakOf (out), 0.0);
    expectMetersAtFloors (*p);
}

// A block with one NaN or infinity comes out as silence and leaves no trace: a twin that never
// saw it stays bit-identical, in every factor, mono and stereo.
TYPED_TEST (BlockProcessing, NonFiniteBlockIsMutedWithoutTrace)
{
    using T = TypeParam;
    for (int channels : { 1, 2 })
        for (int index = 1; index <= 4; ++index)
        {
            SCOPED_TRACE (testing::Message() << channels << " channels, index " << index);
            auto [a, b] = makePreparedTwins (channels, index, 48000.0, 256);

            const auto input = makeSignal<T> (channels, 256 * 12, 48000.0);
            const auto before = slice (input, 0, 256 * 6);
            const auto after = slice (input, 256 * 6, 256 * 6);
            EXPECT_TRUE (bitIdentical (run (*a, before, 256), run (*b, before, 256)));

            for (const T bad : { std::numeric_limits<T>::quiet_NaN(), std::numeric_limits<T>::infinity() })
            {
                auto poisoned = slice (input, 0, 256);
                poisoned.setSample (channels - 1, 100, bad);
                const auto out = run (*a, poisoned, 256);
                EXPECT_EQ (peakOf (out), 0.0);
            }
            EXPECT_FALSE (a->getFades().discontinuity.active);
            EXPECT_TRUE (bitIdentical (run (*a, after, 256), run (*b, after, 256)));
        }
}

// Bypassed, the output is the input delayed by the path latency, bit for bit, without gain.
TYPED_TEST (BlockProcessing, BypassIsTheExactlyDelayedInput)
{
    using T = TypeParam;
    for (int channels : { 1, 2 })
        for (int index = 1; index <= 4; ++index)
        {
            SCOPED_TRACE (testing::Message() << channels << " channels, index " << index);
            auto p = makeProcessor (channels);
            setOversamplingIndex (*p, index);
            setParam (*p, paramids::mainEnable, 0.0f);
            setParam (*p, paramids::inputGain, 6.0f);
            setParam (*p, paramids::outputGain, -6.0f);
            prepare (*p, 44100.0, 300);
            ASSERT_FALSE (p->isProcessingActive());
            const int latency = p->getPathLatency();
            ASSERT_GT (latency, 0);
            EXPECT_EQ (p->getLatencySamplesReported(), latency);

            const auto input = makeSignal<T> (channels, 5000, 44100.0, 0.9);
            const auto out = run (*p, input, 300);
            int mismatches = 0, first = -1;
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < 5000; ++i)
                {
                    // Before the latency has passed, the ring still holds the warm-up's near-silence.
                    if (i < latency)
                        EXPECT_LE (std::abs ((double) out.getSample (c, i)), 1.0e-14);
                    else if (out.getSample (c, i) != input.getSample (c, i - latency) && mismatches++ == 0)
                        first = i;
                }
            EXPECT_EQ (mismatches, 0) << "first at " << first;
            EXPECT_FALSE (p->getFades().mainEnable.bypassXfadeState != 0) << "no crossfade when prepared off";
        }
}

// A host block longer than prepared is processed in pieces, with the same output as the same
// audio in prepared-size blocks, and the pieces never look like a jump of the play position.
TYPED_TEST (BlockProcessing, SplittingAHostBlockIsBitIdentical)
{
    using T = TypeParam;
    const int maxBlock = 128;
    const int big = 3 * maxBlock + 5;
    for (int index = 1; index <= 4; ++index)
    {
        SCOPED_TRACE (index);
        auto a = makeProcessor();
        auto b = makeProcessor();
        setOversamplingIndex (*a, index);
        copyState (*a, *b);
        FakePlayHead headA, headB;
        headA.samples = 0;
        headB.samples = 0;
        a->setPlayHead (&headA);
        b->setPlayHead (&headB);
        prepare (*a, 48000.0, maxBlock);
        prepare (*b, 48000.0, maxBlock);

        const auto input = makeSignal<T> (2, big * 4, 48000.0);
        // a: whole host blocks of 3 x max + 5, the play head at each block's start.
        auto outA = run (*a, input, big, &headA);
        EXPECT_FALSE (a->getFades().discontinuity.active) << "a split block started a jump fade";

        // b: the same samples, one piece per call, positions advancing piece by piece.
        juce::AudioBuffer<T> outB (input);
        juce::MidiBuffer midi;
        for (int start = 0; start < input.getNumSamples(); start += big)
            for (int piece = 0; piece < big; piece += maxBlock)
            {
                const int len = std::min (maxBlock, big - piece);
                auto block = slice (input, start + piece, len);
                headB.samples = start + piece;
                EXPECT_REALTIME_SAFE (b->processBlock (block, midi));
                for (int c = 0; c < 2; ++c)
                    outB.copyFrom (c, start + piece, block, c, 0, len);
            }
        EXPECT_TRUE (bitIdentical (outA, outB));
        a->setPlayHead (nullptr);
        b->setPlayHead (nullptr);
    }
}

// A host may send more samples than it announced, playing or not. A stopped host sends the same
// position with every block; the pieces of a split block must not look like a jump against it.
// Whatever the transport does, the split blocks give exactly what the unsplit twin gives: the
// same samples in announced-size blocks, each at the position that host would send.
TYPED_TEST (BlockProcessing, SplitHostBlocksMatchTheUnsplitTwinPlayingOrStopped)
{
    using T = TypeParam;
    const int maxBlock = 64;
    const juce::int64 origin = 48000;
    for (const bool playing : { false, true })
        for (const int times : { 2, 3, 4 })
        {
            SCOPED_TRACE (testing::Message()
                          << (playing ? "playing" : "stopped") << ", blocks of " << times << " x announced");
            auto [a, b] = makePreparedTwins (2, 0, 48000.0, maxBlock);
            FakePlayHead headA, headB;
            headA.playing = headB.playing = playing;
            headA.samples = headB.samples = origin;
            a->setPlayHead (&headA);
            b->setPlayHead (&headB);

            const int big = times * maxBlock;
            const auto input = makeSignal<T> (2, big * 40, 48000.0);
            juce::AudioBuffer<T> outA (input), outB (input);
            juce::MidiBuffer midi;
            bool fadeSeen = false;
            for (int start = 0; start < input.getNumSamples(); start += big)
            {
                auto block = slice (input, start, big);
                headA.samples = playing ? origin + start : origin;
                EXPECT_REALTIME_SAFE (a->processBlock (block, midi));
                fadeSeen = fadeSeen || a->getFades().discontinuity.active;
                for (int c = 0; c < 2; ++c)
                    outA.copyFrom (c, start, block, c, 0, big);

                for (int piece = 0; piece < big; piece += maxBlock)
                {
                    auto small = slice (input, start + piece, maxBlock);
                    headB.samples = playing ? origin + start + piece : origin;
                    EXPECT_REALTIME_SAFE (b->processBlock (small, midi));
                    for (int c = 0; c < 2; ++c)
                        outB.copyFrom (c, start + piece, small, c, 0, maxBlock);
                }
            }
            EXPECT_FALSE (fadeSeen) << "a split block started the jump fade";
            EXPECT_TRUE (bitIdentical (outA, outB));
            a->setPlayHead (nullptr);
            b->setPlayHead (nullptr);
        }
}

// Empty blocks change nothing: the output around them equals a twin's that never had them.
TYPED_TEST (BlockProcessing, EmptyBlocksLeaveNoTrace)
{
    using T = TypeParam;
    for (int channels : { 1, 2 })
        for (int index = 1; index <= 4; ++index)
        {
            SCOPED_TRACE (testing::Message() << channels << " channels, index " << index);
            auto [a, b] = makePreparedTwins (channels, index, 48000.0, 256);
            const auto input = makeSignal<T> (channels, 256 * 8, 48000.0);
            juce::AudioBuffer<T> outA (input), outB (input);
            juce::MidiBuffer midi;
            for (int k = 0; k < 8; ++k)
            {
                auto blockA = slice (input, k * 256, 256);
                auto blockB = slice (input, k * 256, 256);
                juce::AudioBuffer<T> empty (channels, 0);
                EXPECT_REALTIME_SAFE (a->processBlock (empty, midi));
                EXPECT_REALTIME_SAFE (a->processBlock (blockA, midi));
                EXPECT_REALTIME_SAFE (b->processBlock (blockB, midi));
                for (int c = 0; c < channels; ++c)
                {
                    outA.copyFrom (c, k * 256, blockA, c, 0, 256);
                    outB.copyFrom (c, k * 256, blockB, c, 0, 256);
                }
            }
            EXPECT_TRUE (bitIdentical (outA, outB));
        }
}

// A one-channel block runs the circuit chain with the chain's scratch right channel, on a mono
// layout and on a stereo one (no host sends it there, but nothing must break): without
// allocating or locking (run checks every block), the output is finite and carries the signal.
// On the mono layout the meters show one channel.
TYPED_TEST (BlockProcessing, MonoMetersAndOutput)
{
    using T = TypeParam;
    for (const int layoutChannels : { 1, 2 })
    {
        SCOPED_TRACE (testing::Message() << "layout of " << layoutChannels << " channels");
        auto p = makeProcessor (layoutChannels);
        prepare (*p, 48000.0, 512);
        const auto input = makeSignal<T> (1, 512 * 40, 48000.0, 0.5);
        const auto out = run (*p, input, 512);
        for (int i = 0; i < out.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite ((double) out.getSample (0, i))) << "sample " << i;
        EXPECT_GT (peakOf (out, 512 * 30), 0.3);
        if (layoutChannels != 1)
            continue;
        EXPECT_EQ (p->getMeterValue (meter::correlation), -2.0f) << "no correlation in mono";
        EXPECT_EQ (p->getMeterValue (meter::inputPeakR), -120.0f) << "no right input peak";
        EXPECT_EQ (p->getMeterValue (meter::outputPeakR), p->getMeterValue (meter::outputPeakL))
            << "right output peak repeats the left";
        EXPECT_GT (p->getMeterValue (meter::inputPeakL), -20.0f);
    }
}

// A mono block runs the circuit chain with a scratch right channel that takes the left channel's
// samples: in every factor up to the largest block at 16x, and across the factor switches that the
// audio thread carries out behind the change fade, no block allocates or locks, and the output
// stays finite and carries the signal.
TYPED_TEST (BlockProcessing, MonoRunsEveryFactorWithoutAllocating)
{
    using T = TypeParam;
    constexpr int kBlock = 256;
    auto p = makeProcessor (1);
    setOversamplingIndex (*p, 1);
    prepare (*p, 48000.0, kBlock);
    const auto input = makeSignal<T> (1, kBlock * 100, 48000.0, 0.5);
    juce::MidiBuffer midi;
    int blocks = 0;
    const auto nextBlock = [&]
    {
        auto block = slice (input, (blocks++ % 100) * kBlock, kBlock);
        EXPECT_REALTIME_SAFE (p->processBlock (block, midi));
        for (int i = 0; i < kBlock; ++i)
            EXPECT_TRUE (std::isfinite ((double) block.getSample (0, i))) << "block " << blocks << ", sample " << i;
        return peakOf (block);
    };
    for (int index = 2; index <= 4; ++index)
    {
        SCOPED_TRACE (testing::Message() << "index " << index);
        setOversamplingIndex (*p, index);
        // The switch waits for the change fade: a bounded number of blocks (one second of audio).
        for (int k = 0; k < 200 && p->getCurrentOsIndex() != index; ++k)
            nextBlock();
        ASSERT_EQ (p->getCurrentOsIndex(), index);
        double peak = 0.0;
        for (int k = 0; k < 40; ++k)
            peak = std::max (peak, nextBlock());
        EXPECT_GT (peak, 0.2);
    }
}

TYPED_TEST (BlockProcessing, StereoMetersFollowTheSignal)
{
    using T = TypeParam;
    auto p = makeProcessor (2);
    prepare (*p, 48000.0, 512);
    auto input = makeSignal<T> (2, 512 * 40, 48000.0, 0.5);
    input.copyFrom (1, 0, input, 0, 0, input.getNumSamples());
    run (*p, input, 512);
    EXPECT_GT (p->getMeterValue (meter::correlation), 0.9f) << "identical channels correlate";
    EXPECT_GT (p->getMeterValue (meter::inputPeakL), -20.0f);
    EXPECT_GT (p->getMeterValue (meter::outputPeakL), -40.0f);
    EXPECT_GT (p->getMeterValue (meter::transformerInputPeak), -20.0f);
    EXPECT_GT (p->getMeterValue (meter::widthInputPeak), -20.0f);
}

// The warm-up must not hand the oversamplers more than they were prepared for, even when the
// host's block size is larger than the one given to prepareToPlay.
TYPED_TEST (BlockProcessing, WarmUpChunksFitThePreparedBlock)
{
    using T = TypeParam;
    for (int index = 1; index <= 4; ++index)
    {
        auto p = makeProcessor();
        setOversamplingIndex (*p, index);
        p->setRateAndBufferSizeDetails (48000.0, 4096);
        p->prepareToPlay (48000.0, 64);
        ASSERT_TRUE (p->isPrepared());
        const auto out = run (*p, makeSignal<T> (2, 1024, 48000.0), 64);
        EXPECT_GT (peakOf (out), 0.0);
    }
}

//==============================================================================
// Preparation that runs out of memory

std::size_t currentAddressSpaceBytes()
{
    std::ifstream statm ("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * (std::size_t) sysconf (_SC_PAGESIZE);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST (AudioPathPreparation, MemoryFailureIsContained)
{
    if (kSanitized)
        GTEST_SKIP() << "the sanitizers reserve address space themselves; an address-space limit would break them";

    // Prepared first for a short block, so that preparing for the largest one needs fresh memory:
    // its buffers take about 8 MB, far more than the limit leaves. Blocks of 64 KiB and more are
    // mapped afresh meanwhile, so that memory the process freed earlier cannot serve them.
    auto p = makeProcessor();
    prepare (*p, 48000.0, 512);
    prepare (*p, 48000.0, 16);
    ASSERT_TRUE (p->isPrepared());

    rlimit old {};
    ASSERT_EQ (getrlimit (RLIMIT_AS, &old), 0);
    rlimit limited = old;
    limited.rlim_cur = (rlim_t) (currentAddressSpaceBytes() + ((std::size_t) 2 << 20));
    ASSERT_EQ (mallopt (M_MMAP_THRESHOLD, 64 * 1024), 1);
    ASSERT_EQ (setrlimit (RLIMIT_AS, &limited), 0);
    p->setRateAndBufferSizeDetails (48000.0, ZantorProcessor::kMaxPreparedBlock);
    p->prepareToPlay (48000.0, ZantorProcessor::kMaxPreparedBlock);
    ASSERT_EQ (setrlimit (RLIMIT_AS, &old), 0);
    mallopt (M_MMAP_THRESHOLD, 128 * 1024); // glibc's default

    EXPECT_FALSE (p->isPrepared());
    expectMetersAtFloors (*p);
    juce::AudioBuffer<double> block (2, 512);
    block.clear();
    block.setSample (1, 3, 0.25);
    juce::MidiBuffer midi;
    p->processBlock (block, midi);
    EXPECT_EQ (block.getMagnitude (0, 512), 0.0);

    prepare (*p, 48000.0, 512);
    EXPECT_TRUE (p->isPrepared());
    const auto out = run (*p, makeSignal<double> (2, 4096, 48000.0), 512);
    EXPECT_GT (peakOf (out), 0.0);
}
} // namespace
} // namespace zantor::test
