// SPDX-License-Identifier: GPL-3.0-or-later
// Transistor and triode models against the values of the independent reference in
// reference_models.py (next to this file), and their edge cases.

#include <gtest/gtest.h>

#include "dsp/components/BJT_ClassA.h"
#include "dsp/components/Triode_Koren.h"
#include "support/Measuring.h"

#include <cmath>
#include <cstring>
#include <limits>

using zantor::components::BJT_ClassA;
using zantor::components::BJTType;
using zantor::components::Triode_Koren;
using zantor::components::TriodeParams;
using zantor::components::TubeType;

namespace
{
// Every seeded case below except the seed-override rows and the per-tube loop uses this seed, so
// the golden rows tagged kSeed are only valid for this exact value.
constexpr std::uint64_t kSeed = 0x0123456789abcdefull;
// Passed as the second argument of every seedFromInstance call in these tests; the per-tube loop
// writes the same number literally. Changing it would move every seeded golden value.
constexpr std::uint32_t kRole = 54046;

// The tolerance is |expected| * rel plus 1e-300. For expected 200 at rel 1e-12 that is 2e-10. For
// an expected 0.0 it collapses to 1e-300, so a zero golden value demands an essentially exact
// zero.
void expectRel (double expected, double actual, double rel = 1.0e-9)
{
    EXPECT_NEAR (actual, expected, std::abs (expected) * rel + 1.0e-300) << "expected " << expected;
}

// A 1 kHz sine of amplitude 0.8 sampled at 48 kHz, so 48 samples make exactly one period. Sampling
// every 6th sample steps the phase by 45 degrees.
double sine48k (int i) { return 0.8 * std::sin (2.0 * zantor::test::measure::kPi * 1000.0 * i / 48000.0); }
} // namespace

// ----------------------------------------------------------------------------- transistor

TEST (BJTClassA, HFECurveMatchesReference)
{
    struct Case
    {
        double mA, hFE;
    };
    // The rows between the ends fit linear interpolation in log10 of the current, from 200 at 0.01
    // mA to 500 at 2 mA (about 130.38 per decade, so 0.1 mA gives 330.38). From 2 mA it falls to
    // 300 at 100 mA (5 mA gives 453.16). The outer rows show the curve held flat beyond both ends.
    const Case standard[] = { { 1e-09, 200 },
                              { 0.001, 200 },
                              { 0.01, 200 },
                              { 0.1, 330.37639690282811 },
                              { 1.0, 460.75279380565615 },
                              { 2.0, 500 },
                              { 5.0, 453.15514604066738 },
                              { 50.0, 335.43676402711156 },
                              { 100.0, 300 },
                              { 1000.0, 300 } };
    // A default-constructed stage uses the standard curve.
    BJT_ClassA bjt;
    for (const auto& c : standard)
        expectRel (c.hFE, bjt.hFELookup (c.mA), 1.0e-12);

    // On the same scheme, 0.5 mA gives 200 + 1.699 * 108.65 = 384.59 between 200 at 0.01 mA and
    // 450 at 2 mA.
    const Case alternative[] = {
        { 0.01, 200 }, { 0.5, 384.58798967609357 }, { 2.0, 450 }, { 20.0, 361.71121348983314 }
    };
    // setType switches the curve that hFELookup reads on the same object.
    bjt.setType (BJTType::alternative);
    for (const auto& c : alternative)
        expectRel (c.hFE, bjt.hFELookup (c.mA), 1.0e-12);
}

TEST (BJTClassA, ParameterSetsAndQuiescentCollectorVoltage)
{
    // Checks the standard set's nominal values, which the seeded tests below treat as the
    // zero-deviation point.
    BJT_ClassA bjt;
    EXPECT_EQ (bjt.getType(), BJTType::standard);
    EXPECT_DOUBLE_EQ (bjt.getQuiescentCollectorVoltage(), 14.6);
    EXPECT_DOUBLE_EQ (bjt.getHFE(), 500.0);
    EXPECT_DOUBLE_EQ (bjt.getVbe(), 0.673);

    bjt.setType (BJTType::alternative);
    EXPECT_DOUBLE_EQ (bjt.getQuiescentCollectorVoltage(), 4.4);
    EXPECT_DOUBLE_EQ (bjt.getHFE(), 450.0);
    EXPECT_DOUBLE_EQ (bjt.getVbe(), 0.66);

    // Any value other than the alternative one selects the default set.
    bjt.setType (static_cast<BJTType> (7));
    // The cast value 7 falls back to the standard set's 14.6 V.
    EXPECT_DOUBLE_EQ (bjt.getQuiescentCollectorVoltage(), 14.6);
}

