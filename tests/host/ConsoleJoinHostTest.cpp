// The processor's membership in the console segment, seen from outside through the segment's
// bytes: a hosted VST3 instance joins with host format 2 and leaves on destruction; a processor
// made by no plug-in wrapper never joins.
#include <gtest/gtest.h>

#include "HostSession.h"
#include "console/ConsoleTestSupport.h"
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
        for (int i = 0; i < 100 && ! slotZeroClaimed (name.str()); ++i)
            HostSession::pump (50);
        ASSERT_TRUE (slotZeroClaimed (name.str()));

        RawView v (name.str());
        EXPECT_EQ (v.u32 (RawView::slot (0, 40)), 2u) << "host format VST3";
        EXPECT_EQ (v.u64 (RawView::slot (0, 32)), (std::uint64_t) ::getpid());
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
        HostSession::pump (300);
        EXPECT_FALSE (name.exists());
        EXPECT_EQ (processor.getConsoleClient().getState(), zantor::console::ConsoleClient::stateOff);
    }
    EXPECT_FALSE (name.exists());
}
