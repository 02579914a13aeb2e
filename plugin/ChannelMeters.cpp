// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/ChannelMeters.h"

namespace zantor
{
void ChannelMeters::prepare (double sampleRate)
{
    // The five VU meters, the mid one included, and the four LED banks are all prepared for the
    // same sample rate.
    for (auto* vu :
         { &vuMeters.inputLeft, &vuMeters.inputRight, &vuMeters.inputMid, &vuMeters.outputLeft, &vuMeters.outputRight })
        vu->prepare (sampleRate);
    for (auto* bank : { &ledBanks.inputLeft, &ledBanks.inputRight, &ledBanks.outputLeft, &ledBanks.outputRight })
        bank->prepare (sampleRate);
}

void ChannelMeters::reset()
{
    for (auto* vu :
         { &vuMeters.inputLeft, &vuMeters.inputRight, &vuMeters.inputMid, &vuMeters.outputLeft, &vuMeters.outputRight })
        vu->reset();
    for (auto* bank : { &ledBanks.inputLeft, &ledBanks.inputRight, &ledBanks.outputLeft, &ledBanks.outputRight })
        bank->reset();
}

void ChannelMeters::setToFloors() noexcept
{
    // The published atomics and the block's readings both start at the floors, and the measured
    // mask is cleared, so the next publish stores nothing until a slot is set again.
    for (size_t i = 0; i < meterValues.size(); ++i)
        meterValues[i].store (meter::floors[i]);
    readings = meter::floors;
    measured = 0;
}

void ChannelMeters::floorInputPeaks() noexcept
{
    set (meter::inputPeakL, meter::peakFloor);
    set (meter::inputPeakR, meter::peakFloor);
}

void ChannelMeters::floorOutputPeaks() noexcept
{
    set (meter::outputPeakL, meter::peakFloor);
    set (meter::outputPeakR, meter::peakFloor);
}

void ChannelMeters::setChainPeaks (double transformerInput, double widthInput) noexcept
{
    // The chain's two linear peaks are stored as dBFS.
    set (meter::transformerInputPeak, meter::toDbfs (transformerInput));
    set (meter::widthInputPeak, meter::toDbfs (widthInput));
}

void ChannelMeters::readNeedles() noexcept
{
    // The input needle comes from the mid meter alone; the output needle is the higher of the two
    // output needles, so a one-sided signal still moves it.
    set (meter::inputVu, (float) vuMeters.inputMid.getNeedleVu());
    set (meter::outputVu,
         std::max ((float) vuMeters.outputRight.getNeedleVu(), (float) vuMeters.outputLeft.getNeedleVu()));
}

void ChannelMeters::publish() noexcept
{
    // Only slots whose bit is set in measured are stored, so a slot untouched since the last
    // publish keeps its old value; the 1u shift needs fewer slots than unsigned int has bits.
    for (size_t i = 0; i < meterValues.size(); ++i)
        if ((measured & (1u << i)) != 0)
            meterValues[i].store (readings[i]);
    measured = 0;
}
} // namespace zantor
