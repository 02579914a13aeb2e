// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/components/Triode_Koren.h"

#include "dsp/components/ComponentSeeding.h"

namespace zantor::components
{
namespace
{
constexpr std::uint64_t kZeroStateReplacement = 0x5a5a5a5a5a5a5a5aull;

// The enum's integer value picks the column: 0 to 5 read kTubeTable, while builtIn (6) or any
// other value falls back to kBuiltInTube; row must be a TubeTableRow below kTubeTableRows.
double tableValue (TubeType t, int row) noexcept
{
    const auto column = static_cast<std::int32_t> (t);
    if (column >= 0 && column <= 5)
        return kTubeTable[(size_t) row][(size_t) column];
    return kBuiltInTube[(size_t) row];
}

// Transconductance at the operating point, by a +-50 mV step of the grid.
double measureGm (const TriodeParams& p, double Vpq, double Vg0) noexcept
{
    // Central difference: the current at Vg0 + 50 mV minus that at Vg0 - 50 mV, over the 0.1 V
    // span. The floor keeps the ratio in seedFromInstance finite and positive when the tube is cut
    // off.
    const double gm =
        (Triode_Koren::plateCurrent (Vpq, Vg0 + 0.05, p) - Triode_Koren::plateCurrent (Vpq, Vg0 - 0.05, p)) / 0.1;
    return std::max (1.0e-12, gm);
}
} // namespace

// loadColumn must run before solveQuiescent, which reads params, Bplus, Rp and Vg0. Marking the
// tube applied makes a later setTube (tube0) a no-op, and prepare gives working coefficients
// before any host call.
Triode_Koren::Triode_Koren() noexcept
{
    loadColumn (TubeType::tube0);
    solveQuiescent();
    tubeApplied = true;
    prepare (48000.0, 0);
}

void Triode_Koren::loadColumn (TubeType t) noexcept
{
    tube = t;
    outputScale = tableValue (t, kRowOutputScale);
    inputGain = tableValue (t, kRowInputGain);
    Vg0 = tableValue (t, kRowGridBias);
    Rp = tableValue (t, kRowPlateLoad);
    Bplus = tableValue (t, kRowSupply);
    params.Kvb = tableValue (t, kRowKvb);
    params.Kp = tableValue (t, kRowKp);
    params.Kg1 = tableValue (t, kRowKg1);
    params.Ex = tableValue (t, kRowEx);
    params.mu = tableValue (t, kRowMu);
}

void Triode_Koren::setTube (TubeType t) noexcept
{
    // Choosing the current tube again keeps any scattered tolerances. A different tube reloads the
    // table values, and sag and the high-pass state are cleared because the operating point moved.
    if (tubeApplied && t == tube)
        return;
    loadColumn (t);
    solveQuiescent();
    sag = 0.0;
    hpX1 = hpY1 = 0.0;
    tubeApplied = true;
}

void Triode_Koren::prepare (double newSampleRate, int newMaxBlock) noexcept
{
    // The 1 kHz floor keeps the coefficients finite for zero or negative rates. Sag decays with a
    // 100 ms constant and charges with a 1 ms one.
    sampleRate = std::max (1000.0, newSampleRate);
    maxBlock = newMaxBlock;
    hpPole = fastExp (-125.66370614359172 / sampleRate);
    sagDecay = fastExp (-1.0 / (0.1 * sampleRate));
    sagAttack = onePoleCoefficient (1.0 / (0.001 * sampleRate));
}

void Triode_Koren::reset() noexcept
{
    sag = 0.0;
    hpX1 = hpY1 = 0.0;
}

double Triode_Koren::solveQuiescentPlateVoltage (const TriodeParams& p, double Bplus, double Rp, double Vg0) noexcept
{
    // f is zero where the plate voltage equals the load line's B+ - Ip Rp.
    const auto f = [&] (double V) { return V - (Bplus - plateCurrent (V, Vg0, p) * Rp); };

    double lo = 1.0, hi = Bplus;
    double fLo = f (lo);
    // The same sign at 1 V and at B+ means no bracketed root.
    if (fLo * f (hi) > 0.0)
        return 0.5 * Bplus;

    for (int i = 0; i < 80; ++i)
    {
        const double mid = 0.5 * (lo + hi);
        const double fMid = f (mid);
        // Stops at a residual under 1 uV or a bracket under 10 uV, whichever comes first.
        if (std::abs (fMid) < 1.0e-6 || hi - lo < 1.0e-5)
            return mid;
        if (fLo * fMid < 0.0)
        {
            hi = mid;
        }
        else
        {
            lo = mid;
            fLo = fMid;
        }
    }
    return 0.5 * (lo + hi);
}

void Triode_Koren::solveQuiescent() noexcept
{
    Vpq = solveQuiescentPlateVoltage (params, Bplus, Rp, Vg0);
    Ipq = plateCurrent (Vpq, Vg0, params);
}

void Triode_Koren::seedFromInstance (std::uint64_t seed, std::uint32_t roleTag, std::uint32_t channel,
                                     double amount) noexcept
{
    // A uniform draw u gives the factor 1 + (2u - 1) amount spread: with amount 1 and spreadMu
    // 0.1, u from 0 to 1 scales mu from 0.9 to 1.1.
    const auto s = componentToleranceState (seed, roleTag, channel, kZeroStateReplacement);
    toleranceAmount = amount;
    const auto f = [&] (int j, double spread)
    { return 1.0 + (2.0 * componentToleranceUniform (s, j) - 1.0) * amount * spread; };

    // Starting from the table column means repeated seeding never compounds, and outputScale
    // returns to its table value.
    loadColumn (tube);
    params.mu = std::max (1.0, params.mu * f (1, spreadMu));
    params.Kg1 = std::max (1.0, params.Kg1 * f (2, spreadKg1));
    params.Kp = std::max (1.0, params.Kp * f (3, spreadKp));
    Vg0 += (2.0 * componentToleranceUniform (s, 4) - 1.0) * amount * spreadGridBiasMillivolts / 1000.0;
    params.Ex = std::clamp (params.Ex * f (5, spreadEx), 0.5, 3.0);

    // The scattered operating point and its gm are saved. The nominal column is reloaded only to
    // measure its gm, and then the scattered values are put back; loadColumn overwrites params and
    // Vg0, hence the copies.
    solveQuiescent();
    const double gmScattered = measureGm (params, Vpq, Vg0);
    const TriodeParams scattered = params;
    const double scatteredVg0 = Vg0, scatteredVpq = Vpq, scatteredIpq = Ipq;

    loadColumn (tube);
    solveQuiescent();
    const double gmNominal = measureGm (params, Vpq, Vg0);

    params = scattered;
    Vg0 = scatteredVg0;
    Vpq = scatteredVpq;
    Ipq = scatteredIpq;

    // A transconductance within +-0.2 dB of nominal keeps its difference; beyond that the
    // output scale takes the excess back.
    const double ratio = gmScattered / gmNominal;
    // Ratio 1.05 clamps to 1.02329, so the correction is about 1.026 and outputScale grows by
    // that, shrinking the output; ratio 1.01 gives a correction of 1.
    const double correction = ratio / std::clamp (ratio, 0.97724, 1.02329);
    if (std::isfinite (correction) && correction > 1.0e-6)
        outputScale *= correction;
}
} // namespace zantor::components
