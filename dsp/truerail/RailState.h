#pragma once

#include "dsp/truerail/TrueRailTypes.h"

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
    static constexpr double kTwoPi = 6.283185307179586;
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

inline void RailState::tick() noexcept
{
    const double s = signedDrawAccumulator;
    signedDrawAccumulator = 0.0;

    const double d = drawAccumulator;
    load += (d - load) * (std::abs (d) > load ? attackCoefficient : releaseCoefficient);
    drawAccumulator = 0.0;

    for (int r = 0; r < 2; ++r)
    {
        const double dr = railDrawAccumulator[(size_t) r];
        auto& smoothed = railDrawSmoothed[(size_t) r];
        smoothed += (dr - smoothed) * (std::abs (dr) > smoothed ? attackCoefficient : releaseCoefficient);
        railDrawAccumulator[(size_t) r] = 0.0;
    }

    const double absLoad = std::abs (load);
    const double pulse = std::max (std::abs (mainsPhasor[0]) - rectifierThreshold, 0.0);
    reservoir = pulse * chargeRate + (1.0 - (1.0 + 3.0 * absLoad) * dischargeRate) * reservoir;
    reservoirAverage += (reservoir - reservoirAverage) * averageCoefficient;
    const double ripple = (1.0 + 0.25 * consoleRippleBoost) * rippleDepth * rippleGain
                          * (reservoir - reservoirAverage) * ageScale * consoleRippleScale;

    const double raw = absLoad * sagGain + consoleSag;
    regulationState += (raw - regulationState) * regulationCoefficient;
    const double sag = raw - regulationDepth * regulationState;

    positiveRail = nominalPositive - sag + ripple;
    negativeRail = singleSupply ? 0.0 : nominalNegative + sag - ripple;
    const double o = (railDrawSmoothed[0] - railDrawSmoothed[1]) * sagGain * 0.1;
    channelRails[0] = positiveRail - o;
    channelRails[1] = positiveRail + o;

    signedDrawTerm = signedDrawGain * s;
    signedDrawSmoothed += (s - signedDrawSmoothed) * signedDrawCoefficient;

    // The phase advances by the oscillator step plus the console pull; the renormalisation runs
    // on the one sample of each turn that follows the wrap.
    const double increment = oscillatorStep + consolePhaseOffset;
    mainsPhase += increment;
    if (mainsPhase > kTwoPi)
        mainsPhase -= kTwoPi;

    const double x = mainsPhasor[0];
    const double y = mainsPhasor[1];
    double xn = rotationCos * x + rotationSin * y;
    double yn = rotationCos * y - rotationSin * x;
    if (mainsPhase < increment)
    {
        const double g = 1.5 - 0.5 * (xn * xn + yn * yn);
        xn *= g;
        yn *= g;
    }
    mainsPhasor[0] = xn;
    mainsPhasor[1] = yn;
}

inline double RailState::getRailPsrrModulation() const noexcept
{
    const double dP = nominalPositive != 0.0 ? (positiveRail - nominalPositive) / nominalPositive : 0.0;
    const double dN = (nominalNegative != 0.0 && ! singleSupply) ? (negativeRail - nominalNegative) / nominalNegative : 0.0;
    return 1.0 + rejectionPositive * dP + rejectionNegative * dN;
}
} // namespace zantor::truerail
