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

// A 32-bit render cannot show a change smaller than its own last bit: any movement of the models,
// however small, surfaces as whole float steps wherever a rounding of the oversampled block flips,
// and one float step at full scale (2^-23, 1.19e-7) is already above the 64-bit limit. The 32-bit
// entry's own distance from the 64-bit computation is -132 to -139 dB RMS and up to 1.6e-6 per
// sample in the channel's reference cases; speed work must move a 32-bit render by less than the
// format itself does: below -130 dB RMS and at most four float steps at full scale per sample.
// The 64-bit render of the same case carries the limits above.
inline constexpr double kGuard32Db = -130.0;
inline constexpr double kGuard32Sample = 4.76837158203125e-7;
} // namespace zantor::test
