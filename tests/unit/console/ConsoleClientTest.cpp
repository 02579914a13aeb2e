// SPDX-License-Identifier: GPL-3.0-or-later
#include "unit/console/ConsoleTestSupport.h"
#include "support/AudioThreadGuard.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

using namespace zantor::console;
using namespace zantor::console::test;

namespace
{
// One step of the fake clock; run advances by it until the span is covered, so run (4 * kSecond)
// takes 61 steps and ends 4026 kMs after it began, one partial step past the span.
constexpr std::uint64_t kTick = 66 * kMs;

// Aggregate order is segment name, the two identifier halves, host format 2 and the enabled flag;
// the two-instance test reads that 2 back from slot offset 40.
ConsoleClient::Config configFor (const std::string& name, std::uint64_t a, std::uint64_t b, bool enabled = true)
{
    return { name, a, b, 2, enabled };
}

// Several clients in this process on one test segment, all on one fake clock.
struct Console
{
    // Clears ZANTOR_CONSOLE_INCLUDE_SELF for the rest of the process (it is not restored), so a
    // value left in the environment cannot change what these clients count.
    explicit Console (const char* tag) : name (tag) { ::unsetenv ("ZANTOR_CONSOLE_INCLUDE_SELF"); }

    // The offline flag is stored before configure, so the very first controlTick already sees it;
    // that tick is run here so a test can check the state and slot index straight after add.
    ConsoleClient& add (std::uint64_t a, std::uint64_t b, int offline = 0)
    {
        // Every client reads the one shared fake clock, so a single advance moves time for all of
        // them at once.
        clients.push_back (std::make_unique<ConsoleClient> (clock.clock()));
        auto& c = *clients.back();
        c.nonRealtime.store (offline);
        c.configure (configFor (name.str(), a, b));
        c.controlTick();
        return c;
    }

    // Runs every client's tick (and a publish before it) for `span` of fake time.
    void run (std::uint64_t span, const std::vector<ConsoleClient*>& only = {})
    {
        // The end is fixed before the loop, so the clock can overshoot it by up to one tick.
        const auto end = clock.now() + span;
        while (clock.now() < end)
        {
            clock.advance (kTick);
            for (auto& c : clients)
            {
                // Clients left out of `only` neither publish nor tick: this is how the tests model
                // a thread that has stalled while the others carry on.
                if (! only.empty() && std::find (only.begin(), only.end(), c.get()) == only.end())
                    continue;
                // All clients publish the same fixed numbers, so any sum a test checks is a whole
                // multiple of these values.
                c->publishFromAudio (0.1, 1e-9, 1e-5, 0.01, c->nonRealtime.load() != 0);
                c->controlTick();
            }
        }
    }

    // Reads and writes the segment's raw bytes by name, independent of any client's own mapping.
    std::unique_ptr<RawView> view() const { return std::make_unique<RawView> (name.str()); }

    FakeClock clock;
    TestSegmentName name;
    std::vector<std::unique_ptr<ConsoleClient>> clients;
};
} // namespace

// A default-constructed client has host format 3, no slot (-1) and stays off; ticking and
// publishing leave every sum at zero.
TEST (ConsoleClient, DefaultClientIsOffWithZeroSums)
{
    ConsoleClient c;
    const auto config = c.getConfig();
    EXPECT_TRUE (config.segmentName.empty());
    EXPECT_EQ (config.uuidA, 0u);
    EXPECT_EQ (config.uuidB, 0u);
    EXPECT_EQ (config.hostFormat, 3u);
    EXPECT_FALSE (config.enabled);
    EXPECT_EQ (c.getState(), ConsoleClient::stateOff);
    EXPECT_EQ (c.getSlotIndex(), -1);
    c.controlTick();
    c.publishFromAudio (0.1, 0, 0, 0, false);
    EXPECT_EQ (c.loadSum.load(), 0.0);
    EXPECT_EQ (c.contributorCount.load(), 0u);
}

// 200 ticks of 66 kMs is about 13 s of fake time, well past the 5 s before an instance
// contributes, yet the named segment must never come into existence.
TEST (ConsoleClient, DisabledClientNeverOpensTheSegment)
{
    FakeClock clock;
    TestSegmentName name ("disabled");
    ConsoleClient c (clock.clock());
    c.configure (configFor (name.str(), 1, 2, false));
    for (int i = 0; i < 200; ++i)
    {
        clock.advance (kTick);
        c.publishFromAudio (0.2, 0, 0, 0, false);
        c.controlTick();
    }
    EXPECT_FALSE (name.exists());
    EXPECT_EQ (c.getState(), ConsoleClient::stateOff);
    EXPECT_EQ (c.getSegment().getState(), ConsoleSegment::stateClosed);
    EXPECT_EQ (c.memberCount.load(), 0u);
}

