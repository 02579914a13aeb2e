// SPDX-License-Identifier: GPL-3.0-or-later
// The per-block parameter push, the device-age rows, the seeding and the deferred changes that
// the change fade carries, on in-process processors.
#include "unit/plugin/AudioPathFixture.h"
#include "support/Measuring.h"
#include "support/TempHome.h"

#include <functional>

namespace
{
using namespace zantor;
using namespace zantor::test;

constexpr double kFs = 48000.0;
// Host block size for every run here; the fade tests turn block indices into sample positions with
// it, so block 100 starts at sample 51200.
constexpr int kPushBlock = 512;

// No console: the tests here are about one channel alone.
struct Alone
{
    TempHome home;
    // ScopedEnv gets a null value for the console-forcing variable while this struct lives, and
    // the TempHome keeps files private.
    ScopedEnv noForce { "ZANTOR_CONSOLE_FORCE", nullptr };
};

// The input delayed by the path latency: what the output is while the change fade holds it dry.
juce::AudioBuffer<double> drySignal (const juce::AudioBuffer<double>& input, int latency)
{
    // Samples before `latency` stay zero, and each later sample i copies input sample i - latency,
    // so with latency 3, dry[3] is input[0]. A latency at or past the length gives all zeros.
    juce::AudioBuffer<double> dry (input.getNumChannels(), input.getNumSamples());
    dry.clear();
    for (int c = 0; c < input.getNumChannels(); ++c)
        for (int i = latency; i < input.getNumSamples(); ++i)
            dry.setSample (c, i, input.getSample (c, i - latency));
    return dry;
}

bool isDryAt (const juce::AudioBuffer<double>& out, const juce::AudioBuffer<double>& dry, int i)
{
    // Exact equality, not a tolerance, on channels 0 and 1, so both buffers need two channels.
    return out.getSample (0, i) == dry.getSample (0, i) && out.getSample (1, i) == dry.getSample (1, i);
}

// Maximal runs [start, end) of samples (from `from` on) that are exactly the dry signal.
std::vector<std::pair<int, int>> dryRuns (const juce::AudioBuffer<double>& out, const juce::AudioBuffer<double>& dry,
                                          int from, int minLength = 2)
{
    std::vector<std::pair<int, int>> runs;
    int start = -1;
    // The loop goes one past the last sample, where d is false, so a run reaching the buffer's end
    // is still closed and recorded. Dry samples 10 to 14 give the pair {10, 15}.
    for (int i = from; i <= out.getNumSamples(); ++i)
    {
        const bool d = i < out.getNumSamples() && isDryAt (out, dry, i);
        if (d && start < 0)
            start = i;
        if (! d && start >= 0)
        {
            // Runs shorter than minLength are dropped, so with the default a lone matching sample
            // is not a run.
            if (i - start >= minLength)
                runs.push_back ({ start, i });
            start = -1;
        }
    }
    return runs;
}

// Runs `input` in host blocks, calling `beforeBlock(blockIndex)` before each block.
juce::AudioBuffer<double> runWith (ZantorProcessor& p, const juce::AudioBuffer<double>& input,
                                   const std::function<void (int)>& beforeBlock)
{
    // The copy only sizes the output; every sample is overwritten block by block.
    juce::AudioBuffer<double> out (input);
    juce::MidiBuffer midi;
    for (int start = 0, b = 0; start < input.getNumSamples(); start += kPushBlock, ++b)
    {
        // Called before the block, so a parameter set for block b is seen when block b starts, and
        // a value read here reflects blocks up to b - 1.
        beforeBlock (b);
        // The last block is shorter when the length is not a multiple of kPushBlock.
        const int len = std::min (kPushBlock, input.getNumSamples() - start);
        auto block = slice (input, start, len);
        EXPECT_REALTIME_SAFE (p.processBlock (block, midi));
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, start, block, c, 0, len);
    }
    return out;
}

