// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/truerail/TrueRailTypes.h"

#include <array>
#include <cstdint>

namespace zantor::truerail
{
// Slow thermal wander of the circuits, and the program-power and warm-up states from which the
// transformer's thermal scales are derived.
//
// Three seeded lanes (shared, left, right) of white noise go through a pink filter once every
// 5 s of samples; each channel's drift target is tanh(2.7 (0.7 shared + 0.3 own)), and between
// steps the reading moves linearly from the previous target to the present one. The generator
// is a pure function of the seed and the elapsed time: re-seeding replays it up to the present
// clock, so two instances with the same seed and running time show the same drift.
class ThermalDrift
{
public:
    static constexpr std::uint64_t kTagShared = 0x5348415245440000ull; // "SHARED\0\0"
    static constexpr std::uint64_t kTagLeft = 0x4c4c4c4c4c4c4c4cull;   // "LLLLLLLL"
    static constexpr std::uint64_t kTagRight = 0x5252525252525252ull;  // "RRRRRRRR"
    static constexpr double kStepSeconds = 5.0;

    ThermalDrift();

    void prepare (double sampleRate);
    // Seeds the lanes and replays the generator up to the present clock. When the generator
    // already holds exactly that replay (same seed, seeded before, at the same step), nothing
    // changes: the result would be bit-identical and the replay cost grows with the clock.
    void setInstanceSeed (std::uint64_t newSeed);
    void feedProgramPower (double power, int n) noexcept;
    void advanceSamples (int n) noexcept;

    double getRawDriftState (Vavozuz c) const noexcept { return driftAt (c, clock); }
    double projectDriftState (Vavozuz c, int samplesAhead) const noexcept
    {
        return driftAt (c, clock + static_cast<double> (samplesAhead));
    }

    double getSampleRate() const noexcept { return sampleRate; }
    double getClock() const noexcept { return clock; }
    std::int64_t getStepIndex() const noexcept { return stepIndex; }
    std::uint64_t getSeed() const noexcept { return seed; }
    // Number of generator steps taken since construction (replays included).
    std::uint64_t getGeneratorStepCount() const noexcept { return generatorSteps; }

private:
    void generatorStep() noexcept;
    std::int64_t wholeSteps (double atClock) const noexcept;
    double driftAt (Vavozuz c, double atClock) const noexcept;

    std::uint64_t seed = 0;
    double sampleRate = 48000.0;
    double clock = 0.0;                                 // samples since construction, at the present rate
    std::array<std::uint64_t, 3> laneState { 0, 0, 0 }; // shared, left, right
    std::array<std::array<double, 7>, 3> pinkState {};  // b0 .. b6 per lane
    std::int64_t stepIndex = -1;
    double leftPrevious = 0.0, leftTarget = 0.0;
    double rightPrevious = 0.0, rightTarget = 0.0;

public:
    double programHeat = 0.0; // 0 .. 4
    double consoleHeat = 0.0; // 0 .. 1, written by the console coupling

private:
    double heatCoefficient = 1.157406737561928e-06; // 18 s

public:
    double warmUp = 0.0; // 0 .. 1

private:
    double warmUpCoefficient = 0.000416579873166; // 50 ms
    bool generatorSeeded = false;
    std::uint64_t generatorSteps = 0;
};
} // namespace zantor::truerail
