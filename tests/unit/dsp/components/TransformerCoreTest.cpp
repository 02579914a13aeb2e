// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "dsp/components/FastMath.h"
#include "dsp/components/Transformer_JA.h"
#include "support/AudioThreadGuard.h"

#include <cmath>
#include <limits>

namespace
{
using zantor::components::fastExp;
using zantor::components::kTransformerModelParams;
using zantor::components::Transformer_JA;
using zantor::components::TransformerModel;
using zantor::components::TransformerParamRow;

// Tests check the transformer core against its model parameter table. They cover clamping of the
// sample rate, sub-steps and setter inputs, and the HF filter and output-normalisation
// coefficients worked out from the held model. They also cover bounded, step-limited and relaxing
// magnetisation, which operations clear state, seeding scatter, and local oversampling stages. The
// rest covers recovery from a NaN input, allocation-free audio-thread calls, and the pair forms of
// the anhysteretic curve. Every test builds its own cores, so no state carries from one case to
// the next. sineAt and drive give a sine that always starts at sample index 0.
double sineAt (int i, double freq, double fs, double amp)
{
    return amp * std::sin (juce::MathConstants<double>::twoPi * freq * i / fs);
}

void drive (Transformer_JA& core, int samples, double freq, double amp)
{
    // The tone is computed at core.getSampleRate(), so a call after prepare plays the asked
    // frequency at the new rate. Each call starts again at phase zero rather than going on from
    // the last one.
    for (int i = 0; i < samples; ++i)
        core.processSample (sineAt (i, freq, core.getSampleRate(), amp));
}
} // namespace

TEST (TransformerCore, ModelColumnsAndTheDefaultColumn)
{
    struct Case
    {
        int model;
        int column;
    };
    // Models 0, 3, 4 and 5 read their own table column. The out-of-range values -1 and 99 are both
    // expected to fall back to column 5, the same column as model 5.
    for (const auto c : { Case { 0, 0 }, Case { 3, 3 }, Case { 4, 4 }, Case { 5, 5 }, Case { -1, 5 }, Case { 99, 5 } })
    {
        Transformer_JA core;
        core.setModel (static_cast<TransformerModel> (c.model));
        const auto& p = core.getParams();
        const auto col = (size_t) c.column;
        // The streamed model number names the failing case, since every case shares these lines.
        EXPECT_EQ (p.Ms, kTransformerModelParams[zantor::components::rowMs][col]) << c.model;
        EXPECT_EQ (p.outputGain, kTransformerModelParams[zantor::components::rowOutputGain][col]) << c.model;
        EXPECT_EQ (p.evenOrderCoefficient, kTransformerModelParams[zantor::components::rowEvenOrderCoefficient][col])
            << c.model;
        EXPECT_EQ (p.cubicCoefficient, kTransformerModelParams[zantor::components::rowCubicCoefficient][col])
            << c.model;
        // The two power corners are fixed at 5.0 and 0.05 for every model, not read from the
        // table.
        EXPECT_EQ (p.fastPowerCorner, 5.0);
        EXPECT_EQ (p.slowPowerCorner, 0.05);
    }

    Transformer_JA fresh; // a core never given a model runs M1166
    EXPECT_EQ (fresh.getModel(), TransformerModel::M1166);
    // a = 0.7 is the value the normalisation test below builds on (3 * 0.7 = 2.1).
    EXPECT_EQ (fresh.getParams().a, 0.7);
    EXPECT_EQ (fresh.getSampleRate(), 48000.0);
    EXPECT_EQ (fresh.getSubSteps(), 4);
}

