// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "core/MainEnableBypassProxy.h"
#include "dsp/io/InputOutput.h"
#include "plugin/AllBroadcastHub.h"
#include "plugin/ChannelFades.h"
#include "plugin/ChannelMeters.h"
#include "plugin/CircuitChain.h"
#include "plugin/ConsoleLink.h"
#include "plugin/DryRing.h"
#include "plugin/EditorFactory.h"
#include "plugin/MainOversampling.h"
#include "plugin/PlayHeadTracker.h"
#include "plugin/RawParams.h"
#include "plugin/SessionState.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

// The one processor of the plug-in: the host-facing entry points and the wiring between the
// parts it owns. Each part is a class with its own state and its own file pair:
//
//   chain        plugin/CircuitChain       the circuit models, their draws, wiring, seeding, age
//                                          rows, parameter push and console coupling
//   oversampling plugin/MainOversampling   the main oversamplers and the index in use, requested
//                                          and pending
//   fades        plugin/ChannelFades       the fades, the main-enable state, the fade requests
//   dryRing      plugin/DryRing            the raw input, the dry partner of every fade
//   meters       plugin/ChannelMeters      the VU meters, LED banks and the values the window reads
//   playHead     plugin/PlayHeadTracker    the host's position and its jumps
//   console      plugin/ConsoleLink        the console identifier, client and switches
//   session      plugin/SessionState       skin, link, window width, last preset, favourites,
//                                          previous values
//
// The processor's own functions: the shell and its timers (plugin/PluginProcessor.cpp), the audio
// path (plugin/AudioPath.cpp), the state chunk and host programs (plugin/ProcessorState.cpp), and
// the window's hooks and the link to other instances (plugin/EditorWiring.cpp).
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
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // Both previous-value maps take every parameter's current value.
    void resetAllPreviousValuesToCurrent();

    juce::AudioProcessorValueTreeState& getValueTreeState() noexcept { return apvts; }

    //==============================================================================
    // Linked instances and the editor's hooks (plugin/EditorWiring.cpp). Message thread only.

    // The four hook structures the skinned window is built with, every member bound to this
    // processor.
    gui::MeteringTaps makeMeteringTaps();
    gui::SkinHooks makeSkinHooks();
    gui::PreviousValueHooks makePreviousValueHooks();
    gui::PresetBarHooks makePresetBarHooks();

    // Receivers of a linked processor's preset load and skin change.
    void applyBroadcastPresetLoad (const juce::String& source, int factoryIndex, const juce::String& name);
    void applyBroadcastSkin (const juce::String& name);

    // The link group (0..7) the hub compares with a group-armed sender's.
    int getLinkGroup() const noexcept { return session.getGroupId(); }

    // Senders to the linked processors (also reached through the hooks).
    void broadcastParameter (const juce::String& parameterID, float value);
    void broadcastEditorWidth (int width);
    void broadcastSkin (const juce::String& name);
    void broadcastPresetLoad (const juce::String& source, int factoryIndex, const juce::String& name);

    //==============================================================================
    // The audio path (plugin/AudioPath.cpp).

    // The largest block the audio path prepares for, whatever the host announces: every buffer
    // sized by the block (the main oversamplers, the 16x draws of the transformer and the drive
    // stage, the drive stage's work buffers, the dry ring, the input stage's buffer, the warm-up
    // chunk) holds at most this many samples, about 8 MB in all, where an announced 1 048 576
    // took 2.3 GB. Longer host blocks run as consecutive views of at most this size, with the
    // output of a host that sent those views as its blocks. 4096 is at or above what hosts
    // announce for playing (32 to 2048 are usual), so those prepare and sound exactly as before;
    // and a view of 4096 host samples (8192 to 65536 oversampled) makes the work done once per
    // view (play head, parameter push, meter values) a negligible share of the block.
    static constexpr int kMaxPreparedBlock = 4096;
    // The block size prepareToPlay prepares for when the host announces `samplesPerBlock`.
    static constexpr int preparedBlockSizeFor (int samplesPerBlock) noexcept
    {
        return std::clamp (samplesPerBlock, 1, kMaxPreparedBlock);
    }

    // The latency of the processed path in host samples.
    int totalOversamplingLatencySamples() const;

    // Called by a state restore: on a prepared processor raises the state-load fade and has the
    // audio path re-prepare the models for the requested oversampling behind its dip, while the
    // blocks before it keep running through the active oversampler.
    void noteStateRestored() noexcept;

    //==============================================================================
    // Read-only views for the window, diagnostics and tests (call between blocks).

    bool isPrepared() const noexcept { return prepared.load(); }
    int getPreparedBlockSize() const noexcept { return maxBlockSize; }
    int getPathLatency() const noexcept { return pathLatency; }
    int getLatencySamplesReported() const noexcept { return latencySamples.load(); }
    float getMeterValue (int slot) const noexcept { return meters.value (slot); }
    bool isProcessingActive() const noexcept { return fades.isProcessingActive(); }
    const fades::FadeSet& getFades() const noexcept { return fades.getFadeSet(); }
    int getDryRingLength() const noexcept { return dryRing.length(); }
    int getCurrentOsIndex() const noexcept { return oversampling.current(); }

    // What a restore or a preset load hands to the audio thread.
    int getRequestedOsIndex() const noexcept { return oversampling.requested(); }
    bool isStateLoadFadeRequested() const noexcept { return fades.isStateLoadFadeRequested(); }
    // True from a preset-load request until the audio thread takes it for the short preset fade.
    bool isPresetChangeFadeRequested() const noexcept { return fades.isPresetChangeFadeRequested(); }
    bool isReseedRequested() const noexcept { return chain.isReseedRequested(); }
    std::uint64_t getInstanceSeedValue() const noexcept { return chain.getInstanceSeed().getSeed(); }

    // The console link.
    const std::array<std::uint8_t, 16>& getConsoleUuid() const noexcept { return console.getConsoleUuid(); }
    const console::ConsoleClient& getConsoleClient() const noexcept { return console.getConsoleClient(); }

    // The circuit chain's models and its push and coupling state.
    const truerail::RailState& getRailState() const noexcept { return chain.getRailState(); }
    const truerail::ThermalDrift& getThermalDrift() const noexcept { return chain.getThermalDrift(); }
    const truerail::CrosstalkMatrix& getCrosstalk() const noexcept { return chain.getCrosstalk(); }
    const truerail::InstanceSeed& getInstanceSeed() const noexcept { return chain.getInstanceSeed(); }
    const modules::Transformer& getInputTransformer() const noexcept { return chain.getInputTransformer(); }
    const modules::Transformer& getOutputTransformer() const noexcept { return chain.getOutputTransformer(); }
    const modules::DriveStage& getDriveStage() const noexcept { return chain.getDriveStage(); }
    const modules::Width& getWidth() const noexcept { return chain.getWidth(); }
    const coupling::ConsoleCoupling& getConsoleCoupling() const noexcept { return chain.getConsoleCoupling(); }
    bool isOutputTransformerActive() const noexcept { return chain.isOutputTransformerActive(); }
    int getLastPersonalityValue() const noexcept { return chain.getLastPersonalityValue(); }
    int getLastTierValue() const noexcept { return chain.getLastTierValue(); }
    int getLastAgeRow() const noexcept { return chain.getLastAgeRow(); }
    // The four values the next block publishes, computed from the present model state.
    coupling::PublishedValues computePublishedValues() const noexcept
    {
        return chain.computePublishedValues (console.switches());
    }

