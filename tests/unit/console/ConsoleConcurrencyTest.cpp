// SPDX-License-Identifier: GPL-3.0-or-later
// Run under ThreadSanitizer by the test command (suite names carry "Concurrency").
#include "unit/console/ConsoleTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace zantor::console;
using namespace zantor::console::test;

namespace
{
ConsoleClient::Config configFor (const std::string& name, std::uint64_t a, std::uint64_t b)
{
    return { name, a, b, 2, true };
}
} // namespace

// The audio thread publishes while the timer thread ticks and a host thread restores
// identifiers, on the two threads that Linux hosts use for them; a reader takes the sums.
TEST (ConsoleClientConcurrency, AudioTimerAndHostThreadsShareOneClient)
{
    ::unsetenv ("ZANTOR_CONSOLE_INCLUDE_SELF");
    FakeClock clock;
    TestSegmentName name ("conc");
    ConsoleClient peer (clock.clock());
    ConsoleClient client (clock.clock());
    peer.configure (configFor (name.str(), 0xFEED, 0xBEEF));
    peer.controlTick();
    client.configure (configFor (name.str(), 1, 2));
    client.controlTick();
    ASSERT_EQ (client.getState(), ConsoleClient::stateJoined);

    std::atomic<bool> stop { false };
    std::atomic<int> ticksDone { 0 };
    constexpr int kTicks = 400;

    std::thread audio (
        [&]
        {
            while (! stop.load())
            {
                client.publishFromAudio (0.2, 1e-9, 1e-5, 0.05, false);
                const double sum =
                    client.loadSum.load (std::memory_order_relaxed) + client.groundSum.load (std::memory_order_relaxed);
                (void) sum;
                (void) client.contributorCount.load (std::memory_order_relaxed);
            }
        });
    std::thread timer (
        [&]
        {
            for (int i = 0; i < kTicks; ++i)
            {
                clock.advance (66 * kMs);
                client.nonRealtime.store (0);
                client.controlTick();
                peer.publishFromAudio (0.1, 0, 0, 0, false);
                peer.controlTick();
                ticksDone.store (i + 1);
            }
        });
    std::thread host (
        [&]
        {
            std::uint64_t n = 10;
            while (ticksDone.load() < kTicks)
            {
                client.onUuidChanged (n, n + 1);
                (void) client.getConfig();
                ++n;
                std::this_thread::yield();
            }
        });

    timer.join();
    host.join();
    EXPECT_EQ (client.getState(), ConsoleClient::stateJoined);
    EXPECT_EQ (client.contributorCount.load(), 1u);
    EXPECT_DOUBLE_EQ (client.loadSum.load(), 0.1);

    // Shutting down while the audio thread still publishes: it must not write after the release.
    client.shutdown();
    stop.store (true);
    audio.join();
    RawView v (name.str());
    EXPECT_EQ (v.u64 (RawView::slot (1, 0)) & 0xff, 0u);
    peer.shutdown();
}

// A slot that is lost and rejoined while the audio thread publishes.
TEST (ConsoleClientConcurrency, RejoinWhilePublishing)
{
    FakeClock clock;
    TestSegmentName name ("concrejoin");
    ConsoleClient client (clock.clock());
    client.configure (configFor (name.str(), 1, 2));
    client.controlTick();
    ASSERT_EQ (client.getState(), ConsoleClient::stateJoined);

    ConsoleSegment other;
    other.openOrCreate (name.str(), clock.now());
    ASSERT_EQ (other.tick (clock.now()), ConsoleSegment::stateReady);

    std::atomic<bool> stop { false };
    std::thread audio (
        [&]
        {
            while (! stop.load())
                client.publishFromAudio (0.3, 0, 0, 0, false);
        });

    for (int round = 0; round < 50; ++round)
    {
        // Another process frees the slot behind the client's back; the client rejoins.
        const int slot = client.getSlotIndex();
        ASSERT_GE (slot, 0);
        other.releaseSlot (slot);
        clock.advance (66 * kMs);
        client.controlTick();
        ASSERT_EQ (client.getState(), ConsoleClient::stateJoined);
    }
    stop.store (true);
    audio.join();
    client.shutdown();
}

// Another process resizes the object while the audio thread publishes and the timer thread ticks:
// the tick that meets the resized or cut object turns the client off; the audio thread goes on.
TEST (ConsoleClientConcurrency, ObjectResizedWhileAudioPublishesAndTimerTicks)
{
    ::unsetenv ("ZANTOR_CONSOLE_INCLUDE_SELF");
    TestSegmentName name ("concresize");
    {
        ConsoleSegment creator;
        creator.openOrCreate (name.str(), kStart);
        ASSERT_EQ (creator.getState(), ConsoleSegment::stateReady);
    }
    // Forked before the test starts any thread.
    Resizer resizer (name.str(), 4096, segmentlayout::kSegmentBytes, 4096);
    ASSERT_TRUE (resizer.started());
    ASSERT_TRUE (resizer.waitForResizes (100));

    for (int round = 0; round < 10; ++round)
    {
        FakeClock clock;
        ConsoleClient client (clock.clock());
        client.configure (configFor (name.str(), 1, (std::uint64_t) round + 2));
        std::atomic<bool> stop { false };
        std::thread audio (
            [&]
            {
                while (! stop.load())
                    client.publishFromAudio (0.2, 1e-9, 1e-5, 0.05, false);
            });
        std::thread timer (
            [&]
            {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
                while (client.getState() != ConsoleClient::stateOff && std::chrono::steady_clock::now() < deadline)
                {
                    clock.advance (66 * kMs);
                    client.controlTick();
                }
            });
        timer.join();
        stop.store (true);
        audio.join();
        EXPECT_EQ (client.getState(), ConsoleClient::stateOff);
        EXPECT_EQ (client.memberCount.load(), 0u);
        EXPECT_EQ (client.loadSum.load(), 0.0);
    }
    EXPECT_TRUE (resizer.stop());
}
