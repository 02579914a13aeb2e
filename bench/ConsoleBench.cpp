// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of the console link: the audio thread's per-block publish, and the message thread's
// control tick with a full scan of the segment.
#include <benchmark/benchmark.h>

#include "console/ConsoleClient.h"

#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace
{
struct BenchSegment
{
    BenchSegment() : name ("/ztbench-" + std::to_string ((long) ::getpid())) { ::shm_unlink (name.c_str()); }
    ~BenchSegment() { ::shm_unlink (name.c_str()); }
    std::string name;
};

void BM_ConsolePublishFromAudio (benchmark::State& state)
{
    BenchSegment segment;
    zantor::console::ConsoleClient client;
    client.configure ({ segment.name, 1, 2, 2, true });
    client.controlTick();
    double a = 0.0;
    for (auto _ : state)
    {
        client.publishFromAudio (a, 1e-9, 1e-5, 0.01, false);
        a = a < 0.4 ? a + 1e-3 : 0.0;
    }
    state.counters["joined"] = client.getState() == zantor::console::ConsoleClient::stateJoined ? 1 : 0;
}
BENCHMARK (BM_ConsolePublishFromAudio);

// One control tick with `peers` other live instances in the segment.
void BM_ConsoleControlTick (benchmark::State& state)
{
    BenchSegment segment;
    std::vector<std::unique_ptr<zantor::console::ConsoleClient>> peers;
    for (int i = 0; i < state.range (0); ++i)
    {
        peers.push_back (std::make_unique<zantor::console::ConsoleClient>());
        peers.back()->configure ({ segment.name, 100u + (std::uint64_t) i, 7, 2, true });
        peers.back()->controlTick();
    }
    zantor::console::ConsoleClient client;
    client.configure ({ segment.name, 1, 2, 2, true });
    client.controlTick();
    for (auto _ : state)
        client.controlTick();
    state.counters["members"] = client.memberCount.load();
}
BENCHMARK (BM_ConsoleControlTick)->Arg (0)->Arg (15)->Arg (255);
} // namespace
