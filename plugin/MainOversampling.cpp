// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/MainOversampling.h"

namespace zantor
{
// Each index k from 1 to 4 gets one float and one double oversampler, both prepared for host
// blocks of at most preparedBlock samples. The ready flag is set only after all eight exist,
// because upsample and latencySamples check it before touching any slot.
void MainOversampling::build (int preparedBlock)
{
    for (int k = 1; k <= 4; ++k)
    {
        auto& f = oversamplersFloat[(size_t) k - 1];
        f = std::make_unique<oversampling::StereoOversampler<float>> (k);
        f->initProcessing ((size_t) preparedBlock);
        auto& d = oversamplersDouble[(size_t) k - 1];
        d = std::make_unique<oversampling::StereoOversampler<double>> (k);
        d->initProcessing ((size_t) preparedBlock);
    }
    oversamplersReady = true;
}

void MainOversampling::resetOversamplersOf (int index) noexcept
{
    // Index 0 (none in use) and anything outside 1..4 is ignored. A slot that is still empty
    // before the first build is skipped.
    if (index < 1 || index > 4)
        return;
    if (auto& d = oversamplersDouble[(size_t) index - 1])
        d->reset();
    if (auto& f = oversamplersFloat[(size_t) index - 1])
        f->reset();
}

double MainOversampling::latencySamples() const
{
    double latency = 0.0;
    // The result is 0 when not ready, when the index in use is 0 or out of range, or when the slot
    // is empty. Only the double oversampler's latency is read, whatever precision the host blocks
    // use.
    const int k = currentOsIndex.load();
    if (oversamplersReady && k >= 1 && k <= 4 && oversamplersDouble[(size_t) k - 1] != nullptr)
        latency += oversamplersDouble[(size_t) k - 1]->getLatencyInSamples();
    return latency;
}
} // namespace zantor
