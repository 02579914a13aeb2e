#include <benchmark/benchmark.h>

#include "dsp/components/BJT_ClassA.h"
#include "dsp/components/Transformer_JA.h"

#include <array>
#include <cmath>

// The recurrences that bound the channel's cost from below. The transformer core's sub-step needs
// the magnetisation of the step before, across samples: its chain is the floor of one channel.
// The transistor's Newton iterations each need the voltage of the one before, but a solve keeps
// nothing from one sample to the next, so solves of consecutive samples can run side by side.
// Each is timed alone and with independent chains beside it (left/right; for the transistor also
// two samples of both channels, as the drive stage runs them). When two chains cost about what
// one costs, the time is the latency of the dependent chain; when four cost about twice what two
// cost, the processor's units are full.
//
// At 2x the channel runs, per host sample and channel, 2 x 4 core sub-steps one after the other
// (2 x 2 from 4x up): per_step times that count is the floor of one host sample.
namespace
{
constexpr int kSteps = 4096;

std::array<double, kSteps> fieldSweep()
{
    // A 440 Hz sine at 96 kHz x 4 sub-steps, at the field level a 0 dBFS input reaches.
    std::array<double, kSteps> h {};
    for (int i = 0; i < kSteps; ++i)
        h[(size_t) i] = 40.0 * std::sin (6.283185307179586 * 440.0 * i / 384000.0);
    return h;
}

void setPerStepCounter (benchmark::State& state, const char* name)
{
    state.counters[name] = benchmark::Counter ((double) state.iterations() * kSteps,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

zantor::components::Transformer_JA preparedCore()
{
    zantor::components::Transformer_JA core;
    core.setModel (zantor::components::TransformerModel::L1544);
    core.prepare (96000.0, 4);
    core.setDrive (1.2);
    core.reset();
    return core;
}

void BM_TransformerSubStep (benchmark::State& state)
{
    const auto h = fieldSweep();
    auto core = preparedCore();
    const double dt = 1.0 / 384000.0;
    for (auto _ : state)
        for (int i = 0; i < kSteps; ++i)
            benchmark::DoNotOptimize (core.jilesAthertonStep (h[(size_t) i], dt));
    setPerStepCounter (state, "per_step");
}

void BM_TransformerSubStepPair (benchmark::State& state)
{
    const auto h = fieldSweep();
    auto left = preparedCore(), right = preparedCore();
    const double dt = 1.0 / 384000.0;
    for (auto _ : state)
    {
        for (int i = 0; i < kSteps; ++i)
        {
            benchmark::DoNotOptimize (left.jilesAthertonStep (h[(size_t) i], dt));
            benchmark::DoNotOptimize (right.jilesAthertonStep (-0.9 * h[(size_t) i], dt));
        }
    }
    setPerStepCounter (state, "per_pair_step");
}

void BM_TransformerSubStepFour (benchmark::State& state)
{
    // Four independent cores side by side: no more chains than this run at once in the channel,
    // so per_step here is the cost of a sub-step when the processor's units, not the chain, limit.
    const auto h = fieldSweep();
    auto a = preparedCore(), b = preparedCore(), c = preparedCore(), d = preparedCore();
    const double dt = 1.0 / 384000.0;
    for (auto _ : state)
    {
        for (int i = 0; i < kSteps; ++i)
        {
            const double x = h[(size_t) i];
            benchmark::DoNotOptimize (a.jilesAthertonStep (x, dt));
            benchmark::DoNotOptimize (b.jilesAthertonStep (-0.9 * x, dt));
            benchmark::DoNotOptimize (c.jilesAthertonStep (0.8 * x, dt));
            benchmark::DoNotOptimize (d.jilesAthertonStep (-0.7 * x, dt));
        }
    }
    state.counters["per_step"] = benchmark::Counter ((double) state.iterations() * kSteps * 4,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::array<double, kSteps> driveSweep()
{
    std::array<double, kSteps> x {};
    for (int i = 0; i < kSteps; ++i)
        x[(size_t) i] = 0.25 * std::sin (6.283185307179586 * 440.0 * i / 96000.0);
    return x;
}

// Left and right transistor stages prepared at 96 kHz.
struct StagePair
{
    zantor::components::BJT_ClassA left, right;
    StagePair()
    {
        left.prepare (96000.0);
        right.prepare (96000.0);
    }
};

void BM_TransistorSolve (benchmark::State& state)
{
    const auto x = driveSweep();
    zantor::components::BJT_ClassA bjt;
    bjt.prepare (96000.0);
    for (auto _ : state)
        for (int i = 0; i < kSteps; ++i)
            benchmark::DoNotOptimize (bjt.processSample (x[(size_t) i]));
    setPerStepCounter (state, "per_solve");
}

void BM_TransistorSolvePair (benchmark::State& state)
{
    const auto x = driveSweep();
    StagePair stages;
    for (auto _ : state)
    {
        for (int i = 0; i < kSteps; ++i)
        {
            double a = x[(size_t) i], b = -0.9 * x[(size_t) i];
            zantor::components::BJT_ClassA::processPair (stages.left, stages.right, a, b);
            benchmark::DoNotOptimize (a);
            benchmark::DoNotOptimize (b);
        }
    }
    setPerStepCounter (state, "per_pair_solve");
}

void BM_TransistorSolveTwoSamples (benchmark::State& state)
{
    const auto x = driveSweep();
    StagePair pair;
    auto& left = pair.left;
    auto& right = pair.right;
    const zantor::components::BJT_ClassA* const stages[4] = { &left, &right, &left, &right };
    const double drives[4] = { 1.0, 1.0, 1.0, 1.0 };
    for (auto _ : state)
    {
        for (int i = 0; i + 1 < kSteps; i += 2)
        {
            const double in[4] = { x[(size_t) i], -0.9 * x[(size_t) i], x[(size_t) i + 1], -0.9 * x[(size_t) i + 1] };
            double Ic[4];
            zantor::components::BJT_ClassA::solveLanes (stages, drives, in, Ic);
            for (int k = 0; k < 2; ++k)
            {
                benchmark::DoNotOptimize (left.filterOutput (Ic[2 * k]));
                benchmark::DoNotOptimize (right.filterOutput (Ic[2 * k + 1]));
            }
        }
    }
    setPerStepCounter (state, "per_pair_solve");
}
} // namespace

BENCHMARK (BM_TransformerSubStep);
BENCHMARK (BM_TransformerSubStepPair);
BENCHMARK (BM_TransformerSubStepFour);
BENCHMARK (BM_TransistorSolve);
BENCHMARK (BM_TransistorSolvePair);
BENCHMARK (BM_TransistorSolveTwoSamples);
