// SPDX-License-Identifier: GPL-3.0-or-later
// Output guard for speed work on the circuit models. One processor with a fixed instance seed
// renders a short fixed programme for every personality, every oversampling factor, a default and
// a hot setting, in both precisions; each render is compared with a reference render stored in
// tests/unit/plugin/references, on each build of the lane code and the circuit passes that this
// processor runs (baseline, AVX2+FMA, AVX-512). Speed work may move the output only a little: the difference must
// stay below -160 dB of the reference's level (RMS over both channels) and no sample may move by
// more than 1e-7 (the 32-bit renders are held to their format's resolution, see kLimits32).
//
// The references are regenerated only when a change is meant to move the output (a model's
// mathematics changed), never to make a speed change pass:
//
//     ZANTOR_WRITE_CHANNEL_REFERENCES=1 ./zantor_unit_tests --gtest_filter='ChannelReference*'
//
// writes every reference from the present code's baseline build into the source tree. To see how far the present
// code is from the references (for a commit message), run with ZANTOR_PRINT_CHANNEL_DIFFERENCES=1:
// each case prints its RMS difference in dB below the signal and its largest sample difference.
// With ZANTOR_CHANNEL_REFERENCE_DIR set to an absolute folder, the renders are written to and read
// from that folder instead, to measure one change against the build before it.
#include <gtest/gtest.h>

#include "plugin/PluginProcessor.h"
#include "core/ZantorParams.h"
#include "dsp/components/LaneBuilds.h"
#include "support/Measuring.h"
#include "support/TempHome.h"
#include "support/ToleranceGuard.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>
#include "BuildPaths.h"