TEST (TransformerCore, PrepareClampsRateAndSubSteps)
{
    Transformer_JA core;
    // A 10 Hz request is raised to a 1000 Hz floor, and a sub-step count of 0 is raised to 1.
    core.prepare (10.0, 0);
    EXPECT_EQ (core.getSampleRate(), 1000.0);
    EXPECT_EQ (core.getSubSteps(), 1);
    core.prepare (96000.0, 1);
    EXPECT_EQ (core.getSubSteps(), 1);
    // Negative sub-step counts also become 1, while 2 is kept as given.
    core.prepare (96000.0, -3);
    EXPECT_EQ (core.getSubSteps(), 1);
    core.prepare (96000.0, 2);
    EXPECT_EQ (core.getSubSteps(), 2);
}

TEST (TransformerCore, SettersClampAndIgnoreTinyChanges)
{
    Transformer_JA core;
    struct DriveCase
    {
        double in, stored;
    };
    // Inputs below 0 store 0 and inputs above 4 store 4. Between 1 and 4 the stored drive rises
    // faster than the input: 1.5 stores 1.875 and 2.0 stores 3.5.
    for (const auto c :
         { DriveCase { -1.0, 0.0 }, DriveCase { 0.0, 0.0 }, DriveCase { 1.0, 1.0 }, DriveCase { 1.5, 1.875 },
           DriveCase { 2.0, 3.5 }, DriveCase { 4.0, 4.0 }, DriveCase { 9.0, 4.0 } })
    {
        core.setDrive (c.in);
        EXPECT_DOUBLE_EQ (core.getDrive(), c.stored) << c.in;
    }

    // Rail scale is held to [0.5, 2]: 0.1 becomes 0.5 and 3.0 becomes 2.0.
    core.setRailScale (0.1);
    EXPECT_EQ (core.getRailScale(), 0.5);
    core.setRailScale (3.0);
    EXPECT_EQ (core.getRailScale(), 2.0);

    core.prepare (96000.0, 2);
    core.setHFBandwidthScale (1.0 + 5e-7); // within 1e-6: nothing changes
    EXPECT_EQ (core.getHFBandwidthScale(), 1.0);
    core.setLoadingDamping (1.0 - 5e-7);
    EXPECT_EQ (core.getLoadingDamping(), 1.0);
    // Loading damping is held to [0.1, 4], and the HF bandwidth scale has a floor of 0.25.
    core.setLoadingDamping (10.0);
    EXPECT_EQ (core.getLoadingDamping(), 4.0);
    core.setLoadingDamping (0.0);
    EXPECT_EQ (core.getLoadingDamping(), 0.1);
    core.setHFBandwidthScale (0.0);
    EXPECT_EQ (core.getHFBandwidthScale(), 0.25);
}

TEST (TransformerCore, HfCornerStaysBetween5kHzAndNearNyquist)
{
    Transformer_JA core;
    core.setModel (TransformerModel::L1544); // 70 kHz bandwidth
    core.prepare (96000.0, 2);
    // L1544's 70 kHz is above 0.49 * 96000 = 47040 Hz, so the cap sets the corner. The coefficient
    // is 1 - exp(-2*pi*fc/fs).
    EXPECT_DOUBLE_EQ (core.getHfCoefficient(), 1.0 - fastExp (-juce::MathConstants<double>::twoPi * 47040.0 / 96000.0));

    core.setHFBandwidthScale (0.25); // 17.5 kHz
    EXPECT_DOUBLE_EQ (core.getHfCoefficient(), 1.0 - fastExp (-juce::MathConstants<double>::twoPi * 17500.0 / 96000.0));

    // The HF scale of 0.25 set just above stays in force across the model change. Setting 0 here
    // clamps to that same 0.25.
    core.setModel (TransformerModel::M1166);
    core.setHFBandwidthScale (0.0); // 50 kHz x 0.25 = 12.5 kHz
    EXPECT_DOUBLE_EQ (core.getHfCoefficient(), 1.0 - fastExp (-juce::MathConstants<double>::twoPi * 12500.0 / 96000.0));

    core.prepare (12000.0, 2); // 12.5 kHz capped at 0.49 fs
    // 0.49 * 12000 = 5880 Hz is below the scaled 12.5 kHz, so the cap wins.
    EXPECT_DOUBLE_EQ (core.getHfCoefficient(), 1.0 - fastExp (-juce::MathConstants<double>::twoPi * 5880.0 / 12000.0));
    core.prepare (8000.0, 2); // the cap at 0.49 fs wins even below 5 kHz
    // 0.49 * 8000 = 3920 Hz is below the 5 kHz floor, and the cap still decides the corner.
    EXPECT_DOUBLE_EQ (core.getHfCoefficient(), 1.0 - fastExp (-juce::MathConstants<double>::twoPi * 3920.0 / 8000.0));
}