//==============================================================================
TEST (ParameterPushSeeding, SameRestoredSeedIsBitIdenticalAndADifferentSeedIsNot)
{
    Alone alone;
    auto a = makeProcessor();
    auto twin = makeProcessor();
    auto other = makeProcessor();
    // The twin takes a's state, seed included; the third processor keeps its own seed, which the
    // assertions require to differ.
    copyState (*a, *twin);
    ASSERT_EQ (a->getInstanceSeed().getSeed(), twin->getInstanceSeed().getSeed());
    ASSERT_NE (a->getInstanceSeed().getSeed(), other->getInstanceSeed().getSeed());

    for (auto* p : { a.get(), twin.get(), other.get() })
        prepare (*p, kFs, kPushBlock);
    const auto input = makeSignal<double> (2, (int) kFs, kFs, 0.5);
    const auto outA = run (*a, input, kPushBlock);
    const auto outTwin = run (*twin, input, kPushBlock);
    const auto outOther = run (*other, input, kPushBlock);
    // The same seed and input give bit-identical output; another seed must change it.
    EXPECT_TRUE (bitIdentical (outA, outTwin));
    EXPECT_FALSE (bitIdentical (outA, outOther));
}

TEST (ParameterPushSeeding, RestoredSeedReseedsEveryModelBehindTheFade)
{
    Alone alone;
    auto p = makeProcessor();
    auto donor = makeProcessor();
    prepare (*p, kFs, kPushBlock);
    const auto input = makeSignal<double> (2, (int) kFs, kFs, 0.4);
    // Half a second at 48 kHz runs first, so the restore meets a processor that is already
    // running.
    run (*p, slice (input, 0, 24000), kPushBlock);
    ASSERT_NE (p->getRailState().getSeed(), donor->getInstanceSeed().getSeed());

    // The new seed reaches the models only through the change fade, which the next 24000 samples
    // must see out, as the idle check confirms.
    copyState (*donor, *p); // a restore on a prepared processor
    run (*p, slice (input, 24000, 24000), kPushBlock);
    const auto seed = donor->getInstanceSeed().getSeed();
    EXPECT_EQ (p->getInstanceSeed().getSeed(), seed);
    EXPECT_EQ (p->getRailState().getSeed(), seed);
    EXPECT_EQ (p->getThermalDrift().getSeed(), seed);
    EXPECT_TRUE (p->getFades().change.isIdle());
}

TEST (ParameterPushSeeding, ARestoreWhileAReseedWaitsForItsFadeIsNotLost)
{
    Alone alone;
    auto p = makeProcessor();
    auto first = makeProcessor();
    auto second = makeProcessor();
    prepare (*p, kFs, kPushBlock);
    const auto input = makeSignal<double> (2, (int) kFs, kFs, 0.4);
    run (*p, slice (input, 0, 24000), kPushBlock);

    copyState (*first, *p);
    // One block only: the restore's request is taken and the fade has begun but not reached its
    // switch.
    run (*p, slice (input, 24000, kPushBlock), kPushBlock); // the request is taken, the fade is under way
    ASSERT_FALSE (p->getFades().change.isIdle());
    copyState (*second, *p); // a second restore before the switch
    // 20000 more samples let the pending reseed finish.
    run (*p, slice (input, 24000 + kPushBlock, 20000), kPushBlock);

    const auto seed = second->getInstanceSeed().getSeed();
    EXPECT_EQ (p->getRailState().getSeed(), seed);
    EXPECT_EQ (p->getThermalDrift().getSeed(), seed);
    EXPECT_TRUE (p->getFades().change.isIdle());

    // The models hold exactly the tolerances of that seed: the width circuit's operating point.
    auto fresh = makeProcessor();
    // A fresh processor restored from p and then prepared sets its width circuit straight from the
    // seed. Equal values show that p's circuit was reseeded from the second restore, not the
    // first.
    copyState (*p, *fresh);
    prepare (*fresh, kFs, kPushBlock);
    EXPECT_EQ (p->getWidth().circuit.satBias, fresh->getWidth().circuit.satBias);
    EXPECT_EQ (p->getWidth().circuit.satScale, fresh->getWidth().circuit.satScale);
}

