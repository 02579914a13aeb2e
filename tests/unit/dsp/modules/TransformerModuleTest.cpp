// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "dsp/modules/TransformerBlock.h"
#include "support/AudioThreadGuard.h"
#include "support/Measuring.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using zantor::components::Transformer_JA;
using zantor::components::TransformerModel;
using zantor::modules::Transformer;
using zantor::modules::TransformerRole;
using zantor::truerail::Personality;

// Prepared at this rate, the 10 ms hold comes to 960 samples and the 20 ms ramp to 1920 samples;
// the tests below use both of these numbers.
constexpr double kFs = 96000.0; // 2x of 48 kHz, as the processor runs it, with four sub-steps

// The phase comes from the integer index, so a run started at offset 9600 carries on the same wave
// where an earlier 9600-sample run stopped. fs defaults to kFs; only the finiteness test passes
// its own rate.
double sine (int i, double freq, double amp, double fs = kFs)
{
    return amp * std::sin (juce::MathConstants<double>::twoPi * freq * i / fs);
}

// One record per processed sample: the inputs as fed, the outputs as returned, and the mix read
// after that sample. All five vectors end up the same length.
struct Stereo
{
    std::vector<double> inL, inR, outL, outR, mix;
};

// Runs n samples of a stereo sine pair; the hook runs before sample i.
template <typename Hook>
Stereo run (Transformer& t, int n, double freq, double amp, int offset, Hook&& hook)
{
    Stereo s;
    for (int i = 0; i < n; ++i)
    {
        // The hook runs before the sample is built, so a setting changed at i == 0 already applies
        // to the first recorded sample.
        hook (i);
        // The right channel runs 1% higher in frequency at 0.8 of the amplitude, so the channels
        // differ and a left/right swap would show.
        double l = sine (offset + i, freq, amp), r = sine (offset + i, freq * 1.01, amp * 0.8);
        s.inL.push_back (l);
        s.inR.push_back (r);
        // processSample works in place and overwrites l and r with the output, which is why the
        // inputs are stored first.
        t.processSample (l, r);
        s.outL.push_back (l);
        s.outR.push_back (r);
        // Read after the sample, so mix[i] is the value sample i left behind.
        s.mix.push_back (t.getMix());
    }
    return s;
}

Stereo run (Transformer& t, int n, double freq, double amp, int offset = 0)
{
    // The same run with a hook that does nothing.
    return run (t, n, freq, amp, offset, [] (int) {});
}

using zantor::test::measure::rms;

// Gives an input-role stage; the defaults prepare it at kFs with four sub-steps.
void prepareInput (Transformer& t, double fs = kFs, int subSteps = 4)
{
    t.setRole (TransformerRole::Input);
    t.prepare (fs, subSteps);
}
} // namespace

