#include "dsp/components/LaneBuilds.h"

namespace zantor::lanes
{
bool cpuRuns (Isa isa) noexcept
{
    // libgcc reports AVX2 only when the operating system saves the AVX registers too.
    __builtin_cpu_init();
    switch (isa)
    {
        case Isa::baseline:
            return true;
        case Isa::avx2:
            return __builtin_cpu_supports ("avx2");
        case Isa::avx2Fma:
            return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    }
    return false;
}
} // namespace zantor::lanes
