// SPDX-License-Identifier: GPL-3.0-or-later
// The output section's block form (OutputSectionChunk.h: the width stage and the supply in chunks,
// the filters and the crosstalk with left and right side by side) against its plain form,
// processSample sample by sample, held within the tolerance guard of speed work: for every
// personality, at every oversampled rate of a 48 kHz host, in both buffer precisions, stereo and
// mono, without console terms, with the ground term and with the bleed, while the settings move
// between blocks.
#include "dsp/modules/OutputSectionChunk.h"
#include "support/AudioThreadGuard.h"
#include "support/ToleranceGuard.h"
#include "support/Measuring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using zantor::modules::OutputSection;
using zantor::modules::Width;
using zantor::truerail::ConsoleBleed;
using zantor::truerail::ConsoleTerms;
using zantor::truerail::CrosstalkMatrix;
using zantor::truerail::Personality;
using zantor::truerail::RailState;

namespace
{
constexpr int kHostBlock = 96;
constexpr int kBlocks = 12;

using zantor::test::kGuardDb;
using zantor::test::kGuardSample;

// One output section with the models it runs, seeded and wired as the processor wires its own.
struct Section
{
    Width width;
    RailState rail;
    CrosstalkMatrix crosstalk;
    ConsoleBleed bleed;
    OutputSection section;

    Section (Personality p, double rate)
    {
        rail.setPersonality (p);
        rail.setInstanceSeed (0x5eed0f0123456789ull);
        rail.prepare (rate);
        rail.reset();
        crosstalk.setPersonality (p);
        crosstalk.prepare (rate);
        width.circuit.satBias = 0.152;
        width.circuit.satScale = 1.01;
        width.circuit.refreshSatCache();
        width.circuit.noise.seed (0x57494454484E5345ull);
        width.circuit.pinkWeight = 0.9;
        width.prepare (rate);
        width.circuit.railState = &rail;
        bleed.seed (0x5eed0f0123456789ull);
        section.width = &width;
        section.railState = &rail;
        section.crosstalk = &crosstalk;
        section.bleed = &bleed;
        section.prepare (rate);
        section.reset();
    }
};

// The console terms of a row: none, a ground ramp, or a ground ramp with the bleed.
ConsoleTerms termsFor (int console, int block, int m)
{
    ConsoleTerms t;
    if (console >= 1)
    {
        t.groundActive = true;
        t.groundFrom = 1.0e-3 * block;
        t.groundStep = 1.0e-3 / m;
    }
    if (console >= 2)
    {
        t.bleedActive = true;
        t.bleedFrom = { { 2.0e-6 * block, 1.0e-6 } };
        t.bleedStep = { { 2.0e-6 / m, 0.0 } };
    }
    return t;
}

// Settings that move between blocks, on both sections alike.
void settingsAt (Width& w, int block)
{
    if (block == 0)
        w.setWidthPct (6.0);
    if (block == 4)
        w.setWidthPct (100.0);
    if (block == 6)
        w.setNoiseEnabled (false);
    if (block == 8)
    {
        w.setNoiseEnabled (true);
        w.setEnabled (false);
    }
    if (block == 10)
        w.setEnabled (true);
}

double input (int channel, int i, int factor)
{
    const double t = (double) i / factor;
    return 0.5 * std::sin (0.031 * t + channel) + 0.2 * std::sin (0.29 * t * (1 + channel)) + 0.05 * std::sin (1.7 * t);
}

using zantor::test::measure::DifferenceMeter;

template <typename T>
DifferenceMeter compareForms (Personality p, int index, bool stereo, int console)
{
    const int factor = 1 << index;
    const int m = kHostBlock * factor;
    Section plain (p, 48000.0 * factor), fast (p, 48000.0 * factor);
    std::vector<double> txA ((size_t) m), txB ((size_t) m), driveA ((size_t) m), driveB ((size_t) m);
    std::vector<T> left ((size_t) m), right ((size_t) m);
    DifferenceMeter d;
    for (int block = 0; block < kBlocks; ++block)
    {
        settingsAt (plain.width, block);
        settingsAt (fast.width, block);
        const auto terms = termsFor (console, block, m);
        plain.section.setConsoleTerms (terms);
        fast.section.setConsoleTerms (terms);
        for (int i = 0; i < m; ++i)
        {
            const int n = block * m + i;
            txA[(size_t) i] = 0.011 + 0.02 * std::abs (input (0, n, factor));
            txB[(size_t) i] = 0.004 * input (1, n, factor);
            driveA[(size_t) i] = 0.3 + 0.1 * std::abs (input (1, n, factor));
            driveB[(size_t) i] = 0.02 * input (0, n, factor);
            left[(size_t) i] = (T) input (0, n, factor);
            // Mono: the right channel a copy of the left, as the circuit chain gives it.
            right[(size_t) i] = stereo ? (T) input (1, n, factor) : left[(size_t) i];
        }
        const OutputSection::StageDraws draws { txA.data(), txB.data(), driveA.data(), driveB.data() };
        std::vector<T> plainLeft = left, plainRight = right;

        double plainPeak = 0.0;
        for (int i = 0; i < m; ++i)
        {
            double L = (double) plainLeft[(size_t) i];
            double R = stereo ? (double) plainRight[(size_t) i] : L;
            plainPeak = std::max (plainPeak, std::max (std::abs (L), std::abs (R)));
            plain.section.processSample (L, R, draws.a (i), draws.b (i), i);
            plainLeft[(size_t) i] = (T) L;
            plainRight[(size_t) i] = (T) R;
        }
        const double fastPeak = fast.section.processBlock (left.data(), right.data(), m, draws);

        EXPECT_EQ (fastPeak, plainPeak) << "block " << block;
        for (int i = 0; i < m; ++i)
        {
            d.add ((double) plainLeft[(size_t) i], (double) left[(size_t) i]);
            if (stereo)
                d.add ((double) plainRight[(size_t) i], (double) right[(size_t) i]);
        }
    }
    EXPECT_NEAR (fast.rail.load, plain.rail.load, 1e-12);
    EXPECT_NEAR (fast.width.getMix(), plain.width.getMix(), 1e-12);
    return d;
}
} // namespace

