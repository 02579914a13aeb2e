// SPDX-License-Identifier: GPL-3.0-or-later
// The transistor lane solve is built three times (x86-64 baseline, AVX2+FMA and AVX-512, eight
// lanes to a register) and one build is chosen when the library loads. The baseline build must be
// the scalar solve exactly; the wider builds may differ only by the rounding of fused
// multiply-adds. The whole channel on each build is held by tests/unit/plugin/CodePathsTest.cpp.
#include <gtest/gtest.h>

#include "core/ZantorParams.h"
#include "dsp/components/BJT_ClassA.h"
#include "dsp/components/TransistorLanes.h"
#include "plugin/PluginProcessor.h"
#include "support/AudioThreadGuard.h"
#include "support/TempHome.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
using zantor::components::BJT_ClassA;
using zantor::components::BJTSolveConstants;
namespace lanes = zantor::components::transistor_lanes;

using zantor::lanes::Isa;

// Stages with different tolerances and thermal shifts, so that the four lanes differ.
struct Stages
{
    // Tests compare the transistor lane builds with the scalar BJT_ClassA::solveLanes. The
    // baseline must match bit for bit, and the AVX2 and AVX-512 builds must fall within a 1e-12
    // relative tolerance. Their eight- and sixteen-lane entry points must equal separate groups of
    // four exactly. A further test checks load-time selection of the widest runnable build and the
    // refusal of builds the processor cannot run. Stages gives four seeded stages with distinct
    // Vbe shifts. forEachGroup feeds every check the same 60 groups (12 inputs times 5 drives).
    BJT_ClassA s[4];
    Stages()
    {
        for (int i = 0; i < 4; ++i)
        {
            // The seed steps by 977 and the channel by 1 per lane, giving each stage its own
            // scatter. The Vbe shifts come out at -0.03, -0.01, 0.01 and 0.03.
            s[i].seedFromInstance (0x1234567890abcdefull + (std::uint64_t) i * 977, 54046, (std::uint32_t) i, 1.0);
            s[i].setVbeShift (-0.03 + 0.02 * i);
        }
    }
};

// Base inputs covering the solve's regions: silence, the programme's range, a negative
// base-emitter solution (Ic = 0), saturation, and a non-finite input.
const double kInputs[] = { 0.0,  0.01, -0.02, 0.25, -0.5,   0.9,
                           -1.3, 3.0,  -40.0, 40.0, 1.0e-9, std::numeric_limits<double>::quiet_NaN() };
const double kDrives[] = { 0.0, 0.4, 0.5, 1.0, 2.0 };

template <typename Fn>
void forEachGroup (Fn&& fn)
{
    const int n = (int) (sizeof kInputs / sizeof kInputs[0]);
    for (double d : kDrives)
        for (int a = 0; a < n; ++a)
        {
            // Lanes take inputs at offsets 0, 3, 5 and 7, the last negated, so each group mixes
            // regions. For a = 0 this gives 0.0, 0.25, 0.9 and -3.0.
            const double x[4] = { kInputs[a], kInputs[(a + 3) % n], kInputs[(a + 5) % n], -kInputs[(a + 7) % n] };
            // The third lane runs at half drive, so drive differs across lanes within a group.
            const double drive[4] = { d, d, 0.5 * d, d };
            fn (x, drive);
        }
}

// memcmp compares the bit patterns, so -0.0 and +0.0 count as different and identical NaNs count
// as equal.
bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof a) == 0; }
} // namespace

TEST (TransistorLanes, BaselineBuildIsTheScalarSolveBitForBit)
{
    Stages st;
    const BJT_ClassA* const stage[4] = { &st.s[0], &st.s[1], &st.s[2], &st.s[3] };
    const BJTSolveConstants* const constants[4] = { &st.s[0].getSolveConstants(), &st.s[1].getSolveConstants(),
                                                    &st.s[2].getSolveConstants(), &st.s[3].getSolveConstants() };
    forEachGroup (
        [&] (const double (&x)[4], const double (&drive)[4])
        {
            double scalar[4], vector[4];
            // The scalar solve takes the stage objects, while the lane build takes only their
            // solve constants.
            BJT_ClassA::solveLanes (stage, drive, x, scalar);
            lanes::baseline::build.four (constants, drive, x, vector);
            for (int l = 0; l < 4; ++l)
                EXPECT_TRUE (sameBits (scalar[l], vector[l])) << "lane " << l << " x " << x[l] << " drive " << drive[l]
                                                              << ": " << scalar[l] << " vs " << vector[l];
        });
}

namespace
{
// A wider build's four-lane solve against the baseline's: only the rounding of fused multiply-adds
// (and of the polynomial order they allow) may differ.
void expectOnlyRoundingFromTheBaseline (const lanes::Build& wider)
{
    Stages st;
    const BJTSolveConstants* const constants[4] = { &st.s[0].getSolveConstants(), &st.s[1].getSolveConstants(),
                                                    &st.s[2].getSolveConstants(), &st.s[3].getSolveConstants() };
    forEachGroup (
        [&] (const double (&x)[4], const double (&drive)[4])
        {
            double base[4], four[4], eight[8], x8[8], d8[8];
            lanes::baseline::build.four (constants, drive, x, base);
            wider.four (constants, drive, x, four);
            // The eight-lane input is two copies of the four lanes, so both halves can be checked
            // against the same baseline results.
            for (int l = 0; l < 8; ++l)
            {
                x8[l] = x[l % 4];
                d8[l] = drive[l % 4];
            }
            wider.eight (constants, d8, x8, eight);
            for (int l = 0; l < 4; ++l)
            {
                // The 1e-20 absolute term lets lanes whose result is zero (Ic = 0) pass, where a
                // purely relative bound would demand exact zero.
                EXPECT_NEAR (four[l], base[l], 1.0e-12 * std::abs (base[l]) + 1.0e-20) << "lane " << l << " x " << x[l];
                EXPECT_NEAR (eight[l], base[l], 1.0e-12 * std::abs (base[l]) + 1.0e-20)
                    << "eight, lane " << l << " x " << x[l];
            }
        });
}
} // namespace

