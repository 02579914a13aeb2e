// SPDX-License-Identifier: GPL-3.0-or-later
// The latency a host reads from the loaded bundle is the delay it measures, processed and
// bypassed, at every oversampling factor; a change while playing reaches the host.

#include <gtest/gtest.h>

#include "HostSession.h"
#include "support/Measuring.h"

#include <cmath>
#include <cstdio>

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
} // namespace
} // namespace zantor::host
