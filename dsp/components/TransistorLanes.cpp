#include "dsp/components/TransistorLanes.h"

#include "dsp/components/LaneBuilds.h"
#include "dsp/components/TransistorLanesKernel.inl"

namespace zantor::components::transistor_lanes
{
namespace baseline
{
const Build build { &solveLanes<4>, &solveLanes<8>, &solveLanes<16> };
} // namespace baseline

namespace
{
lanes::BuildChoice<Build> choice { baseline::build, avx2fma::build, lanes::Isa::avx2Fma };
const bool chosen = choice.use (true);
} // namespace

const Build& activeBuild() noexcept
{
    return choice.get();
}

bool cpuHasAvx2Fma() noexcept
{
    return choice.widerRuns();
}

Path activePath() noexcept
{
    return choice.widerInUse() ? Path::avx2Fma : Path::baseline;
}

bool usePath (Path path) noexcept
{
    return choice.use (path == Path::avx2Fma);
}
} // namespace zantor::components::transistor_lanes