namespace
{
constexpr double kRate = 48000.0;
constexpr int kMaxBlock = 512;
constexpr int kFrames = 2048; // about 43 ms after the processor's own one-second warm-up
constexpr std::uint64_t kSeed = 0x5eed0f0123456789ull;

// The tolerance of speed work: the RMS difference in dB below the reference's RMS level, and the
// largest difference of one sample.
struct Limits
{
    double rmsDb, sample;
};
// The guard's limits (support/ToleranceGuard.h): the 64-bit renders those of speed work, the 32-bit
// renders their format's resolution.
constexpr Limits kLimits64 { zantor::test::kGuardDb, zantor::test::kGuardSample };
constexpr Limits kLimits32 { zantor::test::kGuard32Db, zantor::test::kGuard32Sample };

struct Setting
{
    const char* name;
    float inputGainDb, txDrive, width;
    int txModel, tier, age;
    bool txEnable, noise, mains60;
};

// The default parameters; and a hot setting that drives every stage hard (input gain +12 dB,
// transformer drive 200 %, full width, the other tier and age corner, 60 Hz mains).
const Setting kSettings[] = {
    { "default", 0.0f, 120.0f, 6.0f, 3, 2, 1, true, true, false },
    { "hot", 12.0f, 200.0f, 100.0f, 1, 0, 3, true, true, true },
};

const char* const kPersonalityNames[] = { "SLL", "Nevy", "Amok", "APY" };

struct Case
{
    int setting, personality, osIndex; // osIndex 0..3: 2x..16x
};

std::string caseName (const Case& c)
{
    return std::string (kSettings[c.setting].name) + "_" + kPersonalityNames[c.personality] + "_"
           + std::to_string (2 << c.osIndex) + "x";
}

// The case's name in test output (and in the test names CTest lists), instead of its bytes.
void PrintTo (const Case& c, std::ostream* os) { *os << caseName (c); }

std::vector<Case> allCases()
{
    std::vector<Case> cases;
    for (int s = 0; s < 2; ++s)
        for (int personality = 0; personality < 4; ++personality)
            for (int os = 0; os < 4; ++os)
                cases.push_back ({ s, personality, os });
    return cases;
}

// The deterministic programme, condensed into the short render: two detuned tones per channel
// under a swell from quiet to near full scale, a burst of white noise from a fixed LCG, and a DC
// step near the end.
double signalAt (int channel, int i, std::uint64_t& lcg)
{
    const double t = i / kRate;
    lcg = lcg * 6364136223846793005ull + 1442695040888963407ull;
    const double noise = ((double) (lcg >> 11) * (1.0 / 9007199254740992.0)) - 0.5;
    const double swell = 0.15 + 0.8 * (0.5 - 0.5 * std::cos (M_PI * i / kFrames));
    const double tones = 0.6 * std::sin (2.0 * M_PI * (110.0 + 3.0 * channel) * t)
                         + 0.3 * std::sin (2.0 * M_PI * (2345.0 - 7.0 * channel) * t);
    const bool burst = i >= 1024 && i < 1280;
    const double dc = i >= 1536 ? 0.1 * (channel == 0 ? 1.0 : -1.0) : 0.0;
    return swell * tones + (burst ? 0.4 * noise : 0.002 * noise) + dc;
}

void setParam (zantor::ZantorProcessor& p, const char* id, float plainValue)
{
    auto* param = p.getValueTreeState().getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

// Both channels of a render, left then right, widened to double.
struct Render
{
    std::vector<double> samples;
};

template <typename T>
Render render (const Case& c)
{
    zantor::ZantorProcessor p;
    // The seed is an atomic word that any thread may store; set before preparing, it seeds the
    // models exactly as a restored seed does.
    const_cast<zantor::truerail::InstanceSeed&> (p.getInstanceSeed()).setInstanceSeed (kSeed);
    const auto& s = kSettings[c.setting];
    namespace id = zantor::paramids;
    setParam (p, id::circuit, (float) c.personality);
    setParam (p, id::oversampling, (float) c.osIndex);
    setParam (p, id::inputGain, s.inputGainDb);
    setParam (p, id::txDrive, s.txDrive);
    setParam (p, id::width, s.width);
    setParam (p, id::txModel, (float) s.txModel);
    setParam (p, id::trueRail, (float) s.tier);
    setParam (p, id::age, (float) s.age);
    setParam (p, id::txEnable, s.txEnable ? 1.0f : 0.0f);
    setParam (p, id::noise, s.noise ? 1.0f : 0.0f);
    setParam (p, id::mains60, s.mains60 ? 1.0f : 0.0f);
    p.setRateAndBufferSizeDetails (kRate, kMaxBlock);
    p.prepareToPlay (kRate, kMaxBlock);

    // Block sizes cycle through full, odd and tiny blocks.
    static constexpr int kSizes[] = { 512, 97, 512, 1, 300, 512, 64, 511 };
    Render out;
    out.samples.assign (2 * (size_t) kFrames, 0.0);
    std::uint64_t lcg[2] = { 1, 2 };
    juce::AudioBuffer<T> buffer (2, kMaxBlock);
    juce::MidiBuffer midi;
    int pos = 0;
    for (int k = 0; pos < kFrames; ++k)
    {
        const int n = std::min (kSizes[k % 8], kFrames - pos);
        buffer.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (ch, i, (T) signalAt (ch, pos + i, lcg[ch]));
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                out.samples[(size_t) (ch * kFrames + pos + i)] = (double) buffer.getSample (ch, i);
        pos += n;
    }
    return out;
}

//==============================================================================
// Reference files: "ZCRF", then four little-endian 32-bit words (format version 1, bytes per
// sample 4 or 8, frames, channels 2), then the left channel's samples and the right channel's,
// in the render's own precision.
constexpr char kMagic[4] = { 'Z', 'C', 'R', 'F' };

juce::File referenceFolder()
{
    // ZANTOR_CHANNEL_REFERENCE_DIR (an absolute folder) reads and writes renders elsewhere: write
    // the renders of one build there, then compare another build with them.
    if (const char* dir = std::getenv ("ZANTOR_CHANNEL_REFERENCE_DIR");
        dir != nullptr && juce::File::isAbsolutePath (dir))
        return juce::File (dir);
    return juce::File (ZANTOR_SOURCE_DIR).getChildFile ("tests/unit/plugin/references");
}

template <typename T>
juce::File referenceFile (const Case& c)
{
    return referenceFolder().getChildFile (caseName (c) + (std::is_same_v<T, float> ? "_float" : "_double") + ".ref");
}

void putWord (juce::MemoryBlock& block, std::uint32_t w)
{
    const unsigned char b[4] = { (unsigned char) w, (unsigned char) (w >> 8), (unsigned char) (w >> 16),
                                 (unsigned char) (w >> 24) };
    block.append (b, 4);
}

std::uint32_t getWord (const unsigned char* p)
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16)
           | ((std::uint32_t) p[3] << 24);
}

template <typename T>
bool writeReference (const juce::File& file, const Render& r)
{
    static_assert (sizeof (T) == 4 || sizeof (T) == 8);
    juce::MemoryBlock block;
    block.append (kMagic, 4);
    putWord (block, 1);
    putWord (block, (std::uint32_t) sizeof (T));
    putWord (block, (std::uint32_t) (r.samples.size() / 2));
    putWord (block, 2);
    for (double v : r.samples)
    {
        // The render holds values of type T exactly, so narrowing back is lossless. Bytes are
        // written least significant first whatever the machine.
        const T x = (T) v;
        std::conditional_t<sizeof (T) == 4, std::uint32_t, std::uint64_t> bits;
        std::memcpy (&bits, &x, sizeof x);
        unsigned char b[sizeof (T)];
        for (size_t k = 0; k < sizeof (T); ++k)
            b[k] = (unsigned char) (bits >> (8 * k));
        block.append (b, sizeof b);
    }
    file.getParentDirectory().createDirectory();
    return file.replaceWithData (block.getData(), block.getSize());
}

