// SPDX-License-Identifier: GPL-3.0-or-later
// Processors on a test-named console segment, with fake peers written through the console segment
// code: what an instance publishes in its own slot, and what the peers' sums do to its sound.
#include "unit/plugin/ConsolePeerSupport.h"

#include <array>
#include <optional>

namespace
{
using namespace zantor;
using namespace zantor::test;
using console::test::RawView;
namespace layout = console::segmentlayout;

constexpr double kPeersRate = 48000.0;
constexpr int kPeersBlock = 512;

// One processor on the test's segment, with its peers and a running host timeline.
struct ConsoleRig
{
    // Members are built in declaration order (env, switches, playHead, processor, peers), so the
    // segment name and every extra switch are already in the environment when makeProcessor runs.
    // The processor reads the environment only once. prepareNow = false lets a test set
    // parameters, such as mains60, before prepare.
    explicit ConsoleRig (const char* tag, std::vector<std::pair<const char*, const char*>> extraEnv = {},
                         bool prepareNow = true)
        : env (tag)
    {
        // Each ScopedEnv keeps its variable set for the rig's whole life. They are destroyed after
        // the processor, because members are destroyed in reverse order.
        for (auto& [name, value] : extraEnv)
            switches.push_back (std::make_unique<ScopedEnv> (name, value));
        processor = makeProcessor();
        processor->setPlayHead (&playHead);
        // The host timeline starts at sample 0. run() moves it forward through position, so
        // several run() calls form one continuous timeline.
        playHead.samples = 0;
        if (prepareNow)
            prepare (*processor, kPeersRate, kPeersBlock);
    }

    // Every peer claims a slot in the same segment with the same four values, so the console sums
    // are count times each value. A failed peer fails the assertion here, and the next
    // waitForContributors then times out.
    void addPeers (int count, double a, double b, double c, double d)
    {
        for (int i = 0; i < count; ++i)
        {
            peers.push_back (std::make_unique<FakePeer> (env.segmentName(), a, b, c, d));
            ASSERT_TRUE (peers.back()->ok());
        }
    }

    // Runs the console timers until the processor has joined and sees `contributors` peers.
    bool waitForContributors (std::uint32_t contributors)
    {
        // The condition needs three things at once: the joined state, a valid slot and the exact
        // count. With contributors = 0 it waits until the processor has joined alone, which is how
        // tests without peers start.
        const auto& client = processor->getConsoleClient();
        return pumpConsole (peers,
                            [&]
                            {
                                return client.getState() == console::ConsoleClient::stateJoined
                                       && client.getSlotIndex() >= 0 && client.contributorCount.load() == contributors;
                            });
    }

