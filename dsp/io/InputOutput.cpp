// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/io/InputOutput.h"

#include <new>

namespace zantor::io
{
bool Passthrough::prepare (double /*sampleRate*/, int numSamples, int numChannels) noexcept
{
    try
    {
        buffer.setSize (std::max (numChannels, 0), std::max (numSamples, 1), false, true, true);
        buffer.clear();
        return true;
    }
    catch (...)
    {
        // A failed resize leaves the buffer's bookkeeping pointing at the lost allocation;
        // start again from an empty buffer (this allocates nothing).
        buffer = juce::AudioBuffer<double>();
        return false;
    }
}

void Passthrough::reset() noexcept { buffer.clear(); }
} // namespace zantor::io
