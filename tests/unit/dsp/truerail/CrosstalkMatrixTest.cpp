// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/truerail/CrosstalkMatrix.h"
#include "support/AudioThreadGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace zantor::truerail;

namespace
{
// Relative error; `b` has to be nonzero.
double rel (double a, double b) { return std::abs (a - b) / std::abs (b); }
} // namespace

TEST (CrosstalkMatrix, ConstructorHoldsTheSllGainsAt48k)
{
    CrosstalkMatrix x;
    // At 48 kHz the corner is 2000 Hz: 1 - exp(-2π * 2000 / 48000) is about 0.2303.
    EXPECT_LT (rel (x.highpassCoefficient, 0.23033458750676017), 1e-5);
    // With ageScale 1 and SLL coupling 0.35: 0.35 * 0.000316 = 0.0001106 and 0.35 * 0.00147 =
    // 0.0005145.
    EXPECT_LT (rel (x.resistiveGain, 0.0001106), 1e-12);
    EXPECT_LT (rel (x.capacitiveGain, 0.0005145), 1e-12);
    EXPECT_EQ (x.couplingGain, 1.0);
    EXPECT_EQ (x.lastCouplingDb, 0.0);
}

TEST (CrosstalkMatrix, PersonalityTableAndAgeScale)
{
    struct Case
    {
        int p;
        double coupling, slope;
    };
    // Personality values 4 and 99 have no row of their own and fall back to coupling 1 and slope
    // 0.
    for (const auto c : { Case { 0, 0.35, 4 }, Case { 1, 1.1, 10 }, Case { 2, 0.7, 6 }, Case { 3, 0.25, 3 },
                          Case { 4, 1.0, 0 }, Case { 99, 1.0, 0 } })
    {
        CrosstalkMatrix x;
        x.ageScale = 1.15;
        x.setPersonality (static_cast<Personality> (c.p));
        EXPECT_EQ (x.coupling, c.coupling) << c.p;
        EXPECT_EQ (x.slopeDb, c.slope) << c.p;
        // Each gain is ageScale * coupling * a fixed base constant, one for the resistive path and
        // one for the capacitive path.
        EXPECT_DOUBLE_EQ (x.resistiveGain, 1.15 * c.coupling * 0.000316) << c.p;
        EXPECT_DOUBLE_EQ (x.capacitiveGain, 1.15 * c.coupling * 0.00147) << c.p;
    }

    CrosstalkMatrix x;
    x.ageScale = 1.35;
    // After ageScale changes, recomputeGains rebuilds the gains from the stored coupling; here the
    // default SLL coupling 0.35 is used.
    x.recomputeGains();
    EXPECT_DOUBLE_EQ (x.resistiveGain, 1.35 * 0.35 * 0.000316);
}

TEST (CrosstalkMatrix, CouplingRisesWithLoadUpTo12dB)
{
    CrosstalkMatrix x;
    x.setPersonality (Personality::Nevy);
    // The gain in dB is |load| times the personality's slope, capped at 12 dB. Nevy's slope of 10
    // at load 2 gives 20 dB, which is held to 12; 10^(12/20) is about 3.981.
    x.updateCoupling (2.0); // 20 dB, clamped
    EXPECT_EQ (x.lastCouplingDb, 12.0);
    EXPECT_NEAR (x.couplingGain, 3.981071705534972, 1e-12);

    x.setPersonality (Personality::SLL);
    // SLL's slope is 4 dB per unit of |load|: 0.5 * 4 = 2 dB, so the gain is 10^(2/20) = 10^0.1.
    x.updateCoupling (-0.5); // |load| x 4 dB
    EXPECT_DOUBLE_EQ (x.lastCouplingDb, 2.0);
    EXPECT_NEAR (x.couplingGain, std::pow (10.0, 0.1), 1e-12);

    // Load changes move the coupling only above a threshold that lies between 2e-5 dB (ignored)
    // and 2e-4 dB (applied).
    x.updateCoupling (0.5 + 0.5e-5); // moves by 2e-5 dB: below the threshold
    EXPECT_DOUBLE_EQ (x.lastCouplingDb, 2.0);
    x.updateCoupling (0.5 + 0.5e-4); // 2e-4 dB
    EXPECT_DOUBLE_EQ (x.lastCouplingDb, 2.0002);

    x.reset();
    // Reset returns the coupling to unity, 0 dB.
    EXPECT_EQ (x.couplingGain, 1.0);
    EXPECT_EQ (x.lastCouplingDb, 0.0);
}