// Reads a reference of type T; false (with a reason) when the file is missing or malformed.
template <typename T>
bool readReference (const juce::File& file, Render& r, std::string& why)
{
    juce::MemoryBlock block;
    if (! file.loadFileAsData (block))
    {
        why = "cannot read " + file.getFullPathName().toStdString();
        return false;
    }
    const auto* p = static_cast<const unsigned char*> (block.getData());
    const size_t size = block.getSize();
    if (size < 20 || std::memcmp (p, kMagic, 4) != 0 || getWord (p + 4) != 1 || getWord (p + 8) != sizeof (T)
        || getWord (p + 16) != 2)
    {
        why = "not a reference render of this precision: " + file.getFullPathName().toStdString();
        return false;
    }
    const size_t frames = getWord (p + 12);
    if (size != 20 + frames * 2 * sizeof (T))
    {
        why = "truncated reference render: " + file.getFullPathName().toStdString();
        return false;
    }
    r.samples.resize (frames * 2);
    for (size_t i = 0; i < frames * 2; ++i)
    {
        const unsigned char* b = p + 20 + i * sizeof (T);
        std::conditional_t<sizeof (T) == 4, std::uint32_t, std::uint64_t> bits = 0;
        for (size_t k = 0; k < sizeof (T); ++k)
            bits |= (decltype (bits)) b[k] << (8 * k);
        T x;
        std::memcpy (&x, &bits, sizeof x);
        r.samples[i] = (double) x;
    }
    return true;
}

//==============================================================================
using zantor::test::measure::compare;
using zantor::test::measure::Difference;

bool within (const Difference& d, const Limits& limits)
{
    if (! d.sameLength || ! d.finite)
        return false;
    if (d.rmsDifference == 0.0)
        return true;
    return d.rmsSignal > 0.0 && d.relativeDb() < limits.rmsDb && d.largest <= limits.sample;
}

std::string describe (const Difference& d)
{
    if (! d.sameLength)
        return "length differs from the reference";
    if (! d.finite)
        return "non-finite samples";
    if (d.rmsDifference == 0.0)
        return "identical";
    char text[160];
    std::snprintf (text, sizeof text, "RMS difference %.1f dB below the signal, largest sample difference %.3g",
                   -d.relativeDb(), d.largest);
    return text;
}

bool envSet (const char* name)
{
    const char* v = std::getenv (name);
    return v != nullptr && *v != '\0' && std::strcmp (v, "0") != 0;
}

template <typename T>
void checkAgainstReference (const Case& c)
{
    const char* precision = std::is_same_v<T, float> ? "32-bit" : "64-bit";
    const auto out = render<T> (c);
    const auto file = referenceFile<T> (c);

    if (envSet ("ZANTOR_WRITE_CHANNEL_REFERENCES"))
    {
        ASSERT_TRUE (writeReference<T> (file, out)) << "cannot write " << file.getFullPathName();
        return;
    }

    Render reference;
    std::string why;
    ASSERT_TRUE (readReference<T> (file, reference, why))
        << why << " (regenerate with ZANTOR_WRITE_CHANNEL_REFERENCES=1 only when the output is meant to move)";

    const auto d = compare (reference.samples, out.samples);
    if (envSet ("ZANTOR_PRINT_CHANNEL_DIFFERENCES"))
        std::printf ("%s %s: %s\n", caseName (c).c_str(), precision, describe (d).c_str());
    EXPECT_TRUE (within (d, std::is_same_v<T, float> ? kLimits32 : kLimits64))
        << precision << " " << caseName (c) << ": " << describe (d);
}

// The builds a render runs: each choice of the library up to this instruction set.
using zantor::lanes::Isa;
constexpr Isa kBuilds[] = { Isa::baseline, Isa::avx2Fma, Isa::avx512 };
const char* const kBuildNames[] = { "baseline", "avx2", "avx512" };

class ChannelReference : public ::testing::TestWithParam<std::tuple<Case, int>>
{
protected:
    zantor::test::TempHome home;
    zantor::test::ScopedEnv noConsole { "ZANTOR_CONSOLE_SEGMENT_NAME", "" };
};
} // namespace

TEST_P (ChannelReference, OutputStaysWithinTheToleranceOfTheStoredRender)
{
    const auto& [c, build] = GetParam();
    const Isa isa = kBuilds[build];
    if (! zantor::lanes::cpuRuns (isa))
        GTEST_SKIP() << "this processor cannot run the " << kBuildNames[build] << " builds";
    if (isa != Isa::baseline && envSet ("ZANTOR_WRITE_CHANNEL_REFERENCES"))
        GTEST_SKIP() << "references are written from the baseline build";
    const auto previous = zantor::lanes::widestBuildInUse();
    zantor::lanes::useBuildsUpTo (isa);
    checkAgainstReference<float> (c);
    checkAgainstReference<double> (c);
    zantor::lanes::useBuildsUpTo (previous);
}

