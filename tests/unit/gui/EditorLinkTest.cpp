// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "unit/gui/EditorTestSupport.h"

#include "core/Paths.h"
#include "support/AudioThreadGuard.h"

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

// Windows of linked instances: what a skin switch, a parameter move and a corner drag reach, the
// correction of a host's snapping, and a window opened and closed while another thread automates.
namespace
{
using namespace zantor;
using namespace zantor::test;

// The preset-loading window, once opened, closes by the clock; the tests of moves start after it.
void waitForLoadWindowToClose()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (gui::isWithinPresetLoadingWindow() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    EXPECT_FALSE (gui::isWithinPresetLoadingWindow()) << "the preset-loading window did not close";
}

// Three instances with open windows: A sends; B shares A's group 2, C is in group 3. B links to
// everyone itself, so anything B sent on would reach C.
struct ThreeWindows
{
    ThreeWindows()
    {
        for (auto* i : { &a, &b, &c })
            i->open();
        auto ha = a.processor->makeSkinHooks(), hb = b.processor->makeSkinHooks(), hc = c.processor->makeSkinHooks();
        ha.setGroupArm (true);
        ha.setGroupId (2);
        hb.setGroupId (2);
        hb.setLinkAll (true);
        hc.setGroupId (3);
        waitForLoadWindowToClose();
    }

    static void move (Instance& i, const char* id, float plain)
    {
        auto* p = i.processor->getValueTreeState().getParameter (id);
        p->beginChangeGesture();
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
        p->endChangeGesture();
    }

    SkinnedHome home;
    Instance a, b, c;
};

TEST (EditorLinks, ASkinSwitchReachesTheSelectedPeersAndGoesNoFurther)
{
    ThreeWindows w;
    w.a.window()->toggleSkin();
    EXPECT_EQ (w.a.window()->getCurrentSkinName(), juce::String ("amok"));
    EXPECT_EQ (w.b.window()->getCurrentSkinName(), juce::String ("amok"));
    EXPECT_EQ (w.b.processor->makeSkinHooks().getSelectedSkin(), juce::String ("amok"));
    EXPECT_EQ (w.c.window()->getCurrentSkinName(), juce::String ("nevy"))
        << "C is in another group and B does not send on";
    EXPECT_EQ (w.c.processor->makeSkinHooks().getSelectedSkin(), juce::String ("nevy"));
}

TEST (EditorLinks, AParameterMoveReachesTheSelectedPeersAndIsNotSentOn)
{
    ThreeWindows w;
    const float before = w.c.plain ("input-gain");
    ThreeWindows::move (w.a, "input-gain", 6.0f);
    EXPECT_NEAR (w.b.plain ("input-gain"), 6.0f, 0.01f);
    EXPECT_FLOAT_EQ (w.c.plain ("input-gain"), before);

    // A move made in C reaches nobody: C is not linked.
    ThreeWindows::move (w.c, "output-gain", -3.0f);
    EXPECT_NE (w.a.plain ("output-gain"), -3.0f);
    EXPECT_NE (w.b.plain ("output-gain"), -3.0f);
}

TEST (EditorLinks, HostAutomationAndMovesDuringALoadAreNotSent)
{
    ThreeWindows w;
    const float before = w.b.plain ("width-width");

    std::thread host (
        [&w] { w.a.processor->getValueTreeState().getParameter ("width-width")->setValueNotifyingHost (0.9f); });
    host.join();
    // Nothing may arrive: a fixed time, in which a broadcast posted or ticked from the host's
    // change would have reached B.
    pumpMessages (50);
    EXPECT_FLOAT_EQ (w.b.plain ("width-width"), before) << "a change on the host's thread is not broadcast";

    gui::raisePresetLoadingDeadline();
    ThreeWindows::move (w.a, "width-width", 20.0f);
    EXPECT_FLOAT_EQ (w.b.plain ("width-width"), before) << "a change inside the preset-loading window is not broadcast";
}

struct DragFixture
{
    DragFixture() : window (a.open()), desktop (window), mouse (window)
    {
        a.processor->makeSkinHooks().setLinkAll (true);
        b.open();
        // The first tick re-applies the opening width; a drag starts after it.
        window.timerCallback();
        b.window()->timerCallback();
    }

    juce::Point<float> handleCentre() const { return window.getCornerHandle()->getBounds().getCentre().toFloat(); }

