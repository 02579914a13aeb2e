// SPDX-License-Identifier: GPL-3.0-or-later
// Input far beyond any real signal: one block of a huge but finite burst must leave no lasting
// trace. The output stays finite and the channel is back at its normal level once the fades have
// run, at every oversampling factor.

#include "support/Measuring.h"
#include "unit/plugin/AudioPathFixture.h"

namespace zantor::test
{
namespace
{
template <typename T>
class BadInput : public testing::Test
{
};

using SampleTypes = testing::Types<float, double>;
TYPED_TEST_SUITE (BadInput, SampleTypes);

template <typename T>
bool allFinite (const juce::AudioBuffer<T>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite ((double) b.getSample (c, i)))
                return false;
    return true;
}

// A processor fed one block of a burst between stretches of signal, against a twin that was fed
// the signal throughout. Half a second after the burst (the longest fade, the 300 ms state-load
// fade, plus room for the filters to ring out) both play at the same level. The lowest and the
// highest oversampling factor; bursts that are processed (+30, +40 dBFS) and bursts that count
// as bad input.
TYPED_TEST (BadInput, HugeFiniteBurstLeavesTheChannelWorking)
{
    using T = TypeParam;
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    const int settle = 12288, recover = 24000, compare = 9600;
    const double levels[] = { 30.0, 1.0e2, 1.0e3, 1.0e5, 1.0e30 };
    const auto signal = makeSignal<T> (2, settle + block + recover + compare, rate, 0.3);
    const auto after = slice (signal, settle + block, recover + compare);

    for (const int index : { 1, 4 })
    {
        auto reference = makeProcessor();
        setOversamplingIndex (*reference, index);
        prepare (*reference, rate, block);
        run (*reference, slice (signal, 0, settle + block), block);
        const auto outB = run (*reference, after, block);
        const double rmsB = measure::rms (outB, recover, compare);
        ASSERT_GT (rmsB, 0.01);

        for (const double level : levels)
        {
            SCOPED_TRACE (testing::Message() << "index " << index << ", burst " << level);
            auto a = makeProcessor();
            setOversamplingIndex (*a, index);
            copyState (*reference, *a);
            prepare (*a, rate, block);
            run (*a, slice (signal, 0, settle), block);

            juce::AudioBuffer<T> burst (2, block);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    burst.setSample (c, i, (T) (level * std::sin (0.05 * i + c)));
            EXPECT_TRUE (allFinite (run (*a, burst, block))) << "the burst block itself";

            const auto outA = run (*a, after, block);
            EXPECT_TRUE (allFinite (outA));
            const double rmsA = measure::rms (outA, recover, compare);
            EXPECT_NEAR (20.0 * std::log10 (std::max (rmsA, 1.0e-30) / rmsB), 0.0, 0.5)
                << "level half a second after the burst";
        }
    }
}

// A burst far above full scale counts as a bad block: muted, and nothing of the processor
// changes, so the output after it equals that of a twin that never saw it.
TYPED_TEST (BadInput, BurstFarAboveFullScaleIsMutedWithoutTrace)
{
    using T = TypeParam;
    auto [a, b] = makePreparedTwins (2, 0, 48000.0, 256);
    const auto signal = makeSignal<T> (2, 256 * 40, 48000.0);
    EXPECT_TRUE (bitIdentical (run (*a, slice (signal, 0, 256 * 20), 256), run (*b, slice (signal, 0, 256 * 20), 256)));

    auto burst = slice (signal, 0, 256);
    burst.setSample (1, 17, (T) 101.0);
    EXPECT_EQ (peakOf (run (*a, burst, 256)), 0.0);
    EXPECT_FALSE (a->getFades().discontinuity.active);
    const auto rest = slice (signal, 256 * 20, 256 * 20);
    EXPECT_TRUE (bitIdentical (run (*a, rest, 256), run (*b, rest, 256)));
}
} // namespace
} // namespace zantor::test
