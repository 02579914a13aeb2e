// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/metering/LevelLedBank.h"
#include "support/AudioThreadGuard.h"

#include <gtest/gtest.h>

#include <cmath>

using zantor::metering::LevelLedBank;

// Tests cover LevelLedBank. Band edges fall every 3 dB down from full scale, and each LED's
// instant output is the linear position of the input within its band. The timing rules are a 20 ms
// one-pole attack, a 1.5 s peak hold, a linear fall to zero over 20 ms and a 45 ms release, all
// scaled to the rate given to prepare. prepare keeps the smoothed level but clears peak and
// output, and reset clears the level but keeps the timing.
TEST (LevelLedBank, BandEdgesAre3dBApart)
{
    LevelLedBank bank;
    bank.prepare (48000.0);
    for (int i = 0; i < LevelLedBank::kNumBands; ++i)
    {
        // Band i spans -3i dB down to -3(i+1) dB. Band 1, for example, runs from 10^(-0.15) ≈
        // 0.708 to 10^(-0.3) ≈ 0.501.
        EXPECT_NEAR (bank.getBand (i).upperEdge, std::pow (10.0, -3.0 * i / 20.0), 1e-15) << i;
        EXPECT_NEAR (bank.getBand (i).lowerEdge, std::pow (10.0, -3.0 * (i + 1) / 20.0), 1e-15) << i;
    }
}

TEST (LevelLedBank, PositionInsideEachBand)
{
    // A rate that is not positive gives instant levels, so each output is the position itself.
    struct Case
    {
        double input;
        double leds[6];
    };
    // e1 and e2 are the -3 dB and -6 dB edges from the formula above.
    const double e1 = 0.7079457843841379, e2 = 0.5011872336272722;
    const Case cases[] = {
        { e1, { 0, 1, 1, 1, 1, 1 } }, // lower edge of band 0, upper of band 1
        { 1.0, { 1, 1, 1, 1, 1, 1 } },
        { 0.5 * (e1 + e2), { 0, 0.5, 1, 1, 1, 1 } },
        { 0.12589254117941673, { 0, 0, 0, 0, 0, 0 } }, // -18 dBFS: everything dark
        { 0.0, { 0, 0, 0, 0, 0, 0 } },
    };
    for (const auto& c : cases)
    {
        LevelLedBank bank;
        bank.prepare (0.0);
        bank.pushAbs (c.input);
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR (bank.getLevel (i), c.leds[i], 1e-12) << "input " << c.input << " led " << i;
    }
}

TEST (LevelLedBank, SingleFullScaleSampleHoldsThenFalls)
{
    const double fs = 48000.0;
    LevelLedBank bank;
    bank.prepare (fs);
    bank.pushAbs (1.0);
    EXPECT_EQ (bank.getBand (0).peak, 1.0);
    // The first sample moves the level by 1 - exp(-1/960) at 48 kHz, one step of a 20 ms one-pole.
    EXPECT_NEAR (bank.getLevel (0), 1.0 - std::exp (-1.0 / (0.02 * fs)), 1e-9);

    for (int i = 1; i < 960; ++i) // 20 ms in all: the 20 ms attack
        bank.pushAbs (0.0);
    // After 960 samples, 20 ms in all, the level reaches 1 - e^-1 ≈ 0.632.
    EXPECT_NEAR (bank.getLevel (0), 1.0 - std::exp (-1.0), 1e-6);

    // 1.5 s * 48000 = 72000 samples of hold, during which the peak stays at 1.0.
    for (int i = 960; i <= 72000; ++i) // through the 1.5 s hold
        bank.pushAbs (0.0);
    EXPECT_EQ (bank.getBand (0).peak, 1.0);
    bank.pushAbs (0.0); // the hold has run out: linear fall by 1/960 of the edge per sample
    EXPECT_NEAR (bank.getBand (0).peak, 1.0 - 1.0 / 960.0, 1e-12);
    for (int i = 0; i < 958; ++i)
        bank.pushAbs (0.0);
    EXPECT_GT (bank.getBand (0).peak, 0.0);
    // That is the 960th falling step, which brings the peak to zero up to rounding.
    bank.pushAbs (0.0);
    EXPECT_NEAR (bank.getBand (0).peak, 0.0, 1e-9);
    bank.pushAbs (0.0);
    // One step more and it is exactly 0, so the fall does not go below zero.
    EXPECT_EQ (bank.getBand (0).peak, 0.0);
}

TEST (LevelLedBank, UsesTheRateItIsGiven)
{
    LevelLedBank bank;
    bank.prepare (96000.0);
    // At 96 kHz the hold is 1.5 * 96000 samples, and the fall takes 1920 samples, still 20 ms.
    EXPECT_EQ (bank.getBand (3).holdLength, 144000.0);
    EXPECT_DOUBLE_EQ (bank.getBand (3).fallRate, 1.0 / 1920.0);
    // Band 3 releases with a 45 ms time constant.
    EXPECT_NEAR (bank.getBand (3).release, 1.0 - std::exp (-1.0 / (0.045 * 96000.0)), 1e-12);
}

TEST (LevelLedBank, PrepareKeepsLevelsResetClearsThem)
{
    LevelLedBank bank;
    bank.prepare (48000.0);
    for (int i = 0; i < 4800; ++i)
        bank.pushAbs (0.8);
    const double level = bank.getBand (0).level;
    ASSERT_GT (level, 0.1);
    // Re-preparing at a new rate keeps the smoothed level but clears the peak and the output.
    bank.prepare (44100.0);
    EXPECT_EQ (bank.getBand (0).level, level);
    EXPECT_EQ (bank.getBand (0).peak, 0.0);
    EXPECT_EQ (bank.getLevel (0), 0.0);
    bank.reset();
    EXPECT_EQ (bank.getBand (0).level, 0.0);
    // reset clears the level but keeps the hold length from the 44.1 kHz prepare.
    EXPECT_EQ (bank.getBand (0).holdLength, 1.5 * 44100.0);
}

TEST (LevelLedBank, PushIsRealtimeSafe)
{
    LevelLedBank bank;
    bank.prepare (48000.0);
    EXPECT_REALTIME_SAFE (for (int i = 0; i < 4096; ++i) bank.pushAbs (0.001 * (i % 1000)));
}
