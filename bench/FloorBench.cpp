// SPDX-License-Identifier: GPL-3.0-or-later
#include <benchmark/benchmark.h>

#include "dsp/components/BJT_ClassA.h"
#include "dsp/components/Transformer_JA.h"
// Older trees that scripts/bench-compare.sh builds these benchmarks against have no pair form.
#if __has_include("dsp/components/Transformer_JAPair.h")
# include "dsp/components/Transformer_JAPair.h"
# define ZANTOR_BENCH_CORES_SIDE_BY_SIDE 1
#else
# define ZANTOR_BENCH_CORES_SIDE_BY_SIDE 0
#endif
#include "dsp/modules/DriveStage.h"
#include "dsp/modules/Transformer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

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
//
// Two floors of a whole 512-sample host block at 48 kHz and the given factor, read against
// BM_Channel of the same factor in the same run (bench/ChannelBench.cpp):
// - BM_RecurrencesAndSolves: the two recurrences alone, at the channel's counts: the left and
//   right cores' sub-steps one after the other (the sub-step micro-benchmarks' field sweeps), and
//   the transistor solves of both channels grouped as the drive stage groups them (eight samples of
//   both channels per call), without the stage's filters.
// - BM_TransformerCoresAndTransistors: the input transformer's two cores as the channel runs
//   them (side by side, Transformer_JAPair, where the tree has it), whole (their outer filters, compression and shaping
//   around the sub-steps; configured and fed at the level the channel feeds them, so the sub-steps
//   take the same mix of small- and large-signal branches), then the transistor solves with each
//   stage's output high-pass. The rest of the channel (oversampling filters, the drive stage's
//   other filters, width, supply, meters) is left out.
namespace
{
constexpr int kSteps = 4096;

// A 440 Hz sine at 96 kHz x 4 sub-steps. range(0) picks the level: 0 the field a 0 dBFS input
// reaches with the hottest model (every sub-step in the large-signal branches), 1 the field of the
// default model at default settings (every sub-step in the small-signal series branches).
std::array<double, kSteps> fieldSweep (const benchmark::State& state)
{
    const double amplitude = state.range (0) == 0 ? 40.0 : 0.01;
    std::array<double, kSteps> h {};
    for (int i = 0; i < kSteps; ++i)
        h[(size_t) i] = amplitude * std::sin (6.283185307179586 * 440.0 * i / 384000.0);
    return h;
}

void setPerStepCounter (benchmark::State& state, const char* name)
{
    state.counters[name] = benchmark::Counter ((double) state.iterations() * kSteps,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// CPU time per 48 kHz host block of 512 samples (printed with an SI prefix: 931.6u is 931.6
// microseconds) and the real-time factor.
void setBlockCounters (benchmark::State& state, const std::string& label)
{
    const double audioSeconds = 512.0 / 48000.0;
    state.counters["per_block"] =
        benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"] =
        benchmark::Counter ((double) state.iterations() * audioSeconds, benchmark::Counter::kIsRate);
    state.SetLabel (label);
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
    const auto h = fieldSweep (state);
    auto core = preparedCore();
    const double dt = 1.0 / 384000.0;
    for (auto _ : state)
        for (int i = 0; i < kSteps; ++i)
            benchmark::DoNotOptimize (core.jilesAthertonStep (h[(size_t) i], dt));
    setPerStepCounter (state, "per_step");
}

void BM_TransformerSubStepPair (benchmark::State& state)
{
    const auto h = fieldSweep (state);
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
    const auto h = fieldSweep (state);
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
    // The stages of a group of four lanes: left, right, left, right.
    const zantor::components::BJTSolveConstants* lanes[4];
    StagePair()
    {
        left.prepare (96000.0);
        right.prepare (96000.0);
        lanes[0] = lanes[2] = &left.getSolveConstants();
        lanes[1] = lanes[3] = &right.getSolveConstants();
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
    const auto& stages = pair.lanes;
    const double drives[4] = { 1.0, 1.0, 1.0, 1.0 };
    for (auto _ : state)
    {
        for (int i = 0; i + 1 < kSteps; i += 2)
        {
            const double in[4] = { x[(size_t) i], -0.9 * x[(size_t) i], x[(size_t) i + 1], -0.9 * x[(size_t) i + 1] };
            double Ic[4];
            zantor::components::transistor_lanes::solveFour (stages, drives, in, Ic);
            for (int k = 0; k < 2; ++k)
            {
                benchmark::DoNotOptimize (left.filterOutput (Ic[2 * k]));
                benchmark::DoNotOptimize (right.filterOutput (Ic[2 * k + 1]));
            }
        }
    }
    setPerStepCounter (state, "per_pair_solve");
}

void BM_TransistorSolveFourSamples (benchmark::State& state)
{
    const auto x = driveSweep();
    StagePair pair;
    auto& left = pair.left;
    auto& right = pair.right;
    const auto& stages = pair.lanes;
    const double drives[8] = { 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0 };
    for (auto _ : state)
    {
        for (int i = 0; i + 3 < kSteps; i += 4)
        {
            double in[8], Ic[8];
            for (int k = 0; k < 4; ++k)
            {
                in[2 * k] = x[(size_t) (i + k)];
                in[2 * k + 1] = -0.9 * x[(size_t) (i + k)];
            }
            zantor::components::transistor_lanes::solveEight (stages, drives, in, Ic);
            for (int k = 0; k < 4; ++k)
            {
                benchmark::DoNotOptimize (left.filterOutput (Ic[2 * k]));
                benchmark::DoNotOptimize (right.filterOutput (Ic[2 * k + 1]));
            }
        }
    }
    setPerStepCounter (state, "per_pair_solve");
}

// The input transformer's two cores and the drive stage's two transistors over one host block at
// the oversampled rate, nothing else of the channel: index 1..4 is 2x..16x; hot is input gain
// +12 dB and transformer model C9049 at 200 % drive.
struct CoresAndTransistors
{
    static constexpr double kHostRate = 48000.0;
    static constexpr int kHostBlock = 512;

    CoresAndTransistors (int index, bool hot)
        : factor (1 << index), m (kHostBlock * factor),
          model (hot ? zantor::components::TransformerModel::C9049 : zantor::components::TransformerModel::L1544)
    {
        const double osRate = kHostRate * factor;
        prepareCores (osRate, index == 1 ? 4 : 2, hot ? 200.0 : 120.0);
        prepareTransistors (osRate);
        makeProgramme (hot ? 3.981071705534972 : 1.0); // +12 dB hot
    }

    void prepareCores (double osRate, int subSteps, double drivePercent)
    {
        using zantor::components::Transformer_JA;
        using zantor::modules::Transformer;
        using zantor::truerail::Personality;
        for (int c = 0; c < 2; ++c)
        {
            auto& core = cores[c];
            core.setModel (model);
            core.seedFromInstance (0x5eed0f0123456789ull, 29009, (std::uint32_t) c, 0.0667);
            core.setPosition (Transformer_JA::inputSide);
            core.setLoadingDamping (Transformer::loadingDampingFor (Personality::SLL));
            core.setHFBandwidthScale (Transformer::hfBandwidthScaleFor (Personality::SLL));
            core.prepare (osRate, subSteps);
            core.setDrive (drivePercent * 0.01 * 1.14); // the input role's drive factor
            core.reset();
        }
        makeUp = Transformer::makeUpGain (model);
    }

    void prepareTransistors (double osRate)
    {
        for (auto& b : bjt)
        {
            b.seedFromInstance (0x5eed0f0123456789ull, zantor::modules::DriveStage::kComponentRoleTag, 0, 0.0667);
            b.prepare (osRate);
            b.setDrive (0.5); // the stage drive at 100 % with the rails at nominal
        }
    }

    // The channel bench's programme at the oversampled rate: a 0.25 tone with a little noise.
    void makeProgramme (double inputLevel)
    {
        std::uint64_t lcg = 7;
        for (int c = 0; c < 2; ++c)
        {
            in[c].resize ((size_t) m);
            mid[c].resize ((size_t) m);
            for (int j = 0; j < m; ++j)
            {
                lcg = lcg * 6364136223846793005ull + 1442695040888963407ull;
                const double noise = (double) (lcg >> 11) * (1.0 / 9007199254740992.0) - 0.5;
                in[c][(size_t) j] = inputLevel * (0.25 * std::sin (0.05 * j / factor + c) + 0.02 * noise);
            }
        }
    }

    // The cores as the stage's block form runs them while it is settled: side by side.
    bool coresRunAsTheStageRunsThem() const
    {
#if ZANTOR_BENCH_CORES_SIDE_BY_SIDE
        return zantor::components::Transformer_JAPair::applies (cores[0], cores[1]);
#else
        return true;
#endif
    }

    void runCores()
    {
#if ZANTOR_BENCH_CORES_SIDE_BY_SIDE
        zantor::components::Transformer_JAPair pair (cores[0], cores[1]);
#endif
        for (int j = 0; j < m; ++j)
        {
            double yL, yR;
#if ZANTOR_BENCH_CORES_SIDE_BY_SIDE
            pair.process (in[0][(size_t) j], in[1][(size_t) j], yL, yR);
#else
            zantor::components::Transformer_JA::processSamplePair (cores[0], cores[1], in[0][(size_t) j],
                                                                   in[1][(size_t) j], yL, yR);
#endif
            mid[0][(size_t) j] = yL * makeUp * zantor::modules::kHeadroomPad_BJT;
            mid[1][(size_t) j] = yR * makeUp * zantor::modules::kHeadroomPad_BJT;
        }
#if ZANTOR_BENCH_CORES_SIDE_BY_SIDE
        pair.finish();
#endif
    }

    // Sixteen solves a call, as the drive stage runs them.
    void runTransistors()
    {
        const zantor::components::BJTSolveConstants* const stages[4] = { &bjt[0].getSolveConstants(),
                                                                         &bjt[1].getSolveConstants(),
                                                                         &bjt[0].getSolveConstants(),
                                                                         &bjt[1].getSolveConstants() };
        double drives[16];
        std::fill (std::begin (drives), std::end (drives), 0.5);
        for (int j = 0; j + 7 < m; j += 8)
        {
            double x[16];
            for (int k = 0; k < 8; ++k)
            {
                x[2 * k] = mid[0][(size_t) (j + k)];
                x[2 * k + 1] = mid[1][(size_t) (j + k)];
            }
            double Ic[16];
            zantor::components::transistor_lanes::solveSixteen (stages, drives, x, Ic);
            for (int k = 0; k < 8; ++k)
            {
                mid[0][(size_t) (j + k)] = bjt[0].filterOutput (Ic[2 * k]);
                mid[1][(size_t) (j + k)] = bjt[1].filterOutput (Ic[2 * k + 1]);
            }
        }
        benchmark::DoNotOptimize (mid[0].data());
        benchmark::DoNotOptimize (mid[1].data());
    }

    const int factor, m;
    const zantor::components::TransformerModel model;
    zantor::components::Transformer_JA cores[2];
    zantor::components::BJT_ClassA bjt[2];
    double makeUp = 1.0;
    std::vector<double> in[2], mid[2];
};

// range(0): oversampling index 1..4 (2x..16x); range(1): 0 default settings, 1 hot settings.
void BM_TransformerCoresAndTransistors (benchmark::State& state)
{
    const bool hot = state.range (1) != 0;
    CoresAndTransistors rig ((int) state.range (0), hot);
    if (! rig.coresRunAsTheStageRunsThem())
    {
        state.SkipWithError ("the cores cannot run side by side at this factor");
        return;
    }
    // One block first, so that the timed blocks start from a settled state.
    rig.runCores();
    rig.runTransistors();
    for (auto _ : state)
    {
        rig.runCores();
        rig.runTransistors();
    }
    setBlockCounters (state, std::string ("cores and transistors ") + (hot ? "hot " : "default ")
                                 + std::to_string (rig.factor) + "x");
}

// range(0): oversampling index 1..4 (2x..16x); range(1): 0 default settings, 1 hot settings. Per
// host block the channel's counts: 512 x factor x sub-steps core sub-steps of each channel (the
// sub-step micro-benchmarks' sweeps: the small-signal one at default settings, the large-signal
// one hot, at the sub-step rate), then 512 x factor transistor solves of each channel, sixteen per
// call (the drive sweep, scaled by +12 dB hot).
void BM_RecurrencesAndSolves (benchmark::State& state)
{
    using zantor::components::Transformer_JA;
    using zantor::components::TransformerModel;

    constexpr double kHostRate = 48000.0;
    constexpr int kHostBlock = 512;
    const int index = (int) state.range (0);
    const bool hot = state.range (1) != 0;
    const int factor = 1 << index;
    const int m = kHostBlock * factor;
    const double osRate = kHostRate * factor;
    const int subSteps = index == 1 ? 4 : 2;
    const double stepRate = osRate * subSteps;
    const double dt = 1.0 / stepRate;

    Transformer_JA cores[2];
    for (auto& core : cores)
    {
        core.setModel (TransformerModel::L1544);
        core.prepare (osRate, subSteps);
        core.setDrive (1.2);
        core.reset();
    }
    const int steps = m * subSteps;
    const double amplitude = hot ? 40.0 : 0.01;
    std::vector<double> h ((size_t) steps);
    for (int i = 0; i < steps; ++i)
        h[(size_t) i] = amplitude * std::sin (6.283185307179586 * 440.0 * i / stepRate);

    zantor::components::BJT_ClassA bjt[2];
    for (auto& b : bjt)
        b.prepare (osRate);
    const zantor::components::BJTSolveConstants* const stages[4] = { &bjt[0].getSolveConstants(),
                                                                     &bjt[1].getSolveConstants(),
                                                                     &bjt[0].getSolveConstants(),
                                                                     &bjt[1].getSolveConstants() };
    double drives[16];
    std::fill (std::begin (drives), std::end (drives), 0.5); // the stage drive at 100 % with the rails at nominal
    const double level = hot ? 3.981071705534972 : 1.0;
    std::vector<double> x ((size_t) (2 * m));
    for (int j = 0; j < m; ++j)
    {
        const double v = level * 0.25 * std::sin (6.283185307179586 * 440.0 * j / osRate);
        x[(size_t) (2 * j)] = v;
        x[(size_t) (2 * j + 1)] = -0.9 * v;
    }

    const auto block = [&]
    {
        for (int i = 0; i < steps; ++i)
        {
            benchmark::DoNotOptimize (cores[0].jilesAthertonStep (h[(size_t) i], dt));
            benchmark::DoNotOptimize (cores[1].jilesAthertonStep (-0.9 * h[(size_t) i], dt));
        }
        for (int j = 0; j + 7 < m; j += 8)
        {
            double in[16], Ic[16];
            std::copy (x.begin() + 2 * j, x.begin() + 2 * j + 16, in);
            zantor::components::transistor_lanes::solveSixteen (stages, drives, in, Ic);
            benchmark::DoNotOptimize (Ic);
        }
    };
    block();
    for (auto _ : state)
        block();
    setBlockCounters (state, std::string ("recurrences and solves ") + (hot ? "hot " : "default ")
                                 + std::to_string (factor) + "x");
}
} // namespace

BENCHMARK (BM_TransformerCoresAndTransistors)
    ->ArgsProduct ({ { 1, 2, 3, 4 }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_RecurrencesAndSolves)->ArgsProduct ({ { 1, 2, 3, 4 }, { 0, 1 } })->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_TransformerSubStep)->Arg (0)->Arg (1)->ArgName ("small_signal");
BENCHMARK (BM_TransformerSubStepPair)->Arg (0)->Arg (1)->ArgName ("small_signal");
BENCHMARK (BM_TransformerSubStepFour)->Arg (0)->Arg (1)->ArgName ("small_signal");
BENCHMARK (BM_TransistorSolve);
BENCHMARK (BM_TransistorSolvePair);
BENCHMARK (BM_TransistorSolveTwoSamples);
BENCHMARK (BM_TransistorSolveFourSamples);
