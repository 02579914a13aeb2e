// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/Measuring.h"

namespace zantor::test
{
// The tolerance guard of speed work: a fast form's difference from its plain form at least 160 dB
// below the signal (RMS), and no sample moved by more than 1e-7. measure::DifferenceMeter (or
// measure::compare for whole renders) gathers the difference: plain form as the reference.
inline constexpr double kGuardDb = -160.0;
inline constexpr double kGuardSample = 1.0e-7;
} // namespace zantor::test
