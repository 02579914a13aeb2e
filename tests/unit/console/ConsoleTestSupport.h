// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "console/ConsoleClient.h"
#include "console/ConsoleSegment.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <signal.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zantor::console::test
{
constexpr std::uint64_t kMs = 1'000'000ull;
constexpr std::uint64_t kSecond = 1'000'000'000ull;
constexpr std::uint64_t kStart = 1000 * kSecond; // an arbitrary origin well away from 0 ("never")

// An injectable monotonic clock that only moves when a test moves it.
struct FakeClock
{
    std::atomic<std::uint64_t> ns { kStart };

    static std::uint64_t read (void* self) noexcept { return static_cast<FakeClock*> (self)->ns.load(); }
    ConsoleClient::Clock clock() noexcept { return { &FakeClock::read, this }; }
    std::uint64_t now() const noexcept { return ns.load(); }
    void advance (std::uint64_t d) noexcept { ns += d; }
};

// A segment name of its own for each test (ctest runs tests in parallel), unlinked before and
// after the test.
class TestSegmentName
{
public:
    explicit TestSegmentName (const char* tag)
    {
        static int counter = 0;
        name = "/ztc" + std::to_string ((long) ::getpid()) + "-" + std::to_string (counter++) + "-" + tag;
        if (name.size() > 31)
            name.resize (31);
        ::shm_unlink (name.c_str());
    }
    ~TestSegmentName() { ::shm_unlink (name.c_str()); }
    TestSegmentName (const TestSegmentName&) = delete;
    TestSegmentName& operator= (const TestSegmentName&) = delete;

    const std::string& str() const noexcept { return name; }
    bool exists() const { return existsNamed (name); }
    static bool existsNamed (const std::string& n)
    {
        const int fd = ::shm_open (n.c_str(), O_RDONLY, 0);
        if (fd < 0)
            return false;
        ::close (fd);
        return true;
    }

private:
    std::string name;
};

// Creates an object by hand, as a crashed creator or a hostile peer would leave it.
inline bool makeRawObject (const std::string& name, std::size_t size, mode_t mode = 0600)
{
    const int fd = ::shm_open (name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::fchmod (fd, mode) == 0 && ::ftruncate (fd, (off_t) size) == 0;
    ::close (fd);
    return ok;
}

inline bool resizeObject (const std::string& name, std::size_t size)
{
    const int fd = ::shm_open (name.c_str(), O_RDWR, 0);
    if (fd < 0)
        return false;
    const bool ok = ::ftruncate (fd, (off_t) size) == 0;
    ::close (fd);
    return ok;
}

inline std::size_t objectSize (const std::string& name)
{
    const int fd = ::shm_open (name.c_str(), O_RDONLY, 0);
    if (fd < 0)
        return 0;
    struct stat st
    {};
    ::fstat (fd, &st);
    ::close (fd);
    return (std::size_t) st.st_size;
}

// The object's bytes, mapped independently of the code under test.
class RawView
{
public:
    explicit RawView (const std::string& name, std::size_t bytes = segmentlayout::kSegmentBytes) : size (bytes)
    {
        fd = ::shm_open (name.c_str(), O_RDWR, 0);
        if (fd < 0)
            return;
        void* p = ::mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED)
            base = static_cast<unsigned char*> (p);
    }
    ~RawView()
    {
        if (base != nullptr)
            ::munmap (base, size);
        if (fd >= 0)
            ::close (fd);
    }
    RawView (const RawView&) = delete;
    RawView& operator= (const RawView&) = delete;

    bool ok() const noexcept { return base != nullptr; }
    unsigned char* bytes() const noexcept { return base; }

    std::uint64_t u64 (std::size_t off) const
    {
        if (base == nullptr)
            return 0;
        return __atomic_load_n (reinterpret_cast<std::uint64_t*> (base + off), __ATOMIC_SEQ_CST);
    }
    std::uint32_t u32 (std::size_t off) const
    {
        if (base == nullptr)
            return 0;
        return __atomic_load_n (reinterpret_cast<std::uint32_t*> (base + off), __ATOMIC_SEQ_CST);
    }
    double dbl (std::size_t off) const
    {
        const auto bits = u64 (off);
        double d;
        std::memcpy (&d, &bits, sizeof d);
        return d;
    }
    void setU64 (std::size_t off, std::uint64_t v)
    {
        if (base == nullptr)
            return;
        __atomic_store_n (reinterpret_cast<std::uint64_t*> (base + off), v, __ATOMIC_SEQ_CST);
    }
    void setU32 (std::size_t off, std::uint32_t v)
    {
        if (base == nullptr)
            return;
        __atomic_store_n (reinterpret_cast<std::uint32_t*> (base + off), v, __ATOMIC_SEQ_CST);
    }
    void setDbl (std::size_t off, double d)
    {
        std::uint64_t bits;
        std::memcpy (&bits, &d, sizeof bits);
        setU64 (off, bits);
    }

    static std::size_t slot (int i, std::size_t field)
    {
        return segmentlayout::kHeaderBytes + (std::size_t) i * segmentlayout::kSlotBytes + field;
    }

private:
    int fd = -1;
    unsigned char* base = nullptr;
    std::size_t size;
};
// Another process of the user that resizes the object over and over, between two sizes, until
// it is stopped (or a minute has passed), and leaves it at `finalSize`. With `maxHoldMicros` above
// 0 it keeps each size for a varying while (0 to that many microseconds), so that the other side
// sometimes finds the object whole long enough to open and join it; with 0 it resizes as fast as it
// can. The child is forked and makes nothing but system calls.
class Resizer
{
public:
    Resizer (const std::string& name, std::size_t sizeA, std::size_t sizeB, std::size_t finalSize,
             unsigned maxHoldMicros = 0)
    {
        void* p = ::mmap (nullptr, sizeof (Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        shared = new (p) Shared;
        const int fd = ::shm_open (name.c_str(), O_RDWR, 0);
        if (fd < 0)
            return;
        pid = ::fork();
        if (pid == 0)
        {
            timespec start {}, now {};
            ::clock_gettime (CLOCK_MONOTONIC, &start);
            for (unsigned long i = 0; shared->stop.load() == 0; ++i)
            {
                if (::ftruncate (fd, (off_t) (i % 2 == 0 ? sizeA : sizeB)) != 0)
                    break;
                shared->resizes.store (i + 1);
                if (maxHoldMicros > 0)
                {
                    const auto hold = (unsigned) ((i * 2654435761ul) >> 8) % (maxHoldMicros + 1);
                    const timespec pause { 0, (long) hold * 1000 };
                    ::nanosleep (&pause, nullptr);
                }
                ::clock_gettime (CLOCK_MONOTONIC, &now);
                if (now.tv_sec - start.tv_sec > 60)
                    break;
            }
            const int ok = ::ftruncate (fd, (off_t) finalSize);
            ::_exit (ok == 0 ? 0 : 1);
        }
        ::close (fd);
    }

    ~Resizer()
    {
        stop();
        if (shared != nullptr)
            ::munmap (shared, sizeof (Shared));
    }

    Resizer (const Resizer&) = delete;
    Resizer& operator= (const Resizer&) = delete;

    bool started() const noexcept { return pid > 0; }
    unsigned long resizes() const noexcept { return shared != nullptr ? shared->resizes.load() : 0; }

    // Waits (up to `seconds`) until the child has resized the object at least n times.
    bool waitForResizes (unsigned long n, int seconds = 20) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (seconds);
        while (resizes() < n)
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return true;
    }

    // Stops the child; true when it ended normally, having left the object at its final size.
    bool stop()
    {
        if (pid <= 0)
            return exitedNormally;
        shared->stop.store (1);
        int status = 0;
        ::waitpid (pid, &status, 0);
        pid = -1;
        exitedNormally = WIFEXITED (status) && WEXITSTATUS (status) == 0;
        return exitedNormally;
    }

private:
    struct Shared
    {
        std::atomic<int> stop { 0 };
        std::atomic<unsigned long> resizes { 0 };
    };
    static_assert (std::atomic<unsigned long>::is_always_lock_free, "shared between processes");

    Shared* shared = nullptr;
    pid_t pid = -1;
    bool exitedNormally = false;
};
} // namespace zantor::console::test