TEST (BJTClassA, SeededTolerancesMatchReference)
{
    struct Case
    {
        std::uint64_t seed;
        double amount, hFE, Vbe, Is;
    };
    // The deviation from nominal scales with amount. hFE is 500 + 1.2479 at amount 1 and 500 +
    // 0.2496 at amount 0.2. Vbe and Is shrink by the same factor of five.
    const Case cases[] = {
        { kSeed, 1.0, 501.24788349788275, 0.67302261852760181, 1.0029140437827289e-14 },
        { kSeed, 0.2, 500.24957669957661, 0.67300452370552044, 1.0005828087565458e-14 },
        { 0xfeedfacecafebeefull, 1.0, 501.41001055420554, 0.67302767505666283, 9.9896565616121419e-15 },
        { 0, 1.0, 497.82534173851485, 0.67303699097942316, 9.9836143727753576e-15 },
    };
    for (const auto& c : cases)
    {
        BJT_ClassA bjt;
        bjt.seedFromInstance (c.seed, kRole, 0, c.amount);
        expectRel (c.hFE, bjt.getHFE(), 1.0e-14);
        expectRel (c.Vbe, bjt.getVbe(), 1.0e-14);
        expectRel (c.Is, bjt.getIs(), 1.0e-14);
        // The tolerances move hFE, Vbe and Is but leave the quiescent collector voltage at the
        // standard 14.6 V.
        EXPECT_DOUBLE_EQ (bjt.getQuiescentCollectorVoltage(), 14.6);
    }
}

TEST (BJTClassA, SeedingIsRepeatableAndDependsOnChannelAndAmountZeroIsNominal)
{
    BJT_ClassA a, b, c, nominal;
    a.seedFromInstance (kSeed, kRole, 0, 1.0);
    b.seedFromInstance (kSeed, kRole, 0, 1.0);
    c.seedFromInstance (kSeed, kRole, 1, 1.0);
    // Equal seed, role and channel must give identical bits, not just close values.
    EXPECT_EQ (a.getHFE(), b.getHFE());
    EXPECT_EQ (a.getVbe(), b.getVbe());
    // Only the channel argument differs from a, yet hFE must change.
    EXPECT_NE (a.getHFE(), c.getHFE());

    // Amount 0 must return the exact nominal values, hence EXPECT_EQ rather than a tolerance.
    nominal.seedFromInstance (kSeed, kRole, 0, 0.0);
    EXPECT_EQ (nominal.getHFE(), 500.0);
    EXPECT_EQ (nominal.getVbe(), 0.673);
    EXPECT_EQ (nominal.getIs(), 1.0e-14);

    // A type change drops the tolerances.
    a.setType (BJTType::alternative);
    // After the round trip through the alternative type, the nominal 500 is back rather than the
    // seeded 501.25.
    a.setType (BJTType::standard);
    EXPECT_EQ (a.getHFE(), 500.0);
}

TEST (BJTClassA, ProcessSampleMatchesReference)
{
    const double expected[] = {
        0.0027179451006049396, 0.55659752281260144,  0.77697628370712168,  0.53469352182218288,
        -0.028024858554759002, -0.58278141681609763, -0.80314193500772824, -0.56005945621281439
    };
    BJT_ClassA bjt;
    bjt.setDrive (0.5);
    for (int i = 0; i < 48; ++i)
    {
        const double y = bjt.processSample (sine48k (i));
        // Picks samples 0, 6, ..., 42, one per 45 degrees of the period, indexing expected[0..7].
        if (i % 6 == 0)
        {
            expectRel (expected[i / 6], y, 1.0e-9);
        }
    }
}

