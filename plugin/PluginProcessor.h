// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "plugin/AllBroadcastHub.h"
#include "console/ConsoleClient.h"
#include "core/MainEnableBypassProxy.h"
#include "plugin/ConsoleCoupling.h"
#include "plugin/Fades.h"
#include "dsp/io/InputOutput.h"
#include "dsp/metering/LevelLedBank.h"
#include "dsp/metering/VuMeter.h"
#include "dsp/modules/DriveStage.h"
#include "dsp/modules/OutputSection.h"
#include "dsp/modules/Transformer.h"
#include "dsp/modules/Width.h"
#include "dsp/oversampling/StereoOversampler.h"
#include "dsp/truerail/CrosstalkMatrix.h"
#include "dsp/truerail/InstanceSeed.h"
#include "dsp/truerail/RailState.h"
#include "dsp/truerail/ThermalDrift.h"
#include "plugin/AgeRow.h"
#include "plugin/EditorFactory.h"
#include "plugin/MeterSlots.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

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

    //==============================================================================
    // State chunk and host programs (plugin/ProcessorState.cpp).

    // Read-only views of what a restore hands to the audio thread, for diagnostics and tests.
    int getRequestedOsIndex() const noexcept { return requestedOsIndex.load(); }
    bool isStateLoadFadeRequested() const noexcept { return stateLoadFadeRequested.load(); }
    bool isReseedRequested() const noexcept { return reseedRequested.load(); }
    std::uint64_t getInstanceSeedValue() const noexcept { return instanceSeed.getSeed(); }

private:
    // Index of the host program last set by setCurrentProgram; not saved in the state chunk.
    std::atomic<std::int32_t> currentProgram { 0 };

    // The parts of the chunk, written and restored in this order.
    void writeInstanceAttributes (juce::ValueTree& tree);
    juce::ValueTree previousValuesTree();
    juce::ValueTree favouritesTree();
    void restoreIdentity (const juce::ValueTree& tree);
    void restoreInstanceAttributes (const juce::ValueTree& tree);
    void restorePreviousValues (const juce::ValueTree& previous);
    void restoreFavourites (const juce::ValueTree& slots);

