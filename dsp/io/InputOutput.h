// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace zantor::io
{
// The input stage's scratch buffer: sized to the input channel count and the block size and
// kept clear. Re-preparing at the same or a smaller size reuses (and zeroes) the memory.
class Passthrough
{
public:
    // Sizes the buffer to numChannels x numSamples (numSamples raised to at least 1, numChannels
    // to at least 0) and clears it. Returns false, with an empty buffer, when the memory cannot
    // be had: the failure never escapes, so the caller's prepare carries on.
    bool prepare (double sampleRate, int numSamples, int numChannels) noexcept;
    void reset() noexcept;

    const juce::AudioBuffer<double>& getBuffer() const noexcept { return buffer; }
    juce::AudioBuffer<double>& getBuffer() noexcept { return buffer; }

private:
    juce::AudioBuffer<double> buffer;
};
} // namespace zantor::io
