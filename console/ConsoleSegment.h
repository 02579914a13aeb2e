// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// The console segment: one POSIX shared-memory object per user in which every instance of the
// plug-in, in any host process, holds a slot with its identity, two liveness clocks and four
// published numbers. Plain C++ (no JUCE), so that the console tests stay a small binary.
//
// Layout (native byte order, naturally aligned, times in monotonic nanoseconds, 0 = never):
//   header  0..255   magic "ZTRCHAN1" (written last), takeover word, layout tag, creation times,
//                    slot count, slot size, reserved
//   slot i  256 + 128 i: state word (low byte 0 free / 1 claimed, bits 8..63 generation),
//                    identity sequence, identity, identity-valid flag, heartbeat, activity time,
//                    a, claim time, b, c, d
//
// Everything read from the mapping comes from memory that any process of the user can write, so
// every value is bounded before use; every shared field is accessed atomically at its own width.
// Any process of the user can also resize the object under the mapping: every operation that
// touches the mapping runs inside a MappingFaultGuard scope, so an access beyond the object's new
// end completes on a page of zeros instead of killing the process, and the operation then fails
// the segment (state 4, error 2) and returns what it returns for a segment that is not ready. An
// object whose size differs from the size it had when it was mapped, larger or smaller, is gone
// as well: the next tick or check fails it.
namespace zantor::console
{
// Monotonic time in nanoseconds, shared by all processes of the machine.
std::uint64_t monotonicNowNs() noexcept;

struct SlotIdentity
{
    std::uint64_t uuidA = 0;
    std::uint64_t uuidB = 0;
    std::uint64_t pid = 0;
    std::uint32_t hostFormat = 0;
    std::uint32_t nonRealtime = 0;
};

namespace segmentlayout
{
constexpr std::size_t kSegmentBytes = 33024;
constexpr std::size_t kHeaderBytes = 256;
constexpr std::uint32_t kSlotCount = 256;
constexpr std::uint32_t kSlotBytes = 128;
constexpr std::uint64_t kLayoutTag = 0x771018a4f06f648dull;
constexpr char kMagic[8] = { 'Z', 'T', 'R', 'C', 'H', 'A', 'N', '1' };

// Header offsets.
constexpr std::size_t kMagicOffset = 0;
constexpr std::size_t kTakeoverOffset = 8;
constexpr std::size_t kLayoutTagOffset = 16;
constexpr std::size_t kCreatedNsOffset = 24;
constexpr std::size_t kCreatedWallOffset = 32;
constexpr std::size_t kSlotCountOffset = 40;
constexpr std::size_t kSlotSizeOffset = 44;
constexpr std::size_t kHeaderReservedOffset = 48;

// Slot offsets.
constexpr std::size_t kStateWord = 0;
constexpr std::size_t kIdentitySeq = 8;
constexpr std::size_t kUuidA = 16;
constexpr std::size_t kUuidB = 24;
constexpr std::size_t kPid = 32;
constexpr std::size_t kHostFormat = 40;
constexpr std::size_t kNonRealtime = 44;
constexpr std::size_t kIdentityValid = 48;
constexpr std::size_t kHeartbeat = 56;
constexpr std::size_t kActivity = 64;
constexpr std::size_t kValueA = 72;
constexpr std::size_t kClaimTime = 80;
constexpr std::size_t kValueB = 88;
constexpr std::size_t kValueC = 96;
constexpr std::size_t kValueD = 104;

static_assert (kHeaderBytes + kSlotCount * kSlotBytes == kSegmentBytes, "segment size");
} // namespace segmentlayout

class ConsoleSegment
{
public:
    enum State : int
    {
        stateClosed = 0,
        stateOpened = 1, // an existing object, not yet mapped
        stateMapped = 2, // waiting for the segment to be initialised
        stateReady = 3,
        stateFailed = 4
    };

    enum Error : int
    {
        errorNone = 0,
        errorOpenFailed = 1,      // opening failed, or the name is not acceptable
        errorBadSize = 2,         // a size other than 0 or at least the full segment
        errorSizeOrMapFailed = 3, // the size query, the resize or the mapping failed
        errorLayoutTag = 4,
        errorSlotGeometry = 5,
        errorForeignObject = 6, // owned by another user, or open to group or others
        errorUnrecognised = 7   // no magic and not a half-built segment, or magic lost
    };

    struct ScanResult
    {
        double loadSum = 0.0;
        std::uint32_t contributorCount = 0;
        std::uint32_t memberCount = 0;
        double bleedSumB = 0.0;
        double bleedSumC = 0.0;
        double groundSum = 0.0;
    };

