#include "dsp/modules/DriveStage.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

namespace zantor::modules
{
namespace
{
using components::fastExp;
using components::fastTanh;
using namespace pair_math;

constexpr double kTwoPi = 6.283185307179586;

constexpr double kAmokTierCGain = 0.9885530946569389; // -0.1 dB

struct PersonalityRow
{
    double lfPoleHz;
    double envelopeWeight; // negative: keep the previous weight
    double slewRate;       // V/s
    double dcOffset;
};

constexpr PersonalityRow kRows[] = {
    { 0.3, 0.002, 12.0e6, 2.0e-6 }, // SLL
    { 7.2, 0.05, 3.0e6, 2.0e-4 },   // Nevy
    { 3.4, 0.008, 1.5e6, 8.0e-4 },  // Amok
    { 0.5, 0.01, 30.0e6, 5.0e-6 },  // APY
};
constexpr PersonalityRow kOtherRow { 0.3, -1.0, 12.0e6, 2.0e-6 };

const PersonalityRow& rowFor (std::int32_t p) noexcept
{
    return (p >= 0 && p <= 3) ? kRows[p] : kOtherRow;
}

constexpr std::int32_t kSLL = 0, kNevy = 1, kAmok = 2, kAPY = 3;

double idleCurrent (std::int32_t kind) noexcept { return kind == DriveStage::kTriode ? 0.04 : 0.02; }
double driftDepth (std::int32_t kind) noexcept { return kind == DriveStage::kTriode ? 0.006 : 0.005; }

// 1 / (t * fs) as a per-sample step, or 1 when the time is at most one sample.
double linearStep (double seconds, double fs) noexcept
{
    const double samples = seconds * fs;
    return samples <= 1.0 ? 1.0 : 1.0 / samples;
}
} // namespace

DriveStage::DriveStage()
{
    applyKind();
    prepare (48000.0, 4096);
}

void DriveStage::applyKind() noexcept
{
    if (personality == kSLL || personality == kNevy || personality == kAPY)
    {
        bjtLeft.setType (components::BJTType::standard);
        bjtRight.setType (components::BJTType::standard);
    }
    else if (personality == kAmok)
    {
        triodeLeft.setTube (components::TubeType::tube0);
        triodeRight.setTube (components::TubeType::tube0);
    }
}

bool DriveStage::innerOversamplerRuns() const noexcept
{
    return ! innerOversamplingBypass && activeStages >= 1 && activeStages <= 4 && oversamplers[(size_t) (activeStages - 1)] != nullptr;
}

int DriveStage::getHeldOversamplerCount() const noexcept
{
    int count = 0;
    for (const auto& os : oversamplers)
        count += os != nullptr ? 1 : 0;
    return count;
}

int DriveStage::getInnerLatencySamples() const noexcept
{
    if (! prepared || ! enabled || ! innerOversamplerRuns())
        return 0;
    return (int) std::ceil (oversamplers[(size_t) (activeStages - 1)]->getLatencyInSamples());
}

bool DriveStage::allocateFor (int block)
{
    // Everything new is built first and committed only when all of it exists, so a failed
    // allocation leaves the stage as it was.
    try
    {
        const bool needOversamplers = ! innerOversamplingBypass;
        const bool rebuildOversamplers = needOversamplers && (! prepared || block != maxBlock || getHeldOversamplerCount() != 4);
        const bool newWork = workBuffer.getNumChannels() != 2 || workBuffer.getNumSamples() != block;
        const bool newDraws = (int) drawA.size() != block || (int) drawB.size() != block;
        const bool newScratch = (int) scratchLeft.size() != block || (int) scratchRight.size() != block;

        // The work buffer is the largest single block: allocate it first.
        juce::AudioBuffer<double> work;
        if (newWork)
        {
            work.setSize (2, block);
            work.clear();
        }

        std::vector<double> a, b, sl, sr;
        if (newDraws)
        {
            a.assign ((size_t) block, 0.0);
            b.assign ((size_t) block, 0.0);
        }
        if (newScratch)
        {
            sl.assign ((size_t) block, 0.0);
            sr.assign ((size_t) block, 0.0);
        }

        std::array<std::unique_ptr<InnerOversampler>, 4> os;
        if (rebuildOversamplers)
        {
            for (size_t k = 0; k < os.size(); ++k)
            {
                os[k] = std::make_unique<InnerOversampler> (2, k + 1, InnerOversampler::filterHalfBandFIREquiripple, true, true);
                os[k]->reset();
                os[k]->initProcessing ((size_t) block);
            }
        }

        if (newWork)
            workBuffer = std::move (work);
        if (newDraws)
        {
            drawA = std::move (a);
            drawB = std::move (b);
        }
        else
        {
            std::fill (drawA.begin(), drawA.end(), 0.0);
            std::fill (drawB.begin(), drawB.end(), 0.0);
        }
        if (newScratch)
        {
            scratchLeft = std::move (sl);
            scratchRight = std::move (sr);
        }
        if (rebuildOversamplers)
            oversamplers = std::move (os);
        else if (! needOversamplers)
            for (auto& o : oversamplers)
                o.reset(); // a bypassed stage never runs them: hold no memory for them
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    catch (const std::length_error&)
    {
        return false;
    }
}

bool DriveStage::prepare (double sampleRate, int newMaxBlock)
{
    const double newRate = std::max (1000.0, sampleRate);
    const int block = std::max (1, newMaxBlock);

    if (! allocateFor (block))
        return false;

    fs = newRate;
    maxBlock = block;
    prepared = true;
    txActivityCoefficient = 1.0 - fastExp (-1.0 / (fs / 512.0 * 0.02));

    applyOsRateToInnerDsp();

    driveCoefficient = 1.0 - fastExp (-1.0 / (0.03 * fs));
    sagRiseStep = linearStep (0.0018, fs);
    sagFallCoefficient = fastExp (-1.0 / (0.2 * fs));
    sagPeakDecay = fastExp (-1.0 / (0.25 * fs));
    fade.step = linearStep (0.02, fs);
    fade.fastStep = 1.0 / (0.0015 * fs);
    fade.holdLength = (int) std::ceil (0.01 * fs);
    offsetRampStep = 1.0 / (0.005 * fs);

    personalityApplied = false;
    setPersonality (static_cast<truerail::Personality> (personality));

    if (! firstPrepareDone)
    {
        firstPrepareDone = true;
        reset();
    }
    return true;
}

void DriveStage::recomputeSlewStep() noexcept
{
    slewStep = slewRate / (std::max (1.0, innerRate) * 13.8);
}

void DriveStage::applyOsRateToInnerDsp() noexcept
{
    const int stages = innerOversamplerRuns() ? activeStages : 0;
    innerRate = fs * (double) (1 << stages);

    bjtLeft.prepare (innerRate);
    bjtRight.prepare (innerRate);
    triodeLeft.prepare (innerRate, 1);
    triodeRight.prepare (innerRate, 1);

    double bjtCoefficient = 0.0, triodeCoefficient = 0.0;
    if (innerRate > 1.0)
    {
        bjtCoefficient = std::clamp (1.0 - fastExp (-251327.41228718346 / innerRate), 0.0, 1.0);    // 40 kHz
        triodeCoefficient = std::clamp (1.0 - fastExp (-314159.2653589793 / innerRate), 0.0, 1.0); // 50 kHz
    }
    bjtLowpassCoefficient = { bjtCoefficient, bjtCoefficient };
    triodeLowpassCoefficient = { triodeCoefficient, triodeCoefficient };
    recomputeSlewStep();
}

void DriveStage::setPersonality (truerail::Personality p) noexcept
{
    const auto value = static_cast<std::int32_t> (p);
    if (personalityApplied && value == personality)
        return;

    personalityApplied = true;
    personality = value;
    const std::int32_t newKind = value == kAmok ? kTriode : kTransistor;
    if (newKind != kind)
    {
        kind = newKind;
        fade.request();
    }
    applyKind();
    if (seeded)
        reseedComponents();

    const auto& row = rowFor (value);
    lfPole = fastExp (-kTwoPi * row.lfPoleHz / fs);
    if (row.envelopeWeight >= 0.0)
        envelopeWeight = row.envelopeWeight;
    envFastCoefficient = 1.0 - fastExp (-1.0 / (0.5 * fs));
    envSlowCoefficient = 1.0 - fastExp (-1.0 / (5.0 * fs));
    isNevy = value == kNevy;
    shelfCoefficient = 1.0 - fastExp (-1256.6370614359173 / fs); // 200 Hz

    tierGain = (value == kAmok && tier == 2) ? kAmokTierCGain : 1.0;
    slewRate = row.slewRate;
    dcOffset = row.dcOffset;
    recomputeSlewStep();
}

void DriveStage::reseedComponents() noexcept
{
    // Left and right of a kind share one channel number, so they get the same tolerances.
    bjtLeft.seedFromInstance (instanceSeed, kComponentRoleTag, 0, toleranceAmount);
    bjtRight.seedFromInstance (instanceSeed, kComponentRoleTag, 0, toleranceAmount);
    triodeLeft.seedFromInstance (instanceSeed, kComponentRoleTag, 0, toleranceAmount);
    triodeRight.seedFromInstance (instanceSeed, kComponentRoleTag, 0, toleranceAmount);
}

void DriveStage::setTrueRailTier (truerail::TrueRailTier t) noexcept
{
    const auto value = static_cast<std::int32_t> (t);
    if (value == tier)
        return;
    tier = value;
    tierGain = (personality == kAmok && tier == 2) ? kAmokTierCGain : 1.0;
}

void DriveStage::applyPendingNoiseSwitches() noexcept
{
    if (bjtNoisePending)
    {
        bjtNoiseEnabled = bjtNoisePendingValue;
        bjtLeft.setNoiseEnabled (bjtNoiseEnabled);
        bjtRight.setNoiseEnabled (bjtNoiseEnabled);
        bjtNoisePending = false;
    }
    if (triodeNoisePending)
    {
        triodeNoiseEnabled = triodeNoisePendingValue;
        triodeLeft.setNoiseEnabled (triodeNoiseEnabled);
        triodeRight.setNoiseEnabled (triodeNoiseEnabled);
        triodeNoisePending = false;
    }
}

void DriveStage::reset() noexcept
{
    applyPendingNoiseSwitches();

    bjtLeft.reset();
    bjtRight.reset();
    triodeLeft.reset();
    triodeRight.reset();

    smoothedDrive = driveTarget;
    fade.reset (enabled);

    bjtLowpass = {};
    triodeLowpass = {};
    sagGain = 0.0;
    offsetRamp = 0.0;
    muteRemaining = 0;
    lfX1 = {};
    lfH1 = {};
    envFast = {};
    envSlow = {};
    heldDc = {};
    slewMemory = {};
    shelfState = {};
    sagPeak = {};

    if (prepared)
        for (auto& os : oversamplers)
            if (os != nullptr)
                os->reset();
}

void DriveStage::setOsStagesSync (int stages) noexcept
{
    activeStages = requestedStages = std::clamp (stages, 1, 4);
    if (prepared)
    {
        applyOsRateToInnerDsp();
        if (auto& os = oversamplers[(size_t) (activeStages - 1)])
            os->reset();
    }
    muteRemaining = 0;
}

void DriveStage::requestOsStages (int stages) noexcept
{
    requestedStages = std::clamp (stages, 1, 4);
}

void DriveStage::seedFromInstance (std::uint64_t seed, double amount) noexcept
{
    instanceSeed = seed;
    toleranceAmount = amount;
    seeded = true;
    reseedComponents();
}

void DriveStage::setDrivePercent (double percent) noexcept
{
    drivePercent = std::clamp (percent, 0.0, 200.0);
    driveTarget = drivePercent * 0.01;
}

void DriveStage::setNoiseEnabled (bool on) noexcept
{
    const auto request = [&] (bool& pending, bool& pendingValue, bool current) {
        const bool reference = pending ? pendingValue : current;
        if (on == reference)
            return;
        pending = true;
        pendingValue = on;
        fade.request();
    };

    if (kind == kTriode)
    {
        bjtNoiseEnabled = on;
        bjtNoisePending = false;
        bjtLeft.setNoiseEnabled (on);
        bjtRight.setNoiseEnabled (on);
        request (triodeNoisePending, triodeNoisePendingValue, triodeNoiseEnabled);
    }
    else
    {
        triodeNoiseEnabled = on;
        triodeNoisePending = false;
        triodeLeft.setNoiseEnabled (on);
        triodeRight.setNoiseEnabled (on);
        request (bjtNoisePending, bjtNoisePendingValue, bjtNoiseEnabled);
    }
}

void DriveStage::processBlockDouble (double* left, double* right, int numSamples) noexcept
{
    if (numSamples < 1 || left == nullptr || right == nullptr || ! prepared)
        return;

    if (requestedStages != activeStages)
    {
        activeStages = requestedStages;
        applyOsRateToInnerDsp();
        if (auto& os = oversamplers[(size_t) (activeStages - 1)])
            os->reset();
        if (innerOversamplerRuns())
            muteRemaining = (std::int32_t) std::ceil (0.005 * fs);
    }

    for (int start = 0; start < numSamples; start += maxBlock)
    {
        const int n = std::min (maxBlock, numSamples - start);
        processChunk (left + start, right + start, n);
    }
}

void DriveStage::nonlinearPass (double* const* ch, int n, int r, double k1, double k2) noexcept
{
    if (kind == kTriode)
        triodePass (ch, n, r, k2);
    else
        transistorPass (ch, n, r, k1, k2);
}

// Soft slew limit: steps beyond the slew step are compressed, not clipped. memory holds the
// previous output.
inline double DriveStage::slewLimited (double& memory, double u, double step) noexcept
{
    const double prev = memory;
    const double d = u - prev;
    const double ad = std::abs (d);
    if (ad > step)
        u = prev + d / (1.0 + 0.7 * (ad / step - 1.0));
    memory = u;
    return u;
}

void DriveStage::triodePass (double* const* ch, int n, int r, double k2) noexcept
{
    const double tanhScale = 0.5 * tierGain * 11.4;
    // The per-sample states in locals for the pass (stores to the buffer would reload members),
    // left and right side by side.
    Pair lowpass { triodeLowpass[0], triodeLowpass[1] };
    Pair slew { slewMemory[0], slewMemory[1] };
    const Pair lowpassCoefficient { triodeLowpassCoefficient[0], triodeLowpassCoefficient[1] };
    const Pair step = pairOf (slewStep);
    const auto termsLeft = triodeLeft.sampleTerms(), termsRight = triodeRight.sampleTerms();

    for (int i = 0; i < n; ++i)
    {
        smoothedDrive += (driveTarget - smoothedDrive) * driveCoefficient;
        triodeLeft.setDrive (smoothedDrive * k2);
        triodeRight.setDrive (smoothedDrive * k2);

        for (int j = i * r; j < (i + 1) * r; ++j)
        {
            const Pair y { triodeLeft.processSample (ch[0][j] * kHeadroomPad_Tube, termsLeft),
                           triodeRight.processSample (ch[1][j] * kHeadroomPad_Tube, termsRight) };
            const Pair z = -2.0 * fastTanhOf (tanhScale * y);
            lowpass += (z - lowpass) * lowpassCoefficient;
            storePair (ch, j, slewLimitedOf (slew, lowpass * kHeadroomRestore_Tube, step));
        }
    }

    for (size_t c = 0; c < 2; ++c)
    {
        triodeLowpass[c] = lowpass[c];
        slewMemory[c] = slew[c];
    }
}

namespace
{
// Samples whose transistor solves run side by side (with both channels, twice as many lanes):
// eight, as four groups of four lanes whose Newton iterations interleave. Each iteration is a
// chain of dependent steps; four chains keep the processor's units busier than two.
constexpr int kGroup = 8;
} // namespace

void DriveStage::transistorPass (double* const* ch, int n, int r, double k1, double k2) noexcept
{
    const double apyDipDepth = 0.02 * (1.0 + 400.0 * txActivitySmoothed);
    const double sllDipScale = 1.0 / (0.02 * k1), apyDipScale = 1.0 / (0.012 * k1);

    // The drive of the next inner sample (they are taken in order), advancing the smoothed drive
    // at the first inner sample of each outer one. Kept in locals for the pass (stores to the
    // buffer would reload members) and handed back to the stages at the end.
    double sd = smoothedDrive, drive = bjtLeft.getDrive();
    const double keep = 1.0 - driveCoefficient, targetShare = driveTarget * driveCoefficient;
    int innerLeft = 0; // inner samples left before the next outer sample
    const auto nextDrive = [&]() noexcept
    {
        if (innerLeft == 0)
        {
            innerLeft = r;
            sd = sd * keep + targetShare; // sd + (target - sd) c, up to rounding
            drive = std::clamp (std::clamp (0.5 * sd, 0.4, 1.0) * sd * k2, 0.0, 2.0); // as setDrive stores it
        }
        --innerLeft;
        return drive;
    };

    // The per-sample states and the output filters' constants (see BJT_ClassA::OutputFilter), in
    // locals for the pass, left and right side by side.
    const auto fl = bjtLeft.outputFilter(), fr = bjtRight.outputFilter();
    const Pair Vcc { fl.Vcc, fr.Vcc }, lowest { fl.lowest, fr.lowest }, Rc { fl.Rc, fr.Rc }, Vq { fl.Vq, fr.Vq },
        RcOutputScale { fl.RcOutputScale, fr.RcOutputScale }, pole { fl.pole, fr.pole };
    Pair hpX1 { fl.x1, fr.x1 }, hpY1 { fl.y1, fr.y1 };
    Pair lowpass { bjtLowpass[0], bjtLowpass[1] };
    Pair slew { slewMemory[0], slewMemory[1] };
    const Pair lowpassCoefficient { bjtLowpassCoefficient[0], bjtLowpassCoefficient[1] };
    const Pair lowpassKeep = 1.0 - lowpassCoefficient;
    const Pair step = pairOf (slewStep);

    // One loop per personality, so that no sample asks which one it is.
    const auto run = [&] (auto personalityTag) noexcept
    {
        constexpr std::int32_t P = decltype (personalityTag)::value;

        // The stage's output, both channels, from the transistors' collector currents Ic: the
        // operations of BJT_ClassA::OutputFilter, the personality's dip, the lowpass, the
        // even-order term and the slew limit, per channel in sample order. A group's samples go
        // through each step before the next step starts: the collector voltages and the dips keep
        // nothing between samples, so they run side by side around the filters' chains.
        const auto collectorStep = [&] (Pair Ic) noexcept
        {
            const Pair Vc = minOf (Vcc, maxOf (lowest, Vcc - Rc * Ic));
            return (Vq - Vc) / RcOutputScale;
        };
        const auto filterStep = [&] (Pair out) noexcept
        {
            const Pair y = out - hpX1 + pole * hpY1;
            hpX1 = out;
            hpY1 = y;
            return 0.956 * clampOf (y, pairOf (-2.0), pairOf (2.0));
        };
        const auto dipStep = [&] (Pair yb) noexcept
        {
            if constexpr (P == kSLL)
                yb *= 1.0 - 0.03 * fastExpOf (-absOf (yb) * sllDipScale);
            else if constexpr (P == kAPY)
                yb *= 1.0 - apyDipDepth * fastExpOf (-absOf (yb - 0.014) * apyDipScale);
            return yb;
        };
        const auto lowpassStep = [&] (Pair yb) noexcept
        {
            lowpass = lowpass * lowpassKeep + yb * lowpassCoefficient; // lp + (yb - lp) c, up to rounding
            return lowpass;
        };
        const auto evenStep = [&] (Pair lp) noexcept
        {
            Pair u = lp * kHeadroomRestore_BJT;
            if constexpr (P == kNevy)
                u += 0.008 * u * u;
            else if constexpr (P == kSLL)
                u += 0.006 * u * u;
            return u;
        };
        const auto slewLimitStep = [&] (Pair u) noexcept
        {
            return slewLimitedOf (slew, u, step);
        };

        // The transistor solves keep no state between samples: kGroup samples of both channels
        // are solved side by side, then filtered and shaped in sample order.
        const components::BJTSolveConstants* const constants[4] = {
            &bjtLeft.getSolveConstants(), &bjtRight.getSolveConstants(), &bjtLeft.getSolveConstants(), &bjtRight.getSolveConstants()
        };
        const auto group = [&] (int first, auto groupSize) noexcept
        {
            constexpr int G = decltype (groupSize)::value;
            double drives[2 * G], x[2 * G], Ic[2 * G];
            for (int k = 0; k < G; ++k)
            {
                const Pair d = pairOf (nextDrive());
                const Pair in = loadPair (ch, first + k) * kHeadroomPad_BJT;
                std::memcpy (drives + 2 * k, &d, sizeof d);
                std::memcpy (x + 2 * k, &in, sizeof in);
            }
            if constexpr (G == 8)
            {
                // Sixteen lanes: four interleaved vector solves, in the build chosen for this processor.
                components::transistor_lanes::solveSixteen (constants, drives, x, Ic);
            }
            else if constexpr (G == 4)
            {
                // Eight lanes: two interleaved vector solves, in the build chosen for this processor.
                components::transistor_lanes::solveEight (constants, drives, x, Ic);
            }
            else if constexpr (G == 2)
            {
                // Four lanes: the vector solve, in the build chosen for this processor.
                components::transistor_lanes::solveFour (constants, drives, x, Ic);
            }
            else
            {
                const components::BJT_ClassA* const stage[2] = { &bjtLeft, &bjtRight };
                components::BJT_ClassA::solveLanes (stage, drives, x, Ic);
            }
            Pair yb[G];
            for (int k = 0; k < G; ++k)
                yb[k] = collectorStep (Pair { Ic[2 * k], Ic[2 * k + 1] });
            for (int k = 0; k < G; ++k)
                yb[k] = filterStep (yb[k]);
            for (int k = 0; k < G; ++k)
                yb[k] = dipStep (yb[k]);
            for (int k = 0; k < G; ++k)
                yb[k] = lowpassStep (yb[k]);
            for (int k = 0; k < G; ++k)
                yb[k] = evenStep (yb[k]);
            for (int k = 0; k < G; ++k)
                storePair (ch, first + k, slewLimitStep (yb[k]));
        };

        const int total = n * r;
        int j = 0;
        for (; j + kGroup <= total; j += kGroup)
            group (j, std::integral_constant<int, kGroup> {});
        for (; j + 4 <= total; j += 4)
            group (j, std::integral_constant<int, 4> {});
        for (; j + 2 <= total; j += 2)
            group (j, std::integral_constant<int, 2> {});
        for (; j < total; ++j)
            group (j, std::integral_constant<int, 1> {});
    };

    switch (personality)
    {
        case kSLL: run (std::integral_constant<std::int32_t, kSLL> {}); break;
        case kNevy: run (std::integral_constant<std::int32_t, kNevy> {}); break;
        case kAPY: run (std::integral_constant<std::int32_t, kAPY> {}); break;
        default: run (std::integral_constant<std::int32_t, -1> {}); break;
    }

    smoothedDrive = sd;
    bjtLeft.setDrive (drive);
    bjtRight.setDrive (drive);
    auto kl = fl, kr = fr;
    kl.x1 = hpX1[0];
    kl.y1 = hpY1[0];
    kr.x1 = hpX1[1];
    kr.y1 = hpY1[1];
    bjtLeft.keepOutputFilterState (kl);
    bjtRight.keepOutputFilterState (kr);
    for (size_t c = 0; c < 2; ++c)
    {
        bjtLowpass[c] = lowpass[c];
        slewMemory[c] = slew[c];
    }
}

void DriveStage::processChunk (double* left, double* right, int n) noexcept
{
    double* work[2] = { workBuffer.getWritePointer (0), workBuffer.getWritePointer (1) };
    double* io[2] = { left, right };

    // Copy in; a non-finite input sample is taken as 0 so that no state is poisoned. Two samples
    // at a time: a lane is finite when its magnitude is at most the largest double (false for NaN).
    PairBits nonZero {};
    for (int c = 0; c < 2; ++c)
    {
        double* const from = io[c];
        double* const to = work[c];
        int i = 0;
        for (; i + 2 <= n; i += 2)
        {
            Pair x { from[i], from[i + 1] };
            const PairBits finite = absOf (x) <= pairOf (std::numeric_limits<double>::max());
            if (! allOf (finite))
            {
                x = finite ? x : pairOf (0.0);
                from[i] = x[0];
                from[i + 1] = x[1];
            }
            to[i] = x[0];
            to[i + 1] = x[1];
            nonZero |= x != pairOf (0.0);
        }
        for (; i < n; ++i)
        {
            double x = from[i];
            if (! std::isfinite (x))
                from[i] = x = 0.0;
            to[i] = x;
            nonZero[0] |= x != 0.0 ? -1 : 0;
        }
    }
    const bool silent = ! anyOf (nonZero);
    bool dcFromPass = false;

    if (silent)
    {
        for (int i = 0; i < n; ++i)
            smoothedDrive += (driveTarget - smoothedDrive) * driveCoefficient;
        for (int c = 0; c < 2; ++c)
        {
            std::fill (work[c], work[c] + n, heldDc[(size_t) c]);
            slewMemory[(size_t) c] = heldDc[(size_t) c];
        }
    }
    else
    {
        const bool runOversampler = innerOversamplerRuns();
        juce::dsp::AudioBlock<double> block (work, 2, (size_t) n);
        double* inner[2] = { work[0], work[1] };
        int r = 1;
        juce::dsp::AudioBlock<double> up;
        InnerOversampler* os = runOversampler ? oversamplers[(size_t) (activeStages - 1)].get() : nullptr;
        if (os != nullptr)
        {
            up = os->processSamplesUp (juce::dsp::AudioBlock<const double> (block));
            r = (int) up.getNumSamples() / n;
            inner[0] = up.getChannelPointer (0);
            inner[1] = up.getChannelPointer (1);
        }

        txActivitySmoothed += (outputTxActivity - txActivitySmoothed) * txActivityCoefficient;

        double k1 = 1.0, k2 = 1.0;
        if (railState != nullptr && railState->nominalPositive > 0.0)
        {
            const double q = truerail::softRailScale (railState->positiveRail / railState->nominalPositive, 0.95, 1.05);
            k1 = 2.0 - q;
            k2 = 3.0 - 2.0 * q;
        }

        if (thermalDrift != nullptr)
        {
            const double t = (thermalDrift->programHeat + thermalDrift->consoleHeat) * thermalDrift->warmUp * ageThermalDepth;
            bjtLeft.setVbeShift (ageVbeOffset - 0.00026 * t);
            bjtRight.setVbeShift (ageVbeOffset - 0.00026 * t);
            triodeLeft.setGmScale ((1.0 - 0.01 * t) * ageTriodeGmScale);
            triodeRight.setGmScale ((1.0 - 0.01 * t) * ageTriodeGmScale);
        }

        nonlinearPass (inner, n, r, k1, k2);

        if (os != nullptr)
            os->processSamplesDown (block);

        // The block's mean follows into the held DC. The block pass below reads every sample and
        // sums it on the way, unless the mute is about to clear the block's start first.
        if (muteRemaining > 0)
        {
            Pair sum {};
            for (int i = 0; i < n; ++i)
                sum += Pair { work[0][i], work[1][i] };
            updateHeldDc ({ sum[0], sum[1] }, n);
        }
        else
        {
            dcFromPass = true;
        }
    }

    if (muteRemaining > 0)
    {
        const int m = std::min (n, (int) muteRemaining);
        std::fill (work[0], work[0] + m, 0.0);
        std::fill (work[1], work[1] + m, 0.0);
        muteRemaining -= m;
    }

    double raw[2] = { 0.0, 0.0 }, proj[2] = { 0.0, 0.0 };
    double driftStep = 0.0, heatFactor = 0.0;
    if (thermalDrift != nullptr)
    {
        raw[0] = thermalDrift->getRawDriftState (truerail::Vavozuz::Left);
        raw[1] = thermalDrift->getRawDriftState (truerail::Vavozuz::Right);
        proj[0] = thermalDrift->projectDriftState (truerail::Vavozuz::Left, n);
        proj[1] = thermalDrift->projectDriftState (truerail::Vavozuz::Right, n);
        driftStep = n < 2 ? 0.0 : 1.0 / (double) (n - 1);
        heatFactor = driftDepth (kind) * (1.0 + 0.5 * (thermalDrift->programHeat + thermalDrift->consoleHeat))
                   * (0.7 + 0.3 * thermalDrift->warmUp);
    }

    const double weight = envelopeWeight * ageEnvelopeWeightScale;
    const double idle = idleCurrent (kind);
    const double s = smoothedDrive; // the drive at the end of the block
    if (! silent)
        offsetRamp = 1.0;

    // The filter states in locals for the pass, left and right side by side: stores to the
    // caller's buffer and to the draw vectors would otherwise reload every member after each
    // sample.
    Pair x1 { lfX1[0], lfX1[1] }, h1 { lfH1[0], lfH1[1] };
    Pair fast { envFast[0], envFast[1] }, slow { envSlow[0], envSlow[1] };
    Pair shelf { shelfState[0], shelfState[1] }, peak { sagPeak[0], sagPeak[1] };
    double sag = sagGain, ramp = offsetRamp;
    const double pole = lfPole, fastCoefficient = envFastCoefficient, slowCoefficient = envSlowCoefficient;
    const double fastKeep = 1.0 - fastCoefficient, slowKeep = 1.0 - slowCoefficient;
    const double shelfK = shelfCoefficient, peakDecay = sagPeakDecay, riseStep = sagRiseStep, fallCoefficient = sagFallCoefficient;
    const double offset = dcOffset, rampStep = offsetRampStep;
    const bool drifting = thermalDrift != nullptr;
    const Pair driftStart { raw[0], raw[1] }, driftSpan = Pair { proj[0], proj[1] } - driftStart;
    Pair dcSum {};
    double* const outA = drawA.data();
    double* const outB = drawB.data();
    double* const ioPair[2] = { io[0], io[1] };
    const double* const workPair[2] = { work[0], work[1] };

    // One sample of both channels at the mix given. Nevy's shelf and the triode's sag are chosen
    // per pass; drift and the offset ramp are fixed for the block (their tests are predicted).
    const auto sample = [&] (int i, double mix, auto nevyTag, auto triodeTag) noexcept
    {
        constexpr bool withShelf = decltype (nevyTag)::value;
        constexpr bool withSag = decltype (triodeTag)::value;
        const Pair dry = loadPair (ioPair, i);
        const Pair x = loadPair (workPair, i);
        dcSum += x; // each channel in sample order
        // The one-pole filters with their state's term apart, so that each state's chain is one
        // product and one sum: pole (h1 + x - x1) and s + (u - s) c, up to rounding.
        const Pair h = pole * h1 + pole * (x - x1);
        x1 = x;
        h1 = h;
        const Pair lf = x - h;
        fast = fast * fastKeep + lf * fastCoefficient;
        slow = slow * slowKeep + lf * slowCoefficient;
        Pair y = h + weight * (0.6 * fast + 0.4 * slow);

        if constexpr (withShelf)
        {
            shelf += (y - shelf) * shelfK;
            y += (kNevyLfShelfGain - 1.0) * shelf;
        }

        if constexpr (withSag)
        {
            peak = maxOf (peak * peakDecay, absOf (dry));
            if (peak[0] > 1.0e-4 || peak[1] > 1.0e-4)
                sag = std::min (1.0, sag + riseStep);
            else
                sag *= fallCoefficient;
            y *= 0.3 + 0.7 * sag;
        }

        if (silent)
            ramp = std::min (1.0, ramp + rampStep);

        Pair m = pairOf (1.0);
        if (drifting)
        {
            const Pair d = driftStart + (double) i * driftStep * driftSpan;
            y *= 1.0 + d * heatFactor;
            m = 1.0 + 0.1 * d;
        }
        y += offset * m * ramp;

        storePair (ioPair, i, (1.0 - mix) * dry + mix * y);

        if (mix > 0.0)
        {
            outA[i] = ((std::abs (dry[0]) + std::abs (dry[1])) * 0.03 * s + idle) * mix;
            outB[i] = (dry[0] + dry[1]) * 0.03 * s * mix;
        }
        else
        {
            outA[i] = 0.0;
            outB[i] = 0.0;
        }
    };

    // While the enable fade is settled the mix is the same for every sample of the block.
    const bool settled = fade.isSettled (enabled);
    const auto pass = [&] (auto nevyTag, auto triodeTag) noexcept
    {
        if (settled)
        {
            const double mix = fade.mix;
            for (int i = 0; i < n; ++i)
                sample (i, mix, nevyTag, triodeTag);
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                updateEnableSmoother();
                sample (i, fade.mix, nevyTag, triodeTag);
            }
        }
    };

    using Yes = std::true_type;
    using No = std::false_type;
    if (kind == kTriode)
        isNevy ? pass (Yes {}, Yes {}) : pass (No {}, Yes {});
    else
        isNevy ? pass (Yes {}, No {}) : pass (No {}, No {});

    for (size_t c = 0; c < 2; ++c)
    {
        lfX1[c] = x1[c];
        lfH1[c] = h1[c];
        envFast[c] = fast[c];
        envSlow[c] = slow[c];
        shelfState[c] = shelf[c];
        sagPeak[c] = peak[c];
    }
    sagGain = sag;
    offsetRamp = ramp;
    if (dcFromPass)
        updateHeldDc ({ dcSum[0], dcSum[1] }, n);
}

void DriveStage::updateHeldDc (const double (&sum)[2], int n) noexcept
{
    const double a = fastExp (-(double) n / (0.037 * fs));
    for (int c = 0; c < 2; ++c)
        heldDc[(size_t) c] += (sum[c] / (double) n - heldDc[(size_t) c]) * (1.0 - a);
}

void DriveStage::processBlock (double* const* channels, int numChannels, int numSamples) noexcept
{
    if (channels == nullptr || numChannels <= 0 || numSamples <= 0 || channels[0] == nullptr || ! prepared)
        return;

    if (numChannels >= 2 && channels[1] != nullptr)
    {
        processBlockDouble (channels[0], channels[1], numSamples);
        return;
    }

    for (int start = 0; start < numSamples; start += maxBlock)
    {
        const int n = std::min (maxBlock, numSamples - start);
        double* left = channels[0] + start;
        std::copy (left, left + n, scratchRight.begin());
        processBlockDouble (left, scratchRight.data(), n);
    }
}

void DriveStage::processBlock (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (channels == nullptr || numChannels <= 0 || numSamples <= 0 || channels[0] == nullptr || ! prepared)
        return;

    float* right = (numChannels >= 2) ? channels[1] : nullptr;
    for (int start = 0; start < numSamples; start += maxBlock)
    {
        const int n = std::min (maxBlock, numSamples - start);
        float* left = channels[0] + start;
        for (int i = 0; i < n; ++i)
            scratchLeft[(size_t) i] = (double) left[i];
        if (right != nullptr)
            for (int i = 0; i < n; ++i)
                scratchRight[(size_t) i] = (double) right[start + i];
        else
            std::copy (scratchLeft.begin(), scratchLeft.begin() + n, scratchRight.begin());

        processBlockDouble (scratchLeft.data(), scratchRight.data(), n);

        for (int i = 0; i < n; ++i)
            left[i] = (float) scratchLeft[(size_t) i];
        if (right != nullptr)
            for (int i = 0; i < n; ++i)
                right[start + i] = (float) scratchRight[(size_t) i];
    }
}
} // namespace zantor::modules
