// SPDX-License-Identifier: GPL-3.0-or-later
// The latency a host reads from the loaded bundle is the delay it measures, processed and
// bypassed, at every oversampling factor; a change while playing reaches the host. The memory the
// bundle takes does not grow with the block size the host announces.

#include <gtest/gtest.h>

#include "BuildPaths.h"
#include "HostSession.h"
#include "support/Measuring.h"
#include "support/TempHome.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zantor::host
{
namespace
{
constexpr int kBlock = 512;

// Loads the built bundle; a bundle that is missing or does not load fails the test.
void load (HostSession& session, double rate, bool doublePrecision = false)
{
    juce::String error;
    ASSERT_TRUE (session.load (HostSession::defaultBundle(), rate, kBlock, 2, doublePrecision, error)) << error;
}

void setNormalised (HostSession& session, const char* id, float value)
{
    auto* p = session.findParameter (id);
    ASSERT_NE (p, nullptr) << id;
    p->setValueNotifyingHost (value);
}

// Sets a parameter and prepares again, as a host does after a change of settings. The hosted
// processor receives parameter changes with the audio, so a few blocks run first.
void setAndPrepare (HostSession& session, const char* id, float normalised)
{
    setNormalised (session, id, normalised);
    const auto runSilence = [&session]
    {
        // The blocks must be in the precision the instance was set up for.
        if (session.plugin().isUsingDoublePrecision())
        {
            juce::AudioBuffer<double> silence (2, kBlock * 2);
            silence.clear();
            session.process (silence);
        }
        else
        {
            juce::AudioBuffer<float> silence (2, kBlock * 2);
            silence.clear();
            session.process (silence);
        }
    };
    runSilence();
    runSilence();
    session.plugin().releaseResources();
    session.plugin().prepareToPlay (session.sampleRate(), session.blockSize());
    // JUCE's host reads the latency before it activates the plug-in, which prepares it; a latency
    // that changed there reaches the host afterwards, as the plug-in reports it.
    EXPECT_TRUE (HostSession::pumpUntil (
        [&session] { return session.plugin().getLatencySamples() == session.pluginLatencySamples(); }))
        << "the host did not hear the plug-in's latency";
}

namespace measure = zantor::test::measure;

int impulsePeakDelay (HostSession& session)
{
    const int s0 = (int) session.sampleRate() / 4;
    const auto out = session.process (measure::impulse<float> (2, s0 + 4096, s0));
    return measure::peakIndex (out, 0) - s0;
}

// Delay of a 1 kHz sine (in samples, fractional), fitted over the second half second.
double lowFrequencyDelay (HostSession& session)
{
    const double rate = session.sampleRate(), w = 2.0 * juce::MathConstants<double>::pi * 1000.0 / rate;
    const int total = (int) rate;
    const auto out = session.process (measure::sineBuffer<float> (2, total, w, 0.25));
    return measure::toneDelay (out, 0, w, total / 2, total);
}

TEST (AudioPathHost, ReportedLatencyMatchesTheMeasuredDelayAtEveryFactor)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int index = 1; index <= 4; ++index)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, factor " << (1 << index));
            HostSession session;
            load (session, rate);
            if (HasFatalFailure())
                return;

            setAndPrepare (session, "output-oversampling", (float) (index - 1) / 3.0f);
            const int reported = session.plugin().getLatencySamples();
            const int peak = impulsePeakDelay (session);
            const double phase = lowFrequencyDelay (session);

            setAndPrepare (session, "main-enable", 0.0f);
            const int bypassReported = session.plugin().getLatencySamples();
            const int bypassDelay = impulsePeakDelay (session);

            std::printf ("[host latency] %6.0f Hz x%-2d reported %d | processed: impulse peak %d, 1 kHz phase %.3f | "
                         "bypassed %d (reported %d)\n",
                         rate, 1 << index, reported, peak, phase, bypassDelay, bypassReported);
            EXPECT_GT (reported, 0);
            EXPECT_NEAR (phase, (double) reported, 0.5);
            EXPECT_GE (peak, reported);
            EXPECT_LE (peak, reported + 1);
            EXPECT_EQ (bypassReported, reported);
            EXPECT_EQ (bypassDelay, reported);
        }
}

// A factor change while playing: the host learns the new latency through the plug-in's latency
// timer, and it matches what the plug-in then measures.
TEST (AudioPathHost, OversamplingChangeWhilePlayingReachesTheHost)
{
    HostSession session;
    load (session, 48000.0, true);
    if (HasFatalFailure())
        return;
    setAndPrepare (session, "output-oversampling", 0.0f);
    const int before = session.plugin().getLatencySamples();

    juce::AudioBuffer<double> silence (2, kBlock * 8);
    silence.clear();
    session.process (silence, { { "output-oversampling", 1.0f, 0.0 } });
    EXPECT_TRUE (HostSession::pumpUntil ([&] { return session.plugin().getLatencySamples() != before; }))
        << "the host did not hear of the new latency";
    const int after = session.plugin().getLatencySamples();
    EXPECT_NE (after, before);

    // A fresh preparation at the same setting reports the same figure.
    session.plugin().releaseResources();
    session.plugin().prepareToPlay (48000.0, kBlock);
    EXPECT_EQ (session.plugin().getLatencySamples(), after);
}

