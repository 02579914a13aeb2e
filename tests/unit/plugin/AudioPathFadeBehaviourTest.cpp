// SPDX-License-Identifier: GPL-3.0-or-later
// The fades as the host hears them: the main-enable crossfade, an oversampling change while
// processing, a state restore while playing, the state-load and play-position fades, and the soft
// start. Every block runs under the allocation and lock counter.

#include "tools/MessageLoop.h"
#include "unit/plugin/AudioPathFixture.h"

namespace zantor::test
{
namespace
{
template <typename T>
class Fading : public testing::Test
{
};

using SampleTypes = testing::Types<float, double>;
TYPED_TEST_SUITE (Fading, SampleTypes);

template <typename T>
juce::AudioBuffer<T> constant (int channels, int samples, double value)
{
    juce::AudioBuffer<T> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), (T) value, samples);
    return b;
}

// The input delayed by `latency`, as the dry ring gives it (earlier samples: `history`).
template <typename T>
double dryAt (const juce::AudioBuffer<T>& input, int channel, int i, int latency)
{
    return i - latency >= 0 ? (double) input.getSample (channel, i - latency) : 0.0;
}

// Output of a constant input `level` through a raised-cosine dip of `dip` samples followed by a
// linear rise over `fade` samples, then unity.
template <typename T>
void expectDipThenRise (const juce::AudioBuffer<T>& out, double level, int dip, int fade)
{
    for (int c = 0; c < out.getNumChannels(); ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            double g = 1.0;
            if (i < dip)
                g = (1.0 - std::cos (juce::MathConstants<double>::pi * (dip - i) / dip)) / 2.0;
            else if (i < dip + fade)
                g = (double) (i - dip) / fade;
            ASSERT_NEAR ((double) out.getSample (c, i), level * g, 1.0e-6) << "channel " << c << " sample " << i;
        }
}

class LatencyCounter : public juce::AudioProcessorListener
{
public:
    int changes = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            ++changes;
    }
};

//==============================================================================

// After a state load: gain 1 at the first sample, a raised-cosine dip of 1.5 ms, then a linear
// rise over 300 ms. Measured on the bypassed path with a constant input, where the output is
// exactly the input times the fade gain.
TYPED_TEST (Fading, StateLoadDipAndFadeInFollowTheGainTable)
{
    using T = TypeParam;
    auto p = makeProcessor();
    setParam (*p, paramids::mainEnable, 0.0f);
    prepare (*p, 44100.0, 512);
    run (*p, constant<T> (2, 2048, 0.5), 512);

    juce::MemoryBlock state;
    p->getStateInformation (state);
    p->setStateInformation (state.getData(), (int) state.getSize());

    const int dip = 66, fade = 13230;
    const auto out = run (*p, constant<T> (2, dip + fade + 600, 0.5), 512);
    expectDipThenRise (out, 0.5, dip, fade);
}

// After a preset change (requested through the preset bar's hook): a raised-cosine dip of at
// most 8 samples, then a linear rise over 40 ms (1764 samples at 44.1 kHz).
TYPED_TEST (Fading, PresetDipAndFadeInFollowTheGainTable)
{
    using T = TypeParam;
    auto p = makeProcessor();
    setParam (*p, paramids::mainEnable, 0.0f);
    prepare (*p, 44100.0, 512);
    run (*p, constant<T> (2, 2048, 0.5), 512);

    const auto hooks = p->makePresetBarHooks();
    ASSERT_TRUE (hooks.beginPresetLoad != nullptr);
    hooks.beginPresetLoad();

    const int dip = 8, fade = 1764;
    const auto out = run (*p, constant<T> (2, dip + fade + 600, 0.5), 512);
    expectDipThenRise (out, 0.5, dip, fade);
}

