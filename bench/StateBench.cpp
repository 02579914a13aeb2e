// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of the host's state calls on one instance: writing the chunk, restoring it, and the
// nesting scan that every restore runs before the XML parser.
#include <benchmark/benchmark.h>

#include "plugin/PluginProcessor.h"
#include "plugin/StateChunkFrame.h"

namespace
{
void BM_GetStateInformation (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    zantor::ZantorProcessor p;
    juce::MemoryBlock block;
    for (auto _ : state)
    {
        p.getStateInformation (block);
        benchmark::DoNotOptimize (block.getData());
    }
    state.counters["chunk_bytes"] = (double) block.getSize();
}
BENCHMARK (BM_GetStateInformation)->Unit (benchmark::kMicrosecond);

void BM_SetStateInformation (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    zantor::ZantorProcessor source, p;
    juce::MemoryBlock block;
    source.getStateInformation (block);
    if (state.range (0) != 0)
        p.prepareToPlay (48000.0, 512);
    for (auto _ : state)
        p.setStateInformation (block.getData(), (int) block.getSize());
}
BENCHMARK (BM_SetStateInformation)->Arg (0)->Arg (1)->ArgName ("prepared")->Unit (benchmark::kMicrosecond);

void BM_NestingScan (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    zantor::ZantorProcessor p;
    juce::MemoryBlock block;
    p.getStateInformation (block);
    const juce::String text (juce::CharPointer_UTF8 (static_cast<const char*> (block.getData()) + 8));
    for (auto _ : state)
        benchmark::DoNotOptimize (zantor::statechunk::scanElementNesting (text));
    state.SetBytesProcessed ((std::int64_t) state.iterations() * (std::int64_t) text.getNumBytesAsUTF8());
}
BENCHMARK (BM_NestingScan)->Unit (benchmark::kMicrosecond);
} // namespace
