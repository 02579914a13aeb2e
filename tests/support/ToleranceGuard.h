// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cmath>

namespace zantor::test
{
// The tolerance guard of speed work: a fast form's difference from its plain form at least 160 dB
// below the signal (RMS), and no sample moved by more than 1e-7.
inline constexpr double kGuardDb = -160.0;
inline constexpr double kGuardSample = 1.0e-7;

// The difference of a fast form's samples from the plain form's, gathered sample by sample.
struct GuardDifference
{
    double sumDiff = 0.0, sumSignal = 0.0, largest = 0.0;
    long count = 0;

    void add (double plain, double fast)
    {
        sumDiff += (fast - plain) * (fast - plain);
        sumSignal += plain * plain;
        largest = std::max (largest, std::abs (fast - plain));
        ++count;
    }
    // The RMS difference in dB against the signal; -400 when there is none.
    double db() const { return sumDiff > 0.0 ? 10.0 * std::log10 (sumDiff / sumSignal) : -400.0; }
};
} // namespace zantor::test
