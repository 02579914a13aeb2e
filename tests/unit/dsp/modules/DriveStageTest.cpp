// SPDX-License-Identifier: GPL-3.0-or-later
// The drive stage: per-personality gain and harmonics against the independent reference in
// tests/unit/dsp/components/reference_models.py, seeding, the silence shortcut and offset ramp,
// chunking, inner oversampling and its memory, fades, current draw, rail and thermal coupling,
// real-time safety.

#include <gtest/gtest.h>

#include "dsp/modules/DriveStage.h"
#include "dsp/truerail/RailState.h"
#include "dsp/truerail/ThermalDrift.h"
#include "support/Measuring.h"
#include "support/AudioThreadGuard.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using zantor::modules::DriveStage;
using zantor::truerail::Personality;
using zantor::truerail::TrueRailTier;
namespace sig = zantor::test::measure;
using sig::rms;

namespace
{
// The fixed seed shared by stages whose outputs are compared bit for bit.
constexpr std::uint64_t kSeed = 0x0123456789abcdefull;
constexpr double kRate = 96000.0; // 48 kHz host at 2x, as the processor runs it

// Casts without a range check, so 4, outside the four named personalities, reaches the stage as
// is.
Personality P (int p) { return static_cast<Personality> (p); }

// A stage as the processor prepares it: inner oversampling bypassed, seeded, settled on one
// personality with no fade pending.
std::unique_ptr<DriveStage> makeStage (int personality, double rate = kRate, int maxBlock = 1024,
                                       std::uint64_t seed = kSeed, double amount = 0.1333)
{
    auto d = std::make_unique<DriveStage>();
    // Set before prepare, which reads it to decide whether to hold the inner oversamplers (0 held,
    // as the bypass test checks).
    d->innerOversamplingBypass = true;
    d->prepare (rate, maxBlock);
    d->setOsStagesSync (1);
    d->seedFromInstance (seed, amount);
    d->setPersonality (P (personality));
    d->setDrivePercent (100.0);
    // reset comes last, so the personality and drive just set are in force with no fade or
    // smoothing still pending.
    d->reset();
    return d;
}

// Runs a mono signal through both channels in blocks; returns the left output.
std::vector<double> run (DriveStage& d, const std::vector<double>& in, int block = 1024,
                         std::vector<double>* rightOut = nullptr)
{
    // Both channels start each block as copies of the input and are processed in place.
    std::vector<double> out (in.size()), right (in.size());
    for (size_t start = 0; start < in.size(); start += (size_t) block)
    {
        // The last block is the remainder; 3000 samples in blocks of 1024 run as 1024, 1024 and
        // 952.
        const int n = (int) std::min<size_t> ((size_t) block, in.size() - start);
        std::copy (in.begin() + (long) start, in.begin() + (long) start + n, out.begin() + (long) start);
        std::copy (in.begin() + (long) start, in.begin() + (long) start + n, right.begin() + (long) start);
        d.processBlockDouble (out.data() + start, right.data() + start, n);
    }
    if (rightOut != nullptr)
        *rightOut = right;
    return out;
}

// Uniform noise in [-amplitude, amplitude]; the same seed always gives the same vector.
std::vector<double> noise (int length, double amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> u (-amplitude, amplitude);
    std::vector<double> v ((size_t) length);
    for (auto& x : v)
        x = u (rng);
    return v;
}

// The first 24576 samples (256 ms at 96 kHz) are dropped so the measured window sees a settled
// stage.
constexpr int kSettle = 24576, kWindow = 9600; // 100 cycles of 1 kHz at 96 kHz

std::vector<double> toneResponse (DriveStage& d, double levelDb)
{
    // Converts dBFS to a peak amplitude: -6 dBFS gives about 0.501.
    const auto in = sig::sine (std::pow (10.0, levelDb / 20.0), 1000.0, kRate, kSettle + kWindow);
    const auto out = run (d, in);
    return { out.begin() + kSettle, out.end() };
}
} // namespace