TEST (ParameterPushAge, RowsReachSupplyCrosstalkDriveWidthAndBleed)
{
    Alone alone;
    for (int row = 0; row < 4; ++row)
    {
        auto p = makeProcessor();
        // Set before prepare, so the warm-up applies the row at once, without a fade.
        setParam (*p, paramids::age, (float) row);
        prepare (*p, kFs, kPushBlock);
        const auto age = zantor::CircuitChain::ageRow (row);
        EXPECT_EQ (p->getLastAgeRow(), row);
        EXPECT_EQ (p->getRailState().ageScale, age.railRippleAndHumBleed());
        EXPECT_EQ (p->getCrosstalk().ageScale, age.crosstalk());
        // The resistive gain is the row's crosstalk factor times the coupling times a fixed
        // factor, compared with a floating-point tolerance.
        EXPECT_DOUBLE_EQ (p->getCrosstalk().resistiveGain, age.crosstalk() * p->getCrosstalk().coupling * 0.000316);
        const auto& drive = p->getDriveStage();
        EXPECT_EQ (drive.ageTriodeGmScale, age.triodeTransconductance());
        EXPECT_EQ (drive.ageVbeOffset, age.baseEmitterOffset());
        EXPECT_EQ (drive.ageEnvelopeWeightScale, age.driveEnvelopeWeight());
        EXPECT_EQ (drive.ageNoiseScale, age.noise());
        EXPECT_EQ (drive.ageThermalDepth, age.thermalDepth());
        EXPECT_EQ (p->getWidth().circuit.ageNoiseScale, age.noise());
        EXPECT_EQ (p->getConsoleCoupling().bleedAgeB, age.noise());
        EXPECT_EQ (p->getConsoleCoupling().bleedAgeC, age.railRippleAndHumBleed());
        // Row 1 holds 1.0 in all 11 columns.
        if (row == 1)
        {
            for (int col = 0; col < 11; ++col)
                EXPECT_EQ (zantor::CircuitChain::kAgeStates[row][col], 1.0) << "row 1 changes nothing";
        }
    }
    // Row index 3 is age 4 on the knob.
    EXPECT_EQ (zantor::CircuitChain::ageRow (3).toleranceSpread(), 2.0) << "age 4 doubles the tolerance spread";
}

TEST (ParameterPushSeeding, WidthCircuitTolerancesComeFromTheSeedAndSpread)
{
    Alone alone;
    auto p = makeProcessor();
    setParam (*p, paramids::trueRail, 1.0f); // B: 0.1333
    setParam (*p, paramids::age, 3.0f);      // spread x 2
    prepare (*p, kFs, kPushBlock);

    const std::uint64_t seed = p->getInstanceSeed().getSeed();
    // The spread of 2 for age 4, times the rail value noted above, gives 0.2666.
    const double s = 2.0 * 0.1333;
    // The seeding is rebuilt here: the seed is mixed with a constant and a zero state replaced by
    // a fixed non-zero one. Two successive states come from adding the same increment, each then
    // passed through finalise and toSignedUniform.
    std::uint64_t x = seed ^ 0xCC59D25A401F0A6Eull;
    if (x == 0)
        x = 0x5A5A5A5A5A5A5A5Aull;
    const std::uint64_t s1 = x + 0x9E3779B97F4A7C15ull, s2 = s1 + 0x9E3779B97F4A7C15ull;
    const double d1 = truerail::seeding::toSignedUniform (truerail::seeding::finalise (s1));
    const double d2 = truerail::seeding::toSignedUniform (truerail::seeding::finalise (s2));
    const auto& circuit = p->getWidth().circuit;
    // The bias varies around 0.15 by 0.02·s·d1 and the scale around 1.0 by 0.05·s·d2. With d1 =
    // 0.5, the bias is 0.15 + 0.02 × 0.2666 × 0.5 ≈ 0.152666.
    EXPECT_EQ (circuit.satBias, 0.15 + 0.02 * s * d1);
    EXPECT_EQ (circuit.satScale, 1.0 + 0.05 * s * d2);
    EXPECT_EQ (circuit.pinkWeight, 0.9);
    EXPECT_EQ (p->getConsoleCoupling().bleed.pinkMixLeft, 0.9);
    EXPECT_EQ (p->getRailState().getSeed(), seed);
    EXPECT_EQ (p->getThermalDrift().getSeed(), seed);
}