TEST (TransformerModule, ModelSwitchHidesBehindAnExactDryWindow)
{
    Transformer t;
    prepareInput (t);
    t.setPersonality (Personality::Nevy);
    // 100 ms on Nevy settles the stage before the switch.
    run (t, 9600, 200.0, 0.5);

    const int holdLength = (int) std::ceil (0.01 * kFs);
    ASSERT_EQ (t.getHoldLength(), holdLength);

    // The offset carries on the sine without a jump, so any step at the switch comes from the
    // stage and not the input.
    const auto s = run (t, 9600, 200.0, 0.5, 9600,
                        [&] (int i)
                        {
                            if (i == 0)
                                t.setModel (TransformerModel::C9049);
                        });

    // The mix falls to exactly 0 within 1.5 ms.
    size_t firstDry = 0;
    // firstDry is the first sample whose mix is exactly 0; it must come within ceil(0.0015 *
    // 96000) = 144 samples of the request.
    while (firstDry < s.mix.size() && s.mix[firstDry] != 0.0)
        ++firstDry;
    EXPECT_LE (firstDry, (size_t) std::ceil (0.0015 * kFs));
    EXPECT_EQ (t.getModel(), TransformerModel::C9049);

    // From there to the end of the hold, the output is the input, bit for bit.
    size_t lastDry = firstDry;
    while (lastDry + 1 < s.mix.size() && s.mix[lastDry + 1] == 0.0)
        ++lastDry;
    // The dry run ends at index 959, so the 960-sample hold counts from the request and not from
    // the first dry sample.
    EXPECT_EQ (lastDry + 1, (size_t) holdLength);
    // Plain equality: while the mix is 0 the stage must return its input unchanged, not merely
    // close to it.
    for (size_t i = firstDry; i <= lastDry; ++i)
    {
        ASSERT_EQ (s.outL[i], s.inL[i]) << i;
        ASSERT_EQ (s.outR[i], s.inR[i]) << i;
    }

    // Then the mix rises over 20 ms to 1.
    const size_t rise = (size_t) std::ceil (0.02 * kFs);
    // With rise = 1920, the mix is still below 1 at lastDry + 1918 and exactly 1 at lastDry +
    // 1921. The ramp therefore ends within that window.
    EXPECT_LT (s.mix[lastDry + rise - 2], 1.0);
    EXPECT_EQ (s.mix[lastDry + rise + 1], 1.0);

    // The output stays continuous through the whole switch: no step larger than the largest
    // sample-to-sample change of the signal itself (plus a small allowance for the blend).
    double steadyStep = 0.0;
    // For 200 Hz at 0.5 on 96 kHz, the largest input step is about 2π·200·0.5/96000 ≈ 0.0065, so
    // the output may step at most about 0.0098.
    for (size_t i = 1; i < s.inL.size(); ++i)
        steadyStep = std::max (steadyStep, std::abs (s.inL[i] - s.inL[i - 1]));
    for (size_t i = 1; i < s.outL.size(); ++i)
        ASSERT_LT (std::abs (s.outL[i] - s.outL[i - 1]), 1.5 * steadyStep) << i;
}

TEST (TransformerModule, SetModelRules)
{
    Transformer t;
    prepareInput (t);
    t.setModel (TransformerModel::M1166); // the current model: nothing happens
    EXPECT_FALSE (t.isModelPending());
    EXPECT_EQ (t.getHoldCounter(), 0);

    t.setModel (TransformerModel::K1166);
    EXPECT_TRUE (t.isModelPending());
    // 100 samples count the hold down, so before is below the full hold length.
    run (t, 100, 100.0, 0.2);
    const int before = t.getHoldCounter();
    t.setModel (TransformerModel::L1544); // replaces the pending model, extends the hold
    EXPECT_EQ (t.getPendingModel(), TransformerModel::L1544);
    // A new pending model sets the counter back to the full hold length.
    EXPECT_EQ (t.getHoldCounter(), t.getHoldLength());
    EXPECT_GT (t.getHoldCounter(), before);
    t.setModel (TransformerModel::L1544); // equal to the pending one: ignored
    EXPECT_EQ (t.getHoldCounter(), t.getHoldLength());

    // Back to the current model while another is pending: still fades and restarts the cores.
    t.setModel (TransformerModel::M1166);
    EXPECT_TRUE (t.isModelPending());
    // 300 samples is far shorter than the 960-sample hold, yet nothing is pending afterwards. The
    // pending model is taken up once the fade reaches dry, not when the hold runs out.
    run (t, 300, 100.0, 0.2);
    EXPECT_FALSE (t.isModelPending());
    EXPECT_EQ (t.getModel(), TransformerModel::M1166);
}

