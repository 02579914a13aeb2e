// SPDX-License-Identifier: GPL-3.0-or-later
// The steps of the channel's width pass one at a time, as the audio path runs them on a chunk of
// 64 oversampled stereo samples at 16x (768 kHz), default width: the width stage's controls, the
// supply's ticks over the chunk, the width curve, and the stage's finishing (noise, DC blocking,
// output pair). Per-sample CPU time in ns ("per_sample"), to see which step of the pass costs what.
#include <benchmark/benchmark.h>

#include "dsp/modules/WidthChunk.h"
#include "dsp/truerail/RailStateChunk.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kRate = 768000.0;
constexpr int kN = zantor::modules::WidthChunk::kChunk;

struct Pass
{
    zantor::modules::Width width;
    zantor::modules::WidthChunk chunk { width };
    zantor::truerail::RailState rail;
    double inL[kN], inR[kN], drawA[kN], drawB[kN], otherA[kN], otherB[kN];
    double term[kN], railSeen[kN], load[kN], psrr[kN];

    Pass()
    {
        rail.setPersonality (zantor::truerail::Personality::SLL);
        rail.setInstanceSeed (0x1234u);
        rail.prepare (kRate);
        width.setWidthPct (6.0);
        width.prepare (kRate);
        width.circuit.railState = &rail;
        for (int k = 0; k < kN; ++k)
        {
            inL[k] = 0.25 * std::sin (0.003 * k);
            inR[k] = 0.25 * std::sin (0.003 * k + 1.0);
            otherA[k] = 0.02 + 0.01 * std::abs (inL[k]);
            otherB[k] = 0.01 * inL[k];
        }
        step();
    }

    void controls() { chunk.controls (inL, inR, kN, drawA, drawB); }
    void supply()
    {
        rail.tickChunk (kN, drawA, drawB, otherA, otherB, { term, railSeen, load, psrr });
        chunk.railsSeen (railSeen, rail.nominalPositive, kN);
    }
    void curve() { chunk.curves (kN); }
    void finish()
    {
        double L[kN], R[kN];
        std::copy (inL, inL + kN, L);
        std::copy (inR, inR + kN, R);
        chunk.finish (L, R, kN);
        benchmark::DoNotOptimize (L);
        benchmark::DoNotOptimize (R);
    }
    void step()
    {
        controls();
        supply();
        curve();
        finish();
    }
};

template <int Part>
void BM_WidthPassStep (benchmark::State& state)
{
    Pass p;
    for (auto _ : state)
    {
        if constexpr (Part == 0)
            p.controls();
        else if constexpr (Part == 1)
            p.supply();
        else if constexpr (Part == 2)
            p.curve();
        else if constexpr (Part == 3)
            p.finish();
        else
            p.step();
        benchmark::ClobberMemory();
    }
    state.counters["per_sample"] = benchmark::Counter ((double) state.iterations() * kN,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    static const char* const names[] = { "controls", "supply", "curve", "finish", "whole pass" };
    state.SetLabel (names[Part]);
}
} // namespace

BENCHMARK_TEMPLATE (BM_WidthPassStep, 0);
BENCHMARK_TEMPLATE (BM_WidthPassStep, 1);
BENCHMARK_TEMPLATE (BM_WidthPassStep, 2);
BENCHMARK_TEMPLATE (BM_WidthPassStep, 3);
BENCHMARK_TEMPLATE (BM_WidthPassStep, 4);