    // Processes `seconds` of `input` (silence when empty) along the host timeline; every block is
    // checked for allocations and locks. Returns the output.
    juce::AudioBuffer<double> run (double seconds, const juce::AudioBuffer<double>* input = nullptr)
    {
        // Seconds are rounded to whole samples. For example, 0.15 s gives 7200 samples, which is
        // 14 full blocks of 512 and a last block of 32.
        const int total = (int) std::lround (seconds * kPeersRate);
        juce::AudioBuffer<double> out (2, total);
        out.clear();
        juce::MidiBuffer midi;
        for (int start = 0; start < total; start += kPeersBlock)
        {
            // Only the last block of a run can be shorter than kPeersBlock.
            const int len = std::min (kPeersBlock, total - start);
            juce::AudioBuffer<double> block (2, len);
            block.clear();
            if (input != nullptr)
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < len; ++i) // the input loops; a block may straddle its end
                        block.setSample (c, i,
                                         input->getSample (c, (start + inputOffset + i) % input->getNumSamples()));
            // The play head reports the block's start on the running timeline. The processor's
            // time base comes from this position.
            playHead.samples = position;
            EXPECT_REALTIME_SAFE (processor->processBlock (block, midi));
            position += len;
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, start, block, c, 0, len);
        }
        // The input's read offset carries over to the next run(), so a looped input continues
        // where the last run stopped and does not restart at its first sample.
        if (input != nullptr)
            inputOffset += total;
        return out;
    }

    // Measures over the last second only, which is 48000 samples, so earlier seconds can settle
    // and the output must be at least a second long. 100 Hz and 120 Hz both fit a whole number of
    // cycles in that window (100 and 120), so the two measurements do not leak into each other.
    double humAt (const juce::AudioBuffer<double>& out, double hz, int channel = 0) const
    {
        return amplitudeAt (out, channel, hz, kPeersRate, out.getNumSamples() - (int) kPeersRate, (int) kPeersRate);
    }

    // The audio thread leaves its numbers to the console tick, which carries them into the slot;
    // lets the message loop run until a tick has done so (nothing is processed meanwhile). No
    // tick runs while blocks are processed here, so the slot's activity time changes with the
    // first tick after them, which copies the last block's numbers.
    std::array<double, 4> ownSlotValues()
    {
        // Opens its own raw view of the test's segment and reads the processor's slot directly,
        // not through the processor.
        RawView view (env.segmentName());
        const int slot = processor->getConsoleClient().getSlotIndex();
        const auto activity = [&view, slot] { return view.u64 (RawView::slot (slot, layout::kActivity)); };
        // The activity word is taken before waiting. The wait ends on any change, so a tick after
        // the processed blocks is enough.
        const auto before = activity();
        EXPECT_TRUE (zantor::runMessageLoopUntil ([&] { return activity() != before; }))
            << "no console tick carried the numbers into the slot";
        return { view.dbl (RawView::slot (slot, layout::kValueA)), view.dbl (RawView::slot (slot, layout::kValueB)),
                 view.dbl (RawView::slot (slot, layout::kValueC)), view.dbl (RawView::slot (slot, layout::kValueD)) };
    }

    // It is declared first so that the test segment's name and the switches it sets exist before
    // the processor reads them.
    ConsoleTestEnvironment env;
    std::vector<std::unique_ptr<ScopedEnv>> switches;
    FakePlayHead playHead;
    std::unique_ptr<ZantorProcessor> processor;
    // It is declared last, so the peers are destroyed first and release their slots while the
    // processor still exists.
    std::vector<std::unique_ptr<FakePeer>> peers;
    // Host sample position of the next block. It grows across run() calls and is never reset.
    juce::int64 position = 0;
    int inputOffset = 0;
};

// Uses a relative tolerance of 1e-12. An expected zero must be matched exactly, because a
// switched-off term has to publish an exact 0.
void expectRelative (double actual, double expected, const std::string& what)
{
    if (expected == 0.0)
        EXPECT_EQ (actual, 0.0) << what;
    else
        EXPECT_LE (std::abs (actual - expected), 1e-12 * std::abs (expected))
            << what << ": " << actual << " vs " << expected;
}

// The published values the processor must write, from the rail's state and the tables.
std::array<double, 4> expectedPublished (const truerail::RailState& rail, int personality, int row)
{
    // Rows are indexed by personality 0..3 and columns by age row 0..3. b uses the square of its
    // age factor, while c uses its factor once.
    static constexpr double levelB[4] = { 2.512e-11, 1.585e-10, 6.31e-11, 2.512e-11 };
    static constexpr double levelC[4] = { 2.818e-07, 8.913e-07, 5.012e-07, 2.818e-07 };
    static constexpr double ageB[4] = { 0.85, 1.0, 1.25, 1.6 };
    static constexpr double ageC[4] = { 0.8, 1.0, 1.35, 1.8 };
    const double a = rail.load;
    // The load widens b from a quarter to the full level. For example, |a| = 0.05 gives 0.25 +
    // 0.75 × 0.5 = 0.625, and any |a| of 0.1 or more gives 1.
    const double b = (0.25 + 0.75 * std::min (std::abs (a) / 0.1, 1.0)) * levelB[personality] * ageB[row] * ageB[row];
    // c does not depend on the rail's state, only on personality and age.
    const double c = levelC[personality] * ageC[row];
    // What the segment stores: a at most 0.5, d within -0.5..0.5.
    return { std::min (a, 0.5), b, c, juce::jlimit (-0.5, 0.5, rail.signedDrawSmoothed) };
}

