// The four-lane transistor solve is built twice (x86-64 baseline and AVX2+FMA) and one build is
// chosen when the library loads. The baseline build must be the scalar solve exactly; the AVX2
// build may differ only by the rounding of fused multiply-adds; and the whole channel must stay
// within the output tolerance and free of allocations and locks on either build.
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

// Selects a build for the lifetime of the object and restores the previous one.
class ScopedPath
{
public:
    explicit ScopedPath (lanes::Path p) : previous (lanes::activePath()), selected (lanes::usePath (p)) {}
    ~ScopedPath() { lanes::usePath (previous); }
    bool ok() const noexcept { return selected; }

private:
    lanes::Path previous;
    bool selected;
};

// Stages with different tolerances and thermal shifts, so that the four lanes differ.
struct Stages
{
    BJT_ClassA s[4];
    Stages()
    {
        for (int i = 0; i < 4; ++i)
        {
            s[i].seedFromInstance (0x1234567890abcdefull + (std::uint64_t) i * 977, 54046, (std::uint32_t) i, 1.0);
            s[i].setVbeShift (-0.03 + 0.02 * i);
        }
    }
};

// Base inputs covering the solve's regions: silence, the programme's range, a negative
// base-emitter solution (Ic = 0), saturation, and a non-finite input.
const double kInputs[] = { 0.0, 0.01, -0.02, 0.25, -0.5, 0.9, -1.3, 3.0, -40.0, 40.0, 1.0e-9, std::numeric_limits<double>::quiet_NaN() };
const double kDrives[] = { 0.0, 0.4, 0.5, 1.0, 2.0 };

template <typename Fn>
void forEachGroup (Fn&& fn)
{
    const int n = (int) (sizeof kInputs / sizeof kInputs[0]);
    for (double d : kDrives)
        for (int a = 0; a < n; ++a)
        {
            const double x[4] = { kInputs[a], kInputs[(a + 3) % n], kInputs[(a + 5) % n], -kInputs[(a + 7) % n] };
            const double drive[4] = { d, d, 0.5 * d, d };
            fn (x, drive);
        }
}

bool sameBits (double a, double b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}
} // namespace

TEST (TransistorLanes, BaselineBuildIsTheScalarSolveBitForBit)
{
    Stages st;
    const BJT_ClassA* const stage[4] = { &st.s[0], &st.s[1], &st.s[2], &st.s[3] };
    const BJTSolveConstants* const constants[4] = { &st.s[0].getSolveConstants(), &st.s[1].getSolveConstants(),
                                                    &st.s[2].getSolveConstants(), &st.s[3].getSolveConstants() };
    forEachGroup ([&] (const double (&x)[4], const double (&drive)[4]) {
        double scalar[4], vector[4];
        BJT_ClassA::solveLanes (stage, drive, x, scalar);
        lanes::baseline::build.four (constants, drive, x, vector);
        for (int l = 0; l < 4; ++l)
            EXPECT_TRUE (sameBits (scalar[l], vector[l])) << "lane " << l << " x " << x[l] << " drive " << drive[l]
                                                         << ": " << scalar[l] << " vs " << vector[l];
    });
}

TEST (TransistorLanes, Avx2BuildDiffersFromTheBaselineOnlyByRounding)
{
    if (! lanes::cpuHasAvx2Fma())
        GTEST_SKIP() << "this processor has no AVX2 with FMA";
    Stages st;
    const BJTSolveConstants* const constants[4] = { &st.s[0].getSolveConstants(), &st.s[1].getSolveConstants(),
                                                    &st.s[2].getSolveConstants(), &st.s[3].getSolveConstants() };
    forEachGroup ([&] (const double (&x)[4], const double (&drive)[4]) {
        double base[4], avx[4];
        lanes::baseline::build.four (constants, drive, x, base);
        lanes::avx2fma::build.four (constants, drive, x, avx);
        for (int l = 0; l < 4; ++l)
            EXPECT_NEAR (avx[l], base[l], 1.0e-12 * std::abs (base[l]) + 1.0e-20) << "lane " << l << " x " << x[l];
    });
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
    std::vector<NamedBuild> builds { { "baseline", lanes::baseline::build } };
    if (lanes::cpuHasAvx2Fma())
        builds.push_back ({ "avx2fma", lanes::avx2fma::build });

    std::vector<std::array<double, 4>> xs, drives;
    forEachGroup ([&] (const double (&x)[4], const double (&drive)[4]) {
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
                b.eight (constants, d8, x8, r8);
                for (int l = 0; l < 8; ++l)
                    eight[8 * h + l] = r8[l];
            }
            b.sixteen (constants, d16, x16, sixteen);
            for (int l = 0; l < 16; ++l)
            {
                EXPECT_TRUE (sameBits (four[l], eight[l])) << name << " eight, lane " << l << " x " << x16[l] << ": " << four[l]
                                                          << " vs " << eight[l];
                EXPECT_TRUE (sameBits (four[l], sixteen[l])) << name << " sixteen, lane " << l << " x " << x16[l] << ": "
                                                            << four[l] << " vs " << sixteen[l];
            }
        }
    }
}

