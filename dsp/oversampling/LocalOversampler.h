// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>

namespace zantor::oversampling
{
// Runs a per-sample model at 2, 4, 8 or 16 times its owner's rate, one outer sample at a time.
// Stage i (1..4) is a single-channel JUCE oversampler with i half-band polyphase IIR sections
// (maximum quality, integer latency), prepared for one-sample blocks. The stages are created in
// the first prepare() (message thread); afterwards prepare(), reset() and applyRequestedStages()
// only reset them and never allocate.
//
// activeStages is the number of 2x sections in use (0 = the model runs at the owner's rate);
// requestedStages is what the owner's owner asks for and is taken over by prepare(), reset()
// of the owning model, or applyRequestedStages() at a block start.
class LocalOversampler
{
public:
    static constexpr int kMaxStages = 4;

    LocalOversampler() = default;

    // Stores the rate; creates the four stages once, later calls only reset them. Then
    // activeStages = clamp(requestedStages, 0, 4).
    void prepare (double sampleRate);

    // Resets every stage that exists (no allocation).
    void resetStages() noexcept;

    // Takes the requested count when it differs; the stage now in use starts from silence.
    void applyRequestedStages() noexcept;

    bool isPrepared() const noexcept { return prepared; }
    int factor() const noexcept { return 1 << activeStages; }

    // True when a sample would go through an oversampling stage.
    bool isOversampling() const noexcept
    {
        return prepared && activeStages > 0 && stages[(size_t) activeStages - 1] != nullptr;
    }

    // Latency in outer samples of the stage in use (0 without one).
    double getLatencyInSamples() const noexcept;

    // One outer sample: upsamples x through the active stage, replaces each of the factor()
    // inner samples by inner(u) in order, and returns the downsampled result. Without an
    // active stage it returns inner(x).
    template <typename InnerStep>
    double process (double x, InnerStep&& inner) noexcept
    {
        if (! isOversampling())
            return inner (x);

        auto& os = *stages[(size_t) activeStages - 1];
        io = x;
        double* channels[1] = { &io };
        juce::dsp::AudioBlock<double> block (channels, 1, 1);
        auto up = os.processSamplesUp (juce::dsp::AudioBlock<const double> (block));
        auto* u = up.getChannelPointer (0);
        const auto n = up.getNumSamples();
        for (size_t i = 0; i < n; ++i)
            u[i] = inner (u[i]);
        os.processSamplesDown (block);
        return io;
    }

    double sampleRate = 48000.0;
    bool prepared = false;
    int activeStages = 0;
    int requestedStages = 0;

private:
    std::array<std::unique_ptr<juce::dsp::Oversampling<double>>, kMaxStages> stages;
    double io = 0.0;
};
} // namespace zantor::oversampling
