// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "dsp/components/BJT_ClassA.h"
#include "dsp/components/FastMath.h"
#include "dsp/components/PairMath.h"
#include "dsp/components/Triode_Koren.h"
#include "dsp/modules/DriveStageSteps.h"
#include "dsp/modules/StageControls.h"
#include "dsp/truerail/RailState.h"
#include "dsp/truerail/ThermalDrift.h"
#include "dsp/truerail/TrueRailTypes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace zantor::truerail
{
// Maps x smoothly into [lo, hi]: linear around the middle, tanh-shaped toward both ends.
inline double softRailScale (double x, double lo, double hi) noexcept
{
    const double mid = 0.5 * (lo + hi);
    const double half = 0.5 * (hi - lo);
    const double v = (x - mid) / (0.8 * half);
    if (v > 18.0)
        return hi;
    if (v < -18.0)
        return lo;
    return mid + half * components::fastTanh (v);
}
} // namespace zantor::truerail

namespace zantor::modules
{
namespace pair_math = ::zantor::pair_math;

// The channel strip's amplifier stage: a stereo pair of class-A transistor stages, or for the
// "Amok" personality a pair of triode stages, inside the behaviour of the console circuit around
// them: headroom pads, a soft slew-rate limit, the personality's low-level dips and even-order
// terms, a low-frequency envelope shift, a low shelf for "Nevy", a sag gain for the triode,
// thermal drift, a small DC offset that ramps in after silence, a drive that follows the
// positive rail, an enable crossfade, and a per-sample current draw for the supply model.
//
// Blocks are processed in place at the rate given to `prepare`. The stage can oversample once
// more inside (2x to 16x, FIR half-band stages); the processor keeps that bypassed, and a stage
// prepared with the bypass set holds no inner oversamplers at all. Clearing the bypass takes
// effect at the next `prepare`, which creates them.
//
// The per-sample work runs in two forms: the plain form (DriveStagePlain.cpp), sample by sample in
// the order of the algorithm, the reference; and the block form (DriveStageBlock.h), which the
// stage runs unless `usePlainForm` is set: both channels side by side, the transistor solves in
// lanes. Both call the same per-sample steps (DriveStageSteps.h: the transistors' drive, the dips,
// the even-order term, the triode's tanh stage, the slew limit, the shelf, the sag, the drift, the
// offset, the mix and the current draw; the transistor solve of TransistorSolve.h). Only some
// one-pole filters of the transistor pass and the post pass (the drive smoother, the 40 kHz
// low-pass, the LF high-pass and its envelopes) are written in each form: the block form regroups
// their products so that each state's chain is one product and one sum, which rounds differently
// from the algorithm's form that the plain one keeps.
// DriveStage.cpp holds the set-up, the switches and the block operations that both forms share
// (silence, the inner oversampler, the rail and thermal terms of a block, the held DC, the mute and
// the drift across a block).
//
// Threads: construction and `prepare` with a new block size run on the message thread; every
// other call, and `prepare` with the block size it already has, allocates nothing and may run on
// the audio thread.
class DriveStage
{
public:
    enum Kind : std::int32_t
    {
        kTransistor = 0,
        kTriode = 1
    };

    // Role tag of the drive stage's components in the tolerance seeding.
    static constexpr std::uint32_t kComponentRoleTag = 54046;

    DriveStage();

    // Puts the components of the present personality's kind on their parameter set.
    void applyKind() noexcept;

    // Returns false when the buffers for this block size cannot be allocated; the stage then
    // stays exactly as it was (still prepared for its previous size, or passing audio through
    // unchanged when it was never prepared). Never throws.
    bool prepare (double sampleRate, int maxBlock);

    void setPersonality (truerail::Personality p) noexcept;
    void reseedComponents() noexcept;
    void setTrueRailTier (truerail::TrueRailTier tier) noexcept;
    void applyOsRateToInnerDsp() noexcept;
    void reset() noexcept;

    // Inner oversampling, 1 to 4 stages of 2x: applied at once, or at the next block with a 5 ms
    // mute when only requested.
    void setOsStagesSync (int stages) noexcept;
    void requestOsStages (int stages) noexcept;

    void seedFromInstance (std::uint64_t seed, double amount) noexcept;
    void setDrivePercent (double percent) noexcept;
    void setEnabled (bool on) noexcept { controls.enabled = on; }