//==============================================================================
// Deferred changes through the change fade.

struct FadeRig
{
    Alone alone;
    std::unique_ptr<ZantorProcessor> p = makeProcessor();
    // 72000 samples: a change at sample 51200 plus its fade, hold and fade-in finish well inside.
    juce::AudioBuffer<double> input = makeSignal<double> (2, (int) (1.5 * kFs), kFs, 0.4);

    explicit FadeRig (bool enabled = true)
    {
        // Set before prepare, so the rig starts enabled or bypassed without a fade.
        setParam (*p, paramids::mainEnable, enabled ? 1.0f : 0.0f);
        prepare (*p, kFs, kPushBlock);
    }
};

constexpr int kChangeBlock = 100; // about 1.07 s in: the soft start is long over
constexpr int kFadeLength = 120;  // 2.5 ms at 48 kHz
// 1200 samples is 25 ms at 48 kHz.
constexpr int kPersonalityHold = 1200;

TEST (ParameterPushChangeFade, PersonalityChangeFadesToExactDryHoldsAndFadesBack)
{
    FadeRig rig;
    int appliedInBlock = -1;
    const auto out = runWith (*rig.p, rig.input,
                              [&] (int b)
                              {
                                  if (b == kChangeBlock)
                                      setParam (*rig.p, paramids::circuit, 2.0f);
                                  // The value read before block b reflects block b - 1, hence the
                                  // b - 1.
                                  if (appliedInBlock < 0 && rig.p->getLastPersonalityValue() == 2)
                                      appliedInBlock = b - 1;
                              });
    const auto dry = drySignal (rig.input, rig.p->getPathLatency());
    // Searching from 0.5 s skips the start of the run.
    const auto runs = dryRuns (out, dry, (int) kFs / 2);
    ASSERT_EQ (runs.size(), 1u);

    // The change starts at sample 51200 and the switch block at 51712, so the dry run must span
    // 51320 to 52913.
    const int changeStart = kChangeBlock * kPushBlock;
    const int switchStart = changeStart + kPushBlock;
    EXPECT_EQ (appliedInBlock, kChangeBlock + 1) << "applied at the switch, the block after the fade-out";
    EXPECT_EQ (runs[0].first, changeStart + kFadeLength) << "2.5 ms raised-cosine fade-out";
    EXPECT_EQ (runs[0].second, switchStart + kPersonalityHold + 1) << "25 ms hold after the switch, then the fade-in";
    // Inside the fade-out the output is a blend, never exactly dry.
    for (int i = changeStart; i < changeStart + kFadeLength; ++i)
        EXPECT_FALSE (isDryAt (out, dry, i)) << i;
    // One fade length after the run ends, the output is wet again.
    EXPECT_FALSE (isDryAt (out, dry, runs[0].second + kFadeLength));
    // Circuit 2 leaves the output transformer out and selects the triode drive stage.
    EXPECT_TRUE (rig.p->isOutputTransformerActive() == false);
    EXPECT_EQ (rig.p->getDriveStage().getKind(), modules::DriveStage::kTriode);
}

