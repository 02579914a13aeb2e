// SPDX-License-Identifier: GPL-3.0-or-later
#include "unit/console/ConsolePeerProcess.h"
#include "unit/console/ConsoleTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

using namespace zantor::console;
using namespace zantor::console::test;

namespace
{
// One publishing period on the clock the peers share. run advances by whole periods, so a span
// takes ceil(span / 66 ms) steps: for 5100 ms, 77 steps reach 5082 ms, still short, so a 78th step
// ends at 5148 ms.
constexpr std::uint64_t kTick = 66 * kMs;

// A set of peer processes on one test segment; the test moves their common clock.
struct PeerConsole
{
    // Every peer configures with name.str(), so all of them open the same segment.
    explicit PeerConsole (const char* tag) : name (tag) {}

    PeerProcess& spawn()
    {
        // Peers are held through unique_ptr, so the references that spawn returns stay valid as
        // the vector grows. A peer's index fixes the load it publishes in run.
        peers.push_back (std::make_unique<PeerProcess>());
        return *peers.back();
    }

    // The time and the offline flag ("nrt") are sent before the configure line, so the configure
    // and the first tick both see them. Each send reads exactly one reply, which keeps the pipe's
    // replies in step with its commands. The status returned is the one from the tick.
    PeerStatus join (PeerProcess& p, std::uint64_t a, std::uint64_t b, int offline = 0)
    {
        p.send ("now " + std::to_string (now));
        p.send ("nrt " + std::to_string (offline));
        p.configure (name.str(), a, b);
        return p.tickAt (now);
    }

    // Every live peer publishes its load and ticks, every 66 ms, for `span`.
    void run (std::uint64_t span, const std::vector<PeerProcess*>& only = {})
    {
        // The loop stops at the first whole step at or past end, so it can overshoot span by less
        // than one tick.
        const auto end = now + span;
        while (now < end)
        {
            now += kTick;
            for (std::size_t i = 0; i < peers.size(); ++i)
            {
                auto* p = peers[i].get();
                // Killed peers are skipped because their pipes are closed. A non-empty only
                // restricts publishing and ticking to the listed peers, which is how the stall
                // test silences one of them.
                if (dead.count (p) != 0 || (! only.empty() && std::find (only.begin(), only.end(), p) == only.end()))
                    continue;
                p->send ("now " + std::to_string (now));
                // Peer i publishes 0.01 × (i + 1), so every load is distinct: four peers publish
                // 0.01 to 0.04, summing to 0.10.
                p->send ("pub " + std::to_string (0.01 * (double) (i + 1)) + " 0 0 0 0");
                p->send ("tick");
            }
        }
    }

    void kill (PeerProcess& p)
    {
        // The peer gets no chance to release its slot. Marking it dead only stops run from
        // addressing it; its slot stays in the segment until someone reclaims it.
        p.killHard();
        dead.insert (&p);
    }

    TestSegmentName name;
    // now is advanced only by run; join and tickAt send it to each peer explicitly.
    std::uint64_t now = kStart;
    std::vector<std::unique_ptr<PeerProcess>> peers;
    std::set<PeerProcess*> dead;
};
} // namespace

TEST (ConsoleMultiProcess, ProcessesStartingTogetherInitialiseTheSegmentOnce)
{
    PeerConsole console ("together");
    constexpr int n = 6;
    for (int i = 0; i < n; ++i)
        ASSERT_TRUE (console.spawn().started());

    // All configure at once; their openings race.
    for (auto& p : console.peers)
        p->post ("now " + std::to_string (kStart));
    // All the "now" replies are drained before any configure line is posted, so the configure
    // lines race with nothing queued ahead of them.
    for (auto& p : console.peers)
        p->reply();
    // Every configure line is posted before any reply is read, so the six openings race. The
    // summed created flags then show how many of them created the segment.
    for (int i = 0; i < n; ++i)
        console.peers[(size_t) i]->post (PeerProcess::configureLine (console.name.str(), 100 + i, 200 + i));
    int creators = 0;
    for (auto& p : console.peers)
    {
        const auto s = p->reply();
        ASSERT_TRUE (s.valid);
        creators += s.created;
    }
    EXPECT_EQ (creators, 1);

    std::set<int> slots;
    for (auto& p : console.peers)
    {
        const auto s = p->tickAt (kStart);
        EXPECT_EQ (s.state, ConsoleClient::stateJoined);
        slots.insert (s.slot);
    }
    EXPECT_EQ (slots.size(), (std::size_t) n);
    // Six distinct slots of joined clients whose largest is n − 1 can only be 0 to 5.
    EXPECT_EQ (*slots.rbegin(), n - 1);

    RawView v (console.name.str());
    ASSERT_TRUE (v.ok());
    EXPECT_EQ (v.u64 (8), 0u) << "no takeover";
    EXPECT_EQ (v.u64 (RawView::slot (255, 0)), 0x100u) << "initialised exactly once";
    for (int i = 0; i < n; ++i)
        EXPECT_EQ (v.u64 (RawView::slot (i, 0)), 0x201u);
}

