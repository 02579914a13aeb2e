#include "dsp/components/TransistorLanes.h"

#include <atomic>

namespace zantor::components::transistor_lanes
{
namespace baseline
{
#include "dsp/components/TransistorLanesBuild.inl"
} // namespace baseline

namespace
{
// One build's entry points.
struct Build
{
    void (*four) (const BJTSolveConstants* const (&)[4], const double (&)[4], const double (&)[4], double (&)[4]) noexcept;
    void (*eight) (const BJTSolveConstants* const (&)[4], const double (&)[8], const double (&)[8], double (&)[8]) noexcept;
    void (*sixteen) (const BJTSolveConstants* const (&)[4], const double (&)[16], const double (&)[16], double (&)[16]) noexcept;
};
constexpr Build kBaseline { &baseline::solveFour, &baseline::solveEight, &baseline::solveSixteen };
constexpr Build kAvx2Fma { &avx2fma::solveFour, &avx2fma::solveEight, &avx2fma::solveSixteen };

bool detectAvx2Fma() noexcept
{
    __builtin_cpu_init();
    // libgcc reports AVX2 only when the operating system saves the AVX registers too.
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}

const bool hasAvx2Fma = detectAvx2Fma();

// The build in use: the baseline until the library's initialisation has looked at the processor.
std::atomic<const Build*> activeBuild { &kBaseline };
const bool chosen = [] {
    if (hasAvx2Fma)
        activeBuild.store (&kAvx2Fma, std::memory_order_relaxed);
    return true;
}();
} // namespace

void solveFour (const BJTSolveConstants* const (&stage)[4], const double (&drive)[4], const double (&x)[4],
                double (&Ic)[4]) noexcept
{
    activeBuild.load (std::memory_order_relaxed)->four (stage, drive, x, Ic);
}

void solveEight (const BJTSolveConstants* const (&stage)[4], const double (&drive)[8], const double (&x)[8],
                 double (&Ic)[8]) noexcept
{
    activeBuild.load (std::memory_order_relaxed)->eight (stage, drive, x, Ic);
}

void solveSixteen (const BJTSolveConstants* const (&stage)[4], const double (&drive)[16], const double (&x)[16],
                   double (&Ic)[16]) noexcept
{
    activeBuild.load (std::memory_order_relaxed)->sixteen (stage, drive, x, Ic);
}

bool cpuHasAvx2Fma() noexcept
{
    return detectAvx2Fma();
}

Path activePath() noexcept
{
    return activeBuild.load (std::memory_order_relaxed) == &kAvx2Fma ? Path::avx2Fma : Path::baseline;
}

bool usePath (Path path) noexcept
{
    if (path == Path::avx2Fma && ! cpuHasAvx2Fma())
        return false;
    activeBuild.store (path == Path::avx2Fma ? &kAvx2Fma : &kBaseline, std::memory_order_relaxed);
    return true;
}
} // namespace zantor::components::transistor_lanes
