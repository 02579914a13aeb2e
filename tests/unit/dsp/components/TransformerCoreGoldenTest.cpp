// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "dsp/components/Transformer_JA.h"
#include "support/AudioThreadGuard.h"

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

// Golden numbers come from tests/unit/dsp/components/reference_transformer.py, an independent
// plain-Python implementation of the core (literal shaping polynomial, no local stages).
namespace
{
using zantor::components::Transformer_JA;
using zantor::components::TransformerModel;

// Drives the transformer core with fixed sine inputs and compares its outputs, final
// magnetisation, seeded parameters and harmonic amplitudes with stored golden numbers. The
// index/value tables are checked against outputs collected sample by sample. The harmonic rows are
// checked against the three amplitudes returned by harmonicAmplitudes, which runs a fresh core per
// row. Every comparison goes through expectClose, with a relative tolerance per quantity, except
// the seeded parameters, which use EXPECT_DOUBLE_EQ.
struct HarmonicGolden
{
    int model;
    double freq, level, h1, h2, h3;
};

// Pairs of sample index and expected output for the 200-sample run below; each index is read with
// operator[], so every index here must stay under 200.
static const std::pair<int, double> kCoreFixedInput[] = {
    { 0, 0.0 },
    { 1, 0.06773772140344154 },
    { 2, 0.1366653568168285 },
    { 5, 0.32372886459829914 },
    { 17, 0.42214581587837535 },
    { 48, -0.0023369032297848513 },
    { 99, 0.20212820765090167 },
    { 150, 0.3757608741410549 },
    { 199, 0.42190938783263576 },
};
// Indices into the 3000-sample output-side run, so each must stay under 3000.
static const std::pair<int, double> kOutputSideFixedInput[] = {
    { 1, 0.0980714358941803 },     { 3, 0.11066014611399594 },  { 10, 0.14954615929739726 },
    { 100, 0.5588048044779234 },   { 777, 0.6226513468813157 }, { 1500, 0.5161511570898091 },
    { 2999, -0.5038120567539834 },
};
static constexpr double kCoreFixedFinalM = 3.627111560449564e-05;
// Order must match the got array built in SeedingScattersTheEightParameters, since values are
// paired by position.
static const double kSeededC9049[] = {
    0.9599304768048724, 0.9500951665320175, 0.027993388928106922, 11.999323663659476,
    54991.77488539961,  0.9097991817641068, 0.5745308356496146,   -1000.2053321532622
}; // Ms a k lfCorner hfBandwidth outputLevel even cubic
// Each row is model index, sine frequency, sine level and the expected amplitudes of harmonics one
// to three; five models, each at two frequencies and two levels.
static const HarmonicGolden kHarmonicGolden[] = {
    { 0, 100.0, 0.1, 0.06771717112364041, 7.65334937068582e-06, 1.9021061226829308e-05 },
    { 0, 100.0, 0.5, 0.3388888529995742, 0.00014549465494355444, 0.00047656641173902356 },
    { 0, 1000.0, 0.1, 0.06679173520134282, 5.751660567109338e-06, 1.9613184385548866e-06 },
    { 0, 1000.0, 0.5, 0.3338610645462151, 0.00014000508957914715, 5.038757055735558e-05 },
    { 1, 100.0, 0.1, 0.07331111718852235, 5.607245122582734e-06, 2.1196486506880783e-05 },
    { 1, 100.0, 0.5, 0.3666167251384297, 8.244459413687395e-05, 0.0005020503645034885 },
    { 1, 1000.0, 0.1, 0.07407407749898688, 3.527013805196919e-06, 2.2700264521394755e-06 },
    { 1, 1000.0, 0.5, 0.3700181445196844, 8.360100029013222e-05, 5.68893454240197e-05 },
    { 2, 100.0, 0.1, 0.07615539897375709, 7.615000258096047e-06, 1.930432665688674e-05 },
    { 2, 100.0, 0.5, 0.3805836794693748, 0.00013878401767023851, 0.00048084830158301277 },
    { 2, 1000.0, 0.1, 0.0757625130871562, 5.480162655416537e-06, 1.964186544320625e-06 },
    { 2, 1000.0, 0.5, 0.3782206810874867, 0.00013269245880696875, 5.035041454243231e-05 },
    { 3, 100.0, 0.1, 0.10121825318165718, 3.669652784768364e-07, 3.6444716031221384e-07 },
    { 3, 100.0, 0.5, 0.505767503401059, 2.6849698149810235e-06, 3.5568498227804274e-06 },
    { 3, 1000.0, 0.1, 0.10124773227210214, 1.7657304003598664e-08, 1.0596214525312964e-08 },
    { 3, 1000.0, 0.5, 0.505910929213288, 4.72848322836176e-07, 1.0715912827499401e-07 },
    { 4, 100.0, 0.1, 0.09499167162575411, 5.70246393914966e-06, 1.1054319485622397e-05 },
    { 4, 100.0, 0.5, 0.474043135762039, 4.706338195207537e-05, 0.0002732101889860781 },
    { 4, 1000.0, 0.1, 0.09487438914322514, 6.314491781622398e-07, 1.2098196135769632e-06 },
    { 4, 1000.0, 0.5, 0.4732359420667703, 5.030121944921476e-06, 3.2720192086671125e-05 },
};

// Mirrors the reference's measurement: 0.3 s of a sine at 96 kHz through a fresh core (two
// sub-steps), then the amplitudes of harmonics 1..3 over the last 0.1 s by a direct DFT.
std::array<double, 3> harmonicAmplitudes (int model, double freq, double level)
{
    constexpr double fs = 96000.0;
    // 28800 samples is 0.3 s and 9600 is the last 0.1 s at 96 kHz; at 100 Hz the window holds
    // exactly 10 cycles and at 1000 Hz exactly 100, so each harmonic falls on a whole number of
    // cycles and the DFT sums do not leak.
    constexpr int total = 28800, window = 9600;
    Transformer_JA core;
    core.setModel (static_cast<TransformerModel> (model));
    core.prepare (fs, 2);

    std::vector<double> y ((size_t) total);
    // Phase step per sample in radians; the input sine starts at phase zero on sample 0.
    const double w = juce::MathConstants<double>::twoPi * freq / fs;
    for (int i = 0; i < total; ++i)
        y[(size_t) i] = core.processSample (level * std::sin (w * i));

    std::array<double, 3> amps {};
    const int start = total - window;
    for (int h = 1; h <= 3; ++h)
    {
        const double wh = juce::MathConstants<double>::twoPi * freq * h / fs;
        double re = 0.0, im = 0.0;
        for (int i = 0; i < window; ++i)
        {
            // Phase uses the absolute sample index, keeping the reference cosine and sine on the
            // same time base as the input.
            const double ph = wh * (start + i);
            re += y[(size_t) (start + i)] * std::cos (ph);
            im += y[(size_t) (start + i)] * std::sin (ph);
        }
        // A sine of amplitude A over whole cycles gives a sum magnitude of A times window over
        // two, so scaling by 2 over window returns A itself.
        amps[(size_t) h - 1] = 2.0 * std::hypot (re, im) / window;
    }
    return amps;
}

void expectClose (double got, double want, double rel, const std::string& what)
{
    // The 1e-15 floor keeps a nonzero tolerance where the expected value is exactly 0.0, as for
    // sample 0 of the fixed-input table.
    EXPECT_NEAR (got, want, rel * std::abs (want) + 1e-15) << what;
}
} // namespace