TEST (ParameterPushChangeFade, AgeChangeFadesWithoutTheHold)
{
    // Each id gets a fresh rig. Age moves to 3 and the rail to 0, both changes that take the fade
    // without a hold.
    for (const char* id : { paramids::age, paramids::trueRail })
    {
        FadeRig rig;
        const auto out = runWith (*rig.p, rig.input,
                                  [&] (int b)
                                  {
                                      if (b == kChangeBlock)
                                          setParam (*rig.p, id, id == paramids::age ? 3.0f : 0.0f);
                                  });
        const auto dry = drySignal (rig.input, rig.p->getPathLatency());
        const auto runs = dryRuns (out, dry, (int) kFs / 2);
        ASSERT_EQ (runs.size(), 1u) << id;
        const int changeStart = kChangeBlock * kPushBlock;
        // The run opens at 51320, as it does for the circuit change.
        EXPECT_EQ (runs[0].first, changeStart + kFadeLength) << id;
        // At the switch block's start: one hold sample (no hold length) and the fade-in's first
        // sample, whose weight is 0.
        EXPECT_EQ (runs[0].second, changeStart + kPushBlock + 2) << id << ": no hold after the switch";
    }
}

TEST (ParameterPushChangeFade, PersonalityAndAgeTogetherGiveTwoFades)
{
    FadeRig rig;
    int ageAppliedInBlock = -1;
    const auto out = runWith (*rig.p, rig.input,
                              [&] (int b)
                              {
                                  if (b == kChangeBlock)
                                  {
                                      // Both changes land in one block but are carried out one
                                      // after the other.
                                      setParam (*rig.p, paramids::circuit, 3.0f);
                                      setParam (*rig.p, paramids::age, 0.0f);
                                  }
                                  if (ageAppliedInBlock < 0 && rig.p->getLastAgeRow() == 0)
                                      ageAppliedInBlock = b - 1;
                              });
    const auto dry = drySignal (rig.input, rig.p->getPathLatency());
    const auto runs = dryRuns (out, dry, (int) kFs / 2);
    ASSERT_EQ (runs.size(), 2u);
    // The first run carries the personality hold; the second is shorter than a block, so it is the
    // age change, which has no hold.
    EXPECT_GE (runs[0].second - runs[0].first, kPersonalityHold);
    EXPECT_LT (runs[1].second - runs[1].first, kPushBlock);
    EXPECT_GT (runs[1].first, runs[0].second + kFadeLength) << "the second fade starts after the first has ended";
    // The age row is applied only after the personality's switch block.
    EXPECT_GT (ageAppliedInBlock, kChangeBlock + 1);
    EXPECT_TRUE (rig.p->isOutputTransformerActive()) << "APY switches the output transformer in";
}

TEST (ParameterPushChangeFade, WhileBypassedChangesApplyAtTheNextBlockWithoutAFade)
{
    FadeRig rig (false);
    std::vector<int> personalitySeen, ageSeen;
    std::vector<bool> fadeIdleSeen;
    const auto out = runWith (*rig.p, rig.input,
                              [&] (int b)
                              {
                                  if (b == kChangeBlock)
                                  {
                                      setParam (*rig.p, paramids::circuit, 1.0f);
                                      setParam (*rig.p, paramids::age, 2.0f);
                                  }
                                  // Recorded before block b, so index b reflects blocks up to b -
                                  // 1.
                                  personalitySeen.push_back (rig.p->getLastPersonalityValue());
                                  ageSeen.push_back (rig.p->getLastAgeRow());
                                  fadeIdleSeen.push_back (rig.p->getFades().change.isIdle());
                              });
    // The request of one block is carried out at the next block start; the second change can
    // only be requested once the first has left the fade, so it follows one block later.
    const auto k = (size_t) kChangeBlock;
    // Requested in block 100, the circuit change is carried out in block 101 and seen at 102. The
    // age change then follows in block 102 and is seen at 103, and by 104 the fade is idle.
    EXPECT_EQ (personalitySeen[k + 1], 0);
    EXPECT_EQ (personalitySeen[k + 2], 1);
    EXPECT_EQ (ageSeen[k + 2], 1);
    EXPECT_EQ (ageSeen[k + 3], 2);
    EXPECT_TRUE (fadeIdleSeen[k + 4]) << "no change left over";
    EXPECT_TRUE (fadeIdleSeen.back());

    // The output is the dry signal throughout (the first samples still hold the warm-up's input).
    const int latency = rig.p->getPathLatency();
    const auto dry = drySignal (rig.input, latency);
    int mismatches = 0;
    // Comparison starts at the latency, so the warm-up samples before it are skipped; a single
    // mismatch fails.
    for (int i = latency; i < out.getNumSamples(); ++i)
        mismatches += isDryAt (out, dry, i) ? 0 : 1;
    EXPECT_EQ (mismatches, 0);
}

