// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/truerail/ConsoleBleed.h"
#include "dsp/truerail/RailState.h"
#include "dsp/truerail/ThermalDrift.h"

#include <array>
#include <cstdint>

// The console coupling of one processor: what the other instances of the console publish (their
// summed load, bleed and ground terms, read by the console client from the shared segment) turns
// into extra sag and ripple on this instance's supply, a common mains phase, a little heat, a
// ground term on the rail-imbalance path and the bleed noise and hum of the neighbouring channels.
// It also computes the four numbers this instance publishes.
//
// Everything here runs on the audio thread, once per block (all transcendental functions): the
// per-sample ground and bleed terms it computes (`terms`) are added by the output section, with the
// bleed noise of `bleed`.
namespace zantor::coupling
{
// The console client's sums as one block sees them.
struct ConsoleSums
{
    std::uint32_t contributorCount = 0;
    double loadSum = 0.0;
    double bleedSumB = 0.0;
    double bleedSumC = 0.0;
    double groundSum = 0.0;
};

// The environment switches, read once when the processor is constructed (plugin/ConsoleLink.h).
struct Switches
{
    bool bleedNoNLaw = false;
    bool groundNoLaw = false;
    bool mechD = true;      // bleed noise and hum
    bool mechE = true;      // console heat
    bool mechGround = true; // ground term
};

// The four numbers published to the own slot.
struct PublishedValues
{
    double a = 0.0; // the supply's load
    double b = 0.0; // first bleed term (noise)
    double c = 0.0; // second bleed term (hum)
    double d = 0.0; // ground term
};

PublishedValues computePublishedValues (const truerail::RailState& rail, double bleedAgeB, double bleedAgeC,
                                        const Switches& switches) noexcept;

// The instance's offset from the common mains phase, -1..1 (times 4 degrees), drawn from the seed.
double phaseUnitOffsetFor (std::uint64_t seed) noexcept;

// What one block of the coupling needs to know besides the sums.
struct BlockContext
{
    int n = 0;                  // host samples
    int m = 0;                  // oversampled samples
    double fs = 48000.0;        // host rate
    std::int64_t position = -1; // host position in samples, -1 none
    bool playing = false;
    bool offline = false;
    bool noiseEnabled = true; // "output-noise-enabled"
    bool mains60Hz = false;   // "output-mains-60hz"
    std::uint64_t seed = 0;   // the instance seed
    std::uint64_t segmentCreatedNs = 0;
    std::uint64_t nowNs = 0; // monotonic now, used only without a running transport
};

class ConsoleCoupling
{
public:
    static constexpr std::uint64_t kPhaseTag = 0x9E37B94C914589F2ull;
    static constexpr double kMaxPhaseOffset = 0.06981317007977318; // 4 degrees

    // A new preparation starts a new offline run: counter 0, no snapshot.
    void startOfflineRun() noexcept
    {
        offlineSampleCounter = 0;
        offlineSnapshotTaken = false;
    }

    // One block. `live` are the client's present sums (the offline snapshot replaces them while
    // rendering offline). Writes the supply's console sag, ripple boost, ripple scale and phase
    // target, the thermal model's console heat, and the block's per-sample terms.
    void runBlock (const BlockContext& ctx, const ConsoleSums& live, const Switches& switches,
                   truerail::RailState& rail, truerail::ThermalDrift& thermal) noexcept;

    // State, under the names the rest of the processor and the tests use.
    std::int64_t offlineSampleCounter = 0;
    bool offlineSnapshotTaken = false;
    ConsoleSums offlineSnapshot;
    double smoothedLoadSum = 0.0;
    std::uint64_t phaseSeedCache = 0;
    double phaseUnitOffset = 0.0;
    double bleedAgeB = 1.0, bleedAgeC = 1.0;
    std::array<double, 2> smoothedBleedSums { { 0.0, 0.0 } }; // B, C
    double smoothedContributorCount = 0.0;
    std::array<double, 2> bleedAmplitude { { 0.0, 0.0 } }; // noise, hum
    std::array<double, 2> bleedAmplitudePrev { { 0.0, 0.0 } };
    bool bleedActive = false;
    double smoothedGroundSum = 0.0;
    double groundLevel = 0.0, groundLevelPrev = 0.0;
    bool groundActive = false;
    double rippleScaleState = 1.0;
    double consoleHeatState = 0.0;
    truerail::ConsoleBleed bleed; // the bleed's noise sources, seeded with the instance

    // The present block's ramps of the ground and bleed terms over its oversampled samples.
    truerail::ConsoleTerms terms;

    // The last block's values, for inspection.
    double lastTimeBase = 0.0;
    bool lastPhaseOn = false;
    double lastPhaseTarget = 0.0;

private:
    // The steps of runBlock, in its order; `a2` and `a150` are the block's 2 Hz and 150 ms
    // one-pole coefficients, dt the block's length in seconds.
    ConsoleSums sourceSums (const ConsoleSums& live, bool offline) noexcept;
    void steerMainsPhase (const BlockContext& ctx, double fs, bool active, truerail::RailState& rail) noexcept;
    void sagAndRipple (const ConsoleSums& sums, double a2, double a150, truerail::RailState& rail) noexcept;
    void bleedAmplitudes (const BlockContext& ctx, double fs, const ConsoleSums& sums, const Switches& switches,
                          double dt, double a2, double a150) noexcept;
    void consoleHeat (double dt, truerail::ThermalDrift& thermal) noexcept;
    void groundTerm (const ConsoleSums& sums, const Switches& switches, double a2, double a150,
                     const truerail::RailState& rail) noexcept;
    void rampsOver (int m) noexcept;
};
} // namespace zantor::coupling
