// The drive stage's block form (the one the processor runs) against its plain per-sample form,
// over the whole script of DriveScenario.h: every personality and so both kinds, every
// oversampling factor of the processor, the 32-bit and 64-bit entry points, the mono entry, the
// inner oversampler's stage counts, and each build of the transistor lanes this processor runs.
// The two forms compute the same steps with some products regrouped and the transistor solves in
// lanes, so they may differ by rounding only: by the tolerance of speed work, an RMS difference
// below -160 dB of the signal and no sample moving by more than 1e-7.

#include <gtest/gtest.h>

#include "dsp/components/TransistorLanes.h"
#include "unit/dsp/modules/DriveScenario.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
namespace drive = zantor::test::drive;
namespace lanes = zantor::components::transistor_lanes;
using drive::HostPath;
using drive::ScenarioCase;

struct FormsCase
{
    ScenarioCase scenario;
    lanes::Path lanePath;
};

std::string caseName (const FormsCase& c)
{
    static const char* const personalities[] = { "SLL", "Nevy", "Amok", "APY" };
    const auto& s = c.scenario;
    std::string name = std::string (personalities[s.personality]) + "_" + std::to_string (s.factor) + "x"
                       + (s.path == HostPath::float32 ? "_32bit" : "_64bit") + (s.channels == 1 ? "_mono" : "");
    if (s.innerStages > 0)
        name += "_inner" + std::to_string (1 << s.innerStages) + "x";
    return name + (c.lanePath == lanes::Path::baseline ? "_baseline" : "_avx2");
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
    for (auto lanePath : { lanes::Path::baseline, lanes::Path::avx2Fma })
        for (const auto& s : scenarios)
            cases.push_back ({ s, lanePath });
    return cases;
}

struct Difference
{
    double rmsSignal = 0.0, rmsDifference = 0.0, largest = 0.0;
    size_t largestAt = 0;
    bool sameLength = true, finite = true;

    double relativeDb() const { return 20.0 * std::log10 (std::max (rmsDifference, 1.0e-300) / std::max (rmsSignal, 1.0e-300)); }
};

// The RMS difference and the largest difference of one sample; for a 32-bit render the part of
// each sample's difference that the format's rounding explains (up to one float step at that
// sample's magnitude) is not counted: two values within rounding of each other can round to
// neighbouring floats.
Difference compare (const std::vector<double>& plain, const std::vector<double>& block, bool float32)
{
    Difference d;
    if (plain.size() != block.size() || plain.empty())
    {
        d.sameLength = false;
        return d;
    }
    double sumSignal = 0.0, sumDifference = 0.0;
    for (size_t i = 0; i < plain.size(); ++i)
    {
        d.finite = d.finite && std::isfinite (plain[i]) && std::isfinite (block[i]);
        double diff = std::abs (block[i] - plain[i]);
        if (float32)
        {
            const float f = (float) plain[i];
            diff = std::max (0.0, diff - std::abs ((double) std::nextafter (f, 2.0f * f + 1.0f) - (double) f));
        }
        sumSignal += plain[i] * plain[i];
        sumDifference += diff * diff;
        if (diff > d.largest)
        {
            d.largest = diff;
            d.largestAt = i;
        }
    }
    d.rmsSignal = std::sqrt (sumSignal / (double) plain.size());
    d.rmsDifference = std::sqrt (sumDifference / (double) plain.size());
    return d;
}

class DriveStageForms : public ::testing::TestWithParam<FormsCase>
{
};
} // namespace

TEST_P (DriveStageForms, BlockFormStaysWithinRoundingOfThePlainForm)
{
    const auto& c = GetParam();
    const auto previous = lanes::activePath();
    if (! lanes::usePath (c.lanePath))
        GTEST_SKIP() << "this processor cannot run the AVX2+FMA build";

    const auto plain = drive::runScenario (c.scenario, [] (zantor::modules::DriveStage& d) { d.usePlainForm (true); });
    const auto block = drive::runScenario (c.scenario);
    lanes::usePath (previous);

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
        EXPECT_LT (d.relativeDb(), -160.0) << s.what;
        EXPECT_LE (d.largest, 1.0e-7) << s.what << ", sample " << d.largestAt;
    }
}

INSTANTIATE_TEST_SUITE_P (EveryPersonalityFactorPrecisionAndLaneBuild, DriveStageForms, ::testing::ValuesIn (allCases()),
                          [] (const ::testing::TestParamInfo<FormsCase>& info) { return caseName (info.param); });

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
