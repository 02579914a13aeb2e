// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/CircuitPassesBuild.h"

namespace zantor::circuit_passes
{
// Defined before choice, so this file's ordered initialisation has it ready when choice is built.
const Build baselineBuild = build();

namespace
{
lanes::BuildChoice<Build> choice { baselineBuild, { &avx2FmaBuild, lanes::Isa::avx2Fma } };
// Evaluated during static initialisation, so useWidest settles the build as the library loads.
const bool chosen = choice.useWidest();
} // namespace

const Build& activeBuild() noexcept { return choice.get(); }

lanes::Isa activeIsa() noexcept { return choice.inUse(); }

bool useBuild (lanes::Isa isa) noexcept { return choice.use (isa); }
} // namespace zantor::circuit_passes
