// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BuildPaths.h"

#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef ZANTOR_CONSOLE_PEER
# error "ZANTOR_CONSOLE_PEER must name the peer executable"
#endif

namespace zantor::console::test
{
// Holds one reply line from the peer. A failed read leaves the defaults: state and slot −1, valid
// false.
struct PeerStatus
{
    int state = -1;
    int slot = -1;
    unsigned members = 0;
    unsigned contributors = 0;
    double load = 0, bleedB = 0, bleedC = 0, ground = 0;
    int created = 0;
    std::uint64_t uuidA = 0, uuidB = 0;
    long pid = 0;
    std::uint64_t origin = 0;
    // Set only when all 13 fields parsed.
    bool valid = false;
};

// One console client in a child process (tests/unit/console/peer), driven over a pipe.
class PeerProcess
{
public:
    PeerProcess()
    {
        // With SIGPIPE ignored, writing to a dead child fails with an error instead of ending the
        // test process. If pipe creation fails, pid stays −1 and started() is false.
        std::signal (SIGPIPE, SIG_IGN);
        int toChild[2], fromChild[2];
        if (::pipe (toChild) != 0 || ::pipe (fromChild) != 0)
            return;
        // In the child, the pipe ends become stdin and stdout and the originals are closed before
        // the exec. 127 is the exit code when the exec fails.
        pid = ::fork();
        if (pid == 0)
        {
            ::dup2 (toChild[0], 0);
            ::dup2 (fromChild[1], 1);
            ::close (toChild[0]);
            ::close (toChild[1]);
            ::close (fromChild[0]);
            ::close (fromChild[1]);
            ::execl (ZANTOR_CONSOLE_PEER, ZANTOR_CONSOLE_PEER, (char*) nullptr);
            ::_exit (127);
        }
        ::close (toChild[0]);
        ::close (fromChild[1]);
        // The parent closed the child's ends, so once the child exits, input reads end of file
        // instead of blocking.
        output = toChild[1];
        input = ::fdopen (fromChild[0], "r");
    }

    // A peer that was killHard'ed is already reaped, so it is neither sent "quit" nor waited for.
    // Closing output also gives the child end of file.
    ~PeerProcess()
    {
        if (pid > 0 && alive)
            post ("quit");
        if (output >= 0)
            ::close (output);
        if (input != nullptr)
            std::fclose (input);
        if (pid > 0 && alive)
            ::waitpid (pid, nullptr, 0);
    }

    PeerProcess (const PeerProcess&) = delete;
    PeerProcess& operator= (const PeerProcess&) = delete;

    bool started() const noexcept { return pid > 0 && input != nullptr; }
    pid_t processId() const noexcept { return pid; }

    // Sends a command without waiting for its answer (to let several peers race).
    void post (const std::string& line)
    {
        const std::string l = line + "\n";
        if (::write (output, l.data(), l.size()) < 0)
            return; // the peer is gone; its reply() will say so
    }

    // Reads one line of at most 1023 characters.
    PeerStatus reply()
    {
        PeerStatus s;
        char line[1024];
        if (input == nullptr || std::fgets (line, sizeof line, input) == nullptr)
            return s;
        const int n =
            std::sscanf (line,
                         "state=%d slot=%d members=%u contributors=%u load=%lf bleedB=%lf bleedC=%lf ground=%lf "
                         "created=%d uuidA=%" SCNx64 " uuidB=%" SCNx64 " pid=%ld origin=%" SCNu64,
                         &s.state, &s.slot, &s.members, &s.contributors, &s.load, &s.bleedB, &s.bleedC, &s.ground,
                         &s.created, &s.uuidA, &s.uuidB, &s.pid, &s.origin);
        // The uuids are read as hex and origin as decimal. A short or foreign line yields fewer
        // than 13 conversions.
        s.valid = n == 13;
        return s;
    }

    PeerStatus send (const std::string& line)
    {
        post (line);
        return reply();
    }

    PeerStatus tickAt (std::uint64_t now)
    {
        // The reply to "now" is read and discarded.
        send ("now " + std::to_string (now));
        return send ("tick");
    }

    PeerStatus configure (const std::string& name, std::uint64_t a, std::uint64_t b, bool enabled = true)
    {
        return send (configureLine (name, a, b, enabled));
    }

    static std::string configureLine (const std::string& name, std::uint64_t a, std::uint64_t b, bool enabled = true)
    {
        char line[256];
        // a and b are hex without a prefix, followed by a fixed 2 and the enabled flag as 1 or 0.
        // snprintf truncates lines past 255 characters.
        std::snprintf (line, sizeof line, "config %s %" PRIx64 " %" PRIx64 " 2 %d", name.c_str(), a, b,
                       enabled ? 1 : 0);
        return line;
    }

    static std::string uuidLine (std::uint64_t a, std::uint64_t b)
    {
        char line[128];
        std::snprintf (line, sizeof line, "uuid %" PRIx64 " %" PRIx64, a, b);
        return line;
    }

    // Dies without releasing anything, as a crashing host would.
    void killHard()
    {
        // waitpid reaps the child. Clearing alive keeps the destructor from posting "quit" or
        // waiting again.
        if (pid > 0 && alive)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
            alive = false;
        }
    }

private:
    pid_t pid = -1;
    int output = -1;
    FILE* input = nullptr;
    bool alive = true;
};
} // namespace zantor::console::test
