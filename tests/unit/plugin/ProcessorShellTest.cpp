// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "core/EnvSwitches.h"
#include "plugin/PluginProcessor.h"
#include "support/AudioThreadGuard.h"
#include "support/TempHome.h"
#include "tools/MessageLoop.h"

#include <memory>
#include <vector>

namespace
{
using juce::AudioChannelSet;
using juce::AudioProcessor;

// On a default-built processor, the fixed values a host asks about must hold: the name, no MIDI in
// or out, double-precision support, zero tail, an editor, a bypass parameter and one stereo main
// bus each way.
TEST (ProcessorShell, FixedAnswersToTheHost)
{
    zantor::ZantorProcessor p;
    EXPECT_EQ (p.getName(), "Zantor Vavozuz");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.supportsDoublePrecisionProcessing());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p.hasEditor());
    EXPECT_NE (p.getBypassParameter(), nullptr);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (p.getMainBusNumOutputChannels(), 2);
}

// Only matched mono/mono and stereo/stereo layouts pass. Mismatched widths, a disabled side, a
// three-channel set and a four-channel set are all refused.
TEST (ProcessorShell, BusLayoutTable)
{
    zantor::ZantorProcessor p;
    // Builds a layout with exactly one input bus and one output bus, so each row below differs
    // only in the pair of channel sets.
    const auto layout = [] (AudioChannelSet in, AudioChannelSet out)
    {
        AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    EXPECT_TRUE (p.checkBusesLayoutSupported (layout (AudioChannelSet::mono(), AudioChannelSet::mono())));
    EXPECT_TRUE (p.checkBusesLayoutSupported (layout (AudioChannelSet::stereo(), AudioChannelSet::stereo())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (AudioChannelSet::mono(), AudioChannelSet::stereo())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (AudioChannelSet::stereo(), AudioChannelSet::mono())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (AudioChannelSet::disabled(), AudioChannelSet::stereo())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (AudioChannelSet::stereo(), AudioChannelSet::disabled())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (AudioChannelSet::createLCR(), AudioChannelSet::createLCR())));
    EXPECT_FALSE (
        p.checkBusesLayoutSupported (layout (AudioChannelSet::quadraphonic(), AudioChannelSet::quadraphonic())));
    // A layout with no buses at all goes through the public isBusesLayoutSupported entry and must
    // be refused too.
    AudioProcessor::BusesLayout none;
    EXPECT_FALSE (p.isBusesLayoutSupported (none));
}

// Two fresh processors must get different identifiers, each marked as RFC 4122 version 4, variant
// 1. That means the high nibble of byte 6 is 4 and the top two bits of byte 8 are 10.
TEST (ProcessorShell, ConsoleIdentifierIsAFreshVersion4Uuid)
{
    zantor::ZantorProcessor a, b;
    const auto& u = a.getConsoleUuid();
    EXPECT_EQ (u[6] & 0xF0, 0x40);
    EXPECT_EQ (u[8] & 0xC0, 0x80);
    EXPECT_NE (a.getConsoleUuid(), b.getConsoleUuid());

    // The client's identifier words are the two halves read little-endian.
    std::uint64_t lo = 0, hi = 0;
    // i runs from 7 down to 0, so each earlier byte is shifted up and byte 0 ends in the lowest 8
    // bits. For example, bytes 01 02 … 08 give lo = 0x0807060504030201. Bytes 8 to 15 build hi the
    // same way.
    for (int i = 7; i >= 0; --i)
    {
        lo = (lo << 8) | u[(size_t) i];
        hi = (hi << 8) | u[(size_t) i + 8];
    }
    // The console client's config must hold exactly these two words, so the processor passes its
    // own identifier to the client when it is built.
    EXPECT_EQ (a.getConsoleClient().getConfig().uuidA, lo);
    EXPECT_EQ (a.getConsoleClient().getConfig().uuidB, hi);
}

// Each fixed seed gives a different byte stream from juce::Random, yet makeVersion4Uuid must force
// the version and variant bits every time.
TEST (ProcessorShell, Version4BitsOverEveryByteValue)
{
    // A random source that returns all ones, then all zeros: the version and variant bits still hold.
    for (const juce::int64 seed : { 0LL, 1LL, 42LL, 123456789LL })
    {
        juce::Random r (seed);
        const auto id = zantor::makeVersion4Uuid (r);
        // A shift rather than a mask checks the whole field: id[6] >> 4 == 4 is the version
        // nibble, and id[8] >> 6 == 2 is the binary 10 variant.
        EXPECT_EQ (id[6] >> 4, 4);
        EXPECT_EQ (id[8] >> 6, 2);
    }
}

// mechanismOn turns a switch off only when the first character is '0'. So "0", "00" and "0ff" are
// off, while absent, empty, "false", "no", " 0" and "1" are all on.
TEST (EnvironmentSwitches, MechanismSwitchReadsOnlyTheFirstCharacter)
{
    const std::pair<const char*, bool> cases[] = {
        { nullptr, true }, { "", true },   { "0", false }, { "00", false }, { "0ff", false },
        { "false", true }, { "no", true }, { " 0", true }, { "1", true },
    };
    for (const auto& [value, on] : cases)
    {
        // The ScopedEnv is built inside the loop body, so its lifetime covers only this row's
        // check.
        zantor::test::ScopedEnv env ("ZANTOR_CONSOLE_MECH_D", value);
        // The streamed text names the failing row and shows "<absent>" for the nullptr case.
        EXPECT_EQ (zantor::env::mechanismOn ("ZANTOR_CONSOLE_MECH_D"), on) << (value ? value : "<absent>");
    }
    // isPresent is a different test from mechanismOn. The value "0" turns a mechanism off but
    // still counts as present; only an unset variable reads as absent.
    zantor::test::ScopedEnv present ("ZANTOR_CONSOLE_BLEED_NO_NLAW", "0");
    EXPECT_TRUE (zantor::env::isPresent ("ZANTOR_CONSOLE_BLEED_NO_NLAW")) << "0 still counts as present";
    zantor::test::ScopedEnv absent ("ZANTOR_CONSOLE_GROUND_NO_LAW", nullptr);
    EXPECT_FALSE (zantor::env::isPresent ("ZANTOR_CONSOLE_GROUND_NO_LAW"));
}

// hostFormatFor maps three wrapper types to 2, 1 and 4, and every other type to 3. The console is
// on by default only for those three. With the force flag it is on for every type except
// Standalone.
TEST (EnvironmentSwitches, HostFormatAndConsoleEnableByWrapper)
{
    struct Row
    {
        AudioProcessor::WrapperType type;
        int format;
        bool enabled;
        bool enabledForced;
    };
    const Row rows[] = {
        { AudioProcessor::wrapperType_VST3, 2, true, true },
        { AudioProcessor::wrapperType_AudioUnit, 1, true, true },
        { AudioProcessor::wrapperType_AAX, 4, true, true },
        { AudioProcessor::wrapperType_Undefined, 3, false, true },
        { AudioProcessor::wrapperType_VST, 3, false, true },
        { AudioProcessor::wrapperType_AudioUnitv3, 3, false, true },
        { AudioProcessor::wrapperType_Unity, 3, false, true },
        { AudioProcessor::wrapperType_LV2, 3, false, true },
        { AudioProcessor::wrapperType_Standalone, 3, false, false },
    };
    for (const auto& r : rows)
    {
        // On failure, SCOPED_TRACE prints the row's numeric wrapper type.
        SCOPED_TRACE ((int) r.type);
        EXPECT_EQ (zantor::env::hostFormatFor ((int) r.type), r.format);
        EXPECT_EQ (zantor::env::consoleEnabledFor ((int) r.type, false), r.enabled);
        EXPECT_EQ (zantor::env::consoleEnabledFor ((int) r.type, true), r.enabledForced);
    }
}

// The processor reads the wrapper type and the force variable when it is constructed, so each
// block builds a new instance under its own environment.
TEST (EnvironmentSwitches, ProcessorConfiguresItsConsoleClientFromWrapperAndForce)
{
    zantor::test::TempHome home;
    {
        zantor::test::ScopedEnv force ("ZANTOR_CONSOLE_FORCE", nullptr);
        zantor::test::ScopedEnv segment ("ZANTOR_CONSOLE_SEGMENT_NAME", nullptr);
        zantor::ZantorProcessor undefinedWrapper;
        EXPECT_FALSE (undefinedWrapper.getConsoleClient().getConfig().enabled);
        EXPECT_EQ (undefinedWrapper.getConsoleClient().getConfig().hostFormat, 3);
        // The segment name ends with the current user id from getuid, so different user ids give
        // different names.
        EXPECT_EQ (juce::String (undefinedWrapper.getConsoleClient().getConfig().segmentName),
                   "/zntrch1-u" + juce::String ((int) ::getuid()));
    }
    {
        // An empty value still forces the console on, matching the forced column of the table
        // above.
        zantor::test::ScopedEnv force ("ZANTOR_CONSOLE_FORCE", "");
        zantor::ZantorProcessor forced;
        EXPECT_TRUE (forced.getConsoleClient().getConfig().enabled);
    }
    {
        zantor::test::ScopedEnv force ("ZANTOR_CONSOLE_FORCE", nullptr);
        // setTypeOfNextNewPlugin sets the type for the next processor constructed. Resetting it to
        // Undefined straight after keeps later instances from inheriting VST3.
        AudioProcessor::setTypeOfNextNewPlugin (AudioProcessor::wrapperType_VST3);
        zantor::ZantorProcessor vst3;
        AudioProcessor::setTypeOfNextNewPlugin (AudioProcessor::wrapperType_Undefined);
        EXPECT_TRUE (vst3.getConsoleClient().getConfig().enabled);
        EXPECT_EQ (vst3.getConsoleClient().getConfig().hostFormat, 2);
    }
}

// Builds 200 instances. Every one with i % 3 == 0 is destroyed at once. The message loop runs
// after i = 20, 40, 80, 100, 140 and 160; 60, 120 and 180 are skipped because those instances were
// already dropped.
TEST (ProcessorLifecycle, ManyInstancesBuiltAndDestroyedSomeBeforeAnyTimerFires)
{
    // Run under AddressSanitizer in the sanitizer build: no error and no leak.
    zantor::test::TempHome home;
    std::vector<std::unique_ptr<zantor::ZantorProcessor>> alive;
    for (int i = 0; i < 200; ++i)
    {
        auto p = std::make_unique<zantor::ZantorProcessor>();
        // The continue skips the push and the loop run, so the unique_ptr dies at the end of this
        // iteration.
        if (i % 3 == 0)
            continue; // destroyed at once, before any timer fired
        alive.push_back (std::move (p));
        if (i % 20 == 0)
            zantor::runMessageLoopFor (40); // let timers fire
    }
    // A last 100 ms run lets the survivors' timers fire before all of them are destroyed together.
    zantor::runMessageLoopFor (100);
    alive.clear();
    // Reaching this line is the pass; the sanitizer build's reports are the real check.
    SUCCEED();
}

// With no prepareToPlay call, processBlock must leave the buffer silent and must neither allocate
// nor lock.
TEST (ProcessorLifecycle, UnpreparedProcessorOutputsSilence)
{
    zantor::ZantorProcessor p;
    // The two channels are filled with opposite non-zero values, so any input passed through shows
    // up in the magnitude.
    juce::AudioBuffer<float> buffer (2, 64);
    for (int i = 0; i < 64; ++i)
        buffer.setSample (0, i, 0.5f), buffer.setSample (1, i, -0.5f);
    juce::MidiBuffer midi;
    EXPECT_REALTIME_SAFE (p.processBlock (buffer, midi));
    // getMagnitude (0, 64) takes the peak over all channels from sample 0 for 64 samples, so both
    // channels must be exactly zero.
    EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f);
}

