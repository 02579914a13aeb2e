// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "plugin/AllBroadcastHub.h"
#include "core/ZantorParams.h"
#include "unit/plugin/LinkTestSupport.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

namespace
{
using zantor::AllBroadcastHub;
using zantor::ZantorProcessor;
using zantor::test::LinkedInstance;
using zantor::test::makeInstances;
namespace ids = zantor::paramids;

// Collects the instances' raw processor pointers in list order, so the hub's registration list can
// be compared with the order in which makeInstances created them.
std::vector<ZantorProcessor*> pointersOf (const std::vector<std::unique_ptr<LinkedInstance>>& list)
{
    std::vector<ZantorProcessor*> out;
    for (const auto& i : list)
        out.push_back (i->processor.get());
    return out;
}

//==============================================================================
TEST (BroadcastHub, ProcessorsJoinInOrderAndLeaveOnDestruction)
{
    // The shared pointer reaches the process-wide hub that processors register with; if an earlier
    // test left a processor registered, every expected list below would be off, so the test stops
    // here.
    juce::SharedResourcePointer<AllBroadcastHub> hub;
    ASSERT_TRUE (hub->getProcessors().empty()) << "a processor of an earlier test is still registered";

    // The three processors register as they are created, so the hub's list is expected to equal
    // their pointers in creation order.
    auto list = makeInstances (3);
    EXPECT_EQ (hub->getProcessors(), pointersOf (list));

    auto* first = list[0]->processor.get();
    auto* last = list[2]->processor.get();
    // Erasing the middle instance destroys its processor; the hub must drop just that one and keep
    // the first and last in their original order.
    list.erase (list.begin() + 1);
    EXPECT_EQ (hub->getProcessors(), (std::vector<ZantorProcessor*> { first, last }));

    // Destroying the remaining processors must leave the hub's list empty.
    list.clear();
    EXPECT_TRUE (hub->getProcessors().empty());
}

TEST (BroadcastHub, UnregisterRemovesEveryEntryAndKeepsTheOrderOfTheRest)
{
    auto list = makeInstances (3);
    auto* a = list[0]->processor.get();
    auto* b = list[1]->processor.get();
    auto* c = list[2]->processor.get();

    AllBroadcastHub hub; // a private list, apart from the process-wide one
    for (auto* p : { a, b, a, c, a })
        hub.registerProcessor (p);
    // With a registered three times around b and c, unregistering must remove every copy, not only
    // the first, while b keeps its place before c.
    hub.unregisterProcessor (a);
    EXPECT_EQ (hub.getProcessors(), (std::vector<ZantorProcessor*> { b, c }));
}

TEST (BroadcastHub, AllProcessorsShareOneHubAndOneLeavingKeepsTheOthersLinked)
{
    juce::SharedResourcePointer<AllBroadcastHub> probe;
    // The baseline includes this probe's own reference and any other holders, so the later
    // comparisons measure only what the processors add.
    const int baseline = probe.getReferenceCount();
    {
        auto list = makeInstances (3);
        // Each processor holds its own reference to the hub, so three processors add exactly
        // three.
        EXPECT_EQ (probe.getReferenceCount(), baseline + 3) << "all processors share one hub";

        // One instance goes mid-session; the others keep delivering to each other.
        list[0]->skin.setLinkAll (true);
        // Erasing index 1 leaves the former list[0] and list[2] as list[0] and list[1]; the sender
        // must still reach the survivor, and the hub's list must match the two survivors in order.
        list.erase (list.begin() + 1);
        list[0]->skin.broadcastEditorWidth (900);
        EXPECT_EQ (list[1]->skin.getEditorWidth(), 900);
        EXPECT_EQ (probe->getProcessors(), pointersOf (list));
    }
    // Once the scope ends all three processors are gone, so the count must fall back to the
    // baseline.
    EXPECT_EQ (probe.getReferenceCount(), baseline) << "destroyed processors still hold the hub";
    EXPECT_TRUE (probe->getProcessors().empty());
}

TEST (BroadcastHub, HubIsFreedWithTheLastProcessorAndRecreatedForTheNext)
{
    {
        auto list = makeInstances (2);
        list[1]->skin.setLinkAll (true);
        list.erase (list.begin());
        list[0]->skin.broadcastEditorWidth (700); // alone: reaches nobody
    }                                             // the last holder goes: the hub is freed here

    // The earlier hub had no holders left, so these two instances start on a new one; the width
    // sent by fresh reaching second shows that new hub delivers.
    LinkedInstance fresh, second;
    fresh.skin.setLinkAll (true);
    fresh.skin.broadcastEditorWidth (640);
    EXPECT_EQ (second.skin.getEditorWidth(), 640);

    juce::SharedResourcePointer<AllBroadcastHub> probe;
    // Three references: one from each new processor and one from this probe; no earlier processor
    // may still hold it.
    EXPECT_EQ (probe.getReferenceCount(), 3) << "only the two new processors and this probe hold the hub";
    EXPECT_EQ (probe->getProcessors(),
               (std::vector<ZantorProcessor*> { fresh.processor.get(), second.processor.get() }));
}

//==============================================================================
// Peer selection. Every case uses four processors, the first one sending a width.

struct SelectionCase
{
    // One row of the selection table: the sender's flags and group, each of the three peers' group
    // and flags, and whether that peer should receive the width.
    const char* what;
    bool senderLinkAll, senderGroupArm;
    int senderGroup;
    struct Peer
    {
        int group;
        bool linkAll, groupArm;
    } peers[3];
    bool expected[3];
};

// Lets googletest name a failing row by its description instead of printing the struct's bytes.
void PrintTo (const SelectionCase& c, std::ostream* out) { *out << c.what; }

class BroadcastHubSelection : public ::testing::TestWithParam<SelectionCase>
{};

TEST_P (BroadcastHubSelection, SenderFlagsAloneChooseThePeers)
{
    const auto& c = GetParam();
    // Instance 0 is the sender; instances 1 to 3 take the peers' settings in table order.
    auto list = makeInstances (4);
    auto& sender = *list[0];
    sender.skin.setLinkAll (c.senderLinkAll);
    sender.skin.setGroupArm (c.senderGroupArm);
    sender.skin.setGroupId (c.senderGroup);
    for (int i = 0; i < 3; ++i)
    {
        auto& peer = *list[(size_t) i + 1];
        peer.skin.setGroupId (c.peers[i].group);
        peer.skin.setLinkAll (c.peers[i].linkAll);
        peer.skin.setGroupArm (c.peers[i].groupArm);
    }

    // 1234 lies inside the 200 to 4000 range that the width test accepts, so only peer selection
    // decides who receives it.
    sender.skin.broadcastEditorWidth (1234);

    // The sender's count and width staying at 0 show that a broadcast never comes back to its own
    // sender.
    EXPECT_EQ (sender.skin.getEditorWidthChangeCount(), 0u) << c.what << ": the sender received its own width";
    EXPECT_EQ (sender.skin.getEditorWidth(), 0) << c.what;
    for (int i = 0; i < 3; ++i)
    {
        const auto& peer = *list[(size_t) i + 1];
        EXPECT_EQ (peer.skin.getEditorWidthChangeCount(), c.expected[i] ? 1u : 0u) << c.what << ", peer " << i;
        EXPECT_EQ (peer.skin.getEditorWidth(), c.expected[i] ? 1234 : 0) << c.what << ", peer " << i;
    }
}

// Reading the rows: link-all reaches every peer whatever its flags; group arm alone reaches only
// peers whose group equals the sender's, so in the third row groups 2, 3, 2 give true, false, true
// even though the second peer has both flags; a sender with neither flag reaches nobody.
INSTANTIATE_TEST_SUITE_P (
    Table, BroadcastHubSelection,
    ::testing::Values (SelectionCase { "link-all reaches every other processor",
                                       true,
                                       false,
                                       2,
                                       { { 2, false, false }, { 5, false, false }, { 0, true, true } },
                                       { true, true, true } },
                       SelectionCase { "link-all with group arm still reaches every group",
                                       true,
                                       true,
                                       2,
                                       { { 2, false, false }, { 5, false, false }, { 7, false, false } },
                                       { true, true, true } },
                       SelectionCase { "group arm reaches only the sender's group, whatever the peers' flags",
                                       false,
                                       true,
                                       2,
                                       { { 2, false, false }, { 3, true, true }, { 2, true, false } },
                                       { true, false, true } },
                       SelectionCase { "group arm in group 0 reaches the default group",
                                       false,
                                       true,
                                       0,
                                       { { 0, false, false }, { 1, false, false }, { 0, false, true } },
                                       { true, false, true } },
                       SelectionCase { "a sender with neither flag reaches nobody, even fully linked peers",
                                       false,
                                       false,
                                       2,
                                       { { 2, true, true }, { 2, true, false }, { 2, false, true } },
                                       { false, false, false } }),
    [] (const auto& testInfo) { return "Case" + std::to_string (testInfo.index); });

TEST (BroadcastHub, GroupIsReadFromTheSenderNotTheReceivers)
{
    auto list = makeInstances (2);
    auto& a = *list[0];
    auto& b = *list[1];
    a.skin.setGroupArm (true);
    a.skin.setGroupId (4);
    b.skin.setGroupId (4);
    b.skin.setGroupArm (true);

    // The receivers' groups count, not their arm flags: b is armed but in group 5 while a sends
    // from 4, so nothing arrives; once a also moves to 5 the next broadcast arrives.
    b.skin.setGroupId (5);
    a.skin.broadcastEditorWidth (800);
    EXPECT_EQ (b.skin.getEditorWidthChangeCount(), 0u);

    a.skin.setGroupId (5);
    a.skin.broadcastEditorWidth (800);
    EXPECT_EQ (b.skin.getEditorWidthChangeCount(), 1u);
}

//==============================================================================
// Parameters.

struct ParameterCase
{
    // One parameter id with a plain value in that parameter's range.
    const char* id;
    float value;
};

void PrintTo (const ParameterCase& c, std::ostream* out) { *out << c.id << " = " << c.value; }

class BroadcastHubParameter : public ::testing::TestWithParam<ParameterCase>
{};

TEST_P (BroadcastHubParameter, ArrivesWithTheSamePlainValueAsAHostGesture)
{
    const auto& c = GetParam();
    auto list = makeInstances (3);
    auto& a = *list[0];
    auto& b = *list[1];
    auto& c3 = *list[2];
    a.skin.setLinkAll (true);
    // Kept to prove the broadcast does not set the sender's own parameter.
    const float senderBefore = a.plain (c.id);

    zantor::test::ParameterRecorder onB (b, c.id);
    bool applyingWhileSet = false;
    // Samples the receiver's applying flag at the very moment its parameter changes, so the test
    // can show the flag is up during the set and down again afterwards.
    onB.onValue = [&] { applyingWhileSet = b.skin.isApplyingBroadcast(); };

    // The host hears the gesture and the value through the processor's listener list.
    struct HostListener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { events.push_back ("value"); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override
        {
            events.push_back ("begin");
        }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { events.push_back ("end"); }
        std::vector<std::string> events;
    } host;
    // A listener on the third instance sees what a host attached to that processor would be told.
    c3.processor->addListener (&host);

    // Only a has link-all set; b and c are expected to receive anyway, since the sender's flags
    // alone choose the peers.
    a.skin.broadcastParameter (c.id, c.value);

    c3.processor->removeListener (&host);
    // The tolerance allows for the value passing through the parameter's normalised 0 to 1 form on
    // the way.
    EXPECT_NEAR (b.plain (c.id), c.value, 1e-4f);
    EXPECT_NEAR (c3.plain (c.id), c.value, 1e-4f);
    EXPECT_EQ (a.plain (c.id), senderBefore) << "the sender set its own parameter";
    // The receiver sees one begin, one value and one end, the same sequence a host gesture
    // produces, both on the parameter and on the host listener.
    EXPECT_EQ (onB.events, (std::vector<std::string> { "begin", "value", "end" }));
    EXPECT_EQ (host.events, (std::vector<std::string> { "begin", "value", "end" }));
    EXPECT_TRUE (applyingWhileSet) << "the receiver's window would not know the change came from a peer";
    EXPECT_FALSE (b.skin.isApplyingBroadcast());
}

// The values cover a float in range, a negative gain, a choice index, a negative width and a
// switch turned off.
INSTANTIATE_TEST_SUITE_P (Values, BroadcastHubParameter,
                          ::testing::Values (ParameterCase { ids::txDrive, 137.0f },
                                             ParameterCase { ids::inputGain, -3.5f },
                                             ParameterCase { ids::circuit, 2.0f }, ParameterCase { ids::width, -40.0f },
                                             ParameterCase { ids::mainEnable, 0.0f }),
                          [] (const auto& testInfo) { return "Case" + std::to_string (testInfo.index); });

TEST (BroadcastHub, PeerWithoutTheParameterIsSkipped)
{
    auto list = makeInstances (2);
    list[0]->skin.setLinkAll (true);
    const float before = list[1]->plain (ids::txDrive);
    // An unknown id must leave the peer's parameters unchanged and must not leave its applying
    // flag raised.
    list[0]->skin.broadcastParameter ("no-such-parameter", 1.0f);
    EXPECT_EQ (list[1]->plain (ids::txDrive), before);
    EXPECT_FALSE (list[1]->skin.isApplyingBroadcast());
}

TEST (BroadcastHub, ParameterMoveIsNeitherEchoedNorForwardedBetweenLinkedReceivers)
{
    auto list = makeInstances (3);
    for (auto& i : list)
        i->skin.setLinkAll (true);

    // Runs once with windows that check the applying flag and once with windows that do not; in
    // both passes each processor must hear the knob move exactly once.
    for (const bool carefulWindows : { true, false })
    {
        SCOPED_TRACE (carefulWindows ? "windows honour the applying flag" : "windows forget the applying flag");
        zantor::test::WindowParameterSender windowA (*list[0], ids::txDrive, carefulWindows);
        zantor::test::WindowParameterSender windowB (*list[1], ids::txDrive, carefulWindows);
        zantor::test::WindowParameterSender windowC (*list[2], ids::txDrive, carefulWindows);
        zantor::test::ParameterRecorder onA (*list[0], ids::txDrive), onB (*list[1], ids::txDrive),
            onC (*list[2], ids::txDrive);
        zantor::test::waitForLoadWindowToClose();

        // A different target per pass makes the second pass an actual change rather than setting
        // the value already there.
        const float target = carefulWindows ? 61.0f : 62.0f;
        list[0]->setPlain (ids::txDrive, target); // the user turns the knob in A

        EXPECT_EQ (windowA.sends, 1);
        // Windows that ignore the flag send the received change on, giving one extra send each
        // from B and C, yet the value counts below must still stay at one each.
        EXPECT_EQ (windowB.sends + windowC.sends, carefulWindows ? 0 : 2)
            << "a careful window must not send a received change";
        EXPECT_EQ (onA.values, (std::vector<float> { target })) << "the change came back to its sender";
        EXPECT_EQ (onB.values, (std::vector<float> { target })) << "B heard the change more than once";
        EXPECT_EQ (onC.values, (std::vector<float> { target })) << "C heard the change more than once";
    }
}

TEST (BroadcastHub, ReceivedParameterMarksTheReceiverModified)
{
    auto list = makeInstances (2);
    list[0]->skin.setLinkAll (true);
    // Cleared first so that a set flag afterwards can only come from the received parameter.
    list[1]->presetBar.setPresetModified (false);
    zantor::test::waitForLoadWindowToClose();

    list[0]->skin.broadcastParameter (ids::width, 20.0f);
    EXPECT_TRUE (list[1]->presetBar.getPresetModified());
}

TEST (BroadcastHub, ApplyingFlagIsRestoredWhenAReceiverThrows)
{
    auto list = makeInstances (2);
    auto& a = *list[0];
    auto& b = *list[1];
    a.skin.setLinkAll (true);

    zantor::test::ParameterRecorder onB (b, ids::txDrive);
    // The receiver's listener throws while the broadcast is setting b's parameter.
    onB.onValue = [] { throw std::runtime_error ("listener failed"); };

    // The exception is expected to pass out of broadcastParameter to the caller.
    EXPECT_THROW (a.skin.broadcastParameter (ids::txDrive, 90.0f), std::runtime_error);
    // After the throw the receiver's flag must be down and its host gesture closed, or b would
    // stay marked as applying and never send again.
    EXPECT_FALSE (b.skin.isApplyingBroadcast()) << "the receiver would never send again";
    EXPECT_EQ (onB.events, (std::vector<std::string> { "begin", "value", "end" })) << "the host gesture was left open";

    // The hub's lock was released: another thread can take it.
    juce::SharedResourcePointer<AllBroadcastHub> hub;
    std::atomic<bool> taken { false };
    // The check runs on another thread because juce::CriticalSection is re-entrant: this thread
    // could enter the lock even if the broadcast had left it held.
    std::thread other (
        [&]
        {
            if (hub->lock.tryEnter())
            {
                taken = true;
                hub->lock.exit();
            }
        });
    other.join();
    EXPECT_TRUE (taken.load());

    // And the receiver still hears later changes.
    onB.onValue = nullptr;
    a.skin.broadcastParameter (ids::txDrive, 91.0f);
    EXPECT_EQ (b.plain (ids::txDrive), 91.0f);
}

//==============================================================================
// Widths and skins.

TEST (BroadcastHub, WidthIsDeliveredOnlyFrom200To4000)
{
    struct Case
    {
        int width;
        bool delivered;
    };
    // The cases sit on both sides of each bound, 199 and 200, 4000 and 4001, plus zero and a
    // negative width.
    const Case cases[] = { { 199, false },  { 200, true }, { 1500, true }, { 4000, true },
                           { 4001, false }, { 0, false },  { -300, false } };

    auto list = makeInstances (2);
    auto& a = *list[0];
    auto& b = *list[1];
    a.skin.setLinkAll (true);

    for (const auto& c : cases)
    {
        // Counts and widths are compared with their values just before each case, because earlier
        // cases may already have delivered; a rejected width must leave the previous width in
        // place.
        const auto countBefore = b.skin.getEditorWidthChangeCount();
        const int widthBefore = b.skin.getEditorWidth();
        a.skin.broadcastEditorWidth (c.width);
        EXPECT_EQ (b.skin.getEditorWidthChangeCount(), countBefore + (c.delivered ? 1u : 0u)) << c.width;
        EXPECT_EQ (b.skin.getEditorWidth(), c.delivered ? c.width : widthBefore) << c.width;
        EXPECT_FALSE (b.skin.isApplyingBroadcast());
    }
    EXPECT_EQ (a.skin.getEditorWidthChangeCount(), 0u);
}

TEST (BroadcastHub, SkinTravelsOnlyAsNevyOrAmok)
{
    auto list = makeInstances (2);
    auto& a = *list[0];
    auto& b = *list[1];
    a.skin.setLinkAll (true);
    ASSERT_EQ (b.skin.getSelectedSkin(), "nevy");

    // Only the exact lowercase names travel: a different case, a trailing space, an empty string
    // or another name leaves the receiver's skin unchanged.
    for (const char* ignored : { "Amok", "AMOK", "", "amok ", "other" })
    {
        a.skin.broadcastSkin (ignored);
        EXPECT_EQ (b.skin.getSelectedSkin(), "nevy") << "'" << ignored << "'";
    }

    a.skin.broadcastSkin ("amok");
    EXPECT_EQ (b.skin.getSelectedSkin(), "amok");
    // The sender's own skin stays as it was, because broadcasting only reaches peers.
    EXPECT_EQ (a.skin.getSelectedSkin(), "nevy") << "the sender stores its own skin through its own hook";
    EXPECT_FALSE (b.skin.isApplyingBroadcast());

    a.skin.broadcastSkin ("nevy");
    EXPECT_EQ (b.skin.getSelectedSkin(), "nevy");
}

TEST (BroadcastHub, ReceivedSkinReachesAClosedWindowThroughTheStoredSkin)
{
    LinkedInstance b;
    EXPECT_EQ (b.processor->getActiveEditor(), nullptr);
    // Applying a skin to a processor with no open editor must store it and must not create an
    // editor.
    b.processor->applyBroadcastSkin ("amok");
    EXPECT_EQ (b.skin.getSelectedSkin(), "amok");
    EXPECT_EQ (b.processor->getActiveEditor(), nullptr);
}
} // namespace

