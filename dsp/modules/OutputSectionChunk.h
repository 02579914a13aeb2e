// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/components/PairMath.h"
#include "dsp/modules/OutputSection.h"
#include "dsp/modules/WidthChunk.h"
#include "dsp/truerail/RailStateChunk.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace zantor::modules
{
// OutputSection::processBlock.
//
// The supply never depends on the width stage's output, only on its input, its smoothers and its
// mix, so the section runs in chunks: first, per sample, the width stage's controls and current
// draw and the other stages' draws; then the supply's ticks over the chunk, keeping what each
// sample reads of the supply (the imbalance term, the rail the width stage sees and the load
// before the tick, the rejection and the mains phasor's product after it); then the width curve
// and the rest of the width stage over the whole chunk; then the console's bleed of the chunk,
// its noise drawn in batches; then, per sample, the high-passes, the crosstalk, the rejection and
// the bleed, left and right side by side. Each sample sees exactly the values it sees in
// processSample.
class OutputSectionChunk
{
public:
    using StageDraws = OutputSection::StageDraws;

    template <bool ground, bool bleed, typename T>
    static double byChunk (OutputSection& s, T* left, T* right, int m, const StageDraws& draws) noexcept
    {
        constexpr int chunk = WidthChunk::kChunk;
        WidthChunk width (*s.width);
        truerail::RailState& rail = *s.railState;
        double inL[chunk], inR[chunk];
        double widthDrawA[chunk], widthDrawB[chunk], otherDrawA[chunk], otherDrawB[chunk];
        double imbalance[chunk], railSeen[chunk], load[chunk], rejection[chunk], mains[chunk];
        double bleedL[chunk], bleedR[chunk];
        const truerail::RailState::ChunkTrace trace { imbalance, railSeen, load, rejection, bleed ? mains : nullptr };
        double peak = 0.0;
        for (int start = 0; start < m; start += chunk)
        {
            const int n = std::min (chunk, m - start);
            // The input pairs and the chunk's peak (a NaN input never enters it, so taking the
            // peak chunk by chunk gives the block's), then the other stages' draws: two short
            // loops whose few values stay in registers, and the second one runs several samples
            // to a register.
            double chunkPeak = 0.0;
            for (int k = 0; k < n; ++k)
            {
                const double L = (double) left[start + k];
                const double R = (double) right[start + k];
                chunkPeak = std::max (chunkPeak, std::max (std::abs (L), std::abs (R)));
                inL[k] = L;
                inR[k] = R;
            }
            peak = std::max (peak, chunkPeak);
            for (int k = 0; k < n; ++k)
            {
                otherDrawA[k] = draws.a (start + k);
                otherDrawB[k] = draws.b (start + k);
            }

            width.controls (inL, inR, n, widthDrawA, widthDrawB);
            rail.tickChunk (n, widthDrawA, widthDrawB, otherDrawA, otherDrawB, trace);
            width.railsSeen (railSeen, rail.nominalPositive, n);
            if constexpr (ground)
                for (int k = 0; k < n; ++k)
                    imbalance[k] += s.console.groundAt (start + k);
            width.curves (n);
            width.finish (inL, inR, n);
            if constexpr (bleed)
                s.bleed->termsOf (s.console, start, n, mains, bleedL, bleedR);

            tail<bleed> (s, inL, inR, imbalance, load, rejection, bleedL, bleedR, left + start, right + start, n);
        }
        return peak;
    }

private:
    // The rest of processSample after the width stage, for n samples of a chunk: the filter and
    // crosstalk states in locals (the output pointers could otherwise alias them, and every
    // sample would store and reload them), left and right side by side.
    template <bool bleed, typename T>
    static void tail (OutputSection& s, const double* inL, const double* inR, const double* imbalance,
                      const double* load, const double* rejection, const double* bleedL, const double* bleedR, T* left,
                      T* right, int n) noexcept
    {
        using pair_math::Pair;
        double imbalanceDc = s.imbalanceDcState;
        Pair dc { s.outputDcState[0], s.outputDcState[1] };
        const double imbalanceCoef = s.imbalanceDcCoef, outputCoef = s.outputDcCoef;
        auto xt = *s.crosstalk;
        for (int k = 0; k < n; ++k)
        {
            const double g =
                OutputSection::highPassed (imbalance[k] * OutputSection::kInverseRailSpan, imbalanceDc, imbalanceCoef);
            Pair x = OutputSection::highPassed (Pair { inL[k], inR[k] } + g, dc, outputCoef);
            xt.updateCoupling (load[k]);
            xt.processPair (x);
            x *= rejection[k];
            if constexpr (bleed)
                x += Pair { bleedL[k], bleedR[k] };
            left[k] = (T) x[0];
            right[k] = (T) x[1];
        }
        s.imbalanceDcState = imbalanceDc;
        s.outputDcState = { { dc[0], dc[1] } };
        *s.crosstalk = xt;
    }
};

template <typename T>
double OutputSection::processBlock (T* left, T* right, int m, const StageDraws& draws) noexcept
{
    // The console terms are fixed for the block: a loop of its own for each combination.
    const auto run = [&] (auto ground, auto withBleed) noexcept
    {
        return OutputSectionChunk::byChunk<decltype (ground)::value, decltype (withBleed)::value> (*this, left, right,
                                                                                                   m, draws);
    };
    const auto withBleed = [&] (auto ground) noexcept
    { return console.bleedActive ? run (ground, std::true_type {}) : run (ground, std::false_type {}); };
    return console.groundActive ? withBleed (std::true_type {}) : withBleed (std::false_type {});
}
} // namespace zantor::modules
