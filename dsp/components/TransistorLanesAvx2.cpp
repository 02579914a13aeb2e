// The AVX2+FMA build of the four-lane transistor solve. The build system compiles this file alone
// with -mavx2 -mfma; TransistorLanes.cpp runs it only on processors that support both.
#include "dsp/components/TransistorLanes.h"

namespace zantor::components::transistor_lanes::avx2fma
{
namespace
{
#include "dsp/components/TransistorLanesKernel.inl"
} // namespace

void solveFour (const BJTSolveConstants* const (&stage)[4], const double (&drive)[4], const double (&x)[4],
                double (&Ic)[4]) noexcept
{
    solveFourLanes (stage, drive, x, Ic);
}

void solveEight (const BJTSolveConstants* const (&stage)[4], const double (&drive)[8], const double (&x)[8],
                 double (&Ic)[8]) noexcept
{
    solveEightLanes (stage, drive, x, Ic);
}

void solveSixteen (const BJTSolveConstants* const (&stage)[4], const double (&drive)[16], const double (&x)[16],
                   double (&Ic)[16]) noexcept
{
    solveSixteenLanes (stage, drive, x, Ic);
}
} // namespace zantor::components::transistor_lanes::avx2fma
