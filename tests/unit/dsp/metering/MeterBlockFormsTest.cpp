// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/metering/LevelLedBank.h"
#include "dsp/metering/VuMeter.h"
#include "support/AudioThreadGuard.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using zantor::metering::LevelLedBank;
using zantor::metering::VuMeter;

// The block forms of the meters must leave every state and output exactly where the per-sample
// forms leave them, whatever the signal and however it is cut into blocks.
namespace
{

// Equal bit for bit; two NaNs count as equal (a NaN's payload is not part of the state anyone reads).
bool sameValue (double a, double b)
{
    // Tests check that the block forms of VuMeter and LevelLedBank leave every state bit-identical
    // to the per-sample forms: processBlock and processSideBySide, and pushAbsBlock, pushEach, the
    // baseline and AVX2 lane builds and the pair forms. signalCases builds four stereo signals.
    // runAllCases plays each in double and in float, cut into blocks by kBlockLengths in rotation,
    // and compares all states after every block. sameValue is the comparison, with two NaNs
    // counting as equal.
    if (std::isnan (a) && std::isnan (b))
        return true;
    // Comparing the raw bits, not with ==, makes -0.0 and +0.0 differ, so the forms must agree on
    // the sign of zero too.
    std::uint64_t x = 0, y = 0;
    std::memcpy (&x, &a, sizeof x);
    std::memcpy (&y, &b, sizeof y);
    return x == y;
}

struct SignalCase
{
    std::string name;
    double sampleRate;
    std::vector<double> left, right;
};

// Block lengths the signal is cut into, in turn: empty blocks, single samples, odd lengths and
// a full 512-sample block.
constexpr int kBlockLengths[] = { 0, 1, 7, 512, 0, 3, 333, 1, 64, 511 };

std::vector<SignalCase> signalCases()
{
    std::vector<SignalCase> cases;
    // 6000 samples is enough for the rotation of block lengths to come round several times.
    const int n = 6000;

    cases.push_back (
        { "silence", 48000.0, std::vector<double> ((size_t) n, 0.0), std::vector<double> ((size_t) n, 0.0) });

    SignalCase sine { "sine", 48000.0, {}, {} };
    for (int i = 0; i < n; ++i)
    {
        // The left channel is 1 kHz at 0.5 and the right 250 Hz at -0.3 with a 0.4 rad offset, so
        // the two channels differ.
        sine.left.push_back (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / 48000.0));
        sine.right.push_back (-0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 250.0 * i / 48000.0 + 0.4));
    }
    cases.push_back (sine);

    // At 1 kHz the LED hold is 1500 samples and the fall 20: loud bursts with long gaps run
    // through attack, hold, fall to zero and release, band by band; the VU overshoots and settles.
    SignalCase bursts { "bursts", 1000.0, {}, {} };
    for (int i = 0; i < n; ++i)
    {
        // Each 2500-sample period has 40 full-scale samples, the left alternating 1 and -0.9.
        // Samples 1200 to 1259 sit at 0.3, and the rest is silence. The right starts each period
        // with five samples of -1.2, beyond full scale.
        const int phase = i % 2500;
        const double level = phase < 40 ? 1.0 : (phase >= 1200 && phase < 1260 ? 0.3 : 0.0);
        bursts.left.push_back (level * (i % 2 == 0 ? 1.0 : -0.9));
        bursts.right.push_back (phase < 5 ? -1.2 : 0.15 * level);
    }
    cases.push_back (bursts);

    // Non-finite samples: a NaN and an infinity in an otherwise ordinary signal.
    SignalCase nonFinite = sine;
    nonFinite.name = "nonFinite";
    // NaN and both infinities go through every form, and sameValue lets NaN states match.
    nonFinite.left[1000] = std::numeric_limits<double>::quiet_NaN();
    nonFinite.right[2000] = std::numeric_limits<double>::infinity();
    nonFinite.left[3000] = -std::numeric_limits<double>::infinity();
    cases.push_back (nonFinite);
    return cases;
}

