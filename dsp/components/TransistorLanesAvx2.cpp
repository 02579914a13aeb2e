// SPDX-License-Identifier: GPL-3.0-or-later
// The AVX2+FMA build of the transistor lane solves. The build system compiles this file alone
// with -mavx2 -mfma; TransistorLanes.cpp runs it only on processors that support both.
#include "dsp/components/TransistorSolve.h"

namespace zantor::components::transistor_lanes::avx2fma
{
const Build build { &transistor_solve::solveLanes<lanes::Quad, 4>, &transistor_solve::solveLanes<lanes::Quad, 8>,
                    &transistor_solve::solveLanes<lanes::Quad, 16> };
} // namespace zantor::components::transistor_lanes::avx2fma