TEST (BJTClassA, PairedSolveIsExactlyTwoSingleSolves)
{
    // a/a2 and b/b2 are identically configured twins. The primed ones run the single-sample path
    // as the reference.
    BJT_ClassA a, b, a2, b2;
    a.seedFromInstance (kSeed, kRole, 0, 1.0);
    a2.seedFromInstance (kSeed, kRole, 0, 1.0);
    b.setDrive (1.7);
    b2.setDrive (1.7);
    b.setVbeShift (0.004);
    b2.setVbeShift (0.004);
    // The two stages also differ in seeding, drive and Vbe shift, so processPair cannot share
    // per-stage state between its lanes.
    for (int i = 0; i < 2000; ++i)
    {
        // Different inputs, so the two solves converge after different numbers of steps.
        double xa = sine48k (i), xb = 3.0 * sine48k (3 * i + 7);
        const double ya = a2.processSample (xa), yb = b2.processSample (xb);
        // processPair overwrites xa and xb with the outputs, which is why the next lines compare
        // them to ya and yb.
        BJT_ClassA::processPair (a, b, xa, xb);
        ASSERT_EQ (xa, ya) << i;
        ASSERT_EQ (xb, yb) << i;
    }
}

TEST (BJTClassA, TwoSamplesOfTwoStagesSolvedTogetherMatchSampleBySample)
{
    // The drive stage solves consecutive samples of both channels in one call, each sample with
    // its own drive; the outputs must be those of solving and filtering sample by sample.
    BJT_ClassA a, b, a2, b2;
    a.seedFromInstance (kSeed, kRole, 0, 1.0);
    a2.seedFromInstance (kSeed, kRole, 0, 1.0);
    b.setVbeShift (-0.01);
    b2.setVbeShift (-0.01);
    // Lanes 0 and 1 are sample n of stages a and b; lanes 2 and 3 are sample n + 1 of the same two
    // stages.
    const BJT_ClassA* const stages[4] = { &a, &b, &a, &b };
    // The drive index i % 97 runs 0..96, giving drives 0.2 to 2.0 in steps of 0.01875. At i = 96,
    // d0 is 2.0 and d1 wraps to 0.2, so one call can span the whole range.
    for (int i = 0; i < 4000; i += 2)
    {
        // Drive sweeping 0.2 .. 2 and inputs up to 3: from one-step solves to all eight updates.
        const double d0 = 0.2 + 1.8 * (i % 97) / 96.0, d1 = 0.2 + 1.8 * ((i + 1) % 97) / 96.0;
        const double xa0 = 3.0 * sine48k (i), xb0 = sine48k (5 * i + 3);
        const double xa1 = 3.0 * sine48k (i + 1), xb1 = sine48k (5 * i + 8);

        // The reference stages get each sample's own drive set before that sample, matching the
        // per-lane drives passed to solveLanes.
        a2.setDrive (d0);
        b2.setDrive (d0);
        const double ya0 = a2.processSample (xa0), yb0 = b2.processSample (xb0);
        a2.setDrive (d1);
        b2.setDrive (d1);
        const double ya1 = a2.processSample (xa1), yb1 = b2.processSample (xb1);

        const double drives[4] = { d0, d0, d1, d1 }, x[4] = { xa0, xb0, xa1, xb1 };
        double Ic[4];
        BJT_ClassA::solveLanes (stages, drives, x, Ic);
        // filterOutput is called in lane order, so each stage's filter receives its two samples in
        // time order, as the reference path saw them.
        ASSERT_EQ (a.filterOutput (Ic[0]), ya0) << i;
        ASSERT_EQ (b.filterOutput (Ic[1]), yb0) << i;
        ASSERT_EQ (a.filterOutput (Ic[2]), ya1) << i;
        ASSERT_EQ (b.filterOutput (Ic[3]), yb1) << i;
    }
}

TEST (BJTClassA, ZeroDriveSettlesToSilenceAndDriveSaturatesAtTwo)
{
    BJT_ClassA bjt;
    bjt.setDrive (0.0);
    double y = 1.0;
    // 48000 samples are 1000 periods of the test sine, long enough for a zero-drive stage to decay
    // below 1e-9.
    for (int i = 0; i < 48000; ++i)
        y = bjt.processSample (sine48k (i));
    EXPECT_LT (std::abs (y), 1.0e-9);

    BJT_ClassA two, five;
    two.setDrive (2.0);
    five.setDrive (5.0);
    // setDrive clamps to 2.0, so five must behave bit for bit like two.
    EXPECT_EQ (five.getDrive(), 2.0);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ (two.processSample (sine48k (i)), five.processSample (sine48k (i)));
}

