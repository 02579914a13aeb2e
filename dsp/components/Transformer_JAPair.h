// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/components/PairMath.h"
#include "dsp/components/Transformer_JA.h"

#include <array>
#include <cmath>

namespace zantor::components
{
// The two cores of a stereo transformer side by side, sample by sample over a block: the input
// side, the sub-steps, the secondary and the output filters of both cores run as pairs of lanes
// (from Transformer_JA's lane templates, with their states held in registers through the block).
// Sample for sample the results are those of Transformer_JA::processSamplePair.
//
// For a block in which nothing else touches the cores: construct (it takes both cores' states),
// process every sample, then finish() (it gives the states back). Only where applies() holds: no
// local oversampling, the inner-rate coefficients current, and both cores stepping alike.
class Transformer_JAPair
{
public:
    using Pair = pair_math::Pair;

    static bool applies (const Transformer_JA& L, const Transformer_JA& R) noexcept
    {
        const auto current = [] (const Transformer_JA& c) {
            return ! c.localOversampler.isOversampling()
                   && c.localOversampler.activeStages == c.innerStagesOfCoefficients;
        };
        const auto& a = L.stepping;
        const auto& b = R.stepping;
        return current (L) && current (R) && L.position == R.position && a.n == b.n && a.dt == b.dt && a.rate == b.rate
               && a.invN == b.invN;
    }

    Transformer_JAPair (Transformer_JA& left, Transformer_JA& right) noexcept
        : L (left), R (right), outputSide (left.position == Transformer_JA::outputSide)
    {
        take();
    }

    // One sample of both cores: xL, xR in, yL, yR out.
    void process (double xL, double xR, double& yL, double& yR) noexcept
    {
        const Pair x { xL, xR };
        const Pair p = input.weightOf (x);
        const Pair H = input.innerFieldOf (input.fieldOf (x, drv));

        const auto& s = L.stepping;
        Pair m = core.M;
        for (int i = 1; i <= s.n; ++i)
            m = subStep (Transformer_JA::subStepField (core.Hp, H, i, s.n, s.invN));
        core.Hp = H;

        const Pair w = secondary.outputOf (H, m, p, outputSide);
        const Pair y = filters.outputOf (w / drv);
        yL = y[0];
        yR = y[1];
        if (__builtin_expect (! (std::isfinite (yL) && std::isfinite (yR) && std::isfinite (core.M[0])
                                 && std::isfinite (core.M[1])),
                              0))
            restartNonFinite (yL, yR);
    }

    // Up to kChunk samples of both cores, with the results of process() sample by sample (fluxes[j]:
    // fluxMagnitude() after sample j). Only the cores' sub-steps carry a chain from one sample to
    // the next that is long (each waits on the one before); the input side, the secondary and the
    // output filters depend on it only through M. So the input side runs over the whole chunk
    // first, then the sub-steps alone, then the secondary and the filters: the processor then
    // overlaps the sub-steps of neighbouring samples instead of holding the other work between
    // them. A non-finite result anywhere in the chunk sends the chunk again through process(),
    // from the states it started with, so that the cores restart at the sample they would.
    static constexpr int kChunk = 64;
    void processChunk (const double* xL, const double* xR, double* yL, double* yR, double* fluxes, int count) noexcept
    {
        const auto startCore = core;
        const auto startInput = input;
        const auto startSecondary = secondary;
        const auto startFilters = filters;

        Pair p[kChunk], H[kChunk], dcIn[kChunk], env[kChunk], m[kChunk];
        for (int j = 0; j < count; ++j)
        {
            const Pair x { xL[j], xR[j] };
            p[j] = input.weightOf (x);
            H[j] = input.innerFieldOf (input.fieldOf (x, drv));
            dcIn[j] = input.dcIn;
            env[j] = input.env;
            fluxes[j] = fluxMagnitude();
        }

        const auto& s = L.stepping;
        for (int j = 0; j < count; ++j)
        {
            Pair mj = core.M;
            for (int i = 1; i <= s.n; ++i)
                mj = core.subStep (Transformer_JA::subStepField (core.Hp, H[j], i, s.n, s.invN), dcIn[j], env[j], s.dt,
                                   s.rate);
            core.Hp = H[j];
            m[j] = mj;
        }

        bool finite = true;
        for (int j = 0; j < count; ++j)
        {
            const Pair w = secondary.outputOf (H[j], m[j], p[j], outputSide);
            const Pair y = filters.outputOf (w / drv);
            yL[j] = y[0];
            yR[j] = y[1];
            finite = finite && std::isfinite (y[0]) && std::isfinite (y[1]) && std::isfinite (m[j][0])
                     && std::isfinite (m[j][1]);
        }
        if (__builtin_expect (finite, 1))
            return;

        core = startCore;
        input = startInput;
        secondary = startSecondary;
        filters = startFilters;
        for (int j = 0; j < count; ++j)
        {
            process (xL[j], xR[j], yL[j], yR[j]);
            fluxes[j] = fluxMagnitude();
        }
    }