    // The kind not in use takes the switch at once; for the kind in use the switch waits for a
    // fade through the dry signal.
    void setNoiseEnabled (bool on) noexcept;

    void updateEnableSmoother() noexcept
    {
        if (controls.fade.advance (controls.enabled))
            applyPendingNoiseSwitches();
    }

    void processBlockDouble (double* left, double* right, int numSamples) noexcept;
    void processBlock (float* const* channels, int numChannels, int numSamples) noexcept;
    void processBlock (double* const* channels, int numChannels, int numSamples) noexcept;
    // processBlock, defined in DriveStageBlock.h: the audio path's builds for each instruction set
    // compile it into their own pass.
    template <typename T>
    inline void runBlock (T* const* channels, int numChannels, int numSamples) noexcept;

    // Fields the processor reads and writes directly.
    truerail::RailState* railState = nullptr;       // not owned
    truerail::ThermalDrift* thermalDrift = nullptr; // not owned
    bool innerOversamplingBypass = false;
    double outputTxActivity = 0.0;
    double ageTriodeGmScale = 1.0;
    double ageVbeOffset = 0.0;
    double ageEnvelopeWeightScale = 1.0;
    double ageNoiseScale = 1.0; // carried for the age table; no output depends on it
    double ageThermalDepth = 1.0;
    // Per-sample current draw of the last block: total (drawA) and signed (drawB).
    std::vector<double> drawA, drawB;

    // Read-only views, for the processor's latency and for tests and benchmarks.
    bool isPrepared() const noexcept { return prepared; }
    int getMaxBlock() const noexcept { return maxBlock; }
    double getSampleRate() const noexcept { return fs; }
    double getInnerSampleRate() const noexcept { return innerRate; }
    int getActiveOsStages() const noexcept { return activeStages; }
    int getRequestedOsStages() const noexcept { return requestedStages; }
    int getMuteRemaining() const noexcept { return muteRemaining; }
    int getHeldOversamplerCount() const noexcept;
    // Latency of the inner oversampler in use, rounded up; 0 when none runs or the stage is
    // disabled.
    int getInnerLatencySamples() const noexcept;
    Kind getKind() const noexcept { return static_cast<Kind> (kind); }
    truerail::Personality getPersonality() const noexcept { return personality; }
    double getTierGain() const noexcept { return tierGain; }
    double getMix() const noexcept { return controls.fade.mix; }
    double getSmoothedDrive() const noexcept { return controls.smoothedDrive; }
    double getOffsetRamp() const noexcept { return offsetRamp; }
    double getHeldDc (int channel) const noexcept { return heldDc[(size_t) (channel != 0)]; }
    bool isTransistorNoiseEnabled() const noexcept { return bjtNoiseEnabled; }
    bool isTriodeNoiseEnabled() const noexcept { return triodeNoiseEnabled; }
    const components::BJT_ClassA& getBjt (int channel) const noexcept { return channel == 0 ? bjtLeft : bjtRight; }
    const components::Triode_Koren& getTriode (int channel) const noexcept
    {
        return channel == 0 ? triodeLeft : triodeRight;
    }

    // Runs the plain per-sample form instead of the block form: the reference that the block form
    // is held to (tests/unit/dsp/modules). Both give the same output within rounding.
    void usePlainForm (bool on) noexcept { plainForm = on; }

private:
    using InnerOversampler = juce::dsp::Oversampling<double>;

    // Per kind: the current drawn at rest and the depth of the thermal drift.
    double idleCurrent() const noexcept { return kind == kTriode ? 0.04 : 0.02; }
    double driftDepth() const noexcept { return kind == kTriode ? 0.006 : 0.005; }

    bool allocateFor (int block);
    bool innerOversamplerRuns() const noexcept;
    void recomputeSlewStep() noexcept;
    components::BJT_ClassA& bjt (int c) noexcept { return c == 0 ? bjtLeft : bjtRight; }
    components::Triode_Koren& triode (int c) noexcept { return c == 0 ? triodeLeft : triodeRight; }