TEST (DriveStage, GainAndHarmonicsPerPersonalityMatchReference)
{
    struct Case
    {
        int personality;
        double levelDb, gainDb, h2Db, h3Db;
    };
    // Gain must match to 1e-6 dB and each harmonic to 0.01 dB. Personality 4 is included beyond
    // the four named ones.
    const Case cases[] = {
        { 0, -40.0, -0.7031018865, -80.768654, -60.521680 },  { 0, -20.0, -0.5172642723, -69.876573, -55.740703 },
        { 0, -6.0, -0.5010220158, -60.575017, -89.370902 },   { 1, -40.0, -0.4877916662, -81.645207, -67.538819 },
        { 1, -20.0, -0.4817881781, -72.826552, -78.690877 },  { 1, -6.0, -0.4844316392, -57.034937, -97.524624 },
        { 2, -40.0, -1.3150237186, -63.106463, -118.975540 }, { 2, -20.0, -1.3180742377, -43.085030, -78.424387 },
        { 2, -6.0, -1.3908886664, -28.931840, -50.670961 },   { 3, -40.0, -0.5650708544, -54.174840, -63.482926 },
        { 3, -20.0, -0.5035951435, -83.120235, -62.330109 },  { 3, -6.0, -0.5009618252, -67.031578, -104.770898 },
        { 4, -40.0, -0.5042638299, -78.381866, -67.539368 },  { 4, -20.0, -0.4982396151, -64.352621, -78.705368 },
        { 4, -6.0, -0.5008695037, -66.304504, -98.519337 },
    };
    for (const auto& c : cases)
    {
        auto d = makeStage (c.personality);
        const auto out = toneResponse (*d, c.levelDb);
        const double a = std::pow (10.0, c.levelDb / 20.0);
        const double h1 = sig::harmonicAmplitude (out, 1000.0, kRate, 1);
        SCOPED_TRACE (testing::Message() << "personality " << c.personality << " at " << c.levelDb << " dBFS");
        // Gain is the measured fundamental over the input amplitude, in dB.
        EXPECT_NEAR (20.0 * std::log10 (h1 / a), c.gainDb, 1.0e-6);
        // Harmonics are read relative to the fundamental, not to the input.
        EXPECT_NEAR (20.0 * std::log10 (sig::harmonicAmplitude (out, 1000.0, kRate, 2) / h1), c.h2Db, 0.01);
        EXPECT_NEAR (20.0 * std::log10 (sig::harmonicAmplitude (out, 1000.0, kRate, 3) / h1), c.h3Db, 0.01);
    }
}

TEST (DriveStage, TransistorPersonalitiesAreCleanAtLowLevel)
{
    // Regression for the transistor solve that stopped one Newton step short: the drive stage
    // read about -34 dB THD+N at -40 dBFS with it, against about -55 dB converged.
    for (int p : { 0, 1, 3 })
    {
        auto d = makeStage (p);
        for (double level : { -40.0, -20.0 })
            EXPECT_LT (sig::thdPlusNoiseDb (toneResponse (*d, level), 1000.0, kRate), -45.0)
                << "personality " << p << " at " << level;
    }
}

TEST (DriveStage, SameSeedIsBitIdenticalOtherSeedDiffersSlightly)
{
    const auto in = noise (20000, 0.5, 7);
    for (int p : { 0, 2 })
    {
        auto a = makeStage (p), b = makeStage (p), c = makeStage (p, kRate, 1024, 0xfeedfacecafebeefull);
        const auto ya = run (*a, in), yb = run (*b, in), yc = run (*c, in);
        // The same seed must give bit-identical output.
        EXPECT_EQ (ya, yb) << "personality " << p;

        std::vector<double> diff (ya.size());
        for (size_t i = 0; i < ya.size(); ++i)
            diff[i] = ya[i] - yc[i];
        // The relative RMS difference between two seeds must show that the seed acts (above 1e-7)
        // but only slightly (below 0.05).
        const double rel = rms (diff) / rms (ya);
        EXPECT_GT (rel, 1.0e-7) << "personality " << p;
        EXPECT_LT (rel, 0.05) << "personality " << p;
    }
}

TEST (DriveStage, LeftAndRightComponentsShareTolerancesForEverySeed)
{
    const auto in = noise (4096, 0.7, 3);
    // The seeds include 1 and all bits set as extremes.
    for (std::uint64_t seed : std::vector<std::uint64_t> { 1, kSeed, 0xfeedfacecafebeefull, ~0ull })
    {
        for (int p : { 0, 2 })
        {
            auto d = makeStage (p, kRate, 1024, seed, 0.2);
            std::vector<double> right;
            const auto left = run (*d, in, 1024, &right);
            // With the same input on both channels, identical outputs show that the per-channel
            // components share their tolerances; the next two lines check two of them directly.
            EXPECT_EQ (left, right) << "seed " << seed << " personality " << p;
            EXPECT_EQ (d->getBjt (0).getHFE(), d->getBjt (1).getHFE());
            EXPECT_EQ (d->getTriode (0).getParams().Kg1, d->getTriode (1).getParams().Kg1);
        }
    }
}

TEST (DriveStage, ProcessorSettingsGiveNominalComponentDrives)
{
    auto bjt = makeStage (0), triode = makeStage (2);
    // The drives are read after a short run, once the stage has processed samples.
    run (*bjt, noise (256, 0.1, 1));
    run (*triode, noise (256, 0.1, 1));
    EXPECT_EQ (bjt->getBjt (0).getDrive(), 0.5);
    EXPECT_EQ (triode->getTriode (0).getDrive(), 1.0);
}

