// SPDX-License-Identifier: GPL-3.0-or-later
// A console peer in a process of its own, driven line by line over stdin by the multi-process
// tests. The test owns the clock: every command that needs a time uses the last "now".
//
//   config <name> <uuidA hex> <uuidB hex> <hostFormat> <enabled>
//   now <ns>                  sets the clock
//   nrt <0|1>                 the host's offline flag, as the console timer stores it
//   tick                      controlTick
//   pub <a> <b> <c> <d> <nrt> publishFromAudio
//   uuid <uuidA hex> <uuidB hex>
//   status | shutdown | quit
//
// Every command but quit answers with one status line.
#include "console/ConsoleClient.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{
std::atomic<std::uint64_t> fakeNow { 0 };
std::uint64_t readFakeClock (void*) noexcept { return fakeNow.load(); }

void printStatus (const zantor::console::ConsoleClient& client)
{
    const auto config = client.getConfig();
    std::printf ("state=%d slot=%d members=%u contributors=%u load=%.17g bleedB=%.17g bleedC=%.17g ground=%.17g "
                 "created=%d uuidA=%" PRIx64 " uuidB=%" PRIx64 " pid=%ld origin=%" PRIu64 "\n",
                 client.getState(), client.getSlotIndex(), client.memberCount.load(), client.contributorCount.load(),
                 client.loadSum.load(), client.bleedSumB.load(), client.bleedSumC.load(), client.groundSum.load(),
                 client.getSegment().createdObject() ? 1 : 0, config.uuidA, config.uuidB, (long) ::getpid(),
                 client.segmentCreatedNs.load());
    std::fflush (stdout);
}
} // namespace

int main()
{
    zantor::console::ConsoleClient client ({ &readFakeClock, nullptr });
    char line[512];
    while (std::fgets (line, sizeof line, stdin) != nullptr)
    {
        char command[32] = {};
        if (std::sscanf (line, "%31s", command) != 1)
            continue;
        const std::string cmd = command;
        if (cmd == "quit")
            break;

        if (cmd == "config")
        {
            char name[64] = {};
            std::uint64_t a = 0, b = 0;
            unsigned format = 3;
            int enabled = 0;
            std::sscanf (line, "%*s %63s %" SCNx64 " %" SCNx64 " %u %d", name, &a, &b, &format, &enabled);
            client.configure ({ name, a, b, format, enabled != 0 });
        }
        else if (cmd == "now")
        {
            std::uint64_t t = 0;
            std::sscanf (line, "%*s %" SCNu64, &t);
            fakeNow.store (t);
        }
        else if (cmd == "nrt")
        {
            int flag = 0;
            std::sscanf (line, "%*s %d", &flag);
            client.nonRealtime.store (flag);
        }
        else if (cmd == "tick")
        {
            client.controlTick();
        }
        else if (cmd == "pub")
        {
            double a = 0, b = 0, c = 0, d = 0;
            int flag = 0;
            std::sscanf (line, "%*s %lf %lf %lf %lf %d", &a, &b, &c, &d, &flag);
            client.publishFromAudio (a, b, c, d, flag != 0);
        }
        else if (cmd == "uuid")
        {
            std::uint64_t a = 0, b = 0;
            std::sscanf (line, "%*s %" SCNx64 " %" SCNx64, &a, &b);
            client.onUuidChanged (a, b);
        }
        else if (cmd == "shutdown")
        {
            client.shutdown();
        }
        printStatus (client);
    }
    return 0;
}