TEST (TransformerCore, OutputNormalisationFromTheHeldModel)
{
    Transformer_JA core; // M1166: s = 0.85 * 0.9 * 1 / 2.1
    const double s = 0.85 * 0.9 * 1.0 / (3.0 * 0.7);
    // With s = 0.765 / 2.1 ≈ 0.3643, norm ≈ 0.5143 / 0.4137 ≈ 1.243.
    EXPECT_DOUBLE_EQ (core.getNorm(), (s + 0.15) / (0.7238 * s + 0.15));
    core.setModel (TransformerModel::L1544); // split 1: norm 1
    EXPECT_DOUBLE_EQ (core.getNorm(), 1.0);
}

TEST (TransformerCore, MagnetisationBoundedAndStepLimited)
{
    Transformer_JA core;
    core.prepare (96000.0, 2);
    core.setDrive (4.0);
    const double Ms = core.getParams().Ms;
    // A 40 Hz sine of amplitude 50 at full drive pushes the core hard. |M| must stay within Ms on
    // every one of the 20000 samples, not just at the end.
    for (int i = 0; i < 20000; ++i)
    {
        core.processSample (sineAt (i, 40.0, 96000.0, 50.0));
        ASSERT_LE (std::abs (core.getMagnetisation()), Ms);
    }

    // One explicit sub-step changes M by at most 1e6 * dt (before the relaxation and the clamp).
    Transformer_JA step;
    const double dt = 1.0 / 96000.0;
    const double before = step.getMagnetisation();
    // A field of 1e9 in one step would jump far past Ms. The test expects the change to stay
    // within 1e6 * dt ≈ 10.42, plus a 1e-12 slack.
    step.jilesAthertonStep (1e9, dt);
    EXPECT_LE (std::abs (step.getMagnetisation() - before), 1e6 * dt + 1e-12);
}

TEST (TransformerCore, RelaxesTowardRemanenceInSilence)
{
    struct Case
    {
        TransformerModel model;
        double remanence;
    };
    // M1166 is expected to settle at 0.0005 * Ms, and L1544 all the way to zero.
    for (const auto c : { Case { TransformerModel::M1166, 0.0005 }, Case { TransformerModel::L1544, 0.0 } })
    {
        Transformer_JA core;
        core.setModel (c.model);
        core.prepare (96000.0, 2);
        // 9600 samples is 0.1 s of 50 Hz at 96 kHz. Three seconds of silence follow.
        drive (core, 9600, 50.0, 1.0);
        const double Mloud = core.getMagnetisation();
        for (int i = 0; i < 96000 * 3; ++i)
            core.processSample (0.0);
        // The remanence target takes the sign M has at the end, so either polarity of the last
        // half-cycle passes.
        const double target = std::copysign (c.remanence * core.getParams().Ms, core.getMagnetisation());
        EXPECT_NEAR (core.getMagnetisation(), target, 1e-6 + 0.05 * std::abs (Mloud)) << static_cast<int> (c.model);
        // The second check only asks that M ends nearer the target than it was when loud. The
        // first allows 5% of the loud |M|.
        EXPECT_LT (std::abs (core.getMagnetisation() - target), std::abs (Mloud - target));
    }
}