TEST (TransformerCoreGolden, SmallFixedInputMatchesReference)
{
    Transformer_JA core; // M1166 from construction
    core.prepare (96000.0, 2);
    core.setDrive (1.5);

    std::vector<double> out;
    // 2000 Hz at 96 kHz is 48 samples per cycle, so sample 48 ends the first cycle, where the
    // golden output sits just below zero.
    for (int i = 0; i < 200; ++i)
        out.push_back (core.processSample (0.8 * std::sin (juce::MathConstants<double>::twoPi * 2000.0 * i / 96000.0)));

    for (const auto& [index, value] : kCoreFixedInput)
        expectClose (out[(size_t) index], value, 1e-9, "sample " + std::to_string (index));
    expectClose (core.getMagnetisation(), kCoreFixedFinalM, 1e-9, "final M");
}

TEST (TransformerCoreGolden, OutputSideWithDcAndFourSubStepsMatchesReference)
{
    Transformer_JA core;
    core.setModel (TransformerModel::A2503);
    core.setPosition (Transformer_JA::outputSide);
    core.prepare (96000.0, 4);
    core.setDrive (0.88);
    core.setLoadingDamping (0.78);
    core.setHFBandwidthScale (0.52);

    std::vector<double> out;
    // 150 Hz gives 640 samples per cycle, so 3000 samples cover about 4.7 cycles; the 0.1 offset
    // adds the DC that the test name refers to.
    for (int i = 0; i < 3000; ++i)
        out.push_back (
            core.processSample (0.6 * std::sin (juce::MathConstants<double>::twoPi * 150.0 * i / 96000.0) + 0.1));

    for (const auto& [index, value] : kOutputSideFixedInput)
        expectClose (out[(size_t) index], value, 1e-9, "sample " + std::to_string (index));
}

TEST (TransformerCoreGolden, SeedingScattersTheEightParameters)
{
    Transformer_JA core;
    core.setModel (TransformerModel::C9049);
    core.prepare (96000.0, 2);
    core.seedFromInstance (0x0123456789abcdefull, 29009u, 1u, 0.2);

    const auto& p = core.getParams();
    const double got[] = {
        p.Ms, p.a, p.k, p.lfCorner, p.hfBandwidth, p.outputLevel, p.evenOrderCoefficient, p.cubicCoefficient
    };
    // EXPECT_DOUBLE_EQ allows only a few units in the last place, far tighter than the 1e-9
    // relative used elsewhere.
    for (size_t i = 0; i < 8; ++i)
        EXPECT_DOUBLE_EQ (got[i], kSeededC9049[i]) << "parameter " << i;
}

TEST (TransformerCoreGolden, GainAndHarmonicSignaturePerModel)
{
    for (const auto& g : kHarmonicGolden)
    {
        const auto a = harmonicAmplitudes (g.model, g.freq, g.level);
        const std::string what = "model " + std::to_string (g.model) + " at " + std::to_string (g.freq) + " Hz, level "
                                 + std::to_string (g.level);
        expectClose (a[0], g.h1, 1e-9, what + " H1");
        // The second and third harmonics are checked at 1e-6 relative, looser than the 1e-9 used
        // for the fundamental.
        expectClose (a[1], g.h2, 1e-6, what + " H2");
        expectClose (a[2], g.h3, 1e-6, what + " H3");
    }
}