TEST (OutputSectionForms, BlockFormStaysWithinTheGuardOfTheSampleForm)
{
    const char* const consoleNames[] = { "no console terms", "ground term", "ground term and bleed" };
    for (const auto p : { Personality::SLL, Personality::Nevy, Personality::Amok, Personality::APY })
        for (int index = 1; index <= 4; ++index)
            for (const bool stereo : { true, false })
                for (int console = 0; console < 3; ++console)
                    for (const bool single : { false, true })
                    {
                        SCOPED_TRACE (testing::Message()
                                      << "personality " << (int) p << ", " << (1 << index) << "x, "
                                      << (stereo ? "stereo" : "mono") << ", " << consoleNames[console] << ", "
                                      << (single ? "32-bit" : "64-bit"));
                        const auto meter = single ? compareForms<float> (p, index, stereo, console)
                                                  : compareForms<double> (p, index, stereo, console);
                        ASSERT_GT (meter.samples(), 0u);
                        const auto d = meter.result();
                        EXPECT_LE (d.relativeDb(), kGuardDb);
                        EXPECT_LE (d.largest, kGuardSample);
                    }
}

TEST (OutputSectionForms, BlockFormAllocatesAndLocksNothing)
{
    Section s (Personality::Nevy, 768000.0);
    const int m = kHostBlock * 16;
    std::vector<double> draws ((size_t) m, 0.02), left ((size_t) m, 0.1), right ((size_t) m, -0.1);
    const OutputSection::StageDraws d { draws.data(), draws.data(), draws.data(), draws.data() };
    for (int console = 0; console < 3; ++console)
    {
        s.section.setConsoleTerms (termsFor (console, 1, m));
        EXPECT_REALTIME_SAFE (s.section.processBlock (left.data(), right.data(), m, d));
    }
}