public:
    //==============================================================================

    juce::AudioProcessorValueTreeState& getValueTreeState() noexcept { return apvts; }
    const std::array<std::uint8_t, 16>& getConsoleUuid() const noexcept { return consoleUuid; }
    const console::ConsoleClient& getConsoleClient() const noexcept { return consoleClient; }
    int getLatencySamplesReported() const noexcept { return latencySamples.load(); }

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
    int getLinkGroup() const noexcept { return groupId.load(); }

    // True from a preset-load request until the audio thread takes it for the short preset fade.
    bool isPresetChangeFadeRequested() const noexcept { return presetChangeFadeRequested.load(); }

    // Senders to the linked processors (also reached through the hooks).
    void broadcastParameter (const juce::String& parameterID, float value);
    void broadcastEditorWidth (int width);
    void broadcastSkin (const juce::String& name);
    void broadcastPresetLoad (const juce::String& source, int factoryIndex, const juce::String& name);
    //==============================================================================

    struct FavouriteSlot
    {
        bool occupied = false;
        juce::String name;
        juce::ValueTree state;
    };

    // Number of the fourteen parameters that have an atomic value pointer.
    static constexpr int kNumRawParams = 14;
    enum RawParam
    {
        rpInputGain,
        rpCircuit,
        rpTrueRail,
        rpTxModel,
        rpTxDrive,
        rpTxEnable,
        rpWidth,
        rpOversampling,
        rpNoise,
        rpMains60,
        rpAge,
        rpMainEnable,
        rpOutputGain,
        rpMeteringTap
    };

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

    template <typename Sample>
    void processImpl (juce::AudioBuffer<Sample>& buffer);

    std::array<std::atomic<float>*, kNumRawParams> rawParams {};
    bool warmingUp = false;
    juce::AudioProcessorValueTreeState apvts;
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
    juce::SharedResourcePointer<AllBroadcastHub> broadcastHub;
    console::ConsoleClient consoleClient;
    std::array<std::uint8_t, 16> consoleUuid {};
    bool consoleBleedNoNLaw = false, consoleGroundNoLaw = false;
    bool consoleMechD = true, consoleMechE = true, consoleMechGround = true;
    std::unique_ptr<ConsoleTimer> consoleTimer;
    std::atomic<std::int32_t> editorWidth { 0 };
    std::atomic<std::uint32_t> editorWidthChangeCount { 0 };
    std::array<metering::VuMeter, 5> vuMeters;
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> inputGainRamp { 1.0 }, outputGainRamp { 1.0 };
    std::array<metering::LevelLedBank, 4> ledBanks;
    juce::CriticalSection selectedSkinLock;
    juce::String selectedSkin { "nevy" };
    std::shared_ptr<gui::SkinCache> skinCache { gui::acquireSkinCache() };
    juce::CriticalSection presetInfoLock;
    juce::String lastPresetName, lastPresetSource;
    std::atomic<bool> presetModified { false };
    juce::CriticalSection favouritesLock;
    std::array<FavouriteSlot, 5> favourites;
    juce::CriticalSection previousValuesLock;
    std::unordered_map<std::string, float> previousValues, committedValues;
    std::atomic<std::int32_t> latencySamples { 0 };
    std::unique_ptr<LatencyNotifier> latencyNotifier;
    std::array<std::unique_ptr<oversampling::StereoOversampler<float>>, 4> oversamplersFloat;
    std::array<std::unique_ptr<oversampling::StereoOversampler<double>>, 4> oversamplersDouble;
    std::atomic<std::int32_t> currentOsIndex { 2 }, requestedOsIndex { 2 };
    double hostSampleRate = 48000.0;
    std::int32_t maxBlockSize = 0;
    std::array<std::atomic<float>, meter::numSlots> meterValues {
        { meter::floors[meter::inputVu], meter::floors[meter::outputVu], meter::floors[meter::inputPeakL],
          meter::floors[meter::inputPeakR], meter::floors[meter::outputPeakL], meter::floors[meter::outputPeakR],
          meter::floors[meter::correlation], meter::floors[meter::transformerInputPeak],
          meter::floors[meter::widthInputPeak] }
    };
    std::atomic<bool> stateLoadFadeRequested { false }, reseedRequested { false }, presetChangeFadeRequested { false };
    std::atomic<bool> processingActive { true };
    std::int32_t pendingOsIndex = -1;

    //==============================================================================
    // Audio path: preparation and block processing (plugin/AudioPath.cpp), its block-start and
    // tail steps (plugin/BlockSteps.h), the fades (plugin/Fades.h) and the circuit models' chain
    // (plugin/CircuitChain.h).
public:
    // Called by a state restore: on a prepared processor raises the state-load fade and has the
    // audio path re-prepare the models for the requested oversampling behind its dip, while the
    // blocks before it keep running through the active oversampler.
    void noteStateRestored() noexcept;

    // Read-only views for the editor taps, diagnostics and tests (call between blocks).
    float getMeterValue (int slot) const noexcept { return meterValues[(size_t) slot].load(); }
    bool isProcessingActive() const noexcept { return processingActive.load(); }
    bool isPrepared() const noexcept { return prepared.load(); }
    int getPathLatency() const noexcept { return pathLatency; }
    int getCurrentOsIndex() const noexcept { return currentOsIndex.load(); }
    const fades::FadeSet& getFades() const noexcept { return fadeSet; }
    int getDryRingLength() const noexcept { return dryRingMask + 1; }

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
    int getPreparedBlockSize() const noexcept { return maxBlockSize; }

    // The latency of the processed path in host samples.
    int totalOversamplingLatencySamples() const;

