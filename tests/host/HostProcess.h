// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BuildPaths.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The headless host run as a child process on a given X display, so that a crash or a hang of
// the host fails the test case instead of ending the test runner. The child gets the test's own
// environment (its HOME included) with DISPLAY replaced.
namespace zantor::test
{
struct HostRun
{
    bool started = false, hung = false;
    int exitCode = -1, signal = 0;
    double seconds = 0;
    long peakKiB = 0; // the child's peak resident memory
    juce::String output;
};

// Runs the host tool with the given arguments; a run still going after hangGuard is killed and
// counts as hung. Its standard output and error go to `log`. A non-zero `addressSpace` limits the
// child's address space to that many bytes.
inline HostRun runHost (const juce::String& display, const juce::StringArray& args, const juce::File& log,
                        std::chrono::seconds hangGuard = std::chrono::minutes (2), rlim_t addressSpace = 0)
{
    HostRun run;
    // Everything the child needs is made before the fork: the test process has threads, and the
    // child may only make async-signal-safe calls before exec.
    std::vector<std::string> argStrings { ZANTOR_HOST_TOOL };
    for (const auto& a : args)
        argStrings.push_back (a.toStdString());
    std::vector<std::string> envStrings { "DISPLAY=" + display.toStdString() };
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp (*e, "DISPLAY=", 8) != 0)
            envStrings.emplace_back (*e);
    std::vector<char*> argv, envp;
    for (auto& a : argStrings)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    for (auto& e : envStrings)
        envp.push_back (e.data());
    envp.push_back (nullptr);
    const auto logPath = log.getFullPathName().toStdString();

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0)
        return run;
    if (pid == 0)
    {
        ::setpgid (0, 0);
        const int fd = ::open (logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2 (fd, 1);
        ::dup2 (fd, 2);
        if (addressSpace != 0)
        {
            const rlimit limit { addressSpace, addressSpace };
            if (::setrlimit (RLIMIT_AS, &limit) != 0)
                ::_exit (126);
        }
        ::execve (argv[0], argv.data(), envp.data());
        ::_exit (127);
    }
    run.started = true;

    int status = 0;
    rusage usage {};
    for (;;)
    {
        const auto done = ::wait4 (pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() - start > hangGuard)
        {
            run.hung = true;
            ::kill (-pid, SIGKILL);
            ::wait4 (pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    run.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    run.peakKiB = usage.ru_maxrss;
    if (WIFEXITED (status))
        run.exitCode = WEXITSTATUS (status);
    if (WIFSIGNALED (status))
        run.signal = WTERMSIG (status);
    run.output = log.loadFileAsString();
    return run;
}
} // namespace zantor::test
