// SPDX-License-Identifier: GPL-3.0-or-later
#include "presets/FactoryPresets.h"
#include "presets/UserPresetIO.h"

#include "PresetTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

namespace
{
using namespace zantor;
using namespace zantor::presettest;
namespace id = zantor::paramids;

// Pieces that steer mutations towards the parser's and the loader's interesting paths.
const char* const tokens[] = {
    "<",
    ">",
    "/>",
    "</",
    "\"",
    "'",
    "=",
    "&",
    ";",
    "&amp;",
    "&#0;",
    "&#x110000;",
    "&lt;",
    "&xxe;",
    "<ZantorPreset>",
    "</ZantorPreset>",
    "<ZantorState>",
    "</ZantorState>",
    "<ZANTOR_STATE>",
    "</ZANTOR_STATE>",
    "<PARAM id=\"output-oversampling\" value=\"3\"/>",
    "<PARAM id=\"width-width\" value=\"1e999\"/>",
    "<PARAM id=\"input-circuit-selector\" value=\"-7\"/>",
    "<PARAM/>",
    "<PARAM id=\"\" value=\"\"/>",
    "value=\"nan\"",
    "value=\"inf\"",
    "value=\"-inf\"",
    "value=\"1e-320\"",
    "value=\"99999999999\"",
    "<!DOCTYPE x [<!ENTITY xxe SYSTEM \"/etc/passwd\">]>",
    "<!ENTITY a \"&a;\">",
    "<!-- c -->",
    "<![CDATA[ x ]]>",
    "<?pi x?>",
    "<?xml version=\"1.0\"?>",
    "\xc3\xa9",
    "\xff",
    "\xf0\x9f\x8e\x9b",
    "\t",
    "\r\n",
    " ",
};

// Seeded, so the same seed gives the same mutations, and a failing case number can be replayed.
class Mutator
{
public:
    explicit Mutator (std::uint64_t seed) : rng (seed) {}