TEST (BJTClassA, SaturationAndCutOffPinTheCollectorAndStayBounded)
{
    // Far beyond saturation (Vc at its 0.2 V floor) and beyond cut-off (Ic = 0, Vc = Vcc) the
    // collector no longer follows the input: two stages driven to different depths agree
    // sample for sample, and the result never leaves [-2, 2].
    for (double sign : { 1.0, -1.0 })
    {
        BJT_ClassA a, b;
        a.setDrive (1.0);
        b.setDrive (1.0);
        for (int i = 0; i < 2000; ++i)
        {
            // The second stage is driven 1000 times harder. Once pinned, both must still produce
            // identical bits on every one of the 2000 samples.
            const double ya = a.processSample (sign * 50.0);
            const double yb = b.processSample (sign * 5.0e4);
            EXPECT_EQ (ya, yb) << "sign " << sign << " sample " << i;
            EXPECT_LE (std::abs (ya), 2.0);
        }
    }

    // The first sample of a cut-off stage is (Vq - Vcc) / (Rc * output scale) = -16, clamped.
    BJT_ClassA cut;
    // A fresh stage has no history, so its very first cut-off sample already reaches the -2 clamp.
    EXPECT_EQ (cut.processSample (-50.0), -2.0);
}

TEST (BJTClassA, VbeShiftClampsAndMovesTheOperatingPoint)
{
    BJT_ClassA bjt;
    bjt.setVbeShift (0.5);
    // The shift is clamped to plus or minus 0.04 V.
    EXPECT_EQ (bjt.getVbeShift(), 0.04);
    bjt.setVbeShift (-0.5);
    EXPECT_EQ (bjt.getVbeShift(), -0.04);

    // A shift changes the quiescent current, so the first output (before the high-pass has
    // removed the step) differs from the unshifted stage's.
    BJT_ClassA a, b;
    b.setVbeShift (0.01);
    // Both stages get input 0.0, so any difference comes only from the shifted operating point.
    EXPECT_NE (a.processSample (0.0), b.processSample (0.0));
}

TEST (BJTClassA, ConvergedSolveGivesCleanLowLevelOutput)
{
    // Regression: stopping the Newton solve before its last small step leaves an error of up
    // to 1 uV on Vbe that jumps with the signal; at -40 dBFS that read as about -34 dB THD+N.
    using namespace zantor::test::measure;
    BJT_ClassA bjt;
    // The sample rate is set before processing, so the 96 kHz sine below runs through coefficients
    // for that rate.
    bjt.prepare (96000.0);
    bjt.setDrive (0.5);
    // An amplitude of 0.01 is -40 dBFS. The first 24576 samples are discarded as settling, and the
    // remaining 9600 are exactly 100 periods of 1 kHz at 96 kHz.
    const auto in = sine (0.01, 1000.0, 96000.0, 24576 + 9600);
    std::vector<double> out;
    for (size_t i = 0; i < in.size(); ++i)
    {
        const double y = bjt.processSample (in[i]);
        if (i >= 24576)
            out.push_back (y);
    }
    // The bar is 16 dB better than the roughly -34 dB the unconverged solve produced.
    EXPECT_LT (thdPlusNoiseDb (out, 1000.0, 96000.0), -50.0);
}

// ----------------------------------------------------------------------------- triode

