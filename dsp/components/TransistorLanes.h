#pragma once

// Four transistor base-emitter solves side by side on the processor's vector units.
//
// A class-A stage's solve keeps no state from one sample to the next, so the drive stage solves
// two consecutive samples of both channels together: four independent Newton iterations. This
// header declares that four-lane solve and the choice of its machine code. The solve is built
// twice: for the x86-64 baseline (SSE2) and for AVX2 with FMA. The AVX2 code is chosen once, when
// the library loads, if the processor and the operating system support it; the plug-in therefore
// loads and runs on any x86-64 processor. The two builds differ only in rounding (fused
// multiply-adds), far below the output's tolerance.
namespace zantor::components
{
// What one stage's solve reads, kept by BJT_ClassA whenever its parameters change.
struct BJTSolveConstants
{
    double inputGain = 0.25;
    double Vbe = 0.673;
    double IqRe = 2.0;              // quiescent current x Re: the emitter's share of the base potential
    double initialDivisor = 1.0;    // 1 + Iq / Vt x Re, for the first estimate of v
    double IsShift = 1.0e-14;       // Is x exp(-shift / Vt)
    double invVt = 1.0 / 0.02585;
    double Re = 1000.0;
    double maxStep = 4.0 * 0.02585; // the Newton update limit, 4 Vt
    double hFE = 500.0, invHFE = 1.0 / 500.0;
    double log10Quiescent = 0.0, log10Low = -2.0, slopeLow = 0.0, slopeHigh = 0.0;
};

namespace transistor_lanes
{
enum class Path
{
    baseline, // x86-64, SSE2
    avx2Fma
};

// Lane l solves the stage whose constants are stage[l] for base input x[l] at drive[l] and gives
// its collector current: for every lane exactly the iteration of BJT_ClassA's own solve (at most
// eight updates, each limited to 4 Vt, stopping once an update is below 1e-6 V).
void solveFour (const BJTSolveConstants* const (&stage)[4], const double (&drive)[4], const double (&x)[4],
                double (&Ic)[4]) noexcept;

// Two groups of four lanes with the same four stages: lanes l and 4 + l solve stage[l], for
// x[l] at drive[l] and x[4 + l] at drive[4 + l]. The two groups' iterations run interleaved, so
// that one's dependent chain overlaps the other's; each lane's result is that of solveFour.
void solveEight (const BJTSolveConstants* const (&stage)[4], const double (&drive)[8], const double (&x)[8],
                 double (&Ic)[8]) noexcept;

// Four groups of four lanes, interleaved likewise: lanes 4 g + l solve stage[l] for x[4 g + l] at
// drive[4 g + l]; each lane's result is that of solveFour.
void solveSixteen (const BJTSolveConstants* const (&stage)[4], const double (&drive)[16], const double (&x)[16],
                   double (&Ic)[16]) noexcept;

// Whether this processor (and its operating system) runs the AVX2+FMA build.
bool cpuHasAvx2Fma() noexcept;
Path activePath() noexcept;
// Selects a build, for tests that compare the two; a path the processor cannot run is refused
// (returns false and changes nothing). Not for use while audio runs on another thread.
bool usePath (Path path) noexcept;

// The two builds, for tests and benchmarks; solveFour, solveEight and solveSixteen call the active one.
namespace baseline
{
void solveFour (const BJTSolveConstants* const (&stage)[4], const double (&drive)[4], const double (&x)[4],
                double (&Ic)[4]) noexcept;
void solveEight (const BJTSolveConstants* const (&stage)[4], const double (&drive)[8], const double (&x)[8],
                 double (&Ic)[8]) noexcept;
void solveSixteen (const BJTSolveConstants* const (&stage)[4], const double (&drive)[16], const double (&x)[16],
                   double (&Ic)[16]) noexcept;
}
namespace avx2fma
{
void solveFour (const BJTSolveConstants* const (&stage)[4], const double (&drive)[4], const double (&x)[4],
                double (&Ic)[4]) noexcept;
void solveEight (const BJTSolveConstants* const (&stage)[4], const double (&drive)[8], const double (&x)[8],
                 double (&Ic)[8]) noexcept;
void solveSixteen (const BJTSolveConstants* const (&stage)[4], const double (&drive)[16], const double (&x)[16],
                   double (&Ic)[16]) noexcept;
}
} // namespace transistor_lanes
} // namespace zantor::components