TEST (TransistorLanes, ThePathIsChosenOnceFromTheProcessor)
{
    EXPECT_EQ (lanes::activePath(), lanes::cpuHasAvx2Fma() ? lanes::Path::avx2Fma : lanes::Path::baseline);
    ScopedPath base (lanes::Path::baseline);
    EXPECT_TRUE (base.ok());
    EXPECT_EQ (lanes::activePath(), lanes::Path::baseline);
    if (! lanes::cpuHasAvx2Fma())
    {
        EXPECT_FALSE (lanes::usePath (lanes::Path::avx2Fma)) << "a build the processor cannot run is refused";
    }
}

namespace
{
// The channel at default settings over a short programme, every block checked for allocations
// and locks. Both channels, left then right.
std::vector<double> renderChannel (int personality, int osIndex)
{
    zantor::ZantorProcessor p;
    const_cast<zantor::truerail::InstanceSeed&> (p.getInstanceSeed()).setInstanceSeed (0x5eed0f0123456789ull);
    for (auto [id, value] : { std::pair<const char*, float> { zantor::paramids::circuit, (float) personality },
                              std::pair<const char*, float> { zantor::paramids::oversampling, (float) osIndex } })
    {
        auto* param = p.getValueTreeState().getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }
    constexpr int kBlock = 256, kBlocks = 6;
    p.setRateAndBufferSizeDetails (48000.0, kBlock);
    p.prepareToPlay (48000.0, kBlock);

    std::vector<double> out;
    juce::AudioBuffer<double> buffer (2, kBlock);
    juce::MidiBuffer midi;
    for (int b = 0; b < kBlocks; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i)
            {
                const double t = (b * kBlock + i) / 48000.0;
                buffer.setSample (c, i, (0.2 + 0.15 * b) * std::sin (6.283185307179586 * (220.0 + 5.0 * c) * t)
                                            + 0.1 * std::sin (6.283185307179586 * 3100.0 * t));
            }
        EXPECT_REALTIME_SAFE (p.processBlock (buffer, midi));
        for (int c = 0; c < 2; ++c)
            out.insert (out.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + kBlock);
    }
    return out;
}
} // namespace

TEST (TransistorLanes, BothBuildsRenderTheChannelWithinToleranceOfEachOther)
{
    if (! lanes::cpuHasAvx2Fma())
        GTEST_SKIP() << "this processor has no AVX2 with FMA; the baseline build alone runs here";
    zantor::test::TempHome home;
    zantor::test::ScopedEnv noConsole ("ZANTOR_CONSOLE_SEGMENT_NAME", "");
    for (int personality : { 0, 1, 3 }) // the transistor personalities
        for (int osIndex : { 0, 3 })
        {
            std::vector<double> base, avx;
            {
                ScopedPath path (lanes::Path::baseline);
                base = renderChannel (personality, osIndex);
            }
            {
                ScopedPath path (lanes::Path::avx2Fma);
                avx = renderChannel (personality, osIndex);
            }
            ASSERT_EQ (base.size(), avx.size());
            double sumDiff = 0.0, sumRef = 0.0, maxDiff = 0.0;
            for (size_t i = 0; i < base.size(); ++i)
            {
                const double d = avx[i] - base[i];
                ASSERT_TRUE (std::isfinite (avx[i]));
                sumDiff += d * d;
                sumRef += base[i] * base[i];
                maxDiff = std::max (maxDiff, std::abs (d));
            }
            const double relativeDb = sumDiff == 0.0 ? -400.0 : 10.0 * std::log10 (sumDiff / sumRef);
            EXPECT_LT (relativeDb, -160.0) << "personality " << personality << " factor index " << osIndex;
            EXPECT_LE (maxDiff, 1.0e-7) << "personality " << personality << " factor index " << osIndex;
        }
}
