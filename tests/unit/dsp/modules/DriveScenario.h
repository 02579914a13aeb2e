// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/modules/DriveStage.h"
#include "plugin/CircuitPasses.h"
#include "dsp/truerail/RailState.h"
#include "dsp/truerail/ThermalDrift.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

// A scripted run of one drive stage through everything that moves its state: a programme with
// distinct left and right channels from near silence to near full scale, blocks of many sizes
// (one longer than the stage's maximum block), a drive change with its smoothing, tier and age
// changes, rails that move every block, thermal drift across a step of its generator, a noise
// switch of the kind in use and of the other kind (each a fade through dry), a personality change
// within the kind, a kind change there and back (a crossfade each), the enable fade off and on,
// stretches of exact silence (the held DC and the offset ramp), a non-finite input sample, and,
// with inner oversampling, a change of its stage count (the mute). Times are in the stage's own
// time, so every rate runs the same script.
namespace zantor::test::drive
{
enum class HostPath
{
    float32,
    float64
};

struct ScenarioCase
{
    int personality;     // the starting personality, 0..3
    int factor;          // the processor's oversampling factor, 2..16: the stage runs at 48 kHz times this
    HostPath path;       // which entry point the blocks go through
    int channels = 2;    // 1: the mono entry
    int innerStages = 0; // 0: inner oversampling bypassed (the processor's setting); 1..4: its stages
};

// Everything the stage gave back over the script: both channels' output and both draws.
struct ScenarioOutput
{
    std::vector<double> left, right, drawA, drawB;
};

inline constexpr int kScenarioMaxBlock = 4096;

// Runs the script. `configure` is called once on the prepared stage before the first block.
inline ScenarioOutput runScenario (const ScenarioCase& c,
                                   const std::function<void (modules::DriveStage&)>& configure = {})
{
    using truerail::Personality;
    const double rate = 48000.0 * c.factor;
    const auto at = [&] (double ms) { return (int) std::lround (ms * 1.0e-3 * rate); };

    auto d = std::make_unique<modules::DriveStage>();
    truerail::RailState rail;
    truerail::ThermalDrift thermal;
    thermal.prepare (rate);
    thermal.setInstanceSeed (0x7e57ab1e5eedull);
    thermal.advanceSamples (at (4950.0)); // the generator's 5 s step falls inside the script
    thermal.warmUp = 0.2;
    thermal.consoleHeat = 0.3;

    d->innerOversamplingBypass = c.innerStages == 0;
    d->prepare (rate, kScenarioMaxBlock);
    d->setOsStagesSync (c.innerStages == 0 ? 1 : c.innerStages);
    d->seedFromInstance (0x0123456789abcdefull, 0.1333);
    d->setPersonality (static_cast<Personality> (c.personality));
    d->setDrivePercent (100.0);
    d->railState = &rail;
    d->thermalDrift = &thermal;
    d->reset();
    if (configure)
        configure (*d);

    const bool triode = c.personality == 2;
    const int otherKind = triode ? 3 : 2; // APY for the triode, Amok for a transistor
    const int sameKind = (c.personality + 1) % 4 == 2 ? 3 : (c.personality + 1) % 4; // the next transistor
    const int total = at (125.0);
    const int silenceFirst = at (3.0), silenceFrom = at (104.0), silenceTo = at (114.0), nanAt = at (30.0);

    // Changes at given times, applied between blocks.
    struct Event
    {
        int sample;
        std::function<void()> apply;
    };
    const std::vector<Event> events = {
        { at (8.0),
          [&]
          {
              d->setDrivePercent (150.0);
              d->setTrueRailTier (truerail::TrueRailTier::C);
              d->ageEnvelopeWeightScale = 1.3;
              d->ageVbeOffset = 0.002;
              d->ageTriodeGmScale = 0.97;
              d->ageThermalDepth = 1.5;
          } },
        { at (15.0), [&] { d->setNoiseEnabled (false); } },
        { at (40.0), [&] { d->setNoiseEnabled (true); } },
        { at (45.0),
          [&]
          {
              if (triode)
                  d->setTrueRailTier (truerail::TrueRailTier::A);
              else
                  d->setPersonality (static_cast<Personality> (sameKind));
          } },
        { at (50.0), [&] { d->setPersonality (static_cast<Personality> (otherKind)); } },
        { at (60.0), [&] { d->requestOsStages (c.innerStages == 0 ? 1 : c.innerStages % 4 + 1); } },
        { at (62.0), [&] { d->setNoiseEnabled (false); } },
        { at (75.0), [&] { d->setPersonality (static_cast<Personality> (c.personality)); } },
        { at (80.0), [&] { d->setDrivePercent (40.0); } }, // down into the transistor drive's lower limit
        { at (90.0), [&] { d->setEnabled (false); } },
        { at (100.0), [&] { d->setEnabled (true); } },
    };

    // Two tones per channel under a swell from quiet to near full scale, a little noise from a
    // fixed generator, a DC step, exact silence for the first 3 ms (the offset ramps in) and from
    // 104 ms to 114 ms, and one NaN.
    std::uint64_t lcg = 1;
    const auto input = [&] (int channel, int i)
    {
        lcg = lcg * 6364136223846793005ull + 1442695040888963407ull;
        if (i < silenceFirst || (i >= silenceFrom && i < silenceTo))
            return 0.0;
        if (i == nanAt && channel == 0)
            return std::numeric_limits<double>::quiet_NaN();
        const double t = i / rate, pi2 = 6.283185307179586;
        const double swell = 0.01 + 0.85 * (0.5 - 0.5 * std::cos (pi2 * t / 0.09));
        const double tones =
            0.7 * std::sin (pi2 * (110.0 + 3.0 * channel) * t) + 0.3 * std::sin (pi2 * (2345.0 + 700.0 * channel) * t);
        const double noise = ((double) (lcg >> 11) * (1.0 / 9007199254740992.0)) - 0.5;
        return swell * tones + 0.01 * noise + (t > 0.07 ? 0.05 * (channel == 0 ? 1.0 : -1.0) : 0.0);
    };

    static constexpr int kSizes[] = { 1, 7, 64, 333, 1024, 4096, 5000, 2, 3, 512, 97, 2048 };
    ScenarioOutput out;
    std::vector<double> l, r;
    std::vector<float> lf, rf;
    size_t next = 0;
    for (int pos = 0, k = 0; pos < total; ++k)
    {
        while (next < events.size() && events[next].sample <= pos)
            events[next++].apply();
        int n = std::min (kSizes[k % 12], total - pos);
        if (next < events.size())
            n = std::min (n, events[next].sample - pos);

        rail.positiveRail = rail.nominalPositive
                            * (pos < at (20.0) ? 1.0 : 1.0 + 0.06 * std::sin (pos / (0.03 * rate) * 6.283185307179586));
        thermal.programHeat = std::min (3.0, pos / rate * 40.0);

        l.resize ((size_t) n);
        r.resize ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            l[(size_t) i] = input (0, pos + i);
            r[(size_t) i] = input (1, pos + i);
        }
        if (c.path == HostPath::float64)
        {
            zantor::circuit_passes::active<double>().drive (*d, { l.data(), c.channels == 2 ? r.data() : nullptr, n });
        }
        else
        {
            lf.assign (l.begin(), l.end());
            rf.assign (r.begin(), r.end());
            zantor::circuit_passes::active<float>().drive (*d, { lf.data(), c.channels == 2 ? rf.data() : nullptr, n });
            l.assign (lf.begin(), lf.end());
            r.assign (rf.begin(), rf.end());
        }
        out.left.insert (out.left.end(), l.begin(), l.end());
        if (c.channels == 2)
            out.right.insert (out.right.end(), r.begin(), r.end());
        // A block longer than the maximum is processed in chunks; the draws hold the last chunk's.
        const int drawn = n > kScenarioMaxBlock ? n - (n - 1) / kScenarioMaxBlock * kScenarioMaxBlock : n;
        out.drawA.insert (out.drawA.end(), d->drawA.begin(), d->drawA.begin() + drawn);
        out.drawB.insert (out.drawB.end(), d->drawB.begin(), d->drawB.begin() + drawn);

        thermal.advanceSamples (n);
        pos += n;
    }
    return out;
}
} // namespace zantor::test::drive