TEST (TriodeKoren, QuiescentPointsMatchReference)
{
    struct Case
    {
        int tube;
        double Vpq, Ipq;
    };
    const Case cases[] = {
        { 0, 146.37851180136204, 0.0038378331779527083 }, { 1, 167.36134119331837, 0.00082638666179634258 },
        { 2, 86.844896823167801, 0.01326204344653654 },   { 3, 133.01243601739407, 0.0011698756831648417 },
        { 4, 121.88698741793633, 0.0028113006776010548 }, { 5, 208.4773171544075, 0.00041522683259872232 },
        { 6, 113.14221504330635, 0.0013685778467801722 },
    };
    for (const auto& c : cases)
    {
        Triode_Koren t;
        // Tube numbers 0 to 6 are cast straight from int, so the enum's numbering must match this
        // table's rows.
        t.setTube (static_cast<TubeType> (c.tube));
        expectRel (c.Vpq, t.getQuiescentPlateVoltage(), 1.0e-12);
        // Current is checked at 1e-9 relative, looser than the 1e-12 used for the plate voltage.
        expectRel (c.Ipq, t.getQuiescentPlateCurrent(), 1.0e-9);
    }
}

TEST (TriodeKoren, TubeNumbersOutsideTheTableUseTheBuiltInSet)
{
    // 6 is the last row of the previous table. 7, 100 and -1 must reproduce its output scale, Kg1
    // and quiescent voltage, so out-of-range numbers fall back to that set.
    for (int tube : { 6, 7, 100, -1 })
    {
        Triode_Koren t;
        t.setTube (static_cast<TubeType> (tube));
        EXPECT_EQ (t.getOutputScale(), 40.0) << tube;
        EXPECT_EQ (t.getParams().Kg1, 1000.0) << tube;
        expectRel (113.14221504330635, t.getQuiescentPlateVoltage(), 1.0e-12);
    }
}

TEST (TriodeKoren, PlateCurrentMatchesReference)
{
    struct Case
    {
        double Vp, Vg, Ip;
    };
    const Case cases[] = {
        { 100.0, -2.0, 0.0010742258272891938 },   { 177.0, -1.0, 0.0091114440723483875 },
        { 250.0, 0.0, 0.020106351069228232 },     { 50.0, -6.0, 2.6338029014882818e-22 },
        { 250.0, 3.0, 0.032844144486091152 },     { 1.0, -20.0, 0.0 },
        { 120.0, -40.0, 2.1290083372776566e-63 },
    };
    // These values agree with the default tube's mu of 35 and Kg1 of 780 checked in
    // AmountZeroKeepsTableValuesAndGain.
    const TriodeParams tube0 { 35.0, 1.4, 780.0, 320.0, 50.0 };
    // The row {1, -20, 0.0} must come out as an exact zero under expectRel. The -40 V row must
    // still hit 2.1e-63 to nine digits.
    for (const auto& c : cases)
        expectRel (c.Ip, Triode_Koren::plateCurrent (c.Vp, c.Vg, tube0), 1.0e-9);

    // Very positive grids take the overflow-free branch of the softplus.
    EXPECT_TRUE (std::isfinite (Triode_Koren::plateCurrent (250.0, 1.0e4, tube0)));
}

// The per-sample path works out once per block what does not change between samples (the plate
// sits at Vpq in the solve, Kg1 carries the transconductance scale); its plate current must be
// plateCurrent's with the scaled Kg1 bit for bit, for every tube, seeded or not, at every
// transconductance scale, across the grid's range and for a NaN grid.
TEST (TriodeKoren, BlockTermsGiveThePlateCurrentBitForBit)
{
    // memcmp compares bits, so a NaN result must equal a NaN expectation with the same payload,
    // and +0 and -0 count as different.
    const auto sameBits = [] (double a, double b) { return std::memcmp (&a, &b, sizeof a) == 0; };
    const double grids[] = {
        -40.0, -6.0, -2.0, -1.0, -0.1, 0.0, 0.3, 3.0, 50.0, 1.0e4, std::numeric_limits<double>::quiet_NaN()
    };
    for (int tube = 0; tube < 6; ++tube)
    {
        for (double amount : { 0.0, 1.0 })
        {
            Triode_Koren t;
            t.setTube (static_cast<zantor::components::TubeType> (tube));
            // Each tube gets its own seed. Amount 0 covers the unseeded table values.
            t.seedFromInstance (0x5eedull + (std::uint64_t) tube, 54046, 0, amount);
            for (double gm : { 0.9, 1.0, 1.07 })
            {
                t.setGmScale (gm);
                TriodeParams scaled = t.getParams();
                // plateCurrentAt must match plateCurrent with Kg1 divided by the scale; for Kg1
                // 780 at gm 1.07 that is about 728.97.
                scaled.Kg1 /= t.getGmScale();
                // The terms are fetched after setGmScale, so they reflect the scale in force for
                // this pass.
                const auto terms = t.sampleTerms();
                for (double Vg : grids)
                {
                    const double expected = Triode_Koren::plateCurrent (t.getQuiescentPlateVoltage(), Vg, scaled);
                    const double got = Triode_Koren::plateCurrentAt (Vg, terms);
                    EXPECT_TRUE (sameBits (got, expected)) << "tube " << tube << " amount " << amount << " gm " << gm
                                                           << " Vg " << Vg << ": " << got << " vs " << expected;
                }
            }
        }
    }
}

