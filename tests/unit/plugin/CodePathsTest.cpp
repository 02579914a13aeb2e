// SPDX-License-Identifier: GPL-3.0-or-later
// The library's code paths: the baseline build of its lane code and circuit passes, and the wider
// builds (AVX2 with FMA; AVX-512 for the transistor solve) chosen when it loads where the
// processor runs them. Each path must render the channel within the output tolerance of the
// baseline's and without allocating or locking on the audio thread. The golden renders are held
// on every path by ChannelReferenceTest.cpp.
#include <gtest/gtest.h>

#include "core/ZantorParams.h"
#include "dsp/components/LaneBuilds.h"
#include "dsp/components/TransistorLanes.h"
#include "dsp/metering/LevelLedBank.h"
#include "plugin/CircuitPasses.h"
#include "plugin/PluginProcessor.h"
#include "support/AudioThreadGuard.h"
#include "support/Measuring.h"
#include "support/TempHome.h"
#include "support/ToleranceGuard.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using zantor::lanes::Isa;

// Every choice of the library limited to one instruction set for the lifetime of the object.
class ScopedBuilds
{
public:
    explicit ScopedBuilds (Isa widest) : previous (zantor::lanes::widestBuildInUse())
    {
        zantor::lanes::useBuildsUpTo (widest);
    }
    ~ScopedBuilds() { zantor::lanes::useBuildsUpTo (previous); }

private:
    Isa previous;
};

Isa widestThatRuns()
{
    return zantor::lanes::cpuRuns (Isa::avx512)    ? Isa::avx512
           : zantor::lanes::cpuRuns (Isa::avx2Fma) ? Isa::avx2Fma
                                                   : Isa::baseline;
}

// The channel over a short programme with a setting's personality, factor and input gain, every
// block checked for allocations and locks. Both channels, left then right.
template <typename T>
std::vector<double> renderChannel (int personality, int osIndex, float inputGainDb)
{
    zantor::ZantorProcessor p;
    const_cast<zantor::truerail::InstanceSeed&> (p.getInstanceSeed()).setInstanceSeed (0x5eed0f0123456789ull);
    for (auto [id, value] : { std::pair<const char*, float> { zantor::paramids::circuit, (float) personality },
                              std::pair<const char*, float> { zantor::paramids::oversampling, (float) osIndex },
                              std::pair<const char*, float> { zantor::paramids::inputGain, inputGainDb } })
    {
        auto* param = p.getValueTreeState().getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }
    constexpr int kBlock = 256, kBlocks = 6;
    p.setRateAndBufferSizeDetails (48000.0, kBlock);
    p.prepareToPlay (48000.0, kBlock);

    std::vector<double> out;
    juce::AudioBuffer<T> buffer (2, kBlock);
    juce::MidiBuffer midi;
    for (int b = 0; b < kBlocks; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i)
            {
                const double t = (b * kBlock + i) / 48000.0;
                buffer.setSample (c, i,
                                  (T) ((0.2 + 0.15 * b) * std::sin (6.283185307179586 * (220.0 + 5.0 * c) * t)
                                       + 0.1 * std::sin (6.283185307179586 * 3100.0 * t)));
            }
        EXPECT_REALTIME_SAFE (p.processBlock (buffer, midi));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i)
                out.push_back ((double) buffer.getSample (c, i));
    }
    return out;
}

// The wider paths: the instruction set and what a processor without it is told.
struct WiderPath
{
    Isa isa;
    const char* name;
};

void PrintTo (const WiderPath& path, std::ostream* os) { *os << path.name; }

class CodePaths : public ::testing::TestWithParam<WiderPath>
{
protected:
    zantor::test::TempHome home;
    zantor::test::ScopedEnv noConsole { "ZANTOR_CONSOLE_SEGMENT_NAME", "" };
};
} // namespace

TEST_P (CodePaths, ChannelStaysWithinToleranceOfTheBaselineWithoutAllocatingOrLocking)
{
    const auto path = GetParam();
    if (! zantor::lanes::cpuRuns (path.isa))
        GTEST_SKIP() << "this processor cannot run the " << path.name << " builds: that path is not run here";

    struct Setting
    {
        float inputGainDb;
        const char* name;
    };
    for (const Setting setting : { Setting { 0.0f, "default" }, Setting { 12.0f, "hot" } })
        for (int personality = 0; personality < 4; ++personality)
            for (int osIndex : { 0, 3 })
                for (bool float32 : { false, true })
                {
                    const auto render = [&] (Isa isa)
                    {
                        ScopedBuilds builds (isa);
                        return float32 ? renderChannel<float> (personality, osIndex, setting.inputGainDb)
                                       : renderChannel<double> (personality, osIndex, setting.inputGainDb);
                    };
                    const auto base = render (Isa::baseline);
                    const auto wide = render (path.isa);
                    ASSERT_EQ (base.size(), wide.size());
                    const auto d = zantor::test::measure::compare (base, wide);
                    const std::string where = std::string (setting.name) + ", personality "
                                              + std::to_string (personality) + ", factor index "
                                              + std::to_string (osIndex) + (float32 ? ", 32-bit" : ", 64-bit");
                    EXPECT_TRUE (d.finite) << where;
                    // A 32-bit render shows rounding differences as whole float steps (see
                    // ToleranceGuard.h's 32-bit limits).
                    EXPECT_LT (d.relativeDb(), float32 ? zantor::test::kGuard32Db : zantor::test::kGuardDb) << where;
                    EXPECT_LE (d.largest, float32 ? zantor::test::kGuard32Sample : zantor::test::kGuardSample) << where;
                }
}

INSTANTIATE_TEST_SUITE_P (WiderBuilds, CodePaths,
                          ::testing::Values (WiderPath { Isa::avx2Fma, "AVX2+FMA" },
                                             WiderPath { Isa::avx512, "AVX-512" }),
                          [] (const ::testing::TestParamInfo<WiderPath>& testInfo)
                          { return std::string (testInfo.param.isa == Isa::avx2Fma ? "Avx2Fma" : "Avx512"); });

TEST (CodePathsChoice, TheWidestBuildsThatRunAreChosenAtLoadAndTestsCanLimitThem)
{
    namespace solve = zantor::components::transistor_lanes;
    namespace passes = zantor::circuit_passes;
    const Isa widest = widestThatRuns();
    EXPECT_EQ (zantor::lanes::widestBuildInUse(), widest);
    EXPECT_EQ (solve::activeIsa(), widest);
    EXPECT_EQ (passes::activeIsa(), std::min (widest, Isa::avx2Fma)) << "the circuit passes have no AVX-512 build";
    EXPECT_EQ (zantor::metering::LevelLedBank::avx2Build(), zantor::lanes::cpuRuns (Isa::avx2));
    {
        ScopedBuilds baseline (Isa::baseline);
        EXPECT_EQ (zantor::lanes::widestBuildInUse(), Isa::baseline);
        EXPECT_EQ (solve::activeIsa(), Isa::baseline);
        EXPECT_EQ (passes::activeIsa(), Isa::baseline);
        EXPECT_FALSE (zantor::metering::LevelLedBank::avx2Build());
        EXPECT_EQ (&passes::activeBuild(), &passes::baselineBuild);
    }
    EXPECT_EQ (zantor::lanes::widestBuildInUse(), widest) << "the choice made at load comes back";
    if (! zantor::lanes::cpuRuns (Isa::avx2Fma))
    {
        EXPECT_FALSE (passes::useBuild (Isa::avx2Fma)) << "a build the processor cannot run is refused";
    }
}
