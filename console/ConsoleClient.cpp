// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/ConsoleClient.h"

#include "console/MappingFaultGuard.h"

#include <unistd.h>

namespace zantor::console
{
namespace
{
// All three thresholds compare differences of monotonic nanosecond readings: 2'000'000'000 ns is 2
// s and 3'000'000'000 ns is 3 s.
constexpr std::uint64_t kStallNs = 2'000'000'000ull;    // a longer gap between ticks is a stall
constexpr std::uint64_t kGraceNs = 3'000'000'000ull;    // grace after a stall
constexpr std::uint64_t kTwinLiveNs = 2'000'000'000ull; // a twin's heartbeat must be younger
constexpr std::uint64_t kGoldenGamma = 0x9e3779b97f4a7c15ull;

// The default clock ignores its context pointer.
std::uint64_t systemClock (void*) noexcept { return monotonicNowNs(); }

std::uint64_t splitMixFinalise (std::uint64_t z) noexcept
{
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

std::uint64_t ownPid() noexcept { return (std::uint64_t)::getpid(); }
} // namespace

// Mixes the instance's uuid with the process id into a new value, so a realtime instance whose
// identity matches a live twin can still join under an identity of its own; the B half is mixed
// with the current time instead.
std::uint64_t ConsoleClient::deriveUuidA (std::uint64_t uuidA, std::uint64_t pid) noexcept
{
    return splitMixFinalise ((uuidA ^ pid) + kGoldenGamma);
}

std::uint64_t ConsoleClient::deriveUuidB (std::uint64_t uuidB, std::uint64_t nowNs) noexcept
{
    return splitMixFinalise ((uuidB ^ nowNs) + kGoldenGamma);
}

ConsoleClient::ConsoleClient() noexcept : clock { &systemClock, nullptr } {}

// A clock with no read function falls back to the system clock, so now() never calls through null.
ConsoleClient::ConsoleClient (Clock c) noexcept : clock (c.read != nullptr ? c : Clock { &systemClock, nullptr }) {}

ConsoleClient::~ConsoleClient()
{
    // shutdown releases the slot while the segment is still mapped; close comes only after it.
    shutdown();
    segment.close();
}

std::uint64_t ConsoleClient::now() const noexcept { return clock.read (clock.context); }

ConsoleClient::Config ConsoleClient::getConfig() const
{
    const std::lock_guard<std::mutex> lock (controlLock);
    return config;
}

void ConsoleClient::leaveJoinedState (int newState) { state.store (newState, std::memory_order_seq_cst); }

void ConsoleClient::forgetSlot()
{
    slotIndex.store (-1, std::memory_order_relaxed);
    ownedWord.store (0, std::memory_order_relaxed);
}

// Only shutdown keeps segmentCreatedNs; every other caller clears it along with the sums.
void ConsoleClient::zeroResults (bool keepCreationTime)
{
    loadSum.store (0.0, std::memory_order_relaxed);
    contributorCount.store (0, std::memory_order_relaxed);
    memberCount.store (0, std::memory_order_relaxed);
    bleedSumB.store (0.0, std::memory_order_relaxed);
    bleedSumC.store (0.0, std::memory_order_relaxed);
    groundSum.store (0.0, std::memory_order_relaxed);
    if (! keepCreationTime)
        segmentCreatedNs.store (0, std::memory_order_relaxed);
}

void ConsoleClient::goOffAndClose()
{
    // The segment can no longer be trusted (or was never usable): nothing more is written to it.
    leaveJoinedState (stateOff);
    forgetSlot();
    zeroResults (false);
    segment.close();
}

// Tears the client down only when the segment reports failed; callers check this right after each
// segment operation and stop the current step if it returns true.
bool ConsoleClient::segmentGone()
{
    if (segment.getState() != ConsoleSegment::stateFailed)
        return false;
    goOffAndClose();
    return true;
}

void ConsoleClient::configure (const Config& newConfig)
{
    const std::lock_guard<std::mutex> lock (controlLock);
    const MappingFaultGuard::Scope guard;
    // Reconfiguring first releases any slot held and closes the old mapping, so a changed segment
    // name never leaves a slot claimed in the previous segment.
    if (configured)
    {
        leaveJoinedState (stateOff);
        if (slotIndex.load() >= 0)
            segment.releaseSlot (slotIndex.load(), ownedWord.load());
        forgetSlot();
        segment.close();
    }

    config = newConfig;
    configured = true;
    zeroResults (false);
    // A disabled config ends in the off state without opening any segment.
    if (! config.enabled)
    {
        state.store (stateOff);
        return;
    }

    const auto t = now();
    segment.openOrCreate (config.segmentName.empty() ? ConsoleSegment::defaultSegmentName() : config.segmentName, t);
    // The stall check in controlTick starts from the time of opening, so the first tick is not
    // mistaken for a stall.
    lastTickNs = t;
    graceUntilNs = 0;
    // From here controlTick drives segment.tick until the segment is ready (join) or failed (off).
    state.store (stateOpening);
}

int ConsoleClient::findLiveRealtimeTwin (std::uint64_t uuidA, std::uint64_t uuidB, std::uint64_t nowNs) const
{
    for (int i = 0; i < (int) segmentlayout::kSlotCount; ++i)
    {
        // A slot is a twin only if the low byte of its state word is 1, its identity is valid, its
        // heartbeat is non-zero and less than 2 s old, and it carries the same uuid pair with
        // nonRealtime 0; a heartbeat later than nowNs also counts as live.
        if ((segment.slotStateWord (i) & 0xff) != 1 || ! segment.slotIdentityValid (i))
            continue;
        const auto heartbeat = segment.slotHeartbeatNs (i);
        if (heartbeat == 0 || (heartbeat <= nowNs && nowNs - heartbeat >= kTwinLiveNs))
            continue;
        SlotIdentity id;
        if (segment.readIdentity (i, id) && id.uuidA == uuidA && id.uuidB == uuidB && id.nonRealtime == 0)
            return i;
    }
    return -1;
}

void ConsoleClient::arbitrateAndJoin (std::uint64_t nowNs)
{
    const bool offline = nonRealtime.load (std::memory_order_relaxed) != 0;

    // The twin search reads the segment, so the failure check has to come after it.
    const bool twin = findLiveRealtimeTwin (config.uuidA, config.uuidB, nowNs) >= 0;
    if (segmentGone())
        return;
    if (twin)
    {
        // An offline instance with a live realtime twin waits in standby and claims no slot.
        if (offline)
        {
            state.store (stateStandby);
            return;
        }
        // A realtime instance that meets a twin joins under a derived identity instead of the
        // shared one.
        config.uuidA = deriveUuidA (config.uuidA, ownPid());
        config.uuidB = deriveUuidB (config.uuidB, nowNs);
    }

    const SlotIdentity id { config.uuidA, config.uuidB, ownPid(), config.hostFormat, offline ? 1u : 0u };
    std::uint64_t word = 0;
    const int slot = segment.claimSlot (id, nowNs, &word);
    if (slot < 0) // no free slot, or the object was cut under the claim
    {
        goOffAndClose();
        return;
    }
    slotIndex.store (slot, std::memory_order_relaxed);
    ownedWord.store (word, std::memory_order_relaxed);
    // Remembered so that controlTick rewrites the identity only when the offline flag actually
    // changes.
    lastPublishedNonRealtime = id.nonRealtime;
    state.store (stateJoined, std::memory_order_seq_cst);
}

void ConsoleClient::storeScan (int excludedSlot, std::uint64_t nowNs)
{
    // The grace flag is true for 3 s after a detected stall.
    const auto r = segment.scan (excludedSlot, nowNs, nowNs < graceUntilNs);
    // Both reads come before the failure check, so a failure during either one clears the results
    // instead of storing half a scan.
    const auto createdNs = segment.creationTimeNs();
    if (segmentGone())
        return;
    loadSum.store (r.loadSum, std::memory_order_relaxed);
    contributorCount.store (r.contributorCount, std::memory_order_relaxed);
    memberCount.store (r.memberCount, std::memory_order_relaxed);
    bleedSumB.store (r.bleedSumB, std::memory_order_relaxed);
    bleedSumC.store (r.bleedSumC, std::memory_order_relaxed);
    groundSum.store (r.groundSum, std::memory_order_relaxed);
    segmentCreatedNs.store (createdNs, std::memory_order_relaxed);
}

void ConsoleClient::controlTick()
{
    const std::lock_guard<std::mutex> lock (controlLock);
    if (! configured || ! config.enabled)
        return;
    // Every operation of the segment guards itself; this outer scope installs the handler once for
    // the whole tick instead of once per operation.
    const MappingFaultGuard::Scope guard;

    const auto t = now();
    // lastTickNs < t keeps the unsigned difference from wrapping; for example, ticks at 10 s and
    // then 13 s differ by 3 s, more than 2 s, so grace lasts until 16 s.
    if (lastTickNs != 0 && lastTickNs < t && t - lastTickNs > kStallNs)
        graceUntilNs = t + kGraceNs;
    lastTickNs = t;

    const int st = state.load();
    if (st == stateOpening)
    {
        const int segmentState = segment.tick (t);
        if (segmentState == ConsoleSegment::stateFailed)
            goOffAndClose();
        else if (segmentState == ConsoleSegment::stateReady)
            arbitrateAndJoin (t);
        // The tick that joins returns here; activity is first published on the following tick.
        return;
    }
    if (st == stateOff)
        return;

    // Another process of the user could have shrunk or rewritten the object since the last tick.
    if (! segment.verifyStillIntact())
    {
        goOffAndClose();
        return;
    }

    if (st == stateJoined)
    {
        // The slot may have been reclaimed (and claimed by someone else) while this thread stalled.
        const bool slotLost = segment.slotStateWord (slotIndex.load()) != ownedWord.load();
        if (segmentGone())
            return;
        if (slotLost)
        {
            leaveJoinedState (stateOpening);
            forgetSlot();
            arbitrateAndJoin (t);
        }
    }

    if (state.load() == stateJoined)
    {
        const int slot = slotIndex.load();
        // The order matters: activity goes in first, then membership, any identity change, at most
        // one reclaim, and finally the scan.
        copyPublishedIntoSlot (slot);
        segment.publishMembership (slot, t);

        const std::uint32_t flag = nonRealtime.load (std::memory_order_relaxed) != 0 ? 1u : 0u;
        if (flag != lastPublishedNonRealtime)
        {
            segment.writeIdentity (slot, { config.uuidA, config.uuidB, ownPid(), config.hostFormat, flag });
            lastPublishedNonRealtime = flag;
        }

        // At most one other slot is reclaimed per tick; the loop stops at the first that succeeds.
        for (int i = 0; i < (int) segmentlayout::kSlotCount; ++i)
            if (i != slot && segment.reclaimIfReclaimable (i, t))
                break;

        // Any of the steps above may have found the object cut under it.
        if (! segmentGone())
            storeScan (slot, t);
    }
    else if (state.load() == stateStandby)
    {
        // An offline twin hears what its live twin hears: everyone but the live twin.
        const int twin = findLiveRealtimeTwin (config.uuidA, config.uuidB, t);
        if (! segmentGone())
            storeScan (twin, t);
    }
}

void ConsoleClient::publishFromAudio (double a, double b, double c, double d, bool nonRealtimeNow) noexcept
{
    // The tick reads this flag to mark the slot's identity as realtime or offline.
    nonRealtime.store (nonRealtimeNow ? 1 : 0, std::memory_order_relaxed);

    // Process-local only (see the class comment). One writer: a sequence lock whose odd values
    // tell the tick that the numbers are being replaced.
    const auto seq = published.sequence.load (std::memory_order_relaxed);
    // A sequence lock: the count is odd while the numbers are being replaced and even once done,
    // so 4 becomes 5 during the stores and 6 after.
    published.sequence.store (seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    published.a.store (a, std::memory_order_relaxed);
    published.b.store (b, std::memory_order_relaxed);
    published.c.store (c, std::memory_order_relaxed);
    published.d.store (d, std::memory_order_relaxed);
    published.timeNs.store (now(), std::memory_order_relaxed);
    published.sequence.store (seq + 2, std::memory_order_release);
}

// Message side, joined, right after the segment was found whole and the slot still ours: the
// audio thread's latest numbers go into the slot with the time they were published at. A set
// that the audio thread is replacing during every attempt waits for the next tick.
void ConsoleClient::copyPublishedIntoSlot (int slot)
{
    // Up to four tries per tick; a try whose sequence is odd, meaning a write is in progress, is
    // simply repeated.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const auto before = published.sequence.load (std::memory_order_acquire);
        if ((before & 1) != 0)
            continue;
        // An unchanged even sequence means the slot already holds these numbers.
        if (before == copiedSequence)
            return; // nothing new since the last copy
        const double a = published.a.load (std::memory_order_relaxed);
        const double b = published.b.load (std::memory_order_relaxed);
        const double c = published.c.load (std::memory_order_relaxed);
        const double d = published.d.load (std::memory_order_relaxed);
        const auto timeNs = published.timeNs.load (std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_acquire);
        // A sequence that changed during the reads means the set may be mixed from two writes, so
        // it is read again.
        if (published.sequence.load (std::memory_order_relaxed) != before)
            continue;
        segment.publishActivity (slot, a, b, c, d, timeNs);
        // Recording the copied sequence is what lets the next tick skip an unchanged set.
        copiedSequence = before;
        return;
    }
}

void ConsoleClient::onUuidChanged (std::uint64_t newUuidA, std::uint64_t newUuidB)
{
    const std::lock_guard<std::mutex> lock (controlLock);
    const MappingFaultGuard::Scope guard;
    // An unchanged uuid pair is a no-op.
    if (newUuidA == config.uuidA && newUuidB == config.uuidB)
        return;
    config.uuidA = newUuidA;
    config.uuidB = newUuidB;

    // When not joined, the new uuids are only stored; they take effect at the next join.
    if (! configured || ! config.enabled || state.load() != stateJoined)
        return;

    const auto t = now();
    const int slot = slotIndex.load();
    const auto word = ownedWord.load();

    const bool twin = findLiveRealtimeTwin (config.uuidA, config.uuidB, t) >= 0;
    if (segmentGone())
        return;
    if (twin)
    {
        // An offline instance gives its slot back and waits in standby behind the live twin.
        if (nonRealtime.load (std::memory_order_relaxed) != 0)
        {
            leaveJoinedState (stateStandby);
            segment.releaseSlot (slot, word);
            forgetSlot();
            segmentGone();
            return;
        }
        config.uuidA = deriveUuidA (config.uuidA, ownPid());
        config.uuidB = deriveUuidB (config.uuidB, t);
    }

    // The identity is rewritten only if the slot still carries the word received when it was
    // claimed.
    if (segment.slotStateWord (slot) == word)
        segment.writeIdentity (slot,
                               { config.uuidA, config.uuidB, ownPid(), config.hostFormat, lastPublishedNonRealtime });
    segmentGone();
}

void ConsoleClient::shutdown()
{
    const std::lock_guard<std::mutex> lock (controlLock);
    const MappingFaultGuard::Scope guard;
    leaveJoinedState (stateOff);
    const int slot = slotIndex.load();
    if (slot >= 0)
        segment.releaseSlot (slot, ownedWord.load());
    forgetSlot();
    zeroResults (true);
    segment.close();
    // With configured false, controlTick does nothing until configure is called again.
    configured = false;
}
} // namespace zantor::console