INSTANTIATE_TEST_SUITE_P (EveryPersonalityFactorSettingAndBuild, ChannelReference,
                          ::testing::Combine (::testing::ValuesIn (allCases()), ::testing::Range (0, 3)),
                          [] (const ::testing::TestParamInfo<std::tuple<Case, int>>& testInfo) {
                              return caseName (std::get<0> (testInfo.param)) + "_"
                                     + kBuildNames[std::get<1> (testInfo.param)];
                          });

TEST (ChannelReferenceGuard, TwoRendersOfOneCaseAreIdentical)
{
    // A stored render is only a guard if the render itself is deterministic.
    zantor::test::TempHome home;
    zantor::test::ScopedEnv noConsole ("ZANTOR_CONSOLE_SEGMENT_NAME", "");
    const Case c { 1, 2, 0 };
    EXPECT_EQ (render<double> (c).samples, render<double> (c).samples);
    EXPECT_EQ (render<float> (c).samples, render<float> (c).samples);
}

TEST (ChannelReferenceGuard, ToleranceRejectsWhatSpeedWorkMustNotDo)
{
    // A reference of a 0.3-amplitude tone, and outputs that differ from it in known ways.
    std::vector<double> reference (4096);
    for (size_t i = 0; i < reference.size(); ++i)
        reference[i] = 0.3 * std::sin (0.01 * (double) i);

    struct Row
    {
        const char* what;
        double everySample, oneSample, oneSampleValue;
        bool accepted64, accepted32;
    };
    const Row rows[] = {
        { "identical", 0.0, 0.0, 0.0, true, true },
        { "rounding-level noise everywhere (about -190 dB)", 1.0e-10, 0.0, 0.0, true, true },
        { "one sample moved by 0.9e-7", 0.0, 0.9e-7, 0.0, true, true },
        { "one sample moved by one float step at full scale", 0.0, 1.1920928955078125e-7, 0.0, false, true },
        { "one sample moved by 6e-7", 0.0, 6.0e-7, 0.0, false, false },
        { "every sample moved by 1e-8 (about -147 dB)", 1.0e-8, 0.0, 0.0, false, true },
        { "every sample moved by 1e-7 (about -127 dB)", 1.0e-7, 0.0, 0.0, false, false },
        { "one sample not a number", 0.0, 0.0, std::numeric_limits<double>::quiet_NaN(), false, false },
        { "one sample infinite", 0.0, 0.0, std::numeric_limits<double>::infinity(), false, false },
    };
    for (const auto& row : rows)
    {
        auto out = reference;
        for (auto& v : out)
            v += row.everySample;
        out[1234] += row.oneSample;
        if (row.oneSampleValue != 0.0)
            out[2000] = row.oneSampleValue;
        const auto d = compare (reference, out);
        EXPECT_EQ (within (d, kLimits64), row.accepted64) << "64-bit: " << row.what;
        EXPECT_EQ (within (d, kLimits32), row.accepted32) << "32-bit: " << row.what;
    }

    auto shorter = reference;
    shorter.pop_back();
    EXPECT_FALSE (within (compare (reference, shorter), kLimits32)) << "a render of another length";

    // A silent reference accepts only silence.
    const std::vector<double> silence (64, 0.0);
    auto tiny = silence;
    tiny[3] = 1.0e-20;
    EXPECT_TRUE (within (compare (silence, silence), kLimits64));
    EXPECT_FALSE (within (compare (silence, tiny), kLimits32));
}

TEST (ChannelReferenceGuard, ReferenceFilesRoundTripAndRejectTheWrongPrecision)
{
    zantor::test::TempHome home;
    Render r;
    r.samples = { 0.1, -0.25, 1.0 / 3.0, 1.0e-300, -0.0, 0.5, 2.0, -1.0 };
    const auto file = home.home().getChildFile ("case_double.ref");
    ASSERT_TRUE (writeReference<double> (file, r));

    Render back;
    std::string why;
    ASSERT_TRUE (readReference<double> (file, back, why)) << why;
    EXPECT_EQ (back.samples, r.samples);
    EXPECT_FALSE (readReference<float> (file, back, why)) << "a 64-bit file read as 32-bit";

    // A truncated file is refused, not read short.
    juce::MemoryBlock data;
    ASSERT_TRUE (file.loadFileAsData (data));
    ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize() - 3));
    EXPECT_FALSE (readReference<double> (file, back, why));
}
