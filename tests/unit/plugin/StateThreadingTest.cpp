// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "core/ZantorParams.h"
#include "support/TempHome.h"
#include "tools/MessageLoop.h"
#include "unit/plugin/StateTestSupport.h"

#include <atomic>
#include <thread>

namespace
{
using namespace zantor;
using namespace zantor::test;

// On Linux a VST3 host makes its state and program calls on its own thread while JUCE's timers
// (the processor's latency and console timers, the parameter tree's update timer) run on the
// message thread. Drive those calls from a plain thread while this thread runs the message loop;
// the ThreadSanitizer build runs this suite.
TEST (StateThreading, StateAndProgramCallsFromAPlainThreadWhileTimersRun)
{
    TempHome home;
    auto processor = std::make_unique<ZantorProcessor>();
    auto other = std::make_unique<ZantorProcessor>();
    setPlainValue (*other, paramids::inputGain, -4.0f);
    const auto otherChunk = chunkOf (*other);

    std::atomic<bool> done { false };
    std::atomic<int> failures { 0 };

    std::thread host (
        [&]
        {
            processor->prepareToPlay (48000.0, 128);
            juce::AudioBuffer<float> buffer (2, 128);
            juce::MidiBuffer midi;
            for (int round = 0; round < 60; ++round)
            {
                const auto own = chunkOf (*processor);
                restore (*processor, round % 2 == 0 ? otherChunk : own);
                processor->setCurrentProgram (round % std::max (1, processor->getNumPrograms()));
                if (processor->getProgramName (processor->getCurrentProgram()).isEmpty())
                    ++failures;
                // The host's automation of an unautomatable parameter still reaches the listener.
                if (auto* os = processor->getValueTreeState().getParameter (paramids::oversampling))
                    os->setValueNotifyingHost (os->convertTo0to1 ((float) (round % 4)));
                buffer.clear();
                buffer.setSample (0, 0, 0.5f);
                processor->processBlock (buffer, midi);
                if (xmlOf (chunkOf (*processor)) == nullptr)
                    ++failures;
            }
            processor->releaseResources();
            done = true;
        });

    while (! done)
        zantor::runMessageLoopFor (5);
    host.join();
    EXPECT_TRUE (zantor::runPostedMessages()); // what the host's thread posted runs while the processor lives

    EXPECT_EQ (failures.load(), 0);
    processor.reset();
    other.reset();
}
} // namespace