TEST (TransformerCore, StillFieldKeepsDirectionAndStillRelaxes)
{
    Transformer_JA core;
    const double dt = 1.0 / 96000.0;
    // From zero state, a negative field step must drive M negative. That sets the remembered
    // direction to falling.
    core.jilesAthertonStep (-0.01, dt); // falling field: direction -1
    const double M1 = core.getMagnetisation();
    ASSERT_LT (M1, 0.0);
    // Same field again: dH = 0, no irreversible change, but the envelope (0) is below the
    // relaxation threshold, so M is pulled toward -remanence.
    double M = M1;
    for (int i = 0; i < 1000; ++i)
        M = core.jilesAthertonStep (-0.01, dt);
    EXPECT_GT (M, M1);
    EXPECT_LT (M, 0.0);
}

// Each operation is tested for exactly what it clears. prepare keeps magnetisation, seeding keeps
// it too, reset clears state but keeps parameters and rate, and setModel reloads and clears.
TEST (TransformerCore, ClearingRulesPerOperation)
{
    Transformer_JA core;
    core.prepare (96000.0, 2);
    drive (core, 2000, 100.0, 1.0);
    const double M = core.getMagnetisation();
    ASSERT_NE (M, 0.0);

    core.prepare (192000.0, 2); // coefficients only
    EXPECT_EQ (core.getMagnetisation(), M);

    core.seedFromInstance (42u, 29009u, 0u, 1.0); // parameters and coefficients only
    EXPECT_EQ (core.getMagnetisation(), M);
    const double seededMs = core.getParams().Ms;
    // A changed Ms shows that the seed applied its scatter to the parameters.
    EXPECT_NE (seededMs, 1.0);

    core.reset(); // state only
    EXPECT_EQ (core.getMagnetisation(), 0.0);
    EXPECT_EQ (core.getFlux(), 0.0);
    EXPECT_EQ (core.getParams().Ms, seededMs);
    EXPECT_EQ (core.getSampleRate(), 192000.0);

    drive (core, 2000, 100.0, 1.0);
    core.setModel (TransformerModel::M1166); // same model: reloads the column and clears
    EXPECT_EQ (core.getMagnetisation(), 0.0);
    // M1166's table Ms is 1.0, so the seeded scatter is gone after setModel.
    EXPECT_EQ (core.getParams().Ms, 1.0);
    EXPECT_EQ (core.getToleranceAmount(), 1.0);
}

TEST (TransformerCore, SeedingRules)
{
    // A fresh core for each call means only the model, seed, channel and amount differ between the
    // results.
    auto seeded = [] (TransformerModel m, std::uint64_t seed, std::uint32_t channel, double amount)
    {
        Transformer_JA core;
        core.setModel (m);
        core.seedFromInstance (seed, 29009u, channel, amount);
        return core.getParams();
    };

    const auto a = seeded (TransformerModel::K1166, 7u, 0u, 1.0);
    const auto b = seeded (TransformerModel::K1166, 7u, 0u, 1.0);
    const auto right = seeded (TransformerModel::K1166, 7u, 1u, 1.0);
    EXPECT_EQ (a.Ms, b.Ms);
    EXPECT_EQ (a.hfBandwidth, b.hfBandwidth);
    // Only the channel differs between a and right, yet their Ms and outputLevel must differ.
    EXPECT_NE (a.Ms, right.Ms);
    EXPECT_NE (a.outputLevel, right.outputLevel);
    EXPECT_EQ (a.cubicCoefficient, 0.0); // a zero cubic stays exactly zero
    // K1166's scattered Ms must stay within 0.15% of 1.05 at full tolerance amount.
    EXPECT_LE (std::abs (a.Ms / 1.05 - 1.0), 0.0015);

    // An amount of 0 must reproduce the table values exactly, with no scatter at all.
    const auto none = seeded (TransformerModel::C9049, 7u, 0u, 0.0);
    const auto table = Transformer_JA::paramsForModel (TransformerModel::C9049);
    EXPECT_EQ (none.Ms, table.Ms);
    EXPECT_EQ (none.a, table.a);
    EXPECT_EQ (none.k, table.k);
    EXPECT_EQ (none.lfCorner, table.lfCorner);
    EXPECT_EQ (none.hfBandwidth, table.hfBandwidth);
    EXPECT_EQ (none.outputLevel, table.outputLevel);
    EXPECT_EQ (none.evenOrderCoefficient, table.evenOrderCoefficient);
    EXPECT_EQ (none.cubicCoefficient, table.cubicCoefficient);

    // The seed 0 state is replaced, and the result is still a valid scatter.
    const auto zero = seeded (TransformerModel::M1166, 0u, 0u, 1.0);
    // Seed 0 must still give a finite Ms.
    EXPECT_TRUE (std::isfinite (zero.Ms));
}