TEST (DriveStage, SilentBlockSkipsTheNonlinearPassAndRampsTheOffset)
{
    // After a reset the held DC is 0, so a silent Amok block is the offset ramp alone:
    // 8e-4 * min(1, k * step), k counting from 1, step = 1 / (0.005 fs).
    auto d = makeStage (2);
    // 960 samples is 10 ms at 96 kHz. step is 1/480, so the ramp reaches 1 at sample index 479 and
    // stays there for the second half.
    std::vector<double> l (960, 0.0), r (960, 0.0);
    d->processBlockDouble (l.data(), r.data(), 960);
    const double step = 1.0 / (0.005 * kRate);
    for (int i = 0; i < 960; ++i)
        EXPECT_NEAR (l[(size_t) i], 8.0e-4 * std::min (1.0, (i + 1) * step), 1.0e-15) << i;
    // The held DC staying 0 shows the nonlinear pass was skipped.
    EXPECT_EQ (d->getHeldDc (0), 0.0);

    // One non-zero sample runs the full pass: the held DC moves and the ramp is 1.
    auto e = makeStage (2);
    std::vector<double> l2 (960, 0.0), r2 (960, 0.0);
    // One non-zero sample in an otherwise silent block is enough to make it not silent.
    l2[500] = 0.25;
    e->processBlockDouble (l2.data(), r2.data(), 960);
    EXPECT_NE (e->getHeldDc (0), 0.0);
    EXPECT_EQ (e->getOffsetRamp(), 1.0);
}

TEST (DriveStage, OffsetRampIsFullAfterSignalSoSilenceShowsTheWholeOffset)
{
    // The reading pinned here: a block that was not silent stores the ramp as 1, so silence
    // that follows signal carries the full offset from its first sample; only silence after a
    // reset ramps the offset in over 5 ms.
    auto d = makeStage (1);
    std::vector<double> l (512), r (512);
    l = sig::sine (0.3, 1000.0, kRate, 512);
    r = l;
    d->processBlockDouble (l.data(), r.data(), 512);
    EXPECT_EQ (d->getOffsetRamp(), 1.0);

    std::fill (l.begin(), l.end(), 0.0);
    std::fill (r.begin(), r.end(), 0.0);
    // Only the first 64 of the 512 zeroed samples are processed.
    d->processBlockDouble (l.data(), r.data(), 64);
    EXPECT_EQ (d->getOffsetRamp(), 1.0);

    d->reset();
    EXPECT_EQ (d->getOffsetRamp(), 0.0);
    std::fill (l.begin(), l.end(), 0.0);
    std::fill (r.begin(), r.end(), 0.0);
    d->processBlockDouble (l.data(), r.data(), 48);
    // After reset the ramp counts again from 0: 48 samples of silence give 48 / 480 = 0.1.
    EXPECT_NEAR (d->getOffsetRamp(), 48.0 / (0.005 * kRate), 1.0e-12);
}

TEST (DriveStage, LongBlocksAreProcessedInChunksLikeSeparateCalls)
{
    const auto in = noise (3000, 0.5, 11);
    for (int p : { 0, 2 })
    {
        // Both stages are prepared for blocks of 1024, so the 3000-sample call has to be split
        // internally into the same 1024, 1024 and 952 the second stage gets by hand.
        auto whole = makeStage (p, kRate, 1024), parts = makeStage (p, kRate, 1024);
        std::vector<double> l1 = in, r1 = in, l2 = in, r2 = in;
        whole->processBlockDouble (l1.data(), r1.data(), 3000);
        parts->processBlockDouble (l2.data(), r2.data(), 1024);
        parts->processBlockDouble (l2.data() + 1024, r2.data() + 1024, 1024);
        parts->processBlockDouble (l2.data() + 2048, r2.data() + 2048, 952);
        EXPECT_EQ (l1, l2);
        EXPECT_EQ (r1, r2);
    }
}

// The transistor pass solves four samples of both channels at once (two and one at a block's end)
// and the whole pass runs one loop while the enable fade is settled and another while it moves:
// how a signal is cut into blocks must not change a single sample. Distinct left and right
// programmes, every personality, and a kind change (a fade through dry) halfway. On the baseline
// build the grouped solve is the scalar one bit for bit; the AVX2+FMA build may differ from the
// one-sample solve by the rounding of its fused multiply-adds.
TEST (DriveStage, OutputDoesNotDependOnHowTheSignalIsCutIntoBlocks)
{
    namespace lanes = zantor::components::transistor_lanes;
    // The personality change comes halfway, at sample 1500.
    constexpr int kLength = 3000, kSwitchAt = 1500;
    const auto inL = noise (kLength, 0.7, 21), inR = noise (kLength, 0.4, 22);

    const auto render = [&] (int personality, int block)
    {
        // With a maximum block of 4096, a render with blocks of 4096 processes each 1500-sample
        // segment in a single call and serves as the reference.
        auto d = makeStage (personality, kRate, 4096);
        std::vector<double> l = inL, r = inR;
        const auto segment = [&] (int from, int to)
        {
            for (int start = from; start < to; start += block)
                d->processBlockDouble (l.data() + start, r.data() + start, std::min (block, to - start));
        };
        segment (0, kSwitchAt);
        // (p + 2) % 4 maps 0 and 2 onto each other, and 1 and 3 onto each other.
        d->setPersonality (P ((personality + 2) % 4)); // transistor <-> triode: a fade through dry
        segment (kSwitchAt, kLength);
        // The right channel is appended to the left so that one comparison covers both.
        l.insert (l.end(), r.begin(), r.end());
        return l;
    };

    using zantor::lanes::Isa;
    // The active build is saved here and restored at the end, so later tests see it unchanged.
    const auto previous = lanes::activeIsa();
    for (const auto isa : { Isa::baseline, Isa::avx2Fma, Isa::avx512 })
    {
        // useBuild returns false for a build this processor cannot run.
        if (! lanes::useBuild (isa))
            continue;                                                  // a build this processor cannot run
        const double tolerance = isa == Isa::baseline ? 0.0 : 1.0e-10; // rounding: about 2e-13 here
        for (int p = 0; p < 4; ++p)
        {
            const auto whole = render (p, 4096);
            for (int block : { 1, 2, 3, 5, 7, 64, 1000 })
            {
                const auto cut = render (p, block);
                // The largest absolute difference over both channels against the single-call
                // render.
                double worst = 0.0;
                for (size_t i = 0; i < whole.size(); ++i)
                    worst = std::max (worst, std::abs (cut[i] - whole[i]));
                EXPECT_LE (worst, tolerance) << "personality " << p << ", blocks of " << block
                                             << ", solve built for instruction set " << (int) isa;
            }
        }
    }
    lanes::useBuild (previous);
}