TEST (TransformerModule, DrivePercentClampsAndScalesByRole)
{
    Transformer t;
    prepareInput (t);
    // The percent maps to a target of percent/100, clamped to [0, 2]: −5 gives 0 and 250 gives 2.
    t.setDrivePercent (-5.0);
    EXPECT_EQ (t.getDriveTarget(), 0.0);
    t.setDrivePercent (250.0);
    EXPECT_EQ (t.getDriveTarget(), 2.0);
    // NaN leaves the previous target of 2.0 in place.
    t.setDrivePercent (std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (t.getDriveTarget(), 2.0);

    t.setDrivePercent (150.0);
    run (t, 96000, 100.0, 0.0); // 1 s: the 30 ms smoothing has settled
    Transformer_JA probe;
    // The probe gets the smoothed drive times 1.14 through setDrive, so its getDrive carries
    // whatever setDrive does to a value. For the input role the core drive is 1.5 × 1.14 = 1.71
    // before that.
    probe.setDrive (t.getSmoothedDrive() * 1.14);
    EXPECT_NEAR (t.getSmoothedDrive(), 1.5, 1e-9);
    EXPECT_DOUBLE_EQ (t.coreLeft.getDrive(), probe.getDrive());

    Transformer out;
    // The output role scales the same 100% to 0.88, not 1.14, and places its cores on the output
    // side.
    out.setRole (TransformerRole::Output);
    out.prepare (kFs, 4);
    out.setDrivePercent (100.0);
    run (out, 10, 100.0, 0.0);
    EXPECT_DOUBLE_EQ (out.coreLeft.getDrive(), 0.88);
    EXPECT_EQ (out.coreLeft.getPosition(), Transformer_JA::outputSide);
}

TEST (TransformerModule, DisabledStagePassesDryAndDrawsNothing)
{
    for (const auto role : { TransformerRole::Input, TransformerRole::Output })
    {
        Transformer t;
        t.setRole (role);
        t.prepare (kFs, 4);
        // Draws go to deferredDrawA/B instead of a rail model, so they can be read directly.
        t.deferCurrentDraw = true;
        run (t, 4800, 300.0, 0.5);
        t.setEnabled (false);
        const auto s = run (t, 4800, 300.0, 0.5, 4800);
        // The disable fade lasts 1920 samples: the mix is above 0 at index 1918 and exactly 0 at
        // 1920.
        const size_t ramp = (size_t) std::ceil (0.02 * kFs);
        EXPECT_GT (s.mix[ramp - 2], 0.0);
        EXPECT_EQ (s.mix[ramp], 0.0);
        // Once the stage is fully dry it reports no current draw on either output.
        EXPECT_EQ (t.deferredDrawA, 0.0);
        EXPECT_EQ (t.deferredDrawB, 0.0);

        // Dry path: the input itself, or for the output role the input minus its 5 Hz average.
        double avg = 0.0;
        // A one-pole coefficient at 5 Hz: 31.4159…/96000 ≈ 3.27e-4. ASSERT_EQ below demands bit
        // equality, so the reference uses fastExp and the same update form, avg += (x −
        // avg)·coeff.
        const double coeff = 1.0 - zantor::components::fastExp (-31.41592653589793 / kFs);
        Transformer fresh;
        fresh.setRole (role);
        fresh.prepare (kFs, 4);
        // Disabled before reset, and the test expects dry output from the very first sample, with
        // no fade from an active state.
        fresh.setEnabled (false);
        fresh.reset();
        const auto d = run (fresh, 2000, 300.0, 0.5, 0, [] (int) {});
        for (size_t i = 0; i < d.inL.size(); ++i)
        {
            double expected = d.inL[i];
            if (role == TransformerRole::Output)
            {
                avg = avg + (d.inL[i] - avg) * coeff;
                expected = d.inL[i] - avg;
            }
            ASSERT_EQ (d.outL[i], expected) << i;
        }
    }
}

TEST (TransformerModule, OutputRoleDryPathBlocksDc)
{
    Transformer t;
    t.setRole (TransformerRole::Output);
    t.prepare (kFs, 4);
    t.setEnabled (false);
    t.reset();
    // processSample overwrites l and r, so the constant ±0.5 is loaded again on each pass. After
    // the loop they hold the last output.
    double l = 0.0, r = 0.0;
    for (int i = 0; i < (int) kFs; ++i)
    {
        l = 0.5;
        r = -0.5;
        t.processSample (l, r);
    }
    EXPECT_LT (std::abs (l), 1e-6); // 1 s is 31 time constants of the 5 Hz average
    EXPECT_LT (std::abs (r), 1e-6);
}

TEST (TransformerModule, RailVoltageSetsTheCoresRailScale)
{
    Transformer t;
    prepareInput (t);
    double l = 0.1, r = 0.1;
    t.processSample (l, r);
    EXPECT_EQ (t.coreLeft.getRailScale(), 1.0); // no rail model: unchanged

    zantor::truerail::RailState rails;
    t.railState = &rails;
    const double nominal = rails.nominalPositive;
    ASSERT_GT (nominal, 0.0);
    // The cases below give scale = 1 + slope·clamp(ratio − 1, −0.1, +0.05). A ratio of 0.95 gives
    // 1 − 0.05·slope, 0.8 is cut to 1 − 0.1·slope, and 1.2 is cut to 1 + 0.05·slope.
    const double slope = t.getRailSlope();

    struct Case
    {
        double ratioL, ratioR, expectL, expectR;
    };
    for (const auto c : { Case { 0.8, 1.2, 1.0 - 0.1 * slope, 1.0 + 0.05 * slope },
                          Case { 0.95, 1.0, 1.0 - 0.05 * slope, 1.0 }, Case { 1.0, 1.02, 1.0, 1.0 + 0.02 * slope } })
    {
        // Each channel gets its own rail, so left and right scales are checked apart.
        rails.channelRails = { nominal * c.ratioL, nominal * c.ratioR };
        l = r = 0.1;
        // The scales are read after a processed sample, which is where the stage takes up the
        // rails.
        t.processSample (l, r);
        EXPECT_NEAR (t.coreLeft.getRailScale(), c.expectL, 1e-12);
        EXPECT_NEAR (t.coreRight.getRailScale(), c.expectR, 1e-12);
    }

    // A nominal rail of 0 leaves the scales where they were.
    const double last = t.coreLeft.getRailScale();
    rails.nominalPositive = 0.0;
    rails.channelRails = { 5.0, 5.0 };
    t.processSample (l, r);
    EXPECT_EQ (t.coreLeft.getRailScale(), last);
}

TEST (TransformerModule, CurrentDrawDeferredOrFedToTheRails)
{
    Transformer t;
    prepareInput (t);
    t.deferCurrentDraw = true;
    double l = 0.5, r = -0.25;
    t.processSample (l, r);
    // With l = 0.5 and r = −0.25 the expected draws come to 0.025 for A and 0.005 for B.
    EXPECT_NEAR (t.deferredDrawA, (0.75 * 0.02 * 1.0 + 0.01) * 1.0, 1e-15);
    EXPECT_NEAR (t.deferredDrawB, 0.25 * 1.0 * 0.02 * 1.0, 1e-15);

    zantor::truerail::RailState rails;
    // The rail model is prepared at the stage's rate and ticked once after each sample, so the
    // draws fed in build up its load.
    rails.prepare (kFs);
    rails.reset();
    Transformer fed;
    prepareInput (fed);
    fed.railState = &rails;
    for (int i = 0; i < 4800; ++i)
    {
        double a = sine (i, 100.0, 0.8), b = a;
        fed.processSample (a, b);
        rails.tick();
    }
    EXPECT_GT (rails.load, 0.01);
    EXPECT_EQ (fed.deferredDrawA, 0.0); // not deferred: nothing left behind
}

TEST (TransformerModule, PersonalityTable)
{
    struct Case
    {
        int personality;
        double damping, hfScale;
    };
    // Personality 9 lies outside the four named ones and gets 1.0 for both values.
    for (const auto c : { Case { 0, 0.8, 0.46 }, Case { 1, 0.92, 0.5 }, Case { 2, 1.0, 0.4 }, Case { 3, 0.78, 0.52 },
                          Case { 9, 1.0, 1.0 } })
    {
        Transformer t;
        prepareInput (t);
        t.setPersonality (static_cast<Personality> (c.personality));
        EXPECT_DOUBLE_EQ (t.coreLeft.getLoadingDamping(), c.damping) << c.personality;
        EXPECT_DOUBLE_EQ (t.coreRight.getHFBandwidthScale(), c.hfScale) << c.personality;

        // Kept through a model switch and a new rate.
        t.setModel (TransformerModel::A2503);
        run (t, 2000, 100.0, 0.1);
        t.prepare (192000.0, 2);
        EXPECT_DOUBLE_EQ (t.coreRight.getLoadingDamping(), c.damping);
        EXPECT_DOUBLE_EQ (t.coreLeft.getHFBandwidthScale(), c.hfScale);
    }
}

TEST (TransformerModule, SeedingPerChannelAndRole)
{
    Transformer t;
    prepareInput (t);
    // One instance seed must still give the two channels different Ms.
    t.seedFromInstance (0xfeedull, 1.0);
    EXPECT_NE (t.coreLeft.getParams().Ms, t.coreRight.getParams().Ms);

    Transformer_JA probe;
    // A lone core seeded with tag 29009 and channel index 1 reproduces the input role's right
    // core. Tag 39770 with channel 0 reproduces the output role's left core.
    probe.seedFromInstance (0xfeedull, 29009u, 1u, 1.0);
    EXPECT_EQ (t.coreRight.getParams().Ms, probe.getParams().Ms);

    t.setRole (TransformerRole::Output); // re-seeded with the output role's tag
    probe.seedFromInstance (0xfeedull, 39770u, 0u, 1.0);
    EXPECT_EQ (t.coreLeft.getParams().Ms, probe.getParams().Ms);

    // A model switch keeps the tolerances (the cores are re-seeded after it).
    t.setModel (TransformerModel::K1166);
    run (t, 300, 100.0, 0.1);
    Transformer_JA k;
    // The model is set before seeding, so the expected Ms is K1166's values under the same
    // tolerances.
    k.setModel (TransformerModel::K1166);
    k.seedFromInstance (0xfeedull, 39770u, 0u, 1.0);
    EXPECT_EQ (t.coreLeft.getParams().Ms, k.getParams().Ms);
}

TEST (TransformerModule, MakeUpGainBringsEachModelNearUnity)
{
    for (int m = 0; m < 5; ++m)
    {
        Transformer t;
        prepareInput (t);
        t.setModel (static_cast<TransformerModel> (m));
        t.reset();
        t.setDrivePercent (100.0 / 1.14); // core drive 1
        t.reset();
        const auto s = run (t, 48000, 1000.0, 0.1);
        // The RMS is taken over samples 24000 to 48000, the second quarter second, after the start
        // has passed.
        const double gainDb = 20.0 * std::log10 (rms (s.outL, 24000, 48000) / rms (s.inL, 24000, 48000));
        EXPECT_NEAR (gainDb, 0.0, 0.5) << "model " << m;
    }
}

// Loud low bass at high drive used to push the shaping polynomial past its turning point: the
// output spiked far above full scale and the slow level-dependent gain then shut the channel for
// seconds. Hot input must stay bounded and the channel must recover within about 100 ms.
TEST (TransformerModule, HotBassStaysBoundedAndRecovers)
{
    for (const auto model : { TransformerModel::M1166, TransformerModel::C9049, TransformerModel::K1166 })
    {
        for (const double drivePct : { 160.0, 200.0 })
        {
            // hot and calm share model and drive and differ only in input. calm is the reference
            // level for the recovery check.
            Transformer hot;
            prepareInput (hot);
            hot.setModel (model);
            hot.setDrivePercent (drivePct);
            hot.reset();
            Transformer calm;
            prepareInput (calm);
            calm.setModel (model);
            calm.setDrivePercent (drivePct);
            calm.reset();

            // 48000 samples (0.5 s) of hot input, then 28800 samples (0.3 s) at the calm level.
            const int hotLen = (int) (0.5 * kFs), calmLen = (int) (0.3 * kFs);
            std::vector<double> yHot, yCalm;
            double peak = 0.0;
            for (int i = 0; i < hotLen + calmLen; ++i)
            {
                const double amp = i < hotLen ? 3.5 : 0.5;
                double l = sine (i, 30.0, amp), r = l;
                hot.processSample (l, r);
                ASSERT_TRUE (std::isfinite (l));
                if (i < hotLen)
                    peak = std::max (peak, std::abs (l));
                yHot.push_back (l);

                double cl = sine (i, 30.0, 0.5), cr = cl;
                calm.processSample (cl, cr);
                yCalm.push_back (cl);
            }
            const std::string what = "model " + std::to_string ((int) model) + " drive " + std::to_string (drivePct);
            // The peak during the hot half second must stay under 14, four times the 3.5 input
            // amplitude.
            EXPECT_LT (peak, 4.0 * 3.5) << what;

            // The window runs from 100 ms to 200 ms after the hot input stops, 9600 samples long.
            // There the channel must be within 1.5 dB of the one that never ran hot.
            const size_t from = (size_t) hotLen + (size_t) (0.1 * kFs), to = from + (size_t) (0.1 * kFs);
            const double levelDb = 20.0 * std::log10 (rms (yHot, from, to) / rms (yCalm, from, to));
            EXPECT_NEAR (levelDb, 0.0, 1.5) << what;
        }
    }
}

TEST (TransformerModule, FiniteForEveryParameterAtEveryFactor)
{
    const double hostRate = 48000.0;
    for (int index = 1; index <= 4; ++index)
    {
        const double fs = hostRate * (1 << index);
        // Two times oversampling takes four sub-steps, higher factors take two, as in the block
        // test.
        const int subSteps = index == 1 ? 4 : 2;
        for (int model = 0; model < 5; ++model)
        {
            for (const double drivePct : { 0.0, 100.0, 200.0 })
            {
                Transformer t;
                prepareInput (t, fs, subSteps);
                t.setPersonality (static_cast<Personality> (model % 4));
                t.setModel (static_cast<TransformerModel> (model));
                t.setDrivePercent (drivePct);
                t.reset();
                const int n = (int) (0.05 * fs);
                for (int i = 0; i < n; ++i)
                {
                    // A 1e6 impulse on every 997th sample, including sample 0, over an
                    // 8.0-amplitude 25 Hz sine.
                    double l = i % 997 == 0 ? 1e6 : sine (i, 25.0, 8.0, fs);
                    // The right channel is the inverted left, except an infinite input at n/2.
                    double r = i == n / 2 ? std::numeric_limits<double>::infinity() : -l;
                    t.processSample (l, r);
                    ASSERT_TRUE (std::isfinite (l)) << index << " " << model << " " << drivePct << " at " << i;
                    // The right output at n/2 is not checked. The left output must stay finite
                    // even then, so the infinite input must not reach it.
                    if (i != n / 2)
                    {
                        ASSERT_TRUE (std::isfinite (r)) << index << " " << model << " " << drivePct << " at " << i;
                    }
                }
            }
        }
    }
}

TEST (TransformerModule, AudioThreadOperationsDoNotAllocate)
{
    Transformer t;
    prepareInput (t, 192000.0, 2);
    // The prepares before the guarded calls run outside the guard. The guarded prepare at 192 kHz
    // then returns to a setup the stage has already been prepared for.
    t.coreLeft.localOversampler.requestedStages = 2;
    t.prepare (96000.0, 4);
    EXPECT_REALTIME_SAFE (t.prepare (192000.0, 2));
    EXPECT_REALTIME_SAFE (t.seedFromInstance (99u, 0.2));
    EXPECT_REALTIME_SAFE (t.setPersonality (Personality::APY));
    // 4000 samples outlast the fade and the hold, so the whole switch runs inside the guard; the
    // check below confirms it finished.
    EXPECT_REALTIME_SAFE (t.setModel (TransformerModel::L1544); for (int i = 0; i < 4000; ++i) {
        double l = sine (i, 100.0, 0.3), r = -l;
        t.processSample (l, r);
    });
    EXPECT_FALSE (t.isModelPending());
    EXPECT_REALTIME_SAFE (t.setRole (TransformerRole::Output); t.reset());
}

// The block form (TransformerBlock.h) against processSample sample by sample, bit for bit, with
// the settings moving between blocks: a settled stage, the drive smoothing, a model switch's dip,
// switching off and on, and the rails moving between blocks; for every personality at every
// oversampled rate of a 48 kHz host, stereo and mono, 64- and 32-bit buffers.
template <typename T>
void expectBlockMatchesSamples (bool stereo, Personality personality, double fs, int subSteps)
{
    // Two identical stages, each with its own rail model, so one form's draws and rails never
    // reach the other.
    Transformer block, single;
    zantor::truerail::RailState railsBlock, railsSingle;
    for (auto* r : { &railsBlock, &railsSingle })
    {
        r->setPersonality (personality);
        r->prepare (fs);
    }
    block.railState = &railsBlock;
    single.railState = &railsSingle;
    for (auto* t : { &block, &single })
    {
        prepareInput (*t, fs, subSteps);
        // Deferred draws let each sample's draw in the single form be compared with the block
        // form's draw arrays.
        t->deferCurrentDraw = true;
        t->setPersonality (personality);
    }

    struct Step
    {
        int length;
        void (*change) (Transformer&, zantor::truerail::RailState&);
    };
    // Each step's change is applied to both stages before that block. Lengths of 37, 1 and 700 end
    // blocks part-way through the smoothing and the fades, and the final zero-length block checks
    // an empty call.
    const Step steps[] = {
        { 4096, [] (Transformer&, zantor::truerail::RailState&) {} },
        { 37, [] (Transformer& t, zantor::truerail::RailState&) { t.setDrivePercent (180.0); } },
        { 2048, [] (Transformer&, zantor::truerail::RailState&) {} },
        { 512, [] (Transformer& t, zantor::truerail::RailState&) { t.setModel (TransformerModel::C9049); } },
        { 3000, [] (Transformer&, zantor::truerail::RailState&) {} },
        { 1,
          [] (Transformer& t, zantor::truerail::RailState& r)
          {
              // The rail models are never ticked here, so channelRails hold exactly what the steps
              // set.
              r.channelRails = { 16.5, 17.0 };
              t.setEnabled (false);
          } },
        { 4000, [] (Transformer&, zantor::truerail::RailState&) {} },
        { 700, [] (Transformer& t, zantor::truerail::RailState&) { t.setEnabled (true); } },
        { 5000,
          [] (Transformer&, zantor::truerail::RailState& r) {
              r.channelRails = { 17.5, 17.25 };
          } },
        { 0, [] (Transformer&, zantor::truerail::RailState&) {} },
    };

    int offset = 0;
    for (const auto& step : steps)
    {
        step.change (block, railsBlock);
        step.change (single, railsSingle);
        // One extra element keeps the buffers non-empty even for the zero-length step.
        std::vector<T> l ((size_t) step.length + 1), r ((size_t) step.length + 1);
        std::vector<double> drawA ((size_t) step.length + 1), drawB ((size_t) step.length + 1);
        for (int i = 0; i < step.length; ++i)
        {
            // Cast through T, so the 32-bit run rounds the input before the block form sees it.
            l[(size_t) i] = (T) sine (offset + i, 220.0, 0.9, fs);
            // Mono: the right channel a copy of the left, as the circuit chain gives it.
            r[(size_t) i] = stereo ? (T) sine (offset + i, 331.0, 0.6, fs) : l[(size_t) i];
        }
        block.processBlockDeferred (l.data(), r.data(), step.length, drawA.data(), drawB.data());

        for (int i = 0; i < step.length; ++i)
        {
            // The single form rebuilds the same input rounded through T, so both forms start from
            // identical values.
            double L = (double) (T) sine (offset + i, 220.0, 0.9, fs);
            double R = stereo ? (double) (T) sine (offset + i, 331.0, 0.6, fs) : L;
            single.processSample (L, R);
            // The double result is rounded to T before the comparison, as the block form's buffer
            // holds it.
            ASSERT_EQ (l[(size_t) i], (T) L) << "sample " << offset + i << " at " << fs;
            if (stereo)
            {
                ASSERT_EQ (r[(size_t) i], (T) R) << "sample " << offset + i << " at " << fs;
            }
            // The block form's draw for sample i must equal what the single form deferred after
            // that same sample.
            ASSERT_EQ (drawA[(size_t) i], single.deferredDrawA) << "sample " << offset + i << " at " << fs;
            ASSERT_EQ (drawB[(size_t) i], single.deferredDrawB) << "sample " << offset + i << " at " << fs;
        }
        // The offset carries the sine on across blocks, so no block starts with a jump.
        offset += step.length;
    }
    // After every step, the internal state of both forms must match exactly as well.
    EXPECT_EQ (block.getMix(), single.getMix());
    EXPECT_EQ (block.getSmoothedDrive(), single.getSmoothedDrive());
    EXPECT_EQ (block.coreLeft.getRailScale(), single.coreLeft.getRailScale());
    EXPECT_EQ (block.coreRight.getMagnetisation(), single.coreRight.getMagnetisation());
}

TEST (TransformerModule, BlockFormGivesExactlyWhatSampleBySampleGives)
{
    for (const auto personality : { Personality::SLL, Personality::Nevy, Personality::Amok, Personality::APY })
        for (int index = 1; index <= 4; ++index)
        {
            SCOPED_TRACE (testing::Message() << "personality " << (int) personality << ", " << (1 << index) << "x");
            // 48000·2^index: 96, 192, 384 and 768 kHz.
            const double fs = std::ldexp (48000.0, index);
            const int subSteps = index == 1 ? 4 : 2;
            expectBlockMatchesSamples<double> (true, personality, fs, subSteps);
            expectBlockMatchesSamples<double> (false, personality, fs, subSteps);
            expectBlockMatchesSamples<float> (true, personality, fs, subSteps);
            expectBlockMatchesSamples<float> (false, personality, fs, subSteps);
        }
}
