// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zantor::test
{
// An X server (Xvfb) of the caller's own, on a display number the server picks itself and reports
// once it accepts connections, so parallel test processes never race for one. It ends with the
// object. `display` is empty when no server could be started.
class PrivateXServer
{
public:
    explicit PrivateXServer (const char* screen = "1280x1024x24")
    {
        int ready[2];
        if (::pipe2 (ready, O_CLOEXEC) != 0)
            return;
        const std::string fd = std::to_string (ready[1]);
        pid = ::fork();
        if (pid == 0)
        {
            // Only the writing end crosses into the server.
            ::fcntl (ready[1], F_SETFD, 0);
            ::execl ("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                     "-noreset", (char*) nullptr);
            ::_exit (127);
        }
        ::close (ready[1]);
        if (pid > 0)
        {
            // The server writes its display number and a line feed when it is ready; end of file
            // means it did not start.
            std::string number;
            char c = 0;
            while (::read (ready[0], &c, 1) == 1 && c != '\n')
                number += c;
            if (! number.empty())
                display = ":" + number;
        }
        ::close (ready[0]);
    }

    ~PrivateXServer()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
        }
    }

    PrivateXServer (const PrivateXServer&) = delete;
    PrivateXServer& operator= (const PrivateXServer&) = delete;

    std::string display;

private:
    pid_t pid = -1;
};
} // namespace zantor::test
