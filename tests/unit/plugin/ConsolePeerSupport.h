// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// In-process console fixtures: a test-named segment, processors that join it, and fake peers
// that write their own slots with the console segment code, as another host process would.
#include <gtest/gtest.h>

#include "unit/plugin/AudioPathFixture.h"
#include "console/ConsoleSegment.h"
#include "unit/console/ConsoleTestSupport.h"
#include "support/TempHome.h"
#include "tools/MessageLoop.h"

#include <cmath>
#include <memory>
#include <unistd.h>
#include <vector>

namespace zantor::test
{
// A segment of the test's own, and the switches that let a processor without a plug-in wrapper
// join it. Construct before the processors: the processor reads the environment once.
class ConsoleTestEnvironment
{
public:
    explicit ConsoleTestEnvironment (const char* tag)
        : name (tag), segmentEnv ("ZANTOR_CONSOLE_SEGMENT_NAME", name.str().c_str()),
          forceEnv ("ZANTOR_CONSOLE_FORCE", "1"), includeSelfEnv ("ZANTOR_CONSOLE_INCLUDE_SELF", nullptr)
    {
    }

    const std::string& segmentName() const noexcept { return name.str(); }

private:
    TempHome home;
    console::test::TestSegmentName name;
    ScopedEnv segmentEnv, forceEnv, includeSelfEnv;
};

// Another instance of the console: holds a slot whose claim is old enough to contribute, and
// publishes fixed numbers. refresh() renews its heartbeat and activity (call it at least every
// second while it should count).
class FakePeer
{
public:
    FakePeer (const std::string& segmentName, double a, double b, double c, double d) : va (a), vb (b), vc (c), vd (d)
    {
        segment.openOrCreate (segmentName);
        for (int i = 0; i < 400 && segment.getState() != console::ConsoleSegment::stateReady; ++i)
        {
            segment.tick (console::monotonicNowNs());
            ::usleep (5000);
        }
        if (segment.getState() != console::ConsoleSegment::stateReady)
            return;
        console::SlotIdentity id;
        static std::uint64_t counter = 1;
        id.uuidA = 0xFA4EFA4E00000000ull + counter++;
        id.uuidB = 0x1234;
        id.pid = (std::uint64_t)::getpid();
        id.hostFormat = 3;
        const std::uint64_t now = console::monotonicNowNs();
        slot = segment.claimSlot (id, now - 6 * console::test::kSecond); // joined 6 s ago
        refresh();
    }

    ~FakePeer() { die(); }

    bool ok() const noexcept { return slot >= 0; }

    void refresh()
    {
        if (slot < 0)
            return;
        const std::uint64_t now = console::monotonicNowNs();
        segment.publishMembership (slot, now);
        segment.publishActivity (slot, va, vb, vc, vd, now);
    }

    // The peer's process ends: its slot is freed.
    void die()
    {
        if (slot >= 0)
            segment.releaseSlot (slot);
        slot = -1;
    }

private:
    console::ConsoleSegment segment;
    int slot = -1;
    double va, vb, vc, vd;
};

// Lets the message thread run the processors' console timers while the peers stay alive, until
// `done` holds (at most ten seconds); returns whether it held.
template <typename Done>
bool pumpConsole (std::vector<std::unique_ptr<FakePeer>>& peers, Done&& done)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + 10000.0;
    for (;;)
    {
        for (auto& peer : peers)
            peer->refresh();
        if (done())
            return true;
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return false;
        // In slices, so that the peers renew their heartbeats well within a second.
        zantor::runMessageLoopUntil (done, 50);
    }
}

// Amplitude of the sinusoid at `hz` in channel c over samples [start, start + len).
template <typename T>
double amplitudeAt (const juce::AudioBuffer<T>& b, int c, double hz, double fs, int start, int len)
{
    double re = 0.0, im = 0.0;
    for (int i = 0; i < len; ++i)
    {
        const double w = 2.0 * juce::MathConstants<double>::pi * hz * (double) i / fs;
        const double x = (double) b.getSample (c, start + i);
        re += x * std::cos (w);
        im -= x * std::sin (w);
    }
    return 2.0 * std::sqrt (re * re + im * im) / (double) len;
}
} // namespace zantor::test