TEST (ConsolePublishedValues, OwnSlotCarriesLoadBleedAndGroundForEveryPersonalityAndAge)
{
    ConsoleRig rig ("pub");
    // The processor must have joined alone before anything is published into its slot.
    ASSERT_TRUE (rig.waitForContributors (0));
    const auto signal = makeSignal<double> (2, (int) kPeersRate, kPeersRate, 0.4);

    for (bool enabled : { true, false })
    {
        // The second pass repeats all 16 combinations with main-enable off, where the publishing
        // order is different.
        setParam (*rig.processor, paramids::mainEnable, enabled ? 1.0f : 0.0f);
        for (int personality = 0; personality < 4; ++personality)
            for (int row = 0; row < 4; ++row)
            {
                setParam (*rig.processor, paramids::circuit, (float) personality);
                setParam (*rig.processor, paramids::age, (float) row);
                rig.run (0.15, &signal); // both deferred changes and their fades
                // These confirm that the deferred changes have landed before the published values
                // are predicted from them.
                ASSERT_EQ (rig.processor->getLastPersonalityValue(), personality);
                ASSERT_EQ (rig.processor->getLastAgeRow(), row);
                ASSERT_EQ (rig.processor->isProcessingActive(), enabled);

                // Processing publishes before its circuit chain, so the values are those the
                // previous block left; bypassed, it publishes after the idle supply ticks.
                const auto before = expectedPublished (rig.processor->getRailState(), personality, row);
                // Exactly one block of 512 samples, so the slot holds that single block's numbers.
                rig.run ((double) kPeersBlock / kPeersRate, &signal);
                const auto after = expectedPublished (rig.processor->getRailState(), personality, row);
                const auto& expected = enabled ? before : after;
                const auto slot = rig.ownSlotValues();
                const std::string what = "personality " + std::to_string (personality) + " age row "
                                         + std::to_string (row) + (enabled ? "" : " (main-enable off)");
                // The looped signal draws current, so the load must be positive. This rules out a
                // slot that matches only because it is all zero.
                EXPECT_GT (slot[0], 0.0) << what;
                for (int i = 0; i < 4; ++i)
                    expectRelative (slot[(size_t) i], expected[(size_t) i], what + " value " + "abcd"[i]);
            }
    }
}

TEST (ConsolePublishedValues, MechanismSwitchesZeroTheirPublishedTerms)
{
    // Both switches are off, so mechanism D's terms (b and c) and the ground term (d) must be
    // published as exact zeros.
    ConsoleRig rig ("pubsw", { { "ZANTOR_CONSOLE_MECH_D", "0" }, { "ZANTOR_CONSOLE_MECH_GROUND", "0ff" } });
    ASSERT_TRUE (rig.waitForContributors (0));
    const auto signal = makeSignal<double> (2, (int) kPeersRate, kPeersRate, 0.4);
    rig.run (0.2, &signal);
    const auto slot = rig.ownSlotValues();
    EXPECT_GT (slot[0], 0.0) << "the load is always published";
    EXPECT_EQ (slot[1], 0.0);
    EXPECT_EQ (slot[2], 0.0);
    EXPECT_EQ (slot[3], 0.0);
    // The rail still has a signed draw, so d is zero because of the switch and not because there
    // was nothing to publish.
    EXPECT_NE (rig.processor->getRailState().signedDrawSmoothed, 0.0);
}