//==============================================================================
// A receiver's work may destroy processors while a delivery walks the list (a host closing a
// track from a callback, a window that deletes an instance). Every processor that is still
// registered when its turn comes receives exactly once; a destroyed one never does.
struct DestroyDuringDeliveryCase
{
    const char* what;
    int servingPeer;  // while this processor receives (1..4; 0 is the sender) ...
    int destroyed;    // ... this one is destroyed
    bool expected[5]; // who received, by index
};

void PrintTo (const DestroyDuringDeliveryCase& c, std::ostream* out) { *out << c.what; }

class BroadcastHubDestroyDuringDelivery : public ::testing::TestWithParam<DestroyDuringDeliveryCase>
{};

TEST_P (BroadcastHubDestroyDuringDelivery, EveryStillRegisteredPeerReceivesOnce)
{
    const auto& c = GetParam();
    juce::SharedResourcePointer<AllBroadcastHub> hub; // keeps the hub alive whoever goes
    auto list = makeInstances (5);
    // Taken before anything is destroyed, so indexes stay fixed; indexOf returns 5 for a pointer
    // that is not among them.
    const auto everyone = pointersOf (list);
    const auto indexOf = [&everyone] (const ZantorProcessor* p)
    { return (int) (std::find (everyone.begin(), everyone.end(), p) - everyone.begin()); };

    int received[5] = {};
    // The sender's flags make every other processor a linked peer, so without any destruction
    // processors 1 to 4 would each receive once.
    hub->forEachLinkedPeer (everyone[0], { true, false, 0 },
                            [&] (ZantorProcessor& peer)
                            {
                                const int i = indexOf (&peer);
                                // A failed assertion here returns only from the callback; the
                                // count checks after the call then report what went wrong.
                                ASSERT_LT (i, 5) << "a destroyed processor received";
                                ++received[i];
                                // When the chosen peer's turn comes, resetting its unique_ptr
                                // destroys the other processor in the middle of the delivery walk.
                                if (i == c.servingPeer)
                                    list[(size_t) c.destroyed]->processor.reset();
                            });

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (received[i], c.expected[i] ? 1 : 0) << c.what << ", processor " << i;
}

// Reading the rows: the sender never receives, and only a peer destroyed before its turn misses
// out; in the fourth row, while processor 1 receives, processor 3 is destroyed, so 3 gets nothing
// and 4 still receives once.
INSTANTIATE_TEST_SUITE_P (
    Table, BroadcastHubDestroyDuringDelivery,
    ::testing::Values (
        DestroyDuringDeliveryCase { "an already served peer is destroyed", 2, 1, { false, true, true, true, true } },
        DestroyDuringDeliveryCase { "the sender is destroyed", 1, 0, { false, true, true, true, true } },
        DestroyDuringDeliveryCase { "the receiver destroys itself", 2, 2, { false, true, true, true, true } },
        DestroyDuringDeliveryCase { "a peer not yet served is destroyed", 1, 3, { false, true, true, false, true } },
        DestroyDuringDeliveryCase {
            "the last peer is destroyed before its turn", 3, 4, { false, true, true, true, false } }),
    [] (const auto& testInfo) { return "Case" + std::to_string (testInfo.index); });
