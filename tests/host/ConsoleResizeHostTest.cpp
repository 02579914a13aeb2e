// SPDX-License-Identifier: GPL-3.0-or-later
// Another process of the user resizes the console segment in a loop while a hosted instance plays
// in real time with its console timer ticking: between one page and the full size (as fast as it
// can, and holding each size up to a millisecond, so that the instance sometimes joins and ticks
// before it meets a change), between nothing and the full size, and between the full size and
// twice that. The host is the headless host in a child process,
// loading the built bundle through JUCE's VST3 hosting, so that a crash fails the case instead of
// ending the test runner. The host must end normally and every sample it rendered must be finite;
// the run's time and peak memory are printed.
#include <gtest/gtest.h>

#include "BuildPaths.h"
#include "HostSession.h"
#include "unit/console/ConsoleTestSupport.h"
#include "support/TempHome.h"

#include <chrono>
#include <cmath>
#include <thread>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace zantor::console::test;
using zantor::console::segmentlayout::kSegmentBytes;

constexpr auto kHangGuard = std::chrono::minutes (2);
constexpr int kTakenSlots = 70; // other instances' slots, up to byte 9216
constexpr int kRenderSeconds = 6;

struct ResizePattern
{
    const char* name;
    std::size_t sizeA, sizeB;
    unsigned maxHoldMicros = 0; // 0: as fast as it can
};

void PrintTo (const ResizePattern& p, std::ostream* out) { *out << p.name; }

// The headless host rendering in real time, as a child process.
class HostProcess
{
public:
    explicit HostProcess (const juce::File& output, const juce::File& log)
    {
        // Everything the child needs is made before the fork: the test process has threads, and
        // the child may only make async-signal-safe calls before exec.
        std::vector<std::string> args { ZANTOR_HOST_TOOL,
                                        "--plugin",
                                        zantor::host::HostSession::defaultBundle().getFullPathName().toStdString(),
                                        "--seconds",
                                        std::to_string (kRenderSeconds),
                                        "--block",
                                        "256",
                                        "--realtime",
                                        "--out",
                                        output.getFullPathName().toStdString(),
                                        "process" };
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        const auto logPath = log.getFullPathName().toStdString();

        start = std::chrono::steady_clock::now();
        pid = ::fork();
        if (pid == 0)
        {
            ::setpgid (0, 0);
            const int fd = ::open (logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2 (fd, 1);
            ::dup2 (fd, 2);
            ::execv (argv[0], argv.data());
            ::_exit (127);
        }
    }

    ~HostProcess()
    {
        if (pid > 0 && ! ended)
        {
            ::kill (-pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    HostProcess (const HostProcess&) = delete;
    HostProcess& operator= (const HostProcess&) = delete;

    pid_t processId() const noexcept { return pid; }

    // True once the child has ended (collecting its status and resource use).
    bool hasEnded()
    {
        if (! ended && pid > 0 && ::wait4 (pid, &status, WNOHANG, &usage) == pid)
            finish();
        return ended;
    }

    // Waits for the child to end, for at most the hang guard; a child still running then is killed.
    void waitForEnd()
    {
        while (! hasEnded())
        {
            if (std::chrono::steady_clock::now() - start > kHangGuard)
            {
                hung = true;
                ::kill (-pid, SIGKILL);
                ::wait4 (pid, &status, 0, &usage);
                finish();
                return;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }

    bool endedNormally() const noexcept { return ended && ! hung && WIFEXITED (status) && WEXITSTATUS (status) == 0; }
    int signal() const noexcept { return ended && WIFSIGNALED (status) ? WTERMSIG (status) : 0; }
    double seconds() const noexcept { return elapsed; }
    long peakKiB() const noexcept { return usage.ru_maxrss; }

private:
    void finish()
    {
        ended = true;
        elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    pid_t pid = -1;
    std::chrono::steady_clock::time_point start;
    bool ended = false, hung = false;
    int status = 0;
    rusage usage {};
    double elapsed = 0;
};

} // namespace

class ConsoleResizedWhileRendering : public ::testing::TestWithParam<ResizePattern>
{};

TEST_P (ConsoleResizedWhileRendering, HostKeepsRunningAndEverySampleIsFinite)
{
    const auto& pattern = GetParam();
    zantor::test::TempHome home;
    TestSegmentName name ("hostresize");
    zantor::test::ScopedEnv segment ("ZANTOR_CONSOLE_SEGMENT_NAME", name.str().c_str());
    zantor::test::ScopedEnv noForce ("ZANTOR_CONSOLE_FORCE", nullptr);

    // Other instances of the session hold the first slots (until a cut wipes the pages beyond the
    // first); each tick's reclaim pass and scan read them.
    {
        zantor::console::ConsoleSegment filler;
        filler.openOrCreate (name.str());
        ASSERT_EQ (filler.getState(), zantor::console::ConsoleSegment::stateReady);
        const auto now = zantor::console::monotonicNowNs();
        for (int i = 0; i < kTakenSlots; ++i)
            ASSERT_EQ (filler.claimSlot ({ 7, (std::uint64_t) i + 1, 1, 2, 0 }, now), i);
    }

    // The resizing runs from before the host starts until it has ended: the instances that the
    // host makes (the bundle's scan makes and drops one first) open the segment, join it and tick
    // while it changes under them.
    Resizer resizer (name.str(), pattern.sizeA, pattern.sizeB, pattern.sizeA, pattern.maxHoldMicros);
    ASSERT_TRUE (resizer.started());
    ASSERT_TRUE (resizer.waitForResizes (100));

    const auto output = home.home().getChildFile ("out.wav");
    HostProcess host (output, home.home().getChildFile ("host.log"));
    ASSERT_GT (host.processId(), 0);
    host.waitForEnd();
    EXPECT_TRUE (resizer.stop());

    std::cout << "[ resize   ] " << pattern.name << ": host ran " << juce::String (host.seconds(), 2) << " s, peak "
              << juce::String ((double) host.peakKiB() / 1024.0, 1) << " MB, " << resizer.resizes()
              << " resizes meanwhile" << std::endl;
    ASSERT_TRUE (host.endedNormally()) << "signal " << host.signal() << "\n"
                                       << home.home().getChildFile ("host.log").loadFileAsString();

    juce::AudioBuffer<float> rendered;
    double rate = 0;
    ASSERT_TRUE (zantor::host::readWav (output, rendered, rate));
    ASSERT_EQ (rendered.getNumSamples(), kRenderSeconds * 48000);
    bool finite = true;
    for (int c = 0; c < rendered.getNumChannels(); ++c)
        for (int i = 0; i < rendered.getNumSamples(); ++i)
            finite = finite && std::isfinite (rendered.getSample (c, i));
    EXPECT_TRUE (finite);
    EXPECT_GT (rendered.getMagnitude (rendered.getNumSamples() - 48000, 48000), 0.05f) << "the instance went silent";
}

INSTANTIATE_TEST_SUITE_P (Patterns, ConsoleResizedWhileRendering,
                          ::testing::Values (ResizePattern { "PageAndFull", 4096, kSegmentBytes },
                                             ResizePattern { "PageAndFullHeldUpToAMillisecond", 4096, kSegmentBytes,
                                                             1000 },
                                             ResizePattern { "EmptyAndFull", 0, kSegmentBytes },
                                             ResizePattern { "FullAndTwiceFull", kSegmentBytes, 2 * kSegmentBytes }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