// The hum that N peers publishing the same c add to a silent input, at twice the mains frequency.
TEST (ConsoleBleed, PeersGiveTheCountLawHumLevelAtTwiceTheMains)
{
    // Each peer publishes only this c. The expected hum derives from it below.
    constexpr double c = 2.0e-5;
    struct Case
    {
        int peers;
        bool mains60;
        bool noLaw;
    };
    std::vector<Case> cases;
    // There are 8 cases with the count law (1 to 4 peers at both mains settings), plus two with
    // the law switched off.
    for (int n = 1; n <= 4; ++n)
        for (bool mains60 : { false, true })
            cases.push_back ({ n, mains60, false });
    cases.push_back ({ 2, false, true });
    cases.push_back ({ 4, true, true });

    for (const auto& k : cases)
    {
        std::vector<std::pair<const char*, const char*>> extra;
        if (k.noLaw)
            extra.push_back ({ "ZANTOR_CONSOLE_BLEED_NO_NLAW", "" });
        // The rig is not prepared yet, so the mains setting below is in place before prepare.
        ConsoleRig rig ("hum", extra, false);
        setParam (*rig.processor, paramids::mains60, k.mains60 ? 1.0f : 0.0f);
        prepare (*rig.processor, kPeersRate, kPeersBlock);
        rig.addPeers (k.peers, 0.0, 0.0, c, 0.0);
        ASSERT_TRUE (rig.waitForContributors ((std::uint32_t) k.peers));

        // Three seconds of silence; humAt reads only the last one, after the bleed has settled.
        const auto out = rig.run (3.0);
        // The hum sits at twice the mains frequency, so 100 Hz for 50 Hz mains and 120 Hz for 60
        // Hz mains.
        const double hz = k.mains60 ? 120.0 : 100.0;
        // Count law: c / (1 + N). For example, 3 peers give 2e-5 / 4 = 5e-6. Without the law, the
        // level is the plain c.
        const double expected = k.noLaw ? c : c / (1.0 + k.peers);
        const std::string what = std::to_string (k.peers) + " peers, " + (k.mains60 ? "60" : "50") + " Hz"
                                 + (k.noLaw ? ", no count law" : "");
        for (int ch = 0; ch < 2; ++ch)
        {
            const double measured = rig.humAt (out, hz, ch);
            // Measured and expected levels must agree within ±0.5 dB.
            EXPECT_NEAR (20.0 * std::log10 (measured / expected), 0.0, 0.5) << what;
            // The other double-mains frequency must stay below 5% of the expected level.
            EXPECT_LT (rig.humAt (out, k.mains60 ? 100.0 : 120.0, ch), 0.05 * expected) << what << ": wrong frequency";
        }
    }
}

TEST (ConsoleBleed, MechanismDOffAddsNoBleed)
{
    ConsoleRig rig ("nod", { { "ZANTOR_CONSOLE_MECH_D", "0" } });
    // The peers publish both b and c, so with mechanism D on both noise and hum would bleed.
    rig.addPeers (2, 0.0, 1.0e-8, 2.0e-5, 0.0);
    ASSERT_TRUE (rig.waitForContributors (2));
    const auto out = rig.run (2.0);
    EXPECT_FALSE (rig.processor->getConsoleCoupling().bleedActive);
    EXPECT_LT (rig.humAt (out, 100.0), 1.0e-8);
}

TEST (ConsoleBleed, NoiseSwitchOffSilencesTheBleed)
{
    ConsoleRig rig ("non");
    rig.addPeers (2, 0.0, 1.0e-8, 2.0e-5, 0.0);
    ASSERT_TRUE (rig.waitForContributors (2));
    rig.run (1.0);
    EXPECT_TRUE (rig.processor->getConsoleCoupling().bleedActive);
    setParam (*rig.processor, paramids::noise, 0.0f);
    // Six seconds give the bleed time to decay to an exact zero after the noise switch turns off.
    rig.run (6.0);
    EXPECT_FALSE (rig.processor->getConsoleCoupling().bleedActive);
    EXPECT_EQ (rig.processor->getConsoleCoupling().bleedAmplitude[1], 0.0);
}