TEST (ConsoleMultiProcess, EachOfNProcessesHearsTheOtherNMinusOne)
{
    PeerConsole console ("n");
    constexpr int n = 4;
    for (int i = 0; i < n; ++i)
    {
        auto& p = console.spawn();
        ASSERT_TRUE (p.started());
        const auto s = console.join (p, 0x1000 + i, 0x2000 + i);
        ASSERT_EQ (s.state, ConsoleClient::stateJoined);
        EXPECT_EQ (s.slot, i);
    }
    console.run (5'100 * kMs);

    double total = 0;
    for (int i = 0; i < n; ++i)
        total += 0.01 * (i + 1);
    RawView v (console.name.str());
    for (int i = 0; i < n; ++i)
    {
        const auto s = console.peers[(size_t) i]->send ("status");
        EXPECT_EQ (s.members, (unsigned) n);
        EXPECT_EQ (s.contributors, (unsigned) n - 1);
        // A peer does not count itself. Peer 0, for example, expects 0.10 − 0.01 = 0.09.
        EXPECT_NEAR (s.load, total - 0.01 * (i + 1), 1e-12);
        EXPECT_EQ (s.origin, kStart);
        // The slot word at byte 32 is compared with the owning peer's process id.
        EXPECT_EQ ((pid_t) v.u64 (RawView::slot (s.slot, 32)), console.peers[(size_t) i]->processId());
        EXPECT_EQ (v.u32 (RawView::slot (s.slot, 40)), 2u);
    }
}

TEST (ConsoleMultiProcess, KilledProcessIsReclaimedAfterTenSeconds)
{
    PeerConsole console ("killed");
    for (int i = 0; i < 3; ++i)
        console.join (console.spawn(), 10 + i, 20 + i);
    console.run (6 * kSecond);
    ASSERT_EQ (console.peers[0]->send ("status").contributors, 2u);

    auto& victim = *console.peers[1];
    // This is the victim's last tick time; the reclaim deadline is measured from it.
    const auto lastHeartbeat = console.now;
    console.kill (victim);

    RawView v (console.name.str());
    // 32 ticks, ending 2112 ms after the kill.
    console.run (2'100 * kMs);
    EXPECT_EQ (console.peers[0]->send ("status").contributors, 1u) << "a silent peer stops counting after 2 s";
    EXPECT_EQ (v.u64 (RawView::slot (1, 0)), 0x201u) << "but keeps its slot";

    // After this loop, now ≥ lastHeartbeat + 10 s − 66 ms, and every tick so far fell before the
    // 10 s mark. The two further ticks below cross it.
    while (console.now + kTick < lastHeartbeat + 10 * kSecond)
        console.run (kTick);
    EXPECT_EQ (v.u64 (RawView::slot (1, 0)), 0x201u) << "not before 10 s";
    console.run (2 * kTick);
    EXPECT_EQ (v.u64 (RawView::slot (1, 0)), 0x300u) << "reclaimed";
    EXPECT_EQ (v.u32 (RawView::slot (1, 48)), 0u);

    auto& newcomer = console.spawn();
    EXPECT_EQ (console.join (newcomer, 99, 99).slot, 1) << "the freed slot is used again";
}

TEST (ConsoleMultiProcess, DuplicateIdentifiersAcrossProcesses)
{
    PeerConsole console ("dups");
    auto& live = console.spawn();
    auto& other = console.spawn();
    console.join (live, 0xAAAA, 0xBBBB);
    console.join (other, 0xCCCC, 0xDDDD);
    console.run (kSecond);

    // A copied track in another host process: same identifier, real time.
    auto& copy = console.spawn();
    // join does not advance now, so this is the time the copy's identifier is derived from.
    const auto joinedAt = console.now;
    const auto c = console.join (copy, 0xAAAA, 0xBBBB);
    ASSERT_EQ (c.state, ConsoleClient::stateJoined);
    EXPECT_EQ (c.uuidA, ConsoleClient::deriveUuidA (0xAAAA, (std::uint64_t) copy.processId()));
    EXPECT_EQ (c.uuidB, ConsoleClient::deriveUuidB (0xBBBB, joinedAt));

    // An offline render of the live instance: standby, no slot.
    auto& render = console.spawn();
    const auto r = console.join (render, 0xAAAA, 0xBBBB, 1);
    EXPECT_EQ (r.state, ConsoleClient::stateStandby);
    EXPECT_EQ (r.slot, -1);

    // Members 3 are live, other and copy; the standby render takes no slot. live's 2 contributors
    // are other and copy.
    console.run (6 * kSecond);
    const auto liveStatus = live.send ("status");
    const auto renderStatus = render.send ("status");
    EXPECT_EQ (liveStatus.members, 3u);
    EXPECT_EQ (liveStatus.contributors, 2u);
    EXPECT_EQ (renderStatus.members, liveStatus.members);
    EXPECT_EQ (renderStatus.contributors, liveStatus.contributors);
    EXPECT_NEAR (renderStatus.load, liveStatus.load, 1e-15);

    // A real-time instance restores the live identifier from a saved state.
    const auto otherBefore = other.send ("status");
    const auto restored = other.send (PeerProcess::uuidLine (0xAAAA, 0xBBBB));
    EXPECT_EQ (restored.state, ConsoleClient::stateJoined);
    EXPECT_EQ (restored.uuidA, ConsoleClient::deriveUuidA (0xAAAA, (std::uint64_t) other.processId()));
    RawView v (console.name.str());
    // The restored identifier is written into the slot other already held, at byte 16.
    EXPECT_EQ (v.u64 (RawView::slot (otherBefore.slot, 16)), restored.uuidA);
}

TEST (ConsoleMultiProcess, StalledProcessWhoseSlotWasTakenRejoinsElsewhere)
{
    PeerConsole console ("stall");
    auto& a = console.spawn();
    auto& b = console.spawn();
    console.join (a, 1, 1);
    console.join (b, 2, 2);
    console.run (kSecond);

    // About 154 ticks, 10164 ms, pass in which only b ticks, so a's heartbeat ages past the
    // reclaim time.
    console.run (10'100 * kMs, { &b }); // a's message thread stalls
    auto& c = console.spawn();
    const auto cs = console.join (c, 3, 3);
    ASSERT_EQ (cs.slot, 0) << "a's slot was reclaimed and taken";
    c.send ("pub 0.25 0 0 0 0");
    c.send ("tick"); // the tick carries the audio thread's numbers into the slot

    RawView v (console.name.str());
    a.send ("now " + std::to_string (console.now));
    // pub alone writes nothing to the slot; only a tick carries the numbers in, so slot 0 must
    // still hold c's 0.25.
    a.send ("pub 0.5 0 0 0 0");
    EXPECT_DOUBLE_EQ (v.dbl (RawView::slot (0, 72)), 0.25) << "the stalled process must not write into c's slot";

    const auto as = a.send ("tick");
    EXPECT_EQ (as.state, ConsoleClient::stateJoined);
    // Slot 0 belongs to c and slot 1 to b, so a rejoins at 2.
    EXPECT_EQ (as.slot, 2);
    EXPECT_DOUBLE_EQ (v.dbl (RawView::slot (0, 72)), 0.25) << "the stalled process must not write into c's slot";
    EXPECT_DOUBLE_EQ (v.dbl (RawView::slot (2, 72)), 0.5);
    a.send ("shutdown");
    EXPECT_EQ (v.u64 (RawView::slot (0, 0)) & 0xff, 1u) << "c keeps its slot";
}