    // The parts of a chunk that both forms share: the block operations around the per-sample work.
    // A block of exact silence skips the nonlinear pass: the drive still moves, and the held DC
    // stands in for the pass's output.
    void holdThroughSilence (double* const* work, int n) noexcept;
    // What the nonlinear pass runs over: the work buffer, or the inner oversampler's block of r
    // inner samples per sample; and the rail's two drive factors.
    struct InnerBlock
    {
        double* ch[2];
        int r;
        double k1, k2;
        InnerOversampler* os;
    };
    InnerBlock beginNonlinearPass (juce::dsp::AudioBlock<double>& work) noexcept;
    static void endNonlinearPass (const InnerBlock& inner, juce::dsp::AudioBlock<double>& work) noexcept;
    // Moves the held DC toward the mean of a block whose channel sums are given.
    void updateHeldDc (const double (&sum)[2], int n) noexcept;
    void muteStart (double* const* work, int n) noexcept;
    // The thermal drift across a block: each channel's value at its start and the value projected
    // to its end, interpolated per sample.
    struct BlockDrift
    {
        bool on;
        double raw[2], proj[2], step;
    };
    BlockDrift blockDrift (int n) const noexcept;

    // The plain form (DriveStagePlain.cpp), sample by sample in the order of the algorithm.
    void processChunkPlain (double* left, double* right, int n) noexcept;
    void nonlinearPassPlain (double* const* work, int n) noexcept;
    double triodeSample (int c, double x) noexcept;
    double transistorSample (int c, double x, const drive_steps::DipTerms& dips) noexcept;
    double slewLimit (int c, double u) noexcept;
    double lowFrequencyShift (int c, double x) noexcept;
    void postPassPlain (double* const* io, const double* const* work, int n, bool silent) noexcept;

    // processBlockDouble: the chunks of one block through the block form or the plain one.
    inline void runChunks (double* left, double* right, int numSamples) noexcept;
    // The block form (DriveStageBlock.h): both channels side by side, transistor solves in lanes.
    inline void processChunkBlock (double* left, double* right, int n) noexcept;
    inline void triodePass (double* const* ch, int n, int r, double k2) noexcept;
    inline void transistorPass (double* const* ch, int n, int r, double k1, double k2) noexcept;
    // The post pass; gives the channel sums of the processed samples it read.
    inline void postPassBlock (double* const* io, const double* const* work, int n, bool silent,
                               double (&sum)[2]) noexcept;

    bool plainForm = false;

    truerail::Personality personality = truerail::Personality::SLL; // any other value: a plain transistor stage
    bool bjtNoiseEnabled = true, triodeNoiseEnabled = true;
    bool personalityApplied = false;
    std::int32_t kind = kTransistor;
    truerail::TrueRailTier tier = truerail::TrueRailTier::A;
    double tierGain = 1.0;

    components::BJT_ClassA bjtLeft, bjtRight;
    components::Triode_Koren triodeLeft, triodeRight;

    double fs = 48000.0;
    double innerRate = 48000.0;
    StageControls controls;

    // Applies noise switches that waited for the stage's crossfade.
    void applyPendingNoiseSwitches() noexcept;
    bool bjtNoisePending = false, bjtNoisePendingValue = true;
    bool triodeNoisePending = false, triodeNoisePendingValue = true;

    double lfPole = 0.0;
    std::array<double, 2> lfX1 {}, lfH1 {}, envFast {}, envSlow {};
    double envFastCoefficient = 0.0, envSlowCoefficient = 0.0;

    double txActivitySmoothed = 0.0, txActivityCoefficient = 0.0, envelopeWeight = 0.002;

    std::array<double, 2> heldDc {}, slewMemory {};
    double slewRate = 12.0e6, slewStep = 1.0e9;
    double dcOffset = 2.0e-6;

    bool firstPrepareDone = false, isNevy = false;
    std::array<double, 2> shelfState {};
    double shelfCoefficient = 0.0;

    std::array<std::unique_ptr<InnerOversampler>, 4> oversamplers;
    std::int32_t activeStages = 2, requestedStages = 2;
    std::int32_t muteRemaining = 0;

    juce::AudioBuffer<double> workBuffer;
    std::int32_t maxBlock = 0;
    bool prepared = false;

    std::vector<double> scratchLeft, scratchRight;

    std::array<double, 2> bjtLowpass {}, bjtLowpassCoefficient {}, triodeLowpass {}, triodeLowpassCoefficient {};

    std::array<double, 2> sagPeak {};
    double sagPeakDecay = 0.0, sagGain = 0.0, sagRiseStep = 0.0, sagFallCoefficient = 0.0;
    double offsetRamp = 0.0, offsetRampStep = 0.0;
};
} // namespace zantor::modules
