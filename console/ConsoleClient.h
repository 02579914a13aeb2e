// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "console/ConsoleSegment.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace zantor::console
{
// One processor's membership in the console segment: opens the segment, claims a slot under the
// instance's 128-bit console identifier (resolving a duplicate identifier first), keeps the slot
// alive, frees the slots of dead instances and collects the other instances' sums once per
// control tick.
//
// Threads: configure, controlTick, onUuidChanged and shutdown belong to the message thread, but on
// Linux the host's thread and the timer thread can both reach them, so they serialise on an
// internal mutex. Only they touch the mapping, each inside a MappingFaultGuard scope: another
// process of the user can shrink the object at any moment, and an access to a page that is gone
// would kill the host (SIGBUS). An access that faults, or an object whose size changed, turns the
// client off with zero sums, as any other failure of the segment does. publishFromAudio (audio
// thread) takes no lock and never touches the mapping: it leaves its numbers in process-local
// atomics, and each control tick copies the latest ones into the own slot.
class ConsoleClient
{
public:
    struct Config
    {
        std::string segmentName; // empty: ConsoleSegment::defaultSegmentName()
        std::uint64_t uuidA = 0;
        std::uint64_t uuidB = 0;
        std::uint32_t hostFormat = 3; // 1 Audio Unit, 2 VST3, 4 AAX, 3 any other
        bool enabled = false;
    };

    enum State : int
    {
        stateOff = 0,
        stateOpening = 1,
        stateJoined = 2,
        stateStandby = 3
    };

    // The time source (monotonic ns). Tests inject their own; it must be callable from the audio
    // thread (no lock, no allocation).
    struct Clock
    {
        std::uint64_t (*read) (void* context) noexcept = nullptr;
        void* context = nullptr;
    };

    ConsoleClient() noexcept;
    explicit ConsoleClient (Clock clock) noexcept;
    ~ConsoleClient();

    ConsoleClient (const ConsoleClient&) = delete;
    ConsoleClient& operator= (const ConsoleClient&) = delete;

    void configure (const Config& config);
    void controlTick();
    void publishFromAudio (double a, double b, double c, double d, bool nonRealtimeNow) noexcept;
    void onUuidChanged (std::uint64_t newUuidA, std::uint64_t newUuidB);
    void shutdown();

    Config getConfig() const;
    int getState() const noexcept { return state.load (std::memory_order_acquire); }
    int getSlotIndex() const noexcept { return slotIndex.load (std::memory_order_acquire); }

    // The segment, for inspection on the message thread.
    const ConsoleSegment& getSegment() const noexcept { return segment; }

    // The host's offline-rendering flag: written by the console timer and by publishFromAudio.
    std::atomic<int> nonRealtime { 0 };

    // Results of the last scan, read by the audio path.
    std::atomic<double> loadSum { 0.0 };
    std::atomic<std::uint32_t> contributorCount { 0 };
    std::atomic<std::uint32_t> memberCount { 0 };
    std::atomic<std::uint64_t> segmentCreatedNs { 0 };
    std::atomic<double> bleedSumB { 0.0 };
    std::atomic<double> bleedSumC { 0.0 };
    std::atomic<double> groundSum { 0.0 };

    static_assert (std::atomic<double>::is_always_lock_free, "console sums must be lock-free");

    // The identifier a client derives when a live real-time twin already holds its own.
    static std::uint64_t deriveUuidA (std::uint64_t uuidA, std::uint64_t pid) noexcept;
    static std::uint64_t deriveUuidB (std::uint64_t uuidB, std::uint64_t nowNs) noexcept;

private:
    std::uint64_t now() const noexcept;
    void arbitrateAndJoin (std::uint64_t nowNs);
    int findLiveRealtimeTwin (std::uint64_t uuidA, std::uint64_t uuidB, std::uint64_t nowNs) const;
    void leaveJoinedState (int newState);
    void forgetSlot();
    void goOffAndClose();
    bool segmentGone();
    void zeroResults (bool keepCreationTime);
    void storeScan (int excludedSlot, std::uint64_t nowNs);
    void copyPublishedIntoSlot (int slot);

    const Clock clock;
    mutable std::mutex controlLock;

    Config config;
    ConsoleSegment segment;
    std::atomic<int> slotIndex { -1 };
    std::atomic<std::uint64_t> ownedWord { 0 }; // the slot's state word as our claim left it
    bool configured = false;
    std::uint32_t lastPublishedNonRealtime = 0;
    std::uint64_t lastTickNs = 0;
    std::uint64_t graceUntilNs = 0;
    std::atomic<int> state { stateOff };

    // The audio thread's latest numbers and their time, under a sequence counter (odd while the
    // audio thread writes them). Only the tick reads them.
    struct Published
    {
        std::atomic<std::uint64_t> sequence { 0 };
        std::atomic<double> a { 0.0 }, b { 0.0 }, c { 0.0 }, d { 0.0 };
        std::atomic<std::uint64_t> timeNs { 0 };
    };
    Published published;
    std::uint64_t copiedSequence = 0; // the sequence last copied into the slot (message side)
};
} // namespace zantor::console
