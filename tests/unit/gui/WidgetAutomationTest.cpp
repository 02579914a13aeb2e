// SPDX-License-Identifier: GPL-3.0-or-later
#include "unit/gui/WidgetTestSupport.h"

#include "gui/ZantorLED.h"
#include "gui/ZantorSelector.h"
#include "gui/ZantorTransformerVisual.h"
#include "support/AudioThreadGuard.h"

#include <gtest/gtest.h>

#include <thread>

using namespace zantor::gui;
using namespace zantor::test;
using namespace zantor::test::widgets;
namespace id = zantor::paramids;

namespace
{
// Moves every parameter of the tree to the other end of its range from a plain thread, as host
// automation on the audio thread does, and counts what that thread allocated and locked.
AudioThreadCounts automateEverythingFromAnotherThread (TreeProcessor& p, bool toTop)
{
    AudioThreadCounts counts;
    std::vector<juce::AudioProcessorParameter*> params;
    for (auto* param : p.getParameters())
        params.push_back (param);

    std::thread automation (
        [&]
        {
            AudioThreadGuard guard;
            for (auto* param : params)
                param->setValueNotifyingHost (toTop ? 1.0f : 0.0f);
            counts = guard.stop();
        });
    automation.join();
    return counts;
}
} // namespace

TEST (WidgetAutomation, ListenersAddNoAllocationOrLockToTheAutomatingThread)
{
    // The tree itself may do work on that thread; the widgets must add none to it.
    TreeProcessor bare;
    automateEverythingFromAnotherThread (bare, false); // first use of every code path
    const auto baseline = automateEverythingFromAnotherThread (bare, true);

    TreeProcessor p;
    std::vector<std::unique_ptr<ZantorLED>> leds;
    for (const char* param : { id::mainEnable, id::txEnable, id::widthEnable, id::meteringTap, id::noise })
    {
        LedBinding b;
        b.type = LedBindingType::ParamToggle;
        b.parameterId = param;
        leds.push_back (std::make_unique<ZantorLED> (p.apvts, makeElement ("toggle-led", { 0, 0, 4, 4 }), b));
    }
    for (const char* param : { id::circuit, id::trueRail, id::txModel, id::age, id::oversampling })
    {
        LedBinding b;
        b.type = LedBindingType::ParamChoice;
        b.parameterId = param;
        b.index = 1;
        leds.push_back (std::make_unique<ZantorLED> (p.apvts, makeElement ("choice-led", { 0, 0, 4, 4 }), b));
    }
    std::vector<std::unique_ptr<ZantorTransformerVisual>> overlays;
    for (int model = 0; model < 4; ++model)
        overlays.push_back (std::make_unique<ZantorTransformerVisual> (p.apvts, makeElement ("tx", { 0, 0, 4, 4 }),
                                                                       id::txModel, id::txDrive, model,
                                                                       TxThermalState::hot));
    ZantorSelector circuit (p.apvts, *findSelectorSpec ("input-circuit-selector"),
                            makeElement ("input-circuit-selector", { 0, 0, 4, 4 }));
    ZantorSelector model (p.apvts, *findSelectorSpec ("tx-selector-switch"),
                          makeElement ("tx-selector-switch", { 0, 0, 4, 4 }));

    automateEverythingFromAnotherThread (p, false);
    for (auto& led : leds)
        led->applyPendingParameterChange();
    for (auto& o : overlays)
        o->applyPendingParameterChange();
    circuit.applyPendingParameterChange();
    model.applyPendingParameterChange();

    const auto watched = automateEverythingFromAnotherThread (p, true);
    EXPECT_EQ (watched.allocations, baseline.allocations);
    EXPECT_EQ (watched.locks, baseline.locks);

    // Nothing was recomputed on that thread; the message thread's tick takes each change once.
    for (auto& led : leds)
    {
        EXPECT_EQ (led->getTarget(), 0.0f) << led->getBinding().parameterId;
        EXPECT_TRUE (led->applyPendingParameterChange()) << led->getBinding().parameterId;
        EXPECT_FALSE (led->applyPendingParameterChange()) << led->getBinding().parameterId;
    }
    // At the top, every toggle is on; every choice sits at its last index, which is not 1.
    for (std::size_t i = 0; i < leds.size(); ++i)
        EXPECT_EQ (leds[i]->getTarget(), i < 5 ? 1.0f : 0.0f) << leds[i]->getBinding().parameterId;

    for (auto& o : overlays)
    {
        EXPECT_TRUE (o->applyPendingParameterChange());
        EXPECT_EQ (o->getTarget(), 0.0f) << "A2503 is selected";
    }
    EXPECT_TRUE (circuit.applyPendingParameterChange());
    EXPECT_TRUE (model.applyPendingParameterChange());

    // The listener alone, called as the tree calls it, is free of both as well.
    const juce::String mainEnable (id::mainEnable), drive (id::txDrive), circuitId (id::circuit);
    EXPECT_REALTIME_SAFE (leds[0]->parameterChanged (mainEnable, 1.0f); overlays[0]->parameterChanged (drive, 1.0f);
                          circuit.parameterChanged (circuitId, 1.0f));
}
