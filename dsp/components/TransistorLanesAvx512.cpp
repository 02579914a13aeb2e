// SPDX-License-Identifier: GPL-3.0-or-later
// The AVX-512 build of the transistor lane solves: eight lanes to a register (four stages, twice),
// sixteen as two such groups interleaved. The build system compiles this file alone for AVX-512
// (F, DQ, VL) with FMA; TransistorLanes.cpp runs it only on processors that support all of them.
#include "dsp/components/TransistorSolve.h"

namespace zantor::components::transistor_lanes::avx512
{
const Build build { &transistor_solve::solveLanes<lanes::Quad, 4>, &transistor_solve::solveLanes<lanes::Octo, 8>,
                    &transistor_solve::solveLanes<lanes::Octo, 16> };
} // namespace zantor::components::transistor_lanes::avx512
