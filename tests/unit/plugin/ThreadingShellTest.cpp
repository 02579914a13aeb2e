// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "plugin/PluginProcessor.h"
#include "support/TempHome.h"
#include "tools/MessageLoop.h"

#include <atomic>
#include <thread>

namespace
{
// On Linux a VST3 host calls in on its own thread while JUCE's timers run on the message thread.
// Drive a processor from a plain thread while this (message) thread runs the timers; the
// ThreadSanitizer build runs this test.
TEST (ThreadingShell, HostCallsFromAPlainThreadWhileTimersRun)
{
    zantor::test::TempHome home;
    auto processor = std::make_unique<zantor::ZantorProcessor>();
    std::atomic<bool> done { false };

    std::thread host (
        [&]
        {
            juce::MemoryBlock state;
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            for (int round = 0; round < 20; ++round)
            {
                processor->prepareToPlay (48000.0, 256);
                for (int b = 0; b < 10; ++b)
                {
                    buffer.clear();
                    buffer.setSample (0, 0, 0.5f);
                    processor->processBlock (buffer, midi);
                }
                processor->getStateInformation (state);
                processor->setStateInformation (state.getData(), (int) state.getSize());
                processor->releaseResources();
            }
            done = true;
        });

    while (! done)
        zantor::runMessageLoopFor (5);
    host.join();
    EXPECT_TRUE (zantor::runPostedMessages()); // what the host's thread posted runs while the processor lives
    processor.reset();
    SUCCEED();
}
} // namespace
