// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/MappingFaultGuard.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zantor::console
{
namespace
{
// One registered mapping. `begin` is published last (release) and cleared first, so that the
// handler, which reads `begin` with acquire, never sees a half-written entry.
struct Range
{
    std::atomic<int> taken { 0 };
    std::atomic<std::uintptr_t> begin { 0 };
    std::atomic<std::uintptr_t> end { 0 };
    std::atomic<int> faulted { 0 };
};

static_assert (std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
               "the signal handler reads the table without a lock");

Range ranges[MappingFaultGuard::kMaxRanges];
std::atomic<std::uintptr_t> pageBytes { 0 };
std::atomic<unsigned long> answered { 0 };

// The SIGBUS action that was in place when the first Scope opened. Two copies: an installation
// writes the one the handler is not reading, then switches the index.
struct sigaction previousActions[2];
std::atomic<int> previousIndex { 0 };

std::mutex scopeLock; // installation and restoration only, never the handler
int openScopes = 0;

void resetToDefault() noexcept
{
    struct sigaction dfl
    {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset (&dfl.sa_mask);
    ::sigaction (SIGBUS, &dfl, nullptr);
}

// Maps a private page of zeros over the faulting page when the address lies in a registered range.
bool answerFaultInRange (std::uintptr_t address) noexcept
{
    const auto page = pageBytes.load (std::memory_order_relaxed);
    if (page == 0)
        return false;
    for (auto& r : ranges)
    {
        const auto b = r.begin.load (std::memory_order_acquire);
        if (b == 0 || address < b || address >= r.end.load (std::memory_order_relaxed))
            continue;
        const auto pageStart = address & ~(page - 1);
        // The raw system call: a sanitizer's interceptor of mmap is not safe in a signal handler.
        const long mapped = ::syscall (SYS_mmap, pageStart, page, PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (mapped != (long) pageStart)
            return false; // the access cannot be made to complete: it stays a fault
        r.faulted.store (1, std::memory_order_release);
        answered.fetch_add (1, std::memory_order_relaxed);
        return true;
    }
    return false;
}

// Hands a SIGBUS that is not ours to the action that was in place before the Scope opened.
void passOn (int signo, siginfo_t* info, void* context) noexcept
{
    const struct sigaction& previous = previousActions[previousIndex.load (std::memory_order_acquire)];
    const bool sent = info == nullptr || info->si_code <= 0; // by kill or raise, not by a fault

    if (previous.sa_handler == SIG_IGN)
    {
        if (! sent)
            resetToDefault(); // the kernel never lets a fault be ignored: the repeated access ends the process
        return;
    }
    if (previous.sa_handler == SIG_DFL)
    {
        resetToDefault();
        // A fault repeats when the handler returns; a sent signal is sent again, and stays
        // pending until this handler returns.
        if (sent)
            ::raise (signo);
        return;
    }
    if ((previous.sa_flags & SA_RESETHAND) != 0)
        resetToDefault();
    if ((previous.sa_flags & SA_SIGINFO) != 0)
        previous.sa_sigaction (signo, info, context);
    else
        previous.sa_handler (signo);
}

void onBusError (int signo, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    const bool fault = info != nullptr && info->si_code > 0;
    if (! (fault && answerFaultInRange (reinterpret_cast<std::uintptr_t> (info->si_addr))))
        passOn (signo, info, context);
    errno = savedErrno;
}

bool isThisHandler (const struct sigaction& action) noexcept
{
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == &onBusError;
}

void install()
{
    struct sigaction current
    {};
    if (::sigaction (SIGBUS, nullptr, &current) != 0)
        return;
    if (! isThisHandler (current)) // never chain to ourselves
    {
        const int next = 1 - previousIndex.load (std::memory_order_relaxed);
        previousActions[next] = current;
        previousIndex.store (next, std::memory_order_release);
    }
    struct sigaction ours
    {};
    ours.sa_sigaction = &onBusError;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset (&ours.sa_mask);
    ::sigaction (SIGBUS, &ours, nullptr);
}

void restore()
{
    struct sigaction current
    {};
    if (::sigaction (SIGBUS, nullptr, &current) == 0 && isThisHandler (current))
        ::sigaction (SIGBUS, &previousActions[previousIndex.load (std::memory_order_relaxed)], nullptr);
}

// When the library is unloaded (or the process ends), a handler of ours that is still in place
// (left there when another copy of this code, in another library, restored over it) is taken out.
struct RestoreOnUnload
{
    ~RestoreOnUnload() { restore(); }
} restoreOnUnload;
} // namespace

int MappingFaultGuard::registerRange (const void* base, std::size_t bytes) noexcept
{
    if (base == nullptr || bytes == 0)
        return -1;
    if (pageBytes.load (std::memory_order_relaxed) == 0)
    {
        const long page = ::sysconf (_SC_PAGESIZE);
        pageBytes.store (page > 0 ? (std::uintptr_t) page : 4096u, std::memory_order_relaxed);
    }
    const auto page = pageBytes.load (std::memory_order_relaxed);
    const auto b = reinterpret_cast<std::uintptr_t> (base);
    const auto e = b + (((std::uintptr_t) bytes + page - 1) & ~(page - 1));

    for (int i = 0; i < kMaxRanges; ++i)
    {
        int expected = 0;
        if (! ranges[i].taken.compare_exchange_strong (expected, 1, std::memory_order_acq_rel))
            continue;
        ranges[i].faulted.store (0, std::memory_order_relaxed);
        ranges[i].end.store (e, std::memory_order_relaxed);
        ranges[i].begin.store (b, std::memory_order_release);
        return i;
    }
    return -1;
}

void MappingFaultGuard::unregisterRange (int token) noexcept
{
    if (token < 0 || token >= kMaxRanges)
        return;
    ranges[token].begin.store (0, std::memory_order_release);
    ranges[token].end.store (0, std::memory_order_relaxed);
    ranges[token].taken.store (0, std::memory_order_release);
}

bool MappingFaultGuard::hasFaulted (int token) noexcept
{
    return token >= 0 && token < kMaxRanges && ranges[token].faulted.load (std::memory_order_acquire) != 0;
}

unsigned long MappingFaultGuard::faultsAnswered() noexcept { return answered.load (std::memory_order_relaxed); }

MappingFaultGuard::Scope::Scope()
{
    const std::lock_guard<std::mutex> lock (scopeLock);
    if (openScopes++ == 0)
        install();
}

MappingFaultGuard::Scope::~Scope()
{
    const std::lock_guard<std::mutex> lock (scopeLock);
    if (--openScopes == 0)
        restore();
}
} // namespace zantor::console