TEST (ConsoleOffline, OfflineRenderKeepsItsSnapshotWhenAPeerDiesRealtimeDecays)
{
    constexpr double c = 2.0e-5;
    for (bool offline : { true, false })
    {
        ConsoleRig rig (offline ? "off" : "rt");
        // Set before the peers appear, so an offline processor takes its snapshot while both peers
        // count.
        rig.processor->setNonRealtime (offline);
        rig.addPeers (2, 0.2, 0.0, c, 0.0);
        ASSERT_TRUE (rig.waitForContributors (2));
        // With two peers the expected hum is c / 3, and their load of 0.2 each feeds the sag.
        rig.run (1.5);

        // Releasing the slots is like the peers' processes ending. The console sums then drop to
        // zero contributors.
        for (auto& peer : rig.peers)
            peer->die();
        ASSERT_TRUE (rig.waitForContributors (0));
        const auto out = rig.run (3.0);

        const auto& coupling = rig.processor->getConsoleCoupling();
        if (offline)
        {
            EXPECT_TRUE (coupling.offlineSnapshotTaken);
            // Offline, the hum stays at the two-peer level c / (1 + 2) from the snapshot, even
            // though no peer is left.
            EXPECT_NEAR (20.0 * std::log10 (rig.humAt (out, 100.0) / (c / 3.0)), 0.0, 0.5);
            EXPECT_GT (rig.processor->getRailState().consoleSag, 0.0) << "the peers' load stays in the snapshot";
        }
        else
        {
            EXPECT_FALSE (coupling.bleedActive);
            EXPECT_EQ (coupling.bleedAmplitude[0], 0.0);
            EXPECT_EQ (coupling.bleedAmplitude[1], 0.0);
            // In realtime the bleed decays once the peers are gone, so almost no hum is left after
            // three seconds.
            EXPECT_LT (rig.humAt (out, 100.0), 1.0e-3 * c);
        }
    }
}

TEST (ConsoleCouplingSwitches, HeatNeedsMechanismE)
{
    for (bool mechE : { true, false })
    {
        std::vector<std::pair<const char*, const char*>> extra;
        if (! mechE)
            extra.push_back ({ "ZANTOR_CONSOLE_MECH_E", "0" });
        ConsoleRig rig (mechE ? "heat" : "noheat", extra);
        // The three peers publish only load (0.5 each), so any heat or sag comes from the load sum
        // of 1.5.
        rig.addPeers (3, 0.5, 0.0, 0.0, 0.0);
        ASSERT_TRUE (rig.waitForContributors (3));
        rig.run (3.0);
        if (mechE)
            EXPECT_GT (rig.processor->getThermalDrift().consoleHeat, 0.0);
        else
            EXPECT_EQ (rig.processor->getThermalDrift().consoleHeat, 0.0);
        // Sag is checked in both passes to show that mechanism E switches only the heat.
        EXPECT_GT (rig.processor->getRailState().consoleSag, 0.0) << "the sag does not depend on mechanism E";
    }
}

TEST (ConsoleCouplingSwitches, GroundTermLawAndMechanism)
{
    struct Case
    {
        const char* tag;
        const char* env;
        const char* value;
        double expectedG;
    };
    // Two peers publishing d = 0.4 each. With the soft law, G = 0.8 / (0.4 + 1) ≈ 0.571.
    const double sum = 0.8;
    const Case cases[] = {
        { "gnd", nullptr, nullptr, sum / (0.5 * sum + 1.0) },
        { "gndnolaw", "ZANTOR_CONSOLE_GROUND_NO_LAW", "0", sum },
        { "gndoff", "ZANTOR_CONSOLE_MECH_GROUND", "0", 0.0 },
    };
    for (const auto& k : cases)
    {
        std::vector<std::pair<const char*, const char*>> extra;
        if (k.env != nullptr)
            extra.push_back ({ k.env, k.value });
        ConsoleRig rig (k.tag, extra);
        rig.addPeers (2, 0.0, 0.0, 0.0, 0.4);
        ASSERT_TRUE (rig.waitForContributors (2));
        rig.run (2.0);
        // The ground level is a quarter of the rail's signed draw gain times G. With G = 0
        // (mechanism off) the expected level is exactly 0.
        const double expected = 0.25 * rig.processor->getRailState().signedDrawGain * k.expectedG;
        EXPECT_NEAR (rig.processor->getConsoleCoupling().groundLevel, expected, 1e-9 + 1e-4 * std::abs (expected))
            << k.tag;
        // groundActive must be set exactly when the expected level is non-zero.
        EXPECT_EQ (rig.processor->getConsoleCoupling().groundActive, expected != 0.0) << k.tag;
    }
}

