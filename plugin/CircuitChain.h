// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/modules/DriveStage.h"
#include "dsp/modules/OutputSection.h"
#include "dsp/modules/Transformer.h"
#include "dsp/modules/Width.h"
#include "dsp/truerail/CrosstalkMatrix.h"
#include "dsp/truerail/InstanceSeed.h"
#include "dsp/truerail/RailState.h"
#include "dsp/truerail/ThermalDrift.h"
#include "plugin/AgeRow.h"
#include "plugin/CircuitPasses.h"
#include "plugin/ConsoleCoupling.h"
#include "plugin/Fades.h"
#include "plugin/RawParams.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <type_traits>
#include <vector>

// The channel's circuit models at the oversampled rate and everything that sets them: the instance
// seed, the input transformer, the drive stage, the output transformer of the "APY" personality,
// the width stage, the supply, the crosstalk and the thermal drift, the output section that runs
// the width stage, the supply and the crosstalk per sample, the console coupling, and the draw
// vectors through which the input transformer's current reaches the output section. The chain
// prepares, wires, seeds, ages and resets them, copies the parameters into them once per block, and
// runs its passes over an oversampled block (plugin/CircuitPasses.h).
//
// Values that would click (personality, TrueRail tier, device age, a restored seed) wait for the
// change fade and are applied while the output is held on the dry signal; during the warm-up and
// for the very first push they are applied at once.
//
// prepare, wire, reset and the seeding run on the message thread while no block runs (the
// restored seed and its request come from a state restore on the message thread; both are
// atomics). Everything else runs on the audio thread: no lock, no allocation, no lookup by name.
namespace zantor
{
class CircuitChain
{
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

    //==============================================================================
    // Preparation, wiring and reset (message thread, no block running).

    // The models at the oversampled rate `osRate`, the transformers with `subSteps` sub-steps, for
    // host blocks of at most `preparedBlock` samples. The main oversampler carries the whole
    // factor, so the circuits' own oversamplers stay at 0 stages and the drive stage's inner one
    // is bypassed; the output transformer is configured once, as the fixed "APY" one.
    void prepare (double osRate, int subSteps, int preparedBlock);
    // Whether the drive stage's draw vectors cover an oversampled block of `length` samples (the
    // drive stage reports a memory failure instead of throwing).
    bool hasDriveDrawsFor (std::size_t length) const noexcept
    {
        return driveStage.drawA.size() >= length && driveStage.drawB.size() >= length;
    }
    // The tier from "input-truerail" and the age row from "output-age", read as the per-block push
    // reads them (so that the first push never sees a difference that is not there), the seeding
    // from the instance seed and the application of the age row; a new offline run of the
    // console coupling. `widthEnable` is the value pointer of "width-enable" (may be null).
    void prepareTierAgeAndSeed (const RawParams& raw, std::atomic<float>* widthEnable);
    // Connects the models that share state: the supply every circuit draws from, the thermal
    // drift the drive stage follows and the models the output section runs.
    void wire();
    // The input transformer's draw vectors, `length` zeros each, and the output section at rest.
    void prepareDraws (std::size_t length);
    // The supply's load at the end of the warm-up becomes its idle draw while bypassed.
    void captureIdleDraw() noexcept { idleDraw = railState.load; }
    // The circuit models back at rest.
    void reset();
    // After a non-finite output: the circuit models and the output section start from rest
    // (audio thread, no allocation).
    void resetAfterNonFiniteOutput() noexcept;

    //==============================================================================
    // Instance seed (a state restore, message thread).

    const truerail::InstanceSeed& getInstanceSeed() const noexcept { return instanceSeed; }
    // Takes a restored seed; false when it is 0 or the present one.
    bool adoptInstanceSeed (std::uint64_t seed) noexcept;
    // Has the next block re-seed every model behind the change fade.
    void requestReseed() noexcept { reseedRequested.store (true); }
    bool isReseedRequested() const noexcept { return reseedRequested.load(); }

    //==============================================================================
    // Per block (audio thread).