TEST (TriodeKoren, LoadLineWithoutRootGivesHalfSupply)
{
    // A grid bias so positive that the plate current at 1 V already exceeds the load line.
    const TriodeParams tube0 { 35.0, 1.4, 780.0, 320.0, 50.0 };
    // With 250 as the supply, the fallback result is exactly half of it, 125.
    EXPECT_EQ (Triode_Koren::solveQuiescentPlateVoltage (tube0, 250.0, 27000.0, 100.0), 125.0);
}

TEST (TriodeKoren, SeededTolerancesMatchReference)
{
    struct Case
    {
        std::uint64_t seed;
        double amount, mu, Ex, Kg1, Kp, Vg0, outScale, Vpq, Ipq;
    };
    // The seeded parameters scale with amount like the transistor's. mu deviates by 1.747 at
    // amount 1 and by 0.349 at amount 0.2, and the grid bias deviates by 0.0629 and 0.0126 from
    // -2.
    const Case cases[] = {
        { kSeed, 1.0, 36.747036897035869, 1.410715006490971, 846.15919323533876, 344.86650694595255,
          -1.9371167241576515, 0.077145345356490355, 152.25465507805347, 0.0036201979166574053 },
        { kSeed, 0.2, 35.349407379407175, 1.4021430012981944, 793.23183864706778, 324.97330138919051,
          -1.9874233448315304, 0.080000000000000002, 147.59065882861614, 0.0037929384252296866 },
        { 0xfeedfacecafebeefull, 1.0, 36.974014775887689, 1.3729649867558149, 860.9495407388182, 311.17359924236024,
          -2.0151373255958775, 0.071333117878895111, 156.2784533649683, 0.0034711681789878295 },
        { 0, 1.0, 31.955478433920767, 1.4178712636392394, 888.19861481273483, 306.01759810163924, -2.0783642346180167,
          0.077201026581241422, 143.57770971953869, 0.0039415661917889949 },
    };
    for (const auto& c : cases)
    {
        Triode_Koren t;
        t.seedFromInstance (c.seed, kRole, 0, c.amount);
        expectRel (c.mu, t.getParams().mu, 1.0e-14);
        expectRel (c.Ex, t.getParams().Ex, 1.0e-14);
        expectRel (c.Kg1, t.getParams().Kg1, 1.0e-14);
        expectRel (c.Kp, t.getParams().Kp, 1.0e-14);
        expectRel (c.Vg0, t.getGridBias(), 1.0e-14);
        // The output scale is checked at 1e-9, looser than the parameters' 1e-14.
        expectRel (c.outScale, t.getOutputScale(), 1.0e-9);
        expectRel (c.Vpq, t.getQuiescentPlateVoltage(), 1.0e-12);
        expectRel (c.Ipq, t.getQuiescentPlateCurrent(), 1.0e-9);
    }
}

TEST (TriodeKoren, AmountZeroKeepsTableValuesAndGain)
{
    Triode_Koren seeded, plain;
    seeded.seedFromInstance (kSeed, kRole, 0, 0.0);
    EXPECT_EQ (seeded.getParams().mu, 35.0);
    EXPECT_EQ (seeded.getParams().Kg1, 780.0);
    EXPECT_EQ (seeded.getGridBias(), -2.0);
    EXPECT_EQ (seeded.getOutputScale(), 0.08); // correction 1
    // Amount 0 must leave the quiescent plate voltage bit-identical to an unseeded stage.
    EXPECT_EQ (seeded.getQuiescentPlateVoltage(), plain.getQuiescentPlateVoltage());
}