TEST (TransformerCore, InnerRateCoefficientsFollowTheLocalStageCount)
{
    // Asking for two local stages before prepare, or switching to them at a block start, must
    // give the same inner-rate coefficients as a core that was prepared at that stage count.
    Transformer_JA reference;
    reference.localOversampler.requestedStages = 2;
    // reference is prepared twice, so its second prepare computes coefficients with the requested
    // stages already active.
    reference.prepare (96000.0, 4);
    reference.prepare (96000.0, 4);
    // The flux integrator's 12 Hz corner is evaluated at four times 96 kHz.
    const double cIntAt4x = 1.0 - fastExp (-juce::MathConstants<double>::twoPi * 12.0 / (4.0 * 96000.0));
    EXPECT_DOUBLE_EQ (reference.getFluxIntegratorCoefficient(), cIntAt4x);

    Transformer_JA once;
    once.localOversampler.requestedStages = 2;
    once.prepare (96000.0, 4);
    EXPECT_DOUBLE_EQ (once.getFluxIntegratorCoefficient(), cIntAt4x);

    Transformer_JA switched;
    switched.prepare (96000.0, 4);
    switched.localOversampler.requestedStages = 2;
    switched.localOversampler.applyRequestedStages();
    // The coefficient is read after one processed sample, the first call after
    // applyRequestedStages.
    switched.processSample (0.0);
    EXPECT_DOUBLE_EQ (switched.getFluxIntegratorCoefficient(), cIntAt4x);

    // The two-step-prepared and the once-prepared cores run identically.
    for (int i = 0; i < 4000; ++i)
    {
        const double x = sineAt (i, 300.0, 96000.0, 0.7);
        // Exact equality: a core prepared once must match the twice-prepared reference sample for
        // sample.
        ASSERT_EQ (once.processSample (x), reference.processSample (x)) << i;
    }
}

TEST (TransformerCore, LocalStagesRunTheModelAtTheInnerRate)
{
    // At 2x local oversampling of a 48 kHz core the result of a low tone matches the same core
    // prepared directly at 96 kHz, to within the half-band filters' ripple and delay.
    Transformer_JA outer;
    outer.localOversampler.requestedStages = 1;
    outer.setModel (TransformerModel::L1544);
    outer.prepare (48000.0, 4);
    // The request of one stage must be active after prepare, or the comparison below would run at
    // the outer rate.
    ASSERT_EQ (outer.localOversampler.activeStages, 1);

    double peak = 0.0;
    for (int i = 0; i < 48000; ++i)
    {
        const double y = outer.processSample (sineAt (i, 200.0, 48000.0, 0.5));
        ASSERT_TRUE (std::isfinite (y));
        // The peak is taken only over the second half-second, which skips the start-up.
        if (i > 24000)
            peak = std::max (peak, std::abs (y));
    }
    // L1544 is close to unity gain at this level (about 1.01 at its own rate).
    EXPECT_NEAR (peak, 0.506, 0.03);
}

