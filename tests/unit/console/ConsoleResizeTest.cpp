// SPDX-License-Identifier: GPL-3.0-or-later
// Another process of the user resizes the console segment's object under this one: no access to
// the mapping may kill the process, a segment whose object was cut or resized is gone, and a
// SIGBUS that is not ours still reaches whoever handled it before.
#include "unit/console/ConsoleTestSupport.h"

#include "console/MappingFaultGuard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <vector>

using namespace zantor::console;
using namespace zantor::console::test;
using namespace zantor::console::segmentlayout;

namespace
{
constexpr std::size_t kFull = kSegmentBytes;
constexpr int kFarSlot = 100; // at byte 13056, beyond the first page
constexpr std::uint64_t kTick = 66 * kMs;

SlotIdentity identity (std::uint64_t a) { return { a, a + 1, 4242, 2, 0 }; }

ConsoleClient::Config configFor (const std::string& name, std::uint64_t a, std::uint64_t b)
{
    return { name, a, b, 2, true };
}

bool sumsAreZero (const ConsoleClient& c)
{
    return c.loadSum.load() == 0.0 && c.contributorCount.load() == 0 && c.memberCount.load() == 0
           && c.bleedSumB.load() == 0.0 && c.bleedSumC.load() == 0.0 && c.groundSum.load() == 0.0;
}

// A ready segment in which slots 0 to kFarSlot are claimed, the last by this instance.
struct SegmentWithFarSlot
{
    explicit SegmentWithFarSlot (const char* tag) : name (tag)
    {
        segment.openOrCreate (name.str(), kStart);
        for (int i = 0; i <= kFarSlot; ++i)
            farSlot = segment.claimSlot (identity ((std::uint64_t) i + 1), kStart, &farWord);
    }
    TestSegmentName name;
    ConsoleSegment segment;
    int farSlot = -1;
    std::uint64_t farWord = 0;
};

// Every operation that touches the mapping, each with a check that it returned what it returns
// for a segment that is not ready (on a healthy segment each would return something else).
struct Operation
{
    const char* what;
    std::function<bool (ConsoleSegment&, std::uint64_t farWord)> returnsFailure;
    bool readsOnlyTheHeader = false;
};

std::vector<Operation> operations()
{
    return {
        { "claimSlot", [] (ConsoleSegment& s, std::uint64_t) { return s.claimSlot (identity (999), kStart) == -1; } },
        { "writeIdentity",
          [] (ConsoleSegment& s, std::uint64_t)
          {
              s.writeIdentity (kFarSlot, identity (7));
              return true;
          } },
        { "readIdentity",
          [] (ConsoleSegment& s, std::uint64_t)
          {
              SlotIdentity out;
              return ! s.readIdentity (kFarSlot, out);
          } },
        { "releaseSlot",
          [] (ConsoleSegment& s, std::uint64_t)
          {
              s.releaseSlot (kFarSlot);
              return true;
          } },
        { "releaseSlot of an owned word",
          [] (ConsoleSegment& s, std::uint64_t word) { return ! s.releaseSlot (kFarSlot, word); } },
        { "reclaimIfReclaimable", [] (ConsoleSegment& s, std::uint64_t)
          { return ! s.reclaimIfReclaimable (kFarSlot, kStart + 20 * kSecond); } },
        { "publishActivity",
          [] (ConsoleSegment& s, std::uint64_t)
          {
              s.publishActivity (kFarSlot, 0.1, 0, 0, 0, kStart);
              return true;
          } },
        { "publishMembership",
          [] (ConsoleSegment& s, std::uint64_t)
          {
              s.publishMembership (kFarSlot, kStart);
              return true;
          } },
        { "scan",
          [] (ConsoleSegment& s, std::uint64_t)
          {
              const auto r = s.scan (-1, kStart, true);
              return r.memberCount == 0 && r.contributorCount == 0 && r.loadSum == 0.0;
          } },
        { "slotStateWord", [] (ConsoleSegment& s, std::uint64_t) { return s.slotStateWord (kFarSlot) == 0; } },
        { "slotIdentityValid", [] (ConsoleSegment& s, std::uint64_t) { return ! s.slotIdentityValid (kFarSlot); } },
        { "slotHeartbeatNs", [] (ConsoleSegment& s, std::uint64_t) { return s.slotHeartbeatNs (kFarSlot) == 0; } },
        { "creationTimeNs", [] (ConsoleSegment& s, std::uint64_t) { return s.creationTimeNs() == 0; }, true },
    };
}
} // namespace

