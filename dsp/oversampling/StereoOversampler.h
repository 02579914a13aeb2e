// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace zantor::oversampling
{
// The main oversampler: 2, 4, 8 or 16 times the host rate for one or two channels, with the same
// filters and the same arithmetic as JUCE's dsp::Oversampling built with half-band polyphase IIR
// sections at maximum quality and integer latency. Its plain form is that class: for the same
// input both give the same bits (a test holds them together), the latency included.
//
// What differs is the running: each section filters both channels side by side (one pair of lanes
// per sample) and keeps its allpass states in registers over the block, where JUCE's runs each
// channel alone and reads and writes each state through memory for every sample.
//
// Construction and initProcessing() allocate (message thread); reset() and the processing do not.
template <typename T>
class StereoOversampler
{
public:
    // sections: 1 to 4 half-band sections (2x to 16x).
    explicit StereoOversampler (int sections);

    // Sizes the sections' buffers for blocks of up to maxSamples host samples; then reset().
    void initProcessing (size_t maxSamples);
    void reset() noexcept;

    // Host samples of delay, a whole number (the fractional part is added by a Thiran delay).
    T getLatencyInSamples() const noexcept { return latency; }
    size_t getOversamplingFactor() const noexcept { return (size_t) 1 << sections.size(); }

    // One or two channels of at most maxSamples samples up to the oversampled rate; the result
    // lives in the last section's buffer until the next call.
    juce::dsp::AudioBlock<T> processSamplesUp (const juce::dsp::AudioBlock<const T>& input) noexcept;
    // The oversampled block back down into `output` (its channels and length as given up).
    void processSamplesDown (juce::dsp::AudioBlock<T>& output) noexcept;

private:
    // One half-band section: a direct and a delayed path of first-order allpasses in z^-2, each with
    // its states per channel. The up and down filters have their own coefficients.
    struct Filter
    {
        std::vector<T> coefficients; // the direct path's, then the delayed path's
        std::vector<T> states[2];    // per channel, in the same order
    };
    struct Section
    {
        Filter up, down;
        T delayDown[2] {};
        juce::AudioBuffer<T> buffer; // this section's output going up (twice its input's length)
    };

    std::vector<Section> sections;
    // The first-order Thiran allpass that delays the output by fractionalDelay, as JUCE's delay
    // line with Thiran interpolation runs it: per channel the sample before and the last output.
    T fractionalDelay = 0;
    T thiranAlpha = 0;
    T thiranPrevious[2] {}, thiranOutput[2] {};
    T latency = 0;
    bool ready = false;
};
} // namespace zantor::oversampling
