// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/components/TransistorLanes.h"

#include "dsp/components/TransistorSolve.h"

namespace zantor::components::transistor_lanes
{
namespace baseline
{
// The baseline build instantiates the one lane solve on lanes::Quad for four, eight and sixteen
// lanes.
const Build build { &transistor_solve::solveLanes<lanes::Quad, 4>, &transistor_solve::solveLanes<lanes::Quad, 8>,
                    &transistor_solve::solveLanes<lanes::Quad, 16> };
} // namespace baseline

namespace
{
// It is listed first, ahead of the AVX2-with-FMA and AVX-512 builds.
lanes::BuildChoice<Build> choice { baseline::build,
                                   { &avx2fma::build, lanes::Isa::avx2Fma },
                                   { &avx512::build, lanes::Isa::avx512 } };
// Evaluated during static initialization, so the build is picked when the library loads rather
// than on the first solve.
const bool chosen = choice.useWidest();
} // namespace

const Build& activeBuild() noexcept { return choice.get(); }

bool cpuRuns (lanes::Isa isa) noexcept { return choice.runs (isa); }

lanes::Isa activeIsa() noexcept { return choice.inUse(); }

// This changes the choice that every later solve call reads through activeBuild.
bool useBuild (lanes::Isa isa) noexcept { return choice.use (isa); }
} // namespace zantor::components::transistor_lanes
