// SPDX-License-Identifier: GPL-3.0-or-later
// Rendering a saved session: a DAW that opens a project restores each plug-in's state before it
// prepares it, so two renders of one saved session, in two processes, give the same samples.
// Restoring into an instance that is already prepared and playing still works: the host reads
// the restored values and the instance plays on at the level of a fresh render.
#include <gtest/gtest.h>

#include "HostSession.h"
#include "unit/console/ConsoleTestSupport.h"
#include "support/Measuring.h"
#include "support/TempHome.h"

#include <random>
#include "BuildPaths.h"

namespace
{
using zantor::host::HostSession;

juce::AudioBuffer<float> programme (double rate, double seconds)
{
    auto signal = zantor::host::makeSine (rate, 2, seconds, 180.0, -10.0);
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> noise (-0.03f, 0.03f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            signal.addSample (c, i, noise (rng));
    return signal;
}

juce::MemoryBlock savedSession (double rate, int block)
{
    HostSession author;
    juce::String error;
    if (! author.load (HostSession::defaultBundle(), rate, block, 2, false, error))
    {
        ADD_FAILURE() << error;
        return {};
    }
    const std::pair<const char*, float> settings[] = {
        { "input-gain", 0.65f },
        { "input-circuit-selector", 1.0f },
        { "inputtransformer-drive", 0.8f },
        { "width-width", 0.7f },
        { "output-age", 1.0f },
        { "input-truerail", 0.5f },
    };
    for (const auto& [id, value] : settings)
        if (auto* p = author.findParameter (id))
            p->setValueNotifyingHost (value);
    author.process (programme (rate, 0.5)); // the saved instance has played for a while
    return author.saveState();
}

using zantor::test::measure::rms;
} // namespace

TEST (SessionRender, TwoProcessesRenderingOneSavedSessionGiveIdenticalSamples)
{
    zantor::test::TempHome home;
    zantor::console::test::TestSegmentName segment ("render");
    zantor::test::ScopedEnv segmentEnv ("ZANTOR_CONSOLE_SEGMENT_NAME", segment.str().c_str());

    const double rate = 48000.0;
    const auto state = savedSession (rate, 256);
    ASSERT_GT (state.getSize(), 0u);

    const auto folder = home.home().getChildFile ("render");
    ASSERT_TRUE (folder.createDirectory());
    const auto stateFile = folder.getChildFile ("session.state");
    const auto inputFile = folder.getChildFile ("in.wav");
    ASSERT_TRUE (stateFile.replaceWithData (state.getData(), state.getSize()));
    ASSERT_TRUE (zantor::host::writeWav (inputFile, programme (rate, 2.0), rate));

    juce::AudioBuffer<float> renders[2];
    for (int run = 0; run < 2; ++run)
    {
        const auto out = folder.getChildFile ("out" + juce::String (run) + ".wav");
        juce::ChildProcess tool;
        const juce::StringArray args { ZANTOR_HOST_TOOL,
                                       "--plugin",
                                       HostSession::defaultBundle().getFullPathName(),
                                       "--in",
                                       inputFile.getFullPathName(),
                                       "--state-in",
                                       stateFile.getFullPathName(),
                                       "--block",
                                       "256",
                                       "--out",
                                       out.getFullPathName(),
                                       "process" };
        ASSERT_TRUE (tool.start (args));
        const auto log = tool.readAllProcessOutput();
        // The exit code is the child's only once it has ended (its output may close a little before).
        ASSERT_TRUE (tool.waitForProcessToFinish (120000)) << log;
        ASSERT_EQ (tool.getExitCode(), 0u) << log;
        double outRate = 0.0;
        ASSERT_TRUE (zantor::host::readWav (out, renders[run], outRate)) << log;
    }

    ASSERT_EQ (renders[0].getNumSamples(), renders[1].getNumSamples());
    ASSERT_EQ (renders[0].getNumChannels(), 2);
    ASSERT_GT (rms (renders[0], 0, renders[0].getNumSamples()), 0.01);
    int differing = 0, first = -1;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < renders[0].getNumSamples(); ++i)
            if (renders[0].getSample (c, i) != renders[1].getSample (c, i) && differing++ == 0)
                first = i;
    EXPECT_EQ (differing, 0) << "first difference at sample " << first;
}

TEST (SessionRender, RestoringIntoAPlayingInstanceTakesEffect)
{
    zantor::test::TempHome home;
    zantor::console::test::TestSegmentName segment ("replay");
    zantor::test::ScopedEnv segmentEnv ("ZANTOR_CONSOLE_SEGMENT_NAME", segment.str().c_str());

    const double rate = 48000.0;
    const auto state = savedSession (rate, 256);
    ASSERT_GT (state.getSize(), 0u);

    // The reference: the session opened as a DAW opens it.
    HostSession opened;
    juce::String error;
    ASSERT_TRUE (opened.load (HostSession::defaultBundle(), rate, 256, 2, false, error, &state)) << error;
    const auto input = programme (rate, 1.5);
    const auto reference = opened.process (input);

    // An instance already playing other settings gets the same state.
    HostSession playing;
    ASSERT_TRUE (playing.load (HostSession::defaultBundle(), rate, 256, 2, false, error)) << error;
    playing.findParameter ("output-gain")->setValueNotifyingHost (0.2f);
    playing.process (programme (rate, 0.5));
    playing.restoreState (state);
    for (const auto* id : { "input-gain", "input-circuit-selector", "output-gain", "width-width" })
        EXPECT_NEAR (playing.findParameter (id)->getValue(), opened.findParameter (id)->getValue(), 1.0e-6f) << id;

    const auto replayed = playing.process (input);
    // After the state-load fade (300 ms) both play the same settings at the same level.
    const int from = (int) (0.5 * rate), len = (int) (0.9 * rate);
    const double a = rms (reference, from, len), b = rms (replayed, from, len);
    ASSERT_GT (a, 0.01);
    EXPECT_NEAR (20.0 * std::log10 (b / a), 0.0, 0.5);
}