private:
    class ConsoleTimer : public juce::Timer
    {
    public:
        explicit ConsoleTimer (ZantorProcessor& o) : owner (&o) {}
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
        std::int32_t lastReportedLatency = 0;
    };

    //==============================================================================
    // State chunk and host programs (plugin/ProcessorState.cpp).

    // The instance's identity in the chunk: its seed and console identifier.
    void writeIdentity (juce::ValueTree& tree);
    void restoreIdentity (const juce::ValueTree& tree);

    //==============================================================================
    // The audio path (plugin/AudioPath.cpp).

    // Preparation.
    bool prepareAudioPath (double sampleRate, int samplesPerBlock);
    void prepareGainRamps (double sampleRate);
    void runWarmUp();
    // Re-prepares the models for 2^index times the host rate and makes `index` current.
    void applyGlobalOsRate (int index);
    void carryOutOsSwitch (int index);

    // The block: the host entries' splitting, the per-block driver and its two paths.
    template <typename T>
    void processHostBlock (juce::AudioBuffer<T>& buffer);
    template <typename T>
    void processPiece (juce::AudioBuffer<T>& buffer);
    template <typename Sample>
    void processImpl (juce::AudioBuffer<Sample>& buffer);
    template <typename T>
    void processedPath (juce::AudioBuffer<T>& buffer, int n, int nIn);
    template <typename T>
    void bypassPath (juce::AudioBuffer<T>& buffer, int n, int nIn);

    // The steps of the block start, the parameters and the console, and the common tail.
    void takeOneShotRequests();
    void readPlayHead (int n);
    void changesAtBlockStart();
    void followMainEnableTarget();
    void publishLatency();
    void pullApvtsToModules();
    void publishToConsole();
    void runCouplingStep (int oversampledLength);
    template <typename T>
    void commonTail (juce::AudioBuffer<T>& buffer, int n, int nIn);

    //==============================================================================
    // Members, in the order of construction.

    // Index of the host program last set by setCurrentProgram; not saved in the state chunk.
    std::atomic<std::int32_t> currentProgram { 0 };
    RawParams rawParams {};
    bool warmingUp = false; // the one-second warm-up of prepareToPlay runs
    juce::AudioProcessorValueTreeState apvts;
    std::unique_ptr<MainEnableBypassProxy> bypassProxy;
    io::Passthrough passthrough;
    CircuitChain chain;
    std::atomic<bool> prepared { false };
    bool inputIsMono = false;
    bool applyingBroadcast = false; // a change received from a linked processor is being applied
    juce::SharedResourcePointer<AllBroadcastHub> broadcastHub;
    ConsoleLink console;
    std::unique_ptr<ConsoleTimer> consoleTimer;
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> inputGainRamp { 1.0 }, outputGainRamp { 1.0 };
    ChannelMeters meters;
    std::shared_ptr<gui::SkinCache> skinCache { gui::acquireSkinCache() };
    SessionState session;
    std::atomic<std::int32_t> latencySamples { 0 };
    std::unique_ptr<LatencyNotifier> latencyNotifier;
    MainOversampling oversampling;
    double hostSampleRate = 48000.0;
    std::int32_t maxBlockSize = 0;
    std::int32_t pathLatency = 0;
    DryRing dryRing;
    PlayHeadTracker playHead;
    ChannelFades fades;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZantorProcessor)
};
} // namespace zantor
