// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/components/GaussianNoise.h"
#include "dsp/components/PinkFilter.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace zantor::truerail
{
// What the other channels of the console add to this one per oversampled sample of a block: a
// ground term on the supply's rail-imbalance path, and bleed noise and hum. Each amplitude moves
// along a linear ramp from the previous block's value to this block's, advanced before each
// sample (sample i of the block gets from + step x (i + 1), the last sample the new value). The
// console coupling computes them once per block.
struct ConsoleTerms
{
    bool groundActive = false;
    double groundFrom = 0.0, groundStep = 0.0;
    bool bleedActive = false;
    std::array<double, 2> bleedFrom { { 0.0, 0.0 } }; // noise, hum
    std::array<double, 2> bleedStep { { 0.0, 0.0 } };

    double groundAt (int i) const noexcept { return groundFrom + groundStep * (double) (i + 1); }
    double noiseAt (int i) const noexcept { return bleedFrom[0] + bleedStep[0] * (double) (i + 1); }
    double humAt (int i) const noexcept { return bleedFrom[1] + bleedStep[1] * (double) (i + 1); }
};

// The noise that bleeds in from the console's other channels: per channel a seeded Gaussian
// white source, Paul Kellet's pink filter on it, and a mix of the two (90 % pink once seeded).
class ConsoleBleed
{
public:
    static constexpr std::uint64_t kTag = 0x0B1EEDF100C0FFEEull;

    // Seeds both sources from the instance seed and clears their pink filters.
    void seed (std::uint64_t instanceSeed) noexcept
    {
        std::uint64_t left = instanceSeed ^ kTag;
        if (left == 0)
            left = 0x434F4E424C454544ull; // "CONBLEED"
        std::uint64_t right = ((instanceSeed ^ kTag) * 0x9E3779B97F4A7C15ull) ^ 0x5A5A5A5A5A5A5A5Aull;
        if (right == 0)
            right = 0x476175734E6F6973ull; // "GausNois"
        noiseLeft.seed (left);
        noiseRight.seed (right);
        pinkLeft.fill (0.0);
        pinkRight.fill (0.0);
        pinkMixLeft = 0.9;
        pinkMixRight = 0.9;
    }

    // One sample: adds noise x noiseAmp + hum x humAmp to each channel. Both sources draw every
    // sample; a mono caller drops the right result.
    void add (double& left, double& right, double noiseAmp, double hum, double humAmp) noexcept
    {
        left += termOf (noiseOf (noiseLeft, pinkLeft, pinkMixLeft), noiseAmp, hum * humAmp);
        right += termOf (noiseOf (noiseRight, pinkRight, pinkMixRight), noiseAmp, hum * humAmp);
    }

    // What add() adds to each channel over samples start .. start + n - 1 of a block whose
    // ramps are `terms`, sample k's hum being hum[k]: into left[k] and right[k]. The same values
    // as n calls of add(), and the same states afterwards; the white noise is drawn in batches
    // and the pink filters stepped over each batch.
    void termsOf (const ConsoleTerms& terms, int start, int n, const double* hum, double* left, double* right) noexcept
    {
        for (int done = 0; done < n; done += kBatch)
        {
            const int count = std::min (kBatch, n - done);
            double noiseL[kBatch], noiseR[kBatch];
            noisesOf (noiseLeft, pinkLeft, pinkMixLeft, noiseL, count);
            noisesOf (noiseRight, pinkRight, pinkMixRight, noiseR, count);
            for (int k = 0; k < count; ++k)
            {
                const int i = start + done + k;
                const double noiseAmp = terms.noiseAt (i), humTerm = hum[done + k] * terms.humAt (i);
                left[done + k] = termOf (noiseL[k], noiseAmp, humTerm);
                right[done + k] = termOf (noiseR[k], noiseAmp, humTerm);
            }
        }
    }

    components::GaussianNoise noiseLeft, noiseRight;
    std::array<double, 7> pinkLeft {}, pinkRight {};
    double pinkMixLeft = 1.0, pinkMixRight = 1.0; // share of the pink part

private:
    static constexpr int kBatch = 64;

    // What the bleed adds to a channel: its noise at the noise ramp, and the hum term.
    static double termOf (double noise, double noiseAmp, double humTerm) noexcept { return noise * noiseAmp + humTerm; }

    // A channel's noise from a white value w and the pink filter's output on it.
    static double mixOf (double w, double pink, double pinkMix) noexcept
    {
        return (1.0 - pinkMix) * w + pinkMix * 0.11 * pink;
    }

    static double noiseOf (components::GaussianNoise& source, std::array<double, 7>& pink, double pinkMix) noexcept
    {
        const double w = source.draw();
        return mixOf (w, components::pinkStep (pink, w), pinkMix);
    }

    // count values of noiseOf into out, from one batch of white noise.
    static void noisesOf (components::GaussianNoise& source, std::array<double, 7>& pink, double pinkMix, double* out,
                          int count) noexcept
    {
        double white[kBatch], pinkOut[kBatch];
        source.drawMany (white, count);
        components::pinkSteps (pink, white, pinkOut, count);
        for (int k = 0; k < count; ++k)
            out[k] = mixOf (white[k], pinkOut[k], pinkMix);
    }
};
} // namespace zantor::truerail
