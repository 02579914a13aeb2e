// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "plugin/PluginProcessor.h"
#include "core/ZantorParams.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

// The window reads meters and sends parameter moves on the message thread while the audio thread
// runs. These tests drive both at once; under ThreadSanitizer they show that nothing the hooks and
// the hub touch is shared without synchronisation.
namespace
{
using zantor::ZantorProcessor;
namespace ids = zantor::paramids;

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// Runs processBlock on a plain thread until stopped.
class AudioThread
{
public:
    explicit AudioThread (ZantorProcessor& p) : processor (p)
    {
        processor.setPlayConfigDetails (2, 2, kRate, kBlock);
        processor.prepareToPlay (kRate, kBlock);
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread()
    {
        stop = true;
        thread.join();
    }

    // Waits until the audio thread has processed at least `count` more blocks, for at most a
    // minute (a stuck audio thread fails the test instead of hanging it).
    void waitForBlocks (int count) const
    {
        const int target = blocks.load() + count;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (blocks.load() < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_GE (blocks.load(), target) << "the audio thread stopped processing";
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer midi;
        double phase = 0.0;
        while (! stop.load())
        {
            for (int i = 0; i < kBlock; ++i, phase += 0.05)
            {
                buffer.setSample (0, i, 0.3f * (float) std::sin (phase));
                buffer.setSample (1, i, 0.2f * (float) std::sin (phase));
            }
            processor.processBlock (buffer, midi);
            ++blocks;
        }
    }

    ZantorProcessor& processor;
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread thread;
};

TEST (HooksThreading, MeterTapsReadWhileTheAudioThreadWrites)
{
    ZantorProcessor p;
    const auto taps = p.makeMeteringTaps();
    AudioThread audio (p);

    for (int poll = 0; poll < 200; ++poll)
    {
        for (float v : { taps.inputVu(), taps.outputVu(), taps.inputPeakDb (0), taps.inputPeakDb (1),
                         taps.outputPeakDb (0), taps.outputPeakDb (1), taps.stereoCorrelation(),
                         taps.transformerInputPeakDb(), taps.widthInputPeakDb() })
            EXPECT_TRUE (std::isfinite (v));
        const auto correlation = taps.stereoCorrelation();
        EXPECT_TRUE (correlation == -2.0f || (correlation >= -1.0f && correlation <= 1.0f)) << correlation;
        (void) taps.processingActive();
        EXPECT_TRUE (taps.widthAllowed());
        if (poll % 20 == 0)
            audio.waitForBlocks (1);
    }
}

TEST (HooksThreading, LinkedParameterMovesWhileTheReceiverProcesses)
{
    ZantorProcessor sender, receiver;
    const auto send = sender.makeSkinHooks();
    send.setLinkAll (true);
    AudioThread audio (receiver);

    for (int step = 0; step <= 100; ++step)
    {
        send.broadcastParameter (ids::txDrive, (float) (step * 2));
        send.broadcastParameter (ids::width, (float) (step - 50));
        if (step % 25 == 0)
            audio.waitForBlocks (1);
    }
    audio.waitForBlocks (2);

    auto* drive = receiver.getValueTreeState().getParameter (ids::txDrive);
    auto* width = receiver.getValueTreeState().getParameter (ids::width);
    EXPECT_EQ (drive->convertFrom0to1 (drive->getValue()), 200.0f);
    EXPECT_EQ (width->convertFrom0to1 (width->getValue()), 50.0f);
    EXPECT_FALSE (receiver.makeSkinHooks().isApplyingBroadcast());
}
} // namespace
