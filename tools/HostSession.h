// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>
#include <vector>

// A minimal VST3 host: load a bundle the way a DAW does, set its buses, prepare it, run blocks
// and move its state. Shared by the command-line host, the host tests and the benchmarks.
namespace zantor::host
{
struct ParameterChange
{
    juce::String id;      // parameter ID, or the host's name when the ID is unknown
    float normalised = 0; // 0..1
    double atSeconds = 0;
};

class HostSession
{
public:
    HostSession() = default;
    ~HostSession();

    // Loads the first class of the bundle and prepares it. With `savedState`, the state is
    // restored before the instance is prepared, as a DAW restores each plug-in of a project it
    // opens. Returns false with `error` filled.
    bool load (const juce::File& bundle, double sampleRate, int blockSize, int numChannels, bool doublePrecision,
               juce::String& error, const juce::MemoryBlock* savedState = nullptr);

    // The largest block the next load announces to the plug-in, when larger than the block size
    // it sends (a host that prepares for long blocks and then sends shorter ones). 0: the block
    // size itself.
    void announceMaxBlock (int samples) noexcept { announcedMaxBlock = samples; }

    juce::AudioPluginInstance& plugin() { return *instance; }
    bool isLoaded() const noexcept { return instance != nullptr; }
    const juce::PluginDescription& description() const noexcept { return desc; }

    double sampleRate() const noexcept { return rate; }
    int blockSize() const noexcept { return block; }
    int channels() const noexcept { return numChannels; }

    // Finds a host parameter by its ID (VST3 parameter ID string) or name.
    juce::AudioProcessorParameter* findParameter (const juce::String& idOrName) const;

    // Runs `input` through the plug-in in blocks of blockSize (the last one may be shorter),
    // applying each change at the first block at or after its time. Returns the output. With
    // real-time pacing on, no block starts before its time has come, as in a host that plays: the
    // plug-in's timers then run as often per second of audio as in a session.
    juce::AudioBuffer<float> process (const juce::AudioBuffer<float>& input,
                                      const std::vector<ParameterChange>& changes = {});
    juce::AudioBuffer<double> process (const juce::AudioBuffer<double>& input,
                                       const std::vector<ParameterChange>& changes = {});

    void setRealtimePacing (bool on) noexcept { realtimePacing = on; }

    juce::MemoryBlock saveState();
    // The latency the plug-in reports now, asked as a host asks when it activates the plug-in
    // (JUCE's hosting keeps what it last heard); -1 when it cannot be asked.
    int pluginLatencySamples() const;
    // Restores into the instance as it is: prepared, and perhaps playing.
    void restoreState (const juce::MemoryBlock& state);

    // Lets the plug-in's own message thread and timers run for a while.
    static void pump (int milliseconds);
    // Idles as pump does until `condition` holds, at most `timeoutMilliseconds`; returns whether
    // it held. What the plug-in tells the host (a new latency, parameter values) arrives meanwhile.
    static bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds = 10000);

    static juce::File defaultBundle();

private:
    template <typename Sample>
    juce::AudioBuffer<Sample> processImpl (const juce::AudioBuffer<Sample>& input,
                                           const std::vector<ParameterChange>& changes);

    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::PluginDescription desc;
    double rate = 48000.0;
    int block = 512;
    int announcedMaxBlock = 0;
    int numChannels = 2;
    bool realtimePacing = false;
};

// Signals and files for the tool and the tests.
juce::AudioBuffer<float> makeSine (double sampleRate, int numChannels, double seconds, double hz, double dbfs);
float peakDb (const juce::AudioBuffer<float>& b);
float rmsDb (const juce::AudioBuffer<float>& b);
bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate);
bool readWav (const juce::File& file, juce::AudioBuffer<float>& buffer, double& sampleRate);
} // namespace zantor::host
