// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>

namespace zantor::console
{
// Keeps a shared mapping that another process can cut short from killing this process.
//
// Any process of the user can shrink the console segment's object (ftruncate) at any moment. Every
// page of a mapping that then lies beyond the object's end raises SIGBUS at its next read or write,
// and SIGBUS kills the host. A size check before each access narrows that window but cannot close
// it: the object can shrink between the check and the access.
//
// How: each mapping is registered here, and the code that touches it runs inside a Scope. While a
// Scope is open, the process's SIGBUS handler is this one. A fault at an address inside a
// registered mapping is answered by mapping a private page of zeros over the faulting page and
// marking that mapping faulted; the access is then repeated and completes (a read sees zeros, a
// write lands in memory no one else sees). The code that touched the mapping checks the mark
// afterwards and treats the segment as gone; unmapping the whole range later takes the private
// pages with it. Every other SIGBUS goes on to the handler that was installed when the first
// Scope opened, as if this one were not there: a handler of the host or a sanitizer is called with
// the same arguments; where the action was the default one (or "ignore", which the kernel does not
// honour for a fault), the default action is put back, so that the fault repeats and ends the
// process as it would have.
//
// Why private zero pages rather than a jump out of the handler (sigsetjmp/siglongjmp): a jump skips
// the destructors and unlocks of whatever the interrupted code holds (the client's mutex, strings),
// so every guarded path would have to be written for it. Here the guarded code runs to its end on
// zeros, and only its result is thrown away.
//
// Why scoped: outside a Scope nothing of this code is installed, so a host that unloads the
// plug-in is never left with a handler in unloaded code, and the host's own handling of SIGBUS is
// untouched the rest of the time. Scopes nest and may be open on several threads at once: the first
// to open installs the handler, the last to close puts the previous one back (only when the handler
// is still this one; one that someone installed in between is left in place). Should a handler of
// this code still be in place when its library is unloaded (another copy of this code, in another
// library, can put it back when its own scopes close), the unloading takes it out.
//
// The handler makes only async-signal-safe calls (raw system calls, sigaction, raise) and reads a
// fixed table of atomics; it takes no lock and touches no thread-local storage.
class MappingFaultGuard
{
public:
    // The most mappings registered at once in one process: one per console segment that is open
    // (each instance of the plug-in opens its own). Chosen well above the 256 slots of a segment,
    // which bound the instances that can join at once. A segment that finds the table full is not
    // mapped, and its instance plays as if alone on the console.
    static constexpr int kMaxRanges = 1024;

    // Registers [base, base + bytes) (rounded up to whole pages); returns its token, or -1 when
    // the table is full.
    static int registerRange (const void* base, std::size_t bytes) noexcept;

    // Forgets a range; call it before the range is unmapped. A token of -1 is ignored.
    static void unregisterRange (int token) noexcept;

    // True once an access inside the range has faulted since it was registered.
    static bool hasFaulted (int token) noexcept;

    // How many faults inside registered ranges this process has answered (for tests and reports).
    static unsigned long faultsAnswered() noexcept;

    class Scope
    {
    public:
        Scope();
        ~Scope();
        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;
    };
};
} // namespace zantor::console
