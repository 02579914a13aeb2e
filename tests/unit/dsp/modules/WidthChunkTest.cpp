// SPDX-License-Identifier: GPL-3.0-or-later
// The processor runs the width stage in chunks (WidthChunk: the controls of a chunk, the supply's
// ticks over it, the curve over it, then the rest). That split must give exactly what the stage
// gives sample by sample, with the supply moving under it, the width sweeping, the noise switched
// and the stage switched off and on.
#include "dsp/modules/WidthChunk.h"
#include "dsp/truerail/RailStateChunk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

using zantor::modules::Width;
using zantor::modules::WidthChunk;
using zantor::truerail::Personality;
using zantor::truerail::RailState;

namespace
{
struct Stage
{
    Width width;
    RailState rail;

    explicit Stage (Personality p)
    {
        rail.setPersonality (p);
        rail.setInstanceSeed (0x1234u);
        rail.prepare (192000.0);
        width.circuit.satBias = 0.16;
        width.circuit.satScale = 1.03;
        width.circuit.refreshSatCache();
        width.circuit.noise.seed (0x5eedu);
        width.circuit.pinkWeight = 0.9;
        width.prepare (192000.0);
        width.circuit.railState = &rail;
    }
};

// Settings change at fixed sample positions, on both stages alike. Like the processor's
// per-block parameter push, a change lands between chunks: the one due inside a chunk is made at
// its start. Two schedules: frequent changes in a short run, and long settled stretches (where
// the controls take their short path) between rarer ones.
struct Schedule
{
    const char* name;
    int total;
    std::function<void (Width&, int)> at;
};

const Schedule kSchedules[] = {
    { "frequent changes", 20000,
      [] (Width& w, int i)
      {
          if (i == 0)
              w.setWidthPct (6.0);
          if (i == 3000)
              w.setWidthPct (-80.0);
          if (i == 6000)
              w.setNoiseEnabled (false);
          if (i == 7000)
              w.setEnabled (false);
          if (i == 12000)
              w.setEnabled (true);
          if (i == 14000)
          {
              w.setNoiseEnabled (true);
              w.setWidthPct (100.0);
          }
          if (i == 17000)
              w.setWidthPct (0.0);
      } },
    { "settled stretches", 110000,
      [] (Width& w, int i)
      {
          if (i == 0)
              w.setWidthPct (6.0);
          if (i == 50000)
              w.setNoiseEnabled (false);
          if (i == 60000)
              w.setEnabled (false);
          if (i == 64000)
              w.setEnabled (true);
          if (i == 70000)
              w.setWidthPct (-80.0);
      } },
};

double input (int channel, int i)
{
    return 0.6 * std::sin (0.0031 * i + channel) + 0.2 * std::sin (0.071 * i * (1 + channel));
}
} // namespace

// Sample for sample the chunked stage and supply must equal the stage and the supply run one
// sample at a time, for chunks of every length up to the largest.
TEST (WidthChunks, ChunkedStageAndSupplyEqualTheStageSampleBySample)
{
    for (const auto& schedule : kSchedules)
        for (const auto personality : { Personality::SLL, Personality::Nevy, Personality::Amok, Personality::APY })
        {
            SCOPED_TRACE (schedule.name);
            Stage a (personality), b (personality);
            const int lengths[] = { WidthChunk::kChunk, 1, 17, WidthChunk::kChunk - 1, 5, WidthChunk::kChunk };
            bool sawSettled = false;
            int i = 0;
            for (int c = 0; i < schedule.total; ++c)
            {
                const int n = std::min (lengths[c % 6], schedule.total - i);
                for (int k = 0; k < n; ++k)
                {
                    schedule.at (a.width, i + k);
                    schedule.at (b.width, i + k);
                }
                sawSettled = sawSettled || zantor::circuits::MsWidthCircuitChunk::smoothersSettled (b.width.circuit);

                std::vector<double> inL (n), inR (n), al (n), ar (n), psrrA (n), loadA (n), termA (n);
                for (int k = 0; k < n; ++k)
                {
                    inL[(size_t) k] = input (0, i + k);
                    inR[(size_t) k] = input (1, i + k);
                    double L = inL[(size_t) k], R = inR[(size_t) k];
                    a.width.processSample (L, R);
                    termA[(size_t) k] = a.rail.signedDrawTerm;
                    a.rail.addCurrentDrawClassA (0.01, 0.002);
                    loadA[(size_t) k] = a.rail.load;
                    a.rail.tick();
                    psrrA[(size_t) k] = a.rail.getRailPsrrModulation();
                    al[(size_t) k] = L;
                    ar[(size_t) k] = R;
                }

                WidthChunk chunk (b.width);
                std::vector<double> drawA (n), drawB (n), otherA (n, 0.01), otherB (n, 0.002);
                std::vector<double> term (n), rail (n), load (n), psrr (n);
                chunk.controls (inL.data(), inR.data(), n, drawA.data(), drawB.data());
                b.rail.tickChunk (n, drawA.data(), drawB.data(), otherA.data(), otherB.data(),
                                  { term.data(), rail.data(), load.data(), psrr.data() });
                chunk.railsSeen (rail.data(), b.rail.nominalPositive, n);
                chunk.curves (n);
                std::vector<double> bl = inL, br = inR;
                chunk.finish (bl.data(), br.data(), n);
                for (int k = 0; k < n; ++k)
                {
                    ASSERT_EQ (bl[(size_t) k], al[(size_t) k]) << "sample " << i + k;
                    ASSERT_EQ (br[(size_t) k], ar[(size_t) k]) << "sample " << i + k;
                    ASSERT_EQ (term[(size_t) k], termA[(size_t) k]) << "sample " << i + k;
                    ASSERT_EQ (load[(size_t) k], loadA[(size_t) k]) << "sample " << i + k;
                    ASSERT_EQ (psrr[(size_t) k], psrrA[(size_t) k]) << "sample " << i + k;
                }
                i += n;
            }
            EXPECT_TRUE (sawSettled);
            EXPECT_EQ (a.width.circuit.noise.state, b.width.circuit.noise.state);
            EXPECT_EQ (a.width.getMix(), b.width.getMix());
            EXPECT_EQ (a.width.getWidthSmoothed(), b.width.getWidthSmoothed());
            EXPECT_EQ (a.width.getLastCorrelation(), b.width.getLastCorrelation());
            EXPECT_EQ (a.width.circuit.getRailFactor(), b.width.circuit.getRailFactor());
            EXPECT_EQ (a.width.circuit.getDcState(), b.width.circuit.getDcState());
            EXPECT_EQ (a.width.circuit.pinkState, b.width.circuit.pinkState);
            EXPECT_EQ (a.rail.positiveRail, b.rail.positiveRail);
            EXPECT_EQ (a.rail.channelRails, b.rail.channelRails);
            EXPECT_EQ (a.rail.mainsPhasor, b.rail.mainsPhasor);
        }
}

