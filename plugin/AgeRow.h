// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One row of the device-age table (CircuitChain::kAgeStates), read by what each column scales.
namespace zantor
{
class AgeRow
{
public:
    static constexpr int numColumns = 12;

    explicit constexpr AgeRow (const double (&row)[numColumns]) noexcept : w (row) {}

    constexpr double toleranceSpread() const noexcept { return w[0]; }
    constexpr double driveEnvelopeWeight() const noexcept { return w[1]; }
    constexpr double railRippleAndHumBleed() const noexcept { return w[2]; }
    constexpr double noise() const noexcept { return w[3]; }
    constexpr double crosstalk() const noexcept { return w[4]; }
    constexpr double thermalDepth() const noexcept { return w[5]; }
    // The transformer cores' Ms, k, a and c scale factors.
    constexpr double coreMsScale() const noexcept { return w[6]; }
    constexpr double coreKScale() const noexcept { return w[7]; }
    constexpr double coreAScale() const noexcept { return w[8]; }
    constexpr double coreCScale() const noexcept { return w[9]; }
    constexpr double triodeTransconductance() const noexcept { return w[10]; }
    // Transistor base-emitter offset, in volts.
    constexpr double baseEmitterOffset() const noexcept { return w[11]; }

private:
    const double (&w)[numColumns];
};
} // namespace zantor
