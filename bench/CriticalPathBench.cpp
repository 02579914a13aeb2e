#include <benchmark/benchmark.h>

#include "dsp/components/BJT_ClassA.h"
#include "dsp/components/Transformer_JA.h"

#include <array>
#include <cmath>

// The two recurrences that bound the channel's cost from below: the transformer core's sub-step
// (each step needs the magnetisation of the step before) and the transistor's Newton solve (each
// iteration needs the voltage of the one before). Each is timed alone and as a left/right pair run
// side by side, as the channel runs them. When the pair costs about what one costs, the time is
// the latency of the dependent chain, not the work: more execution units or wider vectors cannot
// shorten it, only a different computation can.
//
// At 2x the channel runs, per host sample and channel, 2 x 4 core sub-steps and 2 transistor
// solves one after the other; multiplying the per-step times below by those counts gives the
// floor of one host sample.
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

std::array<double, kSteps> driveSweep()
{
    std::array<double, kSteps> x {};
    for (int i = 0; i < kSteps; ++i)
        x[(size_t) i] = 0.25 * std::sin (6.283185307179586 * 440.0 * i / 96000.0);
    return x;
}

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
    zantor::components::BJT_ClassA left, right;
    left.prepare (96000.0);
    right.prepare (96000.0);
    for (auto _ : state)
    {
        for (int i = 0; i < kSteps; ++i)
        {
            double a = x[(size_t) i], b = -0.9 * x[(size_t) i];
            zantor::components::BJT_ClassA::processPair (left, right, a, b);
            benchmark::DoNotOptimize (a);
            benchmark::DoNotOptimize (b);
        }
    }
    setPerStepCounter (state, "per_pair_solve");
}
} // namespace

BENCHMARK (BM_TransformerSubStep);
BENCHMARK (BM_TransformerSubStepPair);
BENCHMARK (BM_TransistorSolve);
BENCHMARK (BM_TransistorSolvePair);
