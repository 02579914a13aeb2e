// SPDX-License-Identifier: GPL-3.0-or-later
// The AVX2+FMA build of the circuit passes. The build system compiles this file alone with -mavx2
// -mfma; CircuitPasses.cpp runs it only on processors that support both.
#include "plugin/CircuitPassesBuild.h"

namespace zantor::circuit_passes
{
const Build avx2FmaBuild = build();
} // namespace zantor::circuit_passes
