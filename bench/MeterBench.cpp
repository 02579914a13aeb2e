// SPDX-License-Identifier: GPL-3.0-or-later
// The host-rate meters of one stereo instance over a 512-sample block at 48 kHz: five VU meters
// (input left, right and mid; output left and right) and four LED banks, fed sample by sample
// through the per-sample forms and through the block forms the audio path uses. Both leave the
// meters in the same state bit for bit (tests/unit/dsp/metering).
//
//     zantor_bench --benchmark_filter='BM_Meters' --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include "dsp/metering/LevelLedBank.h"
#include "dsp/metering/VuMeter.h"

#include <array>
#include <cmath>
#include <vector>

namespace
{
using zantor::metering::LevelLedBank;
using zantor::metering::VuMeter;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kProgrammeBlocks = 200;

// Two seconds of a stereo programme: tones whose level swells and falls, over a little noise, so
// that the LED peaks are taken, held and let fall as with music.
template <typename T>
std::array<std::vector<T>, 2> programme()
{
    std::array<std::vector<T>, 2> x;
    unsigned state = 12345u;
    for (int c = 0; c < 2; ++c)
    {
        x[(size_t) c].resize ((size_t) (kBlock * kProgrammeBlocks));
        for (size_t i = 0; i < x[(size_t) c].size(); ++i)
        {
            state = state * 1664525u + 1013904223u;
            const double noise = ((double) (state >> 8) / 16777216.0 - 0.5) * 0.02;
            const double swell = 0.5 + 0.45 * std::sin (2.0 * 3.141592653589793 * 0.7 * (double) i / kRate + c);
            x[(size_t) c][i] = (T) (swell * 0.4 * std::sin (0.05 * (double) i + c) + noise);
        }
    }
    return x;
}

struct Meters
{
    Meters()
    {
        for (auto& m : vu)
            m.prepare (kRate);
        for (auto& b : led)
            b.prepare (kRate);
    }
    std::array<VuMeter, 5> vu;
    std::array<LevelLedBank, 4> led;
};

// Feeds the nine meters one programme block per iteration: feed (meters, left, right).
template <typename T, typename Feed>
void runMeters (benchmark::State& state, Feed&& feed)
{
    const auto x = programme<T>();
    Meters meters;
    int block = 0;
    for (auto _ : state)
    {
        feed (meters, x[0].data() + block * kBlock, x[1].data() + block * kBlock);
        benchmark::DoNotOptimize (meters);
        block = (block + 1) % kProgrammeBlocks;
    }
}

template <typename T>
void BM_MetersPerSample (benchmark::State& state)
{
    runMeters<T> (state,
                  [] (Meters& meters, const T* l, const T* r)
                  {
                      for (int i = 0; i < kBlock; ++i)
                      {
                          const double L = (double) l[i], R = (double) r[i];
                          meters.vu[0].processSample (L);
                          meters.vu[1].processSample (R);
                          meters.vu[2].processSample ((L + R) * 0.5);
                          meters.led[0].pushAbs (std::abs (L));
                          meters.led[1].pushAbs (std::abs (R));
                      }
                      for (int i = 0; i < kBlock; ++i)
                      {
                          const double L = (double) l[i], R = (double) r[i];
                          meters.vu[3].processSample (L);
                          meters.vu[4].processSample (R);
                          meters.led[2].pushAbs (std::abs (L));
                          meters.led[3].pushAbs (std::abs (R));
                      }
                  });
}

template <typename T>
void BM_MetersBlock (benchmark::State& state)
{
    runMeters<T> (state,
                  [] (Meters& meters, const T* l, const T* r)
                  {
                      VuMeter* const in[3] { &meters.vu[0], &meters.vu[1], &meters.vu[2] };
                      VuMeter::processSideBySide (in, kBlock,
                                                  [l, r] (int i)
                                                  {
                                                      const double L = (double) l[i], R = (double) r[i];
                                                      return std::array<double, 3> { L, R, (L + R) * 0.5 };
                                                  });
                      const auto magnitudeLeft = [l] (int i) { return std::abs ((double) l[i]); };
                      const auto magnitudeRight = [r] (int i) { return std::abs ((double) r[i]); };
                      LevelLedBank::pushEachPair (meters.led[0], meters.led[1], kBlock, magnitudeLeft, magnitudeRight);
                      VuMeter* const out[2] { &meters.vu[3], &meters.vu[4] };
                      VuMeter::processSideBySide (out, kBlock,
                                                  [l, r] (int i) {
                                                      return std::array<double, 2> { (double) l[i], (double) r[i] };
                                                  });
                      LevelLedBank::pushEachPair (meters.led[2], meters.led[3], kBlock, magnitudeLeft, magnitudeRight);
                  });
}
} // namespace

BENCHMARK_TEMPLATE (BM_MetersPerSample, float)->Unit (benchmark::kMicrosecond);
BENCHMARK_TEMPLATE (BM_MetersBlock, float)->Unit (benchmark::kMicrosecond);
BENCHMARK_TEMPLATE (BM_MetersPerSample, double)->Unit (benchmark::kMicrosecond);
BENCHMARK_TEMPLATE (BM_MetersBlock, double)->Unit (benchmark::kMicrosecond);
