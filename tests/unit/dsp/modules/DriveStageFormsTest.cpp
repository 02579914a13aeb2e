// SPDX-License-Identifier: GPL-3.0-or-later
// The drive stage's block form (the one the processor runs) against its plain per-sample form,
// over the whole script of DriveScenario.h: every personality and so both kinds, every
// oversampling factor of the processor, the 32-bit and 64-bit entry points, the mono entry, the
// inner oversampler's stage counts, and each build (baseline, AVX2+FMA, AVX-512) of the drive pass
// and of the transistor lanes that this processor runs.
// The two forms compute the same steps with some products regrouped and the transistor solves in
// lanes, so they may differ by rounding only: by the tolerance of speed work, an RMS difference
// below -160 dB of the signal and no sample moving by more than 1e-7.

#include <gtest/gtest.h>

#include "dsp/components/LaneBuilds.h"
#include "dsp/components/TransistorLanes.h"
#include "support/Measuring.h"
#include "support/ToleranceGuard.h"
#include "unit/dsp/modules/DriveScenario.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
namespace drive = zantor::test::drive;
using drive::HostPath;
using drive::ScenarioCase;

struct FormsCase
{
    ScenarioCase scenario;
    zantor::lanes::Isa isa; // the widest instruction set of the builds that run
};

std::string caseName (const FormsCase& c)
{
    static const char* const personalities[] = { "SLL", "Nevy", "Amok", "APY" };
    const auto& s = c.scenario;
    std::string name = std::string (personalities[s.personality]) + "_" + std::to_string (s.factor) + "x"
                       + (s.path == HostPath::float32 ? "_32bit" : "_64bit") + (s.channels == 1 ? "_mono" : "");
    if (s.innerStages > 0)
        name += "_inner" + std::to_string (1 << s.innerStages) + "x";
    return name
           + (c.isa == zantor::lanes::Isa::baseline  ? "_baseline"
              : c.isa == zantor::lanes::Isa::avx2Fma ? "_avx2"
                                                     : "_avx512");
}

std::vector<FormsCase> allCases()
{
    std::vector<ScenarioCase> scenarios;
    for (int p = 0; p < 4; ++p)
        for (int factor : { 2, 4, 8, 16 })
            for (auto path : { HostPath::float32, HostPath::float64 })
                scenarios.push_back ({ p, factor, path });
    for (int p : { 0, 2 })
    {
        for (auto path : { HostPath::float32, HostPath::float64 })
            scenarios.push_back ({ p, 2, path, 1 });
        for (int stages = 1; stages <= 4; ++stages)
            scenarios.push_back ({ p, 2, HostPath::float64, 2, stages });
    }
    std::vector<FormsCase> cases;
    for (auto isa : { zantor::lanes::Isa::baseline, zantor::lanes::Isa::avx2Fma, zantor::lanes::Isa::avx512 })
        for (const auto& s : scenarios)
            cases.push_back ({ s, isa });
    return cases;
}

using zantor::test::measure::compare;

void PrintTo (const FormsCase& c, std::ostream* out) { *out << caseName (c); }

class DriveStageForms : public ::testing::TestWithParam<FormsCase>
{};
} // namespace

TEST_P (DriveStageForms, BlockFormStaysWithinRoundingOfThePlainForm)
{
    const auto& c = GetParam();
    if (! zantor::lanes::cpuRuns (c.isa))
        GTEST_SKIP() << "this processor cannot run the builds for this instruction set (AVX2 with FMA, or AVX-512)";
    const auto previous = zantor::lanes::widestBuildInUse();
    zantor::lanes::useBuildsUpTo (c.isa);

    const auto plain = drive::runScenario (c.scenario, [] (zantor::modules::DriveStage& d) { d.usePlainForm (true); });
    const auto block = drive::runScenario (c.scenario);
    zantor::lanes::useBuildsUpTo (previous);

    const bool float32 = c.scenario.path == HostPath::float32;
    const struct
    {
        const char* what;
        const std::vector<double>&a, &b;
        bool rounded;
    } signals[] = {
        { "left", plain.left, block.left, float32 },
        { "right", plain.right, block.right, float32 },
        { "total draw", plain.drawA, block.drawA, false },
        { "signed draw", plain.drawB, block.drawB, false },
    };
    for (const auto& s : signals)
    {
        if (s.a.empty() && s.b.empty())
            continue; // the mono entry gives no right channel
        const auto d = compare (s.a, s.b, s.rounded);
        ASSERT_TRUE (d.sameLength) << s.what;
        EXPECT_TRUE (d.finite) << s.what;
        EXPECT_GT (d.rmsSignal, 1.0e-3) << s.what << ": the script must drive the stage";
        EXPECT_LT (d.relativeDb(), zantor::test::kGuardDb) << s.what;
        EXPECT_LE (d.largest, zantor::test::kGuardSample) << s.what << ", sample " << d.largestAt;
    }
}

INSTANTIATE_TEST_SUITE_P (EveryPersonalityFactorPrecisionAndLaneBuild, DriveStageForms,
                          ::testing::ValuesIn (allCases()),
                          [] (const ::testing::TestParamInfo<FormsCase>& testInfo)
                          { return caseName (testInfo.param); });

// The comparison above holds only if the plain form really runs: it regroups no product, so
// somewhere it differs from the block form by rounding, in either kind.
TEST (DriveStageFormsGuard, ThePlainFormIsASeparateComputation)
{
    for (int personality : { 0, 2 })
    {
        const ScenarioCase c { personality, 2, HostPath::float64 };
        const auto plain = drive::runScenario (c, [] (zantor::modules::DriveStage& d) { d.usePlainForm (true); });
        const auto block = drive::runScenario (c);
        EXPECT_NE (plain.left, block.left) << "personality " << personality;
    }
}