    // The circuits' local oversamplers take the stage counts requested of them.
    void applyLocalOversamplerStages();
    // The latency the circuit models add: the drive stage's inner oversampler and the input
    // transformer's local oversampler, while they run.
    double latencySamples() const;

    // The parameters into the models, once per block.
    void pullApvtsToModules (const RawParams& raw, fades::ChangeFade& change, bool warmingUp, bool inputIsMono);
    void tickInstanceSeed (int hostSamples) noexcept { instanceSeed.tickSamples (hostSamples); }

    // The four values this instance publishes to the console, from the present model state.
    coupling::PublishedValues computePublishedValues (const coupling::Switches& switches) const noexcept;
    // One block of the console coupling, from the others' sums.
    void runCouplingStep (const coupling::BlockContext& ctx, const coupling::ConsoleSums& sums,
                          const coupling::Switches& switches) noexcept;

    // The block's largest magnitudes into the input transformer and into the width stage.
    struct Peaks
    {
        double transformerInput, widthInput;
    };
    // The passes of the chain over an oversampled block, in place: the input transformer, the drive
    // stage, the output transformer of the "APY" personality and the output section. Mono is
    // decided here, once: a block without a right channel (right null) runs on two channels whose
    // right one is the chain's scratch, refilled with the left channel before each pass, so every
    // stage takes the left sample on both sides and only its left result is kept.
    template <typename T>
    Peaks process (const circuit_passes::Block<T>& block) noexcept;

    // The thermal drift over the block's oversampled samples, heated by the block's program power;
    // the transformer cores follow it.
    void advanceThermal (int oversampledLength, double power);
    // Bypassed: the supply ticks on under the idle draw, once per oversampled sample.
    void tickIdleRail (int oversampledLength);

    //==============================================================================
    // Read-only views for diagnostics and tests (between blocks).

    const truerail::RailState& getRailState() const noexcept { return railState; }
    const truerail::ThermalDrift& getThermalDrift() const noexcept { return thermalDrift; }
    const truerail::CrosstalkMatrix& getCrosstalk() const noexcept { return crosstalk; }
    const modules::Transformer& getInputTransformer() const noexcept { return inputTransformer; }
    const modules::Transformer& getOutputTransformer() const noexcept { return outputTransformer; }
    const modules::DriveStage& getDriveStage() const noexcept { return driveStage; }
    const modules::Width& getWidth() const noexcept { return width; }
    const coupling::ConsoleCoupling& getConsoleCoupling() const noexcept { return consoleCoupling; }
    bool isOutputTransformerActive() const noexcept { return outputTransformerActive; }
    int getLastPersonalityValue() const noexcept { return lastPersonalityValue; }
    int getLastTierValue() const noexcept { return lastTierValue; }
    int getLastAgeRow() const noexcept { return lastAgeRow; }

private:
    void pushPersonality (const RawParams& raw, fades::ChangeFade& change, bool warmingUp);
    void pushTierAgeAndSeed (const RawParams& raw, fades::ChangeFade& change, bool warmingUp);
    void applyPersonality (truerail::Personality p);
    void applyTierAgeChange (int tierValue, truerail::TrueRailTier tier, int row);
    // The seeding from the instance seed: rail and thermal drift, the transformers, the drive
    // stage, the width circuit and the console bleed; with `railAndThermalLast` the rail and the
    // thermal drift are seeded after the others.
    void seedModelsFromInstance (std::uint64_t seed, double spread, bool railAndThermalLast);
    void applyAgeRow (int row);
    void pushInputTxThermalAgeScales();

    // The passes, each through the build of plugin/CircuitPasses.h chosen for this processor.
    template <typename T>
    double inputTransformerPass (const circuit_passes::Block<T>& block) noexcept;
    template <typename T>
    void drivePass (const circuit_passes::Block<T>& block) noexcept;
    template <typename T>
    void outputTransformerPass (const circuit_passes::Block<T>& block) noexcept;
    template <typename T>
    double outputSectionPass (const circuit_passes::Block<T>& block) noexcept;