    // One sub-step of both cores toward the fields H: the same as each core's subStep.
    Pair subStep (Pair H) noexcept { return core.subStep (H, input.dcIn, input.env, L.stepping.dt, L.stepping.rate); }

    // |flux| of the left core plus that of the right, after the last sample.
    double fluxMagnitude() const noexcept { return std::abs (input.flux[0]) + std::abs (input.flux[1]); }

    // Gives the states back to the cores.
    void finish() noexcept
    {
        apart (core, L.core, R.core);
        apart (input, L.input, R.input);
        apart (secondary, L.secondary, R.secondary);
        apart (filters, L.filters, R.filters);
    }

private:
    void take() noexcept
    {
        core = sideBySide (L.core, R.core);
        input = sideBySide (L.input, R.input);
        secondary = sideBySide (L.secondary, R.secondary);
        filters = sideBySide (L.filters, R.filters);
        drv = Pair { std::max (0.01, L.drive), std::max (0.01, R.drive) };
    }

    // What outerOutput does on a non-finite result, for the core that gave it.
    void restartNonFinite (double& yL, double& yR) noexcept
    {
        finish();
        for (auto* c : { &L, &R })
        {
            double& y = c == &L ? yL : yR;
            if (! std::isfinite (y) || ! std::isfinite (c->core.M))
            {
                c->clearState();
                c->localOversampler.resetStages();
                y = 0.0;
            }
        }
        take();
    }

    // A lane-template struct of two cores as one of pairs, member by member, and back.
    template <template <typename> class S>
    static S<Pair> sideBySide (const S<double>& l, const S<double>& r) noexcept
    {
        constexpr std::size_t count = sizeof (S<double>) / sizeof (double);
        static_assert (sizeof (S<Pair>) == count * sizeof (Pair));
        const auto a = __builtin_bit_cast(std::array<double, count>, l);
        const auto b = __builtin_bit_cast(std::array<double, count>, r);
        std::array<Pair, count> pairs;
        for (std::size_t k = 0; k < count; ++k)
            pairs[k] = Pair { a[k], b[k] };
        return __builtin_bit_cast(S<Pair>, pairs);
    }

    template <template <typename> class S>
    static void apart (const S<Pair>& p, S<double>& l, S<double>& r) noexcept
    {
        constexpr std::size_t count = sizeof (S<double>) / sizeof (double);
        const auto pairs = __builtin_bit_cast(std::array<Pair, count>, p);
        std::array<double, count> a, b;
        for (std::size_t k = 0; k < count; ++k)
        {
            a[k] = pairs[k][0];
            b[k] = pairs[k][1];
        }
        l = __builtin_bit_cast(S<double>, a);
        r = __builtin_bit_cast(S<double>, b);
    }

    Transformer_JA& L;
    Transformer_JA& R;
    const bool outputSide;
    Transformer_JA::Core<Pair> core;
    Transformer_JA::InputSide<Pair> input;
    Transformer_JA::Secondary<Pair> secondary;
    Transformer_JA::OutputFilters<Pair> filters;
    Pair drv;
};
} // namespace zantor::components
