// Bit-exactness guard for speed work on the circuit models: one processor with a fixed instance
// seed runs a fixed test signal for every personality, several oversampling factors and a few
// parameter settings, in both precisions, and the 64-bit FNV-1a hash of the raw output bytes is
// compared with a table recorded from the reference code. A change of any output bit changes the
// hash. Set ZANTOR_PRINT_CHANNEL_HASHES=1 to print the table the present code produces.
#include <gtest/gtest.h>

#include "plugin/PluginProcessor.h"
#include "core/ZantorParams.h"
#include "support/TempHome.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kMaxBlock = 512;
constexpr int kSeconds = 1;
constexpr std::uint64_t kSeed = 0x5eed0f0123456789ull;

struct Setting
{
    const char* name;
    float inputGainDb, txDrive, width;
    int txModel, tier, age;
    bool txEnable, noise, mains60;
};

// Default; a hot setting that drives every stage hard; a quiet setting with the input
// transformer off, negative width and the other tier/age corner.
const Setting kSettings[] = {
    { "default", 0.0f, 120.0f, 6.0f, 3, 2, 1, true, true, false },
    { "hot", 12.0f, 200.0f, 100.0f, 1, 0, 3, true, true, true },
    { "quiet", -6.0f, 40.0f, -60.0f, 4, 1, 0, false, false, false },
};

struct Case
{
    int personality, osIndex, setting;
};

std::vector<Case> allCases()
{
    std::vector<Case> cases;
    for (int s = 0; s < 3; ++s)
        for (int personality = 0; personality < 4; ++personality)
            for (int os : { 0, 2 }) // 2x, 8x
                cases.push_back ({ personality, os, s });
    for (int personality = 0; personality < 4; ++personality)
        cases.push_back ({ personality, 3, 0 }); // 16x, default setting
    cases.push_back ({ 0, 1, 0 });               // 4x, default setting
    return cases;
}

// The deterministic programme: two detuned tones per channel, a slow swell to near full scale,
// bursts of white noise from a fixed LCG, and a DC step.
double signalAt (int channel, int i, std::uint64_t& lcg)
{
    const double t = i / kRate;
    lcg = lcg * 6364136223846793005ull + 1442695040888963407ull;
    const double noise = ((double) (lcg >> 11) * (1.0 / 9007199254740992.0)) - 0.5;
    const double swell = 0.15 + 0.8 * (0.5 - 0.5 * std::cos (2.0 * M_PI * 0.5 * t));
    const double tones = 0.6 * std::sin (2.0 * M_PI * (110.0 + 3.0 * channel) * t)
                         + 0.3 * std::sin (2.0 * M_PI * (2345.0 - 7.0 * channel) * t);
    const bool burst = ((i / 4800) % 4) == 3;
    const double dc = (i > (int) kRate / 2) ? 0.1 * (channel == 0 ? 1.0 : -1.0) : 0.0;
    return swell * tones + (burst ? 0.4 * noise : 0.002 * noise) + dc;
}

void setParam (zantor::ZantorProcessor& p, const char* id, float plainValue)
{
    auto* param = p.getValueTreeState().getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

template <typename T>
std::uint64_t runCase (const Case& c)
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
    std::uint64_t hash = 0xcbf29ce484222325ull;
    std::uint64_t lcg[2] = { 1, 2 };
    juce::AudioBuffer<T> buffer (2, kMaxBlock);
    juce::MidiBuffer midi;
    const int total = kSeconds * (int) kRate;
    int pos = 0;
    for (int k = 0; pos < total; ++k)
    {
        const int n = std::min (kSizes[k % 8], total - pos);
        buffer.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (ch, i, (T) signalAt (ch, pos + i, lcg[ch]));
        p.processBlock (buffer, midi);
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                const T v = buffer.getSample (ch, i);
                unsigned char bytes[sizeof (T)];
                std::memcpy (bytes, &v, sizeof (T));
                for (auto b : bytes)
                {
                    hash ^= b;
                    hash *= 0x100000001b3ull;
                }
            }
        pos += n;
    }
    return hash;
}

struct Golden
{
    int personality, osIndex, setting;
    std::uint64_t hashFloat, hashDouble;
};