// A jump of the host position starts a 5 ms linear fade-in from silence: 221 samples at 44.1 kHz.
// The first block after preparation and a host without a sample position never start it.
TYPED_TEST (Fading, PlayPositionJumpFadesInOver221SamplesAt44k1)
{
    using T = TypeParam;
    auto p = makeProcessor();
    setParam (*p, paramids::mainEnable, 0.0f);
    FakePlayHead head;
    head.samples = 123456;
    p->setPlayHead (&head);
    prepare (*p, 44100.0, 256);

    auto out = run (*p, constant<T> (2, 2048, 0.5), 256, &head);
    EXPECT_EQ (out.getSample (0, 1000), (T) 0.5) << "no fade after preparation";
    out = run (*p, constant<T> (2, 1024, 0.5), 256, &head); // starts again at position 0
    for (int i = 0; i < 400; ++i)
        ASSERT_NEAR ((double) out.getSample (1, i), i < 221 ? 0.5 * i / 221.0 : 0.5, 1.0e-7) << i;

    head.samples.reset();
    out = run (*p, constant<T> (2, 1024, 0.5), 256, &head);
    out = run (*p, constant<T> (2, 1024, 0.5), 256, &head);
    EXPECT_EQ (peakOf (out), 0.5);
    EXPECT_EQ (out.getSample (0, 0), (T) 0.5);
    p->setPlayHead (nullptr);
}

// "main-enable" off: a 12 ms crossfade from the processed signal to the exactly delayed dry one.
// On again: 12 ms and 20 ms of dry, then a 12 ms crossfade into the processed signal.
TYPED_TEST (Fading, MainEnableSwitchesThroughTheDrySignal)
{
    using T = TypeParam;
    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        const double rate = 48000.0;
        const int block = 64, xfade = 576, hold = 960;
        auto [a, b] = makePreparedTwins (channels, 0, rate, block);
        const int latency = a->getPathLatency();

        const auto input = makeSignal<T> (channels, (int) rate * 2, rate, 0.4);
        const int preRoll = block * 400;
        const auto pre = slice (input, 0, preRoll);
        ASSERT_TRUE (bitIdentical (run (*a, pre, block), run (*b, pre, block)));

        setParam (*a, paramids::mainEnable, 0.0f);
        const int span = block * 40;
        const auto part = slice (input, preRoll, span);
        const auto outA = run (*a, part, block);
        const auto outB = run (*b, part, block);
        EXPECT_FALSE (a->isProcessingActive());
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < span; ++i)
            {
                const double dry = dryAt (input, c, preRoll + i, latency);
                if (i < xfade)
                {
                    const double g = 1.0 - (double) ((float) i / (float) xfade);
                    ASSERT_NEAR ((double) outA.getSample (c, i), dry + g * ((double) outB.getSample (c, i) - dry),
                                 1.0e-6)
                        << i;
                }
                else
                {
                    ASSERT_EQ ((double) outA.getSample (c, i), (double) (T) dry)
                        << "exact dry after the crossfade, sample " << i;
                }
            }
        EXPECT_EQ (a->getFades().mainEnable.bypassXfadeState, 0);

        setParam (*a, paramids::mainEnable, 1.0f);
        const auto part2 = slice (input, preRoll + span, span);
        const auto outOn = run (*a, part2, block);
        const auto outOnTwin = run (*b, part2, block);
        EXPECT_TRUE (a->isProcessingActive());
        const double bound = 1.2 * std::max (peakOf (input), peakOf (outOnTwin));
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < span; ++i)
            {
                const double dry = dryAt (input, c, preRoll + span + i, latency);
                if (i < xfade + hold)
                    ASSERT_EQ ((double) outOn.getSample (c, i), (double) (T) dry)
                        << "dry while switching on, sample " << i;
                else
                    ASSERT_LE (std::abs ((double) outOn.getSample (c, i)), bound);
            }
        EXPECT_EQ (a->getFades().mainEnable.bypassXfadeState, 0);
    }
}

