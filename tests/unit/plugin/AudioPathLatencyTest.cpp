// SPDX-License-Identifier: GPL-3.0-or-later
// The latency the host is told must be the delay a host measures, processed and bypassed, at
// every factor and rate, in both precisions.

#include "support/Measuring.h"
#include "unit/plugin/AudioPathFixture.h"

#include <cstdio>

namespace zantor::test
{
namespace
{
struct LatencyCase
{
    double rate;
    int osIndex;
};

std::string caseName (const testing::TestParamInfo<LatencyCase>& info)
{
    return std::to_string ((int) info.param.rate) + "Hz_x" + std::to_string (1 << info.param.osIndex);
}

template <typename T>
int impulsePeakDelay (ZantorProcessor& p, double rate, int block)
{
    const int s0 = (int) rate / 4;
    const auto out = run (p, measure::impulse<T> (2, s0 + 4096, s0), block);
    return measure::peakIndex (out, 0) - s0;
}

// Delay of a 1 kHz sine (in samples, fractional), fitted over the second half second.
template <typename T>
double lowFrequencyDelay (ZantorProcessor& p, double rate, int block)
{
    const double w = 2.0 * juce::MathConstants<double>::pi * 1000.0 / rate;
    const int total = (int) rate;
    const auto out = run (p, measure::sineBuffer<T> (2, total, w, 0.25), block);
    return measure::toneDelay (out, 0, w, total / 2, total);
}

template <typename T>
void checkLatency (const LatencyCase& lc)
{
    const int block = 512;

    auto processed = makeProcessor();
    setOversamplingIndex (*processed, lc.osIndex);
    prepare (*processed, lc.rate, block);
    const int reported = processed->getLatencySamplesReported();
    const int pathLatency = processed->getPathLatency();
    const int peakDelay = impulsePeakDelay<T> (*processed, lc.rate, block);
    const double phaseDelay = lowFrequencyDelay<T> (*processed, lc.rate, block);
    EXPECT_EQ (processed->getLatencySamplesReported(), reported) << "latency changed while running";

    auto bypassed = makeProcessor();
    setOversamplingIndex (*bypassed, lc.osIndex);
    setParam (*bypassed, paramids::mainEnable, 0.0f);
    prepare (*bypassed, lc.rate, block);
    const int bypassDelay = impulsePeakDelay<T> (*bypassed, lc.rate, block);

    std::printf ("[latency] %s %6.0f Hz x%-2d reported %3d path %3d | processed: impulse peak %3d, 1 kHz phase %7.3f | "
                 "bypassed %3d\n",
                 std::is_same_v<T, float> ? "f32" : "f64", lc.rate, 1 << lc.osIndex, reported, pathLatency, peakDelay,
                 phaseDelay, bypassDelay);

    // The half-band IIR stages are not linear-phase: the low-frequency delay is the path latency,
    // while the largest tap of the impulse response lies one sample later at some factors (2x, 8x,
    // 16x). The host is told the delay that aligns the signal, which the bypassed output has too.
    EXPECT_NEAR (phaseDelay, (double) reported, 0.5);
    EXPECT_EQ (bypassDelay, reported);
    EXPECT_GE (peakDelay, reported);
    EXPECT_LE (peakDelay, reported + 1);
    EXPECT_EQ (reported, pathLatency) << "no extra sample at any factor";
    EXPECT_GT (reported, 0);
}

void PrintTo (const LatencyCase& c, std::ostream* out) { *out << c.rate << " Hz, " << (1 << c.osIndex) << "x"; }

class ReportedLatency : public testing::TestWithParam<LatencyCase>
{};

TEST_P (ReportedLatency, EqualsMeasuredDelayIn64Bit) { checkLatency<double> (GetParam()); }
TEST_P (ReportedLatency, EqualsMeasuredDelayIn32Bit) { checkLatency<float> (GetParam()); }

INSTANTIATE_TEST_SUITE_P (RatesAndFactors, ReportedLatency,
                          testing::Values (LatencyCase { 44100.0, 1 }, LatencyCase { 44100.0, 2 },
                                           LatencyCase { 44100.0, 3 }, LatencyCase { 44100.0, 4 },
                                           LatencyCase { 48000.0, 1 }, LatencyCase { 48000.0, 2 },
                                           LatencyCase { 48000.0, 3 }, LatencyCase { 48000.0, 4 },
                                           LatencyCase { 96000.0, 1 }, LatencyCase { 96000.0, 2 },
                                           LatencyCase { 96000.0, 3 }, LatencyCase { 96000.0, 4 }),
                          caseName);
} // namespace
} // namespace zantor::test