TEST (TransformerCore, NonFiniteInputResetsAndRecovers)
{
    // Stage counts 0 to 4 each run the NaN recovery path on a fresh core.
    for (int stages = 0; stages <= 4; ++stages)
    {
        Transformer_JA core;
        core.localOversampler.requestedStages = stages;
        core.prepare (96000.0, 2);
        drive (core, 500, 1000.0, 0.5);
        // The NaN sample itself must already produce a finite output.
        const double y = core.processSample (std::numeric_limits<double>::quiet_NaN());
        EXPECT_TRUE (std::isfinite (y)) << stages;
        double peak = 0.0;
        for (int i = 0; i < 9600; ++i)
        {
            const double out = core.processSample (sineAt (i, 1000.0, 96000.0, 0.5));
            ASSERT_TRUE (std::isfinite (out)) << stages << " at " << i;
            // The peak is measured over the last 4800 samples (50 ms), after any start-up from the
            // reset.
            if (i >= 4800)
                peak = std::max (peak, std::abs (out));
        }
        EXPECT_TRUE (std::isfinite (core.getMagnetisation()));
        EXPECT_GT (peak, 0.2) << "the core must sound again after the reset, stages " << stages;
    }
}

TEST (TransformerCore, AudioThreadOperationsDoNotAllocate)
{
    Transformer_JA core;
    // Three local stages are requested so the oversampler's filters are part of every call checked
    // below.
    core.localOversampler.requestedStages = 3;
    core.prepare (96000.0, 2);
    EXPECT_REALTIME_SAFE (core.setModel (TransformerModel::C9049));
    // Re-preparing at a new rate and sub-step count must not allocate either.
    EXPECT_REALTIME_SAFE (core.prepare (192000.0, 4));
    EXPECT_REALTIME_SAFE (core.seedFromInstance (123u, 39770u, 1u, 0.2));
    EXPECT_REALTIME_SAFE (core.reset());
    EXPECT_REALTIME_SAFE (for (int i = 0; i < 512; ++i) core.processSample (0.3));
    core.localOversampler.requestedStages = 1;
    // A stage switch and the next processed sample are checked together for allocation.
    EXPECT_REALTIME_SAFE (core.localOversampler.applyRequestedStages(); core.processSample (0.1));
}

// The pair forms of the anhysteretic curve and its slope give each lane the scalar form's bits,
// whichever of the series, the exponential form and the far form each lane takes, alone or mixed.
TEST (TransformerCore, AnhystereticPairFormsMatchTheScalarFormsInEveryLaneMix)
{
    using zantor::lanes::Pair;
    // The values cluster just below, at and above 0.05, 18 and 40, with both signs and large
    // magnitudes. Every ordered pair is run, so the two lanes take any mix of the forms.
    const double values[] = { 0.0,  1e-3,  -0.0499, 0.05,  0.3,   -2.0, 17.9, 18.0,
                              18.5, -39.0, 40.0,    -41.0, 100.0, 1e3,  -1e5 };
    const double msOverA = 1.37;
    for (const double a : values)
        for (const double b : values)
        {
            SCOPED_TRACE (testing::Message() << "v = " << a << ", " << b);
            const Pair L = Transformer_JA::langevinOf (Pair { a, b });
            // EXPECT_EQ rather than a tolerance: each lane must give the scalar function's exact
            // result.
            EXPECT_EQ (L[0], Transformer_JA::langevin (a));
            EXPECT_EQ (L[1], Transformer_JA::langevin (b));
            const Pair D = zantor::components::ja_detail::dAnhystereticOf (Pair { a, b }, Pair { msOverA, msOverA });
            EXPECT_EQ (D[0], zantor::components::ja_detail::dAnhystereticOf (a, msOverA));
            EXPECT_EQ (D[1], zantor::components::ja_detail::dAnhystereticOf (b, msOverA));
        }
}