TEST (ConsoleClient, SegmentThatCannotBeOpenedTurnsTheClientOff)
{
    // An empty value in the environment is how the console is turned off.
    const zantor::test::ScopedEnv off ("ZANTOR_CONSOLE_SEGMENT_NAME", ""); // how a user turns the console off

    // Both an empty name and one with an inner slash must turn the client off on its first tick,
    // leaving no mapping behind.
    for (const std::string& n : { std::string(), std::string ("/not/acceptable") })
    {
        FakeClock clock;
        ConsoleClient c (clock.clock());
        c.configure (configFor (n, 1, 2));
        EXPECT_EQ (c.getState(), ConsoleClient::stateOpening);
        clock.advance (kTick);
        c.controlTick();
        EXPECT_EQ (c.getState(), ConsoleClient::stateOff) << "'" << n << "'";
        EXPECT_EQ (c.getSegment().mappingAddress(), nullptr);
    }
}

// Slots are handed out in join order, 0 then 1.
TEST (ConsoleClient, TwoInstancesHearEachOtherAfterFiveSeconds)
{
    Console console ("two");
    auto& a = console.add (0xA1, 0xA2);
    auto& b = console.add (0xB1, 0xB2);
    EXPECT_EQ (a.getState(), ConsoleClient::stateJoined);
    EXPECT_EQ (b.getState(), ConsoleClient::stateJoined);
    EXPECT_EQ (a.getSlotIndex(), 0);
    EXPECT_EQ (b.getSlotIndex(), 1);

    console.run (4 * kSecond);
    EXPECT_EQ (a.memberCount.load(), 2u);
    EXPECT_EQ (a.contributorCount.load(), 0u) << "a newly joined instance contributes only after 5 s";

    // 1500 more kMs is 23 ticks, bringing the total to 5544 kMs, past 5 s; each client counts only
    // the other, so every sum equals one client's published value rather than twice it.
    console.run (1500 * kMs);
    for (auto* c : { &a, &b })
    {
        EXPECT_EQ (c->memberCount.load(), 2u);
        EXPECT_EQ (c->contributorCount.load(), 1u);
        EXPECT_DOUBLE_EQ (c->loadSum.load(), 0.1);
        EXPECT_DOUBLE_EQ (c->bleedSumB.load(), 1e-9);
        EXPECT_DOUBLE_EQ (c->bleedSumC.load(), 1e-5);
        EXPECT_DOUBLE_EQ (c->groundSum.load(), 0.01);
        EXPECT_EQ (c->segmentCreatedNs.load(), kStart) << "the console's common time origin";
    }

    auto v = console.view();
    // Offsets used below: 16 and 24 hold the identifier halves, 32 the process ID, 40 the host
    // format.
    EXPECT_EQ (v->u32 (RawView::slot (0, 40)), 2u) << "host format";
    EXPECT_EQ (v->u64 (RawView::slot (0, 32)), (std::uint64_t)::getpid());
    EXPECT_EQ (v->u64 (RawView::slot (1, 16)), 0xB1u);
}

// b joins one fake second after a with the same identifier; b is the one that gets a new
// identifier, built from the process ID and the join time.
TEST (ConsoleClient, DuplicateLiveIdentifierIsReplacedFromPidAndTime)
{
    Console console ("dup");
    auto& a = console.add (0x5151, 0x6262);
    console.run (kSecond);
    const auto joinTime = console.clock.now();
    auto& b = console.add (0x5151, 0x6262);

    ASSERT_EQ (b.getState(), ConsoleClient::stateJoined);
    const auto config = b.getConfig();
    EXPECT_EQ (config.uuidA, ConsoleClient::deriveUuidA (0x5151, (std::uint64_t)::getpid()));
    EXPECT_EQ (config.uuidB, ConsoleClient::deriveUuidB (0x6262, joinTime));
    EXPECT_NE (config.uuidA, 0x5151u);
    EXPECT_EQ (a.getConfig().uuidA, 0x5151u) << "the first keeps its identifier";

    auto v = console.view();
    EXPECT_EQ (v->u64 (RawView::slot (b.getSlotIndex(), 16)), config.uuidA);
    EXPECT_EQ (v->u64 (RawView::slot (b.getSlotIndex(), 24)), config.uuidB);

    console.run (6 * kSecond);
    EXPECT_EQ (a.contributorCount.load(), 1u);
    EXPECT_EQ (b.contributorCount.load(), 1u);
}

