// SPDX-License-Identifier: GPL-3.0-or-later
// A host that announces a very long block. The audio path prepares for a bounded block whatever
// the host announces, and runs a longer host block as consecutive views of at most that size: the
// output is, bit for bit, that of a host that announced the bounded size and sent those views as
// its blocks, at every factor and personality, in both precisions, mono and stereo, with the play
// head playing, stopped or jumping, and with a bad piece inside a long block.

#include "unit/plugin/AudioPathFixture.h"

#include <limits>
#include <string>

namespace zantor::test
{
namespace
{
constexpr int kBound = ZantorProcessor::kMaxPreparedBlock;
constexpr int kHuge = 1 << 20; // 1 048 576
constexpr double kRate = 48000.0;

//==============================================================================
// The bound

TEST (AudioPathPreparedBlock, AnnouncedSizesPrepareForAtMostTheBound)
{
    struct Row
    {
        int announced, prepared;
    };
    const Row rows[] = { { std::numeric_limits<int>::min(), 1 },
                         { 0, 1 },
                         { 1, 1 },
                         { 2, 2 },
                         { 512, 512 },
                         { kBound - 1, kBound - 1 },
                         { kBound, kBound },
                         { kBound + 1, kBound },
                         { 65536, kBound },
                         { kHuge, kBound },
                         { std::numeric_limits<int>::max(), kBound } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "announced " << row.announced);
        EXPECT_EQ (ZantorProcessor::preparedBlockSizeFor (row.announced), row.prepared);

        auto p = makeProcessor();
        setOversamplingIndex (*p, 4);
        prepare (*p, kRate, row.announced);
        ASSERT_TRUE (p->isPrepared());
        EXPECT_EQ (p->getPreparedBlockSize(), row.prepared);
        EXPECT_EQ (p->getDriveStage().getMaxBlock(), 16 * row.prepared) << "the drive stage holds 16x the block";
        EXPECT_EQ (p->getDryRingLength(), 8192) << "the dry ring holds the bounded block and the latency";

        // Blocks of the announced size (at most three bounds and a bit) run, allocation-free.
        const int block = juce::jlimit (1, 3 * kBound + 5, row.announced);
        const auto out = run (*p, makeSignal<float> (2, 3 * kBound + 5, kRate), block);
        EXPECT_GT (peakOf (out), 0.01);
    }
}

//==============================================================================
// Long host blocks against the bounded host

// A host block: its length and the position the host's play head reports for it.
struct HostBlock
{
    int length;
    juce::int64 position;
};

// Host blocks one after the other on a running timeline.
std::vector<HostBlock> consecutive (std::initializer_list<int> lengths)
{
    std::vector<HostBlock> blocks;
    juce::int64 position = 0;
    for (const int n : lengths)
    {
        blocks.push_back ({ n, position });
        position += n;
    }
    return blocks;
}

int totalLength (const std::vector<HostBlock>& blocks)
{
    int total = 0;
    for (const auto& b : blocks)
        total += b.length;
    return total;
}

// Two processors with the same state and seed: one prepared with the long announced block, the
// other with the bound.
struct Pair
{
    std::unique_ptr<ZantorProcessor> announcedLong, bounded;
};

Pair makePair (int channels, int index, int personality)
{
    Pair pair { makeProcessor (channels), makeProcessor (channels) };
    setOversamplingIndex (*pair.announcedLong, index);
    setParam (*pair.announcedLong, paramids::circuit, (float) personality);
    copyState (*pair.announcedLong, *pair.bounded);
    prepare (*pair.announcedLong, kRate, kHuge);
    prepare (*pair.bounded, kRate, kBound);
    return pair;
}

template <typename T>
void copyInto (juce::AudioBuffer<T>& out, int start, const juce::AudioBuffer<T>& block)
{
    for (int c = 0; c < out.getNumChannels(); ++c)
        out.copyFrom (c, start, block, c, 0, block.getNumSamples());
}

template <typename T>
struct Renders
{
    juce::AudioBuffer<T> announcedLong, bounded;
};

// `input` through the long-announced processor in the host blocks given, and through the bounded
// one in the pieces the path cuts them into: the bound from each host block's start, the last
// piece shorter. The bounded host's play head reports each piece at its host block's position,
// advanced by the samples before it while the host plays (a stopped host sends the same position
// with every block). Every call is checked for allocations and locks.
template <typename T>
Renders<T> render (Pair& pair, const juce::AudioBuffer<T>& input, const std::vector<HostBlock>& blocks, bool playing,
                   bool withPlayHead = true)
{
    FakePlayHead headLong, headBounded;
    headLong.playing = headBounded.playing = playing;
    headLong.samples = headBounded.samples = 0;
    if (withPlayHead)
    {
        pair.announcedLong->setPlayHead (&headLong);
        pair.bounded->setPlayHead (&headBounded);
    }

    Renders<T> r { juce::AudioBuffer<T> (input), juce::AudioBuffer<T> (input) };
    juce::MidiBuffer midi;
    int start = 0;
    for (const auto& hostBlock : blocks)
    {
        auto block = slice (input, start, hostBlock.length);
        headLong.samples = hostBlock.position;
        EXPECT_REALTIME_SAFE (pair.announcedLong->processBlock (block, midi));
        copyInto (r.announcedLong, start, block);

        for (int piece = 0; piece < hostBlock.length; piece += kBound)
        {
            auto small = slice (input, start + piece, std::min (kBound, hostBlock.length - piece));
            headBounded.samples = hostBlock.position + (playing ? piece : 0);
            EXPECT_REALTIME_SAFE (pair.bounded->processBlock (small, midi));
            copyInto (r.bounded, start + piece, small);
        }
        start += hostBlock.length;
    }
    pair.announcedLong->setPlayHead (nullptr);
    pair.bounded->setPlayHead (nullptr);
    return r;
}

template <typename T>
void expectSameAsBoundedHost (int channels, int index, int personality, const std::vector<HostBlock>& blocks)
{
    auto pair = makePair (channels, index, personality);
    if (testing::Test::HasFatalFailure())
        return;
    const auto input = makeSignal<T> (channels, totalLength (blocks), kRate);
    const auto r = render (pair, input, blocks, true);
    EXPECT_TRUE (bitIdentical (r.announcedLong, r.bounded));
    EXPECT_GT (peakOf (r.announcedLong, totalLength (blocks) / 2), 0.01) << "the channel is running";
}

struct Case
{
    int index; // oversampling 2^index
    int personality;
    int channels;
    bool doublePrecision;
};

std::string longBlockCaseName (const testing::TestParamInfo<Case>& info)
{
    static const char* const personalities[] = { "SLL", "Nevy", "Amok", "APY" };
    const auto& c = info.param;
    return "x" + std::to_string (1 << c.index) + "_" + personalities[c.personality] + "_"
           + (c.channels == 1 ? "mono" : "stereo") + (c.doublePrecision ? "_double" : "_float");
}

std::vector<Case> everyFactorPersonalityLayoutAndPrecision()
{
    std::vector<Case> cases;
    for (int index = 1; index <= 4; ++index)
        for (int personality = 0; personality < 4; ++personality)
            for (const int channels : { 1, 2 })
                for (const bool doublePrecision : { false, true })
                    cases.push_back ({ index, personality, channels, doublePrecision });
    return cases;
}

// Short renders: host blocks shorter, a little longer and several times longer than the bound,
// odd lengths among them, and a single sample.
class LongHostBlocks : public testing::TestWithParam<Case>
{};

TEST_P (LongHostBlocks, GiveTheOutputOfTheBoundedHost)
{
    const auto& c = GetParam();
    const auto blocks = consecutive ({ 9000, kBound, kBound + 1, 1, 3 * kBound + 1, 333, 2 * kBound + 1, 20000 });
    if (c.doublePrecision)
        expectSameAsBoundedHost<double> (c.channels, c.index, c.personality, blocks);
    else
        expectSameAsBoundedHost<float> (c.channels, c.index, c.personality, blocks);
}

INSTANTIATE_TEST_SUITE_P (AudioPath, LongHostBlocks, testing::ValuesIn (everyFactorPersonalityLayoutAndPrecision()),
                          longBlockCaseName);

// A host block of the announced 1 048 576 samples, then a short one.
class AnnouncedSizeHostBlocks : public testing::TestWithParam<Case>
{};

TEST_P (AnnouncedSizeHostBlocks, GiveTheOutputOfTheBoundedHost)
{
    const auto& c = GetParam();
    const auto blocks = consecutive ({ kHuge, 5001 });
    if (c.doublePrecision)
        expectSameAsBoundedHost<double> (c.channels, c.index, c.personality, blocks);
    else
        expectSameAsBoundedHost<float> (c.channels, c.index, c.personality, blocks);
}

INSTANTIATE_TEST_SUITE_P (AudioPath, AnnouncedSizeHostBlocks,
                          testing::Values (Case { 1, 0, 2, false }, Case { 1, 3, 2, true }, Case { 1, 2, 1, true },
                                           Case { 4, 1, 2, false }),
                          longBlockCaseName);

//==============================================================================
// The play head and bad input inside long host blocks

template <typename T>
class LongHostBlockPlayHead : public testing::Test
{
};

using SampleTypes = testing::Types<float, double>;
TYPED_TEST_SUITE (LongHostBlockPlayHead, SampleTypes);

// Whether the host block starting at `start` began with the jump fade: its first output sample
// is silent.
template <typename T>
bool fadesIn (const juce::AudioBuffer<T>& out, int start)
{
    return out.getSample (0, start) == (T) 0 && out.getSample (1, start) == (T) 0;
}

// A playing host that jumps forward by less than a host block and back again: the jump fades in
// where the bounded host fades in, and nowhere else.
TYPED_TEST (LongHostBlockPlayHead, PlayingHostJumpsFadeInAsForTheBoundedHost)
{
    using T = TypeParam;
    const int n = 2 * kBound + 808;
    const std::vector<HostBlock> blocks {
        { n, 0 }, { n, n }, { n, 2 * n + 5000 }, { n, 3 * n + 5000 }, { n, 2 * n - 3000 }, { n, 3 * n - 3000 }
    };
    auto pair = makePair (2, 2, 0);
    const auto input = makeSignal<T> (2, totalLength (blocks), kRate);
    const auto r = render (pair, input, blocks, true);
    EXPECT_TRUE (bitIdentical (r.announcedLong, r.bounded));
    for (int k = 1; k < (int) blocks.size(); ++k)
        EXPECT_EQ (fadesIn (r.announcedLong, k * n), k == 2 || k == 4) << "host block " << k;
}

// A stopped host sends one position with every block: no fade, until the position moves.
TYPED_TEST (LongHostBlockPlayHead, StoppedHostFadesInOnlyWhenThePositionMoves)
{
    using T = TypeParam;
    const int n = 2 * kBound + 808;
    const juce::int64 at = 96000;
    const std::vector<HostBlock> blocks { { n, at }, { n, at }, { n, at }, { n, at + 3000 }, { n, at + 3000 } };
    auto pair = makePair (2, 2, 0);
    const auto input = makeSignal<T> (2, totalLength (blocks), kRate);
    const auto r = render (pair, input, blocks, false);
    EXPECT_TRUE (bitIdentical (r.announcedLong, r.bounded));
    for (int k = 1; k < (int) blocks.size(); ++k)
        EXPECT_EQ (fadesIn (r.announcedLong, k * n), k == 3) << "host block " << k;
}

// A bad sample inside a long host block mutes the piece that holds it, as the bounded host mutes
// that block, and nothing else.
TYPED_TEST (LongHostBlockPlayHead, BadSampleMutesOnlyItsPiece)
{
    using T = TypeParam;
    for (const T bad : { std::numeric_limits<T>::quiet_NaN(), (T) 1000 })
    {
        SCOPED_TRACE (bad);
        const int n = 3 * kBound + 100;
        const auto blocks = consecutive ({ kBound, n, 5000 });
        auto pair = makePair (2, 1, 0);
        auto input = makeSignal<T> (2, totalLength (blocks), kRate);
        const int badPiece = kBound + kBound; // the long block's second piece
        input.setSample (1, badPiece + 17, bad);
        const auto r = render (pair, input, blocks, true);
        EXPECT_TRUE (bitIdentical (r.announcedLong, r.bounded));
        EXPECT_EQ (peakOf (r.announcedLong, badPiece, kBound), 0.0) << "the bad piece is muted";
        EXPECT_GT (peakOf (r.announcedLong, badPiece - kBound, kBound), 0.01) << "the piece before it runs";
        EXPECT_GT (peakOf (r.announcedLong, badPiece + kBound, kBound), 0.01) << "the piece after it runs";
    }
}
} // namespace
} // namespace zantor::test
