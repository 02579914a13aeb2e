// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/ConsoleSegment.h"

#include "console/MappingFaultGuard.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zantor::console
{
namespace
{
using namespace segmentlayout;

// The two-second span serves twice: an opener waits this long before resizing an empty object
// itself, and a mapped opener gives the creator this long to write the magic word before it
// considers a takeover.
constexpr std::uint64_t kTwoSecondsNs = 2'000'000'000ull;
// reclaimIfReclaimable frees a claimed slot once its heartbeat is at least this old, or its claim
// time while the heartbeat is still zero.
constexpr std::uint64_t kTenSecondsNs = 10'000'000'000ull;
// In scan, a slot claimed less than this long ago counts as a member but not as a contributor, so
// a newly joined instance adds nothing to the sums for five seconds.
constexpr std::uint64_t kFiveSecondsNs = 5'000'000'000ull;
// Ages are compared with ">", so an age of exactly 1'999'999'999 ns still counts and 2'000'000'000
// ns does not.
constexpr std::uint64_t kLiveWindowNs = 1'999'999'999ull; // heartbeats and activity up to this age count

// The magic bytes are read as one native word so the header's magic field can be checked and set
// with a single atomic 64-bit access.
std::uint64_t magicWord() noexcept
{
    std::uint64_t w = 0;
    std::memcpy (&w, kMagic, sizeof w);
    return w;
}

// Shared fields are single aligned words; every access is atomic at the field's own width.
template <typename T>
T load (const unsigned char* base, std::size_t offset, int order = __ATOMIC_RELAXED) noexcept
{
    // The builtins act directly on the shared pages, so another process never sees a field
    // half-written.
    return __atomic_load_n (reinterpret_cast<const T*> (base + offset), order);
}

template <typename T>
void store (unsigned char* base, std::size_t offset, T value, int order = __ATOMIC_RELAXED) noexcept
{
    __atomic_store_n (reinterpret_cast<T*> (base + offset), value, order);
}

bool compareAndSwap (unsigned char* base, std::size_t offset, std::uint64_t expected, std::uint64_t desired) noexcept
{
    // This is a strong compare-exchange. Because expected is a local copy, the value seen on a
    // failed swap is discarded, and callers learn only whether the swap succeeded.
    return __atomic_compare_exchange_n (reinterpret_cast<std::uint64_t*> (base + offset), &expected, desired, false,
                                        __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

std::uint64_t exchange (unsigned char* base, std::size_t offset, std::uint64_t value) noexcept
{
    // The previous value is returned, but writeIdentity ignores it.
    return __atomic_exchange_n (reinterpret_cast<std::uint64_t*> (base + offset), value, __ATOMIC_SEQ_CST);
}

double loadDouble (const unsigned char* base, std::size_t offset) noexcept
{
    // A double travels as its raw 64-bit pattern because the atomic builtins work on integer
    // words; memcpy turns the bits back without reading the mapping through a double pointer.
    const auto bits = load<std::uint64_t> (base, offset);
    double d;
    std::memcpy (&d, &bits, sizeof d);
    return d;
}

void storeDouble (unsigned char* base, std::size_t offset, double d) noexcept
{
    std::uint64_t bits;
    std::memcpy (&bits, &d, sizeof bits);
    store<std::uint64_t> (base, offset, bits);
}

// now - t, or 0 when t lies in the future.
std::uint64_t ageOf (std::uint64_t nowNs, std::uint64_t t) noexcept { return nowNs >= t ? nowNs - t : 0; }

bool timeHasPassed (std::uint64_t nowNs, std::uint64_t sinceNs, std::uint64_t spanNs) noexcept
{
    // The result is false when sinceNs lies in the future, so a newer timestamp never makes a span
    // count as elapsed. Example: since 5 s, now 7 s, span 2 s gives true.
    return nowNs >= sinceNs && nowNs - sinceNs >= spanNs;
}

// The low byte holds the slot state (0 free, 1 claimed), and the bits above it count transitions.
// Freeing clears the byte and adds 256, e.g. 0x201 becomes 0x300, so the whole word changes on
// every free.
constexpr std::uint64_t freedWord (std::uint64_t word) noexcept { return (word & ~std::uint64_t (0xff)) + 256; }

// Limits of a published or summed value: 0 when not finite (or negative where stated).
double nonNegativeAtMost (double v, double cap) noexcept
{
    // NaN, infinities and negatives become 0. Example with cap 0.5: v = 0.7 gives 0.5, and v =
    // -0.1 gives 0.
    return (! std::isfinite (v) || v < 0.0) ? 0.0 : std::min (v, cap);
}
double finiteWithin (double v, double limit) noexcept
{
    // The sign is kept but the value is clamped symmetrically. Example with limit 0.5: v = -0.8
    // gives -0.5.
    return ! std::isfinite (v) ? 0.0 : std::clamp (v, -limit, limit);
}
// Unlike nonNegativeAtMost, this lets negative values through unbounded; only NaN and infinities
// become 0.
double finiteAtMost (double v, double cap) noexcept { return ! std::isfinite (v) ? 0.0 : std::min (v, cap); }

bool validSlot (int slot) noexcept { return slot >= 0 && slot < (int) kSlotCount; }

// Only the user's own object, closed to group and others, is ever mapped or written.
bool ownerAndModeAcceptable (const struct ::stat& st) noexcept
{
    // The mask 077 covers every group and other permission bit, so any such bit rejects the
    // object. So does a non-regular file or an owner other than the effective user.
    return S_ISREG (st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}
} // namespace

std::uint64_t monotonicNowNs() noexcept
{
    // ts starts zeroed, so a failed call yields 0. CLOCK_MONOTONIC does not follow wall-clock
    // changes, which keeps heartbeat ages comparable between processes on one machine.
    timespec ts {};
    ::clock_gettime (CLOCK_MONOTONIC, &ts);
    return (std::uint64_t) ts.tv_sec * 1'000'000'000ull + (std::uint64_t) ts.tv_nsec;
}

// close unregisters the fault-guard range and unmaps before it closes the descriptor.
ConsoleSegment::~ConsoleSegment() { close(); }

std::string ConsoleSegment::defaultSegmentName()
{
    // The environment value is returned unchecked; openOrCreate validates it later through
    // isAcceptableName.
    if (const char* fromEnvironment = std::getenv ("ZANTOR_CONSOLE_SEGMENT_NAME"))
        return fromEnvironment;

    char buffer[32];
    // The real user id gives each user a separate default name. 32 bytes hold the ten-character
    // prefix, any 32-bit id in decimal, and the terminator.
    std::snprintf (buffer, sizeof buffer, "/zntrch1-u%u", (unsigned) ::getuid());
    return buffer;
}

bool ConsoleSegment::isAcceptableName (const std::string& n)
{
    // 31 characters is the shortest limit among the systems the plug-in runs on.
    if (n.size() < 2 || n.size() > 31 || n[0] != '/')
        return false;
    // These two pass the length and character tests but are dot entries, so they are refused
    // explicitly.
    if (n == "/." || n == "/..")
        return false;
    for (std::size_t i = 1; i < n.size(); ++i)
    {
        const auto c = (unsigned char) n[i];
        // Only the leading slash is allowed. Control characters and DEL are refused, while bytes
        // above 0x7f pass.
        if (c == '/' || c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

unsigned char* ConsoleSegment::slotBase (int slot) const noexcept
{
    // Every slot operation goes through this gate. It yields null when unmapped, after a failure,
    // or for an index outside 0..kSlotCount-1, and callers stop on null.
    auto* m = mapping.load (std::memory_order_acquire);
    if (m == nullptr || state == stateFailed || ! validSlot (slot))
        return nullptr;
    // Slots follow the header back to back; for example, slot 2 starts at kHeaderBytes + 2 ×
    // kSlotBytes.
    return m + kHeaderBytes + (std::size_t) slot * kSlotBytes;
}

void ConsoleSegment::fail (int error) const noexcept
{
    // Failure is sticky: only close, which openOrCreate and the destructor also call, moves the
    // state away from stateFailed.
    state = stateFailed;
    errorCode = error;
}

bool ConsoleSegment::mapFull (std::uint64_t bytesOfObject)
{
    // The full segment size is mapped even when the object is larger. objectBytes keeps the
    // object's actual size so that sizeUnchanged can compare later stat results against it.
    void* p = ::mmap (nullptr, kSegmentBytes, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    if (p == MAP_FAILED)
        return false;
    // Without an entry in the fault guard's table the mapping could not be touched safely.
    faultToken = MappingFaultGuard::registerRange (p, kSegmentBytes);
    // A negative token means the guard could not record the range.
    if (faultToken < 0)
    {
        ::munmap (p, kSegmentBytes);
        return false;
    }
    objectBytes = bytesOfObject;
    // The pointer is stored last, so slotBase sees a mapping only after its fault-guard range is
    // registered.
    mapping.store (static_cast<unsigned char*> (p), std::memory_order_release);
    return true;
}

// The object must keep the size it had when it was mapped: smaller, the pages beyond its end
// fault; larger or smaller, someone else is resizing it, and it is no longer a console segment.
bool ConsoleSegment::sizeUnchanged()
{
    struct stat st
    {};
    if (::fstat (descriptor, &st) != 0)
    {
        fail (errorSizeOrMapFailed);
        return false;
    }
    // A change in either direction fails. For example, an object mapped at kSegmentBytes that
    // someone grows by one byte is refused too.
    if ((std::uint64_t) st.st_size != objectBytes)
    {
        fail (errorBadSize);
        return false;
    }
    // Owner and mode are checked again on each call because they can be changed after the mapping
    // was made.
    if (! ownerAndModeAcceptable (st))
    {
        fail (errorForeignObject);
        return false;
    }
    return true;
}

// After an operation that touched the mapping: when an access faulted (the object was cut under
// it), the segment fails and the operation's result is discarded.
bool ConsoleSegment::cutShort() const noexcept
{
    // Asks the guard about this mapping's token. A fault fails the whole segment, so later
    // slotBase calls return null.
    if (! MappingFaultGuard::hasFaulted (faultToken))
        return false;
    fail (errorBadSize);
    return true;
}

void ConsoleSegment::openOrCreate (const std::string& newName) { openOrCreate (newName, monotonicNowNs()); }

void ConsoleSegment::openOrCreate (const std::string& newName, std::uint64_t nowNs)
{
    // Each open starts from a closed segment, dropping any earlier mapping, descriptor and
    // failure.
    close();
    name = newName;
    openTimeNs = nowNs;
    errorCode = errorNone;

    // An invalid name fails before any system call, with the open-failed code.
    if (! isAcceptableName (name))
    {
        fail (errorOpenFailed);
        return;
    }

    // O_EXCL lets only one process create the object. Every other process gets EEXIST and joins
    // through the opener path below.
    const int created = ::shm_open (name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (created >= 0)
    {
        creator = true;
        descriptor = created;
        ::fchmod (descriptor, 0600); // whatever the umask left
        // ftruncate gives the new zero-length object its full size. On failure, the descriptor
        // stays open until close.
        if (::ftruncate (descriptor, (off_t) kSegmentBytes) != 0 || ! mapFull (kSegmentBytes))
        {
            fail (errorSizeOrMapFailed);
            return;
        }

        // The creator holds the takeover word while it initialises, so that a process that
        // finds the object uninitialised while this one stalls cannot start over under it.
        const MappingFaultGuard::Scope guard;
        auto* m = mapping.load (std::memory_order_relaxed);
        // Takeover word 0 → 1: bit 0 marks an initialiser at work, which stops openers from taking
        // over until the word returns to 0.
        if (compareAndSwap (m, kTakeoverOffset, 0, 1))
        {
            initialise (nowNs);
            // The magic is already published by initialise, so clearing the word here only lets
            // later takeovers proceed.
            store<std::uint64_t> (m, kTakeoverOffset, 0, __ATOMIC_RELEASE);
            state = stateReady;
        }
        else
        {
            state = stateMapped; // someone else is already at it: wait like any opener
        }
        // The result is ignored: a fault here has already replaced the state just set with
        // stateFailed.
        cutShort();
        return;
    }

    // The object already exists, so it is opened without O_CREAT. Its owner, mode and size are
    // checked later, by tick.
    if (errno == EEXIST)
    {
        const int existing = ::shm_open (name.c_str(), O_RDWR, 0600);
        if (existing >= 0)
        {
            descriptor = existing;
            // stateOpened means a descriptor with no mapping; each tick advances it.
            state = stateOpened;
            return;
        }
    }
    fail (errorOpenFailed);
}

void ConsoleSegment::close()
{
    // Swapping the pointer to null first means slotBase and the guarded readers see an unmapped
    // segment before the pages go away.
    if (auto* m = mapping.exchange (nullptr, std::memory_order_acq_rel))
    {
        // The guard's entry is removed before munmap, so it no longer covers the address range
        // once it is unmapped.
        MappingFaultGuard::unregisterRange (faultToken);
        ::munmap (m, kSegmentBytes); // with any page of zeros that replaced a faulting one
    }
    faultToken = -1;
    objectBytes = 0;
    if (descriptor >= 0)
        ::close (descriptor);
    descriptor = -1;
    state = stateClosed;
    creator = false;
}

int ConsoleSegment::tick (std::uint64_t nowNs)
{
    // Each call advances at most one stage: Opened is mapped and becomes Mapped, and Mapped is
    // verified or taken over and becomes Ready. The returned state shows the caller the progress.
    if (state == stateMapped)
    {
        mapAndVerify (nowNs);
    }
    else if (state == stateOpened)
    {
        struct stat st
        {};
        if (::fstat (descriptor, &st) != 0)
        {
            fail (errorSizeOrMapFailed);
            return state;
        }
        // Someone else's object, or one that others may open, is never mapped or written.
        if (! ownerAndModeAcceptable (st))
        {
            fail (errorForeignObject);
            return state;
        }

        // Objects larger than the segment are accepted here; sizeUnchanged then holds them to that
        // larger size.
        if ((std::uint64_t) st.st_size >= kSegmentBytes)
        {
            if (! mapFull ((std::uint64_t) st.st_size))
            {
                fail (errorSizeOrMapFailed);
                return state;
            }
            // Restarting the clock at mapping gives the creator a fresh two seconds to write the
            // magic before verifyOrTakeOver considers a takeover.
            openTimeNs = nowNs;
            state = stateMapped;
            mapAndVerify (nowNs);
        }
        else if (st.st_size > 0)
        {
            // A partial size is neither empty nor usable, and it is never repaired.
            fail (errorBadSize);
        }
        else if (timeHasPassed (nowNs, openTimeNs, kTwoSecondsNs))
        {
            // Its creator died before resizing it; the mapping follows at a later tick.
            if (::ftruncate (descriptor, (off_t) kSegmentBytes) != 0)
            {
                struct stat again
                {};
                // A failed ftruncate is tolerated when the object already has the full size, for
                // example set by another opener. Otherwise the segment fails.
                if (::fstat (descriptor, &again) != 0 || (std::uint64_t) again.st_size != kSegmentBytes)
                    state = stateFailed;
            }
        }
    }
    return state;
}

// Called inside a guarded operation.
bool ConsoleSegment::headerIsHalfBuilt() const noexcept
{
    // The result is true only when the magic is 0, each geometry field is 0 or its expected value,
    // and every reserved header word is 0. Anything else is treated as a foreign object and never
    // wiped.
    const auto* m = mapping.load (std::memory_order_acquire);
    if (m == nullptr)
        return false;
    const auto tag = load<std::uint64_t> (m, kLayoutTagOffset);
    const auto count = load<std::uint32_t> (m, kSlotCountOffset);
    const auto size = load<std::uint32_t> (m, kSlotSizeOffset);
    if (load<std::uint64_t> (m, kMagicOffset) != 0)
        return false;
    if ((tag != 0 && tag != kLayoutTag) || (count != 0 && count != kSlotCount) || (size != 0 && size != kSlotBytes))
        return false;
    for (std::size_t off = kHeaderReservedOffset; off < kHeaderBytes; off += 8)
        if (load<std::uint64_t> (m, off) != 0)
            return false;
    return true;
}

void ConsoleSegment::mapAndVerify (std::uint64_t nowNs)
{
    auto* m = mapping.load (std::memory_order_acquire);
    // sizeUnchanged checks size, owner and mode before any access, so a shrunk object fails here
    // rather than faulting in the scope.
    if (m == nullptr || state == stateFailed || ! sizeUnchanged())
        return;

    const MappingFaultGuard::Scope guard;
    verifyOrTakeOver (m, nowNs);
    // If an access faulted, the state verifyOrTakeOver chose is replaced by stateFailed.
    cutShort();
}

void ConsoleSegment::verifyOrTakeOver (unsigned char* m, std::uint64_t nowNs)
{
    const auto verifyHeader = [this, m]
    {
        if (load<std::uint64_t> (m, kLayoutTagOffset) != kLayoutTag)
            fail (errorLayoutTag);
        else if (load<std::uint32_t> (m, kSlotCountOffset) != kSlotCount
                 || load<std::uint32_t> (m, kSlotSizeOffset) != kSlotBytes)
            fail (errorSlotGeometry);
        else
            state = stateReady;
    };

    // This acquire load pairs with the release store of the magic in initialise, so the header
    // fields verifyHeader reads are complete.
    if (load<std::uint64_t> (m, kMagicOffset, __ATOMIC_ACQUIRE) == magicWord())
    {
        verifyHeader();
        return;
    }

    // The creator may still be initialising: give it 2 s.
    if (! timeHasPassed (nowNs, openTimeNs, kTwoSecondsNs))
        return;

    // Only an object that is recognisably a half-built segment is taken over.
    if (! headerIsHalfBuilt())
    {
        fail (errorUnrecognised);
        return;
    }

    // Bit 0 of the takeover word is set while a process wipes the segment, and the bits above
    // count finished takeovers. Example: word 4 becomes 5 during the wipe and 6 after it.
    const auto word = load<std::uint64_t> (m, kTakeoverOffset, __ATOMIC_ACQUIRE);
    if ((word & 1) == 0 && compareAndSwap (m, kTakeoverOffset, word, word | 1))
    {
        // Another takeover may have finished between the magic check and the swap: then the
        // segment is live and must not be wiped.
        if (load<std::uint64_t> (m, kMagicOffset, __ATOMIC_ACQUIRE) == magicWord())
        {
            // Restoring the old word withdraws the claim without counting a takeover.
            store<std::uint64_t> (m, kTakeoverOffset, word, __ATOMIC_RELEASE);
            verifyHeader();
            return;
        }
        initialise (nowNs);
        store<std::uint64_t> (m, kTakeoverOffset, word + 2, __ATOMIC_RELEASE);
        state = stateReady;
        return;
    }
    // A held or contested word postpones the takeover: resetting openTimeNs makes another two
    // seconds pass before the next attempt.
    openTimeNs = nowNs;
}

// Called inside a guarded operation.
void ConsoleSegment::initialise (std::uint64_t nowNs)
{
    auto* m = mapping.load (std::memory_order_relaxed);
    for (int i = 0; i < (int) kSlotCount; ++i)
    {
        auto* s = m + kHeaderBytes + (std::size_t) i * kSlotBytes;
        // The counter is advanced rather than reset, so an owned word from before the wipe never
        // matches afterwards. For example, a stale 0x201 becomes 0x300.
        store<std::uint64_t> (s, kStateWord, freedWord (load<std::uint64_t> (s, kStateWord)));
        store<std::uint64_t> (s, kIdentitySeq, 0);
        store<std::uint32_t> (s, kIdentityValid, 0);
        for (auto off : { kHeartbeat, kActivity, kValueA, kClaimTime, kValueB, kValueC, kValueD })
            store<std::uint64_t> (s, off, 0);
    }
    // Header fields are written first and the magic last, with release, so an opener that sees the
    // magic also sees a complete header.
    store<std::uint64_t> (m, kLayoutTagOffset, kLayoutTag);
    store<std::uint64_t> (m, kCreatedNsOffset, nowNs);
    store<std::int64_t> (m, kCreatedWallOffset, (std::int64_t)::time (nullptr));
    store<std::uint32_t> (m, kSlotCountOffset, kSlotCount);
    store<std::uint32_t> (m, kSlotSizeOffset, kSlotBytes);
    store<std::uint64_t> (m, kMagicOffset, magicWord(), __ATOMIC_RELEASE);
}

bool ConsoleSegment::verifyStillIntact()
{
    const auto* m = mapping.load (std::memory_order_acquire);
    if (m == nullptr || state == stateFailed || ! sizeUnchanged())
        return false;

    // Before Ready, only size, owner and mode are checked. The header is compared only once
    // verification has accepted it.
    if (state == stateReady)
    {
        const MappingFaultGuard::Scope guard;
        if (load<std::uint64_t> (m, kMagicOffset, __ATOMIC_ACQUIRE) != magicWord())
            fail (errorUnrecognised);
        else if (load<std::uint64_t> (m, kLayoutTagOffset) != kLayoutTag)
            fail (errorLayoutTag);
        else if (load<std::uint32_t> (m, kSlotCountOffset) != kSlotCount
                 || load<std::uint32_t> (m, kSlotSizeOffset) != kSlotBytes)
            fail (errorSlotGeometry);
        cutShort();
    }
    return state != stateFailed;
}

int ConsoleSegment::claimSlot (const SlotIdentity& id, std::uint64_t nowNs, std::uint64_t* claimedWord)
{
    if (state != stateReady)
        return -1;

    const MappingFaultGuard::Scope guard;
    int taken = -1;
    std::uint64_t word = 0;
    // The lowest free slot wins. A lost compare-exchange moves on to the next slot instead of
    // retrying this one.
    for (int i = 0; i < (int) kSlotCount && taken < 0; ++i)
    {
        auto* s = slotBase (i);
        const auto w = load<std::uint64_t> (s, kStateWord);
        // 257 = 256 + 1, which sets the state byte to 1 and advances the counter. For example,
        // 0x300 becomes 0x401.
        if ((w & 0xff) == 0 && compareAndSwap (s, kStateWord, w, w + 257))
        {
            taken = i;
            word = w + 257;
        }
    }
    // The result is -1 when no slot was free or the search faulted.
    if (taken < 0 || cutShort())
        return -1;

    writeIdentity (taken, id);
    auto* s = slotBase (taken);
    if (s == nullptr) // the identity write found the object cut
        return -1;
    // Heartbeat and activity start at the claim time, so neither scan nor reclaimIfReclaimable
    // treats the slot as stale. The four values are zeroed so the previous owner's numbers are not
    // summed.
    store<std::uint64_t> (s, kClaimTime, nowNs);
    store<std::uint64_t> (s, kHeartbeat, nowNs);
    store<std::uint64_t> (s, kActivity, nowNs);
    for (auto off : { kValueA, kValueB, kValueC, kValueD })
        storeDouble (s, off, 0.0);
    if (cutShort())
        return -1;

    // The caller keeps this word for the two-argument releaseSlot, which frees the slot only while
    // the word is unchanged.
    if (claimedWord != nullptr)
        *claimedWord = word;
    return taken;
}

void ConsoleSegment::writeIdentity (int slot, const SlotIdentity& id)
{
    auto* s = slotBase (slot);
    if (s == nullptr)
        return;
    const MappingFaultGuard::Scope guard;
    auto seq = load<std::uint64_t> (s, kIdentitySeq);
    // An odd sequence is rounded up to even, e.g. 5 becomes 6. The writer then shows 7 while
    // writing and 8 when done, and readers skip odd values.
    seq += seq & 1;
    exchange (s, kIdentitySeq, seq + 1);
    store<std::uint64_t> (s, kUuidA, id.uuidA);
    store<std::uint64_t> (s, kUuidB, id.uuidB);
    store<std::uint64_t> (s, kPid, id.pid);
    store<std::uint32_t> (s, kHostFormat, id.hostFormat);
    store<std::uint32_t> (s, kNonRealtime, id.nonRealtime);
    exchange (s, kIdentitySeq, seq + 2);
    // This flag is set once the identity is complete; releases and reclaims clear it.
    store<std::uint32_t> (s, kIdentityValid, 1);
    cutShort();
}

bool ConsoleSegment::readIdentity (int slot, SlotIdentity& out) const
{
    const auto* s = slotBase (slot);
    if (s == nullptr)
        return false;
    const MappingFaultGuard::Scope guard;
    // There are up to eight tries. An odd sequence, or one that changed during the copy, uses up a
    // try; after eight, the read fails and out is left untouched.
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        const auto before = load<std::uint64_t> (s, kIdentitySeq, __ATOMIC_ACQUIRE);
        if ((before & 1) != 0)
            continue;
        SlotIdentity copy;
        // Acquire loads keep the second reading of the sequence after the fields.
        copy.uuidA = load<std::uint64_t> (s, kUuidA, __ATOMIC_ACQUIRE);
        copy.uuidB = load<std::uint64_t> (s, kUuidB, __ATOMIC_ACQUIRE);
        copy.pid = load<std::uint64_t> (s, kPid, __ATOMIC_ACQUIRE);
        copy.hostFormat = load<std::uint32_t> (s, kHostFormat, __ATOMIC_ACQUIRE);
        copy.nonRealtime = load<std::uint32_t> (s, kNonRealtime, __ATOMIC_ACQUIRE);
        // An unchanged even sequence means no writer ran during the copy, so the fields belong
        // together.
        if (load<std::uint64_t> (s, kIdentitySeq, __ATOMIC_ACQUIRE) == before)
        {
            if (cutShort())
                return false;
            out = copy;
            return true;
        }
    }
    cutShort();
    return false;
}

void ConsoleSegment::releaseSlot (int slot)
{
    if (state != stateReady)
        return;
    auto* s = slotBase (slot);
    if (s == nullptr)
        return;
    const MappingFaultGuard::Scope guard;
    const auto w = load<std::uint64_t> (s, kStateWord);
    // This frees whichever claim currently holds the slot, whatever its counter. The two-argument
    // overload frees only one specific claim.
    if ((w & 0xff) == 1)
    {
        store<std::uint32_t> (s, kIdentityValid, 0);
        compareAndSwap (s, kStateWord, w, freedWord (w));
    }
    cutShort();
}

bool ConsoleSegment::releaseSlot (int slot, std::uint64_t ownedWord)
{
    // ownedWord must have state byte 1, the form a claim leaves.
    if (state != stateReady || (ownedWord & 0xff) != 1)
        return false;
    auto* s = slotBase (slot);
    if (s == nullptr)
        return false;
    const MappingFaultGuard::Scope guard;
    bool released = false;
    // Equality means no release, reclaim or later claim has happened since this claim. For
    // example, owned word 0x401 no longer matches once a reclaim has turned the slot into 0x500.
    if (load<std::uint64_t> (s, kStateWord) == ownedWord)
    {
        store<std::uint32_t> (s, kIdentityValid, 0);
        // The compare-exchange still decides if the word changes between the check and the swap.
        // released is true only when this call freed the slot.
        released = compareAndSwap (s, kStateWord, ownedWord, freedWord (ownedWord));
    }
    // A fault makes the result false even when the swap succeeded.
    return ! cutShort() && released;
}

bool ConsoleSegment::reclaimIfReclaimable (int slot, std::uint64_t nowNs)
{
    if (state != stateReady)
        return false;
    auto* s = slotBase (slot);
    if (s == nullptr)
        return false;
    const MappingFaultGuard::Scope guard;
    const bool reclaimed = [s, nowNs]
    {
        const auto w = load<std::uint64_t> (s, kStateWord);
        if ((w & 0xff) != 1)
            return false;
        // Example: heartbeat at 3 s and now 14 s gives an age of 11 s, which is at least 10 s, so
        // the slot is freed.
        auto seen = load<std::uint64_t> (s, kHeartbeat);
        if (seen == 0)
            seen = load<std::uint64_t> (s, kClaimTime);
        if (ageOf (nowNs, seen) < kTenSecondsNs)
            return false;
        // A lost swap means the slot was released or reclaimed first, and then nothing is cleared.
        if (! compareAndSwap (s, kStateWord, w, freedWord (w)))
            return false;
        store<std::uint32_t> (s, kIdentityValid, 0);
        // Zeroing heartbeat and activity stops scan from counting the slot. Only value A is
        // cleared here; claimSlot zeroes all four values for the next owner.
        storeDouble (s, kValueA, 0.0);
        store<std::uint64_t> (s, kHeartbeat, 0);
        store<std::uint64_t> (s, kActivity, 0);
        return true;
    }();
    return ! cutShort() && reclaimed;
}

void ConsoleSegment::publishActivity (int slot, double a, double b, double c, double d, std::uint64_t nowNs) noexcept
{
    auto* s = slotBase (slot);
    if (s == nullptr)
        return;
    const MappingFaultGuard::Scope guard;
    // Each value gets its own cap. Only D is clamped on both sides; negative A, B and C pass here,
    // and scan turns them into 0.
    storeDouble (s, kValueA, finiteAtMost (a, 0.5));
    storeDouble (s, kValueB, finiteAtMost (b, 1e-8));
    storeDouble (s, kValueC, finiteAtMost (c, 1e-4));
    storeDouble (s, kValueD, finiteWithin (d, 0.5));
    // Activity is written last, with release, pairing with the acquire load in scan: a reader that
    // sees fresh activity also sees these values.
    store<std::uint64_t> (s, kActivity, nowNs, __ATOMIC_RELEASE);
    cutShort();
}

void ConsoleSegment::publishMembership (int slot, std::uint64_t nowNs) noexcept
{
    auto* s = slotBase (slot);
    if (s == nullptr)
        return;
    const MappingFaultGuard::Scope guard;
    // Only the heartbeat moves here. It keeps the slot counted as a member and stops
    // reclaimIfReclaimable from freeing it, whether or not values are published.
    store<std::uint64_t> (s, kHeartbeat, nowNs);
    cutShort();
}

ConsoleSegment::ScanResult ConsoleSegment::scan (int selfSlot, std::uint64_t nowNs, bool grace) const
{
    ScanResult r;
    if (state != stateReady)
        return r;

    // If this variable is set, to any value, the caller's own slot is also counted as a
    // contributor.
    const bool includeSelf = std::getenv ("ZANTOR_CONSOLE_INCLUDE_SELF") != nullptr;
    const MappingFaultGuard::Scope guard;
    double loadTotal = 0.0, bleedB = 0.0, bleedC = 0.0, ground = 0.0;

    for (int i = 0; i < (int) kSlotCount; ++i)
    {
        const auto* s = slotBase (i);
        // Null means the segment failed during the scan, and a partial sum is never returned.
        if (s == nullptr)
            return ScanResult {};
        if ((load<std::uint64_t> (s, kStateWord) & 0xff) != 1)
            continue;
        const auto heartbeat = load<std::uint64_t> (s, kHeartbeat);
        if (heartbeat == 0)
            continue;
        // With grace set, every claimed slot with a nonzero heartbeat counts, however old the
        // heartbeat is.
        if (! grace && ageOf (nowNs, heartbeat) > kLiveWindowNs)
            continue;
        ++r.memberCount;
        if (i == selfSlot && ! includeSelf)
            continue;
        if (ageOf (nowNs, load<std::uint64_t> (s, kClaimTime)) < kFiveSecondsNs)
            continue;
        ++r.contributorCount;
        const auto activity = load<std::uint64_t> (s, kActivity, __ATOMIC_ACQUIRE);
        // A contributor with stale activity still counts but adds nothing. For example, a
        // heartbeat 1 s old with activity 3 s old is a contributor that adds zero.
        if (activity == 0 || ageOf (nowNs, activity) > kLiveWindowNs)
            continue;
        loadTotal += nonNegativeAtMost (loadDouble (s, kValueA), 0.5);
        bleedB += nonNegativeAtMost (loadDouble (s, kValueB), 1e-8);
        bleedC += nonNegativeAtMost (loadDouble (s, kValueC), 1e-4);
        ground += finiteWithin (loadDouble (s, kValueD), 0.5);
    }
    if (cutShort())
        return ScanResult {};

    // Each total cap is 256 times the matching per-slot cap: 0.5, 1e-8, 1e-4 and 0.5.
    r.loadSum = nonNegativeAtMost (loadTotal, 128.0);
    r.bleedSumB = nonNegativeAtMost (bleedB, 2.56e-6);
    r.bleedSumC = nonNegativeAtMost (bleedC, 0.0256);
    r.groundSum = finiteWithin (ground, 128.0);
    return r;
}

// One guarded read of a shared word: 0 when there is nothing to read or the read faulted.
template <typename T>
T ConsoleSegment::guardedLoad (const unsigned char* base, std::size_t offset) const noexcept
{
    if (base == nullptr)
        return 0;
    const MappingFaultGuard::Scope guard;
    const auto value = load<T> (base, offset);
    // A faulted read returns 0, which cannot be told apart from a stored 0.
    return cutShort() ? 0 : value;
}

std::uint64_t ConsoleSegment::slotStateWord (int slot) const noexcept
{
    // An unmapped or failed segment, or an out-of-range slot, gives 0.
    return guardedLoad<std::uint64_t> (slotBase (slot), kStateWord);
}

bool ConsoleSegment::slotIdentityValid (int slot) const noexcept
{
    return guardedLoad<std::uint32_t> (slotBase (slot), kIdentityValid) == 1;
}

std::uint64_t ConsoleSegment::slotHeartbeatNs (int slot) const noexcept
{
    return guardedLoad<std::uint64_t> (slotBase (slot), kHeartbeat);
}

std::uint64_t ConsoleSegment::creationTimeNs() const noexcept
{
    const auto* m = mapping.load (std::memory_order_acquire);
    // The result is 0 once the segment has failed or is unmapped, because the guarded load then
    // gets null.
    return guardedLoad<std::uint64_t> (state != stateFailed ? m : nullptr, kCreatedNsOffset);
}
} // namespace zantor::console
