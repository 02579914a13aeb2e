// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>

// The slots of the processor's meterValues: what the audio path publishes for the window after
// every block, read by the window's metering taps. Peaks are in dBFS, the needles in VU, the
// correlation from -1 to +1; each slot's floor is what it shows while nothing is measured.
namespace zantor::meter
{
enum Slot : std::size_t
{
    inputVu,  // input needle
    outputVu, // output needle: the louder of the output meters
    inputPeakL,
    inputPeakR,
    outputPeakL,
    outputPeakR,          // repeats the left peak for a mono input
    correlation,          // below -1 while there is no stereo signal to correlate
    transformerInputPeak, // peak into the input transformer
    widthInputPeak,       // peak into the width stage
    numSlots
};

inline constexpr float peakFloor = -120.0f;

inline constexpr std::array<float, numSlots> floors { -60.0f,    -60.0f, peakFloor, peakFloor, peakFloor,
                                                      peakFloor, -2.0f,  peakFloor, peakFloor };
} // namespace zantor::meter
