// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/components/FastMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace zantor::components
{
// Column of the tube table: tubes 0 to 5; any other number selects the built-in set.
enum class TubeType : std::int32_t
{
    tube0 = 0,
    tube1 = 1,
    tube2 = 2,
    tube3 = 3,
    tube4 = 4,
    tube5 = 5,
    builtIn = 6
};

// Koren's five triode parameters.
struct TriodeParams
{
    double mu = 35.0;
    double Ex = 1.4;
    double Kg1 = 780.0;
    double Kp = 320.0;
    double Kvb = 50.0;
};

// Rows of the tube table, each with one value per tube 0 to 5.
enum TubeTableRow
{
    kRowOutputScale = 0, // the plate swing is divided by plate load times this
    kRowInputGain,       // grid volts per unit of input
    kRowGridBias,        // Vg0, volts
    kRowPlateLoad,       // Rp, ohms
    kRowSupply,          // B+, volts
    kRowKvb,
    kRowKp,
    kRowKg1,
    kRowEx,
    kRowMu,
    kTubeTableRows
};

inline constexpr std::array<std::array<double, 6>, kTubeTableRows> kTubeTable { {
    { 0.08, 0.005, 0.08, 0.05, 0.05, 0.005 },
    { 2.5, 1.5, 2.0, 3.0, 1.2, 0.7 },
    { -2.0, -1.5, -2.0, -8.5, -2.0, -2.0 },
    { 27000.0, 100000.0, 2500.0, 100000.0, 10000.0, 100000.0 },
    { 250.0, 250.0, 120.0, 250.0, 150.0, 250.0 },
    { 50.0, 300.0, 30.0, 60.0, 60.0, 300.0 },
    { 320.0, 600.0, 100.0, 50.0, 300.0, 600.0 },
    { 780.0, 1060.0, 220.0, 1100.0, 750.0, 425.0 },
    { 1.4, 1.4, 1.35, 1.36, 1.4, 1.4 },
    { 35.0, 70.0, 21.0, 19.0, 33.0, 100.0 },
} };

// The column used for a tube number outside 0 to 5, in the rows' order.
inline constexpr std::array<double, kTubeTableRows> kBuiltInTube { 40.0, 4.0,   -2.0,   100000.0, 250.0,
                                                                   60.0, 300.0, 1000.0, 1.4,      35.0 };

// One triode gain stage on Koren's plate-current model (N. Koren, 1996).
//
// Physics: the grid sits at Vg = Vg0 + input gain * drive * x - sag. The plate current
// Ip(Vp, Vg) = E1^Ex / Kg1 with E1 = Vp / Kp * ln(1 + e^(Kp (1/mu + Vg / sqrt(Kvb + Vp^2)))) is
// evaluated at the quiescent plate voltage Vpq (the operating point solved once on the load line
// Vp = B+ - Ip Rp), and the plate follows Vp = B+ - Ip Rp. The output is the plate swing around
// Vpq divided by Rp times the output scale (the stage inverts), high-passed at 20 Hz and soft
// limited by tanh. Grid current on positive grid voltages charges `sag`, a bias shift that
// decays over 100 ms (grid-conduction blocking).
//
// State: hpX1 / hpY1 are the previous input and output of the 20 Hz high-pass; sag is the
// grid-conduction bias shift in volts.
class Triode_Koren
{
public:
    Triode_Koren() noexcept;

    // Loads a tube's column (dropping tolerances) and solves its quiescent point; ignored when
    // that tube is already applied.
    void setTube (TubeType tube) noexcept;
    void prepare (double sampleRate, int maxBlock) noexcept;
    void solveQuiescent() noexcept;
    void reset() noexcept;

    // Scatters mu, Kg1, Kp, the grid bias and Ex around the tube's table values, from the
    // instance seed mixed with a role tag and a channel number; a transconductance more than
    // 0.2 dB away from nominal is brought back to 0.2 dB through the output scale.
    void seedFromInstance (std::uint64_t seed, std::uint32_t roleTag, std::uint32_t channel, double amount) noexcept;

    void setDrive (double d) noexcept { drive = std::clamp (d, 0.0, 2.0); }
    void setGmScale (double s) noexcept { gmScale = std::clamp (s, 0.9, 1.1); }
    void setNoiseEnabled (bool on) noexcept { noiseEnabled = on; }

    // Plate current in amperes at plate voltage Vp and grid voltage Vg.
    static inline double plateCurrent (double Vp, double Vg, const TriodeParams& p) noexcept;

    // The plate voltage where the load line from B+ through Rp meets the plate current at grid
    // bias Vg0, by bisection on [1, B+]; B+ / 2 when the load line has no root there.
    static double solveQuiescentPlateVoltage (const TriodeParams& p, double Bplus, double Rp, double Vg0) noexcept;

    // What the plate current at one plate voltage takes from it and from the parameters, worked
    // out once: processSample evaluates the plate current at Vpq for every sample, so a caller that
    // runs many samples with the same parameters and transconductance scale keeps these terms.
    struct PlateTerms
    {
        bool conducts;                          // Kvb + Vp^2 > 0
        double r, invMu, VpOverKp, Kp, Ex, Kg1; // r = sqrt (Kvb + Vp^2)
    };
    static PlateTerms plateTerms (double Vp, const TriodeParams& p) noexcept
    {
        const double r2 = p.Kvb + Vp * Vp;
        return { r2 > 0.0, r2 > 0.0 ? std::sqrt (r2) : 0.0, 1.0 / p.mu, Vp / p.Kp, p.Kp, p.Ex, p.Kg1 };
    }
    // The plate current at grid voltage Vg, at the plate voltage of the terms.
    static inline double plateCurrentAt (double Vg, const PlateTerms& k) noexcept;

    // The terms processSample uses: at Vpq, with Kg1 divided by the transconductance scale.
    PlateTerms sampleTerms() const noexcept
    {
        auto k = plateTerms (Vpq, params);
        k.Kg1 = params.Kg1 / gmScale;
        return k;
    }

    inline double processSample (double x) noexcept { return processSample (x, sampleTerms()); }
    // processSample with the terms of sampleTerms() for the present parameters: the same value.
    inline double processSample (double x, const PlateTerms& k) noexcept;

    TubeType getTube() const noexcept { return tube; }
    const TriodeParams& getParams() const noexcept { return params; }
    double getGridBias() const noexcept { return Vg0; }
    double getOutputScale() const noexcept { return outputScale; }
    double getQuiescentPlateVoltage() const noexcept { return Vpq; }
    double getQuiescentPlateCurrent() const noexcept { return Ipq; }
    double getSag() const noexcept { return sag; }
    double getDrive() const noexcept { return drive; }
    double getGmScale() const noexcept { return gmScale; }
    double getToleranceAmount() const noexcept { return toleranceAmount; }
    bool isNoiseEnabled() const noexcept { return noiseEnabled; }

private:
    void loadColumn (TubeType t) noexcept;

    TubeType tube = TubeType::tube0;
    TriodeParams params;
    double Bplus = 250.0, Rp = 27000.0, Vg0 = -2.0, inputGain = 2.5, outputScale = 0.08;
    double spreadMu = 0.1, spreadKg1 = 0.15, spreadKp = 0.08, spreadGridBiasMillivolts = 100.0, spreadEx = 0.02;
    bool tubeApplied = false;
    double toleranceAmount = 1.0;
    double sampleRate = 48000.0;
    int maxBlock = 0;
    double drive = 1.0;
    double gmScale = 1.0;
    double Vpq = 125.0, Ipq = 0.0;
    double hpX1 = 0.0, hpY1 = 0.0, hpPole = 0.0;
    double sag = 0.0, sagDecay = 0.0, sagAttack = 0.0;
    bool noiseEnabled = true;
};

namespace triode_detail
{
// ln(1 + m): the atanh series 2t (1 + t^2/3 + t^4/5 + t^6/7 + t^8/9), t = m / (2 + m), for
// |m| < 0.5; the fast logarithm otherwise.
inline double log1pSeries (double m) noexcept
{
    if (std::abs (m) >= 0.5)
        return fastLog (1.0 + m);
    const double t = m / (2.0 + m);
    const double t2 = t * t;
    return 2.0 * t * (1.0 + t2 * (1.0 / 3.0 + t2 * (1.0 / 5.0 + t2 * (1.0 / 7.0 + t2 * (1.0 / 9.0)))));
}

// ln(1 + e^s) without overflow.
inline double softplus (double s) noexcept
{
    if (s > 0.0)
        return s + log1pSeries (s >= 700.0 ? 0.0 : fastExp (-s));
    return log1pSeries (fastExp (s));
}
} // namespace triode_detail

inline double Triode_Koren::plateCurrentAt (double Vg, const PlateTerms& k) noexcept
{
    if (! k.conducts)
        return 0.0; // r = 0: no plate voltage to draw current with
    const double s = k.Kp * (k.invMu + Vg / k.r);
    const double E1 = k.VpOverKp * triode_detail::softplus (s);
    if (! (E1 > 0.0))
        return 0.0;
    return fastExp (k.Ex * fastLog (E1)) / k.Kg1;
}

inline double Triode_Koren::plateCurrent (double Vp, double Vg, const TriodeParams& p) noexcept
{
    return plateCurrentAt (Vg, plateTerms (Vp, p));
}

inline double Triode_Koren::processSample (double x, const PlateTerms& k) noexcept
{
    sag *= sagDecay;
    const double Vg = Vg0 + inputGain * drive * x - sag;
    if (! std::isfinite (Vg))
    {
        // A non-finite input would otherwise leave an infinite sag (or a NaN filter state).
        reset();
        return 0.0;
    }
    if (Vg > 0.0)
        sag += sagAttack * Vg;

    const double Ip = plateCurrentAt (Vg, k);
    const double Vp = std::clamp (Bplus - Ip * Rp, 1.0, Bplus);
    const double out = (Vp - Vpq) / (Rp * outputScale);

    const double y = out - hpX1 + hpPole * hpY1;
    hpX1 = out;
    hpY1 = y;
    return fastTanh (y);
}
} // namespace zantor::components
