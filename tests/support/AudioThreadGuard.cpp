// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/AudioThreadGuard.h"

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

namespace
{
// These flags and counters are thread_local, so a guard counts only on the thread that made it;
// allocations and locks on other threads pass through uncounted.
thread_local bool watched = false;
thread_local std::uint64_t allocations = 0;
thread_local std::uint64_t locks = 0;

inline void noteAllocation() noexcept
{
    if (watched)
        ++allocations;
}
} // namespace

namespace zantor::test
{
// Resets both counters before turning watching on, so each guard starts from zero on this thread.
AudioThreadGuard::AudioThreadGuard()
{
    allocations = 0;
    locks = 0;
    watched = true;
}

// Watching also ends here when stop() was never called, so counting never outlives the guard's
// scope.
AudioThreadGuard::~AudioThreadGuard() { watched = false; }

// Watching is switched off before the totals are read, so the result covers only calls made on
// this thread between construction and here.
AudioThreadCounts AudioThreadGuard::stop()
{
    watched = false;
    running = false;
    return { allocations, locks };
}
} // namespace zantor::test

// malloc and friends: glibc exposes the real implementations as __libc_*.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);

#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
    // Built only without ASan or TSan, which supply their own malloc; each replacement counts,
    // then forwards to glibc's implementation.
    void* malloc (size_t n)
    {
        noteAllocation();
        return __libc_malloc (n);
    }

    void* calloc (size_t n, size_t s)
    {
        noteAllocation();
        return __libc_calloc (n, s);
    }

    void* realloc (void* p, size_t n)
    {
        noteAllocation();
        return __libc_realloc (p, n);
    }

    // Failure is reported through the return value, 12 (ENOMEM), as posix_memalign's contract
    // requires, and out is left untouched.
    int posix_memalign (void** out, size_t alignment, size_t n)
    {
        noteAllocation();
        void* p = __libc_memalign (alignment, n);
        if (p == nullptr)
            return 12; // ENOMEM
        *out = p;
        return 0;
    }

    void* aligned_alloc (size_t alignment, size_t n)
    {
        noteAllocation();
        return __libc_memalign (alignment, n);
    }
#endif

    int pthread_mutex_lock (pthread_mutex_t* m)
    {
        using Fn = int (*) (pthread_mutex_t*);
        // Looked up once, on the first lock, as the next definition after this one in symbol
        // lookup order.
        static Fn real = reinterpret_cast<Fn> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
        if (watched)
            ++locks;
        return real (m);
    }
}

// operator new counts even under the sanitizers (which keep their own malloc).
void* operator new (std::size_t n)
{
    noteAllocation();
    // A zero-byte request asks for one byte, so a distinct non-null pointer comes back.
    if (void* p = std::malloc (n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t n) { return operator new (n); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc (n == 0 ? 1 : n);
}
void* operator new[] (std::size_t n, const std::nothrow_t& t) noexcept { return operator new (n, t); }

void* operator new (std::size_t n, std::align_val_t a)
{
    noteAllocation();
    void* p = nullptr;
    // Raised to at least sizeof(void*) because posix_memalign needs that; an alignment of 4
    // becomes 8 on a 64-bit build.
    const auto align = std::max<std::size_t> ((std::size_t) a, sizeof (void*));
    if (::posix_memalign (&p, align, n == 0 ? 1 : n) != 0)
        throw std::bad_alloc();
    return p;
}
void* operator new[] (std::size_t n, std::align_val_t a) { return operator new (n, a); }

// Every new above gets its memory from malloc or posix_memalign, so every delete form hands it to
// free; frees are not counted.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