    SkinnedHome home;
    Instance a, b;
    gui::ZantorEditor& window;
    OnDesktop desktop;
    PeerMouse mouse;
};

TEST (EditorCornerHandle, ADragResizesKeepingTheAspectStoresAndSendsTheWidth)
{
    DragFixture f;
    const auto from = f.handleCentre();
    f.mouse.drag (from, from - juce::Point<float> (200.0f, 100.0f));
    const int width = f.window.getWidth();
    EXPECT_LT (width, 1157);
    EXPECT_GE (width, 694);
    EXPECT_EQ (f.window.getHeight(), juce::roundToInt (width * 1372.0 / 2776.0));
    EXPECT_EQ (f.a.processor->makeSkinHooks().getEditorWidth(), width) << "stored in its own processor";
    EXPECT_EQ (f.b.processor->makeSkinHooks().getEditorWidth(), width) << "sent to the linked processor";

    f.b.window()->timerCallback();
    EXPECT_EQ (f.b.window()->getWidth(), width) << "the linked window follows at its next tick";
}

TEST (EditorCornerHandle, AHostSnapDuringADragIsCorrectedOnceAndSmallSnapsAreLeftAlone)
{
    DragFixture f;
    const auto from = f.handleCentre();
    f.mouse.move (from);
    f.mouse.down (from);
    f.mouse.dragTo (from - juce::Point<float> (150.0f, 75.0f));
    const int dragged = f.window.getWidth();
    ASSERT_EQ (f.window.getRememberedWidth(), dragged);

    const auto hostSnap = [&f] (int width) { f.window.setSize (width, juce::roundToInt (width * 1372.0 / 2776.0)); };

    hostSnap (dragged + 5);
    EXPECT_TRUE (f.window.isReapplyPending());
    hostSnap (dragged + 7); // a second snap before the first correction ran posts nothing more
    EXPECT_TRUE (pumpUntil ([&f] { return ! f.window.isReapplyPending(); }));
    EXPECT_EQ (f.window.getWidth(), dragged);

    hostSnap (dragged + 2);
    pumpMessages (30); // nothing may correct a small snap: a fixed time in which a correction would run
    EXPECT_EQ (f.window.getWidth(), dragged + 2);
    EXPECT_FALSE (f.window.isReapplyPending());

    f.mouse.up (from - juce::Point<float> (150.0f, 75.0f));
}

TEST (EditorCornerHandle, SnapsAfterTheGracePeriodAreAcceptedAndStored)
{
    DragFixture f;
    const auto from = f.handleCentre();
    f.mouse.drag (from, from - juce::Point<float> (100.0f, 50.0f));
    // The grace period (400 ms) runs on the clock: this test lets it pass.
    std::this_thread::sleep_for (std::chrono::milliseconds (450));
    const int width = f.window.getWidth() + 20;
    f.window.setSize (width, juce::roundToInt (width * 1372.0 / 2776.0));
    pumpMessages (30); // nothing may correct the snap: a fixed time in which a correction would run
    EXPECT_EQ (f.window.getWidth(), width);
    EXPECT_EQ (f.a.processor->makeSkinHooks().getEditorWidth(), width);
}

TEST (EditorCornerHandle, ACorrectionPostedForAClosedWindowDoesNothing)
{
    SkinnedHome home;
    Instance a;
    {
        auto& window = a.open();
        OnDesktop desktop (window);
        PeerMouse mouse (window);
        window.timerCallback();
        const auto from = window.getCornerHandle()->getBounds().getCentre().toFloat();
        mouse.move (from);
        mouse.down (from);
        mouse.dragTo (from - juce::Point<float> (100.0f, 50.0f));
        window.setSize (window.getWidth() + 9, window.getHeight());
        ASSERT_TRUE (window.isReapplyPending());
        mouse.up (from - juce::Point<float> (100.0f, 50.0f));
    }
    a.close();
    pumpPostedMessages(); // the posted correction runs and finds no window
    EXPECT_EQ (a.window(), nullptr);
}

// Every parameter of the tree, moved across its range by a plain thread.
class Automation
{
public:
    explicit Automation (ZantorProcessor& p)
    {
        for (auto* param : p.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
                if (p.getValueTreeState().getParameter (ranged->getParameterID()) != nullptr)
                    params.push_back (ranged);
    }

    // One sweep over every parameter; returns what it did on this thread.
    AudioThreadCounts sweep (float value)
    {
        AudioThreadGuard guard;
        for (auto* p : params)
            p->setValueNotifyingHost (value);
        return guard.stop();
    }

    std::vector<juce::RangedAudioParameter*> params;
};

TEST (EditorThreads, TheListenerDoesNothingOnAThreadOtherThanTheMessageThread)
{
    SkinnedHome home;
    Instance a;
    auto& window = a.open();
    a.processor->makeSkinHooks().setLinkAll (true);
    const juce::StringArray ids { "input-gain", "output-oversampling", "main-enable" };
    std::thread other (
        [&window, &ids]
        {
            for (const auto& id : ids)
                EXPECT_REALTIME_SAFE (window.parameterChanged (id, 0.5f));
        });
    other.join();
}

TEST (EditorThreads, OpeningAndClosingWhileAnotherThreadAutomatesEveryParameter)
{
    SkinnedHome home;
    Instance a;
    Automation automation (*a.processor);
    ASSERT_EQ (automation.params.size(), 15u);

    // What a sweep costs the automating thread with no window open: JUCE's own notification path.
    // Every later sweep, with the window opening and closing, must cost exactly as much.
    // The sweeps cycle through seven values, so each value always follows the same one: what a
    // sweep notifies (and costs) depends only on its place in the cycle.
    constexpr int kCycle = 7;
    const auto valueAt = [] (int i) { return (float) (i % kCycle) / (float) (kCycle - 1); };
    std::array<AudioThreadCounts, kCycle> baseline {};
    std::atomic<bool> started { false }, stop { false };
    std::atomic<int> sweeps { 0 }, costlier { 0 };
    std::uint64_t baselineAllocations = 0;
    std::thread host (
        [&]
        {
            for (int i = 0; i < 2 * kCycle; ++i)
                baseline[(size_t) (i % kCycle)] = automation.sweep (valueAt (i));
            for (const auto& b : baseline)
                baselineAllocations += b.allocations;
            started = true;
            for (int i = 0; ! stop.load(); ++i)
            {
                const auto counts = automation.sweep (valueAt (i));
                const auto& expected = baseline[(size_t) (i % kCycle)];
                if (counts.allocations != expected.allocations || counts.locks != expected.locks)
                    ++costlier;
                ++sweeps;
            }
        });

    while (! started.load())
        std::this_thread::yield();
    for (int round = 0; round < 100; ++round)
    {
        auto& window = a.open();
        window.timerCallback();
        pumpPostedMessages(); // what the opening posted runs while the other thread sweeps
        a.close();
    }
    stop = true;
    host.join();

    EXPECT_GT (sweeps.load(), 0);
    EXPECT_EQ (costlier.load(), 0) << "an open window added allocations or locks to the automating thread";
    EXPECT_EQ (baselineAllocations, 0u);
}
} // namespace