TEST (ConsoleCouplingPhase, PeersSteerTheMainsPhaseAlongTheHostTimeline)
{
    ConsoleRig rig ("phase");
    rig.run (0.1);
    // With no peer, the console is not active on the rail and the mains phase is not steered.
    EXPECT_FALSE (rig.processor->getRailState().isConsoleActive()) << "alone: the phase is free";
    rig.addPeers (1, 0.0, 0.0, 0.0, 0.0);
    ASSERT_TRUE (rig.waitForContributors (1));
    // Ten full blocks, so the last block starts one block before the final position.
    rig.run (10.0 * kPeersBlock / kPeersRate);
    EXPECT_TRUE (rig.processor->getRailState().isConsoleActive());
    EXPECT_TRUE (rig.processor->getConsoleCoupling().lastPhaseOn);
    // The time base is the host position of the last block's start, divided by the rate.
    EXPECT_NEAR (rig.processor->getConsoleCoupling().lastTimeBase, (double) (rig.position - kPeersBlock) / kPeersRate,
                 1e-12);
}
} // namespace

namespace
{
// A host block longer than the prepared maximum is processed in pieces; each piece takes its time
// base from its own position on the host timeline.
TEST (ConsoleCouplingPhase, PiecesOfASplitHostBlockUseTheirOwnPosition)
{
    ConsoleRig rig ("split");
    // 2 × 512 + 5 = 1029 samples, which is more than the prepared block of 512.
    juce::AudioBuffer<double> block (2, 2 * kPeersBlock + 5);
    block.clear();
    juce::MidiBuffer midi;
    rig.playHead.samples = 96000;
    EXPECT_REALTIME_SAFE (rig.processor->processBlock (block, midi));
    // The last piece starts at 96000 + 1024 on the host timeline, so its time base is 97024 /
    // 48000 s, not the host block's start of 2.0 s.
    EXPECT_DOUBLE_EQ (rig.processor->getConsoleCoupling().lastTimeBase, (96000.0 + 2 * kPeersBlock) / kPeersRate);
}
} // namespace

namespace
{
// A mono instance in the 32-bit entry hears the bleed too (its right source draws and is dropped).
TEST (ConsoleBleed, MonoFloatInstanceHearsTheHum)
{
    ConsoleTestEnvironment env ("mono");
    FakePlayHead playHead;
    playHead.samples = 0;
    // The processor is made as a mono instance and runs through the float processBlock.
    auto p = makeProcessor (1);
    p->setPlayHead (&playHead);
    prepare (*p, kPeersRate, kPeersBlock);
    std::vector<std::unique_ptr<FakePeer>> peers;
    peers.push_back (std::make_unique<FakePeer> (env.segmentName(), 0.0, 0.0, 3.0e-5, 0.0));
    ASSERT_TRUE (peers.back()->ok());
    // Waits only for the contributor count; the state and slot checks of ConsoleRig are not used
    // here.
    ASSERT_TRUE (pumpConsole (peers, [&] { return p->getConsoleClient().contributorCount.load() == 1; }));

    // 282 × 512 = 144384 samples, and the last 48000 of them are analysed.
    const int total = 282 * kPeersBlock; // about 3 s
    juce::AudioBuffer<float> out (1, total);
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += kPeersBlock)
    {
        juce::AudioBuffer<float> block (1, kPeersBlock);
        block.clear();
        // Each block reports its own start, so the host timeline stays continuous.
        playHead.samples = start;
        EXPECT_REALTIME_SAFE (p->processBlock (block, midi));
        out.copyFrom (0, start, block, 0, 0, kPeersBlock);
    }
    const double measured = amplitudeAt (out, 0, 100.0, kPeersRate, total - (int) kPeersRate, (int) kPeersRate);
    // One peer publishing c = 3e-5 gives 3e-5 / (1 + 1) under the count law, within ±0.5 dB.
    EXPECT_NEAR (20.0 * std::log10 (measured / (3.0e-5 / 2.0)), 0.0, 0.5);
}
} // namespace