// The switch flipped at random block starts, with empty blocks among them: the output stays
// finite and bounded by the input, and settles.
TYPED_TEST (Fading, MainEnableReversalsStayBoundedByTheInput)
{
    using T = TypeParam;
    juce::Random random (11);
    auto p = makeProcessor();
    auto twin = makeProcessor();
    copyState (*p, *twin);
    prepare (*p, 44100.0, 256);
    prepare (*twin, 44100.0, 256);
    const auto input = makeSignal<T> (2, 44100 * 3, 44100.0, 0.5);
    const double bound = 1.2 * std::max (peakOf (input), peakOf (run (*twin, input, 256)));
    juce::MidiBuffer midi;
    int start = 0;
    while (start < input.getNumSamples())
    {
        setParam (*p, paramids::mainEnable, random.nextBool() ? 1.0f : 0.0f);
        const int len = std::min (random.nextInt (5) == 0 ? 0 : random.nextInt (257), input.getNumSamples() - start);
        auto blockData = slice (input, start, len);
        EXPECT_REALTIME_SAFE (p->processBlock (blockData, midi));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < len; ++i)
            {
                const double v = (double) blockData.getSample (c, i);
                ASSERT_TRUE (std::isfinite (v));
                ASSERT_LE (std::abs (v), bound) << "at " << start + i;
            }
        const auto& x = p->getFades().mainEnable;
        ASSERT_GE (x.bypassXfadePos, 0);
        ASSERT_LE (x.bypassXfadePos, x.bypassXfadeLength);
        start += len;
    }
    setParam (*p, paramids::mainEnable, 1.0f);
    run (*p, slice (input, 0, 44100), 256);
    EXPECT_EQ (p->getFades().mainEnable.bypassXfadeState, 0);
    EXPECT_TRUE (p->isProcessingActive());
}

// An oversampling change while processing: 2.5 ms fade to dry, dry at the old latency until the
// next block start, the switch, 2.5 ms of dry at the new latency, 2.5 ms fade back; the host
// hears of the new latency once.
TYPED_TEST (Fading, OversamplingChangeWhileProcessing)
{
    using T = TypeParam;
    const double rate = 48000.0;
    const int block = 64, fade = 120;
    auto [a, b] = makePreparedTwins (2, 1, rate, block);
    const int oldLatency = a->getPathLatency();

    const auto input = makeSignal<T> (2, (int) rate, rate, 0.4);
    const int preRoll = block * 500;
    run (*a, slice (input, 0, preRoll), block);
    run (*b, slice (input, 0, preRoll), block);
    ASSERT_FALSE (a->getFades().softStart.softStartActive) << "the comparison needs the soft start over";

    LatencyCounter counter;
    a->addListener (&counter);
    // The host has heard of the present latency (the processor's latency timer tells it).
    const auto& heard = *a;
    EXPECT_TRUE (zantor::runMessageLoopUntil (
        [&heard] { return heard.getLatencySamples() == heard.getLatencySamplesReported(); }));
    counter.changes = 0;

    setOversamplingIndex (*a, 4);
    const int span = block * 10;
    const auto part = slice (input, preRoll, span);
    juce::AudioBuffer<T> outA (part);
    juce::MidiBuffer midi;
    std::vector<int> latencyAfterBlock;
    for (int k = 0; k < 10; ++k)
    {
        auto blockData = slice (part, k * block, block);
        EXPECT_REALTIME_SAFE (a->processBlock (blockData, midi));
        for (int c = 0; c < 2; ++c)
            outA.copyFrom (c, k * block, blockData, c, 0, block);
        latencyAfterBlock.push_back (a->getLatencySamplesReported());
    }
    const auto outB = run (*b, part, block);
    const int newLatency = a->getPathLatency();
    ASSERT_EQ (a->getCurrentOsIndex(), 4);
    ASSERT_NE (newLatency, oldLatency) << "the test needs factors with different latencies";

    // The fade-out ends at sample 120; the switch comes at the next block start (sample 128).
    const int switchAt = 128;
    EXPECT_EQ (latencyAfterBlock[0], oldLatency);
    EXPECT_EQ (latencyAfterBlock[1], oldLatency);
    EXPECT_EQ (latencyAfterBlock[2], newLatency);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < switchAt + 2 * fade; ++i)
        {
            const int global = preRoll + i;
            if (i < fade)
            {
                const double v = (1.0 + std::cos (juce::MathConstants<double>::pi * i / fade)) / 2.0;
                const double dry = dryAt (input, c, global, oldLatency);
                ASSERT_NEAR ((double) outA.getSample (c, i), dry + v * ((double) outB.getSample (c, i) - dry), 1.0e-6)
                    << i;
            }
            else if (i < switchAt)
            {
                ASSERT_EQ ((double) outA.getSample (c, i), (double) (T) dryAt (input, c, global, oldLatency)) << i;
            }
            else if (i < switchAt + fade)
            {
                ASSERT_EQ ((double) outA.getSample (c, i), (double) (T) dryAt (input, c, global, newLatency)) << i;
            }
        }
    EXPECT_EQ (a->getFades().change.fadeState, fades::ChangeFade::idle);

    EXPECT_TRUE (
        zantor::runMessageLoopUntil ([&heard, newLatency] { return heard.getLatencySamples() == newLatency; }));
    EXPECT_EQ (counter.changes, 1);
    a->removeListener (&counter);
}