// Recorded from the reference code (see the file comment).
const Golden kGolden[] = {
    { 0, 0, 0, 0xab953c36ce71d19aull, 0x99533c16a1915da9ull },
    { 0, 2, 0, 0x660526a4b805dfe0ull, 0x8da362959b941835ull },
    { 1, 0, 0, 0x267732a10f9c7dffull, 0x15bc9f0b8fb42159ull },
    { 1, 2, 0, 0x852610588bcb1935ull, 0x027f4cc3d4995bdfull },
    { 2, 0, 0, 0x215035996e262ccbull, 0x7f7485377d88829eull },
    { 2, 2, 0, 0xd397e5d657ab01dbull, 0xd6e0c1804c693e82ull },
    { 3, 0, 0, 0xee13643e81755a05ull, 0xd055766c09c28904ull },
    { 3, 2, 0, 0xcfd8c0b385e962bcull, 0x84e7088d98acde06ull },
    { 0, 0, 1, 0xf66e65fb324c53f8ull, 0xc08831f9fc8062d2ull },
    { 0, 2, 1, 0x34fcce6b5b9be0a7ull, 0xf1a56e0872ca2c32ull },
    { 1, 0, 1, 0xbf157dbe67b66590ull, 0xc9edbffb4ec28cdeull },
    { 1, 2, 1, 0x610a3afd00592be8ull, 0x7e0b6c0cb8e5224bull },
    { 2, 0, 1, 0xe2e10108e7871862ull, 0xf33ca88f73a4fed1ull },
    { 2, 2, 1, 0x71f368a1e56632e3ull, 0x8a5745c634bae275ull },
    { 3, 0, 1, 0x1ae4200660ea4dadull, 0xafe177a0efd584b6ull },
    { 3, 2, 1, 0x230e758e721fda1cull, 0xb7bdf12f305a8359ull },
    { 0, 0, 2, 0x1f11dac42a5debcaull, 0x0041d644e1fc7e43ull },
    { 0, 2, 2, 0x370078562452c724ull, 0xd4eb47d79ee7b6d6ull },
    { 1, 0, 2, 0x89ea3e72a0dcfa07ull, 0x80c264c6634f34d7ull },
    { 1, 2, 2, 0xda9ee2749e377615ull, 0x249733939c097485ull },
    { 2, 0, 2, 0xab99a03aaf221323ull, 0xa4b262665daf52a9ull },
    { 2, 2, 2, 0x6792c1fbea42d518ull, 0x90f455929eb51389ull },
    { 3, 0, 2, 0x0d9988ddd2cf1c58ull, 0xa700ad71c90fbcc0ull },
    { 3, 2, 2, 0x610dc7f4226b9982ull, 0x7b6adf921efbd657ull },
    { 0, 3, 0, 0xc188c6d75088c81bull, 0x383dfc2231b0b1b6ull },
    { 1, 3, 0, 0x1bd5f9f1b04c0b75ull, 0x188915419b4ce6cdull },
    { 2, 3, 0, 0x33a03bc26731f3d3ull, 0x264efddb71b25cc3ull },
    { 3, 3, 0, 0xedc65b2f0bdb42a1ull, 0xb9d714e52d1eb053ull },
    { 0, 1, 0, 0xc6e5e292f5565925ull, 0x23f6f8eb577dc08full },
};

const Golden* findGolden (const Case& c)
{
    for (const auto& g : kGolden)
        if (g.personality == c.personality && g.osIndex == c.osIndex && g.setting == c.setting)
            return &g;
    return nullptr;
}
} // namespace

TEST (BitExactChannel, OutputMatchesTheRecordedHashesForEveryPersonalityFactorAndSetting)
{
    zantor::test::TempHome home;
    zantor::test::ScopedEnv noConsole ("ZANTOR_CONSOLE_SEGMENT_NAME", "");
    const bool print = std::getenv ("ZANTOR_PRINT_CHANNEL_HASHES") != nullptr;
    for (const auto& c : allCases())
    {
        const auto hf = runCase<float> (c);
        const auto hd = runCase<double> (c);
        if (print)
            std::printf ("    { %d, %d, %d, 0x%016llxull, 0x%016llxull },\n", c.personality, c.osIndex, c.setting,
                         (unsigned long long) hf, (unsigned long long) hd);
        const auto* g = findGolden (c);
        if (g == nullptr)
        {
            ADD_FAILURE() << "no recorded hash for personality " << c.personality << " factor index " << c.osIndex
                          << " setting " << kSettings[c.setting].name;
            continue;
        }
        EXPECT_EQ (hf, g->hashFloat) << "32-bit, personality " << c.personality << ", factor index " << c.osIndex
                                     << ", setting " << kSettings[c.setting].name;
        EXPECT_EQ (hd, g->hashDouble) << "64-bit, personality " << c.personality << ", factor index " << c.osIndex
                                      << ", setting " << kSettings[c.setting].name;
    }
}

TEST (BitExactChannel, TwoRunsOfOneCaseGiveTheSameOutput)
{
    // The hashes are only a guard if the run itself is deterministic.
    zantor::test::TempHome home;
    zantor::test::ScopedEnv noConsole ("ZANTOR_CONSOLE_SEGMENT_NAME", "");
    const Case c { 2, 0, 1 };
    EXPECT_EQ (runCase<double> (c), runCase<double> (c));
    EXPECT_EQ (runCase<float> (c), runCase<float> (c));
}
