// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/components/FastMath.h"
#include "dsp/components/TransistorSolve.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zantor::components
{
// Transistor parameter set: `alternative` selects the 18 V / 6.8 kOhm design, any other value
// the default 24 V / 4.7 kOhm design.
enum class BJTType : std::int32_t
{
    standard = 0,
    alternative = 1
};

// One class-A common-emitter transistor stage with emitter degeneration.
//
// Physics: the base drive vin moves the base potential Vb = Iq Re + Vbe + vin. The base-emitter
// voltage v solves v + Re Ic(v) = Vb, with the Ebers-Moll collector current
// Ic(v) = Is e^(-shift/Vt) (e^(v/Vt) - 1) scaled by a current-dependent hFE curve; the collector
// then sits at Vc = Vcc - Rc Ic, clamped between the lowest collector voltage and the supply.
// The output is the collector swing around the quiescent collector voltage Vq, normalised by
// Rc times the output scale, and high-passed at 20 Hz (the coupling capacitor).
//
// State: hpX1 / hpY1 are the previous input and output of the 20 Hz high-pass.
class BJT_ClassA
{
public:
    BJT_ClassA() noexcept;

    // Loads a parameter set (dropping any tolerances drawn before); ignored when that set is
    // already applied.
    void setType (BJTType type) noexcept;
    void prepare (double sampleRate) noexcept;
    void reset() noexcept;

    // Scatters hFE, Vbe and Is around the nominal values of the applied set, from the instance
    // seed mixed with a role tag and a channel number.
    void seedFromInstance (std::uint64_t seed, std::uint32_t roleTag, std::uint32_t channel, double amount) noexcept;

    void setDrive (double d) noexcept { drive = std::clamp (d, 0.0, 2.0); }
    // Thermal shift of the base-emitter voltage, in volts (+-40 mV).
    void setVbeShift (double volts) noexcept;
    void setNoiseEnabled (bool on) noexcept { noiseEnabled = on; }

    // Current gain at a collector current in milliamperes: rises from 200 at 0.01 mA to the
    // stage's hFE at 2 mA and falls to 300 at 100 mA, flat beyond both ends.
    inline double hFELookup (double collectorCurrentMilliamps) const noexcept;

    inline double processSample (double x) noexcept;
    // processSample of two stages at once (left and right), in place.
    static inline void processPair (BJT_ClassA& a, BJT_ClassA& b, double& xa, double& xb) noexcept;

    // The collector currents of N (1 to 4) independent solves run side by side: lane l solves
    // stage[l] for base input x[l] at drive[l] (a value setDrive would store). A solve keeps no
    // state from one sample to the next, so consecutive samples of one stage may share a call; each
    // lane's result is exactly that of its own solve. The solve is the one-double instance of the
    // lane solve (TransistorSolve.h). filterOutput then turns a current into the stage's output, in
    // sample order per stage.
    template <int N>
    static inline void solveLanes (const BJT_ClassA* const (&stage)[N], const double (&drive)[N], const double (&x)[N],
                                   double (&Ic)[N]) noexcept;
    inline double filterOutput (double Ic) noexcept;

    // The stage's output from its collector current: the collector on the load line between the
    // lowest collector voltage and the supply, the swing around Vq over Rc times the output scale,
    // then the 20 Hz coupling high-pass, limited to +-2. For one stage (V = double), or for
    // several side by side (V a vector of doubles: the same operations lane by lane, so each lane
    // is its stage's value bit for bit). A block loop keeps it in registers with a copy of the
    // high-pass state (the stage's own members would be reloaded after every store to the audio
    // buffer) and gives the state back at the end.
    template <typename V>
    struct OutputFilter
    {
        V Vcc, lowest, Rc, Vq, RcOutputScale, pole; // the stage's constants
        V x1, y1;                                   // the high-pass: previous input and output

        // The swing at the collector; keeps nothing from one sample to the next.
        V collectorSwing (V Ic) const noexcept
        {
            const V pulled = Vcc - Rc * Ic;
            const V floored = lowest < pulled ? pulled : lowest; // std::max (lowest, pulled)
            const V Vc = floored < Vcc ? floored : Vcc;          // std::min (Vcc, floored)
            return (Vq - Vc) / RcOutputScale;
        }
        // The coupling high-pass and the limit, in sample order.
        V highPass (V out) noexcept
        {
            const V y = out - x1 + pole * y1;
            x1 = out;
            y1 = y;
            return y < -2.0 ? -2.0 : (2.0 < y ? 2.0 : y); // std::clamp (y, -2, 2), NaN kept
        }
        V process (V Ic) noexcept { return highPass (collectorSwing (Ic)); }
    };
    OutputFilter<double> outputFilter() const noexcept
    {
        return { Vcc, lowestCollectorVoltage, Rc, Vq, Rc * outputScale, hpPole, hpX1, hpY1 };
    }
    void keepOutputFilterState (const OutputFilter<double>& f) noexcept
    {
        hpX1 = f.x1;
        hpY1 = f.y1;
    }

    // What the solve (TransistorSolve.h) reads of this stage; kept current by every change of its
    // parameters and of the Vbe shift.
    const BJTSolveConstants& getSolveConstants() const noexcept { return solveConstants; }

    BJTType getType() const noexcept { return type; }
    double getHFE() const noexcept { return hFE; }
    double getVbe() const noexcept { return Vbe; }
    double getIs() const noexcept { return Is; }
    double getQuiescentCollectorVoltage() const noexcept { return Vq; }
    double getDrive() const noexcept { return drive; }
    double getVbeShift() const noexcept { return vbeShift; }
    double getToleranceAmount() const noexcept { return toleranceAmount; }
    bool isNoiseEnabled() const noexcept { return noiseEnabled; }

private:
    void loadSet (BJTType t) noexcept;
    void updateDerived() noexcept;

    BJTType type = BJTType::standard;
    double Is = 1.0e-14, Vt = 0.02585, hFE = 500.0, quiescentMilliamps = 2.0, Vcc = 24.0, Rc = 4700.0, Re = 1000.0,
           Vbe = 0.673, inputGain = 0.25, outputScale = 1.25e-4, lowestCollectorVoltage = 0.2;
    double spreadHFE = 0.005, spreadVbeMillivolts = 0.04, spreadIs = 0.003;
    double toleranceAmount = 1.0;
    bool typeApplied = false;
    double sampleRate = 48000.0;
    double drive = 1.0;
    double vbeShift = 0.0, shiftCurrentFactor = 1.0;
    double Vq = 14.6;
    double log10Quiescent = 0.0, log10Low = -2.0, log10High = 2.0, slopeLow = 0.0, slopeHigh = 0.0;
    double hpX1 = 0.0, hpY1 = 0.0, hpPole = 0.0;
    bool noiseEnabled = true;
    BJTSolveConstants solveConstants;
};

inline double BJT_ClassA::hFELookup (double collectorCurrentMilliamps) const noexcept
{
    const double L = preciseLog10 (std::max (1.0e-6, collectorCurrentMilliamps));
    return transistor_solve::currentGainOf (L, hFE, log10Quiescent, log10Low, slopeLow, slopeHigh);
}

inline double BJT_ClassA::filterOutput (double Ic) noexcept
{
    auto filter = outputFilter();
    const double y = filter.process (Ic);
    keepOutputFilterState (filter);
    return y;
}

template <int N>
inline void BJT_ClassA::solveLanes (const BJT_ClassA* const (&stage)[N], const double (&drive)[N], const double (&x)[N],
                                    double (&Ic)[N]) noexcept
{
    // The lanes are independent; running them side by side lets the processor overlap their
    // latency-bound iterations. Lane l of the solve takes the constants of stage[l mod 4].
    static_assert (N >= 1 && N <= 4, "one to four stages");
    const BJTSolveConstants* const constants[4] = { &stage[0]->solveConstants, &stage[1 % N]->solveConstants,
                                                    &stage[2 % N]->solveConstants, &stage[3 % N]->solveConstants };
    transistor_solve::solveLanes<double, N> (constants, drive, x, Ic);
}

inline double BJT_ClassA::processSample (double x) noexcept
{
    const BJT_ClassA* const stage[1] = { this };
    const double d[1] = { drive }, in[1] = { x };
    double Ic[1];
    solveLanes (stage, d, in, Ic);
    return filterOutput (Ic[0]);
}

inline void BJT_ClassA::processPair (BJT_ClassA& a, BJT_ClassA& b, double& xa, double& xb) noexcept
{
    const BJT_ClassA* const stage[2] = { &a, &b };
    const double d[2] = { a.drive, b.drive }, in[2] = { xa, xb };
    double Ic[2];
    solveLanes (stage, d, in, Ic);
    xa = a.filterOutput (Ic[0]);
    xb = b.filterOutput (Ic[1]);
}
} // namespace zantor::components
