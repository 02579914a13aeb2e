// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/oversampling/StereoOversampler.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>

// The main oversamplers of the processed path, 2x to 16x for each precision of the host block,
// and which of them runs: the index in use (factor 2^index), the index the "output-oversampling"
// parameter asks for, and an index waiting for the change fade's switch point.
//
// build runs on the message thread while no block runs. The requested index is set on the message
// thread (and by the parameter listener under host automation) and the index in use by the audio
// thread (and by a restore of an unprepared processor); both are atomics. The rest is the audio
// thread's, without a lock or an allocation.
namespace zantor
{
// The oversampled block of the processed path: the channels the circuit chain runs on (right null
// without a right channel), their length and the main oversampler they came from (null: the host
// block itself, at the host rate).
template <typename T>
struct OversampledBlock
{
    T* left;
    T* right;
    int m;
    oversampling::StereoOversampler<T>* oversampler;
};

class MainOversampling
{
public:
    // The eight oversamplers for host blocks of at most `preparedBlock` samples; then ready.
    void build (int preparedBlock);
    // Not ready: no block is oversampled until the next build.
    void setNotReady() noexcept { oversamplersReady = false; }
    bool isReady() const noexcept { return oversamplersReady; }

    // The index in use and the requested one, 1..4 (0: none in use, after a restore of an
    // unprepared processor).
    int current() const noexcept { return currentOsIndex.load(); }
    void setCurrent (int index) noexcept { currentOsIndex.store (index); }
    int requested() const noexcept { return requestedOsIndex.load(); }
    void request (int index) noexcept { requestedOsIndex.store (index); }
    // Preparation: both at `index`, nothing pending.
    void start (int index) noexcept
    {
        currentOsIndex.store (index);
        requestedOsIndex.store (index);
        pendingOsIndex = -1;
    }

    // The index that waits for the change fade's switch point (-1 none).
    int pending() const noexcept { return pendingOsIndex; }
    void setPending (int index) noexcept { pendingOsIndex = index; }

    // Both oversamplers of an index (1..4) back at rest.
    void resetOversamplersOf (int index) noexcept;

    // The latency of the oversampler in use, in host samples (0 without one).
    double latencySamples() const;

    // Upsampling through the oversampler in use (the host block itself at the host rate when
    // there is none).
    template <typename T>
    OversampledBlock<T> upsample (juce::AudioBuffer<T>& buffer, int n, int nIn) noexcept;

    // Downsampling back into the host block, through the oversampler that upsampled it.
    template <typename T>
    void downsample (juce::AudioBuffer<T>& buffer, int n, const OversampledBlock<T>& block) noexcept;

private:
    std::array<std::unique_ptr<oversampling::StereoOversampler<float>>, 4> oversamplersFloat;
    std::array<std::unique_ptr<oversampling::StereoOversampler<double>>, 4> oversamplersDouble;
    bool oversamplersReady = false;
    std::atomic<std::int32_t> currentOsIndex { 2 }, requestedOsIndex { 2 };
    std::int32_t pendingOsIndex = -1;
};

//==============================================================================

template <typename T>
OversampledBlock<T> MainOversampling::upsample (juce::AudioBuffer<T>& buffer, int n, int nIn) noexcept
{
    const int k = currentOsIndex.load();
    const bool stereo = nIn >= 2 && buffer.getNumChannels() >= 2;
    OversampledBlock<T> block { buffer.getWritePointer (0), stereo ? buffer.getWritePointer (1) : nullptr, n, nullptr };
    if (! oversamplersReady || k < 1 || k > 4 || n <= 0)
        return block;
    if constexpr (std::is_same_v<T, float>)
        block.oversampler = oversamplersFloat[(size_t) k - 1].get();
    else
        block.oversampler = oversamplersDouble[(size_t) k - 1].get();
    if (block.oversampler == nullptr)
        return block;

    juce::dsp::AudioBlock<T> hostBlock (buffer.getArrayOfWritePointers(), stereo ? 2 : 1, (size_t) n);
    auto up = block.oversampler->processSamplesUp (juce::dsp::AudioBlock<const T> (hostBlock));
    block.left = up.getChannelPointer (0);
    block.right = stereo ? up.getChannelPointer (1) : nullptr;
    block.m = (int) up.getNumSamples();
    return block;
}

template <typename T>
void MainOversampling::downsample (juce::AudioBuffer<T>& buffer, int n, const OversampledBlock<T>& block) noexcept
{
    if (block.oversampler == nullptr)
        return;
    juce::dsp::AudioBlock<T> hostBlock (buffer.getArrayOfWritePointers(), block.right != nullptr ? 2 : 1, (size_t) n);
    block.oversampler->processSamplesDown (hostBlock);
}
} // namespace zantor
