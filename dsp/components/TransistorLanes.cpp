#include "dsp/components/TransistorLanes.h"

#include <atomic>

namespace zantor::components::transistor_lanes
{
namespace baseline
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
} // namespace baseline

namespace
{
using SolveFn = void (*) (const BJTSolveConstants* const (&)[4], const double (&)[4], const double (&)[4], double (&)[4]) noexcept;

bool detectAvx2Fma() noexcept
{
    __builtin_cpu_init();
    // libgcc reports AVX2 only when the operating system saves the AVX registers too.
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}

const bool hasAvx2Fma = detectAvx2Fma();

// The build in use: the baseline until the library's initialisation has looked at the processor.
std::atomic<SolveFn> activeSolve { &baseline::solveFour };
const bool chosen = [] {
    if (hasAvx2Fma)
        activeSolve.store (&avx2fma::solveFour, std::memory_order_relaxed);
    return true;
}();
} // namespace

void solveFour (const BJTSolveConstants* const (&stage)[4], const double (&drive)[4], const double (&x)[4],
                double (&Ic)[4]) noexcept
{
    activeSolve.load (std::memory_order_relaxed) (stage, drive, x, Ic);
}

bool cpuHasAvx2Fma() noexcept
{
    return detectAvx2Fma();
}

Path activePath() noexcept
{
    return activeSolve.load (std::memory_order_relaxed) == &avx2fma::solveFour ? Path::avx2Fma : Path::baseline;
}

bool usePath (Path path) noexcept
{
    if (path == Path::avx2Fma && ! cpuHasAvx2Fma())
        return false;
    activeSolve.store (path == Path::avx2Fma ? &avx2fma::solveFour : &baseline::solveFour, std::memory_order_relaxed);
    return true;
}
} // namespace zantor::components::transistor_lanes