TEST (ConsoleClient, DerivedIdentifierFollowsTheSplitMixFinaliser)
{
    // F(z) for z = (0 XOR 0) + golden gamma is SplitMix64's first output from state 0.
    EXPECT_EQ (ConsoleClient::deriveUuidA (0, 0), 0xe220a8397b1dcdafull);
    // 5 XOR 5 is 0, so this reaches the same z as deriveUuidA (0, 0) and must give the same
    // output.
    EXPECT_EQ (ConsoleClient::deriveUuidB (5, 5), 0xe220a8397b1dcdafull);
}

// An offline instance with the same identifier as a live one stands by without a slot and mirrors
// the live twin's member count, contributor count and sums.
TEST (ConsoleClient, OfflineTwinStandsByAndHearsWhatItsLiveTwinHears)
{
    Console console ("standby");
    auto& live = console.add (0x77, 0x88);
    auto& other = console.add (0x99, 0xAA);
    console.run (6 * kSecond);

    auto& offline = console.add (0x77, 0x88, 1);
    EXPECT_EQ (offline.getState(), ConsoleClient::stateStandby);
    EXPECT_EQ (offline.getSlotIndex(), -1);

    console.run (6 * kSecond);
    EXPECT_EQ (offline.getState(), ConsoleClient::stateStandby);
    EXPECT_EQ (live.contributorCount.load(), 1u);
    EXPECT_EQ (offline.contributorCount.load(), live.contributorCount.load());
    EXPECT_EQ (offline.memberCount.load(), live.memberCount.load());
    EXPECT_DOUBLE_EQ (offline.loadSum.load(), live.loadSum.load());
    EXPECT_EQ (other.memberCount.load(), 2u) << "the standby twin holds no slot";

    auto v = console.view();
    // With only two live members, slots 2 to 255 must all stay free (low byte zero), proving the
    // twin claimed nothing.
    for (int i = 2; i < 256; ++i)
        ASSERT_EQ (v->u64 (RawView::slot (i, 0)) & 0xff, 0u) << "slot " << i;
}

// Three cases of onUuidChanged: a real-time client taking a live identifier gets a derived one, an
// offline client goes to standby and frees its slot, and a fresh identifier is written as it
// stands.
TEST (ConsoleClient, RestoringALiveInstancesIdentifier)
{
    Console console ("restore");
    auto& live = console.add (0x1000, 0x2000);
    auto& realtime = console.add (0x3000, 0x4000);
    auto& offline = console.add (0x5000, 0x6000);
    console.run (kSecond);
    offline.nonRealtime.store (1);
    console.run (kSecond);
    auto v = console.view();
    const int offlineSlot = offline.getSlotIndex();
    EXPECT_EQ (v->u32 (RawView::slot (offlineSlot, 44)), 1u) << "the offline flag reaches the identity";

    const auto t = console.clock.now();
    realtime.onUuidChanged (0x1000, 0x2000);
    const auto cfg = realtime.getConfig();
    EXPECT_EQ (cfg.uuidA, ConsoleClient::deriveUuidA (0x1000, (std::uint64_t)::getpid()));
    EXPECT_EQ (cfg.uuidB, ConsoleClient::deriveUuidB (0x2000, t));
    EXPECT_EQ (realtime.getState(), ConsoleClient::stateJoined);
    EXPECT_EQ (v->u64 (RawView::slot (realtime.getSlotIndex(), 16)), cfg.uuidA);
    EXPECT_EQ (v->u64 (RawView::slot (realtime.getSlotIndex(), 24)), cfg.uuidB);

    offline.onUuidChanged (0x1000, 0x2000);
    EXPECT_EQ (offline.getState(), ConsoleClient::stateStandby);
    EXPECT_EQ (offline.getSlotIndex(), -1);
    EXPECT_EQ (v->u64 (RawView::slot (offlineSlot, 0)) & 0xff, 0u) << "its slot is released";

    // An identifier nobody else holds is simply written into the slot.
    live.onUuidChanged (0xABC, 0xDEF);
    EXPECT_EQ (v->u64 (RawView::slot (live.getSlotIndex(), 16)), 0xABCu);
    EXPECT_EQ (live.getConfig().uuidA, 0xABCu);
}