// The stereo passes compute left and right side by side with fastExp's operations per lane:
// every lane must be the scalar fastExp bit for bit, the edges of its range, zero, infinities
// and NaN included, whatever the other lane holds; likewise fastTanh (+-18 is its edge), and the
// pair clamp must be std::clamp.
TEST (DriveStagePairMath, FastExpTanhAndClampOfAPairAreTheScalarFormsBitForBit)
{
    using zantor::components::fastExp;
    namespace pm = zantor::modules::pair_math;
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // Hand-picked values, including zeros of both signs, infinities and NaN, plus 2000 uniform
    // values in [-200, 200].
    std::vector<double> values = {
        0.0,      -0.0,   1.0e-300, -1.0e-300, 0.5,    -0.5,   1.0,     -1.0,  0.34657359027997264,
        -100.6,   -170.0, 144.0,    -144.0,    144.5,  -144.5, 72.0,    -72.0, 699.999,
        -699.999, 700.0,  -700.0,   700.5,     -700.5, 1000.0, -1000.0, inf,   -inf,
        nan
    };
    std::mt19937 rng (5);
    std::uniform_real_distribution<double> u (-200.0, 200.0);
    for (int i = 0; i < 2000; ++i)
        values.push_back (u (rng));

    // Compares bit patterns, so NaN matches NaN and -0.0 does not match 0.0, where == would get
    // both wrong.
    const auto sameBits = [] (double a, double b) { return std::memcmp (&a, &b, sizeof a) == 0; };
    for (size_t i = 0; i < values.size(); ++i)
    {
        // The second lane takes a value from elsewhere in the list, so each value is tested beside
        // many different neighbours.
        const double a = values[i], b = values[(i * 7 + 3) % values.size()];
        const pm::Pair e = pm::fastExpOf (pm::Pair { a, b });
        EXPECT_TRUE (sameBits (e[0], fastExp (a))) << a << " (beside " << b << "): " << e[0] << " vs " << fastExp (a);
        EXPECT_TRUE (sameBits (e[1], fastExp (b))) << b << " (beside " << a << "): " << e[1] << " vs " << fastExp (b);

        // Scaling by 1/8 and 1/4 spreads the random values over about ±25 and ±50, across the ±18
        // edge.
        const pm::Pair th = pm::fastTanhOf (pm::Pair { a / 8.0, b / 4.0 });
        EXPECT_TRUE (sameBits (th[0], zantor::components::fastTanh (a / 8.0))) << a / 8.0;
        EXPECT_TRUE (sameBits (th[1], zantor::components::fastTanh (b / 4.0))) << b / 4.0;

        const double lo = -2.0, hi = 2.0;
        // a/100 stays within ±2 for the random values while b/50 reaches ±4, so both in-range and
        // clamped cases occur.
        const pm::Pair c = pm::clampOf (pm::Pair { a / 100.0, b / 50.0 }, pm::pairOf (lo), pm::pairOf (hi));
        EXPECT_TRUE (sameBits (c[0], std::clamp (a / 100.0, lo, hi))) << a / 100.0;
        EXPECT_TRUE (sameBits (c[1], std::clamp (b / 50.0, lo, hi))) << b / 50.0;
    }
}

TEST (DriveStage, BypassedStageHoldsNoInnerOversamplersAndSoundsTheSame)
{
    auto lean = makeStage (0);
    // A bypassed stage holds no inner oversampler, runs at its own rate and adds no latency.
    EXPECT_EQ (lean->getHeldOversamplerCount(), 0);
    EXPECT_EQ (lean->getInnerSampleRate(), kRate);
    EXPECT_EQ (lean->getInnerLatencySamples(), 0);

    // A stage prepared with inner oversampling holds all four; bypassing it afterwards must give
    // exactly the output of the lean stage.
    auto full = std::make_unique<DriveStage>();
    full->innerOversamplingBypass = false;
    full->prepare (kRate, 1024);
    // Prepared without the bypass, the stage holds all four oversamplers.
    EXPECT_EQ (full->getHeldOversamplerCount(), 4);
    // The bypass is switched on after prepare, so the oversamplers stay held while unused.
    full->innerOversamplingBypass = true;
    full->setOsStagesSync (1);
    full->seedFromInstance (kSeed, 0.1333);
    full->setPersonality (P (0));
    full->reset();
    EXPECT_EQ (full->getInnerSampleRate(), kRate);

    const auto in = noise (5000, 0.6, 5);
    // Exact equality: holding the unused oversamplers must not change a single sample.
    EXPECT_EQ (run (*lean, in), run (*full, in));

    // Preparing again with the bypass set releases them.
    full->prepare (kRate, 1024);
    // prepare reads the bypass again and releases what it no longer needs.
    EXPECT_EQ (full->getHeldOversamplerCount(), 0);
}