private:
    // The oversampled block of the processed path: the channels the circuit chain runs on, their
    // length, the main oversampler they came from (null: the host block itself, at the host rate)
    // and whether the host block has a left channel only. Mono is decided here, once: the right
    // channel of a mono block is monoRight's, where each pass of the chain finds a copy of the left
    // channel (so every stage takes the left sample on both sides, and only its left result is
    // kept).
    template <typename T>
    struct OversampledBlock
    {
        T* left;
        T* right;
        int m;
        oversampling::StereoOversampler<T>* oversampler;
        bool mono;
    };

    // Preparation (plugin/AudioPath.cpp).
    bool prepareAudioPath (double sampleRate, int samplesPerBlock);
    void prepareGainRamps (double sampleRate);
    void buildOversamplers();
    void prepareFadesAndTracking (double sampleRate);
    bool prepareDryRing (int preparedBlock);
    void runWarmUp();
    void setMetersToFloors() noexcept;
    // Re-prepares the models for 2^index times the host rate and makes `index` current.
    void applyGlobalOsRate (int index);
    void carryOutOsSwitch (int index);

    // The block (plugin/AudioPath.cpp): the host entries' splitting, the per-block driver and
    // its two paths.
    template <typename T>
    void processHostBlock (juce::AudioBuffer<T>& buffer);
    template <typename T>
    void processPiece (juce::AudioBuffer<T>& buffer);
    template <typename T>
    void processedPath (juce::AudioBuffer<T>& buffer, int n, int nIn);
    template <typename T>
    void bypassPath (juce::AudioBuffer<T>& buffer, int n, int nIn);

    // The steps of the block start and of the common tail, and the meters (plugin/BlockSteps.h).
    template <typename T>
    void writeDryRing (const juce::AudioBuffer<T>& buffer, int n, int nIn);
    template <typename T>
    void measureSoftStartInput (const juce::AudioBuffer<T>& buffer, int n, int nIn);
    void takeOneShotRequests();
    void readPlayHead (int n);
    void changesAtBlockStart();
    void followMainEnableTarget();
    void publishLatency();
    template <typename T>
    double meterInput (const juce::AudioBuffer<T>& buffer, int n, int nIn, bool tap);
    template <typename T>
    void meterOutput (const juce::AudioBuffer<T>& buffer, int n, int nIn, bool tap);
    template <typename T>
    void mixChangeFade (juce::AudioBuffer<T>& buffer, int n, int nIn);
    template <typename T>
    void commonTail (juce::AudioBuffer<T>& buffer, int n, int nIn);
    template <typename T>
    void runOneShotFades (juce::AudioBuffer<T>& buffer, int n);
    template <typename T>
    void runMainEnableCrossfade (juce::AudioBuffer<T>& buffer, int n);
    template <typename T>
    void storeCorrelation (const juce::AudioBuffer<T>& buffer, int n, int nIn);
    template <typename Left, typename Right>
    void feedInputMeters (int n, Left&& left, Right&& right, bool stereo) noexcept;
    template <typename T>
    void feedOutputMeters (const T* left, const T* right, int n, bool stereo) noexcept;
    int dryIndex (int i) const noexcept
    {
        return (dryBlockStart + i + dryRingMask + 1 - juce::jlimit (0, dryRingMask, pathLatency)) & dryRingMask;
    }

    // The circuit models as the audio path prepares, wires, resets and runs them
    // (plugin/CircuitChain.h).
    void prepareHostRateModels (double sampleRate, int samplesPerBlock, int numInputs);
    void resetHostRateModels();
    void prepareCircuitModels (double osRate, int subSteps);
    void wireCircuitModels();
    void resetCircuitModels();
    // After a block whose processed output was not finite: the main oversampler in use and the
    // circuit models start again from rest (audio thread, no allocation).
    void resetAfterNonFiniteOutput() noexcept;
    void applyLocalOversamplerStages();
    double circuitModelLatencySamples() const;
    void publishToConsole();
    void advanceThermal (int oversampledLength, double power);
    void tickIdleRail (int oversampledLength);
    template <typename T>
    OversampledBlock<T> upsample (juce::AudioBuffer<T>& buffer, int n, int nIn);
    template <typename T>
    void downsample (juce::AudioBuffer<T>& buffer, int n, const OversampledBlock<T>& block);
    template <typename T>
    double inputTransformerPass (const OversampledBlock<T>& block);
    template <typename T>
    void drivePass (const OversampledBlock<T>& block);
    template <typename T>
    void outputTransformerPass (const OversampledBlock<T>& block);
    template <typename T>
    double outputSectionPass (const OversampledBlock<T>& block);

    bool oversamplersReady = false;
    std::int32_t pathLatency = 0;
    std::vector<double> dryRingLeft, dryRingRight;
    std::int32_t dryRingMask = 0;
    std::int32_t dryWritePos = 0, dryBlockStart = 0;
    double idleDraw = 0.0;
    std::int64_t lastPlayPosition = -1; // host position of the previous host block
    std::int32_t lastBlockLength = 0;   // length of the last block (piece) that read it
    std::int32_t lastHostBlockLength = 0;
    std::int64_t blockPosition = -1; // host position of the present block (-1 none)
    bool hostPlaying = false;
    std::int32_t pieceOffset = 0;     // samples of the host block before the present piece
    std::int32_t hostBlockLength = 0; // samples of the present host block
    bool hostBlockTracked = false;    // the present host block's position has been taken
    std::vector<double> txDrawA, txDrawB;
    // The right channel of a mono block in the circuit chain, for the largest oversampled block.
    std::vector<float> monoRightFloat;
    std::vector<double> monoRightDouble;
    modules::OutputSection outputSection;
    fades::FadeSet fadeSet;
    std::atomic<bool> restoreResyncRequested { false };
    bool restoreResyncPending = false;

    //==============================================================================
    // Parameter push, device age and console coupling (plugin/ParameterPush.cpp,
    // plugin/ConsoleCoupling.h). Audio thread, except the seeding and the first age row, which
    // prepareToPlay performs.
