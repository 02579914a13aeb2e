// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Transistor base-emitter solves side by side on the processor's vector units.
//
// A class-A stage's solve keeps no state from one sample to the next, so the drive stage solves
// consecutive samples of both channels together: groups of four independent Newton iterations.
// This header declares those lane solves and the choice of their machine code. The solves are
// built three times (TransistorSolve.h): for the x86-64 baseline (SSE2), for AVX2 with FMA
// and for AVX-512. The widest build that the processor and the operating system support is chosen
// once, when the library loads (LaneBuilds.h). The builds differ only in rounding (fused
// multiply-adds), far below the output's tolerance. The solve itself is written once, on the lane
// type, in TransistorSolve.h; BJT_ClassA's scalar solve is its one-double instance.
#include "dsp/components/LaneBuilds.h"

namespace zantor::components
{
namespace transistor_lanes
{
// The solve's limits: at most kMaxNewtonUpdates Newton updates, each limited to kStepLimitInVt
// thermal voltages, stopping once an update is below kNewtonTolerance volts (that update is still
// applied); the diode law's exponent v / Vt is capped at kExponentLimit.
inline constexpr int kMaxNewtonUpdates = 8;
inline constexpr double kNewtonTolerance = 1.0e-6;
inline constexpr double kStepLimitInVt = 4.0;
inline constexpr double kExponentLimit = 40.0;
} // namespace transistor_lanes

// What one stage's solve reads, kept by BJT_ClassA whenever its parameters change.
struct BJTSolveConstants
{
    double inputGain = 0.25;
    double Vbe = 0.673;
    double IqRe = 2.0;           // quiescent current x Re: the emitter's share of the base potential
    double initialDivisor = 1.0; // 1 + Iq / Vt x Re, for the first estimate of v
    double IsShift = 1.0e-14;    // Is x exp(-shift / Vt)
    double invVt = 1.0 / 0.02585;
    double Re = 1000.0;
    double maxStep = transistor_lanes::kStepLimitInVt * 0.02585; // the Newton update limit, in volts
    double hFE = 500.0, invHFE = 1.0 / 500.0;
    double log10Quiescent = 0.0, log10Low = -2.0, slopeLow = 0.0, slopeHigh = 0.0;
};

namespace transistor_lanes
{
// The four stages that a group of four lanes solves, one a lane.
using StageSet = const BJTSolveConstants* const[4];
// N values, one a lane.
template <int N>
using LaneValues = double[N];

// A lane solve of N = 4, 8 or 16 lanes, in groups of four over the same four stages: lane 4 g + l
// solves the stage whose constants are stage[l] for base input x[4 g + l] at drive[4 g + l] and
// gives its collector current, for every lane exactly the iteration of BJT_ClassA's own solve
// (within the limits above). The groups' iterations run interleaved (or side by side in one register, eight lanes wide), so that one's
// dependent chain overlaps the others'; each lane's result is that of its group solved alone.
template <int N>
using Solve = void (const StageSet& stage, const LaneValues<N>& drive, const LaneValues<N>& x,
                    LaneValues<N>& Ic) noexcept;

// One build's solves.
struct Build
{
    Solve<4>* four;
    Solve<8>* eight;
    Solve<16>* sixteen;

    template <int N>
    Solve<N>* of() const noexcept
    {
        static_assert (N == 4 || N == 8 || N == 16, "lanes come in one, two or four groups of four");
        if constexpr (N == 4)
            return four;
        else if constexpr (N == 8)
            return eight;
        else
            return sixteen;
    }
};

// The builds, for tests and benchmarks (TransistorLanes.cpp, TransistorLanesAvx2.cpp,
// TransistorLanesAvx512.cpp); solve (and solveFour, solveEight, solveSixteen) run the active one.
// AVX-512's solves eight lanes to a register.
namespace baseline
{
extern const Build build;
}
namespace avx2fma
{
extern const Build build;
}
namespace avx512
{
extern const Build build;
}

const Build& activeBuild() noexcept;

template <int N>
inline void solve (const StageSet& stage, const LaneValues<N>& drive, const LaneValues<N>& x,
                   LaneValues<N>& Ic) noexcept
{
    activeBuild().of<N>() (stage, drive, x, Ic);
}
inline constexpr Solve<4>& solveFour = solve<4>;
inline constexpr Solve<8>& solveEight = solve<8>;
inline constexpr Solve<16>& solveSixteen = solve<16>;

// Whether this processor (and its operating system) runs the build for isa, and which build is
// in use.
bool cpuRuns (lanes::Isa isa) noexcept;
lanes::Isa activeIsa() noexcept;
// Selects a build, for tests that compare them; a build the processor cannot run is refused
// (returns false and changes nothing). Not for use while audio runs on another thread.
bool useBuild (lanes::Isa isa) noexcept;
} // namespace transistor_lanes
} // namespace zantor::components