TEST (CrosstalkMatrix, EachChannelLeaksIntoTheOtherFromItsIncomingSample)
{
    CrosstalkMatrix x;
    x.setPersonality (Personality::Amok);
    // Amok's slope of 6 dB at load 1 gives 6 dB.
    x.updateCoupling (1.0); // 6 dB
    const double h = x.highpassCoefficient;
    const double cg = x.couplingGain;
    const double res = x.resistiveGain, cap = x.capacitiveGain;

    double L = 0.8, R = -0.3;
    x.processStereo (L, R);
    // The low-pass states start at zero, so after the first update lp = x * h.
    const double lpL = 0.8 * h, lpR = -0.3 * h;
    // Each channel gets the other channel's high-passed part (x - lp) through the capacitive gain
    // plus its raw sample through the resistive gain, all scaled by couplingGain. The other
    // channel's incoming value is used, not its already-changed output.
    EXPECT_DOUBLE_EQ (L, 0.8 + ((-0.3 - lpR) * cap + -0.3 * res) * cg);
    EXPECT_DOUBLE_EQ (R, -0.3 + ((0.8 - lpL) * cap + 0.8 * res) * cg);

    // Second sample: the low-pass states carry over.
    double L2 = 0.1, R2 = 0.2;
    x.processStereo (L2, R2);
    // A one-pole update, lp += (x - lp) * h, carried from the first sample.
    const double lpL2 = lpL + (0.1 - lpL) * h, lpR2 = lpR + (0.2 - lpR) * h;
    EXPECT_DOUBLE_EQ (L2, 0.1 + ((0.2 - lpR2) * cap + 0.2 * res) * cg);
    EXPECT_DOUBLE_EQ (R2, 0.2 + ((0.1 - lpL2) * cap + 0.1 * res) * cg);
}

TEST (CrosstalkMatrix, HighFrequenciesLeakMoreThanLowOnes)
{
    auto leak = [] (double freq)
    {
        CrosstalkMatrix x;
        x.prepare (96000.0);
        double peak = 0.0;
        for (int i = 0; i < 96000; ++i)
        {
            // Only the left channel is driven, so anything on R is pure leakage.
            double L = std::sin (2.0 * 3.141592653589793 * freq * i / 96000.0), R = 0.0;
            x.processStereo (L, R);
            // Half a second of settling is skipped before the peak is taken.
            if (i > 48000)
                peak = std::max (peak, std::abs (R));
        }
        return peak;
    };
    const double low = leak (50.0), high = leak (15000.0);
    // At 50 Hz the high-pass path passes almost nothing, so the leak is close to the resistive
    // gain alone.
    EXPECT_NEAR (low, 0.0001106, 0.0000106); // essentially the resistive path
    EXPECT_GT (high, 4.0 * low);
    // The capacitive path adds at most its own gain, so the top limit is resistive plus capacitive
    // with a 5 % margin.
    EXPECT_LT (high, 0.0001106 + 0.0005145 * 1.05);
}

TEST (CrosstalkMatrix, PrepareClampsTheRateAndTheCorner)
{
    CrosstalkMatrix x;
    // The rate is raised to at least 1000 Hz. The corner is then the smaller of 0.45 * rate and
    // 2000 Hz, giving 450 here.
    x.prepare (100.0); // 1000 Hz, corner min(450, 2000)
    EXPECT_EQ (x.sampleRate, 1000.0);
    EXPECT_LT (rel (x.highpassCoefficient, 1.0 - std::exp (-2.0 * 3.141592653589793 * 450.0 / 1000.0)), 1e-5);
    x.prepare (96000.0);
    EXPECT_LT (rel (x.highpassCoefficient, 1.0 - std::exp (-2.0 * 3.141592653589793 * 2000.0 / 96000.0)), 1e-5);
}

TEST (CrosstalkMatrix, PerSampleCallsAreRealtimeSafe)
{
    CrosstalkMatrix x;
    // Prepare, a personality change, recomputeGains and reset may run on the audio thread, so none
    // of them may allocate or lock.
    EXPECT_REALTIME_SAFE (x.prepare (384000.0); x.setPersonality (Personality::Nevy); x.recomputeGains(); x.reset());
    double L = 0.5, R = -0.5;
    EXPECT_REALTIME_SAFE (for (int i = 0; i < 4096; ++i) {
        x.updateCoupling (0.001 * (i % 300));
        x.processStereo (L, R);
    });
}

// The side-by-side form gives each channel exactly what processStereo gives, through a moving
// coupling, a personality with its own gains and non-finite samples.
TEST (CrosstalkMatrix, PairFormMatchesProcessStereoBitForBit)
{
    CrosstalkMatrix a, b;
    for (auto* x : { &a, &b })
    {
        x->setPersonality (Personality::Amok);
        x->prepare (192000.0);
    }
    const double inf = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 20000; ++i)
    {
        double L = 0.8 * std::sin (0.0131 * i), R = -0.3 * std::cos (0.173 * i);
        // Infinity on the left and NaN on the right must come out of both forms with identical
        // bits, including in the states they leave behind.
        if (i == 15000)
            L = inf;
        if (i == 17000)
            R = std::numeric_limits<double>::quiet_NaN();
        const double load = 0.002 * (i % 1500);
        a.updateCoupling (load);
        b.updateCoupling (load);
        // Index 0 of the pair is the left channel and index 1 is the right.
        zantor::pair_math::Pair x { L, R };
        a.processPair (x);
        b.processStereo (L, R);
        ASSERT_EQ (std::memcmp (&L, &x[0], sizeof L), 0) << i;
        ASSERT_EQ (std::memcmp (&R, &x[1], sizeof R), 0) << i;
    }
    // The states are compared with memcmp so that NaN states can still count as equal.
    EXPECT_EQ (std::memcmp (&a.lowpassLeft, &b.lowpassLeft, sizeof (double)), 0);
    EXPECT_EQ (std::memcmp (&a.lowpassRight, &b.lowpassRight, sizeof (double)), 0);
}
