// SPDX-License-Identifier: GPL-3.0-or-later
// The transformer stage with its two cores side by side (Transformer_JAPair, which the block forms
// in TransformerBlock.h run while the stage is settled) against its plain form, processSample
// sample by sample, held within the tolerance guard of speed work: both roles, every personality
// and model, at every oversampled rate of a 48 kHz host, in both buffer precisions, with a hot
// signal, a drive change, a model switch and the stage switched off and on between blocks.
#include "dsp/modules/TransformerBlock.h"
#include "support/AudioThreadGuard.h"
#include "support/ToleranceGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using zantor::components::TransformerModel;
using zantor::modules::Transformer;
using zantor::modules::TransformerRole;
using zantor::truerail::Personality;

namespace
{
constexpr int kPairHostBlock = 128;
constexpr int kPairBlocks = 24;
using zantor::test::kGuardDb;
using zantor::test::kGuardSample;
using Difference = zantor::test::measure::DifferenceMeter;

// Programme of sample n: a bass line, a tone and a burst that drives the cores hard in blocks
// 6 to 9.
double input (int channel, int n, int factor, int block)
{
    const double t = (double) n / factor;
    const double level = block >= 6 && block < 10 ? 2.5 : 0.4;
    return level
           * (0.6 * std::sin (0.0071 * t + channel) + 0.3 * std::sin (0.13 * t * (1 + channel))
              + 0.1 * std::sin (1.1 * t));
}

// Settings that move between blocks, on both stages alike.
void settingsAt (Transformer& t, int block)
{
    if (block == 3)
        t.setDrivePercent (170.0);
    if (block == 11)
        t.setModel (TransformerModel::K1166);
    if (block == 16)
        t.setEnabled (false);
    if (block == 19)
        t.setEnabled (true);
}

template <typename T>
Difference compareForms (TransformerRole role, Personality p, TransformerModel model, int index, bool stereo)
{
    const int factor = 1 << index;
    const int m = kPairHostBlock * factor;
    const double fs = 48000.0 * factor;
    Transformer plain, fast;
    for (auto* t : { &plain, &fast })
    {
        t->setRole (role);
        t->prepare (fs, index == 1 ? 4 : 2);
        t->setPersonality (p);
        t->setModel (model);
        t->seedFromInstance (0x5eed0f0123456789ull, 1.0);
        t->reset();
    }
    std::vector<T> left ((size_t) m), right ((size_t) m);
    std::vector<double> drawA ((size_t) m), drawB ((size_t) m);
    Difference d;
    for (int block = 0; block < kPairBlocks; ++block)
    {
        settingsAt (plain, block);
        settingsAt (fast, block);
        for (int i = 0; i < m; ++i)
        {
            left[(size_t) i] = (T) input (0, block * m + i, factor, block);
            // Mono: the right channel a copy of the left, as the circuit chain gives it.
            right[(size_t) i] = stereo ? (T) input (1, block * m + i, factor, block) : left[(size_t) i];
        }
        double flux = 0.0;
        if (role == TransformerRole::Input)
        {
            fast.deferCurrentDraw = plain.deferCurrentDraw = true;
            fast.processBlockDeferred (left.data(), right.data(), m, drawA.data(), drawB.data());
        }
        else
        {
            flux = fast.processBlockUnsupplied (left.data(), right.data(), m);
        }
        double plainFlux = 0.0;
        for (int i = 0; i < m; ++i)
        {
            double L = (double) (T) input (0, block * m + i, factor, block);
            double R = stereo ? (double) (T) input (1, block * m + i, factor, block) : L;
            plain.processSample (L, R);
            plainFlux += std::abs (plain.coreLeft.getFlux()) + std::abs (plain.coreRight.getFlux());
            d.add ((double) (T) L, (double) left[(size_t) i]);
            if (stereo)
                d.add ((double) (T) R, (double) right[(size_t) i]);
            if (role == TransformerRole::Input)
            {
                d.add (plain.deferredDrawA, drawA[(size_t) i]);
                d.add (plain.deferredDrawB, drawB[(size_t) i]);
            }
        }
        if (role == TransformerRole::Output)
            d.add (plainFlux, flux);
    }
    EXPECT_EQ (fast.getMix(), plain.getMix());
    EXPECT_EQ (fast.getModel(), plain.getModel());
    return d;
}
} // namespace

TEST (TransformerPairForms, BothCoresSideBySideStayWithinTheGuardOfThePlainForm)
{
    for (const auto role : { TransformerRole::Input, TransformerRole::Output })
        for (const auto p : { Personality::SLL, Personality::Nevy, Personality::Amok, Personality::APY })
            for (const auto model : { TransformerModel::M1166, TransformerModel::C9049, TransformerModel::A2503 })
                for (int index = 1; index <= 4; ++index)
                    for (const bool stereo : { true, false })
                    {
                        SCOPED_TRACE (testing::Message()
                                      << (role == TransformerRole::Input ? "input" : "output") << " role, personality "
                                      << (int) p << ", model " << (int) model << ", " << (1 << index) << "x, "
                                      << (stereo ? "stereo" : "mono"));
                        for (const auto& meter : { compareForms<double> (role, p, model, index, stereo),
                                                   compareForms<float> (role, p, model, index, stereo) })
                        {
                            const auto d = meter.result();
                            EXPECT_LT (d.relativeDb(), kGuardDb);
                            EXPECT_LE (d.largest, kGuardSample);
                        }
                    }
}

// A non-finite input restarts the core that took it, as the plain form does, and the stage goes on.
TEST (TransformerPairForms, NonFiniteInputRestartsTheCoreLikeThePlainForm)
{
    Transformer plain, fast;
    for (auto* t : { &plain, &fast })
    {
        t->setRole (TransformerRole::Output);
        t->prepare (96000.0, 4);
        t->reset();
    }
    std::vector<double> left (512), right (512);
    for (int i = 0; i < 512; ++i)
    {
        left[(size_t) i] = 0.5 * std::sin (0.01 * i);
        right[(size_t) i] = 0.4 * std::sin (0.013 * i);
    }
    left[100] = std::numeric_limits<double>::infinity();
    auto fastLeft = left, fastRight = right;
    fast.processBlockUnsupplied (fastLeft.data(), fastRight.data(), 512);
    for (int i = 0; i < 512; ++i)
    {
        double L = left[(size_t) i], R = right[(size_t) i];
        plain.processSample (L, R);
        ASSERT_EQ (std::isfinite (L), std::isfinite (fastLeft[(size_t) i])) << "sample " << i;
        if (std::isfinite (L))
        {
            ASSERT_NEAR (fastLeft[(size_t) i], L, kGuardSample) << "sample " << i;
        }
        ASSERT_NEAR (fastRight[(size_t) i], R, kGuardSample) << "sample " << i;
    }
    EXPECT_EQ (fast.coreLeft.getMagnetisation(), plain.coreLeft.getMagnetisation());
}

TEST (TransformerPairForms, BlockFormsAllocateNothing)
{
    Transformer t;
    t.setRole (TransformerRole::Output);
    t.prepare (192000.0, 2);
    t.reset();
    std::vector<float> left (1024, 0.25f), right (1024, -0.25f);
    EXPECT_REALTIME_SAFE (t.processBlockUnsupplied (left.data(), right.data(), 1024));
}