// ---------------------------------------------------------------------------------------------
// The object is cut after the last check: each operation's own access faults, completes on zeros,
// and fails the segment.

TEST (ConsoleSegmentCutUnderIt, EveryOperationCompletesAndFailsTheSegment)
{
    for (const std::size_t size : { std::size_t (0), std::size_t (4096) })
    {
        for (const auto& op : operations())
        {
            if (op.readsOnlyTheHeader && size != 0)
                continue; // the header lies in the first page, which 4096 bytes keep
            SCOPED_TRACE (std::string (op.what) + ", cut to " + std::to_string (size) + " bytes");
            SegmentWithFarSlot s ("cut");
            ASSERT_EQ (s.farSlot, kFarSlot);
            ASSERT_TRUE (s.segment.verifyStillIntact());

            const auto faultsBefore = MappingFaultGuard::faultsAnswered();
            ASSERT_TRUE (resizeObject (s.name.str(), size));
            EXPECT_TRUE (op.returnsFailure (s.segment, s.farWord));
            EXPECT_GT (MappingFaultGuard::faultsAnswered(), faultsBefore) << "the access itself met the cut";
            EXPECT_EQ (s.segment.getState(), ConsoleSegment::stateFailed);
            EXPECT_EQ (s.segment.getErrorCode(), ConsoleSegment::errorBadSize);

            // A failed segment is not touched again.
            const auto faultsAfter = MappingFaultGuard::faultsAnswered();
            EXPECT_EQ (s.segment.claimSlot (identity (5), kStart), -1);
            EXPECT_EQ (s.segment.scan (-1, kStart, true).memberCount, 0u);
            EXPECT_EQ (s.segment.slotStateWord (kFarSlot), 0u);
            EXPECT_EQ (MappingFaultGuard::faultsAnswered(), faultsAfter);

            s.segment.close();
            EXPECT_EQ (objectSize (s.name.str()), size) << "someone else's resize is never undone";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// An object whose size changed, larger or smaller, is no longer the segment that was mapped.

TEST (ConsoleSegmentCutUnderIt, ObjectThatChangedSizeIsGone)
{
    struct Case
    {
        const char* what;
        std::size_t initial, changed;
    };
    const std::vector<Case> cases = {
        { "grown to twice the size", kFull, 2 * kFull },
        { "cut within its last page", kFull, kFull - 100 },
        { "a larger object cut to the usual size", kFull + 8192, kFull },
        { "a larger object grown", kFull + 8192, 2 * kFull + 8192 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FakeClock clock;
        TestSegmentName name ("resized");
        if (c.initial != kFull)
        {
            // An object of another size with a healthy header: it is mapped and used.
            ASSERT_TRUE (makeRawObject (name.str(), c.initial));
            RawView v (name.str());
            v.setU64 (kLayoutTagOffset, kLayoutTag);
            v.setU32 (kSlotCountOffset, kSlotCount);
            v.setU32 (kSlotSizeOffset, kSlotBytes);
            std::uint64_t magic;
            std::memcpy (&magic, kMagic, sizeof magic);
            v.setU64 (kMagicOffset, magic);
        }
        ConsoleClient client (clock.clock());
        client.configure (configFor (name.str(), 1, 2));
        client.controlTick();
        ASSERT_EQ (client.getState(), ConsoleClient::stateJoined);
        clock.advance (kTick);
        client.controlTick();
        ASSERT_EQ (client.memberCount.load(), 1u);
        ASSERT_EQ (client.getSegment().getMappedObjectBytes(), c.initial);

        ASSERT_TRUE (resizeObject (name.str(), c.changed));
        clock.advance (kTick);
        client.controlTick();
        EXPECT_EQ (client.getState(), ConsoleClient::stateOff);
        EXPECT_TRUE (sumsAreZero (client));
        EXPECT_EQ (client.getSegment().mappingAddress(), nullptr);
        clock.advance (kTick);
        client.controlTick();
        EXPECT_EQ (client.getState(), ConsoleClient::stateOff) << "a client whose segment failed stays off";
        EXPECT_EQ (objectSize (name.str()), c.changed);
    }
}

// ---------------------------------------------------------------------------------------------
// Another process resizes the object in a loop while this one opens it, works in it and leaves
// it, over and over: nothing kills the process, and every round ends with the segment failed and
// the client off with zero sums.

struct ResizePattern
{
    const char* name;
    std::size_t sizeA, sizeB;
};

void PrintTo (const ResizePattern& p, std::ostream* out) { *out << p.name; }

// Sizes held for up to a millisecond: long enough, now and then, to open and join the object,
// short enough that the work of a tick often meets a change.
constexpr unsigned kMaxHoldMicros = 1000;

class ConsoleResizeRace : public ::testing::TestWithParam<ResizePattern>
{
protected:
    void SetUp() override
    {
        ::unsetenv ("ZANTOR_CONSOLE_INCLUDE_SELF");
        // An initialised segment, so that openers find a healthy header whenever the loop lets
        // them see the full size.
        ConsoleSegment creator;
        creator.openOrCreate (name.str(), kStart);
        ASSERT_EQ (creator.getState(), ConsoleSegment::stateReady);
    }

    TestSegmentName name { "race" };
};

TEST_P (ConsoleResizeRace, SegmentOperationsSurviveAndEndWithTheSegmentFailed)
{
    const auto& pattern = GetParam();
    Resizer resizer (name.str(), pattern.sizeA, pattern.sizeB, pattern.sizeA, kMaxHoldMicros);
    ASSERT_TRUE (resizer.started());
    ASSERT_TRUE (resizer.waitForResizes (100));
    const auto faultsBefore = MappingFaultGuard::faultsAnswered();

    for (const auto& op : operations())
    {
        SCOPED_TRACE (op.what);
        int readyRounds = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (readyRounds < 20 && std::chrono::steady_clock::now() < deadline)
        {
            ConsoleSegment segment;
            std::uint64_t now = kStart;
            segment.openOrCreate (name.str(), now);
            for (int i = 0; i < 100 && segment.getState() != ConsoleSegment::stateReady
                            && segment.getState() != ConsoleSegment::stateFailed;
                 ++i)
                segment.tick (now += 100 * kMs);
            if (segment.getState() != ConsoleSegment::stateReady)
                continue; // it met the object at a wrong size before it was mapped
            ++readyRounds;
            for (int i = 0; i < 1'000'000 && segment.getState() == ConsoleSegment::stateReady; ++i)
            {
                op.returnsFailure (segment, 0);
                segment.verifyStillIntact();
            }
            EXPECT_EQ (segment.getState(), ConsoleSegment::stateFailed);
        }
        EXPECT_GT (readyRounds, 0) << "the object never had its full size when it was opened";
    }

    EXPECT_TRUE (resizer.stop());
    std::printf ("[ resize   ] %s: %lu resizes, %lu faults answered\n", pattern.name, resizer.resizes(),
                 MappingFaultGuard::faultsAnswered() - faultsBefore);
}

TEST_P (ConsoleResizeRace, ClientGoesOffWithZeroSums)
{
    const auto& pattern = GetParam();
    Resizer resizer (name.str(), pattern.sizeA, pattern.sizeB, pattern.sizeA, kMaxHoldMicros);
    ASSERT_TRUE (resizer.started());
    ASSERT_TRUE (resizer.waitForResizes (100));

    struct Action
    {
        const char* what;
        std::function<void (ConsoleClient&, std::uint64_t n)> run;
    };
    const std::vector<Action> actions = {
        { "ticks", [] (ConsoleClient& c, std::uint64_t) { c.controlTick(); } },
        { "identifier changes",
          [] (ConsoleClient& c, std::uint64_t n)
          {
              c.onUuidChanged (n, n + 1);
              c.controlTick();
          } },
        { "shutdown once joined",
          [] (ConsoleClient& c, std::uint64_t)
          {
              if (c.getState() == ConsoleClient::stateJoined)
                  c.shutdown();
              else
                  c.controlTick();
          } },
    };

    for (const auto& action : actions)
    {
        SCOPED_TRACE (action.what);
        // At least 20 rounds, and on until 5 of them have joined (the rest meet the object at a
        // wrong size while they open it).
        int joinedRounds = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        for (int round = 0; (round < 20 || joinedRounds < 5) && std::chrono::steady_clock::now() < deadline; ++round)
        {
            FakeClock clock;
            ConsoleClient client (clock.clock());
            client.configure (configFor (name.str(), 0xC0FFEE, (std::uint64_t) round));
            bool joined = false;
            for (std::uint64_t n = 10;
                 client.getState() != ConsoleClient::stateOff && std::chrono::steady_clock::now() < deadline; ++n)
            {
                clock.advance (kTick);
                client.publishFromAudio (0.2, 1e-9, 1e-5, 0.1, false);
                action.run (client, n);
                joined = joined || client.getState() == ConsoleClient::stateJoined;
            }
            joinedRounds += joined ? 1 : 0;
            EXPECT_EQ (client.getState(), ConsoleClient::stateOff);
            EXPECT_TRUE (sumsAreZero (client));
            EXPECT_EQ (client.getSegment().mappingAddress(), nullptr);
        }
        EXPECT_GT (joinedRounds, 0) << "no round found the object whole long enough to join";
    }
    EXPECT_TRUE (resizer.stop());
}

INSTANTIATE_TEST_SUITE_P (Patterns, ConsoleResizeRace,
                          ::testing::Values (ResizePattern { "PageAndFull", 4096, kFull },
                                             ResizePattern { "EmptyAndFull", 0, kFull },
                                             ResizePattern { "FullAndTwiceFull", kFull, 2 * kFull },
                                             ResizePattern { "HundredBytesAndTwiceFull", 100, 2 * kFull }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// ---------------------------------------------------------------------------------------------
// A SIGBUS that is not ours, raised while a guard is open, goes where it would have gone.

namespace
{
long pageSize() { return ::sysconf (_SC_PAGESIZE); }

// A private mapping of two pages of a file of the test's own, whose file is then cut to nothing:
// reading the second page raises SIGBUS.
struct ForeignMapping
{
    ForeignMapping()
    {
        std::string path = (std::getenv ("TMPDIR") != nullptr ? std::getenv ("TMPDIR") : "/tmp");
        path += "/zantor-foreign-XXXXXX";
        fd = ::mkstemp (path.data());
        if (fd < 0)
            return;
        ::unlink (path.c_str());
        if (::ftruncate (fd, 2 * pageSize()) != 0)
            return;
        void* p = ::mmap (nullptr, (std::size_t) (2 * pageSize()), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED || ::ftruncate (fd, 0) != 0)
            return;
        base = static_cast<char*> (p);
    }
    ~ForeignMapping()
    {
        if (base != nullptr)
            ::munmap (base, (std::size_t) (2 * pageSize()));
        if (fd >= 0)
            ::close (fd);
    }
    char* secondPage() const noexcept { return base + pageSize(); }
    int touch() const noexcept { return *static_cast<volatile char*> (secondPage()); }

    int fd = -1;
    char* base = nullptr;
};

std::atomic<int> handlerCalls { 0 };
std::atomic<void*> faultAddress { nullptr };
std::atomic<char*> pageToRepair { nullptr };

// What a host's handler might do: note the fault and make the access possible.
void repair() noexcept
{
    ::syscall (SYS_mmap, pageToRepair.load(), pageSize(), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}
void hostHandlerWithInfo (int, siginfo_t* info, void*)
{
    faultAddress.store (info->si_addr);
    handlerCalls.fetch_add (1);
    repair();
}
void plainHostHandler (int)
{
    handlerCalls.fetch_add (1);
    repair();
}

bool currentBusHandlerIs (void* handler)
{
    struct sigaction current
    {};
    ::sigaction (SIGBUS, nullptr, &current);
    return reinterpret_cast<void*> (current.sa_handler) == handler;
}
} // namespace

TEST (MappingFaultGuardChaining, ForeignFaultReachesTheHandlerThatWasThereBefore)
{
    struct Case
    {
        const char* what;
        bool withInfo;
        bool onAnotherThread;
    };
    const std::vector<Case> cases = {
        { "handler with siginfo", true, false },
        { "handler with siginfo, fault on another thread", true, true },
        { "plain handler", false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ForeignMapping foreign;
        ASSERT_NE (foreign.base, nullptr);
        pageToRepair.store (foreign.secondPage());
        handlerCalls.store (0);
        faultAddress.store (nullptr);

        struct sigaction host
        {
        }, saved {};
        sigemptyset (&host.sa_mask);
        if (c.withInfo)
        {
            host.sa_sigaction = &hostHandlerWithInfo;
            host.sa_flags = SA_SIGINFO;
        }
        else
        {
            host.sa_handler = &plainHostHandler;
        }
        ASSERT_EQ (::sigaction (SIGBUS, &host, &saved), 0);
        void* const installed = reinterpret_cast<void*> (host.sa_handler);

        const auto faultsBefore = MappingFaultGuard::faultsAnswered();
        {
            const MappingFaultGuard::Scope guard;
            EXPECT_FALSE (currentBusHandlerIs (installed)) << "the guard's handler is in place";
            if (c.onAnotherThread)
                std::thread ([&] { EXPECT_EQ (foreign.touch(), 0); }).join();
            else
                EXPECT_EQ (foreign.touch(), 0);
        }
        EXPECT_EQ (handlerCalls.load(), 1);
        if (c.withInfo)
        {
            EXPECT_EQ (faultAddress.load(), static_cast<void*> (foreign.secondPage()));
        }
        EXPECT_EQ (MappingFaultGuard::faultsAnswered(), faultsBefore) << "not one of the guard's mappings";
        EXPECT_TRUE (currentBusHandlerIs (installed)) << "closing the guard puts the previous handler back";

        ::sigaction (SIGBUS, &saved, nullptr);
    }
}

// Where nobody handled SIGBUS (or it was ignored), the process ends by SIGBUS as it would have;
// a SIGBUS sent by another process to a process that ignores it is still ignored.
TEST (MappingFaultGuardChaining, DefaultActionIsKeptForForeignSignals)
{
    struct Case
    {
        const char* what;
        void (*previous) (int);
        bool fault; // a fault on the foreign mapping, else a signal sent to the process
        bool diesBySigbus;
    };
    const std::vector<Case> cases = {
        { "fault, default action", SIG_DFL, true, true },
        { "fault, ignored", SIG_IGN, true, true },
        { "sent, default action", SIG_DFL, false, true },
        { "sent, ignored", SIG_IGN, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ForeignMapping foreign;
        ASSERT_NE (foreign.base, nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE (pid, 0);
        if (pid == 0)
        {
            const rlimit noCore { 0, 0 };
            ::setrlimit (RLIMIT_CORE, &noCore);
            struct sigaction previous
            {};
            previous.sa_handler = c.previous;
            sigemptyset (&previous.sa_mask);
            ::sigaction (SIGBUS, &previous, nullptr);
            {
                const MappingFaultGuard::Scope guard;
                if (c.fault)
                    foreign.touch();
                else
                    ::kill (::getpid(), SIGBUS);
            }
            ::_exit (0);
        }

        int status = 0;
        pid_t done = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while ((done = ::waitpid (pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        if (done == 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            ADD_FAILURE() << "the child neither died nor ended";
            continue;
        }
        if (c.diesBySigbus)
        {
            EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGBUS) << "status " << status;
        }
        else
        {
            EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "status " << status;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The guard's table of mappings is fixed: a segment that finds it full is not mapped.

TEST (MappingFaultGuardLimits, SegmentThatFindsTheTableFullIsNotMapped)
{
    static char area[MappingFaultGuard::kMaxRanges + 1];
    std::vector<int> tokens;
    for (int i = 0; i <= MappingFaultGuard::kMaxRanges; ++i)
    {
        const int token = MappingFaultGuard::registerRange (area + i, 1);
        if (token < 0)
            break;
        tokens.push_back (token);
    }
    EXPECT_EQ ((int) tokens.size(), MappingFaultGuard::kMaxRanges);

    TestSegmentName name ("full");
    {
        ConsoleSegment segment;
        segment.openOrCreate (name.str(), kStart);
        EXPECT_EQ (segment.getState(), ConsoleSegment::stateFailed);
        EXPECT_EQ (segment.getErrorCode(), ConsoleSegment::errorSizeOrMapFailed);
        EXPECT_EQ (segment.mappingAddress(), nullptr);

        FakeClock clock;
        ConsoleClient client (clock.clock());
        client.configure (configFor (name.str(), 1, 2));
        clock.advance (kTick);
        client.controlTick();
        EXPECT_EQ (client.getState(), ConsoleClient::stateOff);
        EXPECT_TRUE (sumsAreZero (client));
    }

    MappingFaultGuard::unregisterRange (tokens.back());
    tokens.pop_back();
    {
        // The object that the failed creator left (full size, never initialised) is mapped now,
        // and taken over after the wait.
        ConsoleSegment segment;
        segment.openOrCreate (name.str(), kStart);
        EXPECT_EQ (segment.tick (kStart), ConsoleSegment::stateMapped) << "one entry free again";
        EXPECT_EQ (segment.tick (kStart + 3 * kSecond), ConsoleSegment::stateReady);
    }
    for (const int token : tokens)
        MappingFaultGuard::unregisterRange (token);
}