void expectSameBank (const LevelLedBank& perSample, const LevelLedBank& block, const std::string& where)
{
    for (int i = 0; i < LevelLedBank::kNumBands; ++i)
    {
        const auto& a = perSample.getBand (i);
        const auto& b = block.getBand (i);
        EXPECT_TRUE (sameValue (a.peak, b.peak)) << where << " band " << i << " peak " << a.peak << " vs " << b.peak;
        EXPECT_TRUE (sameValue (a.holdCounter, b.holdCounter)) << where << " band " << i << " hold";
        EXPECT_TRUE (sameValue (a.level, b.level))
            << where << " band " << i << " level " << a.level << " vs " << b.level;
        EXPECT_TRUE (sameValue (perSample.getLevel (i), block.getLevel (i))) << where << " output " << i;
    }
}

void expectSameNeedle (const VuMeter& perSample, const VuMeter& block, const std::string& where)
{
    EXPECT_TRUE (sameValue (perSample.getNeedleValue(), block.getNeedleValue()))
        << where << ": " << perSample.getNeedleValue() << " vs " << block.getNeedleValue();
}

template <typename T>
void runAllCases()
{
    for (const auto& c : signalCases())
    {
        // Converting to T first means the per-sample references read the same float-rounded values
        // as the block forms.
        const std::vector<T> left (c.left.begin(), c.left.end());
        const std::vector<T> right (c.right.begin(), c.right.end());
        const int n = (int) left.size();

        // Per-sample references: VU left, right and mid, LED banks on |left| and |right|.
        VuMeter vuRef[3], vuOne, vuSide[3];
        // Each form gets its own meter, because every call changes the state of the meter it runs
        // on.
        LevelLedBank ledRef[2], ledBlock, ledEach, ledBaseline, ledAvx2, ledPair[2], ledPairAvx2[2];
        for (auto* m : { &vuRef[0], &vuRef[1], &vuRef[2], &vuOne, &vuSide[0], &vuSide[1], &vuSide[2] })
            m->prepare (c.sampleRate);
        for (auto* b : { &ledRef[0], &ledRef[1], &ledBlock, &ledEach, &ledBaseline, &ledAvx2, &ledPair[0], &ledPair[1],
                         &ledPairAvx2[0], &ledPairAvx2[1] })
            b->prepare (c.sampleRate);

        int start = 0;
        for (int k = 0; start < n; ++k)
        {
            // Block lengths rotate through kBlockLengths, trimmed at the signal's end. Zero-length
            // entries still advance k, so empty blocks are exercised without stalling the loop.
            const int len = std::min (kBlockLengths[(size_t) k % std::size (kBlockLengths)], n - start);
            for (int i = start; i < start + len; ++i)
            {
                const double l = (double) left[(size_t) i], r = (double) right[(size_t) i];
                vuRef[0].processSample (l);
                vuRef[1].processSample (r);
                // The third VU takes the mid signal, matching the third value the side-by-side
                // lambda returns.
                vuRef[2].processSample ((l + r) * 0.5);
                ledRef[0].pushAbs (std::abs (l));
                ledRef[1].pushAbs (std::abs (r));
            }

            const T* l = left.data() + start;
            const T* r = right.data() + start;
            vuOne.processBlock (l, len);
            VuMeter* const side[3] { &vuSide[0], &vuSide[1], &vuSide[2] };
            VuMeter::processSideBySide (side, len,
                                        [l, r] (int i)
                                        {
                                            const double a = (double) l[i], b = (double) r[i];
                                            return std::array<double, 3> { a, b, (a + b) * 0.5 };
                                        });
            ledBlock.pushAbsBlock (l, len);
            ledEach.pushEach (len, [r] (int i) { return std::abs ((double) r[i]); });
            // Both builds of the lane code, whichever one this processor runs.
            auto magnitudeLeft = [l] (int i) { return std::abs ((double) l[i]); };
            auto magnitudeRight = [r] (int i) { return std::abs ((double) r[i]); };
            ledBaseline.pushEachBaseline (len, magnitudeLeft);
            LevelLedBank::pushEachPair (ledPair[0], ledPair[1], len, magnitudeLeft, magnitudeRight);
            // The AVX2 forms run and are checked only when that build exists on this processor.
            if (LevelLedBank::avx2Build())
            {
                ledAvx2.pushEachAvx2 (len, magnitudeLeft);
                LevelLedBank::pushEachPairAvx2 (ledPairAvx2[0], ledPairAvx2[1], len, magnitudeLeft, magnitudeRight);
            }

            const std::string where = c.name + (sizeof (T) == 4 ? " float" : " double") + " block " + std::to_string (k)
                                      + " (" + std::to_string (len) + " samples from " + std::to_string (start) + ")";
            expectSameNeedle (vuRef[0], vuOne, where + " VU processBlock");
            for (int j = 0; j < 3; ++j)
                expectSameNeedle (vuRef[j], vuSide[j], where + " VU side by side " + std::to_string (j));
            expectSameBank (ledRef[0], ledBlock, where + " LED pushAbsBlock");
            expectSameBank (ledRef[1], ledEach, where + " LED pushEach");
            expectSameBank (ledRef[0], ledBaseline, where + " LED baseline build");
            expectSameBank (ledRef[0], ledPair[0], where + " LED pair, first");
            expectSameBank (ledRef[1], ledPair[1], where + " LED pair, second");
            if (LevelLedBank::avx2Build())
            {
                expectSameBank (ledRef[0], ledAvx2, where + " LED AVX2 build");
                expectSameBank (ledRef[0], ledPairAvx2[0], where + " LED pair AVX2 build, first");
                expectSameBank (ledRef[1], ledPairAvx2[1], where + " LED pair AVX2 build, second");
            }
            // Stopping at the first failing block keeps one difference from flooding the log with
            // every block after it.
            if (::testing::Test::HasFailure())
                return;
            start += len;
        }
    }
}
} // namespace