public:
    // Device-age table: row = the "output-age" choice (row 1 changes nothing); ageRow names its
    // columns.
    static constexpr double kAgeStates[4][AgeRow::numColumns] = {
        { 0.7, 0.7, 0.8, 0.85, 0.9, 0.9, 1.005, 0.99, 0.995, 1.0, 1.005, 0.0 },
        { 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.0 },
        { 1.5, 1.6, 1.35, 1.25, 1.15, 1.15, 0.99, 1.02, 1.02, 1.0, 0.98, 0.001 },
        { 2.0, 2.5, 1.8, 1.6, 1.35, 1.3, 0.97, 1.05, 1.04, 0.99, 0.96, 0.002 }
    };
    static constexpr AgeRow ageRow (int row) noexcept { return AgeRow (kAgeStates[std::clamp (row, 0, 3)]); }

    // Read-only views of the channel's models and of the push and coupling state, for
    // diagnostics and tests (call between blocks).
    const truerail::RailState& getRailState() const noexcept { return railState; }
    const truerail::ThermalDrift& getThermalDrift() const noexcept { return thermalDrift; }
    const truerail::CrosstalkMatrix& getCrosstalk() const noexcept { return crosstalk; }
    const truerail::InstanceSeed& getInstanceSeed() const noexcept { return instanceSeed; }
    const modules::Transformer& getInputTransformer() const noexcept { return inputTransformer; }
    const modules::Transformer& getOutputTransformer() const noexcept { return outputTransformer; }
    const modules::DriveStage& getDriveStage() const noexcept { return driveStage; }
    const modules::Width& getWidth() const noexcept { return width; }
    const coupling::ConsoleCoupling& getConsoleCoupling() const noexcept { return consoleCoupling; }
    bool isOutputTransformerActive() const noexcept { return outputTransformerActive; }
    int getLastPersonalityValue() const noexcept { return lastPersonalityValue; }
    int getLastTierValue() const noexcept { return lastTierValue; }
    int getLastAgeRow() const noexcept { return lastAgeRow; }
    // The four values the next block publishes, computed from the present model state.
    coupling::PublishedValues computePublishedValues() const noexcept;

private:
    // prepareToPlay's tier, seeding and age row.
    void prepareTierAgeAndSeed();
    void pullApvtsToModules();
    void pushPersonality();
    void pushTierAgeAndSeed();
    void applyPersonality (truerail::Personality p);
    void applyTierAgeChange (int tierValue, truerail::TrueRailTier tier, int row);
    // The seeding from the instance seed: rail and thermal drift, the transformers, the drive
    // stage, the width circuit and the console bleed; with `railAndThermalLast` the rail and the
    // thermal drift are seeded after the others.
    void seedModelsFromInstance (std::uint64_t seed, double spread, bool railAndThermalLast);
    void applyAgeRow (int row);
    void pushInputTxThermalAgeScales();
    void runCouplingStep (int oversampledLength);

    std::int32_t lastPersonalityValue = -1;
    std::int32_t lastTierValue = -1;
    std::int32_t lastAgeRow = -1;
    std::int32_t ageRowInUse = 1;
    bool reseedPending = false; // a restored seed taken from reseedRequested, not yet applied
    coupling::ConsoleCoupling consoleCoupling;
    coupling::Switches couplingSwitches() const noexcept
    {
        return { consoleBleedNoNLaw, consoleGroundNoLaw, consoleMechD, consoleMechE, consoleMechGround };
    }
    // "width-enable" has no entry in rawParams; its value pointer is cached when preparing.
    std::atomic<float>* widthEnableValue = nullptr;
    //==============================================================================

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZantorProcessor)
};
} // namespace zantor