    std::string mutate (std::string s)
    {
        // One to four edits per mutation.
        const int steps = 1 + pick (4);
        for (int i = 0; i < steps; ++i)
        {
            // Position in [0, size), or 0 for an empty string; edits that need an existing byte
            // skip when the string is empty.
            const size_t pos = s.empty() ? 0 : (size_t) pick ((int) s.size());
            // Eight outcomes: cases 0 to 6 below, and 7 falls to the default, which inserts one
            // ASCII byte.
            switch (pick (8))
            {
                case 0:
                    if (! s.empty())
                        s[pos] = (char) pick (256);
                    break;
                case 1:
                    if (! s.empty())
                        s[pos] = (char) (s[pos] ^ (1 << pick (8)));
                    break;
                case 2: s.insert (pos, tokens[pick ((int) std::size (tokens))]); break;
                case 3:
                    if (! s.empty())
                        s.erase (pos, (size_t) pick (1 + (int) (s.size() - pos)));
                    break;
                case 4: // duplicate a range
                {
                    if (s.empty())
                        break;
                    // Copies at most 200 bytes, and no more than remain after pos, into another
                    // random position.
                    const auto len = (size_t) pick (1 + std::min (200, (int) (s.size() - pos)));
                    s.insert ((size_t) pick ((int) s.size()), s.substr (pos, len));
                    break;
                }
                // Cuts the text at pos, possibly to nothing.
                case 5: s.resize (pos); break;
                case 6: // swap a number for an extreme one
                {
                    // 7 is the length of value=", so q + 7 is the first byte of the quoted value;
                    // only the text between the quotes is replaced.
                    const auto q = s.find ("value=\"", pos);
                    if (q == std::string::npos)
                        break;
                    const auto end = s.find ('"', q + 7);
                    if (end == std::string::npos)
                        break;
                    const char* numbers[] = { "nan",  "inf", "-inf", "1e999",  "-1e999", "1e-999",
                                              "0x10", "",    " ",    "3.4e38", "-0" };
                    s.replace (q + 7, end - (q + 7), numbers[pick ((int) std::size (numbers))]);
                    break;
                }
                default: s.insert (pos, 1, (char) pick (128)); break;
            }
        }
        return s;
    }

private:
    // Returns 0 for n <= 0, so an empty string never reaches a modulo by zero.
    int pick (int n) { return n <= 0 ? 0 : (int) (rng() % (std::uint64_t) n); }
    std::mt19937_64 rng;
};

std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    // Raw bytes, so mutations can work on text that is not valid UTF-8.
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

// Thousands of mutated preset files: the loader never crashes or hangs, and whatever it accepts
// leaves every parameter finite and in range, the tree's type and the oversampling factor as they
// were, and exactly one oversampling entry where the parameters read it.
TEST (PresetFuzz, MutatedFilesNeverBreakTheParameterTree)
{
    ScopedFolder scratch;

    // One seed per compiled preset, plus one written from a scrambled tree so that every parameter
    // appears with a non-default value.
    std::vector<std::string> seeds;
    for (int i = 0; i < (int) presets::compiledFallbackBank().size(); ++i)
    {
        const auto f = scratch.get().getChildFile ("seed" + juce::String (i) + ".zantorpreset");
        ASSERT_TRUE (presets::writeCompiledPresetFile (i, f));
        seeds.push_back (bytesOf (f));
    }
    {
        BareProcessor changed;
        changeEveryParameter (changed.apvts);
        const auto f = scratch / "changed.zantorpreset";
        ASSERT_TRUE (presets::writePresetXmlTo (f, "Changed", "", changed.apvts, "", ""));
        seeds.push_back (bytesOf (f));
    }

    BareProcessor processor;
    auto& tree = processor.apvts;
    // Set before fuzzing so the check after each case can tell whether a load changed
    // oversampling.
    setPlain (tree, id::oversampling, 3.0f);

    Mutator mutator (0x5eed'2a7e'0f00'd1e5ULL);
    constexpr int cases = 8000;
    int accepted = 0;
    for (int n = 0; n < cases; ++n)
    {
        // n % seeds.size() takes the seeds in turn.
        const auto text = mutator.mutate (seeds[(size_t) n % seeds.size()]);
        // A new file each time: rewriting one file in place makes the file system flush it.
        const auto file = scratch.get().getChildFile ("fuzz" + juce::String (n) + ".zantorpreset");
        {
            // Binary mode writes the mutated bytes unchanged; the inner scope closes the stream
            // before the loader opens the file.
            std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
            out.write (text.data(), (std::streamsize) text.size());
            ASSERT_TRUE (out.good());
        }

        const bool loaded = presets::loadPreset (file, tree);
        accepted += loaded ? 1 : 0;
        // Result discarded: it is called only so the metadata reader also runs on every mutated
        // file.
        presets::readPresetMetadata (file);
        file.deleteFile();

        // ASSERTs here stop at the first broken case and name it by n, which the seeded mutator
        // can reproduce.
        ASSERT_EQ (tree.state.getType().toString(), "ZANTOR_STATE") << "case " << n;
        for (auto* p : processor.getParameters())
        {
            // The cast assumes every parameter of the processor is a ranged one.
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            const float plain = ranged->convertFrom0to1 (ranged->getValue());
            const auto& range = ranged->getNormalisableRange();
            ASSERT_TRUE (std::isfinite (plain)) << "case " << n << " " << ranged->getParameterID();
            ASSERT_GE (plain, range.start) << "case " << n << " " << ranged->getParameterID();
            ASSERT_LE (plain, range.end) << "case " << n << " " << ranged->getParameterID();
        }
        ASSERT_EQ (plainValues (tree)[id::oversampling], 3.0f) << "case " << n;

        int oversamplingEntries = 0;
        // Walks the whole state tree recursively, so a duplicate oversampling PARAM nested at any
        // depth is counted too.
        std::function<void (const juce::ValueTree&)> count = [&] (const juce::ValueTree& node)
        {
            for (const auto& child : node)
            {
                if (child.hasType ("PARAM") && child["id"].toString() == id::oversampling)
                    ++oversamplingEntries;
                count (child);
            }
        };
        count (tree.state);
        ASSERT_EQ (oversamplingEntries, 1) << "case " << n;
    }

    // The mutations must exercise both outcomes, or the test proves little.
    EXPECT_GT (accepted, cases / 20);
    // With 8000 cases, more than 400 and fewer than 7600 must be accepted.
    EXPECT_LT (accepted, cases - cases / 20);
}
} // namespace