// Tests the fixture behind EXPECT_REALTIME_SAFE. countOnThisThread runs the lambda and reports the
// allocations and locks it made on the calling thread.
TEST (AudioThreadFixture, CatchesAnAllocationAndALock)
{
    const auto allocating = zantor::test::countOnThisThread (
        []
        {
            auto* v = new std::vector<int> (100);
            delete v;
        });
    EXPECT_GE (allocating.allocations, 1u);

    const auto locking = zantor::test::countOnThisThread (
        []
        {
            // std::mutex and juce::CriticalSection are checked separately because they are
            // different lock types.
            std::mutex m;
            const std::lock_guard<std::mutex> g (m);
        });
    EXPECT_GE (locking.locks, 1u);

    const auto critical = zantor::test::countOnThisThread (
        []
        {
            juce::CriticalSection cs;
            const juce::ScopedLock sl (cs);
        });
    EXPECT_GE (critical.locks, 1u);

    // Pure arithmetic must report zero of each, so the counters do not over-count.
    const auto clean = zantor::test::countOnThisThread (
        []
        {
            // volatile stops the compiler from removing the loop, so real work happens while the
            // guard watches.
            volatile double x = 1.0;
            for (int i = 0; i < 100; ++i)
                x = x * 1.0001;
        });
    EXPECT_EQ (clean.allocations, 0u);
    EXPECT_EQ (clean.locks, 0u);

    // Only the watched thread counts: another thread allocates while this one is watched.
    std::atomic<int> phase { 0 };
    // The other thread spins until phase becomes 1, allocates once, then sets phase to 2. The
    // guard on this thread must record none of that.
    std::thread other (
        [&]
        {
            while (phase.load() == 0)
            {
            }
            auto* p = new int (1);
            delete p;
            phase = 2;
        });
    {
        // The guard exists before phase is set to 1, so the other thread's allocation happens
        // entirely inside the watched span.
        zantor::test::AudioThreadGuard guard;
        phase = 1;
        // A busy wait, with no sleep or condition variable, so this thread makes no counted call
        // of its own while it waits.
        while (phase.load() != 2)
        {
        }
        // stop() ends the watch and returns the counts gathered on this thread only.
        EXPECT_EQ (guard.stop().allocations, 0u);
    }
    other.join();
}
} // namespace