TEST (ParameterPushChangeFade, WarmUpAppliesEverythingAtOnce)
{
    Alone alone;
    auto p = makeProcessor();
    // Set before prepare, so the warm-up applies circuit, age and rail directly and the fade stays
    // idle.
    setParam (*p, paramids::circuit, 3.0f);
    setParam (*p, paramids::age, 3.0f);
    setParam (*p, paramids::trueRail, 0.0f);
    prepare (*p, kFs, kPushBlock);
    EXPECT_EQ (p->getLastPersonalityValue(), 3);
    EXPECT_EQ (p->getLastAgeRow(), 3);
    EXPECT_EQ (p->getLastTierValue(), 0);
    EXPECT_TRUE (p->isOutputTransformerActive());
    EXPECT_TRUE (p->getFades().change.isIdle());
}

//==============================================================================
// Every parameter reaches its model: change one, measure what it must do to the output.

struct Rendered
{
    juce::AudioBuffer<double> out;
    int latency = 0;
    float inputPeakMeter = 0.0f;
};

// Each render prepares first, so it starts from a fresh warm-up. Latency and the input peak meter
// are read after the run, and channels is unused.
Rendered render (ZantorProcessor& p, const juce::AudioBuffer<double>& input, int channels = 2)
{
    prepare (p, kFs, kPushBlock);
    Rendered r;
    r.out = run (p, input, kPushBlock);
    r.latency = p.getPathLatency();
    r.inputPeakMeter = p.getMeterValue (meter::inputPeakL);
    juce::ignoreUnused (channels);
    return r;
}

using measure::channelRms;
using measure::sideRms;

// The RMS of b's difference from a over both channels from start, relative to a's RMS.
double relativeDifference (const juce::AudioBuffer<double>& a, const juce::AudioBuffer<double>& b, int start)
{
    measure::DifferenceMeter meter;
    for (int c = 0; c < 2; ++c)
        for (int i = start; i < a.getNumSamples(); ++i)
            meter.add (a.getSample (c, i), b.getSample (c, i));
    const auto d = meter.result();
    // The floor keeps a silent reference from dividing by zero.
    return d.rmsDifference / std::max (d.rmsSignal, 1e-300);
}

