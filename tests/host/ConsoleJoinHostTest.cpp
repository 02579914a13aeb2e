// SPDX-License-Identifier: GPL-3.0-or-later
// The processor's membership in the console segment, seen from outside through the segment's
// bytes: a hosted VST3 instance joins with host format 2 and leaves on destruction; a processor
// made by no plug-in wrapper never joins.
#include <gtest/gtest.h>

#include "HostSession.h"
#include "unit/console/ConsoleTestSupport.h"
#include "plugin/PluginProcessor.h"
#include "support/TempHome.h"

namespace
{
using zantor::host::HostSession;
using namespace zantor::console::test;

bool slotZeroClaimed (const std::string& name)
{
    if (! TestSegmentName::existsNamed (name))
        return false;
    RawView v (name);
    return v.ok() && (v.u64 (RawView::slot (0, 0)) & 0xff) == 1;
}
} // namespace

TEST (ConsoleJoinUnderVst3, HostedInstanceHoldsASlotWhileItLives)
{
    zantor::test::TempHome home;
    TestSegmentName name ("vst3");
    zantor::test::ScopedEnv segment ("ZANTOR_CONSOLE_SEGMENT_NAME", name.str().c_str());
    zantor::test::ScopedEnv noForce ("ZANTOR_CONSOLE_FORCE", nullptr);
    {
        HostSession session;
        juce::String error;
        ASSERT_TRUE (session.load (HostSession::defaultBundle(), 48000.0, 512, 2, false, error)) << error;
        EXPECT_TRUE (name.exists()) << "the segment exists as soon as an instance is configured";

        // The first console tick (66 ms) claims the slot.
        ASSERT_TRUE (HostSession::pumpUntil ([&name] { return slotZeroClaimed (name.str()); }));

        RawView v (name.str());
        EXPECT_EQ (v.u32 (RawView::slot (0, 40)), 2u) << "host format VST3";
        EXPECT_EQ (v.u64 (RawView::slot (0, 32)), (std::uint64_t)::getpid());
        EXPECT_EQ (v.u32 (RawView::slot (0, 48)), 1u);
        EXPECT_EQ (v.u64 (RawView::slot (1, 0)) & 0xff, 0u) << "one instance, one slot";
    }
    RawView v (name.str());
    EXPECT_EQ (v.u64 (RawView::slot (0, 0)) & 0xff, 0u) << "the destroyed instance released its slot";
}

TEST (ConsoleJoinUnderVst3, ProcessorWithoutAWrapperNeverJoins)
{
    zantor::test::TempHome home;
    TestSegmentName name ("nowrap");
    zantor::test::ScopedEnv segment ("ZANTOR_CONSOLE_SEGMENT_NAME", name.str().c_str());
    zantor::test::ScopedEnv noForce ("ZANTOR_CONSOLE_FORCE", nullptr);
    {
        zantor::ZantorProcessor processor;
        EXPECT_FALSE (processor.getConsoleClient().getConfig().enabled);
        HostSession::pump (300); // nothing may join: a fixed time, several console ticks long
        EXPECT_FALSE (name.exists());
        EXPECT_EQ (processor.getConsoleClient().getState(), zantor::console::ConsoleClient::stateOff);
    }
    EXPECT_FALSE (name.exists());
}

//==============================================================================
// Another process of the user shrinks the segment while an instance plays. The instance's slot
// lies beyond the first 8 KiB (earlier slots are taken), so both sizes cut it off. The host must
// keep running: the audio thread never touches the mapping, and the next console tick finds the
// segment shrunk and leaves it.
class ShrunkSegmentWhilePlaying : public ::testing::TestWithParam<std::size_t>
{};

TEST_P (ShrunkSegmentWhilePlaying, HostKeepsRunningAndTheInstanceKeepsPlaying)
{
    zantor::test::TempHome home;
    TestSegmentName name ("shrink");
    zantor::test::ScopedEnv segment ("ZANTOR_CONSOLE_SEGMENT_NAME", name.str().c_str());
    zantor::test::ScopedEnv noForce ("ZANTOR_CONSOLE_FORCE", nullptr);

    constexpr int kTakenSlots = 70; // slot 70 starts at byte 9216
    {
        zantor::console::ConsoleSegment filler;
        filler.openOrCreate (name.str());
        ASSERT_EQ (filler.getState(), zantor::console::ConsoleSegment::stateReady);
        for (int i = 0; i < kTakenSlots; ++i)
            ASSERT_EQ (filler.claimSlot ({ 7, (std::uint64_t) i + 1, 1, 2, 0 }, zantor::console::monotonicNowNs()), i);
    }

    HostSession session;
    juce::String error;
    ASSERT_TRUE (session.load (HostSession::defaultBundle(), 48000.0, 256, 2, false, error)) << error;

    const auto input = zantor::host::makeSine (48000.0, 2, 256.0 / 48000.0, 997.0, -12.0);
    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;
    const auto playBlock = [&]
    {
        block.makeCopyOf (input);
        session.plugin().processBlock (block, midi);
        juce::Thread::sleep (1);
    };

    bool joined = false;
    for (int i = 0; i < 3000 && ! joined; ++i)
    {
        playBlock();
        RawView v (name.str());
        joined = (v.u64 (RawView::slot (kTakenSlots, 0)) & 0xff) == 1
                 && v.u64 (RawView::slot (kTakenSlots, 32)) == (std::uint64_t)::getpid();
    }
    ASSERT_TRUE (joined) << "the instance never claimed its slot";

    ASSERT_TRUE (resizeObject (name.str(), GetParam()));

    // Half a second of blocks: several console ticks pass while the audio thread goes on (a fixed
    // time: the checks below are of what must not happen meanwhile).
    float peak = 0.0f;
    bool finite = true;
    for (int i = 0; i < 500; ++i)
    {
        playBlock();
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < block.getNumSamples(); ++s)
                finite = finite && std::isfinite (block.getSample (c, s));
        if (i >= 400)
            peak = std::max (peak, block.getMagnitude (0, block.getNumSamples()));
    }
    EXPECT_TRUE (finite);
    EXPECT_GT (peak, 0.05f) << "the instance went silent";
    EXPECT_EQ (objectSize (name.str()), GetParam()) << "the instance must not repair someone else's object";
}

INSTANTIATE_TEST_SUITE_P (Sizes, ShrunkSegmentWhilePlaying, ::testing::Values (std::size_t (0), std::size_t (8192)),
                          [] (const auto& testInfo) { return "To" + std::to_string (testInfo.param) + "Bytes"; });