// Every switch between two factors while processing, with host-sized blocks: the models keep
// running at the new rate, nothing allocates, the output stays finite.
TYPED_TEST (Fading, EverySwitchBetweenFactorsWhileProcessing)
{
    using T = TypeParam;
    const auto input = makeSignal<T> (2, 512 * 24, 48000.0, 0.5);
    for (int from = 1; from <= 4; ++from)
        for (int to = 1; to <= 4; ++to)
        {
            if (from == to)
                continue;
            SCOPED_TRACE (testing::Message() << from << " to " << to);
            auto p = makeProcessor();
            setOversamplingIndex (*p, from);
            prepare (*p, 48000.0, 512);
            run (*p, slice (input, 0, 512 * 8), 512);
            setOversamplingIndex (*p, to);
            const auto out = run (*p, slice (input, 512 * 8, 512 * 16), 512);
            EXPECT_EQ (p->getCurrentOsIndex(), to);
            EXPECT_EQ (p->getLatencySamplesReported(), p->getPathLatency());
            bool finite = true;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < out.getNumSamples(); ++i)
                    finite = finite && std::isfinite ((double) out.getSample (c, i));
            EXPECT_TRUE (finite);
        }
}

// While bypassed the change takes effect at the next block, without a fade.
TYPED_TEST (Fading, OversamplingChangeWhileBypassedIsImmediate)
{
    using T = TypeParam;
    auto p = makeProcessor();
    setOversamplingIndex (*p, 1);
    setParam (*p, paramids::mainEnable, 0.0f);
    prepare (*p, 48000.0, 128);
    const auto input = makeSignal<T> (2, 128 * 20, 48000.0);
    run (*p, slice (input, 0, 128 * 10), 128);
    setOversamplingIndex (*p, 4);
    const auto out = run (*p, slice (input, 128 * 10, 128), 128);
    EXPECT_EQ (p->getCurrentOsIndex(), 4);
    EXPECT_EQ (p->getFades().change.fadeState, fades::ChangeFade::idle);
    const int latency = p->getPathLatency();
    EXPECT_EQ (p->getLatencySamplesReported(), latency);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (out.getSample (0, i), input.getSample (0, 128 * 10 + i - latency));
}

