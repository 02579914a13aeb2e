#pragma once

#include "dsp/circuits/MsWidthCircuit.h"

#include <array>

namespace zantor::modules
{
// The width stage as the processor holds it: smooths the width setting (percent, -100..100)
// and hands it to the mid/side circuit, crossfades the stage in and out with its enable switch
// (20 ms), dips to dry for 3 ms around a noise toggle, and turns the output correlation into
// nine LED levels (0, 22.5, ..., 180 degrees of phase angle).
class Width
{
public:
    static constexpr int kNumLeds = 9;

    Width();

    void prepare (double sampleRate);
    void reset() noexcept;

    void setWidthPct (double percent) noexcept;
    void setEnabled (bool on) noexcept { enabled = on; }
    // A change sets the circuit's noise switch and holds the stage on the dry signal for the
    // hold length, so the noise never switches under the signal.
    void setNoiseEnabled (bool on) noexcept;

    // Sets the correlation the LED levels are read from (processSample does so every sample).
    void updateLeds (double correlation) noexcept
    {
        ledCorrelation = correlation;
        ledsFromCircuit = false;
    }
    void processSample (double& left, double& right) noexcept;

    // processSample split for a caller that runs the supply per sample and wants the stage's
    // costly curve computed over many samples in one loop: for a chunk of up to kChunk samples,
    // controlSample (k = 0, 1, ...) for each sample, in step with the supply's tick, then
    // curveChunk once, then finishSample for each sample in order. Sample for sample the result
    // is exactly that of processSample. Settings change between chunks only (the noise switch
    // is read when a sample is finished).
    static constexpr int kChunk = 64;
    inline void controlSample (double left, double right, int k) noexcept;
    // controlSample for a caller that runs the supply itself after the controls of the chunk: the
    // stage's draw is returned in drawA, drawB (0 when it draws nothing) instead of being added to
    // the supply, and the caller gives each sample the rail it sees with setRailSeen before
    // curveChunk: rails[k] the positive rail before sample k's tick, with the supply's nominal
    // positive rail (a nominal rail that is not positive counts as no supply).
    inline void controlSampleDeferred (double left, double right, int k, double& drawA, double& drawB) noexcept;
    // controlSampleDeferred for samples 0 .. n - 1 of a chunk; while the smoothers and the mix
    // have settled (a step would leave them exactly as they are), their steps are left out.
    inline void controlChunkDeferred (const double* left, const double* right, int n, double* drawA, double* drawB) noexcept;
    void setRailsSeen (const double* rails, double nominal, int n) noexcept
    {
        const bool supplied = nominal > 0.0;
        for (int k = 0; k < n; ++k)
        {
            chunkControls[(size_t) k].rail = supplied ? rails[k] : 0.0;
            chunkControls[(size_t) k].nominal = supplied ? nominal : 0.0;
        }
    }
    inline void curveChunk (int n) noexcept;
    inline void finishSample (double& left, double& right, int k) noexcept;
    // finishSample for samples 0 .. n - 1 of the chunk, in place.
    inline void finishChunk (double* left, double* right, int n) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    double getWidthTarget() const noexcept { return widthTarget; }
    double getWidthSmoothed() const noexcept { return widthSmoothed; }
    double getWidthApplied() const noexcept { return widthApplied; }
    double getLastCorrelation() const noexcept { return correlationFromCircuit ? circuit.currentCorrelation() : lastCorrelation; }
    // The LED levels are computed when read, from the last correlation.
    double getLed (int i) const noexcept;
    bool isEnabled() const noexcept { return enabled; }
    double getMix() const noexcept { return mix; }
    double getMixStep() const noexcept { return mixStep; }

    circuits::MsWidthCircuit circuit;

private:
    void applyToCircuit (double percent) noexcept;
    inline void stepSmoothers() noexcept;
    inline void stepMix (int k) noexcept;

    double sampleRate = 48000.0;
    double widthTarget = 0.0, widthSmoothed = 0.0, widthApplied = 0.0;
    double widthCoefficient = 0.0; // 5 ms; 0 until prepared
    double lastCorrelation = 1.0;
    double ledCorrelation = 1.0;
    // After a processed sample the correlation and the LEDs are read from the circuit's powers.
    bool correlationFromCircuit = false, ledsFromCircuit = false;
    bool enabled = true;
    double mix = 1.0;
    double mixStep = 1.0;

