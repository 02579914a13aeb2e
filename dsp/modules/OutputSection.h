// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/modules/Width.h"
#include "dsp/truerail/ConsoleBleed.h"
#include "dsp/truerail/CrosstalkMatrix.h"
#include "dsp/truerail/RailState.h"

#include <array>
#include <cmath>

namespace zantor::modules
{
// The end of the channel, per oversampled sample after the drive stage and the output
// transformer: the width stage; the supply's signed draw as a rail-imbalance term common to both
// channels (scaled by 1 / 13.8 V and high-passed at 5 Hz, plus the console's ground term); a 5 Hz
// DC high-pass per channel; the current the stages before it drew this sample, into the supply;
// the crosstalk between the channels, its coupling following the supply's load; the supply's
// tick and the share of its rail movement that leaks into the signal; and the noise and hum that
// bleed in from the console's other channels.
//
// The section runs the processor's width stage, supply and crosstalk (and the console's bleed
// sources), which it reaches through pointers set once by the processor; it owns only the
// imbalance and output high-passes. processSample is the section sample by sample; processBlock
// (OutputSectionChunk.h) runs a block of it in chunks.
class OutputSection
{
public:
    static constexpr double kInverseRailSpan = 0.07246376811594203; // 1 / 13.8 V

    // The current draws of the stages before the section, per oversampled sample of the block:
    // the input transformer's and the drive stage's.
    struct StageDraws
    {
        const double* transformerA;
        const double* transformerB;
        const double* driveA;
        const double* driveB;

        double a (int i) const noexcept { return transformerA[i] + driveA[i]; }
        double b (int i) const noexcept { return transformerB[i] + driveB[i]; }
    };

    // The 5 Hz coefficient of both high-passes at the oversampled rate; the states stay.
    void prepare (double sampleRate) noexcept
    {
        imbalanceDcCoef = outputDcCoef = components::onePoleCoefficient<components::ExpForm::library> (
            2.0 * juce::MathConstants<double>::pi * 5.0 / sampleRate);
    }
    // Both high-passes from rest.
    void reset() noexcept
    {
        imbalanceDcState = 0.0;
        outputDcState = { { 0.0, 0.0 } };
    }

    // The console's ground and bleed terms of the next block.
    void setConsoleTerms (const truerail::ConsoleTerms& t) noexcept { console = t; }

    // Oversampled sample i of the block in place, the stages before it having drawn drawA, drawB.
    inline void processSample (double& left, double& right, double drawA, double drawB, int i) noexcept;

    // processSample over a block of m samples of both channels in place, in chunks; returns the
    // largest input magnitude of the block (the width stage's input peak). Defined in
    // OutputSectionChunk.h.
    template <typename T>
    double processBlock (T* left, T* right, int m, const StageDraws& draws) noexcept;

    // The models the section runs, owned by the processor.
    Width* width = nullptr;
    truerail::RailState* railState = nullptr;
    truerail::CrosstalkMatrix* crosstalk = nullptr;
    truerail::ConsoleBleed* bleed = nullptr;

    double imbalanceDcState = 0.0, imbalanceDcCoef = 0.0;
    std::array<double, 2> outputDcState { { 0.0, 0.0 } };
    double outputDcCoef = 0.0;

private:
    friend class OutputSectionChunk;

    // A 5 Hz one-pole high-pass step: x less its running average `state`. On a double or on a
    // pair (left and right side by side).
    template <typename V>
    static V highPassed (V x, V& state, double coefficient) noexcept
    {
        state += (x - state) * coefficient;
        return x - state;
    }

    truerail::ConsoleTerms console;
};

inline void OutputSection::processSample (double& left, double& right, double drawA, double drawB, int i) noexcept
{
    width->processSample (left, right);

    // The rail imbalance the supply's last tick left, common to both channels; then each
    // channel's DC high-pass.
    double term = railState->signedDrawTerm;
    if (console.groundActive)
        term += console.groundAt (i);
    const double g = highPassed (term * kInverseRailSpan, imbalanceDcState, imbalanceDcCoef);
    left = highPassed (left + g, outputDcState[0], outputDcCoef);
    right = highPassed (right + g, outputDcState[1], outputDcCoef);

    railState->addCurrentDrawClassA (drawA, drawB);
    crosstalk->updateCoupling (railState->load);
    crosstalk->processStereo (left, right);

    railState->tick();
    const double rejection = railState->getRailPsrrModulation();
    left *= rejection;
    right *= rejection;

    if (console.bleedActive)
        bleed->add (left, right, console.noiseAt (i), 2.0 * railState->mainsPhasor[0] * railState->mainsPhasor[1],
                    console.humAt (i));
}
} // namespace zantor::modules