// A state restore on a playing processor that brings another oversampling factor: the blocks
// before the switch keep the active oversampler and latency (never 0), the output dips to silence,
// the switch happens behind the dip, and the output fades in from silence.
TYPED_TEST (Fading, StateRestoreWhilePlayingSwitchesBehindTheDip)
{
    using T = TypeParam;
    const double rate = 48000.0;
    const int block = 128, dip = 72;
    auto a = makeProcessor();
    setOversamplingIndex (*a, 1);
    prepare (*a, rate, block);
    const int oldLatency = a->getPathLatency();
    const auto input = makeSignal<T> (2, (int) rate, rate, 0.4);
    run (*a, slice (input, 0, block * 200), block);

    auto source = makeProcessor();
    setOversamplingIndex (*source, 4);
    juce::MemoryBlock state;
    source->getStateInformation (state);
    a->setStateInformation (state.getData(), (int) state.getSize());

    juce::MidiBuffer midi;
    int switches = 0, lastIndex = a->getCurrentOsIndex();
    std::vector<juce::AudioBuffer<T>> outs;
    for (int k = 0; k < 8; ++k)
    {
        auto blockData = slice (input, block * (200 + k), block);
        EXPECT_REALTIME_SAFE (a->processBlock (blockData, midi));
        EXPECT_GT (a->getLatencySamplesReported(), 0);
        EXPECT_NE (a->getCurrentOsIndex(), 0);
        if (a->getCurrentOsIndex() != lastIndex)
        {
            ++switches;
            lastIndex = a->getCurrentOsIndex();
        }
        if (k == 0)
        {
            EXPECT_EQ (a->getCurrentOsIndex(), 1) << "the first block still runs the active oversampler";
            EXPECT_EQ (a->getLatencySamplesReported(), oldLatency);
        }
        outs.push_back (blockData);
    }
    EXPECT_EQ (switches, 1);
    EXPECT_EQ (a->getCurrentOsIndex(), 4);
    EXPECT_EQ (a->getLatencySamplesReported(), a->getPathLatency());
    for (int c = 0; c < 2; ++c)
    {
        for (int i = dip; i < block; ++i)
            ASSERT_EQ ((double) outs[0].getSample (c, i), 0.0) << "silent behind the dip, sample " << i;
        EXPECT_EQ ((double) outs[1].getSample (c, 0), 0.0) << "the fade-in starts from silence";
        for (int i = 0; i < block; ++i)
            ASSERT_LE (std::abs ((double) outs[1].getSample (c, i)), 4.0 * peakOf (input) * (i + 1) / 14400.0);
    }
}

// While fewer than 300 ms of non-silent input have passed, no block leaves louder than it came
// in, even with +12 dB of output gain; afterwards the gain recovers.
TYPED_TEST (Fading, SoftStartKeepsEachBlockAtOrBelowItsInputPeak)
{
    using T = TypeParam;
    for (int index : { 1, 4 })
    {
        SCOPED_TRACE (index);
        const double rate = 48000.0;
        const int block = 512;
        auto p = makeProcessor();
        auto plain = makeProcessor();
        setOversamplingIndex (*p, index);
        copyState (*p, *plain);
        setParam (*p, paramids::outputGain, 12.0f);
        prepare (*p, rate, block);
        prepare (*plain, rate, block);
        const auto input = makeSignal<T> (2, (int) rate * 2, rate, 0.2);
        const int windowBlocks = (14400 + block - 1) / block;
        juce::MidiBuffer midi;
        double lastRatio = 0.0;
        for (int k = 0; (k + 1) * block <= input.getNumSamples(); ++k)
        {
            auto blockData = slice (input, k * block, block);
            auto plainData = slice (input, k * block, block);
            const double inPeak = peakOf (blockData);
            EXPECT_REALTIME_SAFE (p->processBlock (blockData, midi));
            plain->processBlock (plainData, midi);
            const double outPeak = peakOf (blockData);
            if (k < windowBlocks)
            {
                ASSERT_LE (outPeak, inPeak * (1.0 + 1.0e-9)) << "block " << k;
            }
            lastRatio = outPeak / peakOf (plainData);
        }
        EXPECT_GT (lastRatio, 3.9) << "the +12 dB are back after the soft start";
        EXPECT_FALSE (p->getFades().softStart.softStartActive);
    }
}
} // namespace
} // namespace zantor::test
