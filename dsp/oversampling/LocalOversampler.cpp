// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/oversampling/LocalOversampler.h"

namespace zantor::oversampling
{
void LocalOversampler::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    const bool stagesExist =
        stages[0] != nullptr && stages[1] != nullptr && stages[2] != nullptr && stages[3] != nullptr;
    // A repeated prepare resets the existing stages instead of rebuilding them.
    if (stagesExist && prepared)
    {
        resetStages();
    }
    else
    {
        for (size_t i = 0; i < stages.size(); ++i)
        {
            // Stage i is a one-channel juce oversampler with i + 1 2× steps: 2×, 4×, 8× and 16×.
            // It uses integer latency.
            stages[i] = std::make_unique<juce::dsp::Oversampling<double>> (
                1, i + 1, juce::dsp::Oversampling<double>::filterHalfBandPolyphaseIIR, true, true);
            stages[i]->reset();
            // The stage is sized for blocks of one sample.
            stages[i]->initProcessing (1);
        }
    }

    prepared = true;
    // The request is clamped to 0..kMaxStages.
    activeStages = juce::jlimit (0, kMaxStages, requestedStages);
}

void LocalOversampler::resetStages() noexcept
{
    for (auto& s : stages)
        if (s != nullptr)
            s->reset();
}

void LocalOversampler::applyRequestedStages() noexcept
{
    // The request is clamped before the comparison, so an out-of-range request does not reset
    // the stage in use at every block.
    const int wanted = juce::jlimit (0, kMaxStages, requestedStages);
    if (wanted == activeStages)
        return;

    activeStages = wanted;
    // The newly selected stage, at index activeStages − 1, is reset so it starts clear.
    if (activeStages > 0 && stages[(size_t) activeStages - 1] != nullptr)
        stages[(size_t) activeStages - 1]->reset();
}

double LocalOversampler::getLatencyInSamples() const noexcept
{
    // The latency is the active stage's, or 0 when not oversampling.
    return isOversampling() ? stages[(size_t) activeStages - 1]->getLatencyInSamples() : 0.0;
}
} // namespace zantor::oversampling