TEST (DriveStage, InnerOversamplingRunsAtTheStageRateAndMutesAfterAChange)
{
    auto d = std::make_unique<DriveStage>();
    d->prepare (kRate, 1024);
    d->setOsStagesSync (3);
    // Three stages give 2^3 = 8 times the stage rate.
    EXPECT_EQ (d->getInnerSampleRate(), kRate * 8.0);
    EXPECT_GT (d->getInnerLatencySamples(), 0);

    const auto in = sig::sine (0.5, 1000.0, kRate, 4096);
    const auto out = run (*d, in);
    for (double y : out)
        ASSERT_TRUE (std::isfinite (y));
    // The inner oversampler delays the signal but keeps its level.
    const std::vector<double> tail (out.begin() + 2176, out.begin() + 2176 + 1920);
    EXPECT_NEAR (sig::harmonicAmplitude (tail, 1000.0, kRate, 1), 0.5 * 0.944, 0.02);

    // A request takes effect at the next block, not here.
    d->requestOsStages (2);
    std::vector<double> l (100, 0.1), r (100, 0.1);
    d->processBlockDouble (l.data(), r.data(), 100);
    EXPECT_EQ (d->getActiveOsStages(), 2);
    // The mute lasts ceil(0.005 × 96000) = 480 samples; 100 have run, so 380 remain.
    EXPECT_EQ (d->getMuteRemaining(), (int) std::ceil (0.005 * kRate) - 100);

    d->setOsStagesSync (4);
    // A synchronous set ends any mute at once.
    EXPECT_EQ (d->getMuteRemaining(), 0);
}

TEST (DriveStage, BypassedStageCountChangesOnlyTheCounts)
{
    auto d = makeStage (0);
    // Bypassed, the stage counts change but the inner rate stays the stage rate and no mute
    // starts.
    d->setOsStagesSync (4);
    EXPECT_EQ (d->getActiveOsStages(), 4);
    EXPECT_EQ (d->getRequestedOsStages(), 4);
    EXPECT_EQ (d->getInnerSampleRate(), kRate);
    d->requestOsStages (2);
    std::vector<double> l (64, 0.1), r (64, 0.1);
    d->processBlockDouble (l.data(), r.data(), 64);
    EXPECT_EQ (d->getActiveOsStages(), 2);
    EXPECT_EQ (d->getMuteRemaining(), 0);
    EXPECT_EQ (d->getInnerSampleRate(), kRate);
}

TEST (DriveStage, TierGainOnlyForAmokInTierC)
{
    const auto in = noise (4096, 0.5, 9);
    auto sllA = makeStage (0), sllC = makeStage (0);
    sllC->setTrueRailTier (TrueRailTier::C);
    EXPECT_EQ (sllC->getTierGain(), 1.0);
    // Tier C leaves a transistor personality bit-identical to tier A.
    EXPECT_EQ (run (*sllA, in), run (*sllC, in));

    auto amokA = makeStage (2), amokC = makeStage (2);
    amokC->setTrueRailTier (TrueRailTier::C);
    EXPECT_EQ (amokC->getTierGain(), 0.9885530946569389);
    EXPECT_NE (run (*amokA, in), run (*amokC, in));

    // The tier stays remembered across personality changes.
    sllC->setPersonality (P (2));
    EXPECT_EQ (sllC->getTierGain(), 0.9885530946569389);
    // A tier value outside the enumeration gives unit gain.
    sllC->setTrueRailTier (static_cast<TrueRailTier> (7));
    EXPECT_EQ (sllC->getTierGain(), 1.0);
}

TEST (DriveStage, UnknownPersonalityIsAPlainTransistorStageWithThePreviousEnvelopeWeight)
{
    // 0.5 s of a 50 Hz sine at 96 kHz.
    const auto in = sig::sine (0.3, 50.0, kRate, 48000);
    auto afterSll = makeStage (0), afterNevy = makeStage (1);
    afterSll->setPersonality (P (4));
    afterNevy->setPersonality (P (4));
    EXPECT_EQ (afterSll->getKind(), DriveStage::kTransistor);
    // Switching from Nevy to the unknown personality is no kind change, so no fade starts.
    EXPECT_EQ (afterNevy->getMix(), 1.0);
    const auto a = run (*afterSll, in), b = run (*afterNevy, in);
    EXPECT_NE (a, b); // 0.002 against 0.05 of the envelope shift
}