    ConsoleSegment() = default;
    ~ConsoleSegment();
    ConsoleSegment (const ConsoleSegment&) = delete;
    ConsoleSegment& operator= (const ConsoleSegment&) = delete;

    // "ZANTOR_CONSOLE_SEGMENT_NAME" when set (even empty), else "/zntrch1-u<uid>".
    static std::string defaultSegmentName();

    // A leading '/', no other '/', 2 to 31 characters, no control characters.
    static bool isAcceptableName (const std::string& name);

    // Closes whatever was open, stores the name and opens or creates the object. The second form
    // takes the present time from the caller (tests inject their clock this way).
    void openOrCreate (const std::string& name);
    void openOrCreate (const std::string& name, std::uint64_t nowNs);

    // Unmaps, closes the descriptor, state 0. The object itself is never unlinked.
    void close();

    // Advances an opening segment; returns the state.
    int tick (std::uint64_t nowNs);

    // Checks or (after the wait) takes over a mapped segment.
    void mapAndVerify (std::uint64_t nowNs);

    // Re-checks a mapped segment: the object must still have the size it had when it was mapped
    // and its header must be intact. Failure gives state 4; the mapping stays in place until
    // close() so that the caller can first stop every user of it. A failed segment is never
    // touched again.
    bool verifyStillIntact();

    // Claims the first free slot; -1 when not ready or none is free. `claimedWord`, when given,
    // receives the slot's state word as this claim left it (the proof of ownership).
    int claimSlot (const SlotIdentity& id, std::uint64_t nowNs, std::uint64_t* claimedWord = nullptr);

    void writeIdentity (int slot, const SlotIdentity& id);

    // Frees a claimed slot (whoever holds it).
    void releaseSlot (int slot);

    // Frees the slot only when its state word is still exactly `ownedWord`.
    bool releaseSlot (int slot, std::uint64_t ownedWord);

    bool reclaimIfReclaimable (int slot, std::uint64_t nowNs);
    bool readIdentity (int slot, SlotIdentity& out) const;

    // Atomics only. The client calls them on its control tick, right after verifyStillIntact.
    void publishActivity (int slot, double a, double b, double c, double d, std::uint64_t nowNs) noexcept;
    void publishMembership (int slot, std::uint64_t nowNs) noexcept;

    ScanResult scan (int selfSlot, std::uint64_t nowNs, bool grace) const;

    // Raw reads of the mapping (0 when nothing is mapped, the segment failed or the index is out
    // of range).
    std::uint64_t slotStateWord (int slot) const noexcept;
    bool slotIdentityValid (int slot) const noexcept;
    std::uint64_t slotHeartbeatNs (int slot) const noexcept;
    std::uint64_t creationTimeNs() const noexcept;

    int getState() const noexcept { return state; }
    // The object's size when it was mapped (0 while nothing is mapped).
    std::uint64_t getMappedObjectBytes() const noexcept { return objectBytes; }
    int getErrorCode() const noexcept { return errorCode; }
    const std::string& getName() const noexcept { return name; }
    int getDescriptor() const noexcept { return descriptor; }
    bool createdObject() const noexcept { return creator; }
    std::uint64_t getOpenTimeNs() const noexcept { return openTimeNs; }
    const unsigned char* mappingAddress() const noexcept { return mapping.load (std::memory_order_acquire); }

private:
    void fail (int error) const noexcept;
    bool mapFull (std::uint64_t bytesOfObject);
    bool sizeUnchanged();
    bool cutShort() const noexcept;
    void verifyOrTakeOver (unsigned char* m, std::uint64_t nowNs);
    template <typename T>
    T guardedLoad (const unsigned char* base, std::size_t offset) const noexcept;
    void initialise (std::uint64_t nowNs);
    bool headerIsHalfBuilt() const noexcept;
    unsigned char* slotBase (int slot) const noexcept;

    // A read can find the object cut under it: whichever operation notices, const or not, fails
    // the segment.
    mutable int state = stateClosed;
    mutable int errorCode = errorNone;
    std::string name;
    int descriptor = -1;
    std::atomic<unsigned char*> mapping { nullptr }; // header; slot 0 follows the header
    int faultToken = -1;                             // the mapping's entry in MappingFaultGuard
    std::uint64_t objectBytes = 0;                   // the object's size when it was mapped
    std::uint64_t openTimeNs = 0;
    bool creator = false;
};
} // namespace zantor::console
