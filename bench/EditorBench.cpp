// SPDX-License-Identifier: GPL-3.0-or-later
// The window's cost as a user feels it: the time to open it, the first time (the skins are read
// and decoded) and when another window of the process has the skins cached, and the share of one
// core the message thread spends with the window open at its default size while the meters move.
// Needs an X display (run under xvfb-run). The shipped skins are taken from the built bundle.

#include <benchmark/benchmark.h>

#include "gui/ZantorEditor.h"
#include "plugin/PluginProcessor.h"
#include "tools/HeadlessDisplay.h"
#include "tools/MessageLoop.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>

#include <sys/resource.h>

namespace
{
// The built bundle's skins, copied into a temporary home's application-data folder, where a
// processor outside the bundle finds them.
class BenchHome
{
public:
    BenchHome()
    {
        folder.createDirectory();
        if (const char* old = std::getenv ("HOME"))
            previous = old;
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);

        const auto build =
            juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
        for (const auto& config : { "Release", "RelWithDebInfo", "Debug" })
        {
            const auto skins = build.getChildFile ("ZantorVavozuz_artefacts")
                                   .getChildFile (config)
                                   .getChildFile ("VST3/Zantor Vavozuz.vst3/Contents/Resources/skins");
            if (skins.isDirectory())
            {
                hasSkins = skins.copyDirectoryTo (folder.getChildFile (".config/Zantor Vavozuz/skins"));
                break;
            }
        }
    }

    ~BenchHome()
    {
        if (previous.isNotEmpty())
            ::setenv ("HOME", previous.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    bool hasSkins = false;

private:
    juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("zantor-bench-home", "", false) };
    juce::String previous;
};

bool canOpenWindows (benchmark::State& state, const BenchHome& home)
{
    if (std::getenv ("DISPLAY") == nullptr)
    {
        state.SkipWithError ("no X display (run under xvfb-run)");
        return false;
    }
    if (! home.hasSkins)
    {
        state.SkipWithError ("the built bundle has no skins");
        return false;
    }
    return true;
}

double threadCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec
           + 1e-6 * ((double) usage.ru_utime.tv_usec + (double) usage.ru_stime.tv_usec);
}

// Opening with no other processor alive: the skin cache is new, so the skins are read and decoded.
void BM_OpenWindowFirst (benchmark::State& state)
{
    zantor::headless::prepareBareXServer();
    juce::ScopedJuceInitialiser_GUI juce;
    BenchHome home;
    if (! canOpenWindows (state, home))
        return;

    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = std::make_unique<zantor::ZantorProcessor>();
        state.ResumeTiming();
        std::unique_ptr<juce::AudioProcessorEditor> window (processor->createEditorIfNeeded());
        benchmark::DoNotOptimize (window.get());
        state.PauseTiming();
        window.reset();
        processor.reset();
        state.ResumeTiming();
    }
}
BENCHMARK (BM_OpenWindowFirst)->Unit (benchmark::kMillisecond)->Iterations (5);

// Opening while the process's skin cache holds the skin.
void BM_OpenWindowCached (benchmark::State& state)
{
    zantor::headless::prepareBareXServer();
    juce::ScopedJuceInitialiser_GUI juce;
    BenchHome home;
    if (! canOpenWindows (state, home))
        return;

    zantor::ZantorProcessor processor;
    delete processor.createEditorIfNeeded(); // warms the cache
    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioProcessorEditor> window (processor.createEditorIfNeeded());
        benchmark::DoNotOptimize (window.get());
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK (BM_OpenWindowCached)->Unit (benchmark::kMillisecond)->Iterations (20);

// The message thread's CPU time per second of wall time while an audio thread feeds a moving
// signal (so needles and LEDs move): with the window on the desktop at its default size, and the
// same loop without a window (the floor: the processor's own timers and the dispatch loop, which
// polls with 1 ms sleeps like JUCE's plug-in message thread).
double messageThreadShare (benchmark::State& state, bool withWindow)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    zantor::ZantorProcessor processor;
    processor.setPlayConfigDetails (2, 2, rate, block);
    processor.prepareToPlay (rate, block);

    std::atomic<bool> stop { false };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            double phase = 0.0, t = 0.0;
            while (! stop.load())
            {
                // A 440 Hz tone whose level swings between -40 and 0 dBFS once a second.
                for (int i = 0; i < block; ++i, t += 1.0 / rate)
                {
                    const auto gain =
                        (float) std::pow (10.0,
                                          (-20.0 + 20.0 * std::sin (juce::MathConstants<double>::twoPi * t)) / 20.0);
                    phase += juce::MathConstants<double>::twoPi * 440.0 / rate;
                    buffer.setSample (0, i, gain * (float) std::sin (phase));
                    buffer.setSample (1, i, 0.8f * gain * (float) std::sin (phase + 0.3));
                }
                processor.processBlock (buffer, midi);
                std::this_thread::sleep_for (std::chrono::microseconds ((int) (1e6 * block / rate)));
            }
        });

    std::unique_ptr<juce::AudioProcessorEditor> window;
    if (withWindow)
    {
        window.reset (processor.createEditorIfNeeded());
        window->addToDesktop (0);
        window->setVisible (true);
    }
    zantor::runMessageLoopFor (500);

    double share = 0.0;
    for (auto _ : state)
    {
        const double cpu0 = threadCpuSeconds();
        const auto wall0 = juce::Time::getMillisecondCounterHiRes();
        zantor::runMessageLoopFor (3000);
        const double cpu = threadCpuSeconds() - cpu0;
        const double wall = (juce::Time::getMillisecondCounterHiRes() - wall0) / 1000.0;
        share = cpu / wall;
        state.SetIterationTime (wall);
    }

    window.reset();
    stop = true;
    audio.join();
    processor.releaseResources();
    return share;
}

void BM_MessageThreadShareWithMetersMoving (benchmark::State& state)
{
    zantor::headless::prepareBareXServer();
    juce::ScopedJuceInitialiser_GUI juce;
    BenchHome home;
    if (! canOpenWindows (state, home))
        return;
    state.counters["message_thread_cpu_percent"] = 100.0 * messageThreadShare (state, true);
}
BENCHMARK (BM_MessageThreadShareWithMetersMoving)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (2);

void BM_MessageThreadShareFloorNoWindow (benchmark::State& state)
{
    zantor::headless::prepareBareXServer();
    juce::ScopedJuceInitialiser_GUI juce;
    BenchHome home;
    if (! canOpenWindows (state, home))
        return;
    state.counters["message_thread_cpu_percent"] = 100.0 * messageThreadShare (state, false);
}
BENCHMARK (BM_MessageThreadShareFloorNoWindow)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (2);
} // namespace