TEST (DriveStage, KindChangeFadesThroughDryOtherChangesDoNot)
{
    auto d = makeStage (0);
    std::vector<double> l (1, 0.1), r (1, 0.1);
    // The single sample is refilled each step because processing overwrites it in place.
    const auto stepOnce = [&]
    {
        l[0] = r[0] = 0.1;
        d->processBlockDouble (l.data(), r.data(), 1);
    };

    // 1, 3 and 0 are all transistor personalities; switching among them must leave the mix at 1 on
    // every sample.
    for (int p : { 1, 3, 0 })
    {
        d->setPersonality (P (p));
        for (int i = 0; i < 100; ++i)
        {
            stepOnce();
            ASSERT_EQ (d->getMix(), 1.0) << "personality " << p;
        }
    }

    d->setPersonality (P (2));
    EXPECT_EQ (d->getKind(), DriveStage::kTriode);
    // At 96 kHz: fall 144 samples (1.5 ms), hold up to 960 samples after the switch (10 ms), rise
    // 1920 samples (20 ms).
    const int fall = (int) std::ceil (0.0015 * kRate), hold = (int) std::ceil (0.01 * kRate),
              rise = (int) std::ceil (0.02 * kRate);
    for (int i = 0; i < fall; ++i)
        stepOnce();
    EXPECT_LE (d->getMix(), 1.0e-6);
    for (int i = fall; i < hold; ++i)
        stepOnce();
    EXPECT_EQ (d->getMix(), 0.0);
    for (int i = 0; i < rise + 1; ++i)
        stepOnce();
    // One sample beyond the rise, the mix must be exactly 1.
    EXPECT_EQ (d->getMix(), 1.0);
}

TEST (DriveStage, DisabledStagePassesTheInputAndDrawsNothing)
{
    auto d = makeStage (2);
    d->setEnabled (false);
    // 4096 samples, about 42.7 ms at 96 kHz, cover the 20 ms fade.
    run (*d, noise (4096, 0.3, 2)); // 20 ms fade to dry
    const auto in = noise (1024, 0.5, 4);
    // Once faded, the output must be the input bit for bit.
    EXPECT_EQ (run (*d, in), in);
    for (int i = 0; i < 1024; ++i)
    {
        EXPECT_EQ (d->drawA[(size_t) i], 0.0);
        EXPECT_EQ (d->drawB[(size_t) i], 0.0);
    }
}

TEST (DriveStage, CurrentDrawFollowsTheInputAndTheKindsIdleCurrent)
{
    for (int p : { 0, 2 })
    {
        auto d = makeStage (p);
        auto l = noise (512, 0.5, 21), r = noise (512, 0.5, 22);
        const auto inL = l, inR = r;
        d->processBlockDouble (l.data(), r.data(), 512);
        // The idle draw is 0.04 for the triode and 0.02 for a transistor.
        const double idle = p == 2 ? 0.04 : 0.02;
        for (size_t i = 0; i < 512; ++i)
        {
            // Inputs of 0.5 and -0.5 on a transistor stage give drawA = 1.0 × 0.03 + 0.02 = 0.05
            // and drawB = 0.
            EXPECT_DOUBLE_EQ (d->drawA[i], (std::abs (inL[i]) + std::abs (inR[i])) * 0.03 * 1.0 + idle);
            EXPECT_DOUBLE_EQ (d->drawB[i], (inL[i] + inR[i]) * 0.03 * 1.0);
        }
    }
}

TEST (DriveStage, NoiseSwitchOfTheKindInUseWaitsForTheFade)
{
    auto d = makeStage (0);
    d->setNoiseEnabled (false);
    // The triode noise is not in use, so its switch applies immediately.
    EXPECT_FALSE (d->isTriodeNoiseEnabled()); // not in use: at once
    EXPECT_FALSE (d->getTriode (1).isNoiseEnabled());
    EXPECT_TRUE (d->isTransistorNoiseEnabled()); // in use: waits

    std::vector<double> l (1, 0.1), r (1, 0.1);
    int samples = 0;
    while (d->isTransistorNoiseEnabled() && samples < 1000)
    {
        d->processBlockDouble (l.data(), r.data(), 1);
        ++samples;
    }
    EXPECT_FALSE (d->getBjt (0).isNoiseEnabled());
    // The transistor noise turns off after ceil(0.0015 × 96000) = 144 samples, the fall of the
    // fade through dry.
    EXPECT_EQ (samples, (int) std::ceil (0.0015 * kRate));
    EXPECT_LE (d->getMix(), 1.0e-6);

    // Asking again for the value already pending starts nothing new.
    auto e = makeStage (0);
    e->setNoiseEnabled (false);
    e->setNoiseEnabled (false);
    e->reset(); // applies the pending switch
    EXPECT_FALSE (e->isTransistorNoiseEnabled());
    // Asking for the value already in force starts no fade: the mix stays 1 before and after a
    // sample.
    e->setNoiseEnabled (false);
    EXPECT_EQ (e->getMix(), 1.0);
    e->processBlockDouble (l.data(), r.data(), 1);
    EXPECT_EQ (e->getMix(), 1.0);
}