// The clock jumps 5 s without any ticks, the way a whole machine resumes from sleep.
TEST (ConsoleClient, GraceAfterAStallCountsOldHeartbeats)
{
    Console console ("grace");
    auto& a = console.add (1, 1);
    auto& b = console.add (2, 2);
    console.run (6 * kSecond);
    ASSERT_EQ (a.memberCount.load(), 2u);

    // The whole machine sleeps for 5 s; a wakes first.
    console.clock.advance (5 * kSecond);
    a.controlTick();
    EXPECT_EQ (a.memberCount.load(), 2u) << "b's heartbeat is old, but a has just stalled itself";
    EXPECT_EQ (a.contributorCount.load(), 1u);

    // b stays asleep; once the 3 s of grace are over it no longer counts.
    console.run (2'900 * kMs, { &a });
    EXPECT_EQ (a.memberCount.load(), 2u);
    console.run (200 * kMs, { &a });
    EXPECT_EQ (a.memberCount.load(), 1u);
    EXPECT_EQ (b.getState(), ConsoleClient::stateJoined);
}

TEST (ConsoleClient, SlotLostDuringAStallIsNotWrittenAndIsRejoined)
{
    Console console ("lost");
    auto& a = console.add (1, 1);
    auto& b = console.add (2, 2);
    console.run (kSecond);
    ASSERT_EQ (a.getSlotIndex(), 0);

    // a's thread stalls; b reclaims a's slot after 10 s and a newcomer takes it.
    console.run (10'100 * kMs, { &b });
    auto v = console.view();
    ASSERT_EQ (v->u64 (RawView::slot (0, 0)) & 0xff, 0u);
    auto& c = console.add (3, 3);
    ASSERT_EQ (c.getSlotIndex(), 0);
    c.publishFromAudio (0.25, 0, 0, 0, false);
    c.controlTick();
    // Offset 72 holds the load value copied in on a tick.
    EXPECT_DOUBLE_EQ (v->dbl (RawView::slot (0, 72)), 0.25);

    a.publishFromAudio (0.5, 1e-8, 1e-4, 0.5, false); // before a's own tick
    EXPECT_DOUBLE_EQ (v->dbl (RawView::slot (0, 72)), 0.25) << "a must not write into c's slot";

    a.controlTick();
    EXPECT_EQ (a.getState(), ConsoleClient::stateJoined);
    // a rejoins at the first free slot, 2, because c now holds 0 and b holds 1.
    EXPECT_EQ (a.getSlotIndex(), 2);
    EXPECT_EQ (v->u64 (RawView::slot (2, 16)), 1u);
    EXPECT_DOUBLE_EQ (v->dbl (RawView::slot (0, 72)), 0.25) << "a must not write into c's slot";
    EXPECT_DOUBLE_EQ (v->dbl (RawView::slot (2, 72)), 0.5) << "a's numbers reach its new slot";

    a.shutdown();
    EXPECT_EQ (v->u64 (RawView::slot (0, 0)) & 0xff, 1u) << "c keeps its slot";
    EXPECT_EQ (v->u64 (RawView::slot (2, 0)) & 0xff, 0u);
}

// After shutdown the slot's first word reads 0x300 (low byte zero, so free), and a second
// shutdown, a tick or a publish must leave that word exactly as it is.
TEST (ConsoleClient, ShutdownTwiceIsHarmlessAndFreesTheSlotAtOnce)
{
    Console console ("shutdown");
    auto& a = console.add (1, 1);
    auto& b = console.add (2, 2);
    console.run (6 * kSecond);
    auto v = console.view();
    const auto origin = a.segmentCreatedNs.load();

    a.shutdown();
    EXPECT_EQ (v->u64 (RawView::slot (0, 0)), 0x300u);
    EXPECT_EQ (a.getState(), ConsoleClient::stateOff);
    EXPECT_EQ (a.memberCount.load(), 0u);
    EXPECT_EQ (a.loadSum.load(), 0.0);
    EXPECT_EQ (a.segmentCreatedNs.load(), origin) << "shutdown keeps the time origin";
    a.shutdown();
    a.controlTick();
    a.publishFromAudio (0.3, 0, 0, 0, false);
    EXPECT_EQ (v->u64 (RawView::slot (0, 0)), 0x300u);

    console.run (kTick, { &b });
    EXPECT_EQ (b.memberCount.load(), 1u);
}

TEST (ConsoleClient, ShrunkSegmentTurnsTheClientOffWithoutTouchingIt)
{
    Console console ("shrink");
    auto& a = console.add (1, 1);
    console.run (kSecond);
    ASSERT_EQ (a.getState(), ConsoleClient::stateJoined);

    // Shrinks the shared object to 100 bytes behind the client's back; on its next tick the client
    // must drop its mapping and must not grow the object back.
    ASSERT_TRUE (resizeObject (console.name.str(), 100));
    a.controlTick();
    EXPECT_EQ (a.getState(), ConsoleClient::stateOff);
    EXPECT_EQ (a.getSegment().mappingAddress(), nullptr);
    EXPECT_EQ (a.memberCount.load(), 0u);
    a.publishFromAudio (0.1, 0, 0, 0, false); // would fault if it still wrote
    a.controlTick();
    EXPECT_EQ (objectSize (console.name.str()), 100u);
}

TEST (ConsoleClient, FullOrGarbageSegmentLeavesTheClientWorking)
{
    Console console ("garbage");
    {
        // A separate segment user claims all 256 slots, so the new client finds none free.
        ConsoleSegment filler;
        filler.openOrCreate (console.name.str(), kStart);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (filler.claimSlot ({ 9, 9, 1, 2, 0 }, kStart), i);
    }
    auto& full = console.add (1, 1);
    EXPECT_EQ (full.getState(), ConsoleClient::stateOff) << "no free slot";

    // Free half of the slots and fill the rest with nonsense.
    auto v = console.view();
    for (int i = 0; i < 256; ++i)
    {
        if (i % 2 == 0)
        {
            // Even slots get a first word whose low byte is zero, making them free; odd slots keep
            // their claim and get arbitrary data, with an offset-56 value 100 s in the future for
            // every third one.
            v->setU64 (RawView::slot (i, 0), 0x1000);
            continue;
        }
        for (std::size_t off = 8; off < 128; off += 8)
            v->setU64 (RawView::slot (i, off), 0x9e3779b97f4a7c15ull * (std::uint64_t) (i + off));
        v->setU64 (RawView::slot (i, 56), console.clock.now() + (i % 3 == 0 ? 100 * kSecond : 0));
        v->setU64 (RawView::slot (i, 80), 1);
        v->setU64 (RawView::slot (i, 64), console.clock.now());
    }
    auto& b = console.add (2, 2);
    ASSERT_EQ (b.getState(), ConsoleClient::stateJoined);
    EXPECT_EQ (b.getSlotIndex(), 0);
    console.run (2 * kSecond, { &b });
    EXPECT_EQ (b.getState(), ConsoleClient::stateJoined);
    // The bounds are 128 odd slots times a per-slot limit of 1 for load, 2e-8 and 2e-4 for the two
    // bleeds and 1 for ground.
    EXPECT_LE (b.loadSum.load(), 128.0);
    EXPECT_GE (b.loadSum.load(), 0.0);
    EXPECT_LE (b.bleedSumB.load(), 2.56e-6);
    EXPECT_LE (b.bleedSumC.load(), 0.0256);
    EXPECT_LE (std::abs (b.groundSum.load()), 128.0);
    EXPECT_GT (b.memberCount.load(), 1u);
}

TEST (ConsoleClient, PublishFromAudioTakesNoLockAndAllocatesNothing)
{
    Console console ("realtime");
    auto& a = console.add (1, 1);
    ASSERT_EQ (a.getState(), ConsoleClient::stateJoined);
    const auto publishedAt = console.clock.now();
    // Publishing only stores the numbers in the client; the slot at offset 72 still reads zero
    // until a tick.
    EXPECT_REALTIME_SAFE (a.publishFromAudio (0.3, 1e-9, 1e-5, 0.1, false));
    auto v = console.view();
    EXPECT_DOUBLE_EQ (v->dbl (RawView::slot (0, 72)), 0.0) << "the audio thread never writes into the mapping";

    // The next tick copies the numbers, with the time they were published at, into the slot.
    console.clock.advance (kTick);
    a.controlTick();
    EXPECT_DOUBLE_EQ (v->dbl (RawView::slot (0, 72)), 0.3);
    EXPECT_DOUBLE_EQ (v->dbl (RawView::slot (0, 88)), 1e-9);
    EXPECT_DOUBLE_EQ (v->dbl (RawView::slot (0, 96)), 1e-5);
    EXPECT_DOUBLE_EQ (v->dbl (RawView::slot (0, 104)), 0.1);
    // Offsets 88, 96 and 104 hold the two bleeds and ground; offset 64 holds the publish time, not
    // the tick time.
    EXPECT_EQ (v->u64 (RawView::slot (0, 64)), publishedAt);

    // The same with the system clock.
    TestSegmentName name ("realclock");
    ConsoleClient real;
    real.configure (configFor (name.str(), 5, 5));
    real.controlTick();
    ASSERT_EQ (real.getState(), ConsoleClient::stateJoined);
    // With the system clock too, and the offline argument true is stored into nonRealtime.
    EXPECT_REALTIME_SAFE (real.publishFromAudio (0.2, 0, 0, 0, true));
    EXPECT_EQ (real.nonRealtime.load(), 1);
}