TEST (TransistorLanes, Avx2BuildDiffersFromTheBaselineOnlyByRounding)
{
    // The test is skipped rather than failed on processors without AVX2 and FMA.
    if (! lanes::cpuRuns (Isa::avx2Fma))
        GTEST_SKIP() << "this processor has no AVX2 with FMA";
    expectOnlyRoundingFromTheBaseline (lanes::avx2fma::build);
}

TEST (TransistorLanes, Avx512BuildDiffersFromTheBaselineOnlyByRounding)
{
    if (! lanes::cpuRuns (Isa::avx512))
        GTEST_SKIP() << "this processor has no AVX-512 (F, DQ, VL) with FMA: the eight-lane build is not run here";
    expectOnlyRoundingFromTheBaseline (lanes::avx512::build);
}

TEST (TransistorLanes, EightAndSixteenLanesAreGroupsOfFourBitForBit)
{
    // The interleaved groups converge after different numbers of updates; a group that is done
    // must not move while the others go on.
    Stages st;
    const BJTSolveConstants* const constants[4] = { &st.s[0].getSolveConstants(), &st.s[1].getSolveConstants(),
                                                    &st.s[2].getSolveConstants(), &st.s[3].getSolveConstants() };
    struct NamedBuild
    {
        const char* name;
        const lanes::Build& build;
    };
    // The baseline is always run. Wider builds are added only when the processor can execute them.
    std::vector<NamedBuild> builds { { "baseline", lanes::baseline::build } };
    if (lanes::cpuRuns (Isa::avx2Fma))
        builds.push_back ({ "avx2fma", lanes::avx2fma::build });
    if (lanes::cpuRuns (Isa::avx512))
        builds.push_back ({ "avx512", lanes::avx512::build });

    std::vector<std::array<double, 4>> xs, drives;
    forEachGroup (
        [&] (const double (&x)[4], const double (&drive)[4])
        {
            xs.push_back ({ x[0], x[1], x[2], x[3] });
            drives.push_back ({ drive[0], drive[1], drive[2], drive[3] });
        });
    for (const auto& [name, b] : builds)
    {
        for (size_t g = 0; g < xs.size(); ++g)
        {
            // Partner groups that converge differently.
            const size_t group[4] = { g, (g * 7 + 3) % xs.size(), (g * 5 + 11) % xs.size(), (g * 3 + 1) % xs.size() };
            double x16[16], d16[16], four[16], eight[16], sixteen[16];
            for (int q = 0; q < 4; ++q)
            {
                double xq[4], dq[4], rq[4];
                for (int l = 0; l < 4; ++l)
                {
                    xq[l] = x16[4 * q + l] = xs[group[q]][(size_t) l];
                    dq[l] = d16[4 * q + l] = drives[group[q]][(size_t) l];
                }
                // The four-lane result for each quarter is the reference for the wider calls.
                b.four (constants, dq, xq, rq);
                for (int l = 0; l < 4; ++l)
                    four[4 * q + l] = rq[l];
            }
            for (int h = 0; h < 2; ++h)
            {
                double x8[8], d8[8], r8[8];
                for (int l = 0; l < 8; ++l)
                {
                    x8[l] = x16[8 * h + l];
                    d8[l] = d16[8 * h + l];
                }
                // Each half of the 16 lanes goes through the eight-lane entry point.
                b.eight (constants, d8, x8, r8);
                for (int l = 0; l < 8; ++l)
                    eight[8 * h + l] = r8[l];
            }
            b.sixteen (constants, d16, x16, sixteen);
            for (int l = 0; l < 16; ++l)
            {
                EXPECT_TRUE (sameBits (four[l], eight[l]))
                    << name << " eight, lane " << l << " x " << x16[l] << ": " << four[l] << " vs " << eight[l];
                // The sixteen-lane result must match the four-lane groups bit for bit, as must the
                // eight-lane result above.
                EXPECT_TRUE (sameBits (four[l], sixteen[l]))
                    << name << " sixteen, lane " << l << " x " << x16[l] << ": " << four[l] << " vs " << sixteen[l];
            }
        }
    }
}

TEST (TransistorLanes, TheWidestBuildThatRunsIsChosenAtLoad)
{
    // The expected choice at load is AVX-512 if it runs, otherwise AVX2 with FMA, otherwise the
    // baseline.
    const Isa widest = lanes::cpuRuns (Isa::avx512)    ? Isa::avx512
                       : lanes::cpuRuns (Isa::avx2Fma) ? Isa::avx2Fma
                                                       : Isa::baseline;
    EXPECT_EQ (lanes::activeIsa(), widest);
    // Switching to the baseline must always succeed.
    ASSERT_TRUE (lanes::useBuild (Isa::baseline));
    EXPECT_EQ (lanes::activeIsa(), Isa::baseline);
    for (Isa isa : { Isa::avx2Fma, Isa::avx512 })
    {
        if (! lanes::cpuRuns (isa))
        {
            EXPECT_FALSE (lanes::useBuild (isa)) << "a build the processor cannot run is refused";
        }
    }
    // Asking for AVX2 without FMA must fail and leave the active build unchanged.
    EXPECT_FALSE (lanes::useBuild (Isa::avx2)) << "there is no AVX2 build without FMA";
    EXPECT_EQ (lanes::activeIsa(), Isa::baseline);
    // Restores the load-time choice so later tests in the same process run on the widest build.
    lanes::useBuild (widest);
}