TEST (DriveStage, BoundedAndFiniteForEveryCombinationAtEveryFactor)
{
    // Noise with peaks up to 4, well past full scale.
    const auto loud = noise (3072, 4.0, 31);
    zantor::truerail::RailState rail;
    zantor::truerail::ThermalDrift thermal;
    thermal.setInstanceSeed (kSeed);
    thermal.programHeat = 4.0;
    thermal.consoleHeat = 1.0;
    thermal.warmUp = 1.0;

    // Host rates times factors put the stage between 88.2 kHz and 3.072 MHz.
    for (double hostRate : { 44100.0, 192000.0 })
    {
        for (int factor : { 2, 16 })
        {
            for (int inner : { 0, 1, 4 })
            {
                for (int p : { 0, 1, 2, 3, 4 })
                {
                    for (double drive : { 0.0, 100.0, 200.0 })
                    {
                        DriveStage d;
                        d.innerOversamplingBypass = inner == 0;
                        d.prepare (hostRate * factor, 1024);
                        d.setOsStagesSync (std::max (1, inner));
                        d.railState = &rail;
                        d.thermalDrift = &thermal;
                        // At drive 200 the rail sags to half; otherwise it sits 20% above nominal.
                        rail.positiveRail = rail.nominalPositive * (drive > 150.0 ? 0.5 : 1.2);
                        d.seedFromInstance (kSeed, 0.2);
                        d.setTrueRailTier (TrueRailTier::C);
                        d.setPersonality (P (p));
                        d.setDrivePercent (drive);
                        d.ageTriodeGmScale = 0.96;
                        d.ageVbeOffset = 0.002;
                        d.ageEnvelopeWeightScale = 2.5;
                        d.ageThermalDepth = 1.3;
                        d.outputTxActivity = 3.0;
                        // At drive 0 the stage is also disabled, so the fade path is covered.
                        d.setEnabled (drive != 0.0);
                        const auto out = run (d, loud, 1024);
                        for (double y : out)
                        {
                            ASSERT_TRUE (std::isfinite (y));
                            // Every output sample must stay finite and within ±8.
                            ASSERT_LE (std::abs (y), 8.0)
                                << hostRate << " x" << factor << " inner " << inner << " p " << p;
                        }
                    }
                }
            }
        }
    }
}

// A NaN drive setting used to become the smoothed drive, and every later sample NaN.
TEST (DriveStage, NaNDriveSettingKeepsThePreviousDrive)
{
    for (int p : { 0, 2 })
    {
        auto d = makeStage (p);
        d->setDrivePercent (150.0);
        d->setDrivePercent (std::numeric_limits<double>::quiet_NaN());
        // One second at 96 kHz, enough for the smoothing to settle.
        for (double y : run (*d, noise (96000, 0.5, 15)))
            ASSERT_TRUE (std::isfinite (y));
        // 150% reads as a smoothed drive of 1.5; the NaN setting left it there.
        EXPECT_NEAR (d->getSmoothedDrive(), 1.5, 1e-9);
    }
}

TEST (DriveStage, NonFiniteInputIsTakenAsZero)
{
    for (int p : { 0, 2 })
    {
        auto d = makeStage (p);
        auto in = noise (2048, 0.5, 13);
        // NaN, +inf and -inf at three places in the same run.
        in[10] = std::numeric_limits<double>::quiet_NaN();
        in[700] = std::numeric_limits<double>::infinity();
        in[1500] = -std::numeric_limits<double>::infinity();
        for (double y : run (*d, in))
            ASSERT_TRUE (std::isfinite (y));
        // A later clean run must stay finite too, so no non-finite value was kept in the state.
        for (double y : run (*d, noise (1024, 0.5, 14)))
            ASSERT_TRUE (std::isfinite (y));
    }
}

TEST (DriveStage, RailAtNominalChangesNothingASaggedRailDrivesHarder)
{
    zantor::truerail::RailState rail;
    const auto in = sig::sine (0.5, 1000.0, kRate, 8192);
    auto plain = makeStage (0), nominal = makeStage (0), sagged = makeStage (0);
    nominal->railState = &rail;
    sagged->railState = &rail;
    rail.positiveRail = rail.nominalPositive;
    const auto a = run (*plain, in), b = run (*nominal, in);
    // A rail at its nominal value must give exactly the output of a stage with no rail attached.
    EXPECT_EQ (a, b);

    rail.positiveRail = rail.nominalPositive * 0.9;
    const auto c = run (*sagged, in);
    // A rail at 90% must raise the output RMS by more than 5%.
    EXPECT_GT (rms (c), rms (a) * 1.05);
}