TEST (ParameterPushReach, EveryParameterMeasurablyChangesTheOutput)
{
    Alone alone;
    const auto input = makeSignal<double> (2, (int) (0.8 * kFs), kFs, 0.4);
    // Measuring starts at 24000 of the 38400 samples, so the opening half-second is skipped.
    const int from = (int) (0.5 * kFs);

    auto reference = makeProcessor();
    auto sameAgain = makeProcessor();
    // The twin shares the reference's seed, and the bit-identity check makes any later difference
    // the changed parameter's doing.
    copyState (*reference, *sameAgain);
    const auto base = render (*reference, input);
    ASSERT_TRUE (bitIdentical (base.out, render (*sameAgain, input).out)) << "the twins agree before any change";

    struct Case
    {
        const char* id;
        float value;
        std::function<void (const Rendered& base, const Rendered& changed, const std::string& what)> check;
    };
    // Builds a check that the relative difference exceeds atLeast; 0.0 accepts any difference at
    // all.
    const auto differs = [from] (double atLeast)
    {
        return [from, atLeast] (const Rendered& b, const Rendered& c, const std::string& what)
        { EXPECT_GT (relativeDifference (b.out, c.out, from), atLeast) << what; };
    };
    const std::vector<Case> cases = {
        { paramids::inputGain, 6.0f,
          [from] (const Rendered& b, const Rendered& c, const std::string& what)
          { EXPECT_GT (channelRms (c.out, 0, from) / channelRms (b.out, 0, from), 1.5) << what; } },
        { paramids::outputGain, -6.0f,
          [from] (const Rendered& b, const Rendered& c, const std::string& what)
          {
              // -6 dB is a gain of 10^(-6/20) ≈ 0.501, and the RMS ratio must match it to within
              // 1e-3.
              EXPECT_NEAR (channelRms (c.out, 0, from) / channelRms (b.out, 0, from), std::pow (10.0, -6.0 / 20.0), 1e-3)
                  << what;
          } },
        { paramids::circuit, 1.0f, differs (0.01) },
        { paramids::circuit, 2.0f, differs (0.01) },
        { paramids::circuit, 3.0f, differs (0.01) },
        { paramids::trueRail, 0.0f, differs (0.0) },
        { paramids::txModel, 0.0f, differs (0.01) },
        { paramids::txDrive, 200.0f, differs (1.0e-5) },
        { paramids::txEnable, 0.0f, differs (0.01) },
        { paramids::width, 100.0f,
          [from] (const Rendered& b, const Rendered& c, const std::string& what)
          { EXPECT_GT (sideRms (c.out, from) / sideRms (b.out, from), 1.5) << what; } },
        { paramids::width, -100.0f,
          [from] (const Rendered& b, const Rendered& c, const std::string& what)
          { EXPECT_LT (sideRms (c.out, from) / sideRms (b.out, from), 0.05) << what; } },
        { paramids::widthEnable, 0.0f, differs (0.0) },
        { paramids::oversampling, 2.0f,
          [from] (const Rendered& b, const Rendered& c, const std::string& what)
          {
              // Oversampling 2 must change the path latency, which each render reads after its own
              // prepare.
              EXPECT_NE (b.latency, c.latency) << what;
              EXPECT_GT (relativeDifference (b.out, c.out, from), 0.0) << what;
          } },
        { paramids::noise, 0.0f, differs (0.0) },
        { paramids::mains60, 1.0f, differs (0.0) },
        { paramids::age, 3.0f, differs (0.0) },
        { paramids::mainEnable, 0.0f,
          [&input, from] (const Rendered&, const Rendered& c, const std::string& what)
          {
              // With the main switch off, the output from `from` on is exactly the input delayed
              // by the changed processor's latency.
              const auto dry = drySignal (input, c.latency);
              EXPECT_TRUE (bitIdentical (slice (c.out, from, c.out.getNumSamples() - from),
                                         slice (dry, from, dry.getNumSamples() - from)))
                  << what;
          } },
        { paramids::meteringTap, 1.0f,
          [] (const Rendered& b, const Rendered& c, const std::string& what)
          { EXPECT_NE (b.inputPeakMeter, c.inputPeakMeter) << what << ": the input meters show the output"; } },
    };

    for (const auto& k : cases)
    {
        auto changed = makeProcessor();
        // Each case starts from the reference's state, seed included, and changes one parameter
        // only.
        copyState (*reference, *changed);
        setParam (*changed, k.id, k.value);
        k.check (base, render (*changed, input), std::string (k.id) + " = " + std::to_string (k.value));
    }
}

TEST (ParameterPushReach, DriveKnobReachesTheInputTransformerOnlyAndMonoNeverWidens)
{
    Alone alone;
    auto p = makeProcessor();
    setParam (*p, paramids::txDrive, 37.0f);
    prepare (*p, kFs, kPushBlock);
    // A knob value of 37 becomes a target of 0.37 on the input transformer.
    EXPECT_DOUBLE_EQ (p->getInputTransformer().getDriveTarget(), 0.37);
    EXPECT_DOUBLE_EQ (p->getDriveStage().getSmoothedDrive(), 1.0) << "the drive stage always runs at 100 %";

    // A one-channel processor keeps width disabled even with widthEnable on, while the stereo p
    // has it enabled.
    auto mono = makeProcessor (1);
    setParam (*mono, paramids::widthEnable, 1.0f);
    prepare (*mono, kFs, kPushBlock);
    EXPECT_FALSE (mono->getWidth().isEnabled());
    EXPECT_TRUE (p->getWidth().isEnabled());
}
} // namespace
