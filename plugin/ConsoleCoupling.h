#pragma once

#include "dsp/components/PinkFilter.h"

#include "dsp/components/GaussianNoise.h"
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
// Everything here runs on the audio thread: one block step (all transcendental functions, once per
// block) and two per-sample additions that only run while their term is active.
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

// The environment switches, read once by the processor's constructor.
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

using components::pinkStep;

// What one block of the coupling needs to know besides the sums.
struct BlockContext
{
    int n = 0;                        // host samples
    int m = 0;                        // oversampled samples
    double fs = 48000.0;              // host rate
    std::int64_t position = -1;       // host position in samples, -1 none
    bool playing = false;
    bool offline = false;
    bool noiseEnabled = true;         // "output-noise-enabled"
    bool mains60Hz = false;           // "output-mains-60hz"
    std::uint64_t seed = 0;           // the instance seed
    std::uint64_t segmentCreatedNs = 0;
    std::uint64_t nowNs = 0;          // monotonic now, used only without a running transport
};

class ConsoleCoupling
{
public:
    static constexpr std::uint64_t kPhaseTag = 0x9E37B94C914589F2ull;
    static constexpr double kMaxPhaseOffset = 0.06981317007977318; // 4 degrees
    static constexpr std::uint64_t kBleedTag = 0x0B1EEDF100C0FFEEull;

    // A new preparation starts a new offline run: counter 0, no snapshot.
    void startOfflineRun() noexcept
    {
        offlineSampleCounter = 0;
        offlineSnapshotTaken = false;
    }

    // Seeds the two bleed sources from the instance seed and clears their pink filters.
    void seedBleed (std::uint64_t seed) noexcept;

    // One block. `live` are the client's present sums (the offline snapshot replaces them while
    // rendering offline). Writes the supply's console sag, ripple boost, ripple scale and phase
    // target, and the thermal model's console heat.
    void runBlock (const BlockContext& ctx, const ConsoleSums& live, const Switches& switches,
                   truerail::RailState& rail, truerail::ThermalDrift& thermal) noexcept;

    // The ground ramp at oversampled sample i of the block (call only while groundActive).
    double groundAt (int i) const noexcept { return groundLevelPrev + groundStep * (double) (i + 1); }

    // Adds the bleed noise and hum of oversampled sample i (call only while bleedActive, after the
    // sample's rail tick). Both sources draw every sample; a mono caller drops the right result.
    void addBleed (double& left, double& right, const truerail::RailState& rail, int i) noexcept
    {
        const double k = (double) (i + 1);
        const double noiseAmp = bleedAmplitudePrev[0] + bleedStep[0] * k;
        const double humAmp = bleedAmplitudePrev[1] + bleedStep[1] * k;
        const double hum = 2.0 * rail.mainsPhasor[0] * rail.mainsPhasor[1];

        const double wL = bleedNoiseLeft.draw();
        const double pinkL = pinkStep (bleedPinkLeft, wL);
        const double noiseL = (1.0 - bleedPinkMixLeft) * wL + bleedPinkMixLeft * 0.11 * pinkL;
        left += noiseL * noiseAmp + hum * humAmp;

        const double wR = bleedNoiseRight.draw();
        const double pinkR = pinkStep (bleedPinkRight, wR);
        const double noiseR = (1.0 - bleedPinkMixRight) * wR + bleedPinkMixRight * 0.11 * pinkR;
        right += noiseR * noiseAmp + hum * humAmp;
    }

    // State, under the names the rest of the processor and the tests use.
    std::int64_t offlineSampleCounter = 0;
    bool offlineSnapshotTaken = false;
    ConsoleSums offlineSnapshot;
    double smoothedLoadSum = 0.0;
    std::uint64_t phaseSeedCache = 0;
    double phaseUnitOffset = 0.0;
    double bleedAgeB = 1.0, bleedAgeC = 1.0;
    std::array<double, 2> smoothedBleedSums { { 0.0, 0.0 } };  // B, C
    double smoothedContributorCount = 0.0;
    std::array<double, 2> bleedAmplitude { { 0.0, 0.0 } };     // noise, hum
    std::array<double, 2> bleedAmplitudePrev { { 0.0, 0.0 } };
    bool bleedActive = false;
    double smoothedGroundSum = 0.0;
    double groundLevel = 0.0, groundLevelPrev = 0.0;
    bool groundActive = false;
    double rippleScaleState = 1.0;
    double consoleHeatState = 0.0;
    components::GaussianNoise bleedNoiseLeft, bleedNoiseRight;
    std::array<double, 7> bleedPinkLeft {}, bleedPinkRight {};
    double bleedPinkMixLeft = 1.0, bleedPinkMixRight = 1.0;

    // Per-sample ramp steps of the present block.
    std::array<double, 2> bleedStep { { 0.0, 0.0 } };
    double groundStep = 0.0;

    // The last block's values, for inspection.
    double lastTimeBase = 0.0;
    bool lastPhaseOn = false;
    double lastPhaseTarget = 0.0;
};
} // namespace zantor::coupling
