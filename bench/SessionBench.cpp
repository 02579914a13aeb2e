// SPDX-License-Identifier: GPL-3.0-or-later
// A session: 1, 2 or 8 instances of one user on one console segment in one process, run one after
// the other on one thread as a host runs its channels, each fed its own pink noise at -18 dBFS
// (its own seed), at default or hot settings (bench/ChannelFeed.h), at 2x and 16x. With two or
// more instances each hears the others: the console's bleed noise and hum and its ground term run
// (bleed_on counts the instances whose last block ran the bleed). per_block is the CPU time of one
// instance's 512-sample block, so the figures of 1, 2 and 8 instances compare directly.
//
// Each group of instances joins a segment of its own with a name of this process (never the
// user's segment), and contributes to the others only after the console's join delay: the first
// session benchmark of a run waits about seven seconds for that, once.
//
//     zantor_bench --benchmark_filter=BM_Session --benchmark_repetitions=5
//         --benchmark_enable_random_interleaving=true                         (one line)
//
// Arguments: instances, oversampling index (1 2x .. 4 16x), 0 defaults / 1 hot settings.
#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include "ChannelFeed.h"
#include "plugin/PluginProcessor.h"
#include "tools/MessageLoop.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace
{
using zantor::ZantorProcessor;
namespace zb = zantor::bench;

// One group of instances on a segment of its own.
struct Session
{
    std::string segmentName;
    std::vector<std::unique_ptr<ZantorProcessor>> instances;
    int preparedIndex = 0;
    bool preparedHot = false;

    ~Session()
    {
        instances.clear();
        ::shm_unlink (segmentName.c_str());
    }
};

// The three sessions of a run, made together on first use so that their join delays overlap.
class Sessions
{
public:
    static constexpr int kCounts[3] = { 1, 2, 8 };

    static Session& of (int count)
    {
        static Sessions all;
        return *all.sessions.at (count);
    }

private:
    Sessions()
    {
        juce::MessageManager::getInstance();
        // A processor without a plug-in wrapper joins a console only when forced; the segment's
        // name is read by each processor's constructor.
        ::setenv ("ZANTOR_CONSOLE_FORCE", "1", 1);
        ::unsetenv ("ZANTOR_CONSOLE_INCLUDE_SELF");
        for (int count : kCounts)
        {
            auto s = std::make_unique<Session>();
            s->segmentName = "/ztbs" + std::to_string ((long) ::getpid()) + "-" + std::to_string (count);
            ::shm_unlink (s->segmentName.c_str());
            ::setenv ("ZANTOR_CONSOLE_SEGMENT_NAME", s->segmentName.c_str(), 1);
            for (int i = 0; i < count; ++i)
                s->instances.push_back (std::make_unique<ZantorProcessor>());
            sessions[count] = std::move (s);
        }
        ::unsetenv ("ZANTOR_CONSOLE_SEGMENT_NAME");
        ::unsetenv ("ZANTOR_CONSOLE_FORCE");
        waitForJoins();
    }

    // Runs the message loop (the instances' console timers) until every instance counts all the
    // others of its group as contributors, at most 20 seconds.
    void waitForJoins()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (std::chrono::steady_clock::now() < deadline)
        {
            bool all = true;
            for (auto& [count, s] : sessions)
                for (auto& p : s->instances)
                {
                    const auto& client = p->getConsoleClient();
                    all = all && client.getState() == zantor::console::ConsoleClient::stateJoined
                          && (int) client.contributorCount.load() == count - 1;
                }
            if (all)
                return;
            zantor::runMessageLoopFor (100);
        }
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::map<int, std::unique_ptr<Session>> sessions;
};

template <typename T>
void BM_Session (benchmark::State& state)
{
    const int count = (int) state.range (0);
    const int index = (int) state.range (1);
    const bool hot = state.range (2) != 0;
    auto& session = Sessions::of (count);
    constexpr bool isDouble = std::is_same_v<T, double>;
    if (session.preparedIndex != index || session.preparedHot != hot)
    {
        for (auto& p : session.instances)
            zb::prepare (*p, index, hot);
        session.preparedIndex = index;
        session.preparedHot = hot;
    }

    std::vector<juce::AudioBuffer<T>> feeds;
    for (int i = 0; i < count; ++i)
        feeds.push_back (zb::pinkFeed<T> (0x5E5510Aull + (std::uint64_t) i));
    juce::AudioBuffer<T> block (2, zb::kBlock);
    juce::MidiBuffer midi;
    std::int64_t k = 0;
    const auto runAll = [&]
    {
        for (int i = 0; i < count; ++i)
        {
            zb::feedBlock (feeds[(size_t) i], block, k);
            session.instances[(size_t) i]->processBlock (block, midi);
            benchmark::DoNotOptimize (block.getReadPointer (0));
        }
        ++k;
    };
    // Every instance publishes its activity, the console timers scan the segment (the sums each
    // instance reads from then on), and the console terms' ramps and the models settle.
    for (int i = 0; i < 4; ++i)
        runAll();
    zantor::runMessageLoopFor (150);
    for (int i = 0; i < 8; ++i)
        runAll();
    for (auto _ : state)
        runAll();

    int bleedOn = 0;
    for (auto& p : session.instances)
        bleedOn += p->getConsoleCoupling().bleedActive ? 1 : 0;
    state.counters["bleed_on"] = bleedOn;
    zb::setBlockCounters (state, (double) state.iterations() * count,
                          std::string ("session ") + (isDouble ? "double " : "float ") + std::to_string (count) + " x "
                              + std::to_string (1 << index) + "x" + (hot ? " hot" : ""));
}
} // namespace

// One instance in both precisions; the groups of 2 and 8 in double precision.
BENCHMARK_TEMPLATE (BM_Session, float)->ArgsProduct ({ { 1 }, { 1, 4 }, { 0, 1 } })->Unit (benchmark::kMicrosecond);
BENCHMARK_TEMPLATE (BM_Session, double)
    ->ArgsProduct ({ { 1, 2, 8 }, { 1, 4 }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond);
