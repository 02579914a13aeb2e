// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/truerail/TrueRailTypes.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace zantor::truerail
{
// Supply rails of one console channel ("TrueRail").
//
// The circuits report a unitless current draw per oversampled sample; a load follower (separate
// attack and release) turns it into `load`, which sags the rails through `sagGain`, partly
// recovered by a slow regulator. A full-wave rectifier charges a reservoir from a 50/60 Hz mains
// oscillator whenever the mains peak exceeds the rectifier threshold; the reservoir discharges
// faster under load, and its deviation from its 200 ms average is the ripple on the rails.
// `getRailPsrrModulation` is how much of the relative rail movement leaks into the signal.
//
// The mains oscillator is a rotating (sine, cosine) pair with a renormalisation once per turn,
// so no sine is evaluated per sample. The console link can steer its phase toward a common
// phase (`setConsolePhaseTarget`) and adds sag and ripple through the console fields.
class RailState
{
public:
    static constexpr double kRippleBaseFrequency = 100.0; // full-wave ripple of 50 Hz mains
    static constexpr double kRippleGain = 10.0;

    // Supply rejection of the two personalities whose regulators are not tabulated, as a
    // rejection in dB: 38 dB (0.0126) for "SLL" and 40 dB (0.01) for "APY", between the 0.006 of
    // "Nevy" and the 0.03 of "Amok". The coefficient is built from it when the row is applied.
    static constexpr double kRejectionDbSLL = 38.0;
    static constexpr double kRejectionDbAPY = 40.0;

    RailState();

    void setPersonality (Personality p);
    void prepare (double sampleRate);
    void setInstanceSeed (std::uint64_t newSeed);
    void setMains60Hz (bool on);
    void reset();

    void addCurrentDraw (double draw) noexcept
    {
        drawAccumulator += draw;
        railDrawAccumulator[0] += draw * 0.5;
        railDrawAccumulator[1] += draw * 0.5;
    }

    void addCurrentDrawClassA (double draw, double signedDraw) noexcept
    {
        addCurrentDraw (draw);
        signedDrawAccumulator += signedDraw;
    }

    void tick() noexcept;

    // What tickChunk records of each sample, in arrays of at least n entries: before the sample's
    // tick the signed-draw term, the positive rail and the load; after it the supply-rejection
    // modulation and, where asked for, the mains phasor's product 2 sin cos (the hum that the
    // console's bleed adds).
    struct ChunkTrace
    {
        double* signedDrawTerm;
        double* positiveRail;
        double* load;
        double* psrrModulation;
        double* mainsProduct = nullptr;
    };
    // n samples, each adding the draws (firstA[k], firstB[k]) then (secondA[k], secondB[k]) as
    // addCurrentDrawClassA does, then ticking: exactly n rounds of those three calls, with the
    // supply's states kept in registers over the chunk. Defined in RailStateChunk.h.
    inline void tickChunk (int n, const double* firstA, const double* firstB, const double* secondA,
                           const double* secondB, const ChunkTrace& trace) noexcept;

    void setConsolePhaseTarget (double targetPhase, bool active, int numSamples);
    double getRailPsrrModulation() const noexcept;

    // The mains phase a seed gives: 2 pi u, u = uniform(finalise(seed XOR gamma)).
    static double mainsPhaseForSeed (std::uint64_t seed) noexcept;

    Personality getPersonality() const noexcept { return personality; }
    double getSampleRate() const noexcept { return sampleRate; }
    double getMainsPhase() const noexcept { return mainsPhase; }
    double getOscillatorStep() const noexcept { return oscillatorStep; }
    double getConsolePhaseOffset() const noexcept { return consolePhaseOffset; }
    bool isConsoleActive() const noexcept { return consoleActive; }
    bool isMains60Hz() const noexcept { return mains60Hz; }
    bool isSingleSupply() const noexcept { return singleSupply; }
    double getRejectionPositive() const noexcept { return rejectionPositive; }
    double getRejectionNegative() const noexcept { return rejectionNegative; }
    double getRegulationDepth() const noexcept { return regulationDepth; }
    double getRippleDepth() const noexcept { return rippleDepth; }
    std::uint64_t getSeed() const noexcept { return seed; }

private:
    void computeCoefficients();
    void computeRotation();

    struct Dynamic;
    inline Dynamic loadDynamic() const noexcept;
    inline void storeDynamic (const Dynamic& d) noexcept;
    // One tick. With `railsMatch` the two rails' draws and followers are known to be equal (as
    // they are whenever they start equal: every draw is shared half and half), so only the
    // positive rail's are stepped and the channel rails are left for the caller to set.
    template <bool railsMatch = false>
    inline void step (Dynamic& st, double rippleFactor) const noexcept;
    inline double psrrModulation (double positive, double negative, double inversePositive,
                                  double inverseNegative) const noexcept;
    // The factor the reservoir's deviation is multiplied by first: (1 + 0.25 consoleRippleBoost)
    // rippleDepth rippleGain.
    double rippleScale() const noexcept { return (1.0 + 0.25 * consoleRippleBoost) * rippleDepth * rippleGain; }
    // 1 / nominal of each rail; 0 for a missing nominal rail (or the negative rail of a single
    // supply), which then contributes nothing to the rejection.
    double inversePositiveNominal() const noexcept { return nominalPositive != 0.0 ? 1.0 / nominalPositive : 0.0; }
    double inverseNegativeNominal() const noexcept
    {
        return (nominalNegative != 0.0 && ! singleSupply) ? 1.0 / nominalNegative : 0.0;
    }

    Personality personality = Personality::SLL;

public:
    double nominalPositive = 18.0;
    double nominalNegative = -18.0;
    double sagGain = 0.05;

private:
    double attackTime = 0.005;
    double releaseTime = 0.005;
    double rippleDepth = 0.0003;
    double rippleBaseFrequency = kRippleBaseFrequency;
    bool singleSupply = false;
    double rectifierThreshold = 0.75;
    double rippleGain = kRippleGain;

public:
    double bleedLevelB = 2.512e-11;
    double bleedLevelC = 2.818e-07;
    double signedDrawGain = 0.05;

private:
    double rejectionPositive = 0.0;
    double rejectionNegative = 0.0;
    double regulationTime = 0.0;
    double regulationDepth = 0.0;

public:
    double ageScale = 1.0; // multiplies the ripple; written from the device-age row

private:
    bool mains60Hz = false;
    bool personalityApplied = false;
    double sampleRate = 48000.0;
    double attackCoefficient = 0.0;
    double releaseCoefficient = 0.0;
    double drawAccumulator = 0.0;

public:
    double load = 0.0; // the smoothed draw

private:
    double signedDrawAccumulator = 0.0;
    std::array<double, 2> railDrawAccumulator { 0.0, 0.0 }; // positive, negative rail
    std::array<double, 2> railDrawSmoothed { 0.0, 0.0 };
    double regulationState = 0.0;
    double regulationCoefficient = 0.0;

public:
    double positiveRail = 18.0;
    double negativeRail = -18.0;
    double signedDrawTerm = 0.0;
    double signedDrawSmoothed = 0.0;

private:
    double signedDrawCoefficient = 0.0; // 50 ms

public:
    std::array<double, 2> channelRails { 18.0, 18.0 }; // positive rail seen by left, right

private:
    std::uint64_t seed = 0;
    double mainsPhase = 0.0;         // radians, 0 .. 2 pi
    double oscillatorStep = 0.0;     // radians per sample
    double consolePhaseOffset = 0.0; // radians per sample
    bool consoleActive = false;

public:
    double consoleSag = 0.0;
    double consoleRippleBoost = 0.0;
    double consoleRippleScale = 1.0;
    std::array<double, 2> mainsPhasor { 0.0, 1.0 }; // (sine, cosine) of the oscillator angle

private:
    double rotationCos = 1.0;
    double rotationSin = 0.0;
    double reservoir = 0.0;
    double reservoirAverage = 0.0;
    double averageCoefficient = 0.0; // 200 ms
    double dischargeRate = 0.0;
    double chargeRate = 0.0;
};

// The per-sample states of the supply, held in locals while ticking: tick() loads them, steps
// once and stores them; tickChunk steps many times in between.
struct RailState::Dynamic
{
    double drawAccumulator, signedDrawAccumulator, railDraw0, railDraw1;
    double load, railSmoothed0, railSmoothed1;
    double reservoir, reservoirAverage, regulationState;
    double positiveRail, negativeRail, channelRail0, channelRail1;
    double signedDrawTerm, signedDrawSmoothed;
    double mainsPhase, phasorSin, phasorCos;
};

inline RailState::Dynamic RailState::loadDynamic() const noexcept
{
    return { drawAccumulator,
             signedDrawAccumulator,
             railDrawAccumulator[0],
             railDrawAccumulator[1],
             load,
             railDrawSmoothed[0],
             railDrawSmoothed[1],
             reservoir,
             reservoirAverage,
             regulationState,
             positiveRail,
             negativeRail,
             channelRails[0],
             channelRails[1],
             signedDrawTerm,
             signedDrawSmoothed,
             mainsPhase,
             mainsPhasor[0],
             mainsPhasor[1] };
}

inline void RailState::storeDynamic (const Dynamic& d) noexcept
{
    drawAccumulator = d.drawAccumulator;
    signedDrawAccumulator = d.signedDrawAccumulator;
    railDrawAccumulator = { d.railDraw0, d.railDraw1 };
    load = d.load;
    railDrawSmoothed = { d.railSmoothed0, d.railSmoothed1 };
    reservoir = d.reservoir;
    reservoirAverage = d.reservoirAverage;
    regulationState = d.regulationState;
    positiveRail = d.positiveRail;
    negativeRail = d.negativeRail;
    channelRails = { d.channelRail0, d.channelRail1 };
    signedDrawTerm = d.signedDrawTerm;
    signedDrawSmoothed = d.signedDrawSmoothed;
    mainsPhase = d.mainsPhase;
    mainsPhasor = { d.phasorSin, d.phasorCos };
}

// One tick; `rippleFactor` is rippleScale().
template <bool railsMatch>
inline void RailState::step (Dynamic& st, double rippleFactor) const noexcept
{
    const double s = st.signedDrawAccumulator;
    st.signedDrawAccumulator = 0.0;

    // Both the rising and the falling step are computed and one is selected, without a branch
    // (whether a draw lies above its follower changes unpredictably from sample to sample) and
    // without the comparison's result waiting in front of the multiplication.
    const auto follow = [this] (double& follower, double x) noexcept
    {
        const double delta = x - follower;
        const double rising = follower + delta * attackCoefficient;
        const double falling = follower + delta * releaseCoefficient;
        follower = std::abs (x) > follower ? rising : falling;
    };
    const double d = st.drawAccumulator;
    follow (st.load, d);
    st.drawAccumulator = 0.0;

    follow (st.railSmoothed0, st.railDraw0);
    st.railDraw0 = 0.0;
    if constexpr (! railsMatch)
    {
        follow (st.railSmoothed1, st.railDraw1);
        st.railDraw1 = 0.0;
    }

    const double absLoad = std::abs (st.load);
    const double pulse = std::max (std::abs (st.phasorSin) - rectifierThreshold, 0.0);
    st.reservoir = pulse * chargeRate + (1.0 - (1.0 + 3.0 * absLoad) * dischargeRate) * st.reservoir;
    st.reservoirAverage += (st.reservoir - st.reservoirAverage) * averageCoefficient;
    const double ripple = rippleFactor * (st.reservoir - st.reservoirAverage) * ageScale * consoleRippleScale;

    const double raw = absLoad * sagGain + consoleSag;
    st.regulationState += (raw - st.regulationState) * regulationCoefficient;
    const double sag = raw - regulationDepth * st.regulationState;

    st.positiveRail = nominalPositive - sag + ripple;
    st.negativeRail = singleSupply ? 0.0 : nominalNegative + sag - ripple;
    if constexpr (! railsMatch)
    {
        const double o = (st.railSmoothed0 - st.railSmoothed1) * sagGain * 0.1;
        st.channelRail0 = st.positiveRail - o;
        st.channelRail1 = st.positiveRail + o;
    }

    st.signedDrawTerm = signedDrawGain * s;
    st.signedDrawSmoothed += (s - st.signedDrawSmoothed) * signedDrawCoefficient;

    // The phase advances by the oscillator step plus the console pull; the renormalisation runs
    // on the one sample of each turn that follows the wrap.
    const double increment = oscillatorStep + consolePhaseOffset;
    st.mainsPhase += increment;
    if (st.mainsPhase > juce::MathConstants<double>::twoPi)
        st.mainsPhase -= juce::MathConstants<double>::twoPi;

    const double x = st.phasorSin;
    const double y = st.phasorCos;
    double xn = rotationCos * x + rotationSin * y;
    double yn = rotationCos * y - rotationSin * x;
    if (st.mainsPhase < increment)
    {
        const double g = 1.5 - 0.5 * (xn * xn + yn * yn);
        xn *= g;
        yn *= g;
    }
    st.phasorSin = xn;
    st.phasorCos = yn;
}

inline void RailState::tick() noexcept
{
    auto st = loadDynamic();
    step (st, rippleScale());
    storeDynamic (st);
}

inline double RailState::psrrModulation (double positive, double negative, double inversePositive,
                                         double inverseNegative) const noexcept
{
    const double dP = (positive - nominalPositive) * inversePositive;
    const double dN = (negative - nominalNegative) * inverseNegative;
    return 1.0 + rejectionPositive * dP + rejectionNegative * dN;
}

inline double RailState::getRailPsrrModulation() const noexcept
{
    return psrrModulation (positiveRail, negativeRail, inversePositiveNominal(), inverseNegativeNominal());
}
} // namespace zantor::truerail