// The chunked curve runs two samples at a time without branches while the chunk sees one nominal
// rail, and sample by sample otherwise. Against curveFor sample by sample it must give the same
// bits in every case: rails that put q on and beyond +-18 and make it infinite or NaN, sides that
// cut the device off (operating variable 0) or are not finite, h on both sides of 1e-4, chunks of
// odd and even length, several nominal rails in one chunk, and no supply at all.
TEST (WidthChunks, ChunkedCurveEqualsCurveForInEveryCase)
{
    using zantor::circuits::MsWidthCircuitChunk;
    using Controls = MsWidthCircuitChunk::SampleControls;
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // Rails around a nominal of 24: q = (rail / 24 - 1) * 25, so +-18 lies at 24 +- 17.28.
    const double rails[] = { 24.0,  23.1, 25.7, 41.28,    std::nextafter (41.28, 50.0), 41.3, 6.72, 6.7, 0.0, -5.0,
                             300.0, inf,  nan,  24.000001 };
    const double sides[] = { 0.0, 0.3, -0.3, 2.5, -2.5, -40.0, 40.0, 1e6, -1e6, inf, -inf, nan, 1e-300, -0.07 };
    const double hs[] = { 0.06, 1e-4, std::nextafter (1e-4, 1.0), 0.0, 1.0 };
    struct Row
    {
        const char* what;
        int n;
        bool mixedNominals;
        bool supplied;
    };
    const Row rows[] = {
        { "one nominal, full chunk", WidthChunk::kChunk, false, true },
        { "one nominal, odd chunk", 37, false, true },
        { "one nominal, one sample", 1, false, true },
        { "nominals change within the chunk", WidthChunk::kChunk, true, true },
        { "no supply", 23, false, false },
    };
    for (const auto& row : rows)
    {
        for (int offset = 0; offset < 14; ++offset)
        {
            zantor::circuits::MsWidthCircuit a, b;
            for (auto* circuit : { &a, &b })
            {
                circuit->satBias = 0.16;
                circuit->satScale = 1.03;
                circuit->refreshSatCache();
                circuit->prepare (192000.0);
            }
            Controls controls[WidthChunk::kChunk];
            for (int k = 0; k < row.n; ++k)
            {
                const int i = k + offset;
                const double nominal = ! row.supplied      ? 0.0
                                       : row.mixedNominals ? (i % 3 == 0   ? 24.0
                                                              : i % 3 == 1 ? 30.0
                                                                           : -1.0)
                                                           : 24.0;
                controls[k] = { sides[i % 14], hs[(i / 2) % 5], 1.06, rails[(i * 5) % 14], nominal };
            }
            double want[WidthChunk::kChunk], got[WidthChunk::kChunk];
            for (int k = 0; k < row.n; ++k)
                want[k] = MsWidthCircuitChunk::curveFor (a, controls[k]);
            MsWidthCircuitChunk::curves (b, controls, got, row.n);
            const auto sameBits = [] (double x, double y)
            { return std::memcmp (&x, &y, sizeof x) == 0 || (x != x && y != y); };
            for (int k = 0; k < row.n; ++k)
                ASSERT_TRUE (sameBits (got[k], want[k])) << row.what << ", offset " << offset << ", sample " << k
                                                         << ": " << got[k] << " against " << want[k];
            EXPECT_TRUE (sameBits (b.getRailFactor(), a.getRailFactor())) << row.what << ", offset " << offset;
            // The next sample's curve must see the same stored rail factor (and its reciprocal).
            const Controls next { 0.4, 0.06, 1.06, 0.0, 0.0 };
            EXPECT_TRUE (sameBits (MsWidthCircuitChunk::curveFor (b, next), MsWidthCircuitChunk::curveFor (a, next)))
                << row.what << ", offset " << offset;
        }
    }
}