    // Per-sample values of the chunk in flight (controlSample to finishSample).
    std::array<circuits::MsWidthCircuit::SampleControls, kChunk> chunkControls {};
    std::array<double, kChunk> chunkCurves {};
    std::array<double, kChunk> chunkMix {};

public:
    int holdLength = 0;
    int holdCounter = 0;
};

inline void Width::applyToCircuit (double percent) noexcept
{
    const double f = std::clamp (percent / 100.0, -1.0, 1.0);
    circuit.setTargets (1.0 + f, std::abs (f));
}

inline void Width::processSample (double& left, double& right) noexcept
{
    controlSample (left, right, 0);
    chunkCurves[0] = circuit.curveFor (chunkControls[0]);
    finishSample (left, right, 0);
}

inline void Width::controlSample (double left, double right, int k) noexcept
{
    stepSmoothers();
    // The circuit draws its current at the present mix; the pair is mixed at the next one.
    chunkControls[(size_t) k] = circuit.stepControls (left, right, mix);
    stepMix (k);
}

inline void Width::controlSampleDeferred (double left, double right, int k, double& drawA, double& drawB) noexcept
{
    stepSmoothers();
    chunkControls[(size_t) k] = circuit.stepControlsDeferred (left, right, mix, drawA, drawB);
    stepMix (k);
}

inline void Width::controlChunkDeferred (const double* left, const double* right, int n, double* drawA, double* drawB) noexcept
{
    const bool settled = holdCounter <= 0 && mix == (enabled ? 1.0 : 0.0)
                         && widthSmoothed + (widthTarget - widthSmoothed) * widthCoefficient == widthSmoothed
                         && std::abs (widthSmoothed - widthApplied) < 0.1 && circuit.smoothersSettled();
    if (! settled)
    {
        for (int k = 0; k < n; ++k)
            controlSampleDeferred (left[k], right[k], k, drawA[k], drawB[k]);
        return;
    }
    circuit.stepControlsSettled (left, right, n, mix, chunkControls.data(), drawA, drawB);
    std::fill (chunkMix.begin(), chunkMix.begin() + n, mix);
}

inline void Width::stepSmoothers() noexcept
{
    widthSmoothed += (widthTarget - widthSmoothed) * widthCoefficient;
    if (std::abs (widthSmoothed - widthApplied) >= 0.1)
    {
        widthApplied = widthSmoothed;
        applyToCircuit (widthSmoothed);
    }
}

inline void Width::stepMix (int k) noexcept
{
    double mixTarget;
    if (holdCounter > 0)
    {
        --holdCounter;
        mixTarget = 0.0;
    }
    else
    {
        mixTarget = enabled ? 1.0 : 0.0;
    }
    if (mix < mixTarget)
        mix = std::min (mixTarget, mix + mixStep);
    else if (mix > mixTarget)
        mix = std::max (mixTarget, mix - mixStep);
    chunkMix[(size_t) k] = mix;
}

inline void Width::curveChunk (int n) noexcept
{
    circuit.curveChunk (chunkControls.data(), chunkCurves.data(), n);
}

inline void Width::finishSample (double& left, double& right, int k) noexcept
{
    const double dryL = left, dryR = right;
    circuit.finishSample (left, right, chunkControls[(size_t) k], chunkCurves[(size_t) k]);
    correlationFromCircuit = ledsFromCircuit = true;

    const double m = chunkMix[(size_t) k];
    left = dryL * (1.0 - m) + left * m;
    right = dryR * (1.0 - m) + right * m;
}

inline void Width::finishChunk (double* left, double* right, int n) noexcept
{
    if (n <= 0)
        return;
    double dryL[kChunk], dryR[kChunk];
    std::copy (left, left + n, dryL);
    std::copy (right, right + n, dryR);
    circuit.finishChunk (left, right, chunkControls.data(), chunkCurves.data(), n);
    correlationFromCircuit = ledsFromCircuit = true;
    for (int k = 0; k < n; ++k)
    {
        const double m = chunkMix[(size_t) k];
        left[k] = dryL[k] * (1.0 - m) + left[k] * m;
        right[k] = dryR[k] * (1.0 - m) + right[k] * m;
    }
}

inline double Width::getLed (int index) const noexcept
{
    const int i = std::clamp (index, 0, kNumLeds - 1);
    const double c = ledsFromCircuit ? circuit.currentCorrelation() : ledCorrelation;
    const double angle = std::acos (std::clamp (c, -1.0, 1.0)) * 57.29577951308232;
    return std::clamp (1.0 - std::abs (angle - 22.5 * i) / 22.5, 0.0, 1.0);
}
} // namespace zantor::modules
