// SPDX-License-Identifier: GPL-3.0-or-later
// Per-sample cost of the supply, crosstalk and width stages as the audio path runs them: one
// 512-sample host block at 48 kHz, oversampled by the given factor, stereo.
#include <benchmark/benchmark.h>

#include "dsp/modules/Width.h"
#include "dsp/truerail/CrosstalkMatrix.h"
#include "dsp/truerail/RailState.h"
#include "dsp/truerail/ThermalDrift.h"

#include <cmath>

namespace
{
void BM_SupplyCrosstalkWidthBlock (benchmark::State& state)
{
    const int factor = (int) state.range (0);
    const double widthPct = (double) state.range (1);
    const double fs = 48000.0 * factor;
    const int n = 512 * factor;

    zantor::truerail::RailState rail;
    zantor::truerail::CrosstalkMatrix crosstalk;
    zantor::truerail::ThermalDrift thermal;
    zantor::modules::Width width;
    rail.prepare (fs);
    crosstalk.prepare (fs);
    thermal.prepare (fs);
    width.prepare (fs);
    rail.setInstanceSeed (0x1234);
    thermal.setInstanceSeed (0x1234);
    width.circuit.railState = &rail;
    width.setWidthPct (widthPct);

    // Test signal from a rotating pair, so the generator costs next to nothing.
    const double c = std::cos (0.01), s = std::sin (0.01);
    double x = 0.0, y = 0.3;
    for (auto _ : state)
    {
        for (int i = 0; i < n; ++i)
        {
            const double xn = c * x + s * y;
            y = c * y - s * x;
            x = xn;
            double L = x, R = 0.8 * y;
            width.processSample (L, R);
            rail.addCurrentDrawClassA (0.1, 0.01);
            crosstalk.updateCoupling (rail.load);
            crosstalk.processStereo (L, R);
            rail.tick();
            const double mod = rail.getRailPsrrModulation();
            benchmark::DoNotOptimize (L *= mod);
            benchmark::DoNotOptimize (R *= mod);
        }
        thermal.advanceSamples (n);
        thermal.feedProgramPower (0.1, n);
    }
    // Real-time factor: audio seconds processed per second of CPU time.
    state.counters["realtime_factor"] =
        benchmark::Counter ((double) state.iterations() * 512.0 / 48000.0, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (BM_SupplyCrosstalkWidthBlock)
    ->ArgsProduct ({ { 2, 4, 8, 16 }, { 0, 50 } })
    ->ArgNames ({ "factor", "widthPct" })
    ->Unit (benchmark::kMicrosecond);
