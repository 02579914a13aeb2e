// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

// The raw input of the last blocks, both channels in double precision (a mono input fills both
// with its one channel). Read at the path latency behind the present block, it is the dry signal:
// the output while bypassed and the partner of every crossfade.
//
// prepare runs on the message thread while no block runs; write and the reads on the audio thread.
namespace zantor
{
class DryRing
{
public:
    // A power of two longer than the largest block plus the largest latency, zeroed. False (and
    // nothing changed) when that length is beyond what the ring can count.
    bool prepare (int preparedBlock);

    // The ring length; 1 before the first preparation.
    int length() const noexcept { return dryRingMask + 1; }
    bool isPrepared() const noexcept { return dryRingMask > 0; }

    // Keeps the block's raw input (channel 0, and channel 1 when there are two inputs) and makes
    // it the present block.
    template <typename T>
    void write (const juce::AudioBuffer<T>& buffer, int n, int nIn) noexcept;

    // The ring index of the dry signal at sample i of the present block: the input `latency`
    // samples earlier (latency within 0..length - 1).
    int index (int i, int latency) const noexcept
    {
        return (dryBlockStart + i + dryRingMask + 1 - juce::jlimit (0, dryRingMask, latency)) & dryRingMask;
    }
    double left (int index) const noexcept { return dryRingLeft[(size_t) index]; }
    double right (int index) const noexcept { return dryRingRight[(size_t) index]; }

private:
    std::vector<double> dryRingLeft, dryRingRight;
    std::int32_t dryRingMask = 0;
    std::int32_t dryWritePos = 0, dryBlockStart = 0;
};

template <typename T>
void DryRing::write (const juce::AudioBuffer<T>& buffer, int n, int nIn) noexcept
{
    if (dryRingMask <= 0 || nIn <= 0)
        return;
    dryBlockStart = dryWritePos;
    const T* l = buffer.getReadPointer (0);
    const T* r = buffer.getReadPointer (nIn >= 2 ? 1 : 0);
    for (int i = 0; i < n; ++i)
    {
        const int idx = (dryBlockStart + i) & dryRingMask;
        dryRingLeft[(size_t) idx] = (double) l[i];
        dryRingRight[(size_t) idx] = (double) r[i];
    }
    dryWritePos = (dryBlockStart + n) & dryRingMask;
}
} // namespace zantor