TEST (MeterBlockForms, EqualThePerSampleFormsBitForBit)
{
    runAllCases<double>();
    // The float run reads the same signals rounded to float, which covers the float overloads of
    // the block forms.
    runAllCases<float>();
}

TEST (MeterBlockForms, TwoMetersSideBySideKeepTheirOwnStates)
{
    // An even count (no spare lane), meters at different rates and with different histories.
    VuMeter ref[2], side[2];
    ref[0].prepare (44100.0);
    side[0].prepare (44100.0);
    ref[1].prepare (96000.0);
    side[1].prepare (96000.0);
    // side[0] and ref[0] get 100 samples of 0.9 first, so the two meters go into the side-by-side
    // call with different histories.
    for (int i = 0; i < 100; ++i)
    {
        ref[0].processSample (0.9);
        side[0].processSample (0.9);
    }
    std::vector<double> x (700);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin (0.01 * (double) i) * 0.7;
    for (double v : x)
    {
        ref[0].processSample (v);
        ref[1].processSample (-0.5 * v);
    }
    VuMeter* const meters[2] { &side[0], &side[1] };
    VuMeter::processSideBySide (meters, (int) x.size(),
                                [&x] (int i) {
                                    return std::array<double, 2> { x[(size_t) i], -0.5 * x[(size_t) i] };
                                });
    EXPECT_TRUE (sameValue (ref[0].getNeedleValue(), side[0].getNeedleValue()));
    EXPECT_TRUE (sameValue (ref[1].getNeedleValue(), side[1].getNeedleValue()));
    // The two meters must really hold different values, or the two checks above would prove
    // nothing about keeping states apart.
    EXPECT_NE (side[0].getNeedleValue(), side[1].getNeedleValue());
}

TEST (MeterBlockForms, AreRealtimeSafe)
{
    std::vector<float> x (512);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.001f * (float) (i % 1000);
    VuMeter vu[3];
    LevelLedBank bank;
    VuMeter* const meters[3] { &vu[0], &vu[1], &vu[2] };
    const float* p = x.data();
    // processBlock, processSideBySide and pushAbsBlock run together inside one allocation check.
    EXPECT_REALTIME_SAFE ({
        vu[0].processBlock (p, 512);
        VuMeter::processSideBySide (meters, 512, [p] (int i) { return std::array<double, 3> { p[i], -p[i], 0.0 }; });
        bank.pushAbsBlock (p, 512);
    });
    // Nonzero results show the checked calls did real work on the 512 samples.
    EXPECT_GT (vu[0].getNeedleValue(), 0.0);
    EXPECT_GT (bank.getLevel (5), 0.0);
}