    truerail::InstanceSeed instanceSeed;
    modules::Transformer inputTransformer, outputTransformer;
    bool outputTransformerConfigured = false, outputTransformerActive = false;
    modules::DriveStage driveStage;
    modules::Width width;
    truerail::RailState railState;
    truerail::CrosstalkMatrix crosstalk;
    truerail::ThermalDrift thermalDrift;
    modules::OutputSection outputSection;
    coupling::ConsoleCoupling consoleCoupling;
    // The input transformer's current draws per oversampled sample, for the output section.
    std::vector<double> txDrawA, txDrawB;
    // The right channel of a mono block, for the largest oversampled block (sized in prepare, so
    // that a factor switch on the audio thread allocates nothing).
    std::vector<float> monoRightFloat;
    std::vector<double> monoRightDouble;
    double idleDraw = 0.0;

    // What the push last applied, and the row the cores' scales read.
    std::int32_t lastPersonalityValue = -1;
    std::int32_t lastTierValue = -1;
    std::int32_t lastAgeRow = -1;
    std::int32_t ageRowInUse = 1;
    std::atomic<bool> reseedRequested { false };
    bool reseedPending = false; // a restored seed taken from reseedRequested, not yet applied
    // "width-enable" has no entry in the raw parameters; its value pointer is cached when preparing.
    std::atomic<float>* widthEnableValue = nullptr;
};

//==============================================================================

template <typename T>
CircuitChain::Peaks CircuitChain::process (const circuit_passes::Block<T>& block) noexcept
{
    auto& scratch = [this]() -> std::vector<T>&
    {
        if constexpr (std::is_same_v<T, float>)
            return monoRightFloat;
        else
            return monoRightDouble;
    }();
    const bool mono = block.right == nullptr;
    if (mono && (std::size_t) block.m > scratch.size())
        return { 0.0, 0.0 }; // longer than prepared for: nothing runs (the path never sends one)
    const circuit_passes::Block<T> both { block.left, mono ? scratch.data() : block.right, block.m };
    // Before each pass, a mono block's right channel takes the left one's samples.
    const auto forPass = [&both, mono]() -> const circuit_passes::Block<T>&
    {
        if (mono)
            std::copy (both.left, both.left + both.m, both.right);
        return both;
    };

    const double transformerInput = inputTransformerPass (forPass());
    drivePass (forPass());
    if (outputTransformerActive)
        outputTransformerPass (forPass());
    const double widthInput = outputSectionPass (forPass());
    return { transformerInput, widthInput };
}

// The input transformer over the block, keeping its current draws for the output section.
// Returns the block's largest input magnitude (the transformer-input peak).
template <typename T>
double CircuitChain::inputTransformerPass (const circuit_passes::Block<T>& block) noexcept
{
    return circuit_passes::active<T>().inputTransformer (inputTransformer, block, txDrawA.data(), txDrawB.data());
}

// The drive stage over the whole block.
template <typename T>
void CircuitChain::drivePass (const circuit_passes::Block<T>& block) noexcept
{
    circuit_passes::active<T>().drive (driveStage, block);
}

// The output transformer of the "APY" personality; its flux per unit of input steers the drive
// stage's dip from the next block on.
template <typename T>
void CircuitChain::outputTransformerPass (const circuit_passes::Block<T>& block) noexcept
{
    circuit_passes::active<T>().outputTransformer (outputTransformer, driveStage, block);
}

// The output section with this block's console terms and the draws of the input transformer and
// the drive stage. Returns the width stage's input peak.
template <typename T>
double CircuitChain::outputSectionPass (const circuit_passes::Block<T>& block) noexcept
{
    outputSection.setConsoleTerms (consoleCoupling.terms);
    return circuit_passes::active<T>().outputSection (outputSection, block,
                                                      { txDrawA.data(), txDrawB.data(), driveStage.drawA.data(),
                                                        driveStage.drawB.data() });
}
} // namespace zantor
