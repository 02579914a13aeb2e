/*
 * Declares the plug-in's audio processor, a juce::AudioProcessor that also listens to its
 * parameter state and to value-tree property changes. It owns the parameter tree, a bypass proxy
 * over main-enable, the signal-chain modules, separate oversampler sets for float and double
 * blocks, the meters, and two message-thread timers that call back into it through a raw owner
 * pointer. Values read across threads are atomics, and the strings, favourites and previous-value
 * maps each have a CriticalSection declared beside them.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "console/AllBroadcastHub.h"
#include "console/ConsoleClient.h"
#include "core/MainEnableBypassProxy.h"
#include "dsp/io/InputOutput.h"
#include "dsp/metering/LevelLedBank.h"
#include "dsp/metering/VuMeter.h"
#include "dsp/modules/DriveStage.h"
#include "dsp/modules/Transformer.h"
#include "dsp/modules/Width.h"
#include "dsp/truerail/CrosstalkMatrix.h"
#include "dsp/truerail/InstanceSeed.h"
#include "dsp/truerail/RailState.h"
#include "dsp/truerail/ThermalDrift.h"
#include "gui/SkinCache.h"

#include <array>
#include <atomic>
#include <memory>
#include <unordered_map>

namespace zantor
{
class ZantorProcessor : public juce::AudioProcessor,
                        public juce::AudioProcessorValueTreeState::Listener,
                        public juce::ValueTree::Listener
{
public:
    ZantorProcessor();
    ~ZantorProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    bool supportsDoublePrecisionProcessing() const override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    // Called for parameter changes that reach this object as an
    // AudioProcessorValueTreeState::Listener.
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // Both previous-value maps take every parameter's current value.
    void resetAllPreviousValuesToCurrent();

    juce::AudioProcessorValueTreeState& getValueTreeState() noexcept { return apvts; }
    const std::array<std::uint8_t, 16>& getConsoleUuid() const noexcept { return consoleUuid; }
    const console::ConsoleClient& getConsoleClient() const noexcept { return consoleClient; }
    int getLatencySamplesReported() const noexcept { return latencySamples.load(); }

    struct FavouriteSlot
    {
        bool occupied = false;
        juce::String name;
        juce::ValueTree state;
    };

    // Number of the fourteen parameters that have an atomic value pointer.
    static constexpr int kNumRawParams = 14;
    // These index rawParams; the fourteen enumerators run from 0 to 13 to match kNumRawParams, so
    // adding a parameter needs both a new enumerator and a larger count.
    enum RawParam
    {
        rpInputGain, rpCircuit, rpTrueRail, rpTxModel, rpTxDrive, rpTxEnable, rpWidth,
        rpOversampling, rpNoise, rpMains60, rpAge, rpMainEnable, rpOutputGain, rpMeteringTap
    };

private:
    class ConsoleTimer : public juce::Timer
    {
    public:
        explicit ConsoleTimer (ZantorProcessor& o) : owner (&o) {}
        // Stopping in the destructor means no callback can run through owner once the timer is
        // gone.
        ~ConsoleTimer() override { stopTimer(); }
        void timerCallback() override;
        ZantorProcessor* owner;
    };

    class LatencyNotifier : public juce::Timer
    {
    public:
        explicit LatencyNotifier (ZantorProcessor& o) : owner (&o) {}
        ~LatencyNotifier() override { stopTimer(); }
        void timerCallback() override;
        ZantorProcessor* owner;
        // This starts at 0, like latencySamples, so the two agree before anything is reported.
        std::int32_t lastReportedLatency = 0;
    };

    // A template over the sample type, so float and double blocks can share one body.
    template <typename Sample>
    void processImpl (juce::AudioBuffer<Sample>& buffer);

    // These are value-initialised to null and indexed by RawParam.
    std::array<std::atomic<float>*, kNumRawParams> rawParams {};
    bool warmingUp = false;
    juce::AudioProcessorValueTreeState apvts;
    // Declared after apvts, so it is destroyed first; its destructor calls removeListener on the
    // parameter it wraps, which must still exist then.
    std::unique_ptr<MainEnableBypassProxy> bypassProxy;
    io::Passthrough passthrough;
    truerail::InstanceSeed instanceSeed;
    modules::Transformer inputTransformer, outputTransformer;
    bool outputTransformerConfigured = false, outputTransformerActive = false;
    modules::DriveStage driveStage;
    modules::Width width;
    truerail::RailState railState;
    truerail::CrosstalkMatrix crosstalk;
    truerail::ThermalDrift thermalDrift;
    std::atomic<bool> prepared { false };
    bool inputIsMono = false;
    std::atomic<bool> linkAll { false }, groupArm { false };
    std::atomic<std::int32_t> groupId { 0 };
    bool applyingBroadcast = false;
    // juce::SharedResourcePointer shares one AllBroadcastHub among every holder in the process,
    // created with the first holder and deleted with the last.
    juce::SharedResourcePointer<AllBroadcastHub> broadcastHub;
    console::ConsoleClient consoleClient;
    std::array<std::uint8_t, 16> consoleUuid {};
    bool consoleBleedNoNLaw = false, consoleGroundNoLaw = false;
    bool consoleMechD = true, consoleMechE = true, consoleMechGround = true;
    // Declared after consoleClient, so this timer is stopped and destroyed before the client it
    // could reach through owner.
    std::unique_ptr<ConsoleTimer> consoleTimer;
    std::atomic<std::int32_t> editorWidth { 0 };
    std::atomic<std::uint32_t> editorWidthChangeCount { 0 };
    std::array<metering::VuMeter, 5> vuMeters;
    // Both ramps start at 1.0, a factor that leaves samples unchanged.
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> inputGainRamp { 1.0 }, outputGainRamp { 1.0 };
    std::array<metering::LevelLedBank, 4> ledBanks;
    juce::CriticalSection selectedSkinLock;
    // "nevy" is the skin name used until another is selected.
    juce::String selectedSkin { "nevy" };
    // This is one cache shared by every instance in the process, like broadcastHub.
    juce::SharedResourcePointer<gui::SkinCache> skinCache;
    juce::CriticalSection presetInfoLock;
    juce::String lastPresetName, lastPresetSource;
    std::atomic<bool> presetModified { false };
    juce::CriticalSection favouritesLock;
    std::array<FavouriteSlot, 5> favourites;
    juce::CriticalSection previousValuesLock;
    std::unordered_map<std::string, float> previousValues, committedValues;
    std::atomic<std::int32_t> latencySamples { 0 };
    // Declared after latencySamples, so the notifier is gone before the counter it may read.
    std::unique_ptr<LatencyNotifier> latencyNotifier;
    std::array<std::unique_ptr<juce::dsp::Oversampling<float>>, 4> oversamplersFloat;
    // A separate set for double blocks, four slots like the float set, so each processBlock
    // overload has its own oversamplers.
    std::array<std::unique_ptr<juce::dsp::Oversampling<double>>, 4> oversamplersDouble;
    std::atomic<std::int32_t> currentOsIndex { 2 }, requestedOsIndex { 2 };
    double hostSampleRate = 48000.0;
    std::int32_t maxBlockSize = 0;
    // There are nine meter readings, each with its own starting value, and any thread can read
    // them without a lock.
    std::array<std::atomic<float>, 9> meterValues { { -60.0f, -60.0f, -120.0f, -120.0f, -120.0f, -120.0f, -2.0f, -120.0f, -120.0f } };
    // Each request is an atomic flag, so it can be raised on one thread and seen on another.
    std::atomic<bool> stateLoadFadeRequested { false }, reseedRequested { false }, presetChangeFadeRequested { false };
    std::atomic<bool> processingActive { true };
    std::int32_t pendingOsIndex = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZantorProcessor)
};
} // namespace zantor
