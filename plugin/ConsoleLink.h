// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "console/ConsoleClient.h"
#include "plugin/ConsoleCoupling.h"
#include "plugin/StateIdentityText.h"

#include <array>
#include <cstdint>

// This instance's link to the console of the user's other instances: its identifier, its console
// client (the slot it publishes to and the sums of the others it reads back) and the environment
// switches of the coupling. The processor's console timer drives the client's control tick; the
// audio path publishes this instance's four values and reads the sums once per block, and the
// circuit chain turns them into the coupling (plugin/ConsoleCoupling.h).
//
// configure, controlTick, adoptUuid and shutdown run on the message thread; publish, sums and
// segmentCreatedNs on the audio thread (the client's fields they use are atomics).
namespace zantor
{
class ConsoleLink
{
public:
    // At construction, in this order: a fresh random version-4 identifier, the environment
    // switches (each read once), then the client's configuration for the host format of
    // `wrapperType` (a juce::AudioProcessor::WrapperType).
    void configure (int wrapperType);

    // The console timer's tick: the host's offline flag for the client, then its control tick.
    void controlTick (bool nonRealtime);

    // The client releases its slot and closes the segment.
    void shutdown();

    // A restored identifier (not zero) replaces this one; the client moves its slot to it.
    void adoptUuid (statechunk::UuidWords words);

    const std::array<std::uint8_t, 16>& getConsoleUuid() const noexcept { return consoleUuid; }
    const console::ConsoleClient& getConsoleClient() const noexcept { return consoleClient; }

    coupling::Switches switches() const noexcept
    {
        return { consoleBleedNoNLaw, consoleGroundNoLaw, consoleMechD, consoleMechE, consoleMechGround };
    }

    //==============================================================================
    // Audio thread.

    void publish (const coupling::PublishedValues& v, bool nonRealtime) noexcept
    {
        consoleClient.publishFromAudio (v.a, v.b, v.c, v.d, nonRealtime);
    }

    // The others' sums as the client last read them.
    coupling::ConsoleSums sums() const noexcept
    {
        coupling::ConsoleSums live;
        live.contributorCount = consoleClient.contributorCount.load (std::memory_order_relaxed);
        live.loadSum = consoleClient.loadSum.load (std::memory_order_relaxed);
        live.bleedSumB = consoleClient.bleedSumB.load (std::memory_order_relaxed);
        live.bleedSumC = consoleClient.bleedSumC.load (std::memory_order_relaxed);
        live.groundSum = consoleClient.groundSum.load (std::memory_order_relaxed);
        return live;
    }

    // When the shared segment was created (monotonic nanoseconds; 0 without a segment).
    std::uint64_t segmentCreatedNs() const noexcept
    {
        return consoleClient.segmentCreatedNs.load (std::memory_order_relaxed);
    }

private:
    console::ConsoleClient consoleClient;
    std::array<std::uint8_t, 16> consoleUuid {};
    bool consoleBleedNoNLaw = false, consoleGroundNoLaw = false;
    bool consoleMechD = true, consoleMechE = true, consoleMechGround = true;
};
} // namespace zantor
