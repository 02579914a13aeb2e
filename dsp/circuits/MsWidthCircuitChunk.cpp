// Four lanes pass between the lane helpers only inside inlined code; GCC's note that their
// calling convention differs between builds without and with AVX does not apply (see Lanes.h).
// It is left off for the whole file: the compiler finishes the templates it uses at the end.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "dsp/circuits/MsWidthCircuitChunk.h"

#include <algorithm>

namespace zantor::circuits
{
namespace
{
// The samples of lanes 0 to 3 of the group starting at k: k to k + 3, a short last group
// repeating its last sample (its lanes' results are then written more than once, alike).
struct Group
{
    int at[4];

    Group (int k, int count) noexcept
    {
        for (int l = 0; l < 4; ++l)
            at[l] = std::min (k + l, count - 1);
    }

    // The lanes of v from value (sample).
    template <typename Value>
    ZANTOR_LANE_INLINE void load (lanes::Quad& v, Value&& value) const noexcept
    {
        v = lanes::Quad { value (at[0]), value (at[1]), value (at[2]), value (at[3]) };
    }
};
} // namespace

void MsWidthCircuitChunk::railFactorsOver (const SampleControls* s, int count, double inverseNominal, double* __restrict factors,
                                           double* __restrict inverseFactors) noexcept
{
    for (int k = 0; k < count; k += 4)
    {
        const Group g (k, count);
        lanes::Quad rail, factor, inverse;
        g.load (rail, [s] (int j) { return s[j].rail; });
        MsWidthCircuit::railFactorOf (rail, inverseNominal, factor, inverse);
        for (int l = 0; l < 4; ++l)
        {
            factors[g.at[l]] = factor[l];
            inverseFactors[g.at[l]] = inverse[l];
        }
    }
}

// The curve's constants are taken into a local: the stores to curves, and the library power a
// group off its fast path calls, could otherwise make every group reload them.
void MsWidthCircuitChunk::curvesOver (const MsWidthCircuit& c, const SampleControls* s, int count, const double* factors,
                                      const double* inverseFactors, double* __restrict curves) noexcept
{
    const MsWidthCircuit::SatCurve curve = c.curve;
    for (int k = 0; k < count; k += 4)
    {
        const Group g (k, count);
        lanes::Quad side, factor, inverse, y;
        g.load (side, [s] (int j) { return s[j].side; });
        g.load (factor, [factors] (int j) { return factors[j]; });
        g.load (inverse, [inverseFactors] (int j) { return inverseFactors[j]; });
        curve.into (side, factor, inverse, y);
        for (int l = 0; l < 4; ++l)
            curves[g.at[l]] = s[g.at[l]].h > 1e-4 ? y[l] : 0.0;
    }
}
} // namespace zantor::circuits
