// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/truerail/RailState.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zantor::truerail
{
// RailState::tickChunk: the supply's tick over a chunk of samples with its states in locals,
// recording what each sample reads of the supply. Sample for sample it is tick() with the draws
// added before it.
inline void RailState::tickChunk (int n, const double* firstA, const double* firstB, const double* secondA,
                                  const double* secondB, const ChunkTrace& trace) noexcept
{
    auto st = loadDynamic();
    const double ripple = rippleScale();
    const double inversePositive = inversePositiveNominal(), inverseNegative = inverseNegativeNominal();
    const auto run = [&] (auto railsMatchTag) noexcept
    {
        constexpr bool railsMatch = decltype (railsMatchTag)::value;
        for (int k = 0; k < n; ++k)
        {
            trace.signedDrawTerm[k] = st.signedDrawTerm;
            trace.positiveRail[k] = st.positiveRail;
            const auto add = [&st] (double a, double b)
            {
                st.drawAccumulator += a;
                st.railDraw0 += a * 0.5;
                if constexpr (! railsMatch)
                    st.railDraw1 += a * 0.5;
                st.signedDrawAccumulator += b;
            };
            add (firstA[k], firstB[k]);
            add (secondA[k], secondB[k]);
            trace.load[k] = st.load;
            step<railsMatch> (st, ripple);
            trace.psrrModulation[k] =
                psrrModulation (st.positiveRail, st.negativeRail, inversePositive, inverseNegative);
            if (trace.mainsProduct != nullptr)
                trace.mainsProduct[k] = 2.0 * st.phasorSin * st.phasorCos;
        }
    };

    // Both rails get half of every draw, so their draws and followers stay bit for bit equal once
    // they are: then one follower is stepped for both, and the channel rails, which nothing reads
    // inside the chunk, are set once from the last tick.
    const auto sameBits = [] (double a, double b) noexcept
    {
        std::uint64_t x, y;
        std::memcpy (&x, &a, sizeof x);
        std::memcpy (&y, &b, sizeof y);
        return x == y;
    };
    if (n > 0 && sameBits (st.railDraw0, st.railDraw1) && sameBits (st.railSmoothed0, st.railSmoothed1))
    {
        run (std::true_type {});
        st.railDraw1 = st.railDraw0;
        st.railSmoothed1 = st.railSmoothed0;
        const double o = (st.railSmoothed0 - st.railSmoothed1) * sagGain * 0.1;
        st.channelRail0 = st.positiveRail - o;
        st.channelRail1 = st.positiveRail + o;
    }
    else
    {
        run (std::false_type {});
    }
    storeDynamic (st);
}

} // namespace zantor::truerail
