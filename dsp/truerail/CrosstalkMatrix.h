// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/components/PairMath.h"
#include "dsp/truerail/TrueRailTypes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zantor::truerail
{
// Leakage between the two channels of one console channel pair: a resistive path (flat) and a
// capacitive path (high-passed at 2 kHz), scaled by the personality's coupling and raised by up
// to 12 dB as the supply is loaded.
class CrosstalkMatrix
{
public:
    static constexpr double kResistiveBaseGain = 0.000316;
    static constexpr double kCapacitiveBaseGain = 0.00147;
    static constexpr double kCornerHz = 2000.0;
    static constexpr double kMaxCouplingDb = 12.0;

    CrosstalkMatrix();

    void setPersonality (Personality p);
    void prepare (double sampleRate);
    void recomputeGains() noexcept;
    void reset() noexcept;

    // Per sample: the coupling in dB follows the load; the gain is recomputed only when it moves
    // (10^(v / 20) as e^(v ln 10 / 20): the library exp costs about half of pow).
    void updateCoupling (double load) noexcept
    {
        constexpr double kNepersPerDb = 0.11512925464970229; // ln 10 / 20
        const double v = std::clamp (std::abs (load) * slopeDb, 0.0, kMaxCouplingDb);
        if (std::abs (v - lastCouplingDb) > 1e-4)
        {
            lastCouplingDb = v;
            couplingGain = std::exp (v * kNepersPerDb);
        }
    }

    // One sample of both channels: each channel's low-pass follows its input, and each
    // channel takes the other's input, its high-passed part at the capacitive gain and the whole at
    // the resistive gain, times the coupling gain.
    void processStereo (double& left, double& right) noexcept
    {
        pair_math::Pair x { left, right };
        processPair (x);
        left = x[0];
        right = x[1];
    }

    // processStereo with left and right side by side (lane 0 left, lane 1 right), the formula
    // written once.
    void processPair (pair_math::Pair& x) noexcept
    {
        using pair_math::Pair;
        const auto swapped = [] (Pair v) noexcept { return Pair { v[1], v[0] }; };
        Pair lowpass { lowpassLeft, lowpassRight };
        lowpass += (x - lowpass) * highpassCoefficient;
        const Pair other = swapped (x);
        x = x + ((other - swapped (lowpass)) * capacitiveGain + other * resistiveGain) * couplingGain;
        lowpassLeft = lowpass[0];
        lowpassRight = lowpass[1];
    }

    Personality getPersonality() const noexcept { return personality; }

    double sampleRate = 48000.0;
    Personality personality = Personality::SLL;
    double resistiveBaseGain = kResistiveBaseGain;
    double capacitiveBaseGain = kCapacitiveBaseGain;
    double cornerHz = kCornerHz;
    double coupling = 0.35;
    double slopeDb = 4.0; // dB of extra coupling per unit of load
    double lowpassLeft = 0.0;
    double lowpassRight = 0.0;
    double highpassCoefficient = 0.23033458750676017;
    double resistiveGain = 0.0;
    double capacitiveGain = 0.0;
    double ageScale = 1.0; // written from the device-age row before recomputeGains
    double couplingGain = 1.0;
    double lastCouplingDb = 0.0;
};
} // namespace zantor::truerail