//==============================================================================
// Memory against the announced block

struct ChildRun
{
    int exitCode = -1;
    long peakKiB = 0;
    double seconds = 0;
    juce::String output;
};

// Runs the headless host on the built bundle in a child process (its output to `log`) and takes
// its peak resident memory from wait4. A child still running after a generous deadline is killed
// and reported as failed.
ChildRun runHeadlessHost (const juce::StringArray& args, const juce::File& log)
{
    ChildRun run;
    std::vector<std::string> strings { ZANTOR_HOST_TOOL };
    for (const auto& a : args)
        strings.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& a : strings)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    const auto logPath = log.getFullPathName().toStdString();
    posix_spawn_file_actions_addopen (&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (spawned != 0)
        return run;

    int status = 0;
    rusage usage {};
    for (;;)
    {
        if (::wait4 (pid, &status, WNOHANG, &usage) == pid)
            break;
        if (std::chrono::steady_clock::now() - start > std::chrono::minutes (5))
        {
            ::kill (pid, SIGKILL);
            ::wait4 (pid, &status, 0, &usage);
            status = -1;
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    run.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    run.peakKiB = usage.ru_maxrss;
    run.exitCode = status != -1 && WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    run.output = log.loadFileAsString();
    return run;
}

// A host that announces a max block of 1 048 576 samples costs what one that announces 4096 costs,
// within a few MB, in both precisions; and sending blocks of that size costs on top only the
// buffers of such a block that the host and JUCE's VST3 wrapper hold themselves. Each run is a
// child process with 22 s of stereo audio at 48 kHz (1 056 000 samples, so one block can hold
// 1 048 576), at 2x to keep it short: the prepared memory is the same at every factor.
TEST (AudioPathHost, PeakMemoryDoesNotGrowWithTheAnnouncedBlock)
{
    const zantor::test::TempHome home;
    const auto folder = zantor::test::uniqueTempFolder ("zantor-max-block");
    ASSERT_TRUE (folder.createDirectory());

    constexpr int kAnnounced = 1 << 20;
    // Announcing the long block still has JUCE's VST3 wrapper allocate its two scratch buffers
    // (32- and 64-bit) for it: 24 MB of address space, of which only the pages of the samples
    // actually sent become resident. What remains is the allocator's run-to-run spread of a few
    // hundred KB. 8 MB is the few MB allowed, against the 2.3 GB the announcement used to cost.
    constexpr long kSlackKiB = 8 * 1024;

    const auto runWith = [&] (const juce::String& name, const juce::StringArray& extra)
    {
        juce::StringArray args { "--seconds", "22",
                                 "--set",     "output-oversampling=0",
                                 "--out",     folder.getChildFile (name + ".wav").getFullPathName() };
        args.addArray (extra);
        args.add ("process");
        const auto run = runHeadlessHost (args, folder.getChildFile (name + ".log"));
        std::printf ("[host memory] %-24s peak %7.1f MB, %5.1f s\n", name.toRawUTF8(), (double) run.peakKiB / 1024.0,
                     run.seconds);
        EXPECT_EQ (run.exitCode, 0) << name << ":\n" << run.output;
        return run;
    };

    for (const bool doublePrecision : { false, true })
    {
        SCOPED_TRACE (doublePrecision ? "64-bit" : "32-bit");
        const juce::String precision = doublePrecision ? "-64" : "-32";
        juce::StringArray common;
        if (doublePrecision)
            common.add ("--double");

        auto announce4096 = common, announceLong = common, sendLong = common;
        announce4096.addArray ({ "--block", "4096" });
        announceLong.addArray ({ "--block", "4096", "--max-block", juce::String (kAnnounced) });
        sendLong.addArray ({ "--block", juce::String (kAnnounced) });

        const auto baseline = runWith ("announced-4096" + precision, announce4096);
        const auto announced = runWith ("announced-1048576" + precision, announceLong);
        const auto sent = runWith ("blocks-of-1048576" + precision, sendLong);

        EXPECT_LE (announced.peakKiB, baseline.peakKiB + kSlackKiB);

        // A block of that size is held by the host (its buffer) and by JUCE's wrapper (which copies
        // the host's channels into its own scratch buffer before the processor runs): two stereo
        // buffers of the block, in the precision used.
        const long sampleBytes = doublePrecision ? 8 : 4;
        const long blockBuffersKiB = 2 * 2 * (long) kAnnounced * sampleBytes / 1024;
        EXPECT_LE (sent.peakKiB, baseline.peakKiB + blockBuffersKiB + kSlackKiB);
    }
    folder.deleteRecursively();
}
} // namespace
} // namespace zantor::host
