// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/ConsoleCoupling.h"

#include "dsp/components/FastMath.h"
#include "dsp/truerail/TrueRailTypes.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace zantor::coupling
{
using components::ExpForm;
using components::onePoleCoefficient;

// The load is always published; the two bleed terms need mechanism D and the ground term needs
// mechanism ground, otherwise they stay 0.
PublishedValues computePublishedValues (const truerail::RailState& rail, double bleedAgeB, double bleedAgeC,
                                        const Switches& switches) noexcept
{
    PublishedValues v;
    v.a = rail.load;
    // The noise term's load factor rises linearly from 0.25 at zero load to 1 at a load magnitude
    // of 0.1; e.g. load 0.05 gives 0.25 + 0.75·0.5 = 0.625.
    if (switches.mechD)
    {
        // The age factor of the noise term enters twice.
        v.b = (0.25 + 0.75 * std::min (std::abs (v.a) / 0.1, 1.0)) * rail.bleedLevelB * bleedAgeB * bleedAgeB;
        v.c = rail.bleedLevelC * bleedAgeC;
    }
    if (switches.mechGround)
        v.d = rail.signedDrawSmoothed;
    return v;
}

double phaseUnitOffsetFor (std::uint64_t seed) noexcept
{
    const std::uint64_t z = truerail::seeding::finalise (seed ^ ConsoleCoupling::kPhaseTag);
    // The top 53 bits times 2^-53 give [0, 1), doubled and shifted to [-1, 1); e.g. z >> 11 = 2^52
    // gives 0.
    return 2.0 * (double) (z >> 11) * 0x1.0p-53 - 1.0;
}

void ConsoleCoupling::runBlock (const BlockContext& ctx, const ConsoleSums& live, const Switches& switches,
                                truerail::RailState& rail, truerail::ThermalDrift& thermal) noexcept
{
    // A non-positive host rate falls back to 48 kHz, so dt and the phase time never divide by
    // zero.
    const double fs = ctx.fs > 0.0 ? ctx.fs : 48000.0;
    const ConsoleSums sums = sourceSums (live, ctx.offline);
    const bool active = sums.contributorCount > 0;

    steerMainsPhase (ctx, fs, active, rail);

    const double dt = (double) ctx.n / fs;
    // a2 is the one-pole coefficient for a 2 Hz corner and a150 for a 150 ms time constant, both
    // from the block's duration; e.g. 480 samples at 48 kHz give dt = 0.01, arguments 0.1257 and
    // 0.0667.
    const double a2 = onePoleCoefficient<ExpForm::library> (4.0 * juce::MathConstants<double>::pi * dt);
    const double a150 = onePoleCoefficient<ExpForm::library> (dt / 0.15);
    sagAndRipple (sums, a2, a150, rail);
    bleedAmplitudes (ctx, fs, sums, switches, dt, a2, a150);
    // Without mechanism E the heat state and thermal.consoleHeat keep their last values.
    if (switches.mechE)
        consoleHeat (dt, thermal);
    groundTerm (sums, switches, a2, a150, rail);
    // Last, so the ramps use this block's final ground and bleed levels.
    rampsOver (ctx.m);
}

// An offline render keeps the sums that were current when it began.
ConsoleSums ConsoleCoupling::sourceSums (const ConsoleSums& live, bool offline) noexcept
{
    if (! offline)
    {
        // Leaving offline mode clears the flag, so the next offline render takes a fresh snapshot.
        offlineSnapshotTaken = false;
        return live;
    }
    // Only the first offline block copies the live sums; later blocks reuse that copy.
    if (! offlineSnapshotTaken)
    {
        offlineSnapshot = live;
        offlineSnapshotTaken = true;
    }
    return offlineSnapshot;
}

// The mains phase target from a time base that every instance shares: the host timeline
// while it runs (or the rendered samples offline), else the creation time of the shared segment;
// each instance sits within 4 degrees of it, by an offset drawn from its seed.
void ConsoleCoupling::steerMainsPhase (const BlockContext& ctx, double fs, bool active,
                                       truerail::RailState& rail) noexcept
{
    double t = 0.0;
    bool phaseOn = false;
    if (ctx.offline)
    {
        // A host position wins; otherwise the count of rendered host samples, reset by
        // startOfflineRun, gives the time.
        t = ctx.position >= 0 ? (double) ctx.position / fs : (double) offlineSampleCounter / fs;
        // The counter advances on every offline block, even when the host gave a position.
        offlineSampleCounter += ctx.n;
        phaseOn = active;
    }
    else if (ctx.playing && ctx.position >= 0)
    {
        t = (double) ctx.position / fs;
        phaseOn = active;
    }
    else if (ctx.segmentCreatedNs != 0)
    {
        // Signed difference: a creation time ahead of this process's clock reading gives a small
        // negative time rather than a huge wrapped one.
        t = (double) (std::int64_t) (ctx.nowNs - ctx.segmentCreatedNs) * 1.0e-9;
        phaseOn = active;
    }

    // The offset is cached per seed, so the finaliser runs only when the seed changes.
    if (ctx.seed != phaseSeedCache)
    {
        phaseSeedCache = ctx.seed;
        phaseUnitOffset = phaseUnitOffsetFor (ctx.seed);
    }
    const double offset = phaseUnitOffset * kMaxPhaseOffset;

    const double omega = juce::MathConstants<double>::twoPi * (ctx.mains60Hz ? 60.0 : 50.0);
    // For t ≥ 0 the fmod lies in [0, 2π) and the offset is under 0.07 rad, so one wrap step
    // suffices; e.g. 6.26 + 0.05 becomes 0.0268.
    double phase = std::fmod (t * omega, juce::MathConstants<double>::twoPi) + offset;
    if (phase < 0.0)
        phase += juce::MathConstants<double>::twoPi;
    else if (phase >= juce::MathConstants<double>::twoPi)
        phase -= juce::MathConstants<double>::twoPi;
    rail.setConsolePhaseTarget (phase, phaseOn, ctx.m);
    lastTimeBase = t;
    lastPhaseOn = phaseOn;
    lastPhaseTarget = phase;
}

// Sag and ripple boost from the peers' load; the ripple scale from the count (N + 1
// channels share one ripple).
void ConsoleCoupling::sagAndRipple (const ConsoleSums& sums, double a2, double a150, truerail::RailState& rail) noexcept
{
    smoothedLoadSum += (sums.loadSum - smoothedLoadSum) * a2;
    // x saturates toward 2 as the load grows; e.g. a smoothed load of 2 gives x = 1.
    const double x = smoothedLoadSum / (0.5 * smoothedLoadSum + 1.0);
    const double s = 0.3 * rail.sagGain * x;
    // Sag is capped at a quarter of the nominal positive rail and is zero unless the product is
    // positive.
    rail.consoleSag = s > 0.0 ? std::min (0.25 * rail.nominalPositive, s) : 0.0;
    rail.consoleRippleBoost = x > 0.0 ? std::min (x, 4.0) : 0.0;

    const double N = (double) sums.contributorCount;
    // The ripple scale's target is 1/√(N + 1): 1 alone, 0.5 with three peers.
    rippleScaleState += (std::pow (std::max (N + 1.0, 1.0), -0.5) - rippleScaleState) * a150;
    rail.consoleRippleScale = rippleScaleState > 0.0 ? std::min (rippleScaleState, 1.0) : 1.0;
}

// The bleed sums, the count law, the bleed targets and amplitudes.
void ConsoleCoupling::bleedAmplitudes (const BlockContext& ctx, double fs, const ConsoleSums& sums,
                                       const Switches& switches, double dt, double a2, double a150) noexcept
{
    const double N = (double) sums.contributorCount;
    smoothedBleedSums[0] += (sums.bleedSumB - smoothedBleedSums[0]) * a2;
    smoothedBleedSums[1] += (sums.bleedSumC - smoothedBleedSums[1]) * a2;

    // While bleed is active the count follows N with a 3 s time constant; otherwise it jumps to N,
    // so a fresh start does not ramp up from zero.
    if (bleedActive)
        smoothedContributorCount += (N - smoothedContributorCount) * onePoleCoefficient<ExpForm::library> (dt / 3.0);
    else
        smoothedContributorCount = N;
    // At least 1, so zero contributors never divide by zero.
    const double divisor = std::max (smoothedContributorCount, 1.0);
    double qB = smoothedBleedSums[0] / divisor;
    double qC = smoothedBleedSums[1] / divisor;
    // Unless bleedNoNLaw, a further 1/(1 + count) applies; e.g. a sum of 4 over 3 contributors
    // gives 4/3/4 = 1/3.
    if (! switches.bleedNoNLaw)
    {
        qB /= (1.0 + smoothedContributorCount);
        qC /= (1.0 + smoothedContributorCount);
    }

    double noiseTarget = 0.0, humTarget = 0.0;
    const bool inForce = ctx.noiseEnabled && sums.contributorCount > 0 && switches.mechD;
    if (inForce)
    {
        // k is the oversampled Nyquist over 24 kHz; e.g. 48 kHz with m/n = 4 gives
        // 4·48000·0.5/24000 = 4; with n = 0 the host Nyquist is used.
        const double k = ctx.n > 0 ? ((double) ctx.m / (double) ctx.n) * fs * 0.5 / 24000.0 : fs * 0.5 / 24000.0;
        // The noise amplitude grows with the square roots of both the per-contributor bleed and k;
        // hum takes qC directly.
        noiseTarget = qB > 0.0 ? std::sqrt (3.0) * std::sqrt (k) * 2.065 * std::sqrt (qB) : 0.0;
        humTarget = qC > 0.0 ? qC : 0.0;
    }

    bleedAmplitudePrev = bleedAmplitude;
    bleedAmplitude[0] += (noiseTarget - bleedAmplitude[0]) * a150;
    bleedAmplitude[1] += (humTarget - bleedAmplitude[1]) * a150;
    // Out of force, amplitudes below 1e-12 snap to zero so the one-pole tail ends.
    if (! inForce && bleedAmplitude[0] < 1.0e-12 && bleedAmplitude[1] < 1.0e-12)
        bleedAmplitude = { { 0.0, 0.0 } };
    // Bleed stays active one block past reaching zero, so the ramp down from the previous
    // amplitude is still played.
    bleedActive = bleedAmplitude[0] != 0.0 || bleedAmplitude[1] != 0.0 || bleedAmplitudePrev[0] != 0.0
                  || bleedAmplitudePrev[1] != 0.0;
}

// The console heat (with mechanism E).
void ConsoleCoupling::consoleHeat (double dt, truerail::ThermalDrift& thermal) noexcept
{
    // The heat target rises with load toward 0.25; e.g. a smoothed load of 8 gives 0.125.
    const double e = 0.25 * smoothedLoadSum / (smoothedLoadSum + 8.0);
    // A 120 s time constant, so heat builds and fades over minutes.
    consoleHeatState += (e - consoleHeatState) * onePoleCoefficient<ExpForm::library> (dt / 120.0);
    if (consoleHeatState < 1.0e-12 && e == 0.0)
        consoleHeatState = 0.0;
    thermal.consoleHeat = consoleHeatState > 0.0 ? std::min (consoleHeatState, 1.0) : 0.0;
}

// The ground term.
void ConsoleCoupling::groundTerm (const ConsoleSums& sums, const Switches& switches, double a2, double a150,
                                  const truerail::RailState& rail) noexcept
{
    smoothedGroundSum += (sums.groundSum - smoothedGroundSum) * a2;
    // Unless groundNoLaw, g keeps the sum's sign and stays below 2 in magnitude; e.g. a sum of -2
    // gives -1.
    const double g =
        switches.groundNoLaw ? smoothedGroundSum : smoothedGroundSum / (0.5 * std::abs (smoothedGroundSum) + 1.0);
    const bool inForce = sums.contributorCount > 0 && switches.mechGround;
    const double target = inForce ? 0.25 * rail.signedDrawGain * g : 0.0;
    groundLevelPrev = groundLevel;
    groundLevel += (target - groundLevel) * a150;
    if (! inForce && std::abs (groundLevel) < 1.0e-12)
        groundLevel = 0.0;
    // Like bleed, stays active one block past reaching zero so the final ramp to zero plays.
    groundActive = groundLevel != 0.0 || groundLevelPrev != 0.0;
}

// The ground and bleed ramps over the block's m oversampled samples.
void ConsoleCoupling::rampsOver (int m) noexcept
{
    // With m of 0 the steps are zero, so each term holds its previous-block value.
    const double invM = m > 0 ? 1.0 / (double) m : 0.0;
    terms.groundActive = groundActive;
    terms.groundFrom = groundLevelPrev;
    // Per oversampled sample, so groundFrom plus m steps reaches this block's level; e.g. 0 to
    // 0.01 over 100 samples steps 0.0001.
    terms.groundStep = (groundLevel - groundLevelPrev) * invM;
    terms.bleedActive = bleedActive;
    terms.bleedFrom = bleedAmplitudePrev;
    terms.bleedStep = { { (bleedAmplitude[0] - bleedAmplitudePrev[0]) * invM,
                          (bleedAmplitude[1] - bleedAmplitudePrev[1]) * invM } };
}
} // namespace zantor::coupling
