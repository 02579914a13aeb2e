// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "dsp/oversampling/LocalOversampler.h"
#include "support/AudioThreadGuard.h"

#include <cmath>
#include <vector>

namespace
{
using zantor::oversampling::LocalOversampler;
} // namespace

TEST (LocalOversampler, WithoutStagesTheInnerStepRunsOncePerSample)
{
    LocalOversampler os;
    os.prepare (48000.0);
    EXPECT_TRUE (os.isPrepared());
    // With no stages requested, prepare leaves none active and the stage works at the base rate.
    EXPECT_EQ (os.activeStages, 0);
    EXPECT_FALSE (os.isOversampling());
    int calls = 0;
    // The inner step runs once on the raw input with no filtering: 0.25 * 2 gives exactly 0.5.
    EXPECT_EQ (os.process (0.25,
                           [&] (double u)
                           {
                               ++calls;
                               return u * 2.0;
                           }),
               0.5);
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (os.getLatencyInSamples(), 0.0);
}

TEST (LocalOversampler, EachStageCountRunsTheInnerStepAtItsFactor)
{
    for (int stages = 1; stages <= 4; ++stages)
    {
        LocalOversampler os;
        os.requestedStages = stages;
        os.prepare (48000.0);
        ASSERT_EQ (os.activeStages, stages);
        // The factor is 2^stages, from 2 at one stage to 16 at four.
        ASSERT_EQ (os.factor(), 1 << stages);

        // An identity inner step gives back a delayed copy of a low tone (integer latency).
        const double latency = os.getLatencyInSamples();
        // The latency has to be a whole number of base samples so the output can be compared
        // against the input shifted by `delay`.
        EXPECT_EQ (latency, std::floor (latency)) << stages;
        const int delay = (int) latency;

        int calls = 0;
        std::vector<double> in, out;
        for (int i = 0; i < 4800; ++i)
        {
            // The 500 Hz tone lies far below the half-band edge, so it should pass unchanged apart
            // from the delay.
            in.push_back (std::sin (juce::MathConstants<double>::twoPi * 500.0 * i / 48000.0));
            out.push_back (os.process (in.back(),
                                       [&] (double u)
                                       {
                                           ++calls;
                                           return u;
                                       }));
        }
        // The inner step runs `factor` times for each input sample.
        EXPECT_EQ (calls, 4800 * (1 << stages));
        double err = 0.0;
        // The first 2000 samples are skipped so the filters' start-up transient stays out of the
        // error.
        for (int i = 2000; i < 4800; ++i)
            err = std::max (err, std::abs (out[(size_t) i] - in[(size_t) (i - delay)]));
        EXPECT_LT (err, 1e-3) << "stages " << stages << ", latency " << latency;
    }
}

TEST (LocalOversampler, RequestedStagesAreClampedAndAppliedOnce)
{
    LocalOversampler os;
    os.requestedStages = 9;
    os.prepare (96000.0);
    // A request of 9 is clamped to the maximum of 4 stages.
    EXPECT_EQ (os.activeStages, 4);

    os.requestedStages = -2;
    os.applyRequestedStages();
    // A negative request is clamped to 0 stages.
    EXPECT_EQ (os.activeStages, 0);

    os.requestedStages = 2;
    os.applyRequestedStages();
    EXPECT_EQ (os.activeStages, 2);

    // An out-of-range request settles on the clamp and then stays put: the stage in use is not
    // reset block after block.
    os.requestedStages = 7;
    os.applyRequestedStages();
    EXPECT_EQ (os.activeStages, 4);
    // Two thousand samples of DC 1 fill all four stages.
    for (int i = 0; i < 2000; ++i)
        os.process (1.0, [] (double u) { return u; });
    os.applyRequestedStages();
    // Had the repeated request reset the stages, they would restart from silence and this output
    // would be far from 1.
    EXPECT_NEAR (os.process (1.0, [] (double u) { return u; }), 1.0, 1e-3); // a reset stage restarts from silence
}

TEST (LocalOversampler, StagesAreCreatedOnceThenOnlyReset)
{
    LocalOversampler os;
    // The first prepare builds the filter stages outside the guard.
    os.prepare (48000.0); // creates (message thread)
    os.requestedStages = 3;
    // A later prepare at a new rate and stage count only resets what already exists.
    EXPECT_REALTIME_SAFE (os.prepare (192000.0));
    EXPECT_EQ (os.sampleRate, 192000.0);
    EXPECT_EQ (os.activeStages, 3);
    EXPECT_REALTIME_SAFE (for (int i = 0; i < 256; ++i) os.process (0.5, [] (double u) { return u; }));
    os.requestedStages = 4;
    // Moving up to 4 stages does not allocate, so the first prepare must already have built every
    // stage up to the maximum.
    EXPECT_REALTIME_SAFE (os.applyRequestedStages());
    EXPECT_REALTIME_SAFE (os.resetStages());
}
