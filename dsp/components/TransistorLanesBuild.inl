// One build of the lane solves: the kernel and its entry points. Included inside the namespace of
// the build (baseline or avx2fma); the file that includes it sets the instruction set.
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