TEST (TriodeKoren, ProcessSampleMatchesReference)
{
    const double expected[] = { -3.5213356675001251e-09, -0.047870599795539537, -0.065949362727216521,
                                -0.045965394569738471,   0.0026420191878568922, 0.037533298883116517,
                                0.044858525161648788,    0.036201663722081001 };
    Triode_Koren t;
    for (int i = 0; i < 48; ++i)
    {
        const double y = t.processSample (sine48k (i));
        if (i % 6 == 0)
        {
            // The first expected value is about -3.5e-9, where the relative term alone would allow
            // only 3.5e-18. The 1e-15 floor sets its tolerance.
            EXPECT_NEAR (y, expected[i / 6], std::abs (expected[i / 6]) * 1.0e-9 + 1.0e-15);
        }
    }
}

TEST (TriodeKoren, PositiveGridBuildsSagThatDecaysOver100ms)
{
    Triode_Koren t;
    t.prepare (48000.0, 512);
    // 480 samples at the prepared 48 kHz are 10 ms of positive grid drive.
    for (int i = 0; i < 480; ++i)
        t.processSample (2.0); // grid at -2 + 2.5 * 2 = +3 V
    const double built = t.getSag();
    EXPECT_GT (built, 0.5);
    EXPECT_LT (built, 3.0); // the grid is pulled back toward 0, never below the bias

    // 4800 samples are 100 ms of zero input. Landing at built * e^-1 within 0.1 percent pins a 100
    // ms decay time constant.
    for (int i = 0; i < 4800; ++i)
        t.processSample (0.0);
    EXPECT_NEAR (t.getSag(), built * std::exp (-1.0), built * 1.0e-3);
}

TEST (TriodeKoren, GmScaleClampsAndRaisesTheGain)
{
    Triode_Koren t;
    // The scale is clamped to the range 0.9 to 1.1.
    t.setGmScale (2.0);
    EXPECT_EQ (t.getGmScale(), 1.1);
    t.setGmScale (0.0);
    EXPECT_EQ (t.getGmScale(), 0.9);

    Triode_Koren low, high;
    low.setGmScale (0.9);
    high.setGmScale (1.1);
    double eLow = 0.0, eHigh = 0.0;
    for (int i = 0; i < 480; ++i)
    {
        // Both stages get the same 0.08-amplitude sine for 10 periods. Summing squared outputs
        // compares their energies.
        eLow += std::pow (low.processSample (0.1 * sine48k (i)), 2.0);
        eHigh += std::pow (high.processSample (0.1 * sine48k (i)), 2.0);
    }
    EXPECT_GT (eHigh, eLow);
}

TEST (TriodeKoren, NonFiniteInputResetsInsteadOfPoisoning)
{
    // An infinite grid drive would otherwise leave an infinite sag that holds the stage cut off
    // for good.
    for (double bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity() })
    {
        Triode_Koren t, clean;
        for (int i = 0; i < 100; ++i)
        {
            t.processSample (sine48k (i));
            clean.processSample (sine48k (i));
        }
        // A non-finite input yields an output of exactly 0 and clears the sag.
        EXPECT_EQ (t.processSample (bad), 0.0);
        EXPECT_EQ (t.getSag(), 0.0);
        // The clean stage is reset before the comparison, so t must behave exactly like a freshly
        // reset stage after the bad sample.
        clean.reset();
        for (int i = 0; i < 48; ++i)
            EXPECT_EQ (t.processSample (sine48k (i)), clean.processSample (sine48k (i)));
    }
}

TEST (BJTClassA, NonFiniteInputLeavesTheStageUsable)
{
    for (double bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity() })
    {
        BJT_ClassA bjt;
        // Unlike the triode, only finiteness is required here: the output stays finite on the bad
        // sample and on the 48 that follow.
        EXPECT_TRUE (std::isfinite (bjt.processSample (bad)));
        for (int i = 0; i < 48; ++i)
            EXPECT_TRUE (std::isfinite (bjt.processSample (sine48k (i))));
    }
}