TEST (DriveStage, ThermalStateShiftsTheComponentsAndTheGain)
{
    zantor::truerail::ThermalDrift thermal;
    thermal.prepare (kRate);
    thermal.setInstanceSeed (kSeed);
    // Advances the thermal generator by 12 s at the stage rate before the run.
    thermal.advanceSamples ((int) (kRate * 12.0));
    thermal.programHeat = 2.0;
    thermal.consoleHeat = 0.5;
    thermal.warmUp = 1.0;

    auto d = makeStage (0), plain = makeStage (0);
    d->thermalDrift = &thermal;
    d->ageVbeOffset = 0.001;
    const auto in = sig::sine (0.3, 1000.0, kRate, 4096);
    const auto warm = run (*d, in), cold = run (*plain, in);
    const double t = 2.5 * 1.0 * 1.0;
    // With t = 2.5 the expected shift is 0.001 - 0.00026 × 2.5 = 0.00035.
    EXPECT_DOUBLE_EQ (d->getBjt (0).getVbeShift(), 0.001 - 0.00026 * t);
    EXPECT_NE (warm, cold);
    // The thermal state must change the output but keep its level within 5%.
    EXPECT_NEAR (rms (warm) / rms (cold), 1.0, 0.05);

    auto tri = makeStage (2);
    tri->thermalDrift = &thermal;
    tri->ageTriodeGmScale = 0.98;
    run (*tri, in);
    // (1 - 0.025) × 0.98 = 0.9555, inside the [0.9, 1.1] clamp.
    EXPECT_DOUBLE_EQ (tri->getTriode (1).getGmScale(), std::clamp ((1.0 - 0.01 * t) * 0.98, 0.9, 1.1));
}

TEST (DriveStage, FloatAndMonoEntriesMatchTheStereoDoublePath)
{
    const auto in = noise (2500, 0.5, 17);
    auto ref = makeStage (0, kRate, 1024), viaFloat = makeStage (0, kRate, 1024), viaMono = makeStage (0, kRate, 1024);
    // The reference runs the whole 2500 samples in one stereo call, which the stage splits into
    // chunks of its 1024 maximum.
    const auto expected = run (*ref, in, 2500);

    std::vector<float> f (in.begin(), in.end());
    float* fch[1] = { f.data() };
    // One channel selects the mono entry.
    viaFloat->processBlock (fch, 1, 2500);

    std::vector<double> m = in;
    double* mch[1] = { m.data() };
    viaMono->processBlock (mch, 1, 2500);
    // The mono double path must equal the stereo double path bit for bit.
    EXPECT_EQ (m, expected);

    // The float path rounds its input to 32 bits first; it agrees to float precision.
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_NEAR (f[i], expected[i], 1.0e-5);
}

TEST (DriveStage, AudioThreadCallsAllocateNothing)
{
    // The stage is prepared for the largest block the calls below use, 8192.
    auto d = makeStage (0, 96000.0, 8192);
    std::vector<double> l = noise (8192, 0.5, 1), r = l;
    std::vector<float> fl (l.begin(), l.end()), fr = fl;
    double* dch[2] = { l.data(), r.data() };
    float* fch[2] = { fl.data(), fr.data() };

    EXPECT_REALTIME_SAFE (d->processBlockDouble (l.data(), r.data(), 8192));
    EXPECT_REALTIME_SAFE (d->processBlock (dch, 2, 8192));
    EXPECT_REALTIME_SAFE (d->processBlock (dch, 1, 8192));
    EXPECT_REALTIME_SAFE (d->processBlock (fch, 2, 8192));
    EXPECT_REALTIME_SAFE (d->processBlock (fch, 1, 8192));
    // The processor's oversampling switch: same block size, another rate.
    EXPECT_REALTIME_SAFE (d->prepare (192000.0, 8192));
    EXPECT_REALTIME_SAFE (d->setOsStagesSync (1));
    EXPECT_REALTIME_SAFE (d->setPersonality (P (2)));
    EXPECT_REALTIME_SAFE (d->seedFromInstance (42, 0.2));
    EXPECT_REALTIME_SAFE (d->setPersonality (P (1)));
    EXPECT_REALTIME_SAFE (d->processBlock (fch, 2, 8192));
    EXPECT_REALTIME_SAFE (d->reset());

    // With inner oversampling held, a stage switch allocates nothing either.
    auto os = std::make_unique<DriveStage>();
    // Prepared without the bypass, so it holds the inner oversamplers that the stage switch below
    // uses.
    os->prepare (96000.0, 2048);
    EXPECT_REALTIME_SAFE (os->setOsStagesSync (4));
    EXPECT_REALTIME_SAFE (os->processBlockDouble (l.data(), r.data(), 2048));
    EXPECT_REALTIME_SAFE (os->prepare (48000.0, 2048));
}

TEST (DriveStage, FailedAllocationInPrepareIsReportedNotThrown)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer allocators abort on an impossible allocation instead of failing it";
#else
    auto d = makeStage (0, kRate, 1024);
    bool ok = true;
    EXPECT_NO_THROW (ok = d->prepare (kRate, INT_MAX)); // 32 GiB of work buffer
    // The failure comes back as false. The stage stays prepared with its previous maximum block of
    // 1024 and still processes finite output.
    EXPECT_FALSE (ok);
    EXPECT_TRUE (d->isPrepared());
    EXPECT_EQ (d->getMaxBlock(), 1024);
    for (double y : run (*d, noise (2048, 0.5, 3)))
        ASSERT_TRUE (std::isfinite (y));
#endif
}
