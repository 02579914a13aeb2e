// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of the host's state calls on one instance: writing the chunk, restoring it, a chunk at the
// read cap restored, saved and reloaded, and the nesting scan that every restore runs before the
// XML parser.
#include <benchmark/benchmark.h>

#include "plugin/PluginProcessor.h"
#include "plugin/StateChunkFrame.h"

#include <cstring>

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

// A host restores a chunk grown to just under the read cap with unknown previous values, saves
// the state, and restores what it saved into another instance.
void BM_RestoreSaveReloadAtTheReadCap (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::MemoryBlock inflated;
    {
        zantor::ZantorProcessor source;
        juce::MemoryBlock block;
        source.getStateInformation (block);
        const juce::String text (juce::CharPointer_UTF8 (static_cast<const char*> (block.getData()) + 8));
        const int at = text.indexOf ("</ZantorPreviousValues>");
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt (0);
        out << text.substring (0, at);
        const auto room = zantor::statechunk::kMaxTextBytes - (std::size_t) text.getNumBytesAsUTF8() - 64;
        for (int i = 0; i < (int) (room / 34); ++i)
            out << "<Param id=\"u" << juce::String (i).paddedLeft ('0', 7) << "\" value=\"0.1\"/>";
        out << text.substring (at);
        out.writeByte (0);
        inflated = out.getMemoryBlock();
        const auto n = (std::uint32_t) (inflated.getSize() - 9);
        std::memcpy (static_cast<char*> (inflated.getData()) + 4, &n, 4);
    }

    juce::MemoryBlock saved;
    for (auto _ : state)
    {
        zantor::ZantorProcessor restoring, reloaded;
        restoring.setStateInformation (inflated.getData(), (int) inflated.getSize());
        restoring.getStateInformation (saved);
        reloaded.setStateInformation (saved.getData(), (int) saved.getSize());
    }
    state.counters["chunk_bytes"] = (double) inflated.getSize();
    state.counters["saved_bytes"] = (double) saved.getSize();
}
BENCHMARK (BM_RestoreSaveReloadAtTheReadCap)->Unit (benchmark::kMillisecond)->Iterations (3);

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
